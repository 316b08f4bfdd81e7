// keyview: a full-screen program that shows, for every key and mouse button
// release it receives, the BIOS keyboard word and its name, in a scrolling
// list, so that a user can see what their terminal delivers. Esc twice in a
// row or F10 ends it. It uses the platform layer only.
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/cmdline.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t kTitleAttr = 0x1F;  // white on blue
constexpr std::uint8_t kListAttr = 0x07;
constexpr std::uint8_t kHelpAttr = 0x70;   // black on grey
constexpr int kListTop = 4, kListBottom = 24;

void fill_row(int row, std::uint8_t attr, const char* text) {
  con_window(1, row, SCREEN_WIDTH, row);
  con_set_attr(attr);
  con_clrscr();
  con_cputs(text);
  con_window(1, 1, SCREEN_WIDTH, SCREEN_HEIGHT);
}

void draw_frame(bool mouse) {
  con_set_attr(kListAttr);
  con_clrscr();
  fill_row(1, kTitleAttr, " keyview - keys and mouse releases as BIOS keyboard words");
  fill_row(2, kListAttr, mouse ? " Mouse reporting is on: button releases are listed too."
                               : " No mouse reporting: keys only.");
  fill_row(3, kListAttr, "   #     word    name");
  fill_row(25, kHelpAttr, " Press keys to see them.  Esc Esc or F10 quits.");
}

// Appends one line to the scrolling list.
void list_line(int n, const char* word, const char* name) {
  static bool first = true;
  con_window(1, kListTop, SCREEN_WIDTH, kListBottom);
  con_set_attr(kListAttr);
  if (!first) {
    con_gotoxy(1, kListBottom - kListTop + 1);
    con_cputs("\r\n");
  } else {
    con_gotoxy(1, kListBottom - kListTop + 1);
    first = false;
  }
  con_printf(" %4d  %-7s %s", n, word, name);
  con_window(1, 1, SCREEN_WIDTH, SCREEN_HEIGHT);
  con_gotoxy(1, 25);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = cmd_program_name(argc > 0 ? argv[0] : nullptr, "keyview");
  CmdHelp h;
  h.usage = {"", "--help | --version"};
  h.about = "Shows the keyboard word and name of every key and mouse button release the terminal delivers, in a scrolling list. Esc twice in a row or F10 quits.";
  h.options = {CMD_HELP_OPTION, CMD_VERSION_OPTION};
  h.statuses = {{"0", "ended by the user"}, {"1", "an unknown argument, or no terminal to run in"},
                CMD_KEY_SCRIPT_STATUS};
  if (const int end = cmd_no_arguments(argc, argv, name, h); end >= 0) return end;
  if (plat_init_auto() != 0) {
    std::fprintf(stderr, "keyview: no terminal to run in\n");
    return 1;
  }
  const bool mouse = plat_mouse_reset() != 0;
  plat_cursor_shape_set(0x20, 0);  // hidden
  draw_frame(mouse);
  int count = 0;
  bool last_was_esc = false;
  for (;;) {
    if (plat_kbd_test()) {
      const std::uint16_t key = plat_kbd_read();
      if (key == 0) break;  // input ended
      char word[16];
      std::snprintf(word, sizeof word, "0x%04X", key);
      list_line(++count, word, plat_key_name(key).c_str());
      if (key == 0x4400) break;
      const bool esc = (key & 0xFF) == 0x1B;
      if (esc && last_was_esc) break;
      last_was_esc = esc;
      continue;
    }
    bool released = false;
    for (int button = 0; button < 2; ++button) {
      int x, y;
      if (plat_mouse_release(button, &x, &y) > 0) {
        char name[80];
        std::snprintf(name, sizeof name, "%s button released at column %d, row %d", button == 0 ? "left" : "right",
                      x / 8, y / 8);
        list_line(++count, button == 0 ? "MouseL" : "MouseR", name);
        last_was_esc = false;
        released = true;
      }
    }
    if (!released) plat_delay(10);
  }
  plat_shutdown();
  return 0;
}
