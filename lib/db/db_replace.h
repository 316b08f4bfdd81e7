// Replacing a database's files whole, atomically and durably: the new files
// are written under temporary names beside the target and put in place only
// once the database has been closed without error, and a crash at any
// moment (the program killed, or the machine losing what was not synced)
// leaves the name holding the older pair of files or the new pair, never
// one file of each and never a half-written one. Programs that make a
// database anew (dbfimport) or rewrite one (dbtool compact) use it.
//
//   target     dir/NAME.cdb, dir/NAME.cix (db_file_paths of the database name)
//   temporary  dir/.NAME.PROGRAM-PID-N.cdb, dir/.NAME.PROGRAM-PID-N.cix, made
//              with O_CREAT | O_EXCL | O_NOFOLLOW (N counts up past names in
//              use), then handed to db_create as the path
//              dir/.NAME.PROGRAM-PID-N.cdb (db_create's extensions replace it);
//              the maker holds an flock lock on the data temporary from the
//              moment it is made, and on the index temporary from the close
//              of the new database, to the end of the replacement
//   intent     dir/NAME.crp: the replacement under way (format in
//              db_replace.cc), present from before the first rename to after
//              the directory holding both renames was synced
//
// The commit, in order: both temporaries and their directory synced; the
// intent made (O_EXCL), written, synced and the directory synced; the data
// temporary renamed onto NAME.cdb, the index temporary onto NAME.cix; the
// directory synced; the intent removed; the directory synced. An intent that is not whole was
// never followed by a rename and only goes; a whole one is finished by
// whoever opens the name next (db_replace_finish: the temporaries it names
// that are still there are renamed into place), so a crash between the two
// renames is completed, not seen.
//
// Symbolic links: when NAME.cdb or NAME.cix is a link, both must lead to the
// two files of one database (REAL.cdb and REAL.cix in one directory); the
// replacement then works on those real files (temporaries, intent and
// renames beside them) and the links stay links. Links that lead elsewhere
// are refused with a reason naming the files.
//
// An older database of the name is locked for writing (db_lock.h) by
// db_replace_lock before the new files are made, and stays locked through
// the renames, so no other program has it open while it is replaced. With
// none, the commit locks the directory for its renames and looks again, so
// that two replacements of a new name never mix their files; a save journal
// of the name found then belongs to no database (its files were removed)
// and is set aside (jrn_set_aside), named in set_aside.
//
// Temporaries that a killed run left are removed by db_replace_reserve, the
// next replacement of that name: those whose lock it can take (the process
// that made them is gone; a process id alone is never trusted).
//
// While the temporary files exist, a signal that ends the program (SIGINT,
// SIGTERM, SIGHUP and the others plat_set_exit_hook lists; the hook runs
// after the terminal has been restored) removes them, writes one line to
// standard error, "PROGRAM: interrupted by signal N; nothing was written to
// the database NAME.", and ends the program with status 128 + the signal
// number. Signals are held off through the commit. Single-threaded: one
// replacement at a time, by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/db_lock.h"

struct DbReplacement {
  std::string data_path, index_path;  // the target files (the real ones behind links)
  std::string temp_base;              // the path handed to db_create
  std::string temp_data, temp_index;  // the files made under it
  bool reserved = false;              // the temporary files exist and are ours
  int temp_lock = -1;                 // the data temporary, open and flock-locked
  DbLockHold target_lock;             // the older database's index file, locked
  std::uint8_t lock_error = DB_ERR_NONE;  // why the commit gave way: a database made
                                          // meanwhile that another open holds
  bool onto_new_name = false;  // the commit gives way to any file found under the
                               // target names: nothing of a database is replaced
  std::string reason;     // why the last step failed, when it can tell ("" otherwise)
  std::string set_aside;  // where a journal of no database was moved ("" none)
  DbReplacement() = default;
  DbReplacement(const DbReplacement&) = delete;
  DbReplacement& operator=(const DbReplacement&) = delete;
  ~DbReplacement();
};

// Finishes a replacement of the database db_name that a crash interrupted,
// before the name is opened: with no intent beside it (or beside the real
// files its links lead to), nothing; an intent that is not whole is removed;
// a whole one has the temporaries it names renamed into place (the one
// still there of each pair), the directory synced and the intent removed.
// Done under the intent's lock and the index file's exclusive lock; a
// replacement still running elsewhere is waited for (a second at most).
// 0 (nothing there, or finished), or 1 with *reason ("FILE: reason" or a
// lock message): the files are held, the directory may not be written, or
// the files are not those the intent names. db_open, db_create,
// db_read_headers and db_replace_lock call it.
int db_replace_finish(const char* db_name, std::string* reason);

// Locks an older database of name db_name for writing, when there is one
// (an index file of its name, or a link to one), and rolls back a save of it
// that did not end (db_commit); a replacement of it that did not end is
// finished first. 0 (locked, or nothing there to lock), or 1 with *error
// DB_ERR_LOCKED_WRITER / DB_ERR_LOCKED_READERS when another open holds it,
// DB_ERR_FAILED when its index file cannot be opened, its links lead to no
// one database, an interrupted replacement cannot be finished or the
// rollback fails (r->reason says why when it can).
int db_replace_lock(const char* db_name, DbReplacement* r, std::uint8_t* error);
// Removes the temporaries of earlier runs on db_name whose makers are gone,
// makes the two temporary files and sets the signal hook; program names the
// messages and the files (letters, digits and '_'). true, or false when
// they cannot be made (nothing is left).
bool db_replace_reserve(const char* db_name, const char* program, DbReplacement* r);
// Puts the temporary files in place by the commit above (signals held off
// meanwhile), takes the hook away and lets the older database's lock go.
// Without an older database locked, the target's directory is locked for
// the renames (flock, tried for a second at most) and a database that was
// made under the name meanwhile is locked first. true, or false when a
// lock, a sync or the first rename failed (lock_error says who holds a
// database made meanwhile; the temporary files are removed, the target is
// as it was). With onto_new_name, a file found under either target name
// makes it give way too. Once the first rename is made the replacement counts as done:
// a later failure leaves the intent for the next open to finish.
bool db_replace_commit(DbReplacement* r);
// Removes the temporary files, takes the hook away and lets the locks go;
// the target is not touched.
void db_replace_discard(DbReplacement* r);
// Removes the temporaries of the target (r's paths, as db_replace_lock set
// them) that runs which are gone left behind, as db_replace_reserve does
// first: for a program that took the lock and then found nothing to
// replace.
void db_replace_sweep(const DbReplacement* r);
