// Copies out of a read-only shared mapping of a database file that survive
// the file being cut short under them. A page of a mapping that lies past
// the file's end faults with SIGBUS when touched; another program may cut a
// file at any time (the engine itself only appends), and a reader must then
// fail the read, not end. dbg_copy arms a SIGBUS handler for the copy alone:
// a fault whose address lies in the bytes being copied jumps back out of the
// copy, which then reports failure; every other SIGBUS takes the action it
// had before the handler was installed (the default: the program ends).
//
// The handler is installed on the first copy and stays. A copy costs a
// sigsetjmp without the signal mask (no system call) on top of the memcpy:
// a dump of a million records in key order took 3% longer than with plain
// copies, where reading each record with pread instead took four times as
// long (an export 2% against 70%). Each thread arms its own copies.
#pragma once

#include <cstddef>

// Copies n bytes from src, which lies in a mapping of a file, to dst: true,
// or false when the file no longer holds all of them (dst then holds a part
// of them, or nothing).
bool dbg_copy(void* dst, const void* src, std::size_t n);
