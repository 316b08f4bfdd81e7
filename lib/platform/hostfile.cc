// Host file services: DOS-style path names on a Linux host. Splits and joins
// drive, directory, base name and extension; resolves a DOS name to a host
// path (a name that exists as given is kept; otherwise '\' to '/', drive
// dropped, each component matched without regard to case when the exact name
// does not exist); opens, tests and searches PATH.
#include "platform/hostfile.h"

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool path_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool equal_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The entry of directory `dir` whose name equals `name` without regard to
// case; the smallest such name when several do, empty when none.
std::string find_nocase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string();
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (equal_nocase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

// '\' turned into '/', a drive letter dropped.
std::string to_host(const std::string& path) {
  std::string p = path;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') p.erase(0, 2);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

PathParts host_path_split(const std::string& path) {
  PathParts parts;
  std::string rest = path;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    parts.drive = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  std::size_t last_sep = std::string::npos;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (is_sep(rest[i])) last_sep = i;
  std::string file = rest;
  if (last_sep != std::string::npos) {
    parts.dir = rest.substr(0, last_sep + 1);
    file = rest.substr(last_sep + 1);
  }
  const std::size_t dot = file.rfind('.');
  if (dot != std::string::npos && dot > 0 && file != "..") {
    parts.name = file.substr(0, dot);
    parts.ext = file.substr(dot);
  } else {
    parts.name = file;
  }
  return parts;
}

std::string host_path_join(const PathParts& parts) {
  return parts.drive + parts.dir + parts.name + parts.ext;
}

std::string host_resolve(const std::string& path) {
  // '\' and ':' are ordinary characters of a host file name: a name that
  // exists as given is that file.
  if (!path.empty() && path_exists(path)) return path;
  const std::string converted = to_host(path);
  if (converted.empty() || path_exists(converted)) return converted;
  std::string built = converted[0] == '/' ? "/" : "";
  std::size_t i = 0;
  while (i < converted.size()) {
    if (converted[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = converted.find('/', i);
    if (j == std::string::npos) j = converted.size();
    const std::string comp = converted.substr(i, j - i);
    std::string candidate = built + comp;
    if (comp != "." && comp != ".." && !path_exists(candidate)) {
      const std::string match = find_nocase(built, comp);
      if (match.empty()) return converted;
      candidate = built + match;
    }
    built = candidate;
    if (j < converted.size()) built += '/';
    i = j + 1;
  }
  return built;
}

int host_exists(const std::string& path) {
  struct stat st;
  if (::stat(host_resolve(path).c_str(), &st) != 0) return 0;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? 1 : 0;
}

std::FILE* host_fopen(const std::string& path, const char* mode, std::string* out_path) {
  const std::string p = host_resolve(path);
  if (out_path) *out_path = p;
  std::FILE* f = std::fopen(p.c_str(), mode);
  // A directory opens for reading on this host, but holds no file: refuse it
  // as the systems the names come from do, so that searches go on.
  struct stat st;
  if (f && ::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

std::vector<std::string> host_search_path() {
  std::vector<std::string> dirs;
  const char* env = std::getenv("PATH");
  if (!env) return dirs;
  std::string s = env;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = s.find(':', start);
    const std::string d = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    dirs.push_back(d.empty() ? "." : d);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return dirs;
}

int host_file_mode(std::FILE* f) {
  if (!f) return -1;
  struct stat st;
  if (::fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}
