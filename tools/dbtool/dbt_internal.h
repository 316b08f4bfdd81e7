// Steps shared by dbtool's core files.
#pragma once

#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_lock.h"
#include "forms/form.h"
#include "tools/dbtool/dbtool.h"

// Takes the shared lock on the database's index file (db_lock.h) for a
// command that reads the files itself, held by *hold. 0, also when the file
// cannot be opened (the reads that follow say what is wrong with it), or 1
// with *error when a writer holds the database.
int dbt_lock_shared(const std::string& path, DbLockHold* hold, std::string* error);

// Why the database at path could not be opened or read in key order: a
// damaged tree by its index file and first broken rule (the file cut or
// changed under a reader included), else fallback, into *error.
void dbt_explain_failure(const std::string& path, const std::string& fallback, std::string* error);

// Opens the database at path for form, read only, after checking its headers; when
// db_open refuses it, *error says why (a damaged tree by its first broken
// rule, a lock another program holds by who holds it). 0 open (close with
// db_close), or 1.
int dbt_open_database(const std::string& path, Form* form, Database* db, std::string* error);

// The fields a record holds, in form order.
std::vector<const FormField*> dbt_stored_fields(const Form* form);
// A field's name, or FIELDk (k counted from 1) for a field without one.
std::string dbt_field_name(const FormField* f, int k);
// The stored bytes of an FT_STRING field's current value, trailing blanks cut.
std::string dbt_stored_text(const FormField* f);
// A number field's current value as text: whole, or with the field's decimals.
std::string dbt_number_text(const FormField* f);
// The text of field f's current value for a listing (see dbt_records.cc).
std::string dbt_value_text(const FormField* f, DbtDecoder& dec, DbtTextMode mode);
