// Selection menus driven through the headless backend: sizing, the drawn
// cells, highlight movement over disabled items, hot keys, exit keys and
// their results, mouse picks, F1 help, and the screen put back on removal.
#include "screen/menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screen/input.h"
#include "screen/popup.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "support/screen_fixture.h"

namespace {

constexpr ColorAttr kTitle = 0x5E;
constexpr ColorAttr kBorder = 0x5B;
constexpr ColorAttr kItem = 0x5F;
constexpr ColorAttr kHigh = 0x20;
constexpr ColorAttr kDisabled = 0x57;
constexpr ColorAttr kHot = 0x5C;

// The whole screen, characters and attributes, for before/after comparisons.
using Snapshot = zol_test::ScreenSnapshot;
Snapshot snapshot() { return zol_test::screen_snapshot(); }

// Cells [col, col + len) of a row.
std::string cells(int col, int row, int len) {
  return plat_screen_row(row).substr(col - 1, len);
}
std::string attrs(int col, int row, int len) {
  return plat_screen_attrs(row).substr(col - 1, len);
}

void run_script(const char* script) {
  std::string err;
  ASSERT_EQ(plat_headless_script(script, &err), 0) << err;
}

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
    input_reset();
    scr_reset_state();
    // A background in which every cell differs from its neighbours, so that a
    // cell put back wrongly shows.
    std::vector<std::uint8_t> bg(SCREEN_WIDTH * SCREEN_HEIGHT * 2);
    for (int r = 0; r < SCREEN_HEIGHT; ++r) {
      for (int c = 0; c < SCREEN_WIDTH; ++c) {
        std::size_t i = (static_cast<std::size_t>(r) * SCREEN_WIDTH + c) * 2;
        bg[i] = static_cast<std::uint8_t>('a' + (c + 3 * r) % 26);
        bg[i + 1] = static_cast<std::uint8_t>(1 + (c * 7 + r) % 0x7F);
      }
    }
    con_puttext(1, 1, SCREEN_WIDTH, SCREEN_HEIGHT, bg.data());
    con_set_attr(0x07);
    con_gotoxy(1, 1);
  }
  void TearDown() override {
    if (menu.x != 0) menu_destroy(&menu);
    input_set_key_hook(nullptr);
    input_set_idle(nullptr);
  }

  // A three-item menu "Pick" of width 12 at (5, 3): frame columns 5 to 16,
  // rows 3 to 7; items on rows 4 to 6, interior columns 6 to 15.
  void make_menu(std::uint8_t flags, ColorAttr hot = 0) {
    ASSERT_EQ(menu_create(&menu, "Pick", kTitle, kBorder, kItem, kHigh, kDisabled, flags,
                          BOX_SINGLE, items3, hot),
              0);
  }
  void show(int x = 5, int y = 3) { ASSERT_EQ(menu_show(&menu, x, y), 0); }

  // The attribute in which each item row's first interior cell is drawn.
  std::vector<ColorAttr> row_attrs() {
    std::vector<ColorAttr> out;
    for (int i = 1; i <= menu.height - 2; ++i) out.push_back(plat_cell_attr(menu.x + 1, menu.y + i));
    return out;
  }

  const char* items3[4] = {"One", "Two", "Three", nullptr};
  Menu menu{};
};

// ---------------------------------------------------------------------------
// Sizing.

TEST_F(MenuTest, CreateSizesFromTitleAndDisplayedTexts) {
  std::string t15(15, 'T'), i10(10, 'i'), i30(30, 'i'), i76(76, 'i'), i77(77, 'i');
  std::string hot11 = "H" + std::string(10, 'h');
  std::vector<std::string> many23(23, "x"), many24(24, "x");
  struct Case {
    const char* name;
    std::string title;
    std::vector<std::string> items;
    ColorAttr hot;
    BoxStyle style;
    int width, height, result;
  };
  const Case cases[] = {
      {"title rules", t15, {i10, "ab"}, 0, BOX_SINGLE, 23, 4, 0},
      {"item rules", t15, {i30, "ab"}, 0, BOX_SINGLE, 34, 4, 0},
      {"hot-key char not counted", "T", {hot11, "Xy"}, kHot, BOX_SINGLE, 14, 4, 0},
      {"hot keys off count it", "T", {hot11, "Xy"}, 0, BOX_SINGLE, 15, 4, 0},
      {"one item is too low", "T", {"a"}, 0, BOX_SINGLE, 9, 3, 1},
      {"23 items fit", "T", many23, 0, BOX_SINGLE, 9, 25, 0},
      {"24 items do not", "T", many24, 0, BOX_SINGLE, 9, 26, 1},
      {"full width fits", "T", {i76, "a"}, 0, BOX_DOUBLE, 80, 4, 0},
      {"one more is too wide", "T", {i77, "a"}, 0, BOX_DOUBLE, 81, 4, 1},
      {"blank style", "T", {"a", "b"}, 0, BOX_BLANK, 9, 4, 0},
      {"style 0", "T", {"a", "b"}, 0, 0, 9, 4, 1},
      {"style 4", "T", {"a", "b"}, 0, 4, 9, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> ptrs;
    for (const std::string& s : c.items) ptrs.push_back(s.c_str());
    ptrs.push_back(nullptr);
    Menu m;
    std::memset(&m, 0xA5, sizeof m);  // filled in whatever the record held
    EXPECT_EQ(menu_create(&m, c.title.c_str(), kTitle, kBorder, kItem, kHigh, kDisabled,
                          MENU_EXIT_ESC, c.style, ptrs.data(), c.hot),
              c.result);
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, c.height);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.current, 1);
    EXPECT_EQ(m.enabled, 0x7FFFFFFFu);
    EXPECT_EQ(m.save, nullptr);
    EXPECT_EQ(m.help, nullptr);
    EXPECT_EQ(m.style, c.style);
    EXPECT_EQ(m.items, ptrs.data());
  }
}

// ---------------------------------------------------------------------------
// Drawing and removal.

TEST_F(MenuTest, ShowDrawsFrameItemsAndHighlightCellByCell) {
  make_menu(MENU_EXIT_ESC);
  ASSERT_EQ(menu.width, 12);
  ASSERT_EQ(menu.height, 5);
  menu_set_item(&menu, 3, 0);
  con_set_attr(0x1E);
  con_gotoxy(40, 20);
  show();
  EXPECT_EQ(con_get_attr(), 0x1E);
  EXPECT_EQ(con_wherex(), 40);
  EXPECT_EQ(con_wherey(), 20);
  EXPECT_EQ(menu.x, 5);
  EXPECT_EQ(menu.y, 3);
  EXPECT_NE(menu.save, nullptr);

  // Frame and title: the title is centred at offset (12 - 4) / 2 = 4.
  EXPECT_EQ(cells(5, 3, 12), "\xDA\xC4\xB4 Pick \xC3\xC4\xBF");
  EXPECT_EQ(attrs(5, 3, 12), std::string(4, kBorder) + std::string(4, kTitle) +
                                 std::string(4, kBorder));
  EXPECT_EQ(zol_test::screen_rows_utf8(5, 7, 12, 1)[0], "└──────────┘");
  // Items: a leading space, the text, blanks to the interior width.
  const char* rows[] = {"\xB3 One      \xB3", "\xB3 Two      \xB3", "\xB3 Three    \xB3"};
  const ColorAttr row_attr[] = {kHigh, kItem, kDisabled};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(cells(5, 4 + i, 12), rows[i]);
    EXPECT_EQ(attrs(6, 4 + i, 10), std::string(10, row_attr[i]));
    EXPECT_EQ(plat_cell_attr(5, 4 + i), kBorder);
    EXPECT_EQ(plat_cell_attr(16, 4 + i), kBorder);
  }
}

TEST_F(MenuTest, ShowRefusesPositionsOffTheScreen) {
  make_menu(MENU_EXIT_ESC);
  Snapshot before = snapshot();
  const int bad[][2] = {{0, 3}, {5, 0}, {70, 3}, {5, 22}, {-1, -1}};
  for (const auto& p : bad) {
    SCOPED_TRACE(p[0]);
    EXPECT_EQ(menu_show(&menu, p[0], p[1]), 1);
    EXPECT_EQ(menu.x, 0);
    EXPECT_EQ(menu.y, 0);
    EXPECT_EQ(menu.save, nullptr);
  }
  EXPECT_EQ(snapshot(), before);
  // The last position that fits: columns 69 to 80, rows 21 to 25.
  EXPECT_EQ(menu_show(&menu, 69, 21), 0);
  EXPECT_EQ(plat_cell_char(80, 25), 0xD9);
}

TEST_F(MenuTest, DestroyPutsBackTheScreenAndShowSavesAfresh) {
  make_menu(MENU_EXIT_ESC);
  Snapshot before = snapshot();
  show();
  run_script("Down Enter");
  EXPECT_EQ(menu_run(&menu), 2);
  EXPECT_EQ(menu_destroy(&menu), 0);
  EXPECT_EQ(menu.save, nullptr);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(menu_destroy(&menu), 1);
  EXPECT_EQ(menu_run(&menu), 0);  // not shown: at once, no key read

  // The screen under the menu changes while it is away; the next show saves
  // that, and the current item survives.
  con_set_attr(0x4F);
  scr_puts(8, 5, "CHANGED");
  con_set_attr(0x07);
  Snapshot changed = snapshot();
  show();
  EXPECT_EQ(plat_cell_attr(6, 5), kHigh);
  EXPECT_EQ(menu_destroy(&menu), 0);
  EXPECT_EQ(snapshot(), changed);
}

TEST_F(MenuTest, RedrawKeepsFirstSaveAndCutsLongTexts) {
  char text[400] = "One";
  const char* items[] = {text, "Two", nullptr};
  ASSERT_EQ(menu_create(&menu, "Pick", kTitle, kBorder, kItem, kHigh, kDisabled, MENU_EXIT_ESC,
                        BOX_SINGLE, items, 0),
            0);
  Snapshot before = snapshot();
  show();
  // Rewrite the text, longer than the interior and than any screen row, and
  // redraw in place.
  std::memset(text, 'Z', 300);
  text[300] = '\0';
  EXPECT_EQ(menu_set_item(&menu, 1, 1), 0);
  EXPECT_EQ(cells(5, 4, 12), "\xB3 ZZZZZZZZZ\xB3");
  EXPECT_EQ(cells(17, 4, 30), before.text.substr(3 * 81 + 16, 30));
  EXPECT_EQ(menu_destroy(&menu), 0);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(MenuTest, StackedWindowMenuAndPopupLeaveTheOriginalScreen) {
  Snapshot before = snapshot();
  Window w{};
  ASSERT_EQ(win_open(&w, 3, 2, 40, 15, "Back", 0x1A, 0x1F, 0x1E, BOX_DOUBLE), 0);
  win_printf(&w, "under the menu\n");
  Snapshot with_window = snapshot();
  make_menu(MENU_EXIT_ESC);
  show(6, 4);
  Snapshot with_menu = snapshot();

  // F1 shows a pop-up over the menu; a click takes it away.
  static Snapshot* seen_by_help;
  static Snapshot* menu_screen;
  seen_by_help = nullptr;
  menu_screen = &with_menu;
  menu.help = [](int item) {
    Popup p{};
    popup_open(&p, "Help", 0x30, 0x30, 0x3F, BOX_SINGLE);
    popup_printf(&p, "Help for item %d", item);
    popup_show(&p, 10, 6);
    popup_close(&p);
    static Snapshot after;
    after = snapshot();
    seen_by_help = &after;
  };
  run_script("F1 MouseL:79,24 Esc");
  EXPECT_EQ(menu_run(&menu), -1);
  ASSERT_NE(seen_by_help, nullptr);
  EXPECT_EQ(*seen_by_help, *menu_screen);
  EXPECT_EQ(menu_destroy(&menu), 0);
  EXPECT_EQ(snapshot(), with_window);
  EXPECT_EQ(win_close(&w), 0);
  EXPECT_EQ(snapshot(), before);
}

// ---------------------------------------------------------------------------
// Highlight movement and the enabled set.

TEST_F(MenuTest, MovementWrapsAndSkipsDisabledItems) {
  const char* items5[] = {"A1", "A2", "A3", "A4", "A5", nullptr};
  struct Case {
    std::vector<int> disabled;
    const char* keys;
    int picked;
  };
  const Case cases[] = {
      {{}, "Down Enter", 2},
      {{}, "Up Enter", 5},
      {{}, "Down Down Down Down Down Enter", 1},
      {{}, "Down Up Up Enter", 5},
      {{2, 3}, "Down Enter", 4},
      {{2, 3}, "Down Up Enter", 1},
      {{1}, "Enter", 2},  // shown with item 1 disabled: the highlight starts on 2
      {{1}, "Up Enter", 5},
      {{1, 5}, "Up Enter", 4},
      {{5}, "Down Down Down Down Enter", 1},
      {{1, 2, 4, 5}, "Down Up Down Enter", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    plat_headless_reset();
    ASSERT_EQ(menu_create(&menu, "Moves", kTitle, kBorder, kItem, kHigh, kDisabled, 0,
                          BOX_SINGLE, items5, 0),
              0);
    for (int d : c.disabled) menu_set_item(&menu, d, 0);
    show();
    run_script(c.keys);
    EXPECT_EQ(menu_run(&menu), c.picked);
    EXPECT_EQ(menu.current, c.picked);
    // Exactly the picked row is highlighted; the rest show enabled or disabled.
    std::vector<ColorAttr> expect;
    for (int i = 1; i <= 5; ++i) {
      bool dis = std::find(c.disabled.begin(), c.disabled.end(), i) != c.disabled.end();
      expect.push_back(i == c.picked ? kHigh : dis ? kDisabled : kItem);
    }
    EXPECT_EQ(row_attrs(), expect);
    menu_destroy(&menu);
  }
}

TEST_F(MenuTest, DisablingTheCurrentItemMovesTheHighlightDown) {
  const char* items4[] = {"B1", "B2", "B3", "B4", nullptr};
  ASSERT_EQ(menu_create(&menu, "Set", kTitle, kBorder, kItem, kHigh, kDisabled, MENU_EXIT_ESC,
                        BOX_SINGLE, items4, 0),
            0);
  show();
  EXPECT_EQ(menu_set_item(&menu, 3, 0), 0);
  EXPECT_EQ(menu_set_item(&menu, 1, 0), 0);  // current: moves to 2
  EXPECT_EQ(menu.current, 2);
  EXPECT_EQ(row_attrs(), (std::vector<ColorAttr>{kDisabled, kHigh, kDisabled, kItem}));
  EXPECT_EQ(menu_set_item(&menu, 2, 0), 0);  // skips disabled 3
  EXPECT_EQ(menu.current, 4);
  EXPECT_EQ(row_attrs(), (std::vector<ColorAttr>{kDisabled, kDisabled, kDisabled, kHigh}));
  EXPECT_EQ(menu_set_item(&menu, 1, 1), 0);
  EXPECT_EQ(menu_set_item(&menu, 4, 0), 0);  // wraps to 1
  EXPECT_EQ(menu.current, 1);
  EXPECT_EQ(row_attrs(), (std::vector<ColorAttr>{kHigh, kDisabled, kDisabled, kDisabled}));

  // Out-of-range numbers change nothing.
  std::uint32_t enabled = menu.enabled;
  Snapshot before = snapshot();
  EXPECT_EQ(menu_set_item(&menu, 0, 0), 1);
  EXPECT_EQ(menu_set_item(&menu, 5, 0), 1);
  EXPECT_EQ(menu_set_item(&menu, -1, 1), 1);
  EXPECT_EQ(menu.enabled, enabled);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(MenuTest, WithNoItemEnabledOnlyExitsAndClicksEnd) {
  struct Case {
    const char* keys;
    int result;
  };
  const Case cases[] = {
      {"Enter Up Down Esc", -1},
      {"Enter MouseL:7,4", -1},  // a left click on an item still counts as -1
      {"MouseL:70,20", -1},
      {"MouseR:0,0", -1},
      {"Down PgUp", -2},
      {"F3", -32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    plat_headless_reset();
    make_menu(MENU_EXIT_ESC | MENU_EXIT_PGUP | MENU_EXIT_FKEY);
    for (int i = 1; i <= 3; ++i) menu_set_item(&menu, i, 0);
    show();
    EXPECT_EQ(row_attrs(), (std::vector<ColorAttr>(3, kDisabled)));
    run_script(c.keys);
    EXPECT_EQ(menu_run(&menu), c.result);
    EXPECT_EQ(row_attrs(), (std::vector<ColorAttr>(3, kDisabled)));
    menu_destroy(&menu);
  }
}

// ---------------------------------------------------------------------------
// Exit keys and results.

TEST_F(MenuTest, ExitKeysGiveTheirResultsOnlyWhenAllowed) {
  struct Case {
    const char* keys;
    std::uint8_t flags;
    int result;
    int fkey;
  };
  // Without its flag a key is ignored, and the Enter after it picks item 1.
  const Case cases[] = {
      {"Esc Enter", MENU_EXIT_ESC, -1, 0},
      {"Esc Enter", 0, 1, 0},
      {"PgUp Enter", MENU_EXIT_PGUP, -2, 0},
      {"PgUp Enter", MENU_EXIT_ESC, 1, 0},
      {"PgDn Enter", MENU_EXIT_PGDN, -4, 0},
      {"PgDn Enter", 0, 1, 0},
      {"Left Enter", MENU_EXIT_LEFT, -8, 0},
      {"Left Enter", 0, 1, 0},
      {"Right Enter", MENU_EXIT_RIGHT, -16, 0},
      {"Right Enter", 0, 1, 0},
      {"F2 Enter", MENU_EXIT_FKEY, -32, 2},
      {"F5 Enter", MENU_EXIT_FKEY, -32, 5},
      {"F10 Enter", MENU_EXIT_FKEY, -32, 10},
      {"F11 Enter", MENU_EXIT_FKEY, -32, 11},
      {"F12 Enter", MENU_EXIT_FKEY, -32, 12},
      {"F5 Enter", 0x7F & ~MENU_EXIT_FKEY, 1, 0},
      {"Ctrl+C Enter", MENU_EXIT_CTRL_C, -64, 0},
      {"Ctrl+C Enter", 0x3F, 1, 0},
      {"MouseR:0,0 Enter", 0, -1, 0},  // a right click anywhere, without MENU_EXIT_ESC
      {"Home End Ins Del x Tab Enter", 0x7F, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    SCOPED_TRACE(static_cast<int>(c.flags));
    plat_headless_reset();
    make_menu(c.flags);
    show();
    run_script(c.keys);
    con_set_attr(0x3A);
    con_gotoxy(30, 20);
    EXPECT_EQ(menu_run(&menu), c.result);
    EXPECT_EQ(con_wherex(), 30);
    EXPECT_EQ(con_wherey(), 20);
    EXPECT_EQ(menu_last_fkey(), c.fkey);
    EXPECT_EQ(con_get_attr(), 0x3A);
    EXPECT_EQ(plat_cursor_visible_shape(), 1);  // back to the normal cursor
    menu_destroy(&menu);
  }
}

TEST_F(MenuTest, LastFunctionKeyIsClearedByTheNextEventOfAnyMenu) {
  make_menu(MENU_EXIT_FKEY);
  show();
  const char* other_items[] = {"X", "Y", nullptr};
  Menu other{};
  ASSERT_EQ(menu_create(&other, "Other", kTitle, kBorder, kItem, kHigh, kDisabled, 0,
                        BOX_DOUBLE, other_items, 0),
            0);
  ASSERT_EQ(menu_show(&other, 40, 10), 0);

  run_script("F5 F7 Down Enter");
  EXPECT_EQ(menu_run(&menu), -32);
  EXPECT_EQ(menu_last_fkey(), 5);
  EXPECT_EQ(menu_run(&menu), -32);
  EXPECT_EQ(menu_last_fkey(), 7);
  EXPECT_EQ(menu_run(&other), 2);  // F-keys are not its exits; it reads Down
  EXPECT_EQ(menu_last_fkey(), 0);
  menu_destroy(&other);
}

TEST_F(MenuTest, KeyHookEventsExitWithTheFunctionKeyFlag) {
  input_set_key_hook([](std::uint16_t* key) -> int {
    if (*key == 0x1F00) return 2;  // Alt+S
    if (*key == 0x2000) return 1;  // Alt+D
    return 0;
  });
  struct Case {
    const char* keys;
    std::uint8_t flags;
    int result;
  };
  const Case cases[] = {
      {"Alt+S", MENU_EXIT_FKEY, -256},
      {"Alt+D", MENU_EXIT_FKEY, -256},
      {"Alt+S Down Enter", MENU_EXIT_ESC, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    plat_headless_reset();
    make_menu(c.flags);
    show();
    run_script(c.keys);
    EXPECT_EQ(menu_run(&menu), c.result);
    EXPECT_EQ(menu_last_fkey(), 0);
    menu_destroy(&menu);
  }
}

// ---------------------------------------------------------------------------
// Mouse.

TEST_F(MenuTest, LeftClicksCountOnlyOnEnabledItemsInsideTheFrame) {
  // Frame columns 5..16 and rows 3..7, i.e. cells 4..15 and 2..6 counted from
  // 0; the interior is cells 5..14, rows 3..5. Item 2 is disabled. An ignored
  // click is followed by PgUp (-2).
  struct Case {
    const char* click;
    int result;
  };
  const Case cases[] = {
      {"MouseL:5,3", 1},    // interior, first cell of item 1
      {"MouseL:14,5", 3},   // interior, last cell of item 3
      {"MouseL:10,4", -2},  // disabled item 2
      {"MouseL:9,2", -2},   // title line
      {"MouseL:4,3", -2},   // left frame
      {"MouseL:15,5", -2},  // right frame
      {"MouseL:8,6", -2},   // bottom frame
      {"MouseL:60,20", -2}, // outside
      {"MouseL:5,7", -2},   // just below the frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click);
    plat_headless_reset();
    make_menu(MENU_EXIT_PGUP);
    menu_set_item(&menu, 2, 0);
    show();
    run_script((std::string(c.click) + " PgUp").c_str());
    EXPECT_EQ(menu_run(&menu), c.result);
    int cur = c.result > 0 ? c.result : 1;
    EXPECT_EQ(menu.current, cur);
    EXPECT_EQ(plat_cell_attr(6, 3 + cur), kHigh);
    menu_destroy(&menu);
  }
}

// ---------------------------------------------------------------------------
// Hot keys.

TEST_F(MenuTest, HotKeysCompareWithoutCaseButMarkOnlyAnExactMatch) {
  // Displayed texts: "Open" (O marked at 0), "save" (hot key S, no exact
  // match: nothing marked), "Quit it" (t marked at 3), "Disabled".
  const char* items[] = {"OOpen", "Ssave", "tQuit it", "dDisabled", nullptr};
  ASSERT_EQ(menu_create(&menu, "Hot", kTitle, kBorder, kItem, kHigh, kDisabled, MENU_EXIT_ESC,
                        BOX_SINGLE, items, kHot),
            0);
  EXPECT_EQ(menu.width, 12);  // "Disabled" is 8 wide, the title 3 + 4
  menu_set_item(&menu, 4, 0);
  show();
  EXPECT_EQ(cells(6, 4, 10), " Open     ");
  EXPECT_EQ(cells(6, 5, 10), " save     ");
  EXPECT_EQ(cells(6, 6, 10), " Quit it  ");
  EXPECT_EQ(cells(6, 7, 10), " Disabled ");
  // Item 1 is current: highlighted and unmarked.
  EXPECT_EQ(attrs(6, 4, 10), std::string(10, kHigh));
  EXPECT_EQ(attrs(6, 5, 10), std::string(10, kItem));
  EXPECT_EQ(attrs(6, 6, 10), std::string(4, kItem) + std::string(1, kHot) + std::string(5, kItem));
  EXPECT_EQ(attrs(6, 7, 10), std::string(10, kDisabled));

  struct Case {
    const char* keys;
    int result;
  };
  const Case cases[] = {
      {"s", 2}, {"S", 2}, {"o", 1}, {"O", 1}, {"t", 3}, {"T", 3},
      {"d Esc", -1},  // disabled item: ignored
      {"x Esc", -1},  // no such hot key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    run_script(c.keys);
    int r = menu_run(&menu);
    EXPECT_EQ(r, c.result);
    if (r > 0) {
      EXPECT_EQ(menu.current, r);
      // The picked item is highlighted; item 1, when not current, shows its mark.
      EXPECT_EQ(plat_cell_attr(7, 3 + r), kHigh);
      if (r != 1) {
        std::string marked = std::string(1, kItem) + std::string(1, kHot) + std::string(1, kItem);
        EXPECT_EQ(attrs(6, 4, 3), marked);
      }
    }
  }
}

TEST_F(MenuTest, HotKeysTakeTheFirstMatchingItemEvenWhenDisabled) {
  const char* items[] = {"aAlpha", "Aanother", "bBeta", nullptr};
  ASSERT_EQ(menu_create(&menu, "Dup", kTitle, kBorder, kItem, kHigh, kDisabled, MENU_EXIT_ESC,
                        BOX_SINGLE, items, kHot),
            0);
  show();
  run_script("A");
  EXPECT_EQ(menu_run(&menu), 1);
  menu_set_item(&menu, 1, 0);
  EXPECT_EQ(menu.current, 2);
  run_script("a A Esc");
  EXPECT_EQ(menu_run(&menu), -1);

  // Without hot keys the same characters are ignored and the text is whole.
  menu_destroy(&menu);
  ASSERT_EQ(menu_create(&menu, "Dup", kTitle, kBorder, kItem, kHigh, kDisabled, MENU_EXIT_ESC,
                        BOX_SINGLE, items, 0),
            0);
  show();
  EXPECT_EQ(cells(6, 4, 8), " aAlpha ");
  run_script("b B Esc");
  EXPECT_EQ(menu_run(&menu), -1);
  EXPECT_EQ(menu.current, 1);
}

// ---------------------------------------------------------------------------
// Help.

int help_calls;
int help_item;
int help_cursor_shape;

TEST_F(MenuTest, F1CallsHelpWithTheCurrentItemOrBeeps) {
  make_menu(MENU_EXIT_ESC);
  show();
  run_script("F1 F1 Enter");
  int beeps = plat_headless_beeps();
  EXPECT_EQ(menu_run(&menu), 1);
  EXPECT_EQ(plat_headless_beeps(), beeps + 2);

  help_calls = 0;
  menu.help = [](int item) {
    ++help_calls;
    help_item = item;
    help_cursor_shape = plat_cursor_visible_shape();
    scr_cursor(CURSOR_NORMAL);  // the menu hides it again
  };
  run_script("Down F1 F1 Esc");
  beeps = plat_headless_beeps();
  EXPECT_EQ(menu_run(&menu), -1);
  EXPECT_EQ(help_calls, 2);
  EXPECT_EQ(help_item, 2);
  EXPECT_EQ(help_cursor_shape, 0);  // hidden at the second call too
  EXPECT_EQ(plat_headless_beeps(), beeps);
}

}  // namespace
