// Shared state of the platform layer's own files; nothing outside
// lib/platform/ includes this. It holds the one in-memory screen, the input
// queue that both backends fill (keys and mouse releases), the cursor shape
// and the hooks through which the text services tell the terminal backend that
// cells changed.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/platform.h"

namespace zol::plat {

// The screen: cells[row][col] from 0; the window corners are screen
// coordinates from 1 (inclusive); the cursor is window-relative from 1.
struct ScreenState {
  std::uint8_t ch[SCREEN_HEIGHT][SCREEN_WIDTH];
  std::uint8_t at[SCREEN_HEIGHT][SCREEN_WIDTH];
  int win_left, win_top, win_right, win_bottom;
  std::uint8_t attr;
  int cur_x, cur_y;
};
extern ScreenState g_screen;

// Input common to both backends. Keys wait in order; mouse releases are
// counted per button (0 left, 1 right) with the cell of the last one.
struct InputState {
  std::deque<std::uint16_t> keys;
  int release_count[2];
  int release_col[2], release_row[2];
  bool ended;               // input has ended (hang-up, EOF, script done)
  int reads_after_end;      // plat_kbd_read calls answered with 0
  bool mouse_available;     // mouse reporting can be had
  int pending_scan;         // con_getch: scan code still to deliver, or -1
};
extern InputState g_input;

extern PlatBackend g_backend;
extern int g_beeps;

// Called after any change of cells or of the cursor: the terminal backend
// marks the frame dirty and flushes when the last frame is older than its
// frame interval. Cheap when headless.
void screen_touched();

// Sounds the bell once (BEL of con_putch, plat_sound).
void beep_once();

// Back to the start-up cursor shape (scan lines 6..7); for test resets.
void cursor_shape_reset();

// Headless backend (headless.cc).
void headless_reset_all();
// Moves the next script item into the input queue when the queue is empty.
// `blocking` is true for a read that must not return without a key: Wait
// items then pass their time at once.
void headless_pump(bool blocking);
// A poll found nothing (plat_kbd_test / plat_mouse_release without a key or
// release): after many such polls with no time passing the wait is taken as
// over.
void headless_empty_poll();
void headless_note_delay(unsigned ms);
std::uint64_t headless_clock();
void headless_shutdown();  // writes the final dump when one is set up
bool headless_set_dump_file(const char* path);

// Terminal backend (terminal.cc).
bool term_start();           // false when no terminal can be had
void term_stop();
void term_flush(bool force);
// Reads input, waiting at most timeout_ms (-1: until something arrives).
// Decoded keys and releases go into g_input; end of input sets ended.
void term_poll_input(int timeout_ms);
std::uint64_t term_clock();
void term_bell();

// Key words of characters: the US-layout scan code for a CP437 byte (the
// scan code of the key that types it), 0 for bytes no key types directly.
std::uint8_t us_scan_code(std::uint8_t ch);
// The BIOS word a character byte arrives as: Enter 0x1C0D, Tab 0x0F09,
// Backspace 0x0E08 (for 0x08 and 0x7F), Escape 0x011B, Ctrl+letters with
// the letter's scan code, other bytes with their scan code (0 if none).
std::uint16_t key_word_for_char(std::uint8_t ch);

// The CP437 byte of a Unicode character, or -1 when the code page lacks it
// (control characters below 0x20 included).
int unicode_to_cp437(char32_t u);

}  // namespace zol::plat
