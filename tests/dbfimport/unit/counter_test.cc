// The load counter's text against the "%06ld" it stands for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "dbfimport/dbf_counter.h"

TEST(ImportCounter, SixDigitsZeroFilledOrMore) {
  const std::int32_t values[] = {0, 1, 9, 10, 99999, 100000, 999999, 1000000, 1234567, 2147483647};
  for (std::int32_t v : values) {
    char ours[16], expected[16];
    dbf_format_counter(v, ours);
    std::snprintf(expected, sizeof expected, "%06ld", static_cast<long>(v));
    EXPECT_STREQ(ours, expected) << v;
  }
}
