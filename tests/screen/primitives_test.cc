// Screen primitives on the headless screen: attributes, frames and titles,
// row writes, cursor shapes, the beep and the saved context.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/screen_fixture.h"

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
    scr_reset_state();
  }

  // Fills the whole screen with a recognisable pattern so that untouched
  // cells can be told from drawn ones.
  static void fill_pattern() { zol_test::fill_screen_pattern('a', 26, 0x10, 7); }

  static std::string row_span(int col, int row, int len) {
    return plat_screen_row(row).substr(static_cast<std::size_t>(col - 1),
                                       static_cast<std::size_t>(len));
  }

  static std::string u8(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
  }
};

TEST_F(ScreenTest, AttrKeepsOnlyColourAndBlinkBits) {
  struct Case {
    int fg, bg;
    ColorAttr want;
  } cases[] = {
      {14, 5, 0x5E},    // yellow on magenta
      {0x8F, 1, 0x9F},  // blinking white on blue
      {0x1E, 9, 0x1E},  // bit 4 of fg and bit 3 of bg dropped
      {0, 0, 0x00},
      {COLOR_LIGHTGRAY, COLOR_BLACK, 0x07},
      {COLOR_RED + COLOR_BLINK, COLOR_CYAN, 0xB4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scr_attr(c.fg, c.bg), c.want) << "fg " << c.fg << " bg " << c.bg;
}

TEST_F(ScreenTest, BoxWithCentredTitle) {
  fill_pattern();
  con_set_attr(0x4E);
  con_gotoxy(7, 9);
  const int x = 5, y = 3, w = 20, h = 5;
  scr_box(x, y, w, h, 0x1F, 0x1E, BOX_SINGLE, "ABC");

  // Top line: corner, line, bracket at x+6, space, title x+8..x+10, space,
  // bracket at x+12, line, corner.
  std::string top = u8({0xDA}) + std::string(5, '\xC4') + u8({0xB4}) + " ABC " + u8({0xC3}) +
                    std::string(6, '\xC4') + u8({0xBF});
  EXPECT_EQ(row_span(x, y, w), top);
  for (int i = 0; i < w; ++i) {
    bool title = i >= 8 && i <= 10;
    EXPECT_EQ(plat_cell_attr(x + i, y), title ? 0x1E : 0x1F) << "column " << x + i;
  }
  std::string before = plat_screen_row(y + 1);
  for (int r = y + 1; r <= y + h - 2; ++r) {
    EXPECT_EQ(plat_cell_char(x, r), 0xB3);
    EXPECT_EQ(plat_cell_char(x + w - 1, r), 0xB3);
    EXPECT_EQ(plat_cell_attr(x, r), 0x1F);
    // Interior untouched: still the pattern.
    EXPECT_EQ(plat_cell_char(x + 1, r), 'a' + ((r - 1) * SCREEN_WIDTH + x) % 26);
  }
  std::string bottom = u8({0xC0}) + std::string(18, '\xC4') + u8({0xD9});
  EXPECT_EQ(row_span(x, y + h - 1, w), bottom);
  // The row below the box and the column beside it are untouched.
  EXPECT_EQ(plat_cell_char(x, y + h), 'a' + ((y + h - 1) * SCREEN_WIDTH + x - 1) % 26);
  EXPECT_EQ(plat_cell_char(x + w, y + 1), 'a' + (y * SCREEN_WIDTH + x + w - 1) % 26);
  // Attribute and cursor as before.
  EXPECT_EQ(con_get_attr(), 0x4E);
  EXPECT_EQ(con_wherex(), 7);
  EXPECT_EQ(con_wherey(), 9);
}

TEST_F(ScreenTest, TitleOfWidthMinusFourPutsBracketsOnCorners) {
  scr_box(1, 1, 10, 3, 0x07, 0x70, BOX_DOUBLE, "TITLE!");
  EXPECT_EQ(row_span(1, 1, 10), u8({0xB5}) + " TITLE! " + u8({0xC6}));
}

TEST_F(ScreenTest, TitleLongerThanBoxIsNotDrawn) {
  scr_box(1, 1, 6, 3, 0x07, 0x70, BOX_SINGLE, "MUCH TOO LONG");
  EXPECT_EQ(row_span(1, 1, 6), u8({0xDA, 0xC4, 0xC4, 0xC4, 0xC4, 0xBF}));
  // Nothing of the title landed anywhere on the first row.
  EXPECT_EQ(plat_screen_row(1).substr(6), std::string(SCREEN_WIDTH - 6, ' '));
}

TEST_F(ScreenTest, TitleNearlyAsWideAsBoxStaysInsideIt) {
  // Lengths w - 3 .. w would put brackets beside the frame; what falls
  // outside the box's columns is not drawn.
  struct Case {
    const char* title;
    std::string top;
  } cases[] = {
      {"ABCDEFG", " ABCDEFG \xC3"},  // w - 3: offset 1
      {"ABCDEFGH", " ABCDEFGH "},    // w - 2: offset 1
      {"ABCDEFGHI", "ABCDEFGHI "},   // w - 1: offset 0
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},  // w: offset 0
  };
  for (const Case& c : cases) {
    fill_pattern();
    std::string left = row_span(10, 2, 1), right = row_span(21, 2, 1);
    scr_box(11, 2, 10, 3, 0x07, 0x70, BOX_SINGLE, c.title);
    EXPECT_EQ(row_span(11, 2, 10), c.top) << c.title;
    EXPECT_EQ(row_span(10, 2, 1), left) << c.title;
    EXPECT_EQ(row_span(21, 2, 1), right) << c.title;
  }
}

TEST_F(ScreenTest, NullAndEmptyTitleDrawPlainTopLine) {
  for (const char* title : {static_cast<const char*>(nullptr), ""}) {
    plat_screen_reset();
    scr_box(2, 2, 5, 3, 0x07, 0x70, BOX_SINGLE, title);
    EXPECT_EQ(row_span(2, 2, 5), u8({0xDA, 0xC4, 0xC4, 0xC4, 0xBF}));
  }
}

TEST_F(ScreenTest, FrameSetsByStyle) {
  struct Case {
    BoxStyle style;
    std::string tl, tr, bl, br, hz, vt;
  } cases[] = {
      {BOX_SINGLE, "\xDA", "\xBF", "\xC0", "\xD9", "\xC4", "\xB3"},
      {BOX_DOUBLE, "\xC9", "\xBB", "\xC8", "\xBC", "\xCD", "\xBA"},
      {BOX_BLANK, " ", " ", " ", " ", " ", " "},
      {0, " ", " ", " ", " ", " ", " "},
      {200, " ", " ", " ", " ", " ", " "},
  };
  for (const Case& c : cases) {
    fill_pattern();
    scr_box(3, 4, 4, 3, 0x2A, 0x70, c.style, nullptr);
    EXPECT_EQ(row_span(3, 4, 4), c.tl + c.hz + c.hz + c.tr) << int(c.style);
    EXPECT_EQ(row_span(3, 5, 1), c.vt);
    EXPECT_EQ(row_span(6, 5, 1), c.vt);
    EXPECT_EQ(row_span(3, 6, 4), c.bl + c.hz + c.hz + c.br);
    for (int col = 3; col <= 6; ++col) EXPECT_EQ(plat_cell_attr(col, 4), 0x2A);
    EXPECT_EQ(plat_cell_attr(4, 5), 0x10 + (4 * SCREEN_WIDTH + 3) % 7) << "interior kept";
  }
}

TEST_F(ScreenTest, BoxOfHeightTwoHasNoSideRows) {
  fill_pattern();
  std::string row3 = plat_screen_row(3);
  scr_box(10, 1, 6, 2, 0x07, 0x07, BOX_SINGLE, nullptr);
  EXPECT_EQ(row_span(10, 1, 6), u8({0xDA, 0xC4, 0xC4, 0xC4, 0xC4, 0xBF}));
  EXPECT_EQ(row_span(10, 2, 6), u8({0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xD9}));
  EXPECT_EQ(plat_screen_row(3), row3);
}

TEST_F(ScreenTest, BoxIsRelativeToCurrentWindow) {
  con_window(11, 6, 40, 20);
  scr_box(2, 3, 4, 3, 0x07, 0x07, BOX_SINGLE, nullptr);
  EXPECT_EQ(plat_cell_char(12, 8), 0xDA);
  EXPECT_EQ(plat_cell_char(15, 10), 0xD9);
}

TEST_F(ScreenTest, BoxLinesOffScreenAreNotDrawn) {
  // Right edge beyond column 80: the top and bottom lines are refused whole,
  // the left side column still lies on the screen.
  scr_box(75, 2, 10, 4, 0x07, 0x07, BOX_SINGLE, nullptr);
  EXPECT_EQ(plat_screen_row(2), std::string(SCREEN_WIDTH, ' '));
  EXPECT_EQ(plat_screen_row(5), std::string(SCREEN_WIDTH, ' '));
  EXPECT_EQ(plat_cell_char(75, 3), 0xB3);
  EXPECT_EQ(plat_cell_char(75, 4), 0xB3);
}

TEST_F(ScreenTest, PutsWritesOneRowWithoutCursorOrWrap) {
  con_window(5, 5, 10, 8);
  con_set_attr(0x3C);
  con_gotoxy(2, 3);
  scr_puts(4, 2, "beyond the right edge");
  // Window-relative (4, 2) is screen (8, 6); the window's right edge at 10
  // does not clip it.
  EXPECT_EQ(row_span(8, 6, 21), "beyond the right edge");
  EXPECT_EQ(plat_cell_attr(8, 6), 0x3C);
  EXPECT_EQ(plat_cell_attr(28, 6), 0x3C);
  EXPECT_EQ(plat_cell_char(29, 6), ' ');
  EXPECT_EQ(plat_screen_row(7), std::string(SCREEN_WIDTH, ' '));
  EXPECT_EQ(con_wherex(), 2);
  EXPECT_EQ(con_wherey(), 3);
}

TEST_F(ScreenTest, PutsRefusesRowsNotWhollyOnScreen) {
  struct Case {
    int x, y;
    const char* s;
  } cases[] = {
      {78, 1, "abcd"},  // runs past column 80
      {0, 1, "ab"},     // starts left of the screen
      {1, 26, "ab"},    // below the screen
      {1, 0, "ab"},     // above the screen
      {1, 1, ""},       // nothing to draw
  };
  std::string blank;
  for (int r = 0; r < SCREEN_HEIGHT; ++r) blank += std::string(SCREEN_WIDTH, ' ') + "\n";
  for (const Case& c : cases) {
    plat_screen_reset();
    scr_puts(c.x, c.y, c.s);
    EXPECT_EQ(plat_screen_text(), blank) << c.x << "," << c.y;
  }
  scr_puts(77, 1, "abcd");
  EXPECT_EQ(row_span(77, 1, 4), "abcd");
}

TEST_F(ScreenTest, CursorShapes) {
  std::uint8_t start0, end0;
  plat_cursor_shape_get(&start0, &end0);
  struct Case {
    int mode;
    std::uint8_t start, end;
  } cases[] = {
      {CURSOR_HALF, 4, 7},
      {CURSOR_NORMAL, start0, end0},
  };
  for (const Case& c : cases) {
    scr_cursor(c.mode);
    std::uint8_t s, e;
    plat_cursor_shape_get(&s, &e);
    EXPECT_EQ(s, c.start) << c.mode;
    EXPECT_EQ(e, c.end) << c.mode;
  }
  scr_cursor(CURSOR_HIDDEN);
  std::uint8_t s, e;
  plat_cursor_shape_get(&s, &e);
  EXPECT_EQ(s, 0x20);
  EXPECT_EQ(plat_cursor_visible_shape(), 0);
}

TEST_F(ScreenTest, MonochromeStartupShapeGivesMonochromeHalfCursor) {
  plat_cursor_shape_set(0x0B, 0x0C);
  scr_cursor(CURSOR_HALF);
  std::uint8_t s, e;
  plat_cursor_shape_get(&s, &e);
  EXPECT_EQ(s, 8);
  EXPECT_EQ(e, 12);
  scr_cursor(CURSOR_NORMAL);
  plat_cursor_shape_get(&s, &e);
  EXPECT_EQ(s, 0x0B);
  EXPECT_EQ(e, 0x0C);
}

TEST_F(ScreenTest, CursorSwapPairRestoresEarlierMode) {
  auto shape = [] {
    std::uint8_t s, e;
    plat_cursor_shape_get(&s, &e);
    return std::pair<int, int>(s, e);
  };
  scr_cursor(CURSOR_HALF);
  auto half = shape();
  scr_cursor(CURSOR_SWAP);  // saves HALF, changes nothing
  EXPECT_EQ(shape(), half);
  scr_cursor(CURSOR_HIDDEN);
  scr_cursor(CURSOR_NORMAL);
  scr_cursor(CURSOR_SWAP);  // restores HALF
  EXPECT_EQ(shape(), half);

  // A second pair around a hidden cursor starts afresh.
  scr_cursor(CURSOR_HIDDEN);
  auto hidden = shape();
  scr_cursor(CURSOR_SWAP);
  scr_cursor(CURSOR_HALF);
  scr_cursor(CURSOR_SWAP);
  EXPECT_EQ(shape(), hidden);
}

TEST_F(ScreenTest, BeepSoundsFiftyMilliseconds) {
  std::uint64_t t0 = plat_clock_ms();
  int beeps = plat_headless_beeps();
  scr_beep();
  EXPECT_EQ(plat_headless_beeps(), beeps + 1);
  EXPECT_EQ(plat_clock_ms() - t0, 50u);
}

TEST_F(ScreenTest, PushMakesWholeScreenCurrentAndPopRestores) {
  con_window(10, 5, 30, 15);
  con_set_attr(0x1E);
  con_gotoxy(3, 4);
  scr_push_context();
  ConInfo info;
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 1);
  EXPECT_EQ(info.wintop, 1);
  EXPECT_EQ(info.winright, SCREEN_WIDTH);
  EXPECT_EQ(info.winbottom, SCREEN_HEIGHT);
  EXPECT_EQ(info.attribute, 0x1E);
  // Output reaches the whole screen.
  con_gotoxy(80, 24);
  con_putch('Z');
  EXPECT_EQ(plat_cell_char(80, 24), 'Z');

  con_window(2, 2, 8, 8);
  con_set_attr(0x70);
  con_gotoxy(5, 5);
  scr_pop_context();
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 10);
  EXPECT_EQ(info.wintop, 5);
  EXPECT_EQ(info.winright, 30);
  EXPECT_EQ(info.winbottom, 15);
  EXPECT_EQ(info.attribute, 0x1E);
  EXPECT_EQ(info.curx, 3);
  EXPECT_EQ(info.cury, 4);
}

TEST_F(ScreenTest, PushKeepsCursorWhereItStandsOnScreen) {
  con_window(10, 5, 30, 15);
  con_gotoxy(3, 4);
  scr_push_context();
  EXPECT_EQ(con_wherex(), 12);
  EXPECT_EQ(con_wherey(), 8);
}

TEST_F(ScreenTest, SecondPushOverwritesTheFirst) {
  con_window(10, 5, 30, 15);
  scr_push_context();
  con_window(20, 10, 40, 20);
  scr_push_context();
  scr_pop_context();
  ConInfo info;
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 20);
  EXPECT_EQ(info.wintop, 10);
}

}  // namespace
