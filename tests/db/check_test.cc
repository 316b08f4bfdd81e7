// Tree checker and bad-page tests: chosen bytes of a sound tree are changed
// in the cache and the checker must name the broken rule with its page and
// slot; the index operations must report corrupt pages instead of following
// them; and the index file must come out byte for byte the same whatever the
// size of the cache.
#include <cstdio>
#include <random>

#include "base/bytes.h"
#include "db/cache.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

// The destructor body runs before the members are destroyed, so the index is closed while db and
// the directory still exist.
struct Built {
  TempDir dir;
  Database db = key_def({FT_STRING, FT_LONG});
  std::string path = dir.file("c.cix");
  Index* ix = nullptr;
  Built() {
    ix = create_index(path, &db);
    EXPECT_NE(ix, nullptr);
    for (int i = 0; i < 800; ++i) {
      char t[16];
      // 337 and 800 have no common factor, so the texts run through all 800 numbers once each in
      // scattered order: K00000, K00337, K00674, K00211 and so on.
      std::snprintf(t, sizeof t, "K%05d", (i * 337) % 800);
      EXPECT_EQ(idx_insert(ix, Key().text(t).lng(i % 3).data(), i), 1);
    }
    // The corruptions below need a root with separators and child links, and a first leaf with a
    // right neighbour.
    EXPECT_GE(ix->tree->height, 2);
    EXPECT_EQ(idx_flush(ix), 1);
  }
  ~Built() {
    // The result is not checked, because many tests leave a damaged tree behind.
    if (ix) idx_close(ix);
  }
  // Changes page n in the cache, bypassing every check.
  template <typename Fn>
  void poke(std::uint32_t n, Fn fn) {
    std::uint8_t* p = cache_get_page(ix->tree->file, static_cast<std::int32_t>(n));
    // A failed ASSERT returns from poke only; the calling test goes on.
    ASSERT_NE(p, nullptr);
    fn(p);
    ASSERT_EQ(cache_put_page(ix->tree->file, p, 0), 1);
  }
  // Follows the right link of the first leaf. The link is copied out before the release, since p
  // must not be used after it.
  std::uint32_t second_leaf() {
    std::uint8_t* p = cache_get_page(ix->tree->file, static_cast<std::int32_t>(ix->tree->first_leaf));
    std::uint32_t r = page_right(p);
    cache_release_page(ix->tree->file, p);
    return r;
  }
};

TEST(TreeChecker, SoundTreeAndItsStatistics) {
  Built b;
  IdxCheckResult r = expect_sound(b.ix, true);
  EXPECT_EQ(r.entries, 800u);
  // Page 0 is the header, so with no free pages the leaves and internal pages together account for
  // pages 1 to last_page.
  EXPECT_EQ(r.leaves + r.internals, b.ix->tree->last_page);
  EXPECT_EQ(r.free_pages, 0u);
}

TEST(TreeChecker, NamesTheFirstBrokenRule) {
  struct Case {
    const char* what;
    int rule;
    // -1 is expected where the damage concerns the page as a whole, 0 or more where one slot is to
    // blame.
    int slot;  // -2: any
    // Stores the page the checker should name, which is known only once the tree is built.
    void (*corrupt)(Built&, std::uint32_t* page);
  };
  const Case cases[] = {
      {"page 0 checksum", IDX_CHECK_HEADER_CHECKSUM, -1,
       [](Built& b, std::uint32_t* pg) {
         *pg = 0;
         std::uint8_t* p = cache_get_page(b.ix->tree->file, 0);
         // Flipping a bit changes the byte whatever its value was.
         p[24] ^= 1;
         cache_put_page(b.ix->tree->file, p, 0);
       }},
      {"count beyond the page", IDX_CHECK_PAGE_FORMAT, -1,
       [](Built& b, std::uint32_t* pg) {
         *pg = b.ix->tree->first_leaf;
         // A page has 1024 bytes, and 500 slots, each with an offset, a length and a record
         // number, cannot fit.
         b.poke(*pg, [](std::uint8_t* p) { page_set_count(p, 500); });
       }},
      {"dirty free space", IDX_CHECK_PAGE_FORMAT, -1,
       [](Built& b, std::uint32_t* pg) {
         *pg = b.ix->tree->first_leaf;
         // This is the last byte of the gap between the slots and the keys, which must be zero.
         b.poke(*pg, [](std::uint8_t* p) { p[page_key_start(p) - 1] = 9; });
       }},
      {"key not back to back", IDX_CHECK_KEY_PACKING, 1,
       [](Built& b, std::uint32_t* pg) {
         *pg = b.ix->tree->first_leaf;
         b.poke(*pg, [](std::uint8_t* p) { slot_set_key_offset(p, 1, slot_key_offset(p, 1) + 1); });
       }},
      {"order within a leaf", IDX_CHECK_ORDER_IN_PAGE, 1,
       [](Built& b, std::uint32_t* pg) {
         *pg = b.ix->tree->first_leaf;
         // 'A' sorts below the 'K' that starts every text, so slot 1 now comes before slot 0.
         b.poke(*pg, [](std::uint8_t* p) { slot_key(p, 1)[1] = 'A'; });
       }},
      {"equal neighbours not sharing", IDX_CHECK_SHARED_KEY, 1,
       [](Built& b, std::uint32_t* pg) {
         *pg = b.ix->tree->first_leaf;
         // Slot 1's stored key becomes a second copy of slot 0's (same length).
         b.poke(*pg, [](std::uint8_t* p) {
           // Slot 0 is K00000 with record 0, the lowest, so the two slots remain in order and only
           // the sharing rule is broken.
           std::memcpy(slot_key(p, 1), slot_key(p, 0), static_cast<std::size_t>(slot_key_length(p, 0)));
         });
       }},
      {"order across leaves", IDX_CHECK_ORDER_ACROSS, 0,
       [](Built& b, std::uint32_t* pg) {
         *pg = b.second_leaf();
         // Making the first key smaller keeps the order inside this leaf, but puts it before the
         // last key of the leaf to its left.
         b.poke(*pg, [](std::uint8_t* p) { slot_key(p, 0)[1] = 'A'; });
       }},
      {"sibling link", IDX_CHECK_SIBLINGS, -1,
       [](Built& b, std::uint32_t* pg) {
         *pg = b.ix->tree->first_leaf;
         b.poke(*pg, [](std::uint8_t* p) { page_set_right(p, page_right(p) + 1); });
       }},
      {"separator", IDX_CHECK_SEPARATOR, 0,
       [](Built& b, std::uint32_t* pg) {
         *pg = b.ix->tree->root;
         // The records run from 0 to 799, so the raised number matches no entry. The key bytes
         // stay right, which shows that the checker compares the record too.
         b.poke(*pg, [](std::uint8_t* p) { slot_set_record(p, 0, slot_record(p, 0) + 1000); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each case keeps one corruption from hiding another.
    Built b;
    std::uint32_t page = 0;
    c.corrupt(b, &page);
    IdxCheckResult r{};
    EXPECT_EQ(idx_check(b.ix, false, &r), c.rule) << r.message;
    EXPECT_EQ(r.page, page);
    if (c.slot != -2) {
      EXPECT_EQ(r.slot, c.slot);
    }
  }
}

TEST(TreeChecker, HeaderAndFreeListRules) {
  {
    Built b;
    // Only the field in memory changes. Without the flag the checker gets as far as the leaf
    // chain; with it, the mismatch with the stored header is reported first.
    ++b.ix->tree->first_leaf;
    EXPECT_EQ(idx_check(b.ix, false, nullptr), IDX_CHECK_FIRST_LAST_LEAF);
    EXPECT_EQ(idx_check(b.ix, true, nullptr), IDX_CHECK_HEADER_STALE);
    // Restored before Built closes the index, as is free_head below.
    --b.ix->tree->first_leaf;
  }
  {
    Built b;
    // A page in use by the tree may not be on the free list as well.
    b.ix->tree->free_head = b.ix->tree->root;
    IdxCheckResult r{};
    EXPECT_EQ(idx_check(b.ix, false, &r), IDX_CHECK_FREE_LIST);
    EXPECT_EQ(r.page, b.ix->tree->root);
    b.ix->tree->free_head = 0;
  }
  {
    Built b;
    std::uint32_t n;
    std::uint8_t* p = page_alloc(b.ix, &n);
    ASSERT_NE(p, nullptr);
    // The page gets a valid format, but no parent links to it and it is not on the free list.
    page_init_internal(p, b.ix->tree->root, 0, 0, 1024);
    idx_put_page(b.ix, p, 0);
    IdxCheckResult r{};
    EXPECT_EQ(idx_check(b.ix, false, &r), IDX_CHECK_UNREACHED);
    EXPECT_EQ(r.page, n);
    // Freed, it is on the free list and the next allocation takes it again.
    p = idx_get_page(b.ix, n, 0);
    // page_free does not give up the buffer; the caller still has to put the page back.
    ASSERT_EQ(page_free(b.ix, n, p), 1);
    idx_put_page(b.ix, p, 0);
    EXPECT_EQ(b.ix->tree->free_head, n);
    EXPECT_EQ(expect_sound(b.ix).free_pages, 1u);
    std::uint32_t again;
    p = page_alloc(b.ix, &again);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(again, n);
    // 0 ends the list, as page 0 is the header and can never be free.
    EXPECT_EQ(b.ix->tree->free_head, 0u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(p[i], 0) << "a reused page starts zero-filled";
    page_init_internal(p, b.ix->tree->root, 0, 0, 1024);
    page_free(b.ix, again, p);
    idx_put_page(b.ix, p, 0);
  }
}

TEST(BadPages, ReportedNotFollowed) {
  struct Case {
    const char* what;
    void (*corrupt)(Built&);
  };
  const Case cases[] = {
      {"leaf count", [](Built& b) { b.poke(b.ix->tree->first_leaf, [](std::uint8_t* p) { page_set_count(p, 30000); }); }},
      {"negative leaf count", [](Built& b) { b.poke(b.ix->tree->first_leaf, [](std::uint8_t* p) { page_set_count(p, -7); }); }},
      {"key past the page end",
       [](Built& b) { b.poke(b.ix->tree->first_leaf, [](std::uint8_t* p) { slot_set_key_length(p, 0, 2000); }); }},
      {"key area start", [](Built& b) { b.poke(b.ix->tree->first_leaf, [](std::uint8_t* p) { page_set_key_start(p, 3); }); }},
      {"child outside the file",
       [](Built& b) {
         b.poke(b.ix->tree->root, [](std::uint8_t* p) {
           // Child 0 and every slot's child are changed, so each descent meets a bad link
           // whichever way it turns.
           page_set_child0(p, 99999);
           for (int i = 0; i < page_count(p); ++i) slot_set_child(p, i, 99999);
         });
       }},
      {"child cycle",
       [](Built& b) {
         std::uint32_t root = b.ix->tree->root;
         b.poke(root, [root](std::uint8_t* p) {
           // Every link leads back to the root, so a descent that simply followed links would
           // never reach a leaf.
           page_set_child0(p, root);
           for (int i = 0; i < page_count(p); ++i) slot_set_child(p, i, root);
         });
       }},
      {"free page in the tree",
       [](Built& b) { b.poke(b.ix->tree->root, [](std::uint8_t* p) {
           page_set_child0(p, 0);
           for (int i = 0; i < page_count(p); ++i) slot_set_child(p, i, 0);
         }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Built b;
    c.corrupt(b);
    std::int32_t rec;
    // Every leaf is reached by one of the probes.
    bool any_failed = false;
    for (int i = 0; i < 800; i += 40) {
      char t[16];
      std::snprintf(t, sizeof t, "K%05d", i);
      Key k = Key().text(t).lng(0);
      int f = idx_find(b.ix, k.data(), &rec);
      // Records from 5000 up are not in the tree yet, so an insert cannot collide with a stored
      // entry.
      int ins = idx_insert(b.ix, k.data(), 5000 + i);
      // Results other than -1 are allowed because damage to one leaf leaves probes into the others
      // working.
      EXPECT_TRUE(f == -1 || f == 2 || f == 3 || f == -3);
      EXPECT_TRUE(ins == 1 || ins == -1);
      if (f == -1 || ins == -1) any_failed = true;
    }
    EXPECT_TRUE(any_failed);
    EXPECT_NE(idx_check(b.ix, false, nullptr), 0);
    EXPECT_EQ(cache_check(idx_cache()), CACHE_CHECK_OK);
    // Nothing stays pinned after the failures.
    for (CacheBuffer* cb = idx_cache()->oldest; cb; cb = cb->next) EXPECT_EQ(cb->pin_count, 0);
  }
}

TEST(CacheSize, FileBytesDoNotDependOnIt) {
  // The same random load with 4, 5 and 2005 buffers.
  const unsigned seed = 777;
  std::printf("[ cache size ] seed %u\n", seed);
  auto load = [&](const std::string& path) {
    Database db = key_def({FT_STRING, FT_LONG});
    Index* ix = create_index(path, &db);
    EXPECT_NE(ix, nullptr);
    // Seeded anew in each call, so all three loads insert the same keys in the same order.
    std::mt19937 rng(seed);
    for (int i = 0; i < 6000; ++i) {
      // Lengths run from 0 to 23. About 250 of the 6000 texts are empty and share 50 numbers, so
      // equal keys with different records are certain to occur.
      std::string t(static_cast<std::size_t>(rng() % 24), 'A');
      for (char& ch : t) ch = static_cast<char>('A' + rng() % 6);
      EXPECT_EQ(idx_insert(ix, Key().text(t).lng(static_cast<std::int32_t>(rng() % 50)).data(), i), 1);
    }
    expect_sound(ix);
    // The file is read only after the close, when the changed pages have been written.
    EXPECT_EQ(idx_close(ix), 1);
    return read_file(path);
  };
  TempDir dir;
  // The layer's cache exists once idx_create ran; make sure of it first.
  Database db = key_def({FT_STRING});
  Index* first = create_index(dir.file("first.cix"), &db);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(idx_close(first), 1);
  PageCache* cache = idx_cache();
  // The later counts build on this: 5 - 1 = 4, 4 + 2001 = 2005, and 2005 - 2000 = 5 again for the
  // tests that follow.
  ASSERT_EQ(cache->buffer_count, 5);
  Bytes five = load(dir.file("five.cix"));
  ASSERT_EQ(cache_remove_buffers(cache, 1), 1);
  Bytes four = load(dir.file("four.cix"));
  ASSERT_EQ(cache_add_buffers(cache, 2001), 2001);
  Bytes many = load(dir.file("many.cix"));
  ASSERT_EQ(cache_remove_buffers(cache, 2000), 2000);
  // Over 50 pages against five buffers, so the small caches had to replace pages during the load.
  EXPECT_GT(five.size(), 192u + 50 * 1024);
  EXPECT_TRUE(four == five) << "4 buffers";
  EXPECT_TRUE(many == five) << "2005 buffers";
}

}  // namespace
