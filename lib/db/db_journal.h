// Saving changes to a database opened for writing (db_commit), inside lib/db.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct Database;

// Writes n bytes at offset of db's data file as part of the save in
// progress. True when all were written.
bool jrn_data_write(Database* db, const void* buf, std::size_t n, off_t offset);
// Makes every change since the last save durable. True, or false.
bool jrn_commit(Database* db);
