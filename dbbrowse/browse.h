// dbbrowse's core: a database opened with its form, its records in key
// order, the changes a user makes (a record saved, added, deleted), and the
// screen that shows them (the record in its form, the form editor on it, the
// list of records, the find pop-up). The program (main.cc) is only its
// command line; tests call these or run the program headless.
//
// Positions: at open the index is walked once, from its first entry to its
// last, and the record numbers are kept in key order (order) together with
// each record number's place in that order (place_of). This costs 8 bytes
// per record slot of memory and one pass over the index pages (no record is
// read), and makes "record n of N", the previous record and the last one
// plain lookups. A change keeps both right without walking the index again:
// the changed record's new place is found by a binary search over the order
// (about 20 records read for a million), comparing (key, record number) as
// the index orders its entries, and only the places between its old and its
// new one shift.
//
// Writing: the database is opened for reading and writing unless the user
// asked for reading only or the files cannot be written (either file without
// write permission, or its directory closed to new files, which a save needs
// beside the database); read_only_why then says why, and nothing is ever
// written. Every change is made durable (db_commit) before it is shown.
//
// Results: 0 success, 1 failure with a one-line reason in *error ("FILE:
// reason" when a file is concerned).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "forms/form.h"

struct Browser {
  std::string path;                   // the database as the user named it
  std::string name;                   // its base name, for the title line
  Form form{};                        // the form of the records
  Form probe{};                       // a second copy of the form: other records' keys
  Database db{};
  bool read_only = false;             // nothing is written
  std::string read_only_why;          // why, as a sentence's end ("--read-only was given")
  std::vector<std::uint8_t> initial;  // the form's initial values, packed as a record
  std::vector<std::pair<int, std::uint16_t>> relative_dates;  // 0-based date field, its
                                      // initial TODAY / YESTERDAY / TOMORROW code
  std::vector<std::int32_t> order;    // record numbers in key order
  std::vector<std::int32_t> place_of; // record number -> place in order, -1 not indexed
  int place = -1;                     // place of the record in the form; -1 none
  std::string failed_why;             // why the last change failed, when the engine
                                      // told (db_change_reason); "" otherwise
};

// Loads the form (form_name, or the one named like the database), keeps its
// initial values, opens the database (for reading only when read_only is
// set or the files cannot be written) and collects the key order. 0, or 1
// with *error (nothing stays open).
int brw_open(Browser* b, const std::string& path, const std::string& form_name, bool read_only,
             std::string* error);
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

// Changes. Each writes the change and commits it (db_commit) before it
// returns, and keeps the key order right; results:
inline constexpr int BRW_DONE = 0;       // written and durable
inline constexpr int BRW_FAILED = 1;     // not saved: the database is as before the change
                                         // (a failed commit is taken back); the form keeps its values
inline constexpr int BRW_DUPLICATE = 2;  // refused: the unique key is taken; nothing changed
inline constexpr int BRW_READ_ONLY = 3;  // refused: the database is open read only
// On BRW_FAILED, b->failed_why holds the engine's reason when it gave one (a
// tree the checker refuses: nothing was written); else it is empty.
//
// The record at b->place gets the form's current values; on BRW_DONE
// b->place is its place in key order after the change (a key change moves
// it).
int brw_save(Browser* b);
// A new record from the form's current values enters the database and the
// key order; on BRW_DONE b->place is its place.
int brw_add(Browser* b);
// The record at b->place leaves the index and the key order; on BRW_DONE
// b->place is the place of the record that followed it (the one before at
// the end, -1 when none is left) and that record is in the form.
int brw_delete(Browser* b);
// The form's values become the initial values of its form file.
void brw_initial_values(Browser* b);

// A read-only browser's steps: between the user's steps the database's
// shared lock is let go (brw_step_end), so that a writer saves meanwhile;
// the next step takes it again (brw_step_begin) and, when a save was
// committed since, collects the key order afresh and finds the record
// shown again by its record number when it kept its key, else by its key
// (the first at or after it, else the last record). For a browser that
// writes, both do nothing. brw_step_begin: 0, BRW_STEP_CHANGED (the order
// and the record in the form are new), or 1 with *error ("FILE: reason", or
// who holds the database); nothing may be read until a later step begins.
inline constexpr int BRW_STEP_CHANGED = 2;
int brw_step_begin(Browser* b, std::string* error);
void brw_step_end(Browser* b);

// The screen: shows the record at the start (the first in key order) and
// runs until the user quits or the input ends. 0, or 1 when the screen could
// not be built (the form does not fit).
int brw_run(Browser* b);
