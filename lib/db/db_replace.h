// Replacing a database's files whole: the new files are written under
// temporary names beside the target and renamed into place only once the
// database has been closed without error, so that the target's name never
// holds a half-made database and an older database of that name stays as it
// was until the new one is complete. Programs that make a database anew
// (dbfimport) or rewrite one (dbtool compact) use it.
//
//   target    dir/NAME.cdb, dir/NAME.cix (db_file_paths of the database name)
//   temporary dir/.PROGRAM-PID-N.cdb, dir/.PROGRAM-PID-N.cix, made with
//             O_CREAT | O_EXCL | O_NOFOLLOW (N counts up past names in use),
//             then handed to db_create as the path dir/.PROGRAM-PID-N
//
// An older database of the name is locked for writing (db_lock.h) by
// db_replace_lock before the new files are made, and stays locked through
// the renames, so no other program has it open while it is replaced. With
// none, the commit locks the directory for its renames and looks again, so
// that two replacements of a new name never mix their files.
//
// While the temporary files exist, a signal that ends the program (SIGINT,
// SIGTERM, SIGHUP and the others plat_set_exit_hook lists; the hook runs
// after the terminal has been restored) removes them, writes one line to
// standard error, "PROGRAM: interrupted by signal N; nothing was written to
// the database NAME.", and ends the program with status 128 + the signal
// number. Single-threaded: one replacement at a time, by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/db_lock.h"

struct DbReplacement {
  std::string data_path, index_path;  // the target files
  std::string temp_base;              // the path handed to db_create
  std::string temp_data, temp_index;  // the files made under it
  bool reserved = false;              // the temporary files exist and are ours
  DbLockHold target_lock;             // the older database's index file, locked
  std::uint8_t lock_error = DB_ERR_NONE;  // why the commit gave way: a database made
                                          // meanwhile that another open holds
};

// Locks an older database of name db_name for writing, when there is one
// (an index file of its name, or a link to one), and rolls back a save of it
// that did not end (db_commit). 0 (locked, or nothing there to lock), or 1
// with *error DB_ERR_LOCKED_WRITER / DB_ERR_LOCKED_READERS when another open
// holds it, DB_ERR_FAILED when its index file cannot be opened or the
// rollback fails.
int db_replace_lock(const char* db_name, DbReplacement* r, std::uint8_t* error);
// Makes the two temporary files for database name db_name and sets the
// signal hook; program names the messages and the files. true, or false when
// they cannot be made (nothing is left).
bool db_replace_reserve(const char* db_name, const char* program, DbReplacement* r);
// Renames the temporary files onto the target names (signals held off
// meanwhile), takes the hook away and lets the older database's lock go.
// Without an older database locked, the target's directory is locked for
// the renames (flock, tried for a second at most) and a database that was
// made under the name meanwhile is locked first. true, or false when a lock
// or a rename failed (lock_error says who holds a database made meanwhile;
// the temporary files are removed, the target is as it was).
bool db_replace_commit(DbReplacement* r);
// Removes the temporary files, takes the hook away and lets the lock go; the
// target is not touched.
void db_replace_discard(DbReplacement* r);
