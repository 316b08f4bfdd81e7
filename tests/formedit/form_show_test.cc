// Display tests: showing and hiding a form (frame, interior, fields, the
// screen and context put back cell for cell), fitting, the setters and the
// activation call.
#include <cstring>

#include "formedit_fixture.h"

namespace {

// Extends the shared fixture with pictures of the whole screen and its context, so a test can
// compare before and after. The fixture's TearDown frees form_, so a test may end with the form
// still shown.
class FormShowTest : public FormEditFixture {
 protected:
  // Fills the screen with varied characters and colours.
  static void paint_screen() {
    for (int row = 1; row <= SCREEN_HEIGHT; ++row) {
      std::string line;
      // The remainder keeps the characters between '!' and 'z', so no painted cell is blank: row
      // 3, column 3 gets '!' + 30, which is '?'.
      for (int col = 1; col <= SCREEN_WIDTH; ++col) line.push_back(static_cast<char>('!' + (col * 7 + row * 3) % 90));
      // Neighbouring rows differ in colour, so a row put back in the wrong place is noticed. The
      // cast keeps the low byte: row 17 gives 276, stored as 0x14.
      con_set_attr(static_cast<std::uint8_t>(row * 16 + 1 + row % 7));
      scr_puts(1, row, line.c_str());
    }
  }
  struct Snapshot {
    std::string text;
    std::string attrs;
    ScreenContext ctx;
  };
  static Snapshot snap() {
    Snapshot s;
    s.text = plat_screen_text();
    for (int row = 1; row <= SCREEN_HEIGHT; ++row) s.attrs += plat_screen_attrs(row);
    scr_get_context(&s.ctx);
    return s;
  }
  static bool same(const Snapshot& a, const Snapshot& b) {
    return a.text == b.text && a.attrs == b.attrs && std::memcmp(&a.ctx, &b.ctx, sizeof a.ctx) == 0;
  }
};

TEST_F(FormShowTest, ShowDrawsAndHidePutsEverythingBack) {
  start(20, 6);
  form_.attr = 0x1F;
  form_.title_attr = 0x1E;
  form_.box_style = BOX_DOUBLE;
  FormField* f = add("N", FT_LONG, 5, 3, 2);
  f->value.lval = 42;
  f->attr = 0x70;
  paint_screen();
  // Window, colour and cursor are moved off their defaults, so a show or hide that only reset the
  // context would fail the comparison.
  con_window(2, 2, 70, 20);
  con_set_attr(0x2C);
  con_gotoxy(5, 6);
  const Snapshot before = snap();

  // A 20 by 6 form at (4, 3) covers columns 4 to 23 and rows 3 to 8. Its interior starts one cell
  // in, at (5, 4), so the field at column 3, row 2 begins on screen cell (7, 5).
  ASSERT_EQ(form_show(&form_, 4, 3), 0);
  EXPECT_EQ(form_.state, FORM_SHOWN);
  EXPECT_EQ(form_.x, 4);
  EXPECT_EQ(form_.y, 3);
  const Snapshot shown = snap();
  EXPECT_EQ(std::memcmp(&before.ctx, &shown.ctx, sizeof before.ctx), 0);
  // Frame corners, title, cleared interior and the field, at screen positions.
  EXPECT_EQ(plat_cell_char(4, 3), 0xC9);
  EXPECT_EQ(plat_cell_char(23, 8), 0xBC);
  EXPECT_EQ(plat_cell_attr(23, 8), 0x1F);
  EXPECT_EQ(plat_screen_row(3).substr(3, 20), "\xC9\xCD\xCD\xCD\xCD\xCD\xB5 Test \xC6\xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_EQ(plat_cell_attr(12, 3), 0x1E);
  // The 18 interior cells are two blanks, 42 right-aligned in the field's five cells, and 11
  // blanks.
  EXPECT_EQ(plat_screen_row(5).substr(4, 18), "  " "   42" "           ");
  EXPECT_EQ(plat_cell_attr(5, 5), 0x1F);
  EXPECT_EQ(plat_cell_attr(7, 5), 0x70);
  EXPECT_EQ(plat_screen_row(7).substr(4, 18), std::string(18, ' '));
  // A row takes 81 characters in the text, 80 cells and a separator, so 2 * 81 + 2 is row 3,
  // column 3, just left of the frame.
  EXPECT_EQ(plat_cell_char(3, 3), before.text[2 * 81 + 2]);  // outside untouched
  EXPECT_EQ(plat_cell_char(24, 3), static_cast<std::uint8_t>(before.text[2 * 81 + 23]));

  ASSERT_EQ(form_hide(&form_), 0);
  EXPECT_EQ(form_.state, FORM_LOADED);
  EXPECT_EQ(form_.saved_screen, nullptr);
  EXPECT_TRUE(same(before, snap()));
  EXPECT_EQ(form_hide(&form_), 1);

  // It can be shown again, elsewhere.
  ASSERT_EQ(form_show(&form_, 1, 1), 0);
  ASSERT_EQ(form_hide(&form_), 0);
  EXPECT_TRUE(same(before, snap()));
}

// Freeing a form that is still shown takes it off the screen first.
TEST_F(FormShowTest, FreeingAShownFormPutsTheScreenBack) {
  start(20, 6);
  add("N", FT_LONG, 5, 3, 2);
  paint_screen();
  const Snapshot before = snap();
  ASSERT_EQ(form_show(&form_, 4, 3), 0);
  // Without this check a show that drew nothing would let the final comparison pass.
  ASSERT_FALSE(same(before, snap()));
  EXPECT_EQ(form_free(&form_), 0);
  EXPECT_EQ(form_.state, FORM_EMPTY);
  EXPECT_EQ(form_.saved_screen, nullptr);
  EXPECT_TRUE(same(before, snap()));
}

TEST_F(FormShowTest, Fitting) {
  struct FitCase {
    int width, height, x, y;
    int result;
  };
  // A form ends on column x + width - 1: width 10 at 71 ends on 80 and fits, at 72 it ends on 81
  // and is refused. Rows work the same way, and positions start at 1.
  const FitCase cases[] = {
      {80, 25, 1, 1, 0}, {80, 25, 2, 1, 1}, {80, 25, 1, 2, 1},
      {10, 5, 71, 21, 0}, {10, 5, 72, 21, 1}, {10, 5, 71, 22, 1},
      {10, 5, 0, 1, 1},  {10, 5, 1, 0, 1},
  };
  for (const FitCase& c : cases) {
    // SetUp and TearDown are called by hand so that each case builds its form anew on a fresh
    // screen.
    SetUp();
    start(c.width, c.height);
    add("A", FT_LONG, 4, 1, 1);
    paint_screen();
    const Snapshot before = snap();
    EXPECT_EQ(form_show(&form_, c.x, c.y), c.result) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    if (c.result == 0) {
      EXPECT_EQ(form_hide(&form_), 0);
    } else {
      EXPECT_EQ(form_.state, FORM_LOADED);
      EXPECT_EQ(form_.saved_screen, nullptr);
    }
    EXPECT_TRUE(same(before, snap()));
    TearDown();
  }
}

TEST_F(FormShowTest, FitIsCountedFromTheCurrentWindowSize) {
  start(20, 5);
  con_window(1, 1, 30, 10);
  // In a window of 30 by 10, 12 + 20 - 1 = 31 is one column too far, while 11 + 20 - 1 = 30 and 6
  // + 5 - 1 = 10 just fit.
  EXPECT_EQ(form_show(&form_, 12, 1), 1);
  EXPECT_EQ(form_show(&form_, 11, 6), 0);
}

TEST_F(FormShowTest, ShowTwiceAndStateRules) {
  start(20, 5);
  add("A", FT_LONG, 4, 1, 1);
  show(1, 1);
  const Snapshot shown = snap();
  // The new position would fit, so the refusal comes from the form's state alone.
  EXPECT_EQ(form_show(&form_, 30, 10), 1);
  EXPECT_TRUE(same(shown, snap()));
  EXPECT_EQ(form_.x, 1);

  Form empty{};
  EXPECT_EQ(form_show(&empty, 1, 1), 1);
  EXPECT_EQ(form_hide(&empty), 1);
}

TEST_F(FormShowTest, SettersRefuseAnEmptyForm) {
  Form empty{};
  auto validate = [](Form*, int, const FieldValue*) { return 1; };
  auto help = [](Form*, int) {};
  auto fkey = [](Form*, int, int) { return 0; };
  auto activate = [](Form*, int) { return 0; };
  EXPECT_EQ(form_set_validate(&empty, validate), 1);
  EXPECT_EQ(form_set_help(&empty, help), 1);
  EXPECT_EQ(form_set_fkey(&empty, fkey), 1);
  EXPECT_EQ(form_set_activate(&empty, activate), 1);
  EXPECT_EQ(form_set_field_attr(&empty, 1, 0x1F), 1);
  EXPECT_EQ(form_set_option(&empty, FORM_VIEW_ONLY), 1);
  EXPECT_EQ(empty.on_validate, nullptr);
  EXPECT_EQ(empty.options, 0);

  start();
  EXPECT_EQ(form_set_validate(&form_, validate), 0);
  EXPECT_EQ(form_set_help(&form_, help), 0);
  EXPECT_EQ(form_set_fkey(&form_, fkey), 0);
  EXPECT_EQ(form_set_activate(&form_, activate), 0);
  EXPECT_NE(form_.on_validate, nullptr);
  EXPECT_NE(form_.on_help, nullptr);
  EXPECT_NE(form_.on_fkey, nullptr);
  EXPECT_NE(form_.on_activate, nullptr);
  show();
  ASSERT_EQ(form_hide(&form_), 0);
  EXPECT_NE(form_.on_validate, nullptr);  // slots survive showing and hiding
  // A null callback is accepted on a loaded form and clears the slot.
  EXPECT_EQ(form_set_validate(&form_, nullptr), 0);
  EXPECT_EQ(form_set_help(&form_, nullptr), 0);
  EXPECT_EQ(form_set_fkey(&form_, nullptr), 0);
  EXPECT_EQ(form_set_activate(&form_, nullptr), 0);
  EXPECT_EQ(form_.on_validate, nullptr);
  EXPECT_EQ(form_.on_help, nullptr);
  EXPECT_EQ(form_.on_fkey, nullptr);
  EXPECT_EQ(form_.on_activate, nullptr);
}

TEST_F(FormShowTest, Options) {
  struct OptCase {
    std::uint8_t before;
    int option;
    int result;
    std::uint8_t after;
  };
  // Starting from all bits clear or all set shows that an option changes one bit only:
  // FORM_EDITABLE turns 0xFF into 0xFE. Unknown option numbers return 1 and change nothing.
  const OptCase cases[] = {
      {0x00, FORM_VIEW_ONLY, 0, 0x01},    {0xFF, FORM_EDITABLE, 0, 0xFE},
      {0x00, FORM_NO_EXIT_KEYS, 0, 0x02}, {0xFF, FORM_EXIT_KEYS, 0, 0xFD},
      {0x05, 3, 1, 0x05},                 {0x05, 0, 1, 0x05},
      {0x05, 11, 1, 0x05},
  };
  start();
  for (const OptCase& c : cases) {
    form_.options = c.before;
    EXPECT_EQ(form_set_option(&form_, c.option), c.result) << c.option;
    EXPECT_EQ(form_.options, c.after) << c.option;
  }
}

TEST_F(FormShowTest, FieldAttribute) {
  start();
  FormField* f = add("A", FT_LONG, 4, 2, 2);
  f->attr = 0x70;
  EXPECT_EQ(form_set_field_attr(&form_, 0, 0x4E), 1);
  EXPECT_EQ(form_set_field_attr(&form_, 2, 0x4E), 1);
  EXPECT_EQ(f->attr, 0x70);
  // A form that is not shown changes only the field.
  EXPECT_EQ(form_set_field_attr(&form_, 1, 0x2F), 0);
  EXPECT_EQ(f->attr, 0x2F);
  // Cell (3, 3) is where the field will appear once the form is shown at (1, 1); until then it
  // keeps the screen's own colour.
  EXPECT_EQ(plat_cell_attr(3, 3), 0x07);
  show();
  EXPECT_EQ(cell_attr(1), 0x2F);
  EXPECT_EQ(form_set_field_attr(&form_, 1, 0x4E), 0);
  EXPECT_EQ(cell_attr(1), 0x4E);  // redrawn at once
  EXPECT_EQ(cells(1), "   0");
}

TEST_F(FormShowTest, ActivateWithAndWithoutCallback) {
  start();
  add("T", FT_TEXT, 4, 2, 2);
  scr_cursor(CURSOR_HALF);
  const int beeps = plat_headless_beeps();
  EXPECT_EQ(form_activate(&form_, 1), 0);
  EXPECT_EQ(plat_headless_beeps() - beeps, 1);
  EXPECT_EQ(plat_cursor_visible_shape(), 2);

  // The lambda captures nothing, so it passes out what it saw through static variables.
  static int seen_field, seen_shape;
  form_set_activate(&form_, [](Form*, int field) {
    seen_field = field;
    seen_shape = plat_cursor_visible_shape();
    return 7;
  });
  EXPECT_EQ(form_activate(&form_, 1), 7);
  EXPECT_EQ(seen_field, 1);
  EXPECT_EQ(seen_shape, 0);                   // hidden during the call
  EXPECT_EQ(plat_cursor_visible_shape(), 2);  // and put back after
  // The count still holds only the beep of the first call, so activating with a callback is
  // silent.
  EXPECT_EQ(plat_headless_beeps() - beeps, 1);
}

}  // namespace
