// The database level: a data file of fixed-length records packed from a form
// and an index file whose B+-tree (index.h) orders the records by a key built
// from up to 16 of the form's fields. Also the key format, the key definition
// (DbKeyDef, kept apart from the database record) and the two key functions
// that the index layer measures and compares keys with: the index's user
// data is the DbKeyDef they read.
//
// Key format, for each key field in key order:
//   | size    | content                                                    |
//   | 1       | type tag: the field's FieldType code                       |
//   | by type | FT_LONG 4 (signed, LE), FT_DOUBLE 8 (IEEE, LE), FT_STRING  |
//   |         | the text's characters and one zero byte, FT_DATE 2 (day    |
//   |         | number, LE), FT_FLAG / FT_CHOICE 1, any other tag nothing  |
// A database's longest key is at most DB_KEY_MAX bytes.
//
// The data and index file layouts are documented in db_file.cc, which owns
// them. Results: 0 success, 1 failure for db_*; index failures leave their
// cause in idx_error / idx_error_detail.
//
// Locks (db_lock.h): db_create and db_open for writing hold the writer lock
// on the index file for the whole open, db_create also the exclusive save
// lock; a database db_open opened for writing takes the exclusive save lock
// before the first change of a save and lets it go at the end of the
// commit; db_open with DB_OPEN_READ_ONLY holds the shared one (between
// steps only, when the program steps with db_read_begin / db_read_end). A
// lock another open holds fails db_create / db_open, or the change, with
// Database::error telling who holds it.
//
// Threads: the engine is single-threaded and has no thread locks. The error
// variables (idx_error, idx_error_detail, idx_last_op, cache_error, and the
// texts of db_open_reason and db_change_reason in db_read.h), the
// cache I/O and write hooks, the list of page caches, the list of save
// journals, the write counter (db_io.h), the reasons of db_open_reason and
// db_read_reason and the lock wait limit (db_lock.h) are process-wide, so
// at most one thread at a time may be inside the db_*, idx_* and cache_*
// functions, whichever database it works on. The key functions below (db_build_key,
// db_key_length*, db_key_compare*) touch nothing but their arguments and may
// run on any thread over a key definition and form that thread owns (a copy
// of a database's DbKeyDef, as the importer makes). A Database, with its
// Index, its Form and the buffers they own, may pass from one thread to
// another when the hand-over orders the two sides (a mutex, the start of the
// thread, a join), as the importer's appender does. While one thread works on
// a Database, another may read its record_length and its key (both fixed from
// db_create or db_open to db_close: a search under fewer key parts, as the
// unique test of an append, hands the index a copy cut short and leaves the
// database's own definition alone) and nothing else.
#pragma once

#include <cstdint>
#include <string>

struct Form;
struct Index;
struct DbPending;
struct DbJournal;
struct DbLook;

inline constexpr int DB_KEY_MAX = 200;         // largest key of a database, bytes
inline constexpr int DB_MAX_KEY_FIELDS = 16;
inline constexpr int DB_KEY_NAME_MAX = 9;      // a key name with its '^' marker
inline constexpr int DB_DATA_HEADER = 62;      // data file header bytes
inline constexpr int DB_INDEX_HEADER = 192;    // index file text header bytes; page 0 follows

// Comparison flag bits.
inline constexpr std::uint8_t DB_CMP_TRAILING_BLANKS = 0x01;  // ignore trailing blanks of texts
inline constexpr std::uint8_t DB_CMP_NO_CASE = 0x02;          // compare a-z as A-Z

struct DbKeyField {
  std::uint8_t field;  // 1-based field number in the form; 0 when unused
  std::uint8_t type;   // the field's FieldType; 0 when unused
};

// Which form fields make a key, in key order, and how keys compare: all the
// key functions read. A copy is a whole definition; it owns nothing.
struct DbKeyDef {
  DbKeyField fields[DB_MAX_KEY_FIELDS];
  std::uint8_t count;          // key parts used by building and comparing keys
  std::uint16_t descending;    // bit i: key field i sorts descending
  std::uint8_t compare_flags;  // DB_CMP_*
};

struct Database {
  std::int32_t record_count;    // records written so far
  std::int32_t current_record;  // the record last appended; -1 after creation
  Form* form;                   // not owned
  std::uint8_t* record_buffer;  // record_length bytes, owned while open
  Index* index;
  int data_file;                // file handle of the open data file
  std::uint16_t record_length;  // form_record_size of the form
  std::uint8_t unique_prefix;   // leading key fields that must be unique (0: no test)
  DbKeyDef key;                 // the key definition; the index's user data
  std::uint8_t open;            // 1 while open
  DbPending* pending;           // appended records not written yet (db_file.cc); null: none
  std::uint8_t read_only;       // opened with DB_OPEN_READ_ONLY: nothing is written
  const std::uint8_t* mapped;   // the data file from its start, mapped for reading by
                                // db_open (db_open.cc); null: records read with pread
  std::int32_t mapped_records;  // records the mapping holds (the count at db_open)
  DbJournal* journal;           // the save's rollback journal state of a database
                                // db_open opened for writing (db_journal.h); null
                                // for db_create's and read-only databases
  int lock_file;                // the index file opened for the lock alone (db_lock.h);
                                // -1: none. Closed by db_close, which lets the lock go
  std::uint8_t error;           // why db_create / db_open failed, or a change was
                                // refused: DB_ERR_* (db_lock.h)
  std::uint8_t saving;          // 1 while a database db_open opened for writing holds
                                // the exclusive save lock (db_lock.h): from before the
                                // first change of a save to the end of its commit
  DbLook* look;                 // a database db_open opened: its paths, and for a
                                // reader what its last step saw (db_open.cc); owned
};

// The host paths of the data file and the index file that db_create makes
// for path (see below); a program that creates the files under other names
// and renames them into place afterwards takes the final names from here.
void db_file_paths(const char* path, std::string* data, std::string* index);
// Creates the data file (path's base + ".cdb") and the index file (".cix")
// for form, keyed by the names (null-terminated array; a trailing '^' marks a
// descending field). The index file is locked for writing before either file
// is emptied, so a database another open holds is left alone (error
// DB_ERR_LOCKED_WRITER or DB_ERR_LOCKED_READERS). 0 created and open, 1
// failed.
int db_create(Database* db, Form* form, const char* path, int unique, const char* const* names);
// Appends a record made from the form's current values. 0 appended, 1 failed.
// The record's bytes are collected with the ones appended after it and
// written together (db_flush); a write that fails then is reported there.
int db_append(Database* db);
// db_append with the key (key_length bytes, as db_build_key makes it) and
// the record bytes (record_length of them, as form_to_record packs them)
// made by the caller, perhaps on another thread while this one appends the
// records before; null record: the record could not be packed (its index
// entry is made and withdrawn again, and 1 returned, as db_append does).
// The form is not read. 0 appended, 1 failed.
int db_append_bytes(Database* db, const std::uint8_t* key, int key_length, const std::uint8_t* record);
// A hint that records with these keys (n of them, lengths given) are about
// to be appended: the index pages their entries go to are fetched into the
// processor's caches together (idx_prefetch). Changes nothing.
void db_prefetch_keys(Database* db, const std::uint8_t* const* keys, const int* lengths, int n);
// Writes the records appended and not written yet. 0, or 1 when a write
// failed: the records that did not reach the file are dropped (their index
// entries withdrawn, the record count back to the records written).
int db_flush(Database* db);
// Writes the appended records, closes the index, writes the record count
// into the data header and closes the data file; a database db_create made
// is then made durable (both files and their directory synced). 0 closed,
// 1 failed: the
// index close failed (everything stays open), or the records' write or the
// header's failed (the records not written are dropped as by db_flush and
// the database is closed). A database db_open opened for writing is saved
// as by db_commit (db_read.h) first; when that fails it is closed all the
// same and the next db_open rolls the unfinished save back. Such a database
// is closed whole even when closing its index file fails (nothing is left
// for that to write). Once closed, the lock on the index file is let go.
int db_close(Database* db);
// Closes a database db_open opened without saving: the changes since the
// last db_commit are not written, and what of them reached the files is
// rolled back by the next db_open for writing (the save's journal stays for
// it). For a program whose commit failed and that must not let a later
// commit or db_close save what the user was told is not saved. A database
// opened for reading is closed as by db_close. A database db_create made is
// closed without writing the records not written yet or the record count
// (closing its index may still write back pages its cache holds changed),
// and closed whole even when that fails: its files are not a whole
// database, for a program that removes them, as after a db_close that
// failed and left it open. 0 closed, 1 failed (a database db_open opened,
// or one db_create made, is closed all the same).
int db_abandon(Database* db);
// For a database db_create made that is about to be filled: its index file
// grows many pages at a time instead of taking one write for each new page,
// and is cut back to the tree's pages when closed, so the closed files hold
// the same bytes; until then the index file may end in zero pages. 0 on,
// 1 refused (a database db_open opened, or not open).
int db_grow_ahead(Database* db);

// The most bytes a key part of a form field of this type and width takes,
// its tag included, by the key format above (a text: its width and the zero
// byte). A type with no value in the format (FT_TEXT, an unknown code) takes
// its tag alone.
int db_key_part_size(std::uint8_t type, int length);
// The key definition cut to its first parts parts: all of them when parts is
// 0 or not below the count.
DbKeyDef db_key_prefix(const DbKeyDef* key, int parts);
// Writes the key of the form's current values into buf (at least DB_KEY_MAX
// bytes); returns its length.
int db_build_key(const DbKeyDef* key, Form* form, std::uint8_t* buf);
// The length of a key, walking the first count parts by their tags.
int db_key_length(const std::uint8_t* key, const DbKeyDef* def);
// The same, reading no more than max bytes; -1 when the key does not end
// within them.
int db_key_length_n(const std::uint8_t* key, int max, const DbKeyDef* def);
// -1, 0 or 1: the order of keys a and b under the key definition.
int db_key_compare(const std::uint8_t* a, const std::uint8_t* b, const DbKeyDef* def);
// The same, reading no more than alen / blen bytes of each key (a part cut off
// by its length compares as if it ended there). This is the index's
// comparison; def is the index's user data, a DbKeyDef.
int db_key_compare_n(const std::uint8_t* a, int alen, const std::uint8_t* b, int blen,
                     void* def);
