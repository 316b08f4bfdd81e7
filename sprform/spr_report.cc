// The report file and the mail file.
//
// Report file (binary, little-endian):
//
//   offset  size  content
//   0       962   the form's record as form_to_record packs it
//   962     4     only when PROGRAM names a file: its size, signed 32-bit
//   966     s1    that file's bytes, unchanged
//   next    4     only when PROJECT names a file: its size, signed 32-bit
//   next    s2    that file's bytes, unchanged
//
// Mail file (text, every line ended by CR LF), the uuencode line format:
//
//   begin <mode in octal> <report file name>
//   <length char 0x20+n><4 chars per 3 bytes, each 0x20+6 bits, 0 as space>   n <= 45
//   ...
//   " "            the line of a block of 0 bytes, always present
//   end
//
// Both files live in the current directory and are never written through a
// name the program did not make: the report file is created new with
// O_CREAT | O_EXCL | O_NOFOLLOW, the mail file is written under a temporary
// name beside it (zol-spr.uue.<pid>-<n>.tmp) and renamed into place when
// complete; a symbolic link, directory, FIFO, device or socket under either
// name is refused, never opened and never removed. Only the report file this
// run created (same device and inode) is removed, also when a signal ends
// the program in the middle of a save (the exit hook, remove_leftovers).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "platform/hostfile.h"
#include "platform/platform.h"
#include "sprform/spr.h"

namespace {

// Closes a FILE* when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A file this run created, known by device and inode so that only it is
// ever removed, whatever has been put under its name since.
struct MadeFile {
  dev_t dev = 0;
  ino_t ino = 0;
  bool made = false;
};

// What a signal that ends the program in the middle of a save removes: the
// report file this save created and the mail file's temporary, while each
// exists. Written by the save, read by the exit hook in a signal handler.
struct Leftovers {
  volatile sig_atomic_t report = 0;  // the report file below is this save's
  dev_t dev = 0;
  ino_t ino = 0;
  volatile sig_atomic_t tmp = 0;  // tmp_name holds the mail file's temporary
  char tmp_name[256] = {};
};
Leftovers g_left;

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

std::string kind_of(mode_t mode);
std::string cause(int err);
std::string taken_by(const char* name);
int prepare_name(const char* name, std::string* why);
void remove_made(const char* name, const MadeFile& file);
int read_all(int fd, std::vector<std::uint8_t>* data, std::int64_t limit);
int write_report(const Form* form, std::string* error, MadeFile* made);
char uu_char(unsigned v) { return v == 0 ? ' ' : static_cast<char>(0x20 + v); }

// What a name that is not a regular file holds, as the user is told it.
std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The system's text for err, as a sentence.
std::string cause(int err) { return std::string(std::strerror(err)) + "."; }

// "name is a directory." when the name (not followed) holds something other
// than a regular file; empty otherwise.
std::string taken_by(const char* name) {
  struct stat st;
  if (::lstat(name, &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  return std::string(name) + " is " + kind_of(st.st_mode) + ".";
}

// Makes way for a file created new under name: an earlier regular file is
// unlinked (which never follows a link nor touches another hard link's
// file); anything else under the name is refused with *why set. Returns 0 or 1.
int prepare_name(const char* name, std::string* why) {
  *why = taken_by(name);
  if (!why->empty()) return 1;
  if (::unlink(name) != 0 && errno != ENOENT) {
    *why = cause(errno);
    return 1;
  }
  return 0;
}

// The exit hook: removes what g_left names (async-signal-safe calls only).
void remove_leftovers(int) {
  if (g_left.tmp) ::unlink(g_left.tmp_name);
  struct stat st;
  if (g_left.report && ::lstat(SPR_REPORT_FILE, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == g_left.dev &&
      st.st_ino == g_left.ino)
    ::unlink(SPR_REPORT_FILE);
}

void remove_made(const char* name, const MadeFile& file) {
  struct stat st;
  if (file.made && ::lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.dev &&
      st.st_ino == file.ino)
    ::unlink(name);
}

// Reads fd (opened O_NONBLOCK) to its end, into *data unless it is null.
// Returns 0, 1 on a read error (a file with nothing to give yet fails here
// rather than waiting), 2 when there are more than limit bytes.
int read_all(int fd, std::vector<std::uint8_t>* data, std::int64_t limit) {
  if (data) data->clear();
  std::uint8_t buf[8192];
  std::int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) return 0;
    total += n;
    if (total > limit) return 2;
    if (data) data->insert(data->end(), buf, buf + n);
  }
}

int write_report(const Form* form, std::string* error, MadeFile* made) {
  const std::string create = std::string("Cannot create ") + SPR_REPORT_FILE + ".";
  File out;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    out.reset();
    remove_made(SPR_REPORT_FILE, *made);
    made->made = false;
    return 1;
  };
  const int size = form_record_size(form);
  if (size < 0) return fail("The form holds no record.");
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(size));
  std::string why;
  if (prepare_name(SPR_REPORT_FILE, &why) != 0) return fail(create + "\n" + why);
  Fd fd(::open(SPR_REPORT_FILE, kCreateFlags, 0666));
  if (fd.get() < 0) {
    const int err = errno;
    const std::string taken = err == EEXIST || err == ELOOP ? taken_by(SPR_REPORT_FILE) : "";
    return fail(create + "\n" + (taken.empty() ? cause(err) : taken));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(create);
  *made = MadeFile{st.st_dev, st.st_ino, true};
  g_left.dev = st.st_dev;
  g_left.ino = st.st_ino;
  g_left.report = 1;
  out.reset(::fdopen(fd.get(), "wb"));
  if (!out) return fail(create);
  fd.release();
  if (form_to_record(form, rec.data()) != 0 ||
      std::fwrite(rec.data(), 1, rec.size(), out.get()) != rec.size())
    return fail(std::string("Cannot write ") + SPR_REPORT_FILE + ".");
  for (const char* field : {"program", "project"}) {
    char text[64] = {};
    FieldValue v;
    v.text = text;
    if (form_get_value_by_name(form, field, &v) != 0 || text[0] == ' ' || text[0] == 0) continue;
    if (spr_append_file(text, out.get()) != 0)
      return fail("Cannot read " + spr_field_path(text, 59) + ".");
  }
  if (std::fflush(out.get()) != 0 || std::ferror(out.get()) || std::fclose(out.release()) != 0)
    return fail(std::string("Cannot write ") + SPR_REPORT_FILE + ".");
  return 0;
}

}  // namespace

std::string spr_recipient() {
  const char* env = std::getenv("SPR_RECIPIENT");
  const std::string raw = env && *env ? env : SPR_RECIPIENT_DEFAULT;
  // Printable ASCII is kept; so is a well-formed UTF-8 sequence of a
  // character from U+00A0 up. Everything else becomes '?', byte by byte.
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                            : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len != 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(raw[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = cp << 6 | (b & 0x3F);
    }
    const std::uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    ok = ok && cp >= least && cp >= 0xA0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

std::string spr_field_path(const char* text, std::size_t cap) {
  std::string s(text, strnlen(text, cap));
  if (s.empty() || s[0] == ' ') return std::string();
  const std::size_t last = s.find_last_not_of(' ');
  s.resize(last + 1);
  const std::size_t blank = s.find(' ');
  if (blank == std::string::npos) return s;
  struct stat st;
  if (::lstat(host_resolve(s).c_str(), &st) == 0) return s;
  return s.substr(0, blank);
}

SprFileCheck spr_check_file(const std::string& name) {
  const std::string path = host_resolve(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SPR_FILE_MISSING;
  if (!S_ISREG(st.st_mode)) return SPR_FILE_NOT_REGULAR;
  if (st.st_size > SPR_MAX_FILE_SIZE) return SPR_FILE_TOO_LARGE;
  if (st.st_size > 0) return SPR_FILE_OK;
  // Size 0: empty, or a file whose size is only known by reading it.
  Fd fd(::open(path.c_str(), kReadFlags));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return SPR_FILE_UNREADABLE;
  if (!S_ISREG(st.st_mode)) return SPR_FILE_NOT_REGULAR;
  const int r = read_all(fd.get(), nullptr, SPR_MAX_FILE_SIZE);
  return r == 0 ? SPR_FILE_OK : r == 2 ? SPR_FILE_TOO_LARGE : SPR_FILE_UNREADABLE;
}

int spr_append_file(const char* path, std::FILE* out) {
  const std::string name = spr_field_path(path, 59);
  if (name.empty()) return 1;
  // Never blocks: O_NONBLOCK keeps a FIFO that took the name since the field
  // was checked from waiting for a writer, and only a regular file is read.
  Fd fd(::open(host_resolve(name).c_str(), kReadFlags));
  if (fd.get() < 0) return 1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > SPR_MAX_FILE_SIZE)
    return 1;
  std::uint8_t len[4];
  if (st.st_size == 0) {
    // Reports no size (as under /proc): its bytes are what a read to the end
    // gives, taken before the size word is written.
    std::vector<std::uint8_t> data;
    if (read_all(fd.get(), &data, SPR_MAX_FILE_SIZE) != 0) return 1;
    zol::put_i32(len, 0, static_cast<std::int32_t>(data.size()));
    if (std::fwrite(len, 1, 4, out) != 4) return 1;
    return std::fwrite(data.data(), 1, data.size(), out) == data.size() ? 0 : 1;
  }
  const std::int64_t size = st.st_size;
  zol::put_i32(len, 0, static_cast<std::int32_t>(size));
  if (std::fwrite(len, 1, 4, out) != 4) return 1;
  // Exactly the bytes the size word counts: a file that grows meanwhile (even
  // the report file itself, named by the user) is not followed past them.
  std::uint8_t buf[8192];
  std::int64_t copied = 0;
  while (copied < size) {
    const std::size_t want = static_cast<std::size_t>(
        size - copied < static_cast<std::int64_t>(sizeof buf) ? size - copied : sizeof buf);
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    if (std::fwrite(buf, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n))
      return 1;
    copied += n;
  }
  // A file that shrank while it was copied would make the size word lie.
  return copied != size ? 1 : 0;
}

int spr_write_report(const Form* form, std::string* error) {
  MadeFile made;
  const int result = write_report(form, error, &made);
  g_left.report = 0;  // the caller keeps the report
  return result;
}

int uu_encode_file(const char* in_name, const char* out_name, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return 1;
  };
  Fd in_fd(::open(in_name, kReadFlags | O_NOFOLLOW));
  if (in_fd.get() < 0) {
    const std::string taken = errno == ELOOP ? taken_by(in_name) : "";
    return fail(taken.empty() ? std::string("Cannot read ") + in_name + "." : taken);
  }
  struct stat st;
  if (::fstat(in_fd.get(), &st) != 0) return fail(std::string("Cannot read ") + in_name + ".");
  if (!S_ISREG(st.st_mode)) return fail(std::string(in_name) + " is " + kind_of(st.st_mode) + ".");
  File in(::fdopen(in_fd.get(), "rb"));
  if (!in) return fail(std::string("Cannot read ") + in_name + ".");
  in_fd.release();
  std::string why = taken_by(out_name);
  if (!why.empty()) return fail(why);

  // A fresh temporary name beside out_name; O_EXCL makes a planted name only
  // cost a retry.
  std::string tmp;
  Fd out_fd;
  for (int n = 0; n < 100 && out_fd.get() < 0; ++n) {
    tmp = std::string(out_name) + "." + std::to_string(::getpid()) + "-" + std::to_string(n) +
          ".tmp";
    out_fd.reset(::open(tmp.c_str(), kCreateFlags, 0666));
    if (out_fd.get() < 0 && errno != EEXIST) return fail(cause(errno));
  }
  if (out_fd.get() < 0) return fail(cause(EEXIST));
  if (tmp.size() < sizeof g_left.tmp_name) {
    std::memcpy(g_left.tmp_name, tmp.c_str(), tmp.size() + 1);
    g_left.tmp = 1;
  }
  // From here every way out has the temporary renamed or removed.
  struct TmpDone {
    ~TmpDone() { g_left.tmp = 0; }
  } tmp_done;
  File out(::fdopen(out_fd.get(), "wb"));  // CR LF written explicitly
  if (!out) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(cause(err));
  }
  out_fd.release();

  int err = 0;  // the first failure's errno
  auto check = [&](bool ok) {
    if (!ok && err == 0) err = errno != 0 ? errno : EIO;
    return ok;
  };
  const int mode = host_file_mode(in.get());
  check(std::fprintf(out.get(), "begin %o %s\r\n", mode < 0 ? 0 : mode & 0777, in_name) > 0);
  std::uint8_t block[45];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, in.get());
    if (n < sizeof block) std::memset(block + n, 0, sizeof block - n);
    char line[64];
    std::size_t k = 0;
    line[k++] = static_cast<char>(0x20 + n);
    for (std::size_t i = 0; i < n; i += 3) {
      const unsigned b1 = block[i], b2 = block[i + 1], b3 = block[i + 2];
      line[k++] = uu_char(b1 >> 2);
      line[k++] = uu_char(((b1 & 3) << 4) | (b2 >> 4));
      line[k++] = uu_char(((b2 & 15) << 2) | (b3 >> 6));
      line[k++] = uu_char(b3 & 63);
    }
    line[k++] = '\r';
    line[k++] = '\n';
    if (err == 0) check(std::fwrite(line, 1, k, out.get()) == k);
    if (n == 0) break;
  }
  const bool read_failed = std::ferror(in.get()) != 0;
  if (read_failed && err == 0) err = EIO;
  if (err == 0) check(std::fputs("end\r\n", out.get()) >= 0);
  if (err == 0) check(std::fflush(out.get()) == 0);
  if (err == 0) check(::fsync(fileno(out.get())) == 0);
  check(std::fclose(out.release()) == 0);
  if (err == 0) {
    // Checked again just before the rename, which would replace whatever
    // took the name meanwhile (it never writes through a link).
    const std::string taken = taken_by(out_name);
    if (!taken.empty()) {
      ::unlink(tmp.c_str());
      return fail(taken);
    }
    check(std::rename(tmp.c_str(), out_name) == 0);
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail(read_failed ? std::string("Cannot read ") + in_name + "." : cause(err));
  }
  return 0;
}

int spr_save_report(const Form* form, std::string* error) {
  const std::string mail_error = std::string("Cannot write the mail file ") + SPR_MAIL_FILE + ".\n";
  // A name the mail file cannot take is told before the report is written;
  // uu_encode_file checks it again.
  std::string why = taken_by(SPR_MAIL_FILE);
  if (!why.empty()) {
    if (error) *error = mail_error + why;
    return 1;
  }
  plat_set_exit_hook(remove_leftovers);
  MadeFile made;
  const int written = write_report(form, &why, &made);
  int result = written;
  if (written != 0) {
    if (error) *error = why;
  } else {
    result = uu_encode_file(SPR_REPORT_FILE, SPR_MAIL_FILE, &why);
    if (result != 0 && error) *error = mail_error + why;
    remove_made(SPR_REPORT_FILE, made);
  }
  g_left.report = 0;
  return result;
}
