// Reading a dBASE III+ table: the file header, the field descriptors and the
// records. This file owns the table format as the importer and formc's dBASE
// description read it (all numbers little-endian):
//
//   file header (32 bytes)
//   offset size meaning
//        0    1 version byte; (value AND 0x7F) must be 3, so 0x03 and 0x83 pass
//        1    3 date of last update (YY MM DD), ignored
//        4    4 number of records, unsigned 32-bit (a count above what the file
//               holds ends the load where the file ends)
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
//   byte is 0x0D or 0x0A ends the list early. Bytes between the terminator
//   and the header length are allowed (padding, a back link), but a blank or
//   '*' as the header's last byte is the first record's deletion flag: the
//   header length is too large and the table is damaged.
//
//   record: 1 deletion-flag byte, a blank or '*' (deleted records are
//   imported too; any other byte means the records are not where the header
//   says, and the table is damaged), then every field's bytes in descriptor
//   order without separators. After the last record an end-of-file byte 0x1A
//   may follow; read where a deletion flag belongs it ends the records.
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

// One descriptor as its readers work with it.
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
  std::uint32_t record_count;   // from the header
  std::uint16_t header_length;  // where the first record's deletion flag is
  int field_count;              // descriptors read (at most 128)
  int listed_count;             // the first min(field_count, 20) take part
  std::uint16_t record_length;  // sum of all field widths (deletion flag not counted)
  // The header's last byte lies after the terminator and is a blank or '*':
  // a deletion flag, so the header length is too large and the records
  // start before it.
  bool flag_in_header;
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

// Descriptor bytes (a name, a type letter) for a message or a comment:
// printable ASCII as it is, every other byte as \xHH, so that no byte of a
// table reaches a terminal or breaks a description.
std::string dbf_escape_bytes(const std::string& bytes);

// The type a descriptor's letter and decimal count map to: N with decimals
// FT_DOUBLE, N without FT_LONG, C FT_STRING, D FT_DATE, L FT_FLAG, anything
// else DBF_UNUSABLE.
std::uint8_t dbf_map_type(char letter, std::uint8_t decimals);

// Results of dbf_read_record.
enum DbfRecordResult {
  DBF_RECORD_END = 0,      // the file ended first, or the end-of-file byte stood there
  DBF_RECORD_OK = 1,       // a whole record with its deletion flag
  DBF_RECORD_DAMAGED = 2,  // the byte where the deletion flag belongs is neither ' ' nor '*'
};

// Reads the next record, f standing at its deletion flag: buf (1 +
// record_length bytes) receives the flag and then the field bytes, and f is
// left at the next record's flag (or the end-of-file byte). On
// DBF_RECORD_END buf holds nothing usable.
DbfRecordResult dbf_read_record(std::FILE* f, const DbfTable& t, std::uint8_t* buf);

// Whether the first record, f standing at its deletion flag, starts as a
// record must (a blank or '*', and no deletion flag as the header's last
// byte); also true when there is no record to read (count 0, or the file
// ends or its end-of-file byte stands there). f is left where it was.
bool dbf_first_record_sound(std::FILE* f, const DbfTable& t);
