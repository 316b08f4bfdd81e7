// Byte-level tests of the index file and of search: page 0 after set-up,
// file growth by whole pages, leaf and internal slot layouts, shared keys,
// the key length limit, duplicate entries, idx_find / idx_seek results and
// cursor positions kept across insertions and splits.
#include <cstdio>

#include "base/bytes.h"
#include "db/cache.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

// Page n starts at byte 192 + n * 1024, right behind the blanks that write_blank_header puts down;
// page 1, for example, covers bytes 1216 to 2239.
constexpr std::size_t kHeader = 192;
constexpr std::size_t kPage = 1024;

// Returns a view into file, not a copy, so the caller keeps the bytes in a named variable while it
// reads them. subspan does not check its range: the file must really hold page n.
std::span<const std::uint8_t> page_of(const Bytes& file, std::size_t n) {
  return std::span<const std::uint8_t>(file).subspan(kHeader + n * kPage, kPage);
}

// Each test gets its own directory, key definition and open index. TearDown runs before the
// members are destroyed, so the index is closed while its directory still exists.
struct IndexTest : ::testing::Test {
  TempDir dir;
  Database db = key_def({FT_STRING});
  std::string path = dir.file("t.cix");
  Index* ix = nullptr;
  void SetUp() override {
    ix = create_index(path, &db);
    ASSERT_NE(ix, nullptr);
  }
  // A test that closes the index itself sets ix to nullptr afterwards, or it would be closed a
  // second time here.
  void TearDown() override {
    if (ix) {
      EXPECT_EQ(idx_close(ix), 1);
    }
  }
  // Changed pages can still sit in the cache, so the flush has to come before the read for the
  // bytes to show the current tree.
  Bytes flushed() {
    EXPECT_EQ(idx_flush(ix), 1);
    return read_file(path);
  }
  // ASSERT_EQ leaves only this helper: after a refused insertion the test is marked as failed but
  // runs on.
  void insert(const Bytes& key, std::int32_t rec) { ASSERT_EQ(idx_insert(ix, key.data(), rec), 1) << rec; }
};

TEST_F(IndexTest, SetUpWritesPageZeroAndOnePage) {
  Bytes f = read_file(path);
  ASSERT_EQ(f.size(), kHeader + kPage);
  auto p0 = page_of(f, 0);
  EXPECT_EQ(zol::get_u16(p0, 0), 1024);
  std::uint16_t x = 0;
  // The check word at offset 24 is the XOR of the twelve 16-bit words at offsets 0 to 22.
  for (std::size_t off = 0; off <= 22; off += 2) x ^= zol::get_u16(p0, off);
  EXPECT_EQ(x, 1024);  // 1024 and eleven zero words
  EXPECT_EQ(zol::get_u16(p0, 24), x);
  // Bytes 0 and 1 hold the page size and bytes 24 and 25 the check word; the rest of a new page 0
  // is zero.
  for (std::size_t i = 2; i < kPage; ++i) {
    if (i < 24 || i >= 26) {
      ASSERT_EQ(p0[i], 0) << "byte " << i;
    }
  }
  EXPECT_EQ(std::string(f.begin(), f.begin() + 192), std::string(192, ' ')) << "text header untouched";
}

TEST_F(IndexTest, FirstInsertMakesRootLeafAndGrowsFileAtOnce) {
  Key k = Key().text("ABC");
  insert(k.b, 7);
  // The file grows at the allocation, before any flush.
  EXPECT_EQ(read_file(path).size(), kHeader + 2 * kPage);
  Bytes f = flushed();
  auto p0 = page_of(f, 0);
  EXPECT_EQ(zol::get_u32(p0, 2), 1u);   // root
  EXPECT_EQ(zol::get_u32(p0, 6), 1u);   // last page
  EXPECT_EQ(zol::get_u32(p0, 10), 1u);  // first leaf
  EXPECT_EQ(zol::get_u32(p0, 14), 1u);  // last leaf
  EXPECT_EQ(zol::get_u16(p0, 22), 1u);  // height
  std::uint16_t x = 0;
  for (std::size_t off = 0; off <= 22; off += 2) x ^= zol::get_u16(p0, off);
  EXPECT_EQ(zol::get_u16(p0, 24), x);

  auto p1 = page_of(f, 1);
  // Type byte, three letters and the terminating zero make 5 bytes, so the key lies at offset
  // 1019, against the end of the page.
  const std::size_t len = k.b.size();
  // An internal page has its first child's number here, as the root split test reads it; a leaf
  // holds all ones. The two zeros after it are the left and right links of a leaf without
  // neighbours.
  EXPECT_EQ(zol::get_u32(p1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(zol::get_u32(p1, 4), 0u);
  EXPECT_EQ(zol::get_u32(p1, 8), 0u);
  EXPECT_EQ(zol::get_i16(p1, 12), 1);
  EXPECT_EQ(zol::get_u16(p1, 14), kPage - len);
  EXPECT_EQ(zol::get_u16(p1, 16), kPage - len);  // slot 0: key offset
  EXPECT_EQ(zol::get_u16(p1, 18), len);          // key length
  EXPECT_EQ(zol::get_i32(p1, 20), 7);            // record
  EXPECT_TRUE(std::equal(k.b.begin(), k.b.end(), p1.begin() + static_cast<long>(kPage - len)));
  // The slots grow up from offset 16 and the keys down from the page end. With one 8-byte slot the
  // free space runs from 24 to 1018.
  for (std::size_t i = 24; i < kPage - len; ++i) ASSERT_EQ(p1[i], 0) << "free byte " << i;
}

TEST_F(IndexTest, EqualKeysShareOneStoredCopy) {
  // "AB" and "AB  " compare equal (trailing blanks ignored): the copy
  // already in the page is kept for both.
  Key ab = Key().text("AB"), ab_blanks = Key().text("AB  "), cd = Key().text("CD");
  insert(ab.b, 5);
  insert(cd.b, 1);
  insert(ab_blanks.b, 2);
  insert(ab.b, 9);
  Bytes f = flushed();
  auto p = page_of(f, 1);
  ASSERT_EQ(zol::get_i16(p, 12), 4);
  struct Slot {
    int off, len, rec;
  };
  std::vector<Slot> s;
  for (int i = 0; i < 4; ++i)
    s.push_back({zol::get_u16(p, 16 + 8 * i), zol::get_u16(p, 18 + 8 * i), zol::get_i32(p, 20 + 8 * i)});
  // Entries with equal keys are ordered by record number, so 5, 2, 9 under AB come out as 2, 5, 9,
  // and CD with record 1 follows because its key is greater.
  EXPECT_EQ(s[0].rec, 2);
  EXPECT_EQ(s[1].rec, 5);
  EXPECT_EQ(s[2].rec, 9);
  EXPECT_EQ(s[3].rec, 1);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(s[i].off, s[0].off);
    EXPECT_EQ(s[i].len, s[0].len);
  }
  EXPECT_EQ(s[0].len, static_cast<int>(ab.b.size()));
  EXPECT_TRUE(std::equal(ab.b.begin(), ab.b.end(), p.begin() + s[0].off)) << "the first copy is kept";
  // Stored keys lie in slot order, not in order of arrival: CD came after AB, yet it ends the page
  // at 1020 and the shared AB copy lies at 1016, where the key area begins.
  EXPECT_EQ(s[3].off, s[0].off + s[0].len);
  EXPECT_EQ(s[3].off + s[3].len, static_cast<int>(kPage));
  EXPECT_EQ(zol::get_u16(p, 14), s[0].off);
  expect_sound(ix, true);
}

TEST_F(IndexTest, SameKeyFillsALeafWithMoreEntries) {
  // Entries per first leaf when every key is the same against all distinct.
  auto first_leaf_count = [&](bool same) {
    TempDir d;
    Database kd = key_def({FT_STRING});
    Index* x = create_index(d.file("s.cix"), &kd);
    EXPECT_NE(x, nullptr);
    // The record number differs each time, so even the identical keys make distinct entries; 400
    // of them overflow one leaf in both runs.
    for (int i = 0; i < 400; ++i) {
      char t[32];
      // Both formats give 20 characters, hence 22 key bytes. Behind the 16-byte page header 1008
      // bytes remain: room for (1008 - 22) / 8 = 123 shared entries, but only 1008 / 30 = 33
      // distinct ones.
      std::snprintf(t, sizeof t, same ? "SAME KEY OF TWENTY C" : "KEY %016d", i);
      EXPECT_EQ(idx_insert(x, Key().text(t).data(), i), 1);
    }
    std::uint8_t* p = idx_get_page(x, x->tree->first_leaf, 0);
    int n = page_count(p);
    idx_release_page(x, p, 0);
    expect_sound(x);
    EXPECT_EQ(idx_close(x), 1);
    return n;
  };
  int same = first_leaf_count(true), distinct = first_leaf_count(false);
  // 8 bytes per shared entry against 8 + 22 per distinct one.
  EXPECT_GT(same, 3 * distinct);
}

TEST_F(IndexTest, RootSplitMakesNewRootAboveTheOldOne) {
  int i = 0;
  while (ix->tree->height < 2) insert(Key().text("KEY NUMBER " + std::to_string(1000 + i)).b, i), ++i;
  Bytes f = flushed();
  auto p0 = page_of(f, 0);
  std::uint32_t root = zol::get_u32(p0, 2);
  EXPECT_EQ(zol::get_u16(p0, 22), 2);
  EXPECT_EQ(root, 3u);  // pages 1 (old root) and 2 (its new sibling) come first
  auto r = page_of(f, root);
  EXPECT_EQ(zol::get_u32(r, 0), 1u) << "old root is the first child and keeps its number";
  // The count covers the slots only. The first child stands outside them at offset 0, so one slot
  // means two children.
  ASSERT_EQ(zol::get_i16(r, 12), 1);
  EXPECT_EQ(zol::get_u32(r, 24), 2u);  // internal slot 0: child at offset 8 of the slot
  // The separator is a copy of leaf 2's first entry.
  auto leaf2 = page_of(f, 2);
  int sep_off = zol::get_u16(r, 16), sep_len = zol::get_u16(r, 18);
  int k_off = zol::get_u16(leaf2, 16), k_len = zol::get_u16(leaf2, 18);
  EXPECT_EQ(sep_len, k_len);
  EXPECT_TRUE(std::equal(r.begin() + sep_off, r.begin() + sep_off + sep_len, leaf2.begin() + k_off));
  // The separator carries the record number as well as the key, since both together decide the
  // order of entries.
  EXPECT_EQ(zol::get_i32(r, 20), zol::get_i32(leaf2, 20));
  EXPECT_EQ(zol::get_u32(leaf2, 4), 1u);  // left link
  EXPECT_EQ(zol::get_u32(page_of(f, 1), 8), 2u);
  EXPECT_EQ(f.size(), kHeader + 4 * kPage);
  expect_sound(ix, true);
}

TEST_F(IndexTest, KeyLengthLimitIsBufferSizeLess28) {
  Key ok = Key().text(std::string(994, 'A'));   // 1 + 994 + 1 = 996
  Key big = Key().text(std::string(995, 'B'));  // 997
  ASSERT_EQ(ok.b.size(), 996u);
  insert(ok.b, 1);
  Bytes before = flushed();
  // A copy by value, so that the refused insertion can be compared with the tree as it was.
  IndexTree saved = *ix->tree;
  EXPECT_EQ(idx_insert(ix, big.data(), 2), -1);
  EXPECT_EQ(idx_last_op, IDX_OP_INSERT);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_KEY_LENGTH);
  EXPECT_EQ(ix->tree->root, saved.root);
  EXPECT_EQ(ix->tree->last_page, saved.last_page);
  EXPECT_EQ(flushed(), before) << "nothing changed";
  // A key without its terminating zero within the limit is refused the same way.
  Bytes unterminated(1200, 'C');
  unterminated[0] = FT_STRING;
  EXPECT_EQ(idx_insert(ix, unterminated.data(), 3), -1);
  EXPECT_EQ(flushed(), before);
}

TEST_F(IndexTest, DuplicateEntryRefusedEqualKeyAccepted) {
  Key k = Key().text("K");
  insert(k.b, 4);
  EXPECT_EQ(idx_insert(ix, k.data(), 4), -1);
  EXPECT_EQ(idx_error, IDX_ERR_PAGE_INSERT);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_DUPLICATE_ENTRY);
  insert(k.b, 1);
  auto e = leaf_entries(ix);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].second, 1);
  EXPECT_EQ(e[1].second, 4);
}

TEST_F(IndexTest, FindResults) {
  std::int32_t rec = -99;
  // The result is -3 when no entry is at or after the key, as in an empty tree; 2 means an equal
  // key was found and 3 that the cursor stands on the next greater one.
  EXPECT_EQ(idx_find(ix, Key().text("X").data(), &rec), -3);
  EXPECT_EQ(ix->cursor_state, -3);
  EXPECT_EQ(idx_last_op, IDX_OP_FIND);
  insert(Key().text("K").b, 7);
  insert(Key().text("K").b, 2);
  insert(Key().text("K").b, 5);
  insert(Key().text("M").b, 11);
  struct Case {
    const char* key;
    int result;
    std::int32_t record;
  };
  const Case cases[] = {{"K", 2, 2}, {"A", 3, 2}, {"L", 3, 11}, {"M", 2, 11}, {"N", -3, -99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Reset for each case, so that "N" shows that a search without a result leaves the record
    // number untouched.
    rec = -99;
    EXPECT_EQ(idx_find(ix, Key().text(c.key).data(), &rec), c.result);
    EXPECT_EQ(rec, c.record);
  }
  // The length 3 counts the type byte, the letter and the zero. With the record number given, the
  // seek reaches the middle one of the three K entries, where idx_find stops at the first.
  EXPECT_EQ(idx_seek(ix, Key().text("K").data(), 3, 5), 1);
  EXPECT_EQ(idx_cursor_record(ix, &rec), 1);
  EXPECT_EQ(rec, 5);
  EXPECT_EQ(idx_cursor_key_equal(ix, Key().text("K  ").data()), 1);
  EXPECT_EQ(idx_cursor_key_equal(ix, Key().text("KK").data()), 0);
}

TEST_F(IndexTest, SeekPastLastEntryOfALeafLandsOnItsRightSibling) {
  for (int i = 0; i < 200; ++i) {
    char t[16];
    // Even numbers leave gaps between neighbours: after K00064, for instance, the probe K000645
    // sorts before K00066.
    std::snprintf(t, sizeof t, "K%05d", 2 * i);
    insert(Key().text(t).b, i);
  }
  ASSERT_GE(ix->tree->height, 2);
  std::uint8_t* p = idx_get_page(ix, ix->tree->first_leaf, 0);
  // The + 1 skips the type byte, and the text ends at the key's zero. The string is a copy, taken
  // before the page is released.
  std::string last(reinterpret_cast<const char*>(slot_key(p, page_count(p) - 1)) + 1);
  std::uint32_t right = page_right(p);
  idx_release_page(ix, p, 0);
  Key between = Key().text(last + "5");  // above the leaf's last key, below the next leaf's first
  std::int32_t rec;
  EXPECT_EQ(idx_find(ix, between.data(), &rec), 3);
  // The probe is below the separator, which leads the search to the left leaf; no entry there is
  // great enough, so the cursor moves on to slot 0 of the next one.
  EXPECT_EQ(ix->cursor_page, static_cast<std::int32_t>(right));
  EXPECT_EQ(ix->cursor_slot, 0);
}

TEST_F(IndexTest, CursorAndMarkFollowTheirEntry) {
  // Cursor on (M, 500); mark on (M, 501). Entries go in before them until
  // the leaf splits several times.
  insert(Key().text("M").b, 500);
  insert(Key().text("M").b, 501);
  ASSERT_EQ(idx_seek(ix, Key().text("M").data(), 3, 500), 1);
  ix->mark_state = 1;
  ix->mark_page = ix->cursor_page;
  // Record 501 directly follows 500 under the same key, so its slot is one further on.
  ix->mark_slot = static_cast<std::int16_t>(ix->cursor_slot + 1);
  for (int i = 0; i < 300; ++i) {
    char t[24];
    // All these keys sort before M, so each insertion puts an entry in front of the two watched
    // ones.
    std::snprintf(t, sizeof t, "A%04d PADDING TEXT", i);
    insert(Key().text(t).b, i);
    std::int32_t rec = -1;
    ASSERT_EQ(idx_cursor_record(ix, &rec), 1);
    ASSERT_EQ(rec, 500) << "after " << i;
    std::uint8_t* p = idx_get_page(ix, static_cast<std::uint32_t>(ix->mark_page), 0);
    ASSERT_NE(p, nullptr);
    // Checked first, so that a stale slot number fails here and is not read beyond the page's
    // entries.
    ASSERT_LT(ix->mark_slot, page_count(p));
    EXPECT_EQ(slot_record(p, ix->mark_slot), 501) << "after " << i;
    idx_release_page(ix, p, 0);
  }
  EXPECT_GE(ix->tree->height, 2);
  expect_sound(ix);
}

TEST_F(IndexTest, CursorFollowsEntriesMovedIntoTheRightSibling) {
  // Descending inserts fill the first leaf from the front; when it is full,
  // its last entries move into the right sibling. A cursor on such an entry
  // goes along with it.
  auto key = [](int i) {
    char t[24];
    std::snprintf(t, sizeof t, "DESCENDING %08d", i);
    return Key().text(t);
  };
  const int n = 2000;
  int watched = -1;
  bool saw_move = false;
  for (int i = n - 1; i >= 0; --i) {
    insert(key(i).b, i);
    // By now 300 entries are in. An entry takes 8 + 21 = 29 bytes, at most 34 to a leaf, so the
    // tree already has several leaves.
    if (i == n - 300) {
      // Watch the last entry of the first leaf.
      std::uint8_t* p = idx_get_page(ix, ix->tree->first_leaf, 0);
      watched = slot_record(p, page_count(p) - 1);
      idx_release_page(ix, p, 0);
      // Every entry was inserted with its number i as the record, so the record read from the slot
      // is enough to rebuild its key.
      ASSERT_EQ(idx_seek(ix, key(watched).data(), static_cast<int>(key(watched).b.size()), watched), 1);
    }
    if (watched >= 0) {
      std::int32_t rec = -1;
      ASSERT_EQ(idx_cursor_record(ix, &rec), 1);
      ASSERT_EQ(rec, watched) << "after inserting " << i;
      if (ix->cursor_page != static_cast<std::int32_t>(ix->tree->first_leaf)) saw_move = true;
    }
  }
  // Without this the test would also pass if the watched entry had never changed its page.
  EXPECT_TRUE(saw_move) << "the watched entry left the first leaf";
  expect_sound(ix);
}

TEST_F(IndexTest, InvalidHandlesAreRefused) {
  Index bogus{};
  std::int32_t rec;
  EXPECT_EQ(idx_find(&bogus, Key().text("A").data(), &rec), -1);
  EXPECT_EQ(idx_error, IDX_ERR_INVALID);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_BAD_HANDLE);
  EXPECT_EQ(idx_insert(&bogus, Key().text("A").data(), 1), -1);
  EXPECT_EQ(idx_flush(&bogus), -1);
  EXPECT_EQ(idx_close(&bogus), -1);
  // SetUp has already created an index and with it the cache, so this call is refused.
  EXPECT_EQ(idx_init(5, 1024), -1) << "the cache exists already";
  EXPECT_EQ(idx_error, IDX_ERR_INIT);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_INIT_DONE);
  EXPECT_EQ(idx_buffer_size(), 1024);
  EXPECT_EQ(idx_last_op, IDX_OP_BUFFER_SIZE);
}

// The hook's nonzero return makes the transfer fail. Returning writing lets reads, where it is 0,
// go through.
int fail_all_writes(int, std::int32_t, int writing) { return writing; }

TEST_F(IndexTest, FailedFlushKeepsTheIndexOpenForAnotherTry) {
  // The 50 entries take 890 bytes with their slots and so fit in one leaf, which is why the end of
  // the test expects root 1 and 50 entries on page 1.
  for (int i = 0; i < 50; ++i) insert(Key().text("ENTRY " + std::to_string(i)).b, i);
  cache_io_hook = fail_all_writes;
  EXPECT_EQ(idx_flush(ix), -1);
  EXPECT_EQ(idx_last_op, IDX_OP_FLUSH);
  EXPECT_EQ(idx_error, IDX_ERR_FLUSH);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_FLUSH);
  // Closing has to write the changed pages too, so it fails like the flush and leaves the handle
  // valid.
  EXPECT_EQ(idx_close(ix), -1);
  EXPECT_EQ(idx_last_op, IDX_OP_CLOSE);
  // The hook is global: it must be cleared before the second close, and before any other test
  // writes.
  cache_io_hook = nullptr;
  std::int32_t rec;
  EXPECT_EQ(idx_find(ix, Key().text("ENTRY 7").data(), &rec), 2) << "still open";
  EXPECT_EQ(rec, 7);
  EXPECT_EQ(idx_close(ix), 1);
  ix = nullptr;
  Bytes f = read_file(path);
  auto p0 = page_of(f, 0);
  EXPECT_EQ(zol::get_u32(p0, 2), 1u) << "the header reached the file at last";
  EXPECT_EQ(zol::get_i16(page_of(f, 1), 12), 50);
}

// Needs no fixture: the directory does not exist, so opening the file fails. The null result
// carries no reason; that is read from the idx_ error variables.
TEST(IndexCreate, MissingFileFails) {
  Database db = key_def({FT_STRING});
  EXPECT_EQ(idx_create("/nonexistent/dir/x.cix", &db.key), nullptr);
  EXPECT_EQ(idx_last_op, IDX_OP_CREATE);
  EXPECT_EQ(idx_error, IDX_ERR_CREATE);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_OPEN);
}

}  // namespace
