// The built-in form image, the report record layout, and the report and mail
// files byte for byte (the mail file also through the system's uudecode).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formedit/formedit.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "sprform/spr.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) { return zol_test::slurp(p); }
void write_file(const fs::path& p, const std::string& data) { zol_test::spit(p, data); }

std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "line without CR LF at " << pos;
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Runs each test in a fresh directory, since the files have fixed names.
class SprFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    plat_set_date(1992, 3, 1);
    ASSERT_EQ(form_load_image(&form_, spr_form_image().data(), spr_form_image().size()), 0);
  }
  void TearDown() override {
    form_free(&form_);
    plat_set_date(0, 0, 0);
    fs::current_path(old_);
  }
  void set_text(const char* name, const char* text) {
    FieldValue v;
    v.text = const_cast<char*>(text);
    ASSERT_EQ(form_set_value(&form_, form_find_field(&form_, name), &v), 0) << name;
  }
  Form form_{};
  fs::path old_;
  zol_test::ScratchDir dir_{"spr_files"};
};

}  // namespace

TEST_F(SprFiles, ImageIsExactAndLoads) {
  EXPECT_EQ(spr_form_image().size(), SPR_IMAGE_SIZE);
  EXPECT_EQ(form_.field_count, 29);
  EXPECT_STREQ(form_.title, "ZOL Problem Report Form");
  EXPECT_EQ(form_.width, 80);
  EXPECT_EQ(form_.height, 25);
  EXPECT_EQ(form_record_size(&form_), SPR_RECORD_SIZE);
  // Starting values: today's date (1 March 1992), the choices' first options
  // but ZOL_VER on its second.
  FieldValue v;
  ASSERT_EQ(form_get_value_by_name(&form_, "date", &v), 0);
  EXPECT_EQ(v.date, 33663);
  char buf[32];
  struct {
    const char* name;
    const char* text;
  } const choices[] = {{"compiler", "TC 2.0"}, {"pc_type", "PC 808x"},
                       {"mmodel", "Small"}, {"zol_ver", "ZOL 3.2 with DB"}};
  for (const auto& c : choices) {
    ASSERT_EQ(form_choice_text(&form_, form_find_field(&form_, c.name), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.text);
  }
}

TEST_F(SprFiles, RecordLayout) {
  set_text("name", "Ann Example");
  set_text("e-mail", "ann@example.org");
  set_text("pdesc07", "line seven");
  set_text("project", "proj.prj");
  FieldValue c;
  c.choice = 3;
  ASSERT_EQ(form_set_value(&form_, form_find_field(&form_, "mmodel"), &c), 0);
  std::vector<std::uint8_t> rec(SPR_RECORD_SIZE);
  ASSERT_EQ(form_to_record(&form_, rec.data()), 0);
  auto text_at = [&](int off, int len) { return std::string(rec.begin() + off, rec.begin() + off + len); };
  // A stored text ends with its NUL; the rest of the slot keeps the blanks.
  EXPECT_EQ(text_at(0, 30), std::string("Ann Example") + '\0' + std::string(18, ' '));
  EXPECT_EQ(rec[30] | (rec[31] << 8), 33663);
  EXPECT_EQ(text_at(32, 15), "ann@example.org");
  EXPECT_EQ(text_at(538, 10), "line seven");
  EXPECT_EQ(text_at(614, 76), std::string(76, ' '));
  EXPECT_EQ(rec[842], 1);
  EXPECT_EQ(rec[844], 3);
  EXPECT_EQ(rec[845], 2);
  EXPECT_EQ(text_at(846, 58), std::string(58, ' '));
  EXPECT_EQ(text_at(904, 8), "proj.prj");
}

// Every field of the record at its offset: each text field filled to its
// full width with its own letter, so a slot that is misplaced, too short or
// too long shows up.
TEST_F(SprFiles, EveryFieldAtItsOffset) {
  struct Slot {
    const char* name;
    int offset, width;
  } const texts[] = {
      {"NAME", 0, 30},      {"E-MAIL", 32, 50},   {"PDESC01", 82, 76},  {"PDESC02", 158, 76},
      {"PDESC03", 234, 76}, {"PDESC04", 310, 76}, {"PDESC05", 386, 76}, {"PDESC06", 462, 76},
      {"PDESC07", 538, 76}, {"PDESC08", 614, 76}, {"PDESC09", 690, 76}, {"PDESC10", 766, 76},
      {"PROGRAM", 846, 58}, {"PROJECT", 904, 58},
  };
  char letter = 'A';
  for (const Slot& t : texts) set_text(t.name, std::string(t.width, letter++).c_str());
  struct Choice {
    const char* name;
    int offset;
    std::uint8_t option;
  } const choices[] = {{"COMPILER", 842, 4}, {"PC_TYPE", 843, 3}, {"MMODEL", 844, 5},
                       {"ZOL_VER", 845, 1}};
  for (const Choice& c : choices) {
    FieldValue v;
    v.choice = c.option;
    ASSERT_EQ(form_set_value(&form_, form_find_field(&form_, c.name), &v), 0) << c.name;
  }
  FieldValue d;
  d.date = 0xABCD;
  ASSERT_EQ(form_set_value(&form_, form_find_field(&form_, "DATE"), &d), 0);

  std::vector<std::uint8_t> rec(SPR_RECORD_SIZE + 1, 0xEE);
  ASSERT_EQ(form_to_record(&form_, rec.data()), 0);
  EXPECT_EQ(rec[SPR_RECORD_SIZE], 0xEE) << "written past the record";
  letter = 'A';
  for (const Slot& t : texts) {
    EXPECT_EQ(std::string(rec.begin() + t.offset, rec.begin() + t.offset + t.width),
              std::string(t.width, letter++))
        << t.name;
  }
  for (const Choice& c : choices) EXPECT_EQ(rec[c.offset], c.option) << c.name;
  EXPECT_EQ(rec[30], 0xCD);
  EXPECT_EQ(rec[31], 0xAB);
}

TEST_F(SprFiles, BlankPathsGiveBareRecordAndItsMailFile) {
  ASSERT_EQ(spr_write_report(&form_), 0);
  EXPECT_EQ(fs::file_size(SPR_REPORT_FILE), 962u);
  ASSERT_EQ(uu_encode_file(SPR_REPORT_FILE, SPR_MAIL_FILE), 0);
  const auto lines = crlf_lines(read_file(SPR_MAIL_FILE));
  ASSERT_EQ(lines.size(), 1u + 21 + 1 + 1 + 1);
  char begin[64];
  std::snprintf(begin, sizeof begin, "begin %o zol-spr.spr",
                static_cast<unsigned>(fs::status(SPR_REPORT_FILE).permissions()) & 0777);
  EXPECT_EQ(lines[0], begin);
  for (int i = 1; i <= 21; ++i) {
    EXPECT_EQ(lines[i][0], 'M');
    EXPECT_EQ(lines[i].size(), 61u);
    EXPECT_EQ(lines[i].find('`'), std::string::npos);
  }
  EXPECT_EQ(lines[22][0], ' ' + 17);
  EXPECT_EQ(lines[22].size(), 25u);
  EXPECT_EQ(lines[23], " ");
  EXPECT_EQ(lines[24], "end");
}

TEST_F(SprFiles, AppendsNamedFilesWithTheirSizes) {
  write_file("proj.prj", std::string(100, 'p'));
  write_file("test.c", "int main(){}\n");
  set_text("project", "proj.prj");
  ASSERT_EQ(spr_write_report(&form_), 0);
  std::string r = read_file(SPR_REPORT_FILE);
  ASSERT_EQ(r.size(), 962u + 4 + 100);
  EXPECT_EQ(r.substr(962, 4), std::string("\x64\0\0\0", 4));
  EXPECT_EQ(r.substr(966), std::string(100, 'p'));

  // A path followed by blanks and more names the path alone; PROGRAM first.
  set_text("program", "test.c   and more");
  ASSERT_EQ(spr_write_report(&form_), 0);
  r = read_file(SPR_REPORT_FILE);
  ASSERT_EQ(r.size(), 962u + 4 + 13 + 4 + 100);
  EXPECT_EQ(r.substr(962, 4), std::string("\x0d\0\0\0", 4));
  EXPECT_EQ(r.substr(966, 13), "int main(){}\n");
}

TEST_F(SprFiles, VanishedFileFailsWithoutLeavingAReport) {
  set_text("program", "gone.c");  // checked earlier, deleted since
  std::string why;
  EXPECT_EQ(spr_write_report(&form_, &why), 1);
  EXPECT_NE(why.find("gone.c"), std::string::npos);
  EXPECT_FALSE(fs::exists(SPR_REPORT_FILE));
}

// A named file that grows while it is copied (here the report file itself,
// left over from an earlier run) is copied only up to the size taken before
// the copy, so the size word tells the truth and the copy ends.
TEST_F(SprFiles, GrowingFileIsCopiedUpToItsSize) {
  write_file("big.c", std::string(100000, 'b'));
  write_file(SPR_REPORT_FILE, "left over");
  set_text("program", "big.c");
  set_text("project", SPR_REPORT_FILE);
  // An endless copy would run into this limit and fail the write.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit cap = old;
  cap.rlim_cur = 4 << 20;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
  const int result = spr_write_report(&form_);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_EQ(result, 0);
  const std::string r = read_file(SPR_REPORT_FILE);
  const std::size_t second = 962 + 4 + 100000;
  ASSERT_GE(r.size(), second + 4);
  const std::string word = r.substr(second, 4);
  const std::uint32_t size2 = static_cast<std::uint8_t>(word[0]) |
                              static_cast<std::uint8_t>(word[1]) << 8 |
                              static_cast<std::uint8_t>(word[2]) << 16 |
                              static_cast<std::uint32_t>(static_cast<std::uint8_t>(word[3])) << 24;
  EXPECT_EQ(r.size(), second + 4 + size2);
  // What was copied is what the report file held when the copy began.
  EXPECT_EQ(r.substr(second + 4), r.substr(0, std::min<std::size_t>(size2, r.size())));
}

TEST_F(SprFiles, EncodesLinesExactly) {
  struct Case {
    std::string in;
    std::vector<std::string> data_lines;  // after begin, before " " and end
  } const cases[] = {
      {std::string("\0\0\0", 3), {"#    "}},
      {"Cat", {"#0V%T"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    write_file("in.bin", c.in);
    ASSERT_EQ(uu_encode_file("in.bin", "out.uue"), 0);
    auto lines = crlf_lines(read_file("out.uue"));
    ASSERT_EQ(lines.size(), c.data_lines.size() + 3);
    EXPECT_EQ(lines[0].rfind("begin ", 0), 0u);
    for (std::size_t i = 0; i < c.data_lines.size(); ++i) EXPECT_EQ(lines[1 + i], c.data_lines[i]);
    EXPECT_EQ(lines[lines.size() - 2], " ");
    EXPECT_EQ(lines.back(), "end");
  }
  // 45 bytes: one full M line, then the single-space line.
  write_file("in.bin", std::string(45, 'x'));
  ASSERT_EQ(uu_encode_file("in.bin", "out.uue"), 0);
  auto lines = crlf_lines(read_file("out.uue"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1][0], 'M');
  EXPECT_EQ(lines[2], " ");
}

TEST_F(SprFiles, EncodingFailsWithoutAPartialMailFile) {
  EXPECT_EQ(uu_encode_file("missing.bin", "out.uue"), 1);
  EXPECT_FALSE(fs::exists("out.uue"));
  write_file("in.bin", "Cat");
  fs::create_directory("taken.uue");
  EXPECT_EQ(uu_encode_file("in.bin", "taken.uue"), 1);
  EXPECT_TRUE(fs::is_directory("taken.uue"));
  EXPECT_EQ(uu_encode_file("in.bin", "no-such-dir/out.uue"), 1);
}

TEST_F(SprFiles, UudecodeRestoresTheReport) {
  if (std::system("command -v uudecode >/dev/null 2>&1") != 0) GTEST_SKIP() << "no uudecode";
  std::string blob;
  for (int i = 0; i < 1000; ++i) blob += static_cast<char>((i * 37) & 0xFF);
  write_file("blob.bin", blob);
  set_text("project", "blob.bin");
  set_text("name", "Round Trip");
  ASSERT_EQ(spr_write_report(&form_), 0);
  const std::string report = read_file(SPR_REPORT_FILE);
  ASSERT_EQ(uu_encode_file(SPR_REPORT_FILE, SPR_MAIL_FILE), 0);
  fs::remove(SPR_REPORT_FILE);
  ASSERT_EQ(std::system("uudecode zol-spr.uue"), 0);
  EXPECT_EQ(read_file(SPR_REPORT_FILE), report);
}

TEST_F(SprFiles, FunctionKeysBeepOrAskFirst) {
  plat_init(PLAT_HEADLESS);
  plat_headless_reset();
  plat_screen_reset();
  const int before = plat_headless_beeps();
  for (int n = 2; n <= 8; ++n) EXPECT_EQ(spr_fkey(&form_, 11, n), 0) << "F" << n;
  EXPECT_EQ(plat_headless_beeps() - before, 7);
  struct Case {
    int n;
    const char* answer;
    int result;
  } const cases[] = {{9, "n", 0}, {9, "y", 2}, {10, "N", 0}, {10, "Y", 1}};
  for (const Case& c : cases) {
    const std::string screen = plat_screen_text();
    plat_headless_push_text(c.answer);
    EXPECT_EQ(spr_fkey(&form_, 11, c.n), c.result) << "F" << c.n << " " << c.answer;
    EXPECT_EQ(plat_screen_text(), screen) << "the question leaves the screen as it was";
  }
}

// F2 to F8 in the form editor reach the function-key callback, which only
// beeps: the edit goes on in the same field and the values stay as typed.
TEST_F(SprFiles, FunctionKeysInTheEditorOnlyBeep) {
  plat_init(PLAT_HEADLESS);
  plat_headless_reset();
  plat_screen_reset();
  form_edit_reset_state();
  form_set_option(&form_, FORM_NO_EXIT_KEYS);
  ASSERT_EQ(form_show(&form_, 1, 1), 0);
  form_set_fkey(&form_, spr_fkey);
  form_set_help(&form_, spr_help);
  form_set_validate(&form_, spr_validate);
  plat_headless_push_text("Al");
  for (std::uint16_t k = KEY_F2; k <= KEY_F8; k += 0x100) plat_headless_push_key(k);
  plat_headless_push_text("ice");
  plat_headless_push_key(KEY_ENTER);
  plat_headless_push_key(KEY_F10);
  plat_headless_push_text("Y");
  const int before = plat_headless_beeps();
  int result = 0;
  ASSERT_EQ(form_edit(&form_, 1, &result), 0);
  EXPECT_EQ(result, FE_ACCEPT);
  EXPECT_EQ(plat_headless_beeps() - before, 7);
  char name[31];
  FieldValue v;
  v.text = name;
  ASSERT_EQ(form_get_value_by_name(&form_, "name", &v), 0);
  EXPECT_EQ(std::string(name).substr(0, 5), "Alice");
  form_hide(&form_);
}

// A mail file that cannot be written to its end (here the file size limit
// stops it) leaves the earlier mail file as it was and no temporary file.
TEST_F(SprFiles, FailedEncodingKeepsTheEarlierMailFile) {
  write_file("in.bin", std::string(3000, 'x'));
  write_file("out.uue", "the earlier mail\r\n");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit cap = old;
  cap.rlim_cur = 2048;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
  const int result = uu_encode_file("in.bin", "out.uue");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read_file("out.uue"), "the earlier mail\r\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.bin", "out.uue"}));
}

// Only a regular file is appended; anything else (which may have taken the
// name since the field was checked) appends nothing and never blocks.
TEST_F(SprFiles, AppendTakesOnlyRegularFiles) {
  fs::create_directory("sub");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  for (const char* name : {"sub", "pipe", "/dev/null"}) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(spr_append_file(name, out), 1) << name;
    EXPECT_EQ(std::ftell(out), 0) << name;
    std::fclose(out);
  }
}

// The recipient as printed: control characters and bytes that are not UTF-8
// become '?', other characters stay.
TEST_F(SprFiles, RecipientIsPrintable) {
  struct Case {
    const char* env;  // null: unset
    const char* printed;
  } const cases[] = {
      {nullptr, "spr@zol-library.example"},
      {"", "spr@zol-library.example"},
      {"bugs@example.org", "bugs@example.org"},
      {"a\tb\x1b[1m\x7f", "a?b?[1m?"},
      {"J\xc3\xb6rg@example.org", "J\xc3\xb6rg@example.org"},        // o with diaeresis
      {"\xc2\x9b" "2J", "??2J"},                                     // C1 CSI, as UTF-8
      {"\x9b" "2J\xe2\x82", "?2J??"},                                // raw C1, cut sequence
      {"\xc0\xaf\xed\xa0\x80", "?????"},                             // overlong, surrogate
  };
  for (const Case& c : cases) {
    if (c.env)
      setenv("SPR_RECIPIENT", c.env, 1);
    else
      unsetenv("SPR_RECIPIENT");
    EXPECT_EQ(std::string(spr_recipient()), c.printed) << (c.env ? c.env : "(unset)");
  }
  unsetenv("SPR_RECIPIENT");
}
