// The in-memory screen and the console text services: window rules, output
// with wrap, CR, LF and scrolling of the window only, rectangle copies and
// their refusal, cell access and the CP437 mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Checks the console text calls against an in-memory screen of 80 by 25 cells. The tests write
// through the con_ calls, whose cursor positions count from the window's corner, and read back
// through plat_cell_char, plat_cell_attr and plat_screen_row, which take screen positions from 1
// whatever the window is. Window, cursor, attribute and cells are state shared by the process, so
// the fixture starts the headless backend and resets everything before each of its tests. The
// CP437 mapping test at the end needs no screen and does without the fixture.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
  }
  // Row `row` between columns from..to (inclusive, from 1).
  static std::string cells(int row, int from, int to) {
    // Columns count from 1 and substr from 0: cells(5, 5, 9) takes five characters from index 4. A
    // start beyond the end of the row would throw std::out_of_range.
    return plat_screen_row(row).substr(from - 1, to - from + 1);
  }
};

TEST_F(ScreenTest, ResetGivesBlankScreenAndWholeWindow) {
  // Attribute, window, cursor and text are all moved off their defaults first, so a reset that
  // missed one of them shows below.
  con_set_attr(0x1F);
  con_window(5, 5, 10, 10);
  con_cputs("xyz");
  plat_screen_reset();
  ConInfo info;
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 1);
  EXPECT_EQ(info.wintop, 1);
  EXPECT_EQ(info.winright, 80);
  EXPECT_EQ(info.winbottom, 25);
  EXPECT_EQ(info.attribute, 0x07);
  EXPECT_EQ(info.screenwidth, 80);
  EXPECT_EQ(info.screenheight, 25);
  EXPECT_EQ(info.curx, 1);
  EXPECT_EQ(info.cury, 1);
  std::string blank;
  // Every row ends in a newline, the last one too: 25 * 81 = 2025 characters.
  for (int r = 0; r < 25; ++r) blank += std::string(80, ' ') + "\n";
  EXPECT_EQ(plat_screen_text(), blank);
  EXPECT_EQ(plat_screen_attrs(7), std::string(80, '\x07'));
}

TEST_F(ScreenTest, InvalidWindowsAreIgnored) {
  struct Case {
    int l, t, r, b;
  };
  // The first four cases pass one edge of the screen by a single cell, the next two put right
  // before left and bottom above top, and the last has a negative corner.
  const Case bad[] = {{0, 1, 10, 10}, {1, 0, 10, 10}, {1, 1, 81, 10}, {1, 1, 10, 26},
                      {10, 1, 9, 10}, {1, 10, 10, 9}, {-5, -5, 3, 3}};
  // Neither the window nor the cursor is at its default, so clamping, falling back to the whole
  // screen or homing the cursor would all be noticed.
  con_window(2, 3, 40, 20);
  con_gotoxy(4, 5);
  for (const Case& c : bad) {
    con_window(c.l, c.t, c.r, c.b);
    ConInfo info;
    con_get_info(&info);
    EXPECT_EQ(info.winleft, 2) << c.l << "," << c.t << "," << c.r << "," << c.b;
    EXPECT_EQ(info.wintop, 3);
    EXPECT_EQ(info.winright, 40);
    EXPECT_EQ(info.winbottom, 20);
    EXPECT_EQ(info.curx, 4) << "an ignored window leaves the cursor";
    EXPECT_EQ(info.cury, 5);
  }
  con_window(80, 25, 80, 25);  // a one-cell window at the corner is valid
  ConInfo info;
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 80);
  EXPECT_EQ(info.wintop, 25);
  // An accepted window homes the cursor, which stood at column 4 until now.
  EXPECT_EQ(info.curx, 1);
}

TEST_F(ScreenTest, GotoxyIsWindowRelativeAndIgnoresOutside) {
  con_window(11, 6, 20, 8);  // 10 wide, 3 high
  con_gotoxy(3, 2);
  EXPECT_EQ(con_wherex(), 3);
  EXPECT_EQ(con_wherey(), 2);
  con_putch('Q');
  // Window position 3, 2 is screen column 11 + 3 - 1 = 13 and row 6 + 2 - 1 = 7.
  EXPECT_EQ(plat_cell_char(13, 7), 'Q');
  // Each pair lies one step outside the 10 by 3 window. The cursor must stay at column 4, where
  // writing Q left it.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {11, 1}, {1, 4}}) {
    con_gotoxy(x, y);
    EXPECT_EQ(con_wherex(), 4) << x << "," << y;
    EXPECT_EQ(con_wherey(), 2);
  }
}

TEST_F(ScreenTest, OutputWrapsAtWindowEdgeAndScrollsOnlyTheWindow) {
  // Frame the window with marks outside it that must survive the scroll.
  con_gotoxy(1, 4);
  con_cputs("ABOVEABOVEABOVE");
  con_gotoxy(1, 8);
  con_cputs("BELOWBELOWBELOW");
  con_gotoxy(4, 6);
  con_putch('L');  // left of the window, on a row that scrolls inside it
  con_window(5, 5, 9, 7);  // 5 wide, 3 high
  con_set_attr(0x1E);
  con_cputs("aaaaabbbbbcccccdd");  // 17 characters: 3 full rows and 2 more
  // The first row scrolled away; rows now b, c, dd.
  EXPECT_EQ(cells(5, 5, 9), "bbbbb");
  EXPECT_EQ(cells(6, 5, 9), "ccccc");
  EXPECT_EQ(cells(7, 5, 9), "dd   ");
  // Column 7 is the first cell after "dd". No character was written there, so its attribute can
  // only come from the fill of the scrolled-in line.
  EXPECT_EQ(plat_cell_attr(7, 7), 0x1E) << "the new line is blank in the current attribute";
  EXPECT_EQ(con_wherex(), 3);
  EXPECT_EQ(con_wherey(), 3);
  EXPECT_EQ(cells(4, 1, 15), "ABOVEABOVEABOVE");
  EXPECT_EQ(cells(8, 1, 15), "BELOWBELOWBELOW");
  EXPECT_EQ(plat_cell_char(4, 6), 'L');
  EXPECT_EQ(cells(5, 10, 15), "      ") << "nothing spills right of the window";
}

TEST_F(ScreenTest, WritingTheLastCellScrollsAtOnce) {
  con_window(1, 1, 3, 2);
  // Six characters fill the 3 by 2 window exactly. The scroll comes with the f itself and not with
  // a next character, so "def" is already on row 1 and the cursor waits on a blank row 2.
  con_cputs("abcdef");
  EXPECT_EQ(cells(1, 1, 3), "def");
  EXPECT_EQ(cells(2, 1, 3), "   ");
  EXPECT_EQ(con_wherex(), 1);
  EXPECT_EQ(con_wherey(), 2);
}

TEST_F(ScreenTest, ControlCharacters) {
  con_window(1, 1, 10, 3);
  con_cputs("abc\rX");  // CR: back to column 1
  EXPECT_EQ(cells(1, 1, 3), "Xbc");
  con_cputs("\nY");  // LF: down one line without going back
  // X left the cursor in column 2 and LF keeps the column, so Y lands in column 2 of row 2.
  EXPECT_EQ(plat_cell_char(2, 2), 'Y');
  con_cputs("\b\bZ");  // BS: left within the line
  // Y left the cursor in column 3. Two BS bring it to column 1 without erasing, so Y is still
  // there after Z is written.
  EXPECT_EQ(cells(2, 1, 3), "ZY ");
  con_gotoxy(1, 3);
  con_cputs("\b");  // BS at column 1 stays
  EXPECT_EQ(con_wherex(), 1);
  con_cputs("\n");  // LF on the last line scrolls
  EXPECT_EQ(cells(1, 1, 3), "ZY ") << "the window scrolled up one line";
  EXPECT_EQ(cells(2, 1, 3), "   ");
  EXPECT_EQ(con_wherey(), 3);
  // Only the difference is checked, so beeps counted earlier do not matter.
  const int before = plat_headless_beeps();
  EXPECT_EQ(con_putch('\a'), 7);
  EXPECT_EQ(plat_headless_beeps(), before + 1);
  EXPECT_EQ(plat_cell_char(1, 3), ' ') << "BEL writes nothing";
}

TEST_F(ScreenTest, ResultsOfOutput) {
  EXPECT_EQ(con_putch(0x1C1), 0xC1) << "only the low byte is written";
  EXPECT_EQ(plat_cell_char(1, 1), 0xC1);
  // The result is the last character written, or 0 for an empty string, not a length; con_printf
  // below returns the number of characters.
  EXPECT_EQ(con_cputs("xy"), 'y');
  EXPECT_EQ(con_cputs(""), 0);
  EXPECT_EQ(con_printf("%d-%s", 42, "ok"), 5);
  EXPECT_EQ(cells(1, 1, 8), "\xC1xy42-ok");
  std::string long_text(5000, 'w');
  // Output is cut at 4095 characters and the result counts what is left, unlike snprintf, which
  // would report 5000.
  EXPECT_EQ(con_printf("%s", long_text.c_str()), 4095);
}

TEST_F(ScreenTest, ClearFillsOnlyTheWindow) {
  con_cputs(std::string(80 * 3, '#').c_str());
  con_window(3, 2, 6, 2);
  con_set_attr(0x4F);
  // The cursor is moved off the window's corner so that the homing done by the clear can be seen.
  con_gotoxy(2, 1);
  con_clrscr();
  // Columns 3 to 6 are the window; the marks in columns 1, 2, 7 and 8 of the same row must stay.
  EXPECT_EQ(cells(2, 1, 8), "##    ##");
  EXPECT_EQ(plat_cell_attr(3, 2), 0x4F);
  EXPECT_EQ(plat_cell_attr(7, 2), 0x07);
  EXPECT_EQ(con_wherex(), 1);
  EXPECT_EQ(con_wherey(), 1);
}

TEST_F(ScreenTest, RectangleCopyLayoutAndRoundTrip) {
  con_gotoxy(2, 3);
  con_set_attr(0x12);
  con_cputs("ab");
  con_gotoxy(2, 4);
  con_set_attr(0x34);
  con_cputs("cd");
  // Two by two cells at two bytes each, a character and then its attribute, row by row from the
  // top.
  std::uint8_t buf[8] = {};
  ASSERT_EQ(con_gettext(2, 3, 3, 4, buf), 1);
  const std::uint8_t expected[8] = {'a', 0x12, 'b', 0x12, 'c', 0x34, 'd', 0x34};
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), std::vector<std::uint8_t>(expected, expected + 8));
  // The copy ends in the last cell of the screen. Unlike written text it must not scroll, so 'a'
  // is still on row 24 afterwards.
  ASSERT_EQ(con_puttext(79, 24, 80, 25, buf), 1);
  EXPECT_EQ(plat_cell_char(80, 25), 'd');
  EXPECT_EQ(plat_cell_attr(80, 25), 0x34);
  EXPECT_EQ(plat_cell_char(79, 24), 'a');
}

TEST_F(ScreenTest, RectanglesNotWhollyOnScreenAreRefused) {
  struct Case {
    int l, t, r, b;
  };
  const Case bad[] = {{0, 1, 2, 2}, {1, 0, 2, 2}, {79, 1, 81, 2}, {1, 24, 2, 26}, {5, 5, 4, 6}, {5, 5, 6, 4}};
  // The largest rectangles tried have six cells, 12 bytes, so even a wrongly accepted copy stays
  // inside the buffer and shows up as a change in the 0xAA pattern.
  std::vector<std::uint8_t> buf(16, 0xAA);
  for (const Case& c : bad) {
    EXPECT_EQ(con_gettext(c.l, c.t, c.r, c.b, buf.data()), 0) << c.l << "," << c.t << "," << c.r << "," << c.b;
    EXPECT_EQ(buf, std::vector<std::uint8_t>(16, 0xAA)) << "nothing copied";
    EXPECT_EQ(con_puttext(c.l, c.t, c.r, c.b, buf.data()), 0);
  }
  EXPECT_EQ(plat_cell_char(1, 1), ' ');
  EXPECT_EQ(plat_cell_char(80, 25), ' ');
}

TEST_F(ScreenTest, CellAccessOutOfRange) {
  // Reads outside the screen give 0, which differs from the space in a blank cell.
  EXPECT_EQ(plat_cell_char(0, 1), 0);
  EXPECT_EQ(plat_cell_char(81, 1), 0);
  EXPECT_EQ(plat_cell_attr(1, 26), 0);
  EXPECT_EQ(plat_screen_row(0), "");
  EXPECT_EQ(plat_cell_char(80, 25), ' ');
}

TEST_F(ScreenTest, Utf8TextOfTheScreen) {
  con_putch(0xC9);  // ╔
  con_putch(0x01);  // ☺
  con_putch(0x00);  // shown as a space
  con_putch('A');
  const std::string text = plat_screen_text_utf8();
  // The 8 counts bytes: 3 for each of the first two characters, then the space shown for code 0,
  // then A.
  EXPECT_EQ(text.substr(0, 8), "\u2554\u263A A");
  EXPECT_EQ(text.size(), 25u * 81u + 2 + 2) << "two 3-byte characters, the rest ASCII";
}

TEST(Cp437Test, MappingIsOneToOneAndKeepsAscii) {
  std::vector<char32_t> seen;
  for (int c = 0; c < 256; ++c) {
    const char32_t u = plat_cp437_to_unicode(static_cast<std::uint8_t>(c));
    if (c >= 0x20 && c < 0x7F) {
      EXPECT_EQ(u, static_cast<char32_t>(c));
    }
    // Code 0 maps to a space just as 0x20 does, so it is left out of the search for duplicates.
    if (c > 0) seen.push_back(u);
  }
  // adjacent_find compares neighbours only, so equal values must first be sorted together.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two codes share a glyph";
  const std::pair<int, char32_t> samples[] = {{0x00, 0x20},   {0x01, 0x263A}, {0x1F, 0x25BC},
                                              {0x7F, 0x2302}, {0x80, 0x00C7}, {0xB3, 0x2502},
                                              {0xC4, 0x2500}, {0xDB, 0x2588}, {0xE1, 0x00DF},
                                              {0xFE, 0x25A0}, {0xFF, 0x00A0}};
  for (auto [c, u] : samples) EXPECT_EQ(plat_cp437_to_unicode(static_cast<std::uint8_t>(c)), u) << c;
}

}  // namespace
