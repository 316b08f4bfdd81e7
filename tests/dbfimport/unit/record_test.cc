// Record conversion: the date, flag, number and text rules, one table each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dbf/dbf_table.h"
#include "dbfimport/dbf_record.h"

namespace {

// Converts contents as the only field of a record.
DbfValue convert(char letter, int decimals, const std::string& contents) {
  DbfField f{};
  std::strcpy(f.name, "X");
  f.letter = letter;
  // One byte holds the length here, so contents must stay within 255 bytes: 300 would wrap to 44.
  // The wide-text case below therefore fills its own descriptor.
  f.length = static_cast<std::uint8_t>(contents.size());
  f.width = f.length;
  f.decimals = static_cast<std::uint8_t>(decimals);
  f.type = dbf_map_type(letter, f.decimals);
  DbfValue v{};
  // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_EQ(dbf_convert_field(f, reinterpret_cast<const std::uint8_t*>(contents.data()), &v), 1);
  EXPECT_EQ(v.type, f.type);
  return v;
}

}  // namespace

// Bytes 6-7, 4-5 and 2-3 become DD.MM.YY without a check for digits, so "abcdefgh" gives
// "gh.ef.cd"; the two century bytes are dropped.
TEST(DbfConvert, Dates) {
  struct Case {
    std::string contents, text;
  } cases[] = {
      {"19911231", "31.12.91"}, {"20000229", "29.02.00"}, {"        ", "01.01.01"},
      {"20010101", "01.01.01"}, {"00000000", "00.00.00"}, {"abcdefgh", "gh.ef.cd"},
      {"      31", "01.01.01"},  // six leading blanks decide
      {"19  1231", "31.12.  "}, {"1991", "  .  .91"},  // short field read as blank-padded
      {std::string("\0\0\0\0\0\0\0\0", 8), std::string("\0\0.\0\0.\0\0", 8)},
  };
  for (const Case& c : cases) {
    DbfValue v = convert('D', 0, c.contents);
    // Eight bytes are compared by count because the last case expects NULs inside the text, where
    // a C-string comparison would stop at once.
    EXPECT_EQ(std::string(v.text, 8), c.text) << c.contents;
    EXPECT_EQ(v.text[8], '\0');
  }
}

TEST(DbfConvert, Flags) {
  struct Case {
    std::string contents;
    int flag;
  } cases[] = {{"T", 1}, {"F", 0}, {"Y", 1}, {"N", 0}, {"?", 1}, {" ", 1},
               {"f", 1}, {"n", 1}, {"t", 1}, {"NO", 0}, {std::string(1, '\0'), 1}, {"", 1}};
  // The first byte decides: capital F or N gives 0, and the other contents here, blank, NUL and
  // empty included, give 1. So "NO" is 0 but "n" is 1.
  for (const Case& c : cases) EXPECT_EQ(convert('L', 0, c.contents).flag, c.flag) << c.contents;
}

TEST(DbfConvert, Integers) {
  struct Case {
    std::string contents;
    std::int32_t value;
    std::string text;
  } cases[] = {
      {"   42", 42, "42"},
      {"     ", 0, ""},
      {"*****", 0, "*****"},
      {"42   ", 42, "42   "},               // left-aligned
      {" -17 ", -17, "-17 "},
      {"  +5", 5, "+5"},
      {"12.7", 12, "12.7"},                 // stops at the point
      {std::string("\0\0 42", 5), 42, "42"},  // NUL padding counts as blank
      {std::string("42\0\0", 4), 42, "42  "},
      {"99999999999", INT32_MAX, "99999999999"},  // more digits than 32 bits hold
      {"-99999999999", INT32_MIN, "-99999999999"},
      {"-2147483648", INT32_MIN, "-2147483648"},
      {" - 5", 0, "- 5"},
      {"1 2", 1, "1 2"},
  };
  for (const Case& c : cases) {
    DbfValue v = convert('N', 0, c.contents);
    // The number saturates at the 32-bit limits while the text keeps its digits: "99999999999"
    // gives INT32_MAX in l and all eleven digits in text.
    EXPECT_EQ(v.l, c.value) << c.contents;
    EXPECT_STREQ(v.text, c.text.c_str()) << c.contents;
  }
}

TEST(DbfConvert, Decimals) {
  struct Case {
    std::string contents;
    double value;
  } cases[] = {
      {"  -12.50", -12.5}, {"        ", 0.0}, {"********", 0.0}, {"3.25    ", 3.25},
      {"   1e3  ", 1000.0}, {"   1e   ", 1.0}, {"  .5", 0.5}, {"  -.", 0.0},
      {"  +2.5", 2.5}, {"   inf  ", 0.0}, {"  nan", 0.0}, {" 0x1p3", 0.0},
      {"12345.678", 12345.678},  // more digits than declared
      {"1,5", 1.0}, {"  1e999", HUGE_VAL}, {" -1e999", -HUGE_VAL},
  };
  // Exact equality also holds for the infinities, where a tolerance would fail because infinity
  // minus infinity is NaN. "12345.678" also shows that the 2 passed here does not round the value.
  for (const Case& c : cases) EXPECT_EQ(convert('N', 2, c.contents).d, c.value) << c.contents;
}

TEST(DbfConvert, TextKeepsItsBytes) {
  struct Case {
    std::string contents;
  } cases[] = {{"Smith     "},
               {"\x81\x94\x9a"},      // code page 437 umlauts
               {"M\xc3\xbcller"},     // UTF-8
               {"line1\rline2"},      // a carriage return inside
               {""}};
  for (const Case& c : cases) {
    DbfValue v = convert('C', 0, c.contents);
    EXPECT_EQ(std::string(v.text), c.contents);
  }
  // A text field wider than 255 bytes gives its first 255.
  DbfField f{};
  f.letter = 'C';
  f.type = DBF_FT_STRING;
  f.width = 300;
  std::string rec(300, 'a');
  // Index 254 is the last byte that still fits, so the marker shows that the cut does not fall one
  // byte early.
  rec[254] = 'b';
  DbfValue v;
  ASSERT_EQ(dbf_convert_field(f, reinterpret_cast<const std::uint8_t*>(rec.data()), &v), 1);
  EXPECT_EQ(std::strlen(v.text), 255u);
  EXPECT_EQ(v.text[254], 'b');
}

TEST(DbfConvert, FieldsAreTakenAtTheirOffsets) {
  // Two fields and a memo field between them; the memo is skipped.
  const std::string rec = "AB0000000012XY";
  // Each offset is the sum of the widths before it: B starts at 2 + 10 = 12. Were the memo's ten
  // bytes left out, B would read "00".
  DbfField fields[3]{};
  fields[0] = {"A", 'C', DBF_FT_STRING, 2, 0, 2, 0, 0};
  fields[1] = {"M", 'M', DBF_UNUSABLE, 10, 0, 10, 2, 0};
  fields[2] = {"B", 'C', DBF_FT_STRING, 2, 0, 2, 12, 0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(rec.data());
  DbfValue v;
  ASSERT_EQ(dbf_convert_field(fields[0], p, &v), 1);
  EXPECT_STREQ(v.text, "AB");
  EXPECT_EQ(dbf_convert_field(fields[1], p, &v), 0);
  ASSERT_EQ(dbf_convert_field(fields[2], p, &v), 1);
  EXPECT_STREQ(v.text, "XY");
}
