// The platform layer: everything the library needs from the machine, and the
// only code that touches the terminal, the clock or the speaker.
//
// It stands in for the PC console text library, the BIOS video and keyboard
// services and the mouse driver:
//   - an 80x25 in-memory screen of cells (a code page 437 byte and a PC
//     attribute each) is the single truth of what is shown; the con_* text
//     services below work on it;
//   - a backend shows it: the terminal backend (raw terminal, own writer) or
//     the headless backend (no terminal; keys from a queue or a script, a
//     virtual clock, the screen readable as text and attributes);
//   - plat_kbd_* and plat_mouse_* give keys as BIOS keyboard words and mouse
//     button releases as the mouse driver reports them.
// Host file services live in hostfile.h.
//
// Coordinates: screen columns and rows count from 1 at the top left; the
// cursor is relative to the current window; mouse positions are in pixels of
// an 8x8 character cell (column * 8, row * 8), as the mouse driver gives them.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Backends.

enum PlatBackend {
  PLAT_HEADLESS = 0,  // no terminal; tests and scripted runs
  PLAT_TERMINAL = 1,  // the controlling terminal in raw mode
};

// Starts the platform. PLAT_TERMINAL puts the terminal in raw mode, switches
// to the alternate screen and installs the restore-on-exit guards; it falls
// back to headless (and returns 1) when there is no terminal. Calling it
// again while running first shuts the current backend down.
// Settings read by the terminal backend: ZOL_BLINK=bright shows the blink bit
// as a bright background instead of blinking; ZOL_MOUSE=0 turns mouse
// reporting off (it is off anyway for TERM=linux and TERM=dumb).
// Returns 0 on success, 1 when the terminal could not be had.
int plat_init(PlatBackend backend);

// Starts the backend a program should use: headless when the environment
// variable ZOL_KEYS or ZOL_KEYS_FILE holds a key script (the script is loaded,
// and ZOL_SCREEN_DUMP names a file that receives the screen as text at every
// "Dump" token of the script and at shutdown), the terminal otherwise.
// A script that cannot be read or is refused, or a dump file that cannot be
// written, ends the program with status 2 and a line on standard error.
// Returns as plat_init.
int plat_init_auto();

// Restores the terminal (or writes the final headless dump). Safe to call more
// than once and from exit paths; plat_init installs it with atexit.
void plat_shutdown();

PlatBackend plat_backend();

// Sets the function run when a stop request arrives: a signal whose default
// action ends the process and that a user, another program or the kernel
// sends to end it (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
// SIGUSR2, SIGIO, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT and
// the real-time signals). The terminal is restored first when it is in use,
// then `hook(sig)` runs, then the signal's default action follows unless the
// hook ended the process itself (_exit). The faults (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGABRT, SIGSYS) only restore the terminal: the hook does
// not run for them. The hook runs in a signal handler, with the other signals
// blocked, and must be async-signal-safe. Setting a hook installs the
// handlers whatever the backend, so a program without a screen gets it too,
// and they stay after the terminal backend stops; a signal the program was
// started with ignored stays ignored, and one it has a handler of its own for
// keeps that handler. nullptr takes the hook away (the handlers stay, doing
// only the restore).
using PlatExitHook = void (*)(int sig);
void plat_set_exit_hook(PlatExitHook hook);


// 1 when standard output is a terminal (a batch program then draws its
// screen; otherwise it writes plain progress lines), else 0.
int plat_stdout_is_terminal();

// Draws pending changes now (terminal backend; a no-op when headless). The
// platform also flushes by itself whenever it waits for input and, while the
// program works, at most every few tens of milliseconds.
void plat_flush();

// ---------------------------------------------------------------------------
// Console text services on the in-memory screen.

constexpr int SCREEN_WIDTH = 80;
constexpr int SCREEN_HEIGHT = 25;

struct ConInfo {
  std::uint8_t winleft, wintop, winright, winbottom;  // current window, screen coords
  std::uint8_t attribute;                              // current ColorAttr
  std::uint8_t screenwidth, screenheight;              // 80, 25
  std::uint8_t curx, cury;                             // cursor, window-relative from 1
};

void con_get_info(ConInfo* info);
// Sets the current window; a window not wholly on the screen or with
// right < left or bottom < top is ignored. The cursor goes to (1, 1).
void con_window(int left, int top, int right, int bottom);
void con_set_attr(std::uint8_t attr);
std::uint8_t con_get_attr();
// Cursor, window-relative from 1; a position outside the window is ignored.
void con_gotoxy(int x, int y);
int con_wherex();
int con_wherey();
// Fills the window with spaces in the current attribute; cursor to (1, 1).
void con_clrscr();
// Output at the cursor in the current attribute: printable characters (any
// byte but CR, LF, BEL and BS) advance the cursor and wrap at the window's
// right edge; CR goes to column 1; LF moves down one line; moving below the
// last line scrolls the window (only the window) up one line. BEL beeps, BS
// moves one column left within the line. Returns the character.
int con_putch(int c);
int con_cputs(const char* s);  // returns the last character written
// Formatted output through con_putch; at most 4095 characters per call.
// Returns the number of characters written.
int con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Copies the screen rectangle (absolute, inclusive corners) to dest, 2 bytes
// per cell (character, attribute), rows top to bottom. A rectangle that is not
// wholly on the screen (or is inverted) is refused: returns 0 and copies
// nothing. Returns 1 on success. con_puttext copies back the same way.
int con_gettext(int left, int top, int right, int bottom, void* dest);
int con_puttext(int left, int top, int right, int bottom, const void* src);
// Console keyboard: 1 if a key is waiting. con_getch reads one (blocking):
// the character, or for an extended key 0 and then its scan code on the next
// call. Both share the queue of plat_kbd_*.
int con_kbhit();
int con_getch();

// Direct access to one cell of the screen (absolute, from 1), for tests and
// the backends. Out of range gives 0.
std::uint8_t plat_cell_char(int col, int row);
std::uint8_t plat_cell_attr(int col, int row);
// Row `row` (from 1) as 80 CP437 bytes, and the whole screen as 25 lines of
// CP437 bytes each ended by '\n' (no trailing blanks are removed).
std::string plat_screen_row(int row);
std::string plat_screen_text();
// The same as UTF-8, for readable dumps.
std::string plat_screen_text_utf8();
// Attributes of row `row` as 80 bytes.
std::string plat_screen_attrs(int row);
// Resets the screen to blanks in attribute 0x07, the window to the whole
// screen, attribute 0x07, cursor (1, 1). For tests.
void plat_screen_reset();

// CP437 byte to its Unicode code point (all 256 codes, the glyphs of 0x01-0x1F
// and 0x7F included; 0x00 is shown as a space).
char32_t plat_cp437_to_unicode(std::uint8_t c);

// ---------------------------------------------------------------------------
// Cursor shape (BIOS video function 3 read and function 1 set). The start-up
// shape is scan lines 6..7 (a colour adapter's underline). A start byte with
// bit 5 set (0x20) hides the cursor. The terminal shows a shape of at most two
// scan lines (6..7 colour, 11..12 monochrome) as an underline and any taller
// one as a block.

void plat_cursor_shape_get(std::uint8_t* start, std::uint8_t* end);
void plat_cursor_shape_set(std::uint8_t start, std::uint8_t end);

// ---------------------------------------------------------------------------
// Speaker and time.

void plat_sound(unsigned hz);  // tone on (terminal: a bell, at most one per tone)
void plat_nosound();
// Waits ms milliseconds. The terminal backend flushes first and reads input
// meanwhile; the headless backend advances its virtual clock instead.
void plat_delay(unsigned ms);
// Milliseconds since start (virtual when headless).
std::uint64_t plat_clock_ms();
// Today's local date. A date fixed with plat_set_date (tests) wins over the
// real clock; plat_set_date(0, 0, 0) returns to the real clock.
void plat_local_date(int* year, int* month, int* day);
void plat_set_date(int year, int month, int day);

// ---------------------------------------------------------------------------
// BIOS keyboard (interrupt 16h). Keys are BIOS words: scan code in the high
// byte, character in the low byte (US layout: 'a' 0x1E61, Enter 0x1C0D).
// F11 and F12 arrive as the enhanced keyboard's 0x8500 and 0x8600.

// 1 if a key is waiting (also 1 once input has ended, so that a read follows).
int plat_kbd_test();
// Reads a key, waiting for one. Returns 0 once input has ended (terminal hang
// up or end of file, headless script exhausted). A program that keeps reading
// after the end is ended (status 3) after 1000 such reads, so that a loop that
// ignores the 0 cannot spin forever.
std::uint16_t plat_kbd_read();
// The BIOS keyboard status byte 3 (segment 0x40, offset 0x96): bit 4 set means
// an enhanced 101/102-key keyboard, which this platform always reports.
std::uint8_t plat_kbd_flags3();
int plat_input_ended();

// ---------------------------------------------------------------------------
// Mouse driver (interrupt 33h).

// Function 0: resets the driver. Returns the number of buttons (2) when mouse
// reporting is available, else 0.
int plat_mouse_reset();
void plat_mouse_show();  // function 1
void plat_mouse_hide();  // function 2
// Function 6: button release data for button 0 (left) or 1 (right): returns
// the number of releases since the last call for that button and stores the
// pixel position of the last one (column * 8, row * 8, from 0).
int plat_mouse_release(int button, int* x, int* y);
// Function 10: text pointer (type 0 software, masks as the driver takes them).
void plat_mouse_text_cursor(int type, std::uint16_t screen_mask, std::uint16_t cursor_mask);

// ---------------------------------------------------------------------------
// Headless backend: the test seam.

// Queues a key word for plat_kbd_read.
void plat_headless_push_key(std::uint16_t key);
// Queues text, one key per byte with its US-layout scan code.
void plat_headless_push_text(const char* text);
// Records a release of button 0/1 at the cell (col, row), counted from 0. It
// reaches the driver's release counters at the next keyboard poll
// (plat_kbd_test), that is inside the wait that follows, so that the wait's
// clearing of stale counts does not lose it and a waiting key and a pending
// release can be tested together.
void plat_headless_push_release(int button, int col, int row);
// Loads a key script (see README): key names, "text", Mouse tokens, Wait:MS.
// Items are delivered one at a time in order, each only once the previous one
// has been consumed. Returns 0, or 1 with *error set on a bad token.
int plat_headless_script(const char* script, std::string* error);
// Without a script, input ends when plat_kbd_read finds the queue empty, or
// when a wait polls for a very long (virtual) time with nothing queued.
// Clears queued keys, releases, the script and the ended flag, the beep count
// and the cursor shape; the virtual clock is set to 0; the mouse counts as
// available (plat_mouse_reset gives 2) unless plat_headless_set_mouse(0).
void plat_headless_reset();
void plat_headless_set_mouse(int available);
// Number of plat_sound calls since the reset (beeps heard).
int plat_headless_beeps();
// Current cursor shape as the terminal would show it: 0 hidden, 1 underline, 2 block.
int plat_cursor_visible_shape();

// Converts one key name of the script language ("F1", "Ctrl+PgUp", "a", ...)
// to its BIOS word; 0 if unknown. Used by the script reader and by keyview.
std::uint16_t plat_key_from_name(const char* name);
// The name of a BIOS word for display ("F1", "Ctrl+Home", "'a'", "0x1E61").
std::string plat_key_name(std::uint16_t key);
