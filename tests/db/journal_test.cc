// The save journal beside a database: a journal without a whole header (the
// database files were not touched yet) is removed by the next open for
// writing with the files left as they are; a journal in the way that is not
// a regular file (a link) is never followed or removed, and the open says
// why; a save in progress keeps its journal until the commit.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/db_journal.h"
#include "edit_fixture.h"

namespace {

using namespace edit_fixture;

const std::vector<Person> FEW = {{"DAVIS", 30, "one"}, {"ADAMS", 40, "two"}, {"CLARK", 20, "three"}};

void write_bytes(const std::string& path, const std::string& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << b;
}

TEST(DbJournal, JournalWithoutWholeHeaderIsRemovedAndNothingChanges) {
  const std::string cases[] = {
      "",                                   // created, nothing written yet
      std::string("ZOLJRNL1\x05\x00", 10),  // header cut short
      std::string(40, 'x'),                 // not a journal header
      // The signature, but a header checksum that does not match.
      std::string("ZOLJRNL1") + std::string(32, '\x01'),
  };
  for (const std::string& journal : cases) {
    SCOPED_TRACE(journal.size());
    zol_test::ScratchDir dir("journal_garbage");
    const std::string base = dir.file("people");
    write_db(base, FEW);
    const auto data = bytes(base + ".cdb"), index = bytes(base + ".cix");
    for (int mode : {DB_OPEN_READ_ONLY, DB_OPEN_READ_WRITE}) {
      // A reader that may write the files removes it as a writer does.
      write_bytes(base + ".cjn", journal);
      Opened o(base, mode);
      ASSERT_EQ(o.result(), 0) << db_open_reason();
      EXPECT_STREQ(db_open_reason(), "");
      EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
      EXPECT_EQ(o.walk().size(), FEW.size());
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
