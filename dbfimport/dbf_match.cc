// Matching the listed dBASE fields to form fields by name.
#include "dbfimport/import.h"

void import_match_fields(DbfTable* t, const Form* form) {
  for (int i = 0; i < t->listed_count; ++i) {
    DbfField& f = t->fields[i];
    f.form_field = static_cast<std::int16_t>(form_find_field(form, f.name));
    for (int j = 0; j < i && f.form_field != 0; ++j)
      if (t->fields[j].form_field == f.form_field) f.form_field = 0;
  }
}
