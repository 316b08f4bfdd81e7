// The save journal beside a database: a journal without a whole header (the
// database files were not touched yet) is removed by the next open for
// writing with the files left as they are; a journal in the way that is not
// a regular file (a link) is never followed or removed, and the open says
// why; a save in progress keeps its journal until the commit.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "db/db_form.h"
#include "db/db_io.h"
#include "db/db_journal.h"
#include "edit_fixture.h"

namespace {

using namespace edit_fixture;

const std::vector<Person> FEW = {{"DAVIS", 30, "one"}, {"ADAMS", 40, "two"}, {"CLARK", 20, "three"}};

void write_bytes(const std::string& path, const std::string& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << b;
}

// A journal that nothing of its first write reached (empty, or zero where
// its header goes) is removed with the files left as they are; anything
// else without a whole header is kept, and the open says so.
TEST(DbJournal, JournalWithoutWholeHeader) {
  struct Case {
    std::string journal;
    bool removed;
  };
  const Case cases[] = {
      {"", true},                                    // created, nothing written yet
      {std::string(1536, '\0'), true},               // its sectors never reached the disk
      {std::string(512, '\0') + "ZOLJSYNC" + std::string(1016, '\x01'), true},  // its header never did
      {std::string("ZOLJRNL2\x05\x00", 10), false},  // header cut short
      {std::string(40, 'x'), false},                 // not a journal header
      {std::string("ZOLJRNL1") + std::string(32, '\x01'), false},  // a checksum that does not match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal.size());
    zol_test::ScratchDir dir("journal_garbage");
    const std::string base = dir.file("people");
    write_db(base, FEW);
    const auto data = bytes(base + ".cdb"), index = bytes(base + ".cix");
    for (int mode : {DB_OPEN_READ_ONLY, DB_OPEN_READ_WRITE}) {
      // A reader that may write the files deals with it as a writer does.
      SCOPED_TRACE(mode);
      write_bytes(base + ".cjn", c.journal);
      Opened o(base, mode);
      if (c.removed) {
        ASSERT_EQ(o.result(), 0) << db_open_reason();
        EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
        EXPECT_EQ(o.walk().size(), FEW.size());
      } else {
        EXPECT_EQ(o.result(), 1);
        EXPECT_NE(std::string(db_open_reason()).find("people.cjn: the save journal is damaged"), std::string::npos)
            << db_open_reason();
        EXPECT_TRUE(std::filesystem::exists(base + ".cjn"));
      }
    }
    EXPECT_EQ(bytes(base + ".cdb"), data);
    EXPECT_EQ(bytes(base + ".cix"), index);
  }
}

TEST(DbJournal, LinkInThePlaceOfTheJournalIsNotFollowed) {
  zol_test::ScratchDir dir("journal_link");
  const std::string base = dir.file("people");
  write_db(base, FEW);
  const std::string target = dir.file("precious");
  write_bytes(target, "keep me");
  ASSERT_EQ(symlink(target.c_str(), (base + ".cjn").c_str()), 0);
  Opened o(base);
  EXPECT_EQ(o.result(), 1);
  EXPECT_NE(std::string(db_open_reason()).find("not a regular file"), std::string::npos) << db_open_reason();
  EXPECT_TRUE(std::filesystem::is_symlink(base + ".cjn"));
  EXPECT_EQ(bytes(target), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// The journal exists from the first write of a save to its commit; the
// first save of a database opened for writing makes it only when a change
// reaches a file.
TEST(DbJournal, JournalLivesFromTheFirstWriteToTheCommit) {
  zol_test::ScratchDir dir("journal_life");
  const std::string base = dir.file("people");
  write_db(base, FEW);
  Opened o(base);
  ASSERT_EQ(o.result(), 0);
  EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
  ASSERT_EQ(db_read(o.db(), 1), 0);
  ASSERT_EQ(db_delete(o.db(), 1), 0);  // in the cache only
  EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
  ASSERT_EQ(o.update(0, {"DAVIS", 30, "changed"}), 0);  // written in place
  EXPECT_TRUE(std::filesystem::exists(base + ".cjn"));
  EXPECT_EQ(std::filesystem::status(base + ".cjn").permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
  ASSERT_EQ(db_commit(o.db()), 0);
  EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
  ASSERT_EQ(db_commit(o.db()), 0);  // nothing to save
  EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
  EXPECT_EQ(o.walk().size(), 2u);
}


// A close whose save cannot even make its journal (something else holds the
// journal's name) fails, yet closes the database all the same: the handle is
// done with, nothing of the change reached the files, and the next open
// finds the database as it was.
TEST(DbJournal, CloseWhoseSaveFailsStillCloses) {
  zol_test::ScratchDir dir("journal_close_fails");
  const std::string base = dir.file("people");
  write_db(base, FEW);
  const auto data = bytes(base + ".cdb"), index = bytes(base + ".cix");
  {
    Opened o(base);
    ASSERT_EQ(o.result(), 0);
    ASSERT_TRUE(std::filesystem::create_directory(base + ".cjn"));
    ASSERT_EQ(db_read(o.db(), 1), 0);
    ASSERT_EQ(db_delete(o.db(), 1), 0);  // in the cache only
    EXPECT_EQ(db_close(o.db()), 1);
    EXPECT_EQ(o.db()->open, 0);
    EXPECT_EQ(o.db()->data_file, -1);
  }
  EXPECT_EQ(bytes(base + ".cdb"), data);
  EXPECT_EQ(bytes(base + ".cix"), index);
  ASSERT_TRUE(std::filesystem::remove(base + ".cjn"));
  Opened again(base);
  ASSERT_EQ(again.result(), 0) << db_open_reason();
  EXPECT_EQ(again.walk().size(), FEW.size());
  EXPECT_EQ(again.check(), 0);
}

}  // namespace

namespace {

// A journal set aside keeps its bytes under the first free name, never over
// an earlier one, and the database's own journal name is free after it.
TEST(DbJournal, SetAsideKeepsEveryJournalUnderAFreeName) {
  zol_test::ScratchDir dir("journal_aside");
  const std::string base = dir.file("people");
  std::string to, why;
  ASSERT_EQ(jrn_set_aside(base + ".cdb", &to, &why), 0) << why;
  EXPECT_EQ(to, "");  // no journal: nothing to do
  for (const char* body : {"first", "second"}) {
    write_bytes(base + ".cjn", body);
    ASSERT_EQ(jrn_set_aside(base + ".cdb", &to, &why), 0) << why;
    EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
  }
  EXPECT_EQ(to, base + ".cjn.aside-2");
  EXPECT_EQ(bytes(base + ".cjn.aside-1"), std::vector<std::uint8_t>({'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(bytes(base + ".cjn.aside-2").size(), 6u);
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::vector<Person> many(int n, const char* prefix) {
  std::vector<Person> v;
  for (int i = 0; i < n; ++i)
    v.push_back({prefix + std::to_string(1000 + (i * 7919) % 9000), i % 90, "note " + std::to_string(i)});
  return v;
}

// The three files of a database at base, as they are.
struct State {
  Bytes data, index, journal;
  bool has_journal = false;
};

State state_of(const std::string& base) {
  State s;
  s.data = bytes(base + ".cdb");
  s.index = bytes(base + ".cix");
  s.has_journal = fs::exists(base + ".cjn");
  if (s.has_journal) s.journal = bytes(base + ".cjn");
  return s;
}

// Puts a state back into the same files (their inodes kept).
void restore(const std::string& base, const State& s) {
  for (auto [ext, b] : {std::pair{".cdb", &s.data}, std::pair{".cix", &s.index}}) {
    std::ofstream out(base + ext, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b->data()), static_cast<std::streamsize>(b->size()));
  }
  fs::remove(base + ".cjn");
  if (s.has_journal) {
    std::ofstream out(base + ".cjn", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(s.journal.data()), static_cast<std::streamsize>(s.journal.size()));
  }
}

void stop_at_count(DbioEvent event, int, off_t offset, std::size_t n, const char*, const char*) {
  if (event == DBIO_WRITE && offset == 58 && n == 4) std::abort();
}

// A save that changes records in place, deletes one and appends one, run
// in a child process that stops right after its commit wrote the new
// record count: every byte of the save is in the files, the journal is
// whole and not yet removed. True when it stopped there.
bool interrupted_save(const std::string& base) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    Opened o(base);
    if (o.result() != 0) _exit(3);
    auto w = o.walk();
    for (int i : {3, 100, 200}) {
      Person p = w[static_cast<std::size_t>(i)].second;
      p.note = "changed";
      if (o.update(w[static_cast<std::size_t>(i)].first, p) != 0) _exit(4);
    }
    if (db_read(o.db(), w[50].first) != 0 || db_delete(o.db(), w[50].first) != 0) _exit(4);
    if (o.append({"ZZZ", 1, "appended"}) != 0) _exit(4);
    dbio_trace = stop_at_count;
    db_commit(o.db());
    _exit(5);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

std::uint32_t crc(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  c = ~c;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// A database with an interrupted save: the state before the save and the
// state the save left.
class Interrupted : public ::testing::Test {
 protected:
  zol_test::ScratchDir dir{"journal_interrupted"};
  std::string base = dir.file("people");
  State before, left;
  void SetUp() override {
    write_db(base, many(300, "P"));
    before = state_of(base);
    ASSERT_TRUE(interrupted_save(base));
    left = state_of(base);
    ASSERT_TRUE(left.has_journal);
    ASSERT_NE(left.data, before.data);
    ASSERT_NE(left.index, before.index);
  }
  // Opens for writing: true when the open rolled the save back to exactly
  // the state before it; false when it refused and changed nothing. Any
  // other outcome fails the test.
  bool rolled_back() {
    Opened o(base);
    const State now = state_of(base);
    if (o.result() == 0) {
      EXPECT_EQ(now.data, before.data);
      EXPECT_EQ(now.index, before.index);
      EXPECT_FALSE(now.has_journal);
      EXPECT_EQ(o.check(), 0);
      return true;
    }
    EXPECT_EQ(now.data, left.data);
    EXPECT_EQ(now.index, left.index);
    EXPECT_TRUE(now.has_journal);
    return false;
  }
  // The journal left, with its header's checksum made right again after
  // a change.
  Bytes journal_with(std::size_t at, std::uint64_t value, int width) {
    Bytes j = left.journal;
    for (int i = 0; i < width; ++i) j[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    zol::put_u32(std::span<std::uint8_t>(j.data(), j.size()), 92, crc(0, j.data(), 92));
    return j;
  }
};

TEST_F(Interrupted, RolledBackToTheStateBeforeTheSave) {
  EXPECT_TRUE(rolled_back());
}

// Any byte of the journal's header, marks or entries changed, or the
// journal cut anywhere but to nothing: the open is refused with the files
// and the journal as they were, never half rolled back.
TEST_F(Interrupted, DamagedJournalIsNeverHalfRolledBack) {
  const std::size_t size = left.journal.size();
  ASSERT_GT(size, 4000u);
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < 96; ++at) places.push_back(at);
  for (std::size_t at = 512; at < 552; ++at) places.push_back(at);
  for (std::size_t at = 1024; at < 1064; ++at) places.push_back(at);
  for (std::size_t at = 1536; at < size; at += 37) places.push_back(at);
  for (std::size_t at : places) {
    SCOPED_TRACE("byte " + std::to_string(at) + " flipped");
    State s = left;
    s.journal[at] ^= 0x20;
    restore(base, s);
    EXPECT_FALSE(rolled_back());
    EXPECT_EQ(bytes(base + ".cjn"), s.journal);
    EXPECT_NE(std::string(db_open_reason()).find("people.cjn: the save journal is damaged"), std::string::npos)
        << db_open_reason();
  }
  for (std::size_t cut = 1; cut < size; cut += cut < 1600 ? 53 : 211) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
    State s = left;
    s.journal.resize(cut);
    restore(base, s);
    EXPECT_FALSE(rolled_back());
  }
}

// Numbers in a journal whose checksums are right are checked all the same:
// lengths the files do not have, an entry offset that would overflow, a
// mark counting more than the journal holds.
TEST_F(Interrupted, NumbersInTheJournalAreChecked) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    int width;
    const char* says;
  };
  const Case cases[] = {
      {"data length 1 TB", 16, 1ull << 40, 8, "the data file is shorter than when the save began"},
      {"index length 61", 24, 61, 8, "its header gives lengths no database has"},
      {"page size", 10, 512, 2, "the index's page size is not the one"},
      {"data length below the records", 16, 62 + 10, 8, "its header gives lengths no database has"},
      {"record count beyond the data length", 12, 1000000, 4, "its header gives lengths no database has"},
      {"length beyond INT64_MAX", 16, ~0ull, 8, "its header gives lengths no database has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    State s = left;
    s.journal = journal_with(c.at, c.value, c.width);
    restore(base, s);
    EXPECT_FALSE(rolled_back());
    EXPECT_NE(std::string(db_open_reason()).find(c.says), std::string::npos) << db_open_reason();
    EXPECT_EQ(fs::file_size(base + ".cdb"), left.data.size());
    EXPECT_EQ(fs::file_size(base + ".cix"), left.index.size());
  }
  // The tree header the journal gives back names more pages than the index
  // length it cuts to (its entry whole by its checksum).
  {
    State s = left;
    Bytes& j = s.journal;
    const std::span<std::uint8_t> b(j.data(), j.size());
    std::size_t at = 1536;
    while (at + 28 <= j.size() && !(j[at] == 2 && zol::get_u64(b, at + 8) == 192))
      at += 24 + zol::get_u32(b, at + 4) + 4;
    ASSERT_LT(at + 28, j.size());
    std::uint8_t* p0 = j.data() + at + 24;
    const std::span<std::uint8_t> pb(p0, 26);
    zol::put_u32(pb, 6, zol::get_u32(pb, 6) + 3);  // the last page
    std::uint16_t x = 0;
    for (int w = 0; w < 12; ++w) x ^= zol::get_u16(pb, static_cast<std::size_t>(2 * w));
    zol::put_u16(pb, 24, x);
    const std::uint32_t n = zol::get_u32(b, at + 4);
    std::uint8_t sb[4];
    std::memcpy(sb, j.data() + 88, 4);
    zol::put_u32(b, at + 24 + n, crc(crc(0, sb, 4), j.data() + at, 24 + n));
    restore(base, s);
    EXPECT_FALSE(rolled_back());
    EXPECT_NE(std::string(db_open_reason()).find("its index length is shorter than the tree it gives back"),
              std::string::npos)
        << db_open_reason();
  }
  // An entry at an offset near INT64_MAX, whole by its checksum and
  // counted by the newest mark.
  {
    State s = left;
    Bytes& j = s.journal;
    const std::span<std::uint8_t> b(j.data(), j.size());
    const std::uint32_t salt = zol::get_u32(b, 88);
    // The newest mark: the one with the larger number.
    const std::size_t mark = zol::get_u64(b, 512 + 8) > zol::get_u64(b, 1024 + 8) ? 512 : 1024;
    const std::uint64_t entries = zol::get_u64(b, mark + 16), end = zol::get_u64(b, mark + 24);
    ASSERT_EQ(end, j.size());
    Bytes e(24 + 16 + 4, 0);
    const std::span<std::uint8_t> eb(e.data(), e.size());
    e[0] = 1;
    zol::put_u32(eb, 4, 16);
    zol::put_u64(eb, 8, 0x7FFFFFFFFFFFFFF8ull);
    zol::put_u64(eb, 16, entries + 1);
    std::uint8_t sb[4];
    zol::put_u32(std::span<std::uint8_t>(sb, 4), 0, salt);
    zol::put_u32(eb, 40, crc(crc(0, sb, 4), e.data(), 40));
    j.insert(j.end(), e.begin(), e.end());
    const std::span<std::uint8_t> b2(j.data(), j.size());
    zol::put_u64(b2, mark + 16, entries + 1);
    zol::put_u64(b2, mark + 24, j.size());
    zol::put_u32(b2, mark + 36, crc(0, j.data() + mark, 36));
    restore(base, s);
    EXPECT_FALSE(rolled_back());
    EXPECT_NE(std::string(db_open_reason()).find("beyond its file's original length"), std::string::npos)
        << db_open_reason();
    // The same entry past the mark is a torn tail: the save rolls back.
    zol::put_u64(b2, mark + 16, entries);
    zol::put_u64(b2, mark + 24, end);
    zol::put_u32(b2, mark + 36, crc(0, j.data() + mark, 36));
    restore(base, s);
    EXPECT_TRUE(rolled_back());
  }
}

// A journal of 64 GB (a sparse tail of zeros behind the save's entries:
// never synced, never relied on) is read through a fixed buffer: the
// rollback takes no more memory than for the journal alone.
TEST_F(Interrupted, HugeJournalIsReadInBoundedMemory) {
  ASSERT_EQ(truncate((base + ".cjn").c_str(), 64ll << 30), 0);
  rusage before_open{};
  getrusage(RUSAGE_SELF, &before_open);
  EXPECT_TRUE(rolled_back());
  rusage after_open{};
  getrusage(RUSAGE_SELF, &after_open);
  EXPECT_LT(after_open.ru_maxrss - before_open.ru_maxrss, 64 * 1024);  // KiB
}

// A journal left by an older database of the name never reaches a new one:
// files put in place as an import does (renamed over the name, the same
// records or others) refuse the open and keep the journal; db_create onto
// the name sets it aside.
TEST_F(Interrupted, StaleJournalMeetsANewDatabase) {
  for (const char* prefix : {"P", "Q"}) {
    SCOPED_TRACE(prefix);
    restore(base, left);
    const std::string fresh = dir.file("fresh");
    write_db(fresh, many(prefix[0] == 'P' ? 300 : 50, prefix));
    fs::remove(base + ".cdb");
    fs::remove(base + ".cix");
    fs::rename(fresh + ".cdb", base + ".cdb");
    fs::rename(fresh + ".cix", base + ".cix");
    const State now = state_of(base);
    {
      Opened o(base);
      EXPECT_EQ(o.result(), 1);
      EXPECT_NE(std::string(db_open_reason()).find("people.cjn: the save journal does not belong to this database"),
                std::string::npos)
          << db_open_reason();
      EXPECT_NE(std::string(db_open_reason()).find("dbtool journal " + base + " --set-aside"), std::string::npos)
          << db_open_reason();
    }
    {
      Opened ro(base, DB_OPEN_READ_ONLY);
      EXPECT_EQ(ro.result(), 1);
      EXPECT_NE(std::string(db_open_reason()).find("does not belong"), std::string::npos) << db_open_reason();
    }
    const State after = state_of(base);
    EXPECT_EQ(after.data, now.data);
    EXPECT_EQ(after.index, now.index);
    EXPECT_EQ(after.journal, left.journal);
  }
  // The data file gone: the journal's database is gone too.
  fs::remove(base + ".cdb");
  std::string why;
  EXPECT_EQ(jrn_recover(base + ".cdb", base + ".cix", false, &why), JRN_FOREIGN);
  EXPECT_TRUE(fs::exists(base + ".cjn"));

  write_db(base, many(20, "R"));
  EXPECT_FALSE(fs::exists(base + ".cjn"));
  EXPECT_EQ(bytes(base + ".cjn.aside-1"), left.journal);
  Opened o(base);
  ASSERT_EQ(o.result(), 0) << db_open_reason();
  EXPECT_EQ(o.walk().size(), 20u);
}

// The journal left, written in the older format (a 40-byte header without
// the files' identity, entries without sequence numbers).
Bytes older_format(const Bytes& j) {
  const std::span<const std::uint8_t> b(j.data(), j.size());
  Bytes o(40, 0);
  std::memcpy(o.data(), "ZOLJRNL1", 8);
  std::memcpy(o.data() + 8, j.data() + 8, 24);  // lengths, count: the same places
  std::memcpy(o.data() + 32, j.data() + 88, 4);  // salt
  zol::put_u32(std::span<std::uint8_t>(o.data(), o.size()), 36, crc(0, o.data(), 36));
  std::uint8_t salt[4];
  std::memcpy(salt, j.data() + 88, 4);
  for (std::size_t at = 1536; at + 28 <= j.size();) {
    const std::uint32_t n = zol::get_u32(b, at + 4);
    Bytes e(j.begin() + static_cast<long>(at), j.begin() + static_cast<long>(at + 16));
    e.insert(e.end(), j.begin() + static_cast<long>(at + 24), j.begin() + static_cast<long>(at + 24 + n));
    e.resize(e.size() + 4);
    zol::put_u32(std::span<std::uint8_t>(e.data(), e.size()), 16 + n, crc(crc(0, salt, 4), e.data(), 16 + n));
    o.insert(o.end(), e.begin(), e.end());
    at += 24 + n + 4;
  }
  return o;
}

// A journal of the older format is rolled back when it plainly belongs to
// the files, and kept with the reason when the files were made after it.
TEST_F(Interrupted, OlderFormatRolledBackOnlyWhenItPlainlyBelongs) {
  State s = left;
  s.journal = older_format(left.journal);
  restore(base, s);
  EXPECT_TRUE(rolled_back());
  struct statx sx;
  if (statx(AT_FDCWD, (base + ".cdb").c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "no birth times here";
  // New files renamed onto the name after the journal was written.
  restore(base, s);
  const std::string fresh = dir.file("fresh");
  write_db(fresh, many(300, "P"));
  fs::rename(fresh + ".cdb", base + ".cdb");
  fs::rename(fresh + ".cix", base + ".cix");
  const State now = state_of(base);
  Opened o(base);
  EXPECT_EQ(o.result(), 1);
  EXPECT_NE(std::string(db_open_reason()).find("does not belong to this database (the files were made after it"),
            std::string::npos)
      << db_open_reason();
  EXPECT_EQ(state_of(base).data, now.data);
  EXPECT_EQ(state_of(base).journal, s.journal);
}

// A power cut that kept the new record count and lost the appended record:
// the headers disagree with the file, yet the journal is looked at first.
// A reader that may write the files (db_read_headers, as every program's
// first look) and a writer (db_finish_save) roll it back before their
// header checks. The state is laid again into the same files each time: a
// journal belongs to the files it was written for, never to copies.
TEST_F(Interrupted, CountWithoutItsRecordIsRolledBackFirst) {
  for (bool reader : {true, false}) {
    SCOPED_TRACE(reader ? "reader" : "writer");
    auto put = [&](const std::string& path, const Bytes& b) {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    put(base + ".cdb", Bytes(left.data.begin(), left.data.begin() + static_cast<std::ptrdiff_t>(before.data.size())));
    put(base + ".cix", left.index);
    put(base + ".cjn", left.journal);
    DbFileHeaders f;
    std::string error;
    if (reader) {
      EXPECT_EQ(db_read_headers(base, &f, &error), 0) << error;
    } else {
      EXPECT_EQ(db_finish_save(base, &error), 0) << error;
    }
    const State now = state_of(base);
    EXPECT_EQ(now.data, before.data);
    EXPECT_EQ(now.index, before.index);
    EXPECT_FALSE(now.has_journal);
    error.clear();
    EXPECT_EQ(db_read_headers(base, &f, &error), 0) << error;
  }
}

// The commit point is the journal's removal: a directory sync that fails
// after it leaves the save made and reported so.
std::string* hidden_dir = nullptr;
void hide_dir_after_removal(DbioEvent event, int, off_t, std::size_t, const char* path, const char*) {
  const std::string p = path ? path : "";
  if (event == DBIO_REMOVE && p.size() > 4 && p.compare(p.size() - 4, 4, ".cjn") == 0)
    fs::rename(*hidden_dir, *hidden_dir + "-away");
}

TEST(DbJournal, CommitStandsWhenOnlyTheDirectorySyncFails) {
  zol_test::ScratchDir dir("journal_dirsync");
  std::string sub = dir.file("sub");
  fs::create_directory(sub);
  const std::string base = sub + "/people";
  write_db(base, FEW);
  hidden_dir = &sub;
  {
    Opened o(base);
    ASSERT_EQ(o.result(), 0);
    ASSERT_EQ(o.update(0, {"DAVIS", 30, "changed"}), 0);
    dbio_trace = hide_dir_after_removal;
    EXPECT_EQ(db_commit(o.db()), 0);
    dbio_trace = nullptr;
    fs::rename(sub + "-away", sub);
  }
  EXPECT_FALSE(fs::exists(base + ".cjn"));
  Opened again(base);
  ASSERT_EQ(again.result(), 0) << db_open_reason();
  ASSERT_EQ(db_read(again.db(), 0), 0);
  EXPECT_EQ(get_person(again.form()).note, "changed");
}

}  // namespace
