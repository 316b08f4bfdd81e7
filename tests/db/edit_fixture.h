// A small database for the editing tests: people with a NAME text(10) and
// an AGE (keys NAME ascending, AGE descending) and a NOTE that is no key,
// opened for writing through db_open; the files read back as bytes; every
// record in key order; the tree checker.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "db/db_read.h"
#include "db/index.h"
#include "forms/form.h"
#include "forms/form_build.h"
#include "support/scratch.h"

namespace edit_fixture {

constexpr int F_NAME = 1, F_AGE = 2, F_NOTE = 3;

struct Person {
  std::string name;
  std::int32_t age;
  std::string note;
  bool operator==(const Person&) const = default;
};

inline void build_form(Form* f) {
  form_build_init(f, "People", 40, 6);
  form_build_field(f, "NAME", FT_STRING, 10, 2, 2);
  form_build_field(f, "AGE", FT_LONG, 4, 2, 3);
  form_build_field(f, "NOTE", FT_STRING, 12, 2, 4);
}

inline void set_person(Form* f, const Person& p) {
  FieldValue v = fv_text(p.name.c_str());
  form_set_value(f, F_NAME, &v);
  v = fv_long(p.age);
  form_set_value(f, F_AGE, &v);
  v = fv_text(p.note.c_str());
  form_set_value(f, F_NOTE, &v);
}

inline Person get_person(const Form* f) {
  char name[16] = {}, note[16] = {};
  FieldValue v;
  v.text = name;
  form_get_value(f, F_NAME, &v);
  Person p{name, 0, ""};
  form_get_value(f, F_AGE, &v);
  p.age = v.lval;
  v.text = note;
  form_get_value(f, F_NOTE, &v);
  p.note = note;
  return p;
}

inline const char* const KEYS[] = {"NAME", "AGE^", nullptr};

// Writes a database of the people at base with db_create (unique: the
// leading key fields that must be unique).
inline void write_db(const std::string& base, const std::vector<Person>& v, int unique = 0) {
  Form f{};
  build_form(&f);
  Database db{};
  ASSERT_EQ(db_create(&db, &f, base.c_str(), unique, KEYS), 0);
  for (const Person& p : v) {
    set_person(&f, p);
    ASSERT_EQ(db_append(&db), 0);
  }
  ASSERT_EQ(db_close(&db), 0);
  form_free(&f);
}

inline std::vector<std::uint8_t> bytes(const std::string& path) { return zol_test::slurp_bytes(path); }

// An opened database with its own form.
class Opened {
 public:
  explicit Opened(const std::string& base, int mode = DB_OPEN_READ_WRITE) {
    build_form(&form_);
    result_ = db_open(&db_, &form_, base.c_str(), mode);
  }
  ~Opened() {
    if (db_.open) db_close(&db_);
    form_free(&form_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  int result() const { return result_; }
  Database* db() { return &db_; }
  Form* form() { return &form_; }

  // (record number, person) of every record in key order.
  std::vector<std::pair<int, Person>> walk() {
    std::vector<std::pair<int, Person>> got;
    for (int r = db_first(&db_); r == 0; r = db_next(&db_)) got.push_back({db_.current_record, get_person(&form_)});
    return got;
  }
  // The tree checker's rule (0: sound).
  int check() { return idx_check(db_.index, false, nullptr); }
  int update(int n, const Person& p) {
    set_person(&form_, p);
    return db_update(&db_, n);
  }
  int append(const Person& p) {
    set_person(&form_, p);
    return db_append(&db_);
  }

 private:
  Form form_{};
  Database db_{};
  int result_;
};

}  // namespace edit_fixture
