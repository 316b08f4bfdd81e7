// Inner steps of the database level shared by its files; nothing outside
// lib/db/ includes this.
//
// Where each lives:
//   db_open.cc   db_index_find
#pragma once

#include <cstdint>

#include "db/db.h"

// idx_find over the database's index (results as idx_find) under the key
// definition def instead of the database's own: for that one search the
// index is handed def as its user data, then its own again. The unique test
// of an append, db_find and db_seek search this way under the leading key
// parts (db_key_prefix), leaving the database's key definition alone.
int db_index_find(Database* db, const std::uint8_t* key, DbKeyDef* def, std::int32_t* record);
