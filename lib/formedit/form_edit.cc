// The form editor: moves from field to field of a shown form, hands each
// field to the field editor, checks what is left behind (type check, then
// on_validate) and at the end keeps or discards all values.
//
// The edit works on a working copy: a copy of the Form record, of every
// FormField and, for every FT_STRING field, of its text buffer (length + 1
// bytes). Option lists and templates are shared with the caller's form and
// never written. The working copy is what the field editor and every
// callback see; it is never passed to form_free (its saved_screen is the
// caller's) and is released here field by field.
#include <cstring>
#include <new>

#include "formedit/formedit.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/screen.h"

namespace {

// Inner steps.
bool enterable(const FormField* f);
bool has_enterable(const Form* form);
int view_mode();
bool build_copy(const Form* form, Form* wc);
void release_copy(Form* wc, int count);
bool value_passes(const FormField* edit);
int next_enterable_up(const Form* wc, int from, int to);
int next_enterable_down(const Form* wc, int from, int to);
void copy_back(Form* form, const Form* wc);

bool enterable(const FormField* f) { return !(f->flags & (FF_DISPLAY_ONLY | FF_SKIP)); }

bool has_enterable(const Form* form) {
  for (int i = 0; i < form->field_count; ++i) {
    if (enterable(form->fields[i])) return true;
  }
  return false;
}

// Waits for a closing key; returns the view-mode result.
int view_mode() {
  scr_cursor(CURSOR_HIDDEN);
  int result = 0;
  while (result == 0) {
    std::uint16_t key = input_get_key(1);
    // Input that has ended (key 0) closes the view like Escape, so that the
    // wait cannot go on for ever.
    if (key == 0 || key == KEY_MOUSE_LEFT || key == KEY_MOUSE_RIGHT || (key & 0xFF) == KEY_ESC) {
      result = FORM_VIEW_ESC;
    } else if ((key & 0xFF) == KEY_CTRL_C) {
      result = FORM_VIEW_CTRL_C;
    } else if (key == KEY_PGUP) {
      result = FORM_VIEW_PGUP;
    } else if (key == KEY_PGDN) {
      result = FORM_VIEW_PGDN;
    }
  }
  scr_cursor(CURSOR_NORMAL);
  return result;
}

// Releases the first `count` field copies of the working copy.
void release_copy(Form* wc, int count) {
  for (int i = 0; i < count; ++i) {
    FormField* f = wc->fields[i];
    if (!f) continue;
    if (f->type == FT_STRING) delete[] f->value.text;
    delete f;
    wc->fields[i] = nullptr;
  }
}

bool build_copy(const Form* form, Form* wc) {
  *wc = *form;
  for (int i = 0; i < form->field_count; ++i) wc->fields[i] = nullptr;
  for (int i = 0; i < form->field_count; ++i) {
    const FormField* src = form->fields[i];
    FormField* f = new (std::nothrow) FormField(*src);
    if (!f) {
      release_copy(wc, i);
      return false;
    }
    if (f->type == FT_STRING) {
      const std::size_t size = static_cast<std::size_t>(src->length) + 1;
      char* buf = new (std::nothrow) char[size];
      if (!buf) {
        delete f;
        release_copy(wc, i);
        return false;
      }
      if (src->value.text) {
        std::memcpy(buf, src->value.text, size);
      } else {
        std::memset(buf, ' ', size - 1);
      }
      buf[size - 1] = '\0';
      f->value.text = buf;
    }
    wc->fields[i] = f;
  }
  return true;
}

// The type check of a value left in a field.
bool value_passes(const FormField* edit) {
  switch (edit->type) {
    case FT_LONG:
    case FT_DOUBLE:
      return field_check(&edit->value, edit);
    case FT_DATE:
      return edit->value.date != 0 && field_check(&edit->value, edit);
    case FT_FLAG:
      return edit->value.flag == 0 || edit->value.flag == 1;
    default:  // FT_STRING, FT_CHOICE, FT_TEXT
      return true;
  }
}

// First enterable field in from..to counting up (down), or 0.
int next_enterable_up(const Form* wc, int from, int to) {
  for (int k = from; k <= to; ++k) {
    if (enterable(wc->fields[k - 1])) return k;
  }
  return 0;
}

int next_enterable_down(const Form* wc, int from, int to) {
  for (int k = from; k >= to; --k) {
    if (enterable(wc->fields[k - 1])) return k;
  }
  return 0;
}

// Values (texts into the caller's own buffers), attr and flags of every field.
void copy_back(Form* form, const Form* wc) {
  for (int i = 0; i < form->field_count; ++i) {
    FormField* dst = form->fields[i];
    const FormField* src = wc->fields[i];
    if (dst->type == FT_STRING) {
      if (dst->value.text && src->value.text) {
        std::size_t n = strnlen(src->value.text, dst->length);
        std::memcpy(dst->value.text, src->value.text, n);
        dst->value.text[n] = '\0';
      }
    } else {
      dst->value = src->value;
    }
    dst->attr = src->attr;
    dst->flags = src->flags;
  }
}

}  // namespace

int form_edit(Form* form, int start, int* result) {
  if (!form || form->state != FORM_SHOWN) return 1;
  if ((form->options & FORM_OPT_VIEW_ONLY) || !has_enterable(form)) {
    int r = view_mode();
    if (result) *result = r;
    return 0;
  }

  Form wc;
  if (!build_copy(form, &wc)) {
    scr_cursor(CURSOR_NORMAL);
    return 1;
  }

  ScreenContext ctx;
  scr_get_context(&ctx);
  con_window(form->x + 1, form->y + 1, form->x + form->width - 2, form->y + form->height - 2);

  const int n = form->field_count;
  int c = start != 0 ? start : form->current_field;
  if (c < 1 || c > n) c = 1;
  while (!enterable(wc.fields[c - 1])) c = c % n + 1;

  FormField edit{};
  int r = 0;
  for (;;) {
    FormField* cur = wc.fields[c - 1];
    if (cur->edit_attr != 0) form_set_field_attr(&wc, c, cur->edit_attr);
    r = form_edit_field(&wc, &edit, c);
    if (cur->edit_attr != 0) form_set_field_attr(&wc, c, form->fields[c - 1]->attr);
    if (form_edit_discards(r)) break;

    if (!value_passes(&edit)) continue;
    if (wc.on_validate) {
      FormValidateFn fn = wc.on_validate;
      wc.on_validate = nullptr;
      int ok = fn(&wc, c, &edit.value);
      wc.on_validate = fn;
      if (ok == 0) continue;
    }
    cur->value = edit.value;
    form_draw_field(&wc, c - 1);

    if (r == FE_NEXT || r == FE_ENTER) {
      if (c < n) {
        int k = next_enterable_up(&wc, c + 1, n);
        if (k) c = k;
      }
    } else if (r == FE_PREV) {
      if (c > 1) {
        int k = next_enterable_down(&wc, c - 1, 1);
        if (k) c = k;
      }
    } else if (r == FE_FIRST) {
      c = next_enterable_up(&wc, 1, n);
    } else if (r == FE_LAST) {
      c = next_enterable_down(&wc, n, 1);
    } else if (r == FE_CLICK) {
      const int p = c;
      c = form_last_hit() + 1;
      if (c < 1 || c > n || !enterable(wc.fields[c - 1])) {
        c = p;  // the hit belongs to another form
        continue;
      }
      FormField* hit = wc.fields[c - 1];
      if (hit->type != FT_TEXT) continue;
      if (hit->edit_attr != 0) form_set_field_attr(&wc, c, hit->edit_attr);
      int a = form_activate(&wc, c);
      if (a != 0 && hit->edit_attr != 0) form_set_field_attr(&wc, c, form->fields[c - 1]->attr);
      if (a == 1) {
        r = FE_ACT_KEEP;
        break;
      }
      if (a == 2) {
        r = FE_ACT_QUIT;
        break;
      }
      if (a == 3) c = p;
    } else {
      break;  // FE_PGUP, FE_PGDN, FE_ACCEPT, FE_ACT_KEEP, FE_HOOK_KEEP
    }
  }

  const bool discard = form_edit_discards(r);
  if (!discard) copy_back(form, &wc);
  release_copy(&wc, n);
  form->current_field = static_cast<std::uint8_t>(c);
  // After a discarding end the screen shows values the form no longer holds;
  // draw the caller's values again.
  if (discard) {
    for (int i = 0; i < n; ++i) form_draw_field(form, i);
  }

  scr_set_context(ctx);
  if (result) *result = r;
  scr_cursor(CURSOR_NORMAL);
  return 0;
}
