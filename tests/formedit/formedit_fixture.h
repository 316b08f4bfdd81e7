// Shared fixture of the form display and editor tests: a fresh headless
// screen and input state per test, forms built in code, key scripts, and
// probes that report the editor's state from inside a function-key callback.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formedit/formedit.h"
#include "forms/form_build.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/screen.h"

// What an F2 probe saw: the field number and the cursor column relative to
// the field's first cell.
struct Probe {
  int field;
  int pos;
};

inline std::vector<Probe> g_probes;
inline int g_fkey_answer_f10 = 1;  // what F10 answers (F2 always carries on)

// F2 records a probe and carries on; F10 answers g_fkey_answer_f10; other
// keys carry on.
inline int probe_fkey(Form* form, int field, int key) {
  if (key == 2) {
    const FormField* f = form->fields[field - 1];
    g_probes.push_back({field, con_wherex() - f->col});
    return 0;
  }
  if (key == 10) return g_fkey_answer_f10;
  return 0;
}

class FormEditFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(PLAT_HEADLESS);
    plat_headless_reset();
    plat_screen_reset();
    input_reset();
    scr_reset_state();
    form_edit_reset_state();
    g_probes.clear();
    g_fkey_answer_f10 = 1;
  }
  void TearDown() override {
    input_set_key_hook(nullptr);
    form_free(&form_);
  }

  // Starts a form of the given size; fields are added with add().
  void start(int width = 40, int height = 8) {
    ASSERT_EQ(form_build_init(&form_, "Test", width, height), 0);
  }
  FormField* add(const char* name, FieldType type, int length, int col, int row) {
    FormField* f = form_build_field(&form_, name, type, length, col, row);
    EXPECT_NE(f, nullptr);
    return f;
  }
  void show(int x = 1, int y = 1) { ASSERT_EQ(form_show(&form_, x, y), 0); }

  static void keys(const char* script) {
    std::string error;
    ASSERT_EQ(plat_headless_script(script, &error), 0) << error;
  }

  // Runs the field editor on field (1-based) of the shown form with the
  // form's interior as the current window, as form_edit does.
  int edit_field(int field, FormField* out) {
    ScreenContext ctx;
    scr_get_context(&ctx);
    con_window(form_.x + 1, form_.y + 1, form_.x + form_.width - 2, form_.y + form_.height - 2);
    int r = form_edit_field(&form_, out, field);
    scr_set_context(ctx);
    return r;
  }

  // The n screen cells of a field (1-based number) as text.
  std::string cells(int field, int n = -1) const {
    const FormField* f = form_.fields[field - 1];
    if (n < 0) n = f->length;
    return plat_screen_row(form_.y + f->row).substr(form_.x + f->col - 1, n);
  }
  ColorAttr cell_attr(int field) const {
    const FormField* f = form_.fields[field - 1];
    return plat_cell_attr(form_.x + f->col, form_.y + f->row);
  }
  // 0-based screen cell of a field's character k, for mouse releases.
  int cell_col(int field, int k = 0) const { return form_.x + form_.fields[field - 1]->col + k - 1; }
  int cell_row(int field) const { return form_.y + form_.fields[field - 1]->row - 1; }

  std::string text(int field) const { return form_.fields[field - 1]->value.text; }

  Form form_{};
};
