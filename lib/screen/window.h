// Framed windows: a rectangle of the screen with a frame, an optional title
// and an interior that behaves like a small terminal (text continues where the
// last write stopped, wraps at the interior's right edge and scrolls the
// interior when it runs past the bottom).
//
// Opening saves the screen under the window and closing puts it back, so
// windows that overlap must be closed in the reverse order of opening.
// Coordinates are screen coordinates: call these with the whole screen as the
// current text window (wrap them in scr_push_context / scr_pop_context
// otherwise). Every operation leaves the current text window, attribute and
// cursor as it found them. All operations return 0 on success and 1 on
// failure; a failure leaves the screen untouched.
#pragma once

#include <cstdint>

#include "screen.h"

// Longest formatted text of one win_printf, and its buffer after a carriage
// return has been put before every line feed.
constexpr int WIN_TEXT_MAX = 131;
constexpr int WIN_OUT_MAX = 149;

// Owned by the caller; the window owns what save and title point to.
struct Window {
  std::int16_t state;   // 1 while open, else 0
  std::uint8_t* save;   // screen under the window, width * height * 2 bytes
  char* title;          // own copy of the title, or null
  std::int16_t col;     // write position, interior column from 1
  std::int16_t row;     // write position, interior row from 1
  std::int16_t height;  // outer height, frame included
  std::int16_t width;   // outer width, frame included
  std::int16_t x;       // screen column of the top-left frame cell
  std::int16_t y;       // screen row of the top-left frame cell
  ColorAttr border_attr;
  ColorAttr title_attr;
  ColorAttr text_attr;  // interior background and written text
  BoxStyle style;       // 1 single, 2 double, anything else blank
};

// Saves the screen under the window, draws frame and title, clears the
// interior. Fails when the window is not wholly on the screen, is narrower or
// lower than 3, or memory runs out (state stays 0, nothing allocated).
int win_open(Window* w, int x, int y, int width, int height, const char* title,
             ColorAttr border_attr, ColorAttr text_attr, ColorAttr title_attr, BoxStyle style);
// Puts back the saved screen and releases the save area and title.
int win_close(Window* w);
// Clears the interior in the text attribute; write position to (1, 1).
int win_clear(Window* w);
// Moves the write position; fails outside 1..width-2, 1..height-2.
int win_goto(Window* w, int col, int row);
// Replaces the text attribute for later clears and writes.
int win_set_attr(Window* w, ColorAttr attr);
// Writes the formatted text (cut to WIN_TEXT_MAX characters) at the write
// position; a line feed starts the next interior line at column 1.
int win_printf(Window* w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes text at the write position exactly as win_printf(w, "%s", text)
// does (cut to WIN_TEXT_MAX characters), without formatting: for texts
// written very often, such as a running counter. Returns as win_printf.
int win_puts(Window* w, const char* text);
