// Framed windows: saved screen, frame and title, and an interior written
// like a small terminal through the console output, which wraps at the
// interior's right edge and scrolls only the interior.
//
// The save area is width * height * 2 bytes in the saved-area layout of the
// console services (character, attribute; rows top to bottom).
#include "window.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

void select_interior(const Window* w);
void clear_interior(Window* w);
int expand_line_feeds(const char* in, char* out, int out_max);

// Makes the interior the current window in the text attribute.
void select_interior(const Window* w) {
  con_window(w->x + 1, w->y + 1, w->x + w->width - 2, w->y + w->height - 2);
  con_set_attr(w->text_attr);
}

// Clears the interior in the text attribute (leaving it the current window)
// and puts the window's cursor at its top left.
void clear_interior(Window* w) {
  select_interior(w);
  con_clrscr();
  w->col = 1;
  w->row = 1;
}

// Copies in to out with a carriage return before every line feed, at most
// out_max characters; a line feed that no longer fits with its carriage
// return is dropped, as is everything after it. Returns the length.
int expand_line_feeds(const char* in, char* out, int out_max) {
  int n = 0;
  for (const char* s = in; *s != '\0'; ++s) {
    if (*s == '\n') {
      if (n + 2 > out_max) break;
      out[n++] = '\r';
    } else if (n + 1 > out_max) {
      break;
    }
    out[n++] = *s;
  }
  out[n] = '\0';
  return n;
}

}  // namespace

int win_open(Window* w, int x, int y, int width, int height, const char* title,
             ColorAttr border_attr, ColorAttr text_attr, ColorAttr title_attr, BoxStyle style) {
  w->state = 0;
  ScreenContext ctx;
  scr_get_context(&ctx);
  ConInfo info;
  con_get_info(&info);
  if (x < 1 || y < 1 || width < 3 || height < 3 || x + width - 1 > info.screenwidth ||
      y + height - 1 > info.screenheight)
    return 1;

  w->width = static_cast<std::int16_t>(width);
  w->height = static_cast<std::int16_t>(height);
  w->x = static_cast<std::int16_t>(x);
  w->y = static_cast<std::int16_t>(y);
  w->save = static_cast<std::uint8_t*>(
      std::malloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2));
  if (w->save == nullptr) return 1;
  w->title = nullptr;
  if (title != nullptr && title[0] != '\0') {
    w->title = strdup(title);
    if (w->title == nullptr) {
      std::free(w->save);
      w->save = nullptr;
      return 1;
    }
  }
  con_gettext(x, y, x + width - 1, y + height - 1, w->save);

  w->border_attr = border_attr;
  w->text_attr = text_attr;
  w->title_attr = title_attr;
  w->style = style;
  w->state = 1;

  scr_box(x, y, width, height, border_attr, title_attr, style, w->title);

  clear_interior(w);

  scr_set_context(ctx);
  return 0;
}

int win_close(Window* w) {
  if (w->state != 1) return 1;
  con_puttext(w->x, w->y, w->x + w->width - 1, w->y + w->height - 1, w->save);
  std::free(w->save);
  std::free(w->title);
  w->save = nullptr;
  w->title = nullptr;
  w->state = 0;
  return 0;
}

int win_clear(Window* w) {
  if (w->state != 1) return 1;
  ScreenContext ctx;
  scr_get_context(&ctx);
  clear_interior(w);
  scr_set_context(ctx);
  return 0;
}

int win_goto(Window* w, int col, int row) {
  if (w->state != 1) return 1;
  if (col < 1 || row < 1 || col > w->width - 2 || row > w->height - 2) return 1;
  w->col = static_cast<std::int16_t>(col);
  w->row = static_cast<std::int16_t>(row);
  return 0;
}

int win_set_attr(Window* w, ColorAttr attr) {
  if (w->state != 1) return 1;
  w->text_attr = attr;
  return 0;
}

int win_printf(Window* w, const char* fmt, ...) {
  if (w->state != 1) return 1;
  char text[WIN_TEXT_MAX + 1];
  va_list ap;
  va_start(ap, fmt);
  if (std::vsnprintf(text, sizeof text, fmt, ap) < 0) text[0] = '\0';
  va_end(ap);
  return win_puts(w, text);
}

namespace {

// Writes s straight into the interior cells when it is plain characters that
// end before the interior's right edge at a write position inside the
// interior: the cells, the write position and the console state come out as
// the console output would leave them (the cursor and the current window are
// restored there too), without selecting the interior and back. False when
// the text needs the console output (line controls, wrapping, scrolling).
bool put_plain(Window* w, const char* s) {
  const int width = w->width - 2, height = w->height - 2;
  if (w->col < 1 || w->row < 1 || w->col > width || w->row > height) return false;
  const int room = width - w->col;  // characters that fit without wrapping
  std::uint8_t cells[2 * WIN_TEXT_MAX];
  int n = 0;
  for (; s[n] != '\0'; ++n) {
    const auto c = static_cast<std::uint8_t>(s[n]);
    if (n >= room || n >= WIN_TEXT_MAX || c == '\r' || c == '\n' || c == 0x07 || c == 0x08) return false;
    cells[2 * n] = c;
    cells[2 * n + 1] = w->text_attr;
  }
  if (n > 0) {
    const int left = w->x + w->col, top = w->y + w->row;
    con_puttext(left, top, left + n - 1, top, cells);
  }
  w->col = static_cast<std::int16_t>(w->col + n);
  return true;
}

}  // namespace

int win_puts(Window* w, const char* s) {
  if (w->state != 1) return 1;
  if (s == nullptr) s = "";
  if (put_plain(w, s)) return 0;
  ScreenContext ctx;
  scr_get_context(&ctx);

  char text[WIN_TEXT_MAX + 1];
  const std::size_t n = strnlen(s, WIN_TEXT_MAX);
  std::memcpy(text, s, n);
  text[n] = '\0';
  char out[WIN_OUT_MAX + 1];
  expand_line_feeds(text, out, WIN_OUT_MAX);

  select_interior(w);
  con_gotoxy(w->col, w->row);
  con_cputs(out);
  w->col = static_cast<std::int16_t>(con_wherex());
  w->row = static_cast<std::int16_t>(con_wherey());

  scr_set_context(ctx);
  return 0;
}
