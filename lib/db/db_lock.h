// Locks on a database: one program at a time writes a database, any number
// read it beside the writer, and nobody reads while the writer saves.
// Two locks on the index file (".cix"), both on a descriptor opened for the
// lock alone:
//
//   | lock        | what                            | held by                            |
//   |-------------|---------------------------------|------------------------------------|
//   | writer lock | an open-file-description byte   | the writer, for its whole open:    |
//   |             | range lock (F_OFD_SETLK, write) | db_open for writing, db_create, a  |
//   |             | on byte 0; readers never take it| replacement; taken without waiting |
//   | save lock   | flock on the whole file         | exclusive: the writer while it     |
//   |             |                                 | saves (db_create and a replacement |
//   |             |                                 | for their whole open); shared: a   |
//   |             |                                 | reader for each step               |
//
// A writer opened with db_open holds the writer lock alone between saves,
// so readers read beside it. Before its first change of a save it takes
// the exclusive save lock, waiting a bounded time (DB_LOCK_WAIT_MS) for the
// readers' steps to end; a reader that keeps its step longer refuses the
// change (DB_ERR_LOCKED_READERS) and nothing is changed. The commit lets
// the exclusive lock go once the save is whole (db_journal.cc), so a reader
// only ever sees a committed state. A reader takes the shared lock for a
// step, waiting the same bounded time for a save to end: db_open with
// DB_OPEN_READ_ONLY takes it and holds it until db_close, unless the
// program steps with db_read_end / db_read_begin (db_read.h), which let it
// go between steps. The two kinds of lock are independent in the kernel
// (flock and byte-range locks never conflict with each other), and both
// belong to the open file description, so two opens of one database in one
// process conflict as two processes do.
//
// A reader that takes the shared lock and finds a save journal (nobody
// saves while it holds the lock, so the save was interrupted) finishes the
// save when it may write the files: it takes the writer lock and the
// exclusive lock without waiting on other writers, rolls the save back
// (jrn_recover) and goes back to the shared lock. When it may not (the
// files cannot be written, a writer holds the writer lock) the journal
// stays and the reader refuses the database with the reason
// (db_lock_recover_reason, else jrn_recover's read-only one).
//
// Every lock is taken on the file opened for it and then checked to be the
// file the path names: a file renamed over the path in between is opened
// and locked again, so a program that replaces a database while it holds
// the old index file's writer and exclusive locks (until its renames are
// done) is never read half way.
#pragma once

#include <cstdint>
#include <string>

// Database::error: why db_create or db_open failed, or why a change was
// refused.
inline constexpr std::uint8_t DB_ERR_NONE = 0;
inline constexpr std::uint8_t DB_ERR_FAILED = 1;          // anything but a lock: a file, the form, memory
inline constexpr std::uint8_t DB_ERR_LOCKED_WRITER = 2;   // another open writes the database
inline constexpr std::uint8_t DB_ERR_LOCKED_READERS = 3;  // other opens read it (a writer's save is refused)

// Modes of db_lock_index.
inline constexpr int DB_LOCK_SHARED = 0;     // a reader: the shared save lock; the file must exist
inline constexpr int DB_LOCK_EXCLUSIVE = 1;  // the writer lock and the exclusive save lock (a
                                             // replacement): the file must exist; a file this
                                             // program may not write gets the exclusive lock alone
inline constexpr int DB_LOCK_CREATE = 2;     // the same for a new database: the file is made when
                                             // missing
inline constexpr int DB_LOCK_WRITER = 3;     // the writer lock alone (db_open for writing): the
                                             // file must exist
inline constexpr int DB_LOCK_LOOK = 4;       // the shared save lock as DB_LOCK_SHARED, but an
                                             // interrupted save is left as it is (a program that
                                             // shows what the journal holds)

// How long a lock waits for others' steps or saves to end, at most, in
// milliseconds, unless changed by db_lock_wait_limit or the environment
// variable ZOL_LOCK_WAIT_MS (read at the first wait).
inline constexpr int DB_LOCK_WAIT_MS = 2000;

// Opens the index file at index_path and locks it as mode says: the writer
// lock without waiting, a save lock waiting at most the wait limit. The
// writer modes open the file for reading and writing, the shared one for
// reading. The open file (close it to let the locks go), or -1 with
// *error: DB_ERR_LOCKED_WRITER when a writer holds the writer lock or saves
// (a shared lock asked for), DB_ERR_LOCKED_READERS when readers kept the
// exclusive lock from the writer, DB_ERR_FAILED when the file cannot be
// opened, is not a regular file or cannot be locked (errno says why).
// DB_LOCK_SHARED finishes an interrupted save first where it can (above).
int db_lock_index(const char* index_path, int mode, std::uint8_t* error);

// The writer's exclusive save lock on fd (a file db_lock_index opened with
// DB_LOCK_WRITER), waiting at most the wait limit for readers' steps: 0, or
// 1 with *error DB_ERR_LOCKED_READERS (DB_ERR_FAILED when flock failed).
int db_lock_save(int fd, std::uint8_t* error);
// Lets the exclusive save lock on fd go; the writer lock stays.
void db_lock_save_end(int fd);

// Why the last db_lock_index in DB_LOCK_SHARED mode left a save journal in
// place ("FILE: reason"); "" when it found none, finished the save, or
// left it for want of write access to the files (jrn_recover's read-only
// reason then says what to do).
const char* db_lock_recover_reason();

// Sets the wait limit of the locks (milliseconds, 0: no wait) for this
// process; returns the one before. For tests.
int db_lock_wait_limit(int ms);

// The message of a refused lock for the database a user named path: its
// base name and who holds it ("customers is open for writing by another
// program", "... for reading ..."); "" for the other errors.
std::string db_lock_message(const std::string& path, std::uint8_t error);

// A lock a program holds on a database's index file while it works on the
// files without a Database open; let go when the holder goes.
class DbLockHold {
 public:
  DbLockHold() = default;
  ~DbLockHold() { release(); }
  DbLockHold(const DbLockHold&) = delete;
  DbLockHold& operator=(const DbLockHold&) = delete;
  // Takes the lock (db_lock_index); 0, or 1 with *error.
  int take(const char* index_path, int mode, std::uint8_t* error);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
