// Host file services: DOS-style path names on a Linux host.
//
// Paths are split into drive ("C:"), directory (with its trailing separator),
// base name and extension (with its dot); both '\' and '/' separate
// directories. A name that does not exist exactly is matched without regard to
// case in its directory, as on the system the files come from. The program
// search path is "PATH", split by ':'.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct PathParts {
  std::string drive;  // "C:" or empty
  std::string dir;    // "sub/dir/" or "\\sub\\" or empty, separators kept
  std::string name;   // base name without extension
  std::string ext;    // ".CFO" or empty
};

// Splits path; never fails. A leading dot of a base name (".profile") is part
// of the name. Join puts the four parts back together as given.
PathParts host_path_split(const std::string& path);
std::string host_path_join(const PathParts& parts);

// The name to use on this host: the path itself when a file or directory of
// that exact name exists; otherwise '\' turned into '/', the drive dropped; then
// when that path does not exist, the first entry of its directory that matches
// the file name without regard to case (each directory component is matched
// the same way). Returns the host path, or the converted path unchanged when
// nothing matches.
std::string host_resolve(const std::string& path);
// 1 if the path (resolved as above) exists as a regular file or directory.
int host_exists(const std::string& path);
// fopen on the resolved path; a directory is refused (null, errno EISDIR).
// When out_path is given it receives the path used.
std::FILE* host_fopen(const std::string& path, const char* mode, std::string* out_path = nullptr);
// The directories of "PATH" in order (empty entries mean the current directory).
std::vector<std::string> host_search_path();
// The permission bits of an open file (st_mode & 0777), or -1.
int host_file_mode(std::FILE* f);
