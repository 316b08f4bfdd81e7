// The tree checker: walks an open index level by level from the root and
// checks every rule of the page formats and of the tree (rule numbers in
// index.h, IDX_CHECK_*), stopping at the first violation with its page and
// slot. It reads pages through the cache without changing them, never
// follows a link outside the file and stops on cycles.
//
// Steps:
//   Checker::fail         record the first violation
//   Checker::load         fetch and copy one page, format checked
//   check_page            rules 4-7, 9, 17 on one page
//   check_level           sibling chain and leaf order of one level
//   check_separators      rule 13, bottom-up first entries
//   check_free_list       rules 15, 16
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/index_int.h"

namespace {

// A copy of a leaf's first entry. It outlives the page it came from, because the separators are
// compared only after the whole tree has been walked.
struct FirstEntry {
  std::vector<std::uint8_t> key;
  std::int32_t record;
};

// State of one run. r.rule == 0 means no violation so far, and the passes in idx_check test it
// before going on. in_tree collects the pages reached from the root, which the free list and the
// unreached pass are later held against.
struct Checker {
  Index* ix;
  IndexTree* t;
  int ps;
  IdxCheckResult r{};
  std::uint32_t file_pages = 0;
  std::unordered_set<std::uint32_t> in_tree;

  // Only the first call has an effect, so a later failure can't overwrite the cause. The result is
  // false in every case, which lets a check end with "return fail(...)". A message longer than
  // r.message is cut off.
  bool fail(int rule, std::uint32_t page, int slot, const char* fmt, ...) {
    if (r.rule) return false;
    r.rule = rule;
    r.page = page;
    r.slot = slot;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(r.message, sizeof r.message, fmt, ap);
    va_end(ap);
    return false;
  }

  // Copies page n into out (ps bytes); false on a violation.
  bool load(std::uint32_t n, std::vector<std::uint8_t>& out) {
    // Page 0 is the header and never a tree page. Both limits are tested before the cache is
    // asked, as a damaged link may hold any number.
    if (n == 0 || n > t->last_page || n >= file_pages)
      return fail(IDX_CHECK_PAGE_RANGE, n, -1, "page %u outside 1..%u", n, t->last_page);
    std::uint8_t* p = cache_get_page(t->file, static_cast<std::int32_t>(n));
    if (!p) return fail(IDX_CHECK_IO, n, -1, "page %u could not be read", n);
    // Copying first lets the buffer go at once, so no page stays held while the walk goes on.
    out.assign(p, p + ps);
    cache_release_page(t->file, p);
    // Must come before any slot is read: the slot readers follow the counts and offsets stored in
    // the page, which would lead outside the copy if they were wrong.
    if (!page_validate(out.data(), ps))
      return fail(IDX_CHECK_PAGE_FORMAT, n, -1, "count, key area start or a key outside the page");
    return true;
  }

  int cmp_slots(const std::uint8_t* a, int i, const std::uint8_t* b, int j) {
    return entry_compare(ix, slot_key(a, i), slot_key_length(a, i), slot_record(a, i), slot_key(b, j),
                         slot_key_length(b, j), slot_record(b, j));
  }

  // Needs a page that load has accepted. The free mark is tested first, since a free page would
  // otherwise be reported as one of the wrong kind.
  bool check_page(std::uint32_t n, const std::uint8_t* p, bool want_leaf) {
    if (page_is_free(p)) return fail(IDX_CHECK_FREE_LIST, n, -1, "page %u in the tree is marked free", n);
    if (page_is_leaf(p) != want_leaf)
      return fail(IDX_CHECK_KIND, n, -1, want_leaf ? "internal page on the leaf level" : "leaf above the leaf level");
    int count = page_slots(p);
    // A leaf must have an entry, but an internal page with count 0 passes: it still has child0.
    if (want_leaf ? page_count(p) <= 0 : page_count(p) < 0)
      return fail(IDX_CHECK_EMPTY_PAGE, n, -1, want_leaf ? "leaf without entries" : "internal page without a child");
    int slot = page_slot_size(p);
    for (int i = PAGE_HEADER + count * slot; i < page_key_start(p); ++i)
      if (p[i] != 0) return fail(IDX_CHECK_PAGE_FORMAT, n, -1, "free space not zero at offset %d", i);
    // With no slots the key area must be empty too. Returning here also keeps the tests below from
    // reading slot 0 and slot count - 1.
    if (count == 0) {
      if (page_key_start(p) != ps) return fail(IDX_CHECK_KEY_PACKING, n, -1, "key area start of an empty page");
      return true;
    }
    if (slot_key_offset(p, 0) != page_key_start(p))
      return fail(IDX_CHECK_KEY_PACKING, n, 0, "first key does not start the key area");
    // Keys lie back to back in slot order, and equal neighbours share one stored key. With a page
    // size of 1024 and key lengths 4, 4 (equal) and 6, the key area starts at 1014: slots 0 and 1
    // both point to 1014, slot 2 to 1014 + 4 = 1018, and 1018 + 6 = 1024 is the page end tested
    // after the loop.
    for (int i = 1; i < count; ++i) {
      bool shared = slots_share(p, i - 1, i);
      bool equal = slot_keys_equal(ix, p, i - 1, i);
      if (!shared && slot_key_offset(p, i) != slot_key_offset(p, i - 1) + slot_key_length(p, i - 1))
        return fail(IDX_CHECK_KEY_PACKING, n, i, "key not stored right behind the previous one");
      if (shared != equal)
        return fail(IDX_CHECK_SHARED_KEY, n, i, shared ? "unequal neighbours share a key" : "equal neighbours store the key twice");
      // Equal keys are allowed, equal entries are not: neighbours with the same key must still
      // rise by record number.
      if (cmp_slots(p, i - 1, p, i) >= 0) return fail(IDX_CHECK_ORDER_IN_PAGE, n, i, "entry not above the previous one");
    }
    if (slot_key_offset(p, count - 1) + slot_key_length(p, count - 1) != ps)
      return fail(IDX_CHECK_KEY_PACKING, n, count - 1, "last key does not end at the page end");
    return true;
  }
};

}  // namespace

// Returns the violated rule, or 0. The passes run in the order page 0, tree, separators, free
// list, unreached pages, and each relies on what the earlier ones proved or collected. out may be
// null; after a violation its counts cover only what was visited until then.
int idx_check(Index* ix, bool check_page0, IdxCheckResult* out) {
  Checker c;
  c.ix = ix;
  c.t = nullptr;
  c.ps = 0;
  auto finish = [&]() {
    if (out) *out = c.r;
    return c.r.rule;
  };
  if (idx_check_handle(ix) != 1) {
    c.fail(IDX_CHECK_IO, 0, -1, "not an open index handle");
    return finish();
  }
  IndexTree* t = c.t = ix->tree;
  c.ps = t->page_size;
  std::int32_t fp = cache_file_page_count(t->file);
  // A page count of zero or less becomes 0, so that the last page test below fails instead of a
  // negative number turning into a huge limit.
  c.file_pages = fp > 0 ? static_cast<std::uint32_t>(fp) : 0;

  // Page 0.
  std::uint8_t* p0 = cache_get_page(t->file, 0);
  if (!p0) {
    c.fail(IDX_CHECK_IO, 0, -1, "page 0 could not be read");
    return finish();
  }
  std::span<const std::uint8_t> h(p0, 26);
  // h points into the cache buffer, so both results are worked out before the page is released.
  bool sum_ok = header_checksum(p0) == zol::get_u16(h, HDR_CHECKSUM);
  bool same = zol::get_u16(h, HDR_PAGE_SIZE) == t->page_size && zol::get_u32(h, HDR_ROOT) == t->root &&
              zol::get_u32(h, HDR_LAST_PAGE) == t->last_page && zol::get_u32(h, HDR_FIRST_LEAF) == t->first_leaf &&
              zol::get_u32(h, HDR_LAST_LEAF) == t->last_leaf && zol::get_u32(h, HDR_FREE_HEAD) == t->free_head &&
              zol::get_u16(h, HDR_HEIGHT) == t->height;
  cache_release_page(t->file, p0);
  if (!sum_ok) {
    c.fail(IDX_CHECK_HEADER_CHECKSUM, 0, -1, "page 0 checksum does not match its words");
    return finish();
  }
  // The header in memory can be ahead of page 0, as page_alloc and page_free change only the
  // tree's fields. A caller in that state passes check_page0 false; the checksum is tested either
  // way.
  if (check_page0 && !same) {
    c.fail(IDX_CHECK_HEADER_STALE, 0, -1, "page 0 differs from the tree header in memory");
    return finish();
  }
  // Pages count from 0, so last page 9 needs a file of 10 pages. A longer file passes, since
  // page_alloc may have grown it ahead.
  if (t->last_page >= c.file_pages) {
    c.fail(IDX_CHECK_PAGE_RANGE, 0, -1, "last page %u beyond the file's %u pages", t->last_page, c.file_pages);
    return finish();
  }

  if (t->root == 0) {
    if (t->first_leaf || t->last_leaf || t->height)
      c.fail(IDX_CHECK_HEADER_EMPTY, 0, -1, "empty tree with leaves or height set");
  } else {
    // Levels top-down; each level's pages are the children of the one above.
    std::vector<std::vector<std::uint32_t>> levels{{t->root}};
    std::unordered_map<std::uint32_t, std::uint32_t> first_child_of;  // internal page -> child0
    std::unordered_map<std::uint32_t, FirstEntry> first;              // leaf -> its first entry
    struct Sep { std::uint32_t page; int slot; std::uint32_t child; std::vector<std::uint8_t> key; std::int32_t record; };
    // Separators are gathered on the way down and compared after the loop, when the first entries
    // of the leaves are known.
    std::vector<Sep> seps;
    std::vector<std::uint8_t> page, prev_leaf;
    std::uint32_t prev_leaf_no = 0;
    // levels grows while the loop runs: each internal level appends its children, the leaf level
    // appends nothing and so ends it. With height 3, d = 0 and 1 are internal and d = 2 is the
    // leaf level.
    for (std::size_t d = 0; !c.r.rule && d < levels.size(); ++d) {
      if (d >= t->height) {
        c.fail(IDX_CHECK_HEIGHT, levels[d][0], -1, "more levels than the height %u", t->height);
        break;
      }
      bool leaf_level = d + 1 == t->height;
      std::vector<std::uint32_t> next;
      // A reference into levels, valid only until the push_back at the end of this pass.
      const auto& lv = levels[d];
      for (std::size_t k = 0; k < lv.size(); ++k) {
        std::uint32_t n = lv[k];
        // Catches a page with two parents as well as a cycle, before the page is loaded again.
        if (!c.in_tree.insert(n).second) {
          c.fail(IDX_CHECK_CHILD_ORDER, n, -1, "page %u reached twice", n);
          break;
        }
        if (!c.load(n, page) || !c.check_page(n, page.data(), leaf_level)) break;
        const std::uint8_t* p = page.data();
        // Sibling links run across parents along the whole level. For a level 5, 9, 7, page 9 must
        // link to 5 and 7, and page 5 to 0 and 9.
        std::uint32_t want_left = k ? lv[k - 1] : 0, want_right = k + 1 < lv.size() ? lv[k + 1] : 0;
        if (page_left(p) != want_left || page_right(p) != want_right) {
          c.fail(IDX_CHECK_SIBLINGS, n, -1, "links %u/%u, expected %u/%u", page_left(p), page_right(p), want_left, want_right);
          break;
        }
        int count = page_slots(p);
        if (leaf_level) {
          ++c.r.leaves;
          c.r.entries += static_cast<std::uint32_t>(count);
          c.r.leaf_bytes += static_cast<std::uint64_t>(page_fill(p, c.ps));
          // Page number 0 stands for "no leaf before this one". check_page has shown that both
          // leaves have entries, so the last slot and slot 0 exist.
          if (prev_leaf_no && c.cmp_slots(prev_leaf.data(), page_slots(prev_leaf.data()) - 1, p, 0) >= 0) {
            c.fail(IDX_CHECK_ORDER_ACROSS, n, 0, "first entry not above the last of leaf %u", prev_leaf_no);
            break;
          }
          first[n] = FirstEntry{std::vector<std::uint8_t>(slot_key(p, 0), slot_key(p, 0) + slot_key_length(p, 0)),
                                slot_record(p, 0)};
          prev_leaf = page;
          prev_leaf_no = n;
        } else {
          ++c.r.internals;
          first_child_of[n] = page_child0(p);
          // child0 goes first, then the slot children, because the next level's expected sibling
          // order is the order in next. A page with 3 slots adds 4 children but only 3 separators.
          next.push_back(page_child0(p));
          for (int i = 0; i < count; ++i) {
            next.push_back(slot_child(p, i));
            seps.push_back(Sep{n, i, slot_child(p, i),
                               std::vector<std::uint8_t>(slot_key(p, i), slot_key(p, i) + slot_key_length(p, i)),
                               slot_record(p, i)});
          }
        }
      }
      if (c.r.rule) break;
      if (leaf_level) {
        if (t->first_leaf != lv.front() || t->last_leaf != lv.back())
          c.fail(IDX_CHECK_FIRST_LAST_LEAF, 0, -1, "first/last leaf %u/%u, chain %u..%u", t->first_leaf,
                 t->last_leaf, lv.front(), lv.back());
      } else {
        levels.push_back(std::move(next));
      }
    }
    if (!c.r.rule && levels.size() != t->height)
      c.fail(IDX_CHECK_HEIGHT, 0, -1, "%zu levels, height %u", levels.size(), t->height);
    // Separators: the first entry of the leftmost leaf under their child.
    for (const Sep& s : seps) {
      if (c.r.rule) break;
      std::uint32_t leaf = s.child;
      // Goes down by first children until a page that is not internal. If child 4 has first child
      // 8 and 8 is a leaf, the separator must equal the first entry of leaf 8, record number
      // included. The guard bounds the steps by the height.
      for (int guard = 0; first_child_of.count(leaf) && guard <= t->height; ++guard) leaf = first_child_of[leaf];
      auto it = first.find(leaf);
      if (it == first.end()) {
        c.fail(IDX_CHECK_CHILD_ORDER, s.page, s.slot, "child %u leads to no leaf", s.child);
        break;
      }
      if (entry_compare(ix, s.key.data(), static_cast<int>(s.key.size()), s.record, it->second.key.data(),
                        static_cast<int>(it->second.key.size()), it->second.record) != 0)
        c.fail(IDX_CHECK_SEPARATOR, s.page, s.slot, "separator differs from the first entry of leaf %u", leaf);
    }
  }

  // Free list, then pages that are nowhere.
  std::unordered_set<std::uint32_t> free_pages;
  std::vector<std::uint8_t> page;
  for (std::uint32_t n = t->free_head; !c.r.rule && n != 0;) {
    if (n > t->last_page || n >= c.file_pages) {
      c.fail(IDX_CHECK_FREE_LIST, n, -1, "free page %u out of range", n);
      break;
    }
    // A repeated page means the list runs in a circle, so this test also makes the loop end.
    if (c.in_tree.count(n) || !free_pages.insert(n).second) {
      c.fail(IDX_CHECK_FREE_LIST, n, -1, "free page %u in the tree or repeated", n);
      break;
    }
    std::uint8_t* p = cache_get_page(t->file, static_cast<std::int32_t>(n));
    if (!p) {
      c.fail(IDX_CHECK_IO, n, -1, "page %u could not be read", n);
      break;
    }
    bool marked = page_is_free(p);
    // On a free page the left link is read as the next free page; 0 ends the list.
    std::uint32_t next = page_left(p);
    cache_release_page(t->file, p);
    if (!marked) {
      c.fail(IDX_CHECK_FREE_LIST, n, -1, "page %u on the free list is not marked free", n);
      break;
    }
    n = next;
  }
  c.r.free_pages = static_cast<std::uint32_t>(free_pages.size());
  // Each page from 1 to last_page must be in exactly one of the two sets; the free list pass has
  // already ruled out both. Pages past last_page in a file grown ahead are not looked at.
  for (std::uint32_t n = 1; !c.r.rule && n <= t->last_page; ++n)
    if (!c.in_tree.count(n) && !free_pages.count(n))
      c.fail(IDX_CHECK_UNREACHED, n, -1, "page %u is neither in the tree nor free", n);
  return finish();
}
