// A database's new files under temporary names, renamed into place when
// complete and removed on a signal (see db_replace.h).
//
// Steps:
//   on_signal        the exit hook: async-signal-safe removal and message
//   make_exclusive   one new file, never following a link
//   SignalsHeld      signals held off during the renames
//   DirLock          the directory locked for a replacement without an older database
#include "db/db_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/db.h"
#include "db/db_journal.h"
#include "platform/hostfile.h"
#include "platform/platform.h"

namespace {

void on_signal(int sig);
bool make_exclusive(const std::string& path);

// Copies for the hook, which may use neither std::string nor stdio. Set
// before the hook is, cleared after it is taken away.
constexpr std::size_t kPathMax = 4096;
char g_temp_data[kPathMax];
char g_temp_index[kPathMax];
char g_program[64];          // "dbfimport: "
char g_tail[kPathMax + 64];  // "; nothing was written to the database X.\n"
volatile sig_atomic_t g_armed = 0;

void put(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  while (n > 0) {
    const ssize_t w = ::write(2, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void on_signal(int sig) {
  if (!g_armed) return;  // the files are in place: the default action follows
  ::unlink(g_temp_data);
  ::unlink(g_temp_index);
  char number[12];
  int at = sizeof number - 1;
  number[at] = 0;
  unsigned v = static_cast<unsigned>(sig);
  do {
    number[--at] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && at > 0);
  put(g_program);
  put("interrupted by signal ");
  put(number + at);
  put(g_tail);
  _exit(128 + sig);
}

bool make_exclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Holds off every signal that can be held: while the temporary files are
// made, and while they are renamed, so that the target never holds one new
// file and one old.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld() {
    sigset_t set;
    sigfillset(&set);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// The target's directory, locked while a replacement that found no older
// database renames its files in: two of them never mix their files, and the
// second finds the first's database and needs its lock. Renames take
// moments, so a lock held elsewhere is tried again for a second at most.
class DirLock {
 public:
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool take(const std::string& dir) {
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return false;
    for (int i = 0; i < 200; ++i) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK) return false;
      ::usleep(5000);
    }
    return false;
  }

 private:
  int fd_ = -1;
};

}  // namespace

int db_replace_lock(const char* db_name, DbReplacement* r, std::uint8_t* error) {
  *error = DB_ERR_NONE;
  db_file_paths(db_name, &r->data_path, &r->index_path);
  struct stat st;
  if (lstat(r->index_path.c_str(), &st) != 0 && errno == ENOENT) return 0;  // nothing to lock
  if (r->target_lock.take(r->index_path.c_str(), DB_LOCK_EXCLUSIVE, error) == 0) {
    // A save of it that did not end is rolled back now, under the lock: its
    // journal would otherwise be rolled back onto the new files, and a
    // rewrite would read the half-saved records.
    std::string reason;
    if (jrn_recover(r->data_path, r->index_path, false, &reason) == 0) return 0;
    r->target_lock.release();
    *error = DB_ERR_FAILED;
    errno = EIO;
    return 1;
  }
  // A link to nothing names no database either.
  if (*error == DB_ERR_FAILED && errno == ENOENT) {
    *error = DB_ERR_NONE;
    return 0;
  }
  return 1;
}

bool db_replace_reserve(const char* db_name, const char* program, DbReplacement* r) {
  r->reserved = false;
  db_file_paths(db_name, &r->data_path, &r->index_path);
  const std::string dir = host_path_split(r->data_path).dir;
  const std::string stem = dir + "." + program + "-" + std::to_string(::getpid()) + "-";
  // A signal waits while the files are made and until the exit hook knows
  // them: one taken in between would leave them behind.
  SignalsHeld held;
  for (int n = 0; n < 1000; ++n) {
    r->temp_base = stem + std::to_string(n);
    r->temp_data = r->temp_base + ".cdb";
    r->temp_index = r->temp_base + ".cix";
    if (r->temp_index.size() >= kPathMax) return false;
    if (!make_exclusive(r->temp_data)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (!make_exclusive(r->temp_index)) {
      const int e = errno;
      ::unlink(r->temp_data.c_str());
      if (e == EEXIST) continue;
      return false;
    }
    std::memcpy(g_temp_data, r->temp_data.c_str(), r->temp_data.size() + 1);
    std::memcpy(g_temp_index, r->temp_index.c_str(), r->temp_index.size() + 1);
    std::snprintf(g_program, sizeof g_program, "%s: ", program);
    std::snprintf(g_tail, sizeof g_tail, "; nothing was written to the database %s.\n", db_name);
    g_armed = 1;
    plat_set_exit_hook(on_signal);
    r->reserved = true;
    return true;
  }
  return false;
}

bool db_replace_commit(DbReplacement* r) {
  if (!r->reserved) return false;
  r->lock_error = DB_ERR_NONE;
  DirLock dir;
  if (!r->target_lock.held()) {
    // No older database when the replacement began: one made meanwhile is
    // locked now, or the replacement gives way to its holder.
    std::uint8_t why = DB_ERR_NONE;
    if (!dir.take(host_path_split(r->data_path).dir) || db_replace_lock(r->data_path.c_str(), r, &why) != 0) {
      r->lock_error = why;
      db_replace_discard(r);
      return false;
    }
  }
  bool ok;
  {
    SignalsHeld held;
    ok = std::rename(r->temp_data.c_str(), r->data_path.c_str()) == 0 &&
         std::rename(r->temp_index.c_str(), r->index_path.c_str()) == 0;
    if (ok) {
      g_armed = 0;
      plat_set_exit_hook(nullptr);
      r->reserved = false;
    }
  }
  if (!ok) {
    db_replace_discard(r);
    return false;
  }
  // The older index file is gone from the name; its lock goes with it.
  r->target_lock.release();
  return true;
}

void db_replace_discard(DbReplacement* r) {
  r->target_lock.release();
  if (!r->reserved) return;
  // Removed before the hook goes: a signal in between removes them again.
  ::unlink(r->temp_data.c_str());
  ::unlink(r->temp_index.c_str());
  g_armed = 0;
  plat_set_exit_hook(nullptr);
  r->reserved = false;
}
