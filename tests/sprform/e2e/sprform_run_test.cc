// sprform as a user meets it: headless runs with key scripts, checking the
// screens, the files left behind and what the program prints.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <ctime>
#include <filesystem>

#include "support/run_program.h"

namespace fs = std::filesystem;
using zol_test::run_program;
using zol_test::screen_line;
using zol_test::slurp;
using zol_test::spit;

namespace {

const std::string kExe = std::string(ZOL_BINARY_DIR) + "/sprform/sprform";

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The 1-based screen column where part starts in a dumped line (UTF-8, one
// character per cell), or 0.
int column_of(const std::string& line, const std::string& part) {
  const std::size_t at = line.find(part);
  if (at == std::string::npos) return 0;
  int col = 1;
  for (std::size_t i = 0; i < at; ++i) col += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return col;
}

// Decodes the mail file with the system's uudecode; the report's bytes.
std::string decode(const fs::path& dir) {
  const std::string cmd = "cd '" + dir.string() + "' && uudecode -o report.bin zol-spr.uue";
  if (std::system(cmd.c_str()) != 0) return "";
  return slurp(dir / "report.bin");
}

class SprformRun : public ::testing::Test {
 protected:
  zol_test::ScratchDir dir_{"sprform"};
  zol_test::ProgramRun run(const std::string& keys) {
    return run_program(kExe, {}, dir_.path(), keys);
  }
};

}  // namespace

TEST_F(SprformRun, StartsOnNameWithTodayMonthFirst) {
  const auto r = run("Enter \"Ann\" Dump F9 Y");
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 1u);
  const std::string line = screen_line(r.screens[0], 3);
  EXPECT_TRUE(contains(line, "Your Name      : Ann")) << line;
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%m.%d.%y", std::localtime(&now));
  EXPECT_TRUE(contains(line, std::string("Date : ") + today)) << line;
}

TEST_F(SprformRun, OpeningNoticeClosesByItselfAfterTenSeconds) {
  const auto r = run("Wait:5000 Dump Wait:6000 Dump F9 Y");
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_TRUE(contains(r.screens[0], "SPR Form"));
  EXPECT_TRUE(contains(r.screens[0], "F10 = Accept Report"));
  EXPECT_FALSE(contains(r.screens[1], "SPR Form"));
}

// A new session has no terminal; without a key script there is no one to
// fill the form in: the program says so instead of ending as if quit.
TEST_F(SprformRun, NoTerminalIsTold) {
  const fs::path out = dir_.path() / "out.txt";
  const std::string cmd = "cd " + zol_test::shell_quote(dir_.path().string()) +
                          " && env -u ZOL_KEYS -u ZOL_KEYS_FILE setsid -w " + zol_test::shell_quote(kExe) +
                          " </dev/null >" + zol_test::shell_quote(out.string()) + " 2>&1";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_EQ(slurp(out), "sprform needs a terminal.\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "zol-spr.uue"));
}

// The form takes no arguments: an unknown one is refused before the form
// is shown.
TEST_F(SprformRun, UnknownArgumentsAreRefused) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"}, {"report.txt"}, {"-x", "y"}}) {
    const auto r = run_program(kExe, args, dir_.path(), "Dump F9 Y");
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "sprform: unknown argument " + args[0] + " (try --help)\n");
    EXPECT_TRUE(r.screens.empty()) << args[0];
    EXPECT_FALSE(fs::exists(dir_.path() / "zol-spr.uue")) << args[0];
  }
}

TEST_F(SprformRun, QuitWritesAndPrintsNothing) {
  const auto r = run("Enter \"Bob\" F9 Y");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_.path() / "zol-spr.uue"));
  EXPECT_FALSE(fs::exists(dir_.path() / "zol-spr.spr"));
}

TEST_F(SprformRun, ExitKeysDoNothingAndSaveAfterRefusedQuit) {
  const auto r = run("Enter Esc Ctrl+C PgUp PgDn \"Eve\" Enter F9 N F10 Y");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "A file zol-spr.uue has been created."));
  EXPECT_TRUE(contains(r.out, "Thank-you for reporting the problem."));
  EXPECT_FALSE(fs::exists(dir_.path() / "zol-spr.spr"));
  const std::string report = decode(dir_.path());
  ASSERT_EQ(report.size(), 962u);
  EXPECT_EQ(report.substr(0, 3), "Eve");
}

// A mail file that cannot be created (a directory holds its name) is told in
// a notice; the report file is removed, the user is back in the form and
// can still quit, and nothing is printed.
TEST_F(SprformRun, MailFileThatCannotBeCreatedIsToldAndNothingIsLeft) {
  fs::create_directory(dir_.path() / "zol-spr.uue");
  const auto r = run("Enter \"Ida\" Enter F10 Y Dump Enter F9 Y");
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_TRUE(contains(r.screens[0], "ERROR!"));
  EXPECT_TRUE(contains(r.screens[0], "Cannot write the mail file zol-spr.uue."));
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_.path() / "zol-spr.spr"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "zol-spr.uue"));
}

TEST_F(SprformRun, RecipientIsASetting) {
  const auto r = run_program(kExe, {}, dir_.path(), "Enter F10 Y", {"SPR_RECIPIENT=bugs@example.org"});
  EXPECT_TRUE(contains(r.out, "file to bugs@example.org to receive prompt attention"));
}

TEST_F(SprformRun, ProgramPathIsCheckedAndAppended) {
  spit(dir_.path() / "test.c", "int main(void) { return 0; }\n");
  // Ctrl+PgDn goes to PROJECT, Up to PROGRAM. A missing file is refused with
  // the error notice and the cursor stays in the field.
  const auto r = run(
      "Enter Ctrl+PgDn Up \"nofile.c\" Enter Dump Enter Ctrl+End Dump "
      "Home \"test.c   and more\" Enter F10 Y");
  ASSERT_EQ(r.status, 0);
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_TRUE(contains(r.screens[0], "ERROR!"));
  EXPECT_TRUE(contains(r.screens[0], "Program file not found in specified"));
  EXPECT_FALSE(contains(r.screens[1], "ERROR!"));
  const std::string report = decode(dir_.path());
  ASSERT_EQ(report.size(), 962u + 4 + 29);
  EXPECT_EQ(report.substr(846, 6), "test.c");
  EXPECT_EQ(report.substr(966), "int main(void) { return 0; }\n");
}

TEST_F(SprformRun, ErrorNoticeClosesByItselfAndTheCursorStays) {
  const auto r = run(
      "Enter Ctrl+PgDn Up \"nofile.c\" Enter Wait:5000 Dump Wait:6000 Dump "
      "Home \"x\" Dump F9 Y");
  ASSERT_GE(r.screens.size(), 3u);
  EXPECT_TRUE(contains(r.screens[0], "Program file not found in specified"));
  EXPECT_FALSE(contains(r.screens[1], "ERROR!"));
  // Still in PROGRAM: the next key edits its text (overwriting, the start-up
  // mode).
  EXPECT_TRUE(contains(screen_line(r.screens[2], 22), "Program File : xofile.c"))
      << screen_line(r.screens[2], 22);
}

TEST_F(SprformRun, HelpTextsAtTheirPlaces) {
  // PDESC07 is four fields below NAME's E-MAIL neighbour: NAME, DATE, E-MAIL,
  // PDESC01..PDESC07 -> nine Downs from NAME.
  const auto r = run(
      "Enter Down Down Down Down Down Down Down Down Down F1 Dump Enter "
      "Ctrl+PgDn F1 Dump Enter F9 Y");
  ASSERT_GE(r.screens.size(), 2u);
  // At (16, 12): the frame's top on row 12, the text from row 13, column 18.
  EXPECT_TRUE(contains(screen_line(r.screens[0], 12), "HELP!"));
  EXPECT_EQ(column_of(screen_line(r.screens[0], 13), "Enter the description of the probelm in the"),
            18);
  EXPECT_EQ(column_of(screen_line(r.screens[0], 14), "area provided here (up to 10 lines)"), 18);
  // Four lines for PROJECT at (16, 10): the frame's top on row 10, the first
  // line on row 11 beginning two cells inside the frame.
  const std::string top = screen_line(r.screens[1], 10);
  EXPECT_TRUE(contains(top, "HELP!")) << top;
  const std::string first = screen_line(r.screens[1], 11);
  EXPECT_EQ(column_of(first, "Enter the path to the project file of the program"), 18) << first;
  EXPECT_TRUE(contains(screen_line(r.screens[1], 14), "parameters."));
}

TEST_F(SprformRun, ChoiceStepsWithSpace) {
  // COMPILER is the field after PDESC10: NAME + 12 Downs.
  std::string keys = "Enter";
  for (int i = 0; i < 13; ++i) keys += " Down";
  keys += " Space Dump Space Space Dump Space Dump F9 Y";
  const auto r = run(keys);
  ASSERT_GE(r.screens.size(), 3u);
  EXPECT_TRUE(contains(screen_line(r.screens[0], 19), "Compiler     : TC++ 1.0"));
  EXPECT_TRUE(contains(screen_line(r.screens[1], 19), "Compiler     : BC++ 2.0"));
  EXPECT_TRUE(contains(screen_line(r.screens[2], 19), "Compiler     : TC 2.0"));
}

TEST_F(SprformRun, TextLeftWithF10IsNotSaved) {
  const auto r = run("Enter \"Kept\" Enter Enter Enter \"lost line\" F10 Y");
  ASSERT_EQ(r.status, 0);
  const std::string report = decode(dir_.path());
  ASSERT_EQ(report.size(), 962u);
  EXPECT_EQ(report.substr(0, 4), "Kept");
  EXPECT_EQ(report.substr(82, 9).find("lost"), std::string::npos);
}
