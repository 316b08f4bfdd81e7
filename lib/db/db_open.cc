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
// read: shared for reading only, exclusive for writing; every failure lets
// the lock go again.
//
// Steps:
//   db_open, db_read, db_first, db_next, db_first_bytes, db_next_bytes,
//   db_unmap_records, db_current, db_find, db_delete, db_prefetch_cursor,
//   db_change_reason, db_index_find, db_tree_ready (db_int.h)
//   static: read_at, data_header_sound, key_names_sound, map_records,
//           read_bytes, read_cursor
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "db/db.h"
#include "db/db_journal.h"
#include "db/db_header.h"
#include "db/db_int.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/db_replace.h"
#include "db/index.h"
#include "forms/form.h"

namespace {

// n bytes at offset; false unless all of them were read.
bool read_at(int fd, std::uint8_t* buf, std::size_t n, off_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd, buf + done, n - done, offset + static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The data file header (decoded by db_header.cc): signature, a count whose
// records the file holds, and a record length equal to the form's.
bool data_header_sound(int fd, int record_length, std::int32_t* count) {
  std::uint8_t h[DB_DATA_HEADER];
  if (!read_at(fd, h, sizeof h, 0)) return false;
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
  bool got = read_at(fd, h, sizeof h, 0);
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
// pread. The file must not be cut short while it is open: a read of a mapped
// record that is no longer in the file ends the program (SIGBUS); the engine
// itself only ever appends.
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
  if (n < db->mapped_records) std::memcpy(db->record_buffer, db->mapped + offset, db->record_length);
  else if (!read_at(db->data_file, db->record_buffer, db->record_length, offset)) return 1;
  return 0;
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
  const int lock = db_lock_index(index_path.c_str(), read_only ? DB_LOCK_SHARED : DB_LOCK_EXCLUSIVE, &db->error);
  if (lock < 0) {
    open_reason = db_lock_message(path, db->error);
    return 1;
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
  // A save that did not end is rolled back before anything is read.
  if (jrn_recover(data_path, index_path, read_only, &open_reason) != 0) return fail();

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
  // The key of the record as stored, as its entry was made: a stored value
  // the form refuses would leave the form's previous one in the key.
  if (form_from_record_unchecked(db->form, db->record_buffer) != 0) return 1;
  std::uint8_t key[DB_KEY_MAX];
  db_build_key(&db->key, db->form, key);
  if (idx_delete(db->index, key, n) != 1) return 1;
  jrn_changed(db);
  return 0;
}
