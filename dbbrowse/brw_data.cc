// The data side of dbbrowse (browse.h): the form found and vetted as dbtool
// finds it (db_form.h), the database opened read only, the key order
// collected from the index once, records read by place, key values typed by
// the user read into the key fields (db_parse_key_value), and the seek to the first record at or
// after them (db_seek).
//
// Steps:
//   brw_open, brw_close, brw_go, brw_key_text, brw_key_field,
//   brw_set_key_value, brw_seek
//   static: collect_order, trimmed
#include <string>

#include "db/db_form.h"
#include "db/db_read.h"
#include "db/index.h"
#include "dbbrowse/browse.h"
#include "platform/hostfile.h"

namespace {

// Walks the index from its first entry and keeps the record numbers. False
// when the walk fails or an entry names a record the data file lacks or one
// named before.
bool collect_order(Browser* b) {
  Database& db = b->db;
  b->order.clear();
  b->place_of.assign(static_cast<std::size_t>(db.record_count), -1);
  int r = idx_first(db.index);
  while (r == 1) {
    std::int32_t rec = -1;
    if (idx_cursor_record(db.index, &rec) != 1) return false;
    if (rec < 0 || rec >= db.record_count || b->place_of[static_cast<std::size_t>(rec)] != -1) return false;
    b->place_of[static_cast<std::size_t>(rec)] = static_cast<std::int32_t>(b->order.size());
    b->order.push_back(rec);
    r = idx_next(db.index);
  }
  return r == -3;
}

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::size_t lead = t.find_first_not_of(' ');
  return lead == std::string::npos ? std::string() : t.substr(lead);
}

}  // namespace

int brw_open(Browser* b, const std::string& path, const std::string& form_name, std::string* error) {
  b->path = path;
  b->name = host_path_split(path).name;
  if (db_load_form(form_name, path, &b->form, error) != 0) return 1;
  if (db_open(&b->db, &b->form, path.c_str(), DB_OPEN_READ_ONLY) != 0) {
    *error = path + ": cannot open the database (dbtool check tells more)";
    form_free(&b->form);
    return 1;
  }
  if (!collect_order(b)) {
    *error = path + ": reading the index in key order failed (dbtool check tells more)";
    brw_close(b);
    return 1;
  }
  return 0;
}

void brw_close(Browser* b) {
  if (b->db.open) db_close(&b->db);
  if (b->form.state != FORM_EMPTY) form_free(&b->form);
  b->order.clear();
  b->place_of.clear();
  b->place = -1;
}

int brw_go(Browser* b, int place) {
  if (place < 0 || place >= brw_count(b)) return 1;
  if (db_read(&b->db, b->order[static_cast<std::size_t>(place)]) != 0) return 1;
  // The record as stored, even where a value breaks the form's limits.
  if (form_from_record_unchecked(&b->form, b->db.record_buffer) != 0) return 1;
  b->place = place;
  return 0;
}

const FormField* brw_key_field(const Browser* b, int part) {
  return b->form.fields[b->db.key.fields[part].field - 1];
}

std::string brw_key_text(const Browser* b, const char* sep) {
  std::string s;
  for (int j = 0; j < brw_key_count(b); ++j) {
    if (j) s += sep;
    s += trimmed(field_format(brw_key_field(b, j)));
  }
  return s;
}

int brw_set_key_value(Browser* b, int part, const std::string& text, std::string* error) {
  FormField* f = b->form.fields[b->db.key.fields[part].field - 1];
  switch (db_parse_key_value(f, text)) {
    case DB_VALUE_OK: return 0;
    case DB_VALUE_NOT_WHOLE: *error = "a whole number"; break;
    case DB_VALUE_NOT_NUMBER: *error = "a number"; break;
    case DB_VALUE_TOO_LONG: *error = "at most " + std::to_string(f->length) + " characters"; break;
    case DB_VALUE_NOT_DATE:
      *error = std::string("a date, ") + (f->style == DATE_MDY ? "MM.DD.YY" : "DD.MM.YY") + " or YYYY-MM-DD";
      break;
    case DB_VALUE_NOT_FLAG:
      *error = std::string("one of ") + flag_format(1, f->style, f->length) + " and " +
               flag_format(0, f->style, f->length);
      break;
    case DB_VALUE_NOT_OPTION: *error = "one of the field's options"; break;
    default: *error = "a value"; break;  // no other type makes a key (db_open refuses it)
  }
  return 1;
}

int brw_seek(Browser* b, int parts, int* place) {
  *place = -1;
  const int r = db_seek(&b->db, parts);
  if (r == DB_NONE) return 0;
  if (r != 0) return 1;
  const std::int32_t rec = b->db.current_record;
  if (rec < 0 || rec >= static_cast<std::int32_t>(b->place_of.size()) ||
      b->place_of[static_cast<std::size_t>(rec)] < 0)
    return 1;
  return brw_go(b, b->place_of[static_cast<std::size_t>(rec)]) == 0 ? (*place = b->place, 0) : 1;
}
