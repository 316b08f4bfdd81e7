// The import run of dbfimport: what main hands over once the table is open,
// the form loaded and the descriptors matched, and the two ways of running
// it (the key menu on the screen, or keys given on the command line).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "dbfimport/dbf_keys.h"
#include "forms/form.h"

struct ImportJob {
  std::FILE* dbf;          // open, standing at the first record's deletion flag
  DbfTable table;          // descriptors, matched (form_field set)
  Form* form;              // loaded; freed by the run
  const char* db_name;     // third argument: the database's name
  const char* table_path;  // the table's file as opened, for messages
  bool partial = false;    // --partial: a table not read whole still makes a database
                           // where none of that name exists
};

// Records of the table (1-based, first to last) that are not in the database.
struct ImportGap {
  std::int64_t first;
  std::int64_t last;
};

// Values of one listed dBASE field that were not stored.
struct ImportFieldTally {
  std::int64_t refused = 0;        // form_set_value refused them (width, limits)
  std::int64_t refused_first = 0;  // 1-based record of the first, 0 none
  std::int64_t skipped = 0;        // no meaning for the form field's type
  std::int64_t skipped_first = 0;
};

// How a run ended, for main's closing messages and exit status.
struct ImportOutcome {
  bool aborted = false;          // Esc confirmed in the key menu: no files made
  bool create_failed = false;    // the database could not be made (nothing is left)
  std::string refusal;           // the key refused before any file was made, why ("" none)
  std::string locked;            // another program has the database open: who ("" none)
  bool write_failed = false;     // a write to the new files failed (nothing is left)
  bool in_place = false;         // the new database is under its name
  std::int64_t loaded = 0;       // records read from the table
  std::int32_t refused_records = 0;  // records that could not be packed into a record
  bool table_short = false;      // the table ended before its record count
  std::int64_t damaged_record = 0;  // 1-based record that is not where it should be, 0 none
  ImportFieldTally tally[DBF_LISTED_FIELDS];
  std::string summary;           // the closing summary (import_summary), "" when not in place
  std::vector<ImportGap> missing;  // records of the table not stored, in order
  bool older = false;            // a database of the name existed when the import began
  std::string reason;            // why the files could not be made or put in place ("" none)
  std::string set_aside;         // a journal of no database moved out of the way to this path
};

// Whether the table was read and stored whole: no damage, no early end, no
// record refused, no failed write. Only such an import replaces a database;
// one that is not makes a database only with --partial where none of that
// name exists.
bool import_whole(const ImportOutcome& out);

// The line of the summary that names the records missing from a database
// made with --partial ("" when none are missing).
std::string import_missing_line(const ImportOutcome& out);

// Cache buffers the index layer gets before the database is created: room
// for the tree estimated from the table's record count and the keys' size,
// between 8 MiB and 128 MiB (dbf_cache.h), so that a big import does not
// thrash the tree pages. The environment variable DBFIMPORT_CACHE_BUFFERS
// overrides the count (the files come out the same whatever it is; tests
// compare them).

// The interactive run: title and help windows, the key menu, then the load
// with its counter. The platform is running. Frees the form.
ImportOutcome import_interactive(ImportJob* job);

// The load with keys chosen beforehand (the key name list as for db_create).
// With show_screen the title window and counter are drawn (the platform is
// running); otherwise progress, when given, receives a line now and then and
// at the end. Frees the form.
ImportOutcome import_batch(ImportJob* job, const char* const* keys, bool show_screen,
                           std::FILE* progress);

// Matches the listed descriptors to the form's fields by name (case ignored).
// A name that an earlier listed descriptor already carries is not matched
// again, so each form field takes the value of the first field of that name.
void import_match_fields(DbfTable* t, const Form* form);

// Whether the form field matched to a listed dBASE field takes values (it is
// not display-only and not a fixed text).
bool import_field_takes_values(const Form* form, int form_field);

// The summary printed after the screen is taken down: records imported,
// values not stored per field with the first record, and the table's fields
// that were not imported with the reason for each. Names are shown with
// bytes that are not printable ASCII as \xHH.
std::string import_summary(const ImportJob& job, const ImportOutcome& out);
