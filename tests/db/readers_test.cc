// Readers beside other programs: a file cut short under an open database
// fails its reads with the file's name (never SIGBUS, through the data
// file's mapping or the page cache's; the guard catches nothing else), and
// readers that step or open anew
// beside a writer in another process saving hundreds of times read only
// committed states.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "db/db_guard.h"
#include "db/db_lock.h"
#include "edit_fixture.h"

namespace {

using namespace edit_fixture;

std::vector<Person> people(int n, std::int32_t age) {
  std::vector<Person> v;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d", i);
    v.push_back({name, age, "s" + std::to_string(age)});
  }
  return v;
}

// Runs fn in a child process (another program, as far as locks and
// mappings go); true when it exited 0.
template <typename Fn>
bool in_child(Fn fn) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(fn() ? 0 : 1);
  int st = 0;
  return waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Another program cuts the data file or the index file to 100 bytes while
// a reader (and a writer) has it open: the reads that need what was cut
// fail, naming the data file where a record was missing, and a reader's
// next step refuses the changed files with the file's name.
TEST(Readers, FileCutShortUnderAnOpenDatabaseFailsItsReads) {
  const int wait_before = db_lock_wait_limit(100);
  for (const char* ext : {".cdb", ".cix"}) {
    for (int mode : {DB_OPEN_READ_ONLY, DB_OPEN_READ_WRITE}) {
      SCOPED_TRACE(std::string(ext) + (mode == DB_OPEN_READ_ONLY ? " reader" : " writer"));
      zol_test::ScratchDir dir("readers_cut");
      const std::string base = dir.file("people");
      write_db(base, people(3000, 1));
      Opened o(base, mode);
      ASSERT_EQ(o.result(), 0);
      Database* db = o.db();
      ASSERT_EQ(db_first(db), 0);
      if (mode == DB_OPEN_READ_ONLY) db_read_end(db);
      ASSERT_TRUE(in_child([&] { return truncate((base + ext).c_str(), 100) == 0; }));
      if (std::string(ext) == ".cdb") {
        // A record from the far end of the file, through the mapping.
        EXPECT_EQ(db_read(db, 2999), 1);
        EXPECT_NE(std::string(db_read_reason()).find(base + ".cdb: record 3000 cannot be read"), std::string::npos)
            << db_read_reason();
      } else {
        // The walk meets index pages that are gone.
        int r = db_first(db);
        int n = 0;
        while (r == 0) r = db_next(db), ++n;
        EXPECT_EQ(r, 1) << n;
        EXPECT_LT(n, 3000);
      }
      if (mode == DB_OPEN_READ_ONLY) {
        EXPECT_EQ(db_read_begin(db), 1);
        EXPECT_NE(std::string(db_read_reason()).find(base + ext + ": changed by another program"), std::string::npos)
            << db_read_reason();
        EXPECT_EQ(db_read(db, 0), 1);  // closed: nothing is read any more
      }
    }
  }
  db_lock_wait_limit(wait_before);
}

// Files renamed over the database's names between a reader's steps (as a
// replacement does): the next step reads the new database.
TEST(Readers, StepAfterTheFilesWereReplacedReadsTheNewOnes) {
  zol_test::ScratchDir dir("readers_replaced");
  const std::string base = dir.file("people"), other = dir.file("other");
  write_db(base, people(30, 1));
  write_db(other, people(7, 2));
  Opened r(base, DB_OPEN_READ_ONLY);
  ASSERT_EQ(r.result(), 0);
  EXPECT_EQ(r.walk().size(), 30u);
  db_read_end(r.db());
  for (const char* ext : {".cdb", ".cix"})
    ASSERT_EQ(std::rename((other + ext).c_str(), (base + ext).c_str()), 0);
  EXPECT_EQ(db_read_begin(r.db()), DB_CHANGED) << db_read_reason();
  EXPECT_EQ(r.db()->record_count, 7);
  const auto got = r.walk();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].second.age, 2);
  db_read_end(r.db());
}

// The guard catches the faults of its own copies only: a copy from a page
// past the file's end fails, the next copy works again, and a fault
// outside a copy (after the handler was installed) still ends the process
// as SIGBUS did before.
TEST(Readers, GuardCatchesOnlyItsOwnCopies) {
  zol_test::ScratchDir dir("readers_guard");
  const std::string path = dir.file("mapped");
  const long page = sysconf(_SC_PAGESIZE);
  zol_test::spit(path, std::string(static_cast<std::size_t>(4 * page), 'x'));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* m = mmap(nullptr, static_cast<std::size_t>(4 * page), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(m, MAP_FAILED);
  const char* at = static_cast<const char*>(m);
  ASSERT_EQ(truncate(path.c_str(), page), 0);
  char buf[64];
  EXPECT_TRUE(dbg_copy(buf, at + 10, sizeof buf));
  EXPECT_EQ(buf[0], 'x');
  EXPECT_FALSE(dbg_copy(buf, at + 2 * page, sizeof buf));
  EXPECT_FALSE(dbg_copy(buf, at + page - 8, sizeof buf));  // across the end
  EXPECT_TRUE(dbg_copy(buf, at + 20, sizeof buf));
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    volatile char c = at[3 * page];  // not a guarded copy
    (void)c;
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  // SIGBUS's action before the guard ended it: the default (SIGBUS), or a
  // sanitizer's report (an exit or an abort).
  EXPECT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  if (WIFSIGNALED(st) && WTERMSIG(st) != SIGABRT) {
    EXPECT_EQ(WTERMSIG(st), SIGBUS);
  }
  munmap(m, static_cast<std::size_t>(4 * page));
  close(fd);
}

// A writer in another process saves 150 times, each save giving every
// record the save's number (AGE, a key part, so that every entry moves)
// and a note naming it. Beside it a reader that steps, and readers that
// open anew for each read, walk the database again and again: every walk
// holds all the records, all of one save; no read fails; the readers saw
// several saves; the writer had none of its changes refused for long.
TEST(Readers, ReadersBesideASavingWriterSeeOnlyCommittedSaves) {
  constexpr int RECORDS = 20, SAVES = 150;
  zol_test::ScratchDir dir("readers_saves");
  const std::string base = dir.file("people");
  write_db(base, people(RECORDS, 0));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  // A loaded machine may stretch a save or a walk: the locks wait long
  // enough for that here, so that only a fault fails a read.
  const int wait_before = db_lock_wait_limit(10000);
  if (writer == 0) {
    char c;
    (void)!read(go[0], &c, 1);
    Opened w(base);
    if (w.result() != 0) _exit(2);
    for (int s = 1; s <= SAVES; ++s) {
      for (const auto& [rec, p] : w.walk()) {
        Person q = p;
        q.age = s;
        q.note = "s" + std::to_string(s);
        int tries = 0;
        while (w.update(rec, q) != 0)
          if (w.db()->error != DB_ERR_LOCKED_READERS || ++tries > 3) _exit(3);
      }
      if (db_commit(w.db()) != 0) _exit(4);
      // A browser saves one change at a time, the user's steps between.
      timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
    _exit(db_close(w.db()) == 0 ? 0 : 5);
  }
  close(go[0]);
  Opened stepper(base, DB_OPEN_READ_ONLY);
  ASSERT_EQ(stepper.result(), 0);
  db_read_end(stepper.db());
  (void)!write(go[1], "x", 1);
  close(go[1]);
  // One walk: every record, all of one save. The save's number, or -1.
  auto one_save = [](Opened& o) {
    const auto got = o.walk();
    std::set<std::int32_t> ages;
    bool notes = true;
    for (const auto& [rec, p] : got) {
      ages.insert(p.age);
      notes = notes && p.note == "s" + std::to_string(p.age);
    }
    EXPECT_EQ(got.size(), static_cast<std::size_t>(RECORDS));
    EXPECT_EQ(ages.size(), 1u);
    EXPECT_TRUE(notes);
    return got.size() == RECORDS && ages.size() == 1 && notes ? *ages.begin() : -1;
  };
  std::set<std::int32_t> seen;
  int reads = 0, failed = 0, status = -1;
  for (;;) {
    const bool done = waitpid(writer, &status, WNOHANG) == writer;
    const int step = db_read_begin(stepper.db());
    if (step != 0 && step != DB_CHANGED) {
      ++failed;
      ADD_FAILURE() << "step: " << db_read_reason();
      break;
    }
    const std::int32_t s = one_save(stepper);
    db_read_end(stepper.db());
    Opened fresh(base, DB_OPEN_READ_ONLY);
    if (fresh.result() != 0) {
      ++failed;
      ADD_FAILURE() << "open: " << db_open_reason();
      break;
    }
    const std::int32_t t = one_save(fresh);
    if (s < 0 || t < 0) break;
    EXPECT_LE(s, t);  // saves only ever go forward
    seen.insert(s);
    seen.insert(t);
    reads += 2;
    if (done) break;
  }
  if (failed || !WIFEXITED(status)) waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(failed, 0);
  EXPECT_GT(seen.size(), 2u) << reads << " reads";
  EXPECT_EQ(*seen.rbegin(), SAVES);  // the last read, after the writer ended
  std::printf("%d reads beside %d saves saw %zu of them\n", reads, SAVES, seen.size());
  db_lock_wait_limit(wait_before);
}

}  // namespace
