// Terminal input decoding: byte sequences of the common terminals to BIOS
// words and mouse releases, the Escape time-out, split and joined input.
#include "platform/keydecode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using zol::plat::KeyDecoder;
using zol::plat::KeyEvent;
using zol::plat::kKeyEscTimeoutMs;

// Events written compactly: "3B00" for a key, "L5,6" / "R0,0" for releases.
std::string show(const std::vector<KeyEvent>& evs) {
  std::string s;
  for (const KeyEvent& e : evs) {
    char buf[32];
    if (e.release)
      std::snprintf(buf, sizeof buf, "%c%d,%d", e.button == 0 ? 'L' : 'R', e.col, e.row);
    else
      std::snprintf(buf, sizeof buf, "%04X", e.key);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

// All bytes at time 0, then the time-out passes.
std::string decode(const std::string& bytes) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  keydec_feed(&d, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, &out);
  keydec_tick(&d, kKeyEscTimeoutMs, &out);
  return show(out);
}

struct Case {
  const char* bytes;
  const char* expected;
};

void check_table(const Case* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(decode(cases[i].bytes), cases[i].expected) << "case " << i;
}

TEST(KeyDecodeTest, CharacterKeys) {
  const Case cases[] = {
      {"a", "1E61"},          {"A", "1E41"},          {"z1 ", "2C7A 0231 3920"},
      {"\r", "1C0D"},         {"\n", "1C0D"},         {"\t", "0F09"},
      {"\x7f", "0E08"},       {"\x08", "0E08"},       {"\x03", "2E03"},
      {"\x01\x1a", "1E01 2C1A"}, {"[]\\;',./`-=", "1A5B 1B5D 2B5C 273B 2827 332C 342E 352F 2960 0C2D 0D3D"},
      {"~!@#", "297E 0221 0340 0423"},
  };
  check_table(cases, std::size(cases));
}

TEST(KeyDecodeTest, Utf8OfCodePageCharacters) {
  const Case cases[] = {
      {"\xc3\xa4", "0084"},          // ä
      {"\xc3\x89", "0090"},          // É
      {"\xe2\x95\x94", "00C9"},      // ╔
      {"\xe2\x96\x88", "00DB"},      // █
      {"\xc2\xa0", "00FF"},          // no-break space
      {"\xe2\x82\xac", ""},          // € is not in the code page
      {"\xf0\x9f\x98\x80x", "2D78"}, // an emoji is dropped, what follows is kept
      {"\xc3x", "2D78"},             // a broken sequence drops its lead byte
      {"\x80\xbf", ""},              // stray continuation bytes
  };
  check_table(cases, std::size(cases));
}

TEST(KeyDecodeTest, EscapeAndAlt) {
  const Case cases[] = {
      {"\x1b", "011B"},       {"\x1b\x1b", "011B 011B"}, {"\x1bm", "3200"},  {"\x1bM", "3200"},
      {"\x1b" "a", "1E00"},   {"\x1b" "1", "7800"},      {"\x1b" "0", "8100"}, {"\x1b\x7f", "0E00"},
      {"\x1b[", "1A00"},      {"\x1bO", "1800"},         {"\x1b\x1b[A", "9800"}, {"\x1b\x1bOP", "6800"},
      {"\x1b!", "011B 0221"},
  };
  check_table(cases, std::size(cases));
}

TEST(KeyDecodeTest, FunctionKeysInAllForms) {
  const Case cases[] = {
      // xterm / tmux: SS3 for F1-F4, CSI ~ for the rest
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", "3B00 3C00 3D00 3E00"},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "3F00 4000 4100 4200 4300 4400"},
      {"\x1b[23~\x1b[24~", "8500 8600"},
      // rxvt and vt220: CSI ~ for F1-F4 as well
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", "3B00 3C00 3D00 3E00"},
      // Linux console
      {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "3B00 3C00 3D00 3E00 3F00"},
      // with modifiers: xterm ;m and SS3 m forms, rxvt ^ and $
      {"\x1b[1;2P\x1b[1;5Q\x1b[1;3R", "5400 5F00 6A00"},
      {"\x1bO5P\x1bO2S", "5E00 5700"},
      {"\x1b[15;5~\x1b[24;2~\x1b[23;3~", "6200 8800 8B00"},
      {"\x1b[11^\x1b[24^\x1b[21$", "5E00 8A00 5D00"},
  };
  check_table(cases, std::size(cases));
}

TEST(KeyDecodeTest, CursorBlock) {
  const Case cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "4800 5000 4D00 4B00"},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", "4800 5000 4D00 4B00"},
      // Home and End in their four forms
      {"\x1b[H\x1bOH\x1b[1~\x1b[7~", "4700 4700 4700 4700"},
      {"\x1b[F\x1bOF\x1b[4~\x1b[8~", "4F00 4F00 4F00 4F00"},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "5200 5300 4900 5100"},
      // Ctrl+Home/End/PgUp/PgDn: xterm, rxvt
      {"\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~", "7700 7500 8400 7600"},
      {"\x1b[7^\x1b[8^\x1b[5^\x1b[6^", "7700 7500 8400 7600"},
      {"\x1b[1^\x1b[4^", "7700 7500"},
      // Ctrl+arrows: xterm, old xterm, rxvt
      {"\x1b[1;5D\x1b[1;5C\x1b[5D", "7300 7400 7300"},
      {"\x1bOd\x1bOc\x1bOa", "7300 7400 8D00"},
      // Alt and Shift
      {"\x1b[1;3A\x1b[1;2A\x1b[a\x1b[Z", "9800 4800 4800 0F00"},
      {"\x1b[3;5~\x1b[2;3~", "9300 A200"},
  };
  check_table(cases, std::size(cases));
}

TEST(KeyDecodeTest, KeypadApplicationMode) {
  const Case cases[] = {
      {"\x1bOp\x1bOy\x1bOM", "0B30 0A39 1C0D"},
      {"\x1bOk\x1bOm\x1bOj\x1bOo", "0D2B 0C2D 092A 352F"},
  };
  check_table(cases, std::size(cases));
}

TEST(KeyDecodeTest, MouseReportsGiveReleasesOnly) {
  const Case cases[] = {
      // SGR: press then release
      {"\x1b[<0;6;7M\x1b[<0;6;7m", "L5,6"},
      {"\x1b[<2;80;25M\x1b[<2;80;25m", "R79,24"},
      {"\x1b[<1;3;3m", ""},                    // middle button
      {"\x1b[<32;3;3M\x1b[<35;4;4M", ""},      // motion
      {"\x1b[<64;3;3M\x1b[<65;3;3M", ""},      // wheel
      {"\x1b[<0;81;5m\x1b[<0;5;26m", ""},      // outside the 80x25 screen
      {"\x1b[<0;1;1ma", "L0,0 1E61"},
      // older encoding: the release says button 3, the press tells which
      {"\x1b[M !!\x1b[M#!!", "L0,0"},
      {"\x1b[M\"**\x1b[M#**", "R9,9"},
      {"\x1b[M#\x70\x39", "L79,24"},            // release with no press seen: left
      {"\x1b[M`!!", ""},                        // wheel
      // urxvt decimal form
      {"\x1b[34;5;5M\x1b[35;5;5M", "R4,4"},
  };
  check_table(cases, std::size(cases));
}

TEST(KeyDecodeTest, UnknownAndBrokenSequencesAreDropped) {
  const Case cases[] = {
      {"\x1b[99~a", "1E61"},       {"\x1b[?1;2cb", "3062"},   {"\x1b[1;5Xc", "2E63"},
      {"\x1bO~d", "2064"},         {"\x1b[12\x03", "2E03"},   {"\x1b[1;5", ""},
  };
  check_table(cases, std::size(cases));
}

TEST(KeyDecodeTest, EscapeWaitsForTheTimeOut) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::uint8_t esc = 0x1b;
  keydec_feed(&d, &esc, 1, 1000, &out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(keydec_timeout(&d, 1000), kKeyEscTimeoutMs);
  keydec_tick(&d, 1000 + kKeyEscTimeoutMs - 1, &out);
  EXPECT_TRUE(out.empty()) << "not yet";
  EXPECT_EQ(keydec_timeout(&d, 1000 + kKeyEscTimeoutMs - 1), 1);
  keydec_tick(&d, 1000 + kKeyEscTimeoutMs, &out);
  EXPECT_EQ(show(out), "011B");
  EXPECT_EQ(keydec_timeout(&d, 2000), -1);
}

TEST(KeyDecodeTest, SequenceSplitAcrossReadsWithinTheTimeOut) {
  const std::string seq = "\x1b[1;5H";
  for (std::size_t cut = 1; cut < seq.size(); ++cut) {
    KeyDecoder d;
    std::vector<KeyEvent> out;
    keydec_feed(&d, reinterpret_cast<const std::uint8_t*>(seq.data()), cut, 0, &out);
    keydec_tick(&d, 5, &out);
    keydec_feed(&d, reinterpret_cast<const std::uint8_t*>(seq.data()) + cut, seq.size() - cut, 10, &out);
    EXPECT_EQ(show(out), "7700") << "cut at " << cut;
  }
}

TEST(KeyDecodeTest, EscapeThenLetterAfterTheTimeOutAreTwoKeys) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::uint8_t esc = 0x1b, m = 'm';
  keydec_feed(&d, &esc, 1, 0, &out);
  keydec_feed(&d, &m, 1, kKeyEscTimeoutMs + 5, &out);  // the tick came late
  EXPECT_EQ(show(out), "011B 326D");
}

TEST(KeyDecodeTest, FinishSettlesPendingInput) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  const std::uint8_t esc = 0x1b;
  keydec_feed(&d, &esc, 1, 0, &out);
  keydec_finish(&d, &out);
  EXPECT_EQ(show(out), "011B");
}

TEST(KeyDecodeTest, RandomInputNeverWedgesTheDecoder) {
  const unsigned seed = 20261222;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  KeyDecoder d;
  std::vector<KeyEvent> out;
  std::uint64_t now = 0;
  for (int round = 0; round < 2000; ++round) {
    std::uint8_t bytes[16];
    const int n = static_cast<int>(rng() % 16);
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x1b : rng());
    now += rng() % 40;
    keydec_feed(&d, bytes, static_cast<std::size_t>(n), now, &out);
    ASSERT_LE(d.len, sizeof d.buf);
  }
  // Afterwards a plain key still comes through at once.
  now += 1000;
  keydec_tick(&d, now, &out);
  out.clear();
  const std::uint8_t a = 'a';
  keydec_feed(&d, &a, 1, now, &out);
  EXPECT_EQ(show(out), "1E61");
}

}  // namespace
