// The in-memory 80x25 screen and the console text services on it: current
// window, attribute and cursor, clearing, character and formatted output with
// wrap, CR, LF and scrolling of the window only, rectangle copies in the
// saved-area layout (2 bytes per cell, character then attribute, rows top to
// bottom), and direct cell access for tests and the backends.
//
// Every change of cells or of the cursor ends with screen_touched(), which is
// how the terminal backend learns that a frame is due.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "platform/plat_internal.h"

namespace zol::plat {

namespace {

// Blanks in attribute 0x07, the whole screen as the window, cursor at (1, 1).
ScreenState blank_screen() {
  ScreenState s{};
  std::memset(s.ch, ' ', sizeof s.ch);
  std::memset(s.at, 0x07, sizeof s.at);
  s.win_left = 1;
  s.win_top = 1;
  s.win_right = SCREEN_WIDTH;
  s.win_bottom = SCREEN_HEIGHT;
  s.attr = 0x07;
  s.cur_x = 1;
  s.cur_y = 1;
  return s;
}

}  // namespace

ScreenState g_screen = blank_screen();

namespace {

int win_width() { return g_screen.win_right - g_screen.win_left + 1; }
int win_height() { return g_screen.win_bottom - g_screen.win_top + 1; }

// True when the inclusive rectangle lies wholly on the screen, not inverted.
bool rect_on_screen(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= SCREEN_WIDTH && bottom <= SCREEN_HEIGHT &&
         left <= right && top <= bottom;
}

// Scrolls the window up one line and blanks its last line in the attribute.
void scroll_window_up() {
  ScreenState& s = g_screen;
  const int l = s.win_left - 1;
  const int w = win_width();
  for (int r = s.win_top - 1; r < s.win_bottom - 1; ++r) {
    std::memcpy(&s.ch[r][l], &s.ch[r + 1][l], static_cast<size_t>(w));
    std::memcpy(&s.at[r][l], &s.at[r + 1][l], static_cast<size_t>(w));
  }
  std::memset(&s.ch[s.win_bottom - 1][l], ' ', static_cast<size_t>(w));
  std::memset(&s.at[s.win_bottom - 1][l], s.attr, static_cast<size_t>(w));
}

// Moves the cursor one line down, scrolling when it leaves the window.
void line_feed() {
  if (++g_screen.cur_y > win_height()) {
    g_screen.cur_y = win_height();
    scroll_window_up();
  }
}

// con_putch without the change notice.
void put_one(std::uint8_t c) {
  ScreenState& s = g_screen;
  switch (c) {
    case '\r':
      s.cur_x = 1;
      return;
    case '\n':
      line_feed();
      return;
    case 0x07:
      beep_once();
      return;
    case 0x08:
      if (s.cur_x > 1) --s.cur_x;
      return;
    default:
      break;
  }
  const int col = s.win_left + s.cur_x - 2;
  const int row = s.win_top + s.cur_y - 2;
  s.ch[row][col] = c;
  s.at[row][col] = s.attr;
  if (++s.cur_x > win_width()) {
    s.cur_x = 1;
    line_feed();
  }
}

}  // namespace

}  // namespace zol::plat

using namespace zol::plat;

void con_get_info(ConInfo* info) {
  info->winleft = static_cast<std::uint8_t>(g_screen.win_left);
  info->wintop = static_cast<std::uint8_t>(g_screen.win_top);
  info->winright = static_cast<std::uint8_t>(g_screen.win_right);
  info->winbottom = static_cast<std::uint8_t>(g_screen.win_bottom);
  info->attribute = g_screen.attr;
  info->screenwidth = SCREEN_WIDTH;
  info->screenheight = SCREEN_HEIGHT;
  info->curx = static_cast<std::uint8_t>(g_screen.cur_x);
  info->cury = static_cast<std::uint8_t>(g_screen.cur_y);
}

void con_window(int left, int top, int right, int bottom) {
  if (!rect_on_screen(left, top, right, bottom)) return;
  g_screen.win_left = left;
  g_screen.win_top = top;
  g_screen.win_right = right;
  g_screen.win_bottom = bottom;
  g_screen.cur_x = 1;
  g_screen.cur_y = 1;
  screen_touched();
}

void con_set_attr(std::uint8_t attr) { g_screen.attr = attr; }
std::uint8_t con_get_attr() { return g_screen.attr; }

void con_gotoxy(int x, int y) {
  if (x < 1 || y < 1 || x > win_width() || y > win_height()) return;
  g_screen.cur_x = x;
  g_screen.cur_y = y;
  screen_touched();
}

int con_wherex() { return g_screen.cur_x; }
int con_wherey() { return g_screen.cur_y; }

void con_clrscr() {
  ScreenState& s = g_screen;
  for (int r = s.win_top - 1; r < s.win_bottom; ++r) {
    std::memset(&s.ch[r][s.win_left - 1], ' ', static_cast<size_t>(win_width()));
    std::memset(&s.at[r][s.win_left - 1], s.attr, static_cast<size_t>(win_width()));
  }
  s.cur_x = 1;
  s.cur_y = 1;
  screen_touched();
}

int con_putch(int c) {
  put_one(static_cast<std::uint8_t>(c));
  screen_touched();
  return c & 0xFF;
}

int con_cputs(const char* s) {
  int last = 0;
  for (; *s; ++s) {
    put_one(static_cast<std::uint8_t>(*s));
    last = static_cast<std::uint8_t>(*s);
  }
  screen_touched();
  return last;
}

int con_printf(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
  for (int i = 0; i < n; ++i) put_one(static_cast<std::uint8_t>(buf[i]));
  screen_touched();
  return n;
}

int con_gettext(int left, int top, int right, int bottom, void* dest) {
  if (!rect_on_screen(left, top, right, bottom)) return 0;
  auto* out = static_cast<std::uint8_t*>(dest);
  for (int r = top - 1; r < bottom; ++r)
    for (int c = left - 1; c < right; ++c) {
      *out++ = g_screen.ch[r][c];
      *out++ = g_screen.at[r][c];
    }
  return 1;
}

int con_puttext(int left, int top, int right, int bottom, const void* src) {
  if (!rect_on_screen(left, top, right, bottom)) return 0;
  const auto* in = static_cast<const std::uint8_t*>(src);
  for (int r = top - 1; r < bottom; ++r)
    for (int c = left - 1; c < right; ++c) {
      g_screen.ch[r][c] = *in++;
      g_screen.at[r][c] = *in++;
    }
  screen_touched();
  return 1;
}

std::uint8_t plat_cell_char(int col, int row) {
  if (col < 1 || row < 1 || col > SCREEN_WIDTH || row > SCREEN_HEIGHT) return 0;
  return g_screen.ch[row - 1][col - 1];
}

std::uint8_t plat_cell_attr(int col, int row) {
  if (col < 1 || row < 1 || col > SCREEN_WIDTH || row > SCREEN_HEIGHT) return 0;
  return g_screen.at[row - 1][col - 1];
}

std::string plat_screen_row(int row) {
  if (row < 1 || row > SCREEN_HEIGHT) return std::string();
  return std::string(reinterpret_cast<const char*>(g_screen.ch[row - 1]), SCREEN_WIDTH);
}

std::string plat_screen_attrs(int row) {
  if (row < 1 || row > SCREEN_HEIGHT) return std::string();
  return std::string(reinterpret_cast<const char*>(g_screen.at[row - 1]), SCREEN_WIDTH);
}

std::string plat_screen_text() {
  std::string out;
  out.reserve((SCREEN_WIDTH + 1) * SCREEN_HEIGHT);
  for (int r = 1; r <= SCREEN_HEIGHT; ++r) {
    out += plat_screen_row(r);
    out += '\n';
  }
  return out;
}


std::string plat_screen_text_utf8() {
  std::string out;
  for (int r = 0; r < SCREEN_HEIGHT; ++r) {
    for (int c = 0; c < SCREEN_WIDTH; ++c) zol::append_utf8(out, plat_cp437_to_unicode(g_screen.ch[r][c]));
    out += '\n';
  }
  return out;
}

void plat_screen_reset() {
  g_screen = blank_screen();
  screen_touched();
}
