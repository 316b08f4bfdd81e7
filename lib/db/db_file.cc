// The database files: db_create, db_append, db_close and db_abandon over the data file
// and the index file. This file owns both files' headers; the tree pages
// behind the index header are documented in idx_page.h.
//
// Data file (".cdb"), numbers little-endian:
//   | offset | size         | content                                        |
//   |--------|--------------|------------------------------------------------|
//   | 0      | 56           | "ZOL Database File V3.2, (c) Copyright         |
//   |        |              | Quormantis, 1991" (54 chars), 0x0A, 0x1A       |
//   | 56     | 2            | record length                                  |
//   | 58     | 4            | record count; 0 until db_commit or db_close    |
//   |        |              | rewrites it                                    |
//   | 62     | len * count  | record n at 62 + n * len, packed by            |
//   |        |              | form_to_record                                 |
//
// Index file (".cix"):
//   | offset | size | content                                                |
//   |--------|------|--------------------------------------------------------|
//   | 0      | 62   | "ZOL Database Index File V3.2, (c) Copyright           |
//   |        |      | Quormantis, 1991" (60 chars), 0x0A, 0x1A               |
//   | 62     | 128  | 16 key field names, 8 bytes each, upper case, blank-   |
//   |        |      | padded, without the descending marker; unused: blanks  |
//   | 190    | 2    | descending mask                                        |
//   | 192    | rest | tree pages: page n at 192 + n * 1024 (idx_page.h)      |
//
// The text header's size is DB_INDEX_HEADER (db.h), the one constant every
// layer places page 0 by; the cache and the index refer to this table.
//
// The version digits are the two nibbles of LIB_VERSION.
//
// Appended records are collected in a write buffer (DbPending) with their
// keys and written in one transfer when it is full, before a record is read
// back and at db_close; a record whose bytes did not reach the file has its
// index entry withdrawn then, so no key leads to a record that is not there.
//
// The signatures are built by db_signature (db_header.h), which every
// reader checks against too.
//
// Steps:
//   make_paths       data and index paths from the database path
//   parse_keys       key names into key fields, mask and key size
//   pending_*        the write buffer: make, add a record, write out, free
//   close_database   db_close, and db_abandon without the save
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "db/db.h"
#include "db/db_io.h"
#include "db/db_journal.h"
#include "db/db_header.h"
#include "db/db_int.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/db_writeback.h"
#include "db/db_replace.h"
#include "db/index.h"
#include "forms/form.h"
#include "platform/hostfile.h"

namespace {

// The host paths of the data and index files: the path's drive, directory
// and base name with ".cdb" / ".cix"; any extension given is ignored.
void make_paths(const char* path, std::string* data, std::string* index) {
  PathParts parts = host_path_split(path);
  parts.ext = ".cdb";
  *data = host_resolve(host_path_join(parts));
  parts.ext = ".cix";
  *index = host_resolve(host_path_join(parts));
}

// Fills db's key fields, mask and count from names; upper-case names
// without '^' go to out_names. The key size, or -1 when the definition is
// refused.
int parse_keys(Database* db, Form* form, const char* const* names, char out_names[16][DB_KEY_NAME_MAX + 1]) {
  int n = 0;
  while (n < DB_MAX_KEY_FIELDS + 1 && names && names[n]) ++n;
  if (n == 0 || n > DB_MAX_KEY_FIELDS) return -1;
  std::memset(db->key.fields, 0, sizeof db->key.fields);
  db->key.descending = 0;
  int size = 0;
  for (int j = 0; j < n; ++j) {
    std::size_t len = std::strlen(names[j]);
    if (len > static_cast<std::size_t>(DB_KEY_NAME_MAX)) return -1;
    char name[DB_KEY_NAME_MAX + 1];
    for (std::size_t i = 0; i <= len; ++i)
      name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(names[j][i])));
    if (len > 0 && name[len - 1] == '^') {
      db->key.descending = static_cast<std::uint16_t>(db->key.descending | (1u << j));
      name[--len] = 0;
    }
    int field = form_find_field(form, name);
    if (field == 0) return -1;
    const FormField* f = form->fields[field - 1];
    db->key.fields[j].field = static_cast<std::uint8_t>(field);
    db->key.fields[j].type = f->type;
    if (f->type == FT_TEXT) return -1;
    size += db_key_part_size(f->type, f->length);
    std::memcpy(out_names[j], name, len + 1);
  }
  db->key.count = static_cast<std::uint8_t>(n);
  return size;
}

bool write_all(int fd, const std::uint8_t* b, std::size_t n) { return dbio_write(fd, b, n); }

// Records kept for one positioned write: records n = first .. first + count
// - 1 lie at bytes[(n - first) * record length], the key of each at
// keys[(n - first) * DB_KEY_MAX].
constexpr int PENDING_BYTES = 64 * 1024;  // record bytes per write, at most
constexpr int PENDING_MAX = 512;          // records per write, at most
constexpr std::uint32_t DB_GROW_PAGES = 256;  // index pages a growth ahead adds

}  // namespace

struct DbPending {
  std::int32_t first;   // record number of the first record kept
  int count;            // records kept
  int capacity;         // records that fit
  std::uint8_t* bytes;  // capacity * record length
  std::uint8_t* keys;   // capacity * DB_KEY_MAX
};

namespace {

DbPending* pending_make(int record_length) {
  int capacity = PENDING_BYTES / (record_length > 0 ? record_length : 1);
  if (capacity < 1) capacity = 1;
  if (capacity > PENDING_MAX) capacity = PENDING_MAX;
  auto* w = static_cast<DbPending*>(std::calloc(1, sizeof(DbPending)));
  if (!w) return nullptr;
  w->capacity = capacity;
  w->bytes = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(capacity) * (record_length > 0 ? record_length : 1)));
  w->keys = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(capacity) * DB_KEY_MAX));
  if (!w->bytes || !w->keys) {
    std::free(w->bytes);
    std::free(w->keys);
    std::free(w);
    return nullptr;
  }
  return w;
}

void pending_free(Database* db) {
  if (!db->pending) return;
  std::free(db->pending->bytes);
  std::free(db->pending->keys);
  std::free(db->pending);
  db->pending = nullptr;
}

// Writes the kept records at their place in one positioned write. A record
// that did not reach the file whole is dropped with every record after it:
// index entries withdrawn, record count back. True when all were written.
bool pending_write(Database* db) {
  DbPending* w = db->pending;
  if (!w || w->count == 0) return true;
  const std::size_t len = db->record_length;
  const std::size_t total = len * static_cast<std::size_t>(w->count);
  const off_t at = DB_DATA_HEADER + static_cast<off_t>(w->first) * static_cast<off_t>(len);
  std::size_t done = 0;
  jrn_data_write(db, w->bytes, total, at, &done);
  dbwb_written(db->data_file, at, done);
  const int written = len > 0 ? static_cast<int>(done / len) : w->count;
  const bool all = written == w->count;
  for (int i = w->count - 1; i >= written; --i)
    idx_delete(db->index, w->keys + static_cast<std::size_t>(i) * DB_KEY_MAX, w->first + i);
  if (!all) {
    db->record_count = w->first + written;
    if (db->current_record >= db->record_count) db->current_record = db->record_count - 1;
  }
  w->count = 0;
  w->first = db->record_count;
  return all;
}

bool read_all(int fd, std::uint8_t* b, std::size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

void db_file_paths(const char* path, std::string* data, std::string* index) {
  make_paths(path, data, index);
}

int db_create(Database* db, Form* form, const char* path, int unique, const char* const* names) {
  if (!db) return 1;
  db->open = 0;
  db->pending = nullptr;
  db->read_only = 0;
  db->mapped = nullptr;
  db->mapped_records = 0;
  db->journal = nullptr;
  db->lock_file = -1;
  db->error = DB_ERR_FAILED;
  if (!form || form->state == FORM_EMPTY || !path) return 1;
  int record_size = form_record_size(form);
  if (record_size < 0) return 1;
  auto* buffer = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(record_size) + 1, 1));
  if (!buffer) return 1;
  int lock = -1;
  auto fail = [&]() {
    std::free(buffer);
    if (lock >= 0) close(lock);
    return 1;
  };

  std::string data_path, index_path;
  make_paths(path, &data_path, &index_path);

  char key_names[16][DB_KEY_NAME_MAX + 1] = {};
  int key_size = parse_keys(db, form, names, key_names);
  if (key_size < 0 || key_size > DB_KEY_MAX) return fail();

  // The index file's text header.
  std::uint8_t header[DB_INDEX_HEADER];
  std::string sig = db_signature(DB_INDEX_FILE);
  std::memcpy(header, sig.data(), DB_INDEX_SIGNATURE);
  for (int j = 0; j < DB_MAX_KEY_FIELDS; ++j) {
    // "%-8s": left-aligned, blank-padded to 8 (names are at most 8 here).
    std::uint8_t* field = header + DB_INDEX_SIGNATURE + 8 * j;
    std::memset(field, ' ', 8);
    std::memcpy(field, key_names[j], std::min<std::size_t>(8, std::strlen(key_names[j])));
  }
  zol::put_u16(header, 190, db->key.descending);
  // A replacement of the name that a crash interrupted is finished first,
  // so that what is emptied below is a whole database's files.
  std::string unfinished;
  if (db_replace_finish(path, &unfinished) != 0) return fail();
  // The index file is locked before anything is emptied: a database that
  // another open holds keeps its files. The lock's file writes the header.
  lock = db_lock_index(index_path.c_str(), DB_LOCK_CREATE, &db->error);
  if (lock < 0) return fail();
  db->error = DB_ERR_FAILED;
  // A journal of the name belongs to the database emptied here, never to
  // the new one: it is set aside (kept for the user), under the lock.
  std::string aside, why;
  if (jrn_set_aside(data_path, &aside, &why) != 0) return fail();
  if (!dbio_truncate(lock, 0) || !write_all(lock, header, sizeof header)) return fail();

  // An existing data file is emptied only when it holds bytes: emptying a
  // file, even an empty one, makes ext4 write out all that is written to it
  // afterwards when it is closed (a safeguard for files rewritten in
  // place), and the close of a new database would wait for its whole data
  // file to go to the disk.
  int data = dbio_open(data_path.c_str(), O_RDWR | O_CREAT, 0666);
  if (data < 0) return fail();
  struct stat data_stat;
  if (fstat(data, &data_stat) != 0 || (data_stat.st_size > 0 && !dbio_truncate(data, 0))) {
    close(data);
    return fail();
  }
  std::uint8_t dh[DB_DATA_HEADER] = {};
  sig = db_signature(DB_DATA_FILE);
  std::memcpy(dh, sig.data(), DB_DATA_SIGNATURE);
  zol::put_u16(dh, 56, static_cast<std::uint16_t>(record_size));
  zol::put_u32(dh, 58, 0);
  if (!write_all(data, dh, sizeof dh)) {
    close(data);
    return fail();
  }

  Index* ix = idx_create(index_path.c_str(), &db->key);
  if (!ix) {
    close(data);
    return fail();
  }
  db->record_count = 0;
  db->current_record = -1;
  db->unique_prefix = static_cast<std::uint8_t>(unique);
  db->record_length = static_cast<std::uint16_t>(record_size);
  db->form = form;
  db->record_buffer = buffer;
  db->index = ix;
  db->data_file = data;
  db->key.compare_flags = DB_CMP_TRAILING_BLANKS;
  db->lock_file = lock;
  db->error = DB_ERR_NONE;
  db->open = 1;
  return 0;
}

int db_append(Database* db) {
  if (!db || !db->open || !db->form || db->form->state == FORM_EMPTY) return 1;
  std::uint8_t key[DB_KEY_MAX];
  const int key_length = db_build_key(&db->key, db->form, key);
  const bool made = form_to_record(db->form, db->record_buffer) == 0;
  return db_append_bytes(db, key, key_length, made ? db->record_buffer : nullptr);
}

int db_append_bytes(Database* db, const std::uint8_t* key, int key_length, const std::uint8_t* record) {
  if (!db || !db->open || db->read_only || key_length < 0 || key_length > DB_KEY_MAX) return 1;
  // The tree is checked before the records kept are written out below.
  if (db_tree_ready(db) != 0) return 1;
  if (db->unique_prefix != 0) {
    // An equal key under the leading unique_prefix parts refuses the record.
    DbKeyDef leading = db_key_prefix(&db->key, db->unique_prefix);
    std::int32_t rec;
    if (db_index_find(db, key, &leading, &rec) == 2) return 1;
  }
  if (!db->pending) {
    db->pending = pending_make(db->record_length);
    if (!db->pending) return 1;
    db->pending->first = db->record_count;
  }
  if (db_save_lock(db) != 0) return 1;  // before anything of the save changes
  DbPending* w = db->pending;
  if (w->count == w->capacity && !pending_write(db)) return 1;
  if (idx_insert(db->index, key, db->record_count) != 1) return 1;
  if (!record) {
    // The record is not there: its index entry is withdrawn, so that the
    // next record (which takes the same number) is not found under this key.
    idx_delete(db->index, key, db->record_count);
    return 1;
  }
  std::uint8_t* at = w->bytes + static_cast<std::size_t>(w->count) * db->record_length;
  std::memcpy(at, record, db->record_length);
  std::memcpy(w->keys + static_cast<std::size_t>(w->count) * DB_KEY_MAX, key, static_cast<std::size_t>(key_length));
  ++w->count;
  jrn_changed(db);
  db->current_record = db->record_count;
  ++db->record_count;
  return 0;
}

int db_flush(Database* db) {
  if (!db || !db->open || db->read_only) return 1;
  return pending_write(db) ? 0 : 1;
}

namespace {

// db_close, and with save false db_abandon: a journaled database then
// writes nothing more, its save left for the next db_open to roll back;
// one db_create made lets its records not written yet and its record count
// go (its index is closed as a journaled one's is).
int close_database(Database* db, bool save) {
  if (!db || !db->open) return 1;
  bool failed = false;
  IndexTree* const tree = db->index->tree;
  const bool shared = tree->open_count > 1;  // another database holds the tree too
  const bool made = !db->journal && !db->read_only;  // by db_create
  const std::string index_path = tree->path ? tree->path : "";
  bool silenced = false;  // tree->read_only set here, for the close alone
  if (!save && (db->journal || made)) {
    tree->read_only = silenced = true;
  } else if (db->journal) {
    // A database opened for writing saves as db_commit does; then nothing
    // of its own is left to write, and closing its index writes nothing:
    // what the cache still holds changed is a failed save's (the journal
    // stays, and what the cache writes on closing the file is journaled
    // first) or the unsaved change of another database on the same tree,
    // which that one saves.
    failed = !jrn_commit(db);
    tree->read_only = silenced = true;
  } else if (!db->read_only) {
    failed = !pending_write(db);
  }
  const int closed = idx_close(db->index);
  if (silenced && shared) tree->read_only = false;
  if (closed != 1) {
    // A flush that failed leaves the index open for another try; with
    // nothing to flush the index is closed, and the rest is closed too.
    if (!silenced) return 1;
    failed = true;
  }
  db->index = nullptr;
  pending_free(db);
  std::uint8_t dh[DB_DATA_HEADER];
  if (db->read_only || db->journal || !save) {
    // Opened for reading: the header stays as it was read; saved: written;
    // abandoned: left as it is.
  } else if (lseek(db->data_file, 0, SEEK_SET) == 0 && read_all(db->data_file, dh, sizeof dh)) {
    zol::put_u32(dh, 58, static_cast<std::uint32_t>(db->record_count));
    if (lseek(db->data_file, 0, SEEK_SET) != 0 || !write_all(db->data_file, dh, sizeof dh)) failed = true;
  } else {
    failed = true;
  }
  // A new database is made durable by its close: both files synced (the
  // index file through the lock's handle, the cache's is closed), then the
  // directory that holds their names.
  if (made && save && !failed &&
      (!dbio_sync(db->data_file) || db->lock_file < 0 || !dbio_sync(db->lock_file) ||
       !dbio_sync_dir(index_path.c_str())))
    failed = true;
  if (db->mapped) {
    munmap(const_cast<std::uint8_t*>(db->mapped),
           DB_DATA_HEADER + static_cast<std::size_t>(db->mapped_records) * db->record_length);
    db->mapped = nullptr;
    db->mapped_records = 0;
  }
  jrn_detach(db);
  close(db->data_file);
  db->data_file = -1;
  std::free(db->record_buffer);
  db->record_buffer = nullptr;
  if (db->lock_file >= 0) close(db->lock_file);  // the lock goes with it
  db->lock_file = -1;
  db->saving = 0;
  db_look_free(db);
  db->open = 0;
  return failed ? 1 : 0;
}

}  // namespace

int db_close(Database* db) { return close_database(db, true); }

int db_grow_ahead(Database* db) {
  if (!db || !db->open || db->read_only || db->journal) return 1;
  return idx_grow_ahead(db->index, DB_GROW_PAGES) == 1 ? 0 : 1;
}

int db_abandon(Database* db) {
  return close_database(db, false);
}
