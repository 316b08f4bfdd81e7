// Selection menus: a framed vertical list of items with a title, a
// highlighted current item and a set of enabled items.
//
// The user moves the highlight with Up and Down (wrapping, skipping disabled
// items), picks with Enter, an item's hot key or a left click inside the
// frame, and leaves with one of the exit keys the menu allows. menu_run
// returns after every pick, so a caller may rewrite item texts, redraw them
// with menu_set_item and run the menu again while it stays on the screen.
//
// The Menu record belongs to the caller; the menu owns only its save area
// (the screen under it while shown). Title and item texts stay the caller's
// and are not copied. Coordinates are screen coordinates: these operations
// are called while the current text window is the whole screen. menu_show
// and menu_run leave the current attribute and cursor position as they found
// them; menu_run hides the cursor while it waits and leaves it CURSOR_NORMAL.
//
// Menus that overlap other screen objects are removed in the reverse order of
// showing, since the save area holds what lay beneath at the first show.
#pragma once

#include <cstdint>

#include "screen/screen.h"

// Exit flags: which exit keys end menu_run, and (negated) the result each
// gives. A right click always gives -1, a key-hook event -256.
constexpr std::uint8_t MENU_EXIT_ESC = 0x01;     // Esc          -> -1
constexpr std::uint8_t MENU_EXIT_PGUP = 0x02;    // PgUp         -> -2
constexpr std::uint8_t MENU_EXIT_PGDN = 0x04;    // PgDn         -> -4
constexpr std::uint8_t MENU_EXIT_LEFT = 0x08;    // cursor left  -> -8
constexpr std::uint8_t MENU_EXIT_RIGHT = 0x10;   // cursor right -> -16
constexpr std::uint8_t MENU_EXIT_FKEY = 0x20;    // F2..F12 -> -32; hook events -> -256
constexpr std::uint8_t MENU_EXIT_CTRL_C = 0x40;  // Ctrl+C       -> -64

// Called on F1 with the current item number.
using MenuHelp = void (*)(int item);

struct Menu {
  std::int16_t x;       // screen column of the top-left frame cell; 0 when not shown
  std::int16_t y;       // screen row of the top-left frame cell; 0 when not shown
  std::int16_t height;  // number of items + 2
  std::int16_t width;   // outer width, frame included
  const char* title;    // the caller's title (not copied)
  ColorAttr title_attr;
  ColorAttr border_attr;
  ColorAttr item_attr;       // enabled items that are not current
  ColorAttr highlight_attr;  // the current item
  ColorAttr disabled_attr;   // disabled items
  std::uint8_t exit_flags;   // MENU_EXIT_* bits
  BoxStyle style;            // BOX_SINGLE, BOX_DOUBLE or BOX_BLANK
  std::uint8_t current;      // current item, from 1
  MenuHelp help;             // called on F1; none after menu_create
  // Null-terminated array of item texts, owned by the caller. With hot keys
  // on, each text begins with its hot-key character, which is not displayed.
  const char* const* items;
  std::uint8_t* save;     // screen under the menu, width * height * 2 bytes; the menu's own
  ColorAttr hotkey_attr;  // 0: no hot keys; else the attribute of the marked hot-key character
  std::uint32_t enabled;  // bit i - 1 set when item i is enabled
};

// Fills in the record (not shown, current item 1, no help, items 1 to 31
// enabled) and sizes it: width = the larger of the title length + 4 and the
// longest displayed item text, plus 4; height = items + 2. Returns 0, or 1
// when the menu cannot fit on the screen (too wide, too high, fewer than two
// items) or the style is not 1, 2 or 3; the record is filled in all the same.
// At most 31 items are supported (the size of the enabled set).
int menu_create(Menu* m, const char* title, ColorAttr title_attr, ColorAttr border_attr,
                ColorAttr item_attr, ColorAttr highlight_attr, ColorAttr disabled_attr,
                std::uint8_t exit_flags, BoxStyle style, const char* const* items,
                ColorAttr hotkey_attr);

// Puts the menu on the screen with its top-left frame cell at (x, y), saving
// what lies under it unless it is already shown (then it is only redrawn, and
// the first save area stays in use). The highlight moves forward (wrapping)
// off a disabled current item. Returns 0, or 1 when the menu does not fit at
// (x, y) or the save area cannot be had; nothing is drawn then.
int menu_show(Menu* m, int x, int y);

// Lets the user pick. Returns the picked item number (1 to n), a negative
// exit result (-1 Esc or a right click, -2 PgUp, -4 PgDn, -8 Left, -16 Right,
// -32 a function key, -64 Ctrl+C, -256 a key-hook event), or 0 when the menu
// is not shown. With no item enabled, the exit keys give their results and
// any click gives -1.
int menu_run(Menu* m);

// Enables (enable non-zero) or disables item `item` and, if the menu is
// shown, redraws the whole menu in place (also the way to show a rewritten
// item text). Returns 0, or 1 when item is outside 1 to n (nothing changes).
int menu_set_item(Menu* m, int item, int enable);

// Takes the menu off the screen, putting back what lay under it, and
// releases the save area. Returns 0, or 1 when the menu was not shown.
int menu_destroy(Menu* m);

// The function-key number (2 to 12) of the last exit by a function key; 0
// after any other event read by a menu.
int menu_last_fkey();
