// Host file services: DOS path split and join, case-insensitive resolution
// of names, existence, opening, the search path and file modes.
#include "platform/hostfile.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Checks how DOS-style names are split, joined and matched to host files, and how those files are
// opened. The path splitting and search path tests need no files; the others work in a scratch
// directory whose names mix upper and lower case, so that lookups have something to match in
// another case. The current directory and PATH belong to the whole process, so the tests that
// change them set them again before they end.
TEST(HostPathTest, SplitAndJoin) {
  struct Case {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
  };
  // Each part keeps its own mark: the colon stays with the drive, the last slash of either kind
  // with the directory, the last dot with the extension. The parts set end to end therefore give
  // the path again. A dot that starts the name, as in ".profile", begins no extension.
  const Case cases[] = {
      {"C:\\FORMS\\SPR.CFO", "C:", "\\FORMS\\", "SPR", ".CFO"},
      {"forms/sub/report.cfo", "", "forms/sub/", "report", ".cfo"},
      {"a\\b/c.d.e", "", "a\\b/", "c.d", ".e"},
      {"ZOLFORM", "", "", "ZOLFORM", ""},
      {"dir/.profile", "", "dir/", ".profile", ""},
      {"x:name.", "x:", "", "name", "."},
      {"/abs/", "", "/abs/", "", ""},
      {"..", "", "", "..", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const PathParts p = host_path_split(c.path);
    EXPECT_EQ(p.drive, c.drive) << c.path;
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
    EXPECT_EQ(host_path_join(p), c.path);
  }
  EXPECT_EQ(host_path_join({"", "out/", "table", ".dbf"}), "out/table.dbf");
}

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    fs::create_directories(root_ / "Forms" / "Sub");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(root_ / "Forms" / "Sub" / "Report.CFO") << "data";
    std::ofstream(root_ / "exact.txt") << "x";
  }
  zol_test::ScratchDir scratch_{"hostfile"};
  fs::path root_;
};

TEST_F(HostFileTest, ResolvesNamesWithoutRegardToCase) {
  const std::string r = root_.string();
  EXPECT_EQ(host_resolve(r + "/exact.txt"), r + "/exact.txt");
  EXPECT_EQ(host_resolve(r + "/FORMS/sub/report.cfo"), r + "/Forms/Sub/Report.CFO");
  // The drive is dropped and the backslashes become slashes before the names are matched.
  EXPECT_EQ(host_resolve("C:" + r + "\\forms\\SUB\\REPORT.cfo"), r + "/Forms/Sub/Report.CFO");
  EXPECT_EQ(host_resolve(r + "/forms/missing.cfo"), r + "/forms/missing.cfo")
      << "no match: the converted path unchanged";
  EXPECT_EQ(host_exists(r + "/FORMS/SUB/REPORT.CFO"), 1);
  EXPECT_EQ(host_exists(r + "/FORMS"), 1);
  EXPECT_EQ(host_exists(r + "/nothing"), 0);
  std::string used;
  std::FILE* f = host_fopen(r + "\\forms\\sub\\REPORT.CFO", "rb", &used);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(used, r + "/Forms/Sub/Report.CFO");
  // Four bytes are read into eight zeroed ones, so the text is terminated for EXPECT_STREQ.
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
  EXPECT_STREQ(buf, "data");
  std::fclose(f);
}

// On this host '\' and ':' are ordinary characters of a file name: a name
// that exists as given is that file, before any reading as a DOS name.
TEST_F(HostFileTest, NameThatExistsAsGivenIsThatFile) {
  const std::string r = root_.string();
  std::ofstream(root_ / "back\\slash.dbf") << "b";
  std::ofstream(root_ / "d:data.dbf") << "d";
  // If "d:data.dbf" were read as a drive and a name, this file would be opened and its first byte
  // would be 'w', not 'd'.
  std::ofstream(root_ / "data.dbf") << "wrong";
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  const struct {
    std::string path, want;
  } cases[] = {
      {r + "/back\\slash.dbf", r + "/back\\slash.dbf"},
      {"back\\slash.dbf", "back\\slash.dbf"},
      {"d:data.dbf", "d:data.dbf"},
      {"D:DATA.DBF", "data.dbf"},  // no such name: read as a DOS name
      {"FORMS\\sub\\report.cfo", "Forms/Sub/Report.CFO"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_resolve(c.path), c.want) << c.path;
    EXPECT_EQ(host_exists(c.path), 1) << c.path;
  }
  std::FILE* f = host_fopen("d:data.dbf", "rb");
  // The directory is set back before ASSERT_NE, because a failed ASSERT leaves the test at once.
  fs::current_path(before);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'd');
  std::fclose(f);
}

TEST_F(HostFileTest, DirectoryIsNotOpenedAsAFile) {
  // errno is cleared so that EISDIR can only come from this call.
  errno = 0;
  EXPECT_EQ(host_fopen((root_ / "forms").string(), "rb"), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(HostFileTest, FileModeOfAnOpenFile) {
  const std::string p = (root_ / "exact.txt").string();
  // The mode is set outright because that of a new file depends on the umask.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  std::FILE* f = host_fopen(p, "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host_file_mode(f), 0640);
  std::fclose(f);
  EXPECT_EQ(host_file_mode(nullptr), -1);
}

TEST(HostSearchPathTest, SplitsPathAtColons) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  setenv("PATH", "/bin::/usr/local/bin:", 1);
  // An empty entry, between two colons or after the last one, stands for the current directory and
  // is given as ".".
  EXPECT_EQ(host_search_path(), (std::vector<std::string>{"/bin", ".", "/usr/local/bin", "."}));
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
