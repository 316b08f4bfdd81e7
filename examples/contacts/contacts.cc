// contacts: a small contact book on the ZOL library, built outside the ZOL
// tree against the installed package (see CMakeLists.txt).
//
//   contacts [DATABASE]     (default: "contacts" in the current directory)
//
// A menu offers: add a contact (fill in the form, PgUp or PgDn stores it, Esc
// leaves it), list the contacts in key order (by name) in a window, find one
// by name, and quit. The contacts live in a ZOL database (DATABASE.cdb and
// DATABASE.cix), keyed by NAME, which is created on the first run. Names are
// unique: adding a name that is there already is refused with a notice.
//
// Runs in a terminal, or headless with a key script in ZOL_KEYS (the screen
// goes to ZOL_SCREEN_DUMP). Exit status 0, or 1 when the form or the database
// cannot be had.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "db/db.h"
#include "db/db_read.h"
#include "formedit/formedit.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/menu.h"
#include "screen/popup.h"
#include "screen/screen.h"
#include "screen/window.h"

#ifndef CONTACTS_FORM
#define CONTACTS_FORM "CONTACTS"
#endif

namespace {

const ColorAttr kNote = scr_attr(COLOR_BLACK, COLOR_CYAN);
const char* const kMenuHelp = " Up, Down: move   Enter: pick   Esc: quit";

// Shows a one-line notice until a key is pressed.
void notice(const char* title, const std::string& text) {
  Popup p{};
  popup_open(&p, title, kNote, kNote, kNote, BOX_SINGLE);
  popup_printf(&p, "%s", text.c_str());
  popup_show(&p, 10, 18);
  popup_close(&p);
}

// The text of a string field of the form, without trailing blanks.
std::string text_of(const Form* form, const char* name) {
  char buf[256] = "";
  FieldValue v{};
  v.text = buf;
  form_get_value_by_name(form, name, &v);
  std::string text = buf;
  text.erase(text.find_last_not_of(' ') + 1);  // the field keeps its width in blanks
  return text;
}

// Empties every string field, so that an edit starts blank.
void clear(Form* form) {
  char empty[1] = "";
  for (int i = 1; i <= form->field_count; ++i) {
    if (form->fields[i - 1]->type != FT_STRING || (form->fields[i - 1]->flags & FF_DISPLAY_ONLY)) continue;
    FieldValue v{};
    v.text = empty;
    form_set_value(form, i, &v);
  }
}

// Writes the key help on the bottom row.
void key_help(const char* text) {
  con_window(1, SCREEN_HEIGHT, SCREEN_WIDTH, SCREEN_HEIGHT);
  con_set_attr(scr_attr(COLOR_BLACK, COLOR_LIGHTGRAY));
  con_clrscr();
  con_cputs(text);
  con_window(1, 1, SCREEN_WIDTH, SCREEN_HEIGHT);
}

// Lets the user fill in the form; true when the values were kept. Enter
// takes a field's text and goes on to the next field.
bool fill_in(Form* form) {
  int result = 0;
  key_help(" Enter: take the field and go on   PgUp: done   Esc: leave");
  form_show(form, 15, 6);
  const bool kept = form_edit(form, 1, &result) == 0 && !form_edit_discards(result);
  form_hide(form);
  key_help(kMenuHelp);
  return kept;
}

void add(Database* db, Form* form) {
  clear(form);
  if (!fill_in(form)) return;
  const std::string name = text_of(form, "NAME");
  if (name.empty()) return notice("Add", "A contact needs a name.");
  if (db_append(db) != 0) return notice("Add", name + " is in the book already.");
  // The contact is on disk, index and record count included, before the
  // book says so.
  if (db_commit(db) != 0) return notice("Add", name + " could not be saved.");
  notice("Add", name + " added.");
}

// Lists every contact in key order in a window; a key closes it.
void list(Database* db, Form* form) {
  Window w{};
  win_open(&w, 5, 3, 70, 20, "Contacts", scr_attr(COLOR_YELLOW, COLOR_BLUE),
           scr_attr(COLOR_WHITE, COLOR_BLUE), scr_attr(COLOR_WHITE, COLOR_BLUE), BOX_SINGLE);
  int shown = 0;
  for (int r = db_first(db); r == 0 && shown < 17; r = db_next(db), ++shown) {
    win_goto(&w, 2, shown + 1);
    win_printf(&w, "%-30s %-20s %s", text_of(form, "NAME").c_str(), text_of(form, "PHONE").c_str(),
               text_of(form, "CITY").c_str());
  }
  if (shown == 0) {
    win_goto(&w, 2, 1);
    win_printf(&w, "No contacts yet.");
  }
  input_get_key(1);
  win_close(&w);
}

void find(Database* db, Form* form) {
  clear(form);
  if (!fill_in(form)) return;
  const std::string name = text_of(form, "NAME");
  if (db_find(db, 1) != 0) return notice("Find", "No contact named " + name + ".");
  notice("Find", text_of(form, "NAME") + ", " + text_of(form, "PHONE") + ", " + text_of(form, "CITY"));
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "contacts";
  static Form form{};
  // With FORMS set the form is looked for by name there (and in the current
  // directory and PATH); otherwise where the build put it.
  const char* form_name = std::getenv("FORMS") ? "CONTACTS" : CONTACTS_FORM;
  if (form_load(&form, form_name) != 0) {
    std::fprintf(stderr, "contacts: %s: cannot load the form\n", form_name);
    return 1;
  }
  static Database db{};
  const char* const keys[] = {"NAME", nullptr};
  const bool opened = exists(path + ".cdb") ? db_open(&db, &form, path.c_str()) == 0
                                            : db_create(&db, &form, path.c_str(), 1, keys) == 0;
  // The files do not record that names are unique: a book opened again
  // says so itself.
  db.unique_prefix = 1;
  if (!opened) {
    if (*db_open_reason()) std::fprintf(stderr, "contacts: %s\n", db_open_reason());
    std::fprintf(stderr, "contacts: %s: cannot open or create the database\n", path.c_str());
    form_free(&form);
    return 1;
  }
  if (plat_init_auto() != 0) {
    plat_shutdown();
    std::fprintf(stderr, "contacts: needs a terminal (or a key script in ZOL_KEYS)\n");
    db_close(&db);
    form_free(&form);
    return 1;
  }

  static const char* const items[] = {"Add a contact", "List the contacts", "Find a contact", "Quit",
                                      nullptr};
  Menu menu{};
  const ColorAttr text = scr_attr(COLOR_WHITE, COLOR_BLUE);
  menu_create(&menu, "Contacts", scr_attr(COLOR_YELLOW, COLOR_BLUE), text, text,
              scr_attr(COLOR_BLUE, COLOR_LIGHTGRAY), scr_attr(COLOR_DARKGRAY, COLOR_BLUE), MENU_EXIT_ESC,
              BOX_DOUBLE, items, 0);
  con_set_attr(scr_attr(COLOR_WHITE, COLOR_BLACK));
  con_clrscr();
  key_help(kMenuHelp);
  menu_show(&menu, 30, 8);
  for (bool done = false; !done;) {
    switch (menu_run(&menu)) {
      case 1: add(&db, &form); break;
      case 2: list(&db, &form); break;
      case 3: find(&db, &form); break;
      default: done = true; break;  // Quit, Esc, or input ended
    }
  }
  menu_destroy(&menu);
  plat_shutdown();
  const int closed = db_close(&db);
  form_free(&form);
  if (closed != 0) {
    std::fprintf(stderr, "contacts: %s: cannot close the database\n", path.c_str());
    return 1;
  }
  return 0;
}
