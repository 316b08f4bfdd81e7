// Form values and records: storing and reading values, the validation
// callback and its re-entrancy, record size and exact record bytes (with the
// string slot's NUL-tail rule), unpacking, choice texts and drawing fields
// on the headless screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

// Fields: 1 NUM long(6), 2 NAME string(10), 3 WHEN date, 4 OK flag,
// 5 SIZE choice, 6 an FF_DISPLAY_ONLY label, 7 NOTE text.
class FormRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(form_build_init(&form_, "Record", 40, 12), 0);
    form_build_field(&form_, "NUM", FT_LONG, 6, 2, 1);
    form_build_field(&form_, "NAME", FT_STRING, 10, 2, 2);
    form_build_field(&form_, "WHEN", FT_DATE, 8, 2, 3)->style = DATE_DMY;
    form_build_field(&form_, "OK", FT_FLAG, 3, 2, 4)->style = FLAG_YES_NO;
    form_build_list(form_build_field(&form_, "SIZE", FT_CHOICE, 7, 2, 5), "Small|Medium|Large");
    FormField* label = form_build_field(&form_, "", FT_STRING, 5, 20, 1);
    form_build_text(label, "Label");
    label->flags = FF_DISPLAY_ONLY;
    form_build_list(form_build_field(&form_, "NOTE", FT_TEXT, 6, 20, 2), "note");
    validate_calls_ = 0;
    refuse_field_ = 0;
  }
  void TearDown() override { form_free(&form_); }

 public:
  static int validate_calls_;
  static int refuse_field_;

 protected:
  Form form_{};
};
int FormRecordTest::validate_calls_ = 0;
int FormRecordTest::refuse_field_ = 0;

TEST_F(FormRecordTest, SetAndGetEveryType) {
  const FieldValue num = fv_long(-4711), name = fv_text("Miller"), when = fv_date(33602),
                   ok = fv_flag(1), size = fv_choice(3);
  EXPECT_EQ(form_set_value(&form_, 1, &num), 0);
  EXPECT_EQ(form_set_value(&form_, 2, &name), 0);
  EXPECT_EQ(form_set_value(&form_, 3, &when), 0);
  EXPECT_EQ(form_set_value(&form_, 4, &ok), 0);
  EXPECT_EQ(form_set_value(&form_, 5, &size), 0);
  FieldValue v{};
  ASSERT_EQ(form_get_value(&form_, 1, &v), 0);
  EXPECT_EQ(v.lval, -4711);
  char buf[11];
  v.text = buf;
  ASSERT_EQ(form_get_value(&form_, 2, &v), 0);
  EXPECT_STREQ(buf, "Miller");
  ASSERT_EQ(form_get_value_by_name(&form_, "when", &v), 0);
  EXPECT_EQ(v.date, 33602);
  ASSERT_EQ(form_get_value(&form_, 4, &v), 0);
  EXPECT_EQ(v.flag, 1);
  ASSERT_EQ(form_get_value_by_name(&form_, "SIZE", &v), 0);
  EXPECT_EQ(v.choice, 3);
  char item[16];
  ASSERT_EQ(form_choice_text(&form_, 5, item, sizeof item), 0);
  EXPECT_STREQ(item, "Large");
  ASSERT_EQ(form_choice_text(&form_, 5, item, 3), 0);  // cut to the buffer
  EXPECT_STREQ(item, "La");
}

TEST_F(FormRecordTest, RefusedCalls) {
  const FieldValue num = fv_long(1);
  FieldValue v = fv_long(99);
  struct Case {
    const char* what;
    int field;
  };
  for (const Case& c :
       {Case{"zero", 0}, Case{"past the end", 8}, Case{"negative", -1}, Case{"display only", 6}}) {
    EXPECT_EQ(form_set_value(&form_, c.field, &num), 1) << c.what;
    EXPECT_EQ(form_get_value(&form_, c.field, &v), 1) << c.what;
  }
  EXPECT_EQ(v.lval, 99);
  // FT_TEXT: nothing to store; reading gives 0 and leaves the value alone.
  EXPECT_EQ(form_set_value(&form_, 7, &num), 1);
  EXPECT_EQ(form_get_value(&form_, 7, &v), 0);
  EXPECT_EQ(v.lval, 99);
  EXPECT_EQ(form_get_value_by_name(&form_, "NOSUCH", &v), 1);
  EXPECT_EQ(form_get_value_by_name(&form_, "", &v), 1);
  char item[8];
  EXPECT_EQ(form_choice_text(&form_, 4, item, sizeof item), 1);  // not a choice
  EXPECT_EQ(form_choice_text(&form_, 9, item, sizeof item), 1);
  // A value its field refuses leaves the old one.
  const FieldValue too_long = fv_text("ABCDEFGHIJK"), big = fv_long(1000000), zero = fv_choice(0);
  EXPECT_EQ(form_set_value(&form_, 2, &too_long), 1);
  EXPECT_EQ(form_set_value(&form_, 1, &big), 1);
  EXPECT_EQ(form_set_value(&form_, 5, &zero), 1);
  EXPECT_STREQ(form_.fields[1]->value.text, "          ");
  EXPECT_EQ(form_.fields[4]->value.choice, 1);

  Form empty{};
  EXPECT_EQ(form_set_value(&empty, 1, &num), 1);
  EXPECT_EQ(form_get_value(&empty, 1, &v), 1);
  EXPECT_EQ(form_choice_text(&empty, 1, item, sizeof item), 1);
  EXPECT_EQ(form_record_size(&empty), -1);
  std::uint8_t rec[4];
  EXPECT_EQ(form_to_record(&empty, rec), 1);
  EXPECT_EQ(form_from_record(&empty, rec), 1);
}

TEST_F(FormRecordTest, StringSlotKeepsTheTailOfEarlierTexts) {
  Form f{};
  ASSERT_EQ(form_build_init(&f, "Tail", 20, 5), 0);
  form_build_field(&f, "S", FT_STRING, 8, 1, 1);
  std::uint8_t rec[8];
  ASSERT_EQ(form_to_record(&f, rec), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 8), "        ");
  const FieldValue seven = fv_text("ABCDEFG"), two = fv_text("XY");
  ASSERT_EQ(form_set_value(&f, 1, &seven), 0);
  ASSERT_EQ(form_set_value(&f, 1, &two), 0);
  ASSERT_EQ(form_to_record(&f, rec), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 8), std::string("XY\0DEFG\0", 8));
  // Reading takes the text up to the first NUL; a full slot has none.
  char buf[9];
  FieldValue v = fv_text(nullptr);
  v.text = buf;
  ASSERT_EQ(form_get_value(&f, 1, &v), 0);
  EXPECT_STREQ(buf, "XY");
  const std::uint8_t full[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  ASSERT_EQ(form_from_record(&f, full), 0);
  ASSERT_EQ(form_get_value(&f, 1, &v), 0);
  EXPECT_STREQ(buf, "12345678");
  form_free(&f);
}

TEST_F(FormRecordTest, RecordSizeAndExactBytes) {
  // 4 + 10 + 2 + 1 + 1, the label and the text field take nothing.
  EXPECT_EQ(form_record_size(&form_), 18);
  const FieldValue num = fv_long(-74565), name = fv_text("AB"), when = fv_date(0xA1B2),
                   ok = fv_flag(1), size = fv_choice(2);
  ASSERT_EQ(form_set_value(&form_, 1, &num), 0);
  ASSERT_EQ(form_set_value(&form_, 2, &name), 0);
  ASSERT_EQ(form_set_value(&form_, 3, &when), 0);
  ASSERT_EQ(form_set_value(&form_, 4, &ok), 0);
  ASSERT_EQ(form_set_value(&form_, 5, &size), 0);
  std::vector<std::uint8_t> rec(18, 0xEE);
  ASSERT_EQ(form_to_record(&form_, rec.data()), 0);
  const std::vector<std::uint8_t> expected = {
      0xBB, 0xDC, 0xFE, 0xFF,                                // NUM -74565
      'A',  'B',  0,    ' ',  ' ', ' ', ' ', ' ', ' ', ' ',  // NAME
      0xB2, 0xA1,                                            // WHEN
      1,                                                     // OK
      2,                                                     // SIZE
  };
  EXPECT_EQ(rec, expected);

  Form d{};
  ASSERT_EQ(form_build_init(&d, "Double", 20, 5), 0);
  form_build_field(&d, "D", FT_DOUBLE, 8, 1, 1)->value.dval = 1.5;
  EXPECT_EQ(form_record_size(&d), 8);
  std::uint8_t drec[8];
  ASSERT_EQ(form_to_record(&d, drec), 0);
  EXPECT_EQ(zol::get_u64(drec, 0), 0x3FF8000000000000ull);
  form_free(&d);
}

TEST_F(FormRecordTest, FromRecordStoresThroughTheChecks) {
  std::vector<std::uint8_t> rec = {
      0xFF, 0xFF, 0xFF, 0xFF,                                // NUM -1
      'Z',  'e',  'd',  0,    'x', 'x', 'x', 'x', 'x', 'x',  // NAME
      0x01, 0x00,                                            // WHEN 1
      1,                                                     // OK
      0,                                                     // SIZE 0: refused
  };
  ASSERT_EQ(form_from_record(&form_, rec.data()), 0);
  EXPECT_EQ(form_.fields[0]->value.lval, -1);
  EXPECT_EQ(std::string(form_.fields[1]->value.text, 10), std::string("Zed\0      ", 10));
  EXPECT_EQ(form_.fields[2]->value.date, 1);
  EXPECT_EQ(form_.fields[3]->value.flag, 1);
  EXPECT_EQ(form_.fields[4]->value.choice, 1);  // unchanged
  // A number too wide for its field is refused too; later fields still load.
  zol::put_i32(std::span(rec).subspan(0, 4), 0, 1000000);
  rec[17] = 3;
  ASSERT_EQ(form_from_record(&form_, rec.data()), 0);
  EXPECT_EQ(form_.fields[0]->value.lval, -1);
  EXPECT_EQ(form_.fields[4]->value.choice, 3);
}

TEST_F(FormRecordTest, InvalidTypeStopsRecordOperations) {
  FormField* bad = form_build_field(&form_, "BAD", 0, 3, 1, 1);
  FormField* after = form_build_field(&form_, "AFTER", FT_FLAG, 1, 1, 1);
  EXPECT_EQ(form_record_size(&form_), -1);
  std::vector<std::uint8_t> rec(32, 0xEE);
  form_.fields[0]->value.lval = 7;
  EXPECT_EQ(form_to_record(&form_, rec.data()), 1);
  EXPECT_EQ(rec[0], 7);  // bytes before the bad field are written
  std::vector<std::uint8_t> in(32, 0);
  in[0] = 9;
  in[18] = 1;
  EXPECT_EQ(form_from_record(&form_, in.data()), 1);
  EXPECT_EQ(form_.fields[0]->value.lval, 9);  // fields before it are stored
  EXPECT_EQ(after->value.flag, 0);
  const FieldValue v = fv_long(1);
  EXPECT_EQ(form_set_value(&form_, 8, &v), 1);
  bad->flags = FF_DISPLAY_ONLY;  // skipped fields are not looked at
  EXPECT_EQ(form_record_size(&form_), 19);
}

int refuse_one(Form*, int field, const FieldValue*) {
  ++FormRecordTest::validate_calls_;
  return field == FormRecordTest::refuse_field_ ? 0 : 1;
}

TEST_F(FormRecordTest, ValidationCallbackCanRefuse) {
  form_.on_validate = refuse_one;
  refuse_field_ = 3;
  const FieldValue when = fv_date(500), num = fv_long(5);
  EXPECT_EQ(form_set_value(&form_, 3, &when), 1);
  EXPECT_EQ(form_.fields[2]->value.date, 0);
  EXPECT_EQ(form_set_value(&form_, 1, &num), 0);
  EXPECT_EQ(form_.fields[0]->value.lval, 5);
  EXPECT_EQ(validate_calls_, 2);
  EXPECT_EQ(form_.on_validate, refuse_one);  // put back after each call
  // Values its own field check refuses never reach the callback.
  const FieldValue big = fv_long(10000000);
  EXPECT_EQ(form_set_value(&form_, 1, &big), 1);
  EXPECT_EQ(validate_calls_, 2);
  // Unpacking a record asks the callback for every stored field.
  std::vector<std::uint8_t> rec(18, 0);
  rec[17] = 1;
  validate_calls_ = 0;
  ASSERT_EQ(form_from_record(&form_, rec.data()), 0);
  EXPECT_EQ(validate_calls_, 5);
  EXPECT_EQ(form_.fields[2]->value.date, 0);
}

// The unchecked unpack stores what the record holds, values the checks and
// the callback would refuse included, and asks no callback.
TEST_F(FormRecordTest, FromRecordUncheckedStoresTheBytesAsTheyAre) {
  form_.on_validate = refuse_one;
  refuse_field_ = 3;
  std::vector<std::uint8_t> rec = {
      0x40, 0x42, 0x0F, 0x00,                                // NUM 1000000: too wide
      'Z',  'e',  'd',  0,    'x', 'x', 'x', 'x', 'x', 'x',  // NAME
      0x01, 0x00,                                            // WHEN 1: the callback refuses it
      7,                                                     // OK 7: no flag
      0,                                                     // SIZE 0: no option
  };
  ASSERT_EQ(form_from_record_unchecked(&form_, rec.data()), 0);
  EXPECT_EQ(validate_calls_, 0);
  EXPECT_EQ(form_.fields[0]->value.lval, 1000000);
  EXPECT_STREQ(form_.fields[1]->value.text, "Zed");
  EXPECT_EQ(form_.fields[2]->value.date, 1);
  EXPECT_EQ(form_.fields[3]->value.flag, 7);
  EXPECT_EQ(form_.fields[4]->value.choice, 0);
  // A text that fills its slot has no NUL in the record.
  std::memcpy(rec.data() + 4, "ABCDEFGHIJ", 10);
  ASSERT_EQ(form_from_record_unchecked(&form_, rec.data()), 0);
  EXPECT_STREQ(form_.fields[1]->value.text, "ABCDEFGHIJ");
  // A shorter text and its NUL go over the start of the buffer, the rest
  // stays, as every store of a text leaves it.
  std::memcpy(rec.data() + 4, "Zed\0xxxxxx", 10);
  ASSERT_EQ(form_from_record_unchecked(&form_, rec.data()), 0);
  EXPECT_EQ(std::string(form_.fields[1]->value.text, 10), std::string("Zed\0EFGHIJ", 10));
  Form empty{};
  EXPECT_EQ(form_from_record_unchecked(&empty, rec.data()), 1);
}

// Storing into field 2 from inside the callback of field 1: the inner store
// runs without validation, the slot is empty meanwhile, and reads work.
int nested_store(Form* form, int field, const FieldValue* value) {
  ++FormRecordTest::validate_calls_;
  EXPECT_EQ(form->on_validate, nullptr);
  if (field == 1) {
    const FieldValue copy = fv_text(value->lval < 0 ? "negative" : "positive");
    EXPECT_EQ(form_set_value(form, 2, &copy), 0);
    FieldValue read = fv_long(0);
    EXPECT_EQ(form_get_value(form, 1, &read), 0);
    EXPECT_EQ(read.lval, 0);  // not stored yet
  }
  return 1;
}

TEST_F(FormRecordTest, ValidationCallbackIsNotReentered) {
  form_.on_validate = nested_store;
  const FieldValue num = fv_long(-3);
  EXPECT_EQ(form_set_value(&form_, 1, &num), 0);
  EXPECT_EQ(validate_calls_, 1);
  EXPECT_STREQ(form_.fields[1]->value.text, "negative");
  EXPECT_EQ(form_.fields[0]->value.lval, -3);
  EXPECT_EQ(form_.on_validate, nested_store);
}

// The form put on the headless screen by hand, as the form display does.
class FormDrawTest : public FormRecordTest {
 protected:
  void SetUp() override {
    FormRecordTest::SetUp();
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
  }
  void show_at(int x, int y) {
    form_.x = static_cast<std::uint8_t>(x);
    form_.y = static_cast<std::uint8_t>(y);
    form_.saved_screen = static_cast<std::uint8_t*>(std::malloc(form_.width * form_.height * 2u));
    con_gettext(x, y, x + form_.width - 1, y + form_.height - 1, form_.saved_screen);
    form_.state = FORM_SHOWN;
  }
};

TEST_F(FormDrawTest, DrawsInsideTheFrameAndRestoresTheContext) {
  con_window(5, 5, 30, 10);
  con_set_attr(0x4E);
  con_gotoxy(3, 2);
  form_draw_field(&form_, 0);  // not shown: nothing
  EXPECT_EQ(plat_screen_row(2).substr(2, 6), "      ");
  show_at(10, 3);
  form_.fields[0]->value.lval = 42;
  form_draw_field(&form_, 0);
  // Column 2, row 1 inside the frame: screen column 10 + 2, row 3 + 1.
  EXPECT_EQ(plat_screen_row(4).substr(11, 6), "    42");
  EXPECT_EQ(plat_cell_attr(12, 4), 0x70);
  ConInfo info;
  con_get_info(&info);
  EXPECT_EQ(info.winleft, 5);
  EXPECT_EQ(info.wintop, 5);
  EXPECT_EQ(info.winright, 30);
  EXPECT_EQ(info.winbottom, 10);
  EXPECT_EQ(info.attribute, 0x4E);
  EXPECT_EQ(info.curx, 3);
  EXPECT_EQ(info.cury, 2);
  // Out of range indexes draw nothing.
  const std::string before = plat_screen_text();
  form_draw_field(&form_, -1);
  form_draw_field(&form_, form_.field_count);
  EXPECT_EQ(plat_screen_text(), before);
}

TEST_F(FormDrawTest, HiddenFieldsUseTheirBackgroundTwice) {
  show_at(1, 1);
  FormField* name = form_.fields[1];
  name->attr = 0x1E;
  name->flags |= FF_HIDDEN;
  const FieldValue v = fv_text("secret");
  ASSERT_EQ(form_set_value(&form_, 2, &v), 0);  // a shown form is redrawn at once
  EXPECT_EQ(plat_screen_row(3).substr(2, 10), "secret    ");
  for (int col = 3; col < 13; ++col) EXPECT_EQ(plat_cell_attr(col, 3), 0x11) << col;
}

TEST_F(FormDrawTest, RefusedStoreLeavesTheScreen) {
  show_at(1, 1);
  form_draw_field(&form_, 0);
  const std::string before = plat_screen_text();
  const FieldValue big = fv_long(10000000);
  EXPECT_EQ(form_set_value(&form_, 1, &big), 1);
  EXPECT_EQ(plat_screen_text(), before);
}

TEST_F(FormDrawTest, FreeingAShownFormPutsTheScreenBack) {
  con_set_attr(0x2A);
  con_clrscr();
  const std::string text = plat_screen_text();
  const std::string attrs = plat_screen_attrs(5);
  show_at(3, 2);
  for (int i = 0; i < form_.field_count; ++i) form_draw_field(&form_, i);
  EXPECT_NE(plat_screen_text(), text);
  EXPECT_EQ(form_free(&form_), 0);
  EXPECT_EQ(plat_screen_text(), text);
  EXPECT_EQ(plat_screen_attrs(5), attrs);
  EXPECT_EQ(form_.saved_screen, nullptr);
  EXPECT_EQ(form_.state, FORM_EMPTY);
}

}  // namespace
