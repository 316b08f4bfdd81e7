// Finding and reading a form object file by name (form_load).
//
// The search, in order, stopping at the first file that opens:
//   1. the name as given, with base name "ZOLFORM" when it has none and
//      extension ".CFO" when it has none;
//   2. if the name carries a drive or a directory: nothing more, failure;
//   3. the directory named by "FORMS" (a separator is added unless the value
//      already ends with '/' or '\');
//   4. the bare file name in the current directory, then in each directory of
//      "PATH" in order.
// Names are matched without regard to case where no exact match exists
// (host_fopen). The file is read whole, up to the largest size a form file
// can have, and decoded as form_file.cc lays out.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "forms/form_internal.h"
#include "platform/hostfile.h"

namespace {

// Inner steps.
std::FILE* open_form_file(const char* name);
std::string in_dir(const std::string& dir, const std::string& file);
bool read_all(std::FILE* fp, std::vector<std::uint8_t>* out);

std::string in_dir(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  const char last = dir.back();
  return last == '/' || last == '\\' ? dir + file : dir + "/" + file;
}

std::FILE* open_form_file(const char* name) {
  const PathParts parts = host_path_split(name);
  const std::string file = (parts.name.empty() ? std::string("ZOLFORM") : parts.name) +
                           (parts.ext.empty() ? std::string(".CFO") : parts.ext);
  std::FILE* fp = host_fopen(parts.drive + parts.dir + file, "rb");
  if (fp != nullptr) return fp;
  if (!parts.drive.empty() || !parts.dir.empty()) return nullptr;

  if (const char* forms = std::getenv("FORMS"); forms != nullptr) {
    fp = host_fopen(in_dir(forms, file), "rb");
    if (fp != nullptr) return fp;
  }
  fp = host_fopen(file, "rb");
  if (fp != nullptr) return fp;
  for (const std::string& dir : host_search_path()) {
    fp = host_fopen(in_dir(dir, file), "rb");
    if (fp != nullptr) return fp;
  }
  return nullptr;
}

bool read_all(std::FILE* fp, std::vector<std::uint8_t>* out) {
  out->resize(kFormMaxFileSize);
  std::size_t got = 0;
  while (got < out->size()) {
    const std::size_t n = std::fread(out->data() + got, 1, out->size() - got, fp);
    if (n == 0) break;
    got += n;
  }
  out->resize(got);
  return std::ferror(fp) == 0;
}

}  // namespace

bool form_name_equal(const char* a, const char* b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

int form_load(Form* form, const char* name) {
  if (form == nullptr) return 1;
  form->state = FORM_EMPTY;
  form->field_count = 0;
  std::FILE* fp = open_form_file(name ? name : "");
  if (fp == nullptr) return 1;
  std::vector<std::uint8_t> bytes;
  const bool read = read_all(fp, &bytes);
  std::fclose(fp);
  if (!read) return 1;
  return form_decode(form, bytes, FormImageKind::kFile);
}
