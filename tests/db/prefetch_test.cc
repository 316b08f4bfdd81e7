// Insertion after idx_prefetch: the leaves it keeps are used without the
// descent only where that is the leaf the descent reaches, so the index
// file comes out byte for byte as plain insertion makes it, also when the
// kept leaves are stale (pages split since) or were found for other keys
// behind the same pointers; the tree checker passes throughout.
#include <random>

#include "db/cache.h"
#include "db/db_read.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

constexpr int kGroup = 8;

// Keys with many equal ones (records then decide the order) and enough of
// them for splits, sibling moves and a tree of several levels.
std::vector<Bytes> make_keys(unsigned seed, int count) {
  std::mt19937 rng(seed);
  auto text = [&](int lo, int hi) {
    std::string s(static_cast<std::size_t>(std::uniform_int_distribution<int>(lo, hi)(rng)), 'A');
    for (char& c : s) c = "ABCD "[std::uniform_int_distribution<int>(0, 4)(rng)];
    return s;
  };
  std::vector<Bytes> keys;
  for (int i = 0; i < count; ++i) keys.push_back(Key().text(text(1, 3)).text(text(0, 24)).b);
  return keys;
}

enum class Plan { none, same_keys, other_keys };

// Inserts every key (record = its position) into a new index at path and
// closes it, with extra buffers added to the layer's cache meanwhile (with
// few, most pages are not held and the walk keeps few leaves). With a plan, idx_prefetch is given each group of keys first;
// with other_keys the buffers hold keys further on while the walk runs and
// get the keys to insert only afterwards, so the kept leaves belong to
// other keys.
void load(const std::string& path, const std::vector<Bytes>& keys, Plan plan, int extra) {
  if (idx_init(5, 1024) != 1 && !idx_cache()) FAIL() << "no cache";
  ASSERT_EQ(cache_add_buffers(idx_cache(), extra), extra);
  Database db = key_def({FT_STRING, FT_STRING});
  Index* ix = create_index(path, &db);
  ASSERT_NE(ix, nullptr);
  std::vector<Bytes> buffers(kGroup, Bytes(IDX_KEY_BUF, 0));
  const int n = static_cast<int>(keys.size());
  int kept = 0;
  for (int from = 0; from < n; from += kGroup) {
    const int m = std::min(kGroup, n - from);
    const std::uint8_t* ptrs[kGroup];
    int lengths[kGroup];
    for (int k = 0; k < m; ++k) {
      const Bytes& walked = keys[static_cast<std::size_t>(plan == Plan::other_keys ? (from + k + 997) % n : from + k)];
      std::copy(walked.begin(), walked.end(), buffers[static_cast<std::size_t>(k)].begin());
      ptrs[k] = buffers[static_cast<std::size_t>(k)].data();
      lengths[k] = static_cast<int>(walked.size());
    }
    if (plan != Plan::none) {
      idx_prefetch(ix, ptrs, lengths, m);
      for (int k = 0; k < ix->tree->plan_count; ++k) kept += ix->tree->plan_leaf[k] != 0;
    }
    for (int k = 0; k < m; ++k) {
      const Bytes& key = keys[static_cast<std::size_t>(from + k)];
      std::copy(key.begin(), key.end(), buffers[static_cast<std::size_t>(k)].begin());
      ASSERT_EQ(idx_insert(ix, ptrs[k], from + k), 1) << "key " << from + k << " error " << idx_error << "/"
                                                      << idx_error_detail;
    }
    if (from % (kGroup * 125) == 0 && expect_sound(ix).rule != 0) return;
  }
  expect_sound(ix);
  EXPECT_GE(ix->tree->height, 3);
  // The walk reached leaves for nearly every key once the tree had pages.
  if (plan != Plan::none && extra > 0) {
    EXPECT_GT(kept, n * 9 / 10);
  }
  ASSERT_EQ(idx_close(ix), 1);
  ASSERT_EQ(cache_remove_buffers(idx_cache(), extra), extra);
}

TEST(Prefetch, KeptLeavesGiveTheSameFileAsTheDescent) {
  const std::vector<Bytes> keys = make_keys(20261224u, 12000);
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(load(dir.file("plain.cix"), keys, Plan::none, 0));
  const Bytes plain = read_file(dir.file("plain.cix"));
  ASSERT_GT(plain.size(), 100u * 1024u);
  for (int extra : {0, 2000}) {
    SCOPED_TRACE(extra);
    ASSERT_NO_FATAL_FAILURE(load(dir.file("same.cix"), keys, Plan::same_keys, extra));
    ASSERT_NO_FATAL_FAILURE(load(dir.file("other.cix"), keys, Plan::other_keys, extra));
    EXPECT_TRUE(read_file(dir.file("same.cix")) == plain);
    EXPECT_TRUE(read_file(dir.file("other.cix")) == plain);
  }
}

TEST(Prefetch, AKeptLeafThatIsNotTheEntrysIsNotUsed) {
  // A kept leaf holding entries on both sides of the new one is the only
  // one used; any other leaf, however named, leaves the work to the descent.
  const std::vector<Bytes> keys = make_keys(7u, 3000);
  TempDir dir;
  Database db = key_def({FT_STRING, FT_STRING});
  Index* ix = create_index(dir.file("w.cix"), &db);
  ASSERT_NE(ix, nullptr);
  for (int i = 0; i < 2999; ++i) ASSERT_EQ(idx_insert(ix, keys[static_cast<std::size_t>(i)].data(), i), 1);
  const Bytes& last = keys[2999];
  IndexTree* t = ix->tree;
  ASSERT_NE(t->first_leaf, t->last_leaf);
  for (std::uint32_t wrong : {t->first_leaf, t->last_leaf, t->root, t->last_page + 1}) {
    t->plan_key[0] = last.data();
    t->plan_leaf[0] = wrong;
    t->plan_count = 1;
    t->plan_next = 0;
    ASSERT_EQ(idx_insert(ix, last.data(), 2999 + static_cast<std::int32_t>(wrong)), 1);
    ASSERT_EQ(idx_delete(ix, last.data(), 2999 + static_cast<std::int32_t>(wrong)), 1);
  }
  expect_sound(ix);
  ASSERT_EQ(idx_close(ix), 1);
}

TEST(Prefetch, AHandleThatIsNotValidChangesNoError) {
  TempDir dir;
  Database db = key_def({FT_STRING});
  Index* ix = create_index(dir.file("e.cix"), &db);
  ASSERT_NE(ix, nullptr);
  Index stranger{};
  const Bytes key = Key().text("A").b;
  const std::uint8_t* keys[] = {key.data()};
  const int lengths[] = {static_cast<int>(key.size())};
  idx_error = 0;
  idx_error_detail = 0;
  idx_prefetch(&stranger, keys, lengths, 1);
  EXPECT_EQ(idx_error, 0);
  EXPECT_EQ(idx_error_detail, 0);
  ASSERT_EQ(idx_close(ix), 1);
}

}  // namespace
