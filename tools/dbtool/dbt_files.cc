// Reading the two file headers of a database for display and for the checks
// that come before the tree (read and decoded by lib/db: db_form.h and, for
// page 0, idx_page.h), and the info command. Every file is opened for
// reading only.
//
// Steps:
//   dbt_read_files, dbt_key_database, dbt_info
//   static: key_list, percent, type_name, form_lines
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_form.h"
#include "db/idx_check_file.h"
#include "platform/hostfile.h"
#include "tools/dbtool/dbt_internal.h"
#include "tools/dbtool/dbtool.h"

namespace {

// Bit j of the descending mask belongs to key field j, counted from 0: with the names CITY and QTY
// and a mask of 2 the text is "CITY, QTY (descending)".
std::string key_list(const DbtFiles& f) {
  std::string s;
  for (int j = 0; j < f.index.key_count; ++j) {
    if (j) s += ", ";
    s += dbt_to_utf8(f.index.key_names[j]);
    if ((f.index.descending >> j) & 1) s += " (descending)";
  }
  return s;
}

// A whole of 0, as for a tree without leaves, gives "0.0%" instead of a division by zero.
std::string percent(double part, double whole) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
  return buf;
}

const char* type_name(FieldType t) {
  switch (t) {
    case FT_LONG: return "whole";
    case FT_DOUBLE: return "decimal";
    case FT_STRING: return "text";
    case FT_DATE: return "date";
    case FT_FLAG: return "flag";
    case FT_CHOICE: return "choice";
    default: return "?";
  }
}

// The form's stored fields in record order, one line each: name, type,
// length, decimals (decimal numbers), key position and direction.
void form_lines(const DbtFiles& f, const Form* form, DbtDecoder& dec, std::string* out) {
  std::string& o = *out;
  int stored = 0;
  // The bound by FORM_MAX_FIELDS keeps the index inside the form's field array whatever
  // field_count says. The test for a stored field must stay the same as in the second loop, or the
  // count in the heading disagrees with the rows below it.
  for (int i = 0; i < form->field_count && i < FORM_MAX_FIELDS; ++i) {
    const FormField* field = form->fields[i];
    if (field && !(field->flags & FF_DISPLAY_ONLY) && field->type != FT_TEXT) ++stored;
  }
  o += "form         " + std::to_string(stored) + (stored == 1 ? " stored field" : " stored fields") +
       ", records of " + std::to_string(form_record_size(form)) + " bytes\n";
  o += "  field      type     length decimals key\n";
  for (int i = 0; i < form->field_count && i < FORM_MAX_FIELDS; ++i) {
    const FormField* field = form->fields[i];
    if (!field || (field->flags & FF_DISPLAY_ONLY) || field->type == FT_TEXT) continue;
    std::string key;
    // form_find_field is compared with i + 1 because it numbers fields from 1. The position shown
    // also counts from 1, so the second key field with its bit set reads "2 descending".
    for (int j = 0; j < f.index.key_count; ++j)
      if (form_find_field(form, f.index.key_names[j]) == i + 1) {
        key = std::to_string(j + 1) + ((f.index.descending >> j) & 1 ? " descending" : "");
        break;
      }
    std::string name = dbt_text(dec, field->name, DBT_SHOWN);
    char line[160];
    // A longer name is not cut to its ten columns but pushes the rest of its row to the right;
    // snprintf cuts the row only at the buffer's size.
    std::snprintf(line, sizeof line, "  %-10s %-8s %6d ", name.c_str(), type_name(field->type),
                  field->type == FT_DATE ? 8 : static_cast<int>(field->length));
    std::string s = line;
    if (field->type == FT_DOUBLE) {
      char dec_text[16];
      std::snprintf(dec_text, sizeof dec_text, "%8d", static_cast<int>(field->decimals));
      s += dec_text;
    } else {
      // Eight blanks, as wide as the decimals column, keep the key column aligned.
      s += "        ";
    }
    s += " " + key;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    o += s + "\n";
  }
}

}  // namespace

// Success does not promise a tree header: an index file too short to hold one still returns 0,
// with tree_header false and tree left at its initial value. Callers test tree_header before they
// rely on tree.
int dbt_read_files(const std::string& path, DbtFiles* f, std::string* error) {
  *f = DbtFiles{};
  if (db_read_headers(path, f, error, DB_INDEX_HEADER + HDR_FIELDS) != 0) return 1;
  if (f->index_bytes.size() >= static_cast<std::size_t>(DB_INDEX_HEADER + HDR_FIELDS)) {
    f->tree_header = true;
    f->tree = header_decode(f->index_bytes.data() + DB_INDEX_HEADER);
  }
  return 0;
}

// Fills in a Database from the headers alone, with no file, form or index open. That is enough for
// idx_check_file, and a caller that walks the entries sets index itself. The descriptors are set
// to -1 after the memset because 0 is a valid descriptor.
void dbt_key_database(const DbtFiles& f, Database* db) {
  std::memset(db, 0, sizeof *db);
  db->data_file = -1;
  db->lock_file = -1;
  db->current_record = -1;
  db->key.count = static_cast<std::uint8_t>(f.index.key_count);
  db->key.descending = f.index.descending;
  db->key.compare_flags = DB_CMP_TRAILING_BLANKS;
  db->record_length = f.data.record_length;
  db->record_count = f.data.record_count;
}

// The report is appended to *out as it is gathered, so a failure after the headers returns 1 with
// the earlier lines already in *out.
int dbt_info(const std::string& path, std::string* out, std::string* error, const DbtInfoOptions& opt) {
  // Declared at function level so that the shared lock covers both the header reads and the later
  // tree check.
  DbLockHold hold;
  if (dbt_lock_shared(path, &hold, error) != 0) return 1;
  DbtFiles f;
  if (dbt_read_files(path, &f, error) != 0) return 1;
  std::string& o = *out;
  o += "data file    " + f.data_path + " (" + std::to_string(f.data_size) + " bytes)\n";
  o += "  version    " + std::to_string(LIB_VERSION >> 4) + "." + std::to_string(LIB_VERSION & 0x0F) + "\n";
  o += "  records    " + std::to_string(f.data.record_count) + " of " + std::to_string(f.data.record_length) +
       " bytes\n";
  // The cast makes the product 64 bits wide, so large tables do not overflow it. With 3 records of
  // 50 bytes and 160 bytes after the header, extra is 10.
  long long extra = f.data_size - DB_DATA_HEADER - static_cast<long long>(f.data.record_count) * f.data.record_length;
  if (extra > 0)
    o += "  note       " + std::to_string(extra) +
         " bytes after the last counted record: the database is incomplete\n";
  o += "index file   " + f.index_path + " (" + std::to_string(f.index_size) + " bytes)\n";
  o += "  key        " + key_list(f) + "\n";
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%04X", f.index.descending);
  o += std::string("  descending ") + mask + "\n";
  if (!f.tree_header) {
    *error = f.index_path + ": no tree header";
    return 1;
  }
  o += "  page size  " + std::to_string(f.tree.page_size) + "\n";
  o += "  height     " + std::to_string(f.tree.height) + "\n";
  o += "  pages      " + std::to_string(f.tree.last_page) + " (root " + std::to_string(f.tree.root) +
       ", first leaf " + std::to_string(f.tree.first_leaf) + ", last leaf " + std::to_string(f.tree.last_leaf) +
       ", free list " + std::to_string(f.tree.free_head) + ")\n";

  Database keys;
  dbt_key_database(f, &keys);
  IdxCheckResult r{};
  // Negative results (the tree cannot be read) and positive ones (a broken rule) share one message
  // here; dbt_check tells them apart. The counts in r are printed only after a result of 0.
  int rule = idx_check_file(f.index_path.c_str(), &keys.key, &r);
  if (rule != 0) {
    *error = f.index_path + ": the index tree is damaged (" + r.message + "); dbtool check tells more";
    return 1;
  }
  o += "  entries    " + std::to_string(r.entries) + "\n";
  o += "  leaves     " + std::to_string(r.leaves) + ", internal pages " + std::to_string(r.internals) +
       ", free pages " + std::to_string(r.free_pages) + "\n";
  // Full pages are the measure, page overhead included: 3 leaves of 1024 bytes holding 1536 bytes
  // give 50.0%.
  double leaf_space = static_cast<double>(r.leaves) * f.tree.page_size;
  o += "  leaf fill  " + percent(static_cast<double>(r.leaf_bytes), leaf_space) + " (" +
       std::to_string(r.leaf_bytes) + " of " + std::to_string(static_cast<long long>(leaf_space)) +
       " bytes)\n";
  // A missing form is no failure: the report ends with the reason and returns 0.
  if (!opt.form) {
    o += "form         none: " + (opt.form_problem.empty() ? std::string("no form given") : opt.form_problem) + "\n";
    return 0;
  }
  // Opened only when there are field names to decode, so an unusable encoding goes unnoticed
  // without a form.
  DbtDecoder dec;
  if (dec.open(opt.encoding, error) != 0) return 1;
  form_lines(f, opt.form, dec, &o);
  return 0;
}
