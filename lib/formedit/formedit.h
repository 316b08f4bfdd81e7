// Form editing: the form's callback slots and option bits, the form
// editor (form_edit), the one-field editor under it (form_edit_field, with
// templates, typed input rules, insert/overwrite typing) and the mouse hit
// test (form_hit_field). The named text filters are in text_filter.h.
//
// The Form and FormField records, the field flag bits (FF_READONLY, FF_SKIP,
// FF_ENTER_ONLY among them), the option numbers (FORM_EDITABLE,
// FORM_VIEW_ONLY, FORM_EXIT_KEYS, FORM_NO_EXIT_KEYS) and the callback types
// (FormValidateFn, FormHelpFn, FormFKeyFn, FormActivateFn) live in
// forms/form.h, so that their values are defined in one place; so do
// form_show and form_hide, which put a loaded form on the screen in its
// frame and take it off again.
//
// An enterable field is one whose flags have neither FF_DISPLAY_ONLY nor
// FF_SKIP. Field numbers are 1-based.
//
// When the callbacks run (each gets the form; during an edit that is the
// editor's working copy, with the same fields, names and values):
//   on_validate  each time a field is left keeping its value, after the
//                field's own type check; the slot is empty during the call,
//                so values the callback stores are not validated again.
//                0 rejects: the same field is entered again. (form_set_value
//                calls it too, before storing.)
//   on_help      F1 in a field; afterwards the next key is read without
//                moving the cursor, so the callback must put screen, window
//                and cursor back itself. An empty slot beeps.
//   on_fkey      F2 .. F10 (and F11, F12 on an enhanced keyboard) with the
//                key number 2..12. 0 go on, 1 end keeping values (FE_ACCEPT),
//                2 end discarding them (FE_QUIT), 3 go on after rebuilding the
//                field's edit text from the field-edit copy; other values act
//                as 0. An empty slot beeps.
//   on_activate  through form_activate: "=" typed in an enterable FT_TEXT
//                field, or a click on one. 0 go on, 1 end keeping values
//                (FE_ACT_KEEP), 2 end discarding them (FE_ACT_QUIT), 3 (after
//                a click only) back to the field that was current; other
//                values act as 0. The cursor is hidden during the call.
//
// Run-wide field-editor state, shared by all forms: the last field number,
// the remembered cursor position, insert mode and the last hit field. The
// cursor comes back to where it was when the same field number is entered
// again straight away (after a refused value, or when a move cannot go
// further); Enter, clicks and the exits that end an edit reset it to the
// field's first position. Insert mode stays as the user left it; every field
// edit starts with the cursor shape that matches it (half block when on).
#pragma once

#include "forms/form.h"
#include "formedit/text_filter.h"

// ---------------------------------------------------------------------------
// Results of form_edit_field and form_edit (edit mode). Positive values move
// the cursor inside the editor; form_edit's caller sees the negative ones
// (and, in edit mode, never a positive one).
enum FormEditResult {
  FE_NEXT = 1,        // Down (or Tab): next field
  FE_PREV = 2,        // Up (or Shift+Tab): previous field
  FE_FIRST = 3,       // Ctrl+PgUp or a right click: first field
  FE_LAST = 4,        // Ctrl+PgDn: last field
  FE_ENTER = 5,       // Enter: next field
  FE_CLICK = 6,       // left click on an enterable field: that field
  FE_ESC = -1,        // Escape, or a key code of 0 (input ended)   values discarded
  FE_CTRL_C = -2,     // Ctrl+C                                     discarded
  FE_PGUP = -3,       // PgUp                                       kept
  FE_PGDN = -4,       // PgDn                                       kept
  FE_ACCEPT = -5,     // function-key callback answered 1           kept
  FE_QUIT = -6,       // function-key callback answered 2           discarded
  FE_ACT_KEEP = -7,   // activation callback answered 1             kept
  FE_ACT_QUIT = -8,   // activation callback answered 2             discarded
  FE_HOOK_KEEP = -9,  // key hook event KEY_HOOK_1                  kept
  FE_HOOK_QUIT = -10  // key hook event KEY_HOOK_2                  discarded
};

// True for the results that end an edit throwing the values away
// (FE_ESC, FE_CTRL_C, FE_QUIT, FE_ACT_QUIT, FE_HOOK_QUIT).
bool form_edit_discards(int result);

// Results of form_edit in view mode (a view-only form or one without an
// enterable field): the closing key.
constexpr int FORM_VIEW_ESC = 1;     // Escape, a left or right click (or input ended)
constexpr int FORM_VIEW_CTRL_C = 2;  // Ctrl+C
constexpr int FORM_VIEW_PGUP = 3;    // PgUp
constexpr int FORM_VIEW_PGDN = 4;    // PgDn

// ---------------------------------------------------------------------------
// Callbacks and options (form_options.cc).

// form_show and form_hide are declared in forms/form.h.

// Store fn in on_validate, on_help, on_fkey or on_activate; nullptr clears
// the slot. Slots survive showing and hiding; the loaders clear them.
// Return 0, or 1 when the form is FORM_EMPTY (nothing changes).
int form_set_validate(Form* form, FormValidateFn fn);
int form_set_help(Form* form, FormHelpFn fn);
int form_set_fkey(Form* form, FormFKeyFn fn);
int form_set_activate(Form* form, FormActivateFn fn);

// Sets field's (1-based) attr to a and, when the form is shown, redraws the
// field at once. Returns 0, or 1 when the form is FORM_EMPTY or field is
// outside 1..field_count (nothing changes).
int form_set_field_attr(Form* form, int field, ColorAttr a);

// FORM_EDITABLE clears the view-only bit, FORM_VIEW_ONLY sets it,
// FORM_EXIT_KEYS clears the exit-keys-off bit, FORM_NO_EXIT_KEYS sets it.
// Returns 0, or 1 when the form is FORM_EMPTY or option is any other number.
int form_set_option(Form* form, int option);

// Calls on_activate for field with the cursor hidden (the cursor mode is
// saved before and put back after) and returns its result. With an empty
// slot: beeps and returns 0, cursor untouched.
int form_activate(Form* form, int field);

// ---------------------------------------------------------------------------
// Editing (form_edit.cc, field_edit.cc).

// Lets the user fill in a FORM_SHOWN form. start is the 1-based field to
// start on, or 0 for the form's current_field (a start above field_count, or
// 0 with current_field 0, starts on field 1); the first enterable field from
// there on is taken, wrapping past the last field.
// The edit works on a private working copy of the form; the caller's values
// (texts, other values, field attr and flags) change only when the edit ends
// with a result that keeps them (FE_PGUP, FE_PGDN, FE_ACCEPT, FE_ACT_KEEP,
// FE_HOOK_KEEP). After a discarding end the fields are redrawn from the
// caller's form, so the screen shows what the form holds. current_field is
// set to the field the edit ended on in every case.
// A view-only form, or one without an enterable field, is not edited: the
// cursor is hidden until Escape or a click (FORM_VIEW_ESC), Ctrl+C, PgUp or
// PgDn closes it; values and current_field stay untouched.
// Returns 0 when the edit ran (*result then holds an FE_ value or a view-mode
// result), 1 when it did not (form not shown, no memory for the working
// copy; *result is not written). The cursor shape is CURSOR_NORMAL after.
int form_edit(Form* form, int start, int* result);

// Edits field (1-based) of form on its screen line: form is the editor's
// working copy, current window the form's interior. *edit is filled from the
// field at the start and holds on return what was committed (Enter, click,
// Up, Down and hook-keep commit the typed text; other exits return the field
// as entered except for the changes that act at once: SPACE in a choice,
// "." in a floating field, Clear of a number or choice). For FT_STRING,
// edit->value.text is the form's own buffer of the field, which a commit
// writes. Returns a FormEditResult (any of them, positive or negative).
int form_edit_field(Form* form, FormField* edit, int field);

// 1 when the last mouse button event (input_mouse_pos) lies on an enterable
// field of the shown form (first such field in field order); the field's
// 0-based index is then remembered for form_edit (form_last_hit). 0 otherwise.
int form_hit_field(const Form* form);

// The 0-based index remembered by the last successful form_hit_field.
int form_last_hit();

// Returns the run-wide field-editor state (last field, remembered position,
// insert mode, last hit) to its start-up values. For tests.
void form_edit_reset_state();
// Insert mode of the field editor (1 on, 0 off).
int form_insert_mode();
