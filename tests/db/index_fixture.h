// Shared helpers of the index tests: a scratch directory, index files set up
// behind a blank text header, key building for a Database key definition
// without a form, and a walk of the leaves in entry order.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "db/index.h"
#include "db/index_int.h"
#include "forms/form.h"
#include "support/scratch.h"

namespace idxtest {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system temp dir, removed at destruction.
using TempDir = zol_test::ScratchDir;

inline Bytes read_file(const std::string& path) { return zol_test::slurp_bytes(path); }

// A key definition: the types of the key parts, in order.
inline Database key_def(std::initializer_list<std::uint8_t> types, std::uint16_t descending = 0,
                        std::uint8_t flags = DB_CMP_TRAILING_BLANKS) {
  Database db{};
  int i = 0;
  for (std::uint8_t t : types) {
    db.key.fields[i].field = static_cast<std::uint8_t>(i + 1);
    db.key.fields[i].type = t;
    ++i;
  }
  db.key.count = static_cast<std::uint8_t>(i);
  db.key.descending = descending;
  db.key.compare_flags = flags;
  return db;
}

// Key builder: append parts in key order.
struct Key {
  Bytes b;
  Key& text(const std::string& s) {
    b.push_back(FT_STRING);
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  Key& lng(std::int32_t v) {
    b.push_back(FT_LONG);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Key& dbl(double d) {
    b.push_back(FT_DOUBLE);
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    return *this;
  }
  Key& date(std::uint16_t v) {
    b.push_back(FT_DATE);
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Key& flag(std::uint8_t v) {
    b.push_back(FT_FLAG);
    b.push_back(v);
    return *this;
  }
  Key& choice(std::uint8_t v) {
    b.push_back(FT_CHOICE);
    b.push_back(v);
    return *this;
  }
  const std::uint8_t* data() const { return b.data(); }
};

// Writes a 192-byte text header (blanks) so that idx_create can set up the
// tree behind it.
inline void write_blank_header(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string h(192, ' ');
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
}

inline Index* create_index(const std::string& path, Database* db) {
  write_blank_header(path);
  return idx_create(path.c_str(), &db->key);
}

// Every entry of the leaves, left to right, through the page layer.
inline std::vector<std::pair<Bytes, std::int32_t>> leaf_entries(Index* ix) {
  std::vector<std::pair<Bytes, std::int32_t>> out;
  std::uint32_t page = ix->tree->first_leaf;
  while (page != 0) {
    std::uint8_t* p = idx_get_page(ix, page, 0);
    if (!p) {
      ADD_FAILURE() << "leaf " << page << " could not be read";
      break;
    }
    for (int i = 0; i < page_count(p); ++i)
      out.emplace_back(Bytes(slot_key(p, i), slot_key(p, i) + slot_key_length(p, i)), slot_record(p, i));
    std::uint32_t next = page_right(p);
    idx_release_page(ix, p, 0);
    page = next;
  }
  return out;
}

// Runs the checker and reports a violation as a test failure.
inline IdxCheckResult expect_sound(Index* ix, bool page0 = false) {
  IdxCheckResult r{};
  int rule = idx_check(ix, page0, &r);
  EXPECT_EQ(rule, 0) << "rule " << r.rule << " page " << r.page << " slot " << r.slot << ": " << r.message;
  return r;
}

}  // namespace idxtest
