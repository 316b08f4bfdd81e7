// Saving changes to a database opened for writing, atomically across a
// crash, with a rollback journal beside the database (db_journal.cc owns
// its format). Mostly inner to lib/db: db_open attaches the journal state
// and rolls back an interrupted save, db_update and db_file.cc write data
// bytes through it, db_commit and db_close save through it, db_create sets
// aside a journal of its name; a program that shows a journal to the user
// and sets it aside on request (dbtool journal) uses jrn_inspect and
// jrn_set_aside.
//
// A save is every change since db_open or the last commit. Before the first
// byte of either database file is overwritten, the journal file is made and
// the original bytes of what is about to change are in it and synced; the
// save ends (its commit point) when the journal is removed after both
// database files are synced. A database made by db_create has no journal
// state: its writes go straight to the files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct Database;
struct DbJournal;

// The journal's host path for a database whose data file is data_path: the
// same directory and base name with ".cjn"; where data_path is a symbolic
// link, beside the file it leads to, so that every name of a database
// finds the same journal.
std::string jrn_path(const std::string& data_path);

// What jrn_recover and jrn_inspect found (0 is "nothing in the way").
enum JrnResult {
  JRN_DONE = 0,     // no journal, or its save rolled back and the journal removed
  JRN_FAILED = 1,   // the journal or the files could not be read or written
  JRN_FOREIGN = 2,  // a journal written for other files (or files gone): kept
  JRN_DAMAGED = 3,  // a journal that cannot be read whole: kept, nothing rolled back
  JRN_PENDING = 4,  // read only: a save of these files to roll back, left as it is
};

// Finishes what an interrupted save left, before anything of the database
// is read (its headers included): with no journal, nothing; a journal that
// belongs to the files (the same files, by device, inode and birth, no
// shorter than when the save began, and their text headers as the save
// found them once the journal's bytes are put back) and reads whole is
// rolled back (original bytes written back, both files cut to their
// original length, the record count put back, both synced) and removed; a
// journal without a whole header and without entries is removed (the
// database files were not touched yet). A journal that does not belong, or
// is damaged, is kept and the files are left exactly as they are. With
// read_only nothing is written, and a journal refuses the open. JRN_DONE,
// or another JrnResult with *reason ("FILE: reason; what to do").
int jrn_recover(const std::string& data_path, const std::string& index_path, bool read_only,
                std::string* reason);

// What a journal beside a database is, for a user to decide about it
// (dbtool journal). Nothing is written.
struct JrnReport {
  std::string path;              // the journal's host path
  bool present = false;          // a file of the journal's name is there
  int format = 0;                // 2: this format, 1: the older one, 0: no whole header
  std::uint16_t record_length = 0;  // from the header
  std::uint16_t page_size = 0;
  std::int32_t record_count = 0;    // the record count when the save began
  std::int64_t data_length = 0;     // the files' lengths when the save began
  std::int64_t index_length = 0;
  std::int64_t journal_bytes = 0;   // the journal file's length
  std::int64_t entries = 0;         // whole entries read (those a rollback writes back)
  std::int64_t synced = 0;          // entries the journal says were synced (format 2)
  int verdict = JRN_DONE;           // JRN_PENDING: it belongs and its save can be rolled back
  std::string why;                  // for JRN_FOREIGN, JRN_DAMAGED, JRN_FAILED: the reason
};
// Reads the journal of the database whose files are data_path and
// index_path in bounded memory and tells what it is. 0, or 1 with
// report->why when it cannot be read at all.
int jrn_inspect(const std::string& data_path, const std::string& index_path, JrnReport* report);

// Moves the journal of the database whose data file is data_path out of the
// database's way, kept for the user: NAME.cjn becomes NAME.cjn.aside-N (the
// first N from 1 whose name is free; never over another file), the
// directory synced. For a journal that belongs to no database of the name
// any more (a new database made onto the name) or that the user has decided
// to give up. 0 with *moved_to the new path ("" when there was no journal),
// or 1 with *reason ("FILE: reason").
int jrn_set_aside(const std::string& data_path, std::string* moved_to, std::string* reason);

// The journal state of a database just opened for writing (its data and
// index files open): nothing is written until the first change reaches a
// file. Null when out of memory.
DbJournal* jrn_attach(Database* db, const std::string& data_path);
// Forgets the state; a journal file still there (a save that did not end)
// stays for the next db_open to roll back. A directory sync that a commit
// could not make is tried again.
void jrn_detach(Database* db);

// Writes n bytes at offset of db's data file as part of the save: the
// original bytes that lie inside the file as it was are journaled first.
// *done (when given) receives the bytes that reached the file. True when
// all were written.
bool jrn_data_write(Database* db, const void* buf, std::size_t n, off_t offset,
                    std::size_t* done = nullptr);
// Notes a change (db_append, db_update, db_delete), so that db_commit saves.
void jrn_changed(Database* db);
// Makes the save durable (the order of writes and syncs is in
// db_journal.cc). True once the journal is removed (the commit point), even
// when the directory sync after the removal fails: the save is made, and
// the sync is made again by the next save or the close (until then a power
// cut may take the save back whole). False: the journal stays, and the
// next db_open rolls the save back.
bool jrn_commit(Database* db);
