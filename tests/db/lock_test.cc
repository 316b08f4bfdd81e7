// Locks on a database: one writer at a time, readers beside it, a save
// refused while readers keep their step and a reader's step refused while a
// save runs, with who holds it; two opens in one process conflict as two
// processes do;
// the lock goes with db_close and with a failed open; db_create leaves a held
// database's files alone; a lock taken on a name that a new file was renamed
// onto is on the new file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/index.h"
#include "db/index_int.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "support/scratch.h"

namespace {

constexpr int F_NAME = 1, F_AGE = 2;

void build_form(Form* f) {
  form_build_init(f, "People", 40, 6);
  form_build_field(f, "NAME", FT_STRING, 10, 2, 2);
  form_build_field(f, "AGE", FT_LONG, 4, 2, 3);
}

class LockTest : public ::testing::Test {
 protected:
  zol_test::ScratchDir dir{"lock"};
  Form form{};
  std::string db;

  int wait_before = 0;

  void SetUp() override {
    wait_before = db_lock_wait_limit(50);  // a lock held elsewhere is given up soon
    build_form(&form);
    db = dir.file("people");
    static const char* const keys[] = {"NAME", nullptr};
    Database d{};
    ASSERT_EQ(db_create(&d, &form, db.c_str(), 0, keys), 0);
    for (const char* name : {"Anna", "Bert", "Carla"}) {
      FieldValue v = fv_text(name);
      ASSERT_EQ(form_set_value(&form, F_NAME, &v), 0);
      v = fv_long(30);
      ASSERT_EQ(form_set_value(&form, F_AGE, &v), 0);
      ASSERT_EQ(db_append(&d), 0);
    }
    ASSERT_EQ(db_close(&d), 0);
  }
  void TearDown() override {
    db_lock_wait_limit(wait_before);
    form_free(&form);
    EXPECT_EQ(idx_trees, nullptr);
  }
};

// The second open against the first, in one process: each db_open opens the
// index file anew, so the locks are those of two programs. One writer at a
// time; readers open beside it.
TEST_F(LockTest, OneWriterBesideReaders) {
  const struct {
    int first, second;
    int result;
    std::uint8_t error;
  } cases[] = {
      {DB_OPEN_READ_WRITE, DB_OPEN_READ_WRITE, 1, DB_ERR_LOCKED_WRITER},
      {DB_OPEN_READ_WRITE, DB_OPEN_READ_ONLY, 0, DB_ERR_NONE},
      {DB_OPEN_READ_ONLY, DB_OPEN_READ_WRITE, 0, DB_ERR_NONE},
      {DB_OPEN_READ_ONLY, DB_OPEN_READ_ONLY, 0, DB_ERR_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    Database a{}, b{};
    ASSERT_EQ(db_open(&a, &form, db.c_str(), c.first), 0);
    EXPECT_EQ(db_open(&b, &form, db.c_str(), c.second), c.result);
    EXPECT_EQ(b.error, c.error);
    EXPECT_EQ(b.open, c.result == 0 ? 1 : 0);
    if (c.result == 0) {
      EXPECT_EQ(db_first(&b), 0);  // the second reads
      EXPECT_EQ(db_close(&b), 0);
    }
    EXPECT_EQ(db_close(&a), 0);
    // Both gone: a writer gets the database again.
    ASSERT_EQ(db_open(&b, &form, db.c_str(), DB_OPEN_READ_WRITE), 0);
    EXPECT_EQ(db_close(&b), 0);
  }
}

// A writer and a reader of one process: the reader sees the saved state
// only, never the writer's unsaved change; a change is refused while the
// reader is inside a step (nothing changed), made once the reader let its
// lock go, and the reader's next step reads the saved state afresh.
TEST_F(LockTest, WriterSavesBetweenTheReadersSteps) {
  Database w{}, r{};
  ASSERT_EQ(db_open(&w, &form, db.c_str(), DB_OPEN_READ_WRITE), 0);
  ASSERT_EQ(db_open(&r, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
  auto set = [&](const char* name, int age) {
    FieldValue v = fv_text(name);
    ASSERT_EQ(form_set_value(&form, F_NAME, &v), 0);
    v = fv_long(age);
    ASSERT_EQ(form_set_value(&form, F_AGE, &v), 0);
  };
  auto names = [&](Database* d) {
    std::string all;
    for (int x = db_first(d); x == 0; x = db_next(d)) all += std::string(field_format(form.fields[F_NAME - 1])) + "|";
    return all;
  };
  const std::string before = names(&r);
  // The reader is in a step (db_open holds the shared lock): refused.
  set("Dora", 40);
  EXPECT_EQ(db_append(&w), 1);
  EXPECT_EQ(w.error, DB_ERR_LOCKED_READERS);
  EXPECT_EQ(w.record_count, 3);
  ASSERT_EQ(db_read(&w, 1), 0);
  EXPECT_EQ(db_delete(&w, 1), 1);
  EXPECT_EQ(w.error, DB_ERR_LOCKED_READERS);
  db_read_end(&r);
  // Between the reader's steps: saved.
  set("Dora", 40);
  ASSERT_EQ(db_append(&w), 0);
  // Not yet saved: a reader's step meanwhile waits for the save and gives up.
  EXPECT_EQ(db_read_begin(&r), 1);
  EXPECT_EQ(r.error, DB_ERR_LOCKED_WRITER);
  EXPECT_STREQ(db_read_reason(), "people is open for writing by another program");
  ASSERT_EQ(db_commit(&w), 0);
  EXPECT_EQ(db_read_begin(&r), DB_CHANGED);
  EXPECT_EQ(r.record_count, 4);
  const std::string after = names(&r);
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("Dora"), std::string::npos) << after;
  db_read_end(&r);
  // An unsaved change in this process is not what the reader reads.
  ASSERT_EQ(db_read(&w, 0), 0);
  ASSERT_EQ(db_delete(&w, 0), 0);
  EXPECT_EQ(db_read_begin(&r), 1);  // the writer saves: no step
  db_abandon(&w);  // dropped unsaved
  // A step right after a save reads afresh (file times are coarse): either
  // way it reads the saved state.
  EXPECT_NE(db_read_begin(&r), 1) << db_read_reason();
  EXPECT_EQ(names(&r), after);
  EXPECT_EQ(db_close(&r), 0);
}

TEST_F(LockTest, MessagesNameTheDatabaseAndWhoHoldsIt) {
  EXPECT_EQ(db_lock_message("data/customers.cdb", DB_ERR_LOCKED_WRITER),
            "customers is open for writing by another program");
  EXPECT_EQ(db_lock_message("customers", DB_ERR_LOCKED_READERS), "customers is open for reading by another program");
  EXPECT_EQ(db_lock_message("customers", DB_ERR_FAILED), "");
}

// A failed open lets its lock go: a form whose records are not the
// database's, then a writer that gets in.
TEST_F(LockTest, FailedOpenLetsTheLockGo) {
  Form other{};
  form_build_init(&other, "Other", 40, 6);
  form_build_field(&other, "NAME", FT_STRING, 11, 2, 2);
  form_build_field(&other, "AGE", FT_LONG, 4, 2, 3);
  for (int mode : {DB_OPEN_READ_WRITE, DB_OPEN_READ_ONLY}) {
    Database a{};
    EXPECT_EQ(db_open(&a, &other, db.c_str(), mode), 1);
    EXPECT_EQ(a.error, DB_ERR_FAILED);
    EXPECT_EQ(a.lock_file, -1);
    Database w{};
    ASSERT_EQ(db_open(&w, &form, db.c_str(), DB_OPEN_READ_WRITE), 0) << mode;
    EXPECT_EQ(db_close(&w), 0);
  }
  form_free(&other);
}

// db_create over a database that another open holds changes neither file.
TEST_F(LockTest, CreateLeavesAHeldDatabaseAlone) {
  const auto cdb = zol_test::slurp_bytes(db + ".cdb");
  const auto cix = zol_test::slurp_bytes(db + ".cix");
  static const char* const keys[] = {"AGE", nullptr};
  for (int mode : {DB_OPEN_READ_ONLY, DB_OPEN_READ_WRITE}) {
    Database held{}, made{};
    ASSERT_EQ(db_open(&held, &form, db.c_str(), mode), 0);
    EXPECT_EQ(db_create(&made, &form, db.c_str(), 0, keys), 1);
    EXPECT_EQ(made.error, mode == DB_OPEN_READ_ONLY ? DB_ERR_LOCKED_READERS : DB_ERR_LOCKED_WRITER);
    EXPECT_EQ(db_close(&held), 0);
    EXPECT_EQ(zol_test::slurp_bytes(db + ".cdb"), cdb);
    EXPECT_EQ(zol_test::slurp_bytes(db + ".cix"), cix);
  }
  // A database made holds the writer's lock until it is closed.
  Database made{}, reader{};
  ASSERT_EQ(db_create(&made, &form, db.c_str(), 0, keys), 0);
  EXPECT_EQ(db_open(&reader, &form, db.c_str(), DB_OPEN_READ_ONLY), 1);
  EXPECT_EQ(reader.error, DB_ERR_LOCKED_WRITER);
  EXPECT_EQ(db_close(&made), 0);
  ASSERT_EQ(db_open(&reader, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
  EXPECT_EQ(db_close(&reader), 0);
}

// Another process: a writer there lets a reader here in, and a reader there
// lets a writer here open but refuses its change until it ends.
TEST_F(LockTest, LocksHoldAcrossProcesses) {
  for (int mode : {DB_OPEN_READ_WRITE, DB_OPEN_READ_ONLY}) {
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(done[1]);  // a parent that stops early ends the wait
      Database d{};
      const char ok = db_open(&d, &form, db.c_str(), mode) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(done[0], &c, 1);  // held until the parent is done
      _exit(ok == 'y' && db_close(&d) == 0 ? 0 : 1);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    Database r{}, w{};
    if (mode == DB_OPEN_READ_WRITE) {
      EXPECT_EQ(db_open(&w, &form, db.c_str(), DB_OPEN_READ_WRITE), 1);
      EXPECT_EQ(w.error, DB_ERR_LOCKED_WRITER);
      ASSERT_EQ(db_open(&r, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
      EXPECT_EQ(db_first(&r), 0);
      EXPECT_EQ(db_close(&r), 0);
    } else {
      EXPECT_EQ(db_open(&r, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
      EXPECT_EQ(db_close(&r), 0);
      ASSERT_EQ(db_open(&w, &form, db.c_str(), DB_OPEN_READ_WRITE), 0);
      ASSERT_EQ(db_read(&w, 0), 0);
      EXPECT_EQ(db_update(&w, 0), 1);
      EXPECT_EQ(w.error, DB_ERR_LOCKED_READERS);
      EXPECT_EQ(db_close(&w), 0);
    }
    (void)!write(done[1], "x", 1);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    // The other program has ended: its lock with it.
    ASSERT_EQ(db_open(&w, &form, db.c_str(), DB_OPEN_READ_WRITE), 0);
    ASSERT_EQ(db_read(&w, 0), 0);
    EXPECT_EQ(db_update(&w, 0), 0);
    EXPECT_EQ(db_close(&w), 0);
  }
}

// A lock is on the file the name holds: an index file locked and then
// renamed away leaves the new file under the name free, and a lock held on
// the file under the name refuses the next open.
TEST_F(LockTest, LockFollowsTheFileUnderTheName) {
  std::uint8_t error = DB_ERR_NONE;
  const std::string cix = db + ".cix";
  const int old_lock = db_lock_index(cix.c_str(), DB_LOCK_EXCLUSIVE, &error);
  ASSERT_GE(old_lock, 0);
  EXPECT_EQ(db_lock_index(cix.c_str(), DB_LOCK_SHARED, &error), -1);
  EXPECT_EQ(error, DB_ERR_LOCKED_WRITER);
  // A copy renamed over the name: the old file's lock does not reach it.
  zol_test::spit(cix + ".new", zol_test::slurp(cix));
  ASSERT_EQ(std::rename((cix + ".new").c_str(), cix.c_str()), 0);
  Database r{};
  ASSERT_EQ(db_open(&r, &form, db.c_str(), DB_OPEN_READ_ONLY), 0);
  EXPECT_EQ(db_close(&r), 0);
  close(old_lock);
  // Not a regular file: refused as a failure, not as a lock.
  const std::string fifo = dir.file("pipe.cix");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(db_lock_index(fifo.c_str(), DB_LOCK_SHARED, &error), -1);
  EXPECT_EQ(error, DB_ERR_FAILED);
}

}  // namespace
