// Screen primitives: colour attributes, framed boxes, direct row writes, the
// cursor shape, the warning beep and the saved text-window context.
//
// This is the lowest layer of the user interface. It works on the platform's
// console text services (lib/platform/platform.h): a grid of code page 437
// cells, each with a ColorAttr, a current text window (screen coordinates,
// inclusive corners, from (1, 1)), a current attribute and a cursor counted
// from the window's top-left cell.
//
// Coordinates: scr_box and scr_puts draw relative to the current window;
// saving and restoring screen areas uses absolute screen coordinates.
// Every drawing operation here leaves the current window, attribute and
// cursor as it found them, except scr_push_context and scr_pop_context.
#pragma once

#include <cstdint>

// PC text attribute: bits 0-3 foreground colour, bits 4-6 background colour,
// bit 7 blink.
using ColorAttr = std::uint8_t;

// Frame character set selector.
using BoxStyle = std::uint8_t;

constexpr BoxStyle BOX_SINGLE = 1;  // single lines
constexpr BoxStyle BOX_DOUBLE = 2;  // double lines
constexpr BoxStyle BOX_BLANK = 3;   // spaces (any value other than 1 and 2)

// Standard PC text colours.
enum : int {
  COLOR_BLACK = 0,
  COLOR_BLUE = 1,
  COLOR_GREEN = 2,
  COLOR_CYAN = 3,
  COLOR_RED = 4,
  COLOR_MAGENTA = 5,
  COLOR_BROWN = 6,
  COLOR_LIGHTGRAY = 7,
  COLOR_DARKGRAY = 8,
  COLOR_LIGHTBLUE = 9,
  COLOR_LIGHTGREEN = 10,
  COLOR_LIGHTCYAN = 11,
  COLOR_LIGHTRED = 12,
  COLOR_LIGHTMAGENTA = 13,
  COLOR_YELLOW = 14,
  COLOR_WHITE = 15,
  COLOR_BLINK = 128,  // added to a foreground colour: blinking
};

// Cursor shapes for scr_cursor.
constexpr int CURSOR_NORMAL = 0;  // the shape the program started with
constexpr int CURSOR_HALF = 1;    // half-height block (insert mode)
constexpr int CURSOR_HIDDEN = 2;  // no cursor
constexpr int CURSOR_SWAP = 3;    // first call saves the mode, second restores it

// Snapshot of the text-window context as the console services report it.
struct ScreenContext {
  std::uint8_t left, top, right, bottom;  // window, screen coordinates
  ColorAttr attr;                         // current attribute
  std::uint8_t curx, cury;                // cursor, window-relative from 1
};

// (fg AND 0x0F) OR ((bg AND 7) << 4), plus bit 7 when fg has bit 7 set.
ColorAttr scr_attr(int fg, int bg);

// Draws a frame of width w and height h with its top-left cell at (x, y),
// relative to the current window. The top line carries the title, centred
// between the title brackets of the style, in title_attr; title may be null
// or empty. The interior is not touched. Lines not wholly on the screen are
// not drawn.
void scr_box(int x, int y, int w, int h, ColorAttr border_attr, ColorAttr title_attr,
             BoxStyle style, const char* title);

// Writes s into one screen row from window-relative (x, y) in the current
// attribute: no cursor movement, no wrap, no clipping at the window's right
// edge; at most 132 characters. A row not wholly on the screen is not drawn.
void scr_puts(int x, int y, const char* s);

// Sets the cursor shape: CURSOR_NORMAL, CURSOR_HALF, CURSOR_HIDDEN or
// CURSOR_SWAP (save the current mode / set the saved one).
void scr_cursor(int mode);

// The warning beep: 1000 Hz for 50 ms.
void scr_beep();

// Saves the window, attribute and cursor in the one context slot (a second
// push overwrites the first) and makes the whole screen the current window.
void scr_push_context();
// Restores the window, cursor position and attribute of the last push.
void scr_pop_context();

// Reads the current context (window, attribute, cursor) into *ctx, and puts a
// context back in the order window, cursor, attribute. Helpers for the layers
// above, which must leave the context as they found it.
void scr_get_context(ScreenContext* ctx);
void scr_set_context(const ScreenContext& ctx);

// Forgets the cursor-shape state (start-up shape, current and saved mode) so
// that the next scr_cursor reads the start-up shape again. For tests.
void scr_reset_state();
