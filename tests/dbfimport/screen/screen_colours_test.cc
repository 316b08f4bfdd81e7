// The import screen run in-process on the headless backend: the colours of
// the title and help windows, the menu (items, highlight, disabled memo
// item), the warning pop-up and the quit question, taken by a key hook each
// time a key is read (while the screen waits for it); and the record counter
// during the load, watched from the form's validation callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "dbfimport/import.h"
#include "forms/form_build.h"
#include "platform/platform.h"
#include "screen/input.h"
#include "screen/screen.h"
#include "support/scratch.h"

namespace {

struct Shot {
  std::vector<std::string> text, attrs;  // rows 1..25
  std::uint8_t attr(int col, int row) const {
    return static_cast<std::uint8_t>(attrs[row - 1][col - 1]);
  }
  std::string cells(int col, int row, int n) const { return text[row - 1].substr(col - 1, n); }
};

std::vector<Shot> shots;

int take_shot(std::uint16_t*) {
  Shot s;
  for (int r = 1; r <= SCREEN_HEIGHT; ++r) {
    s.text.push_back(plat_screen_row(r));
    s.attrs.push_back(plat_screen_attrs(r));
  }
  shots.push_back(s);
  return 0;  // let the key through
}

}  // namespace

TEST(DbfImportScreen, Colours) {
  dbf_fixture::Table t;
  t.fields = {{"ID", 'N', 4}, {"NOTES", 'M', 10}, {"NAME", 'C', 8}};
  t.records.push_back(dbf_fixture::record(t.fields, {"   1", "", "Smith"}));
  const std::string bytes = dbf_fixture::bytes(t);
  std::FILE* f = dbf_fixture::open_bytes(bytes);
  ASSERT_NE(f, nullptr);
  ImportJob job{};
  job.dbf = f;
  ASSERT_EQ(dbf_read_header(f, &job.table, nullptr), DBF_OK);
  Form form{};
  form_build_init(&form, "T", 40, 5);
  form_build_field(&form, "ID", FT_LONG, 4, 2, 1);
  form_build_field(&form, "NAME", FT_STRING, 8, 2, 2);
  job.form = &form;
  job.db_name = "/nonexistent-dir/never";
  import_match_fields(&job.table, &form);

  plat_init(PLAT_HEADLESS);
  plat_headless_reset();
  plat_screen_reset();
  std::string error;
  // Shots: 0 the menu, 1 the warning, 2 the menu again, 3 the question.
  ASSERT_EQ(plat_headless_script("PgUp Enter Esc y", &error), 0) << error;
  shots.clear();
  input_set_key_hook(take_shot);
  const ImportOutcome out = import_interactive(&job);
  input_set_key_hook(nullptr);
  std::fclose(f);
  EXPECT_TRUE(out.aborted);
  EXPECT_EQ(form.state, FORM_EMPTY);  // freed by the run
  ASSERT_EQ(shots.size(), 4u);

  const Shot& m = shots[0];
  EXPECT_EQ(m.attr(1, 1), scr_attr(10, 1));                          // title window frame
  EXPECT_EQ(m.attr(10, 1), scr_attr(10, 1));
  const int title_col = static_cast<int>(m.text[0].find("dBASE III")) + 1;
  ASSERT_GT(title_col, 0);
  EXPECT_EQ(m.attr(title_col, 1), scr_attr(15, 1));                  // its title
  EXPECT_EQ(m.attr(2, 25 - 1), scr_attr(15, 1));                     // its interior
  EXPECT_EQ(m.attr(25, 3), scr_attr(10, 1));                         // help window frame
  EXPECT_EQ(m.cells(26, 4, 5), "Click");
  EXPECT_EQ(m.attr(26, 4), scr_attr(10, 1));                         // help text
  EXPECT_EQ(m.attr(2, 3), scr_attr(14, 5));                          // menu frame
  const int menu_title = static_cast<int>(m.text[2].find("Index Selection")) + 1;
  ASSERT_GT(menu_title, 0);
  EXPECT_EQ(m.attr(menu_title, 3), scr_attr(14, 5));                 // menu title
  EXPECT_EQ(m.cells(7, 4, 2), "ID");
  EXPECT_EQ(m.attr(7, 4), scr_attr(0, 2));                           // highlighted item 1
  EXPECT_EQ(m.attr(7, 5), scr_attr(7, 5));                           // memo item disabled
  EXPECT_EQ(m.attr(7, 6), scr_attr(15, 5));                          // plain item

  const Shot& w = shots[1];
  int row = 0;
  for (int r = 1; r <= 25 && !row; ++r)
    if (w.text[r - 1].find("Warning!") != std::string::npos) row = r;
  ASSERT_EQ(row, 10);
  EXPECT_EQ(w.attr(20, 10), scr_attr(0, 3));                         // pop-up frame at (20, 10)
  const int line_col = static_cast<int>(w.text[10].find("You must")) + 1;
  ASSERT_GT(line_col, 0);
  EXPECT_EQ(w.attr(line_col, 11), scr_attr(14, 3));                  // pop-up text

  const Shot& q = shots[3];
  const int ask_row = 11 + 1;
  const int ask_col = static_cast<int>(q.text[ask_row - 1].find("Are you sure")) + 1;
  ASSERT_GT(ask_col, 0) << "question not on row " << ask_row;
  EXPECT_EQ(q.attr(ask_col, ask_row), scr_attr(14, 3));
  EXPECT_EQ(q.attr(22, 11), scr_attr(0, 3));                         // its frame at (22, 11)
  plat_shutdown();
}

namespace {

std::vector<std::string> counter_seen;

// Runs inside form_set_value: what the counter shows before each value.
int watch_counter(Form*, int, const FieldValue*) {
  counter_seen.push_back(plat_screen_row(3).substr(2, 14) + "|" + plat_screen_row(5).substr(6, 6));
  return 1;
}

}  // namespace

TEST(DbfImportScreen, CounterIsWrittenAfterEveryMatchedField) {
  dbf_fixture::Table t;
  t.fields = {{"ID", 'N', 4}, {"OTHER", 'C', 3}, {"NAME", 'C', 8}};
  t.records.push_back(dbf_fixture::record(t.fields, {"   1", "x", "Smith"}));
  t.records.push_back(dbf_fixture::record(t.fields, {"   2", "y", "Jones"}));
  const std::string bytes = dbf_fixture::bytes(t);
  std::FILE* f = dbf_fixture::open_bytes(bytes);
  ImportJob job{};
  job.dbf = f;
  ASSERT_EQ(dbf_read_header(f, &job.table, nullptr), DBF_OK);
  Form form{};
  form_build_init(&form, "T", 40, 5);
  form_build_field(&form, "ID", FT_LONG, 4, 2, 1);
  form_build_field(&form, "NAME", FT_STRING, 8, 2, 2);
  form.on_validate = watch_counter;
  job.form = &form;
  const zol_test::ScratchDir dir("dbfimport_screen");
  const std::string db = dir.file("db");
  job.db_name = db.c_str();
  import_match_fields(&job.table, &form);

  plat_init(PLAT_HEADLESS);
  plat_headless_reset();
  plat_screen_reset();
  std::string error;
  ASSERT_EQ(plat_headless_script("Enter PgUp", &error), 0) << error;
  counter_seen.clear();
  const ImportOutcome out = import_interactive(&job);
  std::fclose(f);
  plat_shutdown();
  EXPECT_FALSE(out.aborted);
  EXPECT_EQ(out.loaded, 2);
  // Two matched fields per record: the counter is written after each.
  const std::string label = "Fields loaded:";
  EXPECT_EQ(counter_seen, (std::vector<std::string>{label + "|      ", label + "|000001",
                                                    label + "|000001", label + "|000002"}));
}
