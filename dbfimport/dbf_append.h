// The appending side of an import: the records' keys and bytes, made by the
// reading loop, are appended to the database on a second thread while the
// loop reads and converts the records after them. The database is only
// touched by that thread until dbf_append_finish returns, and records are
// appended in the order they were handed over, so the files come out the
// same as appending each record in the loop would make them. Where no
// thread can be started the records are appended at once.
//
// Between dbf_append_start and dbf_append_finish the caller makes no call
// into the engine other than its pure key functions (db.h) on its own copy
// of the key definition, and reads nothing of the database but record_length.
#pragma once

#include <cstdint>

struct Database;
struct DbfAppender;

// Starts appending to the open database db (records of db->record_length
// bytes); null when out of memory.
DbfAppender* dbf_append_start(Database* db);
// Hands over one record: its key (key_length bytes) and its bytes, or null
// bytes for a record that could not be packed (db_append_bytes).
void dbf_append_push(DbfAppender* a, const std::uint8_t* key, int key_length,
                     const std::uint8_t* record);
// Appends what is still queued, stops the thread and frees a; returns how
// many records the database refused.
std::int32_t dbf_append_finish(DbfAppender* a);
