// Inner steps of the database level shared by its files; nothing outside
// lib/db/ includes this.
//
// Where each lives:
//   db_open.cc   db_index_find, db_tree_ready, db_save_lock, db_save_unlock, db_look_free
#pragma once

#include <cstdint>

#include "db/db.h"

// idx_find over the database's index (results as idx_find) under the key
// definition def instead of the database's own: for that one search the
// index is handed def as its user data, then its own again. The unique test
// of an append, db_find and db_seek search this way under the leading key
// parts (db_key_prefix), leaving the database's key definition alone.
int db_index_find(Database* db, const std::uint8_t* key, DbKeyDef* def, std::int32_t* record);

// Called by every change (db_update, db_append_bytes, db_delete) before it
// writes anything to either file: the index tree is checked whole once
// (idx_verify), since a change may write the data file before it touches
// the tree. 0 when the tree is sound; 1 when it is damaged (or the handle is
// not valid), with db_change_reason() saying why. Clears the reason first.
int db_tree_ready(Database* db);
// Before the first change of a save of a database db_open opened for
// writing: the exclusive save lock (db_lock.h), waited for a bounded time.
// 0 (also when held already, or for a database db_create made, which holds
// it for its whole open), or 1 with db->error DB_ERR_LOCKED_READERS: the
// change is refused before anything changed.
int db_save_lock(Database* db);
// At the end of a commit (db_journal.cc): the exclusive save lock goes, so
// readers read the saved state. Nothing when it is not held.
void db_save_unlock(Database* db);
// Frees what db_open keeps of the paths and a reader's last look (db_close).
void db_look_free(Database* db);
