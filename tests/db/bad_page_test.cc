// Damaged pages whose count and key offsets all stay inside the page, but
// whose layout is not what the page operations build on: a key area start
// below the first stored key, keys that do not end at the page end, and a
// page of the tree marked free. Inserting into such a page would shift keys
// to an offset computed from the damaged fields, in front of the page; a
// search would read slots counted by a damaged count. Both must report the
// page as corrupt (detail 22) before touching it.
#include <cstdio>
#include <random>

#include "base/bytes.h"
#include "db/cache.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

struct SmallTree : ::testing::Test {
  TempDir dir;
  Database db = key_def({FT_STRING});
  std::string path = dir.file("b.cix");
  Index* ix = nullptr;
  void SetUp() override {
    ix = create_index(path, &db);
    ASSERT_NE(ix, nullptr);
  }
  void TearDown() override {
    if (ix) idx_close(ix);
  }
  // Changes page n in the cache, bypassing every check.
  template <typename Fn>
  void poke(std::uint32_t n, Fn fn) {
    std::uint8_t* p = cache_get_page(ix->tree->file, static_cast<std::int32_t>(n));
    ASSERT_NE(p, nullptr);
    fn(p);
    ASSERT_EQ(cache_put_page(ix->tree->file, p, 0), 1);
  }
  Bytes page_bytes(std::uint32_t n) {
    std::uint8_t* p = cache_get_page(ix->tree->file, static_cast<std::int32_t>(n));
    Bytes b(p, p + 1024);
    cache_release_page(ix->tree->file, p);
    return b;
  }
  void expect_nothing_pinned() {
    EXPECT_EQ(cache_check(idx_cache()), CACHE_CHECK_OK);
    for (CacheBuffer* cb = idx_cache()->oldest; cb; cb = cb->next) EXPECT_EQ(cb->pin_count, 0);
  }
};

TEST_F(SmallTree, KeyAreaNotPackedIsReportedBeforeUse) {
  struct Case {
    const char* what;
    void (*damage)(std::uint8_t* p);
  };
  const Case cases[] = {
      {"empty leaf whose key area starts inside the page",
       [](std::uint8_t* p) {
         page_set_count(p, 0);
         page_set_key_start(p, 100);
       }},
      {"key area start far below the first key",
       [](std::uint8_t* p) { page_set_key_start(p, PAGE_HEADER + page_count(p) * LEAF_SLOT + 8); }},
      {"keys ending far below the page end",
       [](std::uint8_t* p) {
         for (int i = 0; i < page_count(p); ++i) slot_set_key_offset(p, i, slot_key_offset(p, i) - 900);
         page_set_key_start(p, page_key_start(p) - 900);
       }},
      {"a slot's key before its left neighbour's",
       [](std::uint8_t* p) {
         int a = slot_key_offset(p, 0), b = slot_key_offset(p, 2);
         slot_set_key_offset(p, 0, b);
         slot_set_key_offset(p, 2, a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(idx_insert(ix, Key().text(std::string(1, 'B' + 2 * i)).data(), i), 1);
    const std::uint32_t leaf = ix->tree->root;
    poke(leaf, c.damage);
    const Bytes damaged = page_bytes(leaf);

    std::int32_t rec;
    EXPECT_EQ(idx_find(ix, Key().text("C").data(), &rec), -1);
    EXPECT_EQ(idx_error_detail, IDX_DETAIL_CORRUPT_PAGE);
    // A long key: placed by the damaged fields it would start in front of
    // the page.
    Key big = Key().text(std::string(600, 'Z'));
    EXPECT_EQ(idx_insert(ix, big.data(), 9), -1);
    EXPECT_EQ(idx_error_detail, IDX_DETAIL_CORRUPT_PAGE);
    EXPECT_EQ(page_bytes(leaf), damaged) << "the damaged page is left as it is";
    expect_nothing_pinned();
  }
}

TEST_F(SmallTree, PageOfTheTreeMarkedFreeIsNotSearched) {
  // Two levels; the second leaf loses its leaf mark (first child 0 marks a
  // free page) and gets a count far beyond its page.
  for (int i = 0; ix->tree->height < 2; ++i) {
    char t[24];
    std::snprintf(t, sizeof t, "KEY %06d", i);
    ASSERT_EQ(idx_insert(ix, Key().text(t).data(), i), 1);
  }
  std::uint32_t second;
  {
    std::uint8_t* p = cache_get_page(ix->tree->file, static_cast<std::int32_t>(ix->tree->first_leaf));
    second = page_right(p);
    cache_release_page(ix->tree->file, p);
  }
  ASSERT_NE(second, 0u);
  std::string probe;
  {
    std::uint8_t* p = cache_get_page(ix->tree->file, static_cast<std::int32_t>(second));
    // Slot 1's key: the descent reaches the leaf and searches it.
    probe = reinterpret_cast<const char*>(slot_key(p, 1)) + 1;
    cache_release_page(ix->tree->file, p);
  }
  poke(second, [](std::uint8_t* p) {
    page_set_child0(p, 0);
    page_set_count(p, 30000);
  });
  std::int32_t rec;
  EXPECT_EQ(idx_find(ix, Key().text(probe).data(), &rec), -1);
  EXPECT_EQ(idx_error, IDX_ERR_SEARCH);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_CORRUPT_PAGE);
  expect_nothing_pinned();
}

}  // namespace

namespace {

// Random damage: bytes of random pages flipped in the cache, then inserts
// and searches. Every operation must answer within its results, hold no
// page afterwards and never touch memory outside a page (the suite also runs
// under the address sanitizer).
TEST(BadPagesRandom, FlippedBytesAreReportedOrHarmless) {
  const unsigned seed = 5;
  std::printf("[ flips ] seed %u\n", seed);
  std::mt19937 rng(seed);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    Database db = key_def({FT_STRING, FT_LONG});
    Index* ix = create_index(dir.file("f.cix"), &db);
    ASSERT_NE(ix, nullptr);
    auto key = [&](int v) {
      char t[40];
      std::snprintf(t, sizeof t, "NAME %05d %.*s", v, v % 23, "PADDING PADDING PADDING");
      return Key().text(t).lng(v % 7);
    };
    for (int i = 0; i < 400; ++i) ASSERT_EQ(idx_insert(ix, key((i * 7919) % 5000).data(), i), 1);
    const std::uint32_t last = ix->tree->last_page;
    int flips = 1 + static_cast<int>(rng() % 12);
    for (int f = 0; f < flips; ++f) {
      auto n = static_cast<std::int32_t>(1 + rng() % last);
      std::uint8_t* p = cache_get_page(ix->tree->file, n);
      ASSERT_NE(p, nullptr);
      // Mostly the header and slots, where a flip changes counts, offsets
      // and links; sometimes key bytes.
      int at = rng() % 3 ? static_cast<int>(rng() % 200) : static_cast<int>(rng() % 1024);
      p[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      ASSERT_EQ(cache_put_page(ix->tree->file, p, 0), 1);
    }
    for (int i = 0; i < 150; ++i) {
      int v = static_cast<int>(rng() % 6000);
      std::int32_t rec;
      int fr = idx_find(ix, key(v).data(), &rec);
      EXPECT_TRUE(fr == -1 || fr == 2 || fr == 3 || fr == -3) << fr;
      int ir = idx_insert(ix, key(v).data(), 1000 + i);
      EXPECT_TRUE(ir == 1 || ir == -1) << ir;
    }
    EXPECT_EQ(cache_check(idx_cache()), CACHE_CHECK_OK);
    for (CacheBuffer* cb = idx_cache()->oldest; cb; cb = cb->next) ASSERT_EQ(cb->pin_count, 0);
    idx_check(ix, false, nullptr);
    idx_close(ix);
  }
}

}  // namespace
