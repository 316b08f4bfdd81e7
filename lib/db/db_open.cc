// Reading a database back: opening the data and index files that db_create
// and db_append wrote (layouts in db_file.cc), reading records into the form,
// moving through them in key order with the index cursor, finding them by
// key, and a record-level delete that removes only the index entry.
//
// Nothing read from the files is trusted: the signatures (with the version
// digits of LIB_VERSION), the record length against the form, the record
// count against the data file's length (both headers read through
// db_header.h), the key names against the form's
// fields and the key size against the 200-byte limit are checked before the
// index is opened, and idx_open checks the tree header (the pages are
// checked as they are read, the whole tree before the first change of either
// file: db_tree_ready, which db_update, db_append and db_delete call). A record
// number taken from the index is read only when it lies below the record
// count.
//
// The index file is locked (db_lock.h) before anything of either file is
// read: the shared save lock for reading only, the writer lock for writing
// (and the exclusive save lock while an interrupted save is rolled back);
// every failure lets the locks go again. A writer takes the exclusive save
// lock before the first change of each save (db_save_lock) and the commit
// lets it go (db_save_unlock). A reader that steps (db_read_begin,
// db_read_end) holds the shared lock for each step only: its last look
// (the files' identities, lengths and times, the record count and the tree
// header's bytes) tells the next step whether a save was committed
// meanwhile, and then its cache, its mapping and its files are dropped and
// read again. A file time within TIME_MARGIN of the look counts as changed:
// file times are coarse, and a save right after the look may leave them
// as they were.
//
// Records are copied out of the data file's mapping through dbg_copy
// (db_guard.h): a file that another program cut short fails the read with
// db_read_reason() naming the file, instead of ending the program.
//
// Steps:
//   db_open, db_read, db_first, db_next, db_first_bytes, db_next_bytes,
//   db_unmap_records, db_current, db_find, db_delete, db_prefetch_cursor,
//   db_change_reason, db_read_reason, db_read_begin, db_read_end,
//   db_index_find, db_tree_ready, db_save_lock, db_save_unlock, db_look_free (db_int.h)
//   static: data_header_sound, key_names_sound, map_records,
//           read_bytes, read_cursor, ns, look_state, same_file, changed,
//           reload
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/bytes.h"
#include "db/db.h"
#include "db/db_journal.h"
#include "db/db_guard.h"
#include "db/db_header.h"
#include "db/db_int.h"
#include "db/db_io.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/db_replace.h"
#include "db/index.h"
#include "forms/form.h"

// What db_open keeps of a database: its paths, and for a reader what the
// end of its last step saw.
struct DbLook {
  std::string path, data_path, index_path;
  bool seen = false;                // a step's end filled what follows
  bool unmapped = false;            // db_unmap_records asked for pread
  struct stat data {}, index {};    // the files under the names
  timespec at{};                    // when (the wall clock, before the stat)
  std::int32_t count = 0;           // the data header's record count
  std::uint8_t head[64] = {};       // the first bytes of the tree header page
};

namespace {

std::string read_reason;  // db_read_reason

// The data file header (decoded by db_header.cc): signature, a count whose
// records the file holds, and a record length equal to the form's.
bool data_header_sound(int fd, int record_length, std::int32_t* count) {
  std::uint8_t h[DB_DATA_HEADER];
  if (!dbio_pread_all(fd, h, sizeof h, 0)) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  DbDataHeader header;
  if (!db_data_header_decode(std::span<const std::uint8_t>(h, sizeof h), st.st_size, &header).empty()) return false;
  if (header.record_length != record_length) return false;
  *count = header.record_count;
  return true;
}

// The index file's text header: signature, key names that are fields of the
// form (a blank name ends the list), key size within the limit. Fills the key
// definition of db. The names are vetted against the form alone, not by
// db_index_header_decode's rules for readers that show them.
bool key_names_sound(const std::string& path, Form* form, Database* db) {
  std::uint8_t h[DB_INDEX_HEADER];
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool got = dbio_pread_all(fd, h, sizeof h, 0);
  close(fd);
  if (!got) return false;
  const std::span<const std::uint8_t> bytes(h, sizeof h);
  if (!db_signature_problem(bytes, DB_INDEX_FILE).empty()) return false;
  int count = 0;
  int size = 0;
  bool ended = false;
  for (int j = 0; j < DB_MAX_KEY_FIELDS; ++j) {
    char name[DB_KEY_NAME_WIDTH + 1];
    const int len = db_index_key_entry(bytes, j, name);
    if (len == 0) {
      ended = true;
      continue;
    }
    if (ended || std::memchr(name, '\0', static_cast<std::size_t>(len)) != nullptr) return false;
    int field = form_find_field(form, name);
    if (field == 0) return false;
    const FormField* f = form->fields[field - 1];
    // FT_TEXT and invalid types make no key.
    if (f->type < FT_LONG || f->type > FT_CHOICE) return false;
    size += db_key_part_size(f->type, f->length);
    db->key.fields[j] = {static_cast<std::uint8_t>(field), f->type};
    ++count;
  }
  if (count == 0 || size > DB_KEY_MAX) return false;
  db->key.count = static_cast<std::uint8_t>(count);
  db->key.descending = zol::get_u16(bytes, 190);
  return true;
}

}  // namespace

void db_prefetch_cursor(Database* db) {
  if (!db || !db->open || !db->mapped) return;
  std::int32_t recs[128];
  const int n = idx_cursor_records(db->index, recs, 128);
  for (int i = 0; i < n; ++i) {
    if (recs[i] < 0 || recs[i] >= db->mapped_records) continue;
    const std::uint8_t* at = db->mapped + DB_DATA_HEADER + static_cast<std::size_t>(recs[i]) * db->record_length;
    for (std::size_t off = 0; off < db->record_length; off += 64) __builtin_prefetch(at + off);
    __builtin_prefetch(at + db->record_length - 1);
  }
}

namespace {

// Maps the data file's header and records for reading: a record is then a
// copy from memory instead of a system call each (records read in key order
// come from all over the file). Records appended later are read with pread.
// Without a mapping (none made, nothing to map) everything is read with
// pread. A mapped record that is no longer in the file (another program cut
// it) fails its guarded copy, as a pread past the end would.
void map_records(Database* db) {
  db->mapped = nullptr;
  db->mapped_records = 0;
  if (db->record_count <= 0 || db->record_length == 0) return;
  const std::size_t bytes = DB_DATA_HEADER + static_cast<std::size_t>(db->record_count) * db->record_length;
  void* m = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, db->data_file, 0);
  if (m == MAP_FAILED) return;
  db->mapped = static_cast<const std::uint8_t*>(m);
  db->mapped_records = db->record_count;
}

bool usable(const Database* db) { return db && db->open && db->form && db->form->state != FORM_EMPTY; }

// Record n's bytes into the record buffer, the form left alone: 0, or 1.
int read_bytes(Database* db, std::int32_t n) {
  if (!usable(db) || n < 0 || n >= db->record_count) return 1;
  // Records appended and not yet written go to the file first.
  if (!db->read_only && db_flush(db) != 0 && n >= db->record_count) return 1;
  off_t offset = DB_DATA_HEADER + static_cast<off_t>(n) * db->record_length;
  errno = 0;
  const bool got = n < db->mapped_records ? dbg_copy(db->record_buffer, db->mapped + offset, db->record_length)
                                          : dbio_pread_all(db->data_file, db->record_buffer, db->record_length, offset);
  if (got) return 0;
  const std::string file = db->look ? db->look->data_path : std::string("the data file");
  read_reason = file + ": record " + std::to_string(n + 1) + " cannot be read: " +
                (errno != 0 ? std::strerror(errno) : "the file was cut short while open");
  return 1;
}

// Reads the record at the index cursor: 0, DB_NONE past the end, 1. With
// ahead, the records after it in its leaf are asked for too (a new leaf, or
// the first record of a walk). Without to_form only its bytes are read.
int read_cursor(Database* db, bool ahead = false, bool to_form = true) {
  if (ahead) db_prefetch_cursor(db);
  std::int32_t rec;
  int r = idx_cursor_record(db->index, &rec);
  if (r == -3) return DB_NONE;
  if (r != 1) return 1;
  if (to_form) return db_read(db, rec);
  if (read_bytes(db, rec) != 0) return 1;
  db->current_record = rec;
  return 0;
}

std::string open_reason;  // why the last db_open refused, when it can tell

}  // namespace

const char* db_open_reason() { return open_reason.c_str(); }

namespace {
std::string change_reason;  // why the last change refused, when it can tell
}  // namespace

const char* db_change_reason() { return change_reason.c_str(); }

int db_tree_ready(Database* db) {
  if (!change_reason.empty()) change_reason.clear();
  if (db->index && db->index->tree && db->index->tree->verified) return 0;
  IdxCheckResult res{};
  if (idx_verify(db->index, &res) == 1) return 0;
  std::string where;
  if (res.rule != IDX_CHECK_OK) {
    where = "page " + std::to_string(res.page) + (res.slot >= 0 ? " slot " + std::to_string(res.slot) : "") +
            ": rule " + std::to_string(res.rule) + " broken: " + res.message;
  }
  const std::string file = db->index && db->index->tree && db->index->tree->path ? db->index->tree->path : "";
  change_reason = (file.empty() ? std::string() : file + ": ") + "the index tree is damaged" +
                  (where.empty() ? std::string() : " (" + where + ")") + "; nothing was written";
  return 1;
}

int db_open(Database* db, Form* form, const char* path, int mode) {
  open_reason.clear();
  read_reason.clear();
  if (!db) return 1;
  std::memset(db, 0, sizeof *db);
  db->data_file = -1;
  db->lock_file = -1;
  db->error = DB_ERR_FAILED;
  if (!form || form->state == FORM_EMPTY || !path) return 1;
  int length = form_record_size(form);
  if (length < 0) return 1;
  std::string data_path, index_path;
  db_file_paths(path, &data_path, &index_path);
  const bool read_only = mode == DB_OPEN_READ_ONLY;

  // A replacement of the files that a crash interrupted is finished first.
  if (db_replace_finish(path, &open_reason) != 0) return 1;
  // The lock comes first: nothing is read (or rolled back) while another
  // program writes, and a writer reads nothing that readers have open.
  const int lock = db_lock_index(index_path.c_str(), read_only ? DB_LOCK_SHARED : DB_LOCK_WRITER, &db->error);
  if (lock < 0) {
    open_reason = db_lock_message(path, db->error);
    return 1;
  }
  // A writer rolls an interrupted save back under the exclusive save lock,
  // so that no reader's step sees it half done.
  bool saving = false;
  if (struct stat js; !read_only && lstat(jrn_path(data_path).c_str(), &js) == 0) {
    if (db_lock_save(lock, &db->error) != 0) {
      open_reason = db_lock_message(path, db->error);
      close(lock);
      return 1;
    }
    saving = true;
  }
  db->error = DB_ERR_FAILED;
  int fd = -1;
  auto fail = [&]() {
    std::free(db->record_buffer);
    db->record_buffer = nullptr;
    if (fd >= 0) close(fd);
    db->data_file = -1;
    close(lock);
    return 1;
  };
  // A save that did not end is rolled back before anything is read (a
  // reader's lock did it already where it could).
  if (jrn_recover(data_path, index_path, read_only, &open_reason) != 0) {
    if (read_only && *db_lock_recover_reason() != '\0') open_reason = db_lock_recover_reason();
    return fail();
  }
  if (saving) db_lock_save_end(lock);

  db->form = form;
  db->record_length = static_cast<std::uint16_t>(length);
  db->key.compare_flags = DB_CMP_TRAILING_BLANKS;
  db->current_record = -1;
  if (!key_names_sound(index_path, form, db)) return fail();

  fd = open(data_path.c_str(), read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) return fail();
  std::int32_t count = 0;
  if (!data_header_sound(fd, length, &count)) return fail();
  db->record_buffer = static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1));
  if (!db->record_buffer) return fail();
  db->data_file = fd;
  db->record_count = count;
  db->index = idx_open(index_path.c_str(), &db->key, read_only);
  if (!db->index) return fail();
  db->read_only = read_only ? 1 : 0;
  if (!read_only && !jrn_attach(db, data_path)) {
    idx_close(db->index);
    db->index = nullptr;
    return fail();
  }
  db->look = new (std::nothrow) DbLook;
  if (!db->look) {
    idx_close(db->index);
    db->index = nullptr;
    jrn_detach(db);
    return fail();
  }
  db->look->path = path;
  db->look->data_path = data_path;
  db->look->index_path = index_path;
  map_records(db);
  db->lock_file = lock;
  db->error = DB_ERR_NONE;
  db->open = 1;
  return 0;
}

int db_read(Database* db, std::int32_t n) {
  if (read_bytes(db, n) != 0) return 1;
  if (form_from_record(db->form, db->record_buffer) != 0) return 1;
  db->current_record = n;
  return 0;
}

int db_first(Database* db) {
  if (!usable(db)) return 1;
  int r = idx_first(db->index);
  if (r == -3) return DB_NONE;
  if (r != 1) return 1;
  return read_cursor(db, true);
}

int db_next(Database* db) {
  if (!usable(db)) return 1;
  int r = idx_next(db->index);
  if (r == -3) return DB_NONE;
  if (r != 1) return 1;
  return read_cursor(db, db->index->cursor_slot == 0);
}

int db_first_bytes(Database* db) {
  if (!usable(db)) return 1;
  int r = idx_first(db->index);
  if (r == -3) return DB_NONE;
  if (r != 1) return 1;
  return read_cursor(db, true, false);
}

int db_next_bytes(Database* db) {
  if (!usable(db)) return 1;
  int r = idx_next(db->index);
  if (r == -3) return DB_NONE;
  if (r != 1) return 1;
  return read_cursor(db, db->index->cursor_slot == 0, false);
}

void db_unmap_records(Database* db) {
  if (db && db->look) db->look->unmapped = true;
  if (!db || !db->mapped) return;
  munmap(const_cast<std::uint8_t*>(db->mapped),
         DB_DATA_HEADER + static_cast<std::size_t>(db->mapped_records) * db->record_length);
  db->mapped = nullptr;
  db->mapped_records = 0;
}

int db_current(Database* db) {
  if (!usable(db)) return 1;
  return read_cursor(db);
}

int db_index_find(Database* db, const std::uint8_t* key, DbKeyDef* def, std::int32_t* record) {
  void* const own = db->index->user;
  db->index->user = def;
  const int r = idx_find(db->index, key, record);
  db->index->user = own;
  return r;
}

int db_find(Database* db, int fields) {
  if (!usable(db) || fields < 0) return 1;
  std::uint8_t key[DB_KEY_MAX];
  // Only the leading fields take part in building and comparing, as in the
  // unique test of db_append.
  DbKeyDef leading = db_key_prefix(&db->key, fields);
  db_build_key(&leading, db->form, key);
  std::int32_t rec;
  int r = db_index_find(db, key, &leading, &rec);
  if (r == 3 || r == -3) return DB_NONE;
  if (r != 2) return 1;
  return db_read(db, rec);
}

int db_delete(Database* db, std::int32_t n) {
  if (!usable(db) || db->read_only || db_tree_ready(db) != 0 || db_read(db, n) != 0) return 1;
  if (db_save_lock(db) != 0) return 1;  // before the first change
  // The key of the record as stored, as its entry was made: a stored value
  // the form refuses would leave the form's previous one in the key.
  if (form_from_record_unchecked(db->form, db->record_buffer) != 0) return 1;
  std::uint8_t key[DB_KEY_MAX];
  db_build_key(&db->key, db->form, key);
  if (idx_delete(db->index, key, n) != 1) return 1;
  jrn_changed(db);
  return 0;
}

const char* db_read_reason() { return read_reason.c_str(); }

int db_save_lock(Database* db) {
  if (!db || !db->journal || db->saving) return 0;
  std::uint8_t why = DB_ERR_NONE;
  if (db_lock_save(db->lock_file, &why) != 0) {
    db->error = why;
    return 1;
  }
  db->saving = 1;
  return 0;
}

void db_save_unlock(Database* db) {
  if (!db || !db->saving) return;
  db_lock_save_end(db->lock_file);
  db->saving = 0;
}

void db_look_free(Database* db) {
  delete db->look;
  db->look = nullptr;
}

namespace {

// A file time within this much of a look counts as a change: a save right
// after the look may leave coarse file times as they were (ext4 keeps a
// clock tick, older file systems a second or two).
constexpr std::int64_t TIME_MARGIN_NS = 2'000'000'000;

std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The data header's record count and the tree header page's first bytes.
bool look_state(int data, int index, std::int32_t* count, std::uint8_t* head) {
  std::uint8_t c[4];
  if (!dbio_pread_all(data, c, sizeof c, 58)) return false;
  *count = static_cast<std::int32_t>(zol::get_u32(std::span<const std::uint8_t>(c, 4), 0));
  return dbio_pread_all(index, head, sizeof DbLook::head, DB_INDEX_HEADER);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && ns(a.st_mtim) == ns(b.st_mtim) &&
         ns(a.st_ctim) == ns(b.st_ctim);
}

// Whether a save may have been committed since the last look (db->lock_file
// is the index file under its name, locked shared).
bool changed(Database* db) {
  const DbLook* l = db->look;
  if (!l->seen) return true;
  struct stat d, i;
  if (stat(l->data_path.c_str(), &d) != 0 || fstat(db->lock_file, &i) != 0) return true;
  if (!same_file(d, l->data) || !same_file(i, l->index)) return true;
  const std::int64_t at = ns(l->at);
  for (const timespec& t : {d.st_mtim, d.st_ctim, i.st_mtim, i.st_ctim})
    if (ns(t) + TIME_MARGIN_NS >= at) return true;
  std::int32_t count = 0;
  std::uint8_t head[sizeof DbLook::head];
  if (!look_state(db->data_file, db->lock_file, &count, head)) return true;
  return count != l->count || std::memcmp(head, l->head, sizeof head) != 0;
}

// Drops the reader's index (its cached pages), mapping and data file and
// opens them again as db_open does: 0, or 1 with db_read_reason() (the
// database is then closed but for its lock, which db_close lets go).
int reload(Database* db) {
  DbLook* l = db->look;
  if (db->index) idx_close(db->index);
  db->index = nullptr;
  const bool unmapped = l->unmapped;
  db_unmap_records(db);
  l->unmapped = unmapped;
  if (db->data_file >= 0) close(db->data_file);
  db->data_file = -1;
  std::int32_t count = 0;
  int fd = -1;
  if (!key_names_sound(l->index_path, db->form, db)) {
    read_reason = l->index_path + ": changed by another program and no longer the form's index (dbtool check tells more)";
  } else if ((fd = open(l->data_path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
    read_reason = l->data_path + ": " + std::strerror(errno);
  } else if (!data_header_sound(fd, db->record_length, &count)) {
    read_reason = l->data_path + ": changed by another program: its header or its length is not sound (dbtool check tells more)";
  } else {
    db->data_file = fd;
    db->record_count = count;
    db->index = idx_open(l->index_path.c_str(), &db->key, true);
    if (db->index) {
      if (!unmapped) map_records(db);
      return 0;
    }
    read_reason = l->index_path + ": changed by another program and cannot be opened again (dbtool check tells more)";
  }
  if (fd >= 0) close(fd);
  db->data_file = -1;
  std::free(db->record_buffer);
  db->record_buffer = nullptr;
  close(db->lock_file);
  db->lock_file = -1;
  db_look_free(db);
  db->open = 0;
  return 1;
}

}  // namespace

int db_read_begin(Database* db) {
  read_reason.clear();
  if (!db || !db->open || !db->look) return 1;
  if (!db->read_only || db->lock_file >= 0) return 0;  // a writer, or a step not ended
  DbLook* l = db->look;
  std::uint8_t why = DB_ERR_NONE;
  const int fd = db_lock_index(l->index_path.c_str(), DB_LOCK_SHARED, &why);
  if (fd < 0) {
    db->error = why;
    read_reason = why != DB_ERR_FAILED ? db_lock_message(l->path, why) : l->index_path + ": " + std::strerror(errno);
    return 1;
  }
  db->lock_file = fd;
  std::string reason;
  if (jrn_recover(l->data_path, l->index_path, true, &reason) != 0) {
    read_reason = *db_lock_recover_reason() != '\0' ? db_lock_recover_reason() : reason;
    close(fd);
    db->lock_file = -1;
    return 1;
  }
  if (!changed(db)) return 0;
  return reload(db) == 0 ? DB_CHANGED : 1;
}

void db_read_end(Database* db) {
  if (!db || !db->open || !db->read_only || !db->look || db->lock_file < 0) return;
  DbLook* l = db->look;
  clock_gettime(CLOCK_REALTIME, &l->at);
  l->seen = fstat(db->data_file, &l->data) == 0 && fstat(db->lock_file, &l->index) == 0 &&
            look_state(db->data_file, db->lock_file, &l->count, l->head);
  close(db->lock_file);  // the shared lock goes with it
  db->lock_file = -1;
}
