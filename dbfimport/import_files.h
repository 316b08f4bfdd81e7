// The files of the database an import makes: written under temporary names
// beside the target and renamed into place only once the database has been
// closed without error, so that the target's name never holds a half-made
// database and an older database of that name stays as it was until the new
// one is complete.
//
//   target    dir/NAME.cdb, dir/NAME.cix (db_file_paths of the database name)
//   temporary dir/.dbfimport-PID-N.cdb, dir/.dbfimport-PID-N.cix, made with
//             O_CREAT | O_EXCL | O_NOFOLLOW (N counts up past names in use),
//             then handed to db_create as the path dir/.dbfimport-PID-N
//
// While the temporary files exist, a signal that ends the program (SIGINT,
// SIGTERM, SIGHUP and the others plat_set_exit_hook lists; the hook runs
// after the terminal has been restored) removes them, writes one line to
// standard error and ends the program with status 128 + the signal number. Single-threaded: only the
// reading thread calls these.
#pragma once

#include <string>

struct ImportFiles {
  std::string data_path, index_path;  // the target files
  std::string temp_base;              // the path handed to db_create
  std::string temp_data, temp_index;  // the files made under it
  bool reserved = false;              // the temporary files exist and are ours
};

// Makes the two temporary files for database name db_name and sets the
// signal hook. true, or false when they cannot be made (nothing is left).
bool import_files_reserve(const char* db_name, ImportFiles* f);
// Renames the temporary files onto the target names (signals held off
// meanwhile) and takes the hook away. true, or false when a rename failed
// (the temporary files that are left are removed).
bool import_files_commit(ImportFiles* f);
// Removes the temporary files and takes the hook away; the target is not
// touched. Does nothing when nothing is reserved.
void import_files_discard(ImportFiles* f);
