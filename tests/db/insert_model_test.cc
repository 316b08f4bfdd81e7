// Model-based tests of insertion and search: long random sequences of
// idx_insert checked against a std::multiset ordered by db_key_compare and
// record number, the leaves walked in order and the tree checker run as the
// tree grows; ascending and descending loads must keep pages nearly full;
// the order a small cache writes pages in stays as it was.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "index_fixture.h"

using namespace idxtest;

namespace {

struct Entry {
  Bytes key;
  std::int32_t record;
};

struct EntryLess {
  const Database* db;
  bool operator()(const Entry& a, const Entry& b) const {
    int c = db_key_compare_n(a.key.data(), static_cast<int>(a.key.size()), b.key.data(),
                             static_cast<int>(b.key.size()), const_cast<DbKeyDef*>(&db->key));
    if (c != 0) return c < 0;
    return a.record < b.record;
  }
};

using Model = std::multiset<Entry, EntryLess>;

// Compares the leaves with the model, entry by entry (keys by comparison,
// records exactly).
void expect_same(Index* ix, const Model& model, const Database& db) {
  auto leaves = leaf_entries(ix);
  ASSERT_EQ(leaves.size(), model.size());
  std::size_t i = 0;
  for (const Entry& e : model) {
    const auto& [key, rec] = leaves[i++];
    ASSERT_EQ(rec, e.record) << "entry " << i - 1;
    ASSERT_EQ(db_key_compare_n(key.data(), static_cast<int>(key.size()), e.key.data(),
                               static_cast<int>(e.key.size()), const_cast<DbKeyDef*>(&db.key)),
              0)
        << "entry " << i - 1;
  }
}

struct KeyGen {
  std::mt19937 rng;
  std::string text(int min_len, int max_len, const char* alphabet = "ABCDE ") {
    std::uniform_int_distribution<int> len(min_len, max_len);
    std::uniform_int_distribution<int> ch(0, static_cast<int>(std::strlen(alphabet)) - 1);
    std::string s(static_cast<std::size_t>(len(rng)), 'A');
    for (char& c : s) c = alphabet[ch(rng)];
    return s;
  }
  int num(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};

// One random run: count inserts with keys from make, checking as it goes.
template <typename Make>
void random_run(const char* name, Database db, unsigned seed, int count, int check_every, Make make) {
  std::printf("[ model ] %s seed %u\n", name, seed);
  TempDir dir;
  Index* ix = create_index(dir.file("m.cix"), &db);
  ASSERT_NE(ix, nullptr);
  KeyGen g{std::mt19937(seed)};
  Model model{EntryLess{&db}};
  for (int i = 0; i < count; ++i) {
    Entry e{make(g), g.num(0, 1 << 20)};
    bool present = model.count(e) > 0;
    int r = idx_insert(ix, e.key.data(), e.record);
    if (present) {
      ASSERT_EQ(r, -1) << "duplicate entry accepted at step " << i;
      ASSERT_EQ(idx_error_detail, IDX_DETAIL_DUPLICATE_ENTRY);
      continue;
    }
    ASSERT_EQ(r, 1) << "step " << i << " error " << idx_error << "/" << idx_error_detail;
    model.insert(e);
    if ((i + 1) % check_every == 0) {
      IdxCheckResult res = expect_sound(ix);
      if (res.rule) return;
      ASSERT_NO_FATAL_FAILURE(expect_same(ix, model, db));
    }
  }
  IdxCheckResult final = expect_sound(ix);
  std::printf("[ model ] %s: %u entries, %u leaves, height %u\n", name, final.entries, final.leaves,
              ix->tree->height);
  expect_same(ix, model, db);
  // Every model entry is found by idx_seek, and idx_find lands on the first
  // entry of its key.
  int probes = 0;
  for (auto it = model.begin(); it != model.end() && probes < 300; ++it, ++probes) {
    ASSERT_EQ(idx_seek(ix, it->key.data(), static_cast<int>(it->key.size()), it->record), 1);
    std::int32_t rec = -1;
    ASSERT_EQ(idx_cursor_record(ix, &rec), 1);
    EXPECT_EQ(rec, it->record);
    auto first = model.lower_bound(Entry{it->key, INT32_MIN});
    ASSERT_EQ(idx_find(ix, it->key.data(), &rec), 2);
    EXPECT_EQ(rec, first->record);
    std::advance(it, static_cast<long>(std::min<std::size_t>(7, static_cast<std::size_t>(std::distance(it, model.end())) - 1)));
  }
  ASSERT_EQ(idx_close(ix), 1);
}

struct ModelCase {
  const char* name;
  Database db;
  int count;
  Bytes (*make)(KeyGen&);
};

const ModelCase kModelCases[] = {
    {"text", key_def({FT_STRING}), 3000, [](KeyGen& g) { return Key().text(g.text(0, 12)).b; }},
    {"long", key_def({FT_LONG}), 3000, [](KeyGen& g) { return Key().lng(g.num(-500, 500)).b; }},
    {"double", key_def({FT_DOUBLE}), 2000, [](KeyGen& g) { return Key().dbl(g.num(-300, 300) / 7.0).b; }},
    {"date", key_def({FT_DATE}), 2000, [](KeyGen& g) { return Key().date(static_cast<std::uint16_t>(g.num(0, 65535))).b; }},
    {"flag+choice+text", key_def({FT_FLAG, FT_CHOICE, FT_STRING}), 3000,
     [](KeyGen& g) {
       return Key().flag(static_cast<std::uint8_t>(g.num(0, 1))).choice(static_cast<std::uint8_t>(g.num(1, 4))).text(g.text(0, 30)).b;
     }},
    {"text desc + long", key_def({FT_STRING, FT_LONG}, 0x1), 3000,
     [](KeyGen& g) { return Key().text(g.text(1, 40)).lng(g.num(0, 3)).b; }},
    {"long + text desc, no case", key_def({FT_LONG, FT_STRING}, 0x2, DB_CMP_TRAILING_BLANKS | DB_CMP_NO_CASE), 3000,
     [](KeyGen& g) { return Key().lng(g.num(0, 20)).text(g.text(0, 20, "aAbB ")).b; }},
    {"many equal keys", key_def({FT_STRING}), 4000, [](KeyGen& g) { return Key().text(g.num(0, 3) ? "SAME KEY" : g.text(5, 8)).b; }},
    {"long keys near the limit", key_def({FT_STRING}), 400,
     [](KeyGen& g) { return Key().text(g.text(g.num(0, 1) ? 990 : 200, 994, "AB")).b; }},
    {"mixed lengths", key_def({FT_STRING, FT_LONG}), 1500,
     [](KeyGen& g) { return Key().text(g.text(0, g.num(0, 3) ? 10 : 700, "ABC")).lng(g.num(0, 9)).b; }},
};

struct InsertModelRandom : ::testing::TestWithParam<int> {};

TEST_P(InsertModelRandom, MatchesTheModel) {
  const ModelCase& c = kModelCases[GetParam()];
  SCOPED_TRACE(c.name);
  random_run(c.name, c.db, 20261222u + static_cast<unsigned>(GetParam()), c.count, 97, c.make);
}

INSTANTIATE_TEST_SUITE_P(KeyKinds, InsertModelRandom,
                         ::testing::Range(0, static_cast<int>(std::size(kModelCases))));

// Pages of a load in key order stay nearly full: leaves carry on average at
// least this share of the usable bytes.
double leaf_fill(const IdxCheckResult& r) {
  return static_cast<double>(r.leaf_bytes) / (static_cast<double>(r.leaves) * IDX_PAGE_SIZE);
}

TEST(InsertModel, OrderedLoadsKeepPagesNearlyFull) {
  struct Case {
    const char* name;
    bool ascending;
  };
  for (const Case& c : {Case{"ascending", true}, Case{"descending", false}}) {
    SCOPED_TRACE(c.name);
    Database db = key_def({FT_STRING, FT_LONG});
    TempDir dir;
    Index* ix = create_index(dir.file("o.cix"), &db);
    ASSERT_NE(ix, nullptr);
    Model model{EntryLess{&db}};
    const int n = 6000;
    for (int i = 0; i < n; ++i) {
      int v = c.ascending ? i : n - 1 - i;
      char name[24];
      std::snprintf(name, sizeof name, "CUSTOMER %08d", v);
      Entry e{Key().text(name).lng(v % 13).b, v};
      ASSERT_EQ(idx_insert(ix, e.key.data(), e.record), 1) << i;
      model.insert(e);
      if (i % 1000 == 999) {
        ASSERT_EQ(expect_sound(ix).rule, 0);
      }
    }
    IdxCheckResult r = expect_sound(ix);
    expect_same(ix, model, db);
    double fill = leaf_fill(r);
    std::printf("[ model ] %s: %u leaves, fill %.3f, height %u\n", c.name, r.leaves, fill, ix->tree->height);
    // Moves into the left (ascending) or right (descending) sibling fill a
    // page before it splits; a split leaves two about half-full pages, of
    // which one is filled again by the next entries.
    EXPECT_GT(fill, 0.85);
    ASSERT_EQ(idx_close(ix), 1);
  }
}

TEST(InsertModel, AscendingSplitComesOnlyWhenTheLeftSiblingIsFull) {
  Database db = key_def({FT_STRING});
  TempDir dir;
  Index* ix = create_index(dir.file("a.cix"), &db);
  ASSERT_NE(ix, nullptr);
  const int entry_bytes = LEAF_SLOT + 1 + 20 + 1;  // slot and a 20-character text key
  int splits_seen = 0;
  for (int i = 0; i < 3000 && splits_seen < 5; ++i) {
    char t[24];
    std::snprintf(t, sizeof t, "ASCENDING KEY %06d", i);
    std::uint32_t pages_before = ix->tree->last_page;
    std::uint32_t height_before = ix->tree->height;
    ASSERT_EQ(idx_insert(ix, Key().text(t).data(), i), 1);
    if (height_before < 2 || ix->tree->last_page == pages_before || ix->tree->height != height_before) continue;
    // A leaf split: the new last leaf holds the new entry; it and the page
    // it came from carry about half of the bytes each; the page before them
    // was filled first.
    ++splits_seen;
    SCOPED_TRACE(i);
    std::uint8_t* fresh = idx_get_page(ix, ix->tree->last_leaf, 0);
    ASSERT_NE(fresh, nullptr);
    std::uint32_t split_page = page_left(fresh);
    int fresh_fill = page_fill(fresh, IDX_PAGE_SIZE);
    EXPECT_EQ(slot_record(fresh, page_count(fresh) - 1), i) << "the new entry is in the new page";
    idx_release_page(ix, fresh, 0);
    std::uint8_t* p = idx_get_page(ix, split_page, 0);
    int split_fill = page_fill(p, IDX_PAGE_SIZE);
    std::uint32_t left = page_left(p);
    idx_release_page(ix, p, 0);
    EXPECT_LE(std::abs(split_fill - fresh_fill), 2 * entry_bytes);
    ASSERT_NE(left, 0u);
    std::uint8_t* l = idx_get_page(ix, left, 0);
    EXPECT_LT(page_free_bytes(l, IDX_PAGE_SIZE), entry_bytes) << "left sibling full before the split";
    idx_release_page(ix, l, 0);
  }
  EXPECT_EQ(splits_seen, 5);
  expect_sound(ix);
  ASSERT_EQ(idx_close(ix), 1);
}

// A 5-buffer cache builds a deep tree of long random keys: the order the
// pages go to the file in (write-backs on reuse, then the close) follows
// from which pages each step holds and the order they were used in. It is
// pinned here as the engine has always written them, so that a change to
// the pins or the use order of the insertion steps shows.
std::uint64_t write_order_hash = 0;
std::uint64_t write_count = 0;
int hash_writes(int, std::int32_t page, unsigned) {
  write_order_hash = (write_order_hash ^ static_cast<std::uint32_t>(page)) * 0x100000001B3ull;
  ++write_count;
  return 0;
}

TEST(InsertModel, SmallCacheWritesPagesInTheirOrderOfUse) {
  Database db = key_def({FT_STRING, FT_LONG});
  TempDir dir;
  Index* ix = create_index(dir.file("w.cix"), &db);
  ASSERT_NE(ix, nullptr);
  ASSERT_EQ(cache_check(idx_cache()), CACHE_CHECK_OK);
  std::mt19937 rng(5);
  write_order_hash = 0xCBF29CE484222325ull;
  write_count = 0;
  cache_write_hook = hash_writes;
  for (int i = 0; i < 6000; ++i) {
    char name[120];
    std::snprintf(name, sizeof name, "%08u %0100u", static_cast<unsigned>(rng() % 100000), static_cast<unsigned>(i));
    ASSERT_EQ(idx_insert(ix, Key().text(name).lng(i % 7).data(), i), 1) << i;
  }
  const std::uint32_t height = ix->tree->height;
  ASSERT_EQ(idx_close(ix), 1);
  cache_write_hook = nullptr;
  // This workload's writes: other figures mean the insertion steps hold
  // other pages, or use them in another order, than they always have.
  EXPECT_GE(height, 5u);
  EXPECT_EQ(write_count, 17707u);
  EXPECT_EQ(write_order_hash, 0x8cf1885ab83b3f6full);
}

}  // namespace
