// Fuzz target for opening and walking a database whose files are damaged.
//
// A sound database (several index levels, free pages from deletions) is
// written once with db_create / db_append / db_delete. Each input is a list
// of 5-byte damages applied to copies of its two files:
//   byte 0: bit 0 the file (0 data, 1 index), bits 1-2 the kind:
//           0 xor the byte, 1 set the byte, 2 write a page number (byte 4
//           modulo the page count + 2) as 4 bytes, as links and counts do,
//           3 cut the file there
//   bytes 1-3: the offset (little-endian, modulo the file's size)
//   byte 4: the value
// The damaged database must either be refused by db_open, leaving no handle
// open, or open and be walked in key order and searched without reading past
// a page or a file and without a hang; then, when the tree checker passes
// it, lose some records through db_delete and still pass, and when it does
// not, refuse every deletion and leave both files as they were.
#include <fcntl.h>
#include <sys/stat.h>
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

#include "base/bytes.h"
#include "db/db.h"
#include "db/db_read.h"
#include "db/index.h"
#include "db/index_int.h"
#include "forms/form.h"
#include "forms/form_build.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void build_form(Form* f) {
  form_build_init(f, "Fuzz", 40, 8);
  form_build_field(f, "NAME", FT_STRING, 12, 2, 2);
  form_build_field(f, "NUM", FT_LONG, 6, 2, 3);
  form_build_list(form_build_field(f, "KIND", FT_CHOICE, 6, 2, 4), "A|B|C");
}

Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void set_values(Form* f, const char* name, std::int32_t num, std::uint8_t kind) {
  FieldValue v = fv_text(name);
  form_set_value(f, 1, &v);
  v = fv_long(num);
  form_set_value(f, 2, &v);
  v = fv_choice(kind);
  form_set_value(f, 3, &v);
}

struct Base {
  std::string dir, path;
  Bytes data, index;
};

// Kept for the whole run (never destroyed), so the exit handler that removes
// its files can still read its paths.
const Base& base() {
  static Base* made = [] {
    auto* made = new Base;
    Base& b = *made;
    // In memory where the system has it: a database opened for writing is
    // synced when it closes, which on a disk costs more than the rest of an
    // input.
    struct stat shm;
    char tmpl[] = "/dev/shm/zoldbfuzzXXXXXX";
    if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || access("/dev/shm", W_OK) != 0)
      std::memcpy(tmpl, "/tmp/zoldbfuzzXXXXXX", sizeof "/tmp/zoldbfuzzXXXXXX");
    const char* made_dir = mkdtemp(tmpl);
    if (!made_dir) std::abort();
    b.dir = made_dir;
    b.path = b.dir + "/db";
    Form f{};
    build_form(&f);
    Database db{};
    const char* const keys[] = {"NAME", "NUM^", nullptr};
    if (db_create(&db, &f, b.path.c_str(), 0, keys) != 0) std::abort();
    static const char* names[] = {"OAK", "ASH", "ELM", "YEW", "FIR", "BOX"};
    for (int i = 0; i < 400; ++i) {
      set_values(&f, names[i % 6], (i * 37) % 50, static_cast<std::uint8_t>(1 + i % 3));
      if (db_append(&db) != 0) std::abort();
    }
    if (db_close(&db) != 0) std::abort();
    Database rd{};
    if (db_open(&rd, &f, b.path.c_str()) != 0) std::abort();
    for (int i = 0; i < 400; ++i)
      if (i % 4 != 0 && db_delete(&rd, i) != 0) std::abort();
    if (db_close(&rd) != 0) std::abort();
    form_free(&f);
    b.data = slurp(b.path + ".cdb");
    b.index = slurp(b.path + ".cix");
    std::atexit([] {
      const Base& done = base();
      std::remove((done.path + ".cdb").c_str());
      std::remove((done.path + ".cix").c_str());
      rmdir(done.dir.c_str());
    });
    return made;
  }();
  return *made;
}

int open_handles() {
  int n = 0;
  for (Index* h = idx_handles; h; h = h->next) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in, std::size_t size) {
  const Base& b = base();
  Bytes files[2] = {b.data, b.index};
  const std::uint32_t pages = static_cast<std::uint32_t>((b.index.size() - DB_INDEX_HEADER) / IDX_PAGE_SIZE);
  for (std::size_t i = 0; i + 5 <= size; i += 5) {
    Bytes& f = files[in[i] & 1];
    if (f.empty()) continue;
    std::size_t off = (in[i + 1] | (in[i + 2] << 8) | (in[i + 3] << 16)) % f.size();
    std::uint8_t value = in[i + 4];
    switch ((in[i] >> 1) & 3) {
      case 0: f[off] ^= value; break;
      case 1: f[off] = value; break;
      case 2:
        if (off + 4 <= f.size()) zol::put_u32(f, off, value % (pages + 2));
        break;
      default: f.resize(off); break;
    }
  }
  spill(b.path + ".cdb", files[0]);
  spill(b.path + ".cix", files[1]);

  const int handles = open_handles();
  Form form{};
  build_form(&form);
  Database db{};
  if (db_open(&db, &form, b.path.c_str()) != 0) {
    if (db.open || open_handles() != handles) std::abort();
    form_free(&form);
    return 0;
  }
  // A damaged tree may open: opening reads the headers only. Whether the
  // tree is sound or not, the walk ends by itself (a leaf holds at most 126
  // entries, so a longer walk has gone in a circle) and reads nothing past a
  // page or a file.
  IdxCheckResult res{};
  const bool sound = idx_check(db.index, false, &res) == IDX_CHECK_OK;
  const std::size_t most = (static_cast<std::size_t>(db.index->tree->last_page) + 1) * 126;
  std::vector<std::int32_t> seen;
  std::size_t steps = 0;
  std::int32_t at_page = -1, at_slot = -1;  // the cursor before the step
  for (int r = db_first(&db); r != DB_NONE; r = db_next(&db)) {
    if (++steps > most || (sound && steps > res.entries)) std::abort();
    const bool moved = db.index->cursor_page != at_page || db.index->cursor_slot != at_slot;
    at_page = db.index->cursor_page;
    at_slot = db.index->cursor_slot;
    if (r != 0) {
      // A record number outside the data file is reported and the walk goes
      // on past it; any other failure (the cursor did not move) ends it.
      std::int32_t rec;
      if (moved && idx_cursor_record(db.index, &rec) == 1 && (rec < 0 || rec >= db.record_count)) continue;
      break;
    }
    seen.push_back(db.current_record);
  }
  static const char* probes[] = {"OAK", "ELM", "ZZZ", ""};
  for (const char* p : probes) {
    set_values(&form, p, 10, 1);
    db_find(&db, 1);
    db_find(&db, 0);
  }
  if (sound) {
    // Deleting from a tree the checker passed keeps it sound.
    for (std::size_t i = 0; i < seen.size(); i += 3) db_delete(&db, seen[i]);
    if (idx_check(db.index, false, &res) != IDX_CHECK_OK) std::abort();
    db_close(&db);
  } else {
    // A damaged tree is never changed: the deletions are refused and the
    // files stay as they were.
    for (std::size_t i = 0; i < seen.size(); i += 3)
      if (db_delete(&db, seen[i]) == 0) std::abort();
    db_close(&db);
    if (slurp(b.path + ".cix") != files[1] || slurp(b.path + ".cdb") != files[0]) std::abort();
  }
  form_free(&form);
  return 0;
}
