// Locks on a database: one program writes a database, or any number read it,
// never both. The lock is an advisory whole-file lock (flock) on the index
// file (".cix"), taken without waiting: exclusive for a writer, shared for a
// reader. db_create and db_open take it (db.h, db_read.h) and db_close lets
// it go; a program that reads or replaces a database's files without db_open
// (a checker of damaged files, an importer that renames new files over old
// ones) takes it here.
//
// A lock belongs to the open file description, so two opens of one database
// in one process conflict as two processes do. The lock is taken on the file
// opened for it alone and then checked to be on the file the path names: a
// file renamed over the path in between is opened and locked again, so a
// program that replaces a database while it holds the old index file's
// exclusive lock (until its renames are done) is never read half way.
#pragma once

#include <cstdint>
#include <string>

// Database::error: why db_create or db_open failed.
inline constexpr std::uint8_t DB_ERR_NONE = 0;
inline constexpr std::uint8_t DB_ERR_FAILED = 1;          // anything but a lock: a file, the form, memory
inline constexpr std::uint8_t DB_ERR_LOCKED_WRITER = 2;   // another open writes the database
inline constexpr std::uint8_t DB_ERR_LOCKED_READERS = 3;  // other opens read it (a writer is refused)

// Modes of db_lock_index.
inline constexpr int DB_LOCK_SHARED = 0;     // a reader: the file must exist
inline constexpr int DB_LOCK_EXCLUSIVE = 1;  // a writer: the file must exist
inline constexpr int DB_LOCK_CREATE = 2;     // a writer of a new database: the file is made
                                             // when missing and opened for writing

// Opens the index file at index_path and locks it without waiting. The open
// file (close it to let the lock go), or -1 with *error: DB_ERR_LOCKED_WRITER
// when a writer holds it, DB_ERR_LOCKED_READERS when only readers do (an
// exclusive lock asked for), DB_ERR_FAILED when the file cannot be opened,
// is not a regular file or cannot be locked (errno says why).
int db_lock_index(const char* index_path, int mode, std::uint8_t* error);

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
