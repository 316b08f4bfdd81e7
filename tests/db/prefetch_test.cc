// Insertion after idx_prefetch: the paths and leaves it keeps are used
// without the descent only where they are the descent's, so the index file
// comes out byte for byte as plain insertion makes it, also when they are
// stale (pages split, merged or freed since, the root changed) or were
// found for other keys behind the same pointers; the tree checker passes
// throughout.
#include <algorithm>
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

// One step of a mixed workload: insert or delete (key, record).
struct Op {
  bool insert;
  int key;
  std::int32_t record;
};

// Runs ops on a new index at path, a group of kGroup ops at a time; with a
// plan, idx_prefetch is first given the keys of the group's inserts (with
// other_keys the keys further on, put behind the same pointers only after
// the walk). Checks the tree every 1000 groups and at the end. With plans,
// *paths_kept counts the paths the walks kept.
void run_ops(const std::string& path, const std::vector<Bytes>& keys, const std::vector<Op>& ops, Plan plan,
             int* paths_kept) {
  if (idx_init(5, 1024) != 1 && !idx_cache()) FAIL() << "no cache";
  const int extra = 2000;
  ASSERT_EQ(cache_add_buffers(idx_cache(), extra), extra);
  Database db = key_def({FT_STRING, FT_STRING});
  Index* ix = create_index(path, &db);
  ASSERT_NE(ix, nullptr);
  std::vector<Bytes> buffers(kGroup, Bytes(IDX_KEY_BUF, 0));
  const int n = static_cast<int>(ops.size());
  const int nkeys = static_cast<int>(keys.size());
  for (int from = 0, group = 0; from < n; from += kGroup, ++group) {
    const int m = std::min(kGroup, n - from);
    const std::uint8_t* ptrs[kGroup];
    int lengths[kGroup];
    int walked = 0;
    for (int j = from; j < from + m; ++j) {
      const Op& op = ops[static_cast<std::size_t>(j)];
      if (!op.insert) continue;
      const Bytes& k = keys[static_cast<std::size_t>(plan == Plan::other_keys ? (op.key + 997) % nkeys : op.key)];
      std::copy(k.begin(), k.end(), buffers[static_cast<std::size_t>(walked)].begin());
      ptrs[walked] = buffers[static_cast<std::size_t>(walked)].data();
      lengths[walked++] = static_cast<int>(k.size());
    }
    if (plan != Plan::none && walked > 0) {
      idx_prefetch(ix, ptrs, lengths, walked);
      for (int k = 0; k < ix->tree->plan_count; ++k) *paths_kept += ix->tree->plan_path_ok[k];
    }
    for (int j = from, at = 0; j < from + m; ++j) {
      const Op& op = ops[static_cast<std::size_t>(j)];
      const Bytes& k = keys[static_cast<std::size_t>(op.key)];
      if (!op.insert) {
        ASSERT_EQ(idx_delete(ix, k.data(), op.record), 1) << "op " << j;
        continue;
      }
      std::copy(k.begin(), k.end(), buffers[static_cast<std::size_t>(at)].begin());
      ASSERT_EQ(idx_insert(ix, ptrs[at++], op.record), 1) << "op " << j << " error " << idx_error << "/"
                                                           << idx_error_detail;
    }
    if (group % 1000 == 0 && expect_sound(ix).rule != 0) return;
  }
  expect_sound(ix);
  ASSERT_EQ(idx_close(ix), 1);
  ASSERT_EQ(cache_remove_buffers(idx_cache(), extra), extra);
}

// Workloads where a path kept by the walk goes stale or misleads: an
// earlier insert or delete of the same group changes inner pages on it
// (splits, moves, merges, a root that grows or shrinks), equal keys whose
// records fall (a separator of the same key with a higher record sends
// the entry left of the path the walk took with the highest record), and
// descending keys (every insert at the left edge of its leaf).
TEST(Prefetch, KeptPathsGiveTheSameFileAsTheDescent) {
  const int n = 12000;
  const std::vector<Bytes> keys = make_keys(20261225u, n);
  std::vector<int> descending(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) descending[static_cast<std::size_t>(i)] = i;
  Database db = key_def({FT_STRING, FT_STRING});
  std::sort(descending.begin(), descending.end(), [&](int a, int b) {
    return db_key_compare_n(keys[static_cast<std::size_t>(b)].data(), static_cast<int>(keys[static_cast<std::size_t>(b)].size()),
                            keys[static_cast<std::size_t>(a)].data(), static_cast<int>(keys[static_cast<std::size_t>(a)].size()),
                            &db.key) < 0;
  });
  std::mt19937 rng(99);
  std::vector<std::int32_t> shuffled(9000);
  for (int i = 0; i < 9000; ++i) shuffled[static_cast<std::size_t>(i)] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::vector<Op> falling, down, mixed;
  for (int i = 0; i < n; ++i) {
    falling.push_back({true, i, n - i});
    down.push_back({true, descending[static_cast<std::size_t>(i)], i});
  }
  // Inserts, then groups of mostly deletes down to a small tree, then
  // inserts again: merges, freed pages reused, the height going down and up.
  std::vector<Op> present;
  for (int i = 0; i < 9000; ++i) {
    mixed.push_back({true, i, shuffled[static_cast<std::size_t>(i)]});
    present.push_back(mixed.back());
  }
  int next = 9000;
  while (present.size() > 200) {
    for (int k = 0; k < kGroup; ++k) {
      if (k % 3 == 0 && next < n) {
        mixed.push_back({true, next, next});
        present.push_back(mixed.back());
        ++next;
      } else {
        const std::size_t at = rng() % present.size();
        mixed.push_back({false, present[at].key, present[at].record});
        present[at] = present.back();
        present.pop_back();
      }
    }
  }
  for (int i = 0; i < 2000; ++i) mixed.push_back({true, i, 100000 + i});

  struct Case {
    const char* name;
    const std::vector<Op>* ops;
  };
  const Case cases[] = {{"equal keys, falling records", &falling}, {"descending keys", &down}, {"deletes", &mixed}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int kept = 0;
    ASSERT_NO_FATAL_FAILURE(run_ops(dir.file("plain.cix"), keys, *c.ops, Plan::none, &kept));
    ASSERT_NO_FATAL_FAILURE(run_ops(dir.file("same.cix"), keys, *c.ops, Plan::same_keys, &kept));
    ASSERT_NO_FATAL_FAILURE(run_ops(dir.file("other.cix"), keys, *c.ops, Plan::other_keys, &kept));
    const Bytes plain = read_file(dir.file("plain.cix"));
    EXPECT_TRUE(read_file(dir.file("same.cix")) == plain);
    EXPECT_TRUE(read_file(dir.file("other.cix")) == plain);
    // The walks kept paths for most inserts.
    EXPECT_GT(kept, static_cast<int>(c.ops->size()) / 4);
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
