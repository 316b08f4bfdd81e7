// Screen primitives on the platform's console text services: attributes,
// framed boxes, direct row writes, the cursor shape, the beep and the one
// saved text-window context.
//
// Owns the cursor-shape state (start-up shape read at the first scr_cursor
// call, current mode, saved mode for CURSOR_SWAP) and the ScreenContext slot.
#include "screen.h"

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// Longest row scr_puts writes.
constexpr int kPutsMax = 132;

// Frame sets: top-left, top-right, bottom-left, bottom-right, horizontal,
// vertical, title left bracket, title right bracket (code page 437).
constexpr unsigned char kFrameSingle[8] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xB4, 0xC3};
constexpr unsigned char kFrameDouble[8] = {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xB5, 0xC6};
constexpr unsigned char kFrameBlank[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

enum FramePart {
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
  kHoriz,
  kVert,
  kBracketL,
  kBracketR
};

struct CursorState {
  bool shape_read = false;
  std::uint8_t start_line = 0, end_line = 0;  // start-up shape
  std::uint8_t mode = 0;
  std::uint8_t saved_mode = 0;
  bool saved = false;
};

CursorState g_cursor;
ScreenContext g_context{1, 1, SCREEN_WIDTH, SCREEN_HEIGHT, 0x07, 1, 1};

const unsigned char* frame_set(BoxStyle style);
std::string frame_line(const unsigned char* set, FramePart left, FramePart right, int w);
void puts_within(int x, int y, const char* s, int lo, int hi);

const unsigned char* frame_set(BoxStyle style) {
  if (style == BOX_SINGLE) return kFrameSingle;
  if (style == BOX_DOUBLE) return kFrameDouble;
  return kFrameBlank;
}

// Corner, w - 2 horizontals, corner. Cut at one past the longest row: a
// line that long is not drawn anyway, since it cannot lie on the screen.
std::string frame_line(const unsigned char* set, FramePart left, FramePart right, int w) {
  std::string line(1, static_cast<char>(set[left]));
  int inner = w - 2;
  if (inner > kPutsMax) inner = kPutsMax;
  if (inner > 0) line.append(static_cast<std::size_t>(inner), static_cast<char>(set[kHoriz]));
  line.push_back(static_cast<char>(set[right]));
  return line;
}

// scr_puts of the part of s that falls in columns lo..hi. A title that is
// nearly as wide as its box would otherwise put its brackets beside the
// frame, outside the area a window or menu saves and restores.
void puts_within(int x, int y, const char* s, int lo, int hi) {
  int len = static_cast<int>(std::strlen(s));
  if (len > kPutsMax) len = kPutsMax;
  int first = x < lo ? lo - x : 0;
  int last = x + len - 1 > hi ? hi - x : len - 1;
  if (first > last) return;
  std::string part(s + first, static_cast<std::size_t>(last - first + 1));
  scr_puts(x + first, y, part.c_str());
}

}  // namespace

ColorAttr scr_attr(int fg, int bg) {
  int attr = (fg & 0x0F) | ((bg & 7) << 4);
  if (fg & 0x80) attr |= 0x80;
  return static_cast<ColorAttr>(attr);
}

void scr_get_context(ScreenContext* ctx) {
  ConInfo info;
  con_get_info(&info);
  ctx->left = info.winleft;
  ctx->top = info.wintop;
  ctx->right = info.winright;
  ctx->bottom = info.winbottom;
  ctx->attr = info.attribute;
  ctx->curx = info.curx;
  ctx->cury = info.cury;
}

void scr_set_context(const ScreenContext& ctx) {
  con_window(ctx.left, ctx.top, ctx.right, ctx.bottom);
  con_gotoxy(ctx.curx, ctx.cury);
  con_set_attr(ctx.attr);
}

void scr_puts(int x, int y, const char* s) {
  if (s == nullptr) return;
  ConInfo info;
  con_get_info(&info);
  std::size_t len = std::strlen(s);
  if (len == 0) return;
  if (len > static_cast<std::size_t>(kPutsMax)) len = kPutsMax;
  std::uint8_t cells[kPutsMax * 2];
  for (std::size_t i = 0; i < len; ++i) {
    cells[2 * i] = static_cast<std::uint8_t>(s[i]);
    cells[2 * i + 1] = info.attribute;
  }
  int left = info.winleft + x - 1;
  int row = info.wintop + y - 1;
  // The rectangle copy refuses a row that is not wholly on the screen.
  con_puttext(left, row, left + static_cast<int>(len) - 1, row, cells);
}

void scr_box(int x, int y, int w, int h, ColorAttr border_attr, ColorAttr title_attr,
             BoxStyle style, const char* title) {
  ScreenContext ctx;
  scr_get_context(&ctx);
  const unsigned char* set = frame_set(style);

  con_set_attr(border_attr);
  scr_puts(x, y, frame_line(set, kTopLeft, kTopRight, w).c_str());

  if (title != nullptr && title[0] != '\0') {
    int len = static_cast<int>(std::strlen(title));
    // An unsigned 16-bit difference: a title longer than the box gives a
    // huge offset, which puts title and brackets off the screen.
    int offset = static_cast<std::uint16_t>(w - len) >> 1;
    const char left[3] = {static_cast<char>(set[kBracketL]), ' ', '\0'};
    const char right[3] = {' ', static_cast<char>(set[kBracketR]), '\0'};
    int lo = x, hi = x + w - 1;
    puts_within(x + offset - 2, y, left, lo, hi);
    puts_within(x + offset + len, y, right, lo, hi);
    con_set_attr(title_attr);
    puts_within(x + offset, y, title, lo, hi);
    con_set_attr(border_attr);
  }

  const char vert[2] = {static_cast<char>(set[kVert]), '\0'};
  for (int i = 1; i <= h - 2; ++i) {
    scr_puts(x, y + i, vert);
    scr_puts(x + w - 1, y + i, vert);
  }

  scr_puts(x, y + h - 1, frame_line(set, kBottomLeft, kBottomRight, w).c_str());

  con_set_attr(ctx.attr);
  con_gotoxy(ctx.curx, ctx.cury);
}

void scr_cursor(int mode) {
  if (!g_cursor.shape_read) {
    plat_cursor_shape_get(&g_cursor.start_line, &g_cursor.end_line);
    g_cursor.shape_read = true;
  }
  if (mode == CURSOR_SWAP) {
    if (!g_cursor.saved) {
      g_cursor.saved_mode = g_cursor.mode;
      g_cursor.saved = true;
      return;
    }
    g_cursor.saved = false;
    mode = g_cursor.saved_mode;
  }
  bool mono = g_cursor.start_line == 0x0B;
  switch (mode) {
    case CURSOR_HALF:
      if (mono)
        plat_cursor_shape_set(8, 12);
      else
        plat_cursor_shape_set(4, 7);
      break;
    case CURSOR_HIDDEN:
      plat_cursor_shape_set(0x20, g_cursor.end_line);
      break;
    default:
      plat_cursor_shape_set(g_cursor.start_line, g_cursor.end_line);
      break;
  }
  g_cursor.mode = static_cast<std::uint8_t>(mode);
}

void scr_beep() {
  plat_sound(1000);
  plat_delay(50);
  plat_nosound();
}

void scr_push_context() {
  scr_get_context(&g_context);
  ConInfo info;
  con_get_info(&info);
  // Setting the window homes the cursor; keep it where it stood on the screen.
  int abs_x = info.winleft + info.curx - 1;
  int abs_y = info.wintop + info.cury - 1;
  con_window(1, 1, info.screenwidth, info.screenheight);
  con_gotoxy(abs_x, abs_y);
}

void scr_pop_context() { scr_set_context(g_context); }

void scr_reset_state() {
  g_cursor = CursorState{};
  g_context = ScreenContext{1, 1, SCREEN_WIDTH, SCREEN_HEIGHT, 0x07, 1, 1};
}
