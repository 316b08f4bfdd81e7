// db_update and db_commit: a record rewritten in place keeps or moves its
// index entry with its key (ascending and descending key fields), a unique
// prefix taken by another record is refused with nothing written, a record
// whose entry was deleted is not updated, and a commit makes the change
// survive closing and reopening.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "db/db_lock.h"
#include "db/idx_page.h"
#include "edit_fixture.h"

namespace {

using namespace edit_fixture;

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Record numbers in key order: NAME ascending, AGE descending, number.
std::vector<int> key_order(const std::vector<Person>& v) {
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(v.size()); ++i) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return std::make_tuple(v[a].name, -v[a].age, a) < std::make_tuple(v[b].name, -v[b].age, b);
  });
  return order;
}

void expect_walk(Opened& o, const std::vector<Person>& v) {
  auto got = o.walk();
  auto order = key_order(v);
  ASSERT_EQ(got.size(), order.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, order[i]) << "place " << i;
    EXPECT_EQ(got[i].second, v[got[i].first]) << "record " << got[i].first;
  }
  EXPECT_EQ(o.check(), 0);
}

const std::vector<Person> FEW = {
    {"DAVIS", 30, "one"}, {"ADAMS", 40, "two"}, {"CLARK", 20, "three"}, {"BAKER", 50, "four"}, {"EVANS", 10, "five"}};

// Each case updates one record of FEW, commits, and the database read back
// (still open, and reopened) holds exactly the new values in key order.
TEST(DbUpdate, RewritesTheRecordAndMovesItsEntryWithTheKey) {
  struct Case {
    const char* what;
    int record;
    Person now;
  } cases[] = {
      {"same key, other note", 2, {"CLARK", 20, "changed"}},
      {"name moves it to the front", 4, {"AARON", 10, "five"}},
      {"name moves it to the end", 1, {"ZOLA", 40, "two"}},
      {"equal name, higher age goes before (descending)", 0, {"BAKER", 60, "one"}},
      {"equal name, lower age goes after (descending)", 0, {"BAKER", 5, "one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zol_test::ScratchDir dir("update");
    const std::string base = dir.file("people");
    write_db(base, FEW);
    std::vector<Person> want = FEW;
    want[c.record] = c.now;
    {
      Opened o(base);
      ASSERT_EQ(o.result(), 0);
      ASSERT_EQ(o.update(c.record, c.now), 0);
      EXPECT_EQ(o.db()->current_record, c.record);
      EXPECT_EQ(get_person(o.form()), c.now);
      // The cursor stands on the updated record's entry.
      std::int32_t at = -1;
      ASSERT_EQ(idx_cursor_record(o.db()->index, &at), 1);
      EXPECT_EQ(at, c.record);
      ASSERT_EQ(db_commit(o.db()), 0);
      expect_walk(o, want);
      ASSERT_EQ(db_read(o.db(), c.record), 0);
      EXPECT_EQ(get_person(o.form()), c.now);
    }
    Opened again(base);
    ASSERT_EQ(again.result(), 0);
    EXPECT_EQ(again.db()->record_count, 5);
    expect_walk(again, want);
  }
}

// With a unique NAME, a record may keep its own name (with another age) but
// not take another record's; the refusal leaves both files as they were.
// The files do not record uniqueness: the opener sets the prefix.
TEST(DbUpdate, UniquePrefixOfAnotherRecordIsRefused) {
  zol_test::ScratchDir dir("update_unique");
  const std::string base = dir.file("people");
  write_db(base, FEW, 1);
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  o.db()->unique_prefix = 1;
  ASSERT_EQ(db_commit(o.db()), 0);
  const auto data = bytes(base + ".cdb"), index = bytes(base + ".cix");
  EXPECT_EQ(o.update(3, {"ADAMS", 50, "four"}), DB_DUPLICATE);
  EXPECT_EQ(o.update(3, {"EVANS", 1, "x"}), DB_DUPLICATE);
  ASSERT_EQ(db_commit(o.db()), 0);
  EXPECT_EQ(bytes(base + ".cdb"), data);
  EXPECT_EQ(bytes(base + ".cix"), index);
  expect_walk(o, FEW);

  std::vector<Person> want = FEW;
  want[3] = {"BAKER", 99, "own name"};
  ASSERT_EQ(o.update(3, want[3]), 0);
  want[1] = {"ABEL", 40, "free name"};
  ASSERT_EQ(o.update(1, want[1]), 0);
  ASSERT_EQ(db_commit(o.db()), 0);
  expect_walk(o, want);
}

// A record whose entry was deleted, one past the count and a read-only
// database are not updated; nothing changes.
TEST(DbUpdate, RecordWithoutEntryIsNotUpdated) {
  zol_test::ScratchDir dir("update_gone");
  const std::string base = dir.file("people");
  write_db(base, FEW);
  {
    Opened o(base);
    ASSERT_EQ(o.result(), 0);
    ASSERT_EQ(db_read(o.db(), 2), 0);
    ASSERT_EQ(db_delete(o.db(), 2), 0);
    ASSERT_EQ(db_commit(o.db()), 0);
  }
  const auto data = bytes(base + ".cdb"), index = bytes(base + ".cix");
  {
    Opened o(base);
    ASSERT_EQ(o.result(), 0);
    EXPECT_EQ(o.update(2, {"CLARK", 20, "back?"}), 1);
    EXPECT_EQ(o.update(5, {"NEW", 1, ""}), 1);
    EXPECT_EQ(o.update(-1, {"NEW", 1, ""}), 1);
    EXPECT_EQ(o.check(), 0);
  }
  EXPECT_EQ(bytes(base + ".cdb"), data);
  EXPECT_EQ(bytes(base + ".cix"), index);
  Opened ro(base, DB_OPEN_READ_ONLY);
  ASSERT_EQ(ro.result(), 0);
  EXPECT_EQ(ro.update(0, {"DAVIS", 31, "one"}), 1);
  EXPECT_EQ(db_commit(ro.db()), 1);
}

// An update of a record appended in the same session, before and after it
// reached the file, and appends made durable by db_commit without db_close.
TEST(DbUpdate, CommitKeepsAppendsAndUpdatesWithoutClose) {
  zol_test::ScratchDir dir("update_commit");
  const std::string base = dir.file("people");
  write_db(base, FEW);
  std::vector<Person> want = FEW;
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  want.push_back({"FOX", 33, "new"});
  ASSERT_EQ(o.append(want.back()), 0);
  want[5] = {"AAA", 33, "moved"};
  ASSERT_EQ(o.update(5, want[5]), 0);
  ASSERT_EQ(db_commit(o.db()), 0);
  // What the files hold now, while the writer stays open (and holds the
  // lock that keeps readers out): a copy of them, read.
  const std::string copy = dir.file("copy");
  for (const char* ext : {".cdb", ".cix"}) std::filesystem::copy_file(base + ext, copy + ext);
  Opened reader(copy, DB_OPEN_READ_ONLY);
  ASSERT_EQ(reader.result(), 0);
  EXPECT_EQ(reader.db()->record_count, 6);
  expect_walk(reader, want);
}


// Two databases opened for reading on the same files, and a writer beside
// them (a second open for writing is refused by the writer's lock,
// db_lock.h): each has a tree of its own, so closing one leaves the other
// working, and the writer's change waits for the readers. The writer that
// opens once both are gone saves without a journal left behind.
TEST(DbUpdate, SharedTreeSurvivesTheOtherDatabaseClosing) {
  zol_test::ScratchDir dir("update_shared");
  const std::string base = dir.file("people");
  write_db(base, FEW);
  std::vector<Person> want = FEW;
  {
    Opened writer(base);
    ASSERT_EQ(writer.result(), 0);
    Opened refused(base);
    EXPECT_EQ(refused.result(), 1);
    EXPECT_EQ(refused.db()->error, DB_ERR_LOCKED_WRITER);
  }
  auto first = std::make_unique<Opened>(base, DB_OPEN_READ_ONLY);
  Opened second(base, DB_OPEN_READ_ONLY);
  ASSERT_EQ(first->result(), 0);
  ASSERT_EQ(second.result(), 0);
  first.reset();
  expect_walk(second, want);
  {
    // A writer opens beside the reader, which holds its step: its change
    // is refused, and it reads its own tree.
    const int wait_before = db_lock_wait_limit(50);
    Opened blocked(base);
    ASSERT_EQ(blocked.result(), 0);
    EXPECT_EQ(blocked.update(0, {"AAA", 1, "refused"}), 1);
    EXPECT_EQ(blocked.db()->error, DB_ERR_LOCKED_READERS);
    expect_walk(blocked, want);
    db_lock_wait_limit(wait_before);
  }
  expect_walk(second, want);
  ASSERT_EQ(db_close(second.db()), 0);
  Opened writer(base);
  ASSERT_EQ(writer.result(), 0);
  want[0] = {"AAA", 1, "moved"};
  ASSERT_EQ(writer.update(0, want[0]), 0);
  want[4] = {"ZZZ", 2, "moved too"};
  ASSERT_EQ(writer.update(4, want[4]), 0);
  ASSERT_EQ(db_commit(writer.db()), 0);
  EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
  expect_walk(writer, want);
}


// A record whose stored AGE is wider than the form's field takes (the form
// would refuse it) still has the entry its stored bytes make: an update and
// a delete find that entry, whatever the form held before.
TEST(DbUpdate, StoredKeyValueTheFormRefusesIsFoundByUpdateAndDelete) {
  zol_test::ScratchDir dir("update_wide");
  const std::string base = dir.file("people");
  {
    Form wide{};
    form_build_init(&wide, "People", 40, 6);
    form_build_field(&wide, "NAME", FT_STRING, 10, 2, 2);
    form_build_field(&wide, "AGE", FT_LONG, 6, 2, 3);
    form_build_field(&wide, "NOTE", FT_STRING, 12, 2, 4);
    Database db{};
    ASSERT_EQ(db_create(&db, &wide, base.c_str(), 0, KEYS), 0);
    for (const Person& p : {Person{"ADAMS", 12345, "wide"}, Person{"BAKER", 30, "x"}, Person{"CLARK", 54321, "wide"}}) {
      set_person(&wide, p);
      ASSERT_EQ(db_append(&db), 0);
    }
    ASSERT_EQ(db_close(&db), 0);
    form_free(&wide);
  }
  Opened o(base);  // AGE of four digits
  ASSERT_EQ(o.result(), 0);
  ASSERT_EQ(db_read(o.db(), 1), 0);
  EXPECT_EQ(db_delete(o.db(), 0), 0);
  ASSERT_EQ(db_read(o.db(), 1), 0);
  EXPECT_EQ(db_update(o.db(), 2), 0);  // the form's values (BAKER's) given to record 2
  ASSERT_EQ(db_commit(o.db()), 0);
  EXPECT_EQ(o.check(), 0);
  const auto got = o.walk();
  ASSERT_EQ(got.size(), 2u);  // two BAKERs of 30, by record number
  EXPECT_EQ(got[0].first, 1);
  EXPECT_EQ(got[1].first, 2);
}

// A tree the checker refuses gets no byte written to either file, whatever
// the change: a field outside the key (which writes the data file alone),
// a key field, a new record, a deletion. Each damage is one sibling link of
// a leaf; db_change_reason names the index file and the checker's finding,
// and the files keep their bytes (no journal is left beside them).
TEST(DbUpdate, DamagedTreeGetsNoByteWrittenAndTheReasonNamed) {
  std::vector<Person> many;
  for (int i = 0; i < 300; ++i) many.push_back({"P" + std::to_string(1000 + (i * 37) % 300), i % 90, "n"});
  zol_test::ScratchDir dir("update_damaged");
  const std::string base = dir.file("people");
  write_db(base, many);
  const auto data = bytes(base + ".cdb"), good = bytes(base + ".cix");
  auto page_at = [](std::uint32_t page) { return static_cast<std::size_t>(DB_INDEX_HEADER) + page * 1024u; };
  const std::span<const std::uint8_t> p0(good.data() + DB_INDEX_HEADER, 26);
  ASSERT_GE(zol::get_u16(p0, HDR_HEIGHT), 2);  // more than one leaf
  const std::uint32_t first = zol::get_u32(p0, HDR_FIRST_LEAF);
  const std::uint32_t second = page_right(good.data() + page_at(first));
  ASSERT_NE(second, 0u);
  const std::uint32_t third = page_right(good.data() + page_at(second));
  ASSERT_NE(third, 0u);
  const struct {
    const char* what;
    std::uint32_t page;
    int offset;  // PG_LEFT or PG_RIGHT
    std::uint32_t value;
  } damages[] = {
      {"first leaf's right link cut", first, PG_RIGHT, 0},
      {"first leaf's right link skips a leaf", first, PG_RIGHT, third},
      {"second leaf's left link to itself", second, PG_LEFT, second},
      {"third leaf's left link skips a leaf", third, PG_LEFT, first},
  };
  const struct {
    const char* what;
    std::function<int(Opened&)> change;
  } changes[] = {
      {"a field outside the key", [](Opened& o) {
         const auto first_entry = o.walk().front();
         Person p = first_entry.second;
         p.note = "edited";
         return o.update(first_entry.first, p);
       }},
      {"a key field", [](Opened& o) {
         const auto first_entry = o.walk().front();
         Person p = first_entry.second;
         p.age += 1;
         return o.update(first_entry.first, p);
       }},
      {"a new record", [](Opened& o) { return o.append({"NEW", 5, "added"}); }},
      {"a deletion", [](Opened& o) { return db_delete(o.db(), o.walk().front().first); }},
  };
  for (const auto& d : damages) {
    auto damaged = good;
    zol::put_u32(std::span<std::uint8_t>(damaged.data() + page_at(d.page) + d.offset, 4), 0, d.value);
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(d.what) + ", " + c.what);
      write_bytes(base + ".cdb", data);
      write_bytes(base + ".cix", damaged);
      {
        Opened o(base);
        ASSERT_EQ(o.result(), 0);  // opening reads page 0 and the last page only
        EXPECT_EQ(c.change(o), 1);
        const std::string why = db_change_reason();
        EXPECT_EQ(why.rfind(o.db()->index->tree->path + std::string(": the index tree is damaged (page "), 0), 0u)
            << why;
        EXPECT_NE(why.find(" broken: "), std::string::npos) << why;
        EXPECT_NE(why.find("; nothing was written"), std::string::npos) << why;
      }
      EXPECT_EQ(bytes(base + ".cdb"), data);
      EXPECT_EQ(bytes(base + ".cix"), damaged);
      EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
    }
  }
  // The sound tree takes the same changes, and the reason is empty again.
  write_bytes(base + ".cix", good);
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  for (const auto& c : changes) {
    EXPECT_EQ(c.change(o), 0) << c.what;
    EXPECT_STREQ(db_change_reason(), "") << c.what;
  }
  EXPECT_EQ(db_commit(o.db()), 0);
  EXPECT_EQ(o.check(), 0);
}

}  // namespace
