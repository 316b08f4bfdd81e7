// Saving changes to a database opened for writing, atomically across a
// crash, with a rollback journal beside the database (db_journal.cc owns
// its format). Inner to lib/db: db_open attaches the journal state and
// rolls back an interrupted save, db_update and db_file.cc write data bytes
// through it, db_commit and db_close save through it.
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
// same directory and base name with ".cjn".
std::string jrn_path(const std::string& data_path);

// Finishes what an interrupted save left, before the database is opened:
// with no journal, nothing; a journal whose header is whole is rolled back
// (original bytes written back, both files cut to their original length,
// the record count put back, both synced) and removed; a journal without a
// whole header is removed (the database files were not touched yet). With
// read_only nothing is done and a journal refuses the open. 0, or 1 with
// *reason ("FILE: reason").
int jrn_recover(const std::string& data_path, const std::string& index_path, bool read_only,
                std::string* reason);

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
// stays for the next db_open to roll back.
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
// db_journal.cc). True, or false: the journal stays, and the next db_open
// rolls the save back.
bool jrn_commit(Database* db);
