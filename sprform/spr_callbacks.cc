// The problem report form's callbacks: the time-out of its notices, the quit
// and save questions on F9 and F10, the help texts on F1 and the check that
// the PROGRAM and PROJECT fields name existing regular files a report can
// hold.
#include <cstring>

#include "formedit/formedit.h"
#include "screen/input.h"
#include "screen/popup.h"
#include "screen/screen.h"
#include "sprform/spr.h"

namespace {

ColorAttr popup_attr() { return scr_attr(15, 5); }

// One help entry: the field or field range it serves, where its popup goes and its text. Fewer
// than four lines leave the remaining pointers null, which spr_help skips.
struct Help {
  const char* name;  // looked up with form_find_field
  // Null for an entry that serves a single field.
  const char* last;  // with name: the range name .. last
  int x, y;
  const char* lines[4];
};

const Help kHelp[] = {
    {"name", nullptr, 25, 12, {"Enter your full name here"}},
    {"date", nullptr, 18, 12,
     {"Please give here the date that the problem", "was first encountered"}},
    {"e-mail", nullptr, 18, 12,
     {"Your e-Mail address for further contact and", "replies relating to this problem report"}},
    {"pdesc01", "pdesc10", 16, 12,
     {"Enter the description of the probelm in the", "area provided here (up to 10 lines)"}},
    {"compiler", nullptr, 18, 12,
     {"Select the compiler you are using to compile",
      "your ZOL application program.  Use the SPACE", "key to step through the entries."}},
    {"pc_type", nullptr, 18, 12,
     {"Select the type of PC you are compiling on.",
      "Use the SPACE key to step through the entries"}},
    {"mmodel", nullptr, 18, 12,
     {"Select the memory model you are using. Use",
      "the SPACE key to step through the entries"}},
    {"zol_ver", nullptr, 18, 12,
     {"Select the ZOL version you are compiling with.",
      "Use the SPACE key to step through the entries"}},
    {"program", nullptr, 16, 11,
     {"If you have a (preferably small) program which",
      "demonstrates the problem described, please enter",
      "the path to the source code of the program"}},
    {"project", nullptr, 16, 10,
     {"Enter the path to the project file of the program",
      "demonstrating the problem.  The project file will",
      "assist in rapid identification of configuration", "parameters."}},
};

}  // namespace

// Returns 27, the ASCII code of Esc, at a count of exactly 1000, and 0 at every other count,
// higher ones included.
int spr_idle_timeout(std::uint32_t count) { return count == 1000 ? 27 : 0; }

// Returns 0 to carry on, 1 for a confirmed save and 2 for a confirmed quit. A key other than 9 or
// 10 only beeps, and a declined question also gives 0.
int spr_fkey(Form* form, int field, int n) {
  const char* question;
  int x;
  if (n == 9) {
    question = "Are you sure you want to quit? (Y/N)";
    x = 20;
  } else if (n == 10) {
    question = "Are you sure you want to save this form? (Y/N)";
    // The 46-character save question starts four columns left of the 36-character quit question,
    // so both sit near the middle.
    x = 16;
  } else {
    scr_beep();
    return 0;
  }
  scr_push_context();
  const int yes = confirm_yn(x, 12, popup_attr(), popup_attr(), "%s", question);
  scr_pop_context();
  // Only an answer of exactly 1 counts as yes; any other result leaves the form as it was.
  if (yes != 1) return 0;
  return n == 9 ? 2 : 1;
}

// Shows the first kHelp entry whose range holds the field. With no match the popup is closed
// without having been shown, and the screen context is still popped.
void spr_help(Form* form, int field) {
  scr_push_context();
  Popup p{};
  popup_open(&p, "HELP!", popup_attr(), popup_attr(), popup_attr(), BOX_SINGLE);
  for (const Help& h : kHelp) {
    // Names are turned into field numbers on each call, 0 meaning not found. In the built-in form
    // pdesc01 is 14 and pdesc10 is 23, so fields 14 to 23 share one text.
    const int first = form_find_field(form, h.name);
    const int last = h.last ? form_find_field(form, h.last) : first;
    if (first == 0 || field < first || field > last) continue;
    for (const char* line : h.lines)
      if (line) popup_printf(&p, "%s", line);
    popup_show(&p, h.x, h.y);
    break;
  }
  popup_close(&p);
  scr_pop_context();
}

// Returns 1 to accept the field and 0 to reject it after a notice. Other fields pass unchecked,
// and so does a blank PROGRAM or PROJECT, since both are optional.
int spr_validate(Form* form, int field, const FieldValue* value) {
  const int program = form_find_field(form, "program");
  const int project = form_find_field(form, "project");
  if (field != program && field != project) return 1;
  char text[64] = {};
  // At most 63 characters are copied into the zeroed buffer, so it stays terminated; a null value
  // reads as empty and is accepted.
  if (value && value->text) std::strncpy(text, value->text, sizeof text - 1);
  const std::string name = spr_field_path(text, sizeof text);
  if (name.empty()) return 1;
  const SprFileCheck check = spr_check_file(name);
  if (check == SPR_FILE_OK) return 1;

  const char* which = field == program ? "Program" : "Project";
  Popup p{};
  popup_open(&p, "ERROR!", popup_attr(), popup_attr(), popup_attr(), BOX_SINGLE);
  switch (check) {
    case SPR_FILE_NOT_REGULAR:
      popup_printf(&p, "%s file is not a regular", which);
      popup_printf(&p, "file - Please re-enter...");
      break;
    case SPR_FILE_TOO_LARGE:
      popup_printf(&p, "%s file is larger than", which);
      // The shift turns bytes into MiB (67108864 becomes 64), so the text follows the constant.
      popup_printf(&p, "%d MiB - Please re-enter...", static_cast<int>(SPR_MAX_FILE_SIZE >> 20));
      break;
    case SPR_FILE_UNREADABLE:
      popup_printf(&p, "%s file could not be", which);
      popup_printf(&p, "read - Please re-enter...");
      break;
    // SPR_FILE_MISSING lands here, as SPR_FILE_OK has already returned.
    default:
      popup_printf(&p, "%s file not found in specified", which);
      popup_printf(&p, "directory - Please re-enter...");
      break;
  }
  // The time-out is set only while this notice is shown and cleared right after, so that it does
  // not act on later input.
  input_set_idle(spr_idle_timeout);
  popup_show(&p, 20, 11);
  input_set_idle(nullptr);
  popup_close(&p);
  return 0;
}
