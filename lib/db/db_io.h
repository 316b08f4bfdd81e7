// Effects on database files: every write lib/db makes to a data file, an
// index file or a save's journal goes through these functions, which count
// them; so do the syncs, the files made, cut, renamed and removed, and the
// directory syncs, which a test seam can watch. The counts drive the fault
// injection used to test crash safety (db_io.cc's opening comment has the
// power-loss model as a table):
//
//   | environment          | call                 | what happens                      |
//   |----------------------|----------------------|-----------------------------------|
//   | ZOL_FAULT_WRITES=N   | dbio_fault_limit     | the process aborts right after    |
//   |                      |                      | the Nth write has reached the     |
//   |                      |                      | file (writes only; nothing after  |
//   |                      |                      | it is written or cleaned up)      |
//   | ZOL_FAULT_EFFECTS=N, | dbio_fault_effects,  | the Nth effect of any kind is     |
//   | ZOL_FAULT_MODE=stop  | DBIO_FAULT_STOP      | made, then the process aborts     |
//   | (the default)        |                      |                                   |
//   | ZOL_FAULT_MODE=power | DBIO_FAULT_POWER     | made, then what was not synced is |
//   |                      |                      | undone and the process aborts     |
//   | ZOL_FAULT_SEED=S     | seed                 | power: a random half of the       |
//   |                      |                      | 512-byte sectors unsynced writes  |
//   |                      |                      | touched keeps its new bytes       |
//   | ZOL_FAULT_EFFECTS=   | dbio_power_cut       | power: the cut comes when the     |
//   | exit                 |                      | process exits normally / at once  |
//   | ZOL_FAULT_MODE=fail  | DBIO_FAULT_FAIL      | the Nth and every later effect    |
//   |                      |                      | are not made: false, errno EIO    |
//   | ZOL_FAULT_MODE=      | DBIO_FAULT_FAIL_ONCE | the Nth effect alone fails so     |
//   | fail-once            |                      |                                   |
//
// The environment is read once, at the first effect; unset or 0: no limit.
// Single-threaded like the rest of the engine; the counters are
// process-wide.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

// Writes all n bytes at offset: true, or false when a write failed (some
// bytes may have reached the file: *done, when given, says how many).
bool dbio_pwrite(int fd, const void* buf, std::size_t n, off_t offset, std::size_t* done = nullptr);
// Writes the count buffers of iov one after the other from offset: the
// bytes written as pwritev returns them (-1 on failure). With a fault limit
// set each buffer is a write of its own, so a crash can fall between them.
ssize_t dbio_pwritev(int fd, const iovec* iov, int count, off_t offset);
// Writes all n bytes at the file position: true, or false.
bool dbio_write(int fd, const void* buf, std::size_t n);

// Makes the file's written bytes durable (fdatasync): true, or false.
bool dbio_sync(int fd);
// Removes a file's name (unlink): true, or false.
bool dbio_remove(const char* path);
// Opens path with flags (O_CLOEXEC added) and mode, as open(2): the handle,
// or -1. An open with O_CREAT is an effect on the directory and is traced.
int dbio_open(const char* path, int flags, mode_t mode = 0);
// Gives the file at from a second name to (link(2), never replacing a file
// there): true, or false. A name made, as a file made by dbio_open.
bool dbio_link(const char* from, const char* to);
// Cuts or grows the file to length bytes (ftruncate): true, or false.
bool dbio_truncate(int fd, off_t length);
// Renames from onto to (rename(2), replacing to): true, or false.
bool dbio_rename(const char* from, const char* to);
// Makes the directory entries of the directory that holds path durable
// (the directory opened and fsync'ed): true, or false.
bool dbio_sync_dir(const char* path);

// Asks the system to start writing the n bytes at offset back to the disk
// (sync_file_range, SYNC_FILE_RANGE_WRITE), without waiting: a later sync
// then finds less to do. It makes nothing durable, so it is no effect of
// the crash model: neither counted nor traced, and never made to fail.
void dbio_start_writeback(int fd, off_t offset, off_t n);

// Reads all n bytes at offset into buf (pread until done, again after an
// interrupting signal): true, or false at an error or the file's end first.
// A read is no effect: neither counted nor traced.
bool dbio_pread_all(int fd, void* buf, std::size_t n, off_t offset);

// Test seam: when set, told of every effect after it was made: a write that
// reached a file (its bytes and offset; the file position's offset for
// dbio_write is -1), a sync, a removal (fd -1, path), a file made (fd and
// path), a cut (fd, the new length as offset), a rename (path and to) and a
// directory sync (path: the path whose directory was synced). to is null
// but for a rename. Null in normal use.
enum DbioEvent {
  DBIO_WRITE = 1,
  DBIO_SYNC = 2,
  DBIO_REMOVE = 3,
  DBIO_CREATE = 4,
  DBIO_TRUNCATE = 5,
  DBIO_RENAME = 6,
  DBIO_SYNC_DIR = 7,
};
using DbioTrace = void (*)(DbioEvent event, int fd, off_t offset, std::size_t n, const char* path,
                           const char* to);
extern DbioTrace dbio_trace;

// Writes counted so far.
std::int64_t dbio_write_count();
// Aborts the process after limit more writes (0: never); replaces the
// environment's limit.
void dbio_fault_limit(std::int64_t limit);

// Effects of every kind counted so far (a failed or refused one included:
// every call of the functions above that would change a file counts one,
// each buffer of a gathered write and each transfer of a write loop one).
std::int64_t dbio_effect_count();

enum DbioFaultMode {
  DBIO_FAULT_STOP = 1,       // the effect is made, then the process aborts
  DBIO_FAULT_POWER = 2,      // made, then what was not synced is undone, then abort
  DBIO_FAULT_FAIL = 3,       // that effect and every later one fail (EIO)
  DBIO_FAULT_FAIL_ONCE = 4,  // that effect alone fails (EIO)
};

// The limit'th effect from now on (limit 0: none) meets mode; seed > 0 in
// power mode keeps a random part of the unsynced writes (sectors of 512
// bytes, chosen by the seed). Replaces the environment's settings. In power
// mode (with a limit or without) what is on disk now counts as synced, and
// from now on the pre-image of every write and cut and the directory
// entries made, renamed and removed are kept until their sync makes them
// durable.
void dbio_fault_effects(std::int64_t limit, DbioFaultMode mode, std::uint64_t seed = 0);
// Stops the process now: in power mode as a power cut (what was not synced
// undone), else a plain abort.
[[noreturn]] void dbio_power_cut();
