// Turning a converted dBASE value into the FieldValue its form field reads.
//
// A dBASE field and its same-named form field may differ in type. The value
// handed to form_set_value is always made for the form field's type, so a
// text is never read where a number was stored or the reverse:
//   form FT_LONG    N: the number (decimals rounded to nearest); C: the text
//                   read as a number. A number beyond 32 bits is not made
//                   smaller to fit: it is refused (DBF_STORE_TOO_LARGE), as a
//                   value the form field cannot hold
//   form FT_DOUBLE  N: the number's text read as a decimal number, so a whole
//                   number beyond 32 bits keeps its value; C: the text read
//                   as a number
//   form FT_STRING  C: the text; N: the number's text; D: DD.MM.YY; L: T or F.
//                   A text longer than the form field whose bytes past the
//                   field's length are all blanks is cut to that length (a
//                   C(30) value "Smith" fits a 20-character field); a text
//                   that fits keeps its trailing blanks
//   form FT_DATE    D: date_parse of DD.MM.YY (0 when it is not a date)
//   form FT_FLAG    L: the flag
//   form FT_CHOICE  N: the number as the option number (1..255); C: the
//                   option whose text equals the text without its trailing
//                   blanks, letter case ignored
// Every other pair (and FT_TEXT fields) is skipped: the form field keeps
// its value.
//
// A value the form refuses (or a pair that is skipped) must not leave the
// previous record's value in the field: the field is given back the value it
// held before the first record (DbfInitialValues), so that record holds what
// the first record would have held.
#pragma once

#include <string>
#include <vector>

#include "dbfimport/dbf_record.h"
#include "forms/form.h"

// Results of dbf_store_value besides 1 (made) and 0 (the pair is skipped).
constexpr int DBF_STORE_TOO_LARGE = 2;  // a whole number beyond 32 bits for a long field

// Fills *out for form field ff from v. Returns 1, 0 when the pair is skipped,
// or DBF_STORE_TOO_LARGE (*out then holds the nearest 32-bit value). A text
// value refers into v (or to a constant), which must live until the value
// has been stored.
int dbf_store_value(DbfValue* v, const FormField& ff, FieldValue* out);

// The form's field values before the first record is stored.
struct DbfInitialValues {
  std::vector<FieldValue> values;  // per field, 0-based
  std::vector<std::string> texts;  // FT_STRING: the field's whole buffer (length + 1 bytes)
};

// Takes the values of every field of the loaded form.
void dbf_initial_save(const Form& form, DbfInitialValues* out);
// Gives field (1-based) its saved value back; the string buffer is restored
// byte for byte, so the record slot is the same as in a first record.
void dbf_initial_restore(Form* form, const DbfInitialValues& saved, int field);
