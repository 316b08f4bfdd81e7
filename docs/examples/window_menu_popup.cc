// A window, a menu, a pop-up notice and the yes/no question, opened and
// closed in reverse order.
#include "platform/platform.h"
#include "screen/menu.h"
#include "screen/popup.h"
#include "screen/screen.h"
#include "screen/window.h"

int main() {
  if (plat_init_auto() != 0) {
    plat_shutdown();
    return 1;
  }
  const ColorAttr text = scr_attr(COLOR_WHITE, COLOR_BLUE);
  const ColorAttr title = scr_attr(COLOR_YELLOW, COLOR_BLUE);

  Window w{};
  win_open(&w, 1, 1, SCREEN_WIDTH, SCREEN_HEIGHT, "Guide", text, text, title, BOX_DOUBLE);
  win_goto(&w, 2, 2);
  win_printf(&w, "Pick a fruit; Esc ends.");

  static const char* const items[] = {"Apple", "Banana", "Cherry", nullptr};
  Menu m{};
  menu_create(&m, "Fruit", title, text, text, scr_attr(COLOR_BLUE, COLOR_LIGHTGRAY),
              scr_attr(COLOR_DARKGRAY, COLOR_BLUE), MENU_EXIT_ESC, BOX_SINGLE, items, 0);
  menu_show(&m, 30, 8);
  for (int pick; (pick = menu_run(&m)) > 0;) {
    Popup p{};
    popup_open(&p, "Picked", title, text, text, BOX_SINGLE);
    popup_printf(&p, "You picked %s.", items[pick - 1]);
    popup_show(&p, 30, 15);  // waits for a key, then restores the screen
    popup_close(&p);
    if (confirm_yn(30, 18, text, text, "Another one?") == 0) break;
  }
  menu_destroy(&m);
  win_close(&w);
  plat_shutdown();
  return 0;
}
