// formc's shared pieces (declared in formc_internal.h): code page 437 and
// UTF-8 texts, the names of attributes and styles, dates and numbers.
#include <cmath>
#include <cstring>
#include <map>

#include "base/utf8.h"
#include "forms/form.h"
#include "platform/platform.h"
#include "tools/formc/formc_internal.h"

namespace formc {

// ---------------------------------------------------------------------------
// Texts: code page 437 bytes in forms, UTF-8 in descriptions.

std::string quote(const std::string& s) {
  std::string out = "\"";
  // The byte is unsigned so that values from 0x80 up take the last branch as positive numbers and
  // index the code page correctly.
  for (unsigned char b : s) {
    if (b == '"') {
      out += "\\\"";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == 0) {
      // A NUL has to be written as an escape, since TOML does not allow the raw byte; to_cp437
      // turns the parsed character back into byte 0.
      out += "\\u0000";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      zol::append_utf8(out, plat_cp437_to_unicode(b));
    }
  }
  return out + "\"";
}

// Stops with false at the first character that has no byte in the code page; out then holds the
// part converted so far.
bool to_cp437(const std::string& utf8, std::string* out) {
  static const std::map<char32_t, unsigned char> reverse = [] {
    std::map<char32_t, unsigned char> m;
    // Counting down lets the lower byte win where two share a character. Printable ASCII is then
    // mapped to itself over any such claim, and character 0 is added because the loop leaves it
    // out. The map is built once, on the first call.
    for (int b = 255; b >= 1; --b) m[plat_cp437_to_unicode(static_cast<std::uint8_t>(b))] = b;
    for (int b = 0x20; b < 0x7F; ++b) m[static_cast<char32_t>(b)] = static_cast<unsigned char>(b);
    m[0] = 0;
    return m;
  }();
  out->clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = utf8[i];
    char32_t c;
    int n;
    if (b < 0x80) {
      c = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, n = 4;
    } else {
      return false;
    }
    if (i + n > utf8.size()) return false;
    // Continuation bytes add six bits each: 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9. Their marker
    // bits are masked off, not tested, so callers must pass valid UTF-8.
    for (int k = 1; k < n; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += n;
    auto it = reverse.find(c);
    if (it == reverse.end()) return false;
    *out += static_cast<char>(it->second);
  }
  return true;
}

// Converts character by character and cannot fail. The continuation bytes are tested here before
// to_cp437 sees them.
std::string to_cp437_or_mark(const std::string& utf8) {
  std::string out, one;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = utf8[i];
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = n > 0 && i + n <= utf8.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (ok && to_cp437(utf8.substr(i, n), &one)) {
      out += one;
    } else {
      out += '?';
      // A well-formed character that the code page lacks gives one '?' for all its bytes. A
      // malformed one skips a single byte, so decoding resumes at the very next.
      n = ok ? n : 1;
    }
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Names of attributes and styles.

std::string attr_name(std::uint8_t a) {
  // The inverse of Reader::attr: 0x9E gives blink, colour 14 and, from bits 4 to 6, background 1.
  std::string s = (a & 0x80) ? "blink " : "";
  return s + kColours[a & 0x0F] + " on " + kColours[(a >> 4) & 7];
}

const char* style_name(std::uint8_t type, std::uint8_t style) {
  if (type == FT_DATE && style == DATE_DMY) return "dmy";
  if (type == FT_DATE && style == DATE_MDY) return "mdy";
  if (type == FT_FLAG && style == FLAG_TRUE_FALSE) return "true-false";
  if (type == FT_FLAG && style == FLAG_YES_NO) return "yes-no";
  if (type == FT_FLAG && style == FLAG_ON_OFF) return "on-off";
  return nullptr;
}

// ---------------------------------------------------------------------------
// Day numbers (days since 31 December 1899) and calendar dates, through the
// forms' calendar. Day 0 is written as 1899-12-31, so that a description
// says every stored day number.

long date_to_day(int y, int m, int d) {
  // date_from_civil's 0 is taken as a refusal below, so the real day 0 has to be answered first.
  if (y == 1899 && m == 12 && d == 31) return 0;
  const std::uint16_t day = date_from_civil(y, m, d);
  return day != 0 ? day : -1;
}

std::string date_text(std::uint16_t day, std::uint16_t code) {
  // The words are quoted because the reader expects them as texts; a date stays bare so that it
  // parses as a TOML date.
  if (code == DATE_CODE_TODAY) return "\"TODAY\"";
  if (code == DATE_CODE_TOMORROW) return "\"TOMORROW\"";
  if (code == DATE_CODE_YESTERDAY) return "\"YESTERDAY\"";
  int y = 1899, m = 12, d = 31;  // day 0
  date_civil(day, &y, &m, &d);
  char buf[40];  // room for any three ints, though a stored day gives 10 characters
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string double_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[40];
  // 17 significant digits are enough to read the same double back.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  // Without a point or exponent TOML would read an integer: 3 becomes 3.0, while 1e+20 stays as it
  // is.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace formc
