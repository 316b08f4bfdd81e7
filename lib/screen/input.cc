// Keyboard and mouse input: the wait for a key or a mouse button release,
// with the idle callback, the key hook, enhanced-keyboard remapping and the
// mouse toggle key.
//
// Owns the input state of the program (mouse flags, keyboard read function,
// last function key, idle callback and wait count, key hook and hooked key,
// toggle key, position of the last release). The BIOS keyboard (16h) and
// mouse driver (33h) services are the platform's plat_kbd_* and plat_mouse_*
// functions. When the input has ended every wait returns 0 at once.
#include "input.h"

#include "platform/platform.h"

namespace {

// Mouse flag bits.
constexpr std::uint8_t kMouseInUse = 0x01;
constexpr std::uint8_t kMousePresent = 0x02;
constexpr std::uint8_t kMouseDetected = 0x04;

// BIOS keyboard functions.
constexpr int kBiosRead = 0x00;
constexpr int kBiosTest = 0x01;
constexpr int kBiosReadEnhanced = 0x10;
constexpr int kBiosTestEnhanced = 0x11;

// Text pointer masks: the cell under the pointer keeps its character, loses
// blink and intensity and shows both colours inverted.
constexpr std::uint16_t kPointerScreenMask = 0x77FF;
constexpr std::uint16_t kPointerCursorMask = 0x7700;

constexpr unsigned kIdleTickMs = 10;

struct InputState {
  std::uint8_t mouse_flags = 0;
  std::uint8_t mouse_reset = 0;
  std::int16_t read_fn = -1;
  std::uint16_t last_fkey = 0x44;
  IdleCallback idle = nullptr;
  std::uint32_t wait_count = 0;
  KeyHook hook = nullptr;
  std::uint16_t hooked_key = 0;
  std::uint16_t toggle_key = KEY_ALT_M;
  int mouse_col = 0;
  int mouse_row = 0;
};

InputState g_in;

std::uint16_t keyboard_wait();
std::uint16_t mouse_wait();
int mouse_released(int button);

// Keyboard only: blocks in the read without an idle callback, otherwise
// tests for a key every 10 ms and calls the callback between tests.
std::uint16_t keyboard_wait() {
  int read_fn = g_in.read_fn;
  if (g_in.idle == nullptr) {
    g_in.wait_count = 0;
    return input_bios_key(read_fn);
  }
  for (;;) {
    if (plat_input_ended()) {
      // The read gives 0 and counts towards the platform's limit of reads
      // past the end, so a caller that keeps waiting is ended, not spun.
      g_in.wait_count = 0;
      return plat_kbd_read();
    }
    if (input_bios_key(read_fn + 1)) {
      g_in.wait_count = 0;
      return input_bios_key(read_fn);
    }
    plat_delay(kIdleTickMs);
    ++g_in.wait_count;
    int r = g_in.idle(g_in.wait_count);
    if (r != 0) {
      g_in.wait_count = 0;
      return static_cast<std::uint16_t>(r);
    }
  }
}

// Release count of one button since the last ask; stores the cell of the
// last release when there was one.
int mouse_released(int button) {
  int px = 0, py = 0;
  int n = plat_mouse_release(button, &px, &py);
  if (n != 0) {
    g_in.mouse_col = px / 8;
    g_in.mouse_row = py / 8;
  }
  return n;
}

// Keys and button releases: a waiting key wins over a left release, a left
// release over a right one. The pointer is shown only during this wait.
std::uint16_t mouse_wait() {
  if (!g_in.mouse_reset) {
    plat_mouse_reset();
    g_in.mouse_reset = 1;
  }
  plat_mouse_text_cursor(0, kPointerScreenMask, kPointerCursorMask);
  plat_mouse_show();
  int ignore_x, ignore_y;
  plat_mouse_release(0, &ignore_x, &ignore_y);
  plat_mouse_release(1, &ignore_x, &ignore_y);
  int read_fn = g_in.read_fn;
  for (;;) {
    if (plat_input_ended()) {
      plat_mouse_hide();
      g_in.wait_count = 0;
      return plat_kbd_read();  // 0, counted as above
    }
    if (input_bios_key(read_fn + 1)) {
      std::uint16_t key = input_bios_key(read_fn);
      plat_mouse_hide();
      g_in.wait_count = 0;
      return key;
    }
    if (mouse_released(0)) {
      plat_mouse_hide();
      g_in.wait_count = 0;
      return KEY_MOUSE_LEFT;
    }
    if (mouse_released(1)) {
      plat_mouse_hide();
      g_in.wait_count = 0;
      return KEY_MOUSE_RIGHT;
    }
    if (g_in.idle == nullptr) continue;
    plat_delay(kIdleTickMs);
    ++g_in.wait_count;
    int r = g_in.idle(g_in.wait_count);
    if (r != 0) {
      plat_mouse_hide();
      g_in.wait_count = 0;
      return static_cast<std::uint16_t>(r);
    }
  }
}

}  // namespace

std::uint16_t input_get_key(int use_mouse) {
  if (!(g_in.mouse_flags & kMouseDetected)) {
    if (plat_mouse_reset() != 0)
      g_in.mouse_flags = kMouseInUse | kMousePresent | kMouseDetected;
    else
      g_in.mouse_flags = kMouseDetected;
  }
  while (g_in.read_fn == -1) {
    input_kbd_detect();
    g_in.read_fn = g_in.last_fkey > 0x44 ? kBiosReadEnhanced : kBiosRead;
  }
  if (use_mouse == 0 || !(g_in.mouse_flags & kMouseInUse)) return keyboard_wait();
  return mouse_wait();
}

std::uint16_t input_bios_key(int fn) {
  if (fn == kBiosTest || fn == kBiosTestEnhanced) return plat_kbd_test() ? 1 : 0;
  if (fn != kBiosRead && fn != kBiosReadEnhanced) return 0;

  std::uint16_t key = plat_kbd_read();
  if (key == 0 && plat_input_ended()) return 0;
  // Keys of the enhanced keyboard's separate cursor block carry 0xE0 in the
  // low byte; clearing it gives them the codes of their keypad twins.
  if (fn == kBiosReadEnhanced && (key & 0xFF) == 0xE0) key &= 0xFF00;

  if (g_in.hook != nullptr) {
    std::uint16_t rewritten = key;
    int r = g_in.hook(&rewritten);
    if (r == 1 || r == 2) {
      g_in.hooked_key = key;
      return r == 1 ? KEY_HOOK_1 : KEY_HOOK_2;
    }
    key = rewritten;
  }

  if (key == 0x8500) return KEY_F11;
  if (key == 0x8600) return KEY_F12;
  if (key == g_in.toggle_key) input_mouse_enable(2);
  return key;
}

void input_kbd_detect() { g_in.last_fkey = (plat_kbd_flags3() & 0x10) ? 0x46 : 0x44; }

int input_set_idle(IdleCallback cb) {
  g_in.idle = cb;
  return 0;
}

int input_set_key_hook(KeyHook hook) {
  g_in.hook = hook;
  return 0;
}

std::uint16_t input_hooked_key() { return g_in.hooked_key; }

std::uint16_t input_set_mouse_key(std::uint16_t key) {
  g_in.toggle_key = key;
  return key;
}

int input_mouse_enable(int mode) {
  if (!(g_in.mouse_flags & kMousePresent)) return 1;
  if (mode == 2)
    g_in.mouse_flags ^= kMouseInUse;
  else
    g_in.mouse_flags = static_cast<std::uint8_t>((g_in.mouse_flags & ~kMouseInUse) | (mode & 1));
  return 0;
}

void input_mouse_pos(int* col, int* row) {
  if (col != nullptr) *col = g_in.mouse_col;
  if (row != nullptr) *row = g_in.mouse_row;
}

int input_last_fkey() { return g_in.last_fkey; }
int input_read_function() { return g_in.read_fn; }

void input_reset() { g_in = InputState{}; }
