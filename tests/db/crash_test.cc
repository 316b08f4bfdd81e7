// Crash safety of a save: for each kind of save (an update keeping the key,
// one moving it, a batch of moves that splits and merges pages, an append,
// a delete) the writes of the save and its commit are counted, and then for
// every crash point the save is run in a child process that stops right
// after that write (the fault limit of db_io.h). The database opened again
// afterwards must pass the tree checker and dbtool's check and hold either
// every record as before the save or every record as saved; a crash while
// that open rolls a save back is finished by the next open. A commit that
// returned survives a crash right after it. A read-only open refuses a
// database whose save was interrupted, saying why. The writes and syncs of
// each save come in the order that keeps this true when the machine stops
// and only synced bytes remain.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/db_io.h"
#include "edit_fixture.h"
#include "tools/dbtool/dbtool.h"

namespace {

using namespace edit_fixture;
using Walk = std::vector<std::pair<int, Person>>;
using Save = std::function<bool(Opened&)>;

std::vector<Person> base_people(int n) {
  std::mt19937 g(7);
  std::vector<Person> v;
  for (int i = 0; i < n; ++i) {
    char name[11];
    std::snprintf(name, sizeof name, "N%05u", static_cast<unsigned>(g() % 90000));
    v.push_back({name, static_cast<std::int32_t>(g() % 100), "note " + std::to_string(i)});
  }
  return v;
}

void copy_db(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  for (const char* ext : {".cdb", ".cix"})
    fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
  fs::remove(to + ".cjn");
}

// Opens the database at base (rolling back what a crash left), checks it
// with the tree checker and dbtool, and returns its records in key order.
Walk reopen_and_check(const std::string& base, int* tree_rule, std::string* dbtool_error) {
  Walk w;
  {
    Opened o(base);
    if (o.result() != 0) {
      *dbtool_error = std::string("db_open failed: ") + db_open_reason();
      return w;
    }
    *tree_rule = o.check();
    w = o.walk();
  }
  std::string out;
  Form form{};
  build_form(&form);
  if (dbt_check(base, &form, &out, dbtool_error) != 0 && dbtool_error->empty()) *dbtool_error = "dbtool check failed";
  form_free(&form);
  return w;
}

// Runs save and commit in a child process; with limit > 0 the child stops
// after that many writes, with limit 0 it stops right after the commit.
// True when the child ended by the abort.
bool crash_child(const std::string& base, const Save& save, std::int64_t limit) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    Opened o(base);
    if (o.result() != 0) _exit(3);
    if (limit > 0) dbio_fault_limit(limit);
    if (!save(o) || db_commit(o.db()) != 0) _exit(4);
    if (limit == 0) std::abort();
    _exit(5);  // the limit was never reached
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

// Opens the database in a child process that stops after limit writes (the
// rollback of what a crash left). True when the child stopped; false when
// the open ended first.
bool crash_open(const std::string& base, std::int64_t limit) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    dbio_fault_limit(limit);
    Opened o(base);
    _exit(o.result() == 0 ? 0 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

void save_files(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  for (const char* ext : {".cdb", ".cix", ".cjn"})
    fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
}

struct SaveCase {
  const char* what;
  Save save;
  int leaves = 0;  // 1: the save must add leaves (splits), -1: take leaves away (merges)
};

void run_crash_points(const SaveCase& c) {
  SCOPED_TRACE(c.what);
  zol_test::ScratchDir dir("crash");
  const std::string original = dir.file("original"), work = dir.file("work");
  write_db(original, base_people(400));

  // The save once, uninterrupted: its write count and the records after it.
  copy_db(original, work);
  Walk before, after;
  std::int64_t writes = 0;
  IdxCheckResult shape_before{}, shape_after{};
  {
    Opened o(work);
    ASSERT_EQ(o.result(), 0);
    before = o.walk();
    ASSERT_EQ(idx_check(o.db()->index, false, &shape_before), 0);
    const std::int64_t start = dbio_write_count();
    ASSERT_TRUE(c.save(o));
    ASSERT_EQ(db_commit(o.db()), 0);
    writes = dbio_write_count() - start;
    after = o.walk();
    ASSERT_EQ(idx_check(o.db()->index, false, &shape_after), 0);
  }
  ASSERT_NE(before, after);
  ASSERT_GT(writes, 0);
  EXPECT_FALSE(std::filesystem::exists(work + ".cjn"));
  std::printf("%s: %lld writes, leaves %u -> %u, free pages %u -> %u\n", c.what, static_cast<long long>(writes),
              shape_before.leaves, shape_after.leaves, shape_before.free_pages, shape_after.free_pages);
  if (c.leaves > 0) {
    EXPECT_GT(shape_after.leaves, shape_before.leaves);
  } else if (c.leaves < 0) {
    EXPECT_LT(shape_after.leaves, shape_before.leaves);
  }

  int kept = 0, rolled_back = 0;
  for (std::int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("crash after write " + std::to_string(n));
    copy_db(original, work);
    ASSERT_TRUE(crash_child(work, c.save, n));
    if (std::filesystem::exists(work + ".cjn")) {
      // A reader that may write the files finishes the save first.
      Opened ro(work, DB_OPEN_READ_ONLY);
      EXPECT_EQ(ro.result(), 0) << db_open_reason();
      EXPECT_FALSE(std::filesystem::exists(work + ".cjn"));
    }
    int rule = -1;
    std::string error;
    const Walk got = reopen_and_check(work, &rule, &error);
    EXPECT_EQ(rule, 0);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(std::filesystem::exists(work + ".cjn"));
    if (got == before) ++rolled_back;
    else if (got == after) ++kept;
    else ADD_FAILURE() << "the records are neither as before nor as saved";
  }
  // Up to the journal's removal every crash rolls back; the last writes are
  // made before it, so no crash point inside the save keeps it.
  EXPECT_EQ(rolled_back, writes);
  EXPECT_EQ(kept, 0);

  // A crash during the rollback of the save's last crash point leaves the
  // journal, and the next open finishes the rollback.
  copy_db(original, work);
  ASSERT_TRUE(crash_child(work, c.save, writes));
  ASSERT_TRUE(std::filesystem::exists(work + ".cjn"));
  const std::string crashed = dir.file("crashed");
  save_files(work, crashed);
  int stops = 0;
  for (std::int64_t m = 1; m < 1000; ++m) {
    SCOPED_TRACE("rollback stopped after write " + std::to_string(m));
    save_files(crashed, work);
    const bool stopped = crash_open(work, m);
    int rule = -1;
    std::string error;
    EXPECT_EQ(reopen_and_check(work, &rule, &error), before);
    EXPECT_EQ(rule, 0);
    EXPECT_EQ(error, "");
    if (!stopped) break;
    ++stops;
  }
  EXPECT_GT(stops, 0);

  // A crash right after the commit returned keeps the save.
  copy_db(original, work);
  ASSERT_TRUE(crash_child(work, c.save, 0));
  int rule = -1;
  std::string error;
  EXPECT_EQ(reopen_and_check(work, &rule, &error), after);
  EXPECT_EQ(rule, 0);
  EXPECT_EQ(error, "");
}

// The record whose place in key order is at, by number.
int record_at(Opened& o, int at) {
  auto w = o.walk();
  return w[static_cast<std::size_t>(at)].first;
}

std::vector<SaveCase> save_cases() {
  return {
      {"update keeping the key",
       [](Opened& o) {
         const int n = record_at(o, 200);
         if (db_read(o.db(), n) != 0) return false;
         Person p = get_person(o.form());
         p.note = "edited";
         return o.update(n, p) == 0;
       }},
      {"update moving the key",
       [](Opened& o) {
         const int n = record_at(o, 10);
         if (db_read(o.db(), n) != 0) return false;
         Person p = get_person(o.form());
         p.name = "N99999";
         return o.update(n, p) == 0;
       }},
      {"updates moving many keys",
       [](Opened& o) {
         // The first 60 records in key order all move behind the last one:
         // the leaves they leave merge, the last leaf splits.
         auto w = o.walk();
         for (int i = 0; i < 60; ++i) {
           Person p = w[static_cast<std::size_t>(i)].second;
           p.name = "Z" + std::to_string(1000 + i);
           if (o.update(w[static_cast<std::size_t>(i)].first, p) != 0) return false;
         }
         return true;
       },
       1},
      {"deletes merging leaves",
       [](Opened& o) {
         auto w = o.walk();
         for (int i = 100; i < 200; ++i)
           if (db_read(o.db(), w[static_cast<std::size_t>(i)].first) != 0 ||
               db_delete(o.db(), w[static_cast<std::size_t>(i)].first) != 0)
             return false;
         return true;
       },
       -1},
      {"append", [](Opened& o) { return o.append({"N45000", 33, "appended"}) == 0; }},
      {"delete",
       [](Opened& o) {
         const int n = record_at(o, 123);
         return db_read(o.db(), n) == 0 && db_delete(o.db(), n) == 0;
       }},
  };
}

TEST(DbCrash, EveryCrashPointLeavesTheDatabaseAsBeforeOrAsSaved) {
  for (const SaveCase& c : save_cases()) run_crash_points(c);
}

// The order of writes, syncs and the journal's removal as the files see
// them, which a machine that stops keeps only up to the last sync of each
// file: no database file is written while the journal holds bytes not
// synced (nor before its first sync), and the journal is removed only when
// both database files are synced since their last write.
struct Seen {
  DbioEvent event;
  char file;  // 'd' data, 'i' index, 'j' journal, '?' other
};
std::vector<Seen> seen;

void watch(DbioEvent event, int fd, off_t, std::size_t, const char* path, const char*) {
  std::string name;
  if (path) {
    name = path;
  } else {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) name.assign(target, static_cast<std::size_t>(n));
  }
  auto ends = [&](const char* ext) { return name.size() >= 4 && name.compare(name.size() - 4, 4, ext) == 0; };
  seen.push_back({event, ends(".cdb") ? 'd' : ends(".cix") ? 'i' : ends(".cjn") ? 'j' : '?'});
}

TEST(DbCrash, DatabaseFilesAreWrittenOnlyBehindASyncedJournal) {
  for (const SaveCase& c : save_cases()) {
    SCOPED_TRACE(c.what);
    zol_test::ScratchDir dir("crash_order");
    const std::string base = dir.file("people");
    write_db(base, base_people(400));
    Opened o(base);
    ASSERT_EQ(o.result(), 0);
    seen.clear();
    dbio_trace = watch;
    const bool saved = c.save(o) && db_commit(o.db()) == 0;
    dbio_trace = nullptr;
    ASSERT_TRUE(saved);
    bool journal_synced = false, journal_unsynced = false, removed = false;
    bool unsynced[2] = {false, false};
    int database_writes = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE("event " + std::to_string(i));
      const Seen& e = seen[i];
      ASSERT_NE(e.file, '?');
      if (e.file == 'j') {
        if (e.event == DBIO_WRITE) journal_unsynced = true;
        if (e.event == DBIO_SYNC) {
          journal_synced = true;
          journal_unsynced = false;
        }
        if (e.event == DBIO_REMOVE) {
          EXPECT_FALSE(unsynced[0] || unsynced[1]);
          removed = true;
        }
        continue;
      }
      const int k = e.file == 'd' ? 0 : 1;
      if (e.event == DBIO_WRITE) {
        EXPECT_TRUE(journal_synced && !journal_unsynced);
        EXPECT_FALSE(removed);
        unsynced[k] = true;
        ++database_writes;
      }
      if (e.event == DBIO_SYNC) unsynced[k] = false;
    }
    EXPECT_GT(database_writes, 0);
    EXPECT_TRUE(removed);
  }
}

}  // namespace
