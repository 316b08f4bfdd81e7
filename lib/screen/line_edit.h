// The line editor: edits a line buffer at the cursor of the current window
// and leaves the cursor in its field.
//
// Line buffer layout (line_edit, Popup::input_buf):
//   byte 0      maximum length m, 1 to 255
//   byte 1      on return: length of the result, or 255 after Esc
//   byte 2..    the text, ended by a zero byte (starting text on entry,
//               result on return); the buffer holds at least m + 3 bytes
#pragma once

#include <cstdint>

// Edits the line buffer at the cursor of the current window: Enter keeps the
// text without trailing spaces, Esc cancels (byte 1 = 255, empty text).
// Returns a pointer to the text part (buf + 2).
char* line_edit(std::uint8_t* buf);

// The program-wide insert mode of line_edit (initially off).
int line_insert_mode();
void line_set_insert_mode(int on);
