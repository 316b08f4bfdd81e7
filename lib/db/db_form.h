// Finding a database's files and its form, for programs that open a
// database a user names (dbtool, dbbrowse): both text headers read and
// decoded (db_header.h) with the reason a file is refused, the form named
// like the database, or named by the user, vetted against the records, and
// key values the user types read into their key fields.
//
// Errors are one line without a trailing full stop: "FILE: reason" (the
// system's error text where there is one). Files are opened for reading
// only, without waiting (a FIFO in a file's place is refused, not waited on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db_header.h"

struct Form;
struct FormField;

// What the two files' text headers say.
struct DbFileHeaders {
  std::string data_path;    // host path of the ".cdb" file
  std::string index_path;   // host path of the ".cix" file
  long long data_size = 0;  // bytes
  long long index_size = 0;
  DbDataHeader data;        // record length and count
  DbIndexHeader index;      // key names (no '^') and descending mask
  // The index file's first bytes: the text header and what follows it, up
  // to index_prefix bytes asked for (fewer when the file is shorter).
  std::vector<std::uint8_t> index_bytes;
};

// Reads and checks both headers of the database at path (extension
// ignored), after db_journal_problem (a save journal there refuses, with
// its reason, before any header is looked at): signatures with the version digits, a record count the data
// file holds, key names that end with the first blank entry. index_prefix
// bytes of the index file are kept (at least its text header is read). 0,
// or 1 with *error.
int db_read_headers(const std::string& path, DbFileHeaders* out, std::string* error,
                    std::size_t index_prefix = DB_INDEX_HEADER);

// Why the files of the database whose data file is data_path (a
// DbFileHeaders path) are not to be read as they are: a save journal beside
// them, a save that did not end and that the next db_open for writing rolls
// back (or a journal that is not a regular file), in db_open_reason()'s
// words: how to finish the save, or that the journal does not belong to
// the files or is damaged, and what to do. Empty when there is none. Reads
// the journal and the files, writes nothing.
std::string db_journal_problem(const std::string& data_path);

// For a program about to open the database at path (extension ignored) for
// writing: rolls back a save that did not end (jrn_recover) under the
// exclusive lock, before its headers are read, so that what the save left
// half written (a record count whose record is missing) is not refused
// first. 0 when there was nothing to do, it was rolled back, or the lock
// is another program's (the open then says so); 1 with *error when a
// journal was kept (it does not belong to the files, or is damaged).
int db_finish_save(const std::string& path, std::string* error);

// Loads the form for the database at db_path. With a name, form_load of it
// (the FORMS directory, the current directory, PATH). Without, the form of
// the database's own name: first beside the database, then by that search.
// Then checks that the form describes the records: record length and every
// key field a stored field of the form. 0 (form FORM_LOADED), or 1
// (FORM_EMPTY) with *error.
int db_load_form(const std::string& name, const std::string& db_path, Form* form, std::string* error);

// Why a text is not a value of a key field (db_parse_key_value).
enum DbValueFault {
  DB_VALUE_OK = 0,
  DB_VALUE_NOT_WHOLE,     // FT_LONG: not a whole number within 32 bits
  DB_VALUE_NOT_NUMBER,    // FT_DOUBLE: not a finite number
  DB_VALUE_TOO_LONG,      // FT_STRING: longer than the field's length
  DB_VALUE_NOT_DATE,      // FT_DATE: neither YYYY-MM-DD nor the field's style
  DB_VALUE_NOT_FLAG,      // FT_FLAG: not a flag text of the field's style
  DB_VALUE_NOT_OPTION,    // FT_CHOICE: neither an option's text nor 1..255
  DB_VALUE_NO_KEY_TYPE,   // a field of a type that makes no key
};

// Reads text, as a user writes a key value, into field f's value: a whole
// number, a number, a text of at most the field's length (its bytes as
// stored), a date as ISO 8601 (1992-02-08) or in the field's style
// (DD.MM.YY, MM.DD.YY), a flag text of the field's style (letter case
// aside), an option by its text (letter case aside) or its number.
// DB_VALUE_OK with the value stored, else the fault and the field unchanged.
DbValueFault db_parse_key_value(FormField* f, const std::string& text);
