// Pop-up notices, the yes/no confirmation and the line editor on the
// headless screen, driven by queued keys, mouse releases and an idle
// callback that plays the user during a wait.
#include "screen/popup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "screen/input.h"
#include "screen/window.h"
#include "support/screen_fixture.h"

namespace {

using zol_test::ScreenSnapshot;
using Rows = std::vector<std::string>;

// What the user does during a wait, one step per idle call.
struct Event {
  // Key and the two mouse kinds feed the headless queue, so the wait has to read them itself.
  // IdleResult bypasses the queue: the callback returns the code directly.
  enum Kind { Key, Left, Right, IdleResult } kind;
  // A key code for Key, or the callback's return value for IdleResult. Left and Right ignore it,
  // so the tables give 0.
  int value;
};

// The script and its flags are globals because the idle callback is a plain function with no
// context argument. A test that runs a second wait has to load new events and set next_event back
// to 0.
std::vector<Event> events;
// Also the count of steps played so far, which is why tests compare it with events.size() to prove
// exactly which event ended a wait.
std::size_t next_event = 0;
// Set when a wait asks for more than the script holds, which tells a wait that ended on its own
// from one ended by the callback's final Esc.
bool ran_out = false;
ScreenSnapshot seen_screen;  // the screen at the first idle call or key read
ConInfo seen_info;
// The tests expect 0 for hidden, 1 for underline and 2 for block. SetUp does not reset this, so it
// means something only after snap() has run in the current test.
int seen_cursor_shape = -1;
// Latch that keeps the first capture. Clear it before a second wait or edit, otherwise the checks
// look at the earlier screen.
bool snapped = false;

// Captures the screen, console state and cursor while a box or field is still displayed. By the
// time the call under test returns, the screen has normally been restored and there is nothing
// left to examine.
void snap() {
  if (snapped) return;
  snapped = true;
  seen_screen = zol_test::screen_snapshot();
  con_get_info(&seen_info);
  seen_cursor_shape = plat_cursor_visible_shape();
}

// Plays one step per call. Queue events return 0, so the wait goes on and finds the new input; an
// IdleResult is handed back as the code itself. The snapshot is taken before the step is played,
// so it shows the screen before the user has done anything.
int playing_idle(std::uint32_t) {
  snap();
  if (next_event >= events.size()) {
    ran_out = true;
    return KEY_ESC;  // ends any wait so that a faulty test cannot hang
  }
  const Event& e = events[next_event++];
  switch (e.kind) {
    case Event::Key:
      plat_headless_push_key(static_cast<std::uint16_t>(e.value));
      return 0;
    case Event::Left:
      plat_headless_push_release(0, 1, 1);
      return 0;
    case Event::Right:
      plat_headless_push_release(1, 1, 1);
      return 0;
    case Event::IdleResult:
      return e.value;
  }
  return 0;
}

// Serves tests that queue their keys beforehand, where the idle callback may never be called. It
// takes the snapshot when a key is read, leaves the key untouched and returns 0, and the tests
// rely on the key still arriving.
int snapping_hook(std::uint16_t*) {
  snap();
  return 0;
}

// Screen, input and insert mode are process-wide state, so the fixture resets them before each
// test. Tests share p_ when they want the pop-up closed even after a failed ASSERT.
class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
    scr_reset_state();
    input_reset();
    // Insert mode outlives a line_edit call, so a test that leaves it on would change how typed
    // characters behave in the next one. TearDown turns it off as well.
    line_set_insert_mode(0);
    events.clear();
    next_event = 0;
    ran_out = false;
    snapped = false;
    seen_screen = {};
    // Zeroing makes p_.open 0, so TearDown does not close a pop-up that the test never opened.
    std::memset(&p_, 0, sizeof p_);
  }
  void TearDown() override {
    if (p_.open) popup_close(&p_);
    input_reset();
    line_set_insert_mode(0);
  }

  // A varied background makes a missed or misplaced restore visible; on a blank screen, wrongly
  // restored blanks would pass unnoticed. The letters run from 'a' in a cycle of 19.
  static void fill_pattern() { zol_test::fill_screen_pattern('a', 19, 0x30, 3); }
  static ScreenSnapshot snapshot() { return zol_test::screen_snapshot(); }
  // Cell text of a snapshot taken by snap().
  static std::string seen_span(int col, int row, int len) { return seen_screen.cells(col, row, len); }
  static std::uint8_t seen_attr(int col, int row) { return seen_screen.attr(col, row); }
  // Reads the live screen, while seen_span reads the captured one. Columns count from 1, hence the
  // subtraction for substr.
  static std::string span(int col, int row, int len) {
    return plat_screen_row(row).substr(static_cast<std::size_t>(col - 1),
                                       static_cast<std::size_t>(len));
  }

  Popup p_;
};

// ---------------------------------------------------------------------------
// popup_open and popup_printf

TEST_F(PopupTest, OpenRejectsBadStyleAndLeavesRecord) {
  // None of these equals one of the three styles accepted below. Rejection returns 1.
  for (int style : {0, 4, 255}) {
    Popup p;
    // A non-zero fill makes any write to the record show up in the comparison, even a write of 0.
    std::memset(&p, 0xAB, sizeof p);
    Popup copy = p;
    EXPECT_EQ(popup_open(&p, "T", 0x1E, 0x1F, 0x17, static_cast<BoxStyle>(style)), 1);
    EXPECT_EQ(std::memcmp(&p, &copy, sizeof p), 0) << style;
  }
  for (BoxStyle style : {BOX_SINGLE, BOX_DOUBLE, BOX_BLANK}) {
    // Deliberately left uninitialised: popup_open must set each field checked here itself and may
    // not count on a cleared record.
    Popup p;
    EXPECT_EQ(popup_open(&p, "T", 0x1E, 0x1F, 0x17, style), 0);
    EXPECT_EQ(p.open, 1);
    EXPECT_EQ(p.input, 0);
    EXPECT_EQ(p.input_attr, 0x1F);
    EXPECT_EQ(p.input_buf, nullptr);
    EXPECT_EQ(p.line_count, 0);
    popup_close(&p);
  }
}

// Width is the longer of the title and the widest line, plus 4 for frame and padding; height is
// the line count plus 2. "Hi" with a 13-character line gives 13 + 4 = 17 and 1 + 2 = 3, while the
// 22-character title outweighs its lines and gives 26.
TEST_F(PopupTest, WidthFromTitleAndLongestLine) {
  // 76 characters plus 4 fill the 80 columns exactly, so this is the longest line that is still
  // accepted.
  static const std::string widest(76, 'w');
  struct Case {
    const char* title;
    std::vector<const char*> lines;
    int width, height;
  } cases[] = {
      {"Title", {}, 9, 2},
      {"Hi", {"a longer line"}, 17, 3},
      {"A very long title here", {"short", "lines"}, 26, 4},
      {"", {"x", "four", "xy"}, 8, 5},
      {"T", {widest.c_str()}, 80, 3},
  };
  for (const Case& c : cases) {
    Popup p;
    ASSERT_EQ(popup_open(&p, c.title, 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
    for (const char* line : c.lines) EXPECT_EQ(popup_printf(&p, "%s", line), 0);
    EXPECT_EQ(p.width, c.width) << c.title;
    EXPECT_EQ(p.height, c.height) << c.title;
    popup_close(&p);
  }
}

// 23 lines and 2 frame rows make 25, the full screen height. The 24th line is refused with 1 and
// the count stays as it was.
TEST_F(PopupTest, HoldsTwentyThreeLines) {
  ASSERT_EQ(popup_open(&p_, "Lines", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  for (int i = 1; i <= 23; ++i) ASSERT_EQ(popup_printf(&p_, "line %d", i), 0) << i;
  EXPECT_EQ(popup_printf(&p_, "line 24"), 1);
  EXPECT_EQ(p_.line_count, 23);
  EXPECT_EQ(p_.height, 25);
  EXPECT_STREQ(p_.lines[22], "line 23");
}

TEST_F(PopupTest, PrintfRemovesControlCharactersAndRefusesWideLines) {
  ASSERT_EQ(popup_open(&p_, "T", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  // The last control character comes in through %c, so the filter has to work on the formatted
  // text and not just on the format string.
  EXPECT_EQ(popup_printf(&p_, "one\ntwo\tthree\x01%c!", 0x1F), 0);
  EXPECT_STREQ(p_.lines[0], "onetwothree!");
  // Too wide for the screen less 4: refused, the pop-up unchanged.
  std::string wide(77, 'w');
  EXPECT_EQ(popup_printf(&p_, "%s", wide.c_str()), 1);
  EXPECT_EQ(p_.line_count, 1);
  // 16 is the 12 characters of "onetwothree!" plus 4. The refused line would have needed 81
  // columns.
  EXPECT_EQ(p_.width, 16);
  // Formatting is cut at 129 characters before control characters go: 100
  // line feeds leave room for 29 of the 50 letters.
  std::string text = std::string(100, '\n') + std::string(50, 'x');
  EXPECT_EQ(popup_printf(&p_, "%s", text.c_str()), 0);
  EXPECT_EQ(std::string(p_.lines[1]), std::string(29, 'x'));
}

// Closing empties the record as well as marking it closed. As open is then 0, TearDown does not
// close it a second time.
TEST_F(PopupTest, PrintfOnClosedPopupFails) {
  ASSERT_EQ(popup_open(&p_, "T", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  popup_printf(&p_, "a");
  EXPECT_EQ(popup_close(&p_), 0);
  EXPECT_EQ(p_.open, 0);
  EXPECT_EQ(p_.line_count, 0);
  EXPECT_EQ(p_.save, nullptr);
  EXPECT_EQ(popup_printf(&p_, "b"), 1);
}

// ---------------------------------------------------------------------------
// popup_show

TEST_F(PopupTest, ShowDrawsWaitsAndRestores) {
  fill_pattern();
  con_window(30, 10, 60, 20);  // pop-ups work whatever the current window
  con_set_attr(0x4E);
  con_gotoxy(4, 5);
  ScreenSnapshot before = snapshot();
  ASSERT_EQ(popup_open(&p_, "Note", 0x1E, 0x1F, 0x17, BOX_DOUBLE), 0);
  popup_printf(&p_, "First line");
  popup_printf(&p_, "Second");
  // The first key is an 'a', which must be read and passed over; only the Enter after it ends the
  // wait. Both steps being played is checked through next_event.
  events = {{Event::Key, 0x1E61}, {Event::Key, 0x1C0D}};
  input_set_idle(playing_idle);
  EXPECT_EQ(popup_show(&p_, 5, 3), 0);
  EXPECT_EQ(next_event, events.size());
  EXPECT_FALSE(ran_out);

  // As shown: width 14 (line of 10 + 4), height 4, at (5, 3).
  EXPECT_EQ(seen_span(5, 3, 14), "\xC9\xCD\xCD\xB5 Note \xC6\xCD\xCD\xBB");
  // The frame takes the second attribute given to popup_open, the title the first and the text the
  // third. Column 10 holds the 'N' of the title.
  EXPECT_EQ(seen_attr(5, 3), 0x1F);
  EXPECT_EQ(seen_attr(10, 3), 0x1E);
  EXPECT_EQ(seen_span(5, 4, 14), "\xBA First line \xBA");
  EXPECT_EQ(seen_span(5, 5, 14), "\xBA Second     \xBA");
  EXPECT_EQ(seen_span(5, 6, 14), "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC");
  // The box covers columns 5 to 18, so this is the whole interior: the padding has the text
  // attribute too, not just the letters.
  for (int c = 6; c <= 17; ++c) EXPECT_EQ(seen_attr(c, 4), 0x17);
  // Column 19 is the first one right of the box (5 + 14) and must still show the background.
  EXPECT_EQ(seen_span(19, 4, 3), before.cells(19, 4, 3));
  EXPECT_EQ(seen_cursor_shape, 0);  // hidden while waiting

  // From here on the checks cover what the caller had before the call: cells, window, attribute,
  // cursor position and a visible cursor. Cursor coordinates are relative to the window, so (4, 5)
  // only makes sense if the window came back as well.
  EXPECT_EQ(snapshot(), before);
  ConInfo info;
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 30);
  EXPECT_EQ(info.wintop, 10);
  EXPECT_EQ(info.winright, 60);
  EXPECT_EQ(info.winbottom, 20);
  EXPECT_EQ(info.attribute, 0x4E);
  EXPECT_EQ(info.curx, 4);
  EXPECT_EQ(info.cury, 5);
  EXPECT_NE(plat_cursor_visible_shape(), 0);
  EXPECT_NE(p_.save, nullptr);  // kept for a later show
}

// Each closer is preceded by the same seven events that must not end the wait. Enter is recognised
// by its low byte, as 0xE00D shows, and codes returned by the idle callback count just like queued
// ones.
TEST_F(PopupTest, WaitEndsOnlyOnEnterEscOrMouse) {
  const Event noise[] = {{Event::Key, 0x1E61}, {Event::Key, KEY_F1}, {Event::Key, 0x2E03},
                         {Event::Key, 0x3920}, {Event::Key, KEY_UP}, {Event::IdleResult, 0x4400},
                         {Event::Key, 0x0F09}};
  const Event closers[] = {{Event::Key, 0x1C0D},
                           {Event::Key, 0x011B},
                           {Event::Key, 0xE00D},
                           {Event::Left, 0},
                           {Event::Right, 0},
                           {Event::IdleResult, KEY_ESC},
                           {Event::IdleResult, KEY_ENTER},
                           {Event::IdleResult, KEY_MOUSE_RIGHT}};
  for (const Event& closer : closers) {
    plat_headless_reset();
    events.assign(std::begin(noise), std::end(noise));
    events.push_back(closer);
    events.push_back({Event::Key, 0x1E61});  // must never be reached
    next_event = 0;
    ran_out = false;
    ASSERT_EQ(popup_open(&p_, "T", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
    popup_printf(&p_, "text");
    input_set_idle(playing_idle);
    EXPECT_EQ(popup_show(&p_, 1, 1), 0);
    // With 7 noise events, the closer and the sentinel there are 9 events, so a correct wait stops
    // with next_event at 8. A lower value means noise ended it, 9 that the closer was passed over.
    EXPECT_EQ(next_event, events.size() - 1) << closer.kind << " " << std::hex << closer.value;
    popup_close(&p_);
  }
}

TEST_F(PopupTest, TypeAheadIsThrownAway) {
  ASSERT_EQ(popup_open(&p_, "T", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  popup_printf(&p_, "text");
  // This Enter would close the pop-up at once if popup_show did not empty the queue before
  // waiting.
  plat_headless_push_key(0x1C0D);
  plat_headless_push_key(KEY_F2);
  events = {{Event::Key, 0x011B}};
  input_set_idle(playing_idle);
  EXPECT_EQ(popup_show(&p_, 10, 10), 0);
  EXPECT_EQ(next_event, 1u);  // the pop-up waited for the Esc typed later
  EXPECT_FALSE(ran_out);
}

TEST_F(PopupTest, ShowRefusals) {
  fill_pattern();
  ScreenSnapshot before = snapshot();
  // Opened and then closed, so that it is a properly closed record and not an uninitialised one.
  Popup closed;
  ASSERT_EQ(popup_open(&closed, "T", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  popup_printf(&closed, "x");
  popup_close(&closed);
  Popup empty;
  ASSERT_EQ(popup_open(&empty, "T", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  ASSERT_EQ(popup_open(&p_, "T", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  popup_printf(&p_, "twelve chars");  // width 16, height 3
  // A key that would end a wait. It must still be in the queue after the refusals, which proves
  // that none of them began to wait.
  plat_headless_push_key(0x1C0D);
  // The pop-up is 16 by 3. At x = 66 it would end in column 81 and at y = 24 in row 26; x = 65 and
  // y = 23 end exactly at 80 and 25. The record with no lines is refused even though it is open.
  struct Case {
    Popup* p;
    int x, y;
  } cases[] = {
      {&closed, 1, 1}, {&empty, 1, 1}, {&p_, 66, 1}, {&p_, 1, 24}, {&p_, 0, 1}, {&p_, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(popup_show(c.p, c.x, c.y), 1) << c.x << "," << c.y;
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(input_bios_key(0x11), 1);  // no wait consumed the key
  // TearDown looks after p_ only, so this local pop-up has to be closed here.
  popup_close(&empty);
  // The last cells of the screen are still within reach.
  EXPECT_EQ(popup_show(&p_, 65, 23), 0);
  EXPECT_EQ(snapshot(), before);
}

// The first show saves an area of 8 by 3. Ten more lines make the box 31 by 13, so reusing the
// first save area would be too small to put the background back.
TEST_F(PopupTest, LinesAddedAfterShowGetLargerSaveArea) {
  fill_pattern();
  ScreenSnapshot before = snapshot();
  ASSERT_EQ(popup_open(&p_, "Grow", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  popup_printf(&p_, "one");
  input_set_idle(playing_idle);
  events = {{Event::Key, 0x011B}};
  ASSERT_EQ(popup_show(&p_, 20, 5), 0);
  EXPECT_EQ(snapshot(), before);
  for (int i = 0; i < 10; ++i) popup_printf(&p_, "a much longer line number %d", i);
  events = {{Event::Key, 0x011B}};
  next_event = 0;
  snapped = false;
  ASSERT_EQ(popup_show(&p_, 20, 5), 0);
  // Line n is drawn n rows below the top frame row, so the 11th line is in row 5 + 11 = 16. The 30
  // cells leave out the right frame character in the 31st.
  EXPECT_EQ(seen_span(20, 16, 30), "\xB3 a much longer line number 9 ");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PopupTest, InputLineIsEdited) {
  fill_pattern();
  ScreenSnapshot before = snapshot();
  ASSERT_EQ(popup_open(&p_, "Name", 0x1E, 0x1F, 0x17, BOX_SINGLE), 0);
  popup_printf(&p_, "Enter a name:");
  // The empty line adds the row in which the input field will lie.
  popup_printf(&p_, "%s", "");
  // The edit buffer starts with the field width, then the text length, then the zero-terminated
  // text.
  std::uint8_t buf[16] = {8, 0, 'a', 'b', 0};
  p_.input = 1;
  // Column 1 of row 2 is the first text column of the second line. With the pop-up at (10, 4) that
  // is screen column 12, past the frame and one blank, and row 6.
  p_.input_col = 1;
  p_.input_row = 2;
  p_.input_buf = buf;
  p_.input_attr = 0x70;
  input_set_key_hook(snapping_hook);
  // These keys are queued before the show and still reach the field, unlike in a pop-up without
  // input. End comes first because insert mode is off: without it "cd" would overwrite "ab".
  plat_headless_push_key(KEY_END);
  plat_headless_push_text("cd\r");
  EXPECT_EQ(popup_show(&p_, 10, 4), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 2), "abcd");
  EXPECT_EQ(buf[1], 4);
  // The field at interior (2, 2), screen (12, 6), in the input attribute.
  EXPECT_EQ(seen_span(12, 6, 8), "ab      ");
  EXPECT_EQ(seen_attr(12, 6), 0x70);
  // The attribute covers the whole field of 8 cells, columns 12 to 19, and not just the text in
  // it.
  EXPECT_EQ(seen_attr(19, 6), 0x70);
  EXPECT_EQ(snapshot(), before);
}

// ---------------------------------------------------------------------------
// confirm_yn

TEST_F(PopupTest, ConfirmAnswers) {
  struct Case {
    std::vector<Event> input;
    // 1 is yes and 0 is no. Esc and Enter do not answer and the question stays up; a left release
    // means yes, a right one no.
    int want;
  } cases[] = {
      {{{Event::Key, 0x011B}, {Event::Key, 0x1C0D}, {Event::Key, 0x1579}}, 1},  // Esc Enter y
      {{{Event::Key, 0x1559}}, 1},                                              // Y
      {{{Event::Key, 0x316E}}, 0},                                              // n
      {{{Event::Key, 0x314E}}, 0},                                              // N
      {{{Event::Key, 0x1E61}, {Event::Key, KEY_F1}, {Event::Left, 0}}, 1},
      {{{Event::Key, 0x011B}, {Event::Right, 0}}, 0},
      {{{Event::IdleResult, KEY_ESC}, {Event::IdleResult, 0x79}}, 1},
  };
  for (const Case& c : cases) {
    plat_headless_reset();
    events = c.input;
    events.push_back({Event::Key, 0x1579});  // a 'y' that must never be read
    next_event = 0;
    ran_out = false;
    input_set_idle(playing_idle);
    EXPECT_EQ(confirm_yn(10, 10, 0x1F, 0x1E, "Sure?"), c.want);
    EXPECT_EQ(next_event, events.size() - 1);
  }
}

TEST_F(PopupTest, ConfirmDrawsQuestionAndRestores) {
  fill_pattern();
  con_set_attr(0x4E);
  con_gotoxy(7, 8);
  ScreenSnapshot before = snapshot();
  input_set_key_hook(snapping_hook);
  plat_headless_push_key(0x316E);
  // The line feed at the end of the format is dropped and does not count towards the width. The
  // attributes come as frame then text.
  EXPECT_EQ(confirm_yn(5, 10, 0x1F, 0x1E, "Save %s?\n", "now"), 0);
  // "Save now?" is 9 long: a double frame 13 wide and 3 high.
  EXPECT_EQ(seen_screen.rows_utf8(5, 10, 13, 3),
            (Rows{"╔═══════════╗",
                  "║ Save now? ║",
                  "╚═══════════╝"}));
  EXPECT_EQ(seen_attr(5, 10), 0x1F);
  for (int c = 6; c <= 16; ++c) EXPECT_EQ(seen_attr(c, 11), 0x1E) << c;
  EXPECT_EQ(seen_cursor_shape, 0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(con_get_attr(), 0x4E);
  EXPECT_EQ(con_wherex(), 7);
  EXPECT_EQ(con_wherey(), 8);
  EXPECT_NE(plat_cursor_visible_shape(), 0);
}

// The question stays in place while x plus its length is at most 76. 23 + 54 = 77 goes over that,
// so a fixed question appears at (1, 1) instead, and its answer is returned in the same way.
TEST_F(PopupTest, ConfirmFallsBackWhenTooWide) {
  std::string q(54, 'q');
  input_set_key_hook(snapping_hook);
  // The key is queued before the call and yet gives 1, so confirm_yn does not throw type-ahead
  // away as popup_show does. Ended input would have given 0.
  plat_headless_push_key(0x1579);
  EXPECT_EQ(confirm_yn(22, 5, 0x1F, 0x1E, "%s", q.c_str()), 1);
  EXPECT_EQ(seen_span(22, 6, 58), "\xBA " + q + " \xBA");  // 22 + 54 = 76 fits

  snapped = false;
  plat_headless_push_key(0x1579);
  EXPECT_EQ(confirm_yn(23, 5, 0x1F, 0x1E, "%s", q.c_str()), 1);
  EXPECT_EQ(seen_screen.rows_utf8(1, 1, 18, 2), (Rows{"╔════════════════╗", "║ Confirm (Y,N)? ║"}));
  // Nothing may be left or drawn at the place first asked for.
  EXPECT_EQ(seen_span(23, 6, 10), std::string(10, ' '));
}

TEST_F(PopupTest, ConfirmBoxOffTheScreenFallsBackToo) {
  // A box that would reach below the screen or start left of it could be
  // neither saved nor put back: it is asked at (1, 1) as well.
  struct Case {
    // The box has 3 rows, so y = 24 would reach row 26. The other cases start above or left of the
    // first cell.
    int x, y;
  } cases[] = {{10, 24}, {10, 0}, {0, 10}, {-5, 3}};
  for (const Case& c : cases) {
    fill_pattern();
    ScreenSnapshot before = snapshot();
    snapped = false;
    input_set_key_hook(snapping_hook);
    plat_headless_push_key(0x316E);
    EXPECT_EQ(confirm_yn(c.x, c.y, 0x1F, 0x1E, "Go?"), 0);
    EXPECT_EQ(seen_span(1, 2, 18), "\xBA Confirm (Y,N)? \xBA") << c.x << "," << c.y;
    EXPECT_EQ(snapshot(), before);
  }
}

// With no queued key and no idle callback the question cannot be answered. It must return 0 and
// restore the screen instead of waiting for ever.
TEST_F(PopupTest, ConfirmWithEndedInputAnswersNo) {
  fill_pattern();
  ScreenSnapshot before = snapshot();
  EXPECT_EQ(confirm_yn(5, 5, 0x1F, 0x1E, "Quit?"), 0);
  EXPECT_EQ(snapshot(), before);
}

// ---------------------------------------------------------------------------
// line_edit

struct EditCase {
  const char* name;
  // Field width, stored in byte 0 of the buffer.
  int m;
  const char* start;
  bool insert;
  // The last key must end the edit, as the test also checks that the queue is empty afterwards.
  std::vector<std::uint16_t> keys;
  const char* want;
  int want_len;  // byte 1
  int want_p;    // cursor column after return, from the field's start
};

// Gets the fixture's reset and adds one table row per test.
class LineEditTest : public PopupTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineEditTest, Keys) {
  const EditCase& c = GetParam();
  // Large enough for the widest field that byte 0 can describe: 2 leading bytes, 255 characters
  // and the terminator.
  std::uint8_t buf[260] = {};
  buf[0] = static_cast<std::uint8_t>(c.m);
  // Byte 1 stays 0 although there is text, so the starting text must be found by its terminator
  // and not by the stored length.
  std::strcpy(reinterpret_cast<char*>(buf + 2), c.start);
  line_set_insert_mode(c.insert);
  con_set_attr(0x70);
  con_gotoxy(10, 5);
  for (std::uint16_t k : c.keys) plat_headless_push_key(k);
  char* text = line_edit(buf);
  // The result points into the caller's buffer, so it is valid only as long as the buffer is.
  EXPECT_EQ(text, reinterpret_cast<char*>(buf + 2));
  EXPECT_STREQ(text, c.want);
  EXPECT_EQ(buf[1], c.want_len);
  EXPECT_EQ(con_wherex(), 10 + c.want_p);
  EXPECT_EQ(con_wherey(), 5);
  EXPECT_EQ(input_bios_key(0x11), 0) << "every key read, the last one ended the edit";
}

constexpr std::uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kBs = 0x0E08;
// Puts the character in the low byte under a non-zero high byte, so 'x' becomes 0x1078. The cast
// keeps a negative char from spreading ones into the high byte.
constexpr std::uint16_t ch(char c) {
  return static_cast<std::uint16_t>(0x1000 | static_cast<unsigned char>(c));
}

// The rows pin down the edges of the field. In a full field of 3, insertion is refused and the
// cursor can stand at offset 3, just past the last cell. Blanks before a character are kept, so
// Right, Right, 'x' gives "  x", but trailing ones are cut, so a field of spaces returns "" with
// length 0. Esc returns "" with length 255, which tells a cancelled edit from an empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, LineEditTest,
    ::testing::Values(
        EditCase{"enter at once", 10, "ab", false, {kEnter}, "ab", 2, 0},
        EditCase{"end after text", 10, "ab", false, {KEY_END, kEnter}, "ab", 2, 2},
        EditCase{"end after one char", 10, "a", false, {KEY_END, ch('z'), kEnter}, "az", 2, 2},
        EditCase{"end on blank field", 10, "", false, {KEY_RIGHT, KEY_END, kEnter}, "", 0, 0},
        EditCase{"overwrite", 10, "abc", false, {ch('x'), kEnter}, "xbc", 3, 1},
        EditCase{"insert", 10, "abc", true, {ch('x'), kEnter}, "xabc", 4, 1},
        EditCase{
            "insert in the middle", 10, "abc", true, {KEY_RIGHT, ch('x'), kEnter}, "axbc", 4, 2},
        EditCase{"insert on full field",
                 3,
                 "abc",
                 true,
                 {ch('x'), KEY_END, ch('y'), kEnter},
                 "abc",
                 3,
                 3},
        EditCase{"overwrite at the end", 3, "abc", false, {KEY_END, ch('x'), kEnter}, "abc", 3, 3},
        EditCase{"right stops after last cell",
                 3,
                 "",
                 false,
                 {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, ch('x'), kEnter},
                 "",
                 0,
                 3},
        EditCase{"leading spaces kept",
                 3,
                 "",
                 false,
                 {KEY_RIGHT, KEY_RIGHT, ch('x'), kEnter},
                 "  x",
                 3,
                 3},
        EditCase{"backspace", 10, "abc", false, {KEY_END, kBs, kEnter}, "ab", 2, 2},
        EditCase{"backspace at start", 10, "abc", false, {kBs, kEnter}, "abc", 3, 0},
        EditCase{"backspace closes gap",
                 10,
                 "abc",
                 false,
                 {KEY_RIGHT, KEY_RIGHT, kBs, kEnter},
                 "ac",
                 2,
                 1},
        EditCase{"del", 10, "abc", false, {KEY_DEL, kEnter}, "bc", 2, 0},
        EditCase{"del in the middle", 10, "abc", false, {KEY_RIGHT, KEY_DEL, kEnter}, "ac", 2, 1},
        EditCase{"del after last cell", 3, "abc", false, {KEY_END, KEY_DEL, kEnter}, "abc", 3, 3},
        EditCase{"ctrl end clears",
                 10,
                 "abc",
                 false,
                 {KEY_RIGHT, KEY_CTRL_END, ch('z'), kEnter},
                 "z",
                 1,
                 1},
        EditCase{"home", 10, "abc", false, {KEY_END, KEY_HOME, ch('Q'), kEnter}, "Qbc", 3, 1},
        EditCase{"left",
                 10,
                 "abc",
                 false,
                 {KEY_LEFT, KEY_RIGHT, KEY_RIGHT, KEY_LEFT, ch('x'), kEnter},
                 "axc",
                 3,
                 2},
        EditCase{"esc cancels", 10, "abc", false, {ch('x'), kEsc}, "", 255, 1},
        EditCase{
            "ins switches to insert", 10, "ab", false, {KEY_INS, ch('x'), kEnter}, "xab", 3, 1},
        EditCase{"control characters ignored",
                 10,
                 "ab",
                 false,
                 {0x0F09, 0x2E03, 0x011C, kEnter},
                 "ab",
                 2,
                 0},
        EditCase{"other keys and events ignored",
                 10,
                 "ab",
                 false,
                 {KEY_F1, KEY_PGUP, KEY_UP, KEY_MOUSE_LEFT, KEY_HOOK_1, kEnter},
                 "ab",
                 2,
                 0},
        EditCase{"all spaces", 10, "   ", false, {kEnter}, "", 0, 0},
        EditCase{"start longer than field", 3, "abcdef", false, {kEnter}, "abc", 3, 0},
        EditCase{"high characters typed", 5, "", false, {0x0082, 0x00E1, kEnter}, "\x82\xE1", 2, 2},
        EditCase{"enter by low byte", 5, "ab", false, {0xE00D}, "ab", 2, 0}),
    [](const ::testing::TestParamInfo<EditCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so "enter at once"
      // becomes enter_at_once. Names that become equal this way would clash.
      std::string n;
      for (const char* s = info.param.name; *s; ++s)
        n += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
      return n;
    });

// End and "xy" make "abxy"; Home and Del then take off the 'a' and leave "bxy". The captured
// screen dates from the first key read, so it still shows "ab" padded to 6 cells.
TEST_F(PopupTest, LineEditShowsFieldAndEchoes) {
  fill_pattern();
  std::uint8_t buf[16] = {6, 0, 'a', 'b', 0};
  con_set_attr(0x70);
  con_gotoxy(10, 5);
  input_set_key_hook(snapping_hook);
  plat_headless_push_key(KEY_END);
  plat_headless_push_text("xy");
  plat_headless_push_key(KEY_HOME);
  plat_headless_push_key(KEY_DEL);
  plat_headless_push_key(kEnter);
  line_edit(buf);
  EXPECT_EQ(seen_span(10, 5, 6), "ab    ");
  EXPECT_EQ(seen_attr(10, 5), 0x70);
  EXPECT_EQ(seen_attr(15, 5), 0x70);
  EXPECT_EQ(span(10, 5, 6), "bxy   ");
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 2), "bxy");
  // Column 16 is the first cell after the field and must keep its pattern letter. Counting from 0
  // it is cell 4 * 80 + 15 = 335, and 335 % 19 = 12 gives 'm'.
  EXPECT_EQ(span(16, 5, 1), std::string(1, static_cast<char>('a' + (4 * 80 + 15) % 19)));
}

// The three edits share one buffer and one insert setting, so each depends on the one before: Ins
// turns the mode on, the second edit inserts 'z' to give "zab", and the second Ins turns it off so
// that 'q' replaces the 'z'.
TEST_F(PopupTest, InsertModeLastsAcrossCallsAndShapesCursor) {
  std::uint8_t buf[16] = {6, 0, 'a', 'b', 0};
  input_set_key_hook(snapping_hook);
  plat_headless_push_key(KEY_INS);
  plat_headless_push_key(kEnter);
  line_edit(buf);
  EXPECT_EQ(seen_cursor_shape, 1);  // underline while insert mode is off
  EXPECT_EQ(line_insert_mode(), 1);
  EXPECT_EQ(plat_cursor_visible_shape(), 1);  // normal again after the edit

  snapped = false;
  plat_headless_push_text("z\r");
  // line_edit starts its field at the current cursor position, which the previous edit has moved.
  con_gotoxy(1, 1);
  line_edit(buf);
  EXPECT_EQ(seen_cursor_shape, 2);  // block: insert mode
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 2), "zab");

  plat_headless_push_key(KEY_INS);
  plat_headless_push_text("q\r");
  con_gotoxy(1, 1);
  line_edit(buf);
  EXPECT_EQ(line_insert_mode(), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 2), "qab");
}

// Running out of input has the same result as Esc: empty text and length 255.
TEST_F(PopupTest, LineEditWithEndedInputCancels) {
  std::uint8_t buf[16] = {6, 0, 'a', 'b', 0};
  EXPECT_STREQ(line_edit(buf), "");
  EXPECT_EQ(buf[1], 255);
}

// ---------------------------------------------------------------------------
// Stacking

TEST_F(PopupTest, StackedObjectsRemovedInReverseOrderLeaveOriginalScreen) {
  fill_pattern();
  ScreenSnapshot before = snapshot();
  Window a{}, b{};
  ASSERT_EQ(win_open(&a, 1, 1, 50, 15, "A", 0x1F, 0x17, 0x1E, BOX_SINGLE), 0);
  win_printf(&a, "window A\n");
  // One snapshot per layer, so that each removal can be compared with the exact screen from before
  // that layer was added.
  ScreenSnapshot with_a = snapshot();
  ASSERT_EQ(win_open(&b, 30, 8, 45, 16, "B", 0x2F, 0x27, 0x2E, BOX_DOUBLE), 0);
  win_printf(&b, "window B");
  ScreenSnapshot with_b = snapshot();

  ASSERT_EQ(popup_open(&p_, "Pop", 0x4E, 0x4F, 0x47, BOX_BLANK), 0);
  popup_printf(&p_, "over both windows");
  events = {{Event::Key, 0x1C0D}};
  input_set_idle(playing_idle);
  ASSERT_EQ(popup_show(&p_, 25, 5), 0);
  EXPECT_EQ(snapshot(), with_b);
  events = {{Event::Key, 0x1579}};
  // The idle callback is still installed, but its position must go back to the start for the new
  // script.
  next_event = 0;
  // The box covers columns 20 to 41 and crosses the left edge of window B at column 30, so the
  // restore has to put back cells of both windows.
  EXPECT_EQ(confirm_yn(20, 12, 0x1F, 0x1E, "Really close both?"), 1);
  EXPECT_EQ(snapshot(), with_b);

  // The window opened last is closed first, and each close must bring back the snapshot taken
  // before that window was opened.
  ASSERT_EQ(win_close(&b), 0);
  EXPECT_EQ(snapshot(), with_a);
  ASSERT_EQ(win_close(&a), 0);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
