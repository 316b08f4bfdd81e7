// Field values: date texts and day numbers, flags, option lists, the value
// check and the display text of each field type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "forms/form.h"
#include "forms/form_build.h"
#include "platform/platform.h"

namespace {

// Runs tables of inputs through the date, flag and option-list functions and through field_check,
// then compares field_format's text with fixed strings and with what snprintf writes. The fixture
// that opens the code pins the platform's date around each date test, because TODAY, YESTERDAY and
// TOMORROW depend on that shared setting. The value checks work on a bare field filled in by hand.
// The display tests need a real form: form_build_init comes first, then the fields and their lists
// are added, and form_free ends each test.
class DateTest : public ::testing::Test {
 protected:
  // The day after a leap day, number 33663, so YESTERDAY has to step back over the month's end to
  // 29 February, 33662.
  void SetUp() override { plat_set_date(1992, 3, 1); }
  // Also runs after a test that has set another day itself, so neither that day nor 1 March 1992
  // is carried into later tests.
  void TearDown() override { plat_set_date(0, 0, 0); }
};

TEST_F(DateTest, ParseTable) {
  struct Case {
    const char* text;
    int style;
    // 0 stands for a refused text. It cannot be mistaken for a date, since numbering starts with 1
    // for 1 January 1900.
    unsigned expected;
  };
  // The two digits of each part are required, but the separators may be dots, slashes or a mix.
  // Keywords count in capitals only. The day must exist in its month: 29.02.92 gives 33662, while
  // 29.02.91 gives 0.
  const Case cases[] = {
      {"01.01.01", DATE_DMY, 366},
      {"31.12.91", DATE_DMY, 33602},
      {"12/31/91", DATE_MDY, 33602},
      {"31/12.91", DATE_DMY, 33602},
      {"12.31.91", 0, 33602},  // style 0 reads month first
      {"12.31.91", 7, 33602},
      {"01.03.92", DATE_DMY, 33663},
      {"29.02.92", DATE_DMY, 33662},
      {"29.02.00", DATE_DMY, 36584},  // 2000 is a leap year
      {"01.03.00", DATE_DMY, 36585},
      {"01.01.00", DATE_DMY, 36525},  // 00 means 2000
      {"31.12.99", DATE_DMY, 36524},
      {"29.02.91", DATE_DMY, 0},
      {"30.02.92", DATE_DMY, 0},
      {"31.04.91", DATE_DMY, 0},
      {"00.01.91", DATE_DMY, 0},
      {"01.13.91", DATE_DMY, 0},
      {"32.01.91", DATE_DMY, 0},
      {"1.1.91", DATE_DMY, 0},
      {"01-01-91", DATE_DMY, 0},
      {"01.01.911", DATE_DMY, 0},
      {"", DATE_DMY, 0},
      {"today", DATE_DMY, 0},
      {"Today", DATE_DMY, 0},
      {" 1.01.91", DATE_DMY, 33238},  // leading blank allowed by the number reader
      {"01.01.-1", DATE_DMY, 0},      // a signed year is not a date
      {"TODAY", DATE_DMY, 33663},
      {"TODAY", DATE_MDY, 33663},
      {"YESTERDAY", DATE_DMY, 33662},
      {"TOMORROW", DATE_DMY, 33664},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_parse(c.text, c.style), c.expected) << c.text << " style " << c.style;
  }
}

TEST_F(DateTest, FormatTable) {
  struct Case {
    unsigned day;
    int style;
    const char* expected;
  };
  // Unlike parsing, formatting covers the whole 16-bit range, up to 65535 in June 2079. The
  // century is lost in the text: days 1 and 36525 both fall on 1 January of a year written 00.
  // Style 0 also differs between the two directions, month first when read and day first when
  // written.
  const Case cases[] = {
      {1, DATE_DMY, "01.01.00"},    // 1 January 1900
      {365, DATE_DMY, "31.12.00"},  // 1900 has 365 days
      {59, DATE_DMY, "28.02.00"},   {60, DATE_DMY, "01.03.00"},  // and no 29 February
      {366, DATE_DMY, "01.01.01"},   {366, DATE_MDY, "01.01.01"},
      {33602, DATE_DMY, "31.12.91"}, {33602, DATE_MDY, "12.31.91"},
      {33602, 0, "31.12.91"},  // style 0 writes day first
      {33662, DATE_DMY, "29.02.92"}, {36583, DATE_DMY, "28.02.00"},
      {36584, DATE_DMY, "29.02.00"}, {36585, DATE_DMY, "01.03.00"},
      {36890, DATE_DMY, "31.12.00"}, {36891, DATE_DMY, "01.01.01"},  // 2001 prints as 01 too
      {65535, DATE_DMY, "05.06.79"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(date_format(static_cast<std::uint16_t>(c.day), c.style), c.expected)
        << c.day << " style " << c.style;
  }
}

TEST_F(DateTest, KeywordsFollowTheFixedDay) {
  EXPECT_STREQ(date_format(date_parse("TODAY", DATE_DMY), DATE_DMY), "01.03.92");
  EXPECT_STREQ(date_format(date_parse("YESTERDAY", DATE_DMY), DATE_DMY), "29.02.92");
  // Changing the day in mid-test shows that a keyword is worked out at each call, here across a
  // year's end: 33602 for today and 33603 for tomorrow.
  plat_set_date(1991, 12, 31);
  EXPECT_EQ(date_parse("TODAY", DATE_DMY), 33602);
  EXPECT_EQ(date_parse("TOMORROW", DATE_DMY), date_parse("01.01.92", DATE_DMY));
  plat_set_date(2000, 3, 1);
  EXPECT_STREQ(date_format(date_parse("YESTERDAY", DATE_DMY), DATE_DMY), "29.02.00");
  // 1 January 2080 would be day 65745, which cut to 16 bits is 209, a day in 1900. The keyword has
  // to give 0 instead of that wrapped number.
  plat_set_date(2080, 1, 1);  // past the last day number
  EXPECT_EQ(date_parse("TODAY", DATE_DMY), 0);
}

// Typed years 01..99 mean 1901..1999 and 00 means 2000, so every day of
// those years goes to text and back unchanged.
TEST_F(DateTest, EveryTypableDayRoundTrips) {
  // The range cannot be widened. Day 1 is written 01.01.00 and would read back as 36525, and day
  // 36891 is written 01.01.01 and would read back as 366.
  for (unsigned n = 366; n <= 36890; ++n) {
    const std::uint16_t day = static_cast<std::uint16_t>(n);
    for (int style : {DATE_DMY, DATE_MDY}) {
      const std::string text = date_format(day, style);
      // ASSERT stops at the first mismatch, as one mistake in the calendar could otherwise report
      // tens of thousands of days.
      ASSERT_EQ(date_parse(text.c_str(), style), n) << text;
    }
  }
}

TEST(FlagTest, ParseTable) {
  struct Case {
    const char* text;
    int style;
    // Three results: 1 for true, 0 for false and 2 for a text the style does not know. Callers
    // cannot treat the result as a plain bool, since 2 would count as true.
    int expected;
  };
  // Each style accepts only its own words, in capitals and in full or as the listed short form:
  // "1" is true for FLAG_ON_OFF but unknown for FLAG_TRUE_FALSE. An unknown style, such as 0 or 4,
  // gives 2 even for a good word.
  const Case cases[] = {
      {"TRUE", FLAG_TRUE_FALSE, 1},
      {"T", FLAG_TRUE_FALSE, 1},
      {"FALSE", FLAG_TRUE_FALSE, 0},
      {"F", FLAG_TRUE_FALSE, 0},
      {"1", FLAG_TRUE_FALSE, 2},
      {"true", FLAG_TRUE_FALSE, 2},
      {"Y", FLAG_YES_NO, 1},
      {"YES", FLAG_YES_NO, 1},
      {"yes", FLAG_YES_NO, 2},
      {"N", FLAG_YES_NO, 0},
      {"NO", FLAG_YES_NO, 0},
      {"ON", FLAG_ON_OFF, 1},
      {"1", FLAG_ON_OFF, 1},
      {"OFF", FLAG_ON_OFF, 0},
      {"0", FLAG_ON_OFF, 0},
      {"Y", FLAG_ON_OFF, 2},
      {"Y", 4, 2},
      {"TRUE", 0, 2},
      {"", FLAG_YES_NO, 2},
      {"YE", FLAG_YES_NO, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flag_parse(c.text, c.style), c.expected) << c.text << " style " << c.style;
  }
}

TEST(FlagTest, FormatTable) {
  struct Case {
    int value, style, length;
    const char* expected;
  };
  // Any nonzero value shows as true, as 7 does. For FLAG_ON_OFF the length picks the form, "1" at
  // length 1 and "ON" at 3. An unknown style fills the length with plus or minus signs. The words
  // come back unpadded here: "TRUE" at length 5 has four characters.
  const Case cases[] = {
      {1, FLAG_TRUE_FALSE, 5, "TRUE"},
      {0, FLAG_TRUE_FALSE, 5, "FALSE"},
      {7, FLAG_YES_NO, 3, "YES"},
      {0, FLAG_YES_NO, 3, "NO"},
      {1, FLAG_ON_OFF, 1, "1"},
      {0, FLAG_ON_OFF, 1, "0"},
      {1, FLAG_ON_OFF, 3, "ON"},
      {0, FLAG_ON_OFF, 3, "OFF"},
      {1, 9, 5, "+++++"},
      {0, 0, 5, "-----"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(flag_format(c.value, c.style, c.length), c.expected);
  }
}

TEST(ChoiceTest, ItemTable) {
  const char* sizes = "Small|Compact|Medium|Large|Huge";
  struct Case {
    int n;
    const char* list;
    const char* expected;
  };
  // Items count from 0 here, whereas a choice field's value counts from 1. An empty item and an
  // index out of range both give "", so the result alone does not tell them apart.
  const Case cases[] = {
      {0, sizes, "Small"}, {2, sizes, "Medium"}, {4, sizes, "Huge"}, {5, sizes, ""},
      {-1, sizes, ""},     {1, "a||b", ""},      {2, "a||b", "b"},   {0, "", ""},
      {0, "|x", ""},       {1, "x|", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(choice_item(c.n, '|', c.list), c.expected) << c.n << " " << c.list;
  }
  // Only the separator passed in splits the list, so the bar stays part of the second item.
  EXPECT_STREQ(choice_item(1, ',', "a,b|c"), "b|c");
  EXPECT_STREQ(choice_item(0, '|', nullptr), "");
}

TEST(ChoiceTest, LongItemIsCutToTheBuffer) {
  const std::string list(300, 'x');
  // 255 characters remain of the 300. The list has no separator, so the cut comes from the limit
  // on an item and not from the end of one.
  EXPECT_EQ(std::strlen(choice_item(0, '|', list.c_str())), 255u);
}

// A field made by hand for the pure checks.
FormField make_field(FieldType type, int length, int decimals = 0) {
  // Starts with everything zero, so has_min, has_max and choice_count are off until a test sets
  // them.
  FormField f{};
  f.type = type;
  // Lengths are held in 8 bits, so a test can use 0 to 255; 256 would turn into 0.
  f.length = static_cast<std::uint8_t>(length);
  f.decimals = static_cast<std::uint8_t>(decimals);
  return f;
}

TEST(FieldCheckTest, LongWidths) {
  struct Case {
    int length;
    std::int32_t v;
    bool ok;
  };
  // The minus sign takes one column: length 4 holds -999 to 9999. Length 0 holds nothing, not even
  // 0. From length 10 every positive 32-bit value fits, and from 11 every negative one too, down
  // to -2147483648, which is 11 characters long.
  const Case cases[] = {
      {4, -999, true},
      {4, 9999, true},
      {4, -1000, false},
      {4, 10000, false},
      {1, 9, true},
      {1, 0, true},
      {1, -1, false},
      {0, 0, false},
      {0, 1, false},
      {9, 999999999, true},
      {9, -99999999, true},
      {9, -100000000, false},
      {10, 2147483647, true},
      {10, -999999999, true},
      {10, -1000000000, false},
      {11, -2147483647 - 1, true},
      {11, 2147483647, true},
      {255, -5, true},
  };
  for (const Case& c : cases) {
    FormField f = make_field(FT_LONG, c.length);
    const FieldValue v = fv_long(c.v);
    EXPECT_EQ(field_check(&v, &f), c.ok) << "length " << c.length << " value " << c.v;
  }
}

TEST(FieldCheckTest, Limits) {
  // Six columns hold all four values tried below, so only the limits decide. Both limits are
  // themselves allowed.
  FormField f = make_field(FT_LONG, 6);
  f.has_min = 1;
  f.min.lval = -10;
  f.has_max = 1;
  f.max.lval = 100;
  for (auto [v, ok] : {std::pair{-10, true}, {-11, false}, {100, true}, {101, false}}) {
    const FieldValue fv = fv_long(v);
    EXPECT_EQ(field_check(&fv, &f), ok) << v;
  }
  FormField d = make_field(FT_DATE, 8);
  d.has_max = 1;
  d.max.date = 33602;
  // Day 1 is the case that shows the comparison is unsigned: as a signed 16-bit number the maximum
  // 33602 would be -31934, and 1 would then be above it.
  for (auto [v, ok] : {std::pair{33602u, true}, {33603u, false}, {65535u, false}, {1u, true}}) {
    const FieldValue fv = fv_date(static_cast<std::uint16_t>(v));
    EXPECT_EQ(field_check(&fv, &d), ok) << v;
  }
  // The old maximum must be switched off, or it would refuse 65535 before the minimum could be
  // seen to accept it.
  d.has_max = 0;
  d.has_min = 1;
  d.min.date = 40000;  // compared unsigned
  const FieldValue high = fv_date(65535), low = fv_date(39999);
  EXPECT_TRUE(field_check(&high, &d));
  EXPECT_FALSE(field_check(&low, &d));
}

TEST(FieldCheckTest, DoubleWidths) {
  struct Case {
    int length, decimals;
    double v;
    bool ok;
  };
  // With length 6 and 2 decimals a value must lie strictly between -100 and 1000: the point, the
  // decimals and a minus sign use up columns. The column for the point is taken off even with 0
  // decimals, so 100000 is refused although its six digits would fit.
  const Case cases[] = {
      {6, 2, 999.99, true},  {6, 2, -99.99, true},  {6, 2, 1000.0, false},
      {6, 2, -100.0, false}, {6, 0, 99999.0, true}, {6, 0, 100000.0, false},
  };
  for (const Case& c : cases) {
    FormField f = make_field(FT_DOUBLE, c.length, c.decimals);
    const FieldValue v = fv_double(c.v);
    EXPECT_EQ(field_check(&v, &f), c.ok) << c.v;
  }
  // The bounds are the powers of ten std::pow gives: a value just inside
  // and just outside each, for every width.
  for (int length = 0; length <= 40; ++length) {
    FormField w = make_field(FT_DOUBLE, length, 1);
    // The field has one decimal, so the upper bound is 10 to the power length - 2 and the lower is
    // minus 10 to the power length - 3. For length 6 that is 10000 and -1000. For length 0 the
    // powers are negative, giving 0.01 and -0.001, and values between them still pass.
    const int e = length - 1;
    const double upper = std::pow(10.0, e - 1), lower = -std::pow(10.0, e - 2);
    // The bounds are exclusive, so each bound is itself the nearest refused value. Its neighbour
    // towards zero is the nearest accepted one, which catches a bound that is off by a single
    // floating-point step.
    for (double v : {upper, std::nextafter(upper, 0.0), lower, std::nextafter(lower, 0.0)}) {
      const FieldValue fv = fv_double(v);
      EXPECT_EQ(field_check(&fv, &w), lower < v && v < upper) << length << " " << v;
    }
  }
  FormField f = make_field(FT_DOUBLE, 6, 2);
  f.has_min = 1;
  // 0.5 and 0.25 are exact in binary, so equality with the minimum is tested without rounding.
  f.min.dval = 0.5;
  const FieldValue below = fv_double(0.25), at = fv_double(0.5);
  EXPECT_FALSE(field_check(&below, &f));
  EXPECT_TRUE(field_check(&at, &f));
}

TEST(FieldCheckTest, OtherTypes) {
  FormField s = make_field(FT_STRING, 5);
  const FieldValue abcde = fv_text("abcde"), abcdef = fv_text("abcdef"), empty = fv_text("");
  EXPECT_TRUE(field_check(&abcde, &s));
  EXPECT_TRUE(field_check(&empty, &s));
  EXPECT_FALSE(field_check(&abcdef, &s));
  FormField c = make_field(FT_CHOICE, 8);
  c.choice_count = 3;
  // A choice is valid from 1 to choice_count; 0, no option chosen, is refused. The length of 8
  // plays no part.
  for (auto [v, ok] : {std::pair{0, false}, {1, true}, {3, true}, {4, false}}) {
    const FieldValue fv = fv_choice(static_cast<std::uint8_t>(v));
    EXPECT_EQ(field_check(&fv, &c), ok) << v;
  }
  FormField flag = make_field(FT_FLAG, 1), text = make_field(FT_TEXT, 3);
  // Neither 8 nor 0 is a known type, and field_check refuses any value for such a field.
  FormField bad = make_field(8, 3), zero = make_field(0, 3);
  // A flag is not limited to 0 and 1; 9 passes, in line with the display, where any nonzero value
  // is true.
  const FieldValue any = fv_flag(9);
  EXPECT_TRUE(field_check(&any, &flag));
  EXPECT_TRUE(field_check(&any, &text));
  EXPECT_FALSE(field_check(&any, &bad));
  EXPECT_FALSE(field_check(&any, &zero));
}

TEST(FieldFormatTest, PerType) {
  Form form{};
  ASSERT_EQ(form_build_init(&form, "Formats", 60, 12), 0);
  FormField* l = form_build_field(&form, "L", FT_LONG, 8, 1, 1);
  l->value.lval = -42;
  FormField* wide = form_build_field(&form, "W", FT_LONG, 2, 1, 1);
  wide->value.lval = 12345;  // a number is not cut
  FormField* d = form_build_field(&form, "D", FT_DOUBLE, 10, 1, 1);
  d->decimals = 2;
  d->value.dval = 3.14159;
  FormField* s = form_build_field(&form, "S", FT_STRING, 5, 1, 1);
  std::strcpy(s->value.text, "ab");
  // A date ignores a length that is too small: all eight characters appear in a field of length 3.
  FormField* dt = form_build_field(&form, "DT", FT_DATE, 3, 1, 1);
  dt->style = DATE_MDY;
  dt->value.date = 33602;
  FormField* fl = form_build_field(&form, "F", FT_FLAG, 2, 1, 1);
  fl->style = FLAG_TRUE_FALSE;
  fl->value.flag = 1;
  // The value is left as the builder made it, which shows as false, "FA" after the cut to two
  // characters.
  FormField* fl0 = form_build_field(&form, "F0", FT_FLAG, 2, 1, 1);
  fl0->style = FLAG_TRUE_FALSE;
  FormField* c = form_build_field(&form, "C", FT_CHOICE, 6, 1, 1);
  ASSERT_EQ(form_build_list(c, "Small|Compact|Medium"), 0);
  // Counted from 1, so 2 is "Compact", cut to "Compac" by the length of 6.
  c->value.choice = 2;
  FormField* t = form_build_field(&form, "T", FT_TEXT, 6, 1, 1);
  // For a text field the same call supplies the text itself. It is set to the right, three blanks
  // before "abc" in a field of 6, while a string is set to the left.
  ASSERT_EQ(form_build_list(t, "abc"), 0);
  FormField* bad = form_build_field(&form, "X", 9, 5, 1, 1);

  struct Case {
    const FormField* f;
    const char* expected;
  };
  const Case cases[] = {
      {l, "     -42"}, {wide, "12345"}, {d, "      3.14"}, {s, "ab   "},  {dt, "12.31.91"},
      {fl, "TR"},      {fl0, "FA"},     {c, "Compac"},     {t, "   abc"}, {bad, "?INTE"},
  };
  for (const Case& cs : cases) EXPECT_STREQ(field_format(cs.f), cs.expected) << cs.f->name;

  std::strcpy(s->value.text, "abcde");
  EXPECT_STREQ(field_format(s), "abcde");
  FormField* on = form_build_field(&form, "ON", FT_FLAG, 3, 1, 1);
  on->style = FLAG_ON_OFF;
  on->value.flag = 1;
  // The blank after "ON" is added by field_format, since flag_format gives the bare word at the
  // same length.
  EXPECT_STREQ(field_format(on), "ON ");
  EXPECT_EQ(form_free(&form), 0);
}

TEST(FieldFormatTest, WideFieldsAreCutAtTheBuffer) {
  Form form{};
  ASSERT_EQ(form_build_init(&form, "Wide", 80, 5), 0);
  FormField* s = form_build_field(&form, "S", FT_STRING, 255, 1, 1);
  std::memset(s->value.text, 'x', 255);
  // 131 characters and the terminating zero make 132 bytes, the same size as the snprintf buffer
  // in the next test.
  EXPECT_EQ(std::strlen(field_format(s)), 131u);
  FormField* t = form_build_field(&form, "T", FT_TEXT, 200, 1, 1);
  ASSERT_EQ(form_build_list(t, "abc"), 0);
  EXPECT_EQ(std::strlen(field_format(t)), 131u);
  FormField* d = form_build_field(&form, "D", FT_DOUBLE, 5, 1, 1);
  // This has 301 digits before the point. A number is not cut to its field's length of 5, so only
  // the buffer's limit stops it.
  d->value.dval = 1e300;
  EXPECT_EQ(std::strlen(field_format(d)), 131u);
  EXPECT_EQ(form_free(&form), 0);
}

// Numbers and texts are written without printf; the text must be printf's
// to the byte: widths, precisions, signs, halves that round to even, values
// too wide for the buffer, and what is not a finite number.
TEST(FieldFormatTest, NumbersAndTextsAreThoseOfPrintf) {
  Form form{};
  ASSERT_EQ(form_build_init(&form, "Printf", 80, 5), 0);
  FormField* l = form_build_field(&form, "L", FT_LONG, 1, 1, 1);
  FormField* d = form_build_field(&form, "D", FT_DOUBLE, 1, 1, 1);
  FormField* s = form_build_field(&form, "S", FT_STRING, 255, 1, 1);
  // The generator's sequence is fixed by the C++ standard, so this seed gives the same numbers on
  // every run and a failure can be repeated.
  std::mt19937 g(20261224);
  std::printf("seed 20261224\n");
  // Includes both ends of the 32-bit range. INT32_MIN matters because its positive counterpart
  // does not fit in the same type.
  const std::int32_t longs[] = {0, 1, -1, 9, -10, 12345, INT32_MAX, INT32_MIN};
  // 0.125, 0.375 and 2.5 are exact in binary and so true halves: with two decimals 0.125 becomes
  // 0.12 and 0.375 becomes 0.38, and with none 2.5 becomes 2.
  const double doubles[] = {0.0, -0.0, 0.125, 0.375, 2.5, -2.5, 1e-7, 123456.785, 1e22, -1e300, 1e300,
                            5e-324, 0.1, 1.0 / 3, std::nan(""), -std::nan(""), INFINITY, -INFINITY};
  // Must stay as large as field_format's own limit of 131 characters plus the zero. snprintf then
  // cuts a long result at the same place, and the two texts can be compared whole.
  char want[132];
  // 131 just fills the buffer, while 140 and 255 ask for more padding than it holds.
  for (int width : {0, 1, 2, 5, 8, 12, 20, 131, 140, 255}) {
    l->length = static_cast<std::uint8_t>(width);
    d->length = static_cast<std::uint8_t>(width);
    for (std::int32_t v : longs) {
      l->value.lval = v;
      // %ld expects a long, which std::int32_t need not be, hence the cast.
      std::snprintf(want, sizeof want, "%*ld", width, static_cast<long>(v));
      EXPECT_STREQ(field_format(l), want) << width << " " << v;
    }
    for (int decimals : {0, 1, 2, 3, 6, 17, 40}) {
      d->decimals = static_cast<std::uint8_t>(decimals);
      auto same = [&](double v) {
        d->value.dval = v;
        std::snprintf(want, sizeof want, "%*.*f", width, decimals, v);
        EXPECT_STREQ(field_format(d), want) << width << " " << decimals << " " << v;
      };
      for (double v : doubles) same(v);
      for (int k = 0; k < 50; ++k) {
        // Two 32-bit draws make a random 64-bit pattern, copied bytewise into the double. This
        // reaches every exponent, including tiny values, infinities and NaNs.
        std::uint64_t bits = (static_cast<std::uint64_t>(g()) << 32) | g();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        same(v);
        // Random bit patterns are mostly huge or tiny, so this adds ordinary amounts with two
        // decimals, between about -21474836 and 21474836.
        same(static_cast<double>(static_cast<std::int32_t>(g())) / 100.0);
      }
    }
  }
  for (int width : {0, 1, 5, 30, 131, 200, 255}) {
    s->length = static_cast<std::uint8_t>(width);
    for (const char* t : {"", "a", "abc def", "a text of exactly thirty chars"}) {
      std::strcpy(s->value.text, t);
      // The width is passed twice, as the least and the greatest number of characters, so the text
      // is both padded and cut: the thirty-character text fills width 30 exactly and becomes "a
      // tex" at width 5.
      std::snprintf(want, sizeof want, "%-*.*s", width, width, t);
      EXPECT_STREQ(field_format(s), want) << width << " " << t;
    }
  }
  EXPECT_EQ(form_free(&form), 0);
}

}  // namespace
