// uidemo: shows the screen layer at work so that it can be seen and tried by
// hand. A full-screen window carries the key help, a menu with hot keys picks
// what to do, a log window records each result, and pop-up notices and the
// yes/no confirmation appear on top. Everything is removed in the reverse
// order of opening, and the terminal is given back at the end.
//
// Menu: Enter, a hot key (the marked letter, either case) or a left click
// picks; Up and Down move; F1 shows help for the current item; F2 to F12 are
// logged; Esc or a right click ends the program.
//
// Exit status 0, or 1 when no terminal could be had.
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/cmdline.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/menu.h"
#include "screen/popup.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

// Hot keys are on: each text begins with its hot-key character.
const char* const kItems[] = {
    "nShow a notice",
    "qAsk a question",
    "tToggle the counter item",
    "cAdd one to the count",
    "xExit",
    nullptr,
};
constexpr int ITEM_NOTICE = 1;
constexpr int ITEM_QUESTION = 2;
constexpr int ITEM_TOGGLE = 3;
constexpr int ITEM_COUNT = 4;
constexpr int ITEM_EXIT = 5;

const char* const kHelp[] = {
    "",
    "Shows a framed notice; Enter, Esc or a click closes it.",
    "Asks a yes/no question; answer with Y or N.",
    "Enables or disables the counter item.",
    "Adds one to the count shown in the log.",
    "Ends the demonstration.",
};

Window log_win;

void show_help(int item) {
  Popup p{};
  if (popup_open(&p, "Help", scr_attr(COLOR_BLACK, COLOR_CYAN), scr_attr(COLOR_BLACK, COLOR_CYAN),
                 scr_attr(COLOR_YELLOW, COLOR_CYAN), BOX_SINGLE) != 0) {
    return;
  }
  popup_printf(&p, "Item %d", item);
  popup_printf(&p, "%s", kHelp[item]);
  popup_show(&p, 8, 12);
  popup_close(&p);
}

void show_notice() {
  Popup p{};
  if (popup_open(&p, "Notice", scr_attr(COLOR_WHITE, COLOR_RED), scr_attr(COLOR_WHITE, COLOR_RED),
                 scr_attr(COLOR_YELLOW, COLOR_RED), BOX_DOUBLE) != 0) {
    return;
  }
  popup_printf(&p, "This is a pop-up notice.");
  popup_printf(&p, "It saved the screen under it");
  popup_printf(&p, "and puts it back when it closes.");
  popup_show(&p, 20, 9);
  popup_close(&p);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = cmd_program_name(argc > 0 ? argv[0] : nullptr, "uidemo");
  CmdHelp h;
  h.usage = {"", "--help | --version"};
  h.about = "Opens a window, a menu, pop-up notices and a question in the terminal, so that the screen layer can be tried by hand. Up and Down move, Enter or a hot key picks, F1 shows help, Esc quits.";
  h.options = {CMD_HELP_OPTION, CMD_VERSION_OPTION};
  h.statuses = {{"0", "ended by the user"}, {"1", "an unknown argument, or no terminal to run in"},
                CMD_KEY_SCRIPT_STATUS};
  if (const int end = cmd_no_arguments(argc, argv, name, h); end >= 0) return end;
  if (plat_init_auto() != 0) {
    plat_shutdown();
    std::fprintf(stderr, "uidemo: needs a terminal\n");
    return 1;
  }

  Window frame{};
  win_open(&frame, 1, 1, SCREEN_WIDTH, SCREEN_HEIGHT, "ZOL Screen Demo",
           scr_attr(COLOR_LIGHTGREEN, COLOR_BLUE), scr_attr(COLOR_WHITE, COLOR_BLUE),
           scr_attr(COLOR_WHITE, COLOR_BLUE), BOX_DOUBLE);
  win_goto(&frame, 2, 1);
  win_printf(&frame, "Up/Down move, Enter or a hot key picks, F1 help, Esc quits.");
  win_goto(&frame, 2, 22);
  win_printf(&frame, "Marked letters are hot keys; a click on an item picks it.");

  win_open(&log_win, 42, 4, 36, 17, "Log", scr_attr(COLOR_YELLOW, COLOR_BLUE),
           scr_attr(COLOR_LIGHTCYAN, COLOR_BLUE), scr_attr(COLOR_YELLOW, COLOR_BLUE), BOX_SINGLE);

  Menu menu{};
  menu_create(&menu, "Demo Menu", scr_attr(COLOR_YELLOW, COLOR_MAGENTA),
              scr_attr(COLOR_YELLOW, COLOR_MAGENTA), scr_attr(COLOR_WHITE, COLOR_MAGENTA),
              scr_attr(COLOR_BLACK, COLOR_GREEN), scr_attr(COLOR_LIGHTGRAY, COLOR_MAGENTA),
              MENU_EXIT_ESC | MENU_EXIT_FKEY, BOX_SINGLE, kItems,
              scr_attr(COLOR_LIGHTRED, COLOR_MAGENTA));
  menu.help = show_help;
  menu_show(&menu, 4, 4);

  int count = 0;
  bool counter_on = true;
  for (bool done = false; !done;) {
    int r = menu_run(&menu);
    switch (r) {
      case ITEM_NOTICE:
        show_notice();
        win_printf(&log_win, "Notice closed\n");
        break;
      case ITEM_QUESTION: {
        int yes = confirm_yn(10, 15, scr_attr(COLOR_BLACK, COLOR_CYAN),
                             scr_attr(COLOR_YELLOW, COLOR_CYAN), "Do you like it (Y/N)?");
        win_printf(&log_win, "Answer: %s\n", yes ? "yes" : "no");
        break;
      }
      case ITEM_TOGGLE:
        counter_on = !counter_on;
        menu_set_item(&menu, ITEM_COUNT, counter_on ? 1 : 0);
        win_printf(&log_win, "Counter item %s\n", counter_on ? "enabled" : "disabled");
        break;
      case ITEM_COUNT:
        win_printf(&log_win, "Count: %d\n", ++count);
        break;
      case ITEM_EXIT:
        done = true;
        break;
      case -32:
        win_printf(&log_win, "F%d pressed\n", menu_last_fkey());
        break;
      case -256:
        win_printf(&log_win, "Hooked key 0x%04X\n", input_hooked_key());
        break;
      default:  // Esc or a right click
        done = true;
        break;
    }
  }

  menu_destroy(&menu);
  win_close(&log_win);
  win_close(&frame);
  plat_shutdown();
  std::printf("uidemo: %d counted\n", count);
  return 0;
}
