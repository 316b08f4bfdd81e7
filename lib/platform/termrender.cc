// The terminal writer as a pure function of the old and new cell grids and
// the cursor (sequences listed in termrender.h). Changed cells are written in
// runs; a cursor move is sent only where the terminal's cursor is not
// already at the cell; an attribute is sent only when it changes.
#include "platform/termrender.h"

#include <cstdio>

#include "base/utf8.h"

namespace zol::plat {

namespace {

void append_cup(std::string& out, int row, int col) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, col);
  out += buf;
}

bool cursor_equal(const TermFrame& a, const TermFrame& b) {
  if (a.cursor_shape != b.cursor_shape) return false;
  return a.cursor_shape == 0 || (a.cursor_col == b.cursor_col && a.cursor_row == b.cursor_row);
}

}  // namespace

int term_color_index(int pc) {
  const int base = ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
  return base | (pc & 8);
}

std::string term_sgr(std::uint8_t attr, const TermRenderOptions& opt) {
  const int fg = term_color_index(attr & 0x0F);
  const int bg = term_color_index((attr >> 4) & 0x07);
  const bool blink = attr & 0x80;
  char buf[32];
  const int fg_code = fg < 8 ? 30 + fg : 90 + (fg - 8);
  int bg_code = 40 + bg;
  if (blink && opt.blink_as_bright) bg_code = 100 + bg;
  std::snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", fg_code, bg_code, blink && !opt.blink_as_bright ? ";5" : "");
  return buf;
}

std::string term_render(const TermFrame* old, const TermFrame& now, const TermRenderOptions& opt) {
  std::string out;
  const bool full = old == nullptr;
  if (full) out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
  int cur_attr = -1;
  int tr = -1, tc = -1;  // where the terminal's cursor is (0-based), -1 unknown
  bool hid = full;
  for (int r = 0; r < SCREEN_HEIGHT; ++r) {
    for (int c = 0; c < SCREEN_WIDTH; ++c) {
      if (!full && old->ch[r][c] == now.ch[r][c] && old->at[r][c] == now.at[r][c]) continue;
      if (!hid) {
        out += "\x1b[?25l";
        hid = true;
      }
      if (tr != r || tc != c) append_cup(out, r + 1, c + 1);
      if (now.at[r][c] != cur_attr) {
        cur_attr = now.at[r][c];
        out += term_sgr(now.at[r][c], opt);
      }
      append_utf8(out, plat_cp437_to_unicode(now.ch[r][c]));
      tr = r;
      tc = c + 1;
      if (tc >= SCREEN_WIDTH) tr = -1;  // no autowrap: the position is not certain
    }
  }
  if (!hid && cursor_equal(*old, now)) return out;  // nothing changed
  if (now.cursor_shape == 0) {
    if (!hid) out += "\x1b[?25l";
    return out;
  }
  append_cup(out, now.cursor_row, now.cursor_col);
  if (full || old->cursor_shape != now.cursor_shape) out += now.cursor_shape == 2 ? "\x1b[2 q" : "\x1b[4 q";
  out += "\x1b[?25h";
  return out;
}

std::string term_render_notice(int cols, int rows) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Terminal too small: need %dx%d, have %dx%d", SCREEN_WIDTH, SCREEN_HEIGHT, cols,
                rows);
  std::string text = buf;
  if (cols > 0 && static_cast<int>(text.size()) > cols) text.resize(static_cast<std::size_t>(cols));
  return "\x1b[?25l\x1b[0m\x1b[H\x1b[2J" + text;
}

}  // namespace zol::plat
