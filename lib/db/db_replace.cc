// A database's new files under temporary names, put in place by a commit
// that a crash cannot leave half done (db_replace.h), removed on failure or
// a signal; the intent record that carries a commit across a crash.
//
// Intent record (dir/NAME.crp), numbers little-endian:
//   | offset  | size | content                                              |
//   |---------|------|------------------------------------------------------|
//   | 0       | 8    | "ZOLRPL1\n"                                          |
//   | 8       | 4    | length of the whole record, this field's bytes and   |
//   |         |      | the check value included                             |
//   | 12      | 8    | inode number of the data temporary                   |
//   | 20      | 8    | length of the data temporary in bytes                |
//   | 28      | 8    | inode number of the index temporary                  |
//   | 36      | 8    | length of the index temporary in bytes               |
//   | 44      | 2    | n1: bytes of the data temporary's name               |
//   | 46      | n1   | the data temporary's name in the intent's directory  |
//   | 46 + n1 | 2    | n2: bytes of the index temporary's name              |
//   | 48 + n1 | n2   | the index temporary's name                           |
//   | 48+n1+n2| 4    | CRC-32 (IEEE) of every byte before it                |
// The targets are the intent's own name with ".cdb" and ".cix". A file
// whose length, signature or check value is wrong is an intent not whole.
//
// Steps:
//   on_signal, disarm  the exit hook: async-signal-safe removal and message
//   make_exclusive     one new file, never following a link
//   SignalsHeld        signals held off while the files are made and renamed
//   Fd, flock_soon     a descriptor that closes itself; a lock tried for a second
//   DirLock            the directory locked for a replacement without an older database
//   resolve_target     the real files behind the name's links
//   intent_encode, intent_decode, read_whole, same_file
//   finish_intent      one intent rolled forward under its locks
//   intent_of          where the name's intent lies
//   temporary_of, free_to_remove, sweep   the temporaries of runs that are gone
//   db_replace_finish, db_replace_lock, db_replace_reserve,
//   db_replace_commit, db_replace_discard, db_replace_sweep
#include "db/db_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/crc32.h"
#include "db/db.h"
#include "db/db_io.h"
#include "db/db_journal.h"
#include "platform/hostfile.h"
#include "platform/platform.h"

namespace {

void on_signal(int sig);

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
    const ssize_t w = ::write(2, s, n);  // bare: async-signal-safe, standard error
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void on_signal(int sig) {
  if (!g_armed) return;  // the files are in place: the default action follows
  ::unlink(g_temp_data);   // bare: async-signal-safe, in the exit hook
  ::unlink(g_temp_index);  // bare: async-signal-safe, in the exit hook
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

void disarm() {
  g_armed = 0;
  plat_set_exit_hook(nullptr);
}

// A new file at path, never following a link: its descriptor, or -1.
int make_exclusive(const std::string& path) {
  return dbio_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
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

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Tries a non-blocking flock for up to about a second: a holder that only
// renames (a replacement's commit, a sweep) lets go within moments.
bool flock_soon(int fd, int how) {
  for (int i = 0; i < 200; ++i) {
    if (flock(fd, how | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    ::usleep(5000);
  }
  errno = EWOULDBLOCK;
  return false;
}

// The target's directory, locked while a replacement that found no older
// database renames its files in: two of them never mix their files, and the
// second finds the first's database and needs its lock.
class DirLock {
 public:
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool take(const std::string& dir) {
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0 && flock_soon(fd_, LOCK_EX);
  }

 private:
  int fd_ = -1;
};

std::string dir_of(const std::string& path) {
  const PathParts p = host_path_split(path);
  return p.drive + p.dir;
}

std::string with_ext(const std::string& data_path, const char* ext) {
  PathParts p = host_path_split(data_path);
  p.ext = ext;
  return host_path_join(p);
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The files the name stands for: db_file_paths of it, or, when either is a
// symbolic link, the real files both lead to, which must be REAL.cdb and
// REAL.cix of one directory. 0, or 1 with *reason.
int resolve_target(const char* db_name, std::string* data, std::string* index, std::string* reason) {
  db_file_paths(db_name, data, index);
  if (!is_link(*data) && !is_link(*index)) return 0;
  std::string real[2];
  const std::string* given[2] = {data, index};
  for (int i = 0; i < 2; ++i) {
    char buf[PATH_MAX];
    if (!realpath(given[i]->c_str(), buf)) {
      *reason = *given[i] + ": the symbolic link leads to no file: " + std::strerror(errno);
      return 1;
    }
    real[i] = buf;
  }
  PathParts a = host_path_split(real[0]), b = host_path_split(real[1]);
  if (a.ext != ".cdb" || b.ext != ".cix" || a.dir != b.dir || a.name != b.name) {
    *reason = *data + ", " + *index + ": symbolic links that lead to " + real[0] + " and " + real[1] +
              ", not to the two files of one database; give the real database's name";
    return 1;
  }
  *data = real[0];
  *index = real[1];
  return 0;
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) { return zol::crc32(0, p, n); }

constexpr char kIntentSignature[9] = "ZOLRPL1\n";
constexpr std::size_t kIntentFixed = 48 + 4;  // everything but the two names

// One file of the pair as the intent names it.
struct IntentFile {
  std::string name;  // in the intent's directory
  std::uint64_t inode = 0;
  std::uint64_t length = 0;
};

// Empty when a name is longer than its 16-bit length can say (no file name
// is).
std::vector<std::uint8_t> intent_encode(const IntentFile& data, const IntentFile& index) {
  const std::size_t n1 = data.name.size(), n2 = index.name.size();
  if (n1 > 0xFFFF || n2 > 0xFFFF) return {};
  std::vector<std::uint8_t> b(kIntentFixed + n1 + n2);
  std::memcpy(b.data(), kIntentSignature, 8);
  zol::put_u32(b, 8, static_cast<std::uint32_t>(b.size()));
  zol::put_u64(b, 12, data.inode);
  zol::put_u64(b, 20, data.length);
  zol::put_u64(b, 28, index.inode);
  zol::put_u64(b, 36, index.length);
  zol::put_u16(b, 44, static_cast<std::uint16_t>(n1));
  std::memcpy(b.data() + 46, data.name.data(), n1);
  zol::put_u16(b, 46 + n1, static_cast<std::uint16_t>(n2));
  std::memcpy(b.data() + 48 + n1, index.name.data(), n2);
  zol::put_u32(b, 48 + n1 + n2, crc32(b.data(), 48 + n1 + n2));
  return b;
}

// A name of the intent's directory: no separator, not "." or "..".
bool plain_name(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

bool intent_decode(const std::vector<std::uint8_t>& b, IntentFile* data, IntentFile* index) {
  if (b.size() < kIntentFixed || std::memcmp(b.data(), kIntentSignature, 8) != 0) return false;
  if (zol::get_u32(b, 8) != b.size()) return false;
  const std::size_t n1 = zol::get_u16(b, 44);
  if (46 + n1 + 2 > b.size()) return false;
  const std::size_t n2 = zol::get_u16(b, 46 + n1);
  if (kIntentFixed + n1 + n2 != b.size()) return false;
  if (zol::get_u32(b, 48 + n1 + n2) != crc32(b.data(), 48 + n1 + n2)) return false;
  data->inode = zol::get_u64(b, 12);
  data->length = zol::get_u64(b, 20);
  index->inode = zol::get_u64(b, 28);
  index->length = zol::get_u64(b, 36);
  data->name.assign(reinterpret_cast<const char*>(b.data() + 46), n1);
  index->name.assign(reinterpret_cast<const char*>(b.data() + 48 + n1), n2);
  return plain_name(data->name) && plain_name(index->name);
}

bool read_whole(int fd, std::vector<std::uint8_t>* out) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size > 65536) return false;
  out->assign(static_cast<std::size_t>(st.st_size), 0);
  return dbio_pread_all(fd, out->data(), out->size(), 0);
}

bool same_file(const struct stat& st, const IntentFile& f) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_ino) == f.inode &&
         static_cast<std::uint64_t>(st.st_size) == f.length;
}

// The reason an intent cannot be finished now, in the words users see.
std::string unfinished(const std::string& intent, const std::string& why) {
  return intent + ": a replacement of the database " + host_path_split(intent).name +
         " did not end and cannot be finished: " + why;
}

// Finishes the intent at path (see db_replace_finish): 0, or 1 with *reason.
int finish_intent(const std::string& path, const char* db_name, std::string* reason) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0) {
      if (errno == ENOENT) return 0;  // finished meanwhile
      *reason = unfinished(path, std::strerror(errno));
      return 1;
    }
    if (!flock_soon(f.fd, LOCK_EX)) {
      *reason = errno == EWOULDBLOCK ? db_lock_message(db_name, DB_ERR_LOCKED_WRITER)
                                     : unfinished(path, std::strerror(errno));
      return 1;
    }
    // The lock must be on the file the name still holds: one that was
    // finished and removed meanwhile is done with.
    struct stat mine, now;
    if (fstat(f.fd, &mine) != 0 || stat(path.c_str(), &now) != 0 || mine.st_ino != now.st_ino ||
        mine.st_dev != now.st_dev)
      continue;
    std::vector<std::uint8_t> bytes;
    IntentFile files[2];
    if (!S_ISREG(mine.st_mode) || !read_whole(f.fd, &bytes) || !intent_decode(bytes, &files[0], &files[1])) {
      // Not whole: no rename followed it, and the names hold the older
      // pair. It goes when the directory may be written; a reader that may
      // not write reads the older pair all the same.
      if (dbio_remove(path.c_str())) dbio_sync_dir(path.c_str());
      return 0;
    }
    const std::string dir = dir_of(path);
    const std::string targets[2] = {with_ext(path, ".cdb"), with_ext(path, ".cix")};
    bool rename[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
      const std::string temp = dir + files[i].name;
      struct stat st;
      if (lstat(temp.c_str(), &st) == 0) {
        if (!same_file(st, files[i])) {
          *reason = unfinished(path, temp + " is not the file it names");
          return 1;
        }
        rename[i] = true;
      } else if (stat(targets[i].c_str(), &st) != 0 || !same_file(st, files[i])) {
        *reason = unfinished(path, temp + " is gone and " + targets[i] + " is not the file it was");
        return 1;
      }
    }
    // No program holds the files: one would have finished the intent first.
    DbLockHold held;
    std::uint8_t why = DB_ERR_NONE;
    if (held.take(targets[1].c_str(), DB_LOCK_EXCLUSIVE, &why) != 0 && why != DB_ERR_FAILED) {
      *reason = db_lock_message(db_name, why);
      return 1;
    }
    for (int i = 0; i < 2; ++i)
      if (rename[i] && !dbio_rename((dir + files[i].name).c_str(), targets[i].c_str())) {
        *reason = unfinished(path, std::string("it is finished by the next program that may write in ") +
                                       (dir.empty() ? "the current directory" : dir) + " (" +
                                       std::strerror(errno) + ")");
        return 1;
      }
    if (!dbio_sync_dir(path.c_str()) || !dbio_remove(path.c_str())) {
      *reason = unfinished(path, std::strerror(errno));
      return 1;
    }
    dbio_sync_dir(path.c_str());
    return 0;
  }
  *reason = unfinished(path, "it keeps changing");
  return 1;
}

// The name's intent: beside the real files the name's links lead to, or
// beside the name.
std::string intent_of(const char* db_name) {
  std::string data, index, why;
  if (resolve_target(db_name, &data, &index, &why) != 0) db_file_paths(db_name, &data, &index);
  return with_ext(data, ".crp");
}

bool all_of(const std::string& s, std::size_t from, std::size_t to, bool (*ok)(char)) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i)
    if (!ok(s[i])) return false;
  return true;
}
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool digit_char(char c) { return c >= '0' && c <= '9'; }

// Whether entry is a temporary of the database base: ".BASE.PROGRAM-PID-N"
// and ".cdb" or ".cix"; *stem receives it without the extension.
bool temporary_of(const std::string& base, const std::string& entry, std::string* stem) {
  const std::string prefix = "." + base + ".";
  if (entry.size() < prefix.size() + 4 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string ext = entry.substr(entry.size() - 4);
  if (ext != ".cdb" && ext != ".cix") return false;
  const std::string mid = entry.substr(prefix.size(), entry.size() - 4 - prefix.size());
  const std::size_t d2 = mid.rfind('-');
  if (d2 == std::string::npos || d2 == 0) return false;
  const std::size_t d1 = mid.rfind('-', d2 - 1);
  if (d1 == std::string::npos || !all_of(mid, 0, d1, word_char) || !all_of(mid, d1 + 1, d2, digit_char) ||
      !all_of(mid, d2 + 1, mid.size(), digit_char))
    return false;
  *stem = entry.substr(0, entry.size() - 4);
  return true;
}

// Whether the temporary at path may go: it is there and its lock can be
// taken (nobody holds it). The descriptor is kept in *held while it goes.
bool free_to_remove(const std::string& path, Fd* held) {
  held->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  return held->fd >= 0 && flock(held->fd, LOCK_EX | LOCK_NB) == 0;
}

// Removes the temporaries of database data_path left by runs that are gone:
// a pair goes when the lock of its data temporary can be taken, an index
// temporary alone when its own lock can (its maker locks it before the data
// temporary is renamed away). Nothing is swept while an intent is there:
// its temporaries are the new database.
void sweep(const std::string& data_path) {
  if (::access(with_ext(data_path, ".crp").c_str(), F_OK) == 0) return;
  const std::string dir = dir_of(data_path);
  const std::string base = host_path_split(data_path).name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  std::vector<std::string> stems;
  while (const dirent* e = ::readdir(d)) {
    std::string stem;
    if (temporary_of(base, e->d_name, &stem)) stems.push_back(stem);
  }
  ::closedir(d);
  for (std::size_t i = 0; i < stems.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) seen = stems[j] == stems[i];
    if (seen) continue;
    const std::string cdb = dir + stems[i] + ".cdb", cix = dir + stems[i] + ".cix";
    Fd lock;
    struct stat st;
    const bool pair = lstat(cdb.c_str(), &st) == 0;
    if (!free_to_remove(pair ? cdb : cix, &lock)) continue;
    dbio_remove(cix.c_str());
    if (pair) dbio_remove(cdb.c_str());
  }
}

}  // namespace

void db_replace_sweep(const DbReplacement* r) {
  if (!r->data_path.empty()) sweep(r->data_path);
}

DbReplacement::~DbReplacement() {
  if (temp_lock >= 0) ::close(temp_lock);
}

int db_replace_finish(const char* db_name, std::string* reason) {
  if (!db_name) return 0;
  const std::string path = intent_of(db_name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;  // the usual case: nothing to finish
  return finish_intent(path, db_name, reason);
}

int db_replace_lock(const char* name, DbReplacement* r, std::uint8_t* error) {
  *error = DB_ERR_NONE;
  const std::string own = name;  // name may be one of r's paths, which change below
  const char* const db_name = own.c_str();
  r->reason.clear();
  if (db_replace_finish(db_name, &r->reason) != 0 ||
      resolve_target(db_name, &r->data_path, &r->index_path, &r->reason) != 0) {
    *error = DB_ERR_FAILED;
    errno = EIO;
    return 1;
  }
  struct stat st;
  if (lstat(r->index_path.c_str(), &st) != 0 && errno == ENOENT) return 0;  // nothing to lock
  if (r->target_lock.take(r->index_path.c_str(), DB_LOCK_EXCLUSIVE, error) == 0) {
    // A save of it that did not end is rolled back now, under the lock: its
    // journal would otherwise be rolled back onto the new files, and a
    // rewrite would read the half-saved records. Behind links the journal
    // may lie beside the links or beside the real files.
    std::string given_data, given_index;
    db_file_paths(db_name, &given_data, &given_index);
    if (jrn_recover(r->data_path, r->index_path, false, &r->reason) == 0 &&
        (given_data == r->data_path || jrn_recover(given_data, given_index, false, &r->reason) == 0))
      return 0;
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

bool db_replace_reserve(const char* name, const char* program, DbReplacement* r) {
  r->reserved = false;
  const std::string own = name;  // name may be one of r's paths, which change below
  const char* const db_name = own.c_str();
  if (resolve_target(db_name, &r->data_path, &r->index_path, &r->reason) != 0) return false;
  sweep(r->data_path);
  const std::string dir = dir_of(r->data_path);
  const std::string stem = dir + "." + host_path_split(r->data_path).name + "." + program + "-" +
                           std::to_string(::getpid()) + "-";
  // A signal waits while the files are made and until the exit hook knows
  // them: one taken in between would leave them behind.
  SignalsHeld held;
  for (int n = 0; n < 1000; ++n) {
    // db_create puts its own extensions in place of the last one, so the
    // path it is handed ends in one.
    r->temp_data = stem + std::to_string(n) + ".cdb";
    r->temp_index = stem + std::to_string(n) + ".cix";
    r->temp_base = r->temp_data;
    if (r->temp_index.size() >= kPathMax) return false;
    const int data = make_exclusive(r->temp_data);
    if (data < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Locked, and checked to be still under its name: a sweep removes only
    // files whose lock it holds, so one that took it in between has removed
    // this one, and a new name is tried.
    struct stat mine, now;
    if (flock(data, LOCK_EX) != 0 || fstat(data, &mine) != 0) {
      const int e = errno;
      dbio_remove(r->temp_data.c_str());
      ::close(data);
      errno = e;
      return false;
    }
    if (lstat(r->temp_data.c_str(), &now) != 0 || mine.st_ino != now.st_ino || mine.st_dev != now.st_dev) {
      ::close(data);
      continue;
    }
    const int index = make_exclusive(r->temp_index);
    if (index < 0) {
      const int e = errno;
      dbio_remove(r->temp_data.c_str());
      ::close(data);
      if (e == EEXIST) continue;
      errno = e;
      return false;
    }
    ::close(index);  // db_create opens and locks it while the database is made
    r->temp_lock = data;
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
  r->set_aside.clear();
  DirLock dir;
  if (!r->target_lock.held()) {
    // No older database when the replacement began: one made meanwhile is
    // locked now, or the replacement gives way to its holder.
    std::uint8_t why = DB_ERR_NONE;
    if (!dir.take(dir_of(r->data_path)) || db_replace_lock(r->data_path.c_str(), r, &why) != 0) {
      r->lock_error = why;
      db_replace_discard(r);
      return false;
    }
    struct stat st;
    if (r->onto_new_name && (r->target_lock.held() || lstat(r->data_path.c_str(), &st) == 0 ||
                             lstat(r->index_path.c_str(), &st) == 0)) {
      r->reason = r->data_path + ": a database of the name was made meanwhile; it is as it was";
      db_replace_discard(r);
      return false;
    }
    // Still none: a save journal of the name belongs to no database, and a
    // new one must never meet it.
    if (!r->target_lock.held() && jrn_set_aside(r->data_path, &r->set_aside, &r->reason) != 0) {
      db_replace_discard(r);
      return false;
    }
  }
  // The new files are durable before any name leads to them, and both stay
  // locked against a sweep until they are in place.
  Fd index(::open(r->temp_index.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  IntentFile files[2];
  struct stat st;
  // Their directory entries too: an intent that reached the disk without
  // them would name files that are not there.
  bool ok = index.fd >= 0 && flock(index.fd, LOCK_EX | LOCK_NB) == 0 && dbio_sync(r->temp_lock) &&
            dbio_sync(index.fd) && dbio_sync_dir(r->temp_data.c_str());
  for (int i = 0; i < 2 && ok; ++i) {
    ok = fstat(i == 0 ? r->temp_lock : index.fd, &st) == 0;
    files[i] = {host_path_split(i == 0 ? r->temp_data : r->temp_index).name + (i == 0 ? ".cdb" : ".cix"),
                static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size)};
  }
  if (!ok) {
    r->reason = r->temp_base + ": the new files cannot be synced: " + std::strerror(errno);
    db_replace_discard(r);
    return false;
  }
  const std::string intent = with_ext(r->data_path, ".crp");
  SignalsHeld held;
  // The intent: made new, locked before a byte is in it, checked to be the
  // file under its name (a finisher removes only what it holds locked),
  // written, synced, its directory entry synced. Only then the renames.
  Fd rec;
  struct stat mine, now;
  ok = false;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    // An opener that came between the making and the lock found the file
    // empty and removed it: it is made again.
    if (rec.fd >= 0) ::close(rec.fd);
    rec.fd = make_exclusive(intent);
    if (rec.fd < 0) break;
    ok = flock(rec.fd, LOCK_EX) == 0 && fstat(rec.fd, &mine) == 0 && stat(intent.c_str(), &now) == 0 &&
         mine.st_ino == now.st_ino && mine.st_dev == now.st_dev;
  }
  const std::vector<std::uint8_t> bytes = intent_encode(files[0], files[1]);
  ok = ok && !bytes.empty() && dbio_pwrite(rec.fd, bytes.data(), bytes.size(), 0) && dbio_sync(rec.fd) &&
       dbio_sync_dir(intent.c_str());
  if (!ok || !dbio_rename(r->temp_data.c_str(), r->data_path.c_str())) {
    r->reason = intent + ": " + std::strerror(errno);
    if (rec.fd >= 0 && dbio_remove(intent.c_str())) dbio_sync_dir(intent.c_str());
    db_replace_discard(r);
    return false;
  }
  // From here on the new files are the database: the hook must not remove
  // them, and the next open completes what a crash leaves.
  disarm();
  r->reserved = false;
  if (!dbio_rename(r->temp_index.c_str(), r->index_path.c_str())) {
    r->reason = r->index_path + ": " + std::strerror(errno) + "; the next open of the database finishes the replacement";
    r->target_lock.release();
    return false;
  }
  // Both renames durable, then the intent goes. A failure here leaves a
  // whole intent whose files are in place: the next open only removes it.
  if (dbio_sync_dir(r->data_path.c_str()) && dbio_remove(intent.c_str())) dbio_sync_dir(intent.c_str());
  ::close(r->temp_lock);
  r->temp_lock = -1;
  // The older index file is gone from the name; its lock goes with it.
  r->target_lock.release();
  return true;
}

void db_replace_discard(DbReplacement* r) {
  r->target_lock.release();
  if (r->reserved) {
    // Removed before the hook goes: a signal in between removes them again.
    dbio_remove(r->temp_data.c_str());
    dbio_remove(r->temp_index.c_str());
    disarm();
    r->reserved = false;
  }
  if (r->temp_lock >= 0) ::close(r->temp_lock);
  r->temp_lock = -1;
}
