// Command-line conventions shared by every program of the tree: the name a
// program calls itself by (argv[0] without its directory), the version line
// answered to --version, and help texts laid out within 80 columns.
//
// A help text reads, in this order:
//   Usage: NAME FORM             one line per way of calling the program
//          NAME OTHER FORM
//   <about, wrapped>
//   Options:
//     -x, --long ARG   text wrapped into the right-hand column
//   Exit status:
//     0   meaning
//   <footer, wrapped>
// Programs that parse with CLI11 get the same layout from cmdline/cli11.h.
// This module formats and owns no state; it never drives a terminal. Its one
// step that prints, cmd_no_arguments, writes plain lines to standard output
// and standard error.
#pragma once

#include <string>
#include <utility>
#include <vector>

inline constexpr int CMD_WIDTH = 80;  // columns a help text fits in

// The version of the whole tree (one number for the library and every
// program), set in the top-level CMakeLists.txt.
const char* cmd_version();
// "NAME (ZOL) VERSION\n".
std::string cmd_version_line(const std::string& program);
// The base name of argv0 (no directory); fallback when argv0 is null or empty.
std::string cmd_program_name(const char* argv0, const char* fallback);

// text wrapped at blanks so that no line passes width columns; every line
// but the first starts with indent blanks, the first with first_indent.
// Line breaks in text are kept (each new line indented too). Each line ends
// with '\n'. A word longer than a line stands alone on its own line.
std::string cmd_wrap(const std::string& text, int first_indent, int indent, int width = CMD_WIDTH);
// One entry of a two-column list: "  left" padded to column, then right
// wrapped from there; left on a line of its own when it reaches the column.
std::string cmd_entry(const std::string& left, const std::string& right, int column);

struct CmdHelp {
  std::vector<std::string> usage;  // the ways of calling, each without the name
  std::string about;               // what the program does
  std::vector<std::pair<std::string, std::string>> options;   // "-x, --long ARG", meaning
  std::vector<std::pair<std::string, std::string>> statuses;  // "0", meaning
  std::string footer;              // after everything else (may be empty)
};
// The entries every program's help shares: its -h/--help and --version
// options, and status 2, which a screen program's platform start gives for a
// key script or screen dump file it refuses.
inline const std::pair<std::string, std::string> CMD_HELP_OPTION{"-h, --help", "print this help and exit"};
inline const std::pair<std::string, std::string> CMD_VERSION_OPTION{"--version", "print the version and exit"};
inline const std::pair<std::string, std::string> CMD_KEY_SCRIPT_STATUS{
    "2", "a bad key script (ZOL_KEYS, ZOL_KEYS_FILE) or screen dump file"};
// The whole help text of program, laid out as above.
std::string cmd_help_text(const std::string& program, const CmdHelp& help);

// What the first argument asks for: CMD_HELP for --help or -h, CMD_VERSION
// for --version, CMD_RUN for anything else (or nothing).
enum CmdAsk { CMD_RUN, CMD_HELP, CMD_VERSION };
CmdAsk cmd_asks(int argc, char** argv);

// The arguments of a program that takes none: -1 when there are none and
// the program runs; else the status to end with. --help or -h prints the help
// text and --version the version line on standard output (0); anything else
// is refused, not ignored, with "NAME: unknown argument ARG (try --help)" on
// standard error (1).
int cmd_no_arguments(int argc, char** argv, const std::string& program, const CmdHelp& help);
