// sprform in a hostile working directory: names planted under the report and
// mail files (links, FIFOs, devices, directories), PROGRAM and PROJECT files
// that are not plain files or too large to attach, names with blanks,
// /proc files and a recipient setting holding control characters. Headless
// runs with key scripts, as in sprform_run_test.cc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace fs = std::filesystem;
using zol_test::run_program;
using zol_test::slurp;
using zol_test::spit;

namespace {

const std::string kExe = std::string(ZOL_BINARY_DIR) + "/sprform/sprform";

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Decodes the mail file with the system's uudecode; the report's bytes.
std::string decode(const fs::path& dir) {
  const std::string cmd = "cd '" + dir.string() + "' && uudecode -o report.bin zol-spr.uue";
  if (std::system(cmd.c_str()) != 0) return "";
  return slurp(dir / "report.bin");
}

// The names left in dir, but for the runner's own files.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n[0] != '.') v.push_back(n);
  }
  std::sort(v.begin(), v.end());
  return v;
}

// The first screen dumped, or empty.
std::string first_screen(const zol_test::ProgramRun& r) {
  return r.screens.empty() ? std::string() : r.screens[0];
}

// Empties dir for the next case.
void clear(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

// Saves with F10 and Y, dumps the screen, closes the notice and quits.
constexpr const char* kSaveThenQuit = "Enter F10 Y Dump Enter F9 Y";

class SprformSafety : public ::testing::Test {
 protected:
  zol_test::ScratchDir dir_{"sprform_safety"};
  zol_test::ScratchDir outside_{"sprform_outside"};
  // A short limit: a run that blocks on a FIFO fails here instead of hanging.
  zol_test::ProgramRun run(const std::string& keys, const std::vector<std::string>& env = {}) {
    return run_program(kExe, {}, dir_.path(), keys, env, 15);
  }
};

}  // namespace

// A symbolic link under either name, to a file outside the directory or to
// nothing: the save is refused with the cause, the link's target is neither
// written nor created, and the link stays.
TEST_F(SprformSafety, NeverWritesThroughALink) {
  struct Case {
    const char* name;
    bool dangling;
  } const cases[] = {
      {"zol-spr.spr", false}, {"zol-spr.spr", true}, {"zol-spr.uue", false}, {"zol-spr.uue", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.dangling ? " dangling" : " to a file"));
    const fs::path target = outside_.path() / "precious";
    fs::remove(target);
    if (!c.dangling) spit(target, "precious bytes\n");
    const fs::path link = dir_.path() / c.name;
    fs::create_symlink(target, link);
    const auto r = run(kSaveThenQuit);
    EXPECT_EQ(r.status, 0);
    const std::string screen = first_screen(r);
    EXPECT_TRUE(contains(screen, "ERROR!")) << screen;
    EXPECT_TRUE(contains(screen, std::string(c.name) + " is a symbolic link.")) << screen;
    EXPECT_EQ(r.out, "");
    if (c.dangling)
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    else
      EXPECT_EQ(slurp(target), "precious bytes\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{c.name}) << "nothing else left";
    clear(dir_.path());
  }
}

// A FIFO, a device or a directory under either name: refused at once with
// the cause (a FIFO is never opened, so nothing blocks), and left as it was.
TEST_F(SprformSafety, FifoDeviceOrDirectoryUnderEitherNameIsRefusedAndKept) {
  enum Kind { kFifo, kDevice, kDirectory };
  struct Case {
    const char* name;
    Kind kind;
    const char* cause;
  } const cases[] = {
      {"zol-spr.spr", kFifo, "zol-spr.spr is a FIFO."},
      {"zol-spr.uue", kFifo, "zol-spr.uue is a FIFO."},
      {"zol-spr.spr", kDevice, "zol-spr.spr is a device."},
      {"zol-spr.uue", kDevice, "zol-spr.uue is a device."},
      {"zol-spr.spr", kDirectory, "zol-spr.spr is a directory."},
      {"zol-spr.uue", kDirectory, "zol-spr.uue is a directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const fs::path p = dir_.path() / c.name;
    if (c.kind == kFifo) {
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    }
    if (c.kind == kDirectory) fs::create_directory(p);
    if (c.kind == kDevice && ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
      std::printf("no device node can be made here (%s): case left out\n", c.cause);
      continue;
    }
    const auto r = run(kSaveThenQuit);
    EXPECT_EQ(r.status, 0) << "the program did not end by itself";
    const std::string screen = first_screen(r);
    EXPECT_TRUE(contains(screen, c.cause)) << screen;
    EXPECT_EQ(r.out, "");
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << "removed";
    EXPECT_TRUE(c.kind == kFifo ? S_ISFIFO(st.st_mode)
                : c.kind == kDevice ? S_ISCHR(st.st_mode)
                                    : S_ISDIR(st.st_mode));
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{c.name}) << "nothing else left";
    clear(dir_.path());
  }
}

// PROGRAM and PROJECT take only regular files a report can hold: anything
// else is refused when the field is left, with a notice naming why, and the
// cursor stays in the field.
TEST_F(SprformSafety, FieldsTakeOnlyRegularFilesOfAttachableSize) {
  fs::create_directory(dir_.path() / "sub");
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe").c_str(), 0600), 0);
  // Sparse files: the limit, and one byte above it.
  spit(dir_.path() / "limit.bin", "");
  spit(dir_.path() / "big.bin", "");
  fs::resize_file(dir_.path() / "limit.bin", 64 << 20);
  fs::resize_file(dir_.path() / "big.bin", (64 << 20) + 1);
  struct Case {
    const char* field_keys;  // from NAME to the field
    const char* text;
    const char* line1;  // empty: accepted
    const char* line2;
  } const cases[] = {
      {"Ctrl+PgDn Up", "sub", "Program file is not a regular", "file - Please re-enter..."},
      {"Ctrl+PgDn", "sub", "Project file is not a regular", "file - Please re-enter..."},
      {"Ctrl+PgDn Up", "pipe", "Program file is not a regular", "file - Please re-enter..."},
      {"Ctrl+PgDn Up", "/dev/null", "Program file is not a regular", "file - Please re-enter..."},
      {"Ctrl+PgDn", "big.bin", "Project file is larger than", "64 MiB - Please re-enter..."},
      {"Ctrl+PgDn Up", "limit.bin", "", ""},
      // Reports size 0 and fails to read (nothing is mapped at offset 0).
      {"Ctrl+PgDn Up", "/proc/self/mem", "Program file could not be", "read - Please re-enter..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field_keys) + " " + c.text);
    if (c.text[0] == '/' && !fs::exists(c.text)) continue;
    const auto r =
        run(std::string("Enter ") + c.field_keys + " \"" + c.text + "\" Enter Dump Esc F9 Y");
    EXPECT_EQ(r.status, 0);
    const std::string screen = first_screen(r);
    if (*c.line1 == 0) {
      EXPECT_FALSE(contains(screen, "ERROR!")) << screen;
      continue;
    }
    EXPECT_TRUE(contains(screen, c.line1)) << screen;
    EXPECT_TRUE(contains(screen, c.line2)) << screen;
  }
}

// A name with blanks inside is the whole name when such a file exists: the
// file "my file.c" is attached, not the file "my".
TEST_F(SprformSafety, NameWithBlanksInsideIsTheWholeName) {
  if (std::system("command -v uudecode >/dev/null 2>&1") != 0) GTEST_SKIP() << "no uudecode";
  spit(dir_.path() / "my", "the wrong file\n");
  spit(dir_.path() / "my file.c", "int main(void) { return 1; }\n");
  const auto r = run("Enter Ctrl+PgDn Up \"my file.c\" Enter F10 Y");
  ASSERT_EQ(r.status, 0);
  const std::string report = decode(dir_.path());
  ASSERT_EQ(report.size(), 962u + 4 + 29);
  EXPECT_EQ(report.substr(966), "int main(void) { return 1; }\n");
}

// A file that reports size 0 but has contents (/proc) is read to its end: the
// size word counts what was read and the bytes follow.
TEST_F(SprformSafety, ProcFileIsReadToItsEnd) {
  if (std::system("command -v uudecode >/dev/null 2>&1") != 0) GTEST_SKIP() << "no uudecode";
  const std::string proc = "/proc/version";
  const std::string expected = slurp(proc);
  if (expected.empty() || fs::file_size(proc) != 0) GTEST_SKIP() << "no /proc file of size 0";
  const auto r = run("Enter Ctrl+PgDn Up \"" + proc + "\" Enter F10 Y");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "A file zol-spr.uue has been created.")) << r.out;
  const std::string report = decode(dir_.path());
  ASSERT_EQ(report.size(), 962u + 4 + expected.size());
  const auto n = static_cast<std::size_t>(static_cast<unsigned char>(report[962])) |
                 static_cast<std::size_t>(static_cast<unsigned char>(report[963])) << 8;
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(report.substr(966), expected);
}

// A leftover report file and an earlier mail file that are hard links to
// files outside the directory: both names are replaced, the outside files
// keep their bytes.
TEST_F(SprformSafety, HardLinkedNamesAreReplacedNotWritten) {
  const fs::path victim1 = outside_.path() / "one", victim2 = outside_.path() / "two";
  spit(victim1, "first\n");
  spit(victim2, "second\n");
  fs::create_hard_link(victim1, dir_.path() / "zol-spr.spr");
  fs::create_hard_link(victim2, dir_.path() / "zol-spr.uue");
  const auto r = run("Enter F10 Y");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "A file zol-spr.uue has been created.")) << r.out;
  EXPECT_EQ(slurp(victim1), "first\n");
  EXPECT_EQ(slurp(victim2), "second\n");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"zol-spr.uue"});
  EXPECT_TRUE(contains(slurp(dir_.path() / "zol-spr.uue"), "begin "));
}

// The recipient setting is printed with its control characters replaced, so
// that it cannot drive the terminal.
TEST_F(SprformSafety, RecipientCannotDriveTheTerminal) {
  const auto r = run("Enter F10 Y", {"SPR_RECIPIENT=bugs\x1b[2J@example.org\x07\x9b" "1m"});
  EXPECT_TRUE(contains(r.out, "file to bugs?[2J@example.org??1m to receive prompt attention"))
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// A signal in the middle of a save (here SIGXFSZ, from a file size limit the
// report or the mail file runs into) ends the program without leaving the
// report file or the mail file's temporary behind, and an earlier mail file
// stays as it was.
TEST_F(SprformSafety, SignalDuringASaveLeavesNothingBehind) {
  spit(dir_.path() / "prog.c", std::string(1 << 20, 'x'));
  struct Case {
    const char* where;
    int limit_kib;  // the report is 1 MiB and a little, the mail file 1.4 MiB
  } const cases[] = {{"writing the report", 512}, {"writing the mail file", 1200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    spit(dir_.path() / "zol-spr.uue", "the earlier mail file\n");
    const std::string shell =
        "ulimit -c 0; ulimit -f " + std::to_string(c.limit_kib) + "; exec " + zol_test::shell_quote(kExe);
    const auto r = run_program("/bin/bash", {"-c", shell}, dir_.path(), "Enter Ctrl+PgDn Up \"prog.c\" Enter F10 Y",
                               {}, 15);
    EXPECT_NE(r.status, 0) << "the size limit was not reached";
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"prog.c", "zol-spr.uue"}));
    EXPECT_EQ(slurp(dir_.path() / "zol-spr.uue"), "the earlier mail file\n");
  }
}
