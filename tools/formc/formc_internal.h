// What formc's reading, writing and dBASE description share, for this folder
// only: texts (code page 437 in forms, UTF-8 in descriptions), the names of
// colours, box styles, types, styles, flags and options, and dates and
// numbers as a description writes them. The description format itself is
// laid out in formc.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "forms/form.h"

namespace formc {

// ---------------------------------------------------------------------------
// Names of colours, box styles, types, styles, flags and options.

inline constexpr const char* kColours[16] = {
    "black",    "blue",      "green",      "cyan",
    "red",      "magenta",   "brown",      "lightgray",
    "darkgray", "lightblue", "lightgreen", "lightcyan",
    "lightred", "lightmagenta", "yellow",  "white"};

inline constexpr const char* kTypes[8] = {"",     "long",   "double", "string",
                                          "date", "flag",   "choice", "text"};
inline constexpr const char* kBoxes[4] = {"", "single", "double", "blank"};

struct Bit {
  const char* name;
  unsigned value;
};
inline constexpr Bit kFlagBits[] = {{"readonly", FF_READONLY},
                                    {"hidden", FF_HIDDEN},
                                    {"display-only", FF_DISPLAY_ONLY},
                                    {"skip", FF_SKIP},
                                    {"enter-only", FF_ENTER_ONLY}};
inline constexpr Bit kOptionBits[] = {{"view-only", FORM_OPT_VIEW_ONLY},
                                      {"no-exit-keys", FORM_OPT_NO_EXIT_KEYS}};

// "yellow on blue", "blink white on red": an attribute by its colours.
std::string attr_name(std::uint8_t a);
// The name of a date or flag style, or null for a style without one.
const char* style_name(std::uint8_t type, std::uint8_t style);

// ---------------------------------------------------------------------------
// Texts.

// A TOML basic string holding the CP437 bytes s.
std::string quote(const std::string& s);
// UTF-8 text back to CP437; false on a character code page 437 lacks.
bool to_cp437(const std::string& utf8, std::string* out);
// UTF-8 text to CP437 for a title: a character code page 437 lacks, or a
// byte that is not UTF-8, becomes '?'.
std::string to_cp437_or_mark(const std::string& utf8);

// Bits as a list of names, or as a number when a bit has no name.
template <std::size_t N>
std::string bits_text(unsigned v, const Bit (&names)[N]) {
  unsigned named = 0;
  for (const Bit& b : names) named |= b.value;
  if (v & ~named) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
  }
  std::string s = "[";
  for (const Bit& b : names) {
    if (v & b.value) s += std::string(s.size() > 1 ? ", " : "") + quote(b.name);
  }
  return s + "]";
}

// ---------------------------------------------------------------------------
// Dates and numbers.

// The day number of a calendar date, -1 when it has none (1899-12-31 is 0).
long date_to_day(int y, int m, int d);
// A date member's value as written: a relative word, or the date of day.
std::string date_text(std::uint16_t day, std::uint16_t code);
// A double as TOML writes it back exactly ("1.0", "nan", "-inf").
std::string double_text(double v);

}  // namespace formc
