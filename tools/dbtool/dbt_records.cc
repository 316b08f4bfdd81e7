// Records out of a database: unpacking record bytes into the form's fields,
// the text and CSV listings through field_format, and the dump and find
// commands over the index in key order.
//
// Text listing: a line of field names, then one line per record, each stored
// field (not display-only, not FT_TEXT) in form order in a column as wide as
// its display width or its name, columns one blank apart, trailing blanks
// cut; control characters shown as '?'. CSV: the same fields, a line of
// names first, values without field_format's padding, quoted where needed,
// lines ended by '\n'. Texts are CP437 in the files and written as UTF-8.
//
// Steps:
//   dbt_open_database (dbt_internal.h), dbt_unpack, dbt_csv_quote,
//   dbt_to_utf8, dbt_dump, dbt_find
//   static: append_utf8, stored_fields, display_width, field_name,
//           printable_ascii, csv_needs_quotes, Listing, parse_value,
//           explain_failure
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "db/db_read.h"
#include "db/idx_check_file.h"
#include "db/index.h"
#include "platform/platform.h"
#include "tools/dbtool/dbt_internal.h"
#include "tools/dbtool/dbtool.h"

namespace {

void append_utf8(std::string& s, char32_t u) {
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The fields a record holds, in form order.
std::vector<const FormField*> stored_fields(const Form* form) {
  std::vector<const FormField*> v;
  for (int i = 0; i < form->field_count && i < FORM_MAX_FIELDS; ++i) {
    const FormField* f = form->fields[i];
    if (f && !(f->flags & FF_DISPLAY_ONLY) && f->type != FT_TEXT) v.push_back(f);
  }
  return v;
}

int display_width(const FormField* f) { return f->type == FT_DATE ? 8 : f->length; }

std::string field_name(const FormField* f, int k) {
  return f->name[0] ? std::string(f->name) : "FIELD" + std::to_string(k + 1);
}

// True when text holds only the characters 0x20 to 0x7E.
bool printable_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

// A CSV value is quoted when it holds a comma, a quote or a line break, or
// begins or ends with a blank.
bool csv_needs_quotes(std::string_view text) {
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return true;
  for (char c : text)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  return false;
}

// Writes records of one form as text or CSV.
struct Listing {
  const Form* form;
  DbtListOptions opt;
  std::string* out;
  std::vector<const FormField*> fields;
  std::vector<int> widths;

  Listing(const Form* f, const DbtListOptions& o, std::string* s) : form(f), opt(o), out(s) {
    fields = stored_fields(f);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      int w = display_width(fields[k]);
      int n = static_cast<int>(field_name(fields[k], static_cast<int>(k)).size());
      widths.push_back(w > n ? w : n);
    }
  }

  void end_line(std::string& line) {
    if (!opt.csv)
      while (!line.empty() && line.back() == ' ') line.pop_back();
    out->append(line);
    out->push_back('\n');
  }

  void cell(std::string& line, std::size_t k, std::string_view text, bool right) {
    if (opt.csv) {
      if (!line.empty() || k > 0 || opt.numbers) line += ',';
      if (csv_needs_quotes(text)) line += dbt_csv_quote(std::string(text));
      else line += text;
      return;
    }
    if (!line.empty() || k > 0 || opt.numbers) line += ' ';
    // Characters, not bytes: UTF-8 continuation bytes take no column.
    int shown = 0;
    for (unsigned char c : text)
      if ((c & 0xC0) != 0x80) ++shown;
    int pad = widths[k] - shown;
    if (right && pad > 0) line.append(static_cast<std::size_t>(pad), ' ');
    line += text;
    if (!right && pad > 0) line.append(static_cast<std::size_t>(pad), ' ');
  }

  void header() {
    if (!opt.header) return;
    std::string line;
    if (opt.numbers) line += "RECORD";
    for (std::size_t k = 0; k < fields.size(); ++k) {
      bool right = !opt.csv && (fields[k]->type == FT_LONG || fields[k]->type == FT_DOUBLE);
      cell(line, k, dbt_to_utf8(field_name(fields[k], static_cast<int>(k)), !opt.csv), right);
    }
    end_line(line);
  }

  std::string line;  // the line being made, kept to reuse its memory

  void record(std::int32_t n) {
    line.clear();
    if (opt.numbers) {
      std::string num = std::to_string(n);
      line += opt.csv ? num : std::string(num.size() < 6 ? 6 - num.size() : 0, ' ') + num;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const FormField* f = fields[k];
      std::string_view text = field_format(f);
      bool right = f->type == FT_LONG || f->type == FT_DOUBLE;
      if (opt.csv) {
        // Without field_format's padding: numbers are right-aligned, the
        // rest left-aligned.
        if (right) {
          std::size_t first = text.find_first_not_of(' ');
          text.remove_prefix(first == std::string_view::npos ? text.size() : first);
        } else {
          while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        }
      }
      // Printable ASCII is its own UTF-8.
      if (printable_ascii(text)) cell(line, k, text, right);
      else cell(line, k, dbt_to_utf8(std::string(text), !opt.csv), right);
    }
    end_line(line);
  }
};

// Reads a key value for field f from text into the field. False with *error
// when the text is not a value of the field's type.
bool parse_value(FormField* f, const std::string& text, std::string* error) {
  const std::string where = std::string("the value \"") + text + "\" for " + f->name;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  switch (f->type) {
    case FT_LONG: {
      long v = std::strtol(s, &end, 10);
      if (text.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        *error = where + " is not a whole number";
        return false;
      }
      f->value.lval = static_cast<std::int32_t>(v);
      return true;
    }
    case FT_DOUBLE: {
      double v = std::strtod(s, &end);
      if (text.empty() || *end != '\0' || !std::isfinite(v)) {
        *error = where + " is not a number";
        return false;
      }
      f->value.dval = v;
      return true;
    }
    case FT_STRING:
      if (text.size() > f->length) {
        *error = where + " is longer than the field's " + std::to_string(f->length) + " characters";
        return false;
      }
      std::memcpy(f->value.text, text.c_str(), text.size() + 1);
      return true;
    case FT_DATE: {
      std::uint16_t d = date_parse(s, f->style);
      if (d == 0) {
        *error = where + " is not a date (" + (f->style == DATE_MDY ? "MM.DD.YY" : "DD.MM.YY") + ")";
        return false;
      }
      f->value.date = d;
      return true;
    }
    case FT_FLAG: {
      std::string upper = text;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      int v = flag_parse(upper.c_str(), f->style);
      if (v == 2) {
        *error = where + " is not a flag text of the field";
        return false;
      }
      f->value.flag = static_cast<std::uint8_t>(v);
      return true;
    }
    case FT_CHOICE: {
      for (int i = 0; i < f->choice_count; ++i)
        if (strcasecmp(choice_item(i, '|', f->list), s) == 0) {
          f->value.choice = static_cast<std::uint8_t>(i + 1);
          return true;
        }
      long v = std::strtol(s, &end, 10);
      if (text.empty() || *end != '\0' || v < 1 || v > 255) {
        *error = where + " is not one of the field's options";
        return false;
      }
      f->value.choice = static_cast<std::uint8_t>(v);
      return true;
    }
    default:
      *error = std::string("the key field ") + f->name + " has a type that makes no key";
      return false;
  }
}

// Why the database at path could not be opened or read (db closed): a
// damaged tree by its first broken rule, else the fallback.
void explain_failure(const std::string& path, const std::string& fallback, std::string* error) {
  DbtFiles f;
  if (dbt_read_files(path, &f, error) != 0 || !dbt_writable(f, path, error)) return;
  Database keys;
  dbt_key_database(f, &keys);
  IdxCheckResult r{};
  if (idx_check_file(f.index_path.c_str(), &keys, &r) != 0)
    *error = "the index tree of " + f.index_path + " is damaged (" + r.message + "); dbtool check tells more";
  else
    *error = fallback;
}

}  // namespace

int dbt_open_database(const std::string& path, Form* form, Database* db, std::string* error) {
  DbtFiles f;
  if (dbt_read_files(path, &f, error) != 0) return 1;
  if (db_open(db, form, path.c_str()) == 0) return 0;
  explain_failure(path, "cannot open the database " + path + " for the form", error);
  return 1;
}

int dbt_unpack(Form* form, const std::uint8_t* rec) {
  int size = form_record_size(form);
  if (size < 0 || !rec) return 1;
  std::span<const std::uint8_t> all(rec, static_cast<std::size_t>(size));
  zol::ByteReader r(all);
  for (int i = 0; i < form->field_count && i < FORM_MAX_FIELDS; ++i) {
    FormField* f = form->fields[i];
    if (!f || (f->flags & FF_DISPLAY_ONLY)) continue;
    switch (f->type) {
      case FT_LONG: f->value.lval = r.i32(); break;
      case FT_DOUBLE: f->value.dval = r.f64(); break;
      case FT_STRING:
        // The text ends at its NUL or after all `length` bytes.
        if (f->value.text) {
          r.bytes(f->value.text, f->length);
          f->value.text[f->length] = '\0';
        } else {
          r.skip(f->length);
        }
        break;
      case FT_DATE:
        f->value.date = r.u16();
        f->date_code[2] = 0;
        break;
      case FT_FLAG: f->value.flag = r.u8(); break;
      case FT_CHOICE: f->value.choice = r.u8(); break;
      case FT_TEXT: break;
      default: return 1;
    }
  }
  return r.ok() ? 0 : 1;
}

std::string dbt_csv_quote(const std::string& text) {
  if (!csv_needs_quotes(text)) return text;
  std::string q = "\"";
  for (char c : text) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string dbt_to_utf8(const std::string& cp437, bool printable_only) {
  std::string s;
  for (unsigned char c : cp437) {
    if (c < 0x80 && c != 0x7F && (c >= 0x20 || !printable_only))
      s += static_cast<char>(c);
    else if (c < 0x20 || c == 0x7F)
      s += '?';
    else
      append_utf8(s, plat_cp437_to_unicode(c));
  }
  return s;
}

int dbt_dump(const std::string& path, Form* form, const DbtListOptions& opt, std::string* out,
             std::string* error) {
  Database db;
  if (dbt_open_database(path, form, &db, error) != 0) return 1;
  Listing list(form, opt, out);
  list.header();
  int r = db_first(&db);
  while (r == 0) {
    if (dbt_unpack(form, db.record_buffer) != 0) break;
    list.record(db.current_record);
    r = db_next(&db);
  }
  db_close(&db);
  if (r != DB_NONE) {
    explain_failure(path, "reading " + path + " in key order failed; dbtool check tells more", error);
    return 1;
  }
  return 0;
}

int dbt_find(const std::string& path, Form* form, const std::vector<std::string>& values,
             const DbtListOptions& opt, std::string* out, std::string* error) {
  Database db;
  if (dbt_open_database(path, form, &db, error) != 0) return 1;
  int n = static_cast<int>(values.size());
  if (n == 0 || n > db.key_field_count) {
    *error = "give between 1 and " + std::to_string(db.key_field_count) + " key values";
    db_close(&db);
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    FormField* f = form->fields[db.key_fields[i].field - 1];
    if (!parse_value(f, values[i], error)) {
      db_close(&db);
      return 1;
    }
  }
  // The wanted key's first n parts, built and compared as db_find does.
  std::uint8_t want[DB_KEY_MAX], key[DB_KEY_MAX];
  std::uint8_t all = db.key_field_count;
  db.key_field_count = static_cast<std::uint8_t>(n);
  db_build_key(&db, form, want);
  db.key_field_count = all;

  Listing list(form, opt, out);
  list.header();
  int r = db_find(&db, n);
  while (r == 0) {
    if (dbt_unpack(form, db.record_buffer) != 0) break;
    db.key_field_count = static_cast<std::uint8_t>(n);
    db_build_key(&db, form, key);
    bool same = db_key_compare(want, key, &db) == 0;
    db.key_field_count = all;
    if (!same) {
      r = DB_NONE;
      break;
    }
    list.record(db.current_record);
    r = db_next(&db);
  }
  db_close(&db);
  if (r != DB_NONE) {
    explain_failure(path, "reading " + path + " in key order failed; dbtool check tells more", error);
    return 1;
  }
  return 0;
}
