// The headless backend: key queue and console keyboard, mouse release
// counters, the virtual clock, the key script language and the end of input,
// cursor shape state, date override and key names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Checks the keyboard, mouse, clock and cursor calls on the headless backend, where input comes
// from a queue filled by the tests or by a key script. Keyboard tests and reads move the queue on:
// mouse releases reach their counters then, and script waits and dumps are passed on the way to
// the next key. Time is virtual and moves through delays and through waits that a blocking read
// skips. A read that finds nothing left returns 0 and marks the input as ended. This state is
// shared by the process, so the fixture resets it before each test.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
  }
  // Reads keys until input ends.
  static std::vector<std::uint16_t> drain() {
    std::vector<std::uint16_t> keys;
    // The limit ends the loop even if 0 never comes; the key lists used here are far shorter.
    for (int i = 0; i < 200; ++i) {
      const std::uint16_t k = plat_kbd_read();
      if (k == 0) break;
      keys.push_back(k);
    }
    return keys;
  }
};

TEST_F(HeadlessTest, QueuedKeysComeBackInOrderThenInputEnds) {
  plat_headless_push_key(0x3B00);
  plat_headless_push_text("a\n");
  EXPECT_EQ(plat_kbd_test(), 1);
  EXPECT_EQ(plat_input_ended(), 0);
  // A key word has the scan code in its high byte and the character in its low byte: 0x1E61 is
  // scan code 0x1E with 'a'. The newline in the text arrives as Enter, 0x1C0D.
  EXPECT_EQ(drain(), (std::vector<std::uint16_t>{0x3B00, 0x1E61, 0x1C0D}));
  EXPECT_EQ(plat_input_ended(), 1);
  EXPECT_EQ(plat_kbd_test(), 1) << "after the end a test reports a key so that a read follows";
  EXPECT_EQ(plat_kbd_read(), 0);
  plat_headless_push_key(0x011B);  // a test may go on queueing
  EXPECT_EQ(plat_input_ended(), 0);
  EXPECT_EQ(plat_kbd_read(), 0x011B);
}

TEST_F(HeadlessTest, ReadingOnAfterTheEndStopsTheProgram) {
  // EXPECT_EXIT runs the block in a child process, so the exit does not end the test program. If
  // the backend never stopped the loop, the child would exit with 0 and the check would fail.
  EXPECT_EXIT(
      {
        for (int i = 0; i < 5000; ++i) plat_kbd_read();
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST_F(HeadlessTest, ConsoleKeyboardSplitsExtendedKeys) {
  plat_headless_push_key(0x1E61);
  plat_headless_push_key(0x4800);
  plat_headless_push_key(0x48E0);
  EXPECT_EQ(con_kbhit(), 1);
  EXPECT_EQ(con_getch(), 'a');
  // A key whose low byte is 0 or 0xE0 is delivered in two reads, first 0 and then the scan code,
  // so 0x4800 and 0x48E0 look the same here.
  EXPECT_EQ(con_getch(), 0);
  EXPECT_EQ(con_kbhit(), 1) << "the scan code is still to come";
  EXPECT_EQ(con_getch(), 0x48);
  EXPECT_EQ(con_getch(), 0);
  EXPECT_EQ(con_getch(), 0x48);
  EXPECT_EQ(con_kbhit(), 0);
  plat_kbd_read();  // input has ended now
  EXPECT_EQ(con_kbhit(), 0) << "a type-ahead flush loop must end after the end of input";
}

TEST_F(HeadlessTest, MouseReleasesAreCountedPerButton) {
  EXPECT_EQ(plat_mouse_reset(), 2);
  plat_headless_push_release(0, 79, 24);
  plat_headless_push_release(0, 3, 4);
  plat_headless_push_release(1, 10, 2);
  int x = -1, y = -1;
  // Not seen before the next poll: a wait's clearing of the counters keeps them.
  EXPECT_EQ(plat_mouse_release(0, &x, &y), 0);
  EXPECT_EQ(plat_kbd_test(), 0) << "releases are not keys";
  EXPECT_EQ(plat_mouse_release(0, &x, &y), 2);
  // The count covers both releases, but the position is that of the later one, given as cell times
  // 8.
  EXPECT_EQ(x, 3 * 8);
  EXPECT_EQ(y, 4 * 8);
  EXPECT_EQ(plat_mouse_release(0, &x, &y), 0) << "the count resets when read";
  EXPECT_EQ(plat_mouse_release(1, &x, &y), 1);
  EXPECT_EQ(x, 80);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(plat_mouse_release(2, &x, &y), 0);
}

TEST_F(HeadlessTest, MouseCanBeAbsent) {
  plat_headless_set_mouse(0);
  EXPECT_EQ(plat_mouse_reset(), 0);
  plat_headless_push_release(0, 1, 1);
  // This poll would pass the release on to its counter if there were a mouse. Without it the 0
  // below would prove nothing, since a release not yet polled also reads as 0.
  plat_kbd_test();
  int x, y;
  EXPECT_EQ(plat_mouse_release(0, &x, &y), 0);
}

TEST_F(HeadlessTest, VirtualClockOnlyMovesWithDelay) {
  EXPECT_EQ(plat_clock_ms(), 0u);
  for (int i = 0; i < 1000; ++i) plat_delay(10);
  EXPECT_EQ(plat_clock_ms(), 10000u);
  plat_headless_reset();
  EXPECT_EQ(plat_clock_ms(), 0u);
}

TEST_F(HeadlessTest, IdlePollingWithPausesKeepsWaiting) {
  // An idle loop: test, pause 10 ms; no key comes for a thousand rounds, and
  // input must not be declared ended meanwhile.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(plat_kbd_test(), 0) << "round " << i;
    plat_delay(10);
  }
}

TEST_F(HeadlessTest, BusyPollingWithNothingQueuedEnds) {
  // With no delay between the tests the virtual clock stands still. A long run of such tests must
  // count as the end of input, or a program that spins waiting for a key would never finish. The
  // limit of a million only keeps a failure from hanging.
  int rounds = 0;
  while (plat_kbd_test() == 0 && rounds < 1000000) ++rounds;
  EXPECT_LT(rounds, 1000000);
  EXPECT_EQ(plat_input_ended(), 1);
}

TEST_F(HeadlessTest, BeepsAreCounted) {
  plat_sound(1000);
  plat_delay(50);
  plat_nosound();
  plat_sound(440);
  plat_nosound();
  // Each plat_sound call counts once, whatever its pitch or length.
  EXPECT_EQ(plat_headless_beeps(), 2);
}

TEST_F(HeadlessTest, CursorShapeState) {
  std::uint8_t s, e;
  plat_cursor_shape_get(&s, &e);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(e, 7);
  struct Case {
    std::uint8_t start, end;
    int shown;
  };
  const Case cases[] = {{6, 7, 1}, {11, 12, 1}, {4, 7, 2}, {8, 12, 2}, {0, 7, 2}, {0x20, 7, 0}, {0x26, 7, 0}};
  for (const Case& c : cases) {
    plat_cursor_shape_set(c.start, c.end);
    plat_cursor_shape_get(&s, &e);
    EXPECT_EQ(s, c.start);
    EXPECT_EQ(e, c.end);
    EXPECT_EQ(plat_cursor_visible_shape(), c.shown) << int(c.start) << ".." << int(c.end);
  }
}

TEST_F(HeadlessTest, KeyboardFlagsReportEnhancedKeyboard) { EXPECT_EQ(plat_kbd_flags3() & 0x10, 0x10); }

TEST(DateTest, FixedDateWinsUntilCleared) {
  plat_set_date(1999, 12, 31);
  int y, m, d;
  plat_local_date(&y, &m, &d);
  EXPECT_EQ(y, 1999);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 31);
  // Zeros take the fixed date away, so the real date follows and only its ranges can be checked.
  // It also keeps 1999 from reaching later tests.
  plat_set_date(0, 0, 0);
  plat_local_date(&y, &m, &d);
  EXPECT_GE(y, 2020);
  EXPECT_GE(m, 1);
  EXPECT_LE(m, 12);
  EXPECT_GE(d, 1);
  EXPECT_LE(d, 31);
}

// ---------------------------------------------------------------------------
// Key script.

TEST_F(HeadlessTest, ScriptTokensGiveTheirKeys) {
  struct Case {
    const char* script;
    std::vector<std::uint16_t> keys;
  };
  const Case cases[] = {
      {"F1 F10 F11 F12", {0x3B00, 0x4400, 0x8500, 0x8600}},
      {"Enter Esc Tab Backspace Space", {0x1C0D, 0x011B, 0x0F09, 0x0E08, 0x3920}},
      {"Up Down Left Right Home End PgUp PgDn Ins Del",
       {0x4800, 0x5000, 0x4B00, 0x4D00, 0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300}},
      {"Ctrl+Home Ctrl+End Ctrl+PgUp Ctrl+PgDn", {0x7700, 0x7500, 0x8400, 0x7600}},
      {"Ctrl+A Ctrl+C Ctrl+Z", {0x1E01, 0x2E03, 0x2C1A}},
      {"Alt+A Alt+M Alt+Z", {0x1E00, 0x3200, 0x2C00}},
      {"a Z 7 ? \"", {}},  // a lone quote opens text: refused below
      {"0x1234 0xE000", {0x1234, 0xE000}},
      {"\"Hi 1\"", {0x2348, 0x1769, 0x3920, 0x0231}},
      {"\"a\\\"b\\\\\"", {0x1E61, 0x2822, 0x3062, 0x2B5C}},
      {"  f1\n\tenter  ", {0x3B00, 0x1C0D}},
  };
  for (const Case& c : cases) {
    // The previous case has left the input ended or its script refused, so each case starts from a
    // fresh backend.
    plat_headless_reset();
    std::string error;
    const int rc = plat_headless_script(c.script, &error);
    // An empty key list marks a script that must be refused.
    if (c.keys.empty()) {
      EXPECT_EQ(rc, 1) << c.script;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.script << ": " << error;
    EXPECT_EQ(drain(), c.keys) << c.script;
  }
  plat_headless_reset();
  // The same tokens without the quote load, so the quote alone caused the refusal above. The error
  // pointer may be null.
  ASSERT_EQ(plat_headless_script("a Z 7 ?", nullptr), 0);
  EXPECT_EQ(drain(), (std::vector<std::uint16_t>{0x1E61, 0x2C5A, 0x0837, 0x353F}));
}

TEST_F(HeadlessTest, BadScriptsAreRefusedWholly) {
  // The mouse positions with 80 and 25 are one past the last column, 79, and the last row, 24.
  // "Left Right Foo" fails only at its third word, so it shows that the two good keys before it
  // are not loaded either.
  const char* bad[] = {"F13", "Ctrl+", "\"open", "Wait:", "Wait:x", "MouseL:1", "MouseL:1,", "MouseR:80,0",
                       "MouseL:0,25", "0x", "0x12345", "0xG1", "Dumpx", "Left Right Foo"};
  for (const char* s : bad) {
    plat_headless_reset();
    // A key queued beforehand must survive the refusal and be the only one read back.
    plat_headless_push_key(0x1E61);
    std::string error;
    EXPECT_EQ(plat_headless_script(s, &error), 1) << s;
    EXPECT_FALSE(error.empty()) << s;
    EXPECT_EQ(drain(), (std::vector<std::uint16_t>{0x1E61})) << s << ": nothing of a bad script is loaded";
  }
}

TEST_F(HeadlessTest, ScriptWaitPassesVirtualTimeWithoutKeys) {
  ASSERT_EQ(plat_headless_script("a Wait:100 b", nullptr), 0);
  EXPECT_EQ(plat_kbd_read(), 0x1E61);
  int idle_rounds = 0;
  while (plat_kbd_test() == 0) {
    plat_delay(10);
    ++idle_rounds;
  }
  // The wait starts at clock 0 and each round adds 10 ms, so ten tests find nothing and the
  // eleventh sees b at 100 ms.
  EXPECT_EQ(idle_rounds, 10);
  EXPECT_EQ(plat_clock_ms(), 100u);
  EXPECT_EQ(plat_kbd_read(), 0x3062);
  // A used-up script reports a key at once, so that a waiting program goes on to read and gets the
  // 0.
  EXPECT_EQ(plat_kbd_test(), 1);
  EXPECT_EQ(plat_kbd_read(), 0) << "the script is used up";
  EXPECT_EQ(plat_input_ended(), 1);
}

TEST_F(HeadlessTest, ScriptWaitPassesAtOnceForABlockingRead) {
  ASSERT_EQ(plat_headless_script("Wait:5000 x", nullptr), 0);
  EXPECT_EQ(plat_kbd_read(), 0x2D78);
  // Nothing else could advance the clock while a read blocks, so the read itself adds the whole
  // wait.
  EXPECT_EQ(plat_clock_ms(), 5000u);
}

TEST_F(HeadlessTest, ScriptItemsWaitForThePreviousOne) {
  ASSERT_EQ(plat_headless_script("MouseL:5,6 a MouseR:79,24", nullptr), 0);
  EXPECT_EQ(plat_kbd_test(), 0) << "the release comes first, the key waits behind it";
  int x, y;
  EXPECT_EQ(plat_mouse_release(1, &x, &y), 0);
  EXPECT_EQ(plat_mouse_release(0, &x, &y), 1);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 48);
  EXPECT_EQ(plat_kbd_test(), 1);
  // Testing does not take the key: a second test still finds it, and the release behind it stays
  // queued.
  EXPECT_EQ(plat_kbd_test(), 1);
  EXPECT_EQ(plat_mouse_release(1, &x, &y), 0) << "the right release waits behind the key";
  EXPECT_EQ(plat_kbd_read(), 0x1E61);
  // With the key gone, this poll passes on the right release and so reports no key; the next one
  // finds the script used up.
  EXPECT_EQ(plat_kbd_test(), 0);
  EXPECT_EQ(plat_mouse_release(1, &x, &y), 1);
  EXPECT_EQ(x, 79 * 8);
  EXPECT_EQ(y, 24 * 8);
  EXPECT_EQ(plat_kbd_test(), 1);
  EXPECT_EQ(plat_kbd_read(), 0);
}

TEST_F(HeadlessTest, ScriptDumpsTheScreenWhenReached) {
  const std::string path = ::testing::TempDir() + "/plat_dump_test.txt";
  // A file left by an earlier run must not be mistaken for this one's output.
  std::remove(path.c_str());
  setenv("ZOL_KEYS", "a Dump b", 1);
  setenv("ZOL_SCREEN_DUMP", path.c_str(), 1);
  ASSERT_EQ(plat_init_auto(), 0);
  // The backend has taken its script and dump path by now; clearing the variables keeps them from
  // later starts.
  unsetenv("ZOL_KEYS");
  unsetenv("ZOL_SCREEN_DUMP");
  EXPECT_EQ(plat_backend(), PLAT_HEADLESS);
  con_cputs("first");
  EXPECT_EQ(plat_kbd_read(), 0x1E61);
  con_cputs(" \xC9");
  EXPECT_EQ(plat_kbd_read(), 0x3062);  // reaching b passes the Dump
  con_gotoxy(1, 2);
  con_cputs("second");
  EXPECT_EQ(plat_kbd_read(), 0);
  plat_shutdown();
  plat_shutdown();  // once only
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string dump = ss.str();
  // Six characters, the box corner and 73 spaces make 80 cells, although the corner takes three
  // bytes in the UTF-8 dump.
  std::string row1 = "first \u2554" + std::string(73, ' ') + "\n";
  std::string blank = std::string(80, ' ') + "\n";
  std::string first_screen = row1;
  for (int r = 1; r < 25; ++r) first_screen += blank;
  std::string final_screen = row1 + "second" + std::string(74, ' ') + "\n";
  for (int r = 2; r < 25; ++r) final_screen += blank;
  // The first screen is the one at the moment the second read passed Dump, so "second" is missing
  // from it. The final screen appears once despite the two shutdowns.
  EXPECT_EQ(dump, first_screen + "----\n" + final_screen + "----\n");
  std::remove(path.c_str());
  // The shutdown above ended the backend that the other tests share, so it is started again.
  plat_init(PLAT_HEADLESS);
}

TEST(KeyNameTest, NamesAndWordsRoundTrip) {
  const char* names[] = {"F1",   "F9",        "F10",       "F11",        "F12",      "Enter",   "Esc",
                         "Tab",  "Backspace", "Space",     "Up",         "Down",     "Left",    "Right",
                         "Home", "End",       "PgUp",      "PgDn",       "Ins",      "Del",     "Ctrl+Home",
                         "Ctrl+End", "Ctrl+PgUp", "Ctrl+PgDn", "Ctrl+A",  "Ctrl+C",   "Ctrl+Z",  "Alt+M",
                         "Alt+A", "Alt+Z",    "Alt+1",     "Alt+0",      "Shift+F1", "Alt+F12"};
  for (const char* n : names) {
    const std::uint16_t w = plat_key_from_name(n);
    ASSERT_NE(w, 0) << n;
    EXPECT_EQ(plat_key_name(w), n);
  }
  EXPECT_EQ(plat_key_from_name("ctrl+pgup"), 0x8400) << "names are matched without regard to case";
  // 0x4500 is a second word for F11. The name leads back to a single word, which is why this one
  // is checked apart from the round trips.
  EXPECT_EQ(plat_key_name(0x4500), "F11");
  EXPECT_EQ(plat_key_name(0x1E61), "'a'");
  EXPECT_EQ(plat_key_name(0x48E0), "Grey Up");
  EXPECT_EQ(plat_key_name(0xE000), "MouseLeft");
  // A word without a name is written in hex, a form that key scripts accept as a token.
  EXPECT_EQ(plat_key_name(0x1234), "0x1234");
  // 0 can stand for an unknown name because no key has that word; a read returns it for the end of
  // input.
  EXPECT_EQ(plat_key_from_name("Nope"), 0);
  EXPECT_EQ(plat_key_from_name(""), 0);
}

}  // namespace
