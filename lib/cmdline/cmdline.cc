// Help and version texts: name, wrapping and layout, and the answer of a
// program that takes no arguments (see cmdline.h).
#include "cmdline/cmdline.h"

#include <cstdio>
#include <cstring>

#ifndef ZOL_VERSION
#error "ZOL_VERSION is set by the build (top-level CMakeLists.txt)"
#endif

namespace {

// Appends one paragraph (no line breaks in it) wrapped from *col on.
void wrap_paragraph(const std::string& text, int first_indent, int indent, int width,
                    std::string* out) {
  // The indent is part of the line from the start, so line.size() below is the column reached and
  // width counts the indent too.
  std::string line(static_cast<std::size_t>(first_indent), ' ');
  bool empty = true;  // no word on the line yet
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    std::size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    const std::string word = text.substr(i, j - i);
    i = j;
    const std::size_t need = line.size() + (empty ? 0 : 1) + word.size();
    // A word longer than the width still goes on a line of its own, uncut: the test needs a word
    // already there, so no blank line comes out ahead of it. With width 10, "  abc" plus "defgh"
    // needs 5 + 1 + 5 = 11 and breaks.
    if (!empty && need > static_cast<std::size_t>(width)) {
      *out += line + "\n";
      line.assign(static_cast<std::size_t>(indent), ' ');
      empty = true;
    }
    if (!empty) line += ' ';
    line += word;
    empty = false;
  }
  // A paragraph without words drops its indent and leaves just the line break.
  if (!empty) *out += line;
  *out += "\n";
}

}  // namespace

const char* cmd_version() { return ZOL_VERSION; }

std::string cmd_version_line(const std::string& program) {
  return program + " (ZOL) " + ZOL_VERSION + "\n";
}

// The fallback also serves a path that ends in '/', where nothing follows the last slash.
std::string cmd_program_name(const char* argv0, const char* fallback) {
  if (!argv0 || !*argv0) return fallback;
  const char* slash = std::strrchr(argv0, '/');
  const char* name = slash ? slash + 1 : argv0;
  return *name ? name : fallback;
}

std::string cmd_wrap(const std::string& text, int first_indent, int indent, int width) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    const std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    wrap_paragraph(para, first ? first_indent : indent, indent, width, &out);
    first = false;
    // A line break at the very end closes the last paragraph and opens no empty one, so "a" and
    // "a\n" give the same output.
    if (nl == std::string::npos || nl + 1 == text.size()) break;
    start = nl + 1;
  }
  return out;
}

std::string cmd_entry(const std::string& left, const std::string& right, int column) {
  std::string head = "  " + left;
  if (right.empty()) return head + "\n";
  // At least one blank must separate the two parts: with column 24, a left part of 21 characters
  // (23 with its margin) still shares the line, one of 22 gets its own.
  if (head.size() + 1 > static_cast<std::size_t>(column))
    return head + "\n" + cmd_wrap(right, column, column);
  head.resize(static_cast<std::size_t>(column), ' ');
  // The text is wrapped as if the column were blank, then those leading blanks are cut off and the
  // padded head takes their place, so the first line breaks at the same width as the rest.
  return head + cmd_wrap(right, column, column).substr(static_cast<std::size_t>(column));
}

std::string cmd_help_text(const std::string& program, const CmdHelp& help) {
  std::string out;
  const int indent = static_cast<int>(sizeof "Usage: " - 1);
  for (std::size_t i = 0; i < help.usage.size(); ++i) {
    // Continuation lines of a long form line up under its first argument.
    const int hang = indent + static_cast<int>(program.size()) + 1;
    // For "formc" the hang is 7 + 5 + 1 = 13; further forms start at 7, under the program name of
    // the first.
    if (i == 0)
      out += cmd_wrap("Usage: " + program + " " + help.usage[i], 0, hang);
    else
      out += cmd_wrap(program + " " + help.usage[i], indent, hang);
  }
  if (!help.about.empty()) out += "\n" + cmd_wrap(help.about, 0, 0);
  const int column = 24;
  if (!help.options.empty()) {
    out += "\nOptions:\n";
    for (const auto& [left, right] : help.options) out += cmd_entry(left, right, column);
  }
  if (!help.statuses.empty()) {
    out += "\nExit status:\n";
    for (const auto& [left, right] : help.statuses) out += cmd_entry(left, right, 8);
  }
  if (!help.footer.empty()) out += "\n" + cmd_wrap(help.footer, 0, 0);
  return out;
}

// Looks at the first argument only; a --help further on counts as CMD_RUN.
CmdAsk cmd_asks(int argc, char** argv) {
  if (argc < 2 || !argv[1]) return CMD_RUN;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return CMD_HELP;
  if (std::strcmp(argv[1], "--version") == 0) return CMD_VERSION;
  return CMD_RUN;
}

// Returns -1 when the program should go on, otherwise its exit status.
int cmd_no_arguments(int argc, char** argv, const std::string& program, const CmdHelp& help) {
  switch (cmd_asks(argc, argv)) {
    case CMD_HELP:
      std::fputs(cmd_help_text(program, help).c_str(), stdout);
      return 0;
    case CMD_VERSION:
      std::fputs(cmd_version_line(program).c_str(), stdout);
      return 0;
    case CMD_RUN:
      break;
  }
  if (argc > 1) {
    std::fprintf(stderr, "%s: unknown argument %s (try --help)\n", program.c_str(), argv[1]);
    return 1;
  }
  return -1;
}
