// Framed windows on the headless screen: opening limits, frame and title,
// the write position, wrap and scroll inside the interior only, and the
// screen put back on close.
#include "screen/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/screen_fixture.h"

namespace {

using zol_test::ScreenSnapshot;

// Gives each test a freshly reset headless console and one Window, w_, that starts out closed.
// Tests that open several windows or loop over cases use local Window objects instead, and those
// have to be closed by hand because TearDown looks at w_ alone.
class WindowTest : public ::testing::Test {
 protected:
  // The platform has to be in headless mode before its counters, cells and console state are
  // reset. Value-initialising w_ last means that a test which never opens it leaves nothing for
  // TearDown to close.
  void SetUp() override {
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
    scr_reset_state();
    w_ = Window{};
  }
  void TearDown() override {
    // State 1 marks an open window. The check skips tests that closed w_ themselves, and still
    // closes it when a failed ASSERT left the test body early.
    if (w_.state == 1) win_close(&w_);
  }

  // The periods 23 and 5 differ from those of the interior text, so leftovers show up. As 80 % 23
  // is 11, the letters shift from row to row, and cells moved vertically by mistake do not match.
  static void fill_pattern() { zol_test::fill_screen_pattern('A', 23, 0x20, 5); }
  // Characters and attributes of the whole screen.
  static ScreenSnapshot snapshot() { return zol_test::screen_snapshot(); }

  // Interior row `row` of window w as text.
  static std::string interior_row(const Window& w, int row) {
    // Screen columns count from 1 but substr counts from 0, so index w.x is column w.x + 1, the
    // first one inside the frame. With x 3 and width 7 this yields columns 4 to 8.
    return plat_screen_row(w.y + row).substr(static_cast<std::size_t>(w.x),
                                             static_cast<std::size_t>(w.width - 2));
  }

  Window w_;
};

// A window fits when x + width - 1 is at most 80 and y + height - 1 at most 25, with x and y at
// least 1 and both sizes at least 3. So 71,21 at 10x5 ends exactly on 80,25, while 2,1 at 80x25
// would end on column 81.
TEST_F(WindowTest, OpenLimits) {
  struct Case {
    int x, y, width, height, want;
  } cases[] = {
      {5, 5, 3, 3, 0},                                          // one-cell interior
      {5, 5, 2, 3, 1},                                          // too narrow
      {5, 5, 3, 2, 1},                                          // too low
      {1, 1, 80, 25, 0},                                        // the whole screen
      {2, 1, 80, 25, 1},                                        // one column too far
      {1, 2, 80, 25, 1},                                        // one row too far
      {0, 1, 10, 5, 1},  {1, 0, 10, 5, 1}, {71, 21, 10, 5, 0},  // touches the bottom-right corner
  };
  for (const Case& c : cases) {
    fill_pattern();
    ScreenSnapshot before = snapshot();
    Window w{};
    // A value that is neither open nor closed proves that win_open writes the state on both paths:
    // 1 on success, 0 on refusal.
    w.state = 7;
    int r = win_open(&w, c.x, c.y, c.width, c.height, "T", 0x1F, 0x17, 0x1E, BOX_SINGLE);
    EXPECT_EQ(r, c.want) << c.x << "," << c.y << " " << c.width << "x" << c.height;
    EXPECT_EQ(w.state, c.want == 0 ? 1 : 0);
    if (r == 0) {
      EXPECT_EQ(win_close(&w), 0);
    }
    // One comparison serves both outcomes: a refused open must not have drawn, and an accepted one
    // must have been undone by win_close.
    EXPECT_EQ(snapshot(), before);
  }
}

// Frame, title and interior get three different attributes (0x1F, 0x1E, 0x17), so a mix-up between
// the win_open arguments shows. The caller's attribute and cursor are set beforehand and must
// survive the drawing.
TEST_F(WindowTest, OpenDrawsFrameTitleAndClearedInterior) {
  fill_pattern();
  con_set_attr(0x4F);
  con_gotoxy(9, 7);
  ASSERT_EQ(win_open(&w_, 10, 4, 20, 6, "Help", 0x1F, 0x17, 0x1E, BOX_DOUBLE), 0);
  EXPECT_EQ(plat_cell_char(10, 4), 0xC9);
  EXPECT_EQ(plat_cell_char(29, 4), 0xBB);
  EXPECT_EQ(plat_cell_char(10, 9), 0xC8);
  EXPECT_EQ(plat_cell_char(29, 9), 0xBC);
  // Title of 4 in width 20: offset 8.
  EXPECT_EQ(plat_screen_row(4).substr(9 + 6, 8), "\xB5 Help \xC6");
  // Offset 8 from column 10 puts the first title letter on column 18; the bracket stands two
  // columns earlier, on 16, which is string index 15.
  EXPECT_EQ(plat_cell_attr(18, 4), 0x1E);
  for (int r = 1; r <= 4; ++r) {
    EXPECT_EQ(interior_row(w_, r), std::string(18, ' '));
    // ASSERT stops at the first wrong cell instead of reporting up to 72 of them.
    for (int c = 11; c <= 28; ++c) ASSERT_EQ(plat_cell_attr(c, 4 + r), 0x17);
  }
  EXPECT_EQ(w_.col, 1);
  EXPECT_EQ(w_.row, 1);
  ConInfo info;
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 1);
  EXPECT_EQ(info.winright, 80);
  EXPECT_EQ(info.attribute, 0x4F);
  EXPECT_EQ(info.curx, 9);
  EXPECT_EQ(info.cury, 7);
}

TEST_F(WindowTest, NullOrEmptyTitleGivesPlainTopLine) {
  for (const char* title : {static_cast<const char*>(nullptr), ""}) {
    Window w{};
    ASSERT_EQ(win_open(&w, 1, 1, 6, 3, title, 0x07, 0x07, 0x70, BOX_SINGLE), 0);
    // An empty title is stored as null too, so both inputs leave the window in the same state.
    EXPECT_EQ(w.title, nullptr);
    EXPECT_EQ(plat_screen_row(1).substr(0, 6), "\xDA\xC4\xC4\xC4\xC4\xBF");
    win_close(&w);
  }
}

// The caller may reuse or change its buffer once win_open has returned.
TEST_F(WindowTest, TitleIsCopied) {
  char title[] = "Mine";
  ASSERT_EQ(win_open(&w_, 1, 1, 20, 3, title, 0x07, 0x07, 0x70, BOX_SINGLE), 0);
  title[0] = 'X';
  EXPECT_STREQ(w_.title, "Mine");
}

// Output continues where the last call stopped: "abc" leaves column 4 and "de5" column 7. A line
// feed goes down one row and also back to column 1.
TEST_F(WindowTest, WritePositionWithAndWithoutLineFeed) {
  ASSERT_EQ(win_open(&w_, 1, 1, 22, 6, nullptr, 0x07, 0x1E, 0x07, BOX_SINGLE), 0);
  EXPECT_EQ(win_printf(&w_, "abc"), 0);
  EXPECT_EQ(win_printf(&w_, "de%d", 5), 0);
  EXPECT_EQ(w_.col, 7);
  EXPECT_EQ(w_.row, 1);
  EXPECT_EQ(win_printf(&w_, "xy\n"), 0);
  EXPECT_EQ(w_.col, 1);
  EXPECT_EQ(w_.row, 2);
  EXPECT_EQ(win_printf(&w_, "next"), 0);
  EXPECT_EQ(interior_row(w_, 1), "abcde5xy" + std::string(12, ' '));
  EXPECT_EQ(interior_row(w_, 2), "next" + std::string(16, ' '));
  EXPECT_EQ(plat_cell_attr(2, 2), 0x1E);
}

// Width 7 leaves five interior columns, so "abcde" fills row 1 and "fgh" goes to row 2, leaving
// the position on column 4.
TEST_F(WindowTest, TextWrapsAtInteriorEdge) {
  ASSERT_EQ(win_open(&w_, 3, 2, 7, 5, nullptr, 0x07, 0x07, 0x07, BOX_SINGLE), 0);
  win_printf(&w_, "abcdefgh");
  EXPECT_EQ(interior_row(w_, 1), "abcde");
  EXPECT_EQ(interior_row(w_, 2), "fgh  ");
  EXPECT_EQ(w_.col, 4);
  EXPECT_EQ(w_.row, 2);
  // The frame's right side is intact.
  EXPECT_EQ(plat_cell_char(9, 3), 0xB3);
}

TEST_F(WindowTest, ScrollMovesOnlyTheInterior) {
  fill_pattern();
  ScreenSnapshot before = snapshot();
  ASSERT_EQ(win_open(&w_, 5, 5, 10, 5, "T", 0x1F, 0x17, 0x1E, BOX_SINGLE), 0);
  std::string frame_top = plat_screen_row(5).substr(4, 10);
  std::string frame_bottom = plat_screen_row(9).substr(4, 10);
  // The interior is 8x3, so the third line feed arrives on the last row and scrolls once: "one" is
  // lost and "four" lands on row 3.
  win_printf(&w_, "one\ntwo\nthree\nfour");
  EXPECT_EQ(interior_row(w_, 1), "two     ");
  EXPECT_EQ(interior_row(w_, 2), "three   ");
  EXPECT_EQ(interior_row(w_, 3), "four    ");
  EXPECT_EQ(w_.row, 3);
  EXPECT_EQ(w_.col, 5);
  EXPECT_EQ(plat_screen_row(5).substr(4, 10), frame_top);
  EXPECT_EQ(plat_screen_row(9).substr(4, 10), frame_bottom);
  // Everything outside the window is as it was.
  for (int r = 1; r <= SCREEN_HEIGHT; ++r) {
    for (int c = 1; c <= SCREEN_WIDTH; ++c) {
      if (c >= 5 && c <= 14 && r >= 5 && r <= 9) continue;
      // Each row of the snapshot text takes 81 characters, the 80 cells and a line end, hence the
      // factor 81 for the row offset.
      ASSERT_EQ(plat_cell_char(c, r), static_cast<std::uint8_t>(before.text[(r - 1) * 81 + c - 1]))
          << c << "," << r;
    }
  }
  for (int r = 6; r <= 8; ++r) {
    EXPECT_EQ(plat_cell_char(5, r), 0xB3);
    EXPECT_EQ(plat_cell_char(14, r), 0xB3);
  }
}

TEST_F(WindowTest, GotoBounds) {
  ASSERT_EQ(win_open(&w_, 1, 1, 12, 7, nullptr, 0x07, 0x07, 0x07, BOX_SINGLE), 0);
  struct Case {
    int col, row, want;
  } cases[] = {
      {10, 5, 0},  // width - 2, height - 2
      {11, 5, 1}, {10, 6, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {4, 3, 0},
  };
  for (const Case& c : cases) {
    // Kept because a refused win_goto must leave the old write position alone.
    std::int16_t col = w_.col, row = w_.row;
    EXPECT_EQ(win_goto(&w_, c.col, c.row), c.want) << c.col << "," << c.row;
    if (c.want == 0) {
      EXPECT_EQ(w_.col, c.col);
      EXPECT_EQ(w_.row, c.row);
    } else {
      EXPECT_EQ(w_.col, col);
      EXPECT_EQ(w_.row, row);
    }
  }
  // Depends on the last case above having left the position at 4,3. The interior starts at screen
  // 2,2, so the letter appears at 5,4.
  win_printf(&w_, "X");
  EXPECT_EQ(plat_cell_char(5, 4), 'X');
}

// A new attribute applies to later output only. "ab" fills columns 2 and 3, so "c" on column 4 is
// the first cell with 0x4E, and win_clear then spreads that attribute over the whole interior.
TEST_F(WindowTest, SetAttrAndClear) {
  ASSERT_EQ(win_open(&w_, 1, 1, 8, 4, nullptr, 0x07, 0x17, 0x07, BOX_SINGLE), 0);
  win_printf(&w_, "ab");
  EXPECT_EQ(win_set_attr(&w_, 0x4E), 0);
  EXPECT_EQ(plat_cell_attr(2, 2), 0x17);  // nothing changes on the screen
  EXPECT_EQ(plat_cell_attr(4, 2), 0x17);
  win_printf(&w_, "c");
  EXPECT_EQ(plat_cell_attr(4, 2), 0x4E);
  EXPECT_EQ(win_clear(&w_), 0);
  EXPECT_EQ(w_.col, 1);
  EXPECT_EQ(w_.row, 1);
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 7; ++c) {
      EXPECT_EQ(plat_cell_char(c, r), ' ');
      EXPECT_EQ(plat_cell_attr(c, r), 0x4E);
    }
  EXPECT_EQ(plat_cell_char(1, 2), 0xB3);
}

// Window output has to put back the console window, attribute and cursor it found, through
// wrapping text, a clear and a second write alike.
TEST_F(WindowTest, OperationsKeepTheCallersContext) {
  ASSERT_EQ(win_open(&w_, 20, 5, 30, 10, "W", 0x07, 0x17, 0x07, BOX_SINGLE), 0);
  con_set_attr(0x5A);
  con_gotoxy(3, 22);
  win_printf(&w_, "hello\nworld");
  win_clear(&w_);
  win_printf(&w_, "again");
  ConInfo info;
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 1);
  EXPECT_EQ(info.wintop, 1);
  EXPECT_EQ(info.winright, 80);
  EXPECT_EQ(info.winbottom, 25);
  EXPECT_EQ(info.attribute, 0x5A);
  EXPECT_EQ(info.curx, 3);
  EXPECT_EQ(info.cury, 22);
}

// After closing, each operation must return 1 and leave the screen alone; a second win_close is
// refused in the same way.
TEST_F(WindowTest, ClosedWindowRefusesEverything) {
  fill_pattern();
  ScreenSnapshot before = snapshot();
  ASSERT_EQ(win_open(&w_, 3, 3, 10, 5, "x", 0x07, 0x07, 0x07, BOX_SINGLE), 0);
  win_printf(&w_, "text");
  EXPECT_EQ(win_close(&w_), 0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(w_.save, nullptr);
  EXPECT_EQ(w_.title, nullptr);
  EXPECT_EQ(win_close(&w_), 1);
  EXPECT_EQ(win_clear(&w_), 1);
  EXPECT_EQ(win_goto(&w_, 1, 1), 1);
  EXPECT_EQ(win_set_attr(&w_, 0x70), 1);
  EXPECT_EQ(win_printf(&w_, "more"), 1);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(WindowTest, LongTextIsCutAtTheFormattingLimit) {
  ASSERT_EQ(win_open(&w_, 1, 1, 80, 10, nullptr, 0x07, 0x07, 0x07, BOX_SINGLE), 0);
  // Longer than the 131 characters that get through, so the cut is what decides the final
  // position: 131 - 78 = 53, then column 54.
  std::string text(200, 'z');
  win_printf(&w_, "%s", text.c_str());
  // 131 characters in a 78-wide interior: one full row and 53 more.
  EXPECT_EQ(interior_row(w_, 1), std::string(78, 'z'));
  EXPECT_EQ(interior_row(w_, 2), std::string(53, 'z') + std::string(25, ' '));
  EXPECT_EQ(w_.col, 54);
  EXPECT_EQ(w_.row, 2);
}

TEST_F(WindowTest, LineFeedExpansionStaysInItsBuffer) {
  ASSERT_EQ(win_open(&w_, 1, 1, 80, 25, nullptr, 0x07, 0x07, 0x07, BOX_SINGLE), 0);
  // 65 times "a\n" is 130 characters, 195 after expansion: cut at 149, which
  // keeps 50 'a' and the 49 line feeds between them.
  std::string text;
  for (int i = 0; i < 65; ++i) text += "a\n";
  win_printf(&w_, "%s", text.c_str());
  // Fifty lines in 23 interior rows scroll 27 times, so the position ends on the last row, just
  // behind its 'a'. The 130 characters stay under the 131 limit of the formatting step, which
  // leaves the expansion as the step that cuts.
  EXPECT_EQ(w_.row, 23);
  EXPECT_EQ(w_.col, 2);
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(interior_row(w_, r).substr(0, 2), "a ") << r;
}

// win_puts is win_printf with "%s": the same cells, position and limits.
TEST_F(WindowTest, PutsWritesAsPrintfOfItsText) {
  // "50% done" checks that win_puts does not read its text as a format, and the 200 letters that
  // it cuts at the same length as win_printf. The others cover line feed, carriage return and no
  // text at all.
  const std::string texts[] = {"abc", "50% done\n", std::string(200, 'z'), "a\nb\rc", ""};
  for (const std::string& t : texts) {
    ScreenSnapshot screens[2];
    int pos[2][2];
    for (int k = 0; k < 2; ++k) {
      plat_screen_reset();
      Window w{};
      ASSERT_EQ(win_open(&w, 2, 2, 30, 6, "T", 0x07, 0x1E, 0x70, BOX_SINGLE), 0);
      win_goto(&w, 3, 2);
      EXPECT_EQ(k == 0 ? win_printf(&w, "%s", t.c_str()) : win_puts(&w, t.c_str()), 0);
      // Taken before win_close, which puts back the cells underneath and would make both runs look
      // alike.
      screens[k] = snapshot();
      pos[k][0] = w.col;
      pos[k][1] = w.row;
      win_close(&w);
    }
    EXPECT_EQ(screens[1], screens[0]) << t;
    EXPECT_EQ(pos[1][0], pos[0][0]) << t;
    EXPECT_EQ(pos[1][1], pos[0][1]) << t;
  }
  Window closed{};
  EXPECT_EQ(win_puts(&closed, "x"), 1);
}

// win_puts writes plain text that ends inside the row straight into the
// cells; whatever the text, the screen, the write position and the console
// state must be those of the console output of the interior.
TEST_F(WindowTest, PutsMatchesTheConsoleOutputOfTheInterior) {
  struct Case {
    std::string text;
    int col, row;
  };
  // The interior is 28 columns by 4 rows. From column 3, 25 letters end on column 27 and leave the
  // position on 28; 26 letters fill column 28, so the position moves to column 1 of the next row.
  const Case cases[] = {
      {"abc", 3, 2},
      {std::string(25, 'q'), 3, 2},   // ends one column before the edge
      {std::string(26, 'q'), 3, 2},   // reaches the edge: wraps
      {std::string(26, 'q'), 3, 4},   // wraps on the last row: scrolls
      {"\xB0\xDB\x01", 28, 1},       // one column left
      {"ab\x08c", 5, 3},              // a control character
      {"", 7, 3},
  };
  for (const Case& c : cases) {
    ScreenSnapshot screens[2];
    int pos[2][2], cursor[2][2];
    ConInfo info[2];
    for (int k = 0; k < 2; ++k) {
      plat_screen_reset();
      Window w{};
      ASSERT_EQ(win_open(&w, 2, 2, 30, 6, "T", 0x07, 0x1E, 0x70, BOX_SINGLE), 0);
      win_goto(&w, c.col, c.row);
      // A caller window smaller than the screen, with its own cursor and attribute, shows whether
      // win_puts depends on or disturbs the console state around it.
      con_window(5, 5, 60, 20);
      con_set_attr(0x4F);
      con_gotoxy(9, 3);
      if (k == 0) {
        // The console output of the interior, the caller's state put back.
        con_window(w.x + 1, w.y + 1, w.x + w.width - 2, w.y + w.height - 2);
        con_set_attr(w.text_attr);
        con_gotoxy(w.col, w.row);
        con_cputs(c.text.c_str());
        // Read while the interior is still the current window, since these coordinates are
        // relative to it.
        w.col = static_cast<std::int16_t>(con_wherex());
        w.row = static_cast<std::int16_t>(con_wherey());
        // The window comes back before the cursor because con_gotoxy counts from the current
        // window's corner.
        con_window(5, 5, 60, 20);
        con_gotoxy(9, 3);
        con_set_attr(0x4F);
      } else {
        EXPECT_EQ(win_puts(&w, c.text.c_str()), 0);
      }
      screens[k] = snapshot();
      pos[k][0] = w.col;
      pos[k][1] = w.row;
      cursor[k][0] = con_wherex();
      cursor[k][1] = con_wherey();
      con_get_info(&info[k]);
      win_close(&w);
    }
    EXPECT_EQ(screens[1], screens[0]) << c.text;
    EXPECT_EQ(pos[1][0], pos[0][0]) << c.text;
    EXPECT_EQ(pos[1][1], pos[0][1]) << c.text;
    EXPECT_EQ(cursor[1][0], cursor[0][0]) << c.text;
    EXPECT_EQ(cursor[1][1], cursor[0][1]) << c.text;
    EXPECT_EQ(info[1].attribute, info[0].attribute) << c.text;
    EXPECT_EQ(info[1].winleft, info[0].winleft) << c.text;
    EXPECT_EQ(info[1].winbottom, info[0].winbottom) << c.text;
  }
}

// Each window saves the cells it covers, including parts of the windows below, so closing must run
// from the top down. B overlaps A, and C overlaps both; closing A first would let B later paint
// pieces of A back onto the screen.
TEST_F(WindowTest, StackedWindowsClosedInReverseOrder) {
  fill_pattern();
  ScreenSnapshot before = snapshot();
  Window a{}, b{}, c{};
  ASSERT_EQ(win_open(&a, 1, 1, 40, 12, "A", 0x1F, 0x17, 0x1E, BOX_SINGLE), 0);
  win_printf(&a, "in A");
  ScreenSnapshot with_a = snapshot();
  ASSERT_EQ(win_open(&b, 20, 6, 40, 12, "B", 0x2F, 0x27, 0x2E, BOX_DOUBLE), 0);
  win_printf(&b, "in B");
  ScreenSnapshot with_b = snapshot();
  ASSERT_EQ(win_open(&c, 30, 10, 20, 15, nullptr, 0x3F, 0x37, 0x3E, BOX_BLANK), 0);
  EXPECT_EQ(win_close(&c), 0);
  EXPECT_EQ(snapshot(), with_b);
  EXPECT_EQ(win_close(&b), 0);
  EXPECT_EQ(snapshot(), with_a);
  EXPECT_EQ(win_close(&a), 0);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
