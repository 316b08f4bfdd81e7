// Converting the fields of one dBASE record into typed values.
//
// A DbfValue is typed by the dBASE field (not by any form field): it is the
// step between the record's bytes and the FieldValue that is stored in the
// form (dbf_store.h). Rules, by the field's type:
//   FT_STRING  the field's bytes (at most 255) and a NUL; trailing blanks kept,
//              bytes kept as they are (any code page, CR included)
//   FT_DATE    the contents YYYYMMDD become the text DD.MM.YY (century
//              dropped); six leading blanks give "01.01.01"; a field shorter
//              than 8 bytes is read as if blank-padded to 8. Eight digits
//              also give the day number of that date with its century (a
//              date outside 1900 to 5 June 2079, or no date at all, gives 0),
//              and that is what is stored, so that 20260105 is not 1926
//   FT_FLAG    0 when the first byte is 'N' or 'F' (capitals only), else 1
//   FT_LONG    leading blanks skipped, then an optional sign and digits; the
//              first other byte ends the number; no digits give 0; a number
//              beyond 32 bits is clamped to the nearest 32-bit value
//   FT_DOUBLE  the same with a decimal point and an exponent; no digits give 0
// NUL bytes in a numeric field count as blanks. Unusable fields are skipped.
#pragma once

#include <cstdint>

#include "dbf/dbf_table.h"

struct DbfValue {
  std::uint8_t type;  // DBF_FT_* of the dBASE field
  std::int32_t l;     // FT_LONG
  double d;           // FT_DOUBLE
  std::uint8_t flag;  // FT_FLAG
  // FT_DATE: the day number of a full YYYYMMDD date from 1900 to 2079, 0 for
  // digits that name no such date, -1 when the text below decides.
  std::int32_t day;
  // FT_STRING: the text; FT_DATE: the DD.MM.YY text for date_parse;
  // FT_LONG and FT_DOUBLE: the number's text after its leading blanks.
  char text[DBF_TEXT_MAX + 1];
};

// Converts field f of a record whose field bytes (after the deletion flag)
// start at fields; the field lies inside them (offset + width is at most the
// table's record length). Returns 1 with *v filled, 0 for an unusable field.
int dbf_convert_field(const DbfField& f, const std::uint8_t* fields, DbfValue* v);

// The number rules on their own, for a text of len bytes.
std::int32_t dbf_parse_long(const char* s, std::size_t len);
double dbf_parse_double(const char* s, std::size_t len);
