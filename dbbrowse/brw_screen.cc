// dbbrowse's screen (brw_run, browse.h): the record in its form inside a
// framed screen with a title line and a help line, the form editor on the
// record (or on a new one), the delete question, the list of records and the
// find pop-up, all through the library's windows, pop-ups, form editor and
// line editor. The database is written only through browse.h's changes.
//
// The screen, 80 by 25:
//   row 1        frame of the whole screen, titled "ZOL Database Browser"
//   row 2        title line: database (and "(read only)"), record n of N,
//                the record's key
//   rows 3..23   the form, centred (a higher form is centred on the screen)
//   row 24       help line: the keys the program has, keys in their colour
//   row 25       frame
// Keys: PgDn / PgUp the next / previous record in key order, Ctrl+PgUp or
// Ctrl+Home the first, Ctrl+PgDn or Ctrl+End the last, F2 the list, F3
// find, Enter or F4 (or a left click on a field) edit the record, Ins or F5
// a new record, Del or F8 delete the record (after a yes/no question), Esc
// (or Ctrl+C, or the end of the input) quits. In the list: Up, Down, PgUp,
// PgDn, Home / Ctrl+Home / Ctrl+PgUp, End / Ctrl+End / Ctrl+PgDn move the
// highlight, Enter or a left click on a line opens that record, Esc or a
// right click goes back to the record shown before.
//
// Editing is the library's form editor with its keys and its checks of each
// field left; F10 (claimed by a key hook while the editor runs, so that the
// text typed into the current field is taken and checked like any other)
// saves, Esc or Ctrl+C discards. PgUp and PgDn, which end the editor keeping
// the values, only go on editing: moving to another record would leave the
// change neither saved nor discarded. A save that fails or a key that is
// taken leaves the values in the editor, after a notice; a save or a delete
// that fails says why below its line when the engine told (a damaged tree).
//
// Steps:
//   brw_run
//   static: put_line, put_help, show_title, show_help, show_record, go,
//           wrapped, notice, read_only_notice, save_key, run_edit, run_delete,
//           run_list, list_line, draw_list, ask_value, run_find
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "db/db_read.h"
#include "dbbrowse/browse.h"
#include "formedit/formedit.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/popup.h"
#include "screen/window.h"

namespace {

constexpr int FORM_TOP = 3;      // first screen row the form may take
constexpr int FORM_ROWS = 21;    // rows 3..23
constexpr int LIST_X = 2, LIST_Y = 3, LIST_W = 78, LIST_H = 21;
constexpr int LIST_LINES = LIST_H - 3;  // interior less the header line
constexpr int EDIT_MAX = 60;     // longest value typed in the find pop-up

// The help lines: each key and what it does.
struct HelpItem {
  const char* key;
  const char* what;
};
const HelpItem kBrowseHelp[] = {{"PgDn/PgUp", ""}, {"^PgUp/^PgDn", ""}, {"F2", "list"},  {"F3", "find"},
                                {"Enter", "edit"}, {"Ins", "new"},      {"Del", "delete"}, {"Esc", "quit"}};
const HelpItem kEditHelp[] = {{"Tab/Up/Down", "field"}, {"F10", "save"},  {"Esc", "discard"},
                              {"^End", "clear"},        {"^Home", "undo"}, {"Ins", "insert"}};

ColorAttr frame_attr() { return scr_attr(10, 1); }
ColorAttr text_attr() { return scr_attr(15, 1); }
ColorAttr help_attr() { return scr_attr(0, 3); }
ColorAttr help_key_attr() { return scr_attr(4, 3); }
ColorAttr notice_attr() { return scr_attr(14, 3); }
ColorAttr list_title_attr() { return scr_attr(14, 5); }
ColorAttr list_text_attr() { return scr_attr(15, 5); }
ColorAttr list_bar_attr() { return scr_attr(0, 2); }

// Writes text into screen row y from column x, cut or padded to width cells.
void put_line(int x, int y, int width, ColorAttr attr, const std::string& text) {
  std::string s = text.substr(0, static_cast<std::size_t>(width));
  s.resize(static_cast<std::size_t>(width), ' ');
  ScreenContext ctx;
  scr_get_context(&ctx);
  con_window(1, 1, SCREEN_WIDTH, SCREEN_HEIGHT);
  con_set_attr(attr);
  scr_puts(x, y, s.c_str());
  scr_set_context(ctx);
}

// What the title line says of the record in the form.
enum class Showing { RECORD, EDITING, NEW };

void show_title(const Browser* b, Showing what = Showing::RECORD) {
  std::string t = " Database " + b->name + (b->read_only ? " (read only)   " : "   ");
  const std::string of = "record " + std::to_string(b->place + 1) + " of " + std::to_string(brw_count(b));
  if (what == Showing::NEW) t += "new record";
  else if (what == Showing::EDITING) t += "editing " + of;
  else if (b->place < 0) t += "no records";
  else t += of + "   key " + brw_key_text(b, ", ");
  put_line(2, 2, SCREEN_WIDTH - 2, text_attr(), t);
}

// The help line: keys in their colour, each followed by what it does; two
// blanks between items where the line has room for them, else one.
template <std::size_t N>
void put_help(const HelpItem (&items)[N]) {
  const int width = SCREEN_WIDTH - 2;
  auto item_text = [](const HelpItem& h) { return std::string(h.key) + (*h.what ? " " : "") + h.what; };
  int total = 0;
  for (const HelpItem& h : items) total += static_cast<int>(item_text(h).size());
  const int gap = total + 2 * static_cast<int>(N) <= width ? 2 : 1;
  put_line(2, SCREEN_HEIGHT - 1, width, help_attr(), "");
  int x = 2 + 1;
  for (const HelpItem& h : items) {
    const std::string key = h.key, rest = item_text(h).substr(key.size());
    if (x + static_cast<int>(key.size() + rest.size()) > 2 + width) break;
    put_line(x, SCREEN_HEIGHT - 1, static_cast<int>(key.size()), help_key_attr(), key);
    if (!rest.empty()) put_line(x + static_cast<int>(key.size()), SCREEN_HEIGHT - 1, static_cast<int>(rest.size()),
                                help_attr(), rest);
    x += static_cast<int>(key.size() + rest.size()) + gap;
  }
}

void show_help() { put_help(kBrowseHelp); }

// Redraws every field of the shown form and the title line.
void show_record(Browser* b) {
  for (int i = 0; i < b->form.field_count; ++i) form_draw_field(&b->form, i);
  show_title(b);
}

void read_notice(const std::string& why);

// Goes to place and shows it; a place outside the order beeps.
void go(Browser* b, int place) {
  if (place < 0 || place >= brw_count(b)) {
    scr_beep();
    return;
  }
  if (place == b->place) return;
  if (brw_go(b, place) != 0) {
    // A file another program cut or damaged says so; else a beep.
    const std::string why = db_read_reason();
    if (why.empty()) scr_beep();
    else read_notice(why);
  }
  show_record(b);
}

// text in lines of at most width characters, cut at blanks where it has
// them (a longer word is cut where it reaches the width).
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;
    std::size_t end = at + width;
    if (end >= text.size()) {
      lines.push_back(text.substr(at));
      break;
    }
    const std::size_t blank = text.rfind(' ', end);
    if (blank != std::string::npos && blank > at) end = blank;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// A notice of one line, and below it the reason when there is one, in as
// many lines as the screen's width needs.
void notice(const char* title, const std::string& line, const std::string& reason = {}) {
  std::vector<std::string> lines = {line};
  for (const std::string& l : wrapped(reason, SCREEN_WIDTH - 8)) lines.push_back(l);
  Popup p{};
  popup_open(&p, title, notice_attr(), help_attr(), help_attr(), BOX_SINGLE);
  std::size_t widest = 0;
  for (const std::string& l : lines) {
    popup_printf(&p, "%s", l.c_str());
    widest = std::max(widest, l.size());
  }
  const int width = static_cast<int>(widest) + 4;
  popup_show(&p, std::max(1, (SCREEN_WIDTH - width) / 2 + 1), 11);
  popup_close(&p);
}

// A read that failed, with its reason ("FILE: reason", the path perhaps
// long): the text broken at spaces into lines that fit the screen.
void read_notice(const std::string& why) {
  constexpr std::size_t WIDTH = SCREEN_WIDTH - 8;
  std::vector<std::string> lines;
  std::string rest = why;
  while (rest.size() > WIDTH) {
    std::size_t cut = rest.rfind(' ', WIDTH);
    if (cut == std::string::npos || cut == 0) cut = WIDTH;
    lines.push_back(rest.substr(0, cut));
    rest = rest.substr(rest[cut] == ' ' ? cut + 1 : cut);
  }
  lines.push_back(rest);
  Popup p{};
  popup_open(&p, "Read failed", notice_attr(), help_attr(), help_attr(), BOX_SINGLE);
  std::size_t width = 0;
  for (const std::string& l : lines) {
    popup_printf(&p, "%s", l.c_str());
    width = std::max(width, l.size());
  }
  popup_show(&p, std::max(1, (SCREEN_WIDTH - static_cast<int>(width) - 4) / 2 + 1), 11);
  popup_close(&p);
}

void read_only_notice(const Browser* b) {
  notice("Read only", "The database is open read-only: " + b->read_only_why + ".");
}

// ---------------------------------------------------------------------------
// Editing, adding, deleting

// The key hook while the form editor runs: F10 ends the edit as a key-hook
// event that keeps the values, after the editor's checks of the field left.
int save_key(std::uint16_t* key) { return *key == KEY_F10 ? 1 : 0; }

// Runs the form editor on the record shown (fresh: on a new record from the
// form's initial values) from field start (1-based; 1 the first enterable
// one) until the values are saved or discarded, and shows the record as
// stored afterwards.
void run_edit(Browser* b, int start, bool fresh) {
  if (b->read_only) {
    read_only_notice(b);
    return;
  }
  if (!fresh && b->place < 0) {
    scr_beep();
    return;
  }
  // The record shown before, by number: a failed save may have moved places.
  const std::int32_t shown = b->place >= 0 ? b->order[static_cast<std::size_t>(b->place)] : -1;
  const int shown_place = b->place;
  if (fresh) {
    brw_initial_values(b);
    for (int i = 0; i < b->form.field_count; ++i) form_draw_field(&b->form, i);
  }
  show_title(b, fresh ? Showing::NEW : Showing::EDITING);
  put_help(kEditHelp);
  bool saved = false;
  for (;;) {
    int result = FE_ESC;
    input_set_key_hook(save_key);
    const int ran = form_edit(&b->form, start, &result);
    input_set_key_hook(nullptr);
    start = 0;  // from here on, where the editor stopped
    if (ran != 0 || form_edit_discards(result)) break;
    if (result == FE_PGUP || result == FE_PGDN) continue;
    const int r = fresh ? brw_add(b) : brw_save(b);
    if (r == BRW_DONE) {
      saved = true;
      break;
    }
    if (r == BRW_DUPLICATE) notice("Save", "Another record has this key, which must be unique; change it or discard.");
    else if (r == BRW_READ_ONLY) read_only_notice(b);
    else notice("Save", "The record could not be saved; the values stay in the form.", b->failed_why);
    show_title(b, fresh ? Showing::NEW : Showing::EDITING);
  }
  // The record as stored: the saved one at its place in key order, or the
  // one shown before (the form's first values when there was none).
  int place = b->place;
  if (!saved) {
    place = shown >= 0 && b->place_of[static_cast<std::size_t>(shown)] >= 0
                ? b->place_of[static_cast<std::size_t>(shown)]
                : std::min(shown_place, brw_count(b) - 1);
  }
  b->place = -1;
  if (place >= 0) brw_go(b, place);
  else brw_initial_values(b);
  show_record(b);
  show_help();
  scr_cursor(CURSOR_HIDDEN);
}

// Asks whether to delete the record shown and deletes it; the record that
// followed it is shown (the one before at the end).
void run_delete(Browser* b) {
  if (b->read_only) {
    read_only_notice(b);
    return;
  }
  if (b->place < 0) {
    scr_beep();
    return;
  }
  const char* question = "Delete this record (Y/N)?";
  const int x = (SCREEN_WIDTH - static_cast<int>(std::string(question).size()) - 4) / 2 + 1;
  if (!confirm_yn(x, 11, notice_attr(), notice_attr(), "%s", question)) return;
  if (brw_delete(b) != BRW_DONE) notice("Delete", "The record could not be deleted.", b->failed_why);
  if (b->place < 0) brw_initial_values(b);
  show_record(b);
  scr_cursor(CURSOR_HIDDEN);
}

// ---------------------------------------------------------------------------
// The list

struct ListView {
  std::vector<int> widths;  // per key field
  int top = 0;              // place on the first line
  int current = 0;          // highlighted place
};

std::string list_line(Browser* b, const ListView& v, int place) {
  std::string s;
  if (brw_go(b, place) != 0) return "?";
  for (int j = 0; j < brw_key_count(b); ++j) {
    std::string t = field_format(brw_key_field(b, j));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    const int width = std::max(v.widths[static_cast<std::size_t>(j)], static_cast<int>(t.size()));
    t.resize(static_cast<std::size_t>(width), ' ');
    s += (j ? " " : "") + t;
  }
  return " " + s;
}

void draw_list(Browser* b, const ListView& v) {
  const int inner = LIST_W - 2;
  std::string head;
  for (int j = 0; j < brw_key_count(b); ++j) {
    std::string n = brw_key_field(b, j)->name;
    n.resize(static_cast<std::size_t>(v.widths[static_cast<std::size_t>(j)]), ' ');
    head += (j ? " " : "") + n;
  }
  put_line(LIST_X + 1, LIST_Y + 1, inner, list_title_attr(), " " + head);
  for (int i = 0; i < LIST_LINES; ++i) {
    const int place = v.top + i;
    const bool there = place < brw_count(b);
    put_line(LIST_X + 1, LIST_Y + 2 + i, inner, place == v.current ? list_bar_attr() : list_text_attr(),
             there ? list_line(b, v, place) : "");
  }
}

// Runs the list from the record shown; the place picked, or -1.
int run_list(Browser* b) {
  if (brw_count(b) == 0) {
    scr_beep();
    return -1;
  }
  ListView v;
  for (int j = 0; j < brw_key_count(b); ++j) {
    const FormField* f = brw_key_field(b, j);
    v.widths.push_back(std::max(static_cast<int>(f->type == FT_DATE ? 8 : f->length),
                                static_cast<int>(std::string(f->name).size())));
  }
  const int start = b->place;
  v.current = start < 0 ? 0 : start;
  v.top = std::max(0, std::min(v.current - LIST_LINES / 2, brw_count(b) - LIST_LINES));
  form_hide(&b->form);
  Window w{};
  win_open(&w, LIST_X, LIST_Y, LIST_W, LIST_H, "Records", list_title_attr(), list_text_attr(),
           list_title_attr(), BOX_SINGLE);
  scr_cursor(CURSOR_HIDDEN);
  int picked = -1;
  int last = brw_count(b) - 1;
  for (bool done = false; !done;) {
    if (v.current < v.top) v.top = v.current;
    if (v.current >= v.top + LIST_LINES) v.top = v.current - LIST_LINES + 1;
    draw_list(b, v);
    brw_step_end(b);  // read only: nothing held while the user decides
    const std::uint16_t key = input_get_key(1);
    if (key == 0 && plat_input_ended()) break;
    std::string why;
    const int step = brw_step_begin(b, &why);
    if (step == 1) {
      read_notice(why);
      break;
    }
    if (step == BRW_STEP_CHANGED) {
      // Saved elsewhere meanwhile: the list goes on over the new order.
      last = brw_count(b) - 1;
      if (last < 0) break;
      v.current = std::min(v.current, last);
      v.top = std::min(v.top, v.current);
    }
    switch (key) {
      case KEY_UP: v.current = std::max(0, v.current - 1); break;
      case KEY_DOWN: v.current = std::min(last, v.current + 1); break;
      case KEY_PGUP: v.current = std::max(0, v.current - LIST_LINES); break;
      case KEY_PGDN: v.current = std::min(last, v.current + LIST_LINES); break;
      case KEY_HOME:
      case KEY_CTRL_HOME:
      case KEY_CTRL_PGUP: v.current = 0; break;
      case KEY_END:
      case KEY_CTRL_END:
      case KEY_CTRL_PGDN: v.current = last; break;
      case KEY_MOUSE_LEFT: {
        int col = 0, row = 0;
        input_mouse_pos(&col, &row);
        const int line = row + 1 - (LIST_Y + 2);  // rows counted from 0
        if (col + 1 > LIST_X && col + 1 < LIST_X + LIST_W - 1 && line >= 0 && line < LIST_LINES &&
            v.top + line <= last) {
          picked = v.top + line;
          done = true;
        }
        break;
      }
      case KEY_MOUSE_RIGHT: done = true; break;
      default:
        if ((key & 0xFF) == KEY_ENTER) {
          picked = v.current;
          done = true;
        } else if ((key & 0xFF) == KEY_ESC) {
          done = true;
        }
        break;
    }
  }
  win_close(&w);
  scr_cursor(CURSOR_NORMAL);
  b->place = -1;
  brw_go(b, picked >= 0 ? picked : (start < 0 ? 0 : start));
  form_show(&b->form, b->form.x, b->form.y);
  return picked;
}

// ---------------------------------------------------------------------------
// Find

// Asks for the value of key field part in a pop-up with the line editor.
// False after Esc; *text the value (empty: no value given).
bool ask_value(Browser* b, int part, std::string* text) {
  const FormField* f = brw_key_field(b, part);
  const int len = std::min(EDIT_MAX, std::max(8, f->type == FT_STRING ? static_cast<int>(f->length) : 24));
  std::uint8_t buf[EDIT_MAX + 3] = {};
  buf[0] = static_cast<std::uint8_t>(len);
  Popup p{};
  popup_open(&p, "Find", notice_attr(), help_attr(), help_attr(), BOX_SINGLE);
  if (part == 0) {
    std::string names;
    for (int j = 0; j < brw_key_count(b); ++j) names += std::string(j ? ", " : "") + brw_key_field(b, j)->name;
    popup_printf(&p, "The first record at or after the key %s", names.c_str());
  } else {
    popup_printf(&p, "Then the key field %s (Enter alone: find now)", f->name);
  }
  std::string field = std::string(f->name) + ":";
  popup_printf(&p, "%-*s", len + 10, field.c_str());
  p.input = 1;
  p.input_buf = buf;
  p.input_row = 2;
  p.input_col = 10;
  p.input_attr = scr_attr(15, 0);
  const int width = std::max(len + 10, static_cast<int>(std::string(p.lines[0]).size())) + 4;
  popup_show(&p, std::max(1, (SCREEN_WIDTH - width) / 2 + 1), 10);
  popup_close(&p);
  if (buf[1] == 255) return false;
  *text = reinterpret_cast<const char*>(buf + 2);
  return true;
}

// Asks for the leading key values, one pop-up per key field until one is
// left empty, and goes to the first record at or after them.
void run_find(Browser* b) {
  // The values typed go into the form's key fields; what the form showed
  // comes back when nothing is found or the find is left.
  std::vector<std::uint8_t> shown(b->db.record_length + 1u);
  form_to_record(&b->form, shown.data());
  auto restore = [&] { form_from_record_unchecked(&b->form, shown.data()); };
  brw_step_end(b);  // read only: nothing held while the user types
  int parts = 0;
  for (; parts < brw_key_count(b); ++parts) {
    std::string text, why;
    if (!ask_value(b, parts, &text)) {
      restore();
      return;
    }
    if (text.empty()) break;
    if (brw_set_key_value(b, parts, text, &why) != 0) {
      notice("Find", std::string(brw_key_field(b, parts)->name) + " takes " + why + ".");
      --parts;  // the same field again
      continue;
    }
  }
  if (parts == 0) {
    restore();
    return;
  }
  // The values typed survive a step that reads a save made meanwhile.
  std::vector<std::uint8_t> typed(b->db.record_length + 1u);
  form_to_record(&b->form, typed.data());
  std::string why;
  const int step = brw_step_begin(b, &why);
  if (step == 1) {
    restore();
    show_record(b);
    read_notice(why);
    return;
  }
  if (step == BRW_STEP_CHANGED) {
    form_to_record(&b->form, shown.data());  // the record shown now
    form_from_record_unchecked(&b->form, typed.data());
  }
  int place = -1;
  const int r = brw_seek(b, parts, &place);
  if (r != 0 || place < 0) {
    restore();
    show_record(b);
    notice("Find", r != 0 ? "Reading the database failed." : "No record at or after these values.");
    return;
  }
  show_record(b);
}

}  // namespace

int brw_run(Browser* b) {
  Window frame{};
  if (win_open(&frame, 1, 1, SCREEN_WIDTH, SCREEN_HEIGHT, "ZOL Database Browser", frame_attr(), text_attr(),
               text_attr(), BOX_DOUBLE) != 0)
    return 1;
  const int h = b->form.height, w = b->form.width;
  const int x = std::max(1, (SCREEN_WIDTH - w) / 2 + 1);
  const int y = h <= FORM_ROWS ? FORM_TOP + (FORM_ROWS - h) / 2 : std::max(1, (SCREEN_HEIGHT - h) / 2 + 1);
  if (brw_count(b) > 0) brw_go(b, 0);
  // dbbrowse edits with the form's own editor whatever the form file says
  // of editing: Esc must discard.
  form_set_option(&b->form, FORM_EDITABLE);
  form_set_option(&b->form, FORM_EXIT_KEYS);
  if (form_show(&b->form, x, y) != 0) {
    win_close(&frame);
    return 1;
  }
  show_title(b);
  show_help();
  scr_cursor(CURSOR_HIDDEN);
  for (;;) {
    // Read only, nothing is held while the user decides: writers save
    // meanwhile, and the step below shows what they saved.
    brw_step_end(b);
    const std::uint16_t key = input_get_key(1);
    if (key == 0 && plat_input_ended()) break;
    std::string why;
    const int step = brw_step_begin(b, &why);
    if (step == 1) {
      if ((key & 0xFF) == KEY_ESC || (key & 0xFF) == KEY_CTRL_C) break;
      read_notice(why);
      show_record(b);
      continue;
    }
    if (step == BRW_STEP_CHANGED) show_record(b);
    const int last = brw_count(b) - 1;
    switch (key) {
      case KEY_PGDN: go(b, b->place + 1); continue;
      case KEY_PGUP: go(b, b->place - 1); continue;
      case KEY_CTRL_PGUP:
      case KEY_CTRL_HOME: go(b, 0); continue;
      case KEY_CTRL_PGDN:
      case KEY_CTRL_END: go(b, last); continue;
      case KEY_F2:
        run_list(b);
        show_record(b);
        scr_cursor(CURSOR_HIDDEN);
        continue;
      case KEY_F3:
        run_find(b);
        show_record(b);
        scr_cursor(CURSOR_HIDDEN);
        continue;
      case KEY_F4: run_edit(b, 1, false); continue;
      case KEY_INS:
      case KEY_F5: run_edit(b, 1, true); continue;
      case KEY_DEL:
      case KEY_F8: run_delete(b); continue;
      case KEY_MOUSE_LEFT:
        // A click on a field edits the record from that field.
        if (form_hit_field(&b->form)) run_edit(b, form_last_hit() + 1, false);
        continue;
      default: break;
    }
    if ((key & 0xFF) == KEY_ENTER) {
      run_edit(b, 1, false);
      continue;
    }
    if ((key & 0xFF) == KEY_ESC || (key & 0xFF) == KEY_CTRL_C) break;
  }
  form_hide(&b->form);
  win_close(&frame);
  scr_cursor(CURSOR_NORMAL);
  return 0;
}
