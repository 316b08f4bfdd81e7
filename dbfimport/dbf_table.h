// Reading a dBASE III+ table: the file header, the field descriptors and the
// records. This file owns the table format as the importer reads it (all
// numbers little-endian):
//
//   file header (32 bytes)
//   offset size meaning
//        0    1 version byte; (value AND 0x7F) must be 3, so 0x03 and 0x83 pass
//        1    3 date of last update (YY MM DD), ignored
//        4    4 number of records, signed 32-bit (the load loop runs while r < it)
//        8    2 header length in bytes: 32 + 32 * n descriptors + 1 terminator
//       10    2 record length, deletion flag included; must equal 1 + the sum
//               of the descriptors' widths (checked)
//       12   20 reserved
//
//   field descriptor (32 bytes, n of them from offset 32)
//   offset size meaning
//        0   11 field name, NUL-padded; only the first 8 characters are kept
//       11    1 type letter: C, N, D, L (usable), anything else (M, F, ...) not
//       12    4 data address, ignored
//       16    1 field length
//       17    1 decimal count (for a C field written by some programs: the high
//               byte of a length above 255, see below)
//       18   14 reserved
//
//   after the descriptors: one terminator byte (0x0D, or 0x0A from some
//   writers); records start at the header length. A descriptor whose first
//   byte is 0x0D or 0x0A ends the list early.
//
//   record: 1 deletion-flag byte (never looked at: deleted records are
//   imported), then every field's bytes in descriptor order without
//   separators. After the last record an end-of-file byte 0x1A may follow.
//
// Wide text fields: some writers store a C field longer than 255 bytes with
// the decimal count as the high byte of its length. Such a table is
// recognised when the header's record length agrees with that reading (and
// not with the plain one); the field then takes its full width in the record
// and its first 255 characters are its text.
//
// n is (header length - 33) / 32, at most 128. Only the first 20 descriptors
// are listed (matched to the form, shown in the key menu and converted); the
// others are still read past in every record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int DBF_MAX_FIELDS = 128;    // descriptors a table may have
constexpr int DBF_LISTED_FIELDS = 20;  // descriptors that take part in the import
constexpr std::uint8_t DBF_UNUSABLE = 255;  // type of a field that is never converted
constexpr int DBF_TEXT_MAX = 255;      // longest text a converted value holds

// Field types as the forms know them (the codes of FieldType).
constexpr std::uint8_t DBF_FT_LONG = 1;
constexpr std::uint8_t DBF_FT_DOUBLE = 2;
constexpr std::uint8_t DBF_FT_STRING = 3;
constexpr std::uint8_t DBF_FT_DATE = 4;
constexpr std::uint8_t DBF_FT_FLAG = 5;

// One descriptor as the importer works with it.
struct DbfField {
  char name[9];           // the descriptor name cut after 8 characters
  char letter;            // type letter as read
  std::uint8_t type;      // DBF_FT_* the letter maps to, or DBF_UNUSABLE
  std::uint8_t length;    // descriptor length byte
  std::uint8_t decimals;  // descriptor decimal count (0 for a wide text field)
  std::uint16_t width;    // bytes in the record: length, or length + 256 * high byte
  std::uint16_t offset;   // start in the record, counted after the deletion flag
  std::int16_t form_field;  // 1-based matching form field, 0 when none
};

struct DbfTable {
  std::uint8_t version;
  std::int32_t record_count;    // from the header
  std::uint16_t header_length;  // where the first record's deletion flag is
  int field_count;              // descriptors read (at most 128)
  int listed_count;             // the first min(field_count, 20) take part
  std::uint16_t record_length;  // sum of all field widths (deletion flag not counted)
  DbfField fields[DBF_MAX_FIELDS];
};

// Results of dbf_read_header.
enum DbfHeaderResult {
  DBF_OK = 0,
  DBF_NOT_DBASE = 1,         // short file, wrong version byte, header shorter than it says
  DBF_TOO_MANY_FIELDS = 2,   // more than 128 descriptors; *found holds how many
  DBF_NO_FIELDS = 3,         // no descriptors at all
  DBF_BAD_RECORD_LENGTH = 4, // header record length disagrees with the descriptors
};

// Reads header and descriptors from f, which stands at offset 0, fills t
// (names cut, types mapped, offsets and record length computed; form_field
// left 0) and leaves f at the first record's deletion flag. The version byte
// is checked before anything else is read. On DBF_TOO_MANY_FIELDS *found (if
// given) receives the number of descriptors the header length implies; on
// DBF_BAD_RECORD_LENGTH it receives the header's record length.
DbfHeaderResult dbf_read_header(std::FILE* f, DbfTable* t, long* found);

// Why a table is refused, as the importer says it (and formc with it): the
// text for a result other than DBF_OK and the *found that came with it, one
// or more lines each ending in a line feed.
std::string dbf_header_message(DbfHeaderResult r, long found);

// The type a descriptor's letter and decimal count map to: N with decimals
// FT_DOUBLE, N without FT_LONG, C FT_STRING, D FT_DATE, L FT_FLAG, anything
// else DBF_UNUSABLE.
std::uint8_t dbf_map_type(char letter, std::uint8_t decimals);

// Reads the next record, f standing at its deletion flag: buf (1 +
// record_length bytes) receives the flag and then the field bytes, and f is
// left at the next record's flag (or the end-of-file byte). Returns 1 when the
// whole record was read, 0 when the file ended first (buf then holds nothing
// usable).
int dbf_read_record(std::FILE* f, const DbfTable& t, std::uint8_t* buf);
