// text_filter: reads a list of filter names into a bit set, then rewrites
// the text in one pass, tracking whether it is inside double quotes.
#include "formedit/text_filter.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Inner steps.
int parse_filter_list(const char* filters, unsigned* bits);
int filter_bit(const std::string& name);
bool is_white(char c);
char change_case(char c, unsigned bits);

struct FilterName {
  const char* name;
  unsigned bit;
};

constexpr FilterName kFilterNames[] = {
    {"collapse", TEXT_COLLAPSE}, {"compress", TEXT_COMPRESS},
    {"ltrim", TEXT_LTRIM},       {"rtrim", TEXT_RTRIM},
    {"upcase", TEXT_UPCASE},     {"uncomment", TEXT_UNCOMMENT},
    {"lowercase", TEXT_LOWERCASE},
};

bool is_white(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The bit of one item (white space already removed), or 0 for no name.
int filter_bit(const std::string& name) {
  for (const FilterName& f : kFilterNames) {
    if (name.size() == std::strlen(f.name)) {
      bool same = true;
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != f.name[i]) {
          same = false;
          break;
        }
      }
      if (same) return static_cast<int>(f.bit);
    }
  }
  return 0;
}

// Items are the texts between commas; the first empty one ends the list.
// Returns 0, or -1 for an item that names no filter.
int parse_filter_list(const char* filters, unsigned* bits) {
  *bits = 0;
  const char* p = filters;
  for (;;) {
    const char* end = std::strchr(p, ',');
    std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (len == 0) return 0;
    std::string name;
    for (std::size_t i = 0; i < len; ++i) {
      if (!is_white(p[i])) name.push_back(p[i]);
    }
    int bit = filter_bit(name);
    if (bit == 0) return -1;
    *bits |= static_cast<unsigned>(bit);
    if (!end) return 0;
    p = end + 1;
  }
}

// Upcase wins over lowercase; only A-Z and a-z change.
char change_case(char c, unsigned bits) {
  if ((bits & TEXT_UPCASE) && c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (!(bits & TEXT_UPCASE) && (bits & TEXT_LOWERCASE) && c >= 'A' && c <= 'Z')
    return static_cast<char>(c - 'A' + 'a');
  return c;
}

}  // namespace

int text_filter(char* text, const char* filters) {
  if (!text || !filters) return -1;
  unsigned bits = 0;
  if (parse_filter_list(filters, &bits) != 0) return -1;

  const bool collapse = bits & TEXT_COLLAPSE;
  const bool compress = bits & TEXT_COMPRESS;
  const bool squeeze = collapse || compress;
  const bool uncomment = bits & TEXT_UNCOMMENT;

  std::string out;
  out.reserve(std::strlen(text));
  bool q = false;
  const char* s = text;

  if (*s == ' ' && compress && !(bits & TEXT_LTRIM) && !collapse) out.push_back(' ');
  if (bits & (TEXT_LTRIM | TEXT_COLLAPSE | TEXT_COMPRESS)) {
    while (*s && is_white(*s)) ++s;
  }

  for (; *s; ++s) {
    char c = *s;
    if (c == '"') {
      q = !q;
      out.push_back(c);
      continue;
    }
    if (c == '!' && uncomment && !q) break;
    if (c == ' ' && compress && !collapse && !q) out.push_back(' ');
    if (squeeze && !q) {
      while (*s && is_white(*s)) ++s;
      if (!*s) break;
      c = *s;
      if (c == '"') q = !q;
      if (c == '!' && uncomment && !q) break;
    }
    out.push_back(q ? c : change_case(c, bits));
  }

  if ((bits & TEXT_RTRIM) && !q) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  // The output is never longer than the text, so it fits in place.
  std::memcpy(text, out.c_str(), out.size() + 1);
  return 0;
}
