// The check command: the two file headers, the data file's length (bytes
// after the counted records mean that the writer stopped before it wrote the
// count: the database is incomplete), the tree checker on the index
// file (which may be damaged: idx_check_file), then a walk over every entry
// in key order: record numbers below the record count, no record indexed
// twice and, with a form, each entry's key equal to the key built from its
// record. Records without an entry are counted, not refused: deleting a
// record removes only its entry. Without a form the entries cannot be told
// from entries that name the wrong record, and the report says so in a
// line of its own.
//
// Steps:
//   dbt_check
//   static: count, at, walk_entries
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/db_form.h"
#include "db/db_read.h"
#include "db/idx_check_file.h"
#include "db/index.h"
#include "tools/dbtool/dbt_internal.h"
#include "tools/dbtool/dbtool.h"

namespace {

std::string count(std::uint32_t n, const char* one, const char* more) {
  return std::to_string(n) + " " + (n == 1 ? one : more);
}

std::string at(const Index* ix) {
  return "page " + std::to_string(ix->cursor_page) + " slot " + std::to_string(ix->cursor_slot);
}

// Walks the entries of db's index (db open; with_form: the form describes
// the records). 0, or 1 with the first problem in *error.
int walk_entries(Database* db, bool with_form, std::int32_t* unindexed, std::string* error) {
  Index* ix = db->index;
  // Records met: a bit each for the record numbers a tree of this many pages
  // can hold entries for (a leaf holds at most 126), the rest in a set, so
  // that a record count damaged upwards costs no memory.
  const std::uint64_t bits = std::min<std::uint64_t>(static_cast<std::uint64_t>(db->record_count),
                                                     (static_cast<std::uint64_t>(ix->tree->last_page) + 1) * 126);
  std::vector<std::uint64_t> seen_bits((bits + 63) / 64);
  std::unordered_set<std::int32_t> seen_above;
  std::int64_t met = 0;
  auto first_time = [&](std::int32_t rec) {
    const auto r = static_cast<std::uint64_t>(rec);
    if (r >= bits) return seen_above.insert(rec).second;
    std::uint64_t& word = seen_bits[r / 64];
    const std::uint64_t bit = std::uint64_t{1} << (r % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
  };
  int r = idx_first(ix);
  std::uint8_t key[DB_KEY_MAX];
  while (r == 1) {
    std::int32_t rec = -1;
    if (idx_cursor_record(ix, &rec) != 1) break;
    if (rec < 0 || rec >= db->record_count) {
      *error = at(ix) + ": the entry names record " + std::to_string(rec) + ", the data file holds " +
               std::to_string(db->record_count);
      return 1;
    }
    if (!first_time(rec)) {
      *error = at(ix) + ": record " + std::to_string(rec) + " has a second entry";
      return 1;
    }
    if (with_form) {
      if (ix->cursor_slot == 0 || met == 0) db_prefetch_cursor(db);
      if (db_read(db, rec) != 0 || form_from_record_unchecked(db->form, db->record_buffer) != 0) {
        *error = at(ix) + ": record " + std::to_string(rec) + " cannot be read";
        return 1;
      }
      db_build_key(&db->key, db->form, key);
      if (idx_cursor_key_equal(ix, key) != 1) {
        *error = at(ix) + ": the key of the entry for record " + std::to_string(rec) +
                 " is not the key of the record's fields";
        return 1;
      }
    }
    ++met;
    r = idx_next(ix);
  }
  if (r != -3) {
    *error = std::string(ix->tree->path) + ": cannot be read in key order";
    return 1;
  }
  *unindexed = db->record_count - static_cast<std::int32_t>(met);
  return 0;
}

}  // namespace

int dbt_check(const std::string& path, Form* form, std::string* out, std::string* error,
              const std::string& no_form) {
  // A damaged file that db_open refuses is read here directly, under the
  // same shared lock.
  DbLockHold hold;
  if (dbt_lock_shared(path, &hold, error) != 0) return 1;
  DbtFiles f;
  // Files in the middle of a save are not what the next open finds: the
  // header read refuses them (db_read_headers).
  if (dbt_read_files(path, &f, error) != 0) return 1;
  long long extra = f.data_size - DB_DATA_HEADER - static_cast<long long>(f.data.record_count) * f.data.record_length;
  if (extra > 0) {
    long long whole = f.data.record_length > 0 ? extra / f.data.record_length : 0;
    *error = f.data_path + ": the database is incomplete: the file holds " +
             (whole > 0 ? std::to_string(whole) + (whole == 1 ? " record" : " records")
                        : std::to_string(extra) + (extra == 1 ? " byte" : " bytes")) +
             " after the " + std::to_string(f.data.record_count) +
             " it counts (its writer stopped before it finished)";
    return 1;
  }
  Database keys;
  dbt_key_database(f, &keys);
  IdxCheckResult res{};
  int rule = idx_check_file(f.index_path.c_str(), &keys.key, &res);
  if (rule < 0) {
    if (f.tree_header && f.tree.page_size != IDX_PAGE_SIZE)
      *error = f.index_path + ": page 0: the page size is " + std::to_string(f.tree.page_size) + ", not " +
               std::to_string(IDX_PAGE_SIZE) + "; the tree cannot be read";
    else
      *error = f.index_path + ": " + res.message;
    return 1;
  }
  if (rule != 0) {
    *error = "page " + std::to_string(res.page) + (res.slot >= 0 ? " slot " + std::to_string(res.slot) : "") +
             ": rule " + std::to_string(rule) + " broken: " + res.message;
    return 1;
  }

  // The entries, through a handle of the sound tree.
  Database db;
  bool with_form = form != nullptr;
  if (with_form) {
    if (dbt_open_database(path, form, &db, error) != 0) return 1;
  } else {
    db = keys;
    db.index = idx_open(f.index_path.c_str(), &db.key, true);
    if (!db.index) {
      *error = f.index_path + ": cannot open the index";
      return 1;
    }
  }
  std::int32_t unindexed = 0;
  int bad = walk_entries(&db, with_form, &unindexed, error);
  if (with_form) db_close(&db);
  else idx_close(db.index);
  if (bad) return 1;

  std::string& o = *out;
  o += "tree sound: " + count(res.entries, "entry", "entries") + " in " + count(res.leaves, "leaf", "leaves") +
       " and " + count(res.internals, "internal page", "internal pages") + ", " +
       count(res.free_pages, "free page", "free pages") + "\n";
  o += "entries: every record number below " + std::to_string(f.data.record_count) + ", none twice";
  o += with_form ? ", keys match the records\n" : " (keys not compared: no form given)\n";
  if (!with_form)
    o += "checked without a form: " + (no_form.empty() ? std::string("none given") : no_form) + "\n";
  if (unindexed > 0)
    o += count(static_cast<std::uint32_t>(unindexed), "record has", "records have") + " no entry (deleted)\n";
  return 0;
}
