// Compiling form descriptions into form object images and back; the
// description format is laid out in formc.h.
#include "tools/formc/formc.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "base/utf8.h"
#include "dbf/dbf_table.h"
#include "forms/form_build.h"
#include "platform/platform.h"

namespace {

// ---------------------------------------------------------------------------
// Texts: code page 437 bytes in forms, UTF-8 in descriptions.

// A TOML basic string holding the CP437 bytes s.
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char b : s) {
    if (b == '"') {
      out += "\\\"";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == 0) {
      // A TOML basic string may not hold a raw control character, so a NUL goes out as an escape;
      // to_cp437 maps character 0 back to byte 0, which lets a stored text with a NUL inside
      // survive the round trip.
      out += "\\u0000";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      // Control bytes, 0x7F and the upper half leave as the character plat_cp437_to_unicode gives
      // them. to_cp437 builds its table from the same function, so the two must go on using one
      // mapping for texts to come back unchanged.
      zol::append_utf8(out, plat_cp437_to_unicode(b));
    }
  }
  return out + "\"";
}

// UTF-8 text back to CP437; false on a character code page 437 lacks.
bool to_cp437(const std::string& utf8, std::string* out) {
  // The inverse mapping is built once, on the first call, and shared by later calls.
  static const std::map<char32_t, unsigned char> reverse = [] {
    std::map<char32_t, unsigned char> m;
    // Counting down makes the lowest byte win when several bytes decode to the same character,
    // because a later assignment replaces an earlier one.
    for (int b = 255; b >= 1; --b) m[plat_cp437_to_unicode(static_cast<std::uint8_t>(b))] = b;
    // Printable ASCII is entered last so that it maps to itself whatever the table above put
    // there.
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
    // A sequence cut off by the end of the text is refused here, before the loop below would read
    // past it.
    if (i + n > utf8.size()) return false;
    // Each further byte adds six bits. For é, bytes C3 A9, the lead byte leaves 0x03, shifted to
    // 0xC0, and the second adds 0x29, which makes 0xE9.
    for (int k = 1; k < n; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += n;
    auto it = reverse.find(c);
    if (it == reverse.end()) return false;
    *out += static_cast<char>(it->second);
  }
  return true;
}

// UTF-8 text to CP437 for a title: a character code page 437 lacks, or a
// byte that is not UTF-8, becomes '?'.
std::string to_cp437_or_mark(const std::string& utf8) {
  std::string out, one;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = utf8[i];
    // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one, such
    // as a lone continuation byte.
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = n > 0 && i + n <= utf8.size();
    // The continuation bytes are checked here because to_cp437 only takes their low six bits and
    // does not look at their marker.
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (ok && to_cp437(utf8.substr(i, n), &one)) {
      out += one;
    } else {
      out += '?';
      // A well-formed character that has no place in the code page is skipped whole and gives one
      // mark, so the three bytes of € become a single '?'. After a malformed byte the scan moves
      // on by one byte only, so E2 41 gives "?A" and the A is kept.
      n = ok ? n : 1;
    }
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Names of colours, box styles, types, styles, flags and options.

const char* const kColours[16] = {"black",     "blue",       "green",      "cyan",
                                  "red",       "magenta",    "brown",      "lightgray",
                                  "darkgray",  "lightblue",  "lightgreen", "lightcyan",
                                  "lightred",  "lightmagenta", "yellow",   "white"};

// Names a screen attribute in the words Reader::attr reads back: the low four bits are the
// foreground, the next three the background, the top bit blinking. 0x9E becomes "blink yellow on
// blue": 0x80 is set, 0xE is yellow and 1 is blue.
std::string attr_name(std::uint8_t a) {
  std::string s = (a & 0x80) ? "blink " : "";
  return s + kColours[a & 0x0F] + " on " + kColours[(a >> 4) & 7];
}

// Indexed by the field type's number. Entry 0 is a placeholder, which lets read_field use 0 for
// "no such type"; the order must follow the FieldType values.
const char* const kTypes[8] = {"", "long", "double", "string", "date", "flag", "choice", "text"};
const char* const kBoxes[4] = {"", "single", "double", "blank"};

// One named bit. The tables below serve both directions, bits_text for writing and Reader::bits
// for reading, so a name added here is at once written and understood.
struct Bit {
  const char* name;
  unsigned value;
};
const Bit kFlagBits[] = {{"readonly", FF_READONLY},
                         {"hidden", FF_HIDDEN},
                         {"display-only", FF_DISPLAY_ONLY},
                         {"skip", FF_SKIP},
                         {"enter-only", FF_ENTER_ONLY}};
const Bit kOptionBits[] = {{"view-only", FORM_OPT_VIEW_ONLY},
                           {"no-exit-keys", FORM_OPT_NO_EXIT_KEYS}};

// Gives null where a style has no name for the type, and the style is then written as a number.
// read_field finds a name by trying styles 1 to 3 through this function, so a named style must
// have a value in that range to be read back.
const char* style_name(std::uint8_t type, std::uint8_t style) {
  if (type == FT_DATE && style == DATE_DMY) return "dmy";
  if (type == FT_DATE && style == DATE_MDY) return "mdy";
  if (type == FT_FLAG && style == FLAG_TRUE_FALSE) return "true-false";
  if (type == FT_FLAG && style == FLAG_YES_NO) return "yes-no";
  if (type == FT_FLAG && style == FLAG_ON_OFF) return "on-off";
  return nullptr;
}

// Bits as a list of names, or as a number when a bit has no name.
template <std::size_t N>
std::string bits_text(unsigned v, const Bit (&names)[N]) {
  unsigned named = 0;
  for (const Bit& b : names) named |= b.value;
  // One bit without a name turns the whole value into a hexadecimal number, since a list of names
  // would drop that bit. Reader::bits accepts either form.
  if (v & ~named) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
  }
  std::string s = "[";
  for (const Bit& b : names) {
    // The text starts as "[", so a size above 1 means a name has been written and a comma is due.
    if (v & b.value) s += std::string(s.size() > 1 ? ", " : "") + quote(b.name);
  }
  return s + "]";
}

// ---------------------------------------------------------------------------
// Day numbers (days since 31 December 1899) and calendar dates, through the
// forms' calendar. Day 0 is written as 1899-12-31, so that a description
// says every stored day number.

void day_to_date(std::uint16_t day, int* y, int* m, int* d) {
  if (!date_civil(day, y, m, d)) *y = 1899, *m = 12, *d = 31;
}

// The day number of a calendar date, -1 when it has none.
long date_to_day(int y, int m, int d) {
  // date_from_civil answers 0 for a date it cannot number, so the one date that really is day 0
  // has to be caught before the call; otherwise it would come out as -1.
  if (y == 1899 && m == 12 && d == 31) return 0;
  const std::uint16_t day = date_from_civil(y, m, d);
  return day != 0 ? day : -1;
}

// A relative code takes precedence over the stored day. The words are written in quotes and a
// calendar date without them, which makes the one a TOML string and the other a TOML date;
// read_date tells them apart by that type.
std::string date_text(std::uint16_t day, std::uint16_t code) {
  if (code == DATE_CODE_TODAY) return "\"TODAY\"";
  if (code == DATE_CODE_TOMORROW) return "\"TOMORROW\"";
  if (code == DATE_CODE_YESTERDAY) return "\"YESTERDAY\"";
  int y, m, d;
  day_to_date(day, &y, &m, &d);
  char buf[40];  // room for any three ints, though a stored day gives 10 characters
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string double_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[40];
  // Seventeen significant digits are enough to bring back exactly the same double, at the price of
  // texts such as 0.10000000000000001 for 0.1.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  // Without a point or an exponent TOML would read an integer. 5 becomes "5.0", and negative zero
  // becomes "-0.0", which keeps its sign; as an integer it would lose it.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// ---------------------------------------------------------------------------
// Reading a description.

class Reader {
 public:
  // The reading methods share one contract: true means the member was there and was accepted.
  // False means either that it is absent, which leaves *out alone so that a default set before
  // survives, or that it was refused, which failed() tells. Callers can therefore read several
  // members in a row and ask failed() once.
  Reader(const std::string& source, std::string* error) : source_(source), error_(error) {}

  bool failed() const { return failed_; }

  // Records the first error, naming the line of node (or of the table).
  bool fail(const toml::node* node, const std::string& member, const std::string& what) {
    // Later errors are dropped, so the message names the first one met. The result is false in
    // either case, which lets callers write "return fail(...)".
    if (failed_) return false;
    failed_ = true;
    const int line = node ? static_cast<int>(node->source().begin.line) : 0;
    if (error_) *error_ = source_ + ":" + std::to_string(line) + ": " + member + ": " + what;
    return false;
  }

  // Every member of tbl must be one of known.
  void check_members(const toml::table& tbl, const std::set<std::string>& known,
                     const std::string& prefix) {
    for (auto&& [key, node] : tbl) {
      const std::string k(key.str());
      // The loop goes on after a failure, but only the first is kept. toml++ walks a table in key
      // order, so of two unknown members the alphabetically first is reported, not the one higher
      // up in the text.
      if (!known.count(k)) fail(&node, prefix + k, "unknown member");
    }
  }

  bool integer(const toml::table& tbl, const char* key, const std::string& member, long lo,
               long hi, long* out) {
    const toml::node* n = tbl.get(key);
    if (!n) return false;
    // Only a TOML integer will do; 5.0 is refused. The range is tested on the 64-bit value before
    // it is narrowed to long, so a huge number cannot wrap into the range.
    const auto* v = n->as_integer();
    if (!v || v->get() < lo || v->get() > hi)
      return fail(n, member, "expected an integer from " + std::to_string(lo) + " to " +
                                 std::to_string(hi));
    *out = static_cast<long>(v->get());
    return true;
  }

  bool byte(const toml::table& tbl, const char* key, const std::string& member,
            std::uint8_t* out) {
    long v;
    if (!integer(tbl, key, member, 0, 255, &v)) return false;
    *out = static_cast<std::uint8_t>(v);
    return true;
  }

  bool text(const toml::table& tbl, const char* key, const std::string& member,
            std::size_t max, std::string* out) {
    const toml::node* n = tbl.get(key);
    if (!n) return false;
    const auto* s = n->as_string();
    if (!s) return fail(n, member, "expected a text");
    if (!to_cp437(s->get(), out)) return fail(n, member, "a character outside code page 437");
    // The limit counts converted bytes, one per character, and not the UTF-8 bytes of the
    // description: eight accented letters still fit a limit of 8.
    if (out->size() > max)
      return fail(n, member, "longer than " + std::to_string(max) + " characters");
    return true;
  }

  // Reads what attr_name writes, or a plain byte value. "blink yellow on blue" gives 0x80 | 14 |
  // (1 << 4) = 0x9E. A foreground alone is accepted with a black background, so "yellow" gives
  // 0x0E.
  bool attr(const toml::table& tbl, const char* key, const std::string& member,
            std::uint8_t* out) {
    const toml::node* n = tbl.get(key);
    if (!n) return false;
    if (n->is_integer()) return byte(tbl, key, member, out);
    const auto* s = n->as_string();
    if (!s) return fail(n, member, "expected a colour such as \"white on blue\" or a number");
    std::istringstream in(s->get());
    std::string w, fg, on, bg;
    std::uint8_t blink = 0;
    in >> w;
    // The blink word is optional, so the first word is the foreground unless it is "blink"; then
    // the next one is.
    if (w == "blink") blink = 0x80, in >> w;
    fg = w;
    in >> on >> bg;
    std::string rest;
    in >> rest;
    auto colour = [](const std::string& name) {
      for (int i = 0; i < 16; ++i)
        if (name == kColours[i]) return i;
      return -1;
    };
    const int f = colour(fg);
    const int b = bg.empty() ? 0 : colour(bg);
    // The background has only three bits, and a colour of 8 or more would spill into the blink
    // bit. The other tests refuse "white on" without a background, a wrong word in place of "on",
    // and words left over at the end.
    if (f < 0 || b < 0 || b > 7 || (!bg.empty() && on != "on") || (bg.empty() && !on.empty()) ||
        !rest.empty())
      return fail(n, member,
                  "expected \"[blink] FOREGROUND on BACKGROUND\" with a background of the first "
                  "eight colours");
    *out = static_cast<std::uint8_t>(blink | f | (b << 4));
    return true;
  }

  template <std::size_t N>
  bool bits(const toml::table& tbl, const char* key, const std::string& member,
            const Bit (&names)[N], unsigned max, unsigned* out) {
    const toml::node* n = tbl.get(key);
    if (!n) return false;
    // This is the form bits_text chooses for values with unnamed bits; max keeps the number within
    // the width of the field it is stored in.
    if (n->is_integer()) {
      long v;
      if (!integer(tbl, key, member, 0, max, &v)) return false;
      *out = static_cast<unsigned>(v);
      return true;
    }
    const auto* arr = n->as_array();
    if (!arr) return fail(n, member, "expected a list of names or a number");
    unsigned v = 0;
    for (const toml::node& e : *arr) {
      const auto* s = e.as_string();
      bool found = false;
      for (const Bit& b : names) {
        // An element that is not a string leaves found false and gets the same message as an
        // unknown name. An empty list is accepted and gives 0.
        if (s && s->get() == b.name) v |= b.value, found = true;
      }
      if (!found) {
        std::string all;
        for (const Bit& b : names) all += std::string(all.empty() ? "" : ", ") + b.name;
        return fail(&e, member, "unknown name (known: " + all + ")");
      }
    }
    *out = v;
    return true;
  }

 private:
  std::string source_;
  // Belongs to the caller and may be null, in which case only the failed mark is kept.
  std::string* error_;
  // Once set it is not cleared, so one Reader serves one description.
  bool failed_ = false;
};

// A date member: a TOML date, a day number, or one of the relative words.
bool read_date(Reader& rd, const toml::table& tbl, const char* key, const std::string& member,
               std::uint16_t* day, std::uint16_t* code) {
  const toml::node* n = tbl.get(key);
  if (!n) return false;
  *code = 0;
  if (const auto* d = n->as_date()) {
    const long v = date_to_day(d->get().year, d->get().month, d->get().day);
    // Day numbers have 16 bits: 65535 days after 1899-12-31 is 2079-06-05, the last date that can
    // be stored.
    if (v < 0) return rd.fail(n, member, "a date from 1899-12-31 to 2079-06-05");
    *day = static_cast<std::uint16_t>(v);
    return true;
  }
  if (n->is_integer()) {
    long v;
    if (!rd.integer(tbl, key, member, 0, 65535, &v)) return false;
    *day = static_cast<std::uint16_t>(v);
    return true;
  }
  if (const auto* s = n->as_string()) {
    const std::string w = s->get();
    // The words must match exactly, capitals included. A code still 0 after the three tests means
    // no word matched, and the string falls through to the error below.
    if (w == "TODAY") *code = DATE_CODE_TODAY;
    if (w == "TOMORROW") *code = DATE_CODE_TOMORROW;
    if (w == "YESTERDAY") *code = DATE_CODE_YESTERDAY;
    if (*code) {
      *day = date_parse(w.c_str(), DATE_DMY);
      return true;
    }
  }
  return rd.fail(n, member, "expected a date (1992-03-01), a day number, or TODAY/TOMORROW/YESTERDAY");
}

// An integer is taken as well, so "value = 5" works for a double field. In the returns the comma
// operator stores the number first and then yields true.
bool read_double(Reader& rd, const toml::table& tbl, const char* key, const std::string& member,
                 double* out) {
  const toml::node* n = tbl.get(key);
  if (!n) return false;
  if (const auto* f = n->as_floating_point()) return *out = f->get(), true;
  if (const auto* i = n->as_integer()) return *out = static_cast<double>(i->get()), true;
  return rd.fail(n, member, "expected a number");
}

// The limit members min/max of a field, by type.
void read_limit(Reader& rd, const toml::table& tbl, const char* key, const char* has_key,
                const std::string& prefix, FormField* f, int slot) {
  // Slot 0 is the minimum and slot 1 the maximum; the same number picks the entry of date_code.
  // Entry 2 of that array belongs to the field's value.
  FieldValue* lim = slot == 0 ? &f->min : &f->max;
  std::uint8_t* has = slot == 0 ? &f->has_min : &f->has_max;
  bool given = false;
  const std::string member = prefix + key;
  if (f->type == FT_LONG) {
    long v;
    if ((given = rd.integer(tbl, key, member, INT32_MIN, INT32_MAX, &v))) lim->lval = static_cast<std::int32_t>(v);
  } else if (f->type == FT_DOUBLE) {
    given = read_double(rd, tbl, key, member, &lim->dval);
  } else if (f->type == FT_DATE) {
    given = read_date(rd, tbl, key, member, &lim->date, &f->date_code[slot]);
  } else if (tbl.get(key)) {
    rd.fail(tbl.get(key), member, "limits apply to long, double and date fields only");
  }
  *has = given ? 1 : 0;
  if (const toml::node* n = tbl.get(has_key)) {
    if (const auto* b = n->as_boolean()) {
      *has = b->get() ? 1 : 0;
    } else {
      rd.byte(tbl, has_key, prefix + has_key, has);
    }
  }
}

// Adds one [[field]] table to the form. Type, length and position are read first because
// form_build_field needs them; the remaining members are then set on the field it returns. False
// makes formc_compile stop at this field. The number counts from 1 and serves only the messages.
bool read_field(Reader& rd, const toml::table& ft, int number, Form* form) {
  const std::string prefix = "field[" + std::to_string(number) + "].";
  rd.check_members(ft, {"name", "type", "length", "decimals", "style", "col", "row", "min", "max",
                        "has_min", "has_max", "attr", "edit_attr", "flags", "value", "text",
                        "template", "options", "choice_count", "reserved", "has_initial",
                        "has_template"},
                   prefix);
  std::string name;
  rd.text(ft, "name", prefix + "name", 8, &name);
  int type = 0;
  const toml::node* tn = ft.get("type");
  if (!tn) return rd.fail(&ft, prefix + "type", "missing");
  if (const auto* s = tn->as_string()) {
    for (int i = 1; i <= 7; ++i)
      if (s->get() == kTypes[i]) type = i;
  }
  // Still 0 here means that the member is not a string or names no type.
  if (type == 0)
    return rd.fail(tn, prefix + "type", "expected long, double, string, date, flag, choice or text");
  long length = 0, col = 1, row = 1;
  if (!ft.get("length")) return rd.fail(&ft, prefix + "length", "missing");
  rd.integer(ft, "length", prefix + "length", 0, 255, &length);
  rd.integer(ft, "col", prefix + "col", 0, 255, &col);
  rd.integer(ft, "row", prefix + "row", 0, 255, &row);
  // The field is created only when everything read so far was accepted, since the length and
  // position below would otherwise be mere defaults.
  if (rd.failed()) return false;

  FormField* f = form_build_field(form, name.c_str(), static_cast<FieldType>(type),
                                  static_cast<int>(length), static_cast<int>(col),
                                  static_cast<int>(row));
  // The prefix without its final point names the table itself: "field[129]." becomes "field[129]".
  if (!f) return rd.fail(&ft, prefix.substr(0, prefix.size() - 1), "more than 128 fields");
  rd.byte(ft, "decimals", prefix + "decimals", &f->decimals);
  if (const toml::node* n = ft.get("style")) {
    bool named = false;
    if (const auto* s = n->as_string()) {
      for (int st = 1; st <= 3; ++st) {
        const char* sn = style_name(f->type, static_cast<std::uint8_t>(st));
        if (sn && s->get() == sn) f->style = static_cast<std::uint8_t>(st), named = true;
      }
      if (!named) rd.fail(n, prefix + "style", "unknown style for this type");
    } else {
      rd.byte(ft, "style", prefix + "style", &f->style);
    }
  }
  // Both calls choose the kind of limit by f->type, so they must come after the field is built.
  read_limit(rd, ft, "min", "has_min", prefix, f, 0);
  read_limit(rd, ft, "max", "has_max", prefix, f, 1);
  rd.attr(ft, "attr", prefix + "attr", &f->attr);
  rd.attr(ft, "edit_attr", prefix + "edit_attr", &f->edit_attr);
  unsigned flags = 0;
  if (rd.bits(ft, "flags", prefix + "flags", kFlagBits, 0xFFFF, &flags))
    f->flags = static_cast<std::uint16_t>(flags);
  rd.byte(ft, "reserved", prefix + "reserved", &f->reserved);

  const toml::node* value = ft.get("value");
  switch (f->type) {
    case FT_LONG: {
      long v;
      if (rd.integer(ft, "value", prefix + "value", INT32_MIN, INT32_MAX, &v))
        f->value.lval = static_cast<std::int32_t>(v);
      break;
    }
    case FT_DOUBLE:
      read_double(rd, ft, "value", prefix + "value", &f->value.dval);
      break;
    case FT_DATE:
      read_date(rd, ft, "value", prefix + "value", &f->value.date, &f->date_code[2]);
      break;
    case FT_FLAG:
      if (value) {
        if (const auto* b = value->as_boolean()) {
          f->value.flag = b->get() ? 1 : 0;
        } else {
          rd.byte(ft, "value", prefix + "value", &f->value.flag);
        }
      }
      break;
    case FT_CHOICE: {
      std::string list;
      if (const toml::node* n = ft.get("options")) {
        const auto* arr = n->as_array();
        if (!arr) {
          rd.fail(n, prefix + "options", "expected a list of texts");
        } else {
          // The options are kept as one text with '|' between them, so ["Yes", "No"] becomes
          // "Yes|No". An option that itself held a '|' would split in two on the way back, which
          // is why it is refused.
          for (std::size_t k = 0; k < arr->size(); ++k) {
            std::string item;
            const auto* s = (*arr)[k].as_string();
            if (!s || !to_cp437(s->get(), &item) || item.find('|') != std::string::npos) {
              rd.fail(&(*arr)[k], prefix + "options", "expected texts without '|'");
              break;
            }
            list += (k ? "|" : "") + item;
          }
        }
      }
      if (list.size() > 255) rd.fail(ft.get("options"), prefix + "options", "longer than 255 characters");
      form_build_list(f, list.c_str());
      rd.byte(ft, "choice_count", prefix + "choice_count", &f->choice_count);
      rd.byte(ft, "value", prefix + "value", &f->value.choice);
      break;
    }
    case FT_TEXT: {
      std::string text;
      if (rd.text(ft, "text", prefix + "text", 255, &text)) form_build_list(f, text.c_str());
      break;
    }
    case FT_STRING: {
      std::string templ, text;
      if (rd.text(ft, "template", prefix + "template", 255, &templ)) {
        // The template is handed on as a C string and would end at the NUL, so the rest would be
        // lost without a word.
        if (templ.find('\0') != std::string::npos)
          rd.fail(ft.get("template"), prefix + "template", "holds a NUL");
        form_build_template(f, templ.c_str());
      }
      // The text comes after the template and replaces what the field held. Its limit is the
      // field's own length, which keeps the copy below within the text; a shorter one is filled up
      // with blanks.
      if (rd.text(ft, "text", prefix + "text", f->length, &text)) {
        std::memset(f->value.text, ' ', f->length);
        std::memcpy(f->value.text, text.data(), text.size());
        f->has_initial = 1;
        f->file_has_initial = 1;
      }
      std::uint8_t v;
      // Read after the text so that it can override the 1 set there. It changes only the mark kept
      // for the file; has_initial stays as the text left it.
      if (rd.byte(ft, "has_initial", prefix + "has_initial", &v)) f->file_has_initial = v;
      if (rd.byte(ft, "has_template", prefix + "has_template", &v)) f->has_template = v;
      break;
    }
  }
  if (value && (f->type == FT_STRING || f->type == FT_TEXT))
    rd.fail(value, prefix + "value", "string and text fields take `text`");
  // check_members knows the members of every field type together, so one that is valid but belongs
  // to another type is caught only here.
  if (f->type != FT_STRING) {
    for (const char* k : {"template", "has_initial", "has_template"})
      if (ft.get(k)) rd.fail(ft.get(k), prefix + k, "for string fields only");
    if (f->type != FT_TEXT && ft.get("text"))
      rd.fail(ft.get("text"), prefix + "text", "for string and text fields only");
  }
  if (f->type != FT_CHOICE) {
    for (const char* k : {"options", "choice_count"})
      if (ft.get(k)) rd.fail(ft.get(k), prefix + k, "for choice fields only");
  }
  return !rd.failed();
}

}  // namespace

int formc_compile(const std::string& text, const std::string& source,
                  std::vector<std::uint8_t>* image, std::string* error) {
  toml::table doc;
  try {
    // toml++ reports a syntax error by throwing; it is turned into the same "source: line: reason"
    // shape that Reader::fail gives.
    doc = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    if (error)
      *error = source + ":" + std::to_string(e.source().begin.line) + ": " +
               std::string(e.description());
    return 1;
  }
  Reader rd(source, error);
  rd.check_members(doc, {"title", "width", "height", "attr", "title_attr", "box",
                         "current_field", "options", "reserved", "field"},
                   "");
  std::string title;
  if (!doc.get("title")) rd.fail(&doc, "title", "missing");
  rd.text(doc, "title", "title", 76, &title);
  long width = 0, height = 0;
  if (!doc.get("width")) rd.fail(&doc, "width", "missing");
  if (!doc.get("height")) rd.fail(&doc, "height", "missing");
  rd.integer(doc, "width", "width", 0, 255, &width);
  rd.integer(doc, "height", "height", 0, 255, &height);
  // All the members the form is built from are settled here, before there is a form to free.
  if (rd.failed()) return 1;

  // From here on there is no early return: errors are collected in rd, and each path reaches
  // form_free at the end. Keep it so when adding members, or the fields already built would leak.
  Form form{};
  form_build_init(&form, title.c_str(), static_cast<int>(width), static_cast<int>(height));
  rd.attr(doc, "attr", "attr", &form.attr);
  rd.attr(doc, "title_attr", "title_attr", &form.title_attr);
  if (const toml::node* n = doc.get("box")) {
    if (const auto* s = n->as_string()) {
      bool found = false;
      for (int b = 1; b <= 3; ++b)
        if (s->get() == kBoxes[b]) form.box_style = static_cast<BoxStyle>(b), found = true;
      if (!found) rd.fail(n, "box", "expected single, double, blank or a number");
    } else {
      rd.byte(doc, "box", "box", &form.box_style);
    }
  }
  rd.byte(doc, "current_field", "current_field", &form.current_field);
  unsigned options = 0;
  // The form's options fill one byte, hence 255, while a field's flags have 16 bits and are read
  // with 0xFFFF.
  if (rd.bits(doc, "options", "options", kOptionBits, 255, &options))
    form.options = static_cast<std::uint8_t>(options);
  if (const toml::node* n = doc.get("reserved")) {
    const auto* arr = n->as_array();
    std::uint8_t* slots[3] = {&form.reserved1, &form.reserved2, &form.reserved3};
    if (!arr || arr->size() != 3) {
      rd.fail(n, "reserved", "expected three byte values");
    } else {
      for (int i = 0; i < 3; ++i) {
        const auto* v = (*arr)[i].as_integer();
        if (!v || v->get() < 0 || v->get() > 255) {
          rd.fail(&(*arr)[i], "reserved", "expected three byte values");
          break;
        }
        *slots[i] = static_cast<std::uint8_t>(v->get());
      }
    }
  }
  if (const toml::node* n = doc.get("field")) {
    const auto* arr = n->as_array();
    if (!arr || !arr->is_array_of_tables()) {
      rd.fail(n, "field", "expected [[field]] tables");
    } else {
      int number = 0;
      for (const toml::node& e : *arr) {
        // as_table cannot be null here, because the array was checked to hold only tables. The
        // loop ends at the first refused field; the fields before it are released with the form.
        if (!read_field(rd, *e.as_table(), ++number, &form)) break;
      }
    }
  }
  int rc = rd.failed() ? 1 : 0;
  // The image is made only when no error was recorded, so a refused description leaves *image
  // untouched.
  if (rc == 0 && form_save_image(&form, image) != 0) {
    if (error) *error = source + ": the form cannot be written";
    rc = 1;
  }
  form_free(&form);
  return rc;
}

// Writes the description formc_compile reads. The form's own members must all come before the
// first [[field]], since TOML counts whatever follows such a header as part of that table. Many
// members are left out when they are zero or follow from others, which keeps the text short.
std::string formc_decompile(const Form* form) {
  std::ostringstream o;
  o << "# Form description (compile with formc).\n";
  // strnlen bounds the title for the case that it fills its 76 bytes and has no NUL behind it.
  o << "title = " << quote(std::string(form->title, strnlen(form->title, 76))) << "\n";
  o << "width = " << int(form->width) << "\n";
  o << "height = " << int(form->height) << "\n";
  o << "attr = " << quote(attr_name(form->attr)) << "\n";
  o << "title_attr = " << quote(attr_name(form->title_attr)) << "\n";
  if (form->box_style >= 1 && form->box_style <= 3)
    o << "box = " << quote(kBoxes[form->box_style]) << "\n";
  else
    o << "box = " << int(form->box_style) << "\n";
  o << "current_field = " << int(form->current_field) << "\n";
  if (form->options) o << "options = " << bits_text(form->options, kOptionBits) << "\n";
  if (form->reserved1 || form->reserved2 || form->reserved3)
    o << "reserved = [" << int(form->reserved1) << ", " << int(form->reserved2) << ", "
      << int(form->reserved3) << "]\n";
  for (int i = 0; i < form->field_count; ++i) {
    const FormField* f = form->fields[i];
    o << "\n[[field]]   # " << i + 1 << "\n";
    if (f->name[0]) o << "name = " << quote(std::string(f->name, strnlen(f->name, 8))) << "\n";
    // The test keeps a type number above 7 from reading past the end of kTypes.
    o << "type = " << quote(f->type <= 7 ? kTypes[f->type] : "?") << "\n";
    o << "length = " << int(f->length) << "\n";
    if (f->decimals) o << "decimals = " << int(f->decimals) << "\n";
    if (f->style) {
      const char* sn = style_name(f->type, f->style);
      if (sn)
        o << "style = " << quote(sn) << "\n";
      else
        o << "style = " << int(f->style) << "\n";
    }
    o << "col = " << int(f->col) << "\n";
    o << "row = " << int(f->row) << "\n";
    for (int slot = 0; slot < 2; ++slot) {
      const FieldValue& lim = slot == 0 ? f->min : f->max;
      const std::uint8_t has = slot == 0 ? f->has_min : f->has_max;
      const char* key = slot == 0 ? "min" : "max";
      std::string v;
      // A limit that is switched off but not zero is still written, so that its stored value is
      // not lost on the way back.
      bool nonzero = false;
      if (f->type == FT_LONG) v = std::to_string(lim.lval), nonzero = lim.lval != 0;
      if (f->type == FT_DOUBLE) {
        v = double_text(lim.dval);
        std::uint64_t bits;
        // The bits are compared and not the number, because negative zero equals 0.0 yet is stored
        // differently.
        std::memcpy(&bits, &lim.dval, sizeof bits);
        nonzero = bits != 0;
      }
      if (f->type == FT_DATE)
        v = date_text(lim.date, f->date_code[slot]), nonzero = lim.date || f->date_code[slot];
      // v stays empty for types without limits. There, and for a zero limit that is off, only a
      // mark that is set gets a line of its own.
      if (v.empty() || (!has && !nonzero)) {
        if (has) o << "has_" << key << " = " << int(has) << "\n";
        continue;
      }
      o << key << " = " << v << "\n";
      // A limit line alone reads back as mark 1, so other marks need a second line. A long minimum
      // of 5 that is off gives "min = 5" and "has_min = false"; with mark 2 the second line is
      // "has_min = 2".
      if (has != 1) o << "has_" << key << " = " << (has ? std::to_string(has) : "false") << "\n";
    }
    o << "attr = " << quote(attr_name(f->attr)) << "\n";
    if (f->edit_attr) o << "edit_attr = " << quote(attr_name(f->edit_attr)) << "\n";
    if (f->flags) o << "flags = " << bits_text(f->flags, kFlagBits) << "\n";
    if (f->reserved) o << "reserved = " << int(f->reserved) << "\n";
    switch (f->type) {
      case FT_LONG:
        o << "value = " << f->value.lval << "\n";
        break;
      case FT_DOUBLE:
        o << "value = " << double_text(f->value.dval) << "\n";
        break;
      case FT_DATE:
        o << "value = " << date_text(f->value.date, f->date_code[2]) << "\n";
        break;
      case FT_FLAG:
        // Only 0 and 1 can be told by a boolean; another stored byte is written as a number, which
        // read_field takes too.
        if (f->value.flag <= 1)
          o << "value = " << (f->value.flag ? "true" : "false") << "\n";
        else
          o << "value = " << int(f->value.flag) << "\n";
        break;
      case FT_CHOICE: {
        o << "options = [";
        int count = 0;
        const std::string list = f->list ? f->list : "";
        std::size_t pos = 0;
        // Splits at each '|'. For "A|BC" the first round finds the bar at 1 and writes "A", the
        // second starts at 2, finds none and writes "BC". An empty list gives one empty option,
        // which joins back to the empty list.
        for (;;) {
          const std::size_t bar = list.find('|', pos);
          o << (count ? ", " : "") << quote(list.substr(pos, bar - pos));
          ++count;
          if (bar == std::string::npos) break;
          pos = bar + 1;
        }
        o << "]\n";
        if (f->choice_count != count) o << "choice_count = " << int(f->choice_count) << "\n";
        o << "value = " << int(f->value.choice) << "\n";
        break;
      }
      case FT_TEXT:
        o << "text = " << quote(f->list ? f->list : "") << "\n";
        break;
      case FT_STRING: {
        if (f->templ) o << "template = " << quote(f->templ) << "\n";
        // The text, when the file would carry it: an initial text was read,
        // or it differs from what the template alone gives.
        bool differs = f->file_has_initial != 0;
        const std::size_t tlen = f->templ ? std::strlen(f->templ) : 0;
        for (std::size_t k = 0; !differs && k < f->length; ++k) {
          // What the template alone would show at this place: blank for the characters in the list
          // and beyond its end, the template's own character elsewhere. With "##-##" a text of two
          // blanks, a dash and two blanks does not differ and needs no line.
          const char base = k < tlen && !std::strchr(" aA!#", f->templ[k]) ? f->templ[k] : ' ';
          differs = f->value.text[k] != base;
        }
        if (differs) {
          // Trailing blanks can go because read_field fills the text up with blanks to the field's
          // length.
          std::string t(f->value.text, f->length);
          while (!t.empty() && t.back() == ' ') t.pop_back();
          o << "text = " << quote(t) << "\n";
        }
        // The text line already sets the mark to 1 on reading, so only a value above 1 needs to be
        // spelled out.
        if (f->file_has_initial > 1) o << "has_initial = " << int(f->file_has_initial) << "\n";
        if (f->templ && f->has_template > 1)
          o << "has_template = " << int(f->has_template) << "\n";
        break;
      }
    }
  }
  return o.str();
}

// Writes a description with two form fields for each dBASE field taken over: a display-only label
// and the field itself behind it. Fields that are passed over leave only a comment giving the
// reason, so the text still accounts for each one.
std::string formc_from_dbf(const DbfTable& t, const std::string& title) {
  std::ostringstream o;
  const int rows = t.listed_count;
  // The cut to 76, the limit formc_compile sets for titles, is made on the CP437 bytes before
  // quoting. One byte is one character there, so neither a character nor an escape can be split.
  const std::string shown = quote(to_cp437_or_mark(title).substr(0, 76));
  o << "# Form for the dBASE table " << shown << ": one field per listed dBASE field.\n";
  o << "title = " << shown << "\n";
  o << "width = 80\n";
  // The first row used is 2, and the height adds 4 to the number of listed fields, with 5 as the
  // least: 3 fields give 7. Fields passed over later do not lower it.
  o << "height = " << (rows + 4 < 5 ? 5 : rows + 4) << "\n";
  o << "attr = \"lightgray on blue\"\ntitle_attr = \"white on blue\"\nbox = \"single\"\n";
  int row = 2;
  std::set<std::string> names;  // the names given to form fields, in capitals
  for (int i = 0; i < t.field_count; ++i) {
    const DbfField& d = t.fields[i];
    // Form field names have at most 8 characters, so the cut is made before names are compared;
    // names that differ only further on count as the same.
    const std::string name(d.name, strnlen(d.name, 8));
    // The comments show the descriptor's bytes: printable ASCII as it is,
    // anything else as \xHH, so that no byte can break the description.
    const std::string shown_name = dbf_escape_bytes(name);
    const std::string letter = dbf_escape_bytes(std::string(1, d.letter));
    if (i >= t.listed_count) {
      o << "\n# " << shown_name << " (" << letter << "): not imported, only the first "
        << DBF_LISTED_FIELDS << " fields are\n";
      continue;
    }
    if (d.type == DBF_UNUSABLE) {
      o << "\n# " << shown_name << " (" << letter << "): a field of this type is not imported\n";
      continue;
    }
    // The import fills a form field from the first dBASE field of its name
    // (letter case aside); a later one would make a field never filled.
    std::string upper = name;
    // toupper needs a value in the range of unsigned char; a plain char above 0x7F could be
    // negative.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.empty()) {
      o << "\n# field " << i + 1 << " (" << letter << "): not imported, it has no name\n";
      continue;
    }
    // insert both tests and records: its second result is false when the name was already there.
    if (!names.insert(upper).second) {
      o << "\n# " << shown_name << " (" << letter
        << "): not imported, an earlier field has this name\n";
      continue;
    }
    // The label, then the field behind it.
    std::string label = name;
    // Padding to 8 puts the colons in one column: "NAME" becomes four letters, four blanks and "
    // :". The label is thus 10 characters from column 2 to 11, clear of the field at column 14.
    label.resize(8, ' ');
    label += " :";
    o << "\n[[field]]\ntype = \"string\"\nlength = " << label.size() << "\ncol = 2\nrow = "
      << row << "\nattr = \"lightgray on blue\"\nflags = [\"display-only\"]\ntext = "
      << quote(label) << "\n";
    o << "\n[[field]]\nname = " << quote(name) << "\n";
    switch (d.type) {
      case DBF_FT_STRING:
        // A form field's length is one byte, so a wider dBASE text field is held to 255.
        o << "type = \"string\"\nlength = " << (d.width > 255 ? 255 : d.width) << "\n";
        break;
      case DBF_FT_LONG:
      case DBF_FT_DOUBLE: {
        // Every number text the field's width can hold must fit: a whole
        // number field of L characters holds every L-character integer,
        // but only up to 9 digits stay within 32 bits; wider ones and those
        // with decimals become decimal fields wide enough for L digits, the
        // point and the decimals (a decimal field keeps a place for the
        // point and, below zero, one for the sign).
        const int width = d.width;
        if (d.type == DBF_FT_LONG && width <= 9) {
          o << "type = \"long\"\nlength = " << (width < 1 ? 1 : width) << "\n";
        } else {
          // A width of 8 with 2 decimals gives 8 + 2 + 1 = 11, and a whole number of width 12
          // gives 13. The bound of 255 is the largest length read_field accepts.
          const int length = std::min(255, width + d.decimals + 1);
          o << "type = \"double\"\nlength = " << length << "\n";
          if (d.decimals) o << "decimals = " << int(d.decimals) << "\n";
        }
        break;
      }
      case DBF_FT_DATE:
        o << "type = \"date\"\nlength = 8\nstyle = \"dmy\"\n";
        break;
      case DBF_FT_FLAG:
        o << "type = \"flag\"\nlength = 1\nstyle = \"true-false\"\n";
        break;
    }
    o << "col = 14\nrow = " << row << "\n";
    // Only a field that was written takes up a row, so the ones passed over leave no gaps in the
    // form.
    ++row;
  }
  return o.str();
}
