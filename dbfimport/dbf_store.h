// Turning a converted dBASE value into the FieldValue its form field reads.
//
// A dBASE field and its same-named form field may differ in type. The value
// handed to form_set_value is always made for the form field's type, so a
// text is never read where a number was stored or the reverse:
//   form FT_LONG    N: the number (decimals rounded to nearest, clamped to 32
//                   bits); C: the text read as a number
//   form FT_DOUBLE  N: the number; C: the text read as a number
//   form FT_STRING  C: the text; N: the number's text; D: DD.MM.YY; L: T or F
//   form FT_DATE    D: date_parse of DD.MM.YY (0 when it is not a date)
//   form FT_FLAG    L: the flag
//   form FT_CHOICE  N: the number as the option number (1..255); C: the
//                   option whose text equals the text without its trailing
//                   blanks, letter case ignored
// Every other pair (and FT_TEXT fields) is skipped: the form field keeps
// its value.
#pragma once

#include "dbfimport/dbf_record.h"
#include "forms/form.h"

// Fills *out for form field ff from v. Returns 1, or 0 when the pair is
// skipped. A text value refers into v (or to a constant), which must live
// until the value has been stored.
int dbf_store_value(DbfValue* v, const FormField& ff, FieldValue* out);
