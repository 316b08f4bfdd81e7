// The database files of an import under temporary names, renamed into place
// when complete and removed on a signal (see import_files.h).
//
// Steps:
//   on_signal        the exit hook: async-signal-safe removal and message
//   make_exclusive   one new file, never following a link
#include "dbfimport/import_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/db.h"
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
  put("dbfimport: interrupted by signal ");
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

// Holds off every signal that can be held while the files are renamed, so
// that the target never holds one new file and one old.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld() {
    sigset_t set;
    sigfillset(&set);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

}  // namespace

bool import_files_reserve(const char* db_name, ImportFiles* f) {
  f->reserved = false;
  db_file_paths(db_name, &f->data_path, &f->index_path);
  const std::string dir = host_path_split(f->data_path).dir;
  const std::string stem = dir + ".dbfimport-" + std::to_string(::getpid()) + "-";
  for (int n = 0; n < 1000; ++n) {
    f->temp_base = stem + std::to_string(n);
    f->temp_data = f->temp_base + ".cdb";
    f->temp_index = f->temp_base + ".cix";
    if (f->temp_index.size() >= kPathMax) return false;
    if (!make_exclusive(f->temp_data)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (!make_exclusive(f->temp_index)) {
      const int e = errno;
      ::unlink(f->temp_data.c_str());
      if (e == EEXIST) continue;
      return false;
    }
    std::memcpy(g_temp_data, f->temp_data.c_str(), f->temp_data.size() + 1);
    std::memcpy(g_temp_index, f->temp_index.c_str(), f->temp_index.size() + 1);
    std::snprintf(g_tail, sizeof g_tail, "; nothing was written to the database %s.\n", db_name);
    g_armed = 1;
    plat_set_exit_hook(on_signal);
    f->reserved = true;
    return true;
  }
  return false;
}

bool import_files_commit(ImportFiles* f) {
  if (!f->reserved) return false;
  bool ok;
  {
    SignalsHeld held;
    ok = std::rename(f->temp_data.c_str(), f->data_path.c_str()) == 0 &&
         std::rename(f->temp_index.c_str(), f->index_path.c_str()) == 0;
    if (ok) {
      g_armed = 0;
      plat_set_exit_hook(nullptr);
      f->reserved = false;
    }
  }
  if (!ok) import_files_discard(f);
  return ok;
}

void import_files_discard(ImportFiles* f) {
  if (!f->reserved) return;
  // Removed before the hook goes: a signal in between removes them again.
  ::unlink(f->temp_data.c_str());
  ::unlink(f->temp_index.c_str());
  g_armed = 0;
  plat_set_exit_hook(nullptr);
  f->reserved = false;
}
