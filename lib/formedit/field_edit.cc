// The field editor: edits one field of the form editor's working copy on its
// screen line, shaping what is typed by the field's type and template, and
// turns movement, exit and mouse events into FormEditResult codes.
//
// The edit text is the field's display text (field_format), `length`
// characters, at most kEditMax; pos runs from 0 to length (the cursor may
// stand just after the field). Typed text becomes the value only on commit
// (Enter, click, Up, Down, hook-keep). Tab and Shift+Tab act as Down and Up,
// the keys users expect to move to the next and the previous field. Echoes are written with scr_puts at
// the cell, in the current attribute, which the start sets to the field's
// colour (or to its background on itself for a hidden field).
//
// Run-wide state (one copy for the program, shared by all forms): the last
// field number, the remembered position, insert mode and the last hit index.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formedit/formedit.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/screen.h"

namespace {

constexpr int kEditMax = 131;  // longest edit text

std::uint8_t g_last_field = 0;
std::uint8_t g_remembered_pos = 0;
bool g_insert = false;
int g_hit_index = 0;

// The state of one field edit.
struct FieldEdit {
  Form* form;
  FormField* f;     // the field-edit copy
  int field;        // 1-based
  int len;          // edit length: the field's length, at most kEditMax
  int pos;
  int tlen;         // template length (0 without a template)
  char text[kEditMax + 1];
};

// Inner steps, in the order they are used.
void build_text(FieldEdit* e);
void show_text(FieldEdit* e, int from);
void echo(FieldEdit* e, char c);
bool is_literal(const FieldEdit* e, int p);
bool governed(const FieldEdit* e, int p);
void skip_literals(FieldEdit* e);
bool is_point(const FieldEdit* e, int p);
bool is_date_sep(const FieldEdit* e, int p);
void remember(int p);
void commit(FieldEdit* e);
void move_left(FieldEdit* e);
void move_right(FieldEdit* e);
void move_end(FieldEdit* e);
void delete_key(FieldEdit* e, bool backspace);
void shift_left(FieldEdit* e, int at, int end);
void clear_field(FieldEdit* e);
void restore_field(FieldEdit* e);
void type_char(FieldEdit* e, char c);
void type_double(FieldEdit* e, char c);
bool exit_keys_off(const FieldEdit* e);
bool enterable(const FormField* f);

bool enterable(const FormField* f) { return !(f->flags & (FF_DISPLAY_ONLY | FF_SKIP)); }

bool exit_keys_off(const FieldEdit* e) { return e->form->options & FORM_OPT_NO_EXIT_KEYS; }

void remember(int p) { g_remembered_pos = static_cast<std::uint8_t>(p); }

// Edit text from the field-edit copy: the display text, padded with blanks
// to the field's length (a text wider than the field is kept up to kEditMax).
void build_text(FieldEdit* e) {
  const char* s = field_format(e->f);
  std::size_t n = std::strlen(s);
  if (n > static_cast<std::size_t>(kEditMax)) n = kEditMax;
  std::memcpy(e->text, s, n);
  for (std::size_t i = n; i < static_cast<std::size_t>(e->len); ++i) e->text[i] = ' ';
  e->text[n > static_cast<std::size_t>(e->len) ? n : static_cast<std::size_t>(e->len)] = '\0';
}

// Writes the edit text from position `from` to its end at the field's place.
void show_text(FieldEdit* e, int from) {
  if (from < 0) from = 0;
  if (from >= static_cast<int>(std::strlen(e->text))) return;
  scr_puts(e->f->col + from, e->f->row, e->text + from);
}

// Stores c at pos and shows it there.
void echo(FieldEdit* e, char c) {
  e->text[e->pos] = c;
  char one[2] = {c, '\0'};
  scr_puts(e->f->col + e->pos, e->f->row, one);
}

bool is_literal(const FieldEdit* e, int p) {
  if (p < 0 || p >= e->tlen) return false;
  return std::strchr(" aA!#", e->f->templ[p]) == nullptr;
}

bool governed(const FieldEdit* e, int p) { return p >= 0 && p < e->tlen && !is_literal(e, p); }

void skip_literals(FieldEdit* e) {
  while (e->pos < e->len && is_literal(e, e->pos)) ++e->pos;
}

// The decimal point of a floating field stands at length - decimals - 1.
bool is_point(const FieldEdit* e, int p) {
  return e->f->type == FT_DOUBLE && e->f->decimals > 0 && p >= 0 &&
         p == e->len - e->f->decimals - 1;
}

bool is_date_sep(const FieldEdit* e, int p) {
  return e->f->type == FT_DATE && p >= 0 && p < e->len && (e->text[p] == '.' || e->text[p] == '/');
}

// Turns the edit text into the field-edit copy's value.
void commit(FieldEdit* e) {
  FormField* f = e->f;
  switch (f->type) {
    case FT_LONG: {
      char buf[kEditMax + 1];
      std::strcpy(buf, e->text);
      if (e->pos > 0 && e->pos < static_cast<int>(std::strlen(buf))) buf[e->pos] = '\0';
      // A 32-bit conversion: out-of-range texts saturate as strtol does with
      // a 32-bit long.
      errno = 0;
      long long v = std::strtoll(buf, nullptr, 10);
      if (v > INT32_MAX) v = INT32_MAX;
      if (v < INT32_MIN) v = INT32_MIN;
      f->value.lval = static_cast<std::int32_t>(v);
      break;
    }
    case FT_DOUBLE:
      f->value.dval = std::strtod(e->text, nullptr);
      break;
    case FT_STRING:
      if (f->value.text) {
        // The buffer holds length + 1 bytes; the edit text is at most that long.
        // A field longer than the longest edit text keeps the characters
        // beyond what was edited.
        int n = e->len < f->length ? e->len : f->length;
        const std::size_t old_len = strnlen(f->value.text, f->length);
        std::memcpy(f->value.text, e->text, static_cast<std::size_t>(n));
        if (old_len <= static_cast<std::size_t>(n)) f->value.text[n] = '\0';
      }
      break;
    case FT_DATE: {
      // The date text is 8 characters; a wider field pads it with blanks.
      char buf[kEditMax + 1];
      std::strcpy(buf, e->text);
      for (int n = static_cast<int>(std::strlen(buf)); n > 8 && buf[n - 1] == ' '; --n) buf[n - 1] = '\0';
      // The text shows the year in two digits, which a parse reads as 19YY;
      // a text left as it was shown keeps the day the field holds, so that
      // passing through the field does not move a later date back 100 years.
      if (f->value.date != 0 && std::strcmp(buf, date_format(f->value.date, f->style)) == 0) break;
      f->value.date = date_parse(buf, f->style);
      break;
    }
    case FT_FLAG: {
      char buf[kEditMax + 1];
      std::strcpy(buf, e->text);
      text_filter(buf, "ltrim,rtrim");
      f->value.flag = static_cast<std::uint8_t>(flag_parse(buf, f->style));
      break;
    }
    default:  // FT_CHOICE holds its index in the value already; FT_TEXT has none
      break;
  }
}

void move_left(FieldEdit* e) {
  if (e->pos == 0) return;
  int p = e->pos;
  --e->pos;
  if (e->pos > 0 && is_point(e, e->pos)) --e->pos;
  if (e->pos > 0 && is_date_sep(e, e->pos)) --e->pos;
  if (e->f->type == FT_STRING && e->tlen > 0) {
    while (e->pos > 0 && is_literal(e, e->pos)) --e->pos;
    if (e->pos == 0 && is_literal(e, 0)) e->pos = p;
  }
}

void move_right(FieldEdit* e) {
  if (e->pos < e->len) ++e->pos;
  if (e->pos < e->len && is_point(e, e->pos)) ++e->pos;
  if (is_date_sep(e, e->pos)) ++e->pos;
  if (e->f->type == FT_STRING) skip_literals(e);
}

void move_end(FieldEdit* e) {
  if (e->len == 0) return;
  e->pos = e->len - 1;
  while (e->text[e->pos] == ' ' && e->pos > 0) --e->pos;
  if (e->text[e->pos] != ' ') ++e->pos;
  skip_literals(e);
}

// Characters after `at` up to `end` (exclusive) move one left; end - 1
// becomes a blank.
void shift_left(FieldEdit* e, int at, int end) {
  for (int i = at; i < end - 1; ++i) e->text[i] = e->text[i + 1];
  if (end > at) e->text[end - 1] = ' ';
}

// Del (backspace false) and Backspace (true).
void delete_key(FieldEdit* e, bool backspace) {
  FormField* f = e->f;
  if (!backspace && e->pos >= e->len) return;
  if (f->flags & FF_READONLY) {
    scr_beep();
    return;
  }
  if (backspace && e->pos == 0) return;
  switch (f->type) {
    case FT_STRING:
      if (backspace ? e->pos <= e->tlen : e->pos < e->tlen) {
        if (backspace) move_left(e);
        return;
      }
      [[fallthrough]];
    case FT_LONG:
    case FT_FLAG:
      if (backspace) --e->pos;
      shift_left(e, e->pos, e->len);
      show_text(e, e->pos);
      return;
    case FT_DOUBLE: {
      if (backspace) {
        --e->pos;
        if (e->pos > 0 && is_point(e, e->pos)) --e->pos;
        if (e->pos >= e->len) return;
      }
      const int point = e->len - f->decimals - 1;
      if (f->decimals == 0) {
        shift_left(e, e->pos, e->len);  // no point: the whole text is the integer part
      } else if (e->pos < point) {
        shift_left(e, e->pos, point);
      } else if (e->pos > point) {
        shift_left(e, e->pos, e->len);
      }  // on the point itself nothing moves, so the point stays in place
      show_text(e, 0);
      return;
    }
    case FT_DATE:
      if (backspace) {
        --e->pos;
        if (e->pos > 0 && is_date_sep(e, e->pos)) --e->pos;
      }
      return;
    default:  // FT_CHOICE, FT_TEXT
      return;
  }
}

// Ctrl+End.
void clear_field(FieldEdit* e) {
  FormField* f = e->f;
  switch (f->type) {
    case FT_LONG:
      f->value.lval = 0;
      break;
    case FT_DOUBLE:
      f->value.dval = 0.0;
      break;
    case FT_CHOICE:
    case FT_TEXT:
      f->value.choice = 1;
      break;
    case FT_STRING:
      break;
    default:  // FT_DATE, FT_FLAG: the key does nothing
      return;
  }
  if (f->type == FT_STRING) {
    for (int i = 0; i < e->len; ++i) e->text[i] = is_literal(e, i) ? f->templ[i] : ' ';
    e->text[e->len] = '\0';
  } else {
    build_text(e);
  }
  show_text(e, 0);
  e->pos = 0;
  skip_literals(e);
}

// Ctrl+Home: the field as it is in the working copy.
void restore_field(FieldEdit* e) {
  *e->f = *e->form->fields[e->field - 1];
  build_text(e);
  show_text(e, 0);
  e->pos = 0;
  skip_literals(e);
}

void type_double(FieldEdit* e, char c) {
  const int L = e->len;
  const int d = e->f->decimals;
  if (e->pos >= L && c != '.') return;
  if (c == '.') {
    if (e->pos < L - d - 1) {
      char buf[kEditMax + 2];
      int n = 0;
      for (int i = 0; i < e->pos; ++i) buf[n++] = e->text[i];
      buf[n++] = '.';
      for (int i = L - d; i < L; ++i) buf[n++] = e->text[i];
      buf[n] = '\0';
      e->f->value.dval = std::strtod(buf, nullptr);
      build_text(e);
      show_text(e, 0);
    }
    // With as many decimals as the field is long there is no integer part:
    // the first decimal is the field's first cell.
    e->pos = L - d > 0 ? L - d : 0;
    return;
  }
  if (c == '-' && L - d < 3) return;
  if (c != '-' && !(c >= '0' && c <= '9')) return;
  echo(e, c);
  ++e->pos;
  if (e->pos < L && is_point(e, e->pos)) {
    echo(e, '.');
    ++e->pos;
  }
}

// A character key that reached the overwrite/insert step.
void type_char(FieldEdit* e, char c) {
  FormField* f = e->f;
  if (g_insert && f->type == FT_STRING && e->pos >= e->tlen) {
    if (e->text[e->len - 1] != ' ') return;  // full
    for (int i = e->len - 1; i > e->pos; --i) e->text[i] = e->text[i - 1];
    echo(e, c);
    ++e->pos;
    show_text(e, e->pos);
    return;
  }
  switch (f->type) {
    case FT_LONG:
      if (c != '-' && !(c >= '0' && c <= '9')) return;
      echo(e, c);
      ++e->pos;
      return;
    case FT_DOUBLE:
      type_double(e, c);
      return;
    case FT_STRING:
      if (governed(e, e->pos)) {
        const unsigned char uc = static_cast<unsigned char>(c);
        switch (f->templ[e->pos]) {
          case 'a':
          case 'A':
            if (!std::isalnum(uc) || uc >= 0x80) return;
            if (f->templ[e->pos] == 'A') c = static_cast<char>(std::toupper(uc));
            break;
          case '!':
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            break;
          case '#':
            if (!(c >= '0' && c <= '9') && c != '.' && c != '-') return;
            break;
          default:  // blank: anything
            break;
        }
      }
      echo(e, c);
      ++e->pos;
      while (e->pos < e->len && is_literal(e, e->pos)) {
        echo(e, f->templ[e->pos]);
        ++e->pos;
      }
      return;
    case FT_DATE:
      if (!(c >= '0' && c <= '9')) return;
      echo(e, c);
      ++e->pos;
      if (is_date_sep(e, e->pos)) ++e->pos;
      return;
    case FT_FLAG:
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!((c >= 'A' && c <= 'Z') || c == '0' || c == '1' || c == ' ')) return;
      echo(e, c);
      ++e->pos;
      return;
    default:  // FT_TEXT (and FT_CHOICE, handled before)
      return;
  }
}

}  // namespace

bool form_edit_discards(int r) {
  return r == FE_ESC || r == FE_CTRL_C || r == FE_QUIT || r == FE_ACT_QUIT || r == FE_HOOK_QUIT;
}

int form_last_hit() { return g_hit_index; }

int form_insert_mode() { return g_insert ? 1 : 0; }

void form_edit_reset_state() {
  g_last_field = 0;
  g_remembered_pos = 0;
  g_insert = false;
  g_hit_index = 0;
}

int form_hit_field(const Form* form) {
  if (!form) return 0;
  int col = 0, row = 0;
  input_mouse_pos(&col, &row);
  for (int i = 0; i < form->field_count; ++i) {
    const FormField* f = form->fields[i];
    if (!f || !enterable(f)) continue;
    const int srow = form->y + f->row;
    const int scol = form->x + f->col;
    if (row + 1 == srow && col + 1 >= scol && col + 1 < scol + f->length) {
      g_hit_index = i;
      return 1;
    }
  }
  return 0;
}

int form_edit_field(Form* form, FormField* edit, int field) {
  FieldEdit e{};
  e.form = form;
  e.f = edit;
  e.field = field;
  *edit = *form->fields[field - 1];
  e.len = edit->length < kEditMax ? edit->length : kEditMax;
  e.tlen = (edit->type == FT_STRING && edit->templ) ? static_cast<int>(std::strlen(edit->templ)) : 0;

  con_set_attr(form_field_colour(edit));
  build_text(&e);
  show_text(&e, 0);
  scr_cursor(g_insert ? CURSOR_HALF : CURSOR_NORMAL);

  if (field == g_last_field) {
    e.pos = g_remembered_pos;
    // The memory is by field number only, so it may come from a longer field
    // of another form.
    if (e.pos > e.len) e.pos = e.len;
  } else {
    e.pos = 0;
    g_last_field = static_cast<std::uint8_t>(field);
  }
  if (edit->type == FT_STRING) skip_literals(&e);

  const bool enter_only = edit->flags & FF_ENTER_ONLY;
  bool place_cursor = true;
  for (;;) {
    if (place_cursor) con_gotoxy(edit->col + e.pos, edit->row);
    place_cursor = true;
    std::uint16_t key = input_get_key(1);
    if (key == 0) {
      remember(0);
      return FE_ESC;
    }

    if ((key & 0xFF) == KEY_TAB) {
      key = KEY_DOWN;
    } else if (key == KEY_SHIFT_TAB) {
      key = KEY_UP;
    }

    enum Action { NONE, ENTER, HOOK_KEEP, HOOK_QUIT, CLICK } action = NONE;
    if ((key & 0xFF) == KEY_ENTER) {
      action = ENTER;
    } else if (key == KEY_HOOK_1) {
      action = HOOK_KEEP;
    } else if (key == KEY_HOOK_2) {
      action = HOOK_QUIT;
    } else if (key == KEY_MOUSE_LEFT) {
      if (!form_hit_field(form)) {
        scr_beep();
        continue;
      }
      action = CLICK;
    } else if (key == KEY_MOUSE_RIGHT) {
      remember(0);
      return FE_FIRST;
    }

    switch (action) {
      case ENTER:
        commit(&e);
        remember(0);
        return FE_ENTER;
      case CLICK:
        commit(&e);
        remember(0);
        return FE_CLICK;
      case HOOK_KEEP:
        if (!enter_only) commit(&e);
        remember(0);
        return FE_HOOK_KEEP;
      case HOOK_QUIT:
        if (exit_keys_off(&e)) continue;
        remember(e.pos);
        return FE_HOOK_QUIT;
      case NONE:
        break;
    }

    const char ch = static_cast<char>(key & 0xFF);
    if (ch == 0) {
      const int scan = key >> 8;
      if (key == KEY_F1) {
        if (form->on_help) {
          form->on_help(form, field);
          place_cursor = false;
        } else {
          scr_beep();
        }
        continue;
      }
      if (scan >= (KEY_F2 >> 8) && scan <= input_last_fkey()) {
        if (!form->on_fkey) {
          scr_beep();
          continue;
        }
        remember(e.pos);
        int r = form->on_fkey(form, field, scan - 0x3A);
        if (r == 1) return FE_ACCEPT;
        if (r == 2) return FE_QUIT;
        if (r == 3) build_text(&e);
        continue;
      }
      switch (key) {
        case KEY_HOME:
          e.pos = 0;
          skip_literals(&e);
          break;
        case KEY_END:
          move_end(&e);
          break;
        case KEY_LEFT:
          move_left(&e);
          break;
        case KEY_RIGHT:
          move_right(&e);
          break;
        case KEY_UP:
        case KEY_DOWN:
          if (!enter_only) commit(&e);
          remember(e.pos);
          return key == KEY_UP ? FE_PREV : FE_NEXT;
        case KEY_PGUP:
        case KEY_PGDN:
          if (exit_keys_off(&e)) break;
          remember(0);
          return key == KEY_PGUP ? FE_PGUP : FE_PGDN;
        case KEY_INS:
          g_insert = !g_insert;
          scr_cursor(g_insert ? CURSOR_HALF : CURSOR_NORMAL);
          break;
        case KEY_DEL:
          delete_key(&e, false);
          break;
        case KEY_CTRL_END:
          if (edit->flags & FF_READONLY) {
            scr_beep();
          } else {
            clear_field(&e);
          }
          break;
        case KEY_CTRL_HOME:
          if (edit->flags & FF_READONLY) {
            scr_beep();
          } else {
            restore_field(&e);
          }
          break;
        case KEY_CTRL_PGUP:
          remember(0);
          return FE_FIRST;
        case KEY_CTRL_PGDN:
          remember(0);
          return FE_LAST;
        default:
          break;
      }
      continue;
    }

    // Character keys.
    if (ch == KEY_CTRL_C) {
      if (exit_keys_off(&e)) continue;
      remember(0);
      return FE_CTRL_C;
    }
    if (ch == KEY_BACKSPACE) {
      delete_key(&e, true);
      continue;
    }
    if (ch == KEY_ESC) {
      if (exit_keys_off(&e)) continue;
      remember(0);
      return FE_ESC;
    }
    if (edit->flags & FF_READONLY) {
      scr_beep();
      continue;
    }
    if (edit->type == FT_TEXT && ch == '=') {
      int act = form_activate(form, field);
      if (act == 1) {
        remember(e.pos);
        return FE_ACT_KEEP;
      }
      if (act == 2) {
        remember(0);
        return FE_ACT_QUIT;
      }
    }
    if (edit->type == FT_CHOICE) {
      if (ch == ' ' && edit->choice_count > 0) {
        edit->value.choice = static_cast<std::uint8_t>(edit->value.choice % edit->choice_count + 1);
        build_text(&e);
        show_text(&e, 0);
        e.pos = 0;
      }
      continue;
    }
    if (static_cast<unsigned char>(ch) < 0x20) continue;
    if (e.pos >= e.len && !(edit->type == FT_DOUBLE && ch == '.')) continue;
    type_char(&e, ch);
  }
}
