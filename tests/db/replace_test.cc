// Replacing a database's files whole: the older database locked from the
// start to the renames, a held one refused; a name that had no database
// when the replacement began and got one meanwhile is locked at the commit,
// and one held there makes the commit give way; an unfinished save of the
// older database is rolled back first. Nothing is left behind when a
// replacement fails. A crash at any effect of the commit, a kill or a power
// loss that keeps only what was synced, leaves the older pair or the new
// pair once the name is next opened; temporaries of killed runs are removed
// by the next run once nobody holds their lock; links lead to the real files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <algorithm>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_io.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/db_form.h"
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


// The power-loss model of a commit, from the effects db_io.h reports: what
// the directory names after each effect, and whose bytes are in the files.
// Every file the commit meets is kept alive by a hard link in keep/, so that
// a state can be put back with the very files (their inode numbers are what
// the intent names).
struct Effect {
  DbioEvent kind = DBIO_WRITE;
  ino_t ino = 0;          // the file written, synced or made
  std::string name, to;   // base names in the database's directory
};

struct CommitModel {
  fs::path dir, keep;
  std::map<std::string, ino_t> now, durable;  // before the commit
  std::vector<ino_t> old_files;               // durable before the commit
  std::vector<ino_t> made;                    // made by the commit
  std::vector<Effect> effects;

  static CommitModel* recording;
  static void trace(DbioEvent kind, int fd, off_t, std::size_t, const char* path, const char* to) {
    CommitModel* m = recording;
    Effect e;
    e.kind = kind;
    struct stat st{};
    if (kind == DBIO_WRITE || kind == DBIO_SYNC) {
      if (fstat(fd, &st) == 0) e.ino = st.st_ino;
    } else if (path) {
      e.name = fs::path(path).filename().string();
    }
    if (kind == DBIO_CREATE && lstat(path, &st) == 0) {
      e.ino = st.st_ino;
      m->made.push_back(st.st_ino);
      fs::create_hard_link(path, m->keep / std::to_string(st.st_ino));
    }
    if (to) e.to = fs::path(to).filename().string();
    m->effects.push_back(e);
  }

  // Takes in the directory as it is: every file there, the ones named in
  // durable_names also durable.
  void start(const fs::path& d, const std::vector<std::string>& durable_names) {
    dir = d;
    keep = d / "keep";
    fs::create_directory(keep);
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      struct stat st{};
      ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
      const std::string name = e.path().filename().string();
      now[name] = st.st_ino;
      fs::create_hard_link(e.path(), keep / std::to_string(st.st_ino));
    }
    for (const std::string& n : durable_names) {
      durable[n] = now.at(n);
      old_files.push_back(now.at(n));
    }
    recording = this;
    dbio_trace = trace;
  }
  void stop() { dbio_trace = nullptr; }

  // The directory changes since the last directory sync after the first k
  // effects (files made before the commit count until the first one): a
  // power loss may have kept any of them.
  std::size_t unsynced(std::size_t k) const {
    std::size_t n = now.size() - durable.size();
    for (std::size_t i = 0; i < k; ++i) {
      const DbioEvent e = effects[i].kind;
      if (e == DBIO_SYNC_DIR) n = 0;
      else if (e == DBIO_CREATE || e == DBIO_RENAME || e == DBIO_REMOVE) ++n;
    }
    return n;
  }

  // Puts the directory as a crash after the first k effects leaves it: the
  // names as they were (a kill), or as last synced with those of the
  // unsynced changes that kept bit i of kept set (a power loss); each file
  // with its bytes when they were there (written, or synced for a power
  // loss), otherwise empty.
  void restore(std::size_t k, bool power, unsigned kept = 0) const {
    std::map<std::string, ino_t> names = now, synced_names = durable;
    std::vector<Effect> pending;
    for (const auto& [name, ino] : now)
      if (!durable.count(name)) {
        Effect e;
        e.kind = DBIO_CREATE;
        e.ino = ino;
        e.name = name;
        pending.push_back(e);
      }
    std::vector<ino_t> written, synced;
    for (std::size_t i = 0; i < k; ++i) {
      const Effect& e = effects[i];
      switch (e.kind) {
        case DBIO_CREATE: names[e.name] = e.ino; pending.push_back(e); break;
        case DBIO_WRITE: written.push_back(e.ino); break;
        case DBIO_SYNC: synced.push_back(e.ino); break;
        case DBIO_RENAME: names[e.to] = names.at(e.name); names.erase(e.name); pending.push_back(e); break;
        case DBIO_REMOVE: names.erase(e.name); pending.push_back(e); break;
        case DBIO_SYNC_DIR: synced_names = names; pending.clear(); break;
        default: break;
      }
    }
    // A change kept needs what it changes to be there.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!((kept >> i) & 1)) continue;
      const Effect& e = pending[i];
      if (e.kind == DBIO_CREATE) synced_names[e.name] = e.ino;
      else if (e.kind == DBIO_REMOVE) synced_names.erase(e.name);
      else if (synced_names.count(e.name)) {
        synced_names[e.to] = synced_names.at(e.name);
        synced_names.erase(e.name);
      }
    }
    auto has = [](const std::vector<ino_t>& v, ino_t i) { return std::find(v.begin(), v.end(), i) != v.end(); };
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) fs::remove(e.path());
    for (const auto& [name, ino] : power ? synced_names : names) {
      const bool whole = power ? has(old_files, ino) || has(synced, ino)
                               : !has(made, ino) || has(written, ino);
      if (whole) fs::create_hard_link(keep / std::to_string(ino), dir / name);
      else zol_test::spit(dir / name, "");
    }
  }
};
CommitModel* CommitModel::recording = nullptr;

// A crash after every effect of the commit, killed or losing power (with
// any of the directory changes not yet synced kept), over an older
// database and onto a new name: once the name is opened again
// (db_replace_finish, as every open does first) it holds the older pair or
// the new pair, byte for byte, never anything else and never both in turn;
// the intent is gone; after the last effect it holds the new pair.
TEST_F(ReplaceTest, CrashAtEveryEffectOfTheCommitLeavesOneWholePair) {
  int states = 0;
  for (bool older : {true, false}) {
    SCOPED_TRACE(older ? "over an older database" : "onto a new name");
    zol_test::ScratchDir d{"replace_model"};
    const std::string name = d.file("people");
    if (older) make(name, {"Anna"});
    const std::string old_cdb = zol_test::slurp(name + ".cdb"), old_cix = zol_test::slurp(name + ".cix");
    DbReplacement r;
    std::uint8_t why = DB_ERR_NONE;
    ASSERT_EQ(db_replace_lock(name.c_str(), &r, &why), 0);
    ASSERT_TRUE(db_replace_reserve(name.c_str(), "replacetest", &r));
    make(r.temp_base, {"Bert", "Carla"});
    const std::string new_cdb = zol_test::slurp(r.temp_data), new_cix = zol_test::slurp(r.temp_index);
    CommitModel model;
    model.start(d.path(), older ? std::vector<std::string>{"people.cdb", "people.cix"} : std::vector<std::string>{});
    const bool committed = db_replace_commit(&r);
    model.stop();
    ASSERT_TRUE(committed) << r.reason;
    // The files are synced before the intent, the intent before the renames.
    ASSERT_GE(model.effects.size(), 10u);
    for (bool power : {false, true}) {
      bool seen_new = false;
      for (std::size_t k = 0; k <= model.effects.size(); ++k) {
        // A kill keeps every change; a power loss those synced, and any of
        // the others (the synced ones alone first).
        const unsigned subsets = power ? 1u << model.unsynced(k) : 1u;
        for (unsigned kept = 0; kept < subsets; ++kept) {
          SCOPED_TRACE((power ? "power loss after effect " : "kill after effect ") + std::to_string(k) +
                       ", unsynced changes kept " + std::to_string(kept));
          model.restore(k, power, kept);
          std::string reason;
          ASSERT_EQ(db_replace_finish(name.c_str(), &reason), 0) << reason;
          const bool is_new = zol_test::slurp(name + ".cdb") == new_cdb && zol_test::slurp(name + ".cix") == new_cix;
          const bool is_old = older ? zol_test::slurp(name + ".cdb") == old_cdb && zol_test::slurp(name + ".cix") == old_cix
                                    : !fs::exists(name + ".cdb") && !fs::exists(name + ".cix");
          EXPECT_TRUE(is_new || is_old);
          if (kept == 0) {
            EXPECT_FALSE(seen_new && !is_new) << "the older pair came back";
            seen_new = seen_new || is_new;
          }
          EXPECT_FALSE(fs::exists(name + ".crp"));
          ++states;
        }
      }
      EXPECT_TRUE(seen_new);
    }
  }
  std::printf("%d crash states checked\n", states);
}

// What a run killed between its two renames leaves (the new data file
// beside the older index file) is finished by whichever opens the name
// next; one that may not write the directory is refused with the reason and
// leaves the files for a writer.
TEST_F(ReplaceTest, KillBetweenTheRenamesIsFinishedByTheNextOpen) {
  make(db, {"Anna"});
  const std::string old_cdb = zol_test::slurp(db + ".cdb"), old_cix = zol_test::slurp(db + ".cix");
  std::string new_cdb, new_cix;
  auto killed_between_the_renames = [&] {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      DbReplacement r;
      std::uint8_t why = DB_ERR_NONE;
      if (db_replace_lock(db.c_str(), &r, &why) != 0 || !db_replace_reserve(db.c_str(), "replacetest", &r)) _exit(3);
      make(r.temp_base, {"Bert", "Carla"});
      dbio_trace = [](DbioEvent e, int, off_t, std::size_t, const char*, const char*) {
        if (e == DBIO_RENAME) _exit(9);
      };
      db_replace_commit(&r);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
    ASSERT_TRUE(fs::exists(db + ".crp"));
    ASSERT_EQ(zol_test::slurp(db + ".cix"), old_cix) << "the index was renamed too";
    ASSERT_NE(zol_test::slurp(db + ".cdb"), old_cdb) << "the data file was not renamed";
    new_cdb = zol_test::slurp(db + ".cdb");
  };
  const struct {
    const char* opener;
    std::function<int()> open;
  } cases[] = {
      {"db_open for writing", [&] {
         Database d{};
         const int rc = db_open(&d, &form, db.c_str(), DB_OPEN_READ_WRITE);
         return rc != 0 ? rc : (d.record_count == 2 ? 0 : 9) + db_close(&d);
       }},
      {"db_open for reading", [&] {
         Database d{};
         const int rc = db_open(&d, &form, db.c_str(), DB_OPEN_READ_ONLY);
         return rc != 0 ? rc : (d.record_count == 2 ? 0 : 9) + db_close(&d);
       }},
      {"db_read_headers", [&] {
         DbFileHeaders h;
         std::string error;
         return db_read_headers(db, &h, &error) != 0 ? 1 : h.data.record_count == 2 ? 0 : 9;
       }},
      {"db_replace_lock", [&] {
         DbReplacement r;
         std::uint8_t why = DB_ERR_NONE;
         return db_replace_lock(db.c_str(), &r, &why);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opener);
    killed_between_the_renames();
    EXPECT_EQ(c.open(), 0);
    EXPECT_FALSE(fs::exists(db + ".crp"));
    EXPECT_EQ(zol_test::slurp(db + ".cdb"), new_cdb);
    new_cix = zol_test::slurp(db + ".cix");
    EXPECT_NE(new_cix, old_cix);
    make(db, {"Anna"});  // the older database again for the next case
  }

  // A reader that may not write the directory: refused, the files kept.
  killed_between_the_renames();
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    Database d{};
    if (db_open(&d, &form, db.c_str(), DB_OPEN_READ_ONLY) == 0) _exit(3);
    const std::string reason = db_open_reason();
    if (reason.find("people.crp: a replacement of the database people did not end") == std::string::npos) {
      std::fprintf(stderr, "refused with: %s\n", reason.c_str());
      _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(db + ".crp"));
  EXPECT_EQ(zol_test::slurp(db + ".cix"), old_cix);
  Database d{};
  ASSERT_EQ(db_open(&d, &form, db.c_str(), DB_OPEN_READ_ONLY), 0) << db_open_reason();
  EXPECT_EQ(d.record_count, 2);
  EXPECT_EQ(db_close(&d), 0);
  EXPECT_EQ(zol_test::slurp(db + ".cix"), new_cix);
}

// An intent that is not whole (its maker stopped before it was written and
// synced, so no rename followed) goes, and the older pair stays; one whose
// files are not there any more is refused, not guessed at.
TEST_F(ReplaceTest, IntentNotWholeGoesAndOneWithoutItsFilesIsRefused) {
  make(db, {"Anna"});
  const std::string cdb = zol_test::slurp(db + ".cdb"), cix = zol_test::slurp(db + ".cix");
  for (const std::string& bytes : {std::string(), std::string("ZOLRPL1\n\x40", 9), std::string(60, 'x')}) {
    zol_test::spit(db + ".crp", bytes);
    std::string reason;
    EXPECT_EQ(db_replace_finish(db.c_str(), &reason), 0) << reason;
    EXPECT_FALSE(fs::exists(db + ".crp"));
    EXPECT_EQ(zol_test::slurp(db + ".cdb"), cdb);
    EXPECT_EQ(zol_test::slurp(db + ".cix"), cix);
  }
  // A whole intent, killed before the first rename, whose temporaries were
  // then taken away by hand.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    DbReplacement r;
    std::uint8_t why = DB_ERR_NONE;
    if (db_replace_lock(db.c_str(), &r, &why) != 0 || !db_replace_reserve(db.c_str(), "replacetest", &r)) _exit(3);
    make(r.temp_base, {"Bert"});
    dbio_trace = [](DbioEvent e, int, off_t, std::size_t, const char* path, const char*) {
      // Stopped once the intent's entry is synced, before the first rename.
      if (e == DBIO_SYNC_DIR && fs::exists(fs::path(path).replace_extension(".crp"))) _exit(9);
    };
    db_replace_commit(&r);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  for (const std::string& n : names_starting(".people.replacetest-")) fs::remove(dir.path() / n);
  std::string reason;
  EXPECT_EQ(db_replace_finish(db.c_str(), &reason), 1);
  EXPECT_NE(reason.find("did not end and cannot be finished"), std::string::npos) << reason;
  Database d{};
  EXPECT_EQ(db_open(&d, &form, db.c_str(), DB_OPEN_READ_WRITE), 1);
  EXPECT_EQ(std::string(db_open_reason()), reason);
  EXPECT_EQ(zol_test::slurp(db + ".cdb"), cdb);
}

// Temporaries that runs killed on the way left behind go with the next
// replacement of that name: those whose lock nobody holds (a pair by its
// data file, an index file alone by its own). Those of a run still going,
// of another database, or of another form stay.
TEST_F(ReplaceTest, TemporariesOfRunsThatAreGoneAreRemovedByTheNext) {
  make(db, {"Anna"});
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    DbReplacement r;
    if (!db_replace_reserve(db.c_str(), "dbfimport", &r)) _exit(3);
    make(r.temp_base, {"Bert"});
    std::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(names_starting(".people.dbfimport-").size(), 2u);
  const std::string pid_text = std::to_string(pid);
  // An index temporary alone, as after its data temporary was renamed away.
  zol_test::spit(dir.file(".people.dbtool-" + pid_text + "-1.cix"), "x");
  const std::vector<std::string> others = {".other.dbfimport-" + pid_text + "-0.cdb", ".people.notes",
                                           ".people.x.dbtool-1-0.cdb"};
  for (const std::string& n : others) zol_test::spit(dir.file(n), "x");
  DbReplacement going;  // a run still going: its lock is held
  ASSERT_TRUE(db_replace_reserve(db.c_str(), "going", &going));

  DbReplacement r;
  ASSERT_TRUE(db_replace_reserve(db.c_str(), "replacetest", &r));
  EXPECT_TRUE(names_starting(".people.dbfimport-").empty());
  EXPECT_TRUE(names_starting(".people.dbtool-").empty());
  EXPECT_EQ(names_starting(".people.going-").size(), 2u);
  for (const std::string& n : others) EXPECT_TRUE(fs::exists(dir.path() / n)) << n;
  db_replace_discard(&r);
  db_replace_discard(&going);
  EXPECT_TRUE(names_starting(".people.going-").empty());
}

// Through symbolic links the real files are replaced (temporaries and
// intent beside them) and the links stay links; links that do not lead to
// one database's two files are refused.
TEST_F(ReplaceTest, LinksLeadToTheRealFiles) {
  fs::create_directory(dir.path() / "real");
  const std::string real = dir.file("real/shop");
  make(real, {"Anna"});
  fs::create_symlink("real/shop.cdb", dir.path() / "people.cdb");
  fs::create_symlink("real/shop.cix", dir.path() / "people.cix");
  DbReplacement r;
  std::uint8_t why = DB_ERR_NONE;
  ASSERT_EQ(db_replace_lock(db.c_str(), &r, &why), 0) << r.reason;
  EXPECT_TRUE(r.target_lock.held());
  ASSERT_TRUE(db_replace_reserve(db.c_str(), "replacetest", &r));
  EXPECT_EQ(fs::path(r.temp_data).parent_path(), fs::canonical(dir.path() / "real"));
  make(r.temp_base, {"Bert", "Carla"});
  ASSERT_TRUE(db_replace_commit(&r)) << r.reason;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "people.cdb"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "people.cix"));
  Database d{};
  ASSERT_EQ(db_open(&d, &form, real.c_str(), DB_OPEN_READ_ONLY), 0);
  EXPECT_EQ(d.record_count, 2);
  EXPECT_EQ(db_close(&d), 0);
  EXPECT_EQ(fs::directory_iterator(dir.path() / "real") == fs::directory_iterator(), false);
  for (const auto& e : fs::directory_iterator(dir.path() / "real"))
    EXPECT_EQ(e.path().filename().string().rfind(".shop.", 0), std::string::npos) << e.path();

  make(dir.file("real/other"), {"Dora"});
  fs::remove(dir.path() / "people.cix");
  fs::create_symlink("real/other.cix", dir.path() / "people.cix");
  DbReplacement mixed;
  EXPECT_EQ(db_replace_lock(db.c_str(), &mixed, &why), 1);
  EXPECT_NE(mixed.reason.find("not to the two files of one database"), std::string::npos) << mixed.reason;
  EXPECT_FALSE(db_replace_reserve(db.c_str(), "replacetest", &mixed));
}

// A save journal of the name with no database beside it (its files were
// removed) is set aside when a new database takes the name, so that no open
// ever rolls it back onto the new files.
TEST_F(ReplaceTest, JournalOfNoDatabaseIsSetAside) {
  zol_test::spit(db + ".cjn", "an older database's journal");
  DbReplacement r;
  std::uint8_t why = DB_ERR_NONE;
  ASSERT_EQ(db_replace_lock(db.c_str(), &r, &why), 0);
  ASSERT_TRUE(db_replace_reserve(db.c_str(), "replacetest", &r));
  make(r.temp_base, {"Bert"});
  ASSERT_TRUE(db_replace_commit(&r)) << r.reason;
  EXPECT_EQ(r.set_aside, db + ".cjn.aside-1");
  EXPECT_FALSE(fs::exists(db + ".cjn"));
  EXPECT_EQ(zol_test::slurp(db + ".cjn.aside-1"), "an older database's journal");
  Database d{};
  ASSERT_EQ(db_open(&d, &form, db.c_str(), DB_OPEN_READ_WRITE), 0) << db_open_reason();
  EXPECT_EQ(d.record_count, 1);
  EXPECT_EQ(db_close(&d), 0);
}

}  // namespace
