// Reading a database back, and changing it in place: opening an existing
// database (data and index files), records read into their form in key
// order, deletion of index entries, updates and saves.
//
// The index level's operations for reading back (idx_open, idx_first,
// idx_next, idx_cursor_records) and idx_delete are declared with the rest
// of the index in index.h.
//
// Database level (results 0 success, 1 failure, DB_NONE when there is no
// record to go to):
//   db_open      opens path's ".cdb" and ".cix" for a form
//   db_read      record n into the form
//   db_first     the first record in key order into the form
//   db_next      the record after the current one in key order
//   db_first_bytes, db_next_bytes  the same, the record's bytes alone
//   db_unmap_records  records read with pread from then on
//   db_current   the record at the cursor again (after a deletion there)
//   db_find      the first record whose leading key fields equal the form's
//   db_delete    removes record n's index entry; the data file keeps the
//                record's bytes and the record count does not change
//   db_unique_taken  whether an append's key is refused by the unique prefix
//   db_update    record n gets the form's values, in place; its entry moves
//                with its key
//   db_commit    makes the changes since db_open or the last commit durable
//   db_read_begin, db_read_end  a reader's step under the shared lock
// A database opened here is closed with db_close (db.h).
#pragma once

#include <cstdint>

#include "db/index.h"

struct Database;
struct Form;

// Result of the db_ movements when there is no record to go to.
inline constexpr int DB_NONE = 2;
// Result of db_update when another record has the new key's unique prefix.
inline constexpr int DB_DUPLICATE = 3;
// Result of db_read_begin when a save was committed since the last step.
inline constexpr int DB_CHANGED = 4;

// Modes of db_open.
inline constexpr int DB_OPEN_READ_WRITE = 0;
inline constexpr int DB_OPEN_READ_ONLY = 1;  // both files opened for reading only

// Opens the database of path (extension ignored; ".cdb" and ".cix") for form,
// which must describe the records: same record length, every key field name
// a field of the form. Both signatures and version digits, the record count
// against the data file's length and the index as idx_open does are checked.
// 0 open, 1 failed (nothing stays open). With DB_OPEN_READ_ONLY both files
// are opened for reading only, so read-only files and directories can be
// read: db_append, db_delete and db_flush then fail, and db_close writes
// nothing. Before anything is read the index file is locked without waiting
// (db_lock.h): with DB_OPEN_READ_ONLY the shared save lock, waiting a
// bounded time for a save to end (an interrupted save is finished first
// where this program may write the files); for writing the writer lock,
// without waiting. A lock another open holds fails the open with db->error
// DB_ERR_LOCKED_WRITER or DB_ERR_LOCKED_READERS (DB_ERR_FAILED for every
// other failure). db_close, and every failure here, let the lock go. A
// reader holds the shared lock until db_close unless it steps with
// db_read_end / db_read_begin (below). A writer reads beside readers; the
// first change of each save (db_append, db_update, db_delete) takes the
// exclusive save lock, waiting a bounded time for readers' steps, and is
// refused (result 1, db->error DB_ERR_LOCKED_READERS, nothing changed) when
// they keep it; the commit lets it go.
int db_open(Database* db, Form* form, const char* path, int mode = DB_OPEN_READ_WRITE);
// Why the last db_open failed, when the failure concerns the save journal
// (db_commit): "FILE: reason", as db_form.h writes reasons; when a lock was
// refused, the db_lock_message of it ("NAME is open for writing by another
// program"); "" otherwise.
// A save that did not end (the program stopped before db_commit returned)
// leaves the journal, and the next db_open for writing rolls the save back
// first; db_open for reading refuses such a database with this reason.
const char* db_open_reason();
// Why the last db_update, db_append / db_append_bytes or db_delete failed,
// when it can tell: a database whose index tree the checker refuses gets no
// byte written to either file, and this says "FILE: the index tree is
// damaged (page P slot S: rule R broken: what); nothing was written" (FILE
// the index file, slot only where the finding has one). "" otherwise.
const char* db_change_reason();
// Reads record n (0-based, below the record count) into the record buffer and
// stores it into the form with form_from_record. 0, or 1.
int db_read(Database* db, std::int32_t n);
// The first record in key order into the form: 0, DB_NONE when the index is
// empty, 1 on failure.
int db_first(Database* db);
// The next record in key order into the form: 0, DB_NONE after the last, 1 on
// failure (also when no record was reached before).
int db_next(Database* db);
// The record at the cursor into the form: 0, DB_NONE when the cursor is past
// the last entry, 1 on failure. After db_delete of the record at the cursor
// the cursor stands on the following record, which this reads.
int db_current(Database* db);
// db_first and db_next that read the record's bytes into the record buffer
// and leave the form alone: for a reader that unpacks them itself (as
// form_from_record_unchecked shows every stored value, refused ones too).
// current_record names the record read. 0, DB_NONE, or 1 as those.
int db_first_bytes(Database* db);
int db_next_bytes(Database* db);
// Lets the data file's mapping go: records are read with pread from then
// on. For a reader of a few scattered records (a look-up), for which each
// read through the mapping would map a run of the file's pages around the
// record, more memory and time than the read. Safe on any open database.
void db_unmap_records(Database* db);
// Finds the first record, in key order, whose first `fields` key fields
// (0: all of them) equal those built from the form's current values, and
// reads it into the form: 0, DB_NONE when there is none, 1 on failure.
int db_find(Database* db, int fields);
// Asks for the records of the index cursor's leaf, from the cursor's entry
// on, without waiting for them: a walk in key order that reads each record
// calls it on entering a leaf, and the records' memory waits overlap.
// Changes nothing.
void db_prefetch_cursor(Database* db);
// Removes record n's entry from the index (its key is built from the record
// read into the form, its values as stored). The data file keeps the record.
// 0, or 1.
int db_delete(Database* db, std::int32_t n);
// Gives record n (below the record count, named by an index entry) the
// form's current values: the record is rewritten where it lies in the data
// file, and when the key its new bytes make differs from the stored
// record's, the entry (old key, n) is replaced by (new key, n). The form
// then holds the values as the record stores them, the cursor stands on the
// record's entry. With a unique prefix, an update that would give another
// record's prefix to n is refused with DB_DUPLICATE (nothing changed). 0
// updated, 1 failed (no entry for n, a read or write failed; the index is
// left matching the data file).
int db_update(Database* db, std::int32_t n);
// With a unique prefix: 1 when a record's entry has the first unique-prefix
// parts of key (as db_build_key makes it), so that db_append would refuse
// it; 0 when none has or the database has no unique prefix, -1 when the
// index could not tell. Changes nothing but the cursor.
int db_unique_taken(Database* db, const std::uint8_t* key);
// Makes every change since db_open or the last db_commit durable: appended
// records, index pages and tree header, the record count, both files synced.
// The save is atomic: a crash before db_commit returns leaves the database
// as the last commit left it (the next db_open for writing rolls the rest
// back, lib/db/README.md "Durability"); once it returned 0 the changes are
// kept. 0, or 1 (the save stays unfinished; a close and a new db_open roll
// it back). A database being made by db_create is written and synced
// without a journal.
int db_commit(Database* db);

// Why the last record read failed, when a file could not give the bytes
// ("FILE: record N cannot be read: reason", for a file cut short under a
// reader among others) or why the last db_read_begin failed; "" otherwise.
const char* db_read_reason();

// A reader's steps (a database opened with DB_OPEN_READ_ONLY; for a writer
// both do nothing and db_read_begin returns 0). db_read_end lets the shared
// lock go until db_read_begin, so that writers save between the steps; the
// end notes what the files were like. db_read_begin takes the shared lock
// again (waiting a bounded time for a save to end) and, when a save was
// committed meanwhile or the files were replaced, drops the cached pages,
// the mapping and the files and reads the database afresh: its record
// count and index are the new ones, the cursor is gone (the program finds
// its place again by key). 0 (nothing changed), DB_CHANGED (read afresh),
// or 1 with db_read_reason(): no lock (db->error says who holds it), an
// interrupted save this program may not finish, or a database that cannot
// be read again (it is then closed; db_close still lets the lock go).
// Between db_read_end and db_read_begin nothing may be read.
int db_read_begin(Database* db);
void db_read_end(Database* db);

// Moving to a place in key order (db_move.cc), for browsing programs.
//
// Finds the first record, in key order, whose first `fields` key fields
// (0: all of them) are not below those built from the form's current values
// (the first record at or after them), and reads it into the form: 0,
// DB_NONE when every record is below them, 1 on failure.
int db_seek(Database* db, int fields);
