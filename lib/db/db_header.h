// The text headers of a database's two files: the signature that opens
// each, built here for the writer (db_file.cc) and every reader, and the
// decoders that read the headers from their bytes without a form, for
// db_open and for readers that show them and say what is wrong with them
// (dbtool). The layouts are in db_file.cc, which writes them; page 0, the
// tree header behind the index file's text header, is decoded by idx_page.h.
//
// Each decoder returns an empty text when the header is sound, else what is
// wrong with it as a plain clause ("no ZOL database signature"), for the
// caller to put after the file's name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "db/db.h"

inline constexpr int DB_KEY_NAME_WIDTH = 8;  // bytes of a key name in the index header
inline constexpr int DB_DATA_SIGNATURE = 56;  // bytes of the data file's signature
inline constexpr int DB_INDEX_SIGNATURE = 62; // bytes of the index file's signature

enum DbFileKind : std::uint8_t { DB_DATA_FILE, DB_INDEX_FILE };

// The signature that opens a file of the kind, with the version digits of
// LIB_VERSION: DB_DATA_SIGNATURE or DB_INDEX_SIGNATURE characters.
std::string db_signature(DbFileKind kind);
// Empty when bytes start with that signature; else what is wrong: too short,
// no signature, or another version ("version 2.1, not 3.2").
std::string db_signature_problem(std::span<const std::uint8_t> bytes, DbFileKind kind);
// Key name entry j (0..15) of an index file's text header (bytes: at least
// DB_INDEX_HEADER of them) into name with its trailing blanks cut and a zero
// byte after; the length left (0: a blank entry). The bytes are copied as
// stored, a zero byte among them too.
int db_index_key_entry(std::span<const std::uint8_t> bytes, int j, char name[DB_KEY_NAME_WIDTH + 1]);

// What a data file's header says.
struct DbDataHeader {
  std::uint16_t record_length = 0;
  std::int32_t record_count = 0;
};

// Decodes the first bytes of a data file of file_size bytes (bytes: the
// first DB_DATA_HEADER of them, or all when the file is shorter). Checks the
// signature with the version digits of LIB_VERSION and that the file holds
// the records its count names. "" or the reason.
std::string db_data_header_decode(std::span<const std::uint8_t> bytes, long long file_size,
                                  DbDataHeader* header);

// What an index file's text header says.
struct DbIndexHeader {
  int key_count = 0;                                         // names before the first blank entry
  char key_names[DB_MAX_KEY_FIELDS][DB_KEY_NAME_WIDTH + 1] = {};  // as stored, blanks cut
  std::uint16_t descending = 0;                              // bit i: key field i descending
};

// Decodes an index file's text header from its first bytes (at least
// DB_INDEX_HEADER of them for a sound header). Checks the signature with the
// version digits, key names without blanks or control bytes that end with
// the first blank entry, at least one of them, and no descending bit beyond
// them. "" or the reason.
std::string db_index_header_decode(std::span<const std::uint8_t> bytes, DbIndexHeader* header);
