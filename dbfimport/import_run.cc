// The import run: the key selection screen (title window, help window and
// the "Index Selection" menu), the creation of the database and the load
// loop with its record counter, and the same load for keys given in advance.
// The loop reads and converts the records; the appender (dbf_append.h)
// appends them to the database on its own thread. The database is made
// under temporary names (db_replace.h) and put in place by finish once it
// is closed and whole; a table that ends early or a record that is not
// where it should be stops the load and leaves no database (with
// --partial, where no database of the name exists, what was read). An
// older database of the name is locked for writing before anything is
// made, and stays locked until the new files are in its place; one that
// another program has open is left alone.
//
// Screen layout (80x25): the title window covers the screen; the help window
// stands at (25, 3), 55x22; the menu at (2, 3). During the load the title
// window shows "Fields loaded:" at (2, 2) and the counter at (6, 4) of its
// interior, written after every matched field of every record.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/db.h"
#include "db/db_lock.h"
#include "db/db_replace.h"
#include "db/index.h"
#include "dbfimport/dbf_append.h"
#include "dbfimport/dbf_cache.h"
#include "dbfimport/dbf_counter.h"
#include "dbfimport/dbf_record.h"
#include "dbfimport/dbf_store.h"
#include "dbfimport/import.h"
#include "screen/menu.h"
#include "screen/popup.h"
#include "screen/window.h"

namespace {

struct Screen;
void open_screen(Screen* s);
void show_warning();
bool select_keys(Menu* menu, DbfKeySelection* sel);
bool load(ImportJob* job, const char* const* keys, Window* title, std::FILE* progress,
          Database* db, DbReplacement* files, ImportOutcome* out);
std::string check_key(const Form* form, const char* const* keys);

// The records the table can hold: its header's count, but no more than the
// bytes after the header make, so that a damaged count does not size the
// index cache for records that are not there.
std::int64_t records_in_file(const ImportJob* job) {
  std::int64_t records = job->table.record_count;
  struct stat st;
  const std::int64_t slot = job->table.record_length + 1;  // with the deletion flag
  if (fstat(fileno(job->dbf), &st) == 0 && st.st_size >= job->table.header_length)
    records = std::min<std::int64_t>(records, (st.st_size - job->table.header_length) / slot);
  return records;
}
void finish(ImportJob* job, Database* db, DbReplacement* files, ImportOutcome* out);

// Records first to last of the table are not in the database: joined to the
// gap before when they follow it.
void note_missing(ImportOutcome* out, std::int64_t first, std::int64_t last) {
  if (last < first) return;
  if (!out->missing.empty() && out->missing.back().last + 1 == first) out->missing.back().last = last;
  else out->missing.push_back({first, last});
}

const char* const kHelp[12] = {
    "Click on each field required as part of the database\n",
    "key. Double click ('*' appears) makes the field be a\n",
    "descending sort order field.  Note that field 1 is\n",
    "the primary field in the key.  More than 16 fields\n",
    "or fewer than 1 are not permitted.\n\n",
    "Each field appears in the menu as it is defined in\n",
    "the dBASE database.  Note that MEMO fields are not\n",
    "selectable as index fields for obvious reasons.\n",
    "For each field, the type, length and floating point\n",
    "precision (where appropriate) appears adjacent to\n",
    "the field name.\n\n",
    "  Press PgUp to accept the selection or ESC to abort\n",
};

struct Screen {
  Window title{};
  Window help{};
};

void open_title(Window* title) {
  win_open(title, 1, 1, 80, 25, "dBASE III to ZOL Database Import", scr_attr(10, 1),
           scr_attr(15, 1), scr_attr(15, 1), BOX_DOUBLE);
}

void open_screen(Screen* s) {
  open_title(&s->title);
  win_open(&s->help, 25, 3, 55, 22, "", scr_attr(10, 1), scr_attr(10, 1), scr_attr(0, 1),
           BOX_SINGLE);
  for (const char* line : kHelp) win_printf(&s->help, "%s", line);
}

void show_warning() {
  Popup p{};
  popup_open(&p, "Warning!", scr_attr(0, 3), scr_attr(0, 3), scr_attr(14, 3), BOX_SINGLE);
  popup_printf(&p, "You must define at least one field for");
  popup_printf(&p, "the key for the file to be an indexed");
  popup_printf(&p, "database file.");
  popup_show(&p, 20, 10);
  popup_close(&p);
}

// Runs the menu until PgUp with at least one key (true) or a confirmed Esc
// (false). Ctrl+C asks the same question as Esc, as users expect of it.
bool select_keys(Menu* menu, DbfKeySelection* sel) {
  for (;;) {
    const int k = menu_run(menu);
    if (k == -1 || k == -64) {
      if (confirm_yn(22, 11, scr_attr(0, 3), scr_attr(14, 3),
                     "Are you sure you wish to quit (Y/N)?"))
        return false;
    } else if (k == -2) {
      if (dbf_keys_count(*sel) > 0) return true;
      show_warning();
    } else if (k > 0) {
      const std::uint32_t changed = dbf_keys_pick(sel, k);
      for (int i = 0; i < sel->count; ++i)
        if (changed & (1u << i)) menu_set_item(menu, i + 1, 1);
    } else if (k == 0) {
      return false;  // the menu could not be shown: nothing to choose from
    }
  }
}

// Why the key cannot make a database with this form, or "": every key name
// (less a trailing '^') must name a form field that holds values, and the
// key must fit the engine's limit.
std::string check_key(const Form* form, const char* const* keys) {
  char line[256];
  std::string names;
  for (int i = 0; keys[i]; ++i) {
    char name[DBF_KEY_NAME];
    std::snprintf(name, sizeof name, "%s", keys[i]);
    const std::size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == '^') name[n - 1] = 0;
    const int field = form_find_field(form, name);
    if (field == 0) {
      std::snprintf(line, sizeof line, "The key field %s is not a field of the ZOL form.\n",
                    dbf_escape_bytes(name).c_str());
      return line;
    }
    if (!import_field_takes_values(form, field)) {
      std::snprintf(line, sizeof line,
                    "The key field %s is display-only in the ZOL form, so it holds no values.\n",
                    dbf_escape_bytes(name).c_str());
      return line;
    }
    names += (i ? ", " : "") + dbf_escape_bytes(keys[i]);
  }
  const int size = dbf_key_size_max(form, keys);
  if (size > DB_KEY_MAX) {
    std::snprintf(line, sizeof line, "The key %s is %d bytes long; a key may be at most %d bytes.\n",
                  names.c_str(), size, DB_KEY_MAX);
    return line;
  }
  return "";
}

// Creates the database under temporary names and loads every record into
// it; the database is left open (true) for finish after the screen, or not
// made (false, nothing left).
bool load(ImportJob* job, const char* const* keys, Window* title, std::FILE* progress,
          Database* db, DbReplacement* files, ImportOutcome* out) {
  if (title) {
    win_goto(title, 2, 2);
    win_printf(title, "Fields loaded:");
  }
  out->refusal = check_key(job->form, keys);
  if (!out->refusal.empty()) {
    out->create_failed = true;
    return false;
  }
  int buffers = dbf_cache_buffers(records_in_file(job), dbf_key_size_max(job->form, keys), dbf_machine_memory());
  if (const char* e = std::getenv("DBFIMPORT_CACHE_BUFFERS")) {
    const int n = std::atoi(e);
    if (n > 0) buffers = n;
  }
  idx_init(buffers, 1024);
  std::uint8_t lock_error = DB_ERR_NONE;
  if (db_replace_lock(job->db_name, files, &lock_error) != 0) {
    out->locked = db_lock_message(job->db_name, lock_error);
    if (out->locked.empty()) out->create_failed = true;
    out->reason = files->reason;
    return false;
  }
  struct stat st;
  out->older = files->target_lock.held() || lstat(files->data_path.c_str(), &st) == 0 ||
               lstat(files->index_path.c_str(), &st) == 0;
  if (!db_replace_reserve(job->db_name, "dbfimport", files)) {
    out->reason = files->reason;
    db_replace_discard(files);
    out->create_failed = true;
    return false;
  }
  if (db_create(db, job->form, files->temp_base.c_str(), 0, keys) != 0) {
    db_replace_discard(files);
    out->create_failed = true;
    return false;
  }
  // The new index grows many pages at a time rather than one write per
  // page; it is cut to its pages when closed.
  db_grow_ahead(db);

  const DbfTable& t = job->table;
  static std::uint8_t buf[1 + 65536];
  DbfValue v;
  // Each record's key and bytes are made here and appended on the
  // appender's thread while the next records are read and converted; the
  // key definition is read from a copy made before the appender starts, as
  // the appending side owns the database record while it works.
  const DbKeyDef key_def = db->key;
  std::vector<std::uint8_t> record(db->record_length > 0 ? db->record_length : 1);
  std::uint8_t key[DB_KEY_MAX];
  DbfInitialValues initial;
  dbf_initial_save(*job->form, &initial);
  bool takes[DBF_LISTED_FIELDS];
  for (int i = 0; i < t.listed_count; ++i)
    takes[i] = t.fields[i].form_field != 0 && t.fields[i].type != DBF_UNUSABLE &&
               import_field_takes_values(job->form, t.fields[i].form_field);
  DbfAppender* appender = dbf_append_start(db);
  std::int32_t handed = 0;        // records packed and handed to the database
  std::int32_t not_appended = 0;  // of them, records the database did not take
  std::int32_t unpacked = 0;      // records that could not be packed
  for (std::uint32_t r = 0; r < t.record_count; ++r) {
    const DbfRecordResult got = dbf_read_record(job->dbf, t, buf);
    if (got == DBF_RECORD_END) {
      out->table_short = true;
      note_missing(out, std::int64_t{r} + 1, t.record_count);
      break;
    }
    if (got == DBF_RECORD_DAMAGED) {
      out->damaged_record = std::int64_t{r} + 1;
      note_missing(out, std::int64_t{r} + 1, t.record_count);
      break;
    }
    // The counter is written after every matched field; its text is the
    // same for the whole record, so it is formatted once.
    char counter[16];
    if (title) dbf_format_counter(static_cast<std::int32_t>(r + 1), counter);
    for (int i = 0; i < t.listed_count; ++i) {
      const DbfField& f = t.fields[i];
      if (f.form_field == 0 || f.type == DBF_UNUSABLE) continue;
      if (takes[i]) {
        dbf_convert_field(f, buf + 1, &v);
        FieldValue fv;
        // A value the field cannot take leaves it as in the first record,
        // not holding the previous record's value.
        ImportFieldTally& c = out->tally[i];
        const int made = dbf_store_value(&v, *job->form->fields[f.form_field - 1], &fv);
        if (made == 0) {
          if (c.skipped++ == 0) c.skipped_first = std::int64_t{r} + 1;
          dbf_initial_restore(job->form, initial, f.form_field);
        } else if (made == DBF_STORE_TOO_LARGE ||
                   form_set_value(job->form, f.form_field, &fv) != 0) {
          if (c.refused++ == 0) c.refused_first = std::int64_t{r} + 1;
          dbf_initial_restore(job->form, initial, f.form_field);
        }
      }
      if (title) {
        win_goto(title, 6, 4);
        win_puts(title, counter);
      }
    }
    if (job->form->state == FORM_EMPTY) {
      ++out->refused_records;  // what db_append refuses without a key
      note_missing(out, std::int64_t{r} + 1, std::int64_t{r} + 1);
    } else {
      const int key_length = db_build_key(&key_def, job->form, key);
      const bool made = form_to_record(job->form, record.data()) == 0;
      // A record that cannot be packed is refused; one that is not
      // appended otherwise met a failed write (or no memory).
      if (made) ++handed;
      else ++unpacked;
      if (!made) note_missing(out, std::int64_t{r} + 1, std::int64_t{r} + 1);
      if (appender) dbf_append_push(appender, key, key_length, made ? record.data() : nullptr);
      else if (db_append_bytes(db, key, key_length, made ? record.data() : nullptr) != 0 && made) ++not_appended;
    }
    ++out->loaded;
    if (progress && (r + 1) % 100000 == 0)
      std::fprintf(progress, "Fields loaded: %06lld of %lu\n", static_cast<long long>(r + 1),
                   static_cast<unsigned long>(t.record_count));
  }
  // Every refusal of the appender beyond the records that were not packed
  // is a record that could not be written.
  if (appender) not_appended = dbf_append_finish(appender) - unpacked;
  out->refused_records += unpacked;
  // A failed write drops the records that were waiting with the one that met
  // it: the count shows them.
  if (not_appended > 0 || db->record_count != handed - not_appended) out->write_failed = true;
  if (progress)
    std::fprintf(progress, "Fields loaded: %06lld of %lu\n", static_cast<long long>(out->loaded),
                 static_cast<unsigned long>(t.record_count));
  return true;
}

// After the screen: closes the database and puts it under its name when it is
// whole (the table read to its end without damage, every record stored,
// every write made), or, with --partial, when no database of that name
// exists and every write was made (the records read and stored, the rest
// named as missing); otherwise removes it, leaving any
// older database of that name byte for byte as it was. Makes the summary
// of a database put in place. The form is still loaded.
void finish(ImportJob* job, Database* db, DbReplacement* files, ImportOutcome* out) {
  // db_close fails only when a write fails: the records waiting, the index
  // pages, the record count. One that failed to write the index pages
  // leaves the database open for another try; its files are removed
  // below, so it is let go without one.
  if (db_close(db) != 0) {
    out->write_failed = true;
    if (db->open) db_abandon(db);
  }
  const bool whole = import_whole(*out);
  const bool partial = !whole && !out->write_failed && job->partial && !out->older;
  if (!whole && !partial) {
    db_replace_discard(files);
    return;
  }
  // A partial database never takes the place of one made meanwhile.
  files->onto_new_name = partial;
  if (db_replace_commit(files)) {
    out->in_place = true;
    out->set_aside = files->set_aside;
    out->summary = import_summary(*job, *out);
  } else {
    // The files could not be put in place: a database made meanwhile is
    // open in another program, or a rename failed.
    out->locked = db_lock_message(job->db_name, files->lock_error);
    if (out->locked.empty() && !partial) out->create_failed = true;
    out->reason = files->reason;
    db_replace_discard(files);
  }
}

}  // namespace

ImportOutcome import_interactive(ImportJob* job) {
  ImportOutcome out;
  DbfKeySelection sel;
  dbf_keys_init(&sel, job->table);

  Menu menu{};
  menu_create(&menu, "Index Selection", scr_attr(14, 5), scr_attr(14, 5), scr_attr(15, 5),
              scr_attr(0, 2), scr_attr(7, 5), MENU_EXIT_ESC | MENU_EXIT_PGUP | MENU_EXIT_CTRL_C,
              BOX_SINGLE, sel.list, 0);
  Screen s;
  open_screen(&s);
  for (int i = 0; i < sel.count; ++i)
    if (job->table.fields[i].type == DBF_UNUSABLE) menu_set_item(&menu, i + 1, 0);
  menu_show(&menu, 2, 3);

  const bool accepted = select_keys(&menu, &sel);
  menu_destroy(&menu);
  if (!accepted) {
    win_close(&s.help);
    win_close(&s.title);
    form_free(job->form);
    out.aborted = true;
    return out;
  }

  char names[DBF_MAX_KEYS][DBF_KEY_NAME];
  const char* keys[DBF_MAX_KEYS + 1];
  dbf_keys_names(sel, job->table, names, keys);
  Database db{};
  DbReplacement files;
  const bool made = load(job, keys, &s.title, nullptr, &db, &files, &out);
  win_close(&s.help);
  win_close(&s.title);
  if (made) finish(job, &db, &files, &out);
  form_free(job->form);
  return out;
}

ImportOutcome import_batch(ImportJob* job, const char* const* keys, bool show_screen,
                           std::FILE* progress) {
  ImportOutcome out;
  Window title{};
  if (show_screen) open_title(&title);
  Database db{};
  DbReplacement files;
  const bool made = load(job, keys, show_screen ? &title : nullptr,
                         show_screen ? nullptr : progress, &db, &files, &out);
  if (show_screen) win_close(&title);
  if (made) finish(job, &db, &files, &out);
  form_free(job->form);
  return out;
}
