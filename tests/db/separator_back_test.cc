// The separator an overflow move deletes from the parent and puts back at
// once: the index file comes out byte for byte as with the full parent_fix
// walk, for keys of different lengths, keys that compare equal with other
// bytes (trailing blanks), runs of equal keys and parents that fill up (where
// parent_fix does the work), with small and larger caches; the shortcut is
// taken, and the tree checker passes.
#include <cstring>
#include <random>

#include "db/cache.h"
#include "index_fixture.h"

using namespace idxtest;

namespace {

struct Workload {
  const char* name;
  int count;
  // Two text parts of random length from the alphabet.
  int lo1, hi1, lo2, hi2;
  const char* alphabet;
};

std::vector<Bytes> make_keys(const Workload& w, unsigned seed) {
  std::mt19937 rng(seed);
  auto text = [&](int lo, int hi) {
    std::string s(static_cast<std::size_t>(std::uniform_int_distribution<int>(lo, hi)(rng)), 'A');
    const int n = static_cast<int>(std::strlen(w.alphabet));
    for (char& c : s) c = w.alphabet[std::uniform_int_distribution<int>(0, n - 1)(rng)];
    return s;
  };
  std::vector<Bytes> keys;
  for (int i = 0; i < w.count; ++i) keys.push_back(Key().text(text(w.lo1, w.hi1)).text(text(w.lo2, w.hi2)).b);
  return keys;
}

// Inserts the keys (record = position) into a new index at path, with the
// shortcut on or off and extra buffers in the cache; the number of times the
// shortcut was taken.
std::uint64_t load(const std::string& path, const std::vector<Bytes>& keys, bool put_back, int extra) {
  if (idx_init(5, 1024) != 1 && !idx_cache()) ADD_FAILURE() << "no cache";
  EXPECT_EQ(cache_add_buffers(idx_cache(), extra), extra);
  Database db = key_def({FT_STRING, FT_STRING});
  Index* ix = create_index(path, &db);
  EXPECT_NE(ix, nullptr);
  if (!ix) return 0;
  idx_separator_put_back = put_back;
  const std::uint64_t before = idx_separator_put_backs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    int r = idx_insert(ix, keys[i].data(), static_cast<std::int32_t>(i));
    EXPECT_EQ(r, 1) << "key " << i << " error " << idx_error << "/" << idx_error_detail;
    if (r != 1) break;
    if (i % 1500 == 0 && expect_sound(ix).rule != 0) break;
  }
  idx_separator_put_back = true;
  expect_sound(ix);
  EXPECT_GE(ix->tree->height, 3);
  EXPECT_EQ(idx_close(ix), 1);
  EXPECT_EQ(cache_remove_buffers(idx_cache(), extra), extra);
  return idx_separator_put_backs - before;
}

}  // namespace

TEST(SeparatorBack, GivesTheFileOfTheFullParentWalk) {
  const Workload cases[] = {
      // Short and long keys; blanks make equal keys with different bytes.
      {"mixed lengths", 6000, 0, 3, 0, 40, "AB "},
      // Long keys: parents fill after few children and must move or split.
      {"long keys", 4000, 40, 60, 40, 60, "ABCDEFGH"},
      // Few distinct keys: the records order long runs of equal keys.
      {"equal keys", 20000, 1, 1, 0, 1, "AB"},
  };
  for (const Workload& w : cases) {
    SCOPED_TRACE(w.name);
    const std::vector<Bytes> keys = make_keys(w, 7);
    for (int extra : {0, 40}) {
      SCOPED_TRACE(extra);
      TempDir dir;
      const std::uint64_t used = load(dir.file("back.cix"), keys, true, extra);
      EXPECT_EQ(load(dir.file("walk.cix"), keys, false, extra), 0u);
      EXPECT_GT(used, static_cast<std::uint64_t>(w.count / 50));
      EXPECT_TRUE(read_file(dir.file("back.cix")) == read_file(dir.file("walk.cix")));
    }
  }
}
