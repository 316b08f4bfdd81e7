// Form object images: decoding every part of the layout, the signature
// test, relative dates and templates, bad input of every kind (which must
// fail cleanly and leave the form empty), field lookup, release, and the
// writer (exact bytes and round trips).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "platform/platform.h"
#include "raw_form.h"

namespace {

using rawform::Field;
using rawform::Header;

// A form with one field of every type, limits, a template and a list; all
// bytes the format leaves unused are 0, so the writer must reproduce it.
std::vector<Field> all_types() {
  std::vector<Field> fs;
  Field num = rawform::long_field("NUM", 6, -1234);
  // Limits are stored as minimum then maximum, each as wide as the type needs: the maximum sits at
  // offset 4 for a long, 8 for a double and 2 for a date.
  num.has_min = num.has_max = 1;
  zol::put_i32(num.limits, 0, -99999);
  zol::put_i32(num.limits, 4, 99999);
  num.col = 3;
  num.row = 2;
  num.attr = 0x1E;
  num.edit_attr = 0x4F;
  // The extra bit 0x8000 checks that the whole flags word is carried through, not just the
  // FF_READONLY bit.
  num.flags = FF_READONLY | 0x8000;
  fs.push_back(num);
  Field price;
  price.name = "PRICE";
  price.type = FT_DOUBLE;
  price.length = 9;
  price.decimals = 2;
  price.has_max = 1;
  zol::put_f64(price.limits, 8, 50000.0);
  zol::put_f64(price.value, 0, 12.5);
  fs.push_back(price);
  Field name = rawform::string_field("Name", 10);
  name.has_initial = 1;
  // The explicit length keeps the NUL and the "abcd" behind it, which construction from a plain
  // literal would drop. The image needs all 10 bytes of the field's length.
  name.initial = std::string("Smith\0abcd", 10);
  fs.push_back(name);
  Field phone = rawform::string_field("PHONE", 8);
  phone.has_template = 1;
  phone.templ = "##/##/##";
  fs.push_back(phone);
  Field born = rawform::date_field("BORN", 33602, DATE_DMY);
  born.has_min = 1;
  zol::put_u16(born.limits, 0, 366);
  fs.push_back(born);
  Field ok;
  ok.name = "OK";
  ok.type = FT_FLAG;
  ok.length = 3;
  ok.style = FLAG_YES_NO;
  ok.value[0] = 1;
  fs.push_back(ok);
  fs.push_back(rawform::choice_field("SIZE", "Small|Compact|Medium|Large|Huge", 5, 3));
  // A label has no name and carries its text in list, not in the value.
  Field label;
  label.type = FT_TEXT;
  label.length = 12;
  label.list = "Total:";
  label.flags = FF_DISPLAY_ONLY;
  fs.push_back(label);
  return fs;
}

// Loads images into one form under a fixed date, so relative dates give the same day numbers on
// every run. TearDown frees whatever a test left loaded; on an empty form form_free just answers
// 1.
class FormFileTest : public ::testing::Test {
 protected:
  void SetUp() override { plat_set_date(1992, 3, 1); }
  void TearDown() override {
    form_free(&form_);
    plat_set_date(0, 0, 0);
  }
  int load(const std::vector<std::uint8_t>& img) {
    return form_load_image(&form_, img.data(), img.size());
  }
  void expect_empty() {
    EXPECT_EQ(form_.state, FORM_EMPTY);
    EXPECT_EQ(form_.field_count, 0);
  }
  Form form_{};
};

TEST_F(FormFileTest, DecodesEveryPart) {
  Header h;
  h.title = "Orders";
  h.attr = 0x17;
  h.height = 12;
  h.width = 50;
  h.box_style = BOX_DOUBLE;
  h.title_attr = 0x1F;
  h.current_field = 2;
  h.options = 3;
  ASSERT_EQ(load(rawform::bytes(h, all_types())), 0);
  EXPECT_EQ(form_.state, FORM_LOADED);
  EXPECT_EQ(form_.field_count, 8);
  EXPECT_STREQ(form_.title, "Orders");
  EXPECT_EQ(form_.attr, 0x17);
  EXPECT_EQ(form_.height, 12);
  EXPECT_EQ(form_.width, 50);
  EXPECT_EQ(form_.box_style, BOX_DOUBLE);
  EXPECT_EQ(form_.title_attr, 0x1F);
  EXPECT_EQ(form_.current_field, 2);
  EXPECT_EQ(form_.options, 3);
  EXPECT_EQ(form_.on_validate, nullptr);
  EXPECT_EQ(form_.saved_screen, nullptr);

  const FormField* num = form_.fields[0];
  EXPECT_STREQ(num->name, "NUM");
  EXPECT_EQ(num->type, FT_LONG);
  EXPECT_EQ(num->value.lval, -1234);
  EXPECT_EQ(num->min.lval, -99999);
  EXPECT_EQ(num->max.lval, 99999);
  EXPECT_EQ(num->col, 3);
  EXPECT_EQ(num->row, 2);
  EXPECT_EQ(num->attr, 0x1E);
  EXPECT_EQ(num->edit_attr, 0x4F);
  EXPECT_EQ(num->flags, FF_READONLY | 0x8000);

  const FormField* price = form_.fields[1];
  EXPECT_EQ(price->decimals, 2);
  EXPECT_DOUBLE_EQ(price->value.dval, 12.5);
  EXPECT_DOUBLE_EQ(price->max.dval, 50000.0);

  // The image reader takes the initial text up to its NUL, NULs after it.
  const FormField* name = form_.fields[2];
  // Eleven characters are the field's 10 plus the closing NUL. Comparing by length shows that
  // "abcd" is gone, which a C string comparison would miss.
  EXPECT_EQ(std::string(name->value.text, 11), std::string("Smith\0\0\0\0\0\0", 11));
  EXPECT_EQ(name->templ, nullptr);

  const FormField* phone = form_.fields[3];
  EXPECT_STREQ(phone->value.text, "  /  /  ");
  EXPECT_STREQ(phone->templ, "##/##/##");
  // The image gave no initial text, but placing the template's slashes counts as having one.
  EXPECT_EQ(phone->has_initial, 1);

  EXPECT_EQ(form_.fields[4]->value.date, 33602);
  EXPECT_EQ(form_.fields[4]->min.date, 366);
  EXPECT_EQ(form_.fields[5]->value.flag, 1);
  const FormField* size = form_.fields[6];
  EXPECT_EQ(size->value.choice, 3);
  EXPECT_EQ(size->choice_count, 5);
  EXPECT_STREQ(size->list, "Small|Compact|Medium|Large|Huge");
  EXPECT_STREQ(form_.fields[7]->list, "Total:");
  EXPECT_EQ(form_.fields[7]->name[0], '\0');
}

TEST_F(FormFileTest, SignatureBytesCompared) {
  struct Case {
    std::size_t offset;
    char byte;
    int expected;
  };
  // Each case changes one byte of a valid image. A result of 1 marks a byte that the reader
  // compares; the others may hold anything tried here, such as a comma between the version numbers
  // at offset 23.
  const Case cases[] = {
      {0, 'X', 1},   // product letter
      {22, '2', 1},  // major version
      {24, '1', 1},  // minor version: 3.1 refused
      {41, 'R', 1},  // owner letter
      {1, 'Q', 0},  {23, ',', 0}, {40, 'x', 0}, {57, 0, 0}, {58, 0, 0},
  };
  for (const Case& c : cases) {
    auto img = rawform::bytes({}, {rawform::long_field("A", 4, 1)});
    img[c.offset] = static_cast<std::uint8_t>(c.byte);
    EXPECT_EQ(load(img), c.expected) << "offset " << c.offset;
    EXPECT_EQ(form_.state, c.expected ? FORM_EMPTY : FORM_LOADED);
    form_free(&form_);
  }
}

TEST_F(FormFileTest, StoredStateIsIgnored) {
  auto img = rawform::bytes({}, {});
  // The form header starts at byte 59, behind the signature, and holds the state at offset 88. If
  // a stored FORM_SHOWN were believed, form_show would refuse the form.
  img[59 + 88] = FORM_SHOWN;
  ASSERT_EQ(load(img), 0);
  EXPECT_EQ(form_.state, FORM_LOADED);
  EXPECT_EQ(form_.field_count, 0);
}

TEST_F(FormFileTest, RelativeDatesCountFromTheLoadingDay) {
  // Day 33602 is 31 December 1991, so the codes for yesterday, today and tomorrow must become
  // 33601, 33602 and 33603.
  plat_set_date(1991, 12, 31);
  Field d = rawform::date_field("D", DATE_CODE_TODAY);
  d.has_min = 1;
  zol::put_u16(d.limits, 0, DATE_CODE_YESTERDAY);
  d.has_max = 1;
  zol::put_u16(d.limits, 2, DATE_CODE_TOMORROW);
  Field unused = rawform::date_field("E", DATE_CODE_YESTERDAY);
  zol::put_u16(unused.limits, 0, DATE_CODE_TOMORROW);  // has_min 0: left as is
  ASSERT_EQ(load(rawform::bytes({}, {d, unused})), 0);
  EXPECT_EQ(form_.fields[0]->value.date, 33602);
  EXPECT_EQ(form_.fields[0]->min.date, 33601);
  EXPECT_EQ(form_.fields[0]->max.date, 33603);
  EXPECT_EQ(form_.fields[1]->value.date, 33601);
  // A limit is converted only when its flag is set, while the value of the same field was
  // converted regardless.
  EXPECT_EQ(form_.fields[1]->min.date, DATE_CODE_TOMORROW);
}

TEST_F(FormFileTest, TemplatesFillLiterals) {
  struct Case {
    std::uint8_t length;
    const char* templ;
    const char* initial;  // null: none
    const char* text;
    int has_initial;
  };
  // In "(##)-##" with length 4 only "(##)" counts, giving "(  )". In "##-" the literal replaces
  // the 3 of "123456", giving "12-456". has_initial ends as 1 when a literal was placed, and stays
  // 0 when the template holds nothing but placeholders or is empty.
  const Case cases[] = {
      {8, "##/##/##", nullptr, "  /  /  ", 1},
      {6, "aA!# ", nullptr, "      ", 0},  // only placeholders
      {4, "(##)-##", nullptr, "(  )", 1},  // positions past length ignored
      {6, "##-", "123456", "12-456", 1},   // literals win over the initial text
      {3, "", nullptr, "   ", 0},
  };
  for (const Case& c : cases) {
    Field f = rawform::string_field("T", c.length);
    f.has_template = 1;
    f.templ = c.templ;
    if (c.initial) {
      f.has_initial = 1;
      f.initial = c.initial;
    }
    ASSERT_EQ(load(rawform::bytes({}, {f})), 0) << c.templ;
    EXPECT_STREQ(form_.fields[0]->value.text, c.text) << c.templ;
    EXPECT_EQ(form_.fields[0]->has_initial, c.has_initial) << c.templ;
    form_free(&form_);
  }
}

TEST_F(FormFileTest, BadInputFailsAndLeavesTheFormEmpty) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> image;
  };
  std::vector<Case> cases;
  {
    Header h;
    h.field_count = 129;
    cases.push_back({"129 fields", rawform::bytes(h, {})});
    h.field_count = 0xFFFF;
    cases.push_back({"65535 fields", rawform::bytes(h, {})});
    h.field_count = 3;
    cases.push_back(
        {"fewer fields than counted", rawform::bytes(h, {rawform::long_field("A", 4, 1)})});
  }
  // The bad field comes second, so the reader has already built a valid one that it must release
  // when it fails.
  for (std::uint8_t t : {0, 8, 255}) {
    Field f = rawform::long_field("A", 4, 1);
    f.type = t;
    cases.push_back(
        {"type outside 1..7", rawform::bytes({}, {rawform::long_field("OK", 4, 1), f})});
  }
  {
    Field f = rawform::string_field("S", 10);
    f.has_initial = 1;
    f.initial = "short";
    cases.push_back({"initial text cut short", rawform::bytes({}, {f})});
  }
  {
    auto img = rawform::bytes({}, {rawform::choice_field("C", "a|b", 2, 1)});
    // The image ends with the three bytes of "a|b", so their length byte is the fourth from the
    // end. The template case below counts 8 characters and one length byte in the same way.
    img[img.size() - 4] = 200;  // the list length byte
    cases.push_back({"list longer than the file", img});
  }
  {
    Field f = rawform::string_field("S", 8);
    f.has_template = 1;
    f.templ = "##/##/##";
    auto img = rawform::bytes({}, {f});
    img[img.size() - 9] = 9;  // one more template character than there is
    cases.push_back({"template longer than the file", img});
  }
  // Choices are numbered from 1, so with two entries 0 and 3 are the nearest values outside.
  cases.push_back({"choice 0", rawform::bytes({}, {rawform::choice_field("C", "a|b", 2, 0)})});
  cases.push_back(
      {"choice above count", rawform::bytes({}, {rawform::choice_field("C", "a|b", 2, 3)})});
  cases.push_back({"number too wide", rawform::bytes({}, {rawform::long_field("N", 3, 1000)})});
  {
    Field f = rawform::long_field("N", 6, 50);
    f.has_max = 1;
    zol::put_i32(f.limits, 4, 49);
    cases.push_back({"value above its max", rawform::bytes({}, {f})});
  }
  {
    Field f = rawform::date_field("D", DATE_CODE_TODAY);
    f.has_max = 1;
    // The loading day, 1 March 1992, is 31 + 29 + 1 = 61 days later, so TODAY becomes 33663. The
    // limit has to be checked after the code is converted.
    zol::put_u16(f.limits, 2, 33602);  // 31.12.91, before the loading day
    cases.push_back({"TODAY above a fixed max", rawform::bytes({}, {f})});
  }
  cases.push_back({"no header", rawform::bytes({}, {})});
  // Signature and header together take 151 bytes, so an image of 100 ends inside the header.
  cases.back().image.resize(100);
  cases.push_back({"empty", {}});

  for (const Case& c : cases) {
    // The failing field comes after allocated ones; the sanitizer build
    // reports anything not released.
    form_.state = FORM_LOADED;  // a load starts by emptying the form
    // The form was marked as loaded just before, so finding it empty afterwards proves that the
    // failed load reset it. form_free answering 1 confirms that nothing is left to release.
    EXPECT_EQ(load(c.image), 1) << c.what;
    expect_empty();
    EXPECT_EQ(form_free(&form_), 1) << c.what;
  }
  EXPECT_EQ(form_load_image(&form_, nullptr, 10), 1);
  expect_empty();
}

TEST_F(FormFileTest, EveryTruncatedPrefixFails) {
  Header h;
  h.title = "Prefix";
  const auto img = rawform::bytes(h, all_types());
  // No part of the image is optional, so each shorter length must fail. Loading the full image at
  // the end shows that the failures came from the cut and not from the image.
  for (std::size_t n = 0; n < img.size(); ++n) {
    // A fresh copy of exactly n bytes, so the sanitizers see any overrun.
    std::vector<std::uint8_t> prefix(img.begin(), img.begin() + static_cast<long>(n));
    ASSERT_EQ(form_load_image(&form_, prefix.data(), prefix.size()), 1) << n;
    ASSERT_EQ(form_.state, FORM_EMPTY) << n;
    ASSERT_EQ(form_.field_count, 0) << n;
  }
  EXPECT_EQ(load(img), 0);
}

// A changed byte may still give a valid form, so no result is fixed per byte. The state must agree
// with the result, and a form that loads must survive formatting, packing and unpacking.
TEST_F(FormFileTest, FlippedBytesNeverBreakTheReader) {
  const auto img = rawform::bytes({}, all_types());
  for (std::size_t i = 0; i < img.size(); ++i) {
    for (std::uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      auto bad = img;
      bad[i] = v;
      const int r = form_load_image(&form_, bad.data(), bad.size());
      ASSERT_EQ(form_.state, r == 0 ? FORM_LOADED : FORM_EMPTY) << i;
      if (r == 0) {
        // Whatever loaded is usable: formatting and packing stay in bounds.
        for (int k = 0; k < form_.field_count; ++k) field_format(form_.fields[k]);
        const int size = form_record_size(&form_);
        ASSERT_GE(size, 0);
        // The extra byte keeps the vector from being empty, so data() points to real storage even
        // for a record of size 0.
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(size) + 1);
        EXPECT_EQ(form_to_record(&form_, rec.data()), 0);
        EXPECT_EQ(form_from_record(&form_, rec.data()), 0);
      }
      form_free(&form_);
    }
  }
}

TEST_F(FormFileTest, MissingNulIsCutAtTheWidth) {
  Header h;
  // The title has 77 bytes in the image and a name 9. The last byte is given up for the NUL,
  // leaving 76 and 8 characters, and lookup works with the shortened name.
  h.title = std::string(77, 'T');
  Field f = rawform::long_field("ABCDEFGHI", 4, 1);  // 9 bytes, no NUL
  ASSERT_EQ(load(rawform::bytes(h, {f})), 0);
  EXPECT_EQ(std::string(form_.title), std::string(76, 'T'));
  EXPECT_STREQ(form_.fields[0]->name, "ABCDEFGH");
  EXPECT_EQ(form_find_field(&form_, "abcdefgh"), 1);
}

TEST_F(FormFileTest, FindField) {
  Field a = rawform::long_field("NAME", 4, 1);
  Field b = rawform::long_field("X", 4, 1);
  Field c = rawform::long_field("x", 4, 1);
  Field label = rawform::string_field("", 4);
  Field d = rawform::long_field("Last", 4, 1);
  int out = -5;
  EXPECT_EQ(form_find_field(&form_, "NAME", &out), 0);
  EXPECT_EQ(out, -5);  // untouched on an empty form
  ASSERT_EQ(load(rawform::bytes({}, {a, b, c, label, d})), 0);
  struct Case {
    const char* name;
    int expected;
  };
  // Case is ignored but the whole name must match, and the first match wins, so "x" finds field 2
  // and not 3. The nameless label still counts as field 4, which makes "LAST" 5, yet an empty name
  // finds nothing. On a loaded form a failed search stores 0 in out.
  const Case cases[] = {{"name", 1}, {"NAME", 1}, {"NaMe", 1}, {"X", 2},    {"x", 2},
                        {"LAST", 5}, {"", 0},     {"NAM", 0},  {"NAMES", 0}};
  for (const Case& cs : cases) {
    out = -5;
    EXPECT_EQ(form_find_field(&form_, cs.name, &out), cs.expected) << cs.name;
    EXPECT_EQ(out, cs.expected) << cs.name;
  }
  EXPECT_EQ(form_find_field(&form_, "LAST"), 5);
}

TEST_F(FormFileTest, FreeOnlyOnce) {
  EXPECT_EQ(form_free(&form_), 1);
  ASSERT_EQ(load(rawform::bytes({}, all_types())), 0);
  EXPECT_EQ(form_free(&form_), 0);
  expect_empty();
  EXPECT_EQ(form_free(&form_), 1);
}

TEST_F(FormFileTest, WriterReproducesACanonicalImage) {
  Header h;
  h.title = "Writer";
  h.options = 2;
  const auto img = rawform::bytes(h, all_types());
  ASSERT_EQ(load(img), 0);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(form_save_image(&form_, &out), 0);
  // The one difference the image reader makes: the text after the NUL of
  // the initial text of NAME became NULs.
  auto expected = img;
  // Records of 48 bytes start at 151, and NUM and PRICE have no text behind theirs, so the text of
  // NAME starts at 295. "Smith" and its NUL take 6 bytes; the 4 bytes from 301 on are the "abcd"
  // to clear.
  const std::size_t name_text = 151 + 48 + 48 + 48;
  std::memset(expected.data() + name_text + 6, 0, 4);
  EXPECT_EQ(out, expected);
}

TEST_F(FormFileTest, WriterZeroesWhatIsNotSignificant) {
  rawform::Header h;
  h.title = "Junk";
  auto fields = all_types();
  auto clean = rawform::bytes(h, fields);
  auto junk = clean;
  junk[59 + 4 + 5] = 'x';  // title after its NUL
  junk[59 + 81] = 7;       // x
  junk[59 + 82] = 8;       // y
  junk[59 + 88] = 2;       // stored state
  junk[151 + 5] = 'y';     // NUM's name after its NUL
  // Within a record the limits start at 20 and the value at 40. A long uses bytes 20 to 27 and 40
  // to 43, so bytes 30 and 46 matter only to wider types.
  junk[151 + 30] = 0x55;   // NUM's unused limit bytes
  junk[151 + 46] = 0x66;   // NUM's unused value bytes
  ASSERT_EQ(load(junk), 0);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(form_save_image(&form_, &out), 0);
  // The clean image, but for the text after the NUL of NAME's initial text,
  // which the image reader makes NULs.
  auto expected = clean;
  std::memset(expected.data() + 151 + 3 * 48 + 6, 0, 4);
  EXPECT_EQ(out, expected);
  // Reserved bytes are kept.
  junk[59 + 3] = 0xA5;
  junk[151 + 19] = 0x5A;
  form_free(&form_);
  ASSERT_EQ(load(junk), 0);
  ASSERT_EQ(form_save_image(&form_, &out), 0);
  EXPECT_EQ(out[59 + 3], 0xA5);
  EXPECT_EQ(out[151 + 19], 0x5A);
}

// The loaded form holds real day numbers, but the writer must put the codes back. Writing the
// numbers would tie the saved form to the day it was loaded.
TEST_F(FormFileTest, WriterKeepsRelativeDatesUntilAValueIsStored) {
  Field d = rawform::date_field("D", DATE_CODE_TODAY);
  d.has_max = 1;
  zol::put_u16(d.limits, 2, DATE_CODE_TOMORROW);
  const auto img = rawform::bytes({}, {d});
  ASSERT_EQ(load(img), 0);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(form_save_image(&form_, &out), 0);
  EXPECT_EQ(out, img);
  // Storing a value replaces the TODAY code with the fixed day 33000, read back at value offset
  // 40. The maximum, at limits offset 20 + 2, was not set and keeps its code.
  const FieldValue v = fv_date(33000);
  ASSERT_EQ(form_set_value(&form_, 1, &v), 0);
  ASSERT_EQ(form_save_image(&form_, &out), 0);
  EXPECT_EQ(zol::get_u16(out, 151 + 40), 33000);
  EXPECT_EQ(zol::get_u16(out, 151 + 22), DATE_CODE_TOMORROW);
}

TEST_F(FormFileTest, WriterRefusesWhatTheFormatCannotHold) {
  std::vector<std::uint8_t> out{1, 2, 3};
  EXPECT_EQ(form_save_image(&form_, &out), 1);  // empty form
  ASSERT_EQ(form_build_init(&form_, "W", 20, 5), 0);
  FormField* s = form_build_field(&form_, "S", FT_STRING, 4, 1, 1);
  // The image stores a template's length in one byte, so 255 characters is the most it can hold
  // and 300 must be refused.
  const std::string long_templ(300, '#');
  // The form owns templ and releases it later, so the old array is deleted and the new one
  // allocated with new[] to match.
  delete[] s->templ;
  s->templ = new char[long_templ.size() + 1];
  std::strcpy(s->templ, long_templ.c_str());
  s->has_template = 1;
  EXPECT_EQ(form_save_image(&form_, &out), 1);
  // With a short template the same form saves, so the refusal came from the template's length.
  ASSERT_EQ(form_build_template(s, "##"), 0);
  EXPECT_EQ(form_save_image(&form_, &out), 0);
  // The writer must refuse type 9, which lies outside the 1 to 7 that the reader accepts.
  form_build_field(&form_, "BAD", 9, 4, 1, 1);
  EXPECT_EQ(form_save_image(&form_, &out), 1);
  EXPECT_EQ(form_save(&form_, "/nonexistent-dir/x.cfo"), 1);
}

}  // namespace
