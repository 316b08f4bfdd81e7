// Page cache tests: pins, reuse order and write-back, every buffer pinned,
// failed write-back during reuse, file page sizes against buffer sizes,
// closing with pinned pages, page transfers and the page size stamped into a
// new file, the lookup hash kept consistent with the use list under a long
// random mix of operations, the flush and close of one file among several
// in a cache (its writes in page order, in runs broken at holes and at the
// run limit, and only its buffers let go of), and a block's buffers: all
// used before any is reused, reuse after them going by every earlier use,
// and a big block faulted in ahead while used and while removed.
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "db/cache.h"
#include "db/db_io.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

// A cache file of pages of page_size bytes behind a 192-byte header; page n
// is filled with the byte n.
std::string make_file(const TempDir& dir, const char* name, int page_size, int pages) {
  std::string path = dir.file(name);
  Bytes b(192 + static_cast<std::size_t>(page_size) * pages, ' ');
  for (int n = 0; n < pages; ++n)
    std::fill(b.begin() + 192 + n * page_size, b.begin() + 192 + (n + 1) * page_size, static_cast<std::uint8_t>(n));
  zol::put_u16(b, 192, static_cast<std::uint16_t>(page_size));
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

std::set<std::int32_t>* failing_writes = nullptr;
int fail_some_writes(int, std::int32_t page, int writing) {
  return writing && failing_writes && failing_writes->count(page) ? 1 : 0;
}

struct CacheTest : ::testing::Test {
  TempDir dir;
  PageCache* cache = cache_create(1024, 4);
  std::string path = make_file(dir, "c.cix", 1024, 10);
  CacheFile* file = nullptr;
  void SetUp() override {
    ASSERT_NE(cache, nullptr);
    file = cache_open_file(path.c_str(), cache);
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override {
    cache_io_hook = nullptr;
    if (file) cache_close_file(file);
    cache_remove_buffers(cache, 1000);
    EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
  }
};

TEST_F(CacheTest, SamePageTwiceIsOneBufferPinnedTwice) {
  std::uint8_t* a = cache_get_page(file, 1);
  std::uint8_t* b = cache_get_page(file, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cache_buffer_of(a)->pin_count, 2);
  EXPECT_EQ(a[5], 1) << "page 1 read from its place";
  EXPECT_EQ(cache_release_page(file, a), 1);
  // Three more pages fill the other buffers; page 1 is still held once.
  std::uint8_t* held[3];
  for (int n = 2; n <= 4; ++n) ASSERT_NE(held[n - 2] = cache_get_page(file, n), nullptr);
  EXPECT_EQ(cache_get_page(file, 5), nullptr);
  EXPECT_EQ(cache_error, CACHE_ERR_ALL_PINNED);
  EXPECT_EQ(cache_release_page(file, b), 1);
  std::uint8_t* five = cache_get_page(file, 5);
  ASSERT_EQ(five, a) << "the only unpinned buffer is reused";
  EXPECT_EQ(five[0], 5);
  cache_release_page(file, five);
  for (std::uint8_t* p : held) cache_release_page(file, p);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
}

TEST_F(CacheTest, ReuseTakesLeastRecentlyUsedAndWritesItBack) {
  for (int n = 1; n <= 4; ++n) {
    std::uint8_t* p = cache_get_page(file, n);
    p[0] = static_cast<std::uint8_t>(0xA0 + n);
    ASSERT_EQ(cache_put_page(file, p, 0), 1);
    EXPECT_EQ(cache_buffer_of(p)->dirty, 1);
  }
  EXPECT_EQ(read_file(path)[192 + 1024], 1) << "nothing written yet";
  // Touch page 1 again: page 2 is now the oldest and goes first.
  cache_release_page(file, cache_get_page(file, 1));
  cache_release_page(file, cache_get_page(file, 6));
  Bytes f = read_file(path);
  EXPECT_EQ(f[192 + 2 * 1024], 0xA2);
  EXPECT_EQ(f[192 + 1 * 1024], 1);
  EXPECT_EQ(cache_flush_file(file), 1);
  f = read_file(path);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(f[192 + n * 1024], 0xA0 + n);
}

TEST_F(CacheTest, FailedWriteBackDuringReuseKeepsThePageAndTakesTheNext) {
  std::set<std::int32_t> bad{1};
  failing_writes = &bad;
  cache_io_hook = fail_some_writes;
  std::uint8_t* p1 = cache_get_page(file, 1);
  p1[0] = 0xEE;
  cache_put_page(file, p1, 0);
  for (int n = 2; n <= 4; ++n) cache_release_page(file, cache_get_page(file, n));
  std::uint8_t* p7 = cache_get_page(file, 7);
  ASSERT_NE(p7, nullptr);
  EXPECT_EQ(cache_error, CACHE_ERR_IO) << "the failed write-back is reported";
  EXPECT_NE(p7, p1);
  CacheBuffer* b1 = cache_buffer_of(p1);
  EXPECT_EQ(b1->dirty, 1);
  EXPECT_EQ(b1->page, 1);
  EXPECT_EQ(b1->owner, file->handle);
  cache_release_page(file, p7);
  // The page is found again with its change.
  std::uint8_t* again = cache_get_page(file, 1);
  EXPECT_EQ(again, p1);
  EXPECT_EQ(again[0], 0xEE);
  cache_release_page(file, again);
  EXPECT_EQ(cache_flush_file(file), -1);
  EXPECT_EQ(cache_error, CACHE_ERR_IO);
  cache_io_hook = nullptr;
  EXPECT_EQ(cache_flush_file(file), 1);
  EXPECT_EQ(read_file(path)[192 + 1024], 0xEE);
}

TEST_F(CacheTest, WriteNowFailureDropsThePinAndReports) {
  std::set<std::int32_t> bad{3};
  failing_writes = &bad;
  cache_io_hook = fail_some_writes;
  std::uint8_t* p = cache_get_page(file, 3);
  cache_release_page(file, cache_get_page(file, 4));
  EXPECT_EQ(cache_put_page(file, p, 1), -1);
  EXPECT_EQ(cache_error, CACHE_ERR_IO);
  EXPECT_EQ(cache_buffer_of(p)->pin_count, 0);
  // Only a page handed back successfully is touched: page 4 stays the most
  // recently used, so page 3 is reused before it.
  EXPECT_EQ(cache->newest->page, 4);
  EXPECT_NE(cache->newest, cache_buffer_of(p));
}

TEST_F(CacheTest, NewPageIsZeroFilledWithoutReading) {
  std::uint8_t* p = cache_new_page(file, 12);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(cache_buffer_of(p)->pin_count, 1);
  EXPECT_EQ(cache_put_page(file, p, 1), 1);
  EXPECT_EQ(read_file(path).size(), 192u + 13 * 1024);
}

TEST_F(CacheTest, ClosingWithAPinnedPageFailsButClosesTheFile) {
  std::uint8_t* pinned = cache_get_page(file, 2);
  std::uint8_t* other = cache_get_page(file, 3);
  cache_release_page(file, other);
  EXPECT_EQ(cache_close_file(file), -1);
  EXPECT_EQ(cache_error, CACHE_ERR_PINNED);
  EXPECT_EQ(cache_buffer_of(other)->owner, -1);
  // No buffer keeps the closed handle.
  EXPECT_EQ(cache_buffer_of(pinned)->owner, -1);
  EXPECT_EQ(cache_get_page(file, 2), nullptr);
  EXPECT_EQ(cache_error, CACHE_ERR_BAD_FILE);
  file = nullptr;
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
}

TEST(CacheFiles, PageSizeAgainstBufferSize) {
  TempDir dir;
  PageCache* cache = cache_create(1024, 4);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache_open_file(make_file(dir, "big.cix", 2048, 2).c_str(), cache), nullptr);
  EXPECT_EQ(cache_error, CACHE_ERR_PAGE_SIZE);
  EXPECT_EQ(cache_open_file(dir.file("missing.cix").c_str(), cache), nullptr);
  EXPECT_EQ(cache_error, CACHE_ERR_IO);

  // A file of 512-byte pages: write-now writes 512 bytes at 192 + n * 512.
  std::string path = make_file(dir, "small.cix", 512, 6);
  CacheFile* f = cache_open_file(path.c_str(), cache);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->page_size, 512);
  std::uint8_t* p = cache_get_page(f, 3);
  ASSERT_NE(p, nullptr);
  std::fill(p, p + 1024, 0x77);  // the whole buffer, beyond the page
  ASSERT_EQ(cache_put_page(f, p, 1), 1);
  Bytes b = read_file(path);
  ASSERT_EQ(b.size(), 192u + 6 * 512);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(b[192 + 3 * 512 + i], 0x77);
  EXPECT_EQ(b[192 + 4 * 512], 4) << "the next page is untouched";
  EXPECT_EQ(b[192 + 3 * 512 - 1], 2);
  EXPECT_EQ(cache_close_file(f), 1);
  EXPECT_EQ(cache_remove_buffers(cache, 4), 4);
}

TEST(CacheFiles, TransfersBeyondThirtyTwoBitOffsetsFail) {
  // Page offsets are 32-bit: a page that starts or ends past 4 GiB cannot be
  // placed, and wrapping its offset round would land on the pages at the
  // start of the file.
  TempDir dir;
  std::string path = make_file(dir, "w.cix", 1024, 3);
  const Bytes before = read_file(path);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct Case {
    std::int32_t page;
    unsigned size;
  };
  const Case cases[] = {
      {4194304, 1024},  // 192 + 2^22 * 1024 wraps round to byte 192, page 0
      {4194303, 1024},  // starts below 4 GiB, ends past it
      {-1, 1024},
      {2, 0x80000000u},
  };
  Bytes buf(1024, 0xEE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    if (c.size <= buf.size()) {
      EXPECT_EQ(file_write_page(fd, c.page, c.size, buf.data()), -1);
      EXPECT_EQ(file_read_page(fd, c.page, c.size, buf.data()), -1);
    } else {
      EXPECT_EQ(file_read_page(fd, c.page, c.size, buf.data()), -1);
    }
  }
  close(fd);
  EXPECT_EQ(read_file(path), before) << "no page of the file written";
}

TEST(CacheFiles, PageTransfersAtTheirOffset) {
  TempDir dir;
  std::string path = make_file(dir, "t.cix", 100, 5);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::uint8_t buf[100];
  ASSERT_EQ(file_read_page(fd, 3, 100, buf), 1);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(buf[99], 3);
  std::fill(buf, buf + 100, 0x55);
  ASSERT_EQ(file_write_page(fd, 2, 100, buf), 1);
  EXPECT_EQ(file_read_page(fd, 9, 100, buf), -1) << "short read past the end";
  close(fd);
  Bytes b = read_file(path);
  EXPECT_EQ(b[192 + 200], 0x55);
  EXPECT_EQ(b[192 + 299], 0x55);
  EXPECT_EQ(b[192 + 300], 3);
}

TEST(CacheFiles, PageSizeStampedBehindTheTextHeader) {
  TempDir dir;
  std::string path = make_file(dir, "s.cix", 100, 2);
  Bytes before = read_file(path);
  ASSERT_EQ(file_stamp_page_size(path.c_str(), 0x0400), 1);
  Bytes after = read_file(path);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[192], 0x00);
  EXPECT_EQ(after[193], 0x04);
  after[192] = before[192];
  after[193] = before[193];
  EXPECT_EQ(after, before) << "nothing but the two bytes written";
  EXPECT_EQ(file_stamp_page_size(dir.file("missing.cix").c_str(), 1024), -1);
}

TEST(CacheFiles, HashStaysConsistentUnderRandomUse) {
  // Two files in one large cache, random gets, puts, releases, new pages,
  // flushes and buffer removal; after every step the use list, the hash and
  // the pins agree, and a shadow copy of each page matches what the cache
  // gives back.
  const unsigned seed = 4242;
  std::printf("[ cache ] seed %u\n", seed);
  std::mt19937 rng(seed);
  TempDir dir;
  PageCache* cache = cache_create(256, 64);
  ASSERT_NE(cache, nullptr);
  CacheFile* files[2] = {cache_open_file(make_file(dir, "a.cix", 256, 200).c_str(), cache),
                         cache_open_file(make_file(dir, "b.cix", 256, 200).c_str(), cache)};
  ASSERT_NE(files[0], nullptr);
  ASSERT_NE(files[1], nullptr);
  std::vector<std::uint8_t> shadow[2];
  for (auto& s : shadow) {
    s.resize(200);
    for (int n = 0; n < 200; ++n) s[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(n);
  }
  for (int step = 0; step < 20000; ++step) {
    int fi = static_cast<int>(rng() % 2);
    int n = 1 + static_cast<int>(rng() % 199);
    std::uint8_t* p = cache_get_page(files[fi], n);
    ASSERT_NE(p, nullptr) << step;
    ASSERT_EQ(p[17], shadow[fi][static_cast<std::size_t>(n)]) << "step " << step << " page " << n;
    if (rng() % 3 == 0) {
      std::uint8_t v = static_cast<std::uint8_t>(rng());
      std::fill(p, p + 256, v);
      shadow[fi][static_cast<std::size_t>(n)] = v;
      ASSERT_EQ(cache_put_page(files[fi], p, static_cast<int>(rng() % 4 == 0)), 1);
    } else {
      cache_release_page(files[fi], p);
    }
    if (step % 997 == 0) cache_flush_file(files[fi]);
    if (step == 10000) {
      ASSERT_EQ(cache_remove_buffers(cache, 56), 56);
    }
    if (step % 101 == 0) {
      ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK) << step;
    }
  }
  for (CacheFile* f : files) ASSERT_EQ(cache_close_file(f), 1);
  for (int fi = 0; fi < 2; ++fi) {
    Bytes b = read_file(dir.file(fi ? "b.cix" : "a.cix"));
    for (int n = 1; n < 200; ++n) ASSERT_EQ(b[192 + n * 256 + 17], shadow[fi][static_cast<std::size_t>(n)]);
  }
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
  cache_remove_buffers(cache, 1000);
}

TEST(CacheFiles, PagesAboveTheDirectTableAreHeldThroughTheHash) {
  // Page numbers below CACHE_DIRECT_MAX are found by the file's direct
  // table, the ones above by the hash; both kinds in one file, reused,
  // taken over by cache_new_page and written back to their offsets.
  TempDir dir;
  PageCache* cache = cache_create(256, 6);
  ASSERT_NE(cache, nullptr);
  const std::string path = make_file(dir, "far.cix", 256, 8);
  CacheFile* f = cache_open_file(path.c_str(), cache);
  ASSERT_NE(f, nullptr);
  const std::int32_t pages[] = {3, static_cast<std::int32_t>(CACHE_DIRECT_MAX) - 1,
                                static_cast<std::int32_t>(CACHE_DIRECT_MAX),
                                static_cast<std::int32_t>(CACHE_DIRECT_MAX) + 7};
  for (int round = 0; round < 2; ++round) {
    for (std::int32_t n : pages) {
      std::uint8_t* p = cache_new_page(f, n);
      ASSERT_NE(p, nullptr) << n;
      std::fill(p, p + 256, static_cast<std::uint8_t>(n % 251 + round));
      ASSERT_EQ(cache_put_page(f, p, 0), 1);
      ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK) << n;
    }
    for (std::int32_t n : pages) {
      std::uint8_t* p = cache_get_page(f, n);
      ASSERT_NE(p, nullptr) << n;
      EXPECT_EQ(p[100], static_cast<std::uint8_t>(n % 251 + round)) << n;
      cache_release_page(f, p);
    }
    // Pages of the file's own make push the far ones out (written back).
    for (std::int32_t n = 1; n <= 6; ++n) {
      std::uint8_t* p = cache_get_page(f, n);
      ASSERT_NE(p, nullptr);
      cache_release_page(f, p);
    }
    ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  }
  ASSERT_EQ(cache_close_file(f), 1);
  std::FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  for (std::int32_t n : pages) {
    std::uint8_t byte = 0;
    ASSERT_EQ(std::fseek(in, 192L + static_cast<long>(n) * 256 + 100, SEEK_SET), 0);
    ASSERT_EQ(std::fread(&byte, 1, 1, in), 1u);
    EXPECT_EQ(byte, static_cast<std::uint8_t>(n % 251 + 1)) << n;
  }
  std::fclose(in);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
  cache_remove_buffers(cache, 100);
}

TEST(CacheFiles, BuffersAddedManyAtATimeServeLikeSingleOnes) {
  // More than 4 MiB of buffers at once come from one block; they hold pages,
  // write them back and go again in parts like buffers made one by one.
  TempDir dir;
  const int pages = 4300;
  std::string path = make_file(dir, "big.cix", 1024, pages);
  PageCache* cache = cache_create(1024, 4);
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(cache_add_buffers(cache, 4100), 4100);
  CacheFile* f = cache_open_file(path.c_str(), cache);
  ASSERT_NE(f, nullptr);
  auto mark = [](int n) { return static_cast<std::uint8_t>(n * 7 + 1); };
  for (int n = 1; n < pages; ++n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(p[1023], static_cast<std::uint8_t>(n)) << n;
    p[5] = mark(n);
    ASSERT_EQ(cache_put_page(f, p, 0), 1);
  }
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  // Every third page changed again: runs of one page and long runs.
  for (int n = 2; n < pages; n += 3) {
    if (n > 1000 && n < 2000) continue;
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    p[6] = mark(n + 1);
    ASSERT_EQ(cache_put_page(f, p, 0), 1);
  }
  ASSERT_EQ(cache_flush_file(f), 1);
  for (CacheBuffer* b = cache->oldest; b; b = b->next) ASSERT_EQ(b->dirty, 0) << b->page;
  {
    Bytes flushed = read_file(path);
    for (int n = 1; n < pages; ++n) {
      ASSERT_EQ(flushed[192 + n * 1024 + 5], mark(n)) << n;
      ASSERT_EQ(flushed[192 + n * 1024 + 1023], static_cast<std::uint8_t>(n)) << n;
      const bool again = n % 3 == 2 && !(n > 1000 && n < 2000);
      ASSERT_EQ(flushed[192 + n * 1024 + 6], again ? mark(n + 1) : static_cast<std::uint8_t>(n)) << n;
    }
  }
  ASSERT_EQ(cache_remove_buffers(cache, 4000), 4000);
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  for (int n = pages - 1; n >= 1; n -= 3) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(p[5], mark(n)) << n;
    ASSERT_EQ(cache_release_page(f, p), 1);
  }
  ASSERT_EQ(cache_close_file(f), 1);
  ASSERT_EQ(cache_remove_buffers(cache, 1000), 104);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
  Bytes b = read_file(path);
  for (int n = 1; n < pages; ++n) ASSERT_EQ(b[192 + n * 1024 + 5], mark(n)) << n;
}

std::vector<std::int32_t>* written_pages = nullptr;
int log_writes(int, std::int32_t page, unsigned) {
  if (written_pages) written_pages->push_back(page);
  return 0;
}
std::int32_t failing_read = -1;
int fail_one_read(int, std::int32_t page, int writing) { return !writing && page == failing_read ? 1 : 0; }

struct WriteLog {
  std::vector<std::int32_t> pages;
  WriteLog() {
    written_pages = &pages;
    cache_write_hook = log_writes;
  }
  ~WriteLog() {
    cache_write_hook = nullptr;
    written_pages = nullptr;
  }
};

TEST(CacheFiles, BlockBuffersAreAllUsedBeforeAnyIsReused) {
  // A block's buffers are handed out untouched, one by one: every one of
  // them serves a page before the least recently used page is written back,
  // a read that fails loses none, and reuse then goes by use as always.
  TempDir dir;
  const int count = 4100;  // over 4 MiB of buffers: one block
  std::string path = make_file(dir, "fresh.cix", 1024, count + 10);
  PageCache* cache = cache_create(1024, count);
  ASSERT_NE(cache, nullptr);
  CacheFile* f = cache_open_file(path.c_str(), cache);
  ASSERT_NE(f, nullptr);
  WriteLog log;
  cache_io_hook = fail_one_read;
  failing_read = 7;
  EXPECT_EQ(cache_get_page(f, 7), nullptr);
  EXPECT_EQ(cache_error, CACHE_ERR_IO);
  cache_io_hook = nullptr;
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  std::set<std::uint8_t*> held;
  for (int n = 1; n <= count; ++n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(p[100], static_cast<std::uint8_t>(n)) << n;
    held.insert(p);
    p[0] = 0xEE;
    ASSERT_EQ(cache_put_page(f, p, 0), 1);
  }
  EXPECT_EQ(held.size(), static_cast<std::size_t>(count));
  EXPECT_TRUE(log.pages.empty()) << "a page was written back while buffers were left";
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  std::uint8_t* p2 = cache_get_page(f, 2);
  ASSERT_NE(p2, nullptr);
  ASSERT_EQ(cache_release_page(f, p2), 1);
  for (int n = count + 1; n <= count + 3; ++n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(p[100], static_cast<std::uint8_t>(n)) << n;
    ASSERT_EQ(cache_release_page(f, p), 1);
  }
  EXPECT_EQ(log.pages, (std::vector<std::int32_t>{1, 3, 4}));
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  ASSERT_EQ(cache_close_file(f), 1);
  EXPECT_EQ(cache_remove_buffers(cache, count + 1), count);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
  Bytes b = read_file(path);
  for (int n = 1; n <= count; ++n) ASSERT_EQ(b[192 + n * 1024], 0xEE) << n;
}

TEST(CacheFiles, ReuseAfterTheBlockIsUsedUpGoesByEveryEarlierUse) {
  // A block's cache keeps only the use stamps while it has fresh buffers;
  // once they are used up, reuse must take pages exactly as if every use
  // had moved its buffer to the newest end. A model list of the pages in
  // the order of their last use (gets, puts and releases, pages used again
  // at random) predicts every write-back.
  TempDir dir;
  const int count = 4100;
  const int pages = count + 80;
  std::string path = make_file(dir, "order.cix", 1024, pages + 1);
  PageCache* cache = cache_create(1024, count);
  ASSERT_NE(cache, nullptr);
  CacheFile* f = cache_open_file(path.c_str(), cache);
  ASSERT_NE(f, nullptr);
  WriteLog log;
  std::mt19937 rng(11);
  std::vector<int> model;  // least recently used first
  auto use_again = [&](int n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    if (rng() % 2) ASSERT_EQ(cache_release_page(f, p), 1);
    else ASSERT_EQ(cache_put_page(f, p, 0), 1);
    model.erase(std::find(model.begin(), model.end(), n));
    model.push_back(n);
  };
  for (int n = 1; n <= count; ++n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    p[0] = 0xEE;
    ASSERT_EQ(cache_put_page(f, p, 0), 1);
    model.push_back(n);
    if (rng() % 3 == 0) use_again(model[rng() % model.size()]);
  }
  EXPECT_TRUE(log.pages.empty());
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  std::vector<std::int32_t> expected;
  for (int n = count + 1; n <= pages; ++n) {
    expected.push_back(model.front());  // dirty: written back as it goes
    model.erase(model.begin());
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(cache_release_page(f, p), 1);
    model.push_back(n);
    use_again(model[rng() % (model.size() / 2)]);
  }
  EXPECT_EQ(log.pages, expected);
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  ASSERT_EQ(cache_close_file(f), 1);
  EXPECT_EQ(cache_remove_buffers(cache, count), count);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
}

TEST(CacheFiles, BuffersAddedWhileBlockBuffersAreUnusedAreOlderStill) {
  // Buffers added to a cache whose block is partly unused, and buffers
  // removed from it: the unused ones of both blocks and the small ones go
  // before any used page is written back, which then goes oldest first.
  TempDir dir;
  const int count = 4100;
  std::string path = make_file(dir, "added.cix", 1024, 21);
  PageCache* cache = cache_create(1024, count);
  ASSERT_NE(cache, nullptr);
  CacheFile* f = cache_open_file(path.c_str(), cache);
  ASSERT_NE(f, nullptr);
  WriteLog log;
  for (int n = 1; n <= 10; ++n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    p[0] = 0xDD;
    ASSERT_EQ(cache_put_page(f, p, 0), 1);
  }
  ASSERT_EQ(cache_add_buffers(cache, 5), 5);
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  ASSERT_EQ(cache_add_buffers(cache, count), count);
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  // Pages 11 to 20 and the unused buffers: still no write-back.
  for (int n = 11; n <= 20; ++n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(cache_release_page(f, p), 1);
  }
  const int unused = 2 * count + 5 - 20;
  ASSERT_EQ(cache_remove_buffers(cache, unused), unused);
  EXPECT_TRUE(log.pages.empty());
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  ASSERT_EQ(cache_remove_buffers(cache, 2), 2);
  EXPECT_EQ(log.pages, (std::vector<std::int32_t>{1, 2}));
  for (int n = 1; n <= 20; ++n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(p[0], n <= 10 ? 0xDD : n) << n;
    ASSERT_EQ(cache_release_page(f, p), 1);
  }
  ASSERT_EQ(cache_close_file(f), 1);
  EXPECT_EQ(cache_remove_buffers(cache, 100), 18);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
}

TEST(CacheFiles, BigBlockFaultedInAheadWhileItsBuffersAreUsed) {
  // Every buffer of a block that a thread faults in ahead is used at once,
  // racing it: each keeps every byte written into it (the thread's writes
  // land only on pages no buffer handed out lies on).
  TempDir dir;
  std::string path = make_file(dir, "ahead.cix", 1024, 4);
  const int count = 20000;  // over 16 MiB
  PageCache* cache = cache_create(1024, count);
  ASSERT_NE(cache, nullptr);
  CacheFile* f = cache_open_file(path.c_str(), cache);
  ASSERT_NE(f, nullptr);
  auto mark = [](int n, int i) { return static_cast<std::uint8_t>(n * 31 + i * 7 + 1); };
  std::vector<std::uint8_t*> held;
  for (int n = 10; n < 10 + count; ++n) {
    std::uint8_t* p = cache_new_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    for (int i = 0; i < 1024; ++i) p[i] = mark(n, i);
    held.push_back(p);
  }
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  for (int n = 10; n < 10 + count; ++n) {
    std::uint8_t* p = held[static_cast<std::size_t>(n - 10)];
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(p[i], mark(n, i)) << n << " " << i;
    ASSERT_EQ(cache_release_page(f, p), 1);
  }
  ASSERT_EQ(cache_close_file(f), 1);
  EXPECT_EQ(cache_remove_buffers(cache, count), count);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
}

TEST(CacheFiles, BigBlockGoesWhileItIsStillBeingFaultedIn) {
  // A block big enough to be faulted in ahead by a thread of its own, used
  // and removed at once, again and again: the removal waits for the thread
  // and the block's memory is unmapped when it returns.
  TempDir dir;
  std::string path = make_file(dir, "big.cix", 1024, 4);
  const int count = 60000;  // about 64 MiB
  for (int round = 0; round < 6; ++round) {
    PageCache* cache = cache_create(1024, count);
    ASSERT_NE(cache, nullptr);
    CacheFile* f = cache_open_file(path.c_str(), cache);
    ASSERT_NE(f, nullptr);
    std::uint8_t* p = cache_get_page(f, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[1], 3);
    const auto page = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095};
    ASSERT_EQ(cache_release_page(f, p), 1);
    ASSERT_EQ(cache_close_file(f), 1);
    EXPECT_EQ(cache_remove_buffers(cache, count), count);
    EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
    errno = 0;
    EXPECT_EQ(msync(reinterpret_cast<void*>(page), 4096, MS_ASYNC), -1) << "the block is still mapped";
    EXPECT_EQ(errno, ENOMEM);
  }
}

// The thread that receives a signal sent to the process, or 0 while none
// has taken it.
volatile sig_atomic_t g_signal_thread = 0;

TEST(CacheFiles, FaultAheadThreadTakesNoSignals) {
  // A signal sent to the process goes to a thread that does not hold it
  // off. With the program's own thread holding SIGUSR1 off, the signal must
  // wait for it rather than run its handler on the fault-ahead thread: the
  // program's handlers (and the signals it holds off around renames) expect
  // to run on its own threads.
  TempDir dir;
  std::string path = make_file(dir, "signal.cix", 1024, 4);
  PageCache* cache = cache_create(1024, 60000);  // a block with its thread
  ASSERT_NE(cache, nullptr);
  CacheFile* f = cache_open_file(path.c_str(), cache);
  ASSERT_NE(f, nullptr);
  std::uint8_t* p = cache_get_page(f, 3);  // the thread starts its work
  ASSERT_NE(p, nullptr);
  struct sigaction act {}, old{};
  act.sa_handler = [](int) { g_signal_thread = static_cast<sig_atomic_t>(syscall(SYS_gettid)); };
  sigemptyset(&act.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
  g_signal_thread = 0;
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  usleep(100 * 1000);
  EXPECT_EQ(g_signal_thread, 0) << "the signal ran on another thread";
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);  // delivered here now
  EXPECT_EQ(g_signal_thread, static_cast<sig_atomic_t>(syscall(SYS_gettid)));
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_EQ(cache_release_page(f, p), 1);
  ASSERT_EQ(cache_close_file(f), 1);
  EXPECT_EQ(cache_remove_buffers(cache, 60000), 60000);
}

TEST_F(CacheTest, FlushThatCannotWriteKeepsEveryPageDirty) {
  // Consecutive dirty pages on a handle that cannot be written: the flush
  // fails, every page stays dirty, and a later flush writes them all.
  for (int n = 1; n <= 4; ++n) {
    std::uint8_t* p = cache_get_page(file, n);
    ASSERT_NE(p, nullptr);
    p[0] = static_cast<std::uint8_t>(0xA0 + n);
    ASSERT_EQ(cache_put_page(file, p, 0), 1);
  }
  int saved = dup(file->handle);
  int ro = open(path.c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  ASSERT_GE(dup2(ro, file->handle), 0);
  close(ro);
  EXPECT_EQ(cache_flush_file(file), -1);
  EXPECT_EQ(cache_error, CACHE_ERR_IO);
  int dirty = 0;
  for (CacheBuffer* b = cache->oldest; b; b = b->next) dirty += b->dirty;
  EXPECT_EQ(dirty, 4);
  ASSERT_GE(dup2(saved, file->handle), 0);
  close(saved);
  EXPECT_EQ(cache_flush_file(file), 1);
  Bytes b = read_file(path);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(b[192 + n * 1024], 0xA0 + n) << n;
}

}  // namespace

// Pages missing from the cache are copied from a mapping of the file: pages
// the cache wrote after the mapping was made, first inside it and then far
// past it (the file outgrows the mapping), read back with their new bytes,
// and a page past the end still fails as a failed read.
TEST_F(CacheTest, PagesReadBackAfterTheFileGrowsPastItsMapping) {
  auto fill = [&](std::int32_t page, std::uint8_t* data) {
    for (int i = 0; i < 1024; i += 4) zol::put_u32(std::span<std::uint8_t>(data, 1024), static_cast<std::size_t>(i), static_cast<std::uint32_t>(page * 7919 + i));
  };
  std::uint8_t* d = cache_get_page(file, 3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[100], 3);
  std::fill(d, d + 1024, 0xA5);
  ASSERT_EQ(cache_put_page(file, d, 1), 1);
  // 3000 pages of 1 KiB: the file goes from 10 KiB to about 3 MiB.
  for (std::int32_t page = 10; page < 3000; ++page) {
    d = cache_new_page(file, page);
    ASSERT_NE(d, nullptr) << page;
    fill(page, d);
    ASSERT_EQ(cache_put_page(file, d, 0), 1);
  }
  for (std::int32_t page : {3, 5, 10, 900, 1500, 2999, 11}) {
    d = cache_get_page(file, page);
    ASSERT_NE(d, nullptr) << page;
    std::uint8_t want[1024];
    if (page == 3) std::fill(want, want + 1024, 0xA5);
    else if (page < 10) std::fill(want, want + 1024, static_cast<std::uint8_t>(page));
    else fill(page, want);
    EXPECT_EQ(std::memcmp(d, want, 1024), 0) << page;
    ASSERT_EQ(cache_release_page(file, d), 1);
  }
  EXPECT_EQ(cache_get_page(file, 3000), nullptr);
  EXPECT_EQ(cache_error, CACHE_ERR_IO);
}

namespace {

// The writes that reached the files, as (handle, first page, pages) for
// 256-byte pages behind the 192-byte header.
struct PageWrite {
  int fd;
  std::int32_t page;
  int pages;
  bool operator==(const PageWrite&) const = default;
};
std::vector<PageWrite>* page_writes = nullptr;
void note_write(DbioEvent event, int fd, off_t offset, std::size_t n, const char*, const char*) {
  if (event != DBIO_WRITE || !page_writes) return;
  page_writes->push_back({fd, static_cast<std::int32_t>((offset - 192) / 256), static_cast<int>(n / 256)});
}

// Byte 7 of a page of 256-byte pages (the mark change puts there), read
// alone: a file with the far page is a quarter of a gigabyte long.
int mark_of(const std::string& path, std::int32_t page) {
  const int fd = open(path.c_str(), O_RDONLY);
  std::uint8_t byte = 0;
  const ssize_t n = pread(fd, &byte, 1, 192 + static_cast<off_t>(page) * 256 + 7);
  close(fd);
  return n == 1 ? byte : -1;
}

std::set<std::int32_t>* refused_pages = nullptr;
int refuse_some_pages(int, std::int32_t page, unsigned) {
  return refused_pages && refused_pages->count(page) ? 1 : 0;
}

// Two files of 256-byte pages in one cache of 400 buffers; page n of either
// file is filled with the byte n at first.
struct TwoFiles : ::testing::Test {
  TempDir dir;
  PageCache* cache = cache_create(256, 400);
  std::string path_a = make_file(dir, "a.cix", 256, 320);
  std::string path_b = make_file(dir, "b.cix", 256, 20);
  CacheFile* a = nullptr;
  CacheFile* b = nullptr;
  std::vector<PageWrite> writes;
  void SetUp() override {
    ASSERT_NE(cache, nullptr);
    a = cache_open_file(path_a.c_str(), cache);
    b = cache_open_file(path_b.c_str(), cache);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
  }
  void TearDown() override {
    dbio_trace = nullptr;
    page_writes = nullptr;
    cache_write_hook = nullptr;
    refused_pages = nullptr;
    if (a) cache_close_file(a);
    if (b) cache_close_file(b);
    EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
    cache_remove_buffers(cache, 1000);
  }
  // Changes the pages (marked with mark) in the order given.
  void change(CacheFile* f, const std::vector<std::int32_t>& pages, std::uint8_t mark) {
    for (std::int32_t n : pages) {
      std::uint8_t* p = n < 320 ? cache_get_page(f, n) : cache_new_page(f, n);
      ASSERT_NE(p, nullptr) << n;
      p[7] = mark;
      ASSERT_EQ(cache_put_page(f, p, 0), 1);
    }
  }
  void hold(CacheFile* f, std::int32_t n) {
    std::uint8_t* p = cache_get_page(f, n);
    ASSERT_NE(p, nullptr) << n;
    ASSERT_EQ(cache_release_page(f, p), 1);
  }
  void record() {
    page_writes = &writes;
    dbio_trace = note_write;
  }
  // Buffers that hold a page of the file handle.
  int held_by(int handle) const {
    int n = 0;
    for (const CacheBuffer* x = cache->oldest; x; x = x->next) n += x->owner == handle;
    return n;
  }
  int dirty_of(int handle) const {
    int n = 0;
    for (const CacheBuffer* x = cache->oldest; x; x = x->next) n += x->owner == handle && x->dirty;
    return n;
  }
};

const std::int32_t FAR = static_cast<std::int32_t>(CACHE_DIRECT_MAX) + 3;

// Pages 1..300 and a few more, changed in a scrambled order (the use list's
// order is not the page order), with held clean pages and pages not held
// between them, and one page far above the direct table.
std::vector<std::int32_t> scrambled_pages() {
  std::vector<std::int32_t> pages;
  for (std::int32_t n = 1; n <= 300; ++n) pages.push_back(n);
  pages.insert(pages.end(), {302, 304, 305, FAR});
  std::mt19937 rng(7);
  std::shuffle(pages.begin(), pages.end(), rng);
  return pages;
}

TEST_F(TwoFiles, FlushWritesOneFilesPagesInPageOrderRunByRun) {
  change(b, {3, 2}, 0xB0);
  change(a, scrambled_pages(), 0xA0);
  hold(a, 301);
  ASSERT_EQ(cache_check(cache), CACHE_CHECK_OK);
  record();
  ASSERT_EQ(cache_flush_file(a), 1);
  dbio_trace = nullptr;
  // A run stops at a page held clean (301), at a page not held (303), at
  // 256 pages, and before the far page.
  const std::vector<PageWrite> want{{a->handle, 1, 256}, {a->handle, 257, 44}, {a->handle, 302, 1},
                                    {a->handle, 304, 2}, {a->handle, FAR, 1}};
  EXPECT_EQ(writes, want);
  EXPECT_EQ(dirty_of(a->handle), 0);
  EXPECT_EQ(dirty_of(b->handle), 2) << "the other file's pages stay changed";
  for (std::int32_t n = 1; n < 320; ++n) {
    const bool changed = n <= 300 || n == 302 || n == 304 || n == 305;
    ASSERT_EQ(mark_of(path_a, n), changed ? 0xA0 : n % 256) << n;
  }
  EXPECT_EQ(mark_of(path_a, FAR), 0xA0);
  // Nothing is left to write.
  writes.clear();
  record();
  ASSERT_EQ(cache_flush_file(a), 1);
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
}

TEST_F(TwoFiles, CloseWritesAndLetsGoOfOnlyItsFile) {
  change(b, {5, 4, 6}, 0xB0);
  change(a, scrambled_pages(), 0xA0);
  hold(a, 301);
  hold(b, 9);
  // A page of the closing file still pinned: written, let go of, reported.
  std::uint8_t* pinned = cache_get_page(a, 150);
  ASSERT_NE(pinned, nullptr);
  const int handle_a = a->handle;
  const int held_b = held_by(b->handle);
  record();
  EXPECT_EQ(cache_close_file(a), -1);
  EXPECT_EQ(cache_error, CACHE_ERR_PINNED);
  a = nullptr;
  dbio_trace = nullptr;
  const std::vector<PageWrite> want{{handle_a, 1, 256}, {handle_a, 257, 44}, {handle_a, 302, 1},
                                    {handle_a, 304, 2}, {handle_a, FAR, 1}};
  EXPECT_EQ(writes, want);
  EXPECT_EQ(held_by(handle_a), 0);
  for (const CacheBuffer* x = cache->oldest; x; x = x->next) {
    if (x->owner != -1) continue;
    EXPECT_EQ(x->pin_count, 0);
    EXPECT_EQ(x->file, nullptr);
  }
  EXPECT_EQ(held_by(b->handle), held_b);
  EXPECT_EQ(dirty_of(b->handle), 3);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
  // The freed buffers serve the other file; its close writes its pages.
  for (std::int32_t n = 10; n < 20; ++n) hold(b, n);
  ASSERT_EQ(cache_close_file(b), 1);
  b = nullptr;
  for (std::int32_t n = 1; n < 20; ++n) EXPECT_EQ(mark_of(path_b, n), n >= 4 && n <= 6 ? 0xB0 : n) << n;
  for (std::int32_t n : {1, 150, 300, 305, FAR}) EXPECT_EQ(mark_of(path_a, n), 0xA0) << n;
  EXPECT_EQ(mark_of(path_a, 303), 303 % 256);
}

TEST_F(TwoFiles, CloseWithARefusedWriteWritesTheRestAndFails) {
  // The write of page 3 is refused: its run (2..5) is not written whole,
  // so its pages go one at a time and only page 3 is missing; the pages of
  // the runs before and after it are written as runs.
  change(b, {2}, 0xB0);
  change(a, {9, 5, 3, 2, 4, 7, 8}, 0xA0);
  std::set<std::int32_t> refused{3};
  refused_pages = &refused;
  cache_write_hook = refuse_some_pages;
  const int handle_a = a->handle;
  record();
  EXPECT_EQ(cache_close_file(a), -1);
  EXPECT_EQ(cache_error, CACHE_ERR_IO);
  a = nullptr;
  cache_write_hook = nullptr;
  dbio_trace = nullptr;
  // The single pages in the order the use list holds them.
  const std::vector<PageWrite> want{{handle_a, 7, 3}, {handle_a, 5, 1}, {handle_a, 2, 1}, {handle_a, 4, 1}};
  EXPECT_EQ(writes, want);
  EXPECT_EQ(held_by(handle_a), 0);
  EXPECT_EQ(dirty_of(b->handle), 1);
  EXPECT_EQ(cache_check(cache), CACHE_CHECK_OK);
  for (std::int32_t n = 1; n < 12; ++n) {
    const bool written = n == 2 || n == 4 || n == 5 || n == 7 || n == 8 || n == 9;
    EXPECT_EQ(mark_of(path_a, n), written ? 0xA0 : n) << n;
  }
}

}  // namespace
