// Locks on a database's index file (db_lock.h): the writer lock (an open
// file description's byte-range lock on byte 0) taken without waiting, the
// save lock (flock) waited for a bounded time, both on the file opened for
// them and checked to be the file the path still names; an interrupted save
// that a reader finds finished under both locks.
//
// Steps:
//   db_lock_index, db_lock_save, db_lock_save_end, db_lock_recover_reason,
//   db_lock_wait_limit, db_lock_message, DbLockHold
//   static: wait_limit, now_ms, flock_within, writer_lock, open_locked, recover
#include "db/db_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/db_io.h"
#include "db/db_journal.h"
#include "platform/hostfile.h"

namespace {

int wait_ms = -1;  // the wait limit; -1: not read yet

int wait_limit() {
  if (wait_ms < 0) {
    wait_ms = DB_LOCK_WAIT_MS;
    if (const char* e = std::getenv("ZOL_LOCK_WAIT_MS"); e && *e) {
      char* end = nullptr;
      const long v = std::strtol(e, &end, 10);
      if (end && *end == '\0' && v >= 0 && v <= 600000) wait_ms = static_cast<int>(v);
    }
  }
  return wait_ms;
}

std::int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// flock(fd, how) without blocking, tried again for at most the wait limit:
// short sleeps first (a save or a step takes moments), longer ones later.
// True when taken; false with errno (EWOULDBLOCK: still held elsewhere).
bool flock_within(int fd, int how) {
  const std::int64_t until = now_ms() + wait_limit();
  long pause_us = 200;
  for (;;) {
    if (flock(fd, how | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (now_ms() >= until) {
      errno = EWOULDBLOCK;
      return false;
    }
    timespec pause{0, pause_us * 1000};
    nanosleep(&pause, nullptr);
    if (pause_us < 2000) pause_us *= 2;
  }
}

// The writer lock on fd (open for writing), without waiting.
bool writer_lock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Renames over the path between its open and its lock: tried again this
// often before giving up.
constexpr int ATTEMPTS = 8;

std::string recover_reason;  // db_lock_recover_reason

// The file at path opened and locked by mode, checked to be the file under
// the name; -1 with *error and errno.
int open_locked(const char* index_path, int mode, std::uint8_t* error) {
  const bool writer = mode != DB_LOCK_SHARED;
  // Without waiting: a FIFO in the file's place is opened and refused.
  int flags = O_CLOEXEC | O_NONBLOCK | (writer ? O_RDWR : O_RDONLY);
  if (mode == DB_LOCK_CREATE) flags |= O_CREAT;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    *error = DB_ERR_FAILED;
    // A new database's index file is made here: an effect on the directory.
    int fd = mode == DB_LOCK_CREATE ? dbio_open(index_path, flags, 0666) : open(index_path, flags, 0666);
    bool writable = true;
    if (fd < 0 && mode == DB_LOCK_EXCLUSIVE && (errno == EACCES || errno == EROFS)) {
      // A program that replaces files it may not write (its directory
      // allows the renames): the exclusive lock alone, which keeps every
      // reader and every save out; the writer lock needs a file open for
      // writing.
      fd = open(index_path, (flags & ~O_RDWR) | O_RDONLY, 0666);
      writable = false;
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return -1;
    }
    bool locked = true;
    if (writer && writable && !writer_lock(fd)) {
      const int e = errno;
      if (e == EAGAIN || e == EACCES) *error = DB_ERR_LOCKED_WRITER;
      locked = false;
      errno = e;
    } else if (mode != DB_LOCK_WRITER && !flock_within(fd, writer ? LOCK_EX : LOCK_SH)) {
      const int e = errno;
      if (e == EWOULDBLOCK) *error = writer ? DB_ERR_LOCKED_READERS : DB_ERR_LOCKED_WRITER;
      locked = false;
      errno = e;
    }
    if (!locked) {
      const int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    struct stat now;
    if (stat(index_path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      // O_NONBLOCK served the open only.
      const int fl = fcntl(fd, F_GETFL);
      if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
      *error = DB_ERR_NONE;
      return fd;
    }
    close(fd);  // another file is under the name now: that one is locked
  }
  *error = DB_ERR_FAILED;
  errno = EAGAIN;
  return -1;
}

// A reader holding the shared lock on fd found the journal of an
// interrupted save: finished under a writer's locks when this program may
// write the files. fd's lock is let go meanwhile. A journal left is for
// the caller to find again; recover_reason says why when the rollback
// itself refused it.
void recover(int fd, const char* index_path) {
  std::uint8_t error = DB_ERR_NONE;
  const int w = open_locked(index_path, DB_LOCK_WRITER, &error);
  if (w < 0) return;  // not writable, or a writer is in the way
  flock(fd, LOCK_UN);
  if (flock_within(w, LOCK_EX)) {
    std::string data_path, unused;
    db_file_paths(index_path, &data_path, &unused);
    std::string reason;
    if (jrn_recover(data_path, index_path, false, &reason) != 0) recover_reason = reason;
  }
  close(w);
}

}  // namespace

int db_lock_index(const char* index_path, int mode, std::uint8_t* error) {
  *error = DB_ERR_FAILED;
  if (!index_path) return -1;
  if (mode == DB_LOCK_LOOK) return open_locked(index_path, DB_LOCK_SHARED, error);
  if (mode != DB_LOCK_SHARED) return open_locked(index_path, mode, error);
  recover_reason.clear();
  std::string data_path, unused;
  db_file_paths(index_path, &data_path, &unused);
  const std::string journal = jrn_path(data_path);
  for (bool tried = false;; tried = true) {
    const int fd = open_locked(index_path, DB_LOCK_SHARED, error);
    struct stat st;
    // Under the shared lock nobody saves: a journal is an interrupted save.
    if (fd < 0 || tried || lstat(journal.c_str(), &st) != 0) return fd;
    // Only a save that can be rolled back is worth the writer's locks: a
    // journal that does not belong or is damaged is refused as it is, at
    // once (the writer's lock would wait on this program's own shared lock
    // where it holds one already).
    std::string why;
    const int verdict = jrn_recover(data_path, unused, true, &why);
    if (verdict != JRN_PENDING) {
      if (verdict != JRN_DONE) recover_reason = why;
      return fd;
    }
    recover(fd, index_path);
    close(fd);
    if (!recover_reason.empty()) {
      // Refused by the rollback itself: the reader refuses it the same way.
      const std::string why = recover_reason;
      const int again = open_locked(index_path, DB_LOCK_SHARED, error);
      recover_reason = why;
      return again;
    }
  }
}

int db_lock_save(int fd, std::uint8_t* error) {
  if (flock_within(fd, LOCK_EX)) return 0;
  *error = errno == EWOULDBLOCK ? DB_ERR_LOCKED_READERS : DB_ERR_FAILED;
  return 1;
}

void db_lock_save_end(int fd) { flock(fd, LOCK_UN); }

const char* db_lock_recover_reason() { return recover_reason.c_str(); }

int db_lock_wait_limit(int ms) {
  const int before = wait_limit();
  wait_ms = ms < 0 ? 0 : ms;
  return before;
}

std::string db_lock_message(const std::string& path, std::uint8_t error) {
  const std::string name = host_path_split(path).name;
  if (error == DB_ERR_LOCKED_WRITER) return name + " is open for writing by another program";
  if (error == DB_ERR_LOCKED_READERS) return name + " is open for reading by another program";
  return "";
}

int DbLockHold::take(const char* index_path, int mode, std::uint8_t* error) {
  release();
  fd_ = db_lock_index(index_path, mode, error);
  return fd_ >= 0 ? 0 : 1;
}

void DbLockHold::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
