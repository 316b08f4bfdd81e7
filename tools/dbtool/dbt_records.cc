// Records out of a database: unpacking record bytes into the form's fields,
// the text of each value, the text and CSV listings, and the dump and find
// commands over the index in key order.
//
// Values: whole numbers in full, decimal numbers with the field's decimals,
// texts whole (trailing blanks cut), dates ISO 8601 or empty for day 0,
// flags and options as the form shows them. Texts are read in the chosen
// encoding and written as UTF-8 (dbt_text.cc).
//
// Text listing: a line of field names, then one line per record, each stored
// field (not display-only, not FT_TEXT) in form order in a column as wide as
// its display width or its name, columns one blank apart, trailing blanks
// cut; control characters and bytes that are not text shown as '?'. CSV:
// the same fields, a line of names first, values without padding, quoted
// where needed, lines ended by '\n'; tabs and line breaks kept in quotes,
// other control characters '?'.
//
// Steps:
//   dbt_open_database, dbt_explain_failure (dbt_internal.h), dbt_csv_quote,
//   dbt_fixed_text, dbt_value_text, dbt_stored_fields, dbt_field_name,
//   dbt_dump, dbt_find
//   static: display_width, csv_needs_quotes, Output, Listing, parse_value,
//           end_walk, write_failed
#include <strings.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_form.h"
#include "db/db_read.h"
#include "db/db_replace.h"
#include "db/idx_check_file.h"
#include "db/index.h"
#include "tools/dbtool/dbt_internal.h"
#include "tools/dbtool/dbtool.h"

namespace {

int display_width(const FormField* f) { return f->type == FT_DATE ? 10 : f->length; }

// A CSV value is quoted when it holds a comma, a quote or a line break, or
// begins or ends with a blank.
bool csv_needs_quotes(std::string_view text) {
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return true;
  for (char c : text)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  return false;
}

// Byte classes of a stored text on its way to a cell: 0 printable ASCII, 1
// printable ASCII that makes a CSV cell quoted (',' '"'), 2 anything else
// (a control character, or a byte the encoding decides).
constexpr std::array<std::uint8_t, 256> kTextClass = [] {
  std::array<std::uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) c[b] = b < 0x20 || b >= 0x7F ? 2 : b == ',' || b == '"' ? 1 : 0;
  return c;
}();

// The length of t's first n bytes without their trailing blanks, eight at a
// time where it can (stored texts are mostly blank-padded).
std::size_t without_trailing_blanks(const char* t, std::size_t n) {
  constexpr std::uint64_t blanks = 0x2020202020202020ull;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, t + n - 8, 8);
    if (w != blanks) break;
    n -= 8;
  }
  while (n > 0 && t[n - 1] == ' ') --n;
  return n;
}

// The listing's bytes, made in one buffer and handed on in blocks of about
// BLOCK bytes at line ends: written to a stream (a dump of any size in
// little memory), or appended to a string.
struct Output {
  static constexpr std::size_t BLOCK = 64 * 1024;
  std::FILE* to = nullptr;    // the stream, or null for *out
  std::string* out = nullptr;
  std::unique_ptr<char[]> buf;
  std::size_t size = 0, cap = 0;
  int error = 0;              // errno of a failed write; nothing is written after it

  // Room for n more bytes after the buffer's bytes; what is written there is
  // kept by advance(n).
  char* room(std::size_t n) {
    if (size + n > cap) grow(n);
    return buf.get() + size;
  }
  void grow(std::size_t n) {
    const std::size_t want = std::max({2 * cap, size + n, 2 * BLOCK});
    std::unique_ptr<char[]> bigger(new char[want]);
    if (size) std::memcpy(bigger.get(), buf.get(), size);
    buf = std::move(bigger);
    cap = want;
  }
  void advance(std::size_t n) { size += n; }
  void put(const char* p, std::size_t n) {
    std::memcpy(room(n), p, n);
    size += n;
  }
  void put(std::string_view t) { put(t.data(), t.size()); }
  void put(char c) {
    *room(1) = c;
    ++size;
  }
  // At a line's end: hands on a full block.
  void line_done() {
    if (size >= BLOCK) flush();
  }
  void flush() {
    if (size == 0) return;
    if (!to) {
      out->append(buf.get(), size);
    } else if (error == 0) {
      errno = 0;
      if (std::fwrite(buf.get(), 1, size, to) != size || std::fflush(to) != 0) error = errno ? errno : EIO;
    }
    size = 0;
  }
};

// Writes records of one form as text or CSV. Each cell goes straight into
// the output; a flag's or an option's cell is made once for each stored
// byte value and then copied.
struct Listing {
  struct Column {
    const FormField* f;
    int width;                       // text listing: the column's width
    bool right;                      // text listing: aligned right (numbers)
    std::vector<std::string> cells;  // FT_FLAG / FT_CHOICE: the cell of each byte value
    std::vector<bool> made;
  };
  const Form* form;
  DbtListOptions opt;
  DbtDecoder* dec;
  Output* out;
  std::vector<Column> columns;

  Listing(const Form* f, const DbtListOptions& o, DbtDecoder* d, Output* s) : form(f), opt(o), dec(d), out(s) {
    const std::vector<const FormField*> fields = dbt_stored_fields(f);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const FormField* field = fields[k];
      int w = display_width(field);
      int n = static_cast<int>(dbt_field_name(field, static_cast<int>(k)).size());
      Column c{field, w > n ? w : n, field->type == FT_LONG || field->type == FT_DOUBLE, {}, {}};
      if (field->type == FT_FLAG || field->type == FT_CHOICE) {
        c.cells.resize(256);
        c.made.resize(256);
      }
      columns.push_back(std::move(c));
    }
  }

  DbtTextMode mode() const { return opt.csv ? DBT_CSV : DBT_SHOWN; }

  // Ends the line begun at line_start: a text line loses its trailing blanks.
  void end_line(std::size_t line_start) {
    if (!opt.csv)
      while (out->size > line_start && out->buf[out->size - 1] == ' ') --out->size;
    out->put('\n');
    out->line_done();
  }

  void separator(std::size_t k) {
    if (k > 0 || opt.numbers) out->put(opt.csv ? ',' : ' ');
  }

  // A cell of any text: quoted where needed in CSV; padded to the column's
  // width in characters (UTF-8 continuation bytes take no column) in text.
  void cell(std::size_t k, std::string_view text) {
    separator(k);
    if (opt.csv) {
      if (!csv_needs_quotes(text)) {
        out->put(text);
        return;
      }
      char* p = out->room(2 * text.size() + 2);
      char* q = p;
      *q++ = '"';
      for (char c : text) {
        if (c == '"') *q++ = '"';
        *q++ = c;
      }
      *q++ = '"';
      out->advance(static_cast<std::size_t>(q - p));
      return;
    }
    int shown = 0;
    for (unsigned char c : text)
      if ((c & 0xC0) != 0x80) ++shown;
    pad_cell(k, text, shown);
  }

  // A text cell of shown characters.
  void pad_cell(std::size_t k, std::string_view text, int shown) {
    const int pad = columns[k].width - shown;
    const std::size_t blanks = pad > 0 ? static_cast<std::size_t>(pad) : 0;
    char* p = out->room(blanks + text.size());
    const bool right = columns[k].right;
    if (right) std::memset(p, ' ', blanks);
    std::memcpy(p + (right ? blanks : 0), text.data(), text.size());
    if (!right) std::memset(p + text.size(), ' ', blanks);
    out->advance(blanks + text.size());
  }

  // A cell of ASCII text that needs no quotes (numbers, dates).
  void plain_cell(std::size_t k, std::string_view text) {
    separator(k);
    if (opt.csv) out->put(text);
    else pad_cell(k, text, static_cast<int>(text.size()));
  }

  void header() {
    if (!opt.header) return;
    const std::size_t start = out->size;
    if (opt.numbers) out->put("RECORD");
    for (std::size_t k = 0; k < columns.size(); ++k)
      cell(k, dbt_text(*dec, dbt_field_name(columns[k].f, static_cast<int>(k)), mode()));
    end_line(start);
  }

  // A stored text: printable ASCII in an encoding where it is itself goes
  // out as it is (as dbt_text would give it), anything else through
  // dbt_text.
  void text_cell(std::size_t k, const FormField* f) {
    const char* t = f->value.text ? f->value.text : "";
    const std::size_t n = without_trailing_blanks(t, strnlen(t, f->length));
    if (dec->ascii_same()) {
      unsigned seen = 0;
      for (std::size_t i = 0; i < n; ++i) seen |= kTextClass[static_cast<unsigned char>(t[i])];
      if ((seen & 2) == 0) {
        const bool quote = (seen & 1) != 0 || (n > 0 && t[0] == ' ');
        if (opt.csv && quote) cell(k, std::string_view(t, n));
        else plain_cell(k, std::string_view(t, n));
        return;
      }
    }
    cell(k, dbt_text(*dec, std::string(t, n), mode()));
  }

  // A flag or an option: its cell, made on the first meeting of its byte.
  void memo_cell(std::size_t k, std::uint8_t byte) {
    Column& c = columns[k];
    if (!c.made[byte]) {
      const std::size_t at = out->size;
      cell(k, dbt_value_text(c.f, *dec, mode()));
      c.cells[byte].assign(out->buf.get() + at, out->size - at);
      c.made[byte] = true;
      return;
    }
    out->put(c.cells[byte]);
  }

  void record(std::int32_t n) {
    const std::size_t start = out->size;
    if (opt.numbers) {
      char digits[16];
      const auto r = std::to_chars(digits, digits + sizeof digits, n);
      const std::size_t len = static_cast<std::size_t>(r.ptr - digits);
      if (!opt.csv && len < 6) out->put("      ", 6 - len);
      out->put(digits, len);
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const FormField* f = columns[k].f;
      switch (f->type) {
        case FT_LONG: {
          char digits[16];
          const auto r = std::to_chars(digits, digits + sizeof digits, f->value.lval);
          plain_cell(k, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
          break;
        }
        case FT_DOUBLE: {
          char digits[DBT_FIXED_MAX];
          const std::size_t len = dbt_fixed_text(f->value.dval, static_cast<int>(f->decimals), digits);
          if (len > 0) plain_cell(k, std::string_view(digits, len));
          else cell(k, dbt_number_text(f));
          break;
        }
        case FT_STRING: text_cell(k, f); break;
        case FT_DATE: {
          char iso[10];
          plain_cell(k, std::string_view(iso, dbt_iso_date(f->value.date, iso)));
          break;
        }
        case FT_FLAG: memo_cell(k, f->value.flag); break;
        case FT_CHOICE: memo_cell(k, f->value.choice); break;
        default: cell(k, dbt_value_text(f, *dec, mode())); break;
      }
    }
    end_line(start);
  }
};

// Reads a key value for field f from text into the field (db_form.h). False
// with *error when the text is not a value of the field's type.
bool parse_value(FormField* f, const std::string& text, std::string* error) {
  const std::string where = std::string("the value \"") + text + "\" for " + f->name;
  switch (db_parse_key_value(f, text)) {
    case DB_VALUE_OK: return true;
    case DB_VALUE_NOT_WHOLE: *error = where + " is not a whole number"; break;
    case DB_VALUE_NOT_NUMBER: *error = where + " is not a number"; break;
    case DB_VALUE_TOO_LONG:
      *error = where + " is longer than the field's " + std::to_string(f->length) + " characters";
      break;
    case DB_VALUE_NOT_DATE:
      *error = where + " is not a date (YYYY-MM-DD or " + (f->style == DATE_MDY ? "MM.DD.YY" : "DD.MM.YY") + ")";
      break;
    case DB_VALUE_NOT_FLAG: *error = where + " is not a flag text of the field"; break;
    case DB_VALUE_NOT_OPTION: *error = where + " is not one of the field's options"; break;
    default: *error = std::string("the key field ") + f->name + " has a type that makes no key"; break;
  }
  return false;
}


// Closes the database after a walk in key order that stopped with r: 0 when
// it ran to the end, else 1 with the reason.
int end_walk(const std::string& path, Database* db, int r, std::string* error) {
  db_close(db);
  if (r != DB_NONE && *db_read_reason() != '\0') {
    // A file that could not give a record (cut short by another program)
    // names itself.
    *error = db_read_reason();
    return 1;
  }
  if (r != DB_NONE) {
    dbt_explain_failure(path, path + ": reading in key order failed; dbtool check tells more", error);
    return 1;
  }
  return 0;
}

// Closes the database after the listing's stream refused a write (err).
int write_failed(Database* db, int err, std::string* error) {
  db_close(db);
  *error = std::string("standard output: ") + std::strerror(err);
  return 1;
}

}  // namespace

void dbt_explain_failure(const std::string& path, const std::string& fallback, std::string* error) {
  DbtFiles f;
  if (dbt_read_files(path, &f, error) != 0) return;
  Database keys;
  dbt_key_database(f, &keys);
  IdxCheckResult r{};
  if (idx_check_file(f.index_path.c_str(), &keys.key, &r) != 0)
    *error = f.index_path + ": the index tree is damaged (" + r.message + "); dbtool check tells more";
  else
    *error = fallback;
}

int dbt_lock_shared(const std::string& path, DbLockHold* hold, std::string* error) {
  // A replacement a crash interrupted is finished before the lock is held:
  // finishing it takes the exclusive lock, which this one would keep out.
  if (db_replace_finish(path.c_str(), error) != 0) return 1;
  std::string data_path, index_path;
  db_file_paths(path.c_str(), &data_path, &index_path);
  std::uint8_t why = DB_ERR_NONE;
  if (hold->take(index_path.c_str(), DB_LOCK_SHARED, &why) == 0 || why == DB_ERR_FAILED) return 0;
  *error = db_lock_message(path, why);
  return 1;
}

int dbt_open_database(const std::string& path, Form* form, Database* db, std::string* error) {
  DbLockHold hold;  // the headers are read under the lock too; db_open takes its own
  if (dbt_lock_shared(path, &hold, error) != 0) return 1;
  DbtFiles f;
  if (dbt_read_files(path, &f, error) != 0) return 1;
  if (db_open(db, form, path.c_str(), DB_OPEN_READ_ONLY) == 0) return 0;
  if (db->error == DB_ERR_LOCKED_WRITER || db->error == DB_ERR_LOCKED_READERS) {
    *error = db_lock_message(path, db->error);
    return 1;
  }
  // A save journal in the way (a save that did not end) says so itself.
  if (*db_open_reason() != '\0') {
    *error = db_open_reason();
    return 1;
  }
  dbt_explain_failure(path, path + ": cannot open the database for the form", error);
  return 1;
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

std::vector<const FormField*> dbt_stored_fields(const Form* form) {
  std::vector<const FormField*> v;
  for (int i = 0; i < form->field_count && i < FORM_MAX_FIELDS; ++i) {
    const FormField* f = form->fields[i];
    if (f && !(f->flags & FF_DISPLAY_ONLY) && f->type != FT_TEXT) v.push_back(f);
  }
  return v;
}

std::string dbt_field_name(const FormField* f, int k) {
  return f->name[0] ? std::string(f->name) : "FIELD" + std::to_string(k + 1);
}

std::string dbt_stored_text(const FormField* f) {
  std::string t = f->value.text ? std::string(f->value.text, strnlen(f->value.text, f->length)) : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::size_t dbt_fixed_text(double v, int decimals, char* out) {
  if (!std::isfinite(v) || decimals < 0) return 0;
  if (decimals <= 9) {
    // v is m * 2^e exactly; the text is the integer nearest m * 10^decimals
    // * 2^e (ties to even, as printf and to_chars round), its last
    // `decimals` digits after the point. Numbers whose scaled value passes
    // 2^64 are left to to_chars.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased == 0 ? fraction : fraction | std::uint64_t{1} << 52;
    const int e = biased == 0 ? -1074 : biased - 1075;
    std::uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    using U128 = unsigned __int128;
    const U128 n = static_cast<U128>(m) * scale;  // below 2^83
    U128 q = 0;
    bool fits = true;
    if (e >= 0) {
      fits = e <= 40 && (n >> (64 - e)) == 0;
      if (fits) q = n << e;
    } else if (-e < 128) {
      const int s = -e;
      q = n >> s;
      const U128 rest = n & ((U128{1} << s) - 1), half = U128{1} << (s - 1);
      if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }  // else below half of the last digit's unit: 0
    if (fits && (q >> 64) == 0) {
      char digits[24];
      const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(q));
      std::size_t len = static_cast<std::size_t>(r.ptr - digits);
      char* o = out;
      if (negative) *o++ = '-';
      const std::size_t d = static_cast<std::size_t>(decimals);
      if (len <= d) {  // "0." and leading zeros
        *o++ = '0';
        if (d > 0) *o++ = '.';
        for (std::size_t i = len; i < d; ++i) *o++ = '0';
        std::memcpy(o, digits, len);
        o += len;
      } else {
        std::memcpy(o, digits, len - d);
        o += len - d;
        if (d > 0) {
          *o++ = '.';
          std::memcpy(o, digits + len - d, d);
          o += d;
        }
      }
      return static_cast<std::size_t>(o - out);
    }
  }
  const auto r = std::to_chars(out, out + DBT_FIXED_MAX, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - out) : 0;
}

std::string dbt_number_text(const FormField* f) {
  if (f->type == FT_LONG) return std::to_string(f->value.lval);
  // "%.*f": dbt_fixed_text gives the same correctly rounded digits for
  // finite numbers; the rest go through printf itself.
  char digits[DBT_FIXED_MAX];
  if (const std::size_t n = dbt_fixed_text(f->value.dval, static_cast<int>(f->decimals), digits); n > 0)
    return std::string(digits, n);
  int n = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(f->decimals), f->value.dval);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(s.data(), s.size() + 1, "%.*f", static_cast<int>(f->decimals), f->value.dval);
  return s;
}

std::string dbt_value_text(const FormField* f, DbtDecoder& dec, DbtTextMode mode) {
  switch (f->type) {
    case FT_LONG:
    case FT_DOUBLE: return dbt_number_text(f);
    case FT_STRING: return dbt_text(dec, dbt_stored_text(f), mode);
    case FT_DATE: return dbt_iso_date(f->value.date);
    case FT_CHOICE: return dbt_text(dec, choice_item(f->value.choice - 1, '|', f->list), mode);
    default: {
      // Flags: the form's texts, cut to the field's width as the form shows them.
      std::string t = field_format(f);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return dbt_text(dec, t, mode);
    }
  }
}

int dbt_dump(const std::string& path, Form* form, const DbtListOptions& opt, std::string* out,
             std::string* error) {
  DbtDecoder dec;
  if (dec.open(opt.encoding, error) != 0) return 1;
  Database db;
  if (dbt_open_database(path, form, &db, error) != 0) return 1;
  Output o;
  o.to = opt.to;
  o.out = out;
  Listing list(form, opt, &dec, &o);
  list.header();
  int r = db_first_bytes(&db);
  while (r == 0 && o.error == 0) {
    if (form_from_record_unchecked(form, db.record_buffer) != 0) break;
    list.record(db.current_record);
    r = db_next_bytes(&db);
  }
  o.flush();
  if (o.error != 0) return write_failed(&db, o.error, error);
  return end_walk(path, &db, r, error);
}

int dbt_find(const std::string& path, Form* form, const std::vector<std::string>& values,
             const DbtListOptions& opt, std::string* out, std::string* error) {
  Database db;
  if (dbt_open_database(path, form, &db, error) != 0) return 1;
  // A few records from all over the data file: read one by one, not through
  // its mapping (which would bring in a run of pages around each).
  db_unmap_records(&db);
  int n = static_cast<int>(values.size());
  if (n == 0 || n > db.key.count) {
    *error = "give between 1 and " + std::to_string(db.key.count) + " key values";
    db_close(&db);
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    FormField* f = form->fields[db.key.fields[i].field - 1];
    // Texts are typed in UTF-8 and stored in the encoding.
    std::string value = values[i];
    if ((f->type == FT_STRING || f->type == FT_CHOICE) && dbt_encode(opt.encoding, values[i], &value, error) != 0) {
      db_close(&db);
      return 1;
    }
    if (!parse_value(f, value, error)) {
      db_close(&db);
      return 1;
    }
  }
  // The wanted key's first n parts, built and compared as db_find does.
  std::uint8_t want[DB_KEY_MAX], key[DB_KEY_MAX];
  const DbKeyDef leading = db_key_prefix(&db.key, n);
  db_build_key(&leading, form, want);

  DbtDecoder dec;
  if (dec.open(opt.encoding, error) != 0) {
    db_close(&db);
    return 1;
  }
  Output o;
  o.to = opt.to;
  o.out = out;
  Listing list(form, opt, &dec, &o);
  list.header();
  int r = db_find(&db, n);
  while (r == 0 && o.error == 0) {
    if (form_from_record_unchecked(form, db.record_buffer) != 0) break;
    db_build_key(&leading, form, key);
    if (db_key_compare(want, key, &leading) != 0) {
      r = DB_NONE;
      break;
    }
    list.record(db.current_record);
    r = db_next_bytes(&db);
  }
  o.flush();
  if (o.error != 0) return write_failed(&db, o.error, error);
  return end_walk(path, &db, r, error);
}
