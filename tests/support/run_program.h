// Runs a program of the tree headless, as a user would meet it: in a fresh
// working directory, with a key script in ZOL_KEYS, and the screens it dumped
// (at each "Dump" token and at exit) read back from ZOL_SCREEN_DUMP.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"  // ScratchDir, slurp, spit

namespace zol_test {

struct ProgramRun {
  int status = -1;                   // exit status, or -1 when it did not exit normally
  std::string out;                   // standard output
  std::vector<std::string> screens;  // each dump, 25 lines of UTF-8 text
};

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs exe with args in dir, keys as the script, extra environment settings
// (NAME=value) and a time limit. The program's own standard output is kept.
inline ProgramRun run_program(const std::string& exe, const std::vector<std::string>& args,
                              const std::filesystem::path& dir, const std::string& keys,
                              const std::vector<std::string>& env = {}, int seconds = 60) {
  ProgramRun r;
  const std::filesystem::path dump = dir / ".screens";
  const std::filesystem::path out = dir / ".stdout";
  std::filesystem::remove(dump);
  std::string cmd = "cd " + shell_quote(dir.string()) + " && env ZOL_KEYS=" + shell_quote(keys) +
                    " ZOL_SCREEN_DUMP=" + shell_quote(dump.string());
  for (const std::string& e : env) cmd += " " + shell_quote(e);
  cmd += " timeout " + std::to_string(seconds) + " " + shell_quote(exe);
  for (const std::string& a : args) cmd += " " + shell_quote(a);
  cmd += " </dev/null >" + shell_quote(out.string()) + " 2>&1";
  const int st = std::system(cmd.c_str());
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(out);
  std::filesystem::remove(out);
  const std::string all = slurp(dump);
  std::filesystem::remove(dump);
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find("----\n", pos);
    if (end == std::string::npos) end = all.size();
    r.screens.push_back(all.substr(pos, end - pos));
    pos = end + 5;
  }
  return r;
}

// Line `row` (from 1) of a dumped screen.
inline std::string screen_line(const std::string& screen, int row) {
  std::istringstream in(screen);
  std::string line;
  for (int i = 0; i < row && std::getline(in, line); ++i) {
  }
  return line;
}

}  // namespace zol_test
