// Where a full leaf splits. The split point decides the bytes of the index
// file, so it is checked against the rule worked out here on its own: the
// side of the new entry from the bytes before and after its position, then
// the boundary moved one slot at a time while that balances the two pages
// better and the receiving side stays below the page limit. Each scenario
// fills a root leaf (no parent, so no moves into siblings) with random keys,
// some of them equal (shared copies), and compares the first split with the
// rule applied to the page as it was just before. The two pages of a split
// must also hold their entries in order, laid out as if afresh (keys back to
// back, equal neighbours sharing a copy, free space zero).
#include <algorithm>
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

// One entry of a page: key bytes, record and (internal pages) child.
struct Entry {
  Bytes key;
  std::int32_t rec;
  std::uint32_t child;
  bool operator==(const Entry&) const = default;
};

// The entries of page, after checking that its bytes are those of the
// entries laid out afresh: keys back to back in slot order up to the page
// end, neighbours with equal keys sharing one stored copy and no others,
// and the free space between the slots and the keys zero-filled. *child0
// receives an internal page's first child.
std::vector<Entry> fresh_entries(Index* ix, std::uint32_t page, const Database& db, std::uint32_t* child0 = nullptr) {
  std::vector<Entry> out;
  std::uint8_t* p = idx_get_page(ix, page, 0);
  EXPECT_NE(p, nullptr);
  if (!p) return out;
  const int ps = ix->tree->page_size;
  EXPECT_EQ(page_layout_sound(p, ps), 1) << "page " << page;
  const bool leaf = page_is_leaf(p);
  if (child0) *child0 = page_child0(p);
  const int slots = page_slots(p);
  for (int i = 0; i < slots; ++i) {
    out.push_back({Bytes(slot_key(p, i), slot_key(p, i) + slot_key_length(p, i)), slot_record(p, i),
                   leaf ? 0u : slot_child(p, i)});
    if (i > 0) {
      const bool equal = db_key_compare(out[i - 1].key.data(), out[i].key.data(), &db.key) == 0;
      EXPECT_EQ(slots_share(p, i - 1, i), equal) << "page " << page << " slots " << i - 1 << ", " << i;
    }
  }
  for (int b = PAGE_HEADER + slots * page_slot_size(p); b < page_key_start(p); ++b)
    if (p[b] != 0) {
      ADD_FAILURE() << "page " << page << ": free byte " << b << " not zero";
      break;
    }
  idx_release_page(ix, p, 0);
  return out;
}

// e put among entries in (key, record) order.
std::vector<Entry> with_entry(std::vector<Entry> entries, const Entry& e, const Database& db) {
  auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) {
    int c = db_key_compare(e.key.data(), x.key.data(), &db.key);
    return c < 0 || (c == 0 && e.rec < x.rec);
  });
  entries.insert(at, e);
  return entries;
}

std::vector<Entry> joined(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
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
        std::vector<Entry> entries = root ? fresh_entries(ix, root, db) : std::vector<Entry>{};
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
        // Both pages hold their entries as if laid out afresh, a key shared
        // across the boundary stored once on each side.
        EXPECT_EQ(joined(fresh_entries(ix, root, db), fresh_entries(ix, right, db)),
                  with_entry(entries, {key, rec, 0}, db));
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
    std::vector<Entry> entries = fresh_entries(ix, root, db);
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
    // Both pages hold their entries as if laid out afresh; the separator
    // after the kept ones is gone, its child the new page's first child.
    std::uint32_t right_child0 = 0;
    std::vector<Entry> got = joined(fresh_entries(ix, root, db), fresh_entries(ix, right, db, &right_child0));
    std::vector<Entry> want_entries = with_entry(entries, {key, rec, e.child}, db);
    const std::size_t dropped = static_cast<std::size_t>(kept);
    ASSERT_LT(dropped, want_entries.size());
    EXPECT_EQ(right_child0, want_entries[dropped].child);
    want_entries.erase(want_entries.begin() + static_cast<std::ptrdiff_t>(dropped));
    EXPECT_EQ(got, want_entries);
    ASSERT_EQ(idx_close(ix), 1);
  }
  std::printf("[ split ] %d internal splits\n", splits);
  EXPECT_GT(splits, 120);
}

// The move of a page's last slots into a right sibling that has entries of
// its own (the general case of the split's move): the entries keep their
// order across the two pages and both are laid out afresh, a key equal
// across the junction shared in the receiving page. In internal pages the
// first moved separator is dropped (its child becomes the sibling's first
// child) and the sibling's old first child gets its separator back.
TEST(SplitPoint, MoveIntoASiblingWithEntriesKeepsOrderAndLayout) {
  const unsigned seed = 4242;
  std::printf("[ split ] seed %u\n", seed);
  std::mt19937 rng(seed);
  int moves = 0;
  for (int scenario = 0; scenario < 200; ++scenario) {
    SCOPED_TRACE(scenario);
    const bool leaf = scenario % 2 == 0;
    TempDir dir;
    Database db = key_def({FT_STRING});
    Index* ix = create_index(dir.file("m.cix"), &db);
    ASSERT_NE(ix, nullptr);
    const int ps = 1024;
    std::vector<Bytes> keys;
    for (int i = 0; i < 60; ++i) {
      int len = std::uniform_int_distribution<int>(1, rng() % 4 ? 12 : 60)(rng);
      std::string t;
      for (int k = 0; k < len; ++k) t.push_back(static_cast<char>('A' + rng() % 4));
      keys.push_back(Key().text(t).b);
    }
    std::sort(keys.begin(), keys.end(),
              [&](const Bytes& a, const Bytes& b) { return db_key_compare(a.data(), b.data(), &db.key) < 0; });
    for (std::size_t i = 1; i < keys.size(); ++i)
      if (rng() % 3 == 0) keys[i] = keys[i - 1];
    // Entry i: key i, record 10 * i and (internal pages) a leaf holding it.
    std::vector<Entry> all;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::uint32_t child = 0;
      if (!leaf) {
        std::uint8_t* c = page_alloc(ix, &child);
        ASSERT_NE(c, nullptr);
        page_init_leaf(c, 0, 0, ps);
        IndexEntry ce{keys[i].data(), static_cast<std::uint16_t>(keys[i].size()), static_cast<std::int32_t>(10 * i), 1, 0};
        ASSERT_EQ(page_insert_entry(ix, &ce, c, 0), 1);
        ASSERT_EQ(idx_put_page(ix, c, 0), 1);
      }
      all.push_back({keys[i], static_cast<std::int32_t>(10 * i), child});
    }
    // P takes entries from 0 up to about 500 bytes (an internal page: entry
    // 0 as its first child), R the next ones up to about 150 bytes.
    std::uint32_t pn, rn;
    std::uint8_t* p = page_alloc(ix, &pn);
    std::uint8_t* r = page_alloc(ix, &rn);
    ASSERT_TRUE(p && r);
    std::size_t next = 0;
    auto fill = [&](std::uint8_t* pg, std::uint32_t left, std::uint32_t right, int bytes) {
      if (leaf) {
        page_init_leaf(pg, left, right, ps);
      } else {
        page_init_internal(pg, all[next].child, left, right, ps);
        page_set_count(pg, 0);
        ++next;
      }
      while (next < all.size() && page_used(pg) < bytes) {
        IndexEntry e{all[next].key.data(), static_cast<std::uint16_t>(all[next].key.size()), all[next].rec, 1,
                     all[next].child};
        ASSERT_EQ(page_insert_entry(ix, &e, pg, page_slots(pg)), 1);
        ++next;
      }
    };
    fill(p, 0, rn, 500);
    fill(r, pn, 0, 150);
    ASSERT_GT(page_slots(p), 2);
    // The slots moved: as many as surely fit into R's free bytes.
    const int count = page_slots(p);
    const int room = ps - PAGE_HEADER - page_used(r) - 80;
    int k = 1;
    while (k < count - 1 && page_used_range(p, count - k - 1, count - 1) + 12 < room && rng() % 4 != 0) ++k;
    ASSERT_EQ(idx_put_page(ix, p, 0), 1);
    ASSERT_EQ(idx_put_page(ix, r, 0), 1);
    std::vector<Entry> want(all.begin() + (leaf ? 0 : 1), all.begin() + static_cast<std::ptrdiff_t>(next));
    std::uint32_t want_child0 = 0;
    if (!leaf) {
      // P's slot count - k is dropped: entry count - k + 1 of the list.
      const std::size_t dropped = static_cast<std::size_t>(count - k);
      want_child0 = want[dropped].child;
      want.erase(want.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    ASSERT_EQ(page_move_last_to_right(ix, pn, k), 1);
    ++moves;
    std::uint32_t child0 = 0;
    std::vector<Entry> left = fresh_entries(ix, pn, db);
    std::vector<Entry> right = fresh_entries(ix, rn, db, &child0);
    EXPECT_EQ(static_cast<int>(left.size()), count - k);
    EXPECT_EQ(joined(left, right), want);
    if (!leaf) {
      EXPECT_EQ(child0, want_child0);
    }
    ASSERT_EQ(idx_close(ix), 1);
  }
  EXPECT_EQ(moves, 200);
}

}  // namespace
