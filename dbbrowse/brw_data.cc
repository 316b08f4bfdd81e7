// The data side of dbbrowse (browse.h): the form found and vetted as dbtool
// finds it (db_form.h), the database opened for writing when it can be
// written (refused while another program writes it: the locks of
// db_lock.h; for reading only when readers keep it from rolling back an
// interrupted save), a read-only browser's steps (the shared lock let go
// between the user's keys, the order collected again after a save
// elsewhere), the key order
// collected from the index once and kept right as records are saved, added
// and deleted, records read by place, key values typed by the user read
// into the key fields (db_parse_key_value), and the seek to the first
// record at or after them (db_seek).
//
// Steps:
//   brw_open, brw_close, brw_go, brw_key_text, brw_key_field,
//   brw_set_key_value, brw_seek, brw_save, brw_add, brw_delete,
//   brw_initial_values, brw_step_begin, brw_step_end
//   static: collect_order, trimmed, why_not_writable, key_of, entry_below,
//           settle, order_again, take_back
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "db/db_form.h"
#include "db/db_lock.h"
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

// Why the database's files cannot be written, or empty when they can: a
// save writes both files and makes a journal beside them, so the directory
// must take new files too.
std::string why_not_writable(const std::string& path) {
  std::string data, index;
  db_file_paths(path.c_str(), &data, &index);
  for (const std::string* f : {&data, &index})
    if (faccessat(AT_FDCWD, f->c_str(), W_OK, AT_EACCESS) != 0) return host_path_split(*f).name +
                                                                       host_path_split(*f).ext +
                                                                       " cannot be written";
  const PathParts parts = host_path_split(data);
  const std::string dir = parts.drive + parts.dir;
  if (faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "its directory takes no new files";
  return "";
}

// The key of record rec as the index holds it, built from the record's
// stored bytes in the second copy of the form, so that the form on the
// screen keeps its values. False when the record cannot be read.
bool key_of(Browser* b, std::int32_t rec, std::uint8_t* key) {
  Form* shown = b->db.form;
  b->db.form = &b->probe;
  const int r = db_read(&b->db, rec);
  b->db.form = shown;
  if (r != 0 || form_from_record_unchecked(&b->probe, b->db.record_buffer) != 0) return false;
  db_build_key(&b->db.key, &b->probe, key);
  return true;
}

// Whether the entry of record other lies below (key, rec) in the index's
// order: by key, then by record number. *ok goes false when other cannot be
// read.
bool entry_below(Browser* b, std::int32_t other, const std::uint8_t* key, std::int32_t rec, bool* ok) {
  std::uint8_t k[DB_KEY_MAX];
  if (!key_of(b, other, k)) {
    *ok = false;
    return false;
  }
  const int c = db_key_compare(k, key, &b->db.key);
  return c != 0 ? c < 0 : other < rec;
}

// Gives record rec, whose values the form holds, its place in the order:
// from is its place before the change, or -1 for a record new to the
// order. A binary search over the other records finds the place; only the
// records between the old place and the new one move. The new place, or -1
// when a record could not be read (the order is then as it was, less rec
// when it had a place).
int settle(Browser* b, std::int32_t rec, int from) {
  std::uint8_t key[DB_KEY_MAX];
  db_build_key(&b->db.key, &b->form, key);
  const int others = brw_count(b) - (from >= 0 ? 1 : 0);
  // The others in key order: place i of them is place i of the order, or
  // i + 1 from rec's own place on.
  auto other_at = [&](int i) { return b->order[static_cast<std::size_t>(from >= 0 && i >= from ? i + 1 : i)]; };
  int lo = 0, hi = others;  // the first of the others not below (key, rec)
  bool ok = true;
  while (lo < hi && ok) {
    const int mid = lo + (hi - lo) / 2;
    if (entry_below(b, other_at(mid), key, rec, &ok)) lo = mid + 1;
    else hi = mid;
  }
  auto at = [&](int i) { return b->order.begin() + i; };
  if (!ok) {
    if (from >= 0) {
      b->order.erase(at(from));
      b->place_of[static_cast<std::size_t>(rec)] = -1;
      for (int i = from; i < brw_count(b); ++i)
        b->place_of[static_cast<std::size_t>(b->order[static_cast<std::size_t>(i)])] = i;
    }
    return -1;
  }
  const int to = lo;
  int first = to, last = brw_count(b);  // places whose record changes: [first, last)
  if (from < 0) {
    if (b->place_of.size() <= static_cast<std::size_t>(rec)) b->place_of.resize(static_cast<std::size_t>(rec) + 1, -1);
    b->order.insert(at(to), rec);
    last = brw_count(b);
  } else if (to < from) {
    std::rotate(at(to), at(from), at(from + 1));
    last = from + 1;
  } else {
    std::rotate(at(from), at(from + 1), at(to + 1));
    first = from;
    last = to + 1;
  }
  for (int i = first; i < last; ++i)
    b->place_of[static_cast<std::size_t>(b->order[static_cast<std::size_t>(i)])] = i;
  return to;
}

// The order collected again from the index, which is the truth: after a
// change whose place could not be worked out, or after a failed save was
// taken back. rec's place, -1 when it has none (or the index cannot be
// walked).
int order_again(Browser* b, std::int32_t rec) {
  if (!collect_order(b)) return -1;
  return rec >= 0 && static_cast<std::size_t>(rec) < b->place_of.size() ? b->place_of[static_cast<std::size_t>(rec)]
                                                                        : -1;
}

// A save whose commit failed is taken back whole, so that no later commit
// (the next save, or the close at the end) writes what the user was told
// is not saved: the database is closed without saving and opened again,
// which rolls back what of the change reached the files. The form keeps
// the values it holds. When it cannot be opened again for writing, it is
// opened for reading (edits are then refused with the reason); when not
// even that, every later read fails.
void take_back(Browser* b) {
  std::vector<std::uint8_t> values(static_cast<std::size_t>(b->db.record_length) + 1, 0);
  const bool kept = form_to_record(&b->form, values.data()) == 0;
  const std::uint8_t unique = b->db.unique_prefix;  // not in the files: the caller's
  db_abandon(&b->db);
  b->db = Database{};
  if (db_open(&b->db, &b->form, b->path.c_str(), DB_OPEN_READ_WRITE) != 0) {
    b->db = Database{};
    b->read_only = true;
    b->read_only_why = "a save failed and it could not be opened again for writing";
    if (db_open(&b->db, &b->form, b->path.c_str(), DB_OPEN_READ_ONLY) != 0) b->db = Database{};
  }
  b->db.unique_prefix = unique;
  if (kept) form_from_record_unchecked(&b->form, values.data());
}

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  std::size_t lead = t.find_first_not_of(' ');
  return lead == std::string::npos ? std::string() : t.substr(lead);
}

}  // namespace

int brw_open(Browser* b, const std::string& path, const std::string& form_name, bool read_only,
             std::string* error) {
  b->path = path;
  b->name = host_path_split(path).name;
  // A save that did not end is rolled back before the form is vetted
  // against the headers, which may hold half of it; a journal that does
  // not belong to the files, or is damaged, refuses with what to do.
  if (!read_only && why_not_writable(path).empty() && db_finish_save(path, error) != 0) return 1;
  if (db_load_form(form_name, path, &b->form, error) != 0) return 1;
  // The values the form file gives, before any record is read into it; the
  // second copy of the form is made from the same image.
  b->initial.assign(static_cast<std::size_t>(form_record_size(&b->form)) + 1, 0);
  std::vector<std::uint8_t> image;
  if (form_to_record(&b->form, b->initial.data()) != 0 || form_save_image(&b->form, &image) != 0 ||
      form_load_image(&b->probe, image.data(), image.size()) != 0) {
    *error = path + ": the form cannot be copied";
    form_free(&b->form);
    return 1;
  }
  b->relative_dates.clear();
  for (int i = 0; i < b->form.field_count; ++i) {
    const FormField* f = b->form.fields[i];
    if (f->type == FT_DATE && f->date_code[2] >= DATE_CODE_YESTERDAY) b->relative_dates.push_back({i, f->date_code[2]});
  }
  b->read_only = read_only;
  b->read_only_why = read_only ? "--read-only was given" : why_not_writable(path);
  if (!b->read_only_why.empty()) b->read_only = true;
  int opened = db_open(&b->db, &b->form, path.c_str(), b->read_only ? DB_OPEN_READ_ONLY : DB_OPEN_READ_WRITE);
  if (opened != 0 && b->db.error == DB_ERR_LOCKED_READERS) {
    // Other programs read it: it is browsed as they do, for reading only.
    b->read_only = true;
    b->read_only_why = db_lock_message(path, b->db.error);
    opened = db_open(&b->db, &b->form, path.c_str(), DB_OPEN_READ_ONLY);
  }
  if (opened != 0) {
    // A lock or a save journal in the way says what it is (and, for a save
    // that did not end, how to finish it); else dbtool check tells what is
    // wrong.
    *error = db_lock_message(path, b->db.error);
    if (error->empty()) *error = db_open_reason();
    if (error->empty()) *error = path + ": cannot open the database (dbtool check tells more)";
    brw_close(b);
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
  if (b->probe.state != FORM_EMPTY) form_free(&b->probe);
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

int brw_save(Browser* b) {
  b->failed_why.clear();
  if (b->read_only) return BRW_READ_ONLY;
  if (b->place < 0 || b->place >= brw_count(b)) return BRW_FAILED;
  const std::int32_t rec = b->order[static_cast<std::size_t>(b->place)];
  const int r = db_update(&b->db, rec);
  if (r == DB_DUPLICATE) return BRW_DUPLICATE;
  if (r != 0) {
    b->failed_why = db_change_reason();
    return BRW_FAILED;
  }
  if (db_commit(&b->db) != 0) {
    take_back(b);
    b->place = order_again(b, rec);
    return BRW_FAILED;
  }
  const int to = settle(b, rec, b->place);
  b->place = to >= 0 ? to : order_again(b, rec);
  return BRW_DONE;
}

int brw_add(Browser* b) {
  b->failed_why.clear();
  if (b->read_only) return BRW_READ_ONLY;
  if (b->db.unique_prefix != 0) {
    // db_append refuses a taken unique prefix as any failure; asked first,
    // the user is told why.
    std::uint8_t key[DB_KEY_MAX];
    db_build_key(&b->db.key, &b->form, key);
    if (db_unique_taken(&b->db, key) == 1) return BRW_DUPLICATE;
  }
  const int r = db_append(&b->db);
  if (r == DB_DUPLICATE) return BRW_DUPLICATE;
  if (r != 0) {
    b->failed_why = db_change_reason();
    return BRW_FAILED;
  }
  const std::int32_t rec = b->db.record_count - 1;
  if (db_commit(&b->db) != 0) {
    take_back(b);
    order_again(b, -1);
    return BRW_FAILED;
  }
  const int to = settle(b, rec, -1);
  b->place = to >= 0 ? to : order_again(b, rec);
  return BRW_DONE;
}

int brw_delete(Browser* b) {
  b->failed_why.clear();
  if (b->read_only) return BRW_READ_ONLY;
  const int from = b->place;
  if (from < 0 || from >= brw_count(b)) return BRW_FAILED;
  const std::int32_t rec = b->order[static_cast<std::size_t>(from)];
  if (db_delete(&b->db, rec) != 0) {
    b->failed_why = db_change_reason();
    brw_go(b, from);  // the record as stored again in the form
    return BRW_FAILED;
  }
  b->order.erase(b->order.begin() + from);
  b->place_of[static_cast<std::size_t>(rec)] = -1;
  for (int i = from; i < brw_count(b); ++i)
    b->place_of[static_cast<std::size_t>(b->order[static_cast<std::size_t>(i)])] = i;
  const bool durable = db_commit(&b->db) == 0;
  if (!durable) {
    take_back(b);
    order_again(b, -1);
  }
  // The record that followed, or the one before at the end.
  const int next = std::min(from, brw_count(b) - 1);
  b->place = -1;
  if (next >= 0) brw_go(b, next);
  return durable ? BRW_DONE : BRW_FAILED;
}

void brw_initial_values(Browser* b) {
  form_from_record_unchecked(&b->form, b->initial.data());
  // TODAY and its neighbours are today's, not those of the day the form
  // was loaded.
  static const char* const kDays[] = {"YESTERDAY", "TODAY", "TOMORROW"};
  for (const auto& [i, code] : b->relative_dates) {
    FormField* f = b->form.fields[i];
    f->value.date = date_parse(kDays[code - DATE_CODE_YESTERDAY], f->style);
  }
}

int brw_step_begin(Browser* b, std::string* error) {
  if (!b->read_only || !b->db.open) return b->db.open ? 0 : (*error = b->path + ": cannot be read", 1);
  // What the form shows, to be found again.
  std::vector<std::uint8_t> shown(static_cast<std::size_t>(b->db.record_length) + 1, 0);
  const bool kept = b->place >= 0 && form_to_record(&b->form, shown.data()) == 0;
  const std::string key = kept ? brw_key_text(b, "\x1f") : std::string();
  const std::int32_t rec = kept ? b->order[static_cast<std::size_t>(b->place)] : -1;
  const int r = db_read_begin(&b->db);
  if (r == 0) return 0;
  if (r != DB_CHANGED) {
    *error = db_read_reason();
    if (error->empty()) *error = b->path + ": cannot be read";
    return 1;
  }
  b->place = -1;
  if (!collect_order(b)) {
    b->order.clear();
    b->place_of.clear();
    *error = b->path + ": reading the index in key order failed (dbtool check tells more)";
    return 1;
  }
  if (kept) {
    if (rec < static_cast<std::int32_t>(b->place_of.size()) && b->place_of[static_cast<std::size_t>(rec)] >= 0 &&
        brw_go(b, b->place_of[static_cast<std::size_t>(rec)]) == 0 && brw_key_text(b, "\x1f") == key)
      return BRW_STEP_CHANGED;
    b->place = -1;
    form_from_record_unchecked(&b->form, shown.data());
    int place = -1;
    if (brw_seek(b, 0, &place) == 0 && place >= 0) return BRW_STEP_CHANGED;
  }
  b->place = -1;
  if (brw_count(b) > 0) brw_go(b, kept ? brw_count(b) - 1 : 0);
  if (b->place < 0) form_from_record_unchecked(&b->form, b->initial.data());
  return BRW_STEP_CHANGED;
}

void brw_step_end(Browser* b) {
  if (b->read_only && b->db.open) db_read_end(&b->db);
}
