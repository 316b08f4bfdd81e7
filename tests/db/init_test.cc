// The layer set up by an explicit idx_init before the first idx_create: the
// count and size rules, and a tree built with the smallest cache (4 buffers)
// under keys of every length up to the limit, checked as it grows. Its own
// executable, because the layer's cache is made once per program.
#include <cstdio>
#include <random>

#include "db/cache.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

TEST(IdxInit, SmallestCacheCarriesLongKeys) {
  ASSERT_EQ(idx_init(2, 10), 1);  // below 4 buffers and below 26 bytes
  EXPECT_EQ(idx_last_op, IDX_OP_INIT);
  EXPECT_EQ(idx_buffer_size(), 1024);
  ASSERT_NE(idx_cache(), nullptr);
  EXPECT_EQ(idx_cache()->buffer_count, 4);
  EXPECT_EQ(idx_init(0, 0), -1);
  EXPECT_EQ(idx_error, IDX_ERR_INIT);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_INIT_DONE);

  const unsigned seed = 31337;
  std::printf("[ init ] seed %u\n", seed);
  std::mt19937 rng(seed);
  TempDir dir;
  Database db = key_def({FT_STRING, FT_LONG});
  Index* ix = create_index(dir.file("small.cix"), &db);
  ASSERT_NE(ix, nullptr) << idx_error << "/" << idx_error_detail;
  EXPECT_EQ(idx_cache()->buffer_count, 4) << "the implicit set-up does not replace it";
  for (int i = 0; i < 1500; ++i) {
    int len = static_cast<int>(rng() % 4 == 0 ? 900 + rng() % 89 : rng() % 40);
    std::string t(static_cast<std::size_t>(len), 'A');
    for (char& c : t) c = static_cast<char>('A' + rng() % 3);
    ASSERT_EQ(idx_insert(ix, Key().text(t).lng(static_cast<std::int32_t>(rng() % 5)).data(), i), 1)
        << "step " << i << " error " << idx_error << "/" << idx_error_detail;
    if (i % 150 == 149) {
      ASSERT_EQ(expect_sound(ix).rule, 0);
    }
  }
  EXPECT_EQ(expect_sound(ix).entries, 1500u);
  for (CacheBuffer* b = idx_cache()->oldest; b; b = b->next) EXPECT_EQ(b->pin_count, 0);
  EXPECT_EQ(idx_close(ix), 1);
}

}  // namespace
