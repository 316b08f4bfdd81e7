// Terminal input decoding: a pure function of the bytes received and the time
// that has passed, giving BIOS keyboard words and mouse button releases. No
// terminal, clock or global state is touched, so every sequence and the
// Escape time-out are tested from tables.
//
// Understood input (xterm and compatibles, tmux whatever its TERM, the Linux
// console, rxvt):
//   characters       ASCII with its US-layout scan code ('a' 0x1E61); CR and
//                    LF 0x1C0D; Tab 0x0F09; 0x7F and 0x08 0x0E08; Ctrl+letter
//                    with the letter's scan code (Ctrl+C 0x2E03); UTF-8 of a
//                    character that code page 437 has, as its CP437 byte
//   ESC alone        0x011B once kKeyEscTimeoutMs pass with nothing after it
//   ESC x            Alt+x for letters and digits (ESC m 0x3200)
//   F1-F12           ESC O P..S, ESC [ 11~..15~, 17~..21~, 23~, 24~,
//                    ESC [ [ A..E (Linux console), ESC [ 1;m P..S
//   cursor block     ESC [ A..D / ESC O A..D, Home ESC [ H, ESC O H, ESC [ 1~,
//                    ESC [ 7~; End ESC [ F, ESC O F, ESC [ 4~, ESC [ 8~;
//                    Ins 2~, Del 3~, PgUp 5~, PgDn 6~
//   modifiers        xterm's ;m parameter (2 Shift, 3 Alt, 5 Ctrl, ...),
//                    rxvt's finals ^ (Ctrl), $ (Shift), @ (Ctrl+Shift), rxvt
//                    ESC O a..d (Ctrl+arrows), ESC ESC <sequence> (Alt)
//   keypad           application mode ESC O p..y, M, j..o, X as their characters
//   mouse            SGR (mode 1006) ESC [ < b;x;y M/m, the older encoding
//                    (mode 1000) ESC [ M b x y, urxvt's ESC [ b;x;y M; only
//                    releases of the left and right buttons give events, at the
//                    0-based cell, and only inside the 80x25 screen
// Unknown sequences are dropped whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zol::plat {

constexpr int kKeyEscTimeoutMs = 25;

struct KeyEvent {
  bool release;          // a mouse button release, else a key
  std::uint16_t key;     // the BIOS word of a key
  int button;            // release: 0 left, 1 right
  int col, row;          // release: cell counted from 0
};

struct KeyDecoder {
  std::uint8_t buf[64];  // bytes of an unfinished sequence
  std::size_t len = 0;
  std::uint64_t since = 0;   // arrival time of buf[0]
  int last_button = 0;       // older mouse encoding: button of the last press
};

// Feeds n bytes that arrived at now_ms. An unfinished sequence older than the
// time-out is settled first, as if the time had been noticed before. Events
// are appended to out.
void keydec_feed(KeyDecoder* d, const std::uint8_t* data, std::size_t n, std::uint64_t now_ms,
                 std::vector<KeyEvent>* out);
// Time has passed without input: settles an unfinished sequence once it is
// kKeyEscTimeoutMs old (a lone ESC becomes 0x011B, ESC x becomes Alt+x).
void keydec_tick(KeyDecoder* d, std::uint64_t now_ms, std::vector<KeyEvent>* out);
// Milliseconds until keydec_tick has something to settle, or -1 when nothing
// waits.
int keydec_timeout(const KeyDecoder* d, std::uint64_t now_ms);
// Input has ended: settles whatever is pending at once.
void keydec_finish(KeyDecoder* d, std::vector<KeyEvent>* out);

}  // namespace zol::plat
