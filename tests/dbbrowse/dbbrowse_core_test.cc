// dbbrowse's core run in this process on a headless screen, where the
// engine can be made to refuse: a database whose (CITY, AMOUNT) key must be
// unique refuses a save and a new record that take another record's key
// (the notice, the values kept in the editor, a second try with a free key
// saved), and an engine that writes nothing fails a save, a new record and a
// delete (the notices, the files as they were).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/cache.h"
#include "db/db_io.h"
#include "db/db_read.h"
#include "db/index.h"
#include "dbbrowse/browse.h"
#include "formedit/formedit.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/screen.h"
#include "support/run_program.h"

namespace {

using zol_test::ScratchDir;
using zol_test::screen_line;

struct Row {
  const char* city;
  const char* name;
  int amount;
};

// Key order (CITY, AMOUNT descending): Bonn 20, Bonn 10, Ulm 5.
const Row kRows[] = {{"Bonn", "Anna", 10}, {"Bonn", "Bert", 20}, {"Ulm", "Carl", 5}};

class BrowseCoreTest : public ::testing::Test {
 protected:
  ScratchDir dir{"dbbrowse_core"};
  Browser b;

  void SetUp() override {
    Form f{};
    form_build_init(&f, "Shop", 40, 6);
    form_build_field(&f, "CITY", FT_STRING, 12, 2, 1);
    form_build_field(&f, "NAME", FT_STRING, 10, 2, 2);
    form_build_field(&f, "AMOUNT", FT_LONG, 6, 2, 3);
    ASSERT_EQ(form_save(&f, (dir.path() / "SHOP.CFO").c_str()), 0);
    Database db{};
    const char* const key[] = {"CITY", "AMOUNT^", nullptr};
    ASSERT_EQ(db_create(&db, &f, (dir.path() / "shop").c_str(), 0, key), 0);
    for (const Row& r : kRows) {
      FieldValue v = fv_text(r.city);
      form_set_value(&f, 1, &v);
      v = fv_text(r.name);
      form_set_value(&f, 2, &v);
      v = fv_long(r.amount);
      form_set_value(&f, 3, &v);
      ASSERT_EQ(db_append(&db), 0);
    }
    ASSERT_EQ(db_close(&db), 0);
    form_free(&f);
    std::string error;
    ASSERT_EQ(brw_open(&b, (dir.path() / "shop").string(), "", false, &error), 0) << error;
    ASSERT_FALSE(b.read_only) << b.read_only_why;
  }
  void TearDown() override { brw_close(&b); }

  // Runs the screen on the key script; the screens dumped.
  std::vector<std::string> run(const std::string& keys) {
    const std::string dump = (dir.path() / "screens").string();
    setenv("ZOL_KEYS", keys.c_str(), 1);
    setenv("ZOL_SCREEN_DUMP", dump.c_str(), 1);
    EXPECT_EQ(plat_init_auto(), 0);
    plat_screen_reset();
    input_reset();
    scr_reset_state();
    form_edit_reset_state();
    EXPECT_EQ(brw_run(&b), 0);
    plat_shutdown();
    unsetenv("ZOL_KEYS");
    unsetenv("ZOL_SCREEN_DUMP");
    std::vector<std::string> shots;
    const std::string all = zol_test::slurp(dump);
    for (std::size_t pos = 0; pos < all.size();) {
      std::size_t end = all.find("----\n", pos);
      if (end == std::string::npos) end = all.size();
      shots.push_back(all.substr(pos, end - pos));
      pos = end + 5;
    }
    return shots;
  }

  // The stored (name, amount) pairs in key order, read back after closing.
  std::vector<std::pair<std::string, int>> stored() {
    brw_close(&b);
    std::vector<std::pair<std::string, int>> v;
    Form f{};
    EXPECT_EQ(form_load(&f, (dir.path() / "SHOP.CFO").c_str()), 0);
    Database db{};
    EXPECT_EQ(db_open(&db, &f, (dir.path() / "shop").c_str(), DB_OPEN_READ_ONLY), 0);
    for (int r = db_first(&db); r == 0; r = db_next(&db)) {
      char text[16];
      FieldValue name{}, amount{};
      name.text = text;
      form_get_value(&f, 2, &name);
      form_get_value(&f, 3, &amount);
      std::string s = text;
      while (!s.empty() && s.back() == ' ') s.pop_back();
      v.push_back({s, amount.lval});
    }
    db_close(&db);
    form_free(&f);
    return v;
  }
};

bool has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

TEST_F(BrowseCoreTest, TakenUniqueKeyIsRefusedAndTheValuesStayInTheEditor) {
  b.db.unique_prefix = 2;  // CITY and AMOUNT together name one record
  // Bert (Bonn 20) given Anna's 10: refused; the editor keeps 10; then 30.
  // A new record of Ulm 5 is refused the same way, and Ulm 6 is added.
  auto shots = run("Enter Down Down Ctrl+End \"10\" F10 Dump Enter Dump Ctrl+End \"30\" F10 Dump "
                   "Ins Ctrl+End \"Ulm\" Down Down Ctrl+End \"5\" F10 Dump Enter Dump "
                   "Ctrl+End \"6\" F10 Dump Esc");
  ASSERT_GE(shots.size(), 6u);
  EXPECT_TRUE(has(shots[0], "Another record has this key, which must be unique; change it or discard."))
      << shots[0];
  EXPECT_TRUE(has(screen_line(shots[1], 2), "editing record 1 of 3")) << shots[1];
  EXPECT_TRUE(has(screen_line(shots[1], 13), "    10")) << shots[1];
  EXPECT_TRUE(has(screen_line(shots[2], 2), "record 1 of 3   key Bonn, 30")) << shots[2];
  EXPECT_TRUE(has(shots[3], "Another record has this key, which must be unique; change it or discard."))
      << shots[3];
  EXPECT_TRUE(has(screen_line(shots[4], 2), "new record")) << shots[4];
  EXPECT_TRUE(has(screen_line(shots[5], 2), "record 3 of 4   key Ulm, 6")) << shots[5];
  const std::vector<std::pair<std::string, int>> want = {{"Bert", 30}, {"Anna", 10}, {"", 6}, {"Carl", 5}};
  EXPECT_EQ(stored(), want);
}

// A save whose commit fails (every index page write refused) is taken back
// whole: neither the next commit nor the close at the end writes what the
// user was told is not saved, and the database then holds the record as it
// was and passes the tree check. Bert's AMOUNT 20 -> 30 changes the key, so
// the commit has index pages to write.
int refuse_page_writes(int, std::int32_t, int writing) { return writing; }

TEST_F(BrowseCoreTest, FailedCommitIsTakenBackAndNotSavedLater) {
  cache_io_hook = refuse_page_writes;
  auto shots = run("Enter Down Down Ctrl+End \"30\" F10 Dump Enter Esc Dump Esc");
  cache_io_hook = nullptr;
  ASSERT_GE(shots.size(), 2u);
  EXPECT_TRUE(has(shots[0], "The record could not be saved; the values stay in the form.")) << shots[0];
  EXPECT_TRUE(has(screen_line(shots[1], 2), "record 1 of 3   key Bonn, 20")) << shots[1];
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "shop.cjn"));
  const std::vector<std::pair<std::string, int>> want = {{"Bert", 20}, {"Anna", 10}, {"Carl", 5}};
  EXPECT_EQ(stored(), want);
  Form f{};
  ASSERT_EQ(form_load(&f, (dir.path() / "SHOP.CFO").c_str()), 0);
  Database db{};
  ASSERT_EQ(db_open(&db, &f, (dir.path() / "shop").c_str(), DB_OPEN_READ_ONLY), 0);
  EXPECT_EQ(idx_check(db.index, true, nullptr), 0);
  db_close(&db);
  form_free(&f);
}

TEST_F(BrowseCoreTest, EngineThatWritesNothingFailsEveryChangeWithANotice) {
  const std::string data_before = zol_test::slurp(dir.path() / "shop.cdb");
  const std::string index_before = zol_test::slurp(dir.path() / "shop.cix");
  b.db.read_only = 1;  // the engine refuses every write from here on
  auto shots = run("Enter Down Ctrl+End \"Zed\" F10 Dump Enter Esc Dump "
                   "Ins Ctrl+End \"Ulm\" F10 Dump Enter Esc Dump "
                   "PgDn Del y Dump Enter Dump Esc");
  ASSERT_GE(shots.size(), 6u);
  EXPECT_TRUE(has(shots[0], "The record could not be saved; the values stay in the form.")) << shots[0];
  EXPECT_TRUE(has(screen_line(shots[1], 2), "record 1 of 3   key Bonn, 20")) << shots[1];
  EXPECT_TRUE(has(screen_line(shots[1], 12), "Bert ")) << shots[1];
  EXPECT_TRUE(has(shots[2], "The record could not be saved; the values stay in the form.")) << shots[2];
  EXPECT_TRUE(has(screen_line(shots[3], 2), "record 1 of 3   key Bonn, 20")) << shots[3];
  EXPECT_TRUE(has(shots[4], "The record could not be deleted.")) << shots[4];
  EXPECT_TRUE(has(screen_line(shots[5], 2), "record 2 of 3   key Bonn, 10")) << shots[5];
  const std::vector<std::pair<std::string, int>> want = {{"Bert", 20}, {"Anna", 10}, {"Carl", 5}};
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(zol_test::slurp(dir.path() / "shop.cdb"), data_before);
  EXPECT_EQ(zol_test::slurp(dir.path() / "shop.cix"), index_before);
}


// A database whose save was interrupted (a browser stopped after its change
// was written and before the commit, journal and all) is rolled back and
// browsed, opened read only (by a program that may write the files) as for
// writing. The save is interrupted in place: a journal belongs to the very
// files it was written for, never to a copy.
void interrupt_a_save(const std::filesystem::path& dir) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    Browser w;
    std::string why;
    if (brw_open(&w, (dir / "shop").string(), "", false, &why) != 0 || brw_go(&w, 0) != 0) _exit(1);
    FieldValue v = fv_text("Zed");
    form_set_value(&w.form, 2, &v);
    if (db_update(&w.db, w.order[0]) != 0) _exit(1);
    _exit(0);  // written in place, not committed
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "shop.cjn"));
}

TEST_F(BrowseCoreTest, InterruptedSaveIsRolledBackByReadersToo) {
  brw_close(&b);
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read only" : "for writing");
    interrupt_a_save(dir.path());
    std::string error;
    Browser o;
    ASSERT_EQ(brw_open(&o, (dir.path() / "shop").string(), "", read_only, &error), 0) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "shop.cjn"));
    EXPECT_EQ(brw_count(&o), 3);
    ASSERT_EQ(brw_go(&o, 0), 0);
    EXPECT_EQ(brw_key_text(&o, ", "), "Bonn, 20");
    FieldValue v{};
    char name[16] = {};
    v.text = name;
    ASSERT_EQ(form_get_value(&o.form, 2, &v), 0);
    EXPECT_STREQ(name, "Bert");
    brw_close(&o);
  }
}

void stop_at_count(DbioEvent event, int, off_t offset, std::size_t n, const char*, const char*) {
  if (event == DBIO_WRITE && offset == 58 && n == 4) std::abort();
}

// A power cut that kept a new record count and lost its record leaves a
// data file "cut short" by its header: opened for writing, and read only by
// a program that may write the files, the save is rolled back before the
// form is vetted against the headers.
TEST_F(BrowseCoreTest, CountWithoutItsRecordIsRolledBackBeforeTheHeaderCheck) {
  brw_close(&b);
  const std::string db = (dir.path() / "shop").string();
  const auto data = zol_test::slurp(dir.path() / "shop.cdb");
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read only" : "for writing");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      Browser w;
      std::string why;
      if (brw_open(&w, db, "", false, &why) != 0) _exit(1);
      FieldValue v = fv_text("Zed");
      form_set_value(&w.form, 1, &v);
      if (db_append(&w.db) != 0) _exit(1);
      dbio_trace = stop_at_count;
      db_commit(&w.db);
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(truncate((db + ".cdb").c_str(), static_cast<off_t>(data.size())), 0);
    Browser o;
    std::string error;
    ASSERT_EQ(brw_open(&o, db, "", read_only, &error), 0) << error;
    EXPECT_EQ(brw_count(&o), 3);
    brw_close(&o);
    EXPECT_EQ(zol_test::slurp(dir.path() / "shop.cdb"), data);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "shop.cjn"));
  }
}

}  // namespace
