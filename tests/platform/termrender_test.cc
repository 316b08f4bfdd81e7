// The terminal writer checked against a terminal emulator (libvterm): frames
// rendered to bytes and fed to it give back every cell's character and
// colours, the cursor, and an incremental frame equals a fresh render.
#include "platform/termrender.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstring>
#include <string>

namespace {

using zol::plat::TermFrame;
using zol::plat::TermRenderOptions;

// An 80x25 emulator that records the cursor properties it is sent.
class Emulator {
 public:
  // The object registers its own address with libvterm, so an Emulator has to stay where it was
  // built; a copy would also free the same terminal twice.
  Emulator() {
    vt_ = vterm_new(SCREEN_HEIGHT, SCREEN_WIDTH);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer to this table instead of copying it, so the table is static and
    // outlives the constructor.
    static const VTermScreenCallbacks cbs = [] {
      VTermScreenCallbacks c{};
      c.settermprop = &Emulator::on_prop;
      return c;
    }();
    // Set before the reset, so that the cursor properties the reset establishes already reach
    // on_prop.
    vterm_screen_set_callbacks(screen_, &cbs, this);
    vterm_screen_reset(screen_, 1);
    feed("\x1b[?7l");  // autowrap off, as the terminal backend sets it
  }
  ~Emulator() { vterm_free(vt_); }
  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // Converts the 1-based column and row to libvterm's 0-based position, which takes the row first:
  // cell(80, 25) reads {24, 79}.
  VTermScreenCell cell(int col, int row) const {  // from 1
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    return c;
  }
  // Counts from 0, unlike cell() and the frame's cursor fields, so a frame cursor at column 10,
  // row 3 is read back as col 9, row 2.
  VTermPos cursor() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
  }
  bool cursor_visible = true;
  // Starts at 0, which is none of libvterm's shape values, so a shape check passes only after a
  // shape has been reported.
  int cursor_shape = 0;

 private:
  // Returning 1 accepts the property; with 0 libvterm would treat the change as refused.
  static int on_prop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = val->boolean;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = val->number;
    return 1;
  }
  VTerm* vt_;
  VTermScreen* screen_;
};

// Every cell shows the frame's character and colours.
void expect_shows(const Emulator& emu, const TermFrame& f, bool blink_as_bright, const char* what) {
  // Both loops stop at five bad cells, so a wholly wrong frame does not print 2000 failures.
  int bad = 0;
  for (int r = 1; r <= SCREEN_HEIGHT && bad < 5; ++r)
    for (int c = 1; c <= SCREEN_WIDTH && bad < 5; ++c) {
      const VTermScreenCell cell = emu.cell(c, r);
      const std::uint8_t ch = f.ch[r - 1][c - 1];
      const std::uint8_t at = f.at[r - 1][c - 1];
      // Code 0 is expected as a space on the terminal.
      const char32_t want = ch == 0 ? U' ' : plat_cp437_to_unicode(ch);
      const bool blink = at & 0x80;
      const int fg = zol::plat::term_color_index(at & 0x0F);
      // Bit 7 of the attribute either blinks or brightens the background. For 0x8F the background
      // is 0 with blink set, or 8 without blink when blink_as_bright is on.
      const int bg = zol::plat::term_color_index((at >> 4) & 7) + (blink && blink_as_bright ? 8 : 0);
      // Bold must be off because bright foregrounds are expected as their own colour numbers 8 to
      // 15.
      const bool ok = cell.chars[0] == want && VTERM_COLOR_IS_INDEXED(&cell.fg) &&
                      VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.fg.indexed.idx == fg && cell.bg.indexed.idx == bg &&
                      cell.attrs.blink == (blink && !blink_as_bright) && !cell.attrs.bold;
      if (!ok) {
        ++bad;
        ADD_FAILURE() << what << ": cell (" << c << "," << r << ") char 0x" << std::hex << int(ch) << " attr 0x"
                      << int(at) << " shows U+" << cell.chars[0] << " fg " << std::dec
                      << (VTERM_COLOR_IS_INDEXED(&cell.fg) ? int(cell.fg.indexed.idx) : -1) << " bg "
                      << (VTERM_COLOR_IS_INDEXED(&cell.bg) ? int(cell.bg.indexed.idx) : -1) << " blink "
                      << cell.attrs.blink;
      }
    }
}

// A frame with every code and every attribute somewhere: the cell at index i
// holds code i % 256 in attribute (i * 7) % 256, and the bottom-right cell
// holds 0xDB in 0x8F.
TermFrame sample_frame() {
  TermFrame f{};
  // As 7 is odd, any 256 consecutive cells run through all attributes. The attribute depends on
  // the code alone, though: code 2 comes only with 0x0E, so not every pairing occurs.
  for (int i = 0; i < SCREEN_WIDTH * SCREEN_HEIGHT; ++i) {
    f.ch[i / SCREEN_WIDTH][i % SCREEN_WIDTH] = static_cast<std::uint8_t>(i % 256);
    f.at[i / SCREEN_WIDTH][i % SCREEN_WIDTH] = static_cast<std::uint8_t>((i * 7) % 256);
  }
  f.ch[SCREEN_HEIGHT - 1][SCREEN_WIDTH - 1] = 0xDB;
  f.at[SCREEN_HEIGHT - 1][SCREEN_WIDTH - 1] = 0x8F;
  f.cursor_col = 10;
  f.cursor_row = 3;
  f.cursor_shape = 1;
  return f;
}

TEST(TermRenderTest, ColourNumbersSwapRedAndBlue) {
  // Bits 0 and 2 trade places and bits 1 and 3 stay: 3 (011) becomes 6 (110), and 9 becomes 12.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(zol::plat::term_color_index(pc), expected[pc]) << pc;
  TermRenderOptions opt;
  EXPECT_EQ(zol::plat::term_sgr(0x07, opt), "\x1b[0;37;40m") << "black background sent explicitly";
  // Foreground 14 maps to 11, sent as 90 + 3; background 1 maps to 4, sent as 40 + 4.
  EXPECT_EQ(zol::plat::term_sgr(0x1E, opt), "\x1b[0;93;44m");
  EXPECT_EQ(zol::plat::term_sgr(0x8F, opt), "\x1b[0;97;40;5m");
  opt.blink_as_bright = true;
  // Background 4 maps to 1, and the blink bit lifts it to 9, sent as 100 + 1 with no blink code.
  EXPECT_EQ(zol::plat::term_sgr(0xC0, opt), "\x1b[0;30;101m");
}

TEST(TermRenderTest, FullFrameShowsEveryCell) {
  for (bool bright : {false, true}) {
    TermRenderOptions opt;
    opt.blink_as_bright = bright;
    const TermFrame f = sample_frame();
    Emulator emu;
    // Text and a red foreground left on the terminal must not show through: with no previous
    // frame, the render has to set every cell itself.
    emu.feed("garbage \x1b[31mleft over");
    emu.feed(zol::plat::term_render(nullptr, f, opt));
    expect_shows(emu, f, bright, bright ? "bright" : "blink");
    EXPECT_EQ(emu.cursor().col, 9);
    EXPECT_EQ(emu.cursor().row, 2);
    EXPECT_TRUE(emu.cursor_visible);
    EXPECT_EQ(emu.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
  }
}

TEST(TermRenderTest, IncrementalFrameEqualsFreshRender) {
  const TermRenderOptions opt;
  TermFrame a = sample_frame();
  TermFrame b = a;
  // Changes: the bottom-right cell, a run across a row end, single cells with
  // only the attribute or only the character changed, the cursor.
  b.ch[24][79] = 0xB0;
  b.at[24][79] = 0x4E;
  // Columns 71 to 80 of row 6 and the first five of row 7 are adjacent in reading order, but with
  // autowrap off the writer must position the cursor for the second row.
  for (int c = 70; c < 80; ++c) {
    b.ch[5][c] = 'x';
    b.at[5][c] = 0x8F;
  }
  for (int c = 0; c < 5; ++c) b.ch[6][c] = 0xC4;
  b.at[12][40] ^= 0x80;
  b.ch[13][0] = 0x00;
  b.cursor_col = 80;
  b.cursor_row = 25;
  b.cursor_shape = 2;

  Emulator incremental;
  incremental.feed(zol::plat::term_render(nullptr, a, opt));
  // The delta is valid only on a terminal already showing frame a, which the feed above ensures.
  const std::string delta = zol::plat::term_render(&a, b, opt);
  incremental.feed(delta);
  Emulator fresh;
  fresh.feed(zol::plat::term_render(nullptr, b, opt));
  expect_shows(incremental, b, false, "incremental");
  expect_shows(fresh, b, false, "fresh");
  EXPECT_EQ(incremental.cursor().col, 79);
  EXPECT_EQ(incremental.cursor().row, 24);
  EXPECT_EQ(incremental.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);
  // 18 of the 2000 cells differ, and a full frame could not fit in 400 bytes.
  EXPECT_LT(delta.size(), 400u) << "only changed cells are sent";
}

TEST(TermRenderTest, NothingChangedSendsNothing) {
  const TermRenderOptions opt;
  const TermFrame a = sample_frame();
  EXPECT_EQ(zol::plat::term_render(&a, a, opt), "");
  TermFrame hidden = a;
  hidden.cursor_shape = 0;
  TermFrame moved_hidden = hidden;
  moved_hidden.cursor_col = 50;
  EXPECT_EQ(zol::plat::term_render(&hidden, moved_hidden, opt), "") << "a hidden cursor's position does not matter";
}

TEST(TermRenderTest, HiddenCursorStaysHidden) {
  const TermRenderOptions opt;
  TermFrame a = sample_frame();
  a.cursor_shape = 0;
  Emulator emu;
  emu.feed(zol::plat::term_render(nullptr, a, opt));
  EXPECT_FALSE(emu.cursor_visible);
  TermFrame b = a;
  // Drawing a changed cell must not turn the cursor on as a side effect.
  b.ch[0][0] = 'Z';
  emu.feed(zol::plat::term_render(&a, b, opt));
  EXPECT_FALSE(emu.cursor_visible);
  EXPECT_EQ(emu.cell(1, 1).chars[0], U'Z');
  // No cell differs from b here, so the shape change from 0 to 2 alone has to bring the cursor
  // back.
  TermFrame c = b;
  c.cursor_shape = 2;
  emu.feed(zol::plat::term_render(&b, c, opt));
  EXPECT_TRUE(emu.cursor_visible);
  EXPECT_EQ(emu.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);
}

TEST(TermRenderTest, TooSmallNoticeNamesTheSizeNeeded) {
  Emulator emu;
  emu.feed(zol::plat::term_render_notice(60, 20));
  std::string row;
  // Cells never written hold 0 and are read as spaces.
  for (int c = 1; c <= 60; ++c) row += static_cast<char>(emu.cell(c, 1).chars[0] ? emu.cell(c, 1).chars[0] : ' ');
  EXPECT_EQ(row.substr(0, 42), "Terminal too small: need 80x25, have 60x20");
  EXPECT_FALSE(emu.cursor_visible);
  // At 10 columns the text is cut to 10 characters, after the 17 bytes that hide the cursor, reset
  // the colours, go home and clear.
  EXPECT_EQ(zol::plat::term_render_notice(10, 5).size(), std::strlen("\x1b[?25l\x1b[0m\x1b[H\x1b[2J") + 10);
}

}  // namespace
