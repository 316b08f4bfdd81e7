// Keyboard and mouse input: the one wait for the user.
//
// input_get_key reads BIOS keyboard words (scan code in the high byte,
// character in the low byte; a low byte of 0 marks an extended key), turns
// mouse button releases into KEY_MOUSE_LEFT / KEY_MOUSE_RIGHT, and, while
// nothing happens and an idle callback is installed, calls it every 10 ms
// with the wait count; a non-zero result ends the wait. It also remaps the
// enhanced keyboard's codes, runs the key hook, and lets one key switch mouse
// use on and off. The BIOS and mouse services are the platform's plat_kbd_*
// and plat_mouse_* functions.
//
// Character keys are recognised by the low byte alone: the KEY_ESC, KEY_ENTER,
// KEY_BACKSPACE, KEY_CTRL_C, KEY_SPACE and KEY_TAB constants are low-byte values, to be
// compared with (key & 0xFF). Extended keys and events are whole words.
#pragma once

#include <cstdint>

constexpr std::uint16_t KEY_ESC = 0x1B;        // low byte
constexpr std::uint16_t KEY_ENTER = 0x0D;      // low byte
constexpr std::uint16_t KEY_BACKSPACE = 0x08;  // low byte
constexpr std::uint16_t KEY_CTRL_C = 0x03;     // low byte
constexpr std::uint16_t KEY_SPACE = 0x20;      // low byte
constexpr std::uint16_t KEY_TAB = 0x09;        // low byte
constexpr std::uint16_t KEY_SHIFT_TAB = 0x0F00;

constexpr std::uint16_t KEY_F1 = 0x3B00;
constexpr std::uint16_t KEY_F2 = 0x3C00;
constexpr std::uint16_t KEY_F3 = 0x3D00;
constexpr std::uint16_t KEY_F4 = 0x3E00;
constexpr std::uint16_t KEY_F5 = 0x3F00;
constexpr std::uint16_t KEY_F6 = 0x4000;
constexpr std::uint16_t KEY_F7 = 0x4100;
constexpr std::uint16_t KEY_F8 = 0x4200;
constexpr std::uint16_t KEY_F9 = 0x4300;
constexpr std::uint16_t KEY_F10 = 0x4400;
constexpr std::uint16_t KEY_F11 = 0x4500;  // after remapping 0x8500
constexpr std::uint16_t KEY_F12 = 0x4600;  // after remapping 0x8600
constexpr std::uint16_t KEY_HOME = 0x4700;
constexpr std::uint16_t KEY_UP = 0x4800;
constexpr std::uint16_t KEY_PGUP = 0x4900;
constexpr std::uint16_t KEY_LEFT = 0x4B00;
constexpr std::uint16_t KEY_RIGHT = 0x4D00;
constexpr std::uint16_t KEY_END = 0x4F00;
constexpr std::uint16_t KEY_DOWN = 0x5000;
constexpr std::uint16_t KEY_PGDN = 0x5100;
constexpr std::uint16_t KEY_INS = 0x5200;
constexpr std::uint16_t KEY_DEL = 0x5300;
constexpr std::uint16_t KEY_CTRL_END = 0x7500;
constexpr std::uint16_t KEY_CTRL_PGDN = 0x7600;
constexpr std::uint16_t KEY_CTRL_HOME = 0x7700;
constexpr std::uint16_t KEY_CTRL_PGUP = 0x8400;
constexpr std::uint16_t KEY_ALT_M = 0x3200;  // default mouse toggle key

// Input events (low byte 0), not keys.
constexpr std::uint16_t KEY_MOUSE_LEFT = 0xE000;   // left button released
constexpr std::uint16_t KEY_MOUSE_RIGHT = 0xE100;  // right button released
constexpr std::uint16_t KEY_HOOK_1 = 0xE200;       // key hook claimed a key, result 1
constexpr std::uint16_t KEY_HOOK_2 = 0xE300;       // key hook claimed a key, result 2

// Called while waiting with the wait count (1, 2, 3, ... in one wait, one
// call per 10 ms). 0 lets the wait go on; any other value ends it and becomes
// the result of input_get_key (normally a key code).
using IdleCallback = int (*)(std::uint32_t count);

// Called on every key read with a pointer to the key, which it may rewrite.
// Result 1 or 2 claims the key (input_get_key then gives KEY_HOOK_1 or
// KEY_HOOK_2 and input_hooked_key the key as read); any other lets it through.
using KeyHook = int (*)(std::uint16_t* key);

// Waits for a key, or, when use_mouse is non-zero and the mouse is in use, for
// a key or a mouse button release, calling the idle callback while waiting.
// Returns a key code, KEY_MOUSE_LEFT, KEY_MOUSE_RIGHT, KEY_HOOK_1, KEY_HOOK_2,
// or a non-zero idle-callback result (cut to 16 bits). Returns 0 once the
// input has ended (terminal hang-up, end of a key script).
std::uint16_t input_get_key(int use_mouse);

// Installs (or, with nullptr, removes) the idle callback. Returns 0.
int input_set_idle(IdleCallback cb);
// Installs (or, with nullptr, removes) the key hook. Returns 0.
int input_set_key_hook(KeyHook hook);
// The key that the hook last claimed.
std::uint16_t input_hooked_key();
// Makes key the mouse toggle key (default KEY_ALT_M); returns it.
std::uint16_t input_set_mouse_key(std::uint16_t key);
// Mode 0 off, 1 on, 2 toggle. Returns 1 when no mouse driver is known to be
// present (also before the first input_get_key has run detection), else 0.
// The change takes effect at the next wait.
int input_mouse_enable(int mode);
// Cell (column, row, counted from 0) of the last release that ended a wait.
void input_mouse_pos(int* col, int* row);

// BIOS keyboard service: 0x00/0x10 read a key (waiting; then the 0xE0 clear
// on 0x10, the hook, the F11/F12 remap and the toggle test), 0x01/0x11 return
// 1 if a key is waiting, else 0. Other functions give 0.
std::uint16_t input_bios_key(int fn);
// Sets the last function key from the keyboard status byte: 0x46 on an
// enhanced keyboard, else 0x44.
void input_kbd_detect();
// The last function key's scan code (0x44 or 0x46) and the read function in
// use (-1 until detected, 0x00 or 0x10).
int input_last_fkey();
int input_read_function();

// Returns every item of the input state to its start-up value (no detection
// done, no callback, no hook, toggle key KEY_ALT_M). For tests.
void input_reset();
