// dbbrowse run headless on databases written here: the title line, moving in
// key order, first and last, the list (scrolling, Enter, a click), find
// (at or after the values, a value of the wrong type, nothing found, Esc),
// editing (a field saved, a key changed moving the record, Esc, a click on
// a field), new records, deleting, an empty database, a missing or
// unfitting form, bad arguments, no terminal, and read-only databases (by
// choice, by file or by directory) left as they were while every change is
// tried. After each change the files are read back and checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using zol_test::ScratchDir;
using zol_test::screen_line;

const std::string kProgram = std::string(ZOL_BINARY_DIR) + "/dbbrowse/dbbrowse";
const std::string kDbtool = std::string(ZOL_BINARY_DIR) + "/tools/dbtool/dbtool";

struct Row {
  std::string city;
  std::string name;
  int amount;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.city << ", " << r.name << ", " << r.amount << "}";
}

const char* const kCities[] = {"Bonn", "Aachen", "Koeln", "Ulm", "Essen"};

// 40 records: five cities, amounts that repeat within a city.
std::vector<Row> rows() {
  std::vector<Row> v;
  for (int i = 0; i < 40; ++i) v.push_back({kCities[i % 5], "N" + std::to_string(100 + i), (i * 37) % 50});
  return v;
}

// Indexes of rows in key order: CITY ascending, AMOUNT descending, record.
std::vector<int> key_order(const std::vector<Row>& r) {
  std::vector<int> o(r.size());
  for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<int>(i);
  std::stable_sort(o.begin(), o.end(), [&](int a, int b) {
    if (r[a].city != r[b].city) return r[a].city < r[b].city;
    return r[a].amount > r[b].amount;
  });
  return o;
}

void build_form(Form* f) {
  form_build_init(f, "Shop", 40, 6);
  form_build_field(f, "CITY", FT_STRING, 12, 2, 1);
  form_build_text(form_build_field(f, "NAME", FT_STRING, 10, 2, 2), "New");
  form_build_field(f, "AMOUNT", FT_LONG, 6, 2, 3);
}

class DbbrowseTest : public ::testing::Test {
 protected:
  ScratchDir dir{"dbbrowse"};
  std::vector<Row> data = rows();
  std::vector<int> order = key_order(data);

  // The database "shop" of the rows, and its form SHOP.CFO beside it.
  void make_db(const std::vector<Row>& r) {
    Form f{};
    build_form(&f);
    ASSERT_EQ(form_save(&f, (dir.path() / "SHOP.CFO").c_str()), 0);
    Database db{};
    const char* const key[] = {"CITY", "AMOUNT^", nullptr};
    ASSERT_EQ(db_create(&db, &f, (dir.path() / "shop").c_str(), 0, key), 0);
    for (const Row& row : r) {
      FieldValue v = fv_text(row.city.c_str());
      form_set_value(&f, 1, &v);
      v = fv_text(row.name.c_str());
      form_set_value(&f, 2, &v);
      v = fv_long(row.amount);
      form_set_value(&f, 3, &v);
      ASSERT_EQ(db_append(&db), 0);
    }
    ASSERT_EQ(db_close(&db), 0);
    form_free(&f);
  }

  zol_test::ProgramRun browse(const std::string& keys, const std::vector<std::string>& args = {"shop"}) {
    return zol_test::run_program(kProgram, args, dir.path(), keys);
  }

  // What the title line says of the record at place (0-based) in key order.
  std::string title_of(int place) const {
    const Row& r = data[static_cast<std::size_t>(order[static_cast<std::size_t>(place)])];
    return "record " + std::to_string(place + 1) + " of " + std::to_string(data.size()) + "   key " + r.city +
           ", " + std::to_string(r.amount);
  }
  const Row& at(int place) const { return data[static_cast<std::size_t>(order[static_cast<std::size_t>(place)])]; }

  // The rows of the database as stored, in key order, read back through the
  // engine; the tree and every entry against its record checked by dbtool.
  std::vector<Row> stored() {
    std::vector<Row> v;
    Form f{};
    EXPECT_EQ(form_load(&f, (dir.path() / "SHOP.CFO").c_str()), 0);
    Database db{};
    EXPECT_EQ(db_open(&db, &f, (dir.path() / "shop").c_str(), DB_OPEN_READ_ONLY), 0);
    int r = db_first(&db);
    for (; r == 0; r = db_next(&db)) {
      char text[16];
      FieldValue v1{}, v2{}, v3{};
      std::string city, name;
      v1.text = text;
      form_get_value(&f, 1, &v1);
      city = text;
      v2.text = text;
      form_get_value(&f, 2, &v2);
      name = text;
      form_get_value(&f, 3, &v3);
      while (!city.empty() && city.back() == ' ') city.pop_back();
      while (!name.empty() && name.back() == ' ') name.pop_back();
      v.push_back({city, name, v3.lval});
    }
    EXPECT_EQ(r, DB_NONE);
    db_close(&db);
    form_free(&f);
    const std::string check = "cd " + zol_test::shell_quote(dir.path().string()) + " && " +
                              zol_test::shell_quote(kDbtool) + " check shop --form SHOP >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << "dbtool check failed";
    return v;
  }
  // The rows in key order.
  static std::vector<Row> in_key_order(const std::vector<Row>& r) {
    std::vector<Row> v;
    for (int i : key_order(r)) v.push_back(r[static_cast<std::size_t>(i)]);
    return v;
  }
  // A place's title for a database of count records.
  static std::string title(int place, int count, const Row& r) {
    return "record " + std::to_string(place + 1) + " of " + std::to_string(count) + "   key " + r.city + ", " +
           std::to_string(r.amount);
  }
};

bool has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

TEST_F(DbbrowseTest, TitleLineAndMovingInKeyOrder) {
  make_db(data);
  // Each step and the place it must reach; moves past either end stay.
  const struct {
    const char* keys;
    int place;
  } steps[] = {{"", 0},         {"PgDn", 1},      {"PgDn", 2},       {"PgUp", 1},       {"Ctrl+PgDn", 39},
               {"PgDn", 39},    {"PgUp", 38},     {"Ctrl+PgUp", 0},  {"PgUp", 0},       {"Ctrl+End", 39},
               {"Ctrl+Home", 0}};
  std::string keys;
  for (const auto& s : steps) keys += std::string(s.keys) + " Dump ";
  auto r = browse(keys + "Esc");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), std::size(steps));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const std::string& s = r.screens[i];
    const int place = steps[i].place;
    EXPECT_TRUE(has(screen_line(s, 2), "Database shop   " + title_of(place))) << steps[i].keys << "\n" << s;
    EXPECT_TRUE(has(s, at(place).name)) << s;  // the record's own field in the form
  }
  EXPECT_TRUE(has(screen_line(r.screens[0], 24),
                  "PgDn/PgUp ^PgUp/^PgDn F2 list F3 find Enter edit Ins new Del delete Esc quit"))
      << r.screens[0];
}

TEST_F(DbbrowseTest, ListScrollsAndOpensByEnterOrClick) {
  make_db(data);
  // 18 lines: going down 20 scrolls the list so that place 20 is the last line.
  std::string keys = "F2 Dump";
  for (int i = 0; i < 20; ++i) keys += " Down";
  keys += " Dump Enter Dump";
  // A click on the list's fourth record line (screen row 8, counted from 0: 7).
  keys += " F2 Ctrl+PgUp MouseL:10,7 Dump";
  // Esc goes back to the record shown before.
  keys += " F2 Ctrl+PgDn Esc Dump Esc";
  auto r = browse(keys);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), 5u);
  const std::string& list = r.screens[0];
  EXPECT_TRUE(has(screen_line(list, 4), "CITY         AMOUNT")) << list;
  EXPECT_TRUE(has(screen_line(list, 5), at(0).city)) << list;
  // A line: the key fields as the form shows them, CITY 12 wide, AMOUNT 6.
  auto line_of = [&](int place) {
    char line[40];
    std::snprintf(line, sizeof line, "| %-12s %6d ", at(place).city.c_str(), at(place).amount);
    std::string s = line;
    return s.replace(0, 1, "\u2502");
  };
  EXPECT_TRUE(has(screen_line(list, 22), line_of(17))) << list;
  const std::string& scrolled = r.screens[1];
  EXPECT_TRUE(has(screen_line(scrolled, 22), line_of(20))) << scrolled;
  EXPECT_TRUE(has(screen_line(scrolled, 5), line_of(3))) << scrolled;
  EXPECT_TRUE(has(screen_line(r.screens[2], 2), title_of(20))) << r.screens[2];
  EXPECT_TRUE(has(screen_line(r.screens[3], 2), title_of(3))) << r.screens[3];
  EXPECT_TRUE(has(screen_line(r.screens[4], 2), title_of(3))) << r.screens[4];
}

TEST_F(DbbrowseTest, FindGoesToTheFirstRecordAtOrAfterTheValues) {
  make_db(data);
  // The first record of a city, of a city and an amount (descending: at or
  // after 30 is the first with 30 or less), between cities, past the end.
  int first_koeln = 0;
  while (at(first_koeln).city != "Koeln") ++first_koeln;
  int koeln_30 = first_koeln;
  while (at(koeln_30).city == "Koeln" && at(koeln_30).amount > 30) ++koeln_30;
  int after_c = 0;
  while (at(after_c).city < "C") ++after_c;
  const std::string keys = "F3 \"Koeln\" Enter Enter Dump "
                           "Ctrl+PgUp F3 \"Koeln\" Enter \"30\" Enter Dump "
                           "Ctrl+PgUp F3 \"C\" Enter Enter Dump "
                           "PgDn F3 \"Zz\" Enter Enter Dump Enter Dump "
                           "F3 Enter Dump "
                           "F3 \"Ulm\" Enter \"many\" Enter Dump Enter Esc Dump Esc";
  auto r = browse(keys);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), 8u);
  EXPECT_TRUE(has(screen_line(r.screens[0], 2), title_of(first_koeln))) << r.screens[0];
  EXPECT_TRUE(has(screen_line(r.screens[1], 2), title_of(koeln_30))) << r.screens[1];
  EXPECT_TRUE(has(screen_line(r.screens[2], 2), title_of(after_c))) << r.screens[2];
  // Nothing at or after: a notice, and the record shown before stays.
  EXPECT_TRUE(has(r.screens[3], "No record at or after these values.")) << r.screens[3];
  EXPECT_TRUE(has(screen_line(r.screens[4], 2), title_of(after_c + 1))) << r.screens[4];
  EXPECT_TRUE(has(r.screens[4], at(after_c + 1).name)) << r.screens[4];
  // An empty first value asks for nothing; the record stays.
  EXPECT_TRUE(has(screen_line(r.screens[5], 2), title_of(after_c + 1))) << r.screens[5];
  // A whole number field refuses a word, says what it takes and asks again;
  // Esc leaves the find with the record as it was.
  EXPECT_TRUE(has(r.screens[6], "AMOUNT takes a whole number.")) << r.screens[6];
  EXPECT_TRUE(has(screen_line(r.screens[7], 2), title_of(after_c + 1))) << r.screens[7];
  EXPECT_TRUE(has(r.screens[7], at(after_c + 1).name)) << r.screens[7];
}

// The form sits at column 21, row 10 of the screen; its fields from column
// 23 on, CITY on row 11, NAME on 12, AMOUNT on 13. Clicks count from 0.
const char* const kClickName = "MouseL:24,11";

TEST_F(DbbrowseTest, EditSavesAFieldWithF10) {
  make_db(data);
  // The text typed into the field is taken by F10 without Enter; the record
  // keeps its place (the key did not change) and reads back changed after
  // moving away and back.
  auto r = browse("PgDn Enter Dump Down Ctrl+End \"Zed\" F10 Dump PgDn PgUp Dump Esc");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), 3u);
  EXPECT_TRUE(has(screen_line(r.screens[0], 2), "Database shop   editing record 2 of 40")) << r.screens[0];
  EXPECT_TRUE(has(screen_line(r.screens[0], 24), "F10 save  Esc discard")) << r.screens[0];
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(has(screen_line(r.screens[i], 2), title_of(1))) << r.screens[i];
    EXPECT_TRUE(has(screen_line(r.screens[i], 12), "Zed ")) << r.screens[i];
    EXPECT_TRUE(has(screen_line(r.screens[i], 24), "Enter edit")) << r.screens[i];
  }
  std::vector<Row> want = data;
  want[static_cast<std::size_t>(order[1])].name = "Zed";
  EXPECT_EQ(stored(), in_key_order(want));
}

TEST_F(DbbrowseTest, KeyChangeMovesTheRecordInKeyOrder) {
  // From the first place to the last, from the last to the first, within a
  // city by the descending amount; the title, the neighbours and the files
  // follow.
  const struct {
    int from;          // place edited
    const char* keys;  // typed in the editor, from the first field
    Row row;           // the record afterwards (the name stays)
  } cases[] = {
      {0, "Ctrl+End \"Zurich\"", {"Zurich", "", -1}},
      {39, "Ctrl+End \"Aachen\" Down Down Ctrl+End \"99\"", {"Aachen", "", 99}},
      {5, "Down Down Ctrl+End \"0\"", {"", "", 0}},
  };
  for (const auto& c : cases) {
    data = rows();
    order = key_order(data);
    make_db(data);
    std::vector<Row> want = data;
    Row& changed = want[static_cast<std::size_t>(order[static_cast<std::size_t>(c.from)])];
    if (!c.row.city.empty()) changed.city = c.row.city;
    if (c.row.amount >= 0) changed.amount = c.row.amount;
    const Row after = changed;
    const std::vector<Row> sorted = in_key_order(want);
    const int to = static_cast<int>(std::find(sorted.begin(), sorted.end(), after) - sorted.begin());
    ASSERT_NE(to, c.from) << c.keys;
    std::string keys = "Ctrl+Home";
    for (int i = 0; i < c.from; ++i) keys += " PgDn";
    keys += std::string(" Enter ") + c.keys + " F10 Dump PgUp Dump PgDn PgDn Dump Esc";
    auto r = browse(keys);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GE(r.screens.size(), 3u);
    EXPECT_TRUE(has(screen_line(r.screens[0], 2), title(to, 40, after))) << c.keys << "\n" << r.screens[0];
    // The neighbours in the new order (a beep and the same record at either end).
    const int before = std::max(0, to - 1), next = std::min(39, before + 2);
    EXPECT_TRUE(has(screen_line(r.screens[1], 2), title(before, 40, sorted[before]))) << c.keys << "\n"
                                                                                       << r.screens[1];
    EXPECT_TRUE(has(screen_line(r.screens[2], 2), title(next, 40, sorted[next]))) << c.keys << "\n" << r.screens[2];
    EXPECT_EQ(stored(), sorted) << c.keys;
    fs::remove(dir.path() / "shop.cdb");
    fs::remove(dir.path() / "shop.cix");
  }
}

TEST_F(DbbrowseTest, EscDiscardsAndPgDnStaysInTheEditor) {
  make_db(data);
  const std::string data_before = zol_test::slurp(dir.path() / "shop.cdb");
  const std::string index_before = zol_test::slurp(dir.path() / "shop.cix");
  auto r = browse("Enter Down Ctrl+End \"Gone\" Enter PgDn Dump Esc Dump Ins \"Ulm\" Esc Dump Esc");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), 3u);
  EXPECT_TRUE(has(screen_line(r.screens[0], 2), "editing record 1 of 40")) << r.screens[0];
  EXPECT_TRUE(has(screen_line(r.screens[0], 12), "Gone")) << r.screens[0];
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(has(screen_line(r.screens[i], 2), title_of(0))) << r.screens[i];
    EXPECT_TRUE(has(screen_line(r.screens[i], 12), at(0).name)) << r.screens[i];
  }
  EXPECT_EQ(zol_test::slurp(dir.path() / "shop.cdb"), data_before);
  EXPECT_EQ(zol_test::slurp(dir.path() / "shop.cix"), index_before);
}

TEST_F(DbbrowseTest, NewRecordStartsFromTheFormsValuesAndEntersTheOrder) {
  make_db(data);
  // The form gives NAME "New" and AMOUNT 0, whatever record was shown.
  auto r = browse("Ctrl+PgDn Ins Dump Ctrl+End \"Essen\" Down Down Ctrl+End \"44\" F10 Dump PgUp Dump "
                  "F5 Ctrl+End \"Bonn\" F10 Dump Esc");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), 4u);
  EXPECT_TRUE(has(screen_line(r.screens[0], 2), "Database shop   new record")) << r.screens[0];
  EXPECT_TRUE(has(screen_line(r.screens[0], 12), "New       ")) << r.screens[0];
  EXPECT_TRUE(has(screen_line(r.screens[0], 13), "     0")) << r.screens[0];
  std::vector<Row> want = data;
  want.push_back({"Essen", "New", 44});
  std::vector<Row> sorted = in_key_order(want);
  const int essen = static_cast<int>(std::find(sorted.begin(), sorted.end(), want.back()) - sorted.begin());
  EXPECT_TRUE(has(screen_line(r.screens[1], 2), title(essen, 41, want.back()))) << r.screens[1];
  EXPECT_TRUE(has(screen_line(r.screens[2], 2), title(essen - 1, 41, sorted[essen - 1]))) << r.screens[2];
  // A second new record with an equal key to none and amount 0: last of Bonn.
  want.push_back({"Bonn", "New", 0});
  sorted = in_key_order(want);
  const int bonn = static_cast<int>(std::find(sorted.begin(), sorted.end(), want.back()) - sorted.begin());
  EXPECT_TRUE(has(screen_line(r.screens[3], 2), title(bonn, 42, want.back()))) << r.screens[3];
  EXPECT_EQ(stored(), sorted);
}

TEST_F(DbbrowseTest, DeleteAsksAndShowsTheNextRecord) {
  make_db(data);
  // No keeps the record; yes deletes it and shows the one that followed; at
  // the end the one before.
  auto r = browse("PgDn Del Dump n Dump Del y Dump Ctrl+PgDn F8 y Dump Esc");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), 4u);
  EXPECT_TRUE(has(r.screens[0], "Delete this record (Y/N)?")) << r.screens[0];
  EXPECT_TRUE(has(screen_line(r.screens[1], 2), title_of(1))) << r.screens[1];
  std::vector<Row> want = data;
  EXPECT_TRUE(has(screen_line(r.screens[2], 2), title(1, 39, at(2)))) << r.screens[2];
  EXPECT_TRUE(has(r.screens[2], at(2).name)) << r.screens[2];
  EXPECT_TRUE(has(screen_line(r.screens[3], 2), title(37, 38, at(38)))) << r.screens[3];
  std::vector<Row> sorted = in_key_order(data);
  sorted.erase(sorted.begin() + 39);
  sorted.erase(sorted.begin() + 1);
  EXPECT_EQ(stored(), sorted);
}

// A database whose tree the checker refuses (one sibling link of a leaf
// damaged: opening reads page 0 and the last page only) is browsed, but an
// edit of a field outside the key and a delete write nothing: each notice
// keeps its line and names the reason below it, and no byte is written (the
// run would end at the first write).
TEST_F(DbbrowseTest, DamagedTreeRefusesSaveAndDeleteWithTheReason) {
  // Texts stored blank-padded, as an import and the editor store them, so
  // that an edit of NAME leaves the key's bytes as they are and the entry
  // where it is: the record's bytes are the only change.
  data.clear();
  for (int i = 0; i < 400; ++i) {
    std::string city = kCities[i % 5];
    city.resize(12, ' ');
    data.push_back({city, "N" + std::to_string(100 + i), (i * 37) % 50});
  }
  order = key_order(data);
  make_db(data);
  const fs::path cdb = dir.path() / "shop.cdb", cix = dir.path() / "shop.cix";
  const std::string good = zol_test::slurp(cix), data_before = zol_test::slurp(cdb);
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(good[at + static_cast<std::size_t>(i)]);
    return v;
  };
  auto link_of = [](std::uint32_t page, int offset) { return DB_INDEX_HEADER + static_cast<std::size_t>(page) * 1024 + offset; };
  const std::uint32_t first = u32(DB_INDEX_HEADER + 10);
  const std::uint32_t second = u32(link_of(first, 8));
  ASSERT_NE(second, 0u);  // more than one leaf
  ASSERT_EQ(u32(link_of(second, 4)), first);
  const struct {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    const char* count;  // the records the walk along the right links reaches
  } cases[] = {
      {"the leaf chain cut after the first leaf", link_of(first, 8), 0, nullptr},
      {"the second leaf's left link to itself", link_of(second, 4), second, "of 400"},
  };
  // The notice's line, then the reason on the lines below it.
  auto reason_below = [](const std::string& screen, const std::string& line) {
    const std::size_t at = screen.find(line);
    if (at == std::string::npos) return false;
    const std::string rest = screen.substr(screen.find('\n', at));
    return rest.find("shop.cix: the index tree is damaged (page ") != std::string::npos &&
           rest.find("rule 10 broken") != std::string::npos && rest.find("nothing was written") != std::string::npos;
  };
  for (const auto& c : cases) {
    std::string index = good;
    for (int i = 0; i < 4; ++i) index[c.at + static_cast<std::size_t>(i)] = static_cast<char>((c.value >> (8 * i)) & 0xFF);
    {
      std::FILE* f = std::fopen(cix.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(index.data(), 1, index.size(), f), index.size());
      std::fclose(f);
    }
    // The engine's first write would end the program (the fault limit): the
    // run ends normally only when nothing is written at all.
    auto r = zol_test::run_program(kProgram, {"shop"}, dir.path(),
                                   "Enter Down Ctrl+End \"Zed\" F10 Dump Enter Esc Dump Del y Dump Enter Dump Esc",
                                   {"ZOL_FAULT_WRITES=1"});
    ASSERT_EQ(r.status, 0) << c.what << r.out;
    ASSERT_GE(r.screens.size(), 4u) << c.what;
    EXPECT_TRUE(reason_below(r.screens[0], "The record could not be saved; the values stay in the form."))
        << c.what << "\n" << r.screens[0];
    EXPECT_TRUE(reason_below(r.screens[2], "The record could not be deleted.")) << c.what << "\n" << r.screens[2];
    for (int k : {1, 3}) {
      const std::string& shot = r.screens[static_cast<std::size_t>(k)];
      EXPECT_TRUE(has(screen_line(shot, 2), "record 1 " + std::string(c.count ? c.count : ""))) << c.what << shot;
      EXPECT_TRUE(has(shot, at(0).name)) << c.what << "\n" << shot;  // the record as stored
    }
    EXPECT_EQ(zol_test::slurp(cdb), data_before) << c.what;
    EXPECT_EQ(zol_test::slurp(cix), index) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "shop.cjn")) << c.what;
  }
}

TEST_F(DbbrowseTest, ClickOnAFieldEditsFromThatField) {
  make_db(data);
  auto r = browse(std::string(kClickName) + " Dump Ctrl+End \"Clicked\" F10 Dump Esc");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_TRUE(has(screen_line(r.screens[0], 2), "editing record 1 of 40")) << r.screens[0];
  EXPECT_TRUE(has(screen_line(r.screens[1], 2), title_of(0))) << r.screens[1];
  std::vector<Row> want = data;
  want[static_cast<std::size_t>(order[0])].name = "Clicked";
  EXPECT_EQ(stored(), in_key_order(want));
}

TEST_F(DbbrowseTest, EmptyDatabase) {
  make_db({});
  // Nothing to edit or delete (a beep each); a new record is the first.
  auto r = browse("Dump PgDn PgUp Ctrl+PgDn F2 Dump F3 \"Bonn\" Enter Enter Dump Enter "
                  "Enter Del Dump Ins Ctrl+End \"Ulm\" F10 Dump Del y Dump Esc");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_GE(r.screens.size(), 6u);
  for (int i : {0, 1, 3, 5})
    EXPECT_TRUE(has(screen_line(r.screens[i], 2), "Database shop   no records")) << r.screens[i];
  EXPECT_TRUE(has(r.screens[2], "No record at or after these values.")) << r.screens[2];
  EXPECT_TRUE(has(screen_line(r.screens[4], 2), "record 1 of 1   key Ulm, 0")) << r.screens[4];
  // Deleting the last record shows the form's own values again.
  EXPECT_TRUE(has(screen_line(r.screens[5], 12), "New ")) << r.screens[5];
  EXPECT_EQ(stored(), std::vector<Row>{});
}

TEST_F(DbbrowseTest, FormAndArgumentsRefusedBeforeTheScreen) {
  make_db(data);
  Form other{};
  form_build_init(&other, "Other", 40, 6);
  form_build_field(&other, "CITY", FT_STRING, 12, 2, 1);
  ASSERT_EQ(form_save(&other, (dir.path() / "SHORT.CFO").c_str()), 0);
  form_free(&other);
  fs::copy_file(dir.path() / "shop.cdb", dir.path() / "other.cdb");
  fs::copy_file(dir.path() / "shop.cix", dir.path() / "other.cix");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"other"}, "dbbrowse: other.CFO: no such form beside the database or by the form search; give one with --form"},
      {{"other", "--form", "SHORT"}, "dbbrowse: SHORT: records of 12 bytes, the database's have"},
      {{"shop", "--form", "MISSING"}, "dbbrowse: MISSING: cannot load the form"},
      {{"nothing"}, "dbbrowse: "},
      {{}, "dbbrowse: give the database to browse"},
      {{"shop", "--bogus"}, "dbbrowse: unknown option --bogus"},
      {{"shop", "other"}, "dbbrowse: one database only"},
      {{"shop", "--form"}, "dbbrowse: the option --form needs a form name"},
  };
  for (const auto& c : cases) {
    auto r = browse("Esc", c.args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << r.out;
    EXPECT_TRUE(r.screens.empty() || r.screens[0].empty()) << c.says;
  }
  // With the right form named, the other database browses.
  auto r = browse("Esc", {"other", "--form", "SHOP"});
  EXPECT_EQ(r.status, 0) << r.out;
  // A new session has no terminal; without a key script there is nobody to
  // browse.
  const fs::path said = dir.path() / "said";
  const std::string cmd = "cd " + zol_test::shell_quote(dir.path().string()) +
                          " && env -u ZOL_KEYS -u ZOL_KEYS_FILE setsid -w " + zol_test::shell_quote(kProgram) +
                          " shop </dev/null >" + zol_test::shell_quote(said.string()) + " 2>&1";
  const int st = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
  EXPECT_EQ(zol_test::slurp(said), "dbbrowse: a terminal is needed (or a key script in ZOL_KEYS)\n");
}

// While another program writes the database it is not browsed for
// writing: one line says who holds it, before any screen. While other
// programs read it, it is browsed for writing, and a change is refused
// while they keep reading (their lock for the whole of their run); the
// files keep their bytes.
TEST_F(DbbrowseTest, DatabaseOtherProgramsHoldIsBrowsedAsTheyAllow) {
  make_db(data);
  DbLockHold held;
  std::uint8_t why = 0;
  ASSERT_EQ(held.take((dir.path() / "shop.cix").c_str(), DB_LOCK_EXCLUSIVE, &why), 0);
  auto r = browse("Esc");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "dbbrowse: shop is open for writing by another program\n");
  EXPECT_TRUE(r.screens.empty() || r.screens[0].empty());
  ASSERT_EQ(held.take((dir.path() / "shop.cix").c_str(), DB_LOCK_SHARED, &why), 0);
  const std::string cdb = zol_test::slurp(dir.path() / "shop.cdb");
  const std::string cix = zol_test::slurp(dir.path() / "shop.cix");
  r = zol_test::run_program(kProgram, {"shop"}, dir.path(), "Del Y Dump Enter Esc", {"ZOL_LOCK_WAIT_MS=100"});
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_FALSE(r.screens.empty());
  EXPECT_FALSE(has(r.screens[0], "read-only")) << r.screens[0];
  EXPECT_TRUE(has(r.screens[0], "could not be deleted")) << r.screens[0];
  EXPECT_EQ(zol_test::slurp(dir.path() / "shop.cdb"), cdb);
  EXPECT_EQ(zol_test::slurp(dir.path() / "shop.cix"), cix);
}

// A database opened read only, because the user asked or because its files
// or its directory cannot be written, is browsed, and every change is
// refused with a notice that says why; the files keep their bytes and
// times and the directory gets no file. As root, the run drops to an
// unprivileged user so that the permissions hold.
TEST_F(DbbrowseTest, ReadOnlyRefusesEveryChangeAndWritesNothing) {
  using fs::perms;
  const perms ro = perms::owner_read | perms::group_read | perms::others_read;
  const perms rw = ro | perms::owner_write | perms::group_write | perms::others_write;
  const perms x = perms::owner_exec | perms::group_exec | perms::others_exec;
  const struct {
    const char* what;
    bool flag;       // --read-only given
    perms data_file, index_file;
    perms directory;
    const char* why;
  } cases[] = {
      {"asked for", true, rw, rw, rw | x, "--read-only was given"},
      {"files", false, ro, ro, rw | x, "shop.cdb cannot be written"},
      {"index file", false, rw, ro, rw | x, "shop.cix cannot be written"},
      {"directory", false, rw, rw, ro | x, "its directory takes no new files"},
      {"everything", false, ro, ro, ro | x, "shop.cdb cannot be written"},
  };
  // Browsing works; editing (Enter, F4, a click), a new record (Ins, F5) and
  // deleting (Del, F8) each give the notice, closed with Enter.
  const std::string keys = "Ctrl+PgDn F2 Up Enter F3 \"Ulm\" Enter Enter Dump Enter Dump Enter F4 Enter " +
                           std::string(kClickName) + " Enter Ins Dump Enter F5 Enter Del Dump Enter F8 Enter Dump Esc";
  for (const auto& c : cases) {
    make_db(data);
    const fs::path cdb = dir.path() / "shop.cdb", cix = dir.path() / "shop.cix";
    const std::string data_before = zol_test::slurp(cdb), index_before = zol_test::slurp(cix);
    fs::permissions(cdb, c.data_file);
    fs::permissions(cix, c.index_file);
    fs::permissions(dir.path() / "SHOP.CFO", ro);
    struct stat before_d {}, before_i {};
    ASSERT_EQ(stat(cdb.c_str(), &before_d), 0);
    ASSERT_EQ(stat(cix.c_str(), &before_i), 0);
    std::vector<std::string> listing_before;
    for (const auto& e : fs::directory_iterator(dir.path())) listing_before.push_back(e.path().filename());
    std::sort(listing_before.begin(), listing_before.end());
    // The screens go elsewhere: the directory takes no file.
    ScratchDir out("dbbrowse_out");
    fs::permissions(out.path(), perms::all);
    fs::permissions(dir.path(), c.directory);
    const std::string dump = (out.path() / "screens").string();
    // The unprivileged user may not reach the build tree: it runs a copy.
    std::string program = kProgram;
    if (geteuid() == 0) {
      program = (out.path() / "dbbrowse").string();
      fs::copy_file(kProgram, program);
    }
    std::string cmd = "cd " + zol_test::shell_quote(dir.path().string()) + " && env ZOL_KEYS=" +
                      zol_test::shell_quote(keys) + " ZOL_SCREEN_DUMP=" + zol_test::shell_quote(dump) + " " +
                      zol_test::shell_quote(program) + " shop" + (c.flag ? " --read-only" : "") + " >/dev/null 2>&1";
    if (geteuid() == 0) cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " + zol_test::shell_quote(cmd);
    const int st = std::system(cmd.c_str());
    fs::permissions(dir.path(), perms::owner_all, fs::perm_options::add);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.what << " " << st;
    const std::string screens = zol_test::slurp(dump);
    std::vector<std::string> shots;
    for (std::size_t pos = 0; pos < screens.size();) {
      std::size_t end = screens.find("----\n", pos);
      if (end == std::string::npos) end = screens.size();
      shots.push_back(screens.substr(pos, end - pos));
      pos = end + 5;
    }
    ASSERT_GE(shots.size(), 5u) << c.what;
    EXPECT_TRUE(has(screen_line(shots[0], 2), "Database shop (read only)   record ")) << shots[0];
    EXPECT_TRUE(has(shots[0], "key Ulm")) << shots[0];
    const std::string said = std::string("The database is open read-only: ") + c.why + ".";
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(has(shots[static_cast<std::size_t>(k)], said)) << c.what << "\n" << shots[k];
    EXPECT_TRUE(has(screen_line(shots[4], 2), "key Ulm")) << shots[4];  // the record as it was
    EXPECT_EQ(zol_test::slurp(cdb), data_before) << c.what;
    EXPECT_EQ(zol_test::slurp(cix), index_before) << c.what;
    struct stat after_d {}, after_i {};
    ASSERT_EQ(stat(cdb.c_str(), &after_d), 0);
    ASSERT_EQ(stat(cix.c_str(), &after_i), 0);
    EXPECT_EQ(after_d.st_mtim.tv_sec, before_d.st_mtim.tv_sec) << c.what;
    EXPECT_EQ(after_d.st_mtim.tv_nsec, before_d.st_mtim.tv_nsec) << c.what;
    EXPECT_EQ(after_i.st_mtim.tv_sec, before_i.st_mtim.tv_sec) << c.what;
    EXPECT_EQ(after_i.st_mtim.tv_nsec, before_i.st_mtim.tv_nsec) << c.what;
    std::vector<std::string> listing_after;
    for (const auto& e : fs::directory_iterator(dir.path())) listing_after.push_back(e.path().filename());
    std::sort(listing_after.begin(), listing_after.end());
    EXPECT_EQ(listing_after, listing_before) << c.what;
    for (const fs::path& f : {cdb, cix, dir.path() / fs::path("SHOP.CFO")}) fs::permissions(f, rw);
    fs::remove(cdb);
    fs::remove(cix);
  }
}

// dbtool dump, dbtool find and dbbrowse --read-only (headless, stepping
// through the records) run again and again beside a writer in another
// process that saves 150 times, each save giving every record the save's
// number as its AMOUNT (a key part: every entry moves) and "s" and the
// number as its NAME. Every run succeeds, and everything it shows is of one
// save: a dump or a find lists the records of one save, every screen shows
// a record whose NAME and AMOUNT agree, of 20; the list of records and the
// find step past saves too.
TEST_F(DbbrowseTest, ReadersBesideASavingWriterShowCommittedSaves) {
  constexpr int RECORDS = 20, SAVES = 150;
  std::vector<Row> start;
  for (int i = 0; i < RECORDS; ++i) start.push_back({"C" + std::to_string(10 + i), "s0", 0});
  make_db(start);
  std::fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  // A loaded machine may stretch a save or a dump: the locks wait long
  // enough for that here, so that only a fault fails a run.
  const std::vector<std::string> env = {"ZOL_LOCK_WAIT_MS=10000"};
  if (writer == 0) {
    db_lock_wait_limit(10000);
    Form f{};
    build_form(&f);
    Database db{};
    if (db_open(&db, &f, (dir.path() / "shop").c_str()) != 0) _exit(2);
    for (int s = 1; s <= SAVES; ++s) {
      for (std::int32_t rec = 0; rec < RECORDS; ++rec) {
        if (db_read(&db, rec) != 0) _exit(3);
        const std::string name = "s" + std::to_string(s);
        FieldValue v = fv_text(name.c_str());
        form_set_value(&f, 2, &v);
        v = fv_long(s);
        form_set_value(&f, 3, &v);
        if (db_update(&db, rec) != 0) _exit(4);
      }
      if (db_commit(&db) != 0) _exit(5);
      timespec pause{0, 2'000'000};  // the user's steps between saves
      nanosleep(&pause, nullptr);
    }
    _exit(db_close(&db) == 0 ? 0 : 6);
  }
  // The save a listing is of: every line's NAME is "s" and its AMOUNT; -1
  // when not.
  auto listing_save = [](const std::string& out, int lines) {
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);  // the header
    int n = 0, save = -1;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string city, name;
      int amount = -1;
      f >> city >> name >> amount;
      if (name != "s" + std::to_string(amount) || (save >= 0 && amount != save)) return -1;
      save = amount;
      ++n;
    }
    return n == lines ? save : -1;
  };
  std::string keys;
  for (int i = 0; i < 12; ++i) keys += "PgDn Dump ";
  keys += "F2 Down Down Down Dump Esc ";  // the list steps too
  keys += "F3 \"C15\" Enter Enter Dump Esc";  // and the find
  std::set<int> seen;
  int runs = 0, status = -1;
  for (bool done = false; !done;) {
    done = waitpid(writer, &status, WNOHANG) == writer;
    auto r = zol_test::run_program(kDbtool, {"dump", "shop"}, dir.path(), "", env);
    ASSERT_EQ(r.status, 0) << r.out;
    const int dumped = listing_save(r.out, RECORDS);
    EXPECT_GE(dumped, 0) << r.out;
    seen.insert(dumped);
    r = zol_test::run_program(kDbtool, {"find", "shop", "C15"}, dir.path(), "", env);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_GE(listing_save(r.out, 1), 0) << r.out;
    r = zol_test::run_program(kProgram, {"shop", "--read-only"}, dir.path(), keys, env);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_GE(r.screens.size(), 13u);
    EXPECT_TRUE(has(r.screens[12], "Records")) << r.screens[12];
    EXPECT_FALSE(has(r.screens[12], "Read failed")) << r.screens[12];
    ASSERT_GE(r.screens.size(), 14u);
    EXPECT_TRUE(has(r.screens[13], "   key C15, ")) << r.screens[13];
    for (int k = 0; k < 12; ++k) {
      const std::string& screen = r.screens[static_cast<std::size_t>(k)];
      EXPECT_FALSE(has(screen, "Read failed")) << screen;
      EXPECT_TRUE(has(screen, " of 20   key C")) << screen;
      // The title's key ends in the AMOUNT; the form's NAME line is "sN".
      const std::size_t key = screen.find("   key C");
      ASSERT_NE(key, std::string::npos) << screen;
      const int n = std::atoi(screen.c_str() + screen.find(", ", key) + 2);
      EXPECT_TRUE(has(screen, "\u2502 s" + std::to_string(n) + " ")) << screen;
    }
    ++runs;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(seen.size(), 2u) << runs << " runs";
  EXPECT_EQ(*seen.rbegin(), SAVES);
  std::printf("%d runs of each reader beside %d saves saw %zu of them\n", runs, SAVES, seen.size());
}

}  // namespace
