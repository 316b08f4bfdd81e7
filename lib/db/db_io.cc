// The counted writes of lib/db (db_io.h) and the fault limit behind them.
// A gathered write counts one write for each of its buffers whether or not
// a limit is set, so that a count taken without a limit names the same
// crash points as a run with one.
//
// Steps:
//   static: limit_from_environment, counted
//   dbio_pwrite, dbio_pwritev, dbio_write, dbio_sync, dbio_remove, dbio_open,
//   dbio_truncate, dbio_rename, dbio_sync_dir,
//   dbio_write_count, dbio_fault_limit
#include "db/db_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/hostfile.h"

DbioTrace dbio_trace = nullptr;

namespace {

std::int64_t writes = 0;         // writes made so far
std::int64_t abort_after = 0;    // the write after which the process stops; 0: never
bool limit_read = false;         // the environment has been looked at

void limit_from_environment() {
  limit_read = true;
  const char* text = std::getenv("ZOL_FAULT_WRITES");
  if (!text || !*text) return;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  if (*end == '\0' && n > 0) abort_after = n;
}

// Counts one write that has been made, stopping the process when it was
// the last one allowed.
void counted() {
  if (!limit_read) limit_from_environment();
  ++writes;
  if (abort_after != 0 && writes >= abort_after) std::abort();
}

}  // namespace

bool dbio_pwrite(int fd, const void* buf, std::size_t n, off_t offset, std::size_t* done) {
  const auto* b = static_cast<const std::uint8_t*>(buf);
  std::size_t at = 0;
  bool ok = true;
  while (at < n) {
    const ssize_t w = pwrite(fd, b + at, n - at, offset + static_cast<off_t>(at));
    if (w <= 0) {
      ok = false;
      break;
    }
    if (dbio_trace) dbio_trace(DBIO_WRITE, fd, offset + static_cast<off_t>(at), static_cast<std::size_t>(w), nullptr, nullptr);
    at += static_cast<std::size_t>(w);
    if (done) *done = at;
    counted();
  }
  if (done) *done = at;
  return ok;
}

ssize_t dbio_pwritev(int fd, const iovec* iov, int count, off_t offset) {
  if (!limit_read) limit_from_environment();
  if (abort_after == 0) {
    // Counted as one write a buffer, as with a limit.
    const ssize_t w = pwritev(fd, iov, count, offset);
    if (w > 0) writes += count;
    if (w > 0 && dbio_trace) dbio_trace(DBIO_WRITE, fd, offset, static_cast<std::size_t>(w), nullptr, nullptr);
    return w;
  }
  ssize_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (!dbio_pwrite(fd, iov[i].iov_base, iov[i].iov_len, offset + total)) return total > 0 ? total : -1;
    total += static_cast<ssize_t>(iov[i].iov_len);
  }
  return total;
}

bool dbio_write(int fd, const void* buf, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(buf);
  while (n > 0) {
    const ssize_t w = write(fd, b, n);
    if (w <= 0) return false;
    if (dbio_trace) dbio_trace(DBIO_WRITE, fd, -1, static_cast<std::size_t>(w), nullptr, nullptr);
    counted();
    b += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool dbio_sync(int fd) {
  if (fdatasync(fd) != 0) return false;
  if (dbio_trace) dbio_trace(DBIO_SYNC, fd, 0, 0, nullptr, nullptr);
  return true;
}

bool dbio_remove(const char* path) {
  if (unlink(path) != 0) return false;
  if (dbio_trace) dbio_trace(DBIO_REMOVE, -1, 0, 0, path, nullptr);
  return true;
}

int dbio_open(const char* path, int flags, mode_t mode) {
  const int fd = open(path, flags | O_CLOEXEC, mode);
  if (fd >= 0 && (flags & O_CREAT) && dbio_trace) dbio_trace(DBIO_CREATE, fd, 0, 0, path, nullptr);
  return fd;
}

bool dbio_truncate(int fd, off_t length) {
  if (ftruncate(fd, length) != 0) return false;
  if (dbio_trace) dbio_trace(DBIO_TRUNCATE, fd, length, 0, nullptr, nullptr);
  return true;
}

bool dbio_rename(const char* from, const char* to) {
  if (rename(from, to) != 0) return false;
  if (dbio_trace) dbio_trace(DBIO_RENAME, -1, 0, 0, from, to);
  return true;
}

bool dbio_sync_dir(const char* path) {
  const PathParts parts = host_path_split(path);
  std::string dir = parts.drive + parts.dir;
  if (dir.empty()) dir = ".";
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  if (ok && dbio_trace) dbio_trace(DBIO_SYNC_DIR, -1, 0, 0, path, nullptr);
  return ok;
}

std::int64_t dbio_write_count() { return writes; }

void dbio_fault_limit(std::int64_t limit) {
  limit_read = true;
  abort_after = limit > 0 ? writes + limit : 0;
}
