// dbbrowse's core: a database opened for reading with its form, its records
// in key order, and the screen that shows them (the record in its form, the
// list of records, the find pop-up). The program (main.cc) is only its
// command line; tests call these or run the program headless.
//
// Positions: at open the index is walked once, from its first entry to its
// last, and the record numbers are kept in key order (order) together with
// each record number's place in that order (place_of). This costs 8 bytes
// per record slot of memory and one pass over the index pages (no record is
// read), and makes "record n of N", the previous record and the last one
// plain lookups. The database is opened read only; nothing is written.
//
// Results: 0 success, 1 failure with a one-line reason in *error ("FILE:
// reason" when a file is concerned).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"
#include "forms/form.h"

struct Browser {
  std::string path;                   // the database as the user named it
  std::string name;                   // its base name, for the title line
  Form form{};                        // the form of the records
  Database db{};                      // open read only
  std::vector<std::int32_t> order;    // record numbers in key order
  std::vector<std::int32_t> place_of; // record number -> place in order, -1 not indexed
  int place = -1;                     // place of the record in the form; -1 none
};

// Loads the form (form_name, or the one named like the database), opens the
// database read only and collects the key order. 0, or 1 with *error
// (nothing stays open).
int brw_open(Browser* b, const std::string& path, const std::string& form_name, std::string* error);
// Closes the database and frees the form.
void brw_close(Browser* b);

// Number of records in key order.
inline int brw_count(const Browser* b) { return static_cast<int>(b->order.size()); }
// Reads the record at place (0-based) into the form, values as stored. 0, or 1
// (place outside the order, or the read failed).
int brw_go(Browser* b, int place);
// The key fields of the form's current values as the form shows them,
// trailing blanks cut, separated by sep.
std::string brw_key_text(const Browser* b, const char* sep);
// The key field at part (0-based) of the key.
const FormField* brw_key_field(const Browser* b, int part);
// Number of key fields.
inline int brw_key_count(const Browser* b) { return b->db.key.count; }

// Reads text into the key field at part as a value of its type: a whole
// number, a number, a text (at most the field's length), a date DD.MM.YY
// (MM.DD.YY in that style) or YYYY-MM-DD, a flag text of the field, an
// option of a choice (its text, letter case aside, or its number). 0, or 1
// with *error saying what the text should be.
int brw_set_key_value(Browser* b, int part, const std::string& text, std::string* error);
// The place of the first record at or after the first `parts` key fields of
// the form's values, read into the form; -1 when every record is below them
// (the form then holds the values sought). 0 or 1 (a read failed).
int brw_seek(Browser* b, int parts, int* place);

// The screen: shows the record at the start (the first in key order) and
// runs until the user quits or the input ends. 0, or 1 when the screen could
// not be built (the form does not fit).
int brw_run(Browser* b);
