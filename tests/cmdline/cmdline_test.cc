// Help layout: wrapping within the width, hanging indents, the two-column
// entries, the program name taken from argv[0], what the first argument
// asks for, and the answer of a program that takes no arguments.
#include "cmdline/cmdline.h"

#include <gtest/gtest.h>

// A line may fill the width exactly, and the indent counts towards it: "one two" is 7 columns of
// 7, and with a first indent of 2 it takes 9 of 9. Empty text still gives one line break.
TEST(CmdWrap, BreaksAtBlanksWithinTheWidth) {
  const struct {
    const char* text;
    int first, indent, width;
    const char* want;
  } cases[] = {
      {"one two three", 0, 0, 7, "one two\nthree\n"},
      {"one two three", 2, 4, 9, "  one two\n    three\n"},
      {"a\nb c", 0, 2, 80, "a\n  b c\n"},                           // line breaks kept, indented
      {"tiny enormousword x", 0, 0, 6, "tiny\nenormousword\nx\n"},  // a long word alone
      {"", 0, 0, 80, "\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cmd_wrap(c.text, c.first, c.indent, c.width), c.want) << c.text;
}

TEST(CmdHelp, LaysOutUsageOptionsAndStatusesWithin80Columns) {
  CmdHelp h;
  // Each entry gets a usage line of its own. The text in front of the arguments takes 12 columns,
  // so the x and y parts end at 12 + 30 + 1 + 30 = 73, and the z part no longer fits in 80.
  h.usage = {"FILE", std::string(30, 'x') + " " + std::string(30, 'y') + " " + std::string(30, 'z')};
  h.about = "Does things.";
  // The right-hand column starts after 24 columns, which leaves 56 for text. The words up to "need
  // a" take exactly 56, so "second" has to start the next line.
  h.options = {{"-a, --all", "every one of them, which is a long enough text to need a second line of "
                             "its own in the right-hand column"},
               {"--a-very-long-option-name=VALUE", "short"}};
  h.statuses = {{"0", "fine"}};
  const std::string text = cmd_help_text("prog", h);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(text.rfind("Usage: prog FILE\n       prog xxx", 0), 0u) << text;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // The difference leaves out the line break, so a line of exactly 80 columns passes.
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    start = end + 1;
  }
  // The third part of the long usage line hangs under the first argument.
  EXPECT_NE(text.find("\n            " + std::string(30, 'z')), std::string::npos) << text;
  EXPECT_NE(text.find("\n  -a, --all             every one"), std::string::npos) << text;
  EXPECT_NE(text.find("need a\n                        second"), std::string::npos) << text;
  // A left column reaching the right one puts the text on the next line.
  EXPECT_NE(text.find("--a-very-long-option-name=VALUE\n                        short\n"), std::string::npos)
      << text;
  // Status entries have a narrower left column than options: their text starts after 8 columns,
  // not 24.
  EXPECT_NE(text.find("Exit status:\n  0     fine\n"), std::string::npos) << text;
}

TEST(CmdProgram, NameAndAsk) {
  EXPECT_EQ(cmd_program_name("/usr/local/bin/dbtool", "x"), "dbtool");
  EXPECT_EQ(cmd_program_name("./tools/dbtool/dbtool", "x"), "dbtool");
  EXPECT_EQ(cmd_program_name("formc", "x"), "formc");
  // A null argv[0], or a path with nothing behind its last slash, yields no name, so the second
  // argument is returned instead.
  EXPECT_EQ(cmd_program_name(nullptr, "x"), "x");
  EXPECT_EQ(cmd_program_name("dir/", "x"), "x");
  EXPECT_EQ(cmd_version_line("dbtool"), std::string("dbtool (ZOL) ") + cmd_version() + "\n");

  // Writable arrays, because argv holds char* and a string literal does not convert to that.
  char prog[] = "p", help[] = "--help", h[] = "-h", version[] = "--version", other[] = "--key";
  char* a1[] = {prog, help};
  char* a2[] = {prog, h};
  char* a3[] = {prog, version};
  char* a4[] = {prog, other, help};
  char* a5[] = {prog};
  EXPECT_EQ(cmd_asks(2, a1), CMD_HELP);
  EXPECT_EQ(cmd_asks(2, a2), CMD_HELP);
  EXPECT_EQ(cmd_asks(2, a3), CMD_VERSION);
  EXPECT_EQ(cmd_asks(3, a4), CMD_RUN);  // only the first argument counts
  EXPECT_EQ(cmd_asks(1, a5), CMD_RUN);
}

// The result tells the caller how to go on: -1 to run, with nothing printed, 0 when help or
// version was answered on stdout, 1 when an argument was refused on stderr.
TEST(CmdProgram, NoArgumentsRunsAnswersOrRefuses) {
  CmdHelp help;
  help.usage = {""};
  help.about = "Does one thing.";
  char prog[] = "p", h[] = "-h", version[] = "--version", other[] = "extra";
  char* none[] = {prog};
  char* asks_help[] = {prog, h};
  char* asks_version[] = {prog, version};
  char* given[] = {prog, other};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmd_no_arguments(1, none, "p", help), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Fetching the captured text ends the capture, so each further call needs a new one started
  // before it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmd_no_arguments(2, asks_help, "p", help), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), cmd_help_text("p", help));
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmd_no_arguments(2, asks_version, "p", help), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), cmd_version_line("p"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmd_no_arguments(2, given, "p", help), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "p: unknown argument extra (try --help)\n");
}
