// Reading a database back: a database written with db_create / db_append
// opens, lists every record in key order, finds records by key and loses
// records from its index with db_delete; damaged or cut files are refused at
// open without leaving anything open, or, where the damage lies in the tree's
// pages, by the reads that meet it and before any change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "db/cache.h"
#include "db/db.h"
#include "db/db_read.h"
#include "db/index.h"
#include "db/index_int.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "support/scratch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) { return zol_test::slurp_bytes(path); }

void write_file(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string scratch(const std::string& name) {
  return testing::TempDir() + "read_" + name + "_" + std::to_string(getpid());
}

// Field numbers of the test form.
constexpr int F_NAME = 1, F_AGE = 2, F_BORN = 3, F_SIZE = 5;

// The record layout of the test form: NAME text(10), AGE long, BORN date, a
// display-only label, SIZE choice.
void build_form(Form* f) {
  form_build_init(f, "People", 40, 8);
  form_build_field(f, "NAME", FT_STRING, 10, 2, 2);
  form_build_field(f, "AGE", FT_LONG, 4, 2, 3);
  form_build_field(f, "BORN", FT_DATE, 8, 2, 4);
  form_build_field(f, "", FT_STRING, 5, 2, 5)->flags = FF_DISPLAY_ONLY;
  form_build_list(form_build_field(f, "SIZE", FT_CHOICE, 6, 2, 6), "S|M|L");
}

struct Person {
  std::string name;
  std::int32_t age;
  std::uint16_t born;
  std::uint8_t size;
};

void set_person(Form* f, const Person& p) {
  FieldValue v = fv_text(p.name.c_str());
  ASSERT_EQ(form_set_value(f, F_NAME, &v), 0);
  v = fv_long(p.age);
  ASSERT_EQ(form_set_value(f, F_AGE, &v), 0);
  v = fv_date(p.born);
  ASSERT_EQ(form_set_value(f, F_BORN, &v), 0);
  v = fv_choice(p.size);
  ASSERT_EQ(form_set_value(f, F_SIZE, &v), 0);
}

Person get_person(const Form* f) {
  char text[16] = {};
  FieldValue v;
  v.text = text;
  form_get_value(f, F_NAME, &v);
  Person p{text, 0, 0, 0};
  form_get_value(f, F_AGE, &v);
  p.age = v.lval;
  form_get_value(f, F_BORN, &v);
  p.born = v.date;
  form_get_value(f, F_SIZE, &v);
  p.size = v.choice;
  return p;
}

bool same(const Person& a, const Person& b) {
  return a.name == b.name && a.age == b.age && a.born == b.born && a.size == b.size;
}

std::vector<Person> people(int n, unsigned seed) {
  std::mt19937 g(seed);
  const char* names[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "ADAMS  X", "BAKER ", "B"};
  std::vector<Person> v;
  for (int i = 0; i < n; ++i)
    v.push_back({names[g() % 8], static_cast<std::int32_t>(g() % 40) - 5,
                 static_cast<std::uint16_t>(30000 + g() % 5000), static_cast<std::uint8_t>(1 + g() % 3)});
  return v;
}

// Key order of the test database (NAME ascending without trailing blanks,
// AGE descending, then record number): the record numbers in that order.
std::vector<int> key_order(const std::vector<Person>& v, const std::vector<bool>& gone = {}) {
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(v.size()); ++i)
    if (gone.empty() || !gone[i]) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return std::make_tuple(trimmed(v[a].name), -v[a].age, a) < std::make_tuple(trimmed(v[b].name), -v[b].age, b);
  });
  return order;
}

const char* const KEYS[] = {"name", "AGE^", nullptr};

// Writes a database of the given people at base (".cdb" / ".cix").
void write_db(const std::string& base, const std::vector<Person>& v) {
  Form f{};
  build_form(&f);
  Database db{};
  ASSERT_EQ(db_create(&db, &f, base.c_str(), 0, KEYS), 0);
  for (const Person& p : v) {
    set_person(&f, p);
    ASSERT_EQ(db_append(&db), 0);
  }
  ASSERT_EQ(db_close(&db), 0);
  form_free(&f);
}

int open_handles() {
  int n = 0;
  for (Index* h = idx_handles; h; h = h->next) ++n;
  return n;
}

// An opened database with its own form, closed at the end.
class Opened {
 public:
  explicit Opened(const std::string& base) {
    build_form(&form_);
    result_ = db_open(&db_, &form_, base.c_str());
  }
  ~Opened() {
    if (db_.open) db_close(&db_);
    form_free(&form_);
  }
  int result() const { return result_; }
  Database* db() { return &db_; }
  Form* form() { return &form_; }

  // Every record in key order, as record numbers, checking the form against
  // the written values on the way.
  std::vector<int> list(const std::vector<Person>& v) {
    std::vector<int> got;
    for (int r = db_first(&db_); r == 0; r = db_next(&db_)) {
      got.push_back(db_.current_record);
      EXPECT_TRUE(same(get_person(&form_), v[db_.current_record])) << db_.current_record;
      if (got.size() > v.size()) break;
    }
    return got;
  }

 private:
  Form form_{};
  Database db_{};
  int result_;
};

TEST(DbRead, OpensAndListsEveryRecordInKeyOrder) {
  const std::string base = scratch("list");
  auto v = people(600, 11);
  write_db(base, v);
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  EXPECT_EQ(o.db()->record_count, 600);
  EXPECT_EQ(o.db()->key.count, 2);
  EXPECT_EQ(o.db()->key.descending, 0x0002);
  EXPECT_GE(o.db()->index->tree->height, 2);
  EXPECT_EQ(o.list(v), key_order(v));
  EXPECT_EQ(db_next(o.db()), DB_NONE);
  EXPECT_EQ(db_next(o.db()), DB_NONE);

  // Any record by number.
  for (int n : {0, 299, 599}) {
    ASSERT_EQ(db_read(o.db(), n), 0);
    EXPECT_TRUE(same(get_person(o.form()), v[n]));
    EXPECT_EQ(o.db()->current_record, n);
  }
  EXPECT_EQ(db_read(o.db(), 600), 1);
  EXPECT_EQ(db_read(o.db(), -1), 1);
}

// The walk of bytes alone meets the records of the full walk in the same
// order, each record's bytes as the data file holds them in the record
// buffer, and leaves the form as it was; with the data file's mapping let go
// every read gives the same records.
TEST(DbRead, BytesWalkLeavesTheFormAndReadsWithoutTheMappingMatch) {
  const std::string base = scratch("bytes");
  auto v = people(600, 23);
  write_db(base, v);
  const Bytes file = read_file(base + ".cdb");
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  ASSERT_NE(o.db()->mapped, nullptr);
  const std::size_t len = o.db()->record_length;
  set_person(o.form(), {"UNTOUCHED", 7, 1, 2});
  for (bool mapped : {true, false}) {
    if (!mapped) {
      db_unmap_records(o.db());
      EXPECT_EQ(o.db()->mapped, nullptr);
      db_unmap_records(o.db());  // once gone, nothing to do
    }
    std::vector<int> got;
    for (int r = db_first_bytes(o.db()); r == 0; r = db_next_bytes(o.db())) {
      const int n = o.db()->current_record;
      got.push_back(n);
      ASSERT_TRUE(std::equal(o.db()->record_buffer, o.db()->record_buffer + len,
                             file.begin() + DB_DATA_HEADER + static_cast<std::ptrdiff_t>(n * len)))
          << n;
      if (got.size() > v.size()) break;
    }
    EXPECT_EQ(got, key_order(v)) << (mapped ? "mapped" : "read");
    EXPECT_TRUE(same(get_person(o.form()), {"UNTOUCHED", 7, 1, 2}));
  }
  EXPECT_EQ(o.list(v), key_order(v));
  EXPECT_EQ(db_next_bytes(o.db()), DB_NONE);
  Database closed{};
  EXPECT_EQ(db_first_bytes(&closed), 1);
  db_unmap_records(&closed);
}

// The cursor's states through the movements: never positioned, on a record,
// past the last one.
TEST(DbRead, MovementsFollowTheCursorState) {
  const std::string base = scratch("states");
  auto v = people(3, 17);
  write_db(base, v);
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  Index* ix = o.db()->index;
  EXPECT_EQ(ix->cursor_state, -2);
  EXPECT_EQ(db_next(o.db()), 1);
  EXPECT_EQ(db_current(o.db()), 1);
  EXPECT_EQ(idx_next(ix), -2);
  auto order = key_order(v);
  ASSERT_EQ(db_first(o.db()), 0);
  EXPECT_EQ(o.db()->current_record, order[0]);
  ASSERT_EQ(db_next(o.db()), 0);
  ASSERT_EQ(db_current(o.db()), 0);
  EXPECT_EQ(o.db()->current_record, order[1]);
  ASSERT_EQ(db_next(o.db()), 0);
  EXPECT_EQ(db_next(o.db()), DB_NONE);
  EXPECT_EQ(ix->cursor_state, -3);
  EXPECT_EQ(idx_next(ix), -3);
  EXPECT_EQ(db_current(o.db()), DB_NONE);
  EXPECT_EQ(idx_first(nullptr), -1);
  EXPECT_EQ(idx_next(nullptr), -1);
  Database closed{};
  EXPECT_EQ(db_first(&closed), 1);
  EXPECT_EQ(db_find(&closed, 0), 1);
  EXPECT_EQ(db_delete(&closed, 0), 1);
}

TEST(DbRead, EmptyDatabaseOpensWithNothingToList) {
  const std::string base = scratch("empty");
  write_db(base, {});
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  EXPECT_EQ(db_first(o.db()), DB_NONE);
  EXPECT_EQ(db_next(o.db()), DB_NONE);
  EXPECT_EQ(db_read(o.db(), 0), 1);
}

TEST(DbRead, FindsByLeadingKeyFields) {
  const std::string base = scratch("find");
  auto v = people(300, 12);
  write_db(base, v);
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  auto order = key_order(v);
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  // The first record in key order with that name (and age when given).
  auto first_of = [&](const std::string& name, const std::int32_t* age) {
    for (int n : order)
      if (trimmed(v[n].name) == trimmed(name) && (!age || v[n].age == *age)) return n;
    return -1;
  };
  struct Case {
    std::string name;
    bool with_age;
    std::int32_t age;
  };
  std::vector<Case> cases = {{"CLARK", false, 0}, {"BAKER", false, 0}, {"B", false, 0},
                             {"ADAMS", false, 0}, {"NOBODY", false, 0}, {"A", false, 0}};
  for (int n : {0, 17, 123, 299}) cases.push_back({v[n].name, true, v[n].age});
  cases.push_back({"EVANS", true, 99});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.with_age ? " " + std::to_string(c.age) : ""));
    Person probe{c.name, c.age, 30000, 1};
    set_person(o.form(), probe);
    int want = first_of(c.name, c.with_age ? &c.age : nullptr);
    int r = db_find(o.db(), c.with_age ? 0 : 1);
    if (want < 0) {
      EXPECT_EQ(r, DB_NONE);
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(o.db()->current_record, want);
    EXPECT_TRUE(same(get_person(o.form()), v[want]));
    // The walk goes on in key order from the found record.
    auto at = std::find(order.begin(), order.end(), want);
    if (std::next(at) != order.end()) {
      ASSERT_EQ(db_next(o.db()), 0);
      EXPECT_EQ(o.db()->current_record, *std::next(at));
    }
  }
  EXPECT_EQ(o.db()->key.count, 2);
}

TEST(DbRead, DeleteRemovesIndexEntriesAndKeepsTheData) {
  const std::string base = scratch("delete");
  auto v = people(400, 13);
  write_db(base, v);
  const auto data_before = read_file(base + ".cdb");
  std::vector<bool> gone(v.size(), false);
  {
    Opened o(base);
    ASSERT_EQ(o.result(), 0);
    std::mt19937 g(5);
    for (int i = 0; i < 500; ++i) {
      int n = static_cast<int>(g() % v.size());
      EXPECT_EQ(db_delete(o.db(), n), gone[n] ? 1 : 0) << n;
      gone[n] = true;
    }
    EXPECT_EQ(o.list(v), key_order(v, gone));
    IdxCheckResult res{};
    EXPECT_EQ(idx_check(o.db()->index, false, &res), IDX_CHECK_OK) << res.message;
    EXPECT_GT(res.free_pages, 0u);

    // Deleting the record at the cursor leaves the cursor on the next one.
    auto order = key_order(v, gone);
    ASSERT_EQ(db_first(o.db()), 0);
    ASSERT_EQ(db_delete(o.db(), order[0]), 0);
    gone[order[0]] = true;
    ASSERT_EQ(db_current(o.db()), 0);
    EXPECT_EQ(o.db()->current_record, order[1]);
  }
  // Closed and opened again: the deletions stay, the data file is unchanged.
  EXPECT_EQ(read_file(base + ".cdb"), data_before);
  Opened again(base);
  ASSERT_EQ(again.result(), 0);
  EXPECT_EQ(again.db()->record_count, 400);
  EXPECT_EQ(again.list(v), key_order(v, gone));
  for (int n = 0; n < 400; ++n) {
    if (!gone[n]) continue;
    ASSERT_EQ(db_read(again.db(), n), 0);
    EXPECT_TRUE(same(get_person(again.form()), v[n]));
  }
  // Down to nothing.
  for (int n = 0; n < 400; ++n)
    if (!gone[n]) {
      ASSERT_EQ(db_delete(again.db(), n), 0) << n;
    }
  EXPECT_EQ(db_first(again.db()), DB_NONE);
  EXPECT_EQ(again.db()->index->tree->root, 0u);
}

// An opened database takes further records: they are written behind the
// old ones, entered in the index and counted when it is closed.
TEST(DbRead, OpenedDatabaseTakesNewRecords) {
  const std::string base = scratch("append");
  auto v = people(120, 16);
  write_db(base, std::vector<Person>(v.begin(), v.begin() + 80));
  {
    Opened o(base);
    ASSERT_EQ(o.result(), 0);
    for (int n = 80; n < 120; ++n) {
      set_person(o.form(), v[n]);
      ASSERT_EQ(db_append(o.db()), 0);
      EXPECT_EQ(o.db()->current_record, n);
    }
  }
  Opened again(base);
  ASSERT_EQ(again.result(), 0);
  EXPECT_EQ(read_file(base + ".cdb").size(), static_cast<std::size_t>(62 + 120 * form_record_size(again.form())));
  EXPECT_EQ(again.db()->record_count, 120);
  EXPECT_EQ(again.list(v), key_order(v));
}

// Opened read only, both files are read through descriptors that cannot
// write (so read-only files and directories do), nothing can be appended or
// deleted, and closing writes nothing: not the record count, not the tree
// header.
TEST(DbRead, ReadOnlyOpenNeverWrites) {
  const std::string base = scratch("readonly");
  auto v = people(300, 21);
  write_db(base, v);
  const Bytes data = read_file(base + ".cdb"), index = read_file(base + ".cix");
  Form form{};
  build_form(&form);
  Database db{};
  ASSERT_EQ(db_open(&db, &form, base.c_str(), DB_OPEN_READ_ONLY), 0);
  EXPECT_EQ(fcntl(db.data_file, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(fcntl(db.index->tree->file->handle, F_GETFL) & O_ACCMODE, O_RDONLY);
  int listed = 0;
  for (int r = db_first(&db); r == 0; r = db_next(&db)) ++listed;
  EXPECT_EQ(listed, 300);
  set_person(&form, v[0]);
  EXPECT_EQ(db_append(&db), 1);
  EXPECT_EQ(db_delete(&db, 5), 1);
  EXPECT_EQ(db_flush(&db), 1);
  // A second handle for writing is not given the read-only tree: it has
  // one of its own (a writer beside a reader of this process).
  Index* writer = idx_open((base + ".cix").c_str(), &db.key);
  ASSERT_NE(writer, nullptr);
  EXPECT_NE(writer->tree, db.index->tree);
  EXPECT_EQ(idx_close(writer), 1);
  EXPECT_EQ(db_close(&db), 0);
  EXPECT_EQ(read_file(base + ".cdb"), data);
  EXPECT_EQ(read_file(base + ".cix"), index);
  EXPECT_EQ(idx_trees, nullptr);
  form_free(&form);
}

TEST(DbRead, RefusesAFormOfAnotherLayout) {
  const std::string base = scratch("layout");
  write_db(base, people(10, 14));
  struct Case {
    const char* name;
    void (*build)(Form*);
  };
  const Case cases[] = {
      {"longer record",
       [](Form* f) {
         build_form(f);
         form_build_field(f, "EXTRA", FT_LONG, 4, 2, 7);
       }},
      {"key field missing",
       [](Form* f) {
         form_build_init(f, "People", 40, 8);
         form_build_field(f, "NAME", FT_STRING, 10, 2, 2);
         form_build_field(f, "YEARS", FT_LONG, 4, 2, 3);
         form_build_field(f, "BORN", FT_DATE, 8, 2, 4);
         form_build_field(f, "SIZE", FT_CHOICE, 6, 2, 6);
       }},
  };
  const int handles = open_handles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form f{};
    c.build(&f);
    Database db{};
    EXPECT_EQ(db_open(&db, &f, base.c_str()), 1);
    EXPECT_EQ(db.open, 0);
    EXPECT_EQ(open_handles(), handles);
    form_free(&f);
  }
  Form empty{};
  Database db{};
  EXPECT_EQ(db_open(&db, &empty, base.c_str()), 1);
  EXPECT_EQ(db_open(&db, nullptr, base.c_str()), 1);
  EXPECT_EQ(db_open(&db, &empty, (base + "-missing").c_str()), 1);
}

// ---------------------------------------------------------------------------
// Damaged files.

// A database with several levels and free pages, written once, as bytes:
// three records in four are deleted from its index.
bool sample_gone(std::size_t n) { return n % 4 != 0; }

struct Sample {
  std::vector<Person> v;
  Bytes data, index;
};

const Sample& sample() {
  static Sample s = [] {
    Sample s;
    s.v = people(1500, 15);
    const std::string base = scratch("sample");
    write_db(base, s.v);
    {
      Opened o(base);
      for (int n = 0; n < 1500; ++n)
        if (sample_gone(n)) db_delete(o.db(), n);
    }
    s.data = read_file(base + ".cdb");
    s.index = read_file(base + ".cix");
    std::remove((base + ".cdb").c_str());
    std::remove((base + ".cix").c_str());
    return s;
  }();
  return s;
}

// Page n of an index file image, and fields of its tree header.
std::span<std::uint8_t> page(Bytes& ix, std::uint32_t n) {
  return std::span<std::uint8_t>(ix.data() + DB_INDEX_HEADER + n * IDX_PAGE_SIZE, IDX_PAGE_SIZE);
}
std::uint32_t header(Bytes& ix, int off) { return zol::get_u32(page(ix, 0), off); }
// Keeps page 0's checksum right after a change of its fields.
void fix_checksum(Bytes& ix) { zol::put_u16(page(ix, 0), HDR_CHECKSUM, header_checksum(page(ix, 0).data())); }

std::uint32_t some_internal(Bytes& ix) { return header(ix, HDR_ROOT); }
std::uint32_t second_leaf(Bytes& ix) { return zol::get_u32(page(ix, header(ix, HDR_FIRST_LEAF)), PG_RIGHT); }

struct Damage {
  const char* name;
  void (*apply)(Bytes& data, Bytes& index);
  bool at_open;  // refused by db_open itself (headers, cut files)
};

const Damage damages[] = {
    {"data signature", [](Bytes& d, Bytes&) { d[4] ^= 0x20; }, true},
    {"data version", [](Bytes& d, Bytes&) { d[19] = '4'; }, true},
    {"record length", [](Bytes& d, Bytes&) { zol::put_u16(d, 56, 99); }, true},
    {"record count beyond the file", [](Bytes& d, Bytes&) { zol::put_u32(d, 58, zol::get_u32(d, 58) + 1); }, true},
    {"negative record count", [](Bytes& d, Bytes&) { zol::put_u32(d, 58, 0xFFFFFFF0u); }, true},
    {"data file cut", [](Bytes& d, Bytes&) { d.resize(d.size() - 1); }, true},
    {"data header cut", [](Bytes& d, Bytes&) { d.resize(40); }, true},
    {"index signature", [](Bytes&, Bytes& i) { i[60] = 'x'; }, true},
    {"index version", [](Bytes&, Bytes& i) { i[27] = '9'; }, true},
    {"key name not a field", [](Bytes&, Bytes& i) { std::memcpy(i.data() + 62, "NOSUCH  ", 8); }, true},
    {"key name after a blank", [](Bytes&, Bytes& i) { std::memcpy(i.data() + 62 + 8, "        ", 8);
                                                       std::memcpy(i.data() + 62 + 16, "AGE     ", 8); }, true},
    {"no key names", [](Bytes&, Bytes& i) { std::memset(i.data() + 62, ' ', 128); }, true},
    {"index header cut", [](Bytes&, Bytes& i) { i.resize(100); }, true},
    {"page 0 checksum", [](Bytes&, Bytes& i) { page(i, 0)[HDR_ROOT] ^= 1; }, true},
    {"page size", [](Bytes&, Bytes& i) { zol::put_u16(page(i, 0), 0, 512); fix_checksum(i); }, true},
    {"root beyond the last page",
     [](Bytes&, Bytes& i) { zol::put_u32(page(i, 0), HDR_ROOT, header(i, HDR_LAST_PAGE) + 1); fix_checksum(i); }, true},
    {"last page beyond the file",
     [](Bytes&, Bytes& i) { zol::put_u32(page(i, 0), HDR_LAST_PAGE, header(i, HDR_LAST_PAGE) + 1); fix_checksum(i); }, true},
    {"index file cut", [](Bytes&, Bytes& i) { i.resize(i.size() - IDX_PAGE_SIZE / 2); }, true},
    {"height too small", [](Bytes&, Bytes& i) { zol::put_u16(page(i, 0), HDR_HEIGHT, 1); fix_checksum(i); }, false},
    {"height too large", [](Bytes&, Bytes& i) { zol::put_u16(page(i, 0), HDR_HEIGHT, 9); fix_checksum(i); }, false},
    {"leaf chain in a circle",
     [](Bytes&, Bytes& i) { zol::put_u32(page(i, second_leaf(i)), PG_RIGHT, header(i, HDR_FIRST_LEAF)); }, false},
    {"leaf links itself", [](Bytes&, Bytes& i) { zol::put_u32(page(i, second_leaf(i)), PG_RIGHT, second_leaf(i)); }, false},
    {"free list in a circle",
     [](Bytes&, Bytes& i) { zol::put_u32(page(i, header(i, HDR_FREE_HEAD)), PG_NEXT_FREE, header(i, HDR_FREE_HEAD)); }, false},
    {"free page in use", [](Bytes&, Bytes& i) { zol::put_u32(page(i, 0), HDR_FREE_HEAD, second_leaf(i)); fix_checksum(i); }, false},
    {"first child is its own page",
     [](Bytes&, Bytes& i) { zol::put_u32(page(i, some_internal(i)), PG_CHILD0, some_internal(i)); }, false},
    {"leaf count too large", [](Bytes&, Bytes& i) { zol::put_u16(page(i, second_leaf(i)), PG_COUNT, 500); }, false},
    {"leaf count zero", [](Bytes&, Bytes& i) { zol::put_u16(page(i, second_leaf(i)), PG_COUNT, 0); }, false},
    {"key offset outside the page",
     [](Bytes&, Bytes& i) { zol::put_u16(page(i, second_leaf(i)), PAGE_HEADER + SLOT_KEY_OFFSET, 1020); }, false},
    {"key length outside the page",
     [](Bytes&, Bytes& i) { zol::put_u16(page(i, second_leaf(i)), PAGE_HEADER + SLOT_KEY_LENGTH, 900); }, false},
    {"entries out of order",
     [](Bytes&, Bytes& i) { zol::put_u32(page(i, second_leaf(i)), PAGE_HEADER + SLOT_RECORD, 0x7FFFFFFF); }, false},
};

class DbDamage : public testing::TestWithParam<Damage> {};

// Damage to the headers is refused by db_open, leaving nothing open. Damage
// to the tree's pages may open: then every read either fails or gives what
// the undamaged database gives, and no change is made to either file.
TEST_P(DbDamage, IsRefusedOrNeverUsedAndNeverChanged) {
  const Sample& s = sample();
  Bytes data = s.data, index = s.index;
  GetParam().apply(data, index);
  const std::string base = scratch("damage");
  write_file(base + ".cdb", data);
  write_file(base + ".cix", index);
  std::vector<bool> gone(s.v.size(), false);
  for (std::size_t n = 0; n < gone.size(); ++n) gone[n] = sample_gone(n);
  const std::vector<int> order = key_order(s.v, gone);
  const int handles = open_handles();
  {
    Opened o(base);
    if (GetParam().at_open) {
      EXPECT_EQ(o.result(), 1);
    }
    if (o.result() != 0) {
      EXPECT_EQ(o.db()->open, 0);
      EXPECT_EQ(open_handles(), handles);
    } else {
      // The walk in key order ends, failing or complete and right.
      std::vector<int> got;
      int r = db_first(o.db());
      for (; r == 0 && got.size() <= order.size(); r = db_next(o.db())) got.push_back(o.db()->current_record);
      EXPECT_NE(r, 0) << "the walk did not end";
      if (r == DB_NONE) {
        EXPECT_EQ(got, order);
      }
      // A search fails or finds a record of the name it was given.
      for (const char* name : {"ADAMS", "B", "CLARK", "EVANS"}) {
        FieldValue v = fv_text(name);
        ASSERT_EQ(form_set_value(o.form(), F_NAME, &v), 0);
        r = db_find(o.db(), 1);
        if (r == 0) {
          EXPECT_EQ(get_person(o.form()).name, name);
        }
      }
      // No change: the tree is checked whole before the first one.
      EXPECT_EQ(db_delete(o.db(), 0), 1);
      set_person(o.form(), s.v[0]);
      EXPECT_EQ(db_append(o.db()), 1);
      EXPECT_EQ(db_close(o.db()), 0);
      EXPECT_EQ(open_handles(), handles);
      EXPECT_EQ(read_file(base + ".cix"), index);
      EXPECT_EQ(read_file(base + ".cdb"), data);
    }
  }
  // The same path opens once the files are whole again: nothing was kept.
  write_file(base + ".cdb", s.data);
  write_file(base + ".cix", s.index);
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  EXPECT_EQ(o.list(s.v), order);
}

INSTANTIATE_TEST_SUITE_P(Files, DbDamage, testing::ValuesIn(damages), [](const testing::TestParamInfo<Damage>& i) {
  std::string n;
  for (const char* c = i.param.name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return n;
});

// A key made smaller than the one before it, in the same leaf or across two
// leaves: the walk in key order stops with an error where it meets it
// instead of handing the entries out of order.
TEST(DbDamage, WalkInKeyOrderFailsWhereKeysGoDown) {
  const Sample& s = sample();
  const std::string base = scratch("order");
  for (bool first_of_leaf : {false, true}) {
    Bytes index = s.index;
    auto leaf = page(index, second_leaf(index));
    const int slot = first_of_leaf ? 0 : zol::get_u16(leaf, PG_COUNT) - 1;
    const int key = zol::get_u16(leaf, PAGE_HEADER + slot * LEAF_SLOT + SLOT_KEY_OFFSET);
    leaf[key + 1] = 0x01;  // the first character of the NAME, behind its tag
    write_file(base + ".cdb", s.data);
    write_file(base + ".cix", index);
    Opened o(base);
    ASSERT_EQ(o.result(), 0);
    int r = db_first(o.db());
    int steps = 0;
    while (r == 0 && steps++ < 1500) r = db_next(o.db());
    EXPECT_EQ(r, 1) << (first_of_leaf ? "across leaves" : "in a leaf");
    EXPECT_EQ(idx_error_detail, IDX_DETAIL_CORRUPT_PAGE);
  }
}

TEST(DbDamage, SampleIsSoundUndamaged) {
  // The damages above are meaningful only if the sample has what they break.
  Bytes index = sample().index;
  EXPECT_GE(zol::get_u16(page(index, 0), HDR_HEIGHT), 2);
  EXPECT_NE(header(index, HDR_FREE_HEAD), 0u);
  EXPECT_NE(second_leaf(index), 0u);
}

}  // namespace
