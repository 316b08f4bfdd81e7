// Storing converted dBASE values into form fields of the same or another
// type: the value handed over always matches the form field's type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbfimport/dbf_store.h"
#include "dbfimport/import.h"
#include "forms/form_build.h"

namespace {

DbfValue convert(char letter, int decimals, const std::string& contents) {
  DbfField f{};
  f.letter = letter;
  f.length = f.width = static_cast<std::uint16_t>(contents.size());
  f.decimals = static_cast<std::uint8_t>(decimals);
  f.type = dbf_map_type(letter, f.decimals);
  DbfValue v{};
  dbf_convert_field(f, reinterpret_cast<const std::uint8_t*>(contents.data()), &v);
  return v;
}

// gtest constructs a new fixture for each test, so a value set by one test cannot reach the next.
// The form has one field for each target type the tests use, and TearDown releases what SetUp
// built.
class DbfStore : public ::testing::Test {
 protected:
  void SetUp() override {
    form_build_init(&form, "T", 60, 10);
    form_build_field(&form, "L", FT_LONG, 10, 1, 1);
    // form_build_field returns the field it has just added, which lets decimals, style or a choice
    // list be set in the same statement.
    form_build_field(&form, "D", FT_DOUBLE, 12, 1, 2)->decimals = 2;
    form_build_field(&form, "S", FT_STRING, 20, 1, 3);
    form_build_field(&form, "DT", FT_DATE, 8, 1, 4)->style = DATE_DMY;
    form_build_field(&form, "FL", FT_FLAG, 1, 1, 5)->style = FLAG_TRUE_FALSE;
    form_build_list(form_build_field(&form, "CH", FT_CHOICE, 8, 1, 6), "Small|Medium|Large");
    form_build_list(form_build_field(&form, "TX", FT_TEXT, 8, 1, 7), "label");
  }
  void TearDown() override { form_free(&form); }
  // Field numbers start at 1 and the array at 0, hence the - 1. The result is used as an index
  // unchecked, so name must be one that SetUp built.
  const FormField& field(const char* name) { return *form.fields[form_find_field(&form, name) - 1]; }
  Form form{};
};

}  // namespace

TEST_F(DbfStore, NumbersIntoNumberFields) {
  struct Case {
    char letter;
    int decimals;
    std::string contents;
    const char* target;
    // One double serves both targets, since it holds each 32-bit integer exactly and the cast back
    // to int32 below loses nothing.
    double want;
  } cases[] = {
      {'N', 0, "   42", "L", 42},        {'N', 2, "  -12.50", "D", -12.5},
      {'N', 0, "   42", "D", 42},        {'N', 2, "  12.50", "L", 13},   // rounded
      {'N', 2, " -12.49", "L", -12},     {'N', 0, "2147483647", "L", 2147483647.0},
      {'N', 0, "-2147483648", "L", -2147483648.0},
      {'C', 0, "  17 apples", "L", 17},  {'C', 0, "2.5", "D", 2.5},
      {'C', 0, "none", "L", 0},
      // A whole number beyond 32 bits keeps its value in a decimal field.
      {'N', 0, "  123456789012", "D", 123456789012.0}, {'N', 0, "-9876543210", "D", -9876543210.0},
  };
  for (const Case& c : cases) {
    DbfValue v = convert(c.letter, c.decimals, c.contents);
    FieldValue fv{};
    // A text without a number still counts as stored: "none" returns 1 and leaves 0 in the long
    // field.
    ASSERT_EQ(dbf_store_value(&v, field(c.target), &fv), 1) << c.contents;
    // The form field's type, not the dBASE letter, picks the member to read: "   42" is found in
    // lval for L and in dval for D.
    if (std::strcmp(c.target, "L") == 0)
      EXPECT_EQ(fv.lval, static_cast<std::int32_t>(c.want)) << c.contents;
    else
      EXPECT_EQ(fv.dval, c.want) << c.contents;
  }
}

// A whole number beyond 32 bits is refused by a long field, never made
// smaller to fit.
TEST_F(DbfStore, NumbersBeyond32BitsAreRefusedByLongFields) {
  // The limit applies after rounding: 2147483647.50 would become 2147483648, one past the largest
  // long, and is refused although its whole part fits.
  struct Case {
    char letter;
    int decimals;
    std::string contents;
  } cases[] = {{'N', 0, "2147483648"}, {'N', 0, "-99999999999"}, {'N', 2, "9e99"},
               {'N', 2, "2147483647.50"}, {'C', 0, "3000000000"}};
  for (const Case& c : cases) {
    DbfValue v = convert(c.letter, c.decimals, c.contents);
    FieldValue fv{};
    EXPECT_EQ(dbf_store_value(&v, field("L"), &fv), DBF_STORE_TOO_LARGE) << c.contents;
  }
}

TEST_F(DbfStore, TextsIntoStringFields) {
  // Numbers arrive without their leading blanks, while text keeps its trailing ones. Flags become
  // T or F whatever letter the file used, so Y gives "T".
  struct Case {
    char letter;
    int decimals;
    std::string contents;
    std::string want;
  } cases[] = {{'C', 0, "Smith   ", "Smith   "}, {'N', 2, "   3.25", "3.25"},
               {'D', 0, "19911231", "31.12.91"}, {'L', 0, "Y", "T"}, {'L', 0, "N", "F"}};
  for (const Case& c : cases) {
    DbfValue v = convert(c.letter, c.decimals, c.contents);
    FieldValue fv{};
    ASSERT_EQ(dbf_store_value(&v, field("S"), &fv), 1);
    EXPECT_STREQ(fv.text, c.want.c_str());
    EXPECT_EQ(form_set_value(&form, form_find_field(&form, "S"), &fv), 0);
  }
}

// A text wider than its form field fits once the blanks past the field's
// length are dropped; one with other bytes there stays whole and is refused.
TEST_F(DbfStore, TextsWiderThanTheFieldLoseOnlyTrailingBlanks) {
  // 11 characters and 9 blanks make exactly 20, the length of field S.
  const std::string fits20 = "Smith, John" + std::string(9, ' ');
  struct Case {
    std::string contents;
    std::string want;
    bool accepted;
  } cases[] = {
      {fits20 + std::string(10, ' '), fits20, true},
      {"Smith" + std::string(25, ' '), "Smith" + std::string(15, ' '), true},
      {std::string(20, 'x') + "        y ", std::string(20, 'x') + "        y ", false},
      {std::string(21, 'x'), std::string(21, 'x'), false},
  };
  for (const Case& c : cases) {
    DbfValue v = convert('C', 0, c.contents);
    FieldValue fv{};
    // The store step returns 1 even for a text that is too wide; the refusal comes from
    // form_set_value below.
    ASSERT_EQ(dbf_store_value(&v, field("S"), &fv), 1);
    EXPECT_EQ(std::string(fv.text), c.want);
    EXPECT_EQ(form_set_value(&form, form_find_field(&form, "S"), &fv) == 0, c.accepted) << c.contents;
  }
}

TEST_F(DbfStore, DatesFlagsAndChoices) {
  FieldValue fv{};
  DbfValue d = convert('D', 0, "19911231");
  ASSERT_EQ(dbf_store_value(&d, field("DT"), &fv), 1);
  // Days count from 1 January 1900 as day 1, and 0 means no date.
  EXPECT_EQ(fv.date, 33602);
  d = convert('D', 0, "        ");
  ASSERT_EQ(dbf_store_value(&d, field("DT"), &fv), 1);
  // Blanks are not digits, so the date goes through its text "01.01.01", whose year is taken as
  // 1901: 365 + 1 = 366. The digits "20010101" below give 36891 instead.
  EXPECT_EQ(fv.date, 366);
  // Eight digits keep their century; digits naming no date in range give 0;
  // anything else goes through the DD.MM.YY text.
  struct Case {
    const char* contents;
    std::uint16_t day;
  } const cases[] = {{"00000000", 0},     {"19000101", 1},     {"19911231", 33602},
                     {"20000229", 36584}, {"20010101", 36891}, {"20260105", 46026},
                     {"20790605", 65535}, {"20790606", 0},     {"18991231", 0},
                     {"19000229", 0},     {"19910231", 0},     {"abcdefgh", 0}};
  for (const Case& c : cases) {
    d = convert('D', 0, c.contents);
    // fv carries over between cases, so an expected 0 must really be written: "20790606" follows
    // the case that left 65535, the largest 16-bit day.
    ASSERT_EQ(dbf_store_value(&d, field("DT"), &fv), 1) << c.contents;
    EXPECT_EQ(fv.date, c.day) << c.contents;
  }

  DbfValue l = convert('L', 0, "F");
  ASSERT_EQ(dbf_store_value(&l, field("FL"), &fv), 1);
  EXPECT_EQ(fv.flag, 0);

  struct Choice {
    char letter;
    std::string contents;
    // Choices are numbered from 1 in list order, so Large is 3. Texts match regardless of case and
    // trailing blanks, but not by prefix: "Medium x" is skipped.
    int want;  // 0: skipped
  } choices[] = {{'N', "  2", 2}, {'N', "  0", 0}, {'N', "256", 0}, {'C', "large   ", 3},
                 {'C', "Small", 1}, {'C', "Huge", 0}, {'C', "Medium x", 0}};
  for (const Choice& c : choices) {
    DbfValue v = convert(c.letter, 0, c.contents);
    // Cleared because fv is shared by the cases; a choice left by an earlier one could otherwise
    // pass for this one's result.
    fv.choice = 0;
    EXPECT_EQ(dbf_store_value(&v, field("CH"), &fv), c.want != 0) << c.contents;
    if (c.want) {
      EXPECT_EQ(fv.choice, c.want) << c.contents;
    }
  }
}

// The letter and the target type decide here, not the contents: "19911231" from a C field is
// skipped by the date field although the same digits from a D field are stored.
TEST_F(DbfStore, PairsWithoutAMeaningfulValueAreSkipped) {
  struct Case {
    char letter;
    std::string contents;
    const char* target;
  } cases[] = {{'D', "19911231", "L"}, {'L', "T", "L"},  {'D', "19911231", "D"},
               {'C', "19911231", "DT"}, {'N', "    1", "DT"}, {'C', "T", "FL"},
               {'N', "1", "FL"},        {'C', "x", "TX"},  {'N', "1", "TX"}};
  for (const Case& c : cases) {
    DbfValue v = convert(c.letter, 0, c.contents);
    FieldValue fv{};
    EXPECT_EQ(dbf_store_value(&v, field(c.target), &fv), 0) << c.letter << " into " << c.target;
  }
}

TEST(DbfMatch, NamesMatchIgnoringCaseAndFirstDuplicateWins) {
  Form form{};
  form_build_init(&form, "T", 60, 10);
  form_build_field(&form, "customer", FT_STRING, 10, 1, 1);
  form_build_field(&form, "CITY", FT_STRING, 10, 1, 2);
  DbfTable t{};
  t.field_count = t.listed_count = 4;
  std::strcpy(t.fields[0].name, "CUSTOMER");  // from CUSTOMERNO
  std::strcpy(t.fields[1].name, "city");
  std::strcpy(t.fields[2].name, "CUSTOMER");  // from CUSTOMERID: same name after the cut
  std::strcpy(t.fields[3].name, "ZIP");
  // The result is written into each table field's form_field as a number starting at 1; 0 means
  // that no form field takes its values.
  import_match_fields(&t, &form);
  EXPECT_EQ(t.fields[0].form_field, 1);
  EXPECT_EQ(t.fields[1].form_field, 2);
  // The second CUSTOMER stays unmatched, so two columns never compete for one form field.
  EXPECT_EQ(t.fields[2].form_field, 0);
  EXPECT_EQ(t.fields[3].form_field, 0);
  // No fixture frees this form. The checks above are EXPECTs, so a failed one still reaches this
  // call.
  form_free(&form);
}
