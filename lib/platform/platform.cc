// Backend selection and the services common to both backends: start and
// shutdown, the BIOS keyboard and mouse driver on the shared input queue, the
// console keyboard, cursor shape, speaker, delay, clock and local date.
//
// The terminal backend (terminal.cc) and the headless backend (headless.cc)
// differ only in where input and time come from and where the screen goes;
// this file asks them through the hooks of plat_internal.h.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "platform/plat_internal.h"

namespace zol::plat {

InputState g_input{{}, {0, 0}, {0, 0}, {0, 0}, false, 0, true, -1};
PlatBackend g_backend = PLAT_HEADLESS;
int g_beeps = 0;

namespace {

bool g_running = false;       // a backend was started and not shut down
bool g_atexit_done = false;
bool g_sounding = false;
std::uint8_t g_cursor_start = 6, g_cursor_end = 7;
int g_fixed_year = 0, g_fixed_month = 0, g_fixed_day = 0;
int g_busy_polls = 0;         // terminal: empty keyboard tests in a row

// Makes pending input visible in g_input without waiting.
void pump_nowait() {
  if (g_backend == PLAT_TERMINAL)
    term_poll_input(0);
  else
    headless_pump(false);
}

// Number of keyboard reads answered with 0 after the end before the program
// is stopped.
constexpr int kReadsAfterEndLimit = 1000;

}  // namespace

void screen_touched() {
  if (g_backend == PLAT_TERMINAL) term_flush(false);
}

void cursor_shape_reset() {
  g_cursor_start = 6;
  g_cursor_end = 7;
}

void beep_once() {
  ++g_beeps;
  if (g_backend == PLAT_TERMINAL) term_bell();
}

}  // namespace zol::plat

using namespace zol::plat;

int plat_init(PlatBackend backend) {
  if (g_running) plat_shutdown();
  if (!g_atexit_done) {
    std::atexit(plat_shutdown);
    g_atexit_done = true;
  }
  g_running = true;
  g_input.ended = false;
  g_input.reads_after_end = 0;
  if (backend == PLAT_TERMINAL) {
    if (term_start()) {
      g_backend = PLAT_TERMINAL;
      return 0;
    }
    g_backend = PLAT_HEADLESS;
    return 1;
  }
  g_backend = PLAT_HEADLESS;
  return 0;
}

int plat_init_auto() {
  const char* keys = std::getenv("ZOL_KEYS");
  const char* keys_file = std::getenv("ZOL_KEYS_FILE");
  if ((!keys || !*keys) && (!keys_file || !*keys_file)) return plat_init(PLAT_TERMINAL);

  plat_init(PLAT_HEADLESS);
  plat_headless_reset();
  std::string script;
  if (keys && *keys) {
    script = keys;
  } else {
    std::FILE* f = std::fopen(keys_file, "rb");
    if (!f) {
      std::fprintf(stderr, "cannot read key script %s\n", keys_file);
      std::exit(2);
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) script.append(buf, n);
    std::fclose(f);
  }
  std::string error;
  if (plat_headless_script(script.c_str(), &error) != 0) {
    std::fprintf(stderr, "key script: %s\n", error.c_str());
    std::exit(2);
  }
  const char* dump = std::getenv("ZOL_SCREEN_DUMP");
  if (dump && *dump) {
    // Refused like a bad script: a run whose screens cannot be kept would
    // otherwise pass for one that showed them.
    std::FILE* f = std::fopen(dump, "ab");
    if (!f) {
      std::fprintf(stderr, "cannot write screen dumps to %s\n", dump);
      std::exit(2);
    }
    std::fclose(f);
    headless_set_dump_file(dump);
  }
  return 0;
}

void plat_shutdown() {
  if (!g_running) return;
  g_running = false;
  if (g_backend == PLAT_TERMINAL) {
    term_stop();
    g_backend = PLAT_HEADLESS;
  } else {
    headless_shutdown();
  }
}

PlatBackend plat_backend() { return g_backend; }

void plat_flush() {
  if (g_backend == PLAT_TERMINAL) term_flush(true);
}

// ---------------------------------------------------------------------------
// Cursor shape.

void plat_cursor_shape_get(std::uint8_t* start, std::uint8_t* end) {
  *start = g_cursor_start;
  *end = g_cursor_end;
}

void plat_cursor_shape_set(std::uint8_t start, std::uint8_t end) {
  g_cursor_start = start;
  g_cursor_end = end;
  screen_touched();
}

int plat_cursor_visible_shape() {
  if (g_cursor_start & 0x20) return 0;
  // Two scan lines or fewer at the bottom (6..7 colour, 11..12 monochrome)
  // is the underline; anything taller, or a shape that wraps, is a block.
  if (g_cursor_end >= g_cursor_start && g_cursor_end - g_cursor_start < 2) return 1;
  return 2;
}

// ---------------------------------------------------------------------------
// Speaker, delay, clock, date.

void plat_sound(unsigned hz) {
  (void)hz;
  ++g_beeps;
  if (!g_sounding && g_backend == PLAT_TERMINAL) term_bell();
  g_sounding = true;
}

void plat_nosound() { g_sounding = false; }

void plat_delay(unsigned ms) {
  if (g_backend == PLAT_TERMINAL) {
    term_flush(true);
    const std::uint64_t until = term_clock() + ms;
    for (;;) {
      const std::uint64_t now = term_clock();
      if (now >= until) break;
      term_poll_input(static_cast<int>(until - now));
    }
    g_busy_polls = 0;
  } else {
    headless_note_delay(ms);
  }
}

std::uint64_t plat_clock_ms() {
  return g_backend == PLAT_TERMINAL ? term_clock() : headless_clock();
}

void plat_local_date(int* year, int* month, int* day) {
  if (g_fixed_year) {
    *year = g_fixed_year;
    *month = g_fixed_month;
    *day = g_fixed_day;
    return;
  }
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  *year = tm.tm_year + 1900;
  *month = tm.tm_mon + 1;
  *day = tm.tm_mday;
}

void plat_set_date(int year, int month, int day) {
  g_fixed_year = year;
  g_fixed_month = month;
  g_fixed_day = day;
}

// ---------------------------------------------------------------------------
// BIOS keyboard.

int plat_kbd_test() {
  if (!g_input.keys.empty()) return 1;
  if (g_input.ended) return 1;
  pump_nowait();
  if (!g_input.keys.empty() || g_input.ended) {
    g_busy_polls = 0;
    return 1;
  }
  if (g_backend == PLAT_TERMINAL) {
    // The program is waiting: show what it drew. A loop that polls without
    // pausing gets short sleeps in poll() after a while, woken by input.
    term_flush(true);
    if (++g_busy_polls > 100) term_poll_input(2);
    return !g_input.keys.empty() || g_input.ended ? 1 : 0;
  }
  headless_empty_poll();
  return g_input.ended ? 1 : 0;
}

std::uint16_t plat_kbd_read() {
  for (;;) {
    if (!g_input.keys.empty()) {
      const std::uint16_t k = g_input.keys.front();
      g_input.keys.pop_front();
      g_busy_polls = 0;
      return k;
    }
    if (g_input.ended) {
      if (++g_input.reads_after_end > kReadsAfterEndLimit) std::exit(3);
      return 0;
    }
    if (g_backend == PLAT_TERMINAL) {
      term_flush(true);
      term_poll_input(-1);
    } else {
      headless_pump(true);
      if (g_input.keys.empty()) g_input.ended = true;
    }
  }
}

std::uint8_t plat_kbd_flags3() { return 0x10; }

int plat_input_ended() { return g_input.ended ? 1 : 0; }

int plat_stdout_is_terminal() { return ::isatty(STDOUT_FILENO) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Console keyboard.

int con_kbhit() {
  if (g_input.pending_scan >= 0) return 1;
  if (g_backend == PLAT_TERMINAL && !g_input.ended) term_poll_input(0);
  return g_input.keys.empty() ? 0 : 1;
}

int con_getch() {
  if (g_input.pending_scan >= 0) {
    const int s = g_input.pending_scan;
    g_input.pending_scan = -1;
    return s;
  }
  const std::uint16_t k = plat_kbd_read();
  const int lo = k & 0xFF;
  if (k != 0 && (lo == 0 || lo == 0xE0)) {
    g_input.pending_scan = k >> 8;
    return 0;
  }
  return lo;
}

// ---------------------------------------------------------------------------
// Mouse driver.

int plat_mouse_reset() {
  if (!g_input.mouse_available) return 0;
  g_input.release_count[0] = g_input.release_count[1] = 0;
  return 2;
}

void plat_mouse_show() {}
void plat_mouse_hide() {}
void plat_mouse_text_cursor(int type, std::uint16_t screen_mask, std::uint16_t cursor_mask) {}

int plat_mouse_release(int button, int* x, int* y) {
  if (button < 0 || button > 1 || !g_input.mouse_available) {
    if (x) *x = 0;
    if (y) *y = 0;
    return 0;
  }
  const int n = g_input.release_count[button];
  g_input.release_count[button] = 0;
  if (x) *x = g_input.release_col[button] * 8;
  if (y) *y = g_input.release_row[button] * 8;
  return n;
}
