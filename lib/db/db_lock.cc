// Locks on a database's index file (db_lock.h): opened for the lock alone,
// locked with flock without waiting, and checked to be the file the path
// still names.
//
// Steps:
//   db_lock_index, db_lock_message, DbLockHold
//   static: holder
#include "db/db_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "db/db_io.h"
#include "platform/hostfile.h"

namespace {

// Who holds the lock that fd could not take: a shared lock that can be
// taken means readers alone (it goes again when fd is closed).
std::uint8_t holder(int fd, int mode) {
  if (mode == DB_LOCK_SHARED) return DB_ERR_LOCKED_WRITER;
  return flock(fd, LOCK_SH | LOCK_NB) == 0 ? DB_ERR_LOCKED_READERS : DB_ERR_LOCKED_WRITER;
}

// Renames over the path between its open and its lock: tried again this
// often before giving up.
constexpr int ATTEMPTS = 8;

}  // namespace

int db_lock_index(const char* index_path, int mode, std::uint8_t* error) {
  *error = DB_ERR_FAILED;
  if (!index_path) return -1;
  // Without waiting: a FIFO in the file's place is opened and refused.
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= mode == DB_LOCK_CREATE ? O_RDWR | O_CREAT : O_RDONLY;
  const int how = (mode == DB_LOCK_SHARED ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const int fd = dbio_open(index_path, flags, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return -1;
    }
    if (flock(fd, how) != 0) {
      const int e = errno;
      if (e == EWOULDBLOCK) *error = holder(fd, mode);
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
  errno = EAGAIN;
  return -1;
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
