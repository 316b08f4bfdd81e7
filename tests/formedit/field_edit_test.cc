// Field editor tests: key scripts through the headless backend, checked on
// the screen (the edit text) and in the committed value of the field-edit
// copy, one group per field type, then exits, clicks and cursor memory.
#include <cstring>

#include "formedit_fixture.h"

namespace {

class FieldEditTest : public FormEditFixture {};

// ---------------------------------------------------------------------------
// FT_LONG

struct LongCase {
  const char* script;
  std::int32_t value;   // committed
  const char* screen;   // edit text left on the screen
  int result;
};

TEST_F(FieldEditTest, LongTyping) {
  const LongCase cases[] = {
      {"7 Enter", 7, "7   42", FE_ENTER},
      {"End Enter", 42, "    42", FE_ENTER},
      {"Right Right Enter", 0, "    42", FE_ENTER},
      {"\"100000\" Enter", 100000, "100000", FE_ENTER},
      {"\"-5\" Enter", -5, "-5  42", FE_ENTER},
      {"\"a7x\" Enter", 7, "7   42", FE_ENTER},          // letters refused
      {"\"1234567\" Enter", 123456, "123456", FE_ENTER},  // nothing past the field
      {"Del Enter", 42, "   42 ", FE_ENTER},
      {"End Backspace Enter", 4, "    4 ", FE_ENTER},
      {"Home Backspace Enter", 42, "    42", FE_ENTER},   // nothing before pos 0
      {"End Left Del Enter", 4, "    4 ", FE_ENTER},
      {"\"99\" Down", 99, "99  42", FE_NEXT},              // Down commits
      {"\"99\" Up", 99, "99  42", FE_PREV},
      {"\"99\" PgDn", 42, "99  42", FE_PGDN},             // PgDn does not
      {"\"99\" Ctrl+End PgDn", 0, "     0", FE_PGDN},     // Clear acts at once
      {"\"99\" Ctrl+Home Enter", 42, "    42", FE_ENTER}, // Restore
  };
  for (const LongCase& c : cases) {
    SetUp();
    start();
    add("N", FT_LONG, 6, 2, 2)->value.lval = 42;
    show();
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), c.result) << c.script;
    EXPECT_EQ(edit.value.lval, c.value) << c.script;
    EXPECT_EQ(cells(1), c.screen) << c.script;
    TearDown();
  }
}

// ---------------------------------------------------------------------------
// FT_DOUBLE

struct DoubleCase {
  int length, decimals;
  double initial;
  const char* script;  // ends with F2 (probe) and Enter
  double value;
  const char* screen;
  int pos;  // cursor at the probe
};

TEST_F(FieldEditTest, DoubleTyping) {
  const DoubleCase cases[] = {
      // the point rebuilds the value at once and puts the cursor on the first decimal
      {8, 2, 12.5, "3 . F2 Enter", 3.5, "    3.50", 6},
      // digits run up to the point, which is stepped over
      {8, 2, 12.5, "\"12345\" F2 Enter", 12345.5, "12345.50", 6},
      {8, 2, 12.5, "\"1234567\" F2 Enter", 12345.67, "12345.67", 8},
      // "-" needs room: refused with length - decimals = 2, taken with 4
      {4, 2, 0.0, "- 1 F2 Enter", 1.0, "1.00", 2},
      {6, 2, 0.0, "- 1 . F2 Enter", -1.0, " -1.00", 4},
      // Left and Right step over the point
      {8, 2, 12.5, "End Left Left Left F2 Enter", 12.5, "   12.50", 4},
      {8, 2, 12.5, "Home Right Right Right Right Right F2 Enter", 12.5, "   12.50", 6},
      // Del in the integer part keeps the point where it is
      {8, 2, 12.5, "Home Del F2 Enter", 12.0, "  12 .50", 0},
      // Del in the decimals shifts them only
      {8, 2, 12.5, "Home Right Right Right Right Right Del F2 Enter", 12.0, "   12.0 ", 6},
      // Backspace from the first decimal jumps the point and deletes before it
      {8, 2, 12.5, "Home Right Right Right Right Right Backspace F2 Enter", 1.0, "   1 .50", 4},
      // "." after the field still goes to the decimals
      {8, 2, 12.5, "End . F2 Enter", 12.5, "   12.50", 6},
  };
  for (const DoubleCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("D", FT_DOUBLE, c.length, 2, 2);
    f->decimals = static_cast<std::uint8_t>(c.decimals);
    f->value.dval = c.initial;
    form_.on_fkey = probe_fkey;
    show();
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), FE_ENTER) << c.script;
    EXPECT_DOUBLE_EQ(edit.value.dval, c.value) << c.script;
    EXPECT_EQ(cells(1), c.screen) << c.script;
    ASSERT_EQ(g_probes.size(), 1u) << c.script;
    EXPECT_EQ(g_probes[0].pos, c.pos) << c.script;
    TearDown();
  }
}

TEST_F(FieldEditTest, DoublePointActsAtOnceEvenWithoutCommit) {
  start();
  FormField* f = add("D", FT_DOUBLE, 8, 2, 2);
  f->decimals = 2;
  f->value.dval = 12.5;
  show();
  keys("3 . PgDn");
  FormField edit{};
  EXPECT_EQ(edit_field(1, &edit), FE_PGDN);
  EXPECT_DOUBLE_EQ(edit.value.dval, 3.5);
}

// A field whose decimals leave no room for the point (decimals >= length, as
// an odd form file may hold): "." and typing keep the cursor inside the edit
// text and write nothing left of the field.
TEST_F(FieldEditTest, DoubleWithMoreDecimalsThanLengthStaysInTheField) {
  const struct {
    int length, decimals;
  } cases[] = {{2, 2}, {2, 4}, {1, 9}};
  for (const auto& c : cases) {
    SetUp();
    start();
    FormField* f = add("D", FT_DOUBLE, c.length, 4, 2);
    f->decimals = static_cast<std::uint8_t>(c.decimals);
    form_.on_fkey = probe_fkey;
    show();
    const std::string before = plat_screen_row(form_.y + f->row).substr(0, form_.x + f->col - 1);
    keys(". F2 7 F2 Enter");
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), FE_ENTER) << c.length << "/" << c.decimals;
    ASSERT_EQ(g_probes.size(), 2u);
    EXPECT_EQ(g_probes[0].pos, 0) << c.length << "/" << c.decimals;
    EXPECT_EQ(g_probes[1].pos, 1) << c.length << "/" << c.decimals;
    EXPECT_EQ(plat_screen_row(form_.y + f->row).substr(0, form_.x + f->col - 1), before)
        << c.length << "/" << c.decimals;
    EXPECT_EQ(cells(1, 1), "7") << c.length << "/" << c.decimals;
    TearDown();
  }
}

// ---------------------------------------------------------------------------
// FT_DATE

TEST_F(FieldEditTest, DateSkipsSeparators) {
  struct DateCase {
    const char* script;
    const char* screen;
    int pos;
    const char* committed;  // text whose day number is committed, or "" for 0
  };
  const DateCase cases[] = {
      {"0 1 F2 Enter", "01.03.91", 3, "01.03.91"},
      {"\"0x1/\" F2 Enter", "01.03.91", 3, "01.03.91"},  // digits only
      {"\"011292\" F2 Enter", "01.12.92", 8, "01.12.92"},
      {"End Left F2 Enter", "21.03.91", 7, "21.03.91"},
      {"\"01\" Left F2 Enter", "01.03.91", 1, "01.03.91"},
      {"\"01\" Backspace F2 Enter", "01.03.91", 1, "01.03.91"},  // nothing removed
      {"Del Ctrl+End F2 Enter", "21.03.91", 0, "21.03.91"},      // both do nothing
      {"\"99\" F2 Enter", "99.03.91", 3, ""},                    // not a date: 0
  };
  for (const DateCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("DT", FT_DATE, 8, 2, 2);
    f->style = DATE_DMY;
    f->value.date = date_parse("21.03.91", DATE_DMY);
    form_.on_fkey = probe_fkey;
    show();
    ASSERT_EQ(cells(1), "21.03.91");
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), FE_ENTER) << c.script;
    EXPECT_EQ(cells(1), c.screen) << c.script;
    ASSERT_EQ(g_probes.size(), 1u) << c.script;
    EXPECT_EQ(g_probes[0].pos, c.pos) << c.script;
    std::uint16_t want = *c.committed ? date_parse(c.committed, DATE_DMY) : 0;
    EXPECT_EQ(edit.value.date, want) << c.script;
    TearDown();
  }
}

// A date of this century shows its year as two digits, which a typed text
// reads as 19YY; leaving the field without changing its text keeps the day
// the field holds instead of moving it back 100 years.
TEST_F(FieldEditTest, DateLeftUnchangedKeepsItsDay) {
  const std::uint16_t in_1926 = date_parse("22.12.26", DATE_DMY);
  ASSERT_NE(in_1926, 0);
  const std::uint16_t in_2026 = static_cast<std::uint16_t>(in_1926 + 36525);
  ASSERT_STREQ(date_format(in_2026, DATE_DMY), "22.12.26");
  struct Case {
    const char* script;
    int result;
    std::uint16_t want;
  };
  const Case cases[] = {
      {"Enter", FE_ENTER, in_2026},
      {"Down", FE_NEXT, in_2026},
      {"Right Right Left Up", FE_PREV, in_2026},
      {"\"23\" Enter", FE_ENTER, static_cast<std::uint16_t>(in_1926 + 1)},  // typed: 19YY
  };
  for (const Case& c : cases) {
    SetUp();
    start();
    FormField* f = add("DT", FT_DATE, 8, 2, 2);
    f->style = DATE_DMY;
    f->value.date = in_2026;
    show();
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), c.result) << c.script;
    EXPECT_EQ(edit.value.date, c.want) << c.script;
    TearDown();
  }
}

// ---------------------------------------------------------------------------
// FT_STRING with templates

TEST_F(FieldEditTest, PhoneTemplate) {
  start();
  FormField* f = add("TEL", FT_STRING, 13, 2, 2);
  ASSERT_EQ(form_build_template(f, "(###)###-####"), 0);
  form_.on_fkey = probe_fkey;
  show();
  ASSERT_EQ(cells(1), "(   )   -    ");
  keys("F2 \"123\" F2 Backspace F2 x F2 \"4567890\" F2 Enter");
  FormField edit{};
  EXPECT_EQ(edit_field(1, &edit), FE_ENTER);
  ASSERT_EQ(g_probes.size(), 5u);
  EXPECT_EQ(g_probes[0].pos, 1);   // after the opening parenthesis
  EXPECT_EQ(g_probes[1].pos, 5);   // the closing one was echoed and skipped
  EXPECT_EQ(g_probes[2].pos, 3);   // Backspace moved back over it
  EXPECT_EQ(g_probes[3].pos, 3);   // a letter is refused
  EXPECT_EQ(g_probes[4].pos, 12);  // "4" overwrote the third digit, literals skipped
  EXPECT_EQ(cells(1), "(124)567-890 ");
  EXPECT_STREQ(edit.value.text, "(124)567-890 ");
}

TEST_F(FieldEditTest, TemplateCharacterRules) {
  struct TemplCase {
    const char* templ;
    const char* typed;
    const char* want;
  };
  const TemplCase cases[] = {
      {"AAA", "b%c1", "BC1"},   // letters and digits, upper case
      {"!!!", "x%y", "X%Y"},    // anything, upper case
      {"aaa", "X%y", "Xy "},    // letters and digits as typed
      {"###", "1a.-", "1.-"},   // digits, point, minus
      {"A A", "b%c", "B%C"},    // a blank is no literal: it takes anything
      {"A-A", "bc", "B-C"},     // a literal is echoed and skipped
      {"A", "bcd", "Bcd"},      // beyond the template anything goes
  };
  for (const TemplCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("S", FT_STRING, 3, 2, 2);
    ASSERT_EQ(form_build_template(f, c.templ), 0);
    show();
    std::string script = std::string("\"") + c.typed + "\" Enter";
    keys(script.c_str());
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), FE_ENTER) << c.templ;
    EXPECT_STREQ(edit.value.text, c.want) << c.templ;
    EXPECT_EQ(cells(1), c.want) << c.templ;
    TearDown();
  }
}

TEST_F(FieldEditTest, StringDeleteInsideAndBeyondTemplate) {
  start();
  FormField* f = add("S", FT_STRING, 6, 2, 2);
  ASSERT_EQ(form_build_template(f, "A-A"), 0);
  ASSERT_EQ(form_build_text(f, "x-yabc"), 0);
  show();
  struct DelCase {
    const char* script;
    const char* want;
  };
  const DelCase cases[] = {
      // Del inside the template is ignored; beyond it the rest moves left.
      {"Home Del End Left Left Del Enter", "x-yac "},
      // Backspace beyond the template removes; inside it only moves, over literals.
      {"End Left Left Backspace Backspace Backspace Backspace z Enter", "Z-ybc "},
  };
  for (const DelCase& c : cases) {
    ASSERT_EQ(form_build_text(form_.fields[0], "x-yabc"), 0);
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), FE_ENTER) << c.script;
    EXPECT_STREQ(edit.value.text, c.want) << c.script;
    EXPECT_EQ(cells(1), c.want) << c.script;
  }
}

// ---------------------------------------------------------------------------
// Insert and overwrite

TEST_F(FieldEditTest, InsertModeOnFullAndOpenFields) {
  struct InsCase {
    const char* initial;
    const char* script;
    const char* want;
  };
  const InsCase cases[] = {
      {"abcde", "Ins x Ins Enter", "abcde"},  // full: refused
      {"abcde", "x Enter", "xbcde"},          // overwrite: taken
      {"abc", "Ins Right x Ins Enter", "axbc "},
      {"abc", "Ins \"xy\" Ins Enter", "xyabc"},
  };
  for (const InsCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("S", FT_STRING, 5, 2, 2);
    ASSERT_EQ(form_build_text(f, c.initial), 0);
    show();
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), FE_ENTER) << c.script;
    EXPECT_STREQ(edit.value.text, c.want) << c.script;
    EXPECT_EQ(cells(1), c.want) << c.script;
    TearDown();
  }
}

TEST_F(FieldEditTest, InsertModeAndCursorShapeSurviveTheField) {
  start();
  add("A", FT_STRING, 5, 2, 2);
  add("B", FT_STRING, 5, 2, 3);
  show();
  std::uint8_t start_line = 0, end_line = 0;
  keys("Ins Enter");
  FormField edit{};
  edit_field(1, &edit);
  EXPECT_EQ(form_insert_mode(), 1);
  plat_cursor_shape_get(&start_line, &end_line);
  EXPECT_EQ(plat_cursor_visible_shape(), 2);  // half block
  // The next field starts in insert mode with the matching shape.
  scr_cursor(CURSOR_NORMAL);
  keys("\"ab\" Home z Enter");
  edit_field(2, &edit);
  EXPECT_STREQ(edit.value.text, "zab  ");
  EXPECT_EQ(plat_cursor_visible_shape(), 2);
  keys("Ins Enter");
  edit_field(2, &edit);
  EXPECT_EQ(form_insert_mode(), 0);
  EXPECT_EQ(plat_cursor_visible_shape(), 1);
}

// ---------------------------------------------------------------------------
// FT_CHOICE, FT_FLAG

TEST_F(FieldEditTest, ChoiceSteppedWithSpace) {
  struct ChoiceCase {
    int initial;
    const char* script;
    int value;
    const char* screen;
    int result;
  };
  const ChoiceCase cases[] = {
      {5, "Space Enter", 1, "Small  ", FE_ENTER},     // wraps
      {1, "Space Space Enter", 3, "Medium ", FE_ENTER},
      {2, "\"xyz\" Del Backspace Enter", 2, "Compact", FE_ENTER},  // ignored
      {2, "Space Esc", 3, "Medium ", FE_ESC},         // taken at once
      {4, "Ctrl+End PgUp", 1, "Small  ", FE_PGUP},    // Clear: the first option
      {4, "Space Ctrl+Home Enter", 4, "Large  ", FE_ENTER},
  };
  for (const ChoiceCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("C", FT_CHOICE, 7, 2, 2);
    ASSERT_EQ(form_build_list(f, "Small|Compact|Medium|Large|Huge"), 0);
    f->value.choice = static_cast<std::uint8_t>(c.initial);
    show();
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), c.result) << c.script;
    EXPECT_EQ(edit.value.choice, c.value) << c.script;
    EXPECT_EQ(cells(1), c.screen) << c.script;
    TearDown();
  }
}

TEST_F(FieldEditTest, FlagTyping) {
  struct FlagCase {
    const char* script;
    int value;
    const char* screen;
  };
  const FlagCase cases[] = {
      {"Del Del Del \" y\" Enter", 1, " Y "},  // upper case; trimmed before parsing
      {"Del Del n Enter", 0, "N  "},
      {"Del Del Del \"no\" Enter", 0, "NO "},
      {"\"x\" Enter", 2, "XES"},              // not a flag text
      {"Del Del Del 1 Enter", 2, "1  "},       // not one of this style
      {"\"-n\" Enter", 2, "NES"},             // "-" refused
  };
  for (const FlagCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("F", FT_FLAG, 3, 2, 2);
    f->style = FLAG_YES_NO;
    f->value.flag = 1;
    show();
    ASSERT_EQ(cells(1), "YES");
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), FE_ENTER) << c.script;
    EXPECT_EQ(edit.value.flag, c.value) << c.script;
    EXPECT_EQ(cells(1), c.screen) << c.script;
    TearDown();
  }
}

// ---------------------------------------------------------------------------
// Read-only, hidden, Clear and Restore of text

TEST_F(FieldEditTest, ReadOnlyRefusesChangesWithBeep) {
  start();
  FormField* f = add("S", FT_STRING, 5, 2, 2);
  ASSERT_EQ(form_build_text(f, "abc"), 0);
  f->flags = FF_READONLY;
  show();
  keys("x Del Backspace Ctrl+End Ctrl+Home Right Enter");
  FormField edit{};
  int beeps = plat_headless_beeps();
  EXPECT_EQ(edit_field(1, &edit), FE_ENTER);
  EXPECT_EQ(plat_headless_beeps() - beeps, 5);
  EXPECT_STREQ(edit.value.text, "abc  ");
}

TEST_F(FieldEditTest, StringClearKeepsLiteralsAndRestoreBringsTextBack) {
  start();
  FormField* f = add("S", FT_STRING, 5, 2, 2);
  ASSERT_EQ(form_build_template(f, "(AA)"), 0);
  ASSERT_EQ(form_build_text(f, "(XY)z"), 0);
  form_.on_fkey = probe_fkey;
  show();
  keys("Ctrl+End F2 PgDn");
  FormField edit{};
  EXPECT_EQ(edit_field(1, &edit), FE_PGDN);
  EXPECT_EQ(cells(1), "(  ) ");
  EXPECT_STREQ(edit.value.text, "(XY)z");  // Clear of a text is not a commit
  ASSERT_EQ(g_probes.size(), 1u);
  EXPECT_EQ(g_probes[0].pos, 1);  // the cursor does not rest on the literal

  keys("\"ab\" Ctrl+Home Enter");
  EXPECT_EQ(edit_field(1, &edit), FE_ENTER);
  EXPECT_EQ(cells(1), "(XY)z");
  EXPECT_STREQ(edit.value.text, "(XY)z");
}

TEST_F(FieldEditTest, HiddenFieldEchoesInvisibly) {
  start();
  FormField* f = add("PW", FT_STRING, 4, 2, 2);
  f->attr = 0x1E;
  f->flags = FF_HIDDEN;
  show();
  keys("\"ab\" Enter");
  FormField edit{};
  edit_field(1, &edit);
  EXPECT_EQ(cells(1), "ab  ");
  EXPECT_EQ(cell_attr(1), 0x11);
  EXPECT_STREQ(edit.value.text, "ab  ");
}

// ---------------------------------------------------------------------------
// Exits

struct ExitCase {
  const char* script;
  bool no_exit_keys;
  int result;
};

TEST_F(FieldEditTest, ExitKeys) {
  const ExitCase cases[] = {
      {"Esc", false, FE_ESC},         {"Ctrl+C", false, FE_CTRL_C},
      {"PgUp", false, FE_PGUP},       {"PgDn", false, FE_PGDN},
      {"Up", false, FE_PREV},         {"Down", false, FE_NEXT},
      {"Shift+Tab", false, FE_PREV},  {"Tab", false, FE_NEXT},
      {"Esc Tab", true, FE_NEXT},
      {"Ctrl+PgUp", false, FE_FIRST}, {"Ctrl+PgDn", false, FE_LAST},
      {"Enter", false, FE_ENTER},     {"", false, FE_ESC},  // input ended
      {"MouseR:0,0", false, FE_FIRST},
      {"q", false, FE_HOOK_QUIT},     {"k", false, FE_HOOK_KEEP},
      // exit keys off: Escape, Ctrl+C, PgUp, PgDn and the hook-quit event are ignored
      {"Esc Ctrl+C PgUp PgDn q Enter", true, FE_ENTER},
      {"Esc Up", true, FE_PREV},
      {"Esc Down", true, FE_NEXT},
      {"Esc F10", true, FE_ACCEPT},
      {"Esc k", true, FE_HOOK_KEEP},
      {"Esc", true, FE_ESC},  // then input ends: a key code of 0 still ends
  };
  for (const ExitCase& c : cases) {
    SetUp();
    start();
    add("N", FT_LONG, 6, 2, 2);
    form_.on_fkey = probe_fkey;
    if (c.no_exit_keys) {
      ASSERT_EQ(form_set_option(&form_, FORM_NO_EXIT_KEYS), 0);
    }
    input_set_key_hook([](std::uint16_t* key) {
      if ((*key & 0xFF) == 'q') return 2;
      if ((*key & 0xFF) == 'k') return 1;
      return 0;
    });
    show();
    keys(c.script);
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), c.result) << c.script << " off=" << c.no_exit_keys;
    TearDown();
  }
}

TEST_F(FieldEditTest, WhatEachExitCommits) {
  struct CommitCase {
    const char* script;
    bool enter_only;
    const char* committed;
  };
  const CommitCase cases[] = {
      {"xy Enter", false, "xy   "},     {"xy Down", false, "xy   "},
      {"xy Up", false, "xy   "},        {"xy k", false, "xy   "},
      {"xy Tab", false, "xy   "},       {"xy Shift+Tab", false, "xy   "},
      {"xy PgUp", false, "abc  "},      {"xy PgDn", false, "abc  "},
      {"xy Ctrl+PgUp", false, "abc  "}, {"xy Ctrl+PgDn", false, "abc  "},
      {"xy Esc", false, "abc  "},       {"xy Ctrl+C", false, "abc  "},
      {"xy F10", false, "abc  "},       {"xy q", false, "abc  "},
      {"xy MouseR:0,0", false, "abc  "},
      // FF_ENTER_ONLY: only Enter (and a click) take the text
      {"xy Enter", true, "xy   "},      {"xy Down", true, "abc  "},
      {"xy Up", true, "abc  "},         {"xy k", true, "abc  "},
      {"xy Tab", true, "abc  "},
  };
  for (const CommitCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("S", FT_STRING, 5, 2, 2);
    ASSERT_EQ(form_build_text(f, "abc"), 0);
    if (c.enter_only) f->flags = FF_ENTER_ONLY;
    form_.on_fkey = probe_fkey;
    input_set_key_hook([](std::uint16_t* key) {
      if ((*key & 0xFF) == 'q') return 2;
      if ((*key & 0xFF) == 'k') return 1;
      return 0;
    });
    show();
    std::string script = std::string("Del Del Del ") + c.script;
    // "xy" typed as two keys, the rest as key names
    script.replace(script.find("xy"), 2, "x y");
    keys(script.c_str());
    FormField edit{};
    edit_field(1, &edit);
    EXPECT_STREQ(edit.value.text, c.committed) << c.script << " enter_only=" << c.enter_only;
    TearDown();
  }
}

// A text field longer than the editor's longest edit text (a form file may
// hold one): committing what was edited keeps the characters beyond it.
TEST_F(FieldEditTest, CommitKeepsTextBeyondTheLongestEditText) {
  start();
  FormField* f = add("LONG", FT_STRING, 200, 2, 2);
  std::string full;
  for (int i = 0; i < 200; ++i) full.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(form_build_text(f, full.c_str()), 0);
  show();
  keys("X Enter");
  FormField edit{};
  EXPECT_EQ(edit_field(1, &edit), FE_ENTER);
  EXPECT_EQ(std::string(edit.value.text), "X" + full.substr(1));
}

TEST_F(FieldEditTest, HelpAndFunctionKeys) {
  static int help_calls;
  static int help_field;
  help_calls = 0;
  start();
  add("A", FT_LONG, 6, 2, 2);
  add("B", FT_LONG, 6, 2, 3);
  show();
  // Empty slots beep.
  keys("F1 F2 F12 Enter");
  FormField edit{};
  int beeps = plat_headless_beeps();
  EXPECT_EQ(edit_field(2, &edit), FE_ENTER);
  EXPECT_EQ(plat_headless_beeps() - beeps, 3);

  form_.on_help = [](Form*, int field) {
    ++help_calls;
    help_field = field;
  };
  static std::vector<int> keys_seen;
  keys_seen.clear();
  form_.on_fkey = [](Form*, int, int key) {
    keys_seen.push_back(key);
    return 0;
  };
  keys("F1 F2 F9 F10 F11 F12 Enter");
  beeps = plat_headless_beeps();
  EXPECT_EQ(edit_field(2, &edit), FE_ENTER);
  EXPECT_EQ(plat_headless_beeps() - beeps, 0);
  EXPECT_EQ(help_calls, 1);
  EXPECT_EQ(help_field, 2);
  EXPECT_EQ(keys_seen, (std::vector<int>{2, 9, 10, 11, 12}));
}

TEST_F(FieldEditTest, FunctionKeyAnswers) {
  struct FkeyCase {
    int answer;
    int result;
  };
  const FkeyCase cases[] = {{1, FE_ACCEPT}, {2, FE_QUIT}, {0, FE_ENTER}, {7, FE_ENTER}};
  for (const FkeyCase& c : cases) {
    SetUp();
    start();
    add("N", FT_LONG, 6, 2, 2)->value.lval = 42;
    form_.on_fkey = probe_fkey;
    g_fkey_answer_f10 = c.answer;
    show();
    keys("F10 Enter");
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), c.result) << c.answer;
    TearDown();
  }
}

TEST_F(FieldEditTest, FunctionKeyThreeRebuildsTheEditText) {
  start();
  add("S", FT_STRING, 5, 2, 2);
  form_.on_fkey = [](Form* form, int field, int) {
    FieldValue v = fv_text("new");
    form_set_value(form, field, &v);
    return 3;
  };
  show();
  keys("x y F3 End z Enter");
  FormField edit{};
  EXPECT_EQ(edit_field(1, &edit), FE_ENTER);
  EXPECT_STREQ(edit.value.text, "newz ");
}

TEST_F(FieldEditTest, EqualsActivatesTextField) {
  static int answer;
  struct ActCase {
    int answer;
    int result;
  };
  const ActCase cases[] = {{1, FE_ACT_KEEP}, {2, FE_ACT_QUIT}, {0, FE_ENTER}, {3, FE_ENTER}};
  for (const ActCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("T", FT_TEXT, 6, 2, 2);
    ASSERT_EQ(form_build_list(f, "Go"), 0);
    answer = c.answer;
    ASSERT_EQ(form_set_activate(&form_, [](Form*, int) { return answer; }), 0);
    show();
    EXPECT_EQ(cells(1), "    Go");
    keys("x = Enter");
    FormField edit{};
    EXPECT_EQ(edit_field(1, &edit), c.result) << c.answer;
    EXPECT_EQ(cells(1), "    Go");
    TearDown();
  }
}

// ---------------------------------------------------------------------------
// Mouse

TEST_F(FieldEditTest, HitTestOnPromptsAndFieldCells) {
  start();
  FormField* label = add("", FT_STRING, 5, 2, 2);
  ASSERT_EQ(form_build_text(label, "Name:"), 0);
  label->flags = FF_DISPLAY_ONLY;
  add("NAME", FT_STRING, 6, 8, 2);
  add("SKIP", FT_STRING, 6, 8, 3)->flags = FF_SKIP;
  add("AGE", FT_LONG, 3, 8, 4);
  show(3, 2);
  struct HitCase {
    int col, row;
    int hit;
    int index;
  };
  const HitCase cases[] = {
      {cell_col(1), cell_row(1), 0, 0},      // the prompt
      {cell_col(2), cell_row(2), 1, 1},      // first cell of NAME
      {cell_col(2, 5), cell_row(2), 1, 1},   // its last cell
      {cell_col(2, 6), cell_row(2), 0, 0},   // the cell after it
      {cell_col(2) - 1, cell_row(2), 0, 0},  // the cell before it
      {cell_col(3), cell_row(3), 0, 0},      // a skipped field
      {cell_col(4, 2), cell_row(4), 1, 3},
      {cell_col(4, 2), cell_row(4) + 1, 0, 0},
  };
  for (const HitCase& c : cases) {
    plat_headless_push_release(0, c.col, c.row);
    ASSERT_EQ(input_get_key(1), KEY_MOUSE_LEFT);
    EXPECT_EQ(form_hit_field(&form_), c.hit) << c.col << "," << c.row;
    if (c.hit) {
      EXPECT_EQ(form_last_hit(), c.index) << c.col << "," << c.row;
    }
  }
}

TEST_F(FieldEditTest, ClickCommitsOrBeeps) {
  start();
  add("A", FT_STRING, 5, 2, 2);
  add("B", FT_STRING, 5, 2, 3);
  show();
  std::string script = "x MouseL:0,0 y MouseL:" + std::to_string(cell_col(2, 4)) + "," +
                       std::to_string(cell_row(2));
  keys(script.c_str());
  FormField edit{};
  int beeps = plat_headless_beeps();
  EXPECT_EQ(edit_field(1, &edit), FE_CLICK);
  EXPECT_EQ(plat_headless_beeps() - beeps, 1);  // the click on the frame
  EXPECT_STREQ(edit.value.text, "xy   ");
  EXPECT_EQ(form_last_hit(), 1);
}

// ---------------------------------------------------------------------------
// Cursor memory

TEST_F(FieldEditTest, SameFieldAgainResumesWhereItWasLeft) {
  start();
  add("A", FT_STRING, 8, 2, 2);
  add("B", FT_STRING, 8, 2, 3);
  form_.on_fkey = probe_fkey;
  show();
  FormField edit{};
  keys("\"abc\" Down");
  edit_field(1, &edit);
  keys("F2 Enter");  // same field again: at the column of Down
  edit_field(1, &edit);
  keys("F2 Right Up");  // after Enter: the first position
  edit_field(1, &edit);
  keys("F2 Enter");  // another field number: the first position
  edit_field(2, &edit);
  keys("F2 Enter");
  edit_field(1, &edit);
  ASSERT_EQ(g_probes.size(), 4u);
  EXPECT_EQ(g_probes[0].pos, 3);
  EXPECT_EQ(g_probes[1].pos, 0);
  EXPECT_EQ(g_probes[2].pos, 0);
  EXPECT_EQ(g_probes[3].pos, 0);
}

TEST_F(FieldEditTest, RememberedPositionIsCutToTheField) {
  start();
  add("A", FT_STRING, 10, 2, 2);
  form_.on_fkey = probe_fkey;
  show();
  FormField edit{};
  keys("End \"123456789\" Up");
  edit_field(1, &edit);
  form_.fields[0]->length = 4;  // the same number in another, shorter form
  keys("F2 Enter");
  edit_field(1, &edit);
  ASSERT_EQ(g_probes.size(), 1u);
  EXPECT_EQ(g_probes[0].pos, 4);
  EXPECT_STREQ(edit.value.text, "1234");
}

}  // namespace
