// Steps shared by dbtool's core files.
#pragma once

#include <string>

#include "db/db.h"
#include "forms/form.h"
#include "tools/dbtool/dbtool.h"

// The page size the engine writes and reads index files with.
inline constexpr int DBT_PAGE_SIZE = 1024;

// False with *error when either file of the database is not writable: the
// engine opens both for reading and writing, also just to read them.
bool dbt_writable(const DbtFiles& files, const std::string& path, std::string* error);

// Opens the database at path for form after checking its headers; when
// db_open refuses it, *error says why (a damaged tree by its first broken
// rule). 0 open (close with db_close), or 1.
int dbt_open_database(const std::string& path, Form* form, Database* db, std::string* error);
