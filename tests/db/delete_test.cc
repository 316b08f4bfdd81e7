// Deletion from the index: long random mixes of insertions and deletions
// against a std::multiset model with the tree checker, cursors and marks held
// on entries while others go, and the page-level cases (freed leaves, shared
// keys, the 756-byte thresholds, page reuse, the root level removed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/db_read.h"
#include "db/index_int.h"
#include "forms/form.h"

namespace {

// Every tree here works with the smallest cache the layer allows: four
// buffers, set up before the first idx_create.
const int small_cache = idx_init(4, 0);

struct Entry {
  std::vector<std::uint8_t> key;
  std::int32_t rec;
};

// Entry order of the index: keys by the database comparison, then records.
struct EntryLess {
  const Database* db;
  bool operator()(const Entry& a, const Entry& b) const {
    int c = db_key_compare_n(a.key.data(), static_cast<int>(a.key.size()), b.key.data(),
                             static_cast<int>(b.key.size()), const_cast<DbKeyDef*>(&db->key));
    if (c != 0) return c < 0;
    return a.rec < b.rec;
  }
};
using Model = std::multiset<Entry, EntryLess>;

// The key definition of the tree under test. Entries compare by the key
// comparison, not by bytes: equal keys share one stored copy, which may be
// the other entry's spelling (texts that differ in trailing blanks).
const Database* g_keys = nullptr;

bool same_entry(const Entry& a, const Entry& b) {
  if (a.rec != b.rec) return false;
  if (!g_keys) return a.key == b.key;
  return db_key_compare_n(a.key.data(), static_cast<int>(a.key.size()), b.key.data(),
                          static_cast<int>(b.key.size()), const_cast<DbKeyDef*>(&g_keys->key)) == 0;
}

std::string show(const Entry& e) {
  std::string s;
  for (std::uint8_t c : e.key) s += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
  if (s.size() > 24) s = s.substr(0, 24) + "...";
  return s + "#" + std::to_string(e.rec);
}

Database key_def(std::vector<std::uint8_t> types, std::uint16_t descending = 0) {
  Database d{};
  for (std::size_t i = 0; i < types.size(); ++i)
    d.key.fields[i] = {static_cast<std::uint8_t>(i + 1), types[i]};
  d.key.count = static_cast<std::uint8_t>(types.size());
  d.key.descending = descending;
  d.key.compare_flags = DB_CMP_TRAILING_BLANKS;
  return d;
}

std::vector<std::uint8_t> text_key(const std::string& s) {
  std::vector<std::uint8_t> k(s.size() + 2, 0);
  k[0] = FT_STRING;
  std::memcpy(k.data() + 1, s.data(), s.size());
  return k;
}

void add_u(std::vector<std::uint8_t>* k, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) k->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string temp_index(const std::string& name) {
  std::string path = testing::TempDir() + "del_" + name + "_" + std::to_string(getpid()) + ".cix";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<char> header(DB_INDEX_HEADER, ' ');
  std::fwrite(header.data(), 1, header.size(), f);
  std::fclose(f);
  return path;
}

// One index file with its key definition and a handle on it.
class Tree {
 public:
  Tree(const std::string& name, Database def) : db_(def), path_(temp_index(name)) {
    ix_ = idx_create(path_.c_str(), &db_.key);
    g_keys = &db_;
  }
  ~Tree() {
    g_keys = nullptr;
    if (ix_) idx_close(ix_);
    std::remove(path_.c_str());
  }
  Index* ix() { return ix_; }
  IndexTree* t() { return ix_->tree; }
  Database* db() { return &db_; }
  const std::string& path() const { return path_; }

  int insert(const Entry& e) { return idx_insert(ix_, e.key.data(), e.rec); }
  int erase(const Entry& e) { return idx_delete(ix_, e.key.data(), e.rec); }

  // The checker's verdict, with its message on failure.
  std::string check() {
    IdxCheckResult r{};
    if (idx_check(ix_, false, &r) == IDX_CHECK_OK) return "";
    return "rule " + std::to_string(r.rule) + " page " + std::to_string(r.page) + " slot " +
           std::to_string(r.slot) + ": " + r.message;
  }

  // Every entry in order, walked with the cursor.
  std::vector<Entry> entries() {
    std::vector<Entry> out;
    for (int r = idx_first(ix_); r == 1; r = idx_next(ix_)) {
      auto e = at(ix_->cursor_page, ix_->cursor_slot);
      if (!e) break;
      out.push_back(*e);
      if (out.size() > 1000000) break;
    }
    return out;
  }

  // The entry at a position, or nothing when it is outside its page.
  std::optional<Entry> at(std::int32_t page, int slot) {
    std::uint8_t* p = idx_get_page(ix_, static_cast<std::uint32_t>(page), 0);
    if (!p) return std::nullopt;
    std::optional<Entry> e;
    if (page_is_leaf(p) && slot >= 0 && slot < page_count(p))
      e = Entry{std::vector<std::uint8_t>(slot_key(p, slot), slot_key(p, slot) + slot_key_length(p, slot)),
                slot_record(p, slot)};
    idx_release_page(ix_, p, 0);
    return e;
  }

  bool on_free_list(std::uint32_t page) {
    std::uint32_t n = t()->free_head;
    for (std::uint32_t steps = 0; n != 0 && steps <= t()->last_page; ++steps) {
      if (n == page) return true;
      std::uint8_t* p = idx_get_page(ix_, n, 0);
      if (!p) return false;
      n = page_left(p);  // the next-free link
      idx_release_page(ix_, p, 0);
    }
    return false;
  }

  std::vector<std::uint8_t> page_bytes(std::uint32_t page) {
    std::uint8_t* p = idx_get_page(ix_, page, 0);
    std::vector<std::uint8_t> v(p, p + t()->page_size);
    idx_release_page(ix_, p, 0);
    return v;
  }

  // A page of a hand-built tree and the first entry under it.
  struct Node {
    std::uint32_t page;
    Entry first;
  };

  // Builds the leaves, linked left to right.
  std::vector<Node> leaf_level(const std::vector<std::vector<Entry>>& leaves) {
    std::vector<Node> out;
    for (const auto& leaf : leaves) {
      std::uint32_t n;
      std::uint8_t* p = page_alloc(ix_, &n);
      page_init_leaf(p, 0, 0, t()->page_size);
      for (const Entry& e : leaf) {
        IndexEntry ie{e.key.data(), static_cast<std::uint16_t>(e.key.size()), e.rec, 1, 0};
        page_insert_entry(ix_, &ie, p, page_slots(p));
      }
      idx_put_page(ix_, p, 0);
      out.push_back({n, leaf[0]});
    }
    link(out);
    return out;
  }

  // Builds one internal level over kids: groups[i] children to page i, each
  // separator the first entry under its child.
  std::vector<Node> internal_level(const std::vector<Node>& kids, const std::vector<int>& groups) {
    std::vector<Node> out;
    std::size_t k = 0;
    for (int g : groups) {
      std::uint32_t n;
      std::uint8_t* p = page_alloc(ix_, &n);
      page_init_internal(p, kids[k].page, 0, 0, t()->page_size);
      page_set_count(p, 0);
      out.push_back({n, kids[k].first});
      for (int j = 1; j < g; ++j) {
        const Node& c = kids[k + j];
        IndexEntry sep{c.first.key.data(), static_cast<std::uint16_t>(c.first.key.size()), c.first.rec, 1, c.page};
        page_insert_entry(ix_, &sep, p, page_slots(p));
      }
      idx_put_page(ix_, p, 0);
      k += static_cast<std::size_t>(g);
    }
    link(out);
    return out;
  }

  void link(const std::vector<Node>& level) {
    for (std::size_t i = 0; i < level.size(); ++i) {
      page_set_left_link(ix_, level[i].page, i ? level[i - 1].page : 0);
      page_set_right_link(ix_, level[i].page, i + 1 < level.size() ? level[i + 1].page : 0);
    }
  }

  void set_header(const std::vector<Node>& leaves, std::uint32_t root, int height) {
    t()->root = root;
    t()->first_leaf = leaves.front().page;
    t()->last_leaf = leaves.back().page;
    t()->height = static_cast<std::uint16_t>(height);
  }

  // Builds a two-level tree by hand: a root over the given leaves, linked
  // left to right, each separator the first entry of its leaf.
  std::vector<std::uint32_t> build(const std::vector<std::vector<Entry>>& leaves) {
    const int ps = t()->page_size;
    std::vector<std::uint32_t> pages;
    for (const auto& leaf : leaves) {
      std::uint32_t n;
      std::uint8_t* p = page_alloc(ix_, &n);
      page_init_leaf(p, 0, 0, ps);
      for (const Entry& e : leaf) {
        IndexEntry ie{e.key.data(), static_cast<std::uint16_t>(e.key.size()), e.rec, 1, 0};
        page_insert_entry(ix_, &ie, p, page_slots(p));
      }
      idx_put_page(ix_, p, 0);
      pages.push_back(n);
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
      page_set_left_link(ix_, pages[i], i ? pages[i - 1] : 0);
      page_set_right_link(ix_, pages[i], i + 1 < pages.size() ? pages[i + 1] : 0);
    }
    std::uint32_t root;
    std::uint8_t* p = page_alloc(ix_, &root);
    page_init_internal(p, pages[0], 0, 0, ps);
    page_set_count(p, 0);
    for (std::size_t i = 1; i < leaves.size(); ++i) {
      const Entry& f = leaves[i][0];
      IndexEntry sep{f.key.data(), static_cast<std::uint16_t>(f.key.size()), f.rec, 1, pages[i]};
      page_insert_entry(ix_, &sep, p, page_slots(p));
    }
    idx_put_page(ix_, p, 0);
    t()->root = root;
    t()->first_leaf = pages.front();
    t()->last_leaf = pages.back();
    t()->height = 2;
    pages.push_back(root);
    return pages;
  }

 private:
  Database db_;
  std::string path_;
  Index* ix_ = nullptr;
};

void expect_same(const std::vector<Entry>& got, const Model& model) {
  ASSERT_EQ(got.size(), model.size());
  auto it = model.begin();
  for (std::size_t i = 0; i < got.size(); ++i, ++it)
    ASSERT_TRUE(same_entry(got[i], *it)) << "entry " << i << ": " << show(got[i]) << " expected " << show(*it);
}

// ---------------------------------------------------------------------------
// Random mixes against the model.

// A position (cursor or mark) of a second handle, and the entry it must
// stand on (none: state -3).
struct Held {
  std::int16_t* state;
  std::int32_t* page;
  std::int16_t* slot;
  std::optional<Entry> on;
};

struct MixCase {
  const char* name;
  std::vector<std::uint8_t> types;
  std::uint16_t descending;
  std::function<std::vector<std::uint8_t>(std::mt19937&)> key;
  int steps;
  int min_height;  // the tree must grow at least this tall on the way
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

std::string letters(std::mt19937& g, int lo, int hi, const char* alphabet) {
  int n = std::uniform_int_distribution<int>(lo, hi)(g);
  std::size_t m = std::strlen(alphabet);
  std::string s;
  for (int i = 0; i < n; ++i) s += alphabet[g() % m];
  return s;
}

const std::vector<MixCase>& mix_cases() {
  static const std::vector<MixCase> cases = {
      {"FewShortTexts", {FT_STRING}, 0,
       [](std::mt19937& g) { return text_key(letters(g, 0, 3, "AB ")); }, 10000, 2},
      {"TextsWithLong", {FT_STRING, FT_LONG}, 0x0002,
       [](std::mt19937& g) {
         auto k = text_key(letters(g, 1, 24, "ABCDEFGH"));
         k.push_back(FT_LONG);
         add_u(&k, g() % 50 - 25, 4);
         return k;
       },
       10000, 3},
      {"LongKeys", {FT_STRING}, 0,
       [](std::mt19937& g) { return text_key(letters(g, 60, 700, "XY")); }, 2500, 4},
      {"MixedTypes", {FT_DATE, FT_DOUBLE, FT_FLAG, FT_CHOICE, FT_STRING}, 0x0001,
       [](std::mt19937& g) {
         std::vector<std::uint8_t> k{FT_DATE};
         add_u(&k, 30000 + g() % 20, 2);
         k.push_back(FT_DOUBLE);
         double d = static_cast<double>(static_cast<int>(g() % 7) - 3) / 2;
         std::uint64_t bits;
         std::memcpy(&bits, &d, 8);
         add_u(&k, bits, 8);
         k.push_back(FT_FLAG);
         k.push_back(static_cast<std::uint8_t>(g() % 2));
         k.push_back(FT_CHOICE);
         k.push_back(static_cast<std::uint8_t>(1 + g() % 3));
         auto t = text_key(letters(g, 0, 90, "QRS"));
         k.insert(k.end(), t.begin(), t.end());
         return k;
       },
       5000, 3},
  };
  return cases;
}

class DeleteMix : public testing::TestWithParam<MixCase> {};

TEST_P(DeleteMix, AgreesWithModelDownToEmptyAndUpAgain) {
  const MixCase& mc = GetParam();
  const unsigned seed = 20261222u + static_cast<unsigned>(std::strlen(mc.name));
  std::printf("[ seed ] %s: %u\n", mc.name, seed);
  std::mt19937 g(seed);
  Tree tree(mc.name, key_def(mc.types, mc.descending));
  ASSERT_NE(tree.ix(), nullptr);
  Index* other = idx_create(tree.path().c_str(), &tree.db()->key);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->tree, tree.t());

  Model model(EntryLess{tree.db()});
  std::int32_t next_rec = 0;
  std::vector<Entry> live;  // the model's entries, for picking at random

  Held held[2] = {{&other->cursor_state, &other->cursor_page, &other->cursor_slot, std::nullopt},
                  {&other->mark_state, &other->mark_page, &other->mark_slot, std::nullopt}};
  auto place = [&](Held& h) {
    if (live.empty()) return;
    const Entry& e = live[g() % live.size()];
    // The mark is set from where a seek puts the cursor; the cursor then goes
    // back to where it stood.
    std::int16_t state = other->cursor_state, slot = other->cursor_slot;
    std::int32_t page = other->cursor_page;
    ASSERT_EQ(idx_seek(other, e.key.data(), static_cast<int>(e.key.size()), e.rec), 1);
    if (&h == &held[1]) {
      other->mark_state = other->cursor_state;
      other->mark_page = other->cursor_page;
      other->mark_slot = other->cursor_slot;
      other->cursor_state = state;
      other->cursor_page = page;
      other->cursor_slot = slot;
    }
    h.on = e;
  };
  auto verify_held = [&](int step) {
    for (Held& h : held) {
      if (!h.on) {
        ASSERT_EQ(*h.state, -3) << "step " << step;
        continue;
      }
      ASSERT_EQ(*h.state, 1) << "step " << step << " on " << show(*h.on);
      auto e = tree.at(*h.page, *h.slot);
      ASSERT_TRUE(e) << "step " << step << ": position outside its page";
      ASSERT_TRUE(same_entry(*e, *h.on)) << "step " << step << ": on " << show(*e) << ", expected " << show(*h.on);
    }
  };
  int max_height = 0;
  auto insert = [&]() {
    Entry e{mc.key(g), next_rec++};
    ASSERT_EQ(tree.insert(e), 1) << "insert " << show(e);
    if (tree.t()->height > max_height) max_height = tree.t()->height;
    model.insert(e);
    live.push_back(e);
  };
  auto erase = [&](std::size_t i) {
    Entry e = live[i];
    live[i] = live.back();
    live.pop_back();
    auto it = model.find(e);
    ASSERT_TRUE(it != model.end());
    auto after = std::next(it);
    for (Held& h : held)
      if (h.on && same_entry(*h.on, e)) h.on = after == model.end() ? std::nullopt : std::optional<Entry>(*after);
    ASSERT_EQ(tree.erase(e), 1) << "delete " << show(e) << " error " << idx_error << "/" << idx_error_detail;
    model.erase(it);
  };
  auto checkpoint = [&](int step) {
    std::string verdict = tree.check();
    ASSERT_EQ(verdict, "") << "step " << step;
    expect_same(tree.entries(), model);
  };

  int step = 0;
  // Up, then mixes leaning to deletion and to insertion, then down to empty.
  const int up = mc.steps / 2;
  for (int i = 0; i < up; ++i, ++step) {
    insert();
    if (i == up / 2) {
      place(held[0]);
      place(held[1]);
    }
    if (step % 300 == 0) checkpoint(step);
  }
  for (int phase = 0; phase < 2; ++phase) {
    int delete_share = phase == 0 ? 70 : 35;
    for (int i = 0; i < mc.steps / 2; ++i, ++step) {
      if (!live.empty() && static_cast<int>(g() % 100) < delete_share) erase(g() % live.size());
      else insert();
      if (HasFatalFailure()) return;
      verify_held(step);
      if (HasFatalFailure()) return;
      for (Held& h : held)
        if (!h.on) place(h);
      if (step % 300 == 0) checkpoint(step);
      if (HasFatalFailure()) return;
    }
  }
  checkpoint(step);
  while (!live.empty()) {
    erase(g() % live.size());
    if (HasFatalFailure()) return;
    verify_held(step);
    if (HasFatalFailure()) return;
    if (++step % 300 == 0) checkpoint(step);
  }
  EXPECT_GE(max_height, mc.min_height);
  // Empty: no root, no leaves, every page on the free list.
  EXPECT_EQ(tree.t()->root, 0u);
  EXPECT_EQ(tree.t()->height, 0);
  EXPECT_EQ(tree.t()->first_leaf, 0u);
  EXPECT_EQ(tree.t()->last_leaf, 0u);
  IdxCheckResult res{};
  ASSERT_EQ(idx_check(tree.ix(), false, &res), IDX_CHECK_OK) << res.message;
  EXPECT_EQ(res.free_pages, tree.t()->last_page);
  EXPECT_EQ(idx_first(tree.ix()), -3);

  // Up again: freed pages are used before the file grows.
  const std::uint32_t pages = tree.t()->last_page;
  for (int i = 0; i < up / 4; ++i) insert();
  checkpoint(step);
  EXPECT_LE(tree.t()->last_page, pages);
  idx_close(other);
}

INSTANTIATE_TEST_SUITE_P(Keys, DeleteMix, testing::ValuesIn(mix_cases()),
                         [](const testing::TestParamInfo<MixCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Page-level cases.

TEST(DeleteLeaf, OnlyEntryFreesTheLeafAndShrinkEmptiesTheTree) {
  Tree tree("only", key_def({FT_STRING}));
  Entry e{text_key("ALONE"), 7};
  ASSERT_EQ(tree.insert(e), 1);
  const std::uint32_t root = tree.t()->root;
  IndexEntry ie{e.key.data(), static_cast<std::uint16_t>(e.key.size()), e.rec, 1, 0};
  EXPECT_EQ(leaf_delete(tree.ix(), &ie, root, 0, 0), DEL_FREED);
  EXPECT_EQ(tree.t()->free_head, root);
  EXPECT_EQ(tree.t()->first_leaf, 0u);
  EXPECT_EQ(tree.t()->last_leaf, 0u);
  ASSERT_EQ(tree_shrink(tree.ix()), 1);
  EXPECT_EQ(tree.t()->root, 0u);
  EXPECT_EQ(tree.t()->height, 0);
  EXPECT_EQ(tree.check(), "");

  // The next insertion takes the freed page instead of growing the file.
  const std::uint32_t last = tree.t()->last_page;
  ASSERT_EQ(tree.insert(e), 1);
  EXPECT_EQ(tree.t()->root, root);
  EXPECT_EQ(tree.t()->last_page, last);
  ASSERT_EQ(tree.erase(e), 1);
  EXPECT_EQ(tree.t()->root, 0u);
  EXPECT_EQ(tree.t()->free_head, root);
  EXPECT_EQ(tree.check(), "");
}

// Removing a slot leaves the page exactly as if the entry had never been
// there: shared keys stay for their neighbours, a key of its own goes.
TEST(DeleteLeaf, PageAfterDeletionEqualsPageWithoutTheEntry) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::int32_t>> entries;
    std::size_t gone;
  };
  const Case cases[] = {
      {"shared middle", {{"K", 1}, {"K", 2}, {"K", 3}}, 1},
      {"shared first", {{"K", 1}, {"K", 2}, {"Z", 3}}, 0},
      {"shared last", {{"A", 1}, {"K", 2}, {"K", 3}}, 2},
      {"own middle", {{"A", 1}, {"BBBB", 2}, {"C", 3}}, 1},
      {"own first", {{"AAAA", 1}, {"B", 2}, {"C", 3}}, 0},
      {"own last", {{"A", 1}, {"B", 2}, {"CCCC", 3}}, 2},
      {"between shared runs", {{"A", 1}, {"A", 2}, {"M", 3}, {"Z", 4}, {"Z", 5}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree full("full", key_def({FT_STRING}));
    Tree fresh("fresh", key_def({FT_STRING}));
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      Entry e{text_key(c.entries[i].first), c.entries[i].second};
      ASSERT_EQ(full.insert(e), 1);
      if (i != c.gone) {
        ASSERT_EQ(fresh.insert(e), 1);
      }
    }
    const auto& g = c.entries[c.gone];
    ASSERT_EQ(full.erase(Entry{text_key(g.first), g.second}), 1);
    EXPECT_EQ(full.page_bytes(full.t()->root), fresh.page_bytes(fresh.t()->root));
    EXPECT_EQ(full.check(), "");
  }
}

// Keys of 400 characters: two entries to a leaf, and two leaves never add up
// to less than 756 bytes, so the leaves stay apart whatever is deleted.
Entry big(char c, std::int32_t rec) { return Entry{text_key(std::string(1, c) + std::string(399, c)), rec}; }

TEST(DeleteLeaf, PositionsFollowTheirEntries) {
  struct Case {
    const char* name;
    int on;    // entry index the cursor and mark stand on
    int gone;  // entry index deleted
    int then;  // entry index they stand on afterwards, -1 for state -3
  };
  // Leaves [a1 a2] [b1 b2]: indexes 0 1 | 2 3.
  const Case cases[] = {
      {"last of a leaf goes to the right sibling", 1, 1, 2},
      {"last of the last leaf goes past the end", 3, 3, -1},
      {"deleted entry gives way to the next", 0, 0, 1},
      {"entry behind the deleted one moves down", 1, 0, 1},
      {"entry before the deleted one stays", 0, 1, 0},
      {"other leaf untouched", 3, 0, 3},
      {"first of the right leaf, separator renewed", 3, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree("pos", key_def({FT_STRING}));
    std::vector<Entry> all = {big('A', 1), big('B', 2), big('C', 3), big('D', 4)};
    tree.build({{all[0], all[1]}, {all[2], all[3]}});
    ASSERT_EQ(tree.check(), "");
    Index* ix = tree.ix();
    const Entry& on = all[c.on];
    ASSERT_EQ(idx_seek(ix, on.key.data(), static_cast<int>(on.key.size()), on.rec), 1);
    ix->mark_state = ix->cursor_state;
    ix->mark_page = ix->cursor_page;
    ix->mark_slot = ix->cursor_slot;
    ASSERT_EQ(tree.erase(all[c.gone]), 1);
    ASSERT_EQ(tree.check(), "");
    if (c.then < 0) {
      EXPECT_EQ(ix->cursor_state, -3);
      EXPECT_EQ(ix->cursor_page, -1);
      EXPECT_EQ(ix->mark_state, -3);
    } else {
      ASSERT_EQ(ix->cursor_state, 1);
      auto at = tree.at(ix->cursor_page, ix->cursor_slot);
      ASSERT_TRUE(at);
      EXPECT_TRUE(same_entry(*at, all[c.then])) << show(*at);
      auto mark = tree.at(ix->mark_page, ix->mark_slot);
      ASSERT_TRUE(mark);
      EXPECT_TRUE(same_entry(*mark, all[c.then])) << show(*mark);
    }
  }
}

// A position on the only entry of a leaf goes, when that leaf is freed, to
// the first entry of the right sibling, or past the end on the last leaf.
TEST(DeleteLeaf, PositionOnAFreedLeafGoesToTheNextEntry) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> leaves;  // entry indexes per leaf
    int gone;                              // the deleted entry, alone in its leaf
    int then;                              // where the position ends, -1 for state -3
  };
  const Case cases[] = {
      {"first leaf freed", {{0}, {1, 2}}, 0, 1},
      {"middle leaf freed", {{0, 1}, {2}, {3, 4}}, 2, 3},
      {"last leaf freed", {{0, 1}, {2}}, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree("freedpos", key_def({FT_STRING}));
    std::vector<Entry> all;
    for (int i = 0; i < 5; ++i) all.push_back(big(static_cast<char>('A' + i), i + 1));
    std::vector<std::vector<Entry>> leaves;
    for (const auto& l : c.leaves) {
      leaves.emplace_back();
      for (int i : l) leaves.back().push_back(all[i]);
    }
    tree.build(leaves);
    ASSERT_EQ(tree.check(), "");
    Index* ix = tree.ix();
    const Entry& on = all[c.gone];
    ASSERT_EQ(idx_seek(ix, on.key.data(), static_cast<int>(on.key.size()), on.rec), 1);
    ix->mark_state = ix->cursor_state;
    ix->mark_page = ix->cursor_page;
    ix->mark_slot = ix->cursor_slot;
    const std::uint32_t freed = static_cast<std::uint32_t>(ix->cursor_page);
    ASSERT_EQ(tree.erase(on), 1);
    ASSERT_EQ(tree.check(), "");
    EXPECT_TRUE(tree.on_free_list(freed));
    if (c.then < 0) {
      EXPECT_EQ(ix->cursor_state, -3);
      EXPECT_EQ(ix->mark_state, -3);
      continue;
    }
    for (auto [page, slot] : {std::pair{ix->cursor_page, ix->cursor_slot}, std::pair{ix->mark_page, ix->mark_slot}}) {
      auto at = tree.at(page, slot);
      ASSERT_TRUE(at);
      EXPECT_TRUE(same_entry(*at, all[c.then])) << show(*at);
    }
  }
}

// A leaf still using 756 bytes after a deletion is left alone; at 755 it is
// rebalanced. The left leaf's last key equals the right leaf's first key
// (they differ only in trailing blanks), so the two would share one key and
// merge well below 756 whenever the right leaf is rebalanced at all.
TEST(DeleteLeaf, RebalancedBelow756BytesOnly) {
  struct Case {
    int blanks;  // trailing blanks of the right leaf's first key
    int fill;    // bytes the right leaf uses after the deletion
    bool merged;
  };
  const Case cases[] = {{727, 755, true}, {728, 756, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fill);
    Tree tree("rebalance", key_def({FT_STRING}));
    Entry a{text_key("AB"), 1};
    Entry b{text_key("AB" + std::string(c.blanks, ' ')), 2};
    Entry gone{text_key("AC"), 3};
    auto pages = tree.build({{a}, {b, gone}});
    ASSERT_EQ(tree.check(), "");
    ASSERT_EQ(tree.erase(gone), 1);
    ASSERT_EQ(tree.check(), "");
    std::uint8_t* p = idx_get_page(tree.ix(), pages[0], 0);
    int left_count = page_count(p);
    idx_release_page(tree.ix(), p, 0);
    if (c.merged) {
      EXPECT_EQ(tree.t()->height, 1);
      EXPECT_EQ(tree.t()->root, pages[0]);
      EXPECT_EQ(left_count, 2);
    } else {
      EXPECT_EQ(tree.t()->height, 2);
      p = idx_get_page(tree.ix(), pages[1], 0);
      EXPECT_EQ(page_fill(p, tree.t()->page_size), c.fill);
      idx_release_page(tree.ix(), p, 0);
      EXPECT_EQ(left_count, 1);
    }
  }
}

// Two leaves merge when their combined size (both pages' slots and keys plus
// one header) is below 756, and the page freed by the merge is the next one
// handed out.
TEST(DeleteLeaf, MergedBelow756CombinedBytesAndPageReused) {
  struct Case {
    int left_text, right_text;  // key lengths are the texts + 2
    int combined;
    int result;
  };
  const Case cases[] = {{359, 360, 755, DEL_FREED}, {359, 361, 756, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combined);
    Tree tree("merge", key_def({FT_STRING}));
    Entry a{text_key(std::string(c.left_text, 'A')), 1};
    Entry b{text_key(std::string(c.right_text, 'B')), 2};
    auto pages = tree.build({{a}, {b}});
    ASSERT_EQ(16 + 8 + a.key.size() + 8 + b.key.size(), static_cast<std::size_t>(c.combined));
    EXPECT_EQ(merge_pair(tree.ix(), pages[0], pages[1]), c.result);
    if (c.result == DEL_FREED) {
      EXPECT_EQ(tree.t()->free_head, pages[1]);
      EXPECT_EQ(tree.t()->last_leaf, pages[0]);
      auto at = tree.at(static_cast<std::int32_t>(pages[0]), 1);
      ASSERT_TRUE(at);
      EXPECT_TRUE(same_entry(*at, b));
      std::uint32_t n = 0;
      std::uint8_t* p = page_alloc(tree.ix(), &n);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(n, pages[1]);
      page_init_leaf(p, 0, 0, tree.t()->page_size);
      idx_put_page(tree.ix(), p, 0);
    } else {
      EXPECT_EQ(tree.t()->free_head, 0u);
      EXPECT_EQ(tree.check(), "");
    }
  }
}

// The same thresholds through the public deletion: the underfull leaf and
// its neighbour are merged (the right one into the left one, whichever of
// the two lost the entry), positions on the right leaf move with their
// entries, the root level goes, and growing again takes the freed pages
// before the file grows.
TEST(DeleteLeaf, DeletionMergesAndRootLevelGoes) {
  struct Case {
    bool from_left;  // the entry goes from the left leaf (the parent's first child)
    int right_text;
    bool merged;
  };
  const Case cases[] = {{false, 360, true}, {false, 361, false}, {true, 360, true}, {true, 361, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from_left ? "left " : "right ") + std::to_string(c.right_text));
    Tree tree("shrink", key_def({FT_STRING}));
    Entry a{text_key(std::string(359, 'A')), 1};
    Entry gone_left{text_key(std::string(359, 'A') + "Z"), 2};
    Entry b{text_key(std::string(c.right_text, 'B')), 3};
    Entry gone_right{text_key("C"), 4};
    auto pages = c.from_left ? tree.build({{a, gone_left}, {b}}) : tree.build({{a}, {b, gone_right}});
    const std::uint32_t last = tree.t()->last_page;
    Index* ix = tree.ix();
    ASSERT_EQ(idx_seek(ix, b.key.data(), static_cast<int>(b.key.size()), b.rec), 1);
    ix->mark_state = 1;
    ix->mark_page = ix->cursor_page;
    ix->mark_slot = ix->cursor_slot;
    ASSERT_EQ(tree.erase(c.from_left ? gone_left : gone_right), 1);
    ASSERT_EQ(tree.check(), "");
    EXPECT_EQ(tree.t()->height, c.merged ? 1 : 2);
    for (auto [page, slot] : {std::pair{ix->cursor_page, ix->cursor_slot}, std::pair{ix->mark_page, ix->mark_slot}}) {
      auto at = tree.at(page, slot);
      ASSERT_TRUE(at);
      EXPECT_TRUE(same_entry(*at, b));
      EXPECT_EQ(page, static_cast<std::int32_t>(c.merged ? pages[0] : pages[1]));
    }
    if (!c.merged) continue;
    EXPECT_EQ(tree.t()->root, pages[0]);
    EXPECT_EQ(tree.t()->first_leaf, pages[0]);
    EXPECT_EQ(tree.t()->last_leaf, pages[0]);
    // Root and right leaf are free; a split and a new root take them back.
    ASSERT_EQ(tree.insert(Entry{text_key(std::string(300, 'D')), 10}), 1);
    ASSERT_EQ(tree.check(), "");
    EXPECT_EQ(tree.t()->last_page, last);
    EXPECT_EQ(tree.t()->height, 2);
  }
}

TEST(DeleteLeaf, MissingEntryFailsAndChangesNothing) {
  Tree tree("missing", key_def({FT_STRING}));
  struct Case {
    const char* name;
    Entry e;
  };
  const Case cases[] = {
      {"empty tree", Entry{text_key("A"), 1}},
      {"other record of a stored key", Entry{text_key("A"), 2}},
      {"key between stored keys", Entry{text_key("AB"), 1}},
      {"key after every stored key", Entry{text_key("ZZ"), 1}},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first && tree.entries().empty()) {
      ASSERT_EQ(tree.insert(Entry{text_key("A"), 1}), 1);
      ASSERT_EQ(tree.insert(Entry{text_key("B"), 1}), 1);
    }
    first = false;
    auto before = tree.entries();
    auto bytes = tree.t()->root ? tree.page_bytes(tree.t()->root) : std::vector<std::uint8_t>();
    EXPECT_EQ(tree.erase(c.e), -1);
    EXPECT_EQ(idx_last_op, IDX_OP_DELETE);
    EXPECT_EQ(idx_error, IDX_ERR_LEAF_DELETE);
    EXPECT_EQ(idx_error_detail, IDX_DETAIL_NOT_FOUND);
    auto after = tree.entries();
    ASSERT_EQ(after.size(), before.size());
    if (tree.t()->root) {
      EXPECT_EQ(tree.page_bytes(tree.t()->root), bytes);
    }
  }
  // A key that does not end within the key limit is refused before the search.
  std::vector<std::uint8_t> endless(2000, 'A');
  endless[0] = FT_STRING;
  EXPECT_EQ(idx_delete(tree.ix(), endless.data(), 1), -1);
  EXPECT_EQ(idx_error_detail, IDX_DETAIL_KEY_LENGTH);
  EXPECT_EQ(idx_delete(nullptr, endless.data(), 1), -1);
  EXPECT_EQ(idx_error, IDX_ERR_INVALID);
}

// Two internal pages merge when their slots and keys, one header and the
// separator the right page's first child needs come to less than 756 bytes.
// The separator shares its key with the left page's last key, the right
// page's first key, both or neither; the merged page then uses exactly the
// measured size.
TEST(DeleteInternal, MergeMeasuresTheSeparatorOfTheFirstChild) {
  struct Case {
    const char* name;
    int a, k, b;      // texts of the left page's key, the separator, the right page's key
    bool a_eq, b_eq;  // the separator's key equals the left / right key
    int combined;
  };
  const Case cases[] = {
      {"neither shares", 232, 232, 233, false, false, 755},
      {"neither shares", 232, 232, 234, false, false, 756},
      {"left shares", 349, 349, 350, true, false, 755},
      {"left shares", 349, 349, 351, true, false, 756},
      {"right shares", 350, 349, 349, false, true, 755},
      {"right shares", 351, 349, 349, false, true, 756},
      {"both share", 701, 701, 701, true, true, 755},
      {"both share", 702, 702, 702, true, true, 756},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.combined));
    Tree tree("imerge", key_def({FT_STRING}));
    // Leaves L1 L2 | L3 L4 under internal pages A and B; keys ascend by text
    // and, for equal texts, by record number.
    std::string ka(c.a, 'K'), kk(c.k, c.a_eq ? 'K' : 'L'), kb(c.b, c.b_eq ? (c.a_eq ? 'K' : 'L') : 'M');
    Entry l1{text_key("A"), 1}, l2{text_key(ka), 2}, l3{text_key(kk), 3}, l4{text_key(kb), 4};
    auto leaves = tree.leaf_level({{l1}, {l2}, {l3}, {l4}});
    auto mid = tree.internal_level(leaves, {2, 2});
    auto root = tree.internal_level(mid, {2});
    tree.set_header(leaves, root[0].page, 3);
    ASSERT_EQ(tree.check(), "");
    int result = merge_pair(tree.ix(), mid[0].page, mid[1].page);
    EXPECT_EQ(result, c.combined < 756 ? DEL_FREED : 1);
    if (result != DEL_FREED) {
      EXPECT_EQ(tree.check(), "");
      continue;
    }
    std::uint8_t* p = idx_get_page(tree.ix(), mid[0].page, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(page_fill(p, tree.t()->page_size), c.combined);
    ASSERT_EQ(page_count(p), 3);
    EXPECT_EQ(page_child0(p), leaves[0].page);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(slot_child(p, i), leaves[i + 1].page);
      EXPECT_EQ(slot_record(p, i), i + 2);
    }
    EXPECT_EQ(slots_share(p, 0, 1), c.a_eq);
    EXPECT_EQ(slots_share(p, 1, 2), c.b_eq);
    idx_release_page(tree.ix(), p, 0);
    EXPECT_EQ(tree.t()->free_head, mid[1].page);
  }
}

// The premise of every case here: four buffers, all a deletion may hold.
TEST(DeleteTree, RunsOnTheSmallestCache) {
  EXPECT_EQ(small_cache, 1);
  EXPECT_EQ(idx_buf_count, 4);
}

// Deleting in ascending and descending order through a tall tree of long keys
// empties it level by level; every step leaves a sound tree.
TEST(DeleteTree, OrderedDeletionShrinksEveryLevel) {
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    Tree tree("ordered", key_def({FT_STRING}));
    Model model(EntryLess{tree.db()});
    for (int i = 0; i < 300; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%05d", i * 7 % 300);
      Entry e{text_key(std::string(text) + std::string(150, 'x')), i};
      ASSERT_EQ(tree.insert(e), 1);
      model.insert(e);
    }
    ASSERT_GE(tree.t()->height, 3);
    int n = 0;
    while (!model.empty()) {
      auto it = ascending ? model.begin() : std::prev(model.end());
      ASSERT_EQ(tree.erase(*it), 1) << n;
      model.erase(it);
      if (++n % 25 == 0) {
        ASSERT_EQ(tree.check(), "") << n;
        expect_same(tree.entries(), model);
      }
    }
    EXPECT_EQ(tree.t()->root, 0u);
    EXPECT_EQ(tree.t()->height, 0);
    EXPECT_EQ(tree.check(), "");
  }
}

}  // namespace
