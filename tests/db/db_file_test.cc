// Database file tests: both file headers byte by byte, key name rules
// (descending marker, count, length, key size limit, field types), the
// unique prefix, the records at their places, the record count written by
// db_close and the index entries in key order.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/bytes.h"
#include "db/cache.h"
#include "forms/form_build.h"
#include "db/db_read.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

// A form with NAME (text 10), NUM (long), DAY (date), NOTE (text field,
// FT_TEXT), WIDE (text of the given length) and F1..F16 (flags).
struct TestForm {
  Form f{};
  explicit TestForm(int wide = 20) {
    form_build_init(&f, "Test", 70, 22);
    form_build_field(&f, "NAME", FT_STRING, 10, 2, 1);
    form_build_field(&f, "NUM", FT_LONG, 6, 2, 2);
    form_build_field(&f, "DAY", FT_DATE, 8, 2, 3);
    FormField* note = form_build_field(&f, "NOTE", FT_TEXT, 4, 2, 4);
    form_build_list(note, "Note");
    form_build_field(&f, "WIDE", FT_STRING, wide, 2, 5);
    for (int i = 1; i <= 16; ++i) form_build_field(&f, ("F" + std::to_string(i)).c_str(), FT_FLAG, 1, 2, 5 + i);
  }
  ~TestForm() { form_free(&f); }
  void set(const char* name, std::int32_t num) {
    FieldValue v;
    std::string copy = name;
    v.text = copy.data();
    EXPECT_EQ(form_set_value(&f, 1, &v), 0);
    v.lval = num;
    EXPECT_EQ(form_set_value(&f, 2, &v), 0);
  }
};

struct DbTest : ::testing::Test {
  TempDir dir;
  TestForm form;
  Database db{};
  std::string base = dir.file("CUST");
  int create(std::vector<const char*> names, int unique = 0) {
    names.push_back(nullptr);
    return db_create(&db, &form.f, (base + ".xyz").c_str(), unique, names.data());
  }
  Bytes data() { return read_file(base + ".cdb"); }
  Bytes index() { return read_file(base + ".cix"); }
};

TEST_F(DbTest, HeadersOfBothFiles) {
  ASSERT_EQ(create({"name", "NUM^"}), 0);
  EXPECT_EQ(db.open, 1);
  EXPECT_EQ(db.record_count, 0);
  EXPECT_EQ(db.current_record, -1);
  EXPECT_EQ(db.key.count, 2);
  EXPECT_EQ(db.key.descending, 0x2);
  EXPECT_EQ(db.key.compare_flags, DB_CMP_TRAILING_BLANKS);
  EXPECT_EQ(db.key.fields[0].field, 1);
  EXPECT_EQ(db.key.fields[0].type, FT_STRING);
  EXPECT_EQ(db.key.fields[1].field, 2);
  EXPECT_EQ(db.key.fields[1].type, FT_LONG);
  const int reclen = form_record_size(&form.f);
  EXPECT_EQ(db.record_length, reclen);

  Bytes d = data();
  ASSERT_EQ(d.size(), 62u);
  const std::string dsig = "ZOL Database File V3.2, (c) Copyright Quormantis, 1991";
  ASSERT_EQ(dsig.size(), 54u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 54), dsig);
  EXPECT_EQ(d[54], 0x0A);
  EXPECT_EQ(d[55], 0x1A);
  EXPECT_EQ(zol::get_u16(d, 56), reclen);
  EXPECT_EQ(zol::get_u32(d, 58), 0u);

  Bytes x = index();
  ASSERT_EQ(x.size(), 192u + 1024);
  const std::string xsig = "ZOL Database Index File V3.2, (c) Copyright Quormantis, 1991";
  ASSERT_EQ(xsig.size(), 60u);
  EXPECT_EQ(std::string(x.begin(), x.begin() + 60), xsig);
  EXPECT_EQ(x[60], 0x0A);
  EXPECT_EQ(x[61], 0x1A);
  std::string names(x.begin() + 62, x.begin() + 190);
  EXPECT_EQ(names, "NAME    NUM     " + std::string(14 * 8, ' '));
  EXPECT_EQ(zol::get_u16(x, 190), 0x2);
  EXPECT_EQ(zol::get_u16(x, 192), 1024);
  EXPECT_EQ(db_close(&db), 0);
  EXPECT_EQ(db.open, 0);
  EXPECT_EQ(db_close(&db), 1) << "already closed";
  EXPECT_EQ(db_append(&db), 1);
}

TEST_F(DbTest, KeyNameRules) {
  struct Case {
    std::vector<const char*> names;
    int expected;
    std::uint16_t mask;
  };
  std::vector<const char*> sixteen, seventeen;
  static const std::vector<std::string> flag_names = [] {
    std::vector<std::string> v;
    for (int i = 1; i <= 17; ++i) v.push_back("F" + std::to_string(i > 16 ? 1 : i));
    return v;
  }();
  for (int i = 0; i < 16; ++i) sixteen.push_back(flag_names[static_cast<std::size_t>(i)].c_str());
  seventeen = sixteen;
  seventeen.push_back("F1");
  const Case cases[] = {
      {{"NAME^"}, 0, 0x1},
      {{"NUM", "NAME^"}, 0, 0x2},
      {{"NA^ME"}, 1, 0},            // looked up unchanged: no such field
      {{"NAME^^"}, 1, 0},           // only the last '^' goes: "NAME^" is no field
      {{"NAMEXXXXX"}, 1, 0},        // 9 characters: allowed length, unknown field
      {{"NAMEXXXXXX"}, 1, 0},       // 10 characters
      {{"NOTE"}, 1, 0},             // FT_TEXT
      {{"MISSING"}, 1, 0},
      {{}, 1, 0},
      {sixteen, 0, 0},
      {seventeen, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.empty() ? "(none)" : c.names[0]);
    SCOPED_TRACE(c.names.size());
    Database d{};
    std::vector<const char*> n = c.names;
    n.push_back(nullptr);
    ASSERT_EQ(db_create(&d, &form.f, base.c_str(), 0, n.data()), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(d.key.descending, c.mask);
      EXPECT_EQ(d.key.count, c.names.size());
      EXPECT_EQ(db_close(&d), 0);
    } else {
      EXPECT_EQ(d.open, 0);
    }
  }
}

TEST(DbKeySize, TwoHundredBytesAccepted) {
  struct Case {
    int length;
    int expected;
  };
  for (Case c : {Case{198, 0}, Case{199, 1}}) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    TestForm form(c.length);
    Database db{};
    const char* names[] = {"WIDE", nullptr};
    EXPECT_EQ(db_create(&db, &form.f, dir.file("W").c_str(), 0, names), c.expected);
    if (db.open) {
      EXPECT_EQ(db_close(&db), 0);
    }
  }
}

TEST(DbCreate, RefusesAnEmptyForm) {
  TempDir dir;
  Form empty{};
  Database db{};
  const char* names[] = {"NAME", nullptr};
  EXPECT_EQ(db_create(&db, &empty, dir.file("E").c_str(), 0, names), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("E.cdb")));
}

TEST_F(DbTest, RecordsCountAndIndexOrder) {
  ASSERT_EQ(create({"NAME", "NUM^"}), 0);
  struct Rec {
    const char* name;
    std::int32_t num;
  };
  const Rec recs[] = {{"SMITH", 1}, {"JONES", 5}, {"SMITH", 9}, {"ADAMS", 2}, {"JONES", 5}, {"SMITH  ", 3}};
  const int reclen = db.record_length;
  std::vector<Bytes> packed;
  for (const Rec& r : recs) {
    form.set(r.name, r.num);
    Bytes rec(static_cast<std::size_t>(reclen));
    ASSERT_EQ(form_to_record(&form.f, rec.data()), 0);
    packed.push_back(rec);
    ASSERT_EQ(db_append(&db), 0);
    EXPECT_EQ(db.current_record, db.record_count - 1);
  }
  // Key order: NAME ascending (trailing blanks ignored), NUM descending,
  // then record number.
  std::vector<int> order(std::size(recs));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    std::string na = recs[a].name, nb = recs[b].name;
    na.erase(na.find_last_not_of(' ') + 1);
    nb.erase(nb.find_last_not_of(' ') + 1);
    if (na != nb) return na < nb;
    return recs[a].num > recs[b].num;
  });
  auto entries = leaf_entries(db.index);
  ASSERT_EQ(entries.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(entries[i].second, order[i]) << i;
  expect_sound(db.index);

  EXPECT_EQ(zol::get_u32(data(), 58), 0u) << "the count is written at close";
  ASSERT_EQ(db_close(&db), 0);
  Bytes d = data();
  ASSERT_EQ(d.size(), 62u + std::size(recs) * static_cast<std::size_t>(reclen));
  EXPECT_EQ(zol::get_u32(d, 58), std::size(recs));
  for (std::size_t n = 0; n < packed.size(); ++n)
    EXPECT_TRUE(std::equal(packed[n].begin(), packed[n].end(), d.begin() + 62 + static_cast<long>(n) * reclen)) << n;
  Bytes x = index();
  EXPECT_EQ((x.size() - 192) % 1024, 0u);
  EXPECT_EQ(x.size(), 192u + 2 * 1024);
}

TEST_F(DbTest, UniquePrefixRefusesAnEqualLeadingField) {
  ASSERT_EQ(create({"NAME", "NUM"}, 1), 0);
  form.set("SMITH", 1);
  ASSERT_EQ(db_append(&db), 0);
  ASSERT_EQ(idx_flush(db.index), 1);
  Bytes d = data(), x = index();
  form.set("SMITH  ", 2);  // equal after trailing blanks, other NUM
  EXPECT_EQ(db_append(&db), 1);
  EXPECT_EQ(db.record_count, 1);
  EXPECT_EQ(db.key.count, 2) << "restored after the test";
  EXPECT_EQ(db.index->user, &db.key) << "the index compares under the whole key again";
  ASSERT_EQ(idx_flush(db.index), 1);
  EXPECT_EQ(data(), d);
  EXPECT_EQ(index(), x);
  form.set("SMYTHE", 1);
  EXPECT_EQ(db_append(&db), 0);
  EXPECT_EQ(db_close(&db), 0);
}

// Appended records are written together; a write that fails is reported by
// the flush that tried it (db_flush, db_read, db_close), and the records that
// did not reach the file lose their index entries.
struct ReadOnlyData {
  int fd, saved;
  explicit ReadOnlyData(int data_file, const std::string& path) : fd(data_file), saved(dup(data_file)) {
    int ro = open(path.c_str(), O_RDONLY);
    EXPECT_GE(ro, 0);
    EXPECT_GE(dup2(ro, fd), 0);
    close(ro);
  }
  ~ReadOnlyData() { restore(); }
  void restore() {
    if (saved < 0) return;
    EXPECT_GE(dup2(saved, fd), 0);
    close(saved);
    saved = -1;
  }
};

TEST_F(DbTest, FailedDataWriteWithdrawsTheIndexEntry) {
  ASSERT_EQ(create({"NAME"}), 0);
  form.set("FIRST", 1);
  ASSERT_EQ(db_append(&db), 0);
  ASSERT_EQ(db_flush(&db), 0);
  {
    // The data file handle turns read-only: the next write fails.
    ReadOnlyData ro(db.data_file, base + ".cdb");
    form.set("LOST", 2);
    EXPECT_EQ(db_append(&db), 0) << "kept for the next write";
    form.set("LOST TOO", 3);
    EXPECT_EQ(db_append(&db), 0);
    EXPECT_EQ(db.record_count, 3);
    EXPECT_EQ(db_flush(&db), 1);
    EXPECT_EQ(db.record_count, 1);
    EXPECT_EQ(db.current_record, 0);
    EXPECT_EQ(db_read(&db, 1), 1) << "not in the file";
  }
  form.set("SECOND", 3);
  ASSERT_EQ(db_append(&db), 0);
  auto entries = leaf_entries(db.index);
  ASSERT_EQ(entries.size(), 2u) << "no entry left for the lost records";
  EXPECT_EQ(entries[0].second, 0);
  EXPECT_EQ(entries[1].second, 1);
  expect_sound(db.index);
  EXPECT_EQ(db_close(&db), 0);
  EXPECT_EQ(zol::get_u32(data(), 58), 2u);
  EXPECT_EQ(data().size(), 62u + 2u * db.record_length);
}

TEST_F(DbTest, FailedDataWriteAtCloseIsReported) {
  ASSERT_EQ(create({"NAME"}), 0);
  form.set("KEPT", 1);
  ASSERT_EQ(db_append(&db), 0);
  ASSERT_EQ(db_flush(&db), 0);
  form.set("LOST", 2);
  ASSERT_EQ(db_append(&db), 0);
  ReadOnlyData ro(db.data_file, base + ".cdb");
  EXPECT_EQ(db_close(&db), 1);
  EXPECT_EQ(db.open, 0) << "closed all the same";
  ro.restore();
  // The index file holds the record that reached the data file only.
  Database def = key_def({FT_STRING});
  Index* ix = idx_open((base + ".cix").c_str(), &def.key);
  ASSERT_NE(ix, nullptr);
  auto entries = leaf_entries(ix);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second, 0);
  EXPECT_EQ(entries[0].first, Key().text("KEPT").b);
  EXPECT_EQ(idx_close(ix), 1);
  EXPECT_EQ(data().size(), 62u + db.record_length);
}

int refuse_page_writes(int, std::int32_t, int writing) { return writing; }

TEST_F(DbTest, AbandonLetsGoOfADatabaseWhoseCloseFailed) {
  // The index pages cannot be written: db_close fails and leaves the
  // database open for another try; db_abandon closes it whole without
  // writing the record count, whether or not the pages can be written then.
  for (const bool still_refused : {true, false}) {
    SCOPED_TRACE(still_refused);
    ASSERT_EQ(create({"NAME"}), 0);
    for (int i = 0; i < 50; ++i) {
      form.set(("N" + std::to_string(i)).c_str(), i);
      ASSERT_EQ(db_append(&db), 0);
    }
    cache_io_hook = refuse_page_writes;
    EXPECT_EQ(db_close(&db), 1);
    EXPECT_EQ(db.open, 1) << "left open for another try";
    if (!still_refused) cache_io_hook = nullptr;
    EXPECT_EQ(db_abandon(&db), still_refused ? 1 : 0);
    cache_io_hook = nullptr;
    EXPECT_EQ(db.open, 0);
    EXPECT_EQ(db.index, nullptr);
    EXPECT_EQ(db.lock_file, -1) << "the lock let go";
    EXPECT_EQ(zol::get_u32(data(), 58), 0u) << "no record count written";
  }
  ASSERT_EQ(create({"NAME"}), 0) << "the files can be made again";
  EXPECT_EQ(db_close(&db), 0);
}

TEST_F(DbTest, HeaderWriteOnAFullDiskFailsTheCreate) {
  // Either file lands on a device that takes no bytes (a full disk): its
  // header cannot be written, and the database is not reported created.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  for (const char* ext : {".cdb", ".cix"}) {
    SCOPED_TRACE(ext);
    TempDir here;
    const std::string at = here.file("CUST");
    std::filesystem::create_symlink("/dev/full", at + ext);
    const char* names[] = {"NAME", nullptr};
    Database d{};
    EXPECT_EQ(db_create(&d, &form.f, at.c_str(), 0, names), 1);
    EXPECT_EQ(d.open, 0);
  }
}

TEST_F(DbTest, AppendedRecordsReadBackBeforeClose) {
  // More records than one write takes, read back while the database is open
  // and again after it is closed.
  ASSERT_EQ(create({"NUM"}), 0);
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    form.set(("R" + std::to_string(i)).c_str(), i * 3);
    ASSERT_EQ(db_append(&db), 0) << i;
    if (i % 700 == 0) {
      ASSERT_EQ(db_read(&db, i), 0) << i;
      EXPECT_EQ(form.f.fields[1]->value.lval, i * 3);
    }
  }
  for (int i : {0, 1, 511, 512, 1333, n - 1}) {
    ASSERT_EQ(db_read(&db, i), 0) << i;
    EXPECT_EQ(form.f.fields[1]->value.lval, i * 3) << i;
    EXPECT_STREQ(form.f.fields[0]->value.text, ("R" + std::to_string(i)).c_str()) << i;
  }
  form.set("AFTER", -1);
  ASSERT_EQ(db_append(&db), 0) << "appending goes on after reading";
  ASSERT_EQ(db_close(&db), 0);
  Bytes d = data();
  EXPECT_EQ(zol::get_u32(d, 58), static_cast<std::uint32_t>(n + 1));
  EXPECT_EQ(d.size(), 62u + static_cast<std::size_t>(n + 1) * db.record_length);
}

TEST_F(DbTest, ManyRecordsGiveASoundTree) {
  ASSERT_EQ(create({"NAME", "NUM"}), 0);
  for (int i = 0; i < 3000; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "N%05d", (i * 7919) % 3000);
    form.set(name, i % 4);
    ASSERT_EQ(db_append(&db), 0) << i;
  }
  IdxCheckResult r = expect_sound(db.index);
  EXPECT_EQ(r.entries, 3000u);
  ASSERT_EQ(db_close(&db), 0);
  EXPECT_EQ(zol::get_u32(data(), 58), 3000u);
  EXPECT_EQ((index().size() - 192) % 1024, 0u);
}

// Growing the index file ahead: the closed files are byte for byte those of
// one write per new page, with the layer's 5 buffers (pages written back and
// read again meanwhile) and with the whole tree held; while the database is
// open the index file is longer than its pages.
TEST_F(DbTest, GrowingAheadGivesTheSameFiles) {
  auto fill = [&](bool ahead) {
    EXPECT_EQ(create({"NAME", "NUM"}), 0);
    if (ahead) {
      EXPECT_EQ(db_grow_ahead(&db), 0);
    }
    for (int i = 0; i < 3000; ++i) {
      char name[12];
      std::snprintf(name, sizeof name, "N%05d", (i * 7919) % 3000);
      form.set(name, i % 4);
      EXPECT_EQ(db_append(&db), 0) << i;
    }
    const std::uint64_t pages = db.index->tree->last_page + 1;
    const std::uint64_t open_size = std::filesystem::file_size(base + ".cix");
    if (ahead) {
      EXPECT_GT(open_size, 192 + pages * 1024) << "grown past the tree's pages";
    }
    expect_sound(db.index);
    EXPECT_EQ(db_close(&db), 0);
    EXPECT_EQ(index().size(), 192 + pages * 1024) << "cut back to the tree's pages";
    return std::make_pair(data(), index());
  };
  for (const int extra : {0, 400}) {
    SCOPED_TRACE(extra);
    if (extra) {
      ASSERT_EQ(cache_add_buffers(idx_cache(), extra), extra);
    }
    const auto plain = fill(false);
    const auto ahead = fill(true);
    if (extra) {
      ASSERT_EQ(cache_remove_buffers(idx_cache(), extra), extra);
    }
    EXPECT_TRUE(plain.first == ahead.first) << "data file";
    EXPECT_TRUE(plain.second == ahead.second) << "index file";
  }
}

TEST_F(DbTest, CreatingOverADatabaseEmptiesItsFiles) {
  // A database made where a bigger one was (and where an empty data file
  // was) holds the bytes of one made afresh.
  auto make = [&](int records) {
    EXPECT_EQ(create({"NAME"}), 0);
    for (int i = 0; i < records; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "N%05d", (i * 37) % records);
      form.set(name, i);
      EXPECT_EQ(db_append(&db), 0) << i;
    }
    EXPECT_EQ(db_close(&db), 0);
    return std::make_pair(data(), index());
  };
  const auto fresh = make(3);
  make(2000);
  EXPECT_TRUE(make(3) == fresh) << "over a bigger database";
  std::filesystem::resize_file(base + ".cdb", 0);
  EXPECT_TRUE(make(3) == fresh) << "over an empty data file";
}

TEST(DbGrowth, RefusedGrowthRefusesTheRecord) {
  // A file size limit stops the second growth of the index file (long keys
  // fill its pages long before the data file reaches the limit): the record
  // whose entry needed the new page is refused, the tree stays sound and
  // holds the records before it.
  TempDir dir;
  TestForm form(150);
  Database db{};
  const std::string base = dir.file("WIDE");
  const char* names[] = {"WIDE", nullptr};
  ASSERT_EQ(db_create(&db, &form.f, (base + ".xyz").c_str(), 0, names), 0);
  ASSERT_EQ(db_grow_ahead(&db), 0);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit cap = old;
  cap.rlim_cur = 192 + 400 * 1024;  // room for the first growth, not the second
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
  int appended = 0;
  for (; appended < 5000; ++appended) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05d", (appended * 7919) % 5000);
    std::string wide = digits + std::string(145, 'W');
    FieldValue v;
    v.text = wide.data();
    ASSERT_EQ(form_set_value(&form.f, 5, &v), 0);
    if (db_append(&db) != 0) break;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_LT(appended, 5000) << "the growth past the limit was refused";
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_PUT_PAGE);
  EXPECT_GT(db.index->tree->last_page, 200u);
  IdxCheckResult r = expect_sound(db.index);
  EXPECT_EQ(r.entries, static_cast<std::uint32_t>(appended));
  EXPECT_EQ(db_close(&db), 0);
  EXPECT_EQ(zol::get_u32(read_file(base + ".cdb"), 58), static_cast<std::uint32_t>(appended));
}

TEST_F(DbTest, GrowingAheadOnlyForADatabaseBeingMade) {
  ASSERT_EQ(create({"NAME"}), 0);
  form.set("ONE", 1);
  ASSERT_EQ(db_append(&db), 0);
  ASSERT_EQ(db_close(&db), 0);
  EXPECT_EQ(db_grow_ahead(&db), 1) << "closed";
  Database again{};
  ASSERT_EQ(db_open(&again, &form.f, (base + ".xyz").c_str(), DB_OPEN_READ_WRITE), 0);
  EXPECT_EQ(db_grow_ahead(&again), 1) << "opened, not made";
  EXPECT_EQ(db_close(&again), 0);
}

}  // namespace
