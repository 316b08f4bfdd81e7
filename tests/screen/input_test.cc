// The input wait on the headless backend: key remapping, detection, the idle
// rhythm and count, the key hook, the mouse toggle key, the checking order of
// a mouse wait and the end of input.
#include "screen/input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace {

// Idle callback under test control: records every count it is given and
// returns `idle_result` once the count reaches `idle_stop_at`; at count
// `idle_push_at` it queues `idle_push_key` (a key typed during the wait).
std::vector<std::uint32_t> idle_counts;
std::uint32_t idle_stop_at = 0;
int idle_result = 0;
std::uint32_t idle_push_at = 0;
std::uint16_t idle_push_key = 0;

int test_idle(std::uint32_t count) {
  idle_counts.push_back(count);
  if (count == idle_push_at) plat_headless_push_key(idle_push_key);
  if (idle_stop_at != 0 && count >= idle_stop_at) return idle_result;
  return 0;
}

// Installs the test callback, ending the wait with `result` at its n-th call.
void idle_ends_at(std::uint32_t n, int result) {
  idle_stop_at = n;
  idle_result = result;
  input_set_idle(test_idle);
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
    input_reset();
    idle_counts.clear();
    idle_stop_at = 0;
    idle_result = 0;
    idle_push_at = 0;
    idle_push_key = 0;
  }
  void TearDown() override { input_reset(); }
};

TEST_F(InputTest, KeysAsTheCallerSeesThem) {
  struct Case {
    std::uint16_t raw, want;
  } cases[] = {
      {0x8500, KEY_F11},  // enhanced F11
      {0x8600, KEY_F12},  // enhanced F12
      {0x48E0, KEY_UP},   // grey cursor-block Up
      {0x53E0, KEY_DEL},  // grey Del
      {0x1E61, 0x1E61},   // 'a'
      {0x011B, 0x011B},   // Esc
      {0x3B00, KEY_F1},  {0x7700, KEY_CTRL_HOME}, {0x8400, KEY_CTRL_PGUP},
  };
  for (int use_mouse : {0, 1}) {
    for (const Case& c : cases) {
      plat_headless_push_key(c.raw);
      EXPECT_EQ(input_get_key(use_mouse), c.want) << std::hex << c.raw << " mouse " << use_mouse;
    }
  }
}

TEST_F(InputTest, DetectionRunsInFirstWait) {
  EXPECT_EQ(input_read_function(), -1);
  EXPECT_EQ(input_last_fkey(), 0x44);
  // Before detection no driver is known: 1, and nothing changes.
  EXPECT_EQ(input_mouse_enable(0), 1);
  plat_headless_push_key(0x1E61);
  input_get_key(1);
  EXPECT_EQ(input_read_function(), 0x10);
  EXPECT_EQ(input_last_fkey(), 0x46);
  EXPECT_EQ(input_mouse_enable(1), 0);
  // Mouse use was on all along: a release ends the next mouse wait.
  plat_headless_push_release(0, 3, 4);
  EXPECT_EQ(input_get_key(1), KEY_MOUSE_LEFT);
}

TEST_F(InputTest, IdleCountRunsFromOneEveryTenMilliseconds) {
  for (int use_mouse : {0, 1}) {
    SCOPED_TRACE(use_mouse);
    idle_counts.clear();
    idle_ends_at(1000, KEY_ESC);
    std::uint64_t t0 = plat_clock_ms();
    EXPECT_EQ(input_get_key(use_mouse), KEY_ESC);
    EXPECT_EQ(plat_clock_ms() - t0, 10000u);
    ASSERT_EQ(idle_counts.size(), 1000u);
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(idle_counts[i], i + 1);

    // The next wait counts from 1 again.
    idle_counts.clear();
    idle_ends_at(3, KEY_F5);
    EXPECT_EQ(input_get_key(use_mouse), KEY_F5);
    EXPECT_EQ(idle_counts, (std::vector<std::uint32_t>{1, 2, 3}));
  }
}

TEST_F(InputTest, KeyArrivingDuringIdleEndsWaitAndResetsCount) {
  for (int use_mouse : {0, 1}) {
    SCOPED_TRACE(use_mouse);
    idle_counts.clear();
    idle_stop_at = 0;
    idle_push_at = 5;
    idle_push_key = 0x1F73;  // 's'
    input_set_idle(test_idle);
    EXPECT_EQ(input_get_key(use_mouse), 0x1F73);
    EXPECT_EQ(idle_counts.size(), 5u);
    idle_counts.clear();
    idle_push_at = 0;
    idle_ends_at(1, 0x2D78);
    EXPECT_EQ(input_get_key(use_mouse), 0x2D78);
    EXPECT_EQ(idle_counts, (std::vector<std::uint32_t>{1}));
  }
}

TEST_F(InputTest, WaitingKeyIsTakenWithoutCallingIdle) {
  idle_ends_at(1, KEY_ESC);
  plat_headless_push_key(KEY_F3);
  EXPECT_EQ(input_get_key(0), KEY_F3);
  plat_headless_push_key(KEY_F4);
  EXPECT_EQ(input_get_key(1), KEY_F4);
  EXPECT_TRUE(idle_counts.empty());
}

// Key hook under test control.
enum class HookMode { Claim1, Claim2, Rewrite, RewriteAndClaim1, Pass3 };
HookMode hook_mode;
std::uint16_t hook_rewrite_to;
std::vector<std::uint16_t> hook_seen;

int test_hook(std::uint16_t* key) {
  hook_seen.push_back(*key);
  switch (hook_mode) {
    case HookMode::Claim1:
      return 1;
    case HookMode::Claim2:
      return 2;
    case HookMode::Rewrite:
      *key = hook_rewrite_to;
      return 0;
    case HookMode::RewriteAndClaim1:
      *key = hook_rewrite_to;
      return 1;
    case HookMode::Pass3:
      return 3;
  }
  return 0;
}

TEST_F(InputTest, KeyHookResults) {
  struct Case {
    const char* name;
    HookMode mode;
    std::uint16_t rewrite_to, raw, seen, want, hooked;
  } cases[] = {
      {"claim 2", HookMode::Claim2, 0, 0x1F00, 0x1F00, KEY_HOOK_2, 0x1F00},
      {"claim 1", HookMode::Claim1, 0, 0x3C00, 0x3C00, KEY_HOOK_1, 0x3C00},
      {"claim keeps key as read", HookMode::RewriteAndClaim1, 0x1234, 0x2E63, 0x2E63, KEY_HOOK_1,
       0x2E63},
      {"hook sees cleared 0xE0", HookMode::Claim2, 0, 0x47E0, 0x4700, KEY_HOOK_2, 0x4700},
      {"rewrite passes", HookMode::Rewrite, 0x2064, 0x1E61, 0x1E61, 0x2064, 0},
      {"rewrite then remap", HookMode::Rewrite, 0x8600, 0x1E61, 0x1E61, KEY_F12, 0},
      {"other result passes", HookMode::Pass3, 0, 0x8500, 0x8500, KEY_F11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_reset();
    hook_seen.clear();
    hook_mode = c.mode;
    hook_rewrite_to = c.rewrite_to;
    input_set_key_hook(test_hook);
    plat_headless_push_key(c.raw);
    EXPECT_EQ(input_get_key(1), c.want);
    EXPECT_EQ(hook_seen, std::vector<std::uint16_t>{c.seen});
    EXPECT_EQ(input_hooked_key(), c.hooked);
  }
  input_set_key_hook(nullptr);
  plat_headless_push_key(0x1F00);
  EXPECT_EQ(input_get_key(1), 0x1F00);
}

// Whether a mouse wait sees a release: pushes one, and an idle callback ends
// the wait with Esc at its first call if the release is not taken.
bool mouse_wait_sees_release() {
  idle_ends_at(1, KEY_ESC);
  plat_headless_push_release(0, 1, 1);
  std::uint16_t k = input_get_key(1);
  input_set_idle(nullptr);
  return k == KEY_MOUSE_LEFT;
}

TEST_F(InputTest, ToggleKeySwitchesMouseAndIsReturned) {
  plat_headless_push_key(KEY_ALT_M);
  EXPECT_EQ(input_get_key(1), KEY_ALT_M);
  EXPECT_FALSE(mouse_wait_sees_release());
  plat_headless_push_key(KEY_ALT_M);
  EXPECT_EQ(input_get_key(0), KEY_ALT_M);  // toggles in a keyboard-only wait too
  EXPECT_TRUE(mouse_wait_sees_release());

  // Another toggle key; Alt+M no longer toggles.
  EXPECT_EQ(input_set_mouse_key(KEY_F2), KEY_F2);
  plat_headless_push_key(KEY_ALT_M);
  EXPECT_EQ(input_get_key(1), KEY_ALT_M);
  EXPECT_TRUE(mouse_wait_sees_release());
  plat_headless_push_key(KEY_F2);
  EXPECT_EQ(input_get_key(1), KEY_F2);
  EXPECT_FALSE(mouse_wait_sees_release());
}

TEST_F(InputTest, RemappedF11ReturnsBeforeToggleTest) {
  input_set_mouse_key(KEY_F11);
  plat_headless_push_key(0x8500);
  EXPECT_EQ(input_get_key(1), KEY_F11);
  EXPECT_TRUE(mouse_wait_sees_release());
  // The keypad code itself does toggle.
  plat_headless_push_key(KEY_F11);
  EXPECT_EQ(input_get_key(1), KEY_F11);
  EXPECT_FALSE(mouse_wait_sees_release());
}

TEST_F(InputTest, MouseEnableModes) {
  plat_headless_push_key(0x1E61);
  input_get_key(1);  // detection
  struct Step {
    int mode;
    bool in_use;
  } steps[] = {{0, false}, {0, false}, {1, true}, {2, false}, {2, true}, {3, true}, {4, false}};
  for (const Step& s : steps) {
    EXPECT_EQ(input_mouse_enable(s.mode), 0);
    EXPECT_EQ(mouse_wait_sees_release(), s.in_use) << "mode " << s.mode;
  }
}

TEST_F(InputTest, MouseWaitCheckingOrder) {
  struct Case {
    bool key, left, right;
    std::uint16_t want;
  } cases[] = {
      {true, true, true, 0x1E61},
      {true, false, true, 0x1E61},
      {false, true, true, KEY_MOUSE_LEFT},
      {false, false, true, KEY_MOUSE_RIGHT},
  };
  for (const Case& c : cases) {
    if (c.key) plat_headless_push_key(0x1E61);
    if (c.left) plat_headless_push_release(0, 10, 11);
    if (c.right) plat_headless_push_release(1, 20, 21);
    EXPECT_EQ(input_get_key(1), c.want) << c.key << c.left << c.right;
    plat_headless_reset();  // drop what this case left over
  }
}

TEST_F(InputTest, ReleasesBeforeMouseWaitAreStale) {
  plat_headless_push_key(0x1E61);
  input_get_key(1);  // detection: the mouse is in use
  // The releases reach the driver during a keyboard-only wait, which does not
  // look at them; the mouse wait that follows clears them first.
  plat_headless_push_release(0, 1, 1);
  plat_headless_push_release(1, 1, 1);
  idle_ends_at(1, KEY_F6);
  EXPECT_EQ(input_get_key(0), KEY_F6);
  idle_ends_at(1, KEY_F7);
  EXPECT_EQ(input_get_key(1), KEY_F7);
}

TEST_F(InputTest, MousePositionIsCellOfRelease) {
  struct Case {
    int button, col, row;
    std::uint16_t want;
  } cases[] = {
      {0, 79, 24, KEY_MOUSE_LEFT},
      {1, 0, 0, KEY_MOUSE_RIGHT},
      {0, 40, 12, KEY_MOUSE_LEFT},
  };
  for (const Case& c : cases) {
    plat_headless_push_release(c.button, c.col, c.row);
    EXPECT_EQ(input_get_key(1), c.want);
    int col = -1, row = -1;
    input_mouse_pos(&col, &row);
    EXPECT_EQ(col, c.col);
    EXPECT_EQ(row, c.row);
  }
  // A key does not change the position.
  plat_headless_push_key(0x1E61);
  input_get_key(1);
  int col, row;
  input_mouse_pos(&col, &row);
  EXPECT_EQ(col, 40);
  EXPECT_EQ(row, 12);
}

TEST_F(InputTest, KeyboardOnlyWaitNeverGivesMouseEvents) {
  plat_headless_push_key(0x1E61);
  input_get_key(1);  // detection: the mouse is in use
  plat_headless_push_release(0, 1, 1);
  plat_headless_push_release(1, 1, 1);
  idle_ends_at(3, KEY_ESC);
  EXPECT_EQ(input_get_key(0), KEY_ESC);
  EXPECT_EQ(idle_counts.size(), 3u);
}

TEST_F(InputTest, WithoutMouseDriverKeyboardOnly) {
  plat_headless_set_mouse(0);
  plat_headless_push_key(0x1E61);
  EXPECT_EQ(input_get_key(1), 0x1E61);
  EXPECT_EQ(input_mouse_enable(1), 1);
  EXPECT_EQ(input_mouse_enable(2), 1);
  EXPECT_FALSE(mouse_wait_sees_release());
}

TEST_F(InputTest, EndedInputReturnsZeroAtOnce) {
  for (int use_mouse : {0, 1}) {
    EXPECT_EQ(input_get_key(use_mouse), 0);  // empty queue: input ends
    EXPECT_TRUE(plat_input_ended());
  }
  idle_ends_at(0, 0);  // never ends the wait by itself
  std::uint64_t t0 = plat_clock_ms();
  for (int use_mouse : {0, 1}) EXPECT_EQ(input_get_key(use_mouse), 0);
  EXPECT_TRUE(idle_counts.empty());
  EXPECT_EQ(plat_clock_ms(), t0);
}

// A caller that ignores the 0 and waits again, with or without an idle
// callback, with or without the mouse, is ended instead of spinning.
TEST_F(InputTest, WaitingOnAfterTheEndEndsTheProgram) {
  for (int use_mouse : {0, 1}) {
    for (bool idle : {false, true}) {
      EXPECT_EXIT(
          {
            if (idle) idle_ends_at(0, 0);
            for (;;) input_get_key(use_mouse);
          },
          ::testing::ExitedWithCode(3), "")
          << "use_mouse " << use_mouse << " idle " << idle;
    }
  }
}

TEST_F(InputTest, BiosKeyTestAndRead) {
  EXPECT_EQ(input_bios_key(0x11), 0);
  plat_headless_push_key(0x48E0);
  EXPECT_EQ(input_bios_key(0x01), 1);
  EXPECT_EQ(input_bios_key(0x11), 1);       // the key stays queued
  EXPECT_EQ(input_bios_key(0x00), 0x48E0);  // function 0 keeps the low byte
  plat_headless_push_key(0x48E0);
  EXPECT_EQ(input_bios_key(0x10), KEY_UP);
}

}  // namespace
