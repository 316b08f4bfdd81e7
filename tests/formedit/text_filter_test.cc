// Tests of text_filter: one table of (text, filter list, result text, result).
#include "formedit/text_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct FilterCase {
  const char* text;
  const char* list;
  const char* want;
  int result;
};

const FilterCase kCases[] = {
    // compress squeezes runs to one space, keeping one at each end.
    {"  Hello   World  ", "compress", " Hello World ", 0},
    {"  Hello   World  ", "compress,ltrim,rtrim", "Hello World", 0},
    {"  Hello   World  ", "compress,ltrim", "Hello World ", 0},
    {"  Hello   World  ", "compress,rtrim", " Hello World", 0},
    // collapse removes all white space; a run led by a tab vanishes under compress.
    {"a b\tc", "collapse", "abc", 0},
    {"a\tb", "compress", "ab", 0},
    {"a \tb", "compress", "a b", 0},
    {"\ta b", "compress", "a b", 0},
    {"  a b", "collapse", "ab", 0},
    // trimming: ltrim takes all white space, rtrim only spaces.
    {" \t x y \t", "ltrim", "x y \t", 0},
    {"x y  ", "rtrim", "x y", 0},
    {"x\t", "rtrim", "x\t", 0},
    {"     ", "rtrim", "", 0},
    {"     ", "ltrim", "", 0},
    // uncomment: the text ends at "!", the blank before it stays without rtrim.
    {"value ! a comment", "uncomment", "value ", 0},
    {"value ! a comment", "uncomment,rtrim", "value", 0},
    {"say \"hi!\" now ! gone", "uncomment", "say \"hi!\" now ", 0},
    {"a   !b", "compress,uncomment", "a ", 0},
    {"!all", "uncomment", "", 0},
    // case changes stop at quotes; upcase wins over lowercase.
    {"say \"hi\" now", "upcase", "SAY \"hi\" NOW", 0},
    {"Say \"HI\" Now", "lowercase", "say \"HI\" now", 0},
    {"MiXeD", "lowercase,upcase", "MIXED", 0},
    {"\xe4x-1", "upcase", "\xe4X-1", 0},
    // quoted white space survives squeezing; rtrim skips an open quote.
    {"a \"  b  \"  c", "collapse", "a\"  b  \"c", 0},
    {"a \"  b  \"  c", "compress", "a \"  b  \" c", 0},
    {"x \"open  ", "rtrim", "x \"open  ", 0},
    {"x \"shut\"  ", "rtrim", "x \"shut\"", 0},
    // the list: case and blanks inside items do not matter.
    {"  ab  ", "LTRIM", "ab  ", 0},
    {"  ab  ", " rtrim ", "  ab", 0},
    {"  ab  ", "ltrim , rtrim", "ab", 0},
    {"  ab  ", "l trim", "ab  ", 0},
    // an empty item ends the list: nothing after it is applied.
    {"  ab  ", "ltrim,,upcase", "ab  ", 0},
    {"  ab  ", "ltrim,", "ab  ", 0},
    {"  ab  ", "", "  ab  ", 0},
    {"  ab  ", ",ltrim", "  ab  ", 0},
    {"  ab  ", ",bogus", "  ab  ", 0},
    // an unknown name gives -1 and leaves the text alone, wherever it is.
    {"  ab  ", "trim", "  ab  ", -1},
    {"  ab  ", "ltrim,trim", "  ab  ", -1},
    {"  ab  ", "ltrim, ", "  ab  ", -1},
    // the empty text.
    {"", "compress,ltrim,rtrim,upcase", "", 0},
};

TEST(TextFilter, Table) {
  for (const FilterCase& c : kCases) {
    char buf[300];
    std::strcpy(buf, c.text);
    int r = text_filter(buf, c.list);
    EXPECT_EQ(r, c.result) << "text [" << c.text << "] list [" << c.list << "]";
    EXPECT_STREQ(buf, c.want) << "text [" << c.text << "] list [" << c.list << "]";
  }
}

TEST(TextFilter, LongTextIsFilteredWhole) {
  std::string text(400, ' ');
  text[10] = 'a';
  text[390] = 'b';
  std::string buf = text;
  EXPECT_EQ(text_filter(buf.data(), "compress"), 0);
  EXPECT_STREQ(buf.c_str(), " a b ");
}

TEST(TextFilter, NullArgumentsAreRefused) {
  char buf[] = "x";
  EXPECT_EQ(text_filter(nullptr, "ltrim"), -1);
  EXPECT_EQ(text_filter(buf, nullptr), -1);
  EXPECT_STREQ(buf, "x");
}

}  // namespace
