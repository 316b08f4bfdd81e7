// Whole-program tests of dbfimport: argument and file errors with their
// messages and exit statuses, the key selection screen driven by key
// scripts in the headless backend, and imports whose data and index files
// are read back (record count, record bytes, key order, tree checker).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "db/db.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/index.h"
#include "dbf_fixture.h"
#include "e2e_support.h"
#include "forms/form.h"
#include "forms/form_build.h"

using dbf_fixture::Field;
using dbf_fixture::Table;
using e2e::Screen;

namespace {

// The table most tests import: every usable type, a memo field, a 10-letter
// name, a deleted record, blank and odd values, equal keys.
struct Row {
  std::string id, name, city, amount, born, active, cust;
  char deleted;
  // what the record must hold
  std::int32_t want_id;
  double want_amount;
  std::uint16_t want_day;
  std::uint8_t want_flag;
};

const std::vector<Field> kFields = {{"ID", 'N', 5},     {"NAME", 'C', 10},      {"CITY", 'C', 8},
                                    {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8},    {"ACTIVE", 'L', 1},
                                    {"NOTES", 'M', 10}, {"CUSTOMERNO", 'C', 6}};

const std::vector<Row> kRows = {
    {"    3", "Adler", "Berlin", "   12.50", "19911231", "T", "C00001", ' ', 3, 12.5, 33602, 1},
    {"   -1", "Zander", "Berlin", "  -12.50", "        ", "f", "C00002", '*', -1, -12.5, 366, 1},
    {"   42", "Meyer", "Aachen", "        ", "20000229", "N", "C00003", ' ', 42, 0.0, 36584, 0},
    {"     ", "Adler", "Aachen", "    0.10", "20010101", "?", "C00004", ' ', 0, 0.1, 36891, 1},
    {"   17", "Meyer", "Berlin", "  100.00", "19920301", "F", "C00005", ' ', 17, 100.0, 33663, 0},
    {"    8", "B\x81k\rer", "Kiel", "    1.00", "19911231", "Y", "C00006", ' ', 8, 1.0, 33602, 1},
    {"    9", "Meyer", "Berlin", "    2.00", "19911231", " ", "C00007", ' ', 9, 2.0, 33602, 1},
    {"   10", "adler", "Aachen", "    3.00", "20000229", "T", "C00008", ' ', 10, 3.0, 36584, 1},
};

// The summary of an import of the people table into out; missing is the
// line naming the records a --partial import lacks.
std::string people_summary(int records, const std::string& db = "out", const std::string& missing = "") {
  return std::to_string(records) + (records == 1 ? " record" : " records") + " imported into " + db + ".cdb and " +
         db + ".cix.\n" + missing +
         "Fields of the table not imported:\n  NOTES     a memo field\n";
}

Table people_table() {
  Table t;
  t.fields = kFields;
  t.version = 0x83;
  for (const Row& r : kRows) {
    t.records.push_back(dbf_fixture::record(
        t.fields, {r.id, r.name, r.city, r.amount, r.born, r.active, "         1", r.cust}));
    t.deleted.push_back(r.deleted);
  }
  return t;
}

// The form: the matching fields (one in small letters), a label and a
// field the table does not have, which keeps its initial value.
void people_form(Form* f) {
  form_build_init(f, "People", 60, 12);
  form_build_field(f, "ID", FT_LONG, 6, 2, 1);
  form_build_field(f, "NAME", FT_STRING, 10, 2, 2);
  form_build_field(f, "CITY", FT_STRING, 8, 2, 3);
  form_build_field(f, "AMOUNT", FT_DOUBLE, 10, 2, 4)->decimals = 2;
  form_build_field(f, "BORN", FT_DATE, 8, 2, 5)->style = DATE_DMY;
  form_build_field(f, "ACTIVE", FT_FLAG, 1, 2, 6)->style = FLAG_TRUE_FALSE;
  FormField* label = form_build_field(f, "", FT_TEXT, 5, 2, 7);
  form_build_list(label, "label");
  label->flags = FF_DISPLAY_ONLY;
  form_build_field(f, "customer", FT_STRING, 6, 2, 8);
  form_build_field(f, "EXTRA", FT_LONG, 4, 2, 9)->value.lval = 7;
}
constexpr int kPeopleRecord = 4 + 10 + 8 + 8 + 2 + 1 + 6 + 4;

std::string people_record(const Row& r) {
  std::vector<std::uint8_t> b(kPeopleRecord);
  std::span<std::uint8_t> s(b);
  zol::put_i32(s, 0, r.want_id);
  std::string name = r.name, city = r.city;
  name.resize(10, ' ');
  city.resize(8, ' ');
  std::memcpy(&b[4], name.data(), 10);
  std::memcpy(&b[14], city.data(), 8);
  zol::put_f64(s, 22, r.want_amount);
  zol::put_u16(s, 30, r.want_day);
  b[32] = r.want_flag;
  std::memcpy(&b[33], r.cust.data(), 6);
  zol::put_i32(s, 39, 7);
  return std::string(b.begin(), b.end());
}

// The names in dir that start with prefix.
std::vector<std::string> names_starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class DbfImport : public ::testing::Test {
 protected:
  void SetUp() override { dir = scratch.path().string(); }

  void write_table(const std::string& name, const Table& t) {
    ASSERT_TRUE(dbf_fixture::write_file(dir + "/" + name, dbf_fixture::bytes(t)));
  }
  void write_form(const std::string& name, void (*build)(Form*)) {
    Form f{};
    build(&f);
    ASSERT_EQ(form_save(&f, (dir + "/" + name).c_str()), 0);
    form_free(&f);
  }
  void write_people() {
    write_table("people.dbf", people_table());
    write_form("PEOPLE.CFO", people_form);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Record numbers of the database in index order, checking the tree on the
  // way (the checker must pass and hold every record).
  std::vector<std::int32_t> index_order(const std::string& db_name, const std::string& form) {
    std::vector<std::int32_t> order;
    Form f{};
    EXPECT_EQ(form_load(&f, path(form).c_str()), 0);
    Database db{};
    EXPECT_EQ(db_open(&db, &f, path(db_name).c_str()), 0);
    if (!db.open) {
      form_free(&f);
      return order;
    }
    IdxCheckResult check{};
    EXPECT_EQ(idx_check(db.index, true, &check), 0) << check.message;
    EXPECT_EQ(check.entries, static_cast<std::uint32_t>(db.record_count));
    for (int rc = idx_first(db.index); rc == 1; rc = idx_next(db.index)) {
      std::int32_t rec = -1;
      EXPECT_EQ(idx_cursor_record(db.index, &rec), 1);
      order.push_back(rec);
    }
    db_close(&db);
    form_free(&f);
    return order;
  }

  zol_test::ScratchDir scratch{"dbfimport_e2e"};
  std::string dir;
};

// A key script for the menu, built in order: pick(k) moves the highlight
// from where it stands to item k and picks it.
class Keys {
 public:
  Keys& pick(int to) {
    for (; current_ < to; ++current_) s_ += "Down ";
    for (; current_ > to; --current_) s_ += "Up ";
    s_ += "Enter ";
    return *this;
  }
  Keys& then(const std::string& tokens) {
    s_ += tokens + " ";
    return *this;
  }
  const std::string& str() const { return s_; }

 private:
  int current_ = 1;
  std::string s_;
};

// The three-character key marker of menu item k on a screen.
std::string marker(const Screen& s, int k) { return e2e::cells(s, 4, 3 + k, 3); }

void many_fields(Form* f) {
  form_build_init(f, "Many", 60, 24);
  for (int i = 1; i <= 22; ++i)
    form_build_field(f, ("F" + std::to_string(i)).c_str(), FT_STRING, 3, 2, i);
}

Table many_table(int n) {
  Table t;
  for (int i = 1; i <= n; ++i) t.fields.push_back({"F" + std::to_string(i), 'C', 3});
  t.records.push_back(std::string(3 * n, 'x'));
  return t;
}

}  // namespace

TEST_F(DbfImport, ArgumentAndFileErrors) {
  write_people();
  Table bad_version = people_table();
  bad_version.version = 0x04;
  write_table("v04.dbf", bad_version);
  bad_version.version = 0x30;
  write_table("v30.dbf", bad_version);
  ASSERT_TRUE(dbf_fixture::write_file(path("empty.dbf"), ""));
  ASSERT_TRUE(dbf_fixture::write_file(path("one.dbf"), "\x03"));
  write_table("f129.dbf", many_table(129));
  Table bad_length = people_table();
  bad_length.record_length = 99;
  write_table("reclen.dbf", bad_length);
  Table none;
  write_table("none.dbf", none);

  const std::string usage =
      "Usage: dbfimport <dBASE III+ database> <ZOL form name> <ZOL DB name>\n";
  const std::string not_dbase = "Not a dBASE III+ file\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, usage},
      {{"people", "PEOPLE"}, usage},
      {{"people", "PEOPLE", "db", "more"}, usage},
      {{"missing", "PEOPLE", "db"}, "Can't find that file!\n"},
      {{"people", "NOFORM", "db"}, "Can't open the ZOL form file (.CFO)\n"},
      {{"empty", "PEOPLE", "db"}, not_dbase},
      {{"one", "PEOPLE", "db"}, not_dbase},
      {{"v04", "PEOPLE", "db"}, not_dbase},
      {{"v30", "PEOPLE", "db"}, not_dbase},
      {{"f129", "PEOPLE", "db"},
       "The dBASE file contains more fields than is permitted in\n"
       "a ZOL database file.  128 are allowed, 129 have been found\n"
       "in the dBASE file.\n"},
      {{"reclen", "PEOPLE", "db"},
       "The dBASE file is damaged: its header gives records of 99 bytes,\n"
       "but its fields make records of a different length.\n"},
      {{"none", "PEOPLE", "db"}, "The dBASE file has no fields to import.\n"},
      // The form is looked at before the table's header.
      {{"empty", "NOFORM", "db"}, "Can't open the ZOL form file (.CFO)\n"},
  };
  for (const Case& c : cases) {
    e2e::Run r = e2e::run(dir, c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(e2e::exists(path("db.cdb")));
  }
}

// Without a terminal (a new session has none) and without a key script the
// menu cannot be run: the program says so and makes no files, while a run
// with --key needs no terminal.
TEST_F(DbfImport, MenuWithoutATerminalIsRefused) {
  write_people();
  const struct {
    std::string options;
    int status;
    std::string out;
    bool files;
  } cases[] = {
      {"", 1,
       "dbfimport needs a terminal for the key menu; give the key with --key to run without "
       "one.\n",
       false},
      {"--key NAME ", 0, people_summary(8, "db"), true},
  };
  for (const auto& c : cases) {
    const std::string out = path("out.txt");
    const std::string cmd = "cd " + e2e::quote(dir) + " && env -u ZOL_KEYS -u ZOL_KEYS_FILE setsid -w " +
                            e2e::quote(e2e::binary()) + " " + c.options + "people PEOPLE db </dev/null >" +
                            e2e::quote(out) + " 2>/dev/null";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st)) << c.options;
    EXPECT_EQ(WEXITSTATUS(st), c.status) << c.options;
    EXPECT_EQ(e2e::read_file(out), c.out) << c.options;
    EXPECT_EQ(e2e::exists(path("db.cdb")), c.files) << c.options;
    std::remove(path("db.cdb").c_str());
    std::remove(path("db.cix").c_str());
  }
}

// A scripted run that cannot read its script or write its screen dumps is
// refused before anything is drawn or made.
TEST_F(DbfImport, ScriptedRunRefusesWhatItCannotReadOrWrite) {
  write_people();
  const struct {
    std::string script;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {"Esc Bogus", {}, "key script: unknown token \"Bogus\"\n"},
      {"", {"ZOL_KEYS_FILE=missing.txt"}, "cannot read key script missing.txt\n"},
      {"PgUp Enter Esc Y", {"ZOL_SCREEN_DUMP=nodir/dump.txt"},
       "cannot write screen dumps to nodir/dump.txt\n"},
  };
  for (const auto& c : cases) {
    const e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "db"}, c.script, c.env);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_FALSE(e2e::exists(path("db.cdb"))) << c.err;
  }
}

TEST_F(DbfImport, TableNameGetsDbfExtensionFoundWithoutRegardToCase) {
  write_form("PEOPLE.CFO", people_form);
  for (const char* stored : {"data.dbf", "DATA.DBF"}) {
    write_table(stored, people_table());
    e2e::Run r = e2e::run(dir, {"DATA.TXT", "people", "db"}, "Esc y");
    EXPECT_EQ(r.status, 0) << stored;
    EXPECT_EQ(r.out, "") << stored;
    std::remove(path(stored).c_str());
  }
}

TEST_F(DbfImport, ScreenLayout) {
  write_people();
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "db"}, "Dump Esc y");
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 1u);
  const Screen& s = r.screens[0];
  EXPECT_NE(e2e::cells(s, 1, 1, 80).find("dBASE III to ZOL Database Import"), std::string::npos);
  EXPECT_NE(e2e::cells(s, 2, 3, 23).find("Index Selection"), std::string::npos);
  // The help window's interior starts at (26, 4).
  const char* help[] = {"Click on each field required as part of the database",
                        "key. Double click ('*' appears) makes the field be a",
                        "descending sort order field.  Note that field 1 is",
                        "the primary field in the key.  More than 16 fields",
                        "or fewer than 1 are not permitted.",
                        "",
                        "Each field appears in the menu as it is defined in",
                        "the dBASE database.  Note that MEMO fields are not",
                        "selectable as index fields for obvious reasons.",
                        "For each field, the type, length and floating point",
                        "precision (where appropriate) appears adjacent to",
                        "the field name.",
                        "",
                        "  Press PgUp to accept the selection or ESC to abort"};
  for (int i = 0; i < 14; ++i)
    EXPECT_EQ(rstrip(e2e::cells(s, 26, 4 + i, 53)), help[i]) << "help row " << i;
  const char* items[] = {"   ID       N   5 0", "   NAME     C  10", "   CITY     C   8",
                         "   AMOUNT   N   8 2", "   BORN     D   8", "   ACTIVE   L   1",
                         "   NOTES    M  10",  "   CUSTOMER C   6"};
  for (int k = 1; k <= 8; ++k)
    EXPECT_EQ(rstrip(e2e::cells(s, 4, 3 + k, 19)), items[k - 1]) << k;
}

TEST_F(DbfImport, PickCycleMarkers) {
  write_people();
  Keys keys;
  keys.pick(3).pick(1).then("Dump").pick(3).then("Dump").pick(3).then("Dump").pick(4).then(
      "Dump Esc y");
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "db"}, keys.str());
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 4u);
  EXPECT_EQ(marker(r.screens[0], 3), "01 ");
  EXPECT_EQ(marker(r.screens[0], 1), "02 ");
  EXPECT_EQ(marker(r.screens[1], 3), "01*");
  EXPECT_EQ(marker(r.screens[1], 1), "02 ");
  EXPECT_EQ(marker(r.screens[2], 3), "   ");
  EXPECT_EQ(marker(r.screens[2], 1), "01 ");
  EXPECT_EQ(marker(r.screens[3], 4), "02 ");
  EXPECT_EQ(marker(r.screens[3], 2), "   ");
  // The item texts behind the markers stay as they were.
  EXPECT_EQ(e2e::cells(r.screens[3], 7, 6, 16), "CITY     C   8  ");
  EXPECT_FALSE(e2e::exists(path("db.cdb")));
  EXPECT_FALSE(e2e::exists(path("db.cix")));
}

TEST_F(DbfImport, RemovingTheFirstKeyClosesTheGap) {
  write_people();
  Keys keys;
  keys.pick(1).pick(1).pick(2).pick(2).pick(3).then("Dump").pick(1).then("Dump Esc y");
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "db"}, keys.str());
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_EQ(marker(r.screens[0], 1), "01*");
  EXPECT_EQ(marker(r.screens[0], 2), "02*");
  EXPECT_EQ(marker(r.screens[0], 3), "03 ");
  EXPECT_EQ(marker(r.screens[1], 1), "   ");
  EXPECT_EQ(marker(r.screens[1], 2), "01*");
  EXPECT_EQ(marker(r.screens[1], 3), "02 ");
}

TEST_F(DbfImport, SeventeenthPickIsIgnoredAndTwentyItemsAreListed) {
  write_table("many.dbf", many_table(22));
  write_form("MANY.CFO", many_fields);
  Keys keys;
  for (int k = 1; k <= 17; ++k) keys.pick(k);
  keys.then("Dump").pick(5).then("Dump").pick(5).then("Dump").pick(17).then("Dump Esc y");
  e2e::Run r = e2e::run(dir, {"many", "MANY", "db"}, keys.str());
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 4u);
  const Screen& s = r.screens[0];
  for (int k = 1; k <= 20; ++k) {
    char want[4];
    std::snprintf(want, sizeof want, "%02d ", k);
    EXPECT_EQ(marker(s, k), k <= 16 ? std::string(want) : "   ") << k;
    EXPECT_EQ(rstrip(e2e::cells(s, 7, 3 + k, 4)), "F" + std::to_string(k)) << k;
  }
  EXPECT_EQ(e2e::cells(s, 7, 24, 3), "###");  // the frame below item 20
  EXPECT_EQ(marker(r.screens[1], 5), "05*");
  EXPECT_EQ(marker(r.screens[2], 5), "   ");
  EXPECT_EQ(marker(r.screens[2], 16), "15 ");
  EXPECT_EQ(marker(r.screens[2], 17), "   ");
  EXPECT_EQ(marker(r.screens[3], 17), "16 ");
}

TEST_F(DbfImport, PgUpWithoutKeysWarnsAndEscAsks) {
  write_people();
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "db"},
                   "PgUp Dump Enter Dump Esc Dump n Dump Enter Dump Esc y");
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 5u);
  const std::string warn = e2e::screen_text(r.screens[0]);
  EXPECT_NE(warn.find("Warning!"), std::string::npos);
  EXPECT_NE(warn.find("You must define at least one field for"), std::string::npos);
  EXPECT_NE(warn.find("the key for the file to be an indexed"), std::string::npos);
  EXPECT_NE(warn.find("database file."), std::string::npos);
  const std::string after = e2e::screen_text(r.screens[1]);
  EXPECT_EQ(after.find("Warning!"), std::string::npos);
  EXPECT_NE(after.find("Index Selection"), std::string::npos);
  EXPECT_NE(e2e::screen_text(r.screens[2]).find("Are you sure you wish to quit (Y/N)?"),
            std::string::npos);
  EXPECT_EQ(e2e::screen_text(r.screens[3]).find("Are you sure"), std::string::npos);
  // After N the selection goes on: Enter picks the current item.
  EXPECT_EQ(marker(r.screens[4], 1), "01 ");
  EXPECT_FALSE(e2e::exists(path("db.cdb")));
  EXPECT_FALSE(e2e::exists(path("db.cix")));
}

TEST_F(DbfImport, CtrlCAsksAsEscDoes) {
  write_people();
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "db"}, "Enter Ctrl+C Dump n Dump Ctrl+C y");
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_NE(e2e::screen_text(r.screens[0]).find("Are you sure you wish to quit (Y/N)?"),
            std::string::npos);
  EXPECT_EQ(e2e::screen_text(r.screens[1]).find("Are you sure"), std::string::npos);
  EXPECT_EQ(marker(r.screens[1], 1), "01 ");  // N kept the selection
  EXPECT_FALSE(e2e::exists(path("db.cdb")));
  EXPECT_FALSE(e2e::exists(path("db.cix")));
}

TEST_F(DbfImport, MemoItemCannotBePicked) {
  write_people();
  // NOTES is item 7, drawn on row 10; a click on it (cells from 0) is ignored,
  // and Down from item 6 goes past it to item 8.
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "db"},
                   "MouseL:8,9 Dump Down Down Down Down Down Down Enter Dump Esc y");
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_EQ(marker(r.screens[0], 7), "   ");
  EXPECT_EQ(marker(r.screens[1], 7), "   ");
  EXPECT_EQ(marker(r.screens[1], 8), "01 ");
}

TEST_F(DbfImport, OnlyMemoFieldsLeavePgUpEscAndClicks) {
  Table t;
  t.fields = {{"NOTES", 'M', 10}, {"MORE", 'M', 10}};
  t.records.push_back(std::string(20, ' '));
  write_table("memo.dbf", t);
  write_form("PEOPLE.CFO", people_form);
  e2e::Run r = e2e::run(dir, {"memo", "PEOPLE", "db"},
                        "Enter Down Dump PgUp Dump Enter MouseL:5,4 Dump n Esc y");
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 3u);
  EXPECT_EQ(marker(r.screens[0], 1), "   ");  // Enter and Down do nothing
  EXPECT_EQ(e2e::screen_text(r.screens[0]).find("Warning!"), std::string::npos);
  EXPECT_NE(e2e::screen_text(r.screens[1]).find("Warning!"), std::string::npos);
  // A click, even on an item, is taken like Esc.
  EXPECT_NE(e2e::screen_text(r.screens[2]).find("Are you sure you wish to quit (Y/N)?"),
            std::string::npos);
  EXPECT_FALSE(e2e::exists(path("db.cdb")));
}

TEST_F(DbfImport, ImportReadBack) {
  write_people();
  // CITY ascending, then NAME descending.
  Keys keys;
  keys.pick(3).pick(2).pick(2).then("PgUp");
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "out"}, keys.str());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, people_summary(8));

  const std::string cdb = e2e::read_file(path("out.cdb"));
  ASSERT_GE(cdb.size(), 62u);
  std::span<const std::uint8_t> h(reinterpret_cast<const std::uint8_t*>(cdb.data()), cdb.size());
  EXPECT_EQ(zol::get_u16(h, 56), kPeopleRecord);
  EXPECT_EQ(zol::get_u32(h, 58), kRows.size());
  ASSERT_EQ(cdb.size(), 62 + kRows.size() * kPeopleRecord);
  for (std::size_t i = 0; i < kRows.size(); ++i)
    EXPECT_EQ(cdb.substr(62 + i * kPeopleRecord, kPeopleRecord), people_record(kRows[i]))
        << "record " << i;

  const std::string cix = e2e::read_file(path("out.cix"));
  ASSERT_GE(cix.size(), 192u);
  EXPECT_EQ(cix.substr(62, 16), "CITY    NAME    ");
  EXPECT_EQ(static_cast<unsigned char>(cix[190]) | static_cast<unsigned char>(cix[191]) << 8, 2);

  // City ascending, name descending (bytes, so "adler" before "Meyer"),
  // equal keys by record number.
  std::vector<std::int32_t> want(kRows.size());
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::int32_t>(i);
  std::stable_sort(want.begin(), want.end(), [](std::int32_t a, std::int32_t b) {
    const Row &x = kRows[a], &y = kRows[b];
    if (x.city != y.city) return x.city < y.city;
    return x.name > y.name;
  });
  EXPECT_EQ(want, (std::vector<std::int32_t>{7, 2, 3, 1, 4, 6, 0, 5}));
  EXPECT_EQ(index_order("out", "PEOPLE.CFO"), want);
}

TEST_F(DbfImport, EmptyTableMakesAnEmptyDatabase) {
  Table t = people_table();
  t.records.clear();
  t.deleted.clear();
  write_table("people.dbf", t);
  write_form("PEOPLE.CFO", people_form);
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "out"}, "Enter PgUp");
  ASSERT_EQ(r.status, 0);
  const std::string cdb = e2e::read_file(path("out.cdb"));
  ASSERT_EQ(cdb.size(), 62u);
  EXPECT_EQ(cdb.substr(58, 4), std::string(4, '\0'));
  EXPECT_TRUE(index_order("out", "PEOPLE.CFO").empty());
}

// A table that ends before its record count makes no database unless the
// user asks with --partial; then the complete records are in it and the
// summary names the ones missing.
TEST_F(DbfImport, ShortTableWritesWhatItHoldsOnlyWithPartial) {
  Table t = people_table();
  t.record_count = 5;
  t.records.resize(3);
  t.eof_byte = false;
  t.after = " 12";  // the start of a fourth record
  write_table("people.dbf", t);
  write_form("PEOPLE.CFO", people_form);
  const std::string ended = "The dBASE file ended after 3 of its 5 records.\n";
  e2e::Run r = e2e::run(dir, {"people", "PEOPLE", "out"}, "Enter PgUp");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, ended +
                       "The database out was not written; a database of that name is as it was.\n"
                       "With --partial the records that could be read are written to a new database.\n");
  EXPECT_FALSE(e2e::exists(path("out.cdb")));
  EXPECT_FALSE(e2e::exists(path("out.cix")));

  r = e2e::run(dir, {"--partial", "people", "PEOPLE", "out"}, "Enter PgUp");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, ended + people_summary(3, "out", "Records 4 and 5 of the table are missing from the database.\n"));
  const std::string cdb = e2e::read_file(path("out.cdb"));
  ASSERT_EQ(cdb.size(), 62u + 3 * kPeopleRecord);
  EXPECT_EQ(cdb[58], 3);
  // Keyed by ID: -1, 3, 42.
  EXPECT_EQ(index_order("out", "PEOPLE.CFO"), (std::vector<std::int32_t>{1, 0, 2}));
}

// Tables that end early or are damaged, at a few cut points of each kind:
// over a good database of that name the import writes nothing and that
// database stays byte for byte, with or without --partial and with the
// screen or without; onto a new name with --partial the records read make
// the database and the summary names the rest.
TEST_F(DbfImport, TableNotReadWholeNeverReplacesADatabase) {
  write_form("PEOPLE.CFO", people_form);
  const std::string good = dbf_fixture::bytes(people_table());
  const std::size_t header = 33 + 32 * kFields.size();
  Table probe = people_table();
  ASSERT_EQ(good.size(), header + kRows.size() * (1 + probe.records[0].size()) + 1);
  const std::size_t rec = 1 + probe.records[0].size();
  auto with_count = [&](long n) {
    Table t = people_table();
    t.record_count = n;
    return dbf_fixture::bytes(t);
  };
  auto eof_at = [&](std::size_t k) {
    std::string b = good;
    b[header + k * rec] = '\x1A';
    return b;
  };
  Table bad = people_table();
  bad.deleted[3] = 'X';
  const std::string ended = "The dBASE file ended after ";
  const struct {
    const char* kind;
    std::string bytes;
    std::string message;  // what is said of the table
    int records;          // the records read
    std::string missing;  // the summary's line with --partial
  } cases[] = {
      {"header alone", good.substr(0, header), ended + "0 of its 8 records.\n", 0,
       "Records 1 to 8 of the table are missing from the database.\n"},
      {"record cut in two", good.substr(0, header + rec + rec / 2), ended + "1 of its 8 records.\n", 1,
       "Records 2 to 8 of the table are missing from the database.\n"},
      {"last record cut in two", good.substr(0, header + 7 * rec + 3), ended + "7 of its 8 records.\n", 7,
       "Record 8 of the table is missing from the database.\n"},
      {"end-of-file byte first", eof_at(0), ended + "0 of its 8 records.\n", 0,
       "Records 1 to 8 of the table are missing from the database.\n"},
      {"end-of-file byte early", eof_at(4), ended + "4 of its 8 records.\n", 4,
       "Records 5 to 8 of the table are missing from the database.\n"},
      {"count one beyond the file", with_count(9), ended + "8 of its 9 records.\n", 8,
       "Record 9 of the table is missing from the database.\n"},
      {"count far beyond the file", with_count(1560), ended + "8 of its 1560 records.\n", 8,
       "Records 9 to 1560 of the table are missing from the database.\n"},
      {"record not where it should be", dbf_fixture::bytes(bad),
       "The dBASE file t.dbf is damaged: record 4 does not start with a blank or '*',\n"
       "so its records are not where its header says.\n",
       3, "Records 4 to 8 of the table are missing from the database.\n"},
  };
  write_table("people.dbf", people_table());
  ASSERT_EQ(e2e::run(dir, {"--key", "ID", "people", "PEOPLE", "out"}).status, 0);
  const std::string old_cdb = e2e::read_file(path("out.cdb")), old_cix = e2e::read_file(path("out.cix"));
  const std::string kept = "The database out was not written; a database of that name is as it was.\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(dbf_fixture::write_file(path("t.dbf"), c.bytes));
    const struct {
      std::vector<std::string> args;
      std::string script;
    } runs[] = {
        {{"--key", "ID", "t", "PEOPLE", "out"}, ""},
        {{"--partial", "--key", "ID", "t", "PEOPLE", "out"}, ""},
        {{"--partial", "t", "PEOPLE", "out"}, "Enter PgUp"},
    };
    for (const auto& run : runs) {
      const e2e::Run r = e2e::run(dir, run.args, run.script);
      EXPECT_EQ(r.status, 1) << ::testing::PrintToString(run.args);
      EXPECT_EQ(r.out, c.message + kept) << ::testing::PrintToString(run.args);
      EXPECT_EQ(e2e::read_file(path("out.cdb")), old_cdb);
      EXPECT_EQ(e2e::read_file(path("out.cix")), old_cix);
      if (!run.script.empty()) {
        // The messages come after the screen was taken down.
        ASSERT_FALSE(r.screens.empty());
        EXPECT_EQ(e2e::screen_text(r.screens.back()).find("Import"), std::string::npos);
      }
    }
    e2e::Run r = e2e::run(dir, {"--partial", "--key", "ID", "t", "PEOPLE", "fresh"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.message + people_summary(c.records, "fresh", c.missing));
    EXPECT_EQ(index_order("fresh", "PEOPLE.CFO").size(), static_cast<std::size_t>(c.records));
    std::remove(path("fresh.cdb").c_str());
    std::remove(path("fresh.cix").c_str());
  }
  EXPECT_TRUE(names_starting(dir, ".out.").empty());
  EXPECT_FALSE(e2e::exists(path("out.crp")));
}

TEST_F(DbfImport, KeyFieldMissingFromTheFormIsReported) {
  write_table("people.dbf", people_table());
  write_form("SMALL.CFO", [](Form* f) {
    form_build_init(f, "Small", 40, 5);
    form_build_field(f, "NAME", FT_STRING, 10, 2, 1);
  });
  e2e::Run r = e2e::run(dir, {"people", "SMALL", "out"}, "Down Down Enter PgUp");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "The key field CITY is not a field of the ZOL form.\n");
  EXPECT_FALSE(e2e::exists(path("out.cdb")));
}

// A C(30) value that fits a 20-character field once its trailing blanks are
// dropped is stored; a value the field refuses (too long, or a whole number
// beyond 32 bits) leaves it holding its initial value in that record, not
// the previous record's value.
TEST_F(DbfImport, WideTextsFitAndRefusedValuesTakeTheInitialValue) {
  Table t;
  t.fields = {{"NAME", 'C', 30}, {"POP", 'N', 10}};
  const char* names[] = {"Bangladesh", "India, a name longer than 20", "Nepal", "Bhutan"};
  const char* pops[] = {" 164000000", "1300000000", "  30000000", "9999999999"};
  for (int i = 0; i < 4; ++i) t.records.push_back(dbf_fixture::record(t.fields, {names[i], pops[i]}));
  write_table("wide.dbf", t);
  write_form("NARROW.CFO", [](Form* f) {
    form_build_init(f, "Narrow", 40, 5);
    form_build_text(form_build_field(f, "NAME", FT_STRING, 20, 2, 1), "init");
    form_build_field(f, "POP", FT_LONG, 10, 2, 2)->value.lval = -1;
  });
  e2e::Run r = e2e::run(dir, {"wide", "NARROW", "out"}, "Enter PgUp");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "4 records imported into out.cdb and out.cix.\n"
            "2 values did not fit their form fields; those fields took their initial values in "
            "those records:\n"
            "  NAME      1 value, first in record 2\n"
            "  POP       1 value, first in record 4\n");
  const std::string cdb = e2e::read_file(path("out.cdb"));
  ASSERT_EQ(cdb.size(), 62u + 4 * 24);
  std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(cdb.data()), cdb.size());
  const std::string want_names[] = {"Bangladesh", "init", "Nepal", "Bhutan"};
  const std::int32_t want_pops[] = {164000000, 1300000000, 30000000, -1};
  for (int i = 0; i < 4; ++i) {
    std::string name = want_names[i];
    name.resize(20, ' ');
    EXPECT_EQ(cdb.substr(62 + 24 * i, 20), name) << i;
    EXPECT_EQ(zol::get_i32(b, 62 + 24 * i + 20), want_pops[i]) << i;
  }
}

TEST_F(DbfImport, ValuesOfAnotherTypeAreNotStoredAndAreCounted) {
  Table t;
  t.fields = {{"ID", 'N', 3}, {"BORN", 'D', 8}, {"CODE", 'C', 4}};
  t.records.push_back(dbf_fixture::record(t.fields, {"  1", "19911231", "  42"}));
  t.records.push_back(dbf_fixture::record(t.fields, {"  2", "20000229", "x"}));
  write_table("mixed.dbf", t);
  write_form("MIXED.CFO", [](Form* f) {
    form_build_init(f, "Mixed", 40, 5);
    form_build_field(f, "ID", FT_LONG, 3, 2, 1);
    form_build_field(f, "BORN", FT_LONG, 6, 2, 2)->value.lval = 5;  // a date has no number
    form_build_field(f, "CODE", FT_LONG, 4, 2, 3);                  // a text read as a number
  });
  e2e::Run r = e2e::run(dir, {"--key", "ID", "mixed", "MIXED", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "2 records imported into out.cdb and out.cix.\n"
            "2 values could not be given to form fields of another type; those fields took their "
            "initial values in those records:\n"
            "  BORN      2 values (a long field), first in record 1\n");
  const std::string cdb = e2e::read_file(path("out.cdb"));
  ASSERT_EQ(cdb.size(), 62u + 2 * 12);
  std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(cdb.data()), cdb.size());
  const std::int32_t want[2][3] = {{1, 5, 42}, {2, 5, 0}};
  for (int rec = 0; rec < 2; ++rec)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(zol::get_i32(b, 62 + 12 * rec + 4 * k), want[rec][k]) << rec << "," << k;
}

TEST_F(DbfImport, BatchKeysMakeTheSameDatabase) {
  write_people();
  Keys keys;
  keys.pick(3).pick(2).pick(2).then("PgUp");
  ASSERT_EQ(e2e::run(dir, {"people", "PEOPLE", "menu"}, keys.str()).status, 0);
  e2e::Run b = e2e::run(dir, {"--key", "city", "--key=NAME^", "people", "PEOPLE", "batch"});
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(b.out, people_summary(8, "batch"));
  EXPECT_EQ(b.err, "Fields loaded: 000008 of 8\n");
  EXPECT_EQ(e2e::read_file(path("batch.cdb")), e2e::read_file(path("menu.cdb")));
  EXPECT_EQ(e2e::read_file(path("batch.cix")), e2e::read_file(path("menu.cix")));
}

TEST_F(DbfImport, BatchKeyErrors) {
  write_people();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--key", "ZIP", "people", "PEOPLE", "db"},
       "The dBASE file has no field ZIP among its first 20.\n"},
      {{"--key", "NOTES", "people", "PEOPLE", "db"}, "The field NOTES cannot be part of the key.\n"},
      {{"--key", "CITY", "--key", "city^", "people", "PEOPLE", "db"},
       "The field CITY is given twice as a key field.\n"},
      {{"--key"}, "The option --key needs a field name\n"},
      {{"--key", "^", "people", "PEOPLE", "db"}, "The option --key needs a field name\n"},
      {{"--key", "CITY", "people", "PEOPLE"},
       "Usage: dbfimport <dBASE III+ database> <ZOL form name> <ZOL DB name>\n"},
  };
  for (const Case& c : cases) {
    e2e::Run r = e2e::run(dir, c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(e2e::exists(path("db.cdb")));
  }
  e2e::Run help = e2e::run(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: dbfimport <dBASE III+ database> <ZOL form name> <ZOL DB name>\n"
                           "       dbfimport --key FIELD[^]",
                           0),
            0u)
      << help.out;
  e2e::Run unknown = e2e::run(dir, {"--keys", "CITY", "people", "PEOPLE", "db"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out.rfind("Unknown option --keys\n", 0), 0u) << unknown.out;
  // A 10-letter name is taken under its first 8 characters.
  e2e::Run r = e2e::run(dir, {"--key", "CUSTOMERNO", "people", "PEOPLE", "db"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(e2e::read_file(path("db.cix")).substr(62, 8), "CUSTOMER");
}

TEST_F(DbfImport, FilesDoNotDependOnTheCacheSize) {
  // Enough records for the tree to outgrow a cache of five buffers.
  Table t;
  t.fields = {{"ID", 'N', 6}, {"CITY", 'C', 12}, {"NAME", 'C', 20}};
  std::uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    char id[8], city[16], name[24];
    std::snprintf(id, sizeof id, "%6d", static_cast<int>((seed >> 8) % 1000000));
    std::snprintf(city, sizeof city, "City%03u", (seed >> 4) % 97);
    std::snprintf(name, sizeof name, "Name%07u", seed % 9999991);
    t.records.push_back(dbf_fixture::record(t.fields, {id, city, name}));
  }
  write_table("big.dbf", t);
  write_form("BIG.CFO", [](Form* f) {
    form_build_init(f, "Big", 50, 6);
    form_build_field(f, "ID", FT_LONG, 6, 2, 1);
    form_build_field(f, "CITY", FT_STRING, 12, 2, 2);
    form_build_field(f, "NAME", FT_STRING, 20, 2, 3);
  });
  const std::vector<std::string> args = {"--key", "CITY", "--key", "NAME^", "--key", "ID",
                                         "big", "BIG"};
  auto with = [&](const std::string& db) {
    std::vector<std::string> a = args;
    a.push_back(db);
    return a;
  };
  ASSERT_EQ(e2e::run(dir, with("small"), "", {"DBFIMPORT_CACHE_BUFFERS=5"}).status, 0);
  ASSERT_EQ(e2e::run(dir, with("large")).status, 0);
  const std::string small_cix = e2e::read_file(path("small.cix"));
  EXPECT_GT(small_cix.size(), 192u + 5 * 1024 * 4);  // far more pages than buffers
  EXPECT_EQ(small_cix, e2e::read_file(path("large.cix")));
  EXPECT_EQ(e2e::read_file(path("small.cdb")), e2e::read_file(path("large.cdb")));
  EXPECT_EQ(index_order("small", "BIG.CFO").size(), 3000u);
}

// Tables whose records are not where the header says are refused with the
// table's name and the record: a header length one too large (record 1 is
// read a byte late) before anything is made, a bad record further on after
// the load, which then leaves no database; an older database of that name
// stays as it was.
TEST_F(DbfImport, DamagedTablesAreRefused) {
  write_form("PEOPLE.CFO", people_form);
  ASSERT_EQ(e2e::run(dir, {"--key", "ID", "people", "PEOPLE", "out"}).status, 1);  // no table yet
  write_table("people.dbf", people_table());
  ASSERT_EQ(e2e::run(dir, {"--key", "ID", "people", "PEOPLE", "out"}).status, 0);
  const std::string old_cdb = e2e::read_file(path("out.cdb"));
  const std::string old_cix = e2e::read_file(path("out.cix"));

  Table shifted = people_table();
  shifted.header_length = 33 + 32 * static_cast<long>(shifted.fields.size()) + 1;
  shifted.after = "";
  std::string bytes = dbf_fixture::bytes(shifted);
  // The records start where a right header length would put them.
  bytes.erase(static_cast<std::size_t>(shifted.header_length) - 1, 1);
  ASSERT_TRUE(dbf_fixture::write_file(path("shifted.dbf"), bytes));

  Table bad = people_table();
  bad.deleted[3] = 'X';
  write_table("bad.dbf", bad);

  const struct {
    const char* table;
    std::string script;  // "" for a --key run
    std::string out;
  } cases[] = {
      {"shifted", "",
       "The dBASE file shifted.dbf is damaged: record 1 does not start with a blank or '*',\n"
       "so its records are not where its header says.\n"},
      {"shifted", "Enter PgUp",
       "The dBASE file shifted.dbf is damaged: record 1 does not start with a blank or '*',\n"
       "so its records are not where its header says.\n"},
      {"bad", "",
       "The dBASE file bad.dbf is damaged: record 4 does not start with a blank or '*',\n"
       "so its records are not where its header says.\n"
       "The database out was not written; a database of that name is as it was.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {c.table, "PEOPLE", "out"};
    if (c.script.empty()) args.insert(args.begin(), {"--key", "ID"});
    const e2e::Run r = e2e::run(dir, args, c.script);
    EXPECT_EQ(r.status, 1) << c.table;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(e2e::read_file(path("out.cdb")), old_cdb) << c.table;
    EXPECT_EQ(e2e::read_file(path("out.cix")), old_cix) << c.table;
  }
  EXPECT_EQ(std::system(("ls -A " + e2e::quote(dir) + " | grep -q dbfimport-").c_str()) == 0, false)
      << "temporary files left";
}

// A record count with its top bit set is the unsigned count it is, and one
// larger than the file holds ends where the records end (at the end-of-file
// byte even when bytes follow it): with --partial the complete records are
// imported and the count that was not reached is named. The count does not size the
// index cache either: the imports stay small (a cache sized for billions of
// records took gigabytes).
TEST_F(DbfImport, CountsBeyondTheRecordsEndWithTheRecordsThereAre) {
  write_form("PEOPLE.CFO", people_form);
  const struct {
    long count;
    std::string after;
    std::string out;
    std::string missing;
  } cases[] = {
      {0x80000003L, "", "The dBASE file ended after 8 of its 2147483651 records.\n",
       "Records 9 to 2147483651 of the table are missing from the database.\n"},
      {0xFFFFFFFFL, "", "The dBASE file ended after 8 of its 4294967295 records.\n",
       "Records 9 to 4294967295 of the table are missing from the database.\n"},
      {12, std::string(200, 'x'), "The dBASE file ended after 8 of its 12 records.\n",
       "Records 9 to 12 of the table are missing from the database.\n"},
  };
  for (const auto& c : cases) {
    Table t = people_table();
    t.record_count = c.count;
    t.after = c.after;
    write_table("people.dbf", t);
    const e2e::Run r = e2e::run(dir, {"--partial", "--key", "ID", "people", "PEOPLE", "out"});
    EXPECT_EQ(r.status, 1) << c.count;
    EXPECT_EQ(r.out, c.out + people_summary(8, "out", c.missing)) << c.count;
    EXPECT_EQ(index_order("out", "PEOPLE.CFO").size(), 8u) << c.count;
    std::remove(path("out.cdb").c_str());
    std::remove(path("out.cix").c_str());
  }
  rusage use{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &use), 0);
  EXPECT_LT(use.ru_maxrss, 256 * 1024) << "peak KiB of the largest import";
}

// A key the form cannot hold is refused before any file is made, naming the
// fields and the limit.
TEST_F(DbfImport, KeysTheFormCannotHoldAreRefusedBeforeAnyFile) {
  Table t;
  t.fields = {{"CITY", 'C', 60}, {"NOTE", 'C', 200}, {"LABEL", 'C', 5}};
  t.records.push_back(dbf_fixture::record(t.fields, {"Bonn", "x", "y"}));
  write_table("keys.dbf", t);
  write_form("KEYS.CFO", [](Form* f) {
    form_build_init(f, "Keys", 70, 6);
    form_build_field(f, "CITY", FT_STRING, 60, 2, 1);
    form_build_field(f, "NOTE", FT_STRING, 150, 2, 2);
    FormField* label = form_build_field(f, "LABEL", FT_STRING, 5, 2, 3);
    form_build_text(label, "Name:");
    label->flags = FF_DISPLAY_ONLY;
  });
  const struct {
    std::vector<std::string> keys;
    std::string script;
    std::string out;
  } cases[] = {
      {{"--key", "CITY", "--key", "NOTE^"}, "",
       "The key CITY, NOTE^ is 214 bytes long; a key may be at most 200 bytes.\n"},
      {{}, "Enter Down Enter Enter PgUp",
       "The key CITY, NOTE^ is 214 bytes long; a key may be at most 200 bytes.\n"},
      {{"--key", "LABEL"}, "",
       "The key field LABEL is display-only in the ZOL form, so it holds no values.\n"},
      {{"--key", "NOTE"}, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.keys;
    for (const char* a : {"keys", "KEYS", "out"}) args.push_back(a);
    const e2e::Run r = e2e::run(dir, args, c.script);
    if (c.out.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(e2e::exists(path("out.cdb")));
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(e2e::exists(path("out.cdb")));
    EXPECT_FALSE(e2e::exists(path("out.cix")));
  }
}

// The summary names every field of the table that was not imported, with
// its reason, after the values that were not stored.
TEST_F(DbfImport, SummaryNamesEveryFieldLeftOut) {
  Table t;
  t.fields = {{"ID", 'N', 3}, {"NOTES", 'M', 10}, {"PRICE", 'F', 6}, {"CUSTOMERNO", 'C', 4},
              {"CUSTOMERID", 'C', 4}, {"ZIP", 'C', 5}, {"LABEL", 'C', 3}, {"", 'C', 2}};
  for (int i = 8; i < 21; ++i) t.fields.push_back({"X" + std::to_string(i), 'C', 1});
  t.fields.push_back({"PAST\x1B]2;", 'C', 1});
  for (int i = 0; i < 2; ++i) t.records.push_back(std::string(51, ' '));
  write_table("many.dbf", t);
  write_form("MANY.CFO", [](Form* f) {
    form_build_init(f, "Many", 40, 6);
    form_build_field(f, "ID", FT_LONG, 3, 2, 1);
    form_build_field(f, "CUSTOMER", FT_STRING, 4, 2, 2);
    FormField* label = form_build_field(f, "LABEL", FT_STRING, 3, 2, 3);
    form_build_text(label, "ab:");
    label->flags = FF_DISPLAY_ONLY;
    for (int i = 8; i < 21; ++i)
      form_build_field(f, ("X" + std::to_string(i)).c_str(), FT_STRING, 1, 2, 4);
  });
  const e2e::Run r = e2e::run(dir, {"--key", "ID", "many", "MANY", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "2 records imported into out.cdb and out.cix.\n"
            "Fields of the table not imported:\n"
            "  NOTES     a memo field\n"
            "  PRICE     its type F cannot be imported\n"
            "  CUSTOMER  its name is that of field 4 after the cut to 8 characters\n"
            "  ZIP       the form has no field of that name\n"
            "  LABEL     its form field is display-only and holds no values\n"
            "            it has no name\n"
            "  X20       past the first 20 fields\n"
            "  PAST\\x1B]2; past the first 20 fields\n");
}

namespace {

// An import onto a database another program has open is refused before
// anything is made: a writer's lock or a reader's, held here as another
// program would hold it. The older files stay as they were; once the lock
// is gone the import goes through.
TEST_F(DbfImport, ImportOntoAnOpenDatabaseIsRefused) {
  write_form("PEOPLE.CFO", people_form);
  write_table("people.dbf", people_table());
  ASSERT_EQ(e2e::run(dir, {"--key", "ID", "people", "PEOPLE", "out"}).status, 0);
  const std::string old_cdb = e2e::read_file(path("out.cdb"));
  const std::string old_cix = e2e::read_file(path("out.cix"));
  const struct {
    int mode;
    const char* who;
  } cases[] = {{DB_LOCK_EXCLUSIVE, "writing"}, {DB_LOCK_SHARED, "reading"}};
  for (const auto& c : cases) {
    DbLockHold held;
    std::uint8_t why = 0;
    ASSERT_EQ(held.take(path("out.cix").c_str(), c.mode, &why), 0);
    const e2e::Run r = e2e::run(dir, {"--key", "NAME", "people", "PEOPLE", "out"});
    EXPECT_EQ(r.status, 1) << c.who;
    EXPECT_EQ(r.out, std::string("out is open for ") + c.who +
                         " by another program.\n"
                         "The database out was not written; a database of that name is as it was.\n");
    EXPECT_EQ(e2e::read_file(path("out.cdb")), old_cdb) << c.who;
    EXPECT_EQ(e2e::read_file(path("out.cix")), old_cix) << c.who;
    EXPECT_TRUE(names_starting(dir, ".out.dbfimport-").empty()) << c.who;
  }
  ASSERT_EQ(e2e::run(dir, {"--key", "NAME", "people", "PEOPLE", "out"}).status, 0);
  EXPECT_NE(e2e::read_file(path("out.cix")), old_cix);
}

}  // namespace

// A signal that ends an import removes the files it was writing, leaves an
// older database of that name as it was, says so and ends with status
// 128 + the signal. The table is a pipe that is fed a few records and then
// kept open, so the import is sure to be in the middle of its load.
TEST_F(DbfImport, SignalDuringTheLoadLeavesNoFilesAndTheOldDatabase) {
  write_people();
  ASSERT_EQ(e2e::run(dir, {"--key", "ID", "people", "PEOPLE", "out"}).status, 0);
  const std::string old_cdb = e2e::read_file(path("out.cdb"));
  const std::string old_cix = e2e::read_file(path("out.cix"));
  Table big = people_table();
  big.record_count = 1000000;
  std::string bytes = dbf_fixture::bytes(big);
  bytes.pop_back();  // no end-of-file byte: more records are to come
  ASSERT_EQ(::mkfifo(path("pipe.dbf").c_str(), 0600), 0);
  ::signal(SIGPIPE, SIG_IGN);  // a writer whose reader has gone gets an error instead

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(97);
      for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
      const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
      ::unsetenv("ZOL_KEYS"), ::unsetenv("ZOL_KEYS_FILE"), ::unsetenv("ZOL_SCREEN_DUMP");
      const std::string exe = e2e::binary();
      ::execl(exe.c_str(), exe.c_str(), "--key", "ID", "pipe", "PEOPLE", "out", nullptr);
      _exit(98);
    }
    const int w = ::open(path("pipe.dbf").c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
      started = names_starting(dir, ".out.dbfimport-").size() == 2;
      if (!started) ::usleep(10000);
    }
    EXPECT_TRUE(started) << "the temporary files did not appear";
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(w);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(e2e::read_file(path("err.txt")),
              "dbfimport: interrupted by signal " + std::to_string(sig) +
                  "; nothing was written to the database out.\n");
    EXPECT_TRUE(names_starting(dir, ".out.dbfimport-").empty()) << sig;
    EXPECT_EQ(e2e::read_file(path("out.cdb")), old_cdb) << sig;
    EXPECT_EQ(e2e::read_file(path("out.cix")), old_cix) << sig;
  }
}

// An import killed with SIGKILL cannot remove its temporary files; the next
// import of that name does, once nobody holds their lock, and leaves the
// files of a database of another name alone. A journal beside the new name
// that belongs to no database is set aside, and a line says so.
TEST_F(DbfImport, TemporariesOfAKilledImportGoWithTheNext) {
  write_people();
  Table big = people_table();
  big.record_count = 1000000;
  std::string bytes = dbf_fixture::bytes(big);
  bytes.pop_back();  // no end-of-file byte: more records are to come
  ASSERT_EQ(::mkfifo(path("pipe.dbf").c_str(), 0600), 0);
  ::signal(SIGPIPE, SIG_IGN);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(97);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    ::unsetenv("ZOL_KEYS"), ::unsetenv("ZOL_KEYS_FILE"), ::unsetenv("ZOL_SCREEN_DUMP");
    const std::string exe = e2e::binary();
    ::execl(exe.c_str(), exe.c_str(), "--key", "ID", "pipe", "PEOPLE", "out", nullptr);
    _exit(98);
  }
  const int w = ::open(path("pipe.dbf").c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(::write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  bool started = false;
  for (int i = 0; i < 1000 && !started; ++i) {
    started = names_starting(dir, ".out.dbfimport-").size() == 2;
    if (!started) ::usleep(10000);
  }
  ASSERT_TRUE(started) << "the temporary files did not appear";
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(w);
  ASSERT_EQ(names_starting(dir, ".out.dbfimport-").size(), 2u) << "left behind by the kill";
  ASSERT_TRUE(dbf_fixture::write_file(path(".other.dbfimport-1-0.cdb"), "x"));
  ASSERT_TRUE(dbf_fixture::write_file(path("out.cjn"), "a journal of a database removed"));

  const e2e::Run r = e2e::run(dir, {"--key", "ID", "people", "PEOPLE", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "A save journal of no database was beside the new one; it was set aside as out.cjn.aside-1.\n" +
                       people_summary(8));
  EXPECT_TRUE(names_starting(dir, ".out.").empty());
  EXPECT_TRUE(e2e::exists(path(".other.dbfimport-1-0.cdb")));
  EXPECT_FALSE(e2e::exists(path("out.cjn")));
  EXPECT_EQ(index_order("out", "PEOPLE.CFO").size(), 8u);
}

// A write that fails (here: the files may grow to 16 KiB only) makes no
// database: the temporary files are removed and the older database of that
// name stays as it was. The closing lines say that writing failed, not that
// records were refused.
TEST_F(DbfImport, FailedWriteLeavesTheOldDatabase) {
  Table t;
  t.fields = {{"NAME", 'C', 30}, {"POP", 'N', 10}};
  for (int i = 0; i < 3000; ++i) {
    char name[16], pop[16];
    std::snprintf(name, sizeof name, "Name%06d", (i * 7919) % 3000);
    std::snprintf(pop, sizeof pop, "%10d", i * 31);
    t.records.push_back(dbf_fixture::record(t.fields, {name, pop}));
  }
  write_table("big.dbf", t);
  write_form("BIG.CFO", [](Form* f) {
    form_build_init(f, "Big", 50, 4);
    form_build_field(f, "NAME", FT_STRING, 30, 2, 1);
    form_build_field(f, "POP", FT_LONG, 10, 2, 2);
  });
  ASSERT_EQ(e2e::run(dir, {"--key", "NAME", "big", "BIG", "out"}).status, 0);
  const std::string old_cdb = e2e::read_file(path("out.cdb"));
  const std::string old_cix = e2e::read_file(path("out.cix"));
  const e2e::Run r = e2e::run(dir,
                              {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"", e2e::binary(),
                               "--key", "POP", "big", "BIG", "out"},
                              "", {}, "bash");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Writing the ZOL database out failed.\n"
            "The database out was not written; a database of that name is as it was.\n");
  EXPECT_EQ(e2e::read_file(path("out.cdb")), old_cdb);
  EXPECT_EQ(e2e::read_file(path("out.cix")), old_cix);
  EXPECT_TRUE(names_starting(dir, ".out.dbfimport-").empty());
}
