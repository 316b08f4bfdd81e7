// Building forms in code, for tests, examples and tools that need a form
// without a form object file.
//
// A built form is FORM_LOADED and owned like a loaded one: form_free
// releases it. It can be used at once, or written with form_save_image and
// read back with form_load_image to go through the loader (relative dates,
// the load-time value checks). The builder checks nothing beyond what it
// needs to stay in bounds; a value it is given is stored as it is.
//
//   Form f{};
//   form_build_init(&f, "Customer", 40, 10);
//   form_build_field(&f, "NAME", FT_STRING, 20, 2, 2);
//   FormField* size = form_build_field(&f, "SIZE", FT_CHOICE, 7, 2, 3);
//   form_build_list(size, "Small|Medium|Large");
//   form_build_field(&f, "", FT_STRING, 5, 2, 4)->flags = FF_DISPLAY_ONLY;
#pragma once

#include <cstdint>

#include "forms/form.h"

// Starts a form: any earlier content is released, then title, width and
// height are set, attr 0x1F, title_attr 0x1E, box_style BOX_SINGLE,
// current_field 1, no fields, state FORM_LOADED. 0, or 1 when title is longer
// than 76 characters (nothing changes).
int form_build_init(Form* form, const char* title, int width, int height);

// Appends a field and returns it, or null when the form is FORM_EMPTY, holds
// FORM_MAX_FIELDS fields already, the name is longer than 8 characters or
// length is outside 0..255. The field has attr 0x70, no limits, no flags and
// a zero value; FT_STRING gets its buffer of length blanks and a NUL, FT_CHOICE
// and FT_TEXT an empty list (set it with form_build_list).
FormField* form_build_field(Form* form, const char* name, FieldType type, int length, int col,
                            int row);

// FT_CHOICE or FT_TEXT: replaces the list (at most 255 characters). For
// FT_CHOICE choice_count becomes the number of '|'-separated options and a
// value of 0 becomes 1. 0, or 1 for another type or a longer list.
int form_build_list(FormField* field, const char* list);

// FT_STRING: sets the template (at most 255 characters) and copies its
// literal characters into the text as the loader does. 0, or 1.
int form_build_template(FormField* field, const char* templ);

// FT_STRING: sets the initial text (cut to length, rest blank) and
// has_initial. 0, or 1 for another type.
int form_build_text(FormField* field, const char* text);

// FieldValue makers for calls of form_set_value and field_check.
FieldValue fv_long(std::int32_t v);
FieldValue fv_double(double v);
FieldValue fv_text(const char* text);  // the text is not copied
FieldValue fv_date(std::uint16_t day);
FieldValue fv_flag(std::uint8_t flag);
FieldValue fv_choice(std::uint8_t choice);
