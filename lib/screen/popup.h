// Pop-up notices and the yes/no confirmation.
//
// A Popup is a framed notice: popup_open gives it a title and colours,
// popup_printf adds lines, popup_show saves the screen under it, draws it,
// waits for Enter, Esc or a mouse click (or edits its input line) and puts
// the screen back. popup_show works in screen coordinates whatever the
// current text window is and restores window, attribute and cursor.
// confirm_yn asks a one-line yes/no question in a double frame; call it with
// the whole screen as the current window. A pop-up's input line is a line
// buffer (layout in line_edit.h) that showing edits with line_edit.
#pragma once

#include <cstdint>

#include "line_edit.h"
#include "screen.h"

constexpr int POPUP_MAX_LINES = 23;  // lines a pop-up holds
constexpr int POPUP_TEXT_MAX = 129;  // longest formatted line / question

// Owned by the caller; the pop-up owns its line copies and save area.
struct Popup {
  std::int16_t open;             // 1 after popup_open, 0 after popup_close
  std::uint8_t* save;            // screen under the pop-up (allocated at show)
  const char* title;             // the caller's title, not copied
  std::int16_t height;           // outer height: 2 + number of lines
  std::int16_t width;            // outer width: max(title, longest line) + 4
  ColorAttr border_attr;         // frame
  ColorAttr text_attr;           // interior and lines
  ColorAttr input_attr;          // input line; the border attribute after popup_open
  ColorAttr title_attr;          // title text
  BoxStyle style;                // 1, 2 or 3
  std::uint8_t input;            // non-zero: showing edits the input line
  std::int16_t input_col;        // interior column of the input line, less one
  std::int16_t input_row;        // interior row of the input line
  std::uint8_t* input_buf;       // line buffer to edit (line_edit.h)
  char* lines[POPUP_MAX_LINES];  // own copies of the lines
  std::int16_t line_count;       // 0 to 23
  // Size of the save area, so that a pop-up that gained lines after a show
  // gets a larger one.
  std::int32_t save_size;
};

// Starts a pop-up. Returns 0, or 1 when style is not 1, 2 or 3 (the record
// is left untouched).
int popup_open(Popup* p, const char* title, ColorAttr title_attr, ColorAttr border_attr,
               ColorAttr text_attr, BoxStyle style);
// Adds the formatted text (cut to POPUP_TEXT_MAX, characters below 0x20
// removed) as the next line. Returns 1 when the pop-up is not open, already
// holds 23 lines or the line is wider than the screen width - 4.
int popup_printf(Popup* p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Shows the pop-up with its top-left frame cell at screen (x, y), waits, and
// restores the screen. Returns 1 without touching the screen when it is not
// open, has no lines, does not fit or cannot get its save area.
int popup_show(Popup* p, int x, int y);
// Releases the lines and the save area; the pop-up is no longer open. Returns 0.
int popup_close(Popup* p);

// Asks the question (cut to POPUP_TEXT_MAX, characters below 0x20 removed) in
// a double frame at (x, y); when x + length is above the screen width - 4 it
// asks "Confirm (Y,N)?" at (1, 1) instead. Waits for y/Y or a left click (1),
// n/N or a right click (0); 0 also when no save area can be had.
int confirm_yn(int x, int y, ColorAttr border_attr, ColorAttr text_attr, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
