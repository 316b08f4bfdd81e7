// Key words and their names: the US-layout scan codes of character keys, the
// BIOS words of the named keys, and the names used by the key script and by
// keyview ("F1", "Ctrl+PgUp", "Alt+M", "'a'", "0x1E61").
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/plat_internal.h"

namespace {

// Translates in both directions between key names and 16-bit words that hold a scan code in the
// high byte and a character in the low byte. Special keys come from one table searched either way,
// while characters, Ctrl+letter and Alt combinations are worked out from the rows in ascii_scan.
// key_word_for_char builds the word of a character; the lookup by name uses it to make words, and
// the lookup by word uses it to check that the scan code is the one the low byte would get.
// Nothing here keeps state, so calls may come in any order.
struct NamedKey {
  const char* name;
  std::uint16_t word;
};

// Named keys. The first entry for a word is the name shown for it.
constexpr NamedKey kNamed[] = {
    {"F1", 0x3B00},        {"F2", 0x3C00},        {"F3", 0x3D00},       {"F4", 0x3E00},
    {"F5", 0x3F00},        {"F6", 0x4000},        {"F7", 0x4100},       {"F8", 0x4200},
    {"F9", 0x4300},        {"F10", 0x4400},       {"F11", 0x8500},      {"F12", 0x8600},
    {"F11", 0x4500},       {"F12", 0x4600},
    {"Shift+F1", 0x5400},  {"Shift+F2", 0x5500},  {"Shift+F3", 0x5600}, {"Shift+F4", 0x5700},
    {"Shift+F5", 0x5800},  {"Shift+F6", 0x5900},  {"Shift+F7", 0x5A00}, {"Shift+F8", 0x5B00},
    {"Shift+F9", 0x5C00},  {"Shift+F10", 0x5D00}, {"Shift+F11", 0x8700}, {"Shift+F12", 0x8800},
    {"Ctrl+F1", 0x5E00},   {"Ctrl+F2", 0x5F00},   {"Ctrl+F3", 0x6000},  {"Ctrl+F4", 0x6100},
    {"Ctrl+F5", 0x6200},   {"Ctrl+F6", 0x6300},   {"Ctrl+F7", 0x6400},  {"Ctrl+F8", 0x6500},
    {"Ctrl+F9", 0x6600},   {"Ctrl+F10", 0x6700},  {"Ctrl+F11", 0x8900}, {"Ctrl+F12", 0x8A00},
    {"Alt+F1", 0x6800},    {"Alt+F2", 0x6900},    {"Alt+F3", 0x6A00},   {"Alt+F4", 0x6B00},
    {"Alt+F5", 0x6C00},    {"Alt+F6", 0x6D00},    {"Alt+F7", 0x6E00},   {"Alt+F8", 0x6F00},
    {"Alt+F9", 0x7000},    {"Alt+F10", 0x7100},   {"Alt+F11", 0x8B00},  {"Alt+F12", 0x8C00},
    {"Home", 0x4700},      {"Up", 0x4800},        {"PgUp", 0x4900},     {"Left", 0x4B00},
    {"Right", 0x4D00},     {"End", 0x4F00},       {"Down", 0x5000},     {"PgDn", 0x5100},
    {"Ins", 0x5200},       {"Del", 0x5300},
    {"Ctrl+Left", 0x7300}, {"Ctrl+Right", 0x7400}, {"Ctrl+End", 0x7500}, {"Ctrl+PgDn", 0x7600},
    {"Ctrl+Home", 0x7700}, {"Ctrl+PgUp", 0x8400},
    {"Enter", 0x1C0D},     {"Esc", 0x011B},       {"Tab", 0x0F09},      {"Shift+Tab", 0x0F00},
    {"Backspace", 0x0E08}, {"Space", 0x3920},
    {"MouseLeft", 0xE000}, {"MouseRight", 0xE100}, {"Hook1", 0xE200},   {"Hook2", 0xE300},
};

// Scan codes of the US layout: the key that types each ASCII character
// (shifted or not).
std::uint8_t ascii_scan(std::uint8_t c) {
  static const char* const rows[] = {
      // scan code 0x02.. for each character, paired unshifted/shifted
      "1!", "2@", "3#", "4$", "5%", "6^", "7&", "8*", "9(", "0)", "-_", "=+",
  };
  // The position in the row is the offset from the first scan code: '3' and '#' at i = 2 both give
  // 0x04.
  for (int i = 0; i < 12; ++i)
    if (c == static_cast<std::uint8_t>(rows[i][0]) || c == static_cast<std::uint8_t>(rows[i][1]))
      return static_cast<std::uint8_t>(0x02 + i);
  // A plain string and its shifted twin must keep the same length and order, since one index reads
  // both and the loop stops at the end of the plain one. 'p' and 'P' at index 9 give 0x19.
  static const char kTop[] = "qwertyuiop[]";      // 0x10..0x1B
  static const char kTopS[] = "QWERTYUIOP{}";
  static const char kMid[] = "asdfghjkl;'`";      // 0x1E..0x29
  static const char kMidS[] = "ASDFGHJKL:\"~";
  static const char kBot[] = "zxcvbnm,./";        // 0x2C..0x35
  static const char kBotS[] = "ZXCVBNM<>?";
  for (int i = 0; kTop[i]; ++i)
    if (c == static_cast<std::uint8_t>(kTop[i]) || c == static_cast<std::uint8_t>(kTopS[i]))
      return static_cast<std::uint8_t>(0x10 + i);
  for (int i = 0; kMid[i]; ++i)
    if (c == static_cast<std::uint8_t>(kMid[i]) || c == static_cast<std::uint8_t>(kMidS[i]))
      return static_cast<std::uint8_t>(0x1E + i);
  for (int i = 0; kBot[i]; ++i)
    if (c == static_cast<std::uint8_t>(kBot[i]) || c == static_cast<std::uint8_t>(kBotS[i]))
      return static_cast<std::uint8_t>(0x2C + i);
  // 0x2B lies between the end of kMid (0x29) and the start of kBot (0x2C), so this key needs its
  // own test.
  if (c == '\\' || c == '|') return 0x2B;
  if (c == ' ') return 0x39;
  // Control characters end up here, as no row holds them.
  return 0;
}

bool equal_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  // The loop also stops when just one string runs out, so this is true only if both ended
  // together: "F1" against "F10" compares the terminator with '0' and fails.
  return *a == *b;
}

// A string shorter than the prefix fails at its terminator, so after a match the caller may read
// the character that follows the prefix, at worst the terminator.
bool starts_nocase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*s)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// Scan codes of Alt with the digit keys 1..9, 0.
constexpr std::uint8_t kAltDigitBase = 0x78;

}  // namespace

namespace zol::plat {

std::uint8_t us_scan_code(std::uint8_t ch) { return ch < 0x80 ? ascii_scan(ch) : 0; }

std::uint16_t key_word_for_char(std::uint8_t ch) {
  // Some of these bytes are also the codes of Ctrl+H, I, J and M, so they must be settled before
  // the Ctrl+letter rule below.
  switch (ch) {
    case 0x0D:
    case 0x0A:
      return 0x1C0D;
    case 0x09:
      return 0x0F09;
    case 0x08:
    case 0x7F:
      return 0x0E08;
    case 0x1B:
      return 0x011B;
    case 0x00:
      return 0x0300;  // Ctrl+@ / Ctrl+2 on the BIOS
    default:
      break;
  }
  if (ch < 0x20) {
    // Ctrl+letter: the letter's scan code; Ctrl+\ ] ^ _ as the BIOS gives them.
    if (ch >= 0x01 && ch <= 0x1A) return static_cast<std::uint16_t>(ascii_scan(static_cast<std::uint8_t>('a' + ch - 1)) << 8 | ch);
    if (ch == 0x1C) return 0x2B1C;
    if (ch == 0x1D) return 0x1B1D;
    if (ch == 0x1E) return 0x071E;
    return 0x0C1F;
  }
  // 'a' gives 0x1E in the high byte and 0x61 in the low one, 0x1E61. From 0x80 up the scan code is
  // 0 and the word equals the byte.
  return static_cast<std::uint16_t>(us_scan_code(ch) << 8 | ch);
}

}  // namespace zol::plat

using namespace zol::plat;

std::uint16_t plat_key_from_name(const char* name) {
  if (!name || !*name) return 0;
  // A single character stands for itself and keeps its case: "a" gives 0x1E61, "A" gives 0x1E41.
  if (name[1] == '\0') return key_word_for_char(static_cast<std::uint8_t>(name[0]));
  for (const NamedKey& k : kNamed)
    if (equal_nocase(name, k.name)) return k.word;
  // Ctrl+A .. Ctrl+Z, Alt+A .. Alt+Z, Alt+0 .. Alt+9.
  if (starts_nocase(name, "Ctrl+") && name[5] && !name[6] && std::isalpha(static_cast<unsigned char>(name[5]))) {
    const auto low = static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(name[5])));
    // The letter's place in the alphabet is its control code: 'c' becomes 3 and the word 0x2E03.
    return key_word_for_char(static_cast<std::uint8_t>(low - 'a' + 1));
  }
  if (starts_nocase(name, "Alt+") && name[4] && !name[5]) {
    const auto c = static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(name[4])));
    // Alt words carry no character, so the low byte stays 0: "Alt+M" is 0x3200.
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(ascii_scan(c) << 8);
    if (c >= '1' && c <= '9') return static_cast<std::uint16_t>((kAltDigitBase + c - '1') << 8);
    // 0 comes after 9 in this block: Alt+1 is 0x7800, Alt+9 0x8000 and Alt+0 0x8100.
    if (c == '0') return static_cast<std::uint16_t>((kAltDigitBase + 9) << 8);
  }
  return 0;
}

std::string plat_key_name(std::uint16_t key) {
  // The table must come first: 0x1C0D is "Enter" here, but the control-code rule below would call
  // it "Ctrl+M".
  for (const NamedKey& k : kNamed)
    if (k.word == key) return k.name;
  char buf[16];
  const std::uint8_t lo = key & 0xFF;
  const std::uint8_t hi = key >> 8;
  if (lo == 0 || lo == 0xE0) {
    // 0x48E0 is looked up as 0x4800 and becomes "Grey Up"; without such a twin the word falls
    // through to the hex form.
    if (lo == 0xE0) {
      // A key of the separate cursor block: named as its keypad twin.
      for (const NamedKey& k : kNamed)
        if (k.word == static_cast<std::uint16_t>(hi << 8)) return std::string("Grey ") + k.name;
    }
    // Finds the letter by trying each one's scan code, the reverse of the Alt rule in
    // plat_key_from_name.
    for (int c = 'a'; c <= 'z' && lo == 0; ++c)
      if (ascii_scan(static_cast<std::uint8_t>(c)) == hi) {
        std::snprintf(buf, sizeof buf, "Alt+%c", std::toupper(c));
        return buf;
      }
    if (lo == 0 && hi >= kAltDigitBase && hi < kAltDigitBase + 10) {
      std::snprintf(buf, sizeof buf, "Alt+%c", hi == kAltDigitBase + 9 ? '0' : '1' + (hi - kAltDigitBase));
      return buf;
    }
  } else if (lo < 0x20 && lo >= 0x01 && lo <= 0x1A && key == key_word_for_char(lo)) {
    std::snprintf(buf, sizeof buf, "Ctrl+%c", 'A' + lo - 1);
    return buf;
  } else if (lo >= 0x21 && lo < 0x7F && key == key_word_for_char(lo)) {
    // Reached only when the scan code fits the character, so 0x4E2B, a '+' with another scan code
    // than 0x0D, is shown in hex.
    std::snprintf(buf, sizeof buf, "'%c'", lo);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "0x%04X", key);
  return buf;
}
