// Every write path through every crash point, in four modes: kill (the
// process stops right after its Nth file effect), power (it stops there and
// everything not yet synced is undone, db_io.cc's power-loss model), torn
// power (the same, a random part of the unsynced writes kept in 512-byte
// sectors) and fail (the Nth effect and every later one fail with EIO, as a
// disk gone away: the path ends, and when it says it succeeded all of it
// must be kept). The paths: a new database made by db_create, appends and
// db_close; dbfimport onto a new name and over an existing database; the
// edit, new-record and delete saves of an open database, and an edit saved
// in dbbrowse (headless, with a key script); dbtool compact over
// a database with deleted records; and the rollback of an interrupted save
// itself (an open for writing that finds the journal), of one killed and of
// one cut by a torn power loss.
//
// For each path and mode the path runs once whole (its end state is "after"),
// then in a child process stopped at effect N for N = 1, 2, ... until a run
// no longer stops. Each state a crash leaves is then opened by dbtool check
// and dbtool dump (the built programs, as a user runs them), by db_open with
// the tree checker, and by dbbrowse (opened and left at once, headless: how
// it ended and the files it left), and the database's files are read after
// db_open: all of it must be exactly as for the state before the path or
// exactly as for the state after it (the same output, the same records in
// key order, the same bytes), with nothing of an interrupted save left for
// the next program.
//
// Every program opens the very files a run of the crash left, never a
// copy: a save journal records which files it was written for, and one
// found beside a copy is refused as foreign. The programs open the state
// one after the other while none of them changes a file; after one that
// did (it recovered the state: db_open, dbbrowse, or a dbtool that finished
// an interrupted replacement) the crash is made again in the same place for
// the next. The runs are deterministic (the torn power cut with the same
// seed), which the test checks on the bytes of the data and index files and
// of the replacement's temporaries, and on whether a journal and an intent
// record are left (their own bytes differ: a journal's salt is random, an
// intent names inodes). dbtool check and dump change nothing but to finish
// an interrupted save or replacement (see kDbtoolRecovers), which the test
// checks byte for byte. The start state holds no journal and is copied
// into place for each run; the rollback paths make their interrupted save
// there, after the copy.
//
// Paths that are not crash safe yet are listed in kUnsafe with what goes
// wrong; they are skipped unless ZOL_CRASH_UNSAFE=1 is set.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/db_io.h"
#include "dbfimport/dbf_fixture.h"
#include "edit_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace edit_fixture;

// The sanitizer builds run every third crash point.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kStride = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::int64_t kStride = 3;
#else
constexpr std::int64_t kStride = 1;
#endif
#else
constexpr std::int64_t kStride = 1;
#endif

enum Mode { KILL, POWER, TORN, FAIL };
const char* mode_name(Mode m) { return m == KILL ? "kill" : m == POWER ? "power" : m == TORN ? "torn" : "fail"; }

DbioFaultMode fault_mode(Mode m) {
  return m == KILL ? DBIO_FAULT_STOP : m == FAIL ? DBIO_FAULT_FAIL : DBIO_FAULT_POWER;
}

// The paths and modes known to lose the state today: the case name ("path/
// mode", with " at the end" for the power cut after the path ended) and
// what the test finds. Skipped unless ZOL_CRASH_UNSAFE=1.
//
// The test sees only the effects made through db_io.h: until the
// replacement's temporary files, renames and removals (db_replace.cc) go
// through it, no crash point falls between the replacement's renames, and
// the power cut does not know what those made durable.
const std::map<std::string, std::string> kUnsafe = {
    {"db_create/kill",
     "db_create makes the database in place: a crash leaves an index file alone (effects 1-3), a data file too "
     "short for its header or an index whose page 0 cannot be read (4-6), an empty database that check passes "
     "(7-10), a data file holding the records after a count of 0 (11-15)"},
    {"db_create/fail", "as db_create/kill: a failed effect leaves the partial database in place"},
};

std::string exe(const char* rel) { return std::string(ZOL_BINARY_DIR) + "/" + rel; }

struct Exit {
  bool stopped = false;  // ended by the fault's abort
  int status = -1;       // exit status when it exited
  std::string out;       // standard output and error
};

// Runs the program in dir with the fault settings env (NAME=value).
Exit run_exe(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
             const std::vector<std::string>& env, const fs::path& out_file) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    alarm(60);  // a program that waits for ever fails the test instead
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(121);
    dup2(fd, 1);
    dup2(fd, 2);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    for (const char* v : {"ZOL_KEYS", "ZOL_KEYS_FILE", "ZOL_SCREEN_DUMP", "ZOL_FAULT_WRITES", "ZOL_FAULT_EFFECTS",
                          "ZOL_FAULT_MODE", "ZOL_FAULT_SEED"})
      unsetenv(v);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(122);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Exit e;
  e.stopped = WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT;
  e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  e.out = zol_test::slurp(out_file);
  return e;
}

// Runs fn in a child process with the fault armed (limit 0: none; kAtEnd: a
// power cut once fn has returned).
constexpr std::int64_t kAtEnd = -1;

Exit run_child(const std::function<bool()>& fn, std::int64_t limit, Mode mode, std::uint64_t seed) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    alarm(60);
    if (limit == kAtEnd) dbio_fault_effects(0, DBIO_FAULT_POWER, seed);
    else if (limit > 0) dbio_fault_effects(limit, fault_mode(mode), seed);
    const bool ok = fn();
    if (ok && limit == kAtEnd) dbio_power_cut();
    _exit(ok ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Exit e;
  e.stopped = WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT;
  e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return e;
}

void clear_dir(const fs::path& d) {
  fs::remove_all(d);
  fs::create_directories(d);
}

void copy_dir(const fs::path& from, const fs::path& to) {
  clear_dir(to);
  for (const auto& e : fs::directory_iterator(from)) fs::copy(e.path(), to / e.path().filename());
}

// What the shipped programs and db_open make of the database "db" in a
// directory: each program's exit status and output (dbbrowse: the files it
// left), db_open's records, and the files after db_open.
struct Seen {
  std::string check, dump, browse, open, files;
  bool operator==(const Seen&) const = default;
};

// The fixture's person database opened by db_open, as text: its records in
// key order and the tree checker's rule, or why it did not open; and
// whether a journal is left.
std::string open_person_db(const fs::path& dir) {
  const std::string base = (dir / "db").string();
  std::string text;
  {
    Opened o(base);
    if (o.result() != 0) {
      text = std::string("db_open failed: ") + db_open_reason();
    } else {
      text = "tree rule " + std::to_string(o.check()) + "\n";
      for (const auto& [n, p] : o.walk())
        text += std::to_string(n) + " " + p.name + " " + std::to_string(p.age) + " " + p.note + "\n";
    }
  }
  if (fs::exists(base + ".cjn")) text += "journal left\n";
  return text;
}

struct CrashPath {
  const char* name;
  // Makes the state before the path in dir (the database "db" and what the
  // path needs beside it). It holds no journal: it is copied into the
  // directory of each run.
  std::function<void(const fs::path& dir)> setup;
  // Runs the path in dir with the fault (limit 0: none): whether the run
  // stopped at the fault.
  std::function<Exit(const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed)> run;
  // The database's records as db_open finds them.
  std::string (*open)(const fs::path& dir);
  // The state the path must find as "before" when it is not the setup's (the
  // rollback: the database as before the interrupted save); null: setup's.
  std::function<void(const fs::path& dir)> before = nullptr;
  // Made in the run's directory after the setup was copied there, before
  // the path runs: what holds a journal, which belongs to the files it was
  // written for and so is never copied (the rollback: the interrupted
  // save); null: nothing.
  std::function<void(const fs::path& dir)> prepare = nullptr;
};

// The database's files in dir, each with its length and a hash of its
// bytes.
std::string database_files(const fs::path& dir) {
  std::string text;
  for (const char* name : {"db.cdb", "db.cix", "db.cjn"}) {
    if (!fs::exists(dir / name)) continue;
    const std::string b = zol_test::slurp(dir / name);
    std::uint64_t h = 1469598103934665603ull;
    for (char ch : b) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    text += std::string(name) + " " + std::to_string(b.size()) + " " + std::to_string(h) + "\n";
  }
  return text;
}

// Whether dbtool finishes an interrupted save itself (it does where it may
// write the files, as here). Where it does not, a dbtool run that refuses
// the database for its journal is taken as the user would take it: the
// database opened for writing (db_open finishes the save), then the same
// dbtool command again.
constexpr bool kDbtoolRecovers = true;

bool refused_for_journal(const Exit& e) {
  return e.status != 0 && e.out.find("a save was interrupted") != std::string::npos;
}

// Every file in dir, each with its length and a hash of its bytes: whether
// a program changed anything.
std::string all_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string b = zol_test::slurp(e.path());
    std::uint64_t h = 1469598103934665603ull;
    for (char ch : b) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    files[e.path().filename().string()] = std::to_string(b.size()) + " " + std::to_string(h);
  }
  std::string text;
  for (const auto& [name, what] : files) text += name + " " + what + "\n";
  return text;
}

// What two runs of the same crash must leave alike: the data and index
// files byte for byte, the replacement's temporaries (".db.PROGRAM-PID-N")
// by their bytes, and whether a journal and an intent record are left
// (their bytes differ: a journal's salt is random, an intent names the
// temporaries by process id and inode).
std::string crash_state(const fs::path& dir) {
  std::string text;
  for (const char* name : {"db.cdb", "db.cix"}) {
    if (!fs::exists(dir / name)) continue;
    text += std::string(name) + " " + zol_test::slurp(dir / name) + "\n";
  }
  std::vector<std::string> temporaries;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".db.", 0) == 0)
      temporaries.push_back("temporary " + e.path().extension().string() + " " + zol_test::slurp(e.path()));
  std::sort(temporaries.begin(), temporaries.end());
  for (const std::string& t : temporaries) text += t + "\n";
  return text + (fs::exists(dir / "db.cjn") ? "journal\n" : "no journal\n") +
         (fs::exists(dir / "db.crp") ? "intent\n" : "no intent\n");
}

// 'B' when the part matches before, 'A' after, '?' neither.
char which(const std::string& got, const std::string& before, const std::string& after) {
  return got == before ? 'B' : got == after ? 'A' : '?';
}

// ---- the fixtures ----

std::vector<Person> people(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<Person> v;
  for (int i = 0; i < n; ++i) {
    char name[11];
    std::snprintf(name, sizeof name, "N%05u", static_cast<unsigned>(g() % 90000));
    v.push_back({name, static_cast<std::int32_t>(g() % 100), "note " + std::to_string(i)});
  }
  return v;
}

void save_person_form(const fs::path& dir) {
  Form f{};
  build_form(&f);
  ASSERT_EQ(form_save(&f, (dir / "db.CFO").c_str()), 0);
  form_free(&f);
}

bool create_people(const std::string& base, const std::vector<Person>& v) {
  Form f{};
  build_form(&f);
  Database db{};
  bool ok = db_create(&db, &f, base.c_str(), 0, KEYS) == 0;
  for (const Person& p : v) {
    if (!ok) break;
    set_person(&f, p);
    ok = db_append(&db) == 0;
  }
  if (db.open && db_close(&db) != 0) ok = false;
  form_free(&f);
  return ok;
}

void person_db(const fs::path& dir) {
  save_person_form(dir);
  ASSERT_TRUE(create_people((dir / "db").string(), people(120, 7)));
}

// A save of the open person database in dir: the edit, the commit.
Exit run_save(const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed,
              const std::function<bool(Opened&)>& edit) {
  return run_child(
      [&] {
        Opened o((dir / "db").string());
        return o.result() == 0 && edit(o) && db_commit(o.db()) == 0;
      },
      limit, mode, seed);
}

bool edit_moving_key(Opened& o) {
  const auto w = o.walk();
  const int n = w[10].first;
  if (db_read(o.db(), n) != 0) return false;
  Person p = get_person(o.form());
  p.name = "N99999";
  p.note = "moved";
  return o.update(n, p) == 0;
}

// The table dbfimport reads: ID and NAME, n records.
void write_table(const fs::path& dir, int n, unsigned seed) {
  dbf_fixture::Table t;
  t.fields = {{"ID", 'N', 5}, {"NAME", 'C', 10}};
  std::mt19937 g(seed);
  for (int i = 0; i < n; ++i) {
    char name[11];
    std::snprintf(name, sizeof name, "T%05u", static_cast<unsigned>(g() % 90000));
    t.records.push_back(dbf_fixture::record(t.fields, {std::to_string(i), name}));
  }
  ASSERT_TRUE(dbf_fixture::write_file((dir / "table.dbf").string(), dbf_fixture::bytes(t)));
}

void build_table_form(Form* f) {
  form_build_init(f, "Table", 40, 4);
  form_build_field(f, "ID", FT_LONG, 5, 2, 1);
  form_build_field(f, "NAME", FT_STRING, 10, 2, 2);
}

void save_table_forms(const fs::path& dir) {
  Form f{};
  build_table_form(&f);
  ASSERT_EQ(form_save(&f, (dir / "TABLE.CFO").c_str()), 0);
  ASSERT_EQ(form_save(&f, (dir / "db.CFO").c_str()), 0);
  form_free(&f);
}

// The imported table's database opened by db_open, as open_person_db.
std::string open_table_db(const fs::path& dir) {
  const std::string base = (dir / "db").string();
  std::string text;
  Form f{};
  build_table_form(&f);
  Database db{};
  if (db_open(&db, &f, base.c_str(), DB_OPEN_READ_WRITE) != 0) {
    text = std::string("db_open failed: ") + db_open_reason();
  } else {
    text = "tree rule " + std::to_string(idx_check(db.index, false, nullptr)) + "\n";
    for (int r = db_first(&db); r == 0; r = db_next(&db)) {
      char name[16] = {};
      FieldValue v;
      v.text = name;
      form_get_value(&f, 2, &v);
      form_get_value(&f, 1, &v);
      text += std::to_string(db.current_record) + " " + std::to_string(v.lval) + " " + name + "\n";
    }
    db_close(&db);
  }
  form_free(&f);
  if (fs::exists(base + ".cjn")) text += "journal left\n";
  return text;
}

std::vector<std::string> fault_env(std::int64_t limit, Mode mode, std::uint64_t seed) {
  if (limit == 0) return {};
  std::vector<std::string> env = {"ZOL_FAULT_EFFECTS=" + (limit == kAtEnd ? "exit" : std::to_string(limit)),
                                  std::string("ZOL_FAULT_MODE=") +
                                      (mode == KILL ? "stop" : mode == FAIL ? "fail" : "power")};
  if (seed) env.push_back("ZOL_FAULT_SEED=" + std::to_string(seed));
  // A program whose disk failed under it may leave memory unfreed at its
  // exit; this test looks at the files it leaves, so the leak check of a
  // sanitizer build is off for the faulted run alone.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back("ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  return env;
}

Exit run_import(const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
  return run_exe(exe("dbfimport/dbfimport"), {"--key", "NAME", "table", "TABLE", "db"}, dir,
                 fault_env(limit, mode, seed), dir.parent_path() / "program.out");
}

// The last crash point of an edit_moving_key save of the person database
// at which a journal is left (the save's data and index writes made and
// synced, the journal not yet gone), found once on journal-free copies of
// the database in dir.
std::int64_t last_journal_point(const fs::path& dir) {
  static std::int64_t last = 0;
  if (last != 0) return last;
  const fs::path scratch = dir.parent_path() / "interrupt";
  for (std::int64_t n = 1;; ++n) {
    copy_dir(dir, scratch);
    const Exit e = run_save(scratch, n, KILL, 0, edit_moving_key);
    if (!e.stopped) break;
    if (fs::exists(scratch / "db.cjn")) last = n;
  }
  fs::remove_all(scratch);
  return last;
}

// Interrupts a save of the person database in dir, in place (its journal
// belongs to these files): killed at the last crash point at which a
// journal is left.
//
// torn: the save stopped by a torn power cut two effects before that, its
// last writes to the database files not yet synced and partly kept.
void interrupted_save(const fs::path& dir, bool torn) {
  const std::int64_t last = last_journal_point(dir);
  ASSERT_GT(last, 2);
  ASSERT_TRUE(run_save(dir, torn ? last - 2 : last, torn ? TORN : KILL, 5, edit_moving_key).stopped);
  ASSERT_TRUE(fs::exists(dir / "db.cjn"));
}

std::vector<CrashPath> paths() {
  return {
      {"db_create",
       [](const fs::path& dir) { save_person_form(dir); },
       [](const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
         return run_child([&] { return create_people((dir / "db").string(), people(60, 3)); }, limit, mode, seed);
       },
       open_person_db},
      {"import new",
       [](const fs::path& dir) {
         write_table(dir, 40, 5);
         save_table_forms(dir);
       },
       run_import, open_table_db},
      {"import over",
       [](const fs::path& dir) {
         write_table(dir, 25, 9);
         save_table_forms(dir);
         ASSERT_EQ(run_import(dir, 0, KILL, 0).status, 0);
         write_table(dir, 40, 5);
       },
       run_import, open_table_db},
      {"edit",
       person_db,
       [](const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
         return run_save(dir, limit, mode, seed, edit_moving_key);
       },
       open_person_db},
      {"new record",
       person_db,
       [](const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
         return run_save(dir, limit, mode, seed, [](Opened& o) { return o.append({"N45000", 33, "new"}) == 0; });
       },
       open_person_db},
      {"delete",
       person_db,
       [](const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
         return run_save(dir, limit, mode, seed, [](Opened& o) {
           const int n = o.walk()[50].first;
           return db_read(o.db(), n) == 0 && db_delete(o.db(), n) == 0;
         });
       },
       open_person_db},
      {"dbbrowse edit",
       person_db,
       [](const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
         // The first record's NOTE replaced and saved with F10, the screen
         // dumped, then Esc (after a failed save: the notice, the editor,
         // the program). dbbrowse says on the screen that a save failed, so
         // that is its status here.
         const fs::path screens = dir.parent_path() / "screens";
         std::vector<std::string> env = fault_env(limit, mode, seed);
         env.push_back("ZOL_KEYS=Enter Down Down Ctrl+End \"edited\" F10 Dump Esc Esc Esc");
         env.push_back("ZOL_SCREEN_DUMP=" + screens.string());
         fs::remove(screens);
         Exit e = run_exe(exe("dbbrowse/dbbrowse"), {"db"}, dir, env, dir.parent_path() / "program.out");
         if (e.status == 0 && zol_test::slurp(screens).find("could not be saved") != std::string::npos) e.status = 1;
         return e;
       },
       open_person_db},
      {"compact",
       [](const fs::path& dir) {
         person_db(dir);
         Opened o((dir / "db").string());
         ASSERT_EQ(o.result(), 0);
         const auto w = o.walk();
         for (int i = 0; i < 30; ++i) {
           const int n = w[static_cast<std::size_t>(i * 3)].first;
           ASSERT_EQ(db_read(o.db(), n), 0);
           ASSERT_EQ(db_delete(o.db(), n), 0);
         }
         ASSERT_EQ(db_commit(o.db()), 0);
       },
       [](const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
         return run_exe(exe("tools/dbtool/dbtool"), {"compact", "db"}, dir, fault_env(limit, mode, seed),
                        dir.parent_path() / "program.out");
       },
       open_person_db},
      {"rollback",
       person_db,
       [](const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
         return run_child([&] { return Opened((dir / "db").string()).result() == 0; }, limit, mode, seed);
       },
       open_person_db, person_db, [](const fs::path& dir) { interrupted_save(dir, false); }},
      {"rollback of a torn save",
       person_db,
       [](const fs::path& dir, std::int64_t limit, Mode mode, std::uint64_t seed) {
         return run_child([&] { return Opened((dir / "db").string()).result() == 0; }, limit, mode, seed);
       },
       open_person_db, person_db, [](const fs::path& dir) { interrupted_save(dir, true); }},
  };
}

struct Case {
  std::size_t path;
  Mode mode;
};

std::string case_name(const Case& c) { return std::string(paths()[c.path].name) + "/" + mode_name(c.mode); }

bool run_unsafe() {
  const char* all = std::getenv("ZOL_CRASH_UNSAFE");
  return all && std::string(all) == "1";
}

// A path's scratch directories, its start state, and what the programs see
// before it and after it ran whole.
class CrashPoints : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    name = case_name(GetParam());
    p = paths()[GetParam().path];
    root = scratch.path();
    start = root / "start";
    run = root / "run";
    out = root / "look.out";
  }

  // Runs the path in `run`: the start state copied there, the path's own
  // part made in place, then the path with the fault.
  Exit run_path(std::int64_t limit, Mode mode, std::uint64_t seed) {
    copy_dir(start, run);
    if (p.prepare) {
      p.prepare(run);
      if (HasFatalFailure()) return {};
    }
    return p.run(run, limit, mode, seed);
  }

  // The files in `run` as make() leaves them; make() once more when a
  // program changed them since (it recovered the state), with a check that
  // the crash made again is the same.
  void as_crashed(const std::function<Exit()>& make, const Exit& made, const std::string& crashed,
                  std::string* untouched) {
    if (all_files(run) == *untouched) return;
    const Exit again = make();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(again.stopped == made.stopped && again.status == made.status && crash_state(run) == crashed)
        << name << ": the run made again left another state (stopped " << again.stopped << " status "
        << again.status << ", first stopped " << made.stopped << " status " << made.status << ")";
    *untouched = all_files(run);
  }

  // dbtool's command on the state in `run`; *refused when it refused the
  // state for its journal. It changes nothing but to finish an interrupted
  // replacement (an intent record left) or save (a journal left).
  std::string dbtool_sees(const std::string& command, bool* refused) {
    const std::string files = all_files(run);
    const bool finishing = fs::exists(run / "db.crp") || fs::exists(run / "db.cjn");
    const Exit e = run_exe(exe("tools/dbtool/dbtool"), {command, "db"}, run, {}, out);
    if (!finishing) {
      EXPECT_EQ(all_files(run), files) << name << ": dbtool " << command << " changed the files\n" << e.out;
    }
    *refused = !kDbtoolRecovers && refused_for_journal(e);
    return "status " + std::to_string(e.status) + "\n" + e.out;
  }

  // Opens the state that make() left in `run` (made shows how that run
  // ended) with each program, each on the files a run of the crash left,
  // never on a copy: one after the other while none changes them, the crash
  // made again for the next program after one that did (it recovered the
  // state). dbtool check and dbtool dump; db_open and the files after it; a
  // dbtool that refused the state for its journal once more after db_open
  // (as a user would: the database opened for writing, which finishes the
  // save, then the same command again); dbbrowse. *refused (when given)
  // tells whether dbtool refused it.
  Seen look(const std::function<Exit()>& make, const Exit& made, bool* refused = nullptr) {
    Seen s;
    const std::string crashed = crash_state(run);
    std::string untouched = all_files(run);
    bool check_refused = false, dump_refused = false;
    s.check = dbtool_sees("check", &check_refused);
    as_crashed(make, made, crashed, &untouched);
    if (HasFatalFailure()) return s;
    s.dump = dbtool_sees("dump", &dump_refused);
    as_crashed(make, made, crashed, &untouched);
    if (HasFatalFailure()) return s;
    if (refused) *refused = check_refused || dump_refused;
    s.open = p.open(run);
    s.files = database_files(run);
    if (check_refused) s.check = dbtool_sees("check", &check_refused);
    if (dump_refused) s.dump = dbtool_sees("dump", &dump_refused);
    as_crashed(make, made, crashed, &untouched);
    if (HasFatalFailure()) return s;
    // dbbrowse opened and left at once (Esc): how it ended, and the files
    // it left.
    const Exit b = run_exe(exe("dbbrowse/dbbrowse"), {"db"}, run,
                           {"ZOL_KEYS=Esc", "ZOL_SCREEN_DUMP=" + (root / "screens").string()}, out);
    s.browse = "status " + std::to_string(b.status) + "\n" + database_files(run);
    return s;
  }

  // Makes the start state and sees the states before and after.
  void prepare() {
    clear_dir(start);
    p.setup(start);
    if (HasFatalFailure()) return;
    fs::path before_dir = start;
    if (p.before) {
      before_dir = root / "before";
      clear_dir(before_dir);
      p.before(before_dir);
    }
    const auto copy_before = [&] {
      copy_dir(before_dir, run);
      return Exit{};
    };
    before = look(copy_before, copy_before());
    const auto whole = [&] { return run_path(0, GetParam().mode, 0); };
    const Exit e = whole();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(e.stopped);
    ASSERT_EQ(e.status, 0) << e.out;
    after = look(whole, e);
    if (HasFatalFailure()) return;
    if (!p.before) {
      ASSERT_NE(before, after) << "the path changes nothing";
    }
    ASSERT_EQ(after.check.rfind("status 0", 0), 0u) << after.check;
  }

  std::string report(const Seen& s) const {
    return "\n--- check:\n" + s.check + "--- dump:\n" + s.dump.substr(0, 400) + "--- dbbrowse:\n" + s.browse +
           "--- db_open:\n" + s.open.substr(0, 400) + "--- files:\n" + s.files + "--- files before:\n" +
           before.files + "--- files after:\n" + after.files;
  }

  std::string name;
  CrashPath p;
  zol_test::ScratchDir scratch{"crash_points"};
  fs::path root, start, run, out;
  Seen before, after;
};

TEST_P(CrashPoints, EveryStateIsBeforeOrAfterAndEveryProgramRecoversIt) {
  const Case& c = GetParam();
  if (auto u = kUnsafe.find(name); u != kUnsafe.end() && !run_unsafe())
    GTEST_SKIP() << name << " is not crash safe yet: " << u->second;
  prepare();
  if (HasFatalFailure()) return;

  // A failing effect does not stop the path: its effects are counted by
  // the crash points of a kill first.
  std::int64_t effects = 0;
  if (c.mode == FAIL) {
    for (;; ++effects) {
      const Exit e = run_path(effects + 1, KILL, 0);
      if (HasFatalFailure()) return;
      if (!e.stopped) break;
    }
  }

  int points = 0, states = 0, at_before = 0, at_after = 0, bad = 0, refusals = 0;
  std::int64_t n = 1, last = 0;
  for (;; n += kStride) {
    if (c.mode == FAIL && n > effects) break;
    const std::uint64_t seed = c.mode == TORN ? static_cast<std::uint64_t>(n) : 0;
    const auto crash = [&] { return run_path(n, c.mode, seed); };
    const Exit e = crash();
    if (HasFatalFailure()) return;
    if (c.mode == FAIL) {
      // The disk went away at effect n: the path ends, and says it failed
      // unless it had done all it had to.
      EXPECT_FALSE(e.stopped) << "fail at effect " << n;
    } else if (!e.stopped) {
      // The limit lay beyond the path's last effect: it ran whole.
      EXPECT_EQ(e.status, 0) << e.out;
      break;
    }
    ++points;
    last = n;
    bool refused = false;
    const Seen s = look(crash, e, &refused);
    if (HasFatalFailure()) return;
    refusals += refused;
    states += 5;
    if (s != before && s != after) {
      ++bad;
      ADD_FAILURE() << name << (c.mode == FAIL ? ": failure at effect " : ": crash at effect ") << n << ": check "
                    << which(s.check, before.check, after.check) << ", dump " << which(s.dump, before.dump, after.dump)
                    << ", dbbrowse " << which(s.browse, before.browse, after.browse) << ", db_open "
                    << which(s.open, before.open, after.open) << ", files " << which(s.files, before.files, after.files)
                    << report(s);
      continue;
    }
    if (c.mode == FAIL && e.status == 0 && s != after) {
      ++bad;
      ADD_FAILURE() << name << ": effect " << n << " failed and the path said it succeeded, but the state is "
                    << "the one before" << report(s);
      continue;
    }
    (s == before ? at_before : at_after)++;
  }
  std::printf(
      "%s: %d crash points up to effect %lld (stride %lld), %d states checked: %d before, %d after, %d bad; "
      "dbtool refused %d for the journal\n",
      name.c_str(), points, static_cast<long long>(last), static_cast<long long>(kStride), states, at_before,
      at_after, bad, refusals);
  EXPECT_GT(points, 0);
}

// A power cut right after the path ended (the program's exit, or the return
// of the last call) keeps all of it.
TEST_P(CrashPoints, APowerCutAfterThePathEndedKeepsIt) {
  const Case& c = GetParam();
  if (c.mode == KILL || c.mode == FAIL) GTEST_SKIP() << "only a power cut after the end differs from the whole run";
  const std::string key = name + " at the end";
  if (auto u = kUnsafe.find(key); u != kUnsafe.end() && !run_unsafe())
    GTEST_SKIP() << key << " is not durable yet: " << u->second;
  prepare();
  if (HasFatalFailure()) return;
  const auto crash = [&] { return run_path(kAtEnd, c.mode, c.mode == TORN ? 1 : 0); };
  const Exit e = crash();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(e.stopped) << e.out;
  const Seen s = look(crash, e);
  EXPECT_TRUE(s == after) << key << ": " << (s == before ? "the state before" : "neither state") << report(s);
  std::printf("%s: 1 crash point, 5 states checked\n", key.c_str());
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (std::size_t i = 0; i < paths().size(); ++i)
    for (Mode m : {KILL, POWER, TORN, FAIL}) v.push_back({i, m});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Paths, CrashPoints, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string s = case_name(info.param);
                           for (char& ch : s)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

}  // namespace
