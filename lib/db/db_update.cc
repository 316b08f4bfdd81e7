// Editing a database in place: db_update rewrites a record where it lies in
// the data file and moves its index entry when its key changed; db_commit
// makes every change since db_open or the last commit durable.
//
// An update keeps the index and the data together: the entry of the stored
// record is found first (a record whose entry was deleted is not updated),
// the entry is moved before the record's bytes are written, and a failure
// after the move puts the old entry back, so the index never names a record
// under a key its bytes do not make. A database whose tree the checker
// refuses is not changed at all: the tree is checked whole (db_tree_ready)
// before the first write to either file, since a change of fields outside
// the key writes the data file alone.
//
// Steps:
//   db_unique_taken, db_update, db_commit
//   static: read_stored, stored_key, entry_present, unique_clash, move_entry
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "db/cache.h"
#include "db/db.h"
#include "db/db_guard.h"
#include "db/db_io.h"
#include "db/db_int.h"
#include "db/db_journal.h"
#include "db/db_read.h"
#include "db/index.h"
#include "forms/form.h"

namespace {

// Record n's stored bytes into the record buffer: 0, or 1.
int read_stored(Database* db, std::int32_t n) {
  const std::size_t len = db->record_length;
  const off_t at = DB_DATA_HEADER + static_cast<off_t>(n) * static_cast<off_t>(len);
  if (n < db->mapped_records) return dbg_copy(db->record_buffer, db->mapped + at, len) ? 0 : 1;
  std::size_t done = 0;
  while (done < len) {
    const ssize_t got = pread(db->data_file, db->record_buffer + done, len - done, at + static_cast<off_t>(done));
    if (got <= 0) return 1;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

// The key of the stored record n: its bytes (read into the record buffer)
// put into the form as they are, the key built, and the form given back the
// values in now (the record the form's values pack into). The key's length.
int stored_key(Database* db, std::int32_t n, const std::uint8_t* now, std::uint8_t* key) {
  if (read_stored(db, n) != 0) return -1;
  if (form_from_record_unchecked(db->form, db->record_buffer) != 0) {
    form_from_record_unchecked(db->form, now);
    return -1;
  }
  const int length = db_build_key(&db->key, db->form, key);
  form_from_record_unchecked(db->form, now);
  return length;
}

// True when the index holds the entry (key, n).
bool entry_present(Database* db, const std::uint8_t* key, int length, std::int32_t n) {
  if (idx_seek(db->index, key, length, n) != 1) return false;
  std::int32_t rec = -1;
  return idx_cursor_record(db->index, &rec) == 1 && rec == n && idx_cursor_key_equal(db->index, key) == 1;
}

// 1 when a record other than n has key's unique prefix, 0 when none does,
// -1 when the index could not tell.
int unique_clash(Database* db, const std::uint8_t* key, std::int32_t n) {
  DbKeyDef leading = db_key_prefix(&db->key, db->unique_prefix);
  std::int32_t rec = -1;
  const int r = db_index_find(db, key, &leading, &rec);
  if (r == 3 || r == -3) return 0;
  if (r != 2) return -1;
  if (rec != n) return 1;
  // The first entry with the prefix is the record itself: another one would
  // follow it. The step compares whole keys; the prefix is compared after,
  // under the cut definition for that one comparison.
  const int next = idx_next(db->index);
  if (next == -3) return 0;
  if (next != 1) return -1;
  void* const own = db->index->user;
  db->index->user = &leading;
  const int equal = idx_cursor_key_equal(db->index, key);
  db->index->user = own;
  return equal < 0 ? -1 : equal;
}

// Replaces the entry (from, n) by (to, n): 0, or 1 with the index as it was
// (the old entry put back when the new one could not be entered).
int move_entry(Database* db, const std::uint8_t* from, const std::uint8_t* to, std::int32_t n) {
  if (idx_delete(db->index, from, n) != 1) return 1;
  if (idx_insert(db->index, to, n) == 1) return 0;
  idx_insert(db->index, from, n);
  return 1;
}

}  // namespace

int db_unique_taken(Database* db, const std::uint8_t* key) {
  if (!db || !db->open || !key) return -1;
  if (db->unique_prefix == 0) return 0;
  DbKeyDef leading = db_key_prefix(&db->key, db->unique_prefix);
  std::int32_t rec = -1;
  const int r = db_index_find(db, key, &leading, &rec);
  if (r == 2) return 1;
  return r == 3 || r == -3 ? 0 : -1;
}

int db_update(Database* db, std::int32_t n) {
  if (!db || !db->open || db->read_only || !db->form || db->form->state == FORM_EMPTY) return 1;
  if (n < 0 || n >= db->record_count) return 1;
  // The tree is checked before the record's bytes are written, which for a
  // change of a field outside the key is the only change.
  if (db_tree_ready(db) != 0) return 1;
  // Records appended and not written yet reach the file first, so that the
  // stored record is there to read.
  if (db_flush(db) != 0 || n >= db->record_count) return 1;
  const std::size_t len = db->record_length;
  auto* now = static_cast<std::uint8_t*>(std::malloc(len > 0 ? len : 1));
  if (!now) return 1;
  struct Owned {
    std::uint8_t* p;
    ~Owned() { std::free(p); }
  } owned{now};
  if (form_to_record(db->form, now) != 0) return 1;
  // The form's values as the record will hold them: the new key is built
  // from what is stored, as every key read back later is.
  form_from_record_unchecked(db->form, now);
  std::uint8_t new_key[DB_KEY_MAX];
  const int new_length = db_build_key(&db->key, db->form, new_key);
  std::uint8_t old_key[DB_KEY_MAX];
  const int old_length = stored_key(db, n, now, old_key);
  if (old_length < 0 || !entry_present(db, old_key, old_length, n)) return 1;
  if (db->unique_prefix != 0) {
    const int clash = unique_clash(db, new_key, n);
    if (clash != 0) return clash > 0 ? DB_DUPLICATE : 1;
  }
  const bool moved = new_length != old_length || std::memcmp(new_key, old_key, static_cast<std::size_t>(new_length)) != 0;
  if (db_save_lock(db) != 0) return 1;  // before the first change
  if (moved && move_entry(db, old_key, new_key, n) != 0) return 1;
  const off_t at = DB_DATA_HEADER + static_cast<off_t>(n) * static_cast<off_t>(len);
  if (!jrn_data_write(db, now, len, at)) {
    if (moved) move_entry(db, new_key, old_key, n);
    return 1;
  }
  std::memcpy(db->record_buffer, now, len);
  db->current_record = n;
  jrn_changed(db);
  // The cursor stands on the record's entry, so that a walk in key order
  // goes on from the record's new place.
  idx_seek(db->index, new_key, new_length, n);
  return 0;
}

int db_commit(Database* db) {
  if (!db || !db->open || db->read_only) return 1;
  if (db->journal) return jrn_commit(db) ? 0 : 1;
  // A database being made by db_create has nothing to roll back to: its
  // changes are written and synced as they are.
  if (db_flush(db) != 0 || idx_flush(db->index) != 1) return 1;
  std::uint8_t count[4];
  zol::put_u32(std::span<std::uint8_t>(count, 4), 0, static_cast<std::uint32_t>(db->record_count));
  if (!dbio_pwrite(db->data_file, count, sizeof count, 58)) return 1;
  return dbio_sync(db->data_file) && dbio_sync(db->index->tree->file->handle) ? 0 : 1;
}
