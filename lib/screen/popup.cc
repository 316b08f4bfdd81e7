// Pop-up notices, the yes/no confirmation box and the line editor.
//
// A pop-up keeps its own copies of its lines and, from its first show, a
// save area for the screen under it (width * height * 2 bytes, the console
// services' saved-area layout); the area grows when lines were added after
// a show. Owns the program-wide insert mode of line_edit.
#include "popup.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input.h"
#include "platform/platform.h"

namespace {

bool g_insert_mode = false;

int format_line(char* out, std::size_t size, const char* fmt, std::va_list ap);
void throw_away_typeahead();
bool ends_popup(std::uint16_t key);
void rewrite_from(const char* work, int m, int x0, int y0, int p);

// Formats into out (cut to size - 1) and removes every character below 0x20,
// so that a line never breaks or tabs. Returns the remaining length.
int format_line(char* out, std::size_t size, const char* fmt, std::va_list ap) {
  if (std::vsnprintf(out, size, fmt, ap) < 0) out[0] = '\0';
  int n = 0;
  for (const char* s = out; *s != '\0'; ++s)
    if (static_cast<unsigned char>(*s) >= 0x20) out[n++] = *s;
  out[n] = '\0';
  return n;
}

void throw_away_typeahead() {
  while (!plat_input_ended() && con_kbhit()) con_getch();
}

bool ends_popup(std::uint16_t key) {
  std::uint8_t low = key & 0xFF;
  return low == KEY_ENTER || low == KEY_ESC || key == KEY_MOUSE_LEFT || key == KEY_MOUSE_RIGHT;
}

// Writes the working copy from cell p to its end and puts the cursor back
// at (x0 + p, y0).
void rewrite_from(const char* work, int m, int x0, int y0, int p) {
  con_gotoxy(x0 + p, y0);
  for (int i = p; i < m; ++i) con_putch(static_cast<unsigned char>(work[i]));
  con_gotoxy(x0 + p, y0);
}

}  // namespace

int popup_open(Popup* p, const char* title, ColorAttr title_attr, ColorAttr border_attr,
               ColorAttr text_attr, BoxStyle style) {
  if (style != BOX_SINGLE && style != BOX_DOUBLE && style != BOX_BLANK) return 1;
  p->input = 0;
  p->input_attr = border_attr;
  p->input_col = 0;
  p->input_row = 0;
  p->input_buf = nullptr;
  std::size_t title_len = title != nullptr ? std::strlen(title) : 0;
  p->width = static_cast<std::int16_t>(title_len + 4);
  p->height = 2;
  p->save = nullptr;
  p->save_size = 0;
  p->title = title;
  p->title_attr = title_attr;
  p->border_attr = border_attr;
  p->text_attr = text_attr;
  p->style = style;
  for (char*& line : p->lines) line = nullptr;
  p->line_count = 0;
  p->open = 1;
  return 0;
}

int popup_printf(Popup* p, const char* fmt, ...) {
  if (p->open != 1 || p->height > 24 || p->line_count >= POPUP_MAX_LINES) return 1;
  char text[POPUP_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, fmt);
  int len = format_line(text, sizeof text, fmt, ap);
  va_end(ap);
  ConInfo info;
  con_get_info(&info);
  if (len > info.screenwidth - 4) return 1;
  char* copy = strdup(text);
  if (copy == nullptr) return 1;
  if (len + 4 > p->width) p->width = static_cast<std::int16_t>(len + 4);
  p->lines[p->line_count++] = copy;
  ++p->height;
  return 0;
}

int popup_show(Popup* p, int x, int y) {
  ScreenContext ctx;
  scr_get_context(&ctx);
  ConInfo info;
  con_get_info(&info);
  if (p->open != 1) return 1;
  if (x < 1 || y < 1 || x + p->width - 1 > info.screenwidth ||
      y + p->height - 1 > info.screenheight)
    return 1;
  if (p->height < 3 || p->width < 3) return 1;

  std::int32_t need = static_cast<std::int32_t>(p->width) * p->height * 2;
  if (p->save == nullptr || p->save_size < need) {
    auto* area = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(need)));
    if (area == nullptr) return 1;
    std::free(p->save);
    p->save = area;
    p->save_size = need;
  }

  int right = x + p->width - 1;
  int bottom = y + p->height - 1;
  con_gettext(x, y, right, bottom, p->save);

  con_window(x, y, right, bottom);
  scr_cursor(CURSOR_HIDDEN);
  scr_box(1, 1, p->width, p->height, p->border_attr, p->title_attr, p->style, p->title);

  con_window(x + 1, y + 1, right - 1, bottom - 1);
  con_set_attr(p->text_attr);
  con_clrscr();
  for (int i = 0; i < p->line_count; ++i) {
    con_gotoxy(2, i + 1);
    con_cputs(p->lines[i]);
  }

  if (p->input != 0 && p->input_buf != nullptr) {
    con_gotoxy(p->input_col + 1, p->input_row);
    con_set_attr(p->input_attr);
    line_edit(p->input_buf);
  } else {
    throw_away_typeahead();
    for (;;) {
      std::uint16_t key = input_get_key(1);
      if (key == 0 && plat_input_ended()) break;
      if (ends_popup(key)) break;
    }
  }

  con_puttext(x, y, right, bottom, p->save);
  scr_set_context(ctx);
  scr_cursor(CURSOR_NORMAL);
  return 0;
}

int popup_close(Popup* p) {
  p->open = 0;
  for (int i = 0; i < p->line_count && i < POPUP_MAX_LINES; ++i) {
    std::free(p->lines[i]);
    p->lines[i] = nullptr;
  }
  p->line_count = 0;
  std::free(p->save);
  p->save = nullptr;
  p->save_size = 0;
  return 0;
}

int confirm_yn(int x, int y, ColorAttr border_attr, ColorAttr text_attr, const char* fmt, ...) {
  char question[POPUP_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, fmt);
  int len = format_line(question, sizeof question, fmt, ap);
  va_end(ap);

  ScreenContext ctx;
  scr_get_context(&ctx);
  ConInfo info;
  con_get_info(&info);
  const char* text = question;
  // A box that would not lie wholly on the screen asks the short question
  // at the top-left corner instead.
  if (x + len > info.screenwidth - 4 || x < 1 || y < 1 || y + 2 > info.screenheight) {
    x = 1;
    y = 1;
    text = "Confirm (Y,N)?";
    len = static_cast<int>(std::strlen(text));
  }

  int width = len + 4;
  auto* save = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(width) * 3 * 2));
  if (save == nullptr) return 0;
  con_gettext(x, y, x + width - 1, y + 2, save);

  scr_box(x, y, width, 3, border_attr, 0, BOX_DOUBLE, "");
  con_set_attr(text_attr);
  scr_puts(x + 1, y + 1, " ");
  scr_puts(x + 2, y + 1, text);
  scr_puts(x + len + 2, y + 1, " ");

  scr_cursor(CURSOR_HIDDEN);
  int answer = 0;
  for (;;) {
    std::uint16_t key = input_get_key(1);
    if (key == 0 && plat_input_ended()) break;  // no answer will come: no
    std::uint8_t low = key & 0xFF;
    if (low == 'y' || low == 'Y' || key == KEY_MOUSE_LEFT) {
      answer = 1;
      break;
    }
    if (low == 'n' || low == 'N' || key == KEY_MOUSE_RIGHT) break;
  }

  scr_cursor(CURSOR_NORMAL);
  con_set_attr(ctx.attr);
  con_puttext(x, y, x + width - 1, y + 2, save);
  std::free(save);
  return answer;
}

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
