// Key selection: item texts, the pick cycle, the 16-key limit and the key
// name list handed to db_create.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbfimport/dbf_keys.h"

namespace {

DbfTable table_of(int n) {
  DbfTable t{};
  t.field_count = t.listed_count = n;
  for (int i = 0; i < n; ++i) {
    DbfField& f = t.fields[i];
    // A table has at most 128 fields: the number fits the 8-character name.
    std::snprintf(f.name, sizeof f.name, "F%d", static_cast<std::uint8_t>(i + 1));
    f.letter = 'C';
    f.length = f.width = 5;
    f.type = DBF_FT_STRING;
  }
  return t;
}

std::string markers(const DbfKeySelection& s) {
  std::string m;
  for (int i = 0; i < s.count; ++i) m += std::string(s.items[i].text, 3) + "|";
  return m;
}

}  // namespace

TEST(DbfKeys, ItemTexts) {
  DbfTable t{};
  t.field_count = t.listed_count = 4;
  t.fields[0] = {"AMOUNT", 'N', DBF_FT_DOUBLE, 12, 2, 12, 0, 0};
  t.fields[1] = {"CUSTOMER", 'C', DBF_FT_STRING, 30, 0, 30, 12, 0};
  t.fields[2] = {"NOTES", 'M', DBF_UNUSABLE, 10, 0, 10, 42, 0};
  t.fields[3] = {"ID", 'N', DBF_FT_LONG, 8, 0, 8, 52, 0};
  DbfKeySelection s;
  dbf_keys_init(&s, t);
  EXPECT_EQ(s.count, 4);
  EXPECT_STREQ(s.list[0], "   AMOUNT   N  12 2");
  EXPECT_STREQ(s.list[1], "   CUSTOMER C  30");
  EXPECT_STREQ(s.list[2], "   NOTES    M  10");
  EXPECT_STREQ(s.list[3], "   ID       N   8 0");
  EXPECT_EQ(s.list[4], nullptr);
  EXPECT_EQ(dbf_keys_count(s), 0);
}

TEST(DbfKeys, ControlCharactersInNamesAreShownAsQuestionMarks) {
  DbfTable t = table_of(2);
  std::strcpy(t.fields[0].name, "A\rB");
  t.fields[1].letter = '\0';
  DbfKeySelection s;
  dbf_keys_init(&s, t);
  EXPECT_STREQ(s.list[0], "   A?B      C   5");
  EXPECT_STREQ(s.list[1], "   F2       ?   5");
}

TEST(DbfKeys, PickCycle) {
  // Each case: picks in order, then the expected markers of fields 1..4.
  struct Case {
    std::vector<int> picks;
    const char* want;
  } cases[] = {
      {{}, "   |   |   |   |"},
      {{3, 1}, "02 |   |01 |   |"},
      {{3, 1, 3}, "02 |   |01*|   |"},
      {{3, 1, 3, 3}, "01 |   |   |   |"},
      {{3, 1, 3, 3, 4}, "01 |   |   |02 |"},
      // keys 01*, 02*, 03; removing key 01 moves the others down
      {{1, 1, 2, 2, 3, 1}, "   |01*|02 |   |"},
      {{2, 2, 2}, "   |   |   |   |"},
      {{0, 5, -1}, "   |   |   |   |"},  // out of range: ignored
  };
  for (const Case& c : cases) {
    DbfTable t = table_of(4);
    DbfKeySelection s;
    dbf_keys_init(&s, t);
    for (int p : c.picks) dbf_keys_pick(&s, p);
    EXPECT_EQ(markers(s), c.want) << ::testing::PrintToString(c.picks);
    int keys = 0;
    for (int i = 0; i < 4; ++i) keys += s.items[i].position != 0;
    EXPECT_EQ(dbf_keys_count(s), keys);
  }
}

TEST(DbfKeys, PickReportsChangedItems) {
  DbfTable t = table_of(4);
  DbfKeySelection s;
  dbf_keys_init(&s, t);
  EXPECT_EQ(dbf_keys_pick(&s, 2), 0x2u);
  EXPECT_EQ(dbf_keys_pick(&s, 4), 0x8u);
  EXPECT_EQ(dbf_keys_pick(&s, 1), 0x1u);
  EXPECT_EQ(dbf_keys_pick(&s, 2), 0x2u);         // descending
  EXPECT_EQ(dbf_keys_pick(&s, 2), 0x2u | 0x8u | 0x1u);  // removed, two move down
  EXPECT_EQ(dbf_keys_pick(&s, 0), 0u);
  // Only the marker was rewritten.
  EXPECT_STREQ(s.items[1].text + 3, "F2       C   5");
}

TEST(DbfKeys, SixteenKeysAtMost) {
  DbfTable t = table_of(20);
  DbfKeySelection s;
  dbf_keys_init(&s, t);
  for (int i = 1; i <= 16; ++i) EXPECT_NE(dbf_keys_pick(&s, i), 0u);
  EXPECT_EQ(dbf_keys_count(s), 16);
  EXPECT_STREQ(s.items[15].text, "16 F16      C   5");
  EXPECT_EQ(dbf_keys_pick(&s, 17), 0u);  // the 17th is ignored
  EXPECT_EQ(s.items[16].position, 0);
  EXPECT_EQ(std::string(s.items[16].text, 3), "   ");
  // The others can still be marked descending and removed.
  EXPECT_EQ(dbf_keys_pick(&s, 5), 0x10u);
  EXPECT_EQ(std::string(s.items[4].text, 3), "05*");
  dbf_keys_pick(&s, 5);
  EXPECT_EQ(dbf_keys_count(s), 15);
  EXPECT_EQ(std::string(s.items[15].text, 3), "15 ");
  EXPECT_NE(dbf_keys_pick(&s, 17), 0u);
  EXPECT_EQ(std::string(s.items[16].text, 3), "16 ");
}

TEST(DbfKeys, NameListInKeyOrder) {
  DbfTable t = table_of(4);
  std::strcpy(t.fields[1].name, "AMOUNT");
  std::strcpy(t.fields[3].name, "CUSTOMER");  // a 10-character name after the cut
  DbfKeySelection s;
  dbf_keys_init(&s, t);
  for (int p : {4, 2, 2, 1}) dbf_keys_pick(&s, p);
  char names[DBF_MAX_KEYS][DBF_KEY_NAME];
  const char* list[DBF_MAX_KEYS + 1];
  ASSERT_EQ(dbf_keys_names(s, t, names, list), 3);
  EXPECT_STREQ(list[0], "CUSTOMER");
  EXPECT_STREQ(list[1], "AMOUNT^");
  EXPECT_STREQ(list[2], "F1");
  EXPECT_EQ(list[3], nullptr);
}
