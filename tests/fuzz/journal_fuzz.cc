// Fuzz target for the rollback of an interrupted save, with a model of what
// it must leave.
//
// Once: a database of 150 records is written (the state before the save),
// and a save that moves 30 keys, changes records in place, deletes one and
// appends one is run again and again in a child process stopped after its
// 1st, 2nd, ... write (the fault limit of db_io.h): each stop that left a
// journal is a state (data file, index file, journal), restored into the
// same files for every input (the journal names their inodes).
//
// Each input: two bytes pick a state, then 5-byte changes to its journal:
//   byte 0: bits 0-1 the kind: 0 xor the byte, 1 set the byte, 2 cut the
//           journal there, 3 grow it (sparse) to the offset times 4096
//   bytes 1-3: the offset (little-endian, modulo the journal's length)
//   byte 4: the value
// jrn_recover for writing must then either roll back, leaving both files
// exactly as before the save and no journal, or refuse, leaving both files
// and the journal exactly as they were; the one other outcome allowed is a
// journal whose header never reached the disk (no more than its first
// three sectors, the first empty or zero), removed with the files as they
// were. Memory is
// bounded whatever the journal's length (-rss_limit_mb catches more).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_io.h"
#include "db/db_journal.h"
#include "db/db_read.h"
#include "forms/form.h"
#include "forms/form_build.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void build_form(Form* f) {
  form_build_init(f, "Fuzz", 40, 8);
  form_build_field(f, "NAME", FT_STRING, 12, 2, 2);
  form_build_field(f, "NUM", FT_LONG, 6, 2, 3);
  form_build_field(f, "NOTE", FT_STRING, 20, 2, 4);
}

Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes b into the file at path, keeping the file (its inode) when there is one.
void spill(const std::string& path, const Bytes& b) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t at = 0;
  while (at < b.size()) {
    const ssize_t w = write(fd, b.data() + at, b.size() - at);
    if (w <= 0) std::abort();
    at += static_cast<std::size_t>(w);
  }
  close(fd);
}

void set_values(Form* f, const std::string& name, std::int32_t num, const char* note) {
  FieldValue v = fv_text(name.c_str());
  form_set_value(f, 1, &v);
  v = fv_long(num);
  form_set_value(f, 2, &v);
  v = fv_text(note);
  form_set_value(f, 3, &v);
}

// The save every state is a stop of.
void save(const std::string& path) {
  Form f{};
  build_form(&f);
  Database db{};
  if (db_open(&db, &f, path.c_str()) != 0) _exit(3);
  std::vector<std::int32_t> order;
  for (int r = db_first(&db); r == 0; r = db_next(&db)) order.push_back(db.current_record);
  for (int i = 0; i < 30; ++i) {
    if (db_read(&db, order[static_cast<std::size_t>(i)]) != 0) _exit(4);
    set_values(&f, "Z" + std::to_string(100 + i), i, "moved");
    if (db_update(&db, order[static_cast<std::size_t>(i)]) != 0) _exit(4);
  }
  for (int i = 60; i < 150; i += 20) {
    if (db_read(&db, order[static_cast<std::size_t>(i)]) != 0) _exit(4);
    FieldValue v = fv_text("changed");
    form_set_value(&f, 3, &v);
    if (db_update(&db, order[static_cast<std::size_t>(i)]) != 0) _exit(4);
  }
  if (db_read(&db, order[50]) != 0 || db_delete(&db, order[50]) != 0) _exit(4);
  set_values(&f, "NEW", 7, "appended");
  if (db_append(&db) != 0 || db_commit(&db) != 0) _exit(4);
  _exit(0);
}

struct State {
  Bytes data, index, journal;
};

struct Base {
  std::string dir, path;
  Bytes data, index;         // before the save
  std::vector<State> states;  // what stops in the save left
};

const Base& base() {
  static Base* made = [] {
    auto* made = new Base;
    Base& b = *made;
    struct stat shm;
    char tmpl[] = "/dev/shm/zoljrnfuzzXXXXXX";
    if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || access("/dev/shm", W_OK) != 0)
      std::memcpy(tmpl, "/tmp/zoljrnfuzzXXXXXX", sizeof "/tmp/zoljrnfuzzXXXXXX");
    const char* made_dir = mkdtemp(tmpl);
    if (!made_dir) std::abort();
    b.dir = made_dir;
    b.path = b.dir + "/db";
    Form f{};
    build_form(&f);
    Database db{};
    const char* const keys[] = {"NAME", "NUM^", nullptr};
    if (db_create(&db, &f, b.path.c_str(), 0, keys) != 0) std::abort();
    for (int i = 0; i < 150; ++i) {
      set_values(&f, "N" + std::to_string(1000 + (i * 7919) % 9000), i % 50, "note");
      if (db_append(&db) != 0) std::abort();
    }
    if (db_close(&db) != 0) std::abort();
    form_free(&f);
    b.data = slurp(b.path + ".cdb");
    b.index = slurp(b.path + ".cix");
    for (std::int64_t n = 1; n < 2000; ++n) {
      spill(b.path + ".cdb", b.data);
      spill(b.path + ".cix", b.index);
      std::remove((b.path + ".cjn").c_str());
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        // The stop is a plain abort, not one for the fuzzer's handler.
        signal(SIGABRT, SIG_DFL);
        dbio_fault_limit(n);
        save(b.path);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) std::abort();
        break;  // the save ended before the limit
      }
      if (access((b.path + ".cjn").c_str(), F_OK) == 0)
        b.states.push_back({slurp(b.path + ".cdb"), slurp(b.path + ".cix"), slurp(b.path + ".cjn")});
    }
    if (b.states.size() < 10) std::abort();
    std::atexit([] {
      const Base& done = base();
      for (const char* ext : {".cdb", ".cix", ".cjn"}) std::remove((done.path + ext).c_str());
      rmdir(done.dir.c_str());
    });
    return made;
  }();
  return *made;
}

// The first n bytes of the file at path equal b's (n at most b's length).
bool starts_with(const std::string& path, const Bytes& b, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  Bytes got(n);
  in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n && (n == 0 || std::memcmp(got.data(), b.data(), n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in, std::size_t size) {
  const Base& b = base();
  if (size < 2) return 0;
  const State& s = b.states[(in[0] | (in[1] << 8)) % b.states.size()];
  Bytes j = s.journal;
  std::uint64_t grown = 0;  // the journal's length when grown past its bytes
  for (std::size_t i = 2; i + 5 <= size; i += 5) {
    const std::uint32_t raw = in[i + 1] | (in[i + 2] << 8) | (in[i + 3] << 16);
    const std::uint8_t value = in[i + 4];
    switch (in[i] & 3) {
      case 0:
        if (!j.empty()) j[raw % j.size()] ^= value;
        break;
      case 1:
        if (!j.empty()) j[raw % j.size()] = value;
        break;
      case 2:
        if (!j.empty()) j.resize(raw % j.size());
        break;
      default:
        if (static_cast<std::uint64_t>(raw) * 4096 > j.size()) grown = static_cast<std::uint64_t>(raw) * 4096;
        break;
    }
  }
  const std::string data = b.path + ".cdb", index = b.path + ".cix", journal = b.path + ".cjn";
  spill(data, s.data);
  spill(index, s.index);
  std::remove(journal.c_str());
  spill(journal, j);
  if (grown > 0 && truncate(journal.c_str(), static_cast<off_t>(grown)) != 0) std::abort();
  const std::uint64_t length = grown > 0 ? grown : j.size();

  std::string why;
  const int r = jrn_recover(data, index, false, &why);
  struct stat st;
  const bool kept = stat(journal.c_str(), &st) == 0;
  if (r == JRN_DONE) {
    if (kept) std::abort();
    const Bytes d = slurp(data), x = slurp(index);
    bool never_written = length <= 1536;
    for (std::size_t i = 0; i < j.size() && i < 512; ++i) never_written = never_written && j[i] == 0;
    const bool before = d == b.data && x == b.index;
    const bool as_left = d == s.data && x == s.index;
    if (!before && !(never_written && as_left)) std::abort();
  } else {
    if (why.empty() || !kept || static_cast<std::uint64_t>(st.st_size) != length) std::abort();
    if (!starts_with(journal, j, j.size())) std::abort();
    if (slurp(data) != s.data || slurp(index) != s.index) std::abort();
  }
  return 0;
}
