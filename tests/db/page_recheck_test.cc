// A page is checked each time its bytes come from the file, not only the
// first time: the cache buffer that held it may keep no mark of an earlier
// check once the page left it. The page's bytes are damaged in the file
// while the tree is open, after the page was used, checked and written back;
// once the small cache has reused its buffer, reaching it must report the
// page as corrupt (detail 22).
#include <fcntl.h>
#include <unistd.h>

#include "db/cache.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

std::string name(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%05d", i);
  return b;
}

TEST(PageRecheck, DamageInTheFileIsFoundWhenThePageIsReadAgain) {
  TempDir dir;
  Database db = key_def({FT_STRING});
  std::string path = dir.file("r.cix");
  Index* ix = create_index(path, &db);
  ASSERT_NE(ix, nullptr);
  const int n = 400;
  for (int i = 0; i < n; ++i) ASSERT_EQ(idx_insert(ix, Key().text(name(i)).data(), i), 1) << i;
  ASSERT_GT(ix->tree->height, 1);
  const std::uint32_t leaf = ix->tree->first_leaf;
  std::int32_t rec;
  ASSERT_EQ(idx_find(ix, Key().text(name(0)).data(), &rec), 2) << "the leaf is used and checked";
  ASSERT_EQ(idx_flush(ix), 1);

  // The first leaf's count in the file: more slots than the page can hold.
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::uint8_t page[1024];
  const off_t at = 192 + static_cast<off_t>(leaf) * 1024;
  ASSERT_EQ(pread(fd, page, sizeof page, at), 1024);
  page_set_count(page, 500);
  ASSERT_EQ(pwrite(fd, page, sizeof page, at), 1024);
  close(fd);

  // Searches at the other end of the tree take every buffer over.
  for (int i = n / 4; i < n; i += 7) ASSERT_EQ(idx_find(ix, Key().text(name(i)).data(), &rec), 2) << i;
  for (CacheBuffer* b = idx_cache()->oldest; b; b = b->next)
    ASSERT_FALSE(b->owner != -1 && b->page == static_cast<std::int32_t>(leaf)) << "the leaf is still held";

  EXPECT_EQ(idx_find(ix, Key().text(name(1)).data(), &rec), -1);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_CORRUPT_PAGE);
  for (CacheBuffer* b = idx_cache()->oldest; b; b = b->next) EXPECT_EQ(b->pin_count, 0);
  // The layer closes; the damaged page is not written over by the close.
  idx_close(ix);
}

}  // namespace
