// The line editor: one line of text edited in place at the cursor, with
// the program-wide insert mode (off at start; Ins toggles it, and the
// cursor shows it: half block while inserting).
//
// Keys: a printable character overwrites the cell at the cursor, or in
// insert mode is inserted there while the last cell is a blank; Backspace and
// Del close the gap; Home, End, Left and Right move; Ctrl+End clears the
// line; Enter keeps the text; Esc (or input that has ended) cancels.
#include "line_edit.h"

#include <cstring>

#include "input.h"
#include "platform/platform.h"
#include "screen.h"

namespace {

bool g_insert_mode = false;

void rewrite_from(const char* work, int m, int x0, int y0, int p);

// Writes the working copy from cell p to its end and puts the cursor back
// at (x0 + p, y0).
void rewrite_from(const char* work, int m, int x0, int y0, int p) {
  con_gotoxy(x0 + p, y0);
  for (int i = p; i < m; ++i) con_putch(static_cast<unsigned char>(work[i]));
  con_gotoxy(x0 + p, y0);
}

}  // namespace

char* line_edit(std::uint8_t* buf) {
  int m = buf[0];
  char* text = reinterpret_cast<char*>(buf + 2);
  int x0 = con_wherex();
  int y0 = con_wherey();

  char work[256];
  int start = 0;
  while (start < m && text[start] != '\0') {
    work[start] = text[start];
    ++start;
  }
  for (int i = start; i < m; ++i) work[i] = ' ';
  work[m] = '\0';

  scr_cursor(g_insert_mode ? CURSOR_HALF : CURSOR_NORMAL);
  con_cputs(work);
  con_gotoxy(x0, y0);
  int p = 0;

  for (;;) {
    std::uint16_t key = input_get_key(1);
    std::uint8_t low = key & 0xFF;
    if (key == 0 && plat_input_ended()) low = KEY_ESC;  // input gone: cancel
    if (low == KEY_ENTER) {
      int len = m;
      while (len > 0 && work[len - 1] == ' ') --len;
      buf[1] = static_cast<std::uint8_t>(len);
      std::memcpy(text, work, static_cast<std::size_t>(len));
      text[len] = '\0';
      scr_cursor(CURSOR_NORMAL);
      return text;
    }
    if (low == KEY_ESC) {
      buf[1] = 255;
      text[0] = '\0';
      scr_cursor(CURSOR_NORMAL);
      return text;
    }
    if (low == KEY_BACKSPACE) {
      if (p > 0) {
        std::memmove(work + p - 1, work + p, static_cast<std::size_t>(m - p));
        work[m - 1] = ' ';
        --p;
        rewrite_from(work, m, x0, y0, p);
      }
      continue;
    }
    if (low >= 0x20) {
      if (!g_insert_mode) {
        if (p < m) {
          con_putch(low);
          work[p++] = static_cast<char>(low);
          con_gotoxy(x0 + p, y0);
        }
      } else if (m > 0 && work[m - 1] == ' ' && p < m) {
        std::memmove(work + p + 1, work + p, static_cast<std::size_t>(m - 1 - p));
        con_putch(low);
        work[p++] = static_cast<char>(low);
        rewrite_from(work, m, x0, y0, p);
      }
      continue;
    }
    if (low != 0) continue;  // other control characters

    switch (key) {
      case KEY_HOME:
        p = 0;
        break;
      case KEY_LEFT:
        if (p > 0) --p;
        break;
      case KEY_RIGHT:
        if (p < m) ++p;
        break;
      case KEY_END:
        p = m;
        while (p > 0 && work[p - 1] == ' ') --p;
        break;
      case KEY_INS:
        g_insert_mode = !g_insert_mode;
        scr_cursor(g_insert_mode ? CURSOR_HALF : CURSOR_NORMAL);
        break;
      case KEY_DEL:
        if (p < m) {
          std::memmove(work + p, work + p + 1, static_cast<std::size_t>(m - p - 1));
          work[m - 1] = ' ';
          rewrite_from(work, m, x0, y0, p);
        }
        break;
      case KEY_CTRL_END:
        std::memset(work, ' ', static_cast<std::size_t>(m));
        p = 0;
        rewrite_from(work, m, x0, y0, 0);
        break;
      default:
        break;  // other extended keys and mouse events
    }
    con_gotoxy(x0 + p, y0);
  }
}

int line_insert_mode() { return g_insert_mode ? 1 : 0; }
void line_set_insert_mode(int on) { g_insert_mode = on != 0; }
