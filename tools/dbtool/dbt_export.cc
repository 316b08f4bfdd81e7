// The export command: every record of a database, in key order, into a new
// SQLite database (through libsqlite3) or as JSON Lines.
//
// SQLite: one table named like the database (its file name without the
// extension), one column per stored field in form order, typed by the
// field: FT_LONG INTEGER, FT_DOUBLE REAL, FT_STRING TEXT, FT_DATE TEXT
// holding the ISO 8601 date (NULL for day 0), FT_FLAG INTEGER 0 or 1,
// FT_CHOICE TEXT holding the option's text (NULL when the number names no
// option). The rows go in in key order; then an index "<table>_key" on the
// key columns in the key's order, each ASC or DESC as the key field sorts.
// Texts are converted to UTF-8 from the chosen encoding and keep their
// control characters (they are data here); a byte that is not text becomes
// U+FFFD.
//
// JSON Lines: one object per record and line, members named by the fields in
// form order: numbers (null for a decimal that is not finite), strings
// (escaped as JSON requires, control characters and DEL / C1 as \u00XX, so
// the lines are safe on a terminal), ISO date strings or null, true / false.
//
// A file is complete or absent: the output is written under a temporary name
// beside it and linked to its name only when complete, never over a file
// that exists.
//
// Steps:
//   dbt_export
//   static: quote_id, column_type, TempFile, place, export_sqlite, json_line,
//           export_jsonl
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_read.h"
#include "platform/hostfile.h"
#include "tools/dbtool/dbt_internal.h"
#include "tools/dbtool/dbtool.h"

namespace {

std::string quote_id(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

const char* column_type(FieldType t) {
  switch (t) {
    case FT_LONG:
    case FT_FLAG: return "INTEGER";
    case FT_DOUBLE: return "REAL";
    default: return "TEXT";
  }
}

// A new, empty file beside the output; removed again unless placed.
struct TempFile {
  std::string path;
  bool placed = false;

  bool make(const std::string& output, std::string* error) {
    std::string templ = output + ".tmp-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
      *error = output + ": cannot create a temporary file beside it: " + std::strerror(errno);
      return false;
    }
    // mkstemp makes the file private; the output gets the mode a new file
    // gets under the user's umask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    path = name.data();
    return true;
  }
  ~TempFile() {
    if (!path.empty() && !placed) unlink(path.c_str());
  }
};

// Gives the complete temporary file the output's name, unless a file of
// that name has appeared meanwhile.
bool place(TempFile* t, const std::string& output, std::string* error) {
  if (link(t->path.c_str(), output.c_str()) != 0) {
    *error = output + ": " + std::strerror(errno);
    return false;
  }
  unlink(t->path.c_str());
  t->placed = true;
  return true;
}

struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
};

// One record's row: the form's current values bound to the insert.
bool bind_row(sqlite3_stmt* s, const std::vector<const FormField*>& fields, DbtDecoder& dec) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const FormField* f = fields[k];
    const int at = static_cast<int>(k) + 1;
    int rc = SQLITE_OK;
    switch (f->type) {
      case FT_LONG: rc = sqlite3_bind_int64(s, at, f->value.lval); break;
      case FT_DOUBLE:
        rc = std::isfinite(f->value.dval) ? sqlite3_bind_double(s, at, f->value.dval) : sqlite3_bind_null(s, at);
        break;
      case FT_STRING: {
        std::string t = dbt_text(dec, dbt_stored_text(f), DBT_KEPT);
        rc = sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        break;
      }
      case FT_DATE: {
        std::string d = dbt_iso_date(f->value.date);
        rc = d.empty() ? sqlite3_bind_null(s, at) : sqlite3_bind_text(s, at, d.c_str(), -1, SQLITE_TRANSIENT);
        break;
      }
      case FT_FLAG: rc = sqlite3_bind_int(s, at, f->value.flag != 0 ? 1 : 0); break;
      case FT_CHOICE: {
        std::string t = f->value.choice >= 1 && f->value.choice <= f->choice_count
                            ? dbt_text(dec, choice_item(f->value.choice - 1, '|', f->list), DBT_KEPT)
                            : std::string();
        rc = t.empty() ? sqlite3_bind_null(s, at)
                       : sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        break;
      }
      default: rc = sqlite3_bind_null(s, at); break;
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

// Writes the SQLite database into file, the temporary file of output (the
// name the messages give).
int export_sqlite(Database* db, Form* form, const std::string& path, const std::string& file,
                  const std::string& output, DbtDecoder& dec, long long* rows, std::string* error) {
  std::vector<const FormField*> fields = dbt_stored_fields(form);
  const std::string table = host_path_split(path).name;
  Connection c;
  auto failed = [&](const std::string& what) {
    *error = output + ": " + what + (c.db ? std::string(": ") + sqlite3_errmsg(c.db) : std::string());
    return 1;
  };
  if (sqlite3_open_v2(file.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return failed("cannot open the SQLite database");
  std::string create = "CREATE TABLE " + quote_id(table) + " (";
  std::string insert = "INSERT INTO " + quote_id(table) + " VALUES (";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    std::string name = dbt_text(dec, dbt_field_name(fields[k], static_cast<int>(k)), DBT_SHOWN);
    create += (k ? ", " : "") + quote_id(name) + " " + column_type(fields[k]->type);
    insert += k ? ", ?" : "?";
  }
  create += ")";
  insert += ")";
  // One transaction into a file nobody else sees yet: no journal needed.
  if (sqlite3_exec(c.db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(c.db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed("cannot create the table");
  Statement ins;
  if (sqlite3_prepare_v2(c.db, insert.c_str(), -1, &ins.s, nullptr) != SQLITE_OK)
    return failed("cannot prepare the insert");

  int r = db_first(db);
  while (r == 0) {
    if (form_from_record_unchecked(form, db->record_buffer) != 0) {
      r = 1;
      break;
    }
    if (!bind_row(ins.s, fields, dec) || sqlite3_step(ins.s) != SQLITE_DONE)
      return failed("cannot insert record " + std::to_string(db->current_record));
    sqlite3_reset(ins.s);
    ++*rows;
    r = db_next(db);
  }
  if (r != DB_NONE) {
    if (*db_read_reason() != '\0') *error = db_read_reason();
    else dbt_explain_failure(path, path + ": reading in key order failed; dbtool check tells more", error);
    return 1;
  }

  std::string index = "CREATE INDEX " + quote_id(table + "_key") + " ON " + quote_id(table) + " (";
  for (int j = 0; j < db->key.count; ++j) {
    int n = db->key.fields[j].field;
    std::size_t k = 0;
    while (k < fields.size() && fields[k] != form->fields[n - 1]) ++k;
    if (k == fields.size()) return failed("the key field number " + std::to_string(n) + " holds nothing");
    std::string name = dbt_text(dec, dbt_field_name(fields[k], static_cast<int>(k)), DBT_SHOWN);
    index += (j ? ", " : "") + quote_id(name) + ((db->key.descending >> j) & 1 ? " DESC" : " ASC");
  }
  index += ")";
  if (sqlite3_exec(c.db, index.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return failed("cannot create the key index");
  sqlite3_finalize(ins.s);
  ins.s = nullptr;
  if (sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return failed("cannot commit");
  sqlite3* closing = c.db;
  c.db = nullptr;
  if (sqlite3_close(closing) != SQLITE_OK) {
    *error = output + ": cannot close the SQLite database";
    return 1;
  }
  return 0;
}

std::string json_line(const std::vector<const FormField*>& fields, DbtDecoder& dec) {
  std::string s = "{";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const FormField* f = fields[k];
    if (k) s += ',';
    s += dbt_json_string(dec, dbt_field_name(f, static_cast<int>(k))) + ':';
    switch (f->type) {
      case FT_LONG: s += std::to_string(f->value.lval); break;
      case FT_DOUBLE: s += std::isfinite(f->value.dval) ? dbt_number_text(f) : "null"; break;
      case FT_STRING: s += dbt_json_string(dec, dbt_stored_text(f)); break;
      case FT_DATE: {
        std::string d = dbt_iso_date(f->value.date);
        s += d.empty() ? "null" : "\"" + d + "\"";
        break;
      }
      case FT_FLAG: s += f->value.flag != 0 ? "true" : "false"; break;
      case FT_CHOICE:
        s += f->value.choice >= 1 && f->value.choice <= f->choice_count
                 ? dbt_json_string(dec, choice_item(f->value.choice - 1, '|', f->list))
                 : "null";
        break;
      default: s += "null"; break;
    }
  }
  return s + "}\n";
}

// Writes the JSON Lines to to, named shown in the messages.
int export_jsonl(Database* db, Form* form, const std::string& path, std::FILE* to, const std::string& shown,
                 DbtDecoder& dec, long long* rows, std::string* error) {
  std::vector<const FormField*> fields = dbt_stored_fields(form);
  int r = db_first(db);
  while (r == 0) {
    if (form_from_record_unchecked(form, db->record_buffer) != 0) {
      r = 1;
      break;
    }
    std::string line = json_line(fields, dec);
    if (std::fwrite(line.data(), 1, line.size(), to) != line.size()) {
      *error = shown + ": " + std::strerror(errno);
      return 1;
    }
    ++*rows;
    r = db_next(db);
  }
  if (r != DB_NONE) {
    if (*db_read_reason() != '\0') *error = db_read_reason();
    else dbt_explain_failure(path, path + ": reading in key order failed; dbtool check tells more", error);
    return 1;
  }
  return 0;
}

}  // namespace

int dbt_export(const std::string& path, Form* form, const std::string& output, const DbtExportOptions& opt,
               std::string* out, std::string* error) {
  DbtDecoder dec;
  if (dec.open(opt.encoding, error) != 0) return 1;
  const bool to_stdout = opt.jsonl && output == "-";
  if (output == "-" && !opt.jsonl) {
    *error = "an SQLite database cannot go to standard output; name a file, or give --jsonl";
    return 1;
  }
  struct stat st;
  if (!to_stdout && lstat(output.c_str(), &st) == 0) {
    *error = output + ": the file exists; export writes a new file";
    return 1;
  }
  Database db;
  if (dbt_open_database(path, form, &db, error) != 0) return 1;
  long long rows = 0;
  int status = 1;
  if (to_stdout) {
    status = export_jsonl(&db, form, path, stdout, "standard output", dec, &rows, error);
    if (status == 0 && std::fflush(stdout) != 0) {
      *error = std::string("standard output: ") + std::strerror(errno);
      status = 1;
    }
  } else {
    TempFile temp;
    if (temp.make(output, error)) {
      if (opt.jsonl) {
        std::FILE* f = std::fopen(temp.path.c_str(), "wb");
        if (!f) {
          *error = output + ": " + std::strerror(errno);
        } else {
          status = export_jsonl(&db, form, path, f, output, dec, &rows, error);
          if (std::fclose(f) != 0 && status == 0) {
            *error = output + ": " + std::strerror(errno);
            status = 1;
          }
        }
      } else {
        status = export_sqlite(&db, form, path, temp.path, output, dec, &rows, error);
      }
      if (status == 0 && !place(&temp, output, error)) status = 1;
    }
  }
  db_close(&db);
  if (status == 0 && !to_stdout)
    *out += "exported " + std::to_string(rows) + (rows == 1 ? " record" : " records") + " to " + output +
            (opt.jsonl ? " (JSON Lines)\n" : " (SQLite, table " + host_path_split(path).name + ")\n");
  return status;
}
