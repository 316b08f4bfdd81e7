// A form's callback and option setters and the activation call. Showing and
// hiding a form is lib/forms' (form_show.cc).
#include "formedit/formedit.h"
#include "screen/screen.h"

// form_edit takes on_validate from the working copy it makes at its start, so a slot set on the
// caller's form during an edit counts from the next edit.
int form_set_validate(Form* form, FormValidateFn fn) {
  if (!form || form->state == FORM_EMPTY) return 1;
  form->on_validate = fn;
  return 0;
}

int form_set_help(Form* form, FormHelpFn fn) {
  if (!form || form->state == FORM_EMPTY) return 1;
  form->on_help = fn;
  return 0;
}

int form_set_fkey(Form* form, FormFKeyFn fn) {
  if (!form || form->state == FORM_EMPTY) return 1;
  form->on_fkey = fn;
  return 0;
}

int form_set_activate(Form* form, FormActivateFn fn) {
  if (!form || form->state == FORM_EMPTY) return 1;
  form->on_activate = fn;
  return 0;
}

// form_edit calls this on its working copy to switch to edit_attr and back; the copy keeps state
// FORM_SHOWN, so each switch is drawn at once.
int form_set_field_attr(Form* form, int field, ColorAttr a) {
  if (!form || form->state == FORM_EMPTY) return 1;
  if (field < 1 || field > form->field_count) return 1;
  form->fields[field - 1]->attr = a;
  if (form->state == FORM_SHOWN) form_draw_field(form, field - 1);
  return 0;
}

int form_set_option(Form* form, int option) {
  if (!form || form->state == FORM_EMPTY) return 1;
  switch (option) {
    case FORM_EDITABLE:
      // The complement is an int, so the cast cuts the mask to a byte: options 0x03 & 0xFE leaves
      // 0x02, the exit-keys bit untouched.
      form->options &= static_cast<std::uint8_t>(~FORM_OPT_VIEW_ONLY);
      return 0;
    case FORM_VIEW_ONLY:
      form->options |= FORM_OPT_VIEW_ONLY;
      return 0;
    case FORM_EXIT_KEYS:
      form->options &= static_cast<std::uint8_t>(~FORM_OPT_NO_EXIT_KEYS);
      return 0;
    case FORM_NO_EXIT_KEYS:
      form->options |= FORM_OPT_NO_EXIT_KEYS;
      return 0;
    default:
      return 1;
  }
}

int form_activate(Form* form, int field) {
  if (!form || !form->on_activate) {
    scr_beep();
    return 0;
  }
  // The mode must be saved before hiding, or the closing swap would bring back a hidden cursor.
  scr_cursor(CURSOR_SWAP);
  scr_cursor(CURSOR_HIDDEN);
  int a = form->on_activate(form, field);
  scr_cursor(CURSOR_SWAP);
  return a;
}
