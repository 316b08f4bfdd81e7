// dbtool's core: looking into a database that dbfimport made (data file
// ".cdb", index file ".cix"): the file headers and the form's fields, the
// tree checker, records in key order as text or CSV, records found by their
// leading key fields, and the whole database exported into an SQLite
// database or as JSON Lines; and the database compacted, its deleted
// records' slots removed. The program (main.cc) is only its command line;
// tests call these. Only compact writes a database, and it replaces the
// files whole; every other command opens them for reading only, under the
// shared lock (db_lock.h), and is refused while another program writes the
// database.
//
// Values are written whole: texts in the chosen encoding converted to UTF-8
// (dbt_text.cc says how control characters are kept off the terminal),
// dates as ISO 8601 (1992-02-08), an empty value for no date (day 0).
//
// The file layouts are owned by lib/db (db_file.cc for both headers,
// idx_page.h for page 0 and the tree pages) and the record layout by
// lib/forms; this module decodes them only through their decoders
// (db_header.h, idx_page.h, form_from_record_unchecked) and reaches the tree
// and the records through the database and index operations.
//
// Every operation appends its text to *out (dump and find: or write it to
// the stream DbtListOptions::to names) and returns 0, or 1 with a
// one-line reason in *error (no trailing full stop, no program name): "FILE:
// reason" when a file is concerned (the system's error text where there is
// one), else the reason alone. The check's finding in a damaged tree is
// given by place: "page P slot S: ...".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_form.h"
#include "db/db_header.h"
#include "db/idx_page.h"
#include "forms/form.h"

// The headers as lib/db reads them (paths, sizes, data and index headers),
// and the tree header that follows the index file's text header.
struct DbtFiles : DbFileHeaders {
  bool tree_header = false; // page 0 was there to read
  TreeHeader tree{};        // page 0's fields
};

// Reads and checks both headers of the database at path (extension
// ignored): signatures with the version digits 3.2, a record count the data
// file holds, key names that end with the first blank entry. 0, or 1.
int dbt_read_files(const std::string& path, DbtFiles* files, std::string* error);

// A Database that carries only the key definition of files (count, mask,
// comparison flags): enough for the index to compare keys, no form.
void dbt_key_database(const DbtFiles& files, Database* db);

// The encoding the texts are read in when none is named: the screen's.
inline constexpr const char* DBT_DEFAULT_ENCODING = "CP437";

struct DbtInfoOptions {
  const Form* form = nullptr;                 // the form, when one was found
  std::string form_problem;                   // why none was, when that is known
  std::string encoding = DBT_DEFAULT_ENCODING;
};

// info: headers, record count and length, key fields and descending mask,
// index height, pages and fill; then the form's stored fields (name, type,
// length, decimals, key position and direction), or why there is no form.
// 1 also when the tree is damaged (the header lines are written first).
int dbt_info(const std::string& path, std::string* out, std::string* error,
             const DbtInfoOptions& opt = {});

// check: the headers, the tree checker, then every entry: its record number
// below the record count and no record indexed twice; with a form, also the
// entry's key against the key built from its record. Writes a summary; the
// first violation, with page and slot where it has them, goes to *error.
// Without a form the summary ends with the line "checked without a form:
// " and no_form (why there is none: the form search's reason), or "none
// given".
int dbt_check(const std::string& path, Form* form, std::string* out, std::string* error,
              const std::string& no_form = {});

struct DbtListOptions {
  bool csv = false;      // CSV with a header line, else aligned text columns
  bool numbers = false;  // a first column with the record number (from 0)
  bool header = true;    // the line of field names
  std::string encoding = DBT_DEFAULT_ENCODING;  // what the stored texts are in
  // When set, the listing goes to this stream (standard output) in blocks as
  // it is made instead of into *out; a write it refuses ends the command
  // with "standard output: reason".
  std::FILE* to = nullptr;
};

// dump: every record in key order, each stored field through field_format.
int dbt_dump(const std::string& path, Form* form, const DbtListOptions& opt, std::string* out,
             std::string* error);

// find: the records, in key order, whose first values.size() key fields
// equal the values (texts read by each key field's type: a number, a date as
// ISO 8601 or in the field's style, a flag text, a choice by option text or
// number; texts compared as the index does, trailing blanks ignored).
// Finding none is not an error.
int dbt_find(const std::string& path, Form* form, const std::vector<std::string>& values,
             const DbtListOptions& opt, std::string* out, std::string* error);

struct DbtExportOptions {
  bool jsonl = false;  // JSON Lines, else an SQLite database
  std::string encoding = DBT_DEFAULT_ENCODING;
};

// export: every record in key order into a new file at output (refused when
// it exists; written under a temporary name beside it and renamed into
// place when complete, so a failed export leaves nothing). SQLite: one table
// named like the database, a column per stored field (INTEGER for whole
// numbers, REAL, TEXT for texts and option texts, ISO date TEXT or NULL,
// INTEGER 0/1 for flags), rows in key order and an index on the key columns
// in the key's order and directions. JSON Lines: one object per record, the
// fields as members (numbers, strings, ISO date strings or null, true /
// false); output "-" writes them to standard output. Texts lose their
// trailing blanks. A line of what was written goes to *out.
int dbt_export(const std::string& path, Form* form, const std::string& output,
               const DbtExportOptions& opt, std::string* out, std::string* error);

// compact: the database rewritten without the records that no index entry
// names (deleted records), under the exclusive lock, after the tree and every
// entry are checked as check does with form (null: refused): the records that have
// an entry, in record order with their bytes unchanged, into new files of
// the same form, key names and descending marks, made beside the database
// under temporary names and renamed into place atomically (db_replace.h;
// through symbolic links, the real files they lead to). A line of
// what was done goes to *out ("shop: 6 records kept, 1 removed"); with
// nothing to remove the files are left as they are. A failure leaves the
// database as it was and no temporary files.
int dbt_compact(const std::string& path, Form* form, std::string* out, std::string* error);

// journal: what the save journal beside the database is (db_journal.h:
// the files and lengths it was written for, its entries, whether it
// belongs to the database and can be rolled back, or why not), as lines in
// *out; "no save journal" when there is none. With set_aside, a journal
// that does not belong or cannot be read whole is then moved out of the
// database's way (NAME.cjn.aside-N), under the exclusive lock; one whose
// save can be rolled back is refused (the next open for writing finishes
// it). 0, or 1 with *error.
int dbt_journal(const std::string& path, bool set_aside, std::string* out, std::string* error);

// ---------------------------------------------------------------------------
// Pieces, for the tests.

// What a byte that is not text in the encoding decodes to.
inline constexpr char32_t DBT_NOT_TEXT = 0xFFFFFFFF;

// Stored text bytes read in one encoding (an iconv converter to UTF-32).
class DbtDecoder {
 public:
  DbtDecoder() = default;
  ~DbtDecoder();
  DbtDecoder(const DbtDecoder&) = delete;
  DbtDecoder& operator=(const DbtDecoder&) = delete;
  // 0, or 1 with *error when iconv does not know the name.
  int open(const std::string& name, std::string* error);
  // The characters of bytes; each byte that is not text gives DBT_NOT_TEXT.
  void decode(const char* bytes, std::size_t n, std::u32string* out);
  // True when every printable ASCII byte (0x20 to 0x7E) is that same
  // character in the encoding, so such texts need no conversion.
  bool ascii_same() const { return ascii_same_; }

 private:
  void* cd_ = reinterpret_cast<void*>(-1);
  bool ascii_same_ = false;
};

// How an output writes control characters and bytes that are not text (the
// table in dbt_text.cc).
enum DbtTextMode { DBT_SHOWN, DBT_CSV, DBT_KEPT };
// Stored bytes as UTF-8 for one output.
std::string dbt_text(DbtDecoder& dec, const std::string& bytes, DbtTextMode mode);
// A text typed by the user (UTF-8) in the bytes of the encoding, as the
// files store texts. 0, or 1 with *error when a character has no place in
// it.
int dbt_encode(const std::string& encoding, const std::string& utf8, std::string* bytes, std::string* error);
// Stored bytes as a quoted JSON string.
std::string dbt_json_string(DbtDecoder& dec, const std::string& bytes);
// ISO 8601 text of a day number ("1992-02-08"); empty for day 0.
std::string dbt_iso_date(std::uint16_t day);
// The same into t (10 bytes): its length, 0 for day 0.
std::size_t dbt_iso_date(std::uint16_t day, char* t);

// The room dbt_fixed_text needs.
inline constexpr std::size_t DBT_FIXED_MAX = 400;
// A finite number as printf's "%.*f" with decimals digits writes it (the
// exact value correctly rounded, ties to even, "-" for every negative one)
// into out (DBT_FIXED_MAX bytes): its length, or 0 when v is not finite or
// its text is longer.
std::size_t dbt_fixed_text(double v, int decimals, char* out);

// One CSV field: quoted (quotes doubled) when it holds a comma, a quote, a
// line break or a leading or trailing blank.
std::string dbt_csv_quote(const std::string& text);
// CP437 bytes (names in the files) as UTF-8, control characters as '?'.
std::string dbt_to_utf8(const std::string& cp437);
