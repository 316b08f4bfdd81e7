// Finding a database's files and its form, for programs that open a
// database a user names (dbtool, dbbrowse): both text headers read and
// decoded (db_header.h) with the reason a file is refused, and the form
// named like the database, or named by the user, vetted against the records.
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
// ignored): signatures with the version digits, a record count the data
// file holds, key names that end with the first blank entry. index_prefix
// bytes of the index file are kept (at least its text header is read). 0,
// or 1 with *error.
int db_read_headers(const std::string& path, DbFileHeaders* out, std::string* error,
                    std::size_t index_prefix = DB_INDEX_HEADER);

// Loads the form for the database at db_path. With a name, form_load of it
// (the FORMS directory, the current directory, PATH). Without, the form of
// the database's own name: first beside the database, then by that search.
// Then checks that the form describes the records: record length and every
// key field a stored field of the form. 0 (form FORM_LOADED), or 1
// (FORM_EMPTY) with *error.
int db_load_form(const std::string& name, const std::string& db_path, Form* form, std::string* error);
