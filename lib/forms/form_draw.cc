// Drawing one field of a form that is on the screen.
//
// The field's display text (field_format) is written with scr_puts at the
// field's (col, row) inside the form's frame, in the field's colour, or for
// an FF_HIDDEN field in its background colour on itself so the text cannot
// be seen. The text window, attribute and cursor are put back afterwards.
#include "forms/form.h"
#include "platform/platform.h"
#include "screen/screen.h"

ColorAttr form_field_colour(const FormField* field) {
  if (field->flags & FF_HIDDEN) return static_cast<ColorAttr>(((field->attr >> 4) & 7) * 0x11);
  return field->attr;
}

void form_draw_field(const Form* form, int index) {
  if (form == nullptr || form->state != FORM_SHOWN) return;
  if (index < 0 || index >= form->field_count || index >= FORM_MAX_FIELDS) return;
  const FormField* f = form->fields[index];
  if (f == nullptr) return;
  ScreenContext saved;
  scr_get_context(&saved);
  con_window(form->x + 1, form->y + 1, form->x + form->width - 2, form->y + form->height - 2);
  con_set_attr(form_field_colour(f));
  scr_puts(f->col, f->row, field_format(f));
  scr_set_context(saved);
}
