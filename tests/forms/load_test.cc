// form_load: the search for the file (given path, default name and
// extension, "FORMS", current directory, "PATH", case-insensitive names), the
// file reader's own rules, and files written by form_save loading back equal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "forms/form.h"
#include "forms/form_build.h"
#include "platform/platform.h"
#include "raw_form.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Binary mode matters because the image holds a newline and a 0x1A byte that must reach the disk
// untouched. Opening truncates, so a test can write the same path again with a shorter or longer
// image. The directory must already exist.
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A one-field form whose title tells where it was found.
std::vector<std::uint8_t> tagged(const std::string& tag) {
  rawform::Header h;
  h.title = tag;
  return rawform::bytes(h, {rawform::long_field("N", 4, 1)});
}

// Every test runs in a fresh directory tree:
//   root/cwd      the current directory
//   root/cwd/sub  a subdirectory
//   root/forms    the "FORMS" directory
//   root/p1, p2   the two directories of "PATH"
class FormLoadTest : public ::testing::Test {
 protected:
  // The old directory and both variables are saved before any of them is changed, since TearDown
  // can only put back what was captured here. Replacing PATH confines the search to p1 and p2, so
  // no directory of the host machine can supply a form.
  void SetUp() override {
    root_ = scratch_.path();
    for (const char* d : {"cwd", "cwd/sub", "forms", "p1", "p2"}) fs::create_directories(root_ / d);
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "cwd");
    save_env("FORMS", &old_forms_, &had_forms_);
    save_env("PATH", &old_path_, &had_path_);
    unsetenv("FORMS");
    set_path({root_ / "p1", root_ / "p2"});
  }
  // The working directory moves back here because members, scratch_ among them, are destroyed only
  // after TearDown returns. By then the process no longer stands inside the test's tree.
  void TearDown() override {
    form_free(&form_);
    fs::current_path(old_cwd_);
    restore_env("FORMS", old_forms_, had_forms_);
    restore_env("PATH", old_path_, had_path_);
  }
  // Copies the text, since a pointer from getenv need not survive a later setenv. `had` keeps an
  // unset variable apart from one that is set but empty, and restore_env needs that difference.
  static void save_env(const char* name, std::string* value, bool* had) {
    const char* v = std::getenv(name);
    *had = v != nullptr;
    if (v) *value = v;
  }
  static void restore_env(const char* name, const std::string& value, bool had) {
    if (had) {
      setenv(name, value.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Joins with ":", and the separator is added only once p holds something. An empty entry
  // therefore counts only after a non-empty one: {a, "", b} becomes "a::b", while {"", b} becomes
  // just "b".
  void set_path(const std::vector<fs::path>& dirs) {
    std::string p;
    for (const auto& d : dirs) p += (p.empty() ? "" : ":") + d.string();
    setenv("PATH", p.c_str(), 1);
  }
  // The title of the form that `name` loads, or "FAIL".
  std::string load_tag(const char* name) {
    // One Form serves every load of a test, so the previous one is freed first. On the first call
    // this meets the zeroed form_.
    form_free(&form_);
    if (form_load(&form_, name) != 0) {
      // A failed load must also leave the form empty; checking it here covers every "FAIL" case in
      // the tests. No tag may itself be "FAIL".
      EXPECT_EQ(form_.state, FORM_EMPTY);
      return "FAIL";
    }
    return form_.title;
  }

  zol_test::ScratchDir scratch_{"forms_load"};
  fs::path root_;
  fs::path old_cwd_;
  std::string old_forms_, old_path_;
  bool had_forms_ = false, had_path_ = false;
  Form form_{};
};

TEST_F(FormLoadTest, FormsDirectoryWithAndWithoutSeparator) {
  write_bytes(root_ / "forms/INVOICE.CFO", tagged("forms"));
  for (const char* suffix : {"", "/", "\\"}) {
    setenv("FORMS", ((root_ / "forms").string() + suffix).c_str(), 1);
    EXPECT_EQ(load_tag("INVOICE"), "forms") << "FORMS ending '" << suffix << "'";
  }
  // The file is neither in the current directory nor on PATH, so this failure proves that the
  // loads above went through FORMS.
  unsetenv("FORMS");
  EXPECT_EQ(load_tag("INVOICE"), "FAIL");
}

// Copies of A.CFO are added from the last place searched to the first, and the earlier ones stay.
// Each new copy must therefore win over all those before it, which fixes the order as current
// directory, FORMS, p1, p2.
TEST_F(FormLoadTest, SearchOrder) {
  setenv("FORMS", (root_ / "forms").c_str(), 1);
  write_bytes(root_ / "p2/A.CFO", tagged("p2"));
  EXPECT_EQ(load_tag("A"), "p2");
  write_bytes(root_ / "p1/A.CFO", tagged("p1"));
  EXPECT_EQ(load_tag("A"), "p1");
  write_bytes(root_ / "forms/A.CFO", tagged("forms"));
  EXPECT_EQ(load_tag("A"), "forms");
  write_bytes(root_ / "cwd/A.CFO", tagged("cwd"));
  EXPECT_EQ(load_tag("A"), "cwd");
  // An empty entry of PATH is the current directory.
  fs::remove(root_ / "cwd/A.CFO");
  // With the two preferred copies gone, A.CFO is left only in p1 and p2, and the new PATH omits
  // p2. Finding "p1" below shows that the search carries on past p1/sub, which has no such file,
  // and past the empty entry.
  fs::remove(root_ / "forms/A.CFO");
  fs::create_directories(root_ / "p1/sub");
  set_path({root_ / "p1/sub", "", root_ / "p1"});
  write_bytes(root_ / "cwd/B.CFO", tagged("cwd"));
  EXPECT_EQ(load_tag("B"), "cwd");
  EXPECT_EQ(load_tag("A"), "p1");
}

// The current directory comes before PATH, so the search meets the directory first and has to go
// on to the real file in p1.
TEST_F(FormLoadTest, ADirectoryOfTheFormsNameIsPassedOver) {
  fs::create_directories(root_ / "cwd/INVOICE.CFO");
  write_bytes(root_ / "p1/INVOICE.CFO", tagged("p1"));
  EXPECT_EQ(load_tag("INVOICE"), "p1");
}

TEST_F(FormLoadTest, DirectoryOrDriveInTheNameStopsTheSearch) {
  setenv("FORMS", (root_ / "forms").c_str(), 1);
  write_bytes(root_ / "forms/INVOICE.CFO", tagged("forms"));
  write_bytes(root_ / "p1/INVOICE.CFO", tagged("p1"));
  // These three must fail although both FORMS and PATH could supply INVOICE.CFO: a name with a
  // directory or drive part is not looked for there.
  EXPECT_EQ(load_tag("sub/INVOICE"), "FAIL");
  EXPECT_EQ(load_tag("SUB\\INVOICE"), "FAIL");
  EXPECT_EQ(load_tag("A:INVOICE"), "FAIL");
  write_bytes(root_ / "cwd/sub/INVOICE.CFO", tagged("sub"));
  EXPECT_EQ(load_tag("sub/INVOICE"), "sub");
  // Either slash separates directories, and case is ignored in the directory part as well as in
  // the file name.
  EXPECT_EQ(load_tag("SUB\\invoice"), "sub");
  EXPECT_EQ(load_tag((root_ / "p1/INVOICE").c_str()), "p1");
}

TEST_F(FormLoadTest, DefaultNameExtensionAndCase) {
  write_bytes(root_ / "cwd/ZOLFORM.CFO", tagged("default"));
  write_bytes(root_ / "cwd/INVOICE.CFO", tagged("upper"));
  write_bytes(root_ / "p1/invoice.frm", tagged("frm"));
  write_bytes(root_ / "p2/orders.cfo", tagged("lower"));
  struct Case {
    const char* name;
    const char* tag;
  };
  // The default extension is added only to a name without one. "invoice" finds INVOICE.CFO and not
  // p1/invoice.frm, while "INVOICE.XYZ" fails although INVOICE.CFO exists.
  const Case cases[] = {
      {"", "default"},        {"invoice", "upper"},    {"Invoice.cfo", "upper"},
      {"INVOICE.FRM", "frm"}, {"ORDERS", "lower"},     {"orders.CFO", "lower"},
      {"MISSING", "FAIL"},    {"INVOICE.XYZ", "FAIL"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_tag(c.name), c.tag) << "'" << c.name << "'";
  // This calls form_load without the form_free that load_tag does first. It relies on the last
  // case above having failed, which leaves form_ empty.
  EXPECT_EQ(form_load(&form_, nullptr), 0);  // a missing name is the empty name
  EXPECT_STREQ(form_.title, "default");
}

TEST_F(FormLoadTest, FileReaderTakesInitialTextAsItStands) {
  rawform::Field f = rawform::string_field("S", 10);
  f.has_initial = 1;
  // The explicit length keeps the bytes behind the NUL: 5 + 1 + 4 = 10, exactly the field's
  // length.
  f.initial = std::string("Smith\0abcd", 10);
  write_bytes(root_ / "cwd/T.CFO", rawform::bytes({}, {f}));
  ASSERT_EQ(form_load(&form_, "T"), 0);
  // Compares 11 bytes, the 10 of the slot and the NUL after them, so text behind the inner NUL
  // counts too.
  EXPECT_EQ(std::string(form_.fields[0]->value.text, 11), std::string("Smith\0abcd\0", 11));
}

TEST_F(FormLoadTest, ShortOrBadFilesFail) {
  auto img = rawform::bytes({}, {rawform::choice_field("C", "a|b", 2, 1)});
  // The cuts fall at an empty file, one byte short of the 59-byte signature, one short of
  // signature plus header (59 + 92 = 151), and one short of the whole image, which loses the last
  // character of the list.
  for (std::size_t n : {std::size_t{0}, std::size_t{58}, std::size_t{150}, img.size() - 1}) {
    write_bytes(root_ / "cwd/T.CFO",
                std::vector<std::uint8_t>(img.begin(), img.begin() + static_cast<long>(n)));
    EXPECT_EQ(load_tag("T"), "FAIL") << n;
  }
  fs::create_directories(root_ / "cwd/D.CFO");  // a directory, not a file
  EXPECT_EQ(load_tag("D"), "FAIL");
  // Trailing bytes after the last field are not read.
  img.push_back(0xEE);
  write_bytes(root_ / "cwd/T.CFO", img);
  EXPECT_EQ(load_tag("T"), "Test form");
}

// Compares what the format makes significant.
void expect_forms_equal(const Form& a, const Form& b) {
  EXPECT_EQ(a.field_count, b.field_count);
  EXPECT_STREQ(a.title, b.title);
  EXPECT_EQ(a.attr, b.attr);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.box_style, b.box_style);
  EXPECT_EQ(a.title_attr, b.title_attr);
  EXPECT_EQ(a.current_field, b.current_field);
  EXPECT_EQ(a.options, b.options);
  // The count check above does not end the function, so the loop stops at the smaller count to
  // stay inside both field arrays.
  for (int i = 0; i < a.field_count && i < b.field_count; ++i) {
    const FormField& x = *a.fields[i];
    const FormField& y = *b.fields[i];
    SCOPED_TRACE(x.name);
    EXPECT_STREQ(x.name, y.name);
    EXPECT_EQ(x.type, y.type);
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.decimals, y.decimals);
    EXPECT_EQ(x.style, y.style);
    EXPECT_EQ(x.col, y.col);
    EXPECT_EQ(x.row, y.row);
    EXPECT_EQ(x.has_min, y.has_min);
    EXPECT_EQ(x.has_max, y.has_max);
    EXPECT_EQ(x.attr, y.attr);
    EXPECT_EQ(x.edit_attr, y.edit_attr);
    EXPECT_EQ(x.flags, y.flags);
    // Only the members that belong to the field's type are compared; for example, a flag has no
    // limits to check and a text field has no value.
    switch (x.type) {
      case FT_LONG:
        EXPECT_EQ(x.value.lval, y.value.lval);
        EXPECT_EQ(x.min.lval, y.min.lval);
        EXPECT_EQ(x.max.lval, y.max.lval);
        break;
      case FT_DOUBLE:
        // Doubles are compared exactly, without a tolerance, so a saved -123.456 must come back
        // bit for bit.
        EXPECT_EQ(x.value.dval, y.value.dval);
        EXPECT_EQ(x.min.dval, y.min.dval);
        EXPECT_EQ(x.max.dval, y.max.dval);
        break;
      case FT_STRING:
        // Compares the whole buffer with its final NUL, since a string slot can hold leftovers
        // behind an earlier NUL that a plain string comparison would miss.
        EXPECT_EQ(std::string(x.value.text, x.length + 1u),
                  std::string(y.value.text, y.length + 1u));
        EXPECT_EQ(x.templ == nullptr, y.templ == nullptr);
        if (x.templ && y.templ) {
          EXPECT_STREQ(x.templ, y.templ);
        }
        break;
      case FT_DATE:
        EXPECT_EQ(x.value.date, y.value.date);
        EXPECT_EQ(x.min.date, y.min.date);
        EXPECT_EQ(x.max.date, y.max.date);
        break;
      case FT_FLAG:
        EXPECT_EQ(x.value.flag, y.value.flag);
        break;
      case FT_CHOICE:
        EXPECT_EQ(x.value.choice, y.value.choice);
        EXPECT_EQ(x.choice_count, y.choice_count);
        EXPECT_STREQ(x.list, y.list);
        break;
      case FT_TEXT:
        EXPECT_STREQ(x.list, y.list);
        break;
    }
  }
}

TEST_F(FormLoadTest, SavedFormsLoadBackEqualAndWriteTheSameBytes) {
  plat_set_date(1992, 3, 1);
  Form built{};
  ASSERT_EQ(form_build_init(&built, "Round trip", 60, 15), 0);
  built.options = FORM_OPT_NO_EXIT_KEYS;
  FormField* n = form_build_field(&built, "NUM", FT_LONG, 6, 2, 1);
  n->value.lval = -5;
  // Only the lower limit is switched on, so has_min and has_max differ and a mix-up of the two
  // would show.
  n->has_min = 1;
  n->min.lval = -10;
  FormField* d = form_build_field(&built, "AMOUNT", FT_DOUBLE, 10, 2, 2);
  d->decimals = 3;
  d->value.dval = -123.456;
  FormField* s = form_build_field(&built, "NAME", FT_STRING, 12, 2, 3);
  ASSERT_EQ(form_build_text(s, "Jones"), 0);
  FormField* t = form_build_field(&built, "TEL", FT_STRING, 8, 2, 4);
  ASSERT_EQ(form_build_template(t, "##-##-##"), 0);
  FormField* blank = form_build_field(&built, "BLANK", FT_STRING, 4, 2, 5);
  FormField* dt = form_build_field(&built, "WHEN", FT_DATE, 8, 2, 6);
  dt->value.date = 33663;
  dt->style = DATE_MDY;
  FormField* fl = form_build_field(&built, "OK", FT_FLAG, 1, 2, 7);
  fl->style = FLAG_ON_OFF;
  fl->value.flag = 1;
  FormField* c = form_build_field(&built, "SIZE", FT_CHOICE, 7, 2, 8);
  ASSERT_EQ(form_build_list(c, "S|M|L"), 0);
  // Options count from 1, so 2 selects "M".
  c->value.choice = 2;
  FormField* lbl = form_build_field(&built, "", FT_TEXT, 6, 2, 9);
  ASSERT_EQ(form_build_list(lbl, "Note"), 0);
  lbl->flags = FF_DISPLAY_ONLY | FF_HIDDEN;
  (void)blank;

  ASSERT_EQ(form_save(&built, (root_ / "cwd/RT.CFO").c_str()), 0);
  // Loading as "rt" sends the saved file through the default extension and the case-insensitive
  // match as well.
  ASSERT_EQ(form_load(&form_, "rt"), 0);
  expect_forms_equal(built, form_);

  std::vector<std::uint8_t> first, second;
  // Equal images also cover whatever the writer stores that expect_forms_equal does not look at.
  ASSERT_EQ(form_save_image(&built, &first), 0);
  ASSERT_EQ(form_save_image(&form_, &second), 0);
  EXPECT_EQ(first, second);
  // The same bytes through the image loader too.
  Form again{};
  ASSERT_EQ(form_load_image(&again, first.data(), first.size()), 0);
  expect_forms_equal(built, again);
  form_free(&again);
  form_free(&built);
  plat_set_date(0, 0, 0);
}

}  // namespace
