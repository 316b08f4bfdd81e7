// Where a full leaf splits. The split point decides the bytes of the index
// file, so it is checked against the rule worked out here on its own: the
// side of the new entry from the bytes before and after its position, then
// the boundary moved one slot at a time while that balances the two pages
// better and the receiving side stays below the page limit. Each scenario
// fills a root leaf (no parent, so no moves into siblings) with random keys,
// some of them equal (shared copies), and compares the first split with the
// rule applied to the page as it was just before.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "index_fixture.h"

using namespace idxtest;

namespace {

struct Slot {
  int off, len;
  Bytes key;
  std::int32_t rec;
};

// The split of a leaf of slots s by an entry (key, rec): the number of slots
// P keeps before the entry is placed, and whether the entry stays in P.
struct Split {
  int n;
  bool left;
};

Split expected_split(const std::vector<Slot>& s, const Bytes& key, std::int32_t rec, const Database& db) {
  const int count = static_cast<int>(s.size());
  const int limit = 1024 - 16;
  auto eq = [&](const Bytes& a, const Bytes& b) { return db_key_compare(a.data(), b.data(), &db.key) == 0; };
  auto bytes = [&](int i, int j) { return j < i ? 0 : s[j].off + s[j].len - s[i].off + (j - i + 1) * 8; };
  auto share = [&](int i, int j) { return s[i].off == s[j].off && s[i].len == s[j].len; };
  int p = 0;
  while (p < count) {
    int c = db_key_compare(key.data(), s[p].key.data(), &db.key);
    if (c < 0 || (c == 0 && rec < s[p].rec)) break;
    ++p;
  }
  const int klen = static_cast<int>(key.size());
  const bool eq_before = p > 0 && eq(key, s[p - 1].key);
  const bool eq_at = p < count && eq(key, s[p].key);
  int l = bytes(0, p - 1), r = bytes(p, count - 1);
  bool left = false;
  if (l <= r && l + 8 + (eq_before ? 0 : klen) < limit) left = true;
  int n = p;
  if (!left) {
    int lb = bytes(0, p - 1), rb = bytes(p, count - 1) + 8 + (eq_at ? 0 : klen);
    while (lb > rb && n > 1) {
      int cost = 8 + (n == p ? (eq(key, s[n - 1].key) ? 0 : s[n - 1].len) : (share(n - 1, n) ? 0 : s[n - 1].len));
      if (rb + cost >= limit || std::abs(lb - rb) <= std::abs(lb - (rb + cost))) break;
      --n;
      rb += cost;
      lb = bytes(0, n - 1);
    }
  } else {
    int lb = bytes(0, p - 1) + 8 + (eq_before ? 0 : klen), rb = bytes(p, count - 1);
    while (lb < rb && n < count) {
      bool shares = n == p ? eq(key, s[n].key) : (n > 0 && share(n - 1, n));
      int cost = 8 + (shares ? 0 : s[n].len);
      if (lb + cost >= limit || std::abs(rb - lb) <= std::abs(rb - (lb + cost))) break;
      ++n;
      lb += cost;
      rb = bytes(n, count - 1);
    }
  }
  return {n, left};
}

std::vector<Slot> slots_of(Index* ix, std::uint32_t page) {
  std::vector<Slot> out;
  std::uint8_t* p = idx_get_page(ix, page, 0);
  EXPECT_NE(p, nullptr);
  if (!p) return out;
  for (int i = 0; i < page_count(p); ++i)
    out.push_back({slot_key_offset(p, i), slot_key_length(p, i),
                   Bytes(slot_key(p, i), slot_key(p, i) + slot_key_length(p, i)), slot_record(p, i)});
  idx_release_page(ix, p, 0);
  return out;
}

TEST(SplitPoint, FirstLeafSplitFollowsTheByteBalance) {
  struct Case {
    const char* what;
    int min_len, max_len;  // text lengths
    int distinct;          // number of different texts to draw from
    int order;             // 0 random, 1 ascending, -1 descending
  };
  const Case cases[] = {
      {"short distinct random", 1, 12, 100000, 0},
      {"mixed lengths random", 1, 200, 100000, 0},
      {"few equal keys", 3, 40, 4, 0},
      {"ascending", 5, 30, 100000, 1},
      {"descending", 5, 30, 100000, -1},
  };
  const unsigned seed = 20261222;
  std::printf("[ split ] seed %u\n", seed);
  std::mt19937 rng(seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int scenario = 0; scenario < 40; ++scenario) {
      SCOPED_TRACE(scenario);
      TempDir dir;
      Database db = key_def({FT_STRING});
      Index* ix = create_index(dir.file("s.cix"), &db);
      ASSERT_NE(ix, nullptr);
      std::vector<Bytes> texts;
      for (int i = 0; i < std::min(c.distinct, 400); ++i) {
        int len = std::uniform_int_distribution<int>(c.min_len, c.max_len)(rng);
        std::string t;
        for (int k = 0; k < len; ++k) t.push_back(static_cast<char>('A' + rng() % 26));
        texts.push_back(Key().text(t).b);
      }
      if (c.order != 0) {
        std::sort(texts.begin(), texts.end(), [&](const Bytes& a, const Bytes& b) {
          return db_key_compare(a.data(), b.data(), &db.key) < 0;
        });
        if (c.order < 0) std::reverse(texts.begin(), texts.end());
      }
      bool split_seen = false;
      for (int i = 0; i < 4000 && !split_seen; ++i) {
        const Bytes& key = c.order != 0 ? texts[static_cast<std::size_t>(i) % texts.size()]
                                        : texts[rng() % texts.size()];
        std::int32_t rec = c.order != 0 ? (c.order > 0 ? i : -i) : static_cast<std::int32_t>(rng() % 1000000);
        std::uint32_t root = ix->tree->root;
        std::vector<Slot> before = root ? slots_of(ix, root) : std::vector<Slot>{};
        if (root == 0) root = 1;  // the first insertion makes page 1 the root leaf
        int r = idx_insert(ix, key.data(), rec);
        if (r != 1) {
          ASSERT_EQ(idx_error_detail, IDX_DETAIL_DUPLICATE_ENTRY);
          continue;
        }
        if (ix->tree->height < 2) continue;
        split_seen = true;
        Split want = expected_split(before, key, rec, db);
        std::uint8_t* p = idx_get_page(ix, root, 0);
        ASSERT_NE(p, nullptr);
        std::uint32_t right = page_right(p);
        int kept = page_count(p);
        idx_release_page(ix, p, 0);
        std::vector<Slot> moved = slots_of(ix, right);
        const int count = static_cast<int>(before.size());
        EXPECT_EQ(kept, want.n + (want.left ? 1 : 0)) << "count " << count;
        EXPECT_EQ(static_cast<int>(moved.size()), count - want.n + (want.left ? 0 : 1));
      }
      EXPECT_TRUE(split_seen);
      expect_sound(ix);
      ASSERT_EQ(idx_close(ix), 1);
    }
  }
}

TEST(SplitPoint, EqualBytesOnBothSidesKeepTheEntryLeft) {
  // 72 keys of 6 bytes fill a leaf exactly (72 * 14 = 1008); a key between
  // the 36th and the 37th finds 504 bytes on either side and stays left.
  TempDir dir;
  Database db = key_def({FT_STRING});
  Index* ix = create_index(dir.file("t.cix"), &db);
  ASSERT_NE(ix, nullptr);
  auto key = [](int i) {
    char t[8];
    std::snprintf(t, sizeof t, "K%03d", i);
    return Key().text(t).b;
  };
  for (int i = 0; i < 72; ++i) ASSERT_EQ(idx_insert(ix, key(2 * i).data(), i), 1);
  ASSERT_EQ(ix->tree->height, 1);
  std::vector<Slot> before = slots_of(ix, 1);
  Split want = expected_split(before, key(71), 100, db);
  ASSERT_TRUE(want.left);
  ASSERT_EQ(idx_insert(ix, key(71).data(), 100), 1);
  ASSERT_EQ(ix->tree->height, 2);
  EXPECT_EQ(static_cast<int>(slots_of(ix, 1).size()), want.n + 1);
  EXPECT_EQ(static_cast<int>(slots_of(ix, 2).size()), 72 - want.n);
  expect_sound(ix);
  ASSERT_EQ(idx_close(ix), 1);
}

// The same for an internal page: the split of a full root by a separator
// entry, against the rule for internal pages (12-byte slots, the separator
// of the boundary slot dropped into the new page's first child, and the
// moved-slot costs of internal pages).
Split expected_internal_split(const std::vector<Slot>& s, const Bytes& key, std::int32_t rec,
                              const Database& db) {
  const int count = static_cast<int>(s.size());
  const int limit = 1024 - 16;
  auto eq = [&](int i) { return i >= 0 && i < count && db_key_compare(key.data(), s[i].key.data(), &db.key) == 0; };
  auto bytes = [&](int i, int j) {
    if (i < 0) i = 0;
    return j < i ? 0 : s[j].off + s[j].len - s[i].off + (j - i + 1) * 12;
  };
  auto share = [&](int i, int j) { return s[i].off == s[j].off && s[i].len == s[j].len; };
  int p = 0;
  while (p < count) {
    int c = db_key_compare(key.data(), s[p].key.data(), &db.key);
    if (c < 0 || (c == 0 && rec < s[p].rec)) break;
    ++p;
  }
  const int klen = static_cast<int>(key.size());
  bool left = false;
  int l = bytes(0, p - 1), r = bytes(p + 1, count - 1);
  if (l <= r && l + 12 + (p > 0 && eq(p - 1) ? 0 : klen) < limit) left = true;
  int n = p;
  if (!left) {
    int lb = bytes(0, p - 1), rb = bytes(p, count - 1);
    while (lb > rb && n > 1) {
      int cost;
      if (n == p) cost = 12 + (eq(n) ? 0 : klen);
      else if (n + 1 == p) cost = 12 + (eq(n) ? 0 : s[n].len);
      else cost = 12 + (n + 1 < count && share(n, n + 1) ? 0 : s[n - 1].len);
      if (rb + cost >= limit || std::abs(lb - rb) <= std::abs(lb - (rb + cost))) break;
      --n;
      rb += cost;
      lb = bytes(0, n - 1);
    }
  } else {
    int lb = bytes(0, p - 1) + 8 + (p > 0 && eq(p - 1) ? 0 : klen), rb = bytes(p + 1, count - 1);
    while (lb < rb && n < count) {
      bool shares = n == p ? eq(n) : (n > 0 && share(n - 1, n));
      int cost = 12 + (shares ? 0 : s[n].len);
      if (lb + cost >= limit || std::abs(rb - lb) <= std::abs(rb - (lb + cost))) break;
      ++n;
      lb += cost;
      rb = bytes(n + 1, count - 1);
    }
  }
  return {n, left};
}

TEST(SplitPoint, FullInternalRootSplitFollowsTheByteBalance) {
  const unsigned seed = 77;
  std::printf("[ split ] seed %u\n", seed);
  std::mt19937 rng(seed);
  int splits = 0;
  for (int scenario = 0; scenario < 250; ++scenario) {
    SCOPED_TRACE(scenario);
    TempDir dir;
    Database db = key_def({FT_STRING});
    Index* ix = create_index(dir.file("i.cix"), &db);
    ASSERT_NE(ix, nullptr);
    const int ps = 1024;
    // Sorted keys, some repeated (separators then share a stored copy);
    // records ten apart so that an entry fits between equal keys.
    std::vector<Bytes> keys;
    for (int i = 0; i < 120; ++i) {
      int len = std::uniform_int_distribution<int>(1, rng() % 3 ? 40 : 250)(rng);
      std::string t;
      for (int k = 0; k < len; ++k) t.push_back(static_cast<char>('A' + rng() % 26));
      keys.push_back(Key().text(t).b);
    }
    std::sort(keys.begin(), keys.end(),
              [&](const Bytes& a, const Bytes& b) { return db_key_compare(a.data(), b.data(), &db.key) < 0; });
    for (std::size_t i = 1; i < keys.size(); ++i)
      if (rng() % 4 == 0) keys[i] = keys[i - 1];
    // One leaf per key, each holding its key with record 10 * i.
    auto make_leaf = [&](const Bytes& k, std::int32_t rec) {
      std::uint32_t n;
      std::uint8_t* p = page_alloc(ix, &n);
      EXPECT_NE(p, nullptr);
      page_init_leaf(p, 0, 0, ps);
      IndexEntry e{k.data(), static_cast<std::uint16_t>(k.size()), rec, 1, 0};
      EXPECT_EQ(page_insert_entry(ix, &e, p, 0), 1);
      EXPECT_EQ(idx_put_page(ix, p, 0), 1);
      return n;
    };
    std::vector<std::uint32_t> leaves;
    for (std::size_t i = 0; i < keys.size(); ++i) leaves.push_back(make_leaf(keys[i], static_cast<std::int32_t>(10 * i)));
    // The root: first child leaf 0, then separators while they fit.
    std::uint32_t root;
    std::uint8_t* q = page_alloc(ix, &root);
    ASSERT_NE(q, nullptr);
    page_init_internal(q, leaves[0], 0, 0, ps);
    page_set_count(q, 0);
    std::size_t used = 1;
    for (; used < keys.size(); ++used) {
      IndexEntry e{keys[used].data(), static_cast<std::uint16_t>(keys[used].size()), static_cast<std::int32_t>(10 * used), 1,
                   leaves[used]};
      if (page_fits(ix, &e, q, page_count(q)) != 0) break;
      ASSERT_EQ(page_insert_entry(ix, &e, q, page_count(q)), 1);
    }
    ASSERT_LT(used, keys.size()) << "the root is full";
    ASSERT_EQ(idx_put_page(ix, q, 0), 1);
    ix->tree->root = root;
    ix->tree->height = 2;
    std::vector<Slot> before = slots_of(ix, root);
    // The entry: a key equal to or right after one of the separators.
    std::size_t j = 1 + rng() % (used - 1);
    Bytes key = rng() % 2 ? keys[j] : Key().text(std::string(reinterpret_cast<const char*>(keys[j].data()) + 1) + "A").b;
    if (rng() % 3 == 0) key = keys[used];
    std::int32_t rec = static_cast<std::int32_t>(10 * j + 5);
    IndexEntry e{key.data(), static_cast<std::uint16_t>(key.size()), rec, 1, make_leaf(key, rec)};
    std::uint8_t* p = idx_get_page(ix, root, 0);
    ASSERT_NE(p, nullptr);
    int pos = 0;
    page_search(ix, key.data(), static_cast<int>(key.size()), rec, p, &pos);
    bool fits = page_fits(ix, &e, p, pos) == 0;
    idx_release_page(ix, p, 0);
    if (fits) {  // an entry sharing a key may still fit
      ASSERT_EQ(idx_close(ix), 1);
      continue;
    }
    ++splits;
    Split want = expected_internal_split(before, key, rec, db);
    ASSERT_EQ(insert_into_page(ix, &e, root, 0, 0), INS_SPLIT);
    p = idx_get_page(ix, root, 0);
    ASSERT_NE(p, nullptr);
    std::uint32_t right = page_right(p);
    int kept = page_count(p);
    idx_release_page(ix, p, 0);
    const int count = static_cast<int>(before.size());
    EXPECT_EQ(kept, want.n + (want.left ? 1 : 0)) << "count " << count;
    EXPECT_EQ(static_cast<int>(slots_of(ix, right).size()), count - want.n - (want.left ? 1 : 0));
    ASSERT_EQ(idx_close(ix), 1);
  }
  std::printf("[ split ] %d internal splits\n", splits);
  EXPECT_GT(splits, 120);
}

}  // namespace
