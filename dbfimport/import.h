// The import run of dbfimport: what main hands over once the table is open,
// the form loaded and the descriptors matched, and the two ways of running
// it (the key menu on the screen, or keys given on the command line).
#pragma once

#include <cstdint>
#include <cstdio>

#include "dbfimport/dbf_keys.h"
#include "dbfimport/dbf_table.h"
#include "forms/form.h"

struct ImportJob {
  std::FILE* dbf;        // open, standing at the first record's deletion flag
  DbfTable table;        // descriptors, matched (form_field set)
  Form* form;            // loaded; freed by the run
  const char* db_name;   // third argument, passed to db_create unchanged
};

// How a run ended, for main's closing messages and exit status.
struct ImportOutcome {
  bool aborted = false;          // Esc confirmed in the key menu: no files made
  bool create_failed = false;    // db_create refused (files may be left)
  char missing_key[DBF_KEY_NAME] = {};  // a key field the form lacks (create refused)
  bool close_failed = false;     // db_close failed
  std::int32_t loaded = 0;       // records read from the table
  std::int32_t refused_records = 0;  // records db_append did not store
  std::int64_t refused_values = 0;   // values form_set_value refused
  std::int64_t skipped_values = 0;   // values with no meaning for their form field's type
  bool table_short = false;      // the table ended before its record count
};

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
