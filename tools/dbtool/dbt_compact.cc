// The compact command: a database rewritten without the record slots that
// no index entry names (a deletion removes only the entry). The database is
// locked for writing throughout; the surviving records are read in record
// order and appended, bytes unchanged, to a new database of the same form,
// key names and descending marks (unique 0) made under temporary names
// beside it (db_replace.h), which is closed and then renamed into place. The
// new files are what an import of those records in that order makes. Any
// failure leaves the old database as it was and no temporary files; a
// database where every record has an entry is left as it is.
//
// Nothing of the old files is trusted: the tree is checked whole first, then
// every entry against its record through the form (a record number the data
// file holds, named once, and the entry's key the key the record's bytes
// make). The new index is built from the records, so a damaged entry that
// went through would vanish in it: an entry naming the wrong record would
// drop the record it stood for and bring back a deleted one. A database
// that fails any of it is refused, and without a form it is refused too.
//
// Steps:
//   dbt_compact
//   static: entry_at, read_record, entries_of, key_names, copy_records
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_io.h"
#include "db/db_lock.h"
#include "db/db_read.h"
#include "db/db_replace.h"
#include "db/idx_check_file.h"
#include "db/index.h"
#include "platform/hostfile.h"
#include "tools/dbtool/dbt_internal.h"
#include "tools/dbtool/dbtool.h"

namespace {

// The place of the cursor's entry, for a message.
std::string entry_at(const Index* ix) {
  return "page " + std::to_string(ix->cursor_page) + " slot " + std::to_string(ix->cursor_slot);
}

// Record n's bytes from the data file fd into record (len bytes): 0, or 1.
int read_record(int fd, std::int32_t n, std::size_t len, std::uint8_t* record) {
  const off_t at = DB_DATA_HEADER + static_cast<off_t>(n) * static_cast<off_t>(len);
  return dbio_pread_all(fd, record, len, at) ? 0 : 1;
}

// Marks in *kept the records the index names (the tree found sound), each
// entry checked against its record first: a record number below the count,
// no record named twice, and the entry's key the key built from the
// record's bytes through form (as the entry was made). An entry that names
// the wrong record would otherwise keep a deleted record and drop the one
// it stood for, and the new index, built from the records, would hide it.
// 0, or 1 with *error naming the first entry that fails, or the step that
// failed.
int entries_of(const DbtFiles& f, Form* form, std::vector<bool>* kept, std::string* error) {
  Database keys;
  dbt_key_database(f, &keys);
  // The key fields by the form (db_load_form found each one a stored field),
  // so that a key can be built from a record.
  for (int j = 0; j < f.index.key_count; ++j) {
    const int n = form_find_field(form, f.index.key_names[j]);
    if (n == 0) {
      *error = "the form has no field " + std::string(f.index.key_names[j]) + " for the key";
      return 1;
    }
    keys.key.fields[j] = {static_cast<std::uint8_t>(n), form->fields[n - 1]->type};
  }
  const int fd = open(f.data_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = f.data_path + ": " + std::strerror(errno);
    return 1;
  }
  keys.index = idx_open(f.index_path.c_str(), &keys.key, true);
  if (!keys.index) {
    close(fd);
    *error = f.index_path + ": cannot open the index";
    return 1;
  }
  const std::size_t len = f.data.record_length;
  std::vector<std::uint8_t> record(len > 0 ? len : 1);
  std::uint8_t key[DB_KEY_MAX];
  kept->assign(static_cast<std::size_t>(f.data.record_count), false);
  std::string bad;  // what is wrong with the entry at the cursor
  int r = idx_first(keys.index);
  while (r == 1) {
    std::int32_t rec = -1;
    if (idx_cursor_record(keys.index, &rec) != 1) {
      r = -1;
      break;
    }
    if (rec < 0 || rec >= f.data.record_count) {
      bad = "the entry names record " + std::to_string(rec) + ", the data file holds " +
            std::to_string(f.data.record_count);
    } else if ((*kept)[static_cast<std::size_t>(rec)]) {
      bad = "record " + std::to_string(rec) + " has a second entry";
    } else if (read_record(fd, rec, len, record.data()) != 0 ||
               form_from_record_unchecked(form, record.data()) != 0) {
      bad = "record " + std::to_string(rec) + " cannot be read";
    } else {
      db_build_key(&keys.key, form, key);
      const int equal = idx_cursor_key_equal(keys.index, key);
      if (equal < 0) {
        r = -1;
        break;
      }
      if (equal == 0)
        bad = "the key of the entry for record " + std::to_string(rec) + " is not the key of the record's fields";
    }
    if (!bad.empty()) break;
    (*kept)[static_cast<std::size_t>(rec)] = true;
    r = idx_next(keys.index);
  }
  if (!bad.empty()) bad = entry_at(keys.index) + ": " + bad;
  idx_close(keys.index);
  close(fd);
  if (!bad.empty() || r != -3) {
    *error = f.index_path + ": the index does not name the records one each" + (bad.empty() ? "" : ": " + bad) +
             "; dbtool check tells more";
    return 1;
  }
  return 0;
}

// The key name list for db_create: the index header's names, '^' after the
// descending ones.
std::vector<std::string> key_names(const DbtFiles& f) {
  std::vector<std::string> names;
  for (int j = 0; j < f.index.key_count; ++j)
    names.push_back(std::string(f.index.key_names[j]) + (((f.index.descending >> j) & 1) ? "^" : ""));
  return names;
}

// Appends the kept records of the data file, in record order, to db. 0, or
// 1 with *error.
int copy_records(const DbtFiles& f, const std::vector<bool>& kept, Form* form, Database* db,
                 std::string* error) {
  const int fd = open(f.data_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = f.data_path + ": " + std::strerror(errno);
    return 1;
  }
  const std::size_t len = f.data.record_length;
  std::vector<std::uint8_t> record(len > 0 ? len : 1);
  std::uint8_t key[DB_KEY_MAX];
  int status = 0;
  for (std::size_t n = 0; n < kept.size() && status == 0; ++n) {
    if (!kept[n]) continue;
    if (read_record(fd, static_cast<std::int32_t>(n), len, record.data()) != 0 ||
        form_from_record_unchecked(form, record.data()) != 0) {
      *error = f.data_path + ": record " + std::to_string(n) + " cannot be read";
      status = 1;
      break;
    }
    // The key as an import builds it from the record's fields; the bytes as
    // they are.
    const int key_length = db_build_key(&db->key, form, key);
    if (db_append_bytes(db, key, key_length, record.data()) != 0) {
      *error = "writing the new files failed at record " + std::to_string(n);
      status = 1;
    }
  }
  close(fd);
  return status;
}

}  // namespace

int dbt_compact(const std::string& path, Form* form, std::string* out, std::string* error) {
  const std::string name = host_path_split(path).name;
  DbReplacement files;
  std::uint8_t why = DB_ERR_NONE;
  if (db_replace_lock(path.c_str(), &files, &why) != 0) {
    const int e = errno;
    *error = db_lock_message(path, why);
    if (error->empty()) *error = !files.reason.empty() ? files.reason : files.index_path + ": " + std::strerror(e);
    return 1;
  }
  if (!files.target_lock.held()) {  // no index file: nothing to compact
    *error = files.index_path + ": " + std::strerror(ENOENT);
    return 1;
  }
  DbtFiles f;
  if (dbt_read_files(path, &f, error) != 0) return 1;
  const long long extra =
      f.data_size - DB_DATA_HEADER - static_cast<long long>(f.data.record_count) * f.data.record_length;
  if (extra > 0) {
    *error = f.data_path + ": the database is incomplete; dbtool check tells more";
    return 1;
  }
  Database keys;
  dbt_key_database(f, &keys);
  IdxCheckResult res{};
  if (idx_check_file(f.index_path.c_str(), &keys.key, &res) != 0) {
    *error = f.index_path + ": the index tree is damaged (" + res.message + "); dbtool check tells more";
    return 1;
  }
  // Every entry is checked against its record through the form: without
  // one nothing shows that an entry names the record it was made for.
  if (!form || form->state == FORM_EMPTY) {
    *error = "no form: the index entries cannot be checked against the records; give the form with --form";
    return 1;
  }
  if (form_record_size(form) != f.data.record_length) {
    *error = "the form's records are not the database's";
    return 1;
  }
  std::vector<bool> kept;
  if (entries_of(f, form, &kept, error) != 0) return 1;
  std::int32_t survivors = 0;
  for (bool k : kept) survivors += k ? 1 : 0;
  const std::int32_t removed = f.data.record_count - survivors;
  auto records = [](std::int32_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); };
  if (removed == 0) {
    db_replace_sweep(&files);  // what a killed run left goes all the same
    *out += name + ": " + records(survivors) + ", none to remove; the files are as they were\n";
    return 0;
  }

  const std::vector<std::string> names = key_names(f);
  std::vector<const char*> list;
  for (const std::string& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  if (!db_replace_reserve(path.c_str(), "dbtool", &files)) {
    *error = files.data_path + ": cannot make the new files beside it: " + std::strerror(errno);
    return 1;  // files' lock goes with it
  }
  Database db{};
  if (db_create(&db, form, files.temp_base.c_str(), 0, list.data()) != 0) {
    *error = files.temp_base + ": cannot create the new database";
    db_replace_discard(&files);
    return 1;
  }
  const int copied = copy_records(f, kept, form, &db, error);
  const int closed = db_close(&db);
  // A close that failed may leave the new database open: it is given up,
  // so that its cache and index go before its files are removed.
  if (closed != 0 && db.open) db_abandon(&db);
  if (copied != 0 || closed != 0) {
    if (copied == 0) *error = "writing the new files failed";
    db_replace_discard(&files);
    return 1;
  }
  if (!db_replace_commit(&files)) {
    *error = files.data_path + ": the new files could not be put in place; the database is as it was";
    if (!files.reason.empty()) *error += " (" + files.reason + ")";
    return 1;
  }
  *out += name + ": " + records(survivors) + " kept, " + std::to_string(removed) + " removed\n";
  return 0;
}
