// Reading a form description (format in formc.h) into a form object image:
// every member checked for its type and range, the first error named by its
// line and member.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "forms/form_build.h"
#include "tools/formc/formc.h"
#include "tools/formc/formc_internal.h"

using namespace formc;

namespace {

// ---------------------------------------------------------------------------
// Reading a description.

class Reader {
 public:
  // Source is copied, but error is kept as a pointer and has to outlive the Reader. It may be
  // null: failures are then still seen through failed(), without a message.
  Reader(const std::string& source, std::string* error) : source_(source), error_(error) {}

  // The readers below return false both for an absent member and for a bad one, so this is how the
  // two are told apart. Callers that ignore a result must ask here before they use what was read.
  bool failed() const { return failed_; }

  // Records the first error, naming the line of node (or of the table).
  bool fail(const toml::node* node, const std::string& member, const std::string& what) {
    // Later errors are dropped, so reading may carry on after a failure and the message still
    // names the first one. The result is false either way, which lets callers write "return
    // fail(...)".
    if (failed_) return false;
    failed_ = true;
    const int line = node ? static_cast<int>(node->source().begin.line) : 0;
    if (error_) *error_ = source_ + ":" + std::to_string(line) + ": " + member + ": " + what;
    return false;
  }

  // Every member of tbl must be one of known.
  void check_members(const toml::table& tbl, const std::set<std::string>& known,
                     const std::string& prefix) {
    // The table is walked in key order, not in the order of the text, so of two unknown members
    // the one that sorts first is reported.
    for (auto&& [key, node] : tbl) {
      const std::string k(key.str());
      if (!known.count(k)) fail(&node, prefix + k, "unknown member");
    }
  }

  // Reads an integer from lo to hi, both allowed. When the member is absent or refused, out keeps
  // its value, so callers set their default beforehand, as read_field does with col = 1.
  bool integer(const toml::table& tbl, const char* key, const std::string& member, long lo,
               long hi, long* out) {
    const toml::node* n = tbl.get(key);
    if (!n) return false;
    const auto* v = n->as_integer();
    // The range is tested on the 64-bit TOML value, before the cast, so a large number cannot wrap
    // into range where long has 32 bits.
    if (!v || v->get() < lo || v->get() > hi)
      return fail(n, member, "expected an integer from " + std::to_string(lo) + " to " +
                                 std::to_string(hi));
    *out = static_cast<long>(v->get());
    return true;
  }

  // The range check makes the narrowing cast lossless: 256 is refused rather than stored as 0.
  bool byte(const toml::table& tbl, const char* key, const std::string& member,
            std::uint8_t* out) {
    long v;
    if (!integer(tbl, key, member, 0, 255, &v)) return false;
    *out = static_cast<std::uint8_t>(v);
    return true;
  }

  // Unlike integer(), this can change out even when it fails, since to_cp437 writes straight into
  // it. An absent member leaves it alone.
  bool text(const toml::table& tbl, const char* key, const std::string& member,
            std::size_t max, std::string* out) {
    const toml::node* n = tbl.get(key);
    if (!n) return false;
    const auto* s = n->as_string();
    if (!s) return fail(n, member, "expected a text");
    if (!to_cp437(s->get(), out)) return fail(n, member, "a character outside code page 437");
    // The limit counts code page 437 bytes, after the conversion: "é" is two bytes in UTF-8 but
    // counts as one here.
    if (out->size() > max)
      return fail(n, member, "longer than " + std::to_string(max) + " characters");
    return true;
  }

  // Takes a number, or words split at white space, so the names in kColours must be single words.
  // A foreground alone gets background 0.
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
    // The word after "blink" has to take its place in w, because the foreground is copied from w
    // next.
    if (w == "blink") blink = 0x80, in >> w;
    fg = w;
    in >> on >> bg;
    std::string rest;
    in >> rest;
    // The index in kColours is the colour's value, 0 to 15; -1 marks an unknown name.
    auto colour = [](const std::string& name) {
      for (int i = 0; i < 16; ++i)
        if (name == kColours[i]) return i;
      return -1;
    };
    const int f = colour(fg);
    const int b = bg.empty() ? 0 : colour(bg);
    // The background has three bits, as bit 7 is blink, so colours 8 to 15 are refused there. An
    // "on" without a background and a word left over are errors too. Blink with colour 14 on
    // colour 1 packs to 0x80 | 0x0E | 0x10 = 0x9E.
    if (f < 0 || b < 0 || b > 7 || (!bg.empty() && on != "on") || (bg.empty() && !on.empty()) ||
        !rest.empty())
      return fail(n, member,
                  "expected \"[blink] FOREGROUND on BACKGROUND\" with a background of the first "
                  "eight colours");
    *out = static_cast<std::uint8_t>(blink | f | (b << 4));
    return true;
  }

  // N is taken from the table passed in, so the same code serves kFlagBits and kOptionBits. Named
  // bits are ORed together: their order is free, a repeated name changes nothing and an empty list
  // gives 0. The number form can also set bits that have no name, up to max.
  template <std::size_t N>
  bool bits(const toml::table& tbl, const char* key, const std::string& member,
            const Bit (&names)[N], unsigned max, unsigned* out) {
    const toml::node* n = tbl.get(key);
    if (!n) return false;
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
        if (s && s->get() == b.name) v |= b.value, found = true;
      }
      // An element that is not a text has a null s and ends here too. The error is tied to the
      // element, not to the list, so the line is right in a list spread over several lines.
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
  std::string* error_;
  bool failed_ = false;
};

// A date member: a TOML date, a day number, or one of the relative words.
bool read_date(Reader& rd, const toml::table& tbl, const char* key, const std::string& member,
               std::uint16_t* day, std::uint16_t* code) {
  // An absent member leaves day and code as they were. Once it is present, code is cleared first,
  // so that a plain date or day number carries no relative word.
  const toml::node* n = tbl.get(key);
  if (!n) return false;
  *code = 0;
  if (const auto* d = n->as_date()) {
    const long v = date_to_day(d->get().year, d->get().month, d->get().day);
    // 0 is a valid day (1899-12-31), so a refused date is recognised by a negative result, not by
    // zero.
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
    if (w == "TODAY") *code = DATE_CODE_TODAY;
    if (w == "TOMORROW") *code = DATE_CODE_TOMORROW;
    if (w == "YESTERDAY") *code = DATE_CODE_YESTERDAY;
    // A zero code means that no word matched, so the DATE_CODE values must be non-zero. Both parts
    // are stored: the code for the word and the day date_parse returns for it.
    if (*code) {
      *day = date_parse(w.c_str(), DATE_DMY);
      return true;
    }
  }
  return rd.fail(n, member, "expected a date (1992-03-01), a day number, or TODAY/TOMORROW/YESTERDAY");
}

// Whole numbers are accepted as well, so "value = 3" works for a double field and is stored as
// 3.0.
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
  // Slot 0 is min and slot 1 is max. The same index picks the date_code entry; entry 2 belongs to
  // the field's value.
  FieldValue* lim = slot == 0 ? &f->min : &f->max;
  std::uint8_t* has = slot == 0 ? &f->has_min : &f->has_max;
  bool given = false;
  const std::string member = prefix + key;
  if (f->type == FT_LONG) {
    long v;
    // The assignment inside the condition keeps the result for *has below, and v is used just when
    // integer() has set it.
    if ((given = rd.integer(tbl, key, member, INT32_MIN, INT32_MAX, &v))) lim->lval = static_cast<std::int32_t>(v);
  } else if (f->type == FT_DOUBLE) {
    given = read_double(rd, tbl, key, member, &lim->dval);
  } else if (f->type == FT_DATE) {
    given = read_date(rd, tbl, key, member, &lim->date, &f->date_code[slot]);
  } else if (tbl.get(key)) {
    rd.fail(tbl.get(key), member, "limits apply to long, double and date fields only");
  }
  *has = given ? 1 : 0;
  // The explicit marker is applied last because it overrides what the limit's presence implied.
  // "min = 5" with "has_min = false" stores the 5 with a marker of 0, and "has_min = 2" stores the
  // byte 2 as it is.
  if (const toml::node* n = tbl.get(has_key)) {
    if (const auto* b = n->as_boolean()) {
      *has = b->get() ? 1 : 0;
    } else {
      rd.byte(tbl, has_key, prefix + has_key, has);
    }
  }
}

// Works in two stages. Name, type, length and position go into locals, because form_build_field
// needs them to add the field; the other members are then written into the new field, over the
// values it was built with. Number counts from 1 and is used in messages.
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
    // The index in kTypes becomes the FieldType value, so the names must stay in the order of the
    // enum. A type of 0 means that no name matched.
    for (int i = 1; i <= 7; ++i)
      if (s->get() == kTypes[i]) type = i;
  }
  if (type == 0)
    return rd.fail(tn, prefix + "type", "expected long, double, string, date, flag, choice or text");
  long length = 0, col = 1, row = 1;
  if (!ft.get("length")) return rd.fail(&ft, prefix + "length", "missing");
  rd.integer(ft, "length", prefix + "length", 0, 255, &length);
  rd.integer(ft, "col", prefix + "col", 0, 255, &col);
  rd.integer(ft, "row", prefix + "row", 0, 255, &row);
  // The results above were ignored, so a bad name, length or position is caught here, before a
  // field is added to the form.
  if (rd.failed()) return false;

  FormField* f = form_build_field(form, name.c_str(), static_cast<FieldType>(type),
                                  static_cast<int>(length), static_cast<int>(col),
                                  static_cast<int>(row));
  // The prefix loses its final dot here, as the error concerns the whole field: field[129] rather
  // than one of its members.
  if (!f) return rd.fail(&ft, prefix.substr(0, prefix.size() - 1), "more than 128 fields");
  rd.byte(ft, "decimals", prefix + "decimals", &f->decimals);
  if (const toml::node* n = ft.get("style")) {
    bool named = false;
    if (const auto* s = n->as_string()) {
      // style_name gives null where the type has no such style, so the null test must come before
      // the comparison. A name counts for its own type alone: "yes-no" on a date field is refused,
      // while a number may be any byte.
      for (int st = 1; st <= 3; ++st) {
        const char* sn = style_name(f->type, static_cast<std::uint8_t>(st));
        if (sn && s->get() == sn) f->style = static_cast<std::uint8_t>(st), named = true;
      }
      if (!named) rd.fail(n, prefix + "style", "unknown style for this type");
    } else {
      rd.byte(ft, "style", prefix + "style", &f->style);
    }
  }
  read_limit(rd, ft, "min", "has_min", prefix, f, 0);
  read_limit(rd, ft, "max", "has_max", prefix, f, 1);
  rd.attr(ft, "attr", prefix + "attr", &f->attr);
  rd.attr(ft, "edit_attr", prefix + "edit_attr", &f->edit_attr);
  unsigned flags = 0;
  // An absent member leaves the flags as form_build_field set them.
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
          for (std::size_t k = 0; k < arr->size(); ++k) {
            std::string item;
            const auto* s = (*arr)[k].as_string();
            // The options are joined into one text with '|' between them, so a bar inside an
            // option would split it in two. The list ["Yes", "No"] becomes Yes|No.
            if (!s || !to_cp437(s->get(), &item) || item.find('|') != std::string::npos) {
              rd.fail(&(*arr)[k], prefix + "options", "expected texts without '|'");
              break;
            }
            list += (k ? "|" : "") + item;
          }
        }
      }
      // The bars count towards the limit: two options of 127 characters make exactly 255.
      if (list.size() > 255) rd.fail(ft.get("options"), prefix + "options", "longer than 255 characters");
      form_build_list(f, list.c_str());
      // Read after form_build_list, so that a count given in the description has the last word.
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
      // The template goes in before the text, so that a given text replaces whatever value.text
      // holds by then.
      if (rd.text(ft, "template", prefix + "template", 255, &templ)) {
        if (templ.find('\0') != std::string::npos)
          rd.fail(ft.get("template"), prefix + "template", "holds a NUL");
        form_build_template(f, templ.c_str());
      }
      // The limit is the field's own length, so the copy fits within the blanks laid down first.
      // With length 5, "ab" is stored as ab and three blanks, without a terminator. An empty text
      // still sets both markers.
      if (rd.text(ft, "text", prefix + "text", f->length, &text)) {
        std::memset(f->value.text, ' ', f->length);
        std::memcpy(f->value.text, text.data(), text.size());
        f->has_initial = 1;
        f->file_has_initial = 1;
      }
      std::uint8_t v;
      // Explicit markers come last and replace those set so far. has_initial changes
      // file_has_initial and leaves f->has_initial alone.
      if (rd.byte(ft, "has_initial", prefix + "has_initial", &v)) f->file_has_initial = v;
      if (rd.byte(ft, "has_template", prefix + "has_template", &v)) f->has_template = v;
      break;
    }
  }
  // check_members accepts the names of all field types together, so members that do not fit this
  // field's type are refused from here on.
  if (value && (f->type == FT_STRING || f->type == FT_TEXT))
    rd.fail(value, prefix + "value", "string and text fields take `text`");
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
  // Many results above were ignored; failed() covers them all.
  return !rd.failed();
}

}  // namespace

// Returns 0 with the image filled, or 1 with the first error in *error, if error is not null. The
// title and size are read first, because the form is created from them; the other members then
// overwrite its initial values, and the image is made last.
int formc_compile(const std::string& text, const std::string& source,
                  std::vector<std::uint8_t>* image, std::string* error) {
  // The nodes given to the Reader point into doc, so it is declared outside the try block and
  // lives until the end.
  toml::table doc;
  try {
    doc = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    // Syntax errors get the same "source:line: " start as the Reader's own messages.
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
  // form_build_init needs valid values, so errors stop here. No Form exists yet and nothing has to
  // be freed.
  if (rd.failed()) return 1;

  Form form{};
  form_build_init(&form, title.c_str(), static_cast<int>(width), static_cast<int>(height));
  rd.attr(doc, "attr", "attr", &form.attr);
  rd.attr(doc, "title_attr", "title_attr", &form.title_attr);
  if (const toml::node* n = doc.get("box")) {
    if (const auto* s = n->as_string()) {
      bool found = false;
      // The index in kBoxes is the BoxStyle value; a style outside 1 to 3 has to be given as a
      // number.
      for (int b = 1; b <= 3; ++b)
        if (s->get() == kBoxes[b]) form.box_style = static_cast<BoxStyle>(b), found = true;
      if (!found) rd.fail(n, "box", "expected single, double, blank or a number");
    } else {
      rd.byte(doc, "box", "box", &form.box_style);
    }
  }
  rd.byte(doc, "current_field", "current_field", &form.current_field);
  unsigned options = 0;
  if (rd.bits(doc, "options", "options", kOptionBits, 255, &options))
    form.options = static_cast<std::uint8_t>(options);
  if (const toml::node* n = doc.get("reserved")) {
    const auto* arr = n->as_array();
    std::uint8_t* slots[3] = {&form.reserved1, &form.reserved2, &form.reserved3};
    if (!arr || arr->size() != 3) {
      rd.fail(n, "reserved", "expected three byte values");
    } else {
      for (int i = 0; i < 3; ++i) {
        // integer() looks a member up by its key in a table, so array elements are checked by
        // hand, with the same range as byte().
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
    // This check is what allows e.as_table() to be dereferenced below without a null test.
    if (!arr || !arr->is_array_of_tables()) {
      rd.fail(n, "field", "expected [[field]] tables");
    } else {
      int number = 0;
      for (const toml::node& e : *arr) {
        if (!read_field(rd, *e.as_table(), ++number, &form)) break;
      }
    }
  }
  int rc = rd.failed() ? 1 : 0;
  // The image is made when no error was recorded. A failure at this point concerns the form as a
  // whole, so the message has no line number.
  if (rc == 0 && form_save_image(&form, image) != 0) {
    if (error) *error = source + ": the form cannot be written";
    rc = 1;
  }
  // Reached with or without an error, so fields added before a failure are released too.
  form_free(&form);
  return rc;
}
