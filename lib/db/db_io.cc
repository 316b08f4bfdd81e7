// The counted effects of lib/db (db_io.h) and the fault injection behind
// them: a limit on writes (stop only), and a limit on effects of any kind
// that stops the process, stops it as a power cut would, or makes effects
// fail. A gathered write counts one write (and one effect) for each of its
// buffers whether or not a limit is set, so that a count taken without a
// limit names the same crash points as a run with one.
//
// Power-loss model (ZOL_FAULT_MODE=power): from the moment the fault is
// armed, what is on disk counts as synced. Each effect keeps what undoes
// it until a sync makes it durable; when the process stops at the limit's
// effect (that effect made) the undo runs in the stopping process, newest
// first, and the process aborts. Nothing else touches the files meanwhile.
//
//   | effect          | kept until durable     | durable after  | undone by           |
//   |-----------------|------------------------|----------------|---------------------|
//   | write (pwrite,  | the file's length and  | dbio_sync of   | the old bytes put   |
//   | write)          | the old bytes it       | the file (any  | back, the file cut  |
//   |                 | covers, read before    | handle of it)  | to its old length   |
//   | cut             | the old length and the | dbio_sync of   | the same            |
//   | (dbio_truncate) | bytes cut              | the file       |                     |
//   | file made       | that the name was new  | dbio_sync_dir  | the name removed    |
//   | (dbio_open,     |                        | of its         |                     |
//   | O_CREAT)        |                        | directory      |                     |
//   | emptied by      | as a cut to 0          | dbio_sync      | as a cut            |
//   | O_TRUNC         |                        |                |                     |
//   | rename from     | a file replaced at to, | dbio_sync_dir  | to renamed back to  |
//   | onto to         | under a hidden link    | of to's        | from, the replaced  |
//   |                 |                        | directory      | file back at to     |
//   | removal         | the file, under a      | dbio_sync_dir  | the hidden link     |
//   | (dbio_remove)   | hidden link            |                | renamed back        |
//   | sync, directory | nothing                | at once        | -                   |
//   | sync            |                        |                |                     |
//
// A file's sync does not make its name durable, and a rename is durable
// only once the directory it went to is synced (lib/db renames within one
// directory). The hidden links are hard links named ".dbio-undo-PID-N"
// beside the file; a directory sync removes those of its directory, and a
// process that ends without a cut removes its own. The cut can also come
// when the process exits normally (ZOL_FAULT_EFFECTS=exit) or at once
// (dbio_power_cut): what a program said it had done must survive that.
//
// With a seed, each 512-byte sector that an unsynced write touched keeps
// its newest bytes with probability one half (after the undo those sectors
// are written back, which may leave a file longer than at its sync, the gap
// zeros): a disk that wrote part of its queue. The draws of each file come
// from the seed and the order in which the model first saw the file, not
// from its inode, so the same run with the same seed keeps the same
// sectors. Effects made outside these functions are not seen by the model
// and stay.
//
// Steps:
//   static: number_from_environment, settings_from_environment,
//           power_* (the model: arm, track a file, note a write or cut,
//           note a directory entry, hide a file, forget on sync, stop),
//           counted, effect_begin, effect_made, split_writes
//   dbio_pwrite, dbio_pwritev, dbio_write, dbio_sync, dbio_remove, dbio_open,
//   dbio_link, dbio_truncate, dbio_rename, dbio_sync_dir, dbio_pread_all,
//   dbio_start_writeback,
//   dbio_write_count, dbio_fault_limit, dbio_effect_count, dbio_fault_effects,
//   dbio_power_cut
#include "db/db_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

DbioTrace dbio_trace = nullptr;

namespace {

std::int64_t writes = 0;         // writes made so far
std::int64_t abort_after = 0;    // the write after which the process stops; 0: never
std::int64_t effects = 0;        // effects counted so far
std::int64_t effect_limit = 0;   // the effect that meets the fault; 0: none
DbioFaultMode fault_mode = DBIO_FAULT_STOP;
std::uint64_t fault_seed = 0;
bool settings_read = false;      // the environment has been looked at
bool cut_at_exit = false;        // power mode: the cut comes when the process exits

// A positive whole number from the environment, or 0.
std::int64_t number_from_environment(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  return *end == '\0' && n > 0 ? n : 0;
}

void power_arm();

void settings_from_environment() {
  settings_read = true;
  abort_after = number_from_environment("ZOL_FAULT_WRITES");
  effect_limit = number_from_environment("ZOL_FAULT_EFFECTS");
  const char* at = std::getenv("ZOL_FAULT_EFFECTS");
  cut_at_exit = at && std::string(at) == "exit";
  fault_seed = static_cast<std::uint64_t>(number_from_environment("ZOL_FAULT_SEED"));
  const char* mode = std::getenv("ZOL_FAULT_MODE");
  const std::string m = mode ? mode : "";
  fault_mode = m == "power" ? DBIO_FAULT_POWER
               : m == "fail" ? DBIO_FAULT_FAIL
               : m == "fail-once" ? DBIO_FAULT_FAIL_ONCE
                                  : DBIO_FAULT_STOP;
  cut_at_exit = cut_at_exit && fault_mode == DBIO_FAULT_POWER;
  if ((effect_limit != 0 || cut_at_exit) && fault_mode == DBIO_FAULT_POWER) power_arm();
}

// ---- the power-loss model ----

// A write or a cut of one file, with what undoes it.
struct FileOp {
  off_t old_length;      // the file's length before it
  off_t offset;          // where old_bytes go back
  std::string old_bytes; // the bytes it overwrote or cut
  bool write;            // a write (its sectors may be kept with a seed)
  std::size_t n;         // a write's length
};

// A file written or cut since its last sync.
struct FileState {
  int fd = -1;          // the model's own read-write handle of the file
  std::uint64_t n = 0;  // 1 for the first file the model saw, then one more
  std::vector<FileOp> ops;
};

enum DirKind { DIR_CREATE, DIR_RENAME, DIR_REMOVE };

// A directory entry made, renamed or removed since its directory's sync.
struct DirOp {
  std::pair<dev_t, ino_t> dir;  // the directory
  DirKind kind;
  std::string path, to, hidden;  // hidden: the replaced or removed file's link
};

bool power_on = false;
std::map<std::pair<dev_t, ino_t>, FileState>* files = nullptr;
std::vector<DirOp>* dir_ops = nullptr;
int hidden_made = 0;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool directory_key(const std::string& path, std::pair<dev_t, ino_t>* key) {
  struct stat st;
  if (stat(directory_of(path).c_str(), &st) != 0) return false;
  *key = {st.st_dev, st.st_ino};
  return true;
}

[[noreturn]] void power_stop();

// The hidden links of a process that ends without a crash are removed: the
// files stay as they are.
void power_forget_links() {
  if (!dir_ops) return;
  for (const DirOp& op : *dir_ops)
    if (!op.hidden.empty()) unlink(op.hidden.c_str());
  dir_ops->clear();
}

void power_arm() {
  if (power_on) return;
  power_on = true;
  files = new std::map<std::pair<dev_t, ino_t>, FileState>();
  dir_ops = new std::vector<DirOp>();
  std::atexit([] {
    if (cut_at_exit) power_stop();
    power_forget_links();
  });
}

// The model's state for the file behind fd, made on its first change.
FileState* power_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  FileState& f = (*files)[{st.st_dev, st.st_ino}];
  if (f.n == 0) f.n = files->size();
  if (f.fd < 0) {
    // A handle of its own that can read the old bytes back (the caller's
    // may be write-only) and that outlives the caller's.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    f.fd = open(link, O_RDWR | O_CLOEXEC);
    if (f.fd < 0) f.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  return &f;
}

off_t file_length(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Before a write of n bytes at offset, or a cut to offset (n 0, cut true).
void power_note_change(int fd, off_t offset, std::size_t n, bool cut) {
  FileState* f = power_file(fd);
  if (!f || f->fd < 0) return;
  FileOp op{file_length(f->fd), offset, {}, !cut, n};
  const off_t end = cut ? op.old_length : std::min<off_t>(op.old_length, offset + static_cast<off_t>(n));
  if (end > offset) {
    op.old_bytes.resize(static_cast<std::size_t>(end - offset));
    const ssize_t r = pread(f->fd, op.old_bytes.data(), op.old_bytes.size(), offset);
    op.old_bytes.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  }
  f->ops.push_back(std::move(op));
}

void power_note_dir(DirKind kind, const std::string& path, const std::string& to, const std::string& hidden) {
  DirOp op{{}, kind, path, to, hidden};
  directory_key(kind == DIR_RENAME ? to : path, &op.dir);
  dir_ops->push_back(std::move(op));
}

// Keeps the file at path under a hidden name in its directory: the name, or
// "" when there is no file or no link could be made.
std::string power_hide(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  std::string dir = directory_of(path);
  const std::string hidden =
      dir + "/.dbio-undo-" + std::to_string(getpid()) + "-" + std::to_string(++hidden_made);
  return link(path.c_str(), hidden.c_str()) == 0 ? hidden : "";
}

void power_file_synced(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  auto it = files->find({st.st_dev, st.st_ino});
  if (it != files->end()) it->second.ops.clear();
}

void power_dir_synced(const std::string& path) {
  std::pair<dev_t, ino_t> key;
  if (!directory_key(path, &key)) return;
  std::vector<DirOp> left;
  for (DirOp& op : *dir_ops) {
    if (op.dir != key) {
      left.push_back(std::move(op));
      continue;
    }
    if (!op.hidden.empty()) unlink(op.hidden.c_str());
  }
  *dir_ops = std::move(left);
}

// Undoes what was not synced (file bytes first, then directory entries,
// newest first) and stops the process.
[[noreturn]] void power_stop() {
  for (auto& [key, f] : *files) {
    if (f.ops.empty() || f.fd < 0) continue;
    std::mt19937_64 random(fault_seed * 0x9E3779B97F4A7C15ull + f.n);
    // With a seed: the sectors kept, with their newest bytes.
    std::vector<std::pair<off_t, std::string>> kept;
    if (fault_seed != 0) {
      std::set<off_t> sectors;
      for (const FileOp& op : f.ops)
        if (op.write && op.n > 0)
          for (off_t s = op.offset / 512; s <= (op.offset + static_cast<off_t>(op.n) - 1) / 512; ++s) sectors.insert(s);
      const off_t length = file_length(f.fd);
      for (off_t s : sectors) {
        if ((random() & 1) == 0 || s * 512 >= length) continue;
        std::string bytes(static_cast<std::size_t>(std::min<off_t>(512, length - s * 512)), '\0');
        if (pread(f.fd, bytes.data(), bytes.size(), s * 512) == static_cast<ssize_t>(bytes.size()))
          kept.push_back({s * 512, std::move(bytes)});
      }
    }
    for (auto op = f.ops.rbegin(); op != f.ops.rend(); ++op) {
      if (!op->old_bytes.empty()) (void)!pwrite(f.fd, op->old_bytes.data(), op->old_bytes.size(), op->offset);
      (void)!ftruncate(f.fd, op->old_length);
    }
    for (const auto& [at, bytes] : kept) (void)!pwrite(f.fd, bytes.data(), bytes.size(), at);
  }
  for (auto op = dir_ops->rbegin(); op != dir_ops->rend(); ++op) {
    switch (op->kind) {
      case DIR_CREATE:
        unlink(op->path.c_str());
        break;
      case DIR_RENAME:
        rename(op->to.c_str(), op->path.c_str());
        if (!op->hidden.empty()) rename(op->hidden.c_str(), op->to.c_str());
        break;
      case DIR_REMOVE:
        if (!op->hidden.empty()) rename(op->hidden.c_str(), op->path.c_str());
        break;
    }
  }
  std::abort();
}

// ---- counting ----

// Counts one write that has been made, stopping the process when it was
// the last one allowed.
void counted() {
  ++writes;
  if (abort_after != 0 && writes >= abort_after) std::abort();
}

// Before an effect: false (errno EIO) when the fault makes it fail.
bool effect_begin() {
  if (!settings_read) settings_from_environment();
  ++effects;
  if (effect_limit == 0) return true;
  if ((fault_mode == DBIO_FAULT_FAIL && effects >= effect_limit) ||
      (fault_mode == DBIO_FAULT_FAIL_ONCE && effects == effect_limit)) {
    errno = EIO;
    return false;
  }
  return true;
}

// After an effect was made (or tried): stops the process at the limit.
void effect_made() {
  if (effect_limit == 0 || effects != effect_limit) return;
  if (fault_mode == DBIO_FAULT_STOP) std::abort();
  if (fault_mode == DBIO_FAULT_POWER) power_stop();
}

// A write split into one call a buffer: a limit or the model watches them.
bool split_writes() {
  if (!settings_read) settings_from_environment();
  return abort_after != 0 || effect_limit != 0 || power_on;
}

}  // namespace

bool dbio_pwrite(int fd, const void* buf, std::size_t n, off_t offset, std::size_t* done) {
  const auto* b = static_cast<const std::uint8_t*>(buf);
  std::size_t at = 0;
  bool ok = true;
  while (at < n) {
    if (!effect_begin()) {
      ok = false;
      break;
    }
    const off_t where = offset + static_cast<off_t>(at);
    if (power_on) power_note_change(fd, where, n - at, false);
    const ssize_t w = pwrite(fd, b + at, n - at, where);
    if (w <= 0) {
      effect_made();
      ok = false;
      break;
    }
    if (dbio_trace) dbio_trace(DBIO_WRITE, fd, where, static_cast<std::size_t>(w), nullptr, nullptr);
    at += static_cast<std::size_t>(w);
    if (done) *done = at;
    counted();
    effect_made();
  }
  if (done) *done = at;
  return ok;
}

ssize_t dbio_pwritev(int fd, const iovec* iov, int count, off_t offset) {
  if (!split_writes()) {
    // Counted as one write and one effect a buffer, as with a limit.
    const ssize_t w = pwritev(fd, iov, count, offset);
    if (w > 0) writes += count;
    effects += count;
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
    if (!effect_begin()) return false;
    if (power_on) power_note_change(fd, lseek(fd, 0, SEEK_CUR), n, false);
    const ssize_t w = write(fd, b, n);
    if (w <= 0) {
      effect_made();
      return false;
    }
    if (dbio_trace) dbio_trace(DBIO_WRITE, fd, -1, static_cast<std::size_t>(w), nullptr, nullptr);
    counted();
    effect_made();
    b += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool dbio_sync(int fd) {
  if (!effect_begin()) return false;
  const bool ok = fdatasync(fd) == 0;
  if (ok && power_on) power_file_synced(fd);
  if (ok && dbio_trace) dbio_trace(DBIO_SYNC, fd, 0, 0, nullptr, nullptr);
  effect_made();
  return ok;
}

bool dbio_remove(const char* path) {
  if (!effect_begin()) return false;
  const std::string hidden = power_on ? power_hide(path) : "";
  const bool ok = unlink(path) == 0;
  if (power_on) {
    if (ok) power_note_dir(DIR_REMOVE, path, "", hidden);
    else if (!hidden.empty()) unlink(hidden.c_str());
  }
  if (ok && dbio_trace) dbio_trace(DBIO_REMOVE, -1, 0, 0, path, nullptr);
  effect_made();
  return ok;
}

bool dbio_link(const char* from, const char* to) {
  if (!effect_begin()) return false;
  const bool ok = link(from, to) == 0;
  if (ok && power_on) power_note_dir(DIR_CREATE, to, "", "");
  if (ok && dbio_trace) dbio_trace(DBIO_CREATE, -1, 0, 0, to, nullptr);
  effect_made();
  return ok;
}

int dbio_open(const char* path, int flags, mode_t mode) {
  if (!(flags & O_CREAT)) return open(path, flags | O_CLOEXEC, mode);
  if (!effect_begin()) return -1;
  struct stat st;
  const bool existed = power_on && lstat(path, &st) == 0;
  // The model sees an existing file's emptying as a cut of its own.
  const bool empty_it = power_on && existed && (flags & O_TRUNC);
  const int fd = open(path, (empty_it ? flags & ~O_TRUNC : flags) | O_CLOEXEC, mode);
  if (fd >= 0 && power_on) {
    if (!existed) power_note_dir(DIR_CREATE, path, "", "");
    if (empty_it) {
      power_note_change(fd, 0, 0, true);
      if (ftruncate(fd, 0) != 0) {
        close(fd);
        effect_made();
        return -1;
      }
    }
  }
  if (fd >= 0 && dbio_trace) dbio_trace(DBIO_CREATE, fd, 0, 0, path, nullptr);
  effect_made();
  return fd;
}

bool dbio_truncate(int fd, off_t length) {
  if (!effect_begin()) return false;
  if (power_on) power_note_change(fd, length, 0, true);
  const bool ok = ftruncate(fd, length) == 0;
  if (ok && dbio_trace) dbio_trace(DBIO_TRUNCATE, fd, length, 0, nullptr, nullptr);
  effect_made();
  return ok;
}

bool dbio_rename(const char* from, const char* to) {
  if (!effect_begin()) return false;
  const std::string hidden = power_on ? power_hide(to) : "";
  const bool ok = rename(from, to) == 0;
  if (power_on) {
    if (ok) power_note_dir(DIR_RENAME, from, to, hidden);
    else if (!hidden.empty()) unlink(hidden.c_str());
  }
  if (ok && dbio_trace) dbio_trace(DBIO_RENAME, -1, 0, 0, from, to);
  effect_made();
  return ok;
}

bool dbio_sync_dir(const char* path) {
  if (!effect_begin()) return false;
  const std::string dir = directory_of(path);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok) {
    ok = fsync(fd) == 0;
    close(fd);
  }
  if (ok && power_on) power_dir_synced(path);
  if (ok && dbio_trace) dbio_trace(DBIO_SYNC_DIR, -1, 0, 0, path, nullptr);
  effect_made();
  return ok;
}

bool dbio_pread_all(int fd, void* buf, std::size_t n, off_t offset) {
  auto* b = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, b + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void dbio_start_writeback(int fd, off_t offset, off_t n) {
  sync_file_range(fd, offset, n, SYNC_FILE_RANGE_WRITE);
}

std::int64_t dbio_write_count() { return writes; }

void dbio_fault_limit(std::int64_t limit) {
  if (!settings_read) settings_from_environment();
  abort_after = limit > 0 ? writes + limit : 0;
}

std::int64_t dbio_effect_count() { return effects; }

void dbio_fault_effects(std::int64_t limit, DbioFaultMode mode, std::uint64_t seed) {
  if (!settings_read) settings_from_environment();
  effect_limit = limit > 0 ? effects + limit : 0;
  fault_mode = mode;
  fault_seed = seed;
  cut_at_exit = false;
  if (mode == DBIO_FAULT_POWER) power_arm();
}

void dbio_power_cut() {
  if (power_on) power_stop();
  std::abort();
}
