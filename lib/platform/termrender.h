// The terminal writer as a pure function: the bytes that turn a terminal
// showing one frame of cells into the next. No terminal is touched, so frames
// can be checked by feeding the bytes to a terminal emulator.
//
// Escape sequences emitted here (all of them):
//   ESC [ ? 25 l / ESC [ ? 25 h   hide / show the cursor
//   ESC [ 0 m                     default colours (before clearing)
//   ESC [ H  ESC [ 2 J            home, clear the screen (full frames)
//   ESC [ row ; col H             move to a cell (from 1)
//   ESC [ 0 ; fg ; bg [; 5] m     the colours of an attribute: fg 30-37 or
//                                 90-97, bg 40-47 (or 100-107 for blink shown
//                                 as a bright background), 5 for blink
//   ESC [ 2 SP q / ESC [ 4 SP q   steady block / steady underline cursor
// Characters are code page 437 sent as UTF-8 (0x00 as a space).
//
// Colours: PC colour numbers have red in bit 2 and blue in bit 0, terminal
// colour numbers the other way round, so the two bits are swapped; bit 3
// (bright) selects 90-97. Black is sent as an explicit 30/40, never as the
// terminal's default colour.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zol::plat {

struct TermFrame {
  std::uint8_t ch[SCREEN_HEIGHT][SCREEN_WIDTH];
  std::uint8_t at[SCREEN_HEIGHT][SCREEN_WIDTH];
  int cursor_col, cursor_row;  // from 1
  int cursor_shape;            // 0 hidden, 1 underline, 2 block
};

struct TermRenderOptions {
  bool blink_as_bright = false;  // blink bit as a bright background, not SGR 5
};

// The terminal colour number (0-15) of a PC colour number (0-15).
int term_color_index(int pc_color);
// The SGR sequence of an attribute.
std::string term_sgr(std::uint8_t attr, const TermRenderOptions& opt);
// Bytes that change a terminal showing `old` into `now`; with old null the
// terminal's contents are unknown and everything is drawn. Empty when
// nothing changed.
std::string term_render(const TermFrame* old, const TermFrame& now, const TermRenderOptions& opt);
// The notice shown instead of the screen while the terminal is too small.
std::string term_render_notice(int cols, int rows);

}  // namespace zol::plat
