// Matching the listed dBASE fields to form fields by name.
#include "dbfimport/import.h"

// Ties listed table fields to form fields by number, where 0 means no match, and tells whether a
// form field accepts values.
bool import_field_takes_values(const Form* form, int form_field) {
  if (form_field < 1 || form_field > form->field_count) return false;
  const FormField* f = form->fields[form_field - 1];
  return f && !(f->flags & FF_DISPLAY_ONLY) && f->type != FT_TEXT;
}

void import_match_fields(DbfTable* t, const Form* form) {
  for (int i = 0; i < t->listed_count; ++i) {
    DbfField& f = t->fields[i];
    f.form_field = static_cast<std::int16_t>(form_find_field(form, f.name));
    // A later field of the same name drops to 0, which also ends the loop.
    for (int j = 0; j < i && f.form_field != 0; ++j)
      if (t->fields[j].form_field == f.form_field) f.form_field = 0;
  }
}
