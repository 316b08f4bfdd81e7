// dbbrowse's key order kept through changes: random sequences of saves
// (keys kept and moved, equal keys, trailing blanks, a descending field),
// new records and deletes on a database of several leaves; after each
// change the order the core keeps is the one a fresh walk of the index
// gives, every place is the place of its record, and the changed record
// stands at the place reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_read.h"
#include "db/index.h"
#include "dbbrowse/browse.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "support/scratch.h"

namespace {

const char* const kCities[] = {"Bonn", "Bonn  ", "Aachen", "Ulm", "B", "Zwickau"};

void set_row(Form* f, std::mt19937& g, int tag) {
  FieldValue v = fv_text(kCities[g() % 6]);
  form_set_value(f, 1, &v);
  const std::string name = "N" + std::to_string(tag);
  v = fv_text(name.c_str());
  form_set_value(f, 2, &v);
  v = fv_long(static_cast<std::int32_t>(g() % 8));
  form_set_value(f, 3, &v);
}

// The record numbers in key order as the index holds them now.
std::vector<std::int32_t> walk(Database* db) {
  std::vector<std::int32_t> v;
  for (int r = idx_first(db->index); r == 1; r = idx_next(db->index)) {
    std::int32_t rec = -1;
    EXPECT_EQ(idx_cursor_record(db->index, &rec), 1);
    v.push_back(rec);
  }
  return v;
}

void run_sequence(unsigned seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 g(seed);
  zol_test::ScratchDir dir("dbbrowse_order");
  Form f{};
  form_build_init(&f, "Shop", 40, 6);
  form_build_field(&f, "CITY", FT_STRING, 8, 2, 1);
  form_build_field(&f, "NAME", FT_STRING, 10, 2, 2);
  form_build_field(&f, "AMOUNT", FT_LONG, 6, 2, 3);
  ASSERT_EQ(form_save(&f, dir.file("SHOP.CFO").c_str()), 0);
  Database db{};
  const char* const key[] = {"CITY", "AMOUNT^", nullptr};
  ASSERT_EQ(db_create(&db, &f, dir.file("shop").c_str(), 0, key), 0);
  for (int i = 0; i < 300; ++i) {
    set_row(&f, g, i);
    ASSERT_EQ(db_append(&db), 0);
  }
  ASSERT_EQ(db_close(&db), 0);
  form_free(&f);

  Browser b;
  std::string error;
  ASSERT_EQ(brw_open(&b, dir.file("shop"), "", false, &error), 0) << error;
  ASSERT_FALSE(b.read_only) << b.read_only_why;
  int tag = 1000;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const unsigned what = g() % 6;
    std::int32_t rec = -1;
    if (what < 3 && brw_count(&b) > 0) {
      ASSERT_EQ(brw_go(&b, static_cast<int>(g() % brw_count(&b))), 0);
      rec = b.order[static_cast<std::size_t>(b.place)];
      set_row(&b.form, g, ++tag);
      ASSERT_EQ(brw_save(&b), BRW_DONE);
    } else if (what < 5) {
      set_row(&b.form, g, ++tag);
      ASSERT_EQ(brw_add(&b), BRW_DONE);
      rec = b.db.record_count - 1;
    } else if (brw_count(&b) > 0) {
      ASSERT_EQ(brw_go(&b, static_cast<int>(g() % brw_count(&b))), 0);
      ASSERT_EQ(brw_delete(&b), BRW_DONE);
    }
    ASSERT_EQ(b.order, walk(&b.db));
    for (int i = 0; i < brw_count(&b); ++i)
      ASSERT_EQ(b.place_of[static_cast<std::size_t>(b.order[static_cast<std::size_t>(i)])], i);
    if (rec >= 0) {
      ASSERT_GE(b.place, 0);
      ASSERT_EQ(b.order[static_cast<std::size_t>(b.place)], rec);
    }
  }
  EXPECT_EQ(idx_check(b.db.index, false, nullptr), 0);
  brw_close(&b);
}

TEST(BrowseOrder, ChangesKeepTheOrderOfAFreshIndexWalk) {
  for (unsigned seed : {1u, 2u, 3u}) run_sequence(seed);
}

}  // namespace
