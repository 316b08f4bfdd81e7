// Running the dbfimport program from tests: a scratch directory per test,
// the program started with a key script (headless) and a screen dump file,
// its standard output and exit status, the dumps split into screens, and
// reading the resulting database back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace e2e {

inline std::string binary() { return std::string(ZOL_BINARY_DIR) + "/dbfimport/dbfimport"; }

inline std::string read_file(const std::string& path) { return zol_test::slurp(path); }

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One screen of a dump as rows of Unicode code points.
using Screen = std::vector<std::u32string>;

inline std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

inline std::vector<Screen> split_dumps(const std::string& text) {
  std::vector<Screen> screens(1);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "----") {
      screens.emplace_back();
      continue;
    }
    screens.back().push_back(decode_utf8(line));
  }
  if (screens.back().empty()) screens.pop_back();
  return screens;
}

// Characters [col, col + n) of row `row` (both from 1), as ASCII.
inline std::string cells(const Screen& s, int col, int row, int n) {
  std::string out;
  if (row < 1 || row > static_cast<int>(s.size())) return out;
  const std::u32string& r = s[row - 1];
  for (int c = col; c < col + n; ++c) {
    const char32_t cp = c - 1 < static_cast<int>(r.size()) ? r[c - 1] : U' ';
    out += cp < 0x80 ? static_cast<char>(cp) : '#';
  }
  return out;
}

inline std::string screen_text(const Screen& s) {
  std::string out;
  for (std::size_t r = 0; r < s.size(); ++r) out += cells(s, 1, static_cast<int>(r) + 1, 80) + "\n";
  return out;
}

struct Run {
  int status = -1;
  std::string out;                // standard output
  std::string err;                // standard error
  std::vector<Screen> screens;    // one per Dump token, then the final screen
};

// Runs dbfimport in dir with args. A non-empty script is given as
// ZOL_KEYS_FILE (headless); env holds extra NAME=VALUE settings.
inline Run run(const std::string& dir, const std::vector<std::string>& args,
               const std::string& script = "", const std::vector<std::string>& env = {},
               const std::string& program = binary()) {
  std::string cmd = "cd " + quote(dir) + " && env -u ZOL_KEYS -u ZOL_KEYS_FILE -u ZOL_SCREEN_DUMP";
  ::unlink((dir + "/dump.txt").c_str());
  if (!script.empty()) {
    std::ofstream(dir + "/keys.txt") << script;
    cmd += " ZOL_KEYS_FILE=keys.txt ZOL_SCREEN_DUMP=dump.txt";
  }
  for (const std::string& e : env) cmd += " " + quote(e);
  cmd += " " + quote(program);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " >out.txt 2>err.txt </dev/null";
  Run r;
  const int w = std::system(cmd.c_str());
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  r.out = read_file(dir + "/out.txt");
  r.err = read_file(dir + "/err.txt");
  r.screens = split_dumps(read_file(dir + "/dump.txt"));
  return r;
}

}  // namespace e2e
