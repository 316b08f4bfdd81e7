// The fault injection of db_io.h: the power-loss model (each kind of effect
// undone until its sync, kept after it), the torn variant that keeps whole
// sectors (the same ones for the same seed, whatever the files' inodes),
// the hidden links of a process that ends normally, the failing
// modes and the stop after the Nth effect; and that the engine's sources make
// no file effect around the seam. Each case runs in a child
// process, since a fault stops it or stays armed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "db/db_io.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Runs body in a child process; its wait status.
int in_child(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    body();
    std::exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

bool aborted(int st) { return WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT; }

// The files of dir by name with their bytes.
std::map<std::string, std::string> files(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) m[e.path().filename().string()] = zol_test::slurp(e.path());
  return m;
}

int open_rw(const fs::path& p) { return dbio_open(p.c_str(), O_RDWR); }

void put(int fd, const std::string& s, off_t at) { ASSERT_TRUE(dbio_pwrite(fd, s.data(), s.size(), at)); }

struct PowerCase {
  const char* what;
  // Runs with the model armed in dir, which holds "a" ("old-bytes").
  std::function<void(const fs::path& dir)> effects;
  std::map<std::string, std::string> after_cut;
};

TEST(DbioPower, ACutKeepsWhatWasSyncedAndUndoesTheRest) {
  const std::vector<PowerCase> cases = {
      {"a write over old bytes and past the end, not synced",
       [](const fs::path& d) { put(open_rw(d / "a"), "NEWNEWNEWNEW", 4); },
       {{"a", "old-bytes"}}},
      {"a synced write", [](const fs::path& d) {
         const int fd = open_rw(d / "a");
         put(fd, "NEWNEWNEWNEW", 4);
         ASSERT_TRUE(dbio_sync(fd));
       },
       {{"a", "old-NEWNEWNEWNEW"}}},
      {"a write after a sync, through another handle",
       [](const fs::path& d) {
         const int fd = open_rw(d / "a");
         put(fd, "X", 0);
         ASSERT_TRUE(dbio_sync(fd));
         put(open_rw(d / "a"), "YYYYYYYYYYYYYYYYYYYY", 1);
       },
       {{"a", "Xld-bytes"}}},
      {"a cut and a write past the new end",
       [](const fs::path& d) {
         const int fd = open_rw(d / "a");
         ASSERT_TRUE(dbio_truncate(fd, 2));
         put(fd, "zz", 5);
       },
       {{"a", "old-bytes"}}},
      {"a new file synced, its directory not",
       [](const fs::path& d) {
         const int fd = dbio_open((d / "b").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
         put(fd, "new file", 0);
         ASSERT_TRUE(dbio_sync(fd));
       },
       {{"a", "old-bytes"}}},
      {"a new file synced and its directory",
       [](const fs::path& d) {
         const int fd = dbio_open((d / "b").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
         put(fd, "new file", 0);
         ASSERT_TRUE(dbio_sync(fd));
         ASSERT_TRUE(dbio_sync_dir((d / "b").c_str()));
       },
       {{"a", "old-bytes"}, {"b", "new file"}}},
      {"an existing file emptied by its open",
       [](const fs::path& d) { ASSERT_GE(dbio_open((d / "a").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644), 0); },
       {{"a", "old-bytes"}}},
      {"a rename over a file, the directory not synced",
       [](const fs::path& d) {
         const int fd = dbio_open((d / "b").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
         put(fd, "new file", 0);
         ASSERT_TRUE(dbio_sync(fd));
         ASSERT_TRUE(dbio_sync_dir((d / "b").c_str()));
         ASSERT_TRUE(dbio_rename((d / "b").c_str(), (d / "a").c_str()));
       },
       {{"a", "old-bytes"}, {"b", "new file"}}},
      {"a rename over a file, the directory synced",
       [](const fs::path& d) {
         const int fd = dbio_open((d / "b").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
         put(fd, "new file", 0);
         ASSERT_TRUE(dbio_sync(fd));
         ASSERT_TRUE(dbio_rename((d / "b").c_str(), (d / "a").c_str()));
         ASSERT_TRUE(dbio_sync_dir((d / "a").c_str()));
       },
       {{"a", "new file"}}},
      {"a new file renamed over another, nothing synced",
       [](const fs::path& d) {
         put(dbio_open((d / "b").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644), "new file", 0);
         ASSERT_TRUE(dbio_rename((d / "b").c_str(), (d / "a").c_str()));
       },
       {{"a", "old-bytes"}}},
      {"a removal, the directory not synced",
       [](const fs::path& d) { ASSERT_TRUE(dbio_remove((d / "a").c_str())); },
       {{"a", "old-bytes"}}},
      {"a removal, the directory synced",
       [](const fs::path& d) {
         ASSERT_TRUE(dbio_remove((d / "a").c_str()));
         ASSERT_TRUE(dbio_sync_dir((d / "a").c_str()));
       },
       {}},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.what);
    zol_test::ScratchDir dir("dbio_power");
    zol_test::spit(dir.path() / "a", "old-bytes");
    const int st = in_child([&] {
      dbio_fault_effects(0, DBIO_FAULT_POWER);
      c.effects(dir.path());
      if (::testing::Test::HasFailure()) std::exit(3);
      dbio_power_cut();
    });
    ASSERT_TRUE(aborted(st));
    EXPECT_EQ(files(dir.path()), c.after_cut);  // no hidden link left either
  }
}

TEST(DbioPower, AStopAtTheNthEffectCutsThere) {
  zol_test::ScratchDir dir("dbio_power_nth");
  const fs::path a = dir.path() / "a";
  zol_test::spit(a, "old-bytes");
  // Effects: write, sync, write, write; the stop at the third keeps the
  // synced first write only.
  const int st = in_child([&] {
    dbio_fault_effects(3, DBIO_FAULT_POWER);
    const int fd = open_rw(a);
    put(fd, "1", 0);
    dbio_sync(fd);
    put(fd, "2", 1);
    put(fd, "3", 2);
    std::exit(4);
  });
  ASSERT_TRUE(aborted(st));
  EXPECT_EQ(zol_test::slurp(a), "1ld-bytes");
}

TEST(DbioPower, ATornCutKeepsWholeSectorsOfTheUnsyncedWrites) {
  const std::string old_bytes(4 * 512 + 100, 'o');
  bool some_kept = false, some_undone = false;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    zol_test::ScratchDir dir("dbio_torn");
    const fs::path a = dir.path() / "a";
    zol_test::spit(a, old_bytes);
    const int st = in_child([&] {
      dbio_fault_effects(0, DBIO_FAULT_POWER, seed);
      const int fd = open_rw(a);
      const std::string n(3 * 512, 'n');
      put(fd, n, 512);                    // sectors 1-3
      put(fd, std::string(600, 'p'), 4 * 512 + 100);  // past the end: sectors 4-5
      dbio_power_cut();
    });
    ASSERT_TRUE(aborted(st));
    const std::string got = zol_test::slurp(a);
    ASSERT_GE(got.size(), old_bytes.size());
    EXPECT_EQ(got.substr(0, 512), old_bytes.substr(0, 512));
    for (std::size_t s = 1; s < 4; ++s) {
      const std::string sector = got.substr(s * 512, 512);
      const bool kept = sector == std::string(512, 'n');
      EXPECT_TRUE(kept || sector == std::string(512, 'o')) << "sector " << s << " is neither old nor new";
      (kept ? some_kept : some_undone) = true;
    }
  }
  EXPECT_TRUE(some_kept);
  EXPECT_TRUE(some_undone);
}

// The same run with the same seed keeps the same sectors whatever inode
// numbers its files got: a test that makes a crash again to open it anew
// relies on it.
TEST(DbioPower, ATornCutKeepsTheSameSectorsWhateverTheFilesInodes) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::map<std::string, std::string> first;
    for (bool swapped : {false, true}) {
      zol_test::ScratchDir dir("dbio_torn_inodes");
      // Two files, then named so that "a" has the lower inode in one run and
      // the higher in the other.
      const fs::path p = dir.path() / "p", q = dir.path() / "q";
      zol_test::spit(p, std::string(8 * 512, 'o'));
      zol_test::spit(q, std::string(8 * 512, 'o'));
      struct stat sp, sq;
      ASSERT_EQ(stat(p.c_str(), &sp), 0);
      ASSERT_EQ(stat(q.c_str(), &sq), 0);
      const bool p_is_a = (sp.st_ino < sq.st_ino) != swapped;
      fs::rename(p_is_a ? p : q, dir.path() / "a");
      fs::rename(p_is_a ? q : p, dir.path() / "b");
      const int st = in_child([&] {
        dbio_fault_effects(0, DBIO_FAULT_POWER, seed);
        const int a = open_rw(dir.path() / "a"), b = open_rw(dir.path() / "b");
        put(a, std::string(8 * 512, 'a'), 0);
        put(b, std::string(8 * 512, 'b'), 0);
        dbio_power_cut();
      });
      ASSERT_TRUE(aborted(st));
      const std::map<std::string, std::string> got = files(dir.path());
      if (!swapped) first = got;
      else EXPECT_TRUE(got == first) << "the kept sectors follow the inode order";
    }
  }
}

TEST(DbioPower, AProcessThatEndsWithoutACutKeepsItsEffectsAndNoHiddenLink) {
  zol_test::ScratchDir dir("dbio_power_exit");
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  zol_test::spit(a, "old-bytes");
  zol_test::spit(b, "other");
  const int st = in_child([&] {
    dbio_fault_effects(0, DBIO_FAULT_POWER);
    dbio_remove(a.c_str());
    dbio_rename(b.c_str(), a.c_str());
  });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(files(dir.path()), (std::map<std::string, std::string>{{"a", "other"}}));
}

TEST(DbioFault, FailingEffectsReturnFalseWithEio) {
  zol_test::ScratchDir dir("dbio_fail");
  const fs::path a = dir.path() / "a";
  zol_test::spit(a, "old-bytes");
  for (DbioFaultMode mode : {DBIO_FAULT_FAIL, DBIO_FAULT_FAIL_ONCE}) {
    SCOPED_TRACE(mode == DBIO_FAULT_FAIL ? "fail" : "fail-once");
    const int st = in_child([&] {
      const int fd = open_rw(a);
      const std::int64_t start = dbio_effect_count();
      dbio_fault_effects(2, mode);
      const bool first = dbio_pwrite(fd, "x", 1, 0);
      errno = 0;
      const bool second = dbio_sync(fd);
      const int second_errno = errno;
      const bool third = dbio_truncate(fd, 4);
      const bool fourth = dbio_rename(a.c_str(), a.c_str());
      const bool counted = dbio_effect_count() - start == 4;
      const bool want_later = mode == DBIO_FAULT_FAIL_ONCE;
      std::exit(first && !second && second_errno == EIO && third == want_later && fourth == want_later && counted
                    ? 0
                    : 5);
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
  }
  // Both wrote; only fail-once went on to make the cut.
  EXPECT_EQ(zol_test::slurp(a), "xld-");
}

TEST(DbioFault, AStopComesRightAfterTheNthEffectOfAnyKind) {
  zol_test::ScratchDir dir("dbio_stop");
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  zol_test::spit(a, "old-bytes");
  // Effects: write, sync, rename (the third: made, then the stop), write.
  const int st = in_child([&] {
    dbio_fault_effects(3, DBIO_FAULT_STOP);
    const int fd = open_rw(a);
    put(fd, "1", 0);
    dbio_sync(fd);
    dbio_rename(a.c_str(), b.c_str());
    put(fd, "2", 1);
    std::exit(4);
  });
  ASSERT_TRUE(aborted(st));
  EXPECT_EQ(files(dir.path()), (std::map<std::string, std::string>{{"b", "1ld-bytes"}}));
}

}  // namespace

// Every file effect of lib/db goes through db_io.h, or the crash tests do
// not see it: no source file of lib/db but db_io.cc makes a bare call that
// creates, writes, cuts, renames, links, removes or syncs a file, but for
// the async-signal-safe calls of an exit hook, each marked "bare:" (a hook
// that runs inside a signal may call nothing else).
TEST(DbioSeam, NoBareFileEffectsInTheEngine) {
  const std::set<std::string> not_yet_converted = {};
  // Calls of one argument, and of several (a comma inside: a lambda named
  // write called on one page is no file effect).
  const std::regex bare(R"((^|[^\w.>])(::)?(std::)?(unlink|remove|fsync|fdatasync|creat)\s*\()");
  const std::regex bare_of_many(R"((^|[^\w.>])(::)?(std::)?(pwritev?|write|ftruncate|truncate|rename|renameat2?|)"
                                R"(link|linkat|unlinkat|sync_file_range)\s*\([^)]*,)");
  const std::regex create(R"((^|[^\w.>])(::)?open(at)?\s*\(.*O_CREAT)");
  int files_read = 0;
  for (const auto& e : fs::directory_iterator(fs::path(ZOL_SOURCE_DIR) / "lib" / "db")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".cc" || name == "db_io.cc" || not_yet_converted.count(name)) continue;
    ++files_read;
    std::istringstream in(zol_test::slurp(e.path()));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const std::size_t comment = line.find("//");
      if (comment != std::string::npos && line.find("// bare: async-signal-safe", comment) == comment) continue;
      if (comment != std::string::npos) line.resize(comment);
      EXPECT_FALSE(std::regex_search(line, bare) || std::regex_search(line, bare_of_many) ||
                   std::regex_search(line, create))
          << name << ":" << n << ": a file effect outside db_io.h: " << line;
    }
  }
  EXPECT_GT(files_read, 10);
}
