// Terminal input decoding (see keydecode.h for the sequences understood).
//
// The decoder keeps the bytes of an unfinished sequence. parse_one() looks at
// the front of that buffer and either takes a whole item (a key, a release,
// or bytes to drop), or asks for more bytes; once the time-out has passed it
// is called in "settle" mode and must take something.
#include "platform/keydecode.h"

#include <cstring>

#include "platform/plat_internal.h"

namespace zol::plat {

namespace {

constexpr std::uint8_t ESC = 0x1B;

// The BIOS words of a key alone and with Shift, Ctrl and Alt.
struct KeyWords {
  std::uint16_t plain, shift, ctrl, alt;
};

constexpr KeyWords kUp{0x4800, 0x4800, 0x8D00, 0x9800};
constexpr KeyWords kDown{0x5000, 0x5000, 0x9100, 0xA000};
constexpr KeyWords kRight{0x4D00, 0x4D00, 0x7400, 0x9D00};
constexpr KeyWords kLeft{0x4B00, 0x4B00, 0x7300, 0x9B00};
constexpr KeyWords kHome{0x4700, 0x4700, 0x7700, 0x9700};
constexpr KeyWords kEnd{0x4F00, 0x4F00, 0x7500, 0x9F00};
constexpr KeyWords kPgUp{0x4900, 0x4900, 0x8400, 0x9900};
constexpr KeyWords kPgDn{0x5100, 0x5100, 0x7600, 0xA100};
constexpr KeyWords kIns{0x5200, 0x5200, 0x9200, 0xA200};
constexpr KeyWords kDel{0x5300, 0x5300, 0x9300, 0xA300};
constexpr KeyWords kShiftTab{0x0F00, 0x0F00, 0x0F00, 0x0F00};

constexpr KeyWords function_key(int n) {  // n = 1..12
  if (n <= 10) {
    return {static_cast<std::uint16_t>((0x3A + n) << 8), static_cast<std::uint16_t>((0x53 + n) << 8),
            static_cast<std::uint16_t>((0x5D + n) << 8), static_cast<std::uint16_t>((0x67 + n) << 8)};
  }
  return n == 11 ? KeyWords{0x8500, 0x8700, 0x8900, 0x8B00} : KeyWords{0x8600, 0x8800, 0x8A00, 0x8C00};
}

struct Mods {
  bool shift = false, alt = false, ctrl = false;
};

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
Mods xterm_mods(int m) {
  Mods mods;
  if (m < 2) return mods;
  const int bits = m - 1;
  mods.shift = bits & 1;
  mods.alt = (bits & 2) || (bits & 8);
  mods.ctrl = bits & 4;
  return mods;
}

std::uint16_t pick(const KeyWords& k, Mods m) {
  if (m.ctrl) return k.ctrl;
  if (m.alt) return k.alt;
  if (m.shift) return k.shift;
  return k.plain;
}

// Keys of the "ESC [ n ~" family by their number; nullptr when unknown.
const KeyWords* tilde_key(int n) {
  static const KeyWords fkeys[12] = {function_key(1), function_key(2),  function_key(3),
                                     function_key(4), function_key(5),  function_key(6),
                                     function_key(7), function_key(8),  function_key(9),
                                     function_key(10), function_key(11), function_key(12)};
  switch (n) {
    case 1: case 7: return &kHome;
    case 2: return &kIns;
    case 3: return &kDel;
    case 4: case 8: return &kEnd;
    case 5: return &kPgUp;
    case 6: return &kPgDn;
    case 11: case 12: case 13: case 14: case 15: return &fkeys[n - 11];
    case 17: case 18: case 19: case 20: case 21: return &fkeys[n - 12];
    case 23: return &fkeys[10];
    case 24: return &fkeys[11];
    default: return nullptr;
  }
}

// Keys named by a final letter (CSI or SS3); nullptr when unknown.
const KeyWords* letter_key(std::uint8_t f) {
  static const KeyWords f1 = function_key(1), f2 = function_key(2), f3 = function_key(3),
                        f4 = function_key(4);
  switch (f) {
    case 'A': return &kUp;
    case 'B': return &kDown;
    case 'C': return &kRight;
    case 'D': return &kLeft;
    case 'H': return &kHome;
    case 'F': return &kEnd;
    case 'P': return &f1;
    case 'Q': return &f2;
    case 'R': return &f3;
    case 'S': return &f4;
    case 'Z': return &kShiftTab;
    default: return nullptr;
  }
}

void emit_key(std::vector<KeyEvent>* out, std::uint16_t key) {
  if (key) out->push_back(KeyEvent{false, key, 0, 0, 0});
}

void emit_release(std::vector<KeyEvent>* out, int button, int col, int row) {
  if (col < 0 || row < 0 || col >= SCREEN_WIDTH || row >= SCREEN_HEIGHT) return;
  out->push_back(KeyEvent{true, 0, button, col, row});
}

// Alt with a character key: the key's scan code and no character.
std::uint16_t alt_key(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(us_scan_code(c) << 8);
  if (c >= '1' && c <= '9') return static_cast<std::uint16_t>((0x78 + c - '1') << 8);
  if (c == '0') return 0x8100;
  if (c == 0x7F || c == 0x08) return 0x0E00;
  if (c == '\r') return 0x1C00;
  return 0;
}

// A mouse report in the older terms: button byte cb (without the 32 offset),
// 0-based cell. Only releases give events; the older encoding does not say
// which button was released, so the last press tells.
void mouse_x10(KeyDecoder* d, int cb, int col, int row, std::vector<KeyEvent>* out) {
  if (cb & (32 | 64)) return;  // motion or wheel
  const int b = cb & 3;
  if (b != 3) {
    d->last_button = b;
    return;
  }
  if (d->last_button == 0) emit_release(out, 0, col, row);
  if (d->last_button == 2) emit_release(out, 1, col, row);
}

struct Params {
  int v[8];
  int n = 0;
  std::uint8_t prefix = 0;  // '<', '?', ... before the numbers
};

// Reads parameter bytes p[i..] (0x30-0x3F); returns the index after them.
std::size_t read_params(const std::uint8_t* p, std::size_t i, std::size_t n, Params* par) {
  if (i < n && (p[i] == '<' || p[i] == '=' || p[i] == '>' || p[i] == '?')) par->prefix = p[i++];
  bool in_number = false;
  for (; i < n && p[i] >= 0x30 && p[i] <= 0x3F; ++i) {
    if (p[i] >= '0' && p[i] <= '9') {
      if (!in_number) {
        if (par->n < 8) par->v[par->n++] = 0;
        in_number = true;
      }
      int& v = par->v[par->n - 1];
      if (v < 100000) v = v * 10 + (p[i] - '0');
    } else {
      if (!in_number && par->n < 8) par->v[par->n++] = 0;  // empty parameter
      in_number = false;
    }
  }
  return i;
}

// The sequence after "ESC [" starting at p[o] (o indexes the '['). Returns
// the bytes taken from p[0], or 0 when more are needed.
std::size_t parse_csi(KeyDecoder* d, const std::uint8_t* p, std::size_t n, std::size_t o, bool alt,
                      std::vector<KeyEvent>* out) {
  std::size_t i = o + 1;
  if (i >= n) return 0;
  if (p[i] == '[') {  // Linux console F1-F5
    if (i + 1 >= n) return 0;
    const std::uint8_t f = p[i + 1];
    if (f >= 'A' && f <= 'E') {
      Mods m;
      m.alt = alt;
      emit_key(out, pick(function_key(f - 'A' + 1), m));
    }
    return i + 2;
  }
  if (p[i] == 'M') {  // older mouse encoding: three bytes follow
    if (i + 3 >= n) return 0;
    mouse_x10(d, p[i + 1] - 32, p[i + 2] - 33, p[i + 3] - 33, out);
    return i + 4;
  }
  Params par;
  i = read_params(p, i, n, &par);
  if (i >= n) return 0;
  std::uint8_t final = p[i];
  if (final != '$') {
    while (i < n && p[i] >= 0x20 && p[i] <= 0x2F) ++i;
    if (i >= n) return 0;
    final = p[i];
  }
  if (final < 0x40 && final != '$') return i;  // broken: drop what came before
  if (final > 0x7E) return i;
  const std::size_t taken = i + 1;
  const int p0 = par.n > 0 ? par.v[0] : 0;
  const int p1 = par.n > 1 ? par.v[1] : 0;

  if (par.prefix == '<') {  // SGR mouse: b;x;y M (press) or m (release)
    if ((final == 'M' || final == 'm') && par.n >= 3) {
      const int b = par.v[0];
      if ((b & (32 | 64)) == 0 && final == 'm') {
        if ((b & 3) == 0) emit_release(out, 0, par.v[1] - 1, par.v[2] - 1);
        if ((b & 3) == 2) emit_release(out, 1, par.v[1] - 1, par.v[2] - 1);
      }
    }
    return taken;
  }
  if (par.prefix) return taken;
  if (final == 'M' && par.n == 3) {  // urxvt's decimal mouse report
    mouse_x10(d, par.v[0] - 32, par.v[1] - 1, par.v[2] - 1, out);
    return taken;
  }

  Mods m;
  const KeyWords* k = nullptr;
  switch (final) {
    case '~':
    case '^':
    case '$':
    case '@':
      k = tilde_key(p0);
      if (final == '~') m = xterm_mods(p1);
      if (final == '^' || final == '@') m.ctrl = true;
      if (final == '$' || final == '@') m.shift = true;
      break;
    case 'a': case 'b': case 'c': case 'd':  // rxvt Shift+arrows
      k = letter_key(static_cast<std::uint8_t>(final - 'a' + 'A'));
      m.shift = true;
      break;
    default:
      k = letter_key(final);
      if (par.n >= 2)
        m = xterm_mods(p1);
      else if (par.n == 1 && p0 > 1)
        m = xterm_mods(p0);
      break;
  }
  if (k) {
    m.alt = m.alt || alt;
    emit_key(out, pick(*k, m));
  }
  return taken;
}

// The sequence after "ESC O" starting at p[o] (o indexes the 'O').
std::size_t parse_ss3(const std::uint8_t* p, std::size_t n, std::size_t o, bool alt,
                      std::vector<KeyEvent>* out) {
  Params par;
  std::size_t i = read_params(p, o + 1, n, &par);
  if (i >= n) return 0;
  const std::uint8_t final = p[i];
  if (final < 0x40 || final > 0x7E) return i;
  Mods m;
  if (par.n >= 2)
    m = xterm_mods(par.v[1]);
  else if (par.n == 1)
    m = xterm_mods(par.v[0]);
  m.alt = m.alt || alt;
  if (final >= 'a' && final <= 'd') {  // rxvt Ctrl+arrows
    m.ctrl = true;
    emit_key(out, pick(*letter_key(static_cast<std::uint8_t>(final - 'a' + 'A')), m));
    return i + 1;
  }
  if (const KeyWords* k = letter_key(final)) {
    emit_key(out, pick(*k, m));
    return i + 1;
  }
  // Keypad in application mode: its characters.
  static const char kPad[] = "pqrstuvwxyMjklmnoX";
  static const char kChars[] = "0123456789\r*+,-./=";
  if (const char* at = std::strchr(kPad, final)) emit_key(out, key_word_for_char(static_cast<std::uint8_t>(kChars[at - kPad])));
  return i + 1;
}

// A character byte or a UTF-8 sequence at p[0] (not ESC).
std::size_t parse_char(const std::uint8_t* p, std::size_t n, bool settle, std::vector<KeyEvent>* out) {
  const std::uint8_t c = p[0];
  if (c < 0x80) {
    emit_key(out, key_word_for_char(c));
    return 1;
  }
  int need;
  char32_t u;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    u = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    u = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    u = c & 0x07;
  } else {
    return 1;  // not a lead byte: dropped
  }
  for (int k = 1; k <= need; ++k) {
    if (static_cast<std::size_t>(k) >= n) return settle ? n : 0;
    if ((p[k] & 0xC0) != 0x80) return static_cast<std::size_t>(k);  // broken: drop the lead
    u = (u << 6) | (p[k] & 0x3F);
  }
  const int cp = unicode_to_cp437(u);
  if (cp >= 0x80) emit_key(out, static_cast<std::uint16_t>(cp));
  return static_cast<std::size_t>(need + 1);
}

// Takes one item from the front of p[0..n). Returns the bytes taken, or 0 when
// more are needed (never in settle mode).
std::size_t parse_one(KeyDecoder* d, const std::uint8_t* p, std::size_t n, bool settle,
                      std::vector<KeyEvent>* out) {
  if (p[0] != ESC) return parse_char(p, n, settle, out);
  if (n == 1) {
    if (!settle) return 0;
    emit_key(out, 0x011B);
    return 1;
  }
  const std::uint8_t c = p[1];
  if (c == '[' || c == 'O' || (c == ESC && n > 2 && (p[2] == '[' || p[2] == 'O'))) {
    const bool alt = c == ESC;
    const std::size_t o = alt ? 2 : 1;
    const std::size_t r = p[o] == '[' ? parse_csi(d, p, n, o, alt, out) : parse_ss3(p, n, o, alt, out);
    if (r) return r;
    if (!settle) return 0;
    if (n == 2) {  // ESC [ or ESC O and nothing more: Alt with that key
      emit_key(out, c == '[' ? 0x1A00 : alt_key('o'));
      return 2;
    }
    return n;  // an unfinished sequence is dropped
  }
  if (c == ESC) {
    if (n == 2 && !settle) return 0;
    emit_key(out, 0x011B);  // the first of two Escapes
    return 1;
  }
  if (const std::uint16_t a = alt_key(c)) {
    emit_key(out, a);
    return 2;
  }
  emit_key(out, 0x011B);
  return 1;
}

// Runs parse_one over the buffer until it needs more bytes (or is empty).
void drain(KeyDecoder* d, bool settle, std::uint64_t now, std::vector<KeyEvent>* out) {
  while (d->len > 0) {
    const std::size_t r = parse_one(d, d->buf, d->len, settle, out);
    if (r == 0) return;
    std::memmove(d->buf, d->buf + r, d->len - r);
    d->len -= r;
    d->since = now;
  }
}

}  // namespace

void keydec_tick(KeyDecoder* d, std::uint64_t now_ms, std::vector<KeyEvent>* out) {
  if (d->len > 0 && now_ms >= d->since + kKeyEscTimeoutMs) drain(d, true, now_ms, out);
}

void keydec_feed(KeyDecoder* d, const std::uint8_t* data, std::size_t n, std::uint64_t now_ms,
                 std::vector<KeyEvent>* out) {
  keydec_tick(d, now_ms, out);
  for (std::size_t i = 0; i < n; ++i) {
    if (d->len == sizeof d->buf) drain(d, true, now_ms, out);  // no sequence is this long
    if (d->len == 0) d->since = now_ms;
    d->buf[d->len++] = data[i];
    drain(d, false, now_ms, out);
  }
}

int keydec_timeout(const KeyDecoder* d, std::uint64_t now_ms) {
  if (d->len == 0) return -1;
  const std::uint64_t due = d->since + kKeyEscTimeoutMs;
  return now_ms >= due ? 0 : static_cast<int>(due - now_ms);
}

void keydec_finish(KeyDecoder* d, std::vector<KeyEvent>* out) {
  drain(d, true, d->since, out);
}

}  // namespace zol::plat
