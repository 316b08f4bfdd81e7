// The journal command: what a save journal beside a database is (the files
// it names, its entries, whether it belongs to the database and its save
// can be rolled back), and, on the user's request, the journal set aside so
// that the database opens as its files are (db_journal.h reads and moves
// it; nothing else is written).
//
// Steps:
//   dbt_journal
#include <string>

#include "db/db.h"
#include "db/db_journal.h"
#include "db/db_lock.h"
#include "tools/dbtool/dbtool.h"

int dbt_journal(const std::string& path, bool set_aside, std::string* out, std::string* error) {
  std::string data_path, index_path;
  db_file_paths(path.c_str(), &data_path, &index_path);
  // Nobody saves meanwhile: a journal is only made and removed under the
  // exclusive lock, and it is set aside under it too. A missing index file
  // takes no lock; the journal is looked at all the same.
  DbLockHold hold;
  std::uint8_t why = DB_ERR_NONE;
  if (hold.take(index_path.c_str(), set_aside ? DB_LOCK_EXCLUSIVE : DB_LOCK_LOOK, &why) != 0 &&
      why != DB_ERR_FAILED) {
    *error = db_lock_message(path, why);
    return 1;
  }
  JrnReport r;
  if (jrn_inspect(data_path, index_path, &r) != 0) {
    *error = r.why;
    return 1;
  }
  if (!r.present) {
    *out += r.path + ": no save journal; the last save of the database ended\n";
    return 0;
  }
  std::string& o = *out;
  o += "journal      " + r.path + " (" + std::to_string(r.journal_bytes) + " bytes)\n";
  if (r.format != 0) {
    o += "  format     " + std::string(r.format == 2 ? "current" : "older (no file identity)") + "\n";
    o += "  began on   " + std::to_string(r.record_count) + " records of " + std::to_string(r.record_length) +
         " bytes; data file " + std::to_string(r.data_length) + " bytes, index file " +
         std::to_string(r.index_length) + " bytes\n";
    o += "  entries    " + std::to_string(r.entries) + " whole";
    if (r.format == 2) o += ", " + std::to_string(r.synced) + " of them synced before the files were written";
    o += "\n";
  }
  std::string verdict;
  switch (r.verdict) {
    case JRN_PENDING:
      verdict = "belongs to the database: its interrupted save is rolled back by the next open for writing "
                "(dbbrowse, dbtool compact, dbfimport onto the name)";
      break;
    case JRN_DONE:
      verdict = "holds nothing yet (its save stopped while it was made): the next open for writing removes it";
      break;
    case JRN_FOREIGN:
      verdict = "does not belong to the database: " + r.why;
      break;
    case JRN_DAMAGED:
      verdict = "damaged: " + r.why + "; the files may hold part of its save (dbtool check tells more once it is "
                "set aside)";
      break;
    default:
      verdict = "cannot be read: " + r.why;
  }
  o += "  verdict    " + verdict + "\n";
  if (!set_aside) return 0;
  if (r.verdict == JRN_PENDING) {
    *error = r.path +
             ": the journal belongs to the database and its save can be rolled back: open the database for writing "
             "to finish it; it is not set aside";
    return 1;
  }
  std::string moved, reason;
  if (jrn_set_aside(data_path, &moved, &reason) != 0) {
    *error = reason;
    return 1;
  }
  o += r.path + ": set aside as " + moved + "; the database opens as its files are\n";
  return 0;
}
