// Replacing a database's files whole: the older database locked from the
// start to the renames, a held one refused; a name that had no database
// when the replacement began and got one meanwhile is locked at the commit,
// and one held there makes the commit give way; an unfinished save of the
// older database is rolled back first. Nothing is left behind when a
// replacement fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_io.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/db_replace.h"
#include "db/index.h"
#include "db/index_int.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

class ReplaceTest : public ::testing::Test {
 protected:
  zol_test::ScratchDir dir{"replace"};
  Form form{};
  std::string db;

  void SetUp() override {
    form_build_init(&form, "People", 40, 6);
    form_build_field(&form, "NAME", FT_STRING, 10, 2, 2);
    db = dir.file("people");
  }
  void TearDown() override {
    form_free(&form);
    EXPECT_EQ(idx_trees, nullptr);
  }

  // A database of the names at path.
  void make(const std::string& path, const std::vector<const char*>& names) {
    static const char* const keys[] = {"NAME", nullptr};
    Database d{};
    ASSERT_EQ(db_create(&d, &form, path.c_str(), 0, keys), 0);
    for (const char* n : names) {
      FieldValue v = fv_text(n);
      ASSERT_EQ(form_set_value(&form, 1, &v), 0);
      ASSERT_EQ(db_append(&d), 0);
    }
    ASSERT_EQ(db_close(&d), 0);
  }

  std::vector<std::string> names_starting(const std::string& prefix) const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) v.push_back(e.path().filename().string());
    return v;
  }
};

// An older database: refused while held, locked from db_replace_lock to the
// commit (a reader is turned away meanwhile), replaced by the commit.
TEST_F(ReplaceTest, OlderDatabaseIsLockedUntilItIsReplaced) {
  make(db, {"Anna"});
  {
    Database writer{};
    ASSERT_EQ(db_open(&writer, &form, db.c_str(), DB_OPEN_READ_WRITE), 0);
    DbReplacement r;
    std::uint8_t why = DB_ERR_NONE;
    EXPECT_EQ(db_replace_lock(db.c_str(), &r, &why), 1);
    EXPECT_EQ(why, DB_ERR_LOCKED_WRITER);
    EXPECT_EQ(db_close(&writer), 0);
  }
  DbReplacement r;
  std::uint8_t why = DB_ERR_NONE;
  ASSERT_EQ(db_replace_lock(db.c_str(), &r, &why), 0);
  ASSERT_TRUE(r.target_lock.held());
  ASSERT_TRUE(db_replace_reserve(db.c_str(), "replacetest", &r));
  make(r.temp_base, {"Bert", "Carla"});
  Database reader{};
  EXPECT_EQ(db_open(&reader, &form, db.c_str(), DB_OPEN_READ_ONLY), 1);
  EXPECT_EQ(reader.error, DB_ERR_LOCKED_WRITER);
  ASSERT_TRUE(db_replace_commit(&r));
  EXPECT_FALSE(r.target_lock.held());
  ASSERT_EQ(db_open(&reader, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
  EXPECT_EQ(reader.record_count, 2);
  EXPECT_EQ(db_close(&reader), 0);
  EXPECT_TRUE(names_starting(".people.replacetest-").empty());
}

// No database when the replacement began, one made meanwhile: held open by
// a reader it makes the commit give way (the new database stays as it is,
// no temporary files stay); not held, it is replaced.
TEST_F(ReplaceTest, DatabaseMadeMeanwhileIsLockedAtTheCommit) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "not held");
    fs::remove(db + ".cdb");
    fs::remove(db + ".cix");
    DbReplacement r;
    std::uint8_t why = DB_ERR_NONE;
    ASSERT_EQ(db_replace_lock(db.c_str(), &r, &why), 0);
    EXPECT_FALSE(r.target_lock.held());
    ASSERT_TRUE(db_replace_reserve(db.c_str(), "replacetest", &r));
    make(r.temp_base, {"Bert", "Carla"});
    make(db, {"Anna"});  // another program's import, finished first
    const std::string cdb = zol_test::slurp(db + ".cdb"), cix = zol_test::slurp(db + ".cix");
    Database reader{};
    if (held) {
      ASSERT_EQ(db_open(&reader, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
    }
    EXPECT_EQ(db_replace_commit(&r), !held);
    EXPECT_EQ(r.lock_error, held ? DB_ERR_LOCKED_READERS : DB_ERR_NONE);
    if (held) {
      EXPECT_EQ(db_close(&reader), 0);
      EXPECT_EQ(zol_test::slurp(db + ".cdb"), cdb);
      EXPECT_EQ(zol_test::slurp(db + ".cix"), cix);
    } else {
      ASSERT_EQ(db_open(&reader, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
      EXPECT_EQ(reader.record_count, 2);
      EXPECT_EQ(db_close(&reader), 0);
    }
    EXPECT_TRUE(names_starting(".people.replacetest-").empty());
  }
}

// A save of the older database that did not end (its writer stopped half
// way, the journal beside it) is rolled back when the replacement locks it:
// the journal is gone before new files could be put under the name, and the
// files are as before that save.
TEST_F(ReplaceTest, UnfinishedSaveIsRolledBackUnderTheLock) {
  make(db, {"Anna", "Bert", "Carla"});
  const std::string cdb = zol_test::slurp(db + ".cdb"), cix = zol_test::slurp(db + ".cix");
  bool left = false;
  for (std::int64_t limit = 2; limit < 12 && !left; ++limit) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
      Database d{};
      if (db_open(&d, &form, db.c_str(), DB_OPEN_READ_WRITE) != 0) _exit(3);
      FieldValue v = fv_text("Zora");
      form_set_value(&form, 1, &v);
      if (db_update(&d, 0) != 0) _exit(4);
      dbio_fault_limit(limit);  // the save stops after that many writes
      db_commit(&d);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    left = fs::exists(db + ".cjn");
  }
  ASSERT_TRUE(left) << "no save stopped with its journal";
  DbReplacement r;
  std::uint8_t why = DB_ERR_NONE;
  ASSERT_EQ(db_replace_lock(db.c_str(), &r, &why), 0);
  EXPECT_FALSE(fs::exists(db + ".cjn"));
  EXPECT_EQ(zol_test::slurp(db + ".cdb"), cdb);
  EXPECT_EQ(zol_test::slurp(db + ".cix"), cix);
  db_replace_discard(&r);
}

// A stop request may come at any moment of a replacement, also while its
// temporary files are being made: children that reserve and discard again
// and again, each stopped by a timer at a different moment, leave no
// temporary file behind.
TEST_F(ReplaceTest, StopRequestWhileTheFilesAreMadeLeavesNone) {
  for (int child = 0; child < 60; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sigevent ev{};
      ev.sigev_notify = SIGEV_SIGNAL;
      ev.sigev_signo = SIGTERM;
      timer_t timer;
      if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) _exit(2);
      itimerspec when{};
      when.it_value.tv_nsec = 300000 + child * 7919;  // 0.3 ms and on, a prime step apart
      if (timer_settime(timer, 0, &when, nullptr) != 0) _exit(2);
      for (;;) {
        DbReplacement r;
        if (!db_replace_reserve(db.c_str(), "replacetest", &r)) _exit(3);
        db_replace_discard(&r);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Stopped by the signal itself or by the exit hook after removing the files.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM))
        << "child " << child << " status " << status;
    ASSERT_TRUE(names_starting(".people.replacetest-").empty()) << "child " << child << " left its files";
  }
}

}  // namespace
