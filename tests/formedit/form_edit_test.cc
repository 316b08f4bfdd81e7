// Form editor tests: the start field, movement between fields, the type
// check and the validation callback, keeping and discarding values through
// the working copy, current_field, clicks and activation, and view mode.
#include <cstring>

#include "formedit_fixture.h"

namespace {

class FormEditTest : public FormEditFixture {
 protected:
  // Two prompts, then A (long), B (string), a skipped C (long) and D (long).
  void build_sample() {
    start(40, 10);
    FormField* p1 = add("", FT_STRING, 5, 2, 2);
    form_build_text(p1, "One:");
    p1->flags = FF_DISPLAY_ONLY;
    FormField* p2 = add("", FT_STRING, 5, 2, 3);
    form_build_text(p2, "Two:");
    p2->flags = FF_DISPLAY_ONLY;
    add("A", FT_LONG, 6, 8, 2)->value.lval = 10;                       // field 3
    form_build_text(add("B", FT_STRING, 8, 8, 3), "old");              // field 4
    FormField* c = add("C", FT_LONG, 6, 8, 4);                         // field 5
    c->flags = FF_SKIP;
    c->value.lval = 77;
    add("D", FT_LONG, 6, 8, 5)->value.lval = 20;                       // field 6
    form_.on_fkey = probe_fkey;
  }
  std::vector<int> probe_fields() const {
    std::vector<int> v;
    for (const Probe& p : g_probes) v.push_back(p.field);
    return v;
  }
  int run(int start_field, const char* script) {
    keys(script);
    int r = 12345;
    EXPECT_EQ(form_edit(&form_, start_field, &r), 0);
    return r;
  }
};

TEST_F(FormEditTest, StartFieldSearch) {
  struct StartCase {
    int start;
    int current;
    int first;  // field the edit starts on
  };
  const StartCase cases[] = {
      {1, 1, 3},   // past the prompts
      {0, 4, 4},   // start 0 resumes at current_field
      {0, 5, 6},   // a skipped current field: the next enterable one
      {6, 1, 6},
      {0, 0, 3},   // no current field: from field 1
      {9, 1, 3},   // beyond the last field: from field 1
  };
  for (const StartCase& c : cases) {
    SetUp();
    build_sample();
    form_.current_field = static_cast<std::uint8_t>(c.current);
    show();
    EXPECT_EQ(run(c.start, "F2 PgDn"), FE_PGDN);
    EXPECT_EQ(probe_fields(), std::vector<int>{c.first}) << c.start << "/" << c.current;
    EXPECT_EQ(form_.current_field, c.first);
    TearDown();
  }
}

TEST_F(FormEditTest, WrapsPastTheLastFieldWhenSearching) {
  start();
  add("A", FT_LONG, 6, 2, 2);
  add("B", FT_LONG, 6, 2, 3)->flags = FF_SKIP;
  form_.on_fkey = probe_fkey;
  form_.current_field = 2;
  show();
  EXPECT_EQ(run(0, "F2 PgDn"), FE_PGDN);
  EXPECT_EQ(probe_fields(), std::vector<int>{1});
}

TEST_F(FormEditTest, Movement) {
  struct MoveCase {
    const char* script;
    std::vector<int> fields;
  };
  const MoveCase cases[] = {
      {"F2 Enter F2 Enter F2 Enter F2 Enter F2 PgDn", {3, 4, 6, 6, 6}},  // Enter stays on the last
      {"F2 Down F2 Down F2 Down F2 PgDn", {3, 4, 6, 6}},
      {"F2 Up F2 PgDn", {3, 3}},                                   // Up on the first enterable
      {"F2 Ctrl+PgDn F2 Up F2 Up F2 Ctrl+PgUp F2 PgDn", {3, 6, 4, 3, 3}},
      {"F2 MouseR:0,0 F2 PgDn", {3, 3}},
      // Tab and Shift+Tab move as Down and Up do
      {"F2 Tab F2 Tab F2 Tab F2 PgDn", {3, 4, 6, 6}},
      {"F2 Ctrl+PgDn F2 Shift+Tab F2 Shift+Tab F2 Shift+Tab F2 PgDn", {3, 6, 4, 3, 3}},
  };
  for (const MoveCase& c : cases) {
    SetUp();
    build_sample();
    show();
    EXPECT_EQ(run(1, c.script), FE_PGDN) << c.script;
    EXPECT_EQ(probe_fields(), c.fields) << c.script;
    TearDown();
  }
}

// Text typed after Tab goes into the next field, and Shift+Tab comes back.
TEST_F(FormEditTest, TypingAfterTabFillsTheNextField) {
  build_sample();
  show();
  EXPECT_EQ(run(1, "5 Tab \"new\" Tab 8 Shift+Tab Shift+Tab PgDn"), FE_PGDN);
  FieldValue v{};
  form_get_value(&form_, 3, &v);
  EXPECT_EQ(v.lval, 5);
  EXPECT_EQ(text(4), "new     ");
  form_get_value(&form_, 6, &v);
  EXPECT_EQ(v.lval, 8);
  EXPECT_EQ(form_.current_field, 3);
}

TEST_F(FormEditTest, ClickMovesToTheField) {
  build_sample();
  show();
  std::string script = "F2 MouseL:" + std::to_string(cell_col(6, 5)) + "," +
                       std::to_string(cell_row(6)) + " F2 MouseL:" + std::to_string(cell_col(5)) +
                       "," + std::to_string(cell_row(5)) + " F2 PgDn";
  EXPECT_EQ(run(1, script.c_str()), FE_PGDN);
  // The click on the skipped field is no hit: it beeps and leaves the cursor.
  EXPECT_EQ(probe_fields(), (std::vector<int>{3, 6, 6}));
}

TEST_F(FormEditTest, KeptAndDiscardedEnds) {
  struct EndCase {
    const char* script;
    int result;
    bool kept;
  };
  // A gets 5 by Enter, then B gets "new" by Enter, then D is typed into and
  // the edit ends on D.
  const EndCase cases[] = {
      {"Esc", FE_ESC, false},       {"Ctrl+C", FE_CTRL_C, false},
      {"PgUp", FE_PGUP, true},      {"PgDn", FE_PGDN, true},
      {"F10", FE_ACCEPT, true},     {"F9", FE_QUIT, false},
      {"", FE_ESC, false},
  };
  for (const EndCase& c : cases) {
    SetUp();
    build_sample();
    g_fkey_answer_f10 = 1;
    form_.on_fkey = [](Form* form, int field, int key) {
      if (key == 9) return 2;
      return probe_fkey(form, field, key);
    };
    show();
    std::string script = std::string("5 Enter \"new\" Enter 9 ") + c.script;
    EXPECT_EQ(run(1, script.c_str()), c.result) << c.script;
    EXPECT_EQ(form_.current_field, 6) << c.script;  // moved even when discarded
    FieldValue v{};
    form_get_value(&form_, 3, &v);
    EXPECT_EQ(v.lval, c.kept ? 5 : 10) << c.script;
    EXPECT_EQ(text(4), c.kept ? "new     " : "old     ") << c.script;
    form_get_value(&form_, 6, &v);
    EXPECT_EQ(v.lval, 20) << c.script;  // typed into D, never committed
    form_get_value(&form_, 5, &v);
    EXPECT_EQ(v.lval, 77) << c.script;
    // The screen shows what the form holds.
    EXPECT_EQ(cells(3), c.kept ? "     5" : "    10") << c.script;
    EXPECT_EQ(cells(4), c.kept ? "new     " : "old     ") << c.script;
    EXPECT_EQ(cells(6), "    20") << c.script;
    TearDown();
  }
}

TEST_F(FormEditTest, TypeCheckRefusalsReenterTheField) {
  struct CheckCase {
    FieldType type;
    const char* script;  // ends with F2 then PgDn
    int probes;          // F2 probes all on field 1
  };
  const CheckCase cases[] = {
      {FT_LONG, "\"99\" Enter F2 PgDn", 1},           // above the maximum 50
      {FT_DATE, "\"32\" Enter F2 PgDn", 1},           // not a date
      {FT_FLAG, "x Enter F2 PgDn", 1},                // not a flag text
  };
  for (const CheckCase& c : cases) {
    SetUp();
    start();
    FormField* f = add("A", c.type, c.type == FT_FLAG ? 3 : 6, 2, 2);
    if (c.type == FT_LONG) {
      f->has_max = 1;
      f->max.lval = 50;
      f->value.lval = 10;
    } else if (c.type == FT_DATE) {
      f->length = 8;
      f->style = DATE_DMY;
      f->value.date = date_parse("21.03.91", DATE_DMY);
    } else {
      f->style = FLAG_YES_NO;
    }
    add("B", FT_LONG, 6, 2, 3);
    form_.on_fkey = probe_fkey;
    show();
    const std::string before = cells(1);
    EXPECT_EQ(run(1, c.script), FE_PGDN);
    EXPECT_EQ(probe_fields(), std::vector<int>(c.probes, 1));
    EXPECT_EQ(cells(1), before);  // the previous value came back
    TearDown();
  }
}

int g_validate_calls;
int reject_bad(Form* form, int field, const FieldValue* value) {
  ++g_validate_calls;
  const FormField* f = form->fields[field - 1];
  if (f->type == FT_STRING) return std::strncmp(value->text, "bad", 3) != 0;
  if (f->type == FT_LONG) return value->lval != 13;
  return 1;
}

TEST_F(FormEditTest, ValidationRejectionKeepsTextRestoresNumber) {
  start();
  add("S", FT_STRING, 6, 2, 2);
  add("N", FT_LONG, 6, 2, 3)->value.lval = 42;
  form_.on_fkey = probe_fkey;
  ASSERT_EQ(form_set_validate(&form_, reject_bad), 0);
  show();
  g_validate_calls = 0;
  // "bad" is refused: S is entered again showing it; "ok" then passes.
  EXPECT_EQ(run(1, "\"bad\" Enter F2 Home \"ok \" Enter \"13\" Enter F2 Esc"), FE_ESC);
  EXPECT_EQ(probe_fields(), (std::vector<int>{1, 2}));
  EXPECT_EQ(g_validate_calls, 3);
  EXPECT_EQ(cells(2), "    42");
  EXPECT_EQ(form_.on_validate, reject_bad);  // the slot is back
}

TEST_F(FormEditTest, RejectedTextIsShownAgain) {
  start();
  add("S", FT_STRING, 6, 2, 2);
  form_set_validate(&form_, reject_bad);
  static std::vector<std::string> seen;
  seen.clear();
  form_.on_fkey = [](Form* form, int field, int key) {
    seen.push_back(plat_screen_row(form->y + 2).substr(form->x + 1, 6));
    return probe_fkey(form, field, key);
  };
  show();
  // The refused text stays in the field, so leaving without a commit (PgDn)
  // is refused as well; a new text passes.
  EXPECT_EQ(run(1, "\"bad\" Enter F2 PgDn F2 Home \"ok \" Enter F10"), FE_ACCEPT);
  EXPECT_EQ(seen, (std::vector<std::string>{"bad   ", "bad   ", "ok    "}));
  EXPECT_EQ(text(1), "ok    ");
}

int g_inner_calls;
int validate_and_set(Form* form, int field, const FieldValue*) {
  ++g_inner_calls;
  if (field == 1) {
    FieldValue v = fv_long(99);
    EXPECT_EQ(form_set_value(form, 2, &v), 0);
    EXPECT_EQ(form->on_validate, nullptr);  // empty during the call
  }
  return 1;
}

TEST_F(FormEditTest, ValidationCallbackSettingAnotherFieldIsNotValidatedAgain) {
  start();
  add("A", FT_LONG, 6, 2, 2);
  add("B", FT_LONG, 6, 2, 3);
  form_.on_fkey = probe_fkey;
  form_set_validate(&form_, validate_and_set);
  show();
  g_inner_calls = 0;
  EXPECT_EQ(run(1, "1 Enter F10"), FE_ACCEPT);
  EXPECT_EQ(g_inner_calls, 2);  // A by Enter, B by F10; not the inner store
  FieldValue v{};
  form_get_value(&form_, 2, &v);
  EXPECT_EQ(v.lval, 99);
  EXPECT_EQ(cells(2), "    99");
}

TEST_F(FormEditTest, NoExitKeysLeavesOnlyTheCallbacks) {
  build_sample();
  ASSERT_EQ(form_set_option(&form_, FORM_NO_EXIT_KEYS), 0);
  show();
  EXPECT_EQ(run(1, "Esc PgUp PgDn Ctrl+C 5 Enter F2 F10"), FE_ACCEPT);
  EXPECT_EQ(probe_fields(), std::vector<int>{4});
  FieldValue v{};
  form_get_value(&form_, 3, &v);
  EXPECT_EQ(v.lval, 5);
  // Option 9 turns the exit keys on again.
  ASSERT_EQ(form_set_option(&form_, FORM_EXIT_KEYS), 0);
  EXPECT_EQ(run(0, "Esc"), FE_ESC);
}

TEST_F(FormEditTest, EditAttributeWhileEditing) {
  start();
  FormField* a = add("A", FT_LONG, 6, 2, 2);
  a->attr = 0x17;
  a->edit_attr = 0x4E;
  add("B", FT_LONG, 6, 2, 3)->attr = 0x17;
  static ColorAttr seen[2];
  form_.on_fkey = [](Form* form, int, int) {
    seen[0] = plat_cell_attr(form->x + 2, form->y + 2);
    seen[1] = plat_cell_attr(form->x + 2, form->y + 3);
    return 1;
  };
  show();
  EXPECT_EQ(cell_attr(1), 0x17);
  EXPECT_EQ(run(1, "F2"), FE_ACCEPT);
  EXPECT_EQ(seen[0], 0x4E);
  EXPECT_EQ(seen[1], 0x17);
  EXPECT_EQ(cell_attr(1), 0x17);
  EXPECT_EQ(form_.fields[0]->attr, 0x17);
}

TEST_F(FormEditTest, TextFieldActivation) {
  static int answer;
  struct ActCase {
    const char* how;  // "click" or "equals"
    int answer;
    int result;
    std::vector<int> fields;
  };
  const ActCase cases[] = {
      {"click", 1, FE_ACT_KEEP, {1}},
      {"click", 2, FE_ACT_QUIT, {1}},
      {"click", 3, FE_PGDN, {1, 1}},  // back to the field before the click
      {"click", 0, FE_PGDN, {1, 2}},  // the text field becomes current
      {"equals", 1, FE_ACT_KEEP, {}},
      {"equals", 2, FE_ACT_QUIT, {}},
      {"equals", 3, FE_PGDN, {2}},    // from the keyboard 3 acts as 0
  };
  for (const ActCase& c : cases) {
    SetUp();
    start();
    add("A", FT_LONG, 6, 2, 2);
    FormField* t = add("T", FT_TEXT, 6, 2, 3);
    form_build_list(t, "[Go]");
    form_.on_fkey = probe_fkey;
    answer = c.answer;
    form_set_activate(&form_, [](Form*, int field) {
      EXPECT_EQ(field, 2);
      EXPECT_EQ(plat_cursor_visible_shape(), 0);
      return answer;
    });
    show();
    std::string script;
    int start_field = 1;
    if (std::strcmp(c.how, "click") == 0) {
      script = "5 F2 MouseL:" + std::to_string(cell_col(2, 3)) + "," + std::to_string(cell_row(2)) +
               " F2 PgDn";
    } else {
      start_field = 2;
      script = "= F2 PgDn";
    }
    EXPECT_EQ(run(start_field, script.c_str()), c.result) << c.how << c.answer;
    EXPECT_EQ(probe_fields(), c.fields) << c.how << c.answer;
    if (std::strcmp(c.how, "click") == 0) {
      // The click committed A before the activation.
      FieldValue v{};
      form_get_value(&form_, 1, &v);
      EXPECT_EQ(v.lval, form_edit_discards(c.result) ? 0 : 5) << c.how << c.answer;
    }
    TearDown();
  }
}

TEST_F(FormEditTest, HookEvents) {
  start();
  add("A", FT_STRING, 6, 2, 2);
  input_set_key_hook([](std::uint16_t* key) { return (*key & 0xFF) == 'k' ? 1 : 0; });
  show();
  EXPECT_EQ(run(1, "x k"), FE_HOOK_KEEP);
  EXPECT_EQ(text(1), "x     ");
}

TEST_F(FormEditTest, ViewModeResults) {
  struct ViewCase {
    const char* script;
    int result;
  };
  const ViewCase cases[] = {
      {"Esc", FORM_VIEW_ESC},        {"MouseL:0,0", FORM_VIEW_ESC},
      {"MouseR:5,5", FORM_VIEW_ESC}, {"Ctrl+C", FORM_VIEW_CTRL_C},
      {"PgUp", FORM_VIEW_PGUP},      {"PgDn", FORM_VIEW_PGDN},
      {"a F1 F10 Enter Up PgDn", FORM_VIEW_PGDN},  // everything else ignored
      {"", FORM_VIEW_ESC},           // input ended
  };
  for (int variant = 0; variant < 3; ++variant) {
    for (const ViewCase& c : cases) {
      SetUp();
      start();
      FormField* f = add("A", FT_LONG, 6, 2, 2);
      f->value.lval = 3;
      form_.current_field = 1;
      if (variant == 0) form_set_option(&form_, FORM_VIEW_ONLY);
      if (variant == 1) {  // exit keys off has no effect in view mode
        form_set_option(&form_, FORM_VIEW_ONLY);
        form_set_option(&form_, FORM_NO_EXIT_KEYS);
      }
      if (variant == 2) f->flags = FF_DISPLAY_ONLY;  // nothing enterable
      form_.on_fkey = probe_fkey;
      show();
      EXPECT_EQ(run(0, c.script), c.result) << c.script << " variant " << variant;
      EXPECT_TRUE(g_probes.empty());
      EXPECT_EQ(form_.current_field, 1);
      EXPECT_EQ(plat_cursor_visible_shape(), 1);
      TearDown();
    }
  }
}

TEST_F(FormEditTest, RefusesAFormNotShownAndRestoresTheContext) {
  start();
  add("A", FT_LONG, 6, 2, 2);
  int r = 777;
  EXPECT_EQ(form_edit(&form_, 1, &r), 1);
  EXPECT_EQ(r, 777);

  show(3, 4);
  con_window(1, 1, 80, 25);
  con_set_attr(0x2A);
  con_gotoxy(70, 20);
  ScreenContext before;
  scr_get_context(&before);
  keys("\"12\" Left Ins PgDn");
  ASSERT_EQ(form_edit(&form_, 1, &r), 0);
  ScreenContext after;
  scr_get_context(&after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(plat_cursor_visible_shape(), 1);  // normal, though insert mode stays on
  EXPECT_EQ(form_insert_mode(), 1);
}

}  // namespace
