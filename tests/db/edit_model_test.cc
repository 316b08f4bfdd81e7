// Random saves against a model: sequences of db_update, db_append and
// db_delete with a commit after each batch, and now and then a close and
// reopen, on a database with and without a unique NAME. After each batch the
// tree checker passes and the records in key order are exactly the model's;
// no journal is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "edit_fixture.h"

namespace {

using namespace edit_fixture;

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The key order of the live records: NAME without trailing blanks, AGE
// descending, record number.
std::vector<std::pair<int, Person>> model_walk(const std::map<int, Person>& live) {
  std::vector<std::pair<int, Person>> v(live.begin(), live.end());
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(trimmed(a.second.name), -a.second.age, a.first) <
           std::make_tuple(trimmed(b.second.name), -b.second.age, b.first);
  });
  return v;
}

// The record that would break NAME's uniqueness (another live record of the
// same name), or -1.
int name_holder(const std::map<int, Person>& live, const std::string& name, int self) {
  for (const auto& [n, p] : live)
    if (n != self && trimmed(p.name) == trimmed(name)) return n;
  return -1;
}

void run_model(int unique, unsigned seed) {
  std::printf("unique %d, seed %u\n", unique, seed);
  SCOPED_TRACE("unique " + std::to_string(unique) + ", seed " + std::to_string(seed));
  std::mt19937 g(seed);
  const char* names[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "BAKER ", "B", "ZORRO", "MILLER", "MOORE"};
  auto random_person = [&](int tag) {
    std::string name = names[g() % 10];
    // A unique database needs more names than records.
    if (unique) name = trimmed(name).substr(0, 5) + std::to_string(g() % 400);
    return Person{name, static_cast<std::int32_t>(g() % 50), "n" + std::to_string(tag)};
  };
  zol_test::ScratchDir dir("edit_model");
  const std::string base = dir.file("people");
  std::map<int, Person> live;
  std::vector<Person> first;
  while (first.size() < 120) {
    Person p = random_person(static_cast<int>(first.size()));
    if (unique && name_holder(live, p.name, -1) >= 0) continue;
    live[static_cast<int>(first.size())] = p;
    first.push_back(p);
  }
  write_db(base, first, unique);
  int count = static_cast<int>(first.size());
  std::set<int> gone;

  auto o = std::make_unique<Opened>(base);
  ASSERT_EQ(o->result(), 0);
  o->db()->unique_prefix = static_cast<std::uint8_t>(unique);
  int tag = 1000;
  for (int batch = 0; batch < 60; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    const int ops = 1 + static_cast<int>(g() % 20);
    for (int op = 0; op < ops; ++op) {
      const unsigned what = g() % 8;
      if (what < 4 && !live.empty()) {
        auto it = std::next(live.begin(), static_cast<long>(g() % live.size()));
        Person p = random_person(++tag);
        const bool clash = unique && name_holder(live, p.name, it->first) >= 0;
        ASSERT_EQ(o->update(it->first, p), clash ? DB_DUPLICATE : 0) << it->first;
        if (!clash) it->second = p;
      } else if (what < 6) {
        Person p = random_person(++tag);
        const bool clash = unique && name_holder(live, p.name, -1) >= 0;
        ASSERT_EQ(o->append(p), clash ? 1 : 0);
        if (!clash) live[count++] = p;
      } else if (what < 7 && !live.empty()) {
        auto it = std::next(live.begin(), static_cast<long>(g() % live.size()));
        ASSERT_EQ(db_read(o->db(), it->first), 0);
        ASSERT_EQ(db_delete(o->db(), it->first), 0);
        gone.insert(it->first);
        live.erase(it);
      } else if (!gone.empty()) {
        // A deleted record is not brought back by an update.
        const int n = *std::next(gone.begin(), static_cast<long>(g() % gone.size()));
        ASSERT_EQ(o->update(n, random_person(++tag)), 1);
      }
    }
    ASSERT_EQ(db_commit(o->db()), 0);
    EXPECT_FALSE(std::filesystem::exists(base + ".cjn"));
    ASSERT_EQ(o->check(), 0);
    ASSERT_EQ(o->db()->record_count, count);
    ASSERT_EQ(o->walk(), model_walk(live));
    if (batch % 7 == 6) {
      o.reset();
      o = std::make_unique<Opened>(base);
      ASSERT_EQ(o->result(), 0);
      o->db()->unique_prefix = static_cast<std::uint8_t>(unique);
      ASSERT_EQ(o->db()->record_count, count);
      ASSERT_EQ(o->walk(), model_walk(live));
    }
  }
}

TEST(DbEditModel, RandomSavesMatchTheModel) {
  for (int unique : {0, 1})
    for (unsigned seed : {1u, 2u}) run_model(unique, seed);
}

}  // namespace
