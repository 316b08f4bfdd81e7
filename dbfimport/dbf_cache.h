// The size of the index page cache for an import: room for the whole tree of
// the table's keys as far as the machine's memory allows, so that a large
// import finds its pages in memory instead of reading and writing them again
// and again. The index file comes out byte for byte the same whatever the
// size; only the time changes.
//
//   buffers = min(max(P, DBF_CACHE_MIN), C)
//   P = records * (8 + longest key) * 3/2 / 1024, plus a tenth, plus 1
//       (the tree's pages: a leaf slot and the key per record, pages two
//       thirds full, a tenth more for the inner pages)
//   C = min(physical memory / 4 / DBF_BUFFER_BYTES, DBF_CACHE_MAX)
//       (a quarter of the machine's memory, never below DBF_CACHE_MIN)
// A buffer costs DBF_BUFFER_BYTES at most (1 KiB of page, its header and its
// places in the lookup tables), taken only as the tree grows into it.
#pragma once

#include <cstdint>

struct Form;

inline constexpr int DBF_CACHE_MIN = 8192;       // buffers of 1024 bytes: 8 MiB
inline constexpr int DBF_CACHE_MAX = 4194304;    // 4 GiB of pages, whatever the memory
inline constexpr int DBF_BUFFER_BYTES = 1152;    // memory of one buffer, at most

// The largest key (db.h key format) of the key names (null-terminated list,
// a trailing '^' allowed) over the form's fields; names that are not fields
// count nothing.
int dbf_key_size_max(const Form* form, const char* const* keys);

// The machine's physical memory in bytes (0 when it cannot be told).
std::int64_t dbf_machine_memory();
// The most buffers a machine of memory bytes gives an import (C above; a
// memory of 0, unknown, gives DBF_CACHE_MIN).
int dbf_cache_ceiling(std::int64_t memory);
// Cache buffers for records (the table's count, no more than its bytes
// hold) of keys of at most key_size bytes on a machine of
// memory bytes: the formula above.
int dbf_cache_buffers(std::int64_t records, int key_size, std::int64_t memory);
