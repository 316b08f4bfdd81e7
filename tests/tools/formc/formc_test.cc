// Form descriptions: compile, decompile and the round trips between them,
// errors that name line and member, descriptions made from dBASE tables, and
// the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/bytes.h"
#include "dbf/dbf_table.h"
#include "dbfimport/dbf_record.h"
#include "dbfimport/dbf_store.h"
#include "forms/form.h"
#include "platform/platform.h"
#include "sprform/spr.h"
#include "support/run_program.h"
#include "tools/formc/formc.h"

namespace {

// The description that the compile, round-trip and command line tests share. Its fields are
// counted from 1, so current_field = 2 is PHONE, and the nameless "Phone:" label is field 1. Line
// positions, field lengths and the field order all feed the fixed offsets and indexes checked
// below: a change here, even to the label's length or PHONE's template, moves DUE's record in the
// image and needs the numbers in EveryMemberCompilesToTheFormItDescribes changed with it.
const char kEveryMember[] = R"(title = "Every member ╣"
width = 70
height = 20
attr = "blink white on blue"
title_attr = 0x1E
box = "double"
current_field = 2
options = ["no-exit-keys"]
reserved = [1, 2, 3]

[[field]]
type = "string"
length = 6
col = 2
row = 2
flags = ["display-only"]
text = "Phone:"

[[field]]
name = "PHONE"
type = "string"
length = 13
col = 10
row = 2
template = "(###)###-####"
edit_attr = "white on lightgray"
flags = ["enter-only", "readonly"]

[[field]]
name = "QTY"
type = "long"
length = 5
col = 2
row = 3
min = -10
max = 500
value = 7

[[field]]
name = "PRICE"
type = "double"
length = 10
decimals = 2
col = 2
row = 4
min = 0.5
value = 12.25

[[field]]
name = "DUE"
type = "date"
length = 8
style = "mdy"
col = 2
row = 5
min = 1991-12-31
max = "TOMORROW"
value = "TODAY"

[[field]]
name = "PAID"
type = "flag"
length = 3
style = "yes-no"
col = 2
row = 6
value = true

[[field]]
name = "SIZE"
type = "choice"
length = 7
col = 2
row = 7
options = ["Small", "Medium", "Large"]
value = 2

[[field]]
name = "NOTE"
type = "text"
length = 10
col = 2
row = 8
text = "see below"
)";

// Gives the tests a fixed date and two helpers that turn text into an image and an image back into
// text. The helpers return values, so they can only use EXPECT: on a failure the test goes on with
// whatever was produced, and callers guard with their own ASSERT on form_load_image before they
// look inside a form.
class Formc : public ::testing::Test {
 protected:
  // TODAY and TOMORROW are turned into day numbers from this date, so the expected values 33663
  // and 33664 hold only while it is 1 March 1992.
  void SetUp() override { plat_set_date(1992, 3, 1); }
  // The date is set outside the fixture object, so without this the fixed day would carry over
  // into whatever test runs next in the same process.
  void TearDown() override { plat_set_date(0, 0, 0); }

  // Compiles under the name "t.toml", which is the name an error message then starts with; the
  // message is printed if the compile fails.
  std::vector<std::uint8_t> compile(const std::string& text) {
    std::vector<std::uint8_t> image;
    std::string error;
    EXPECT_EQ(formc_compile(text, "t.toml", &image, &error), 0) << error;
    return image;
  }
  // Loads the image into a form and writes that form out as text. The text is made before
  // form_free, since it is built from the form's own fields and lists.
  std::string decompile(const std::vector<std::uint8_t>& image) {
    Form f{};
    EXPECT_EQ(form_load_image(&f, image.data(), image.size()), 0);
    std::string text = formc_decompile(&f);
    form_free(&f);
    return text;
  }
};

}  // namespace

// Compiles the full description, loads the image and compares the loaded form member by member,
// then looks at raw image bytes for what loading hides or changes.
TEST_F(Formc, EveryMemberCompilesToTheFormItDescribes) {
  const auto image = compile(kEveryMember);
  Form f{};
  ASSERT_EQ(form_load_image(&f, image.data(), image.size()), 0);
  // The title is UTF-8 in the description and code page 437 in the form, where the double line
  // character is the single byte 0xB9.
  EXPECT_STREQ(f.title, "Every member \xB9");
  // Blink is 0x80, a blue background 0x10 and white 0x0F, together 0x9F.
  EXPECT_EQ(f.attr, 0x9F);
  EXPECT_EQ(f.title_attr, 0x1E);
  EXPECT_EQ(f.box_style, 2);
  EXPECT_EQ(f.current_field, 2);
  EXPECT_EQ(f.options, FORM_OPT_NO_EXIT_KEYS);
  // The three reserved numbers are checked at the first and the last place: 59 + 3 = 62 holds the
  // 1, and 59 + 91 = 150, the last byte of the 151-byte header, holds the 3.
  EXPECT_EQ(image[59 + 3], 1);  // reserved header bytes
  EXPECT_EQ(image[59 + 91], 3);
  ASSERT_EQ(f.field_count, 8);
  EXPECT_EQ(f.fields[0]->flags, FF_DISPLAY_ONLY);
  // With no value given, a template field starts as its template with a blank for each #: 13
  // characters, the same as its length.
  EXPECT_EQ(std::string(f.fields[1]->value.text), "(   )   -    ");
  EXPECT_EQ(f.fields[1]->flags, FF_ENTER_ONLY | FF_READONLY);
  EXPECT_EQ(f.fields[1]->edit_attr, 0x7F);
  EXPECT_EQ(f.fields[2]->value.lval, 7);
  EXPECT_EQ(f.fields[2]->min.lval, -10);
  EXPECT_TRUE(f.fields[2]->has_max);
  EXPECT_EQ(f.fields[3]->value.dval, 12.25);
  // PRICE has a min and no max, so a limit that is left out has to stay marked as absent rather
  // than turn into a limit of zero.
  EXPECT_TRUE(f.fields[3]->has_min);
  EXPECT_FALSE(f.fields[3]->has_max);
  // Loading replaces the relative code by a real day number. From 31 December 1991 (33602) it is
  // 31 days of January, 29 of February in a leap year and 1 more: 33602 + 61 = 33663.
  EXPECT_EQ(f.fields[4]->value.date, 33663);  // TODAY on 1 March 1992
  EXPECT_EQ(f.fields[4]->min.date, 33602);    // 31 December 1991
  EXPECT_EQ(f.fields[4]->max.date, 33664);
  EXPECT_EQ(f.fields[5]->value.flag, 1);
  EXPECT_EQ(f.fields[6]->value.choice, 2);
  EXPECT_EQ(f.fields[6]->choice_count, 3);
  EXPECT_STREQ(f.fields[6]->list, "Small|Medium|Large");
  EXPECT_STREQ(f.fields[7]->list, "see below");
  // The form can go here because the last check reads the image, not the form. DUE's record starts
  // at 151 + 54 + 62 + 96 = 363, and its value lies 40 bytes in, at 403.
  form_free(&f);
  // The relative date stays relative in the file: DUE's record follows the
  // label (48 + 6), PHONE (48 + template 1 + 13), QTY and PRICE (48 each).
  EXPECT_EQ(zol::get_u16(image, 151 + 54 + 62 + 96 + 40), DATE_CODE_TODAY);
}

TEST_F(Formc, RoundTripsGiveTheSameBytesAndText) {
  const auto image = compile(kEveryMember);
  const std::string text = decompile(image);
  EXPECT_EQ(compile(text), image);
  EXPECT_EQ(decompile(compile(text)), text);

  // The problem report form, built elsewhere from its own tables.
  const auto& spr = spr_form_image();
  // The helpers take a vector, so the image is copied into one; the comparison below then covers
  // size and content at once.
  const std::vector<std::uint8_t> spr_bytes(spr.begin(), spr.end());
  EXPECT_EQ(compile(decompile(spr_bytes)), spr_bytes);
}

TEST_F(Formc, ErrorsNameLineAndMember) {
  struct Case {
    std::string text;
    std::string want;
  } const cases[] = {
      {"title = \"T\"\nwidth = 10\n", "t.toml:1: height: missing"},
      {"title = \"T\"\nwidth = 300\nheight = 5\n", "t.toml:2: width: expected an integer"},
      {"title = \"T\"\nwidth = 10\nheight = 5\ncolour = 1\n", "t.toml:4: colour: unknown member"},
      {"title = \"T\"\nwidth = 10\nheight = 5\nattr = \"pink on blue\"\n", "t.toml:4: attr:"},
      {"title = \"T\"\nwidth = 10\nheight = 5\n[[field]]\nname = \"TOOLONGNAME\"\ntype = "
       "\"long\"\nlength = 3\n",
       "t.toml:5: field[1].name: longer than 8 characters"},
      {"title = \"T\"\nwidth = 10\nheight = 5\n[[field]]\ntype = \"memo\"\nlength = 3\n",
       "t.toml:5: field[1].type:"},
      {"title = \"T\"\nwidth = 10\nheight = 5\n[[field]]\ntype = \"flag\"\nlength = 1\n"
       "options = [\"a\"]\n",
       "t.toml:7: field[1].options: for choice fields only"},
      {"title = \"T\"\nwidth = 10\nheight = 5\n[[field]]\ntype = \"date\"\nlength = 8\n"
       "value = \"SOON\"\n",
       "t.toml:7: field[1].value: expected a date"},
      // The last day number, 65535, is 5 June 2079; the day after has none.
      {"title = \"T\"\nwidth = 10\nheight = 5\n[[field]]\ntype = \"date\"\nlength = 8\n"
       "value = 2079-06-06\n",
       "t.toml:7: field[1].value: a date from 1899-12-31 to 2079-06-05"},
      {"title = \"T\"\nwidth = 10\nheight = 5\n[[field]]\ntype = \"string\"\nlength = 3\n"
       "text = \"four\"\n",
       "t.toml:7: field[1].text: longer than 3 characters"},
      {"title = \"T\"\nwidth = 10\nheight = 5\nflags = [\n", "t.toml:"},
      {"title = \"\xE2\x82\xAC\"\nwidth = 10\nheight = 5\n", "t.toml:1: title: a character outside"},
  };
  // A want text is only the start of the message, so a case can leave out the wording that follows
  // it. The unclosed list goes furthest and checks just the file name.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> image;
    std::string error;
    EXPECT_EQ(formc_compile(c.text, "t.toml", &image, &error), 1) << c.text;
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test: 0 if the message starts with the wanted text, npos otherwise.
    EXPECT_EQ(error.rfind(c.want, 0), 0u) << "got: " << error << "\nfor:\n" << c.text;
  }
}

namespace {

// A dBASE III+ table with the given descriptors and no records.
std::string dbf_table(const std::vector<std::tuple<const char*, char, int, int>>& fields) {
  std::string h(32, '\0');
  h[0] = 3;
  // The 1 is the closing 0x0D, which belongs to the header; the 0x1A after it does not. Seven
  // fields give 32 + 224 + 1 = 257, which already needs the high byte.
  const int header = 32 + 32 * static_cast<int>(fields.size()) + 1;
  // A dBASE record starts with one byte for the deletion mark, so the length is 1 plus the field
  // lengths. The importer refuses a table whose header disagrees with that sum.
  int reclen = 1;
  for (const auto& f : fields) reclen += std::get<2>(f);
  h[8] = static_cast<char>(header & 0xFF);
  h[9] = static_cast<char>(header >> 8);
  h[10] = static_cast<char>(reclen & 0xFF);
  h[11] = static_cast<char>(reclen >> 8);
  for (const auto& [name, type, len, dec] : fields) {
    std::string d(32, '\0');
    // A name of the full 11 bytes, such as LONGFIELDNM, fills its space with no zero after it; the
    // type letter follows directly at 11.
    std::memcpy(d.data(), name, std::strlen(name));
    d[11] = type;
    d[16] = static_cast<char>(len);
    d[17] = static_cast<char>(dec);
    h += d;
  }
  return h + "\x0D\x1A";
}

}  // namespace

// Goes the whole way from a table on disk to a loaded form, with one field of each type and one
// name too long for a form. The file can be closed after the header is read, as the description is
// made from the DbfTable alone.
TEST_F(Formc, DescriptionFromATableCompilesWithEveryField) {
  zol_test::ScratchDir dir("formc");
  const std::string table = dbf_table({{"NAME", 'C', 30, 0},
                                       {"AMOUNT", 'N', 12, 2},
                                       {"ID", 'N', 8, 0},
                                       {"BORN", 'D', 8, 0},
                                       {"ACTIVE", 'L', 1, 0},
                                       {"NOTES", 'M', 10, 0},
                                       {"LONGFIELDNM", 'C', 5, 0}});
  zol_test::spit(dir.path() / "people.dbf", table);
  std::FILE* f = std::fopen((dir.path() / "people.dbf").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  static DbfTable t;
  ASSERT_EQ(dbf_read_header(f, &t, nullptr), DBF_OK);
  std::fclose(f);
  const std::string desc = formc_from_dbf(t, "people");
  const auto image = compile(desc);
  Form form{};
  ASSERT_EQ(form_load_image(&form, image.data(), image.size()), 0);
  // AMOUNT grows from 12 to 15 because a dBASE N(12,2) field may hold 12 digits without a point:
  // 12, the point and 2 decimals make 15. LONGFIELDNM is cut to 8 characters.
  struct Want {
    const char* name;
    std::uint8_t type;
    int length, decimals;
  } const want[] = {{"NAME", FT_STRING, 30, 0}, {"AMOUNT", FT_DOUBLE, 15, 2},
                    {"ID", FT_LONG, 8, 0},      {"BORN", FT_DATE, 8, 0},
                    {"ACTIVE", FT_FLAG, 1, 0},  {"LONGFIEL", FT_STRING, 5, 0}};
  for (const Want& w : want) {
    // Field numbers start at 1 and 0 means not found, so the ASSERT must come before fields[n - 1]
    // is read.
    const int n = form_find_field(&form, w.name);
    ASSERT_GT(n, 0) << w.name;
    const FormField* ff = form.fields[n - 1];
    EXPECT_EQ(ff->type, w.type) << w.name;
    EXPECT_EQ(ff->length, w.length) << w.name;
    EXPECT_EQ(ff->decimals, w.decimals) << w.name;
  }
  EXPECT_EQ(form_find_field(&form, "NOTES"), 0);  // memo fields are not imported
  // The memo field is not dropped silently: it stays in the description as a comment.
  EXPECT_NE(desc.find("# NOTES (M)"), std::string::npos);
  // Six labels and six fields; the labels are not part of the record.
  EXPECT_EQ(form.field_count, 12);
  // In order: NAME 30, AMOUNT 8 as a double, ID 4 as a long, BORN 2 as a day number, ACTIVE 1 and
  // LONGFIELDNM 5, 50 bytes in all.
  EXPECT_EQ(form_record_size(&form), 30 + 8 + 4 + 2 + 1 + 5);
  form_free(&form);
}

// The import fills a form field from the first listed dBASE field of that
// name (compared without regard to case, after the cut to 8 characters); a
// later field of the same name, or one without a name, would only make a
// form field that is never filled, so it is left out as a comment.
TEST_F(Formc, DescriptionFromATableLeavesOutNamesTakenByEarlierFields) {
  zol_test::ScratchDir dir("formc_dup");
  // CUSTOMERNO and customerid differ in full but both become "customer" once cut to 8 characters
  // and compared without case. The two CITY fields differ in length, 10 and 3, so the checks can
  // tell which one was used.
  const std::string table = dbf_table({{"CUSTOMERNO", 'C', 6, 0},
                                       {"customerid", 'N', 4, 0},
                                       {"CITY", 'C', 10, 0},
                                       {"City", 'C', 3, 0},
                                       {"", 'C', 2, 0}});
  zol_test::spit(dir.path() / "dup.dbf", table);
  std::FILE* f = std::fopen((dir.path() / "dup.dbf").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  static DbfTable t;
  ASSERT_EQ(dbf_read_header(f, &t, nullptr), DBF_OK);
  std::fclose(f);
  const std::string desc = formc_from_dbf(t, "dup");
  const auto image = compile(desc);
  Form form{};
  ASSERT_EQ(form_load_image(&form, image.data(), image.size()), 0);
  // Two labels and two fields, each field made from the first of its name.
  EXPECT_EQ(form.field_count, 4);
  const struct {
    const char* name;
    std::uint8_t type;
    int length;
  } want[] = {{"CUSTOMER", FT_STRING, 6}, {"CITY", FT_STRING, 10}};
  for (const auto& w : want) {
    const int n = form_find_field(&form, w.name);
    ASSERT_GT(n, 0) << w.name;
    EXPECT_EQ(form.fields[n - 1]->type, w.type) << w.name;
    EXPECT_EQ(form.fields[n - 1]->length, w.length) << w.name;
  }
  // The comments show a field's own spelling after the cut, and a nameless field by its position
  // in the table, counted from 1.
  EXPECT_NE(desc.find("# customer (N)"), std::string::npos) << desc;
  EXPECT_NE(desc.find("# City (C)"), std::string::npos) << desc;
  EXPECT_NE(desc.find("# field 5 (C): not imported, it has no name"), std::string::npos) << desc;
  form_free(&form);
}

namespace {

// The header of a table made by dbf_table, read as the importer reads it.
const DbfTable& read_table(const std::string& bytes) {
  static DbfTable t;
  // fmemopen wants a non-const pointer, but the stream is opened for reading only, so the string
  // is not written to. The size is passed because the bytes contain zeros.
  std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(dbf_read_header(f, &t, nullptr), DBF_OK);
  std::fclose(f);
  return t;
}

}  // namespace

// Whatever bytes a descriptor holds (a control or non-ASCII type letter, such
// bytes in the name, lengths and decimal counts of any size), the description
// compiles into a form that loads.
TEST_F(Formc, DescriptionFromAnyDescriptorBytesCompiles) {
  // Starts at 1 because dbf_table measures names with strlen, so a zero byte could not stand
  // inside one.
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // 0x0D and 0x0A as a descriptor's first byte end the list.
    const std::string mid = std::string("A") + c + "Z";
    // For those two bytes an X goes in front, so that the byte is still in the name but not where
    // it would end the field list.
    const std::string first = b == 0x0D || b == 0x0A ? "X" + mid : std::string(1, c) + "X";
    // The byte is used as a type letter, inside and at the start of a name, as a length, as a
    // decimal count larger than the field, and as both at once. At 255 the record is 1 + 5 + 3 +
    // 255 + 20 + 255 = 539 bytes long.
    const std::string table = dbf_table({{mid.c_str(), c, 5, 0},
                                         {first.c_str(), 'C', 3, 0},
                                         {"N", 'N', b, 0},
                                         {"ND", 'N', 20, b},
                                         {"NW", 'N', b, b}});
    // mid is also the title, so the title has to cope with the same byte.
    const std::string desc = formc_from_dbf(read_table(table), mid);
    std::vector<std::uint8_t> image;
    std::string error;
    ASSERT_EQ(formc_compile(desc, "t.toml", &image, &error), 0) << "byte " << b << ": " << error
                                                                << "\n" << desc;
    Form form{};
    EXPECT_EQ(form_load_image(&form, image.data(), image.size()), 0) << "byte " << b;
    form_free(&form);
  }
  // The comments show such bytes as \xHH.
  const std::string desc = formc_from_dbf(read_table(dbf_table({{"A\x01", '\x9A', 5, 0}})), "t");
  EXPECT_NE(desc.find("# A\\x01 (\\x9A): a field of this type is not imported"), std::string::npos)
      << desc;
}

// The generated number fields take every number text their dBASE field can
// hold, at its full value: the widest positive and negative whole numbers, and
// with decimals the same digits with the point anywhere.
TEST_F(Formc, DescriptionFromATableHoldsEveryNumberItsFieldCan) {
  // Each text fits its dBASE field but strains the form field made from it. 9999999999 is beyond a
  // 32-bit long, and 9999 in N(4,3) has four whole digits although three decimals are declared.
  const struct {
    int length, decimals;
    std::vector<std::string> texts;
  } cases[] = {
      {1, 0, {"9", "0"}},
      {5, 0, {"99999", "-9999"}},
      {9, 0, {"999999999", "-99999999"}},
      {10, 0, {"1300000000", "9999999999", "-999999999"}},
      {12, 0, {"999999999999", "-99999999999"}},
      {8, 2, {"-1234.56", "99999.99", "12345678", "-1234567", "1.234567"}},
      {4, 3, {"9.99", "-.99", "9999"}},
      {20, 5, {"99999999999999.9999", "-9999999999999.9999"}},
  };
  for (const auto& c : cases) {
    // t refers to read_table's static table, which stays valid until the next round of the loop
    // reads another one.
    const DbfTable& t = read_table(dbf_table({{"X", 'N', c.length, c.decimals}}));
    const auto image = compile(formc_from_dbf(t, "n"));
    Form form{};
    ASSERT_EQ(form_load_image(&form, image.data(), image.size()), 0);
    const int field = form_find_field(&form, "X");
    ASSERT_GT(field, 0);
    for (const std::string& text : c.texts) {
      std::string bytes = text;
      // Numbers stand at the right of a dBASE field, so blanks go in front: "0" fills N(1) as it
      // is, "-9999" fills N(5), and the 19-character texts get one blank in N(20,5). A text longer
      // than its field would make the unsigned count wrap round to a huge number.
      bytes.insert(0, static_cast<std::size_t>(c.length) - text.size(), ' ');
      DbfValue v{};
      // Follows the path of an import: dBASE bytes to a DbfValue, that to a value of the form
      // field's type, and then into the form. The first two steps return 1 on success,
      // form_set_value returns 0.
      ASSERT_EQ(dbf_convert_field(t.fields[0], reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  &v), 1);
      FieldValue fv{};
      ASSERT_EQ(dbf_store_value(&v, *form.fields[field - 1], &fv), 1);
      EXPECT_EQ(form_set_value(&form, field, &fv), 0) << "N(" << c.length << "," << c.decimals
                                                       << ") " << text;
      FieldValue back{};
      ASSERT_EQ(form_get_value(&form, field, &back), 0);
      // Whole numbers may land in a long or a double depending on the field's width, so the type
      // decides which member is read back.
      const double got = form.fields[field - 1]->type == FT_LONG ? back.lval : back.dval;
      // An exact comparison is right even for 18 digits, more than a double can keep: both sides
      // must arrive at the double nearest to the same text.
      EXPECT_EQ(got, std::strtod(text.c_str(), nullptr)) << text;
    }
    form_free(&form);
  }
}

// A table the importer refuses gets the importer's own reason.
TEST_F(Formc, TablesThatCannotBeDescribedGiveTheImportersReason) {
  zol_test::ScratchDir dir("formc_refused");
  const std::string exe = std::string(ZOL_BINARY_DIR) + "/tools/formc/formc";
  std::string v4 = dbf_table({{"A", 'C', 3, 0}});
  v4[0] = 4;
  std::string reclen = dbf_table({{"A", 'C', 3, 0}});
  // The real length is 1 + 3 = 4, so 9 contradicts the fields.
  reclen[10] = 9;
  std::string many(32, '\0');
  many[0] = 3;
  // Only the 32 header bytes exist; no descriptors follow. The count of 129 comes from the header
  // length alone: (4161 - 33) / 32.
  const int header = 33 + 32 * 129;
  many[8] = static_cast<char>(header & 0xFF);
  many[9] = static_cast<char>(header >> 8);
  std::string none = dbf_table({});
  const struct {
    const char* file;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"v4.dbf", v4, "formc: v4.dbf: Not a dBASE III+ file\n"},
      {"reclen.dbf", reclen,
       "formc: reclen.dbf: The dBASE file is damaged: its header gives records of 9 bytes,\n"
       "formc: reclen.dbf: but its fields make records of a different length.\n"},
      {"many.dbf", many,
       "formc: many.dbf: The dBASE file contains more fields than is permitted in\n"
       "formc: many.dbf: a ZOL database file.  128 are allowed, 129 have been found\n"
       "formc: many.dbf: in the dBASE file.\n"},
      {"none.dbf", none, "formc: none.dbf: The dBASE file has no fields to import.\n"},
  };
  for (const auto& c : cases) {
    zol_test::spit(dir.path() / c.file, c.bytes);
    // The command changes into the scratch directory first, so messages show the bare file name.
    // For the same reason ZOL_BINARY_DIR has to be an absolute path.
    const std::string cmd = "cd '" + dir.path().string() + "' && '" + exe + "' --from-dbf " +
                            c.file + " >out.txt 2>err.txt";
    const int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << c.file;
    EXPECT_EQ(zol_test::slurp(dir.path() / "err.txt"), c.err);
  }
}

// The title comes from the command line or the table's file name, both
// UTF-8: letters code page 437 has keep their own glyph, others become '?',
// and the cut to 76 characters counts characters, not bytes.
TEST_F(Formc, DescriptionFromATableTakesItsTitleAsUtf8) {
  zol_test::ScratchDir dir("formc_title");
  zol_test::spit(dir.path() / "t.dbf", dbf_table({{"A", 'C', 3, 0}}));
  std::FILE* f = std::fopen((dir.path() / "t.dbf").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  static DbfTable t;
  ASSERT_EQ(dbf_read_header(f, &t, nullptr), DBF_OK);
  std::fclose(f);
  std::string many_a_umlaut;
  // 80 letters take 160 bytes in UTF-8. A cut at 76 bytes would leave 38 letters; the expected
  // title has 76.
  for (int i = 0; i < 80; ++i) many_a_umlaut += "\xC3\xA4";  // U+00E4, CP437 0x84
  // The euro sign is three bytes but gives one '?'. Where a hex escape is followed by the letter e
  // the literal is split in two, because the e would otherwise be read as another hex digit.
  const struct {
    std::string title;
    std::string want;  // CP437 bytes
  } cases[] = {
      {"Kunden", "Kunden"},
      {"M\xC3\xBCller", "M\x81ller"},                   // u umlaut
      {"Preise \xE2\x82\xAC", "Preise ?"},               // the euro sign
      {"Stra\xC3\x9F" "e \xE2\x95\x90", "Stra\xE1" "e \xCD"},  // sharp s, a double line
      {"bad \xFF byte", "bad ? byte"},                     // not UTF-8
      {many_a_umlaut, std::string(76, '\x84')},
  };
  for (const auto& c : cases) {
    const auto image = compile(formc_from_dbf(t, c.title));
    Form form{};
    ASSERT_EQ(form_load_image(&form, image.data(), image.size()), 0) << c.title;
    EXPECT_EQ(std::string(form.title), c.want) << c.title;
    form_free(&form);
  }
}

TEST_F(Formc, CommandLine) {
  zol_test::ScratchDir dir("formc_cli");
  const std::string exe = std::string(ZOL_BINARY_DIR) + "/tools/formc/formc";
  zol_test::spit(dir.path() / "every.toml", kEveryMember);
  zol_test::spit(dir.path() / "bad.toml", "title = \"T\"\nwidth = 10\nheight = 5\nx = 1\n");
  // Returns the exit status, or -1 if the program did not exit normally. Each run overwrites
  // out.txt and err.txt, so they must be read before the next one.
  auto run = [&](const std::string& args) {
    const std::string cmd = "cd '" + dir.path().string() + "' && '" + exe + "' " + args +
                            " >out.txt 2>err.txt";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(zol_test::slurp(dir.path() / "out.txt").find("--decompile"), std::string::npos);
  EXPECT_EQ(run("every.toml"), 0);  // writes every.CFO beside it
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "every.CFO"));
  EXPECT_EQ(run("--decompile every.CFO -o again.toml"), 0);
  EXPECT_EQ(run("again.toml -o again.CFO"), 0);
  EXPECT_EQ(zol_test::slurp(dir.path() / "again.CFO"), zol_test::slurp(dir.path() / "every.CFO"));
  EXPECT_EQ(run("bad.toml"), 1);
  EXPECT_EQ(zol_test::slurp(dir.path() / "err.txt"), "formc: bad.toml:4: x: unknown member\n");
  // Other errors: "formc: FILE: reason".
  EXPECT_EQ(run("--decompile bad.toml"), 1);
  EXPECT_EQ(zol_test::slurp(dir.path() / "err.txt"), "formc: bad.toml: not a valid form object file\n");
  EXPECT_EQ(run("missing.toml"), 1);
  EXPECT_EQ(zol_test::slurp(dir.path() / "err.txt"), "formc: missing.toml: No such file or directory\n");
  EXPECT_EQ(run("--bogus"), 1);  // named, not hidden behind the missing input
  EXPECT_EQ(zol_test::slurp(dir.path() / "err.txt"), "formc: The following argument was not expected: --bogus\n");
  // The input is fine here, so the message has to name the output file that could not be written.
  EXPECT_EQ(run("every.toml -o nodir/x.CFO"), 1);
  EXPECT_EQ(zol_test::slurp(dir.path() / "err.txt"), "formc: nodir/x.CFO: No such file or directory\n");
}
