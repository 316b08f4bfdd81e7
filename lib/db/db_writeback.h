// Starting the write-back of new file bytes early: a program that fills a
// file and syncs it at the end (an import's new database) would otherwise
// find the whole file still to be written at its sync. Once a few MiB have
// been written to a file since the last start, the system is asked to begin
// writing them out (sync_file_range with SYNC_FILE_RANGE_WRITE, which does
// not wait for the disk), so that the write-back runs beside the work and
// the final sync (dbio_sync) finds little left. Only a hint: nothing is
// made durable by it, a failure is ignored, and no file's bytes change.
//
// State per thread: a few files at a time, by descriptor; a descriptor
// reused for another file only starts a write-back early there too.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Bytes gathered before a write-back is started.
inline constexpr std::size_t DBWB_STEP = 8u << 20;

// Notes that n bytes at offset of fd were written; starts the write-back of
// what was noted once DBWB_STEP bytes have gathered.
void dbwb_written(int fd, off_t offset, std::size_t n);
