// db_seek: the first record at or after the leading key fields, checked
// against a sorted model of the records over a tree of several levels (an
// ascending text and a descending number, one or both fields given), and
// on an empty database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_read.h"
#include "forms/form.h"
#include "forms/form_build.h"

namespace {

std::string scratch(const std::string& name) {
  return testing::TempDir() + "seek_" + name + "_" + std::to_string(getpid());
}

struct Rec {
  std::string name;
  int age;
  int number;  // record number
};

// Key order: NAME ascending, AGE descending, then record number.
bool before(const Rec& a, const Rec& b) {
  if (a.name != b.name) return a.name < b.name;
  if (a.age != b.age) return a.age > b.age;
  return a.number < b.number;
}

std::string random_name(std::mt19937& rng, int max) {
  std::string s;
  const int n = static_cast<int>(rng() % static_cast<unsigned>(max + 1));
  for (int i = 0; i < n; ++i) s += static_cast<char>('A' + rng() % 5);
  return s;
}

class SeekTest : public ::testing::Test {
 protected:
  Form form{};
  Database db{};
  std::string path = scratch("db");

  void SetUp() override {
    form_build_init(&form, "Seek", 40, 6);
    form_build_field(&form, "NAME", FT_STRING, 6, 2, 1);
    form_build_field(&form, "AGE", FT_LONG, 4, 2, 2);
  }
  void TearDown() override {
    if (db.open) db_close(&db);
    form_free(&form);
    std::remove((path + ".cdb").c_str());
    std::remove((path + ".cix").c_str());
  }
  void set(const std::string& name, int age) {
    FieldValue v = fv_text(name.c_str());
    ASSERT_EQ(form_set_value(&form, 1, &v), 0);
    v = fv_long(age);
    ASSERT_EQ(form_set_value(&form, 2, &v), 0);
  }
  void create() {
    const char* const key[] = {"NAME", "AGE^", nullptr};
    ASSERT_EQ(db_create(&db, &form, path.c_str(), 0, key), 0);
  }
};

TEST_F(SeekTest, FirstRecordAtOrAfterTheLeadingFields) {
  const unsigned seed = 1919;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  create();
  std::vector<Rec> model;
  for (int i = 0; i < 3000; ++i) {
    std::string name = random_name(rng, 4);
    if (name.empty()) name = "A";
    const int age = static_cast<int>(rng() % 60);
    set(name, age);
    ASSERT_EQ(db_append(&db), 0);
    model.push_back({name, age, i});
  }
  ASSERT_EQ(db_close(&db), 0);
  ASSERT_EQ(db_open(&db, &form, path.c_str(), DB_OPEN_READ_ONLY), 0);
  std::sort(model.begin(), model.end(), before);

  for (int probe = 0; probe < 400; ++probe) {
    const std::string name = random_name(rng, 5);
    const int age = static_cast<int>(rng() % 70) - 5;
    const int fields = 1 + probe % 2;
    // The model's answer: the first record not below the probe.
    auto it = std::find_if(model.begin(), model.end(), [&](const Rec& r) {
      if (r.name != name) return r.name > name;
      return fields == 1 || r.age <= age;
    });
    set(name, age);
    const int got = db_seek(&db, fields);
    if (it == model.end()) {
      EXPECT_EQ(got, DB_NONE) << name << " " << age << " fields " << fields;
      continue;
    }
    ASSERT_EQ(got, 0) << name << " " << age << " fields " << fields;
    EXPECT_EQ(db.current_record, it->number) << name << " " << age << " fields " << fields;
    // The record was read into the form.
    char text[7] = {};
    FieldValue v{};
    v.text = text;
    ASSERT_EQ(form_get_value(&form, 1, &v), 0);
    std::string shown = text;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(shown, it->name);
  }
  // Past the last key, and 0 fields meaning all of them.
  set("EEEEEF", 0);
  EXPECT_EQ(db_seek(&db, 1), DB_NONE);
  set(model.front().name, 1000);
  ASSERT_EQ(db_seek(&db, 0), 0);
  EXPECT_EQ(db.current_record, model.front().number);
}

TEST_F(SeekTest, EmptyDatabaseHasNothingToGoTo) {
  create();
  ASSERT_EQ(db_close(&db), 0);
  ASSERT_EQ(db_open(&db, &form, path.c_str(), DB_OPEN_READ_ONLY), 0);
  set("", 0);
  EXPECT_EQ(db_seek(&db, 1), DB_NONE);
  EXPECT_EQ(db_seek(&db, -1), 1);
  db_close(&db);
  EXPECT_EQ(db_seek(&db, 1), 1);  // not open
}

}  // namespace
