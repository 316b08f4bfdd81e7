// Deletion from the index B+-tree: an entry is taken out of its leaf, an
// emptied page is freed, an underfull page is merged with a neighbour under
// the same parent, the slots of freed pages are removed from their parents
// level by level, the root level is removed when it has a single child, and
// the one separator that may have become stale is re-entered by the walk of
// parent_fix (idx_parent.cc). Page formats: idx_page.h.
//
// Thresholds, with the page size of 1024: a page is underfull when it uses
// (16 + slots + keys) fewer than (page size - 16) * 3 / 4 = 756 bytes, and
// two neighbours are merged when their combined size is below the same 756.
//
// Which separator can go stale: a separator is a copy of the first entry of
// the leftmost leaf under its child. Merges keep the first entry of the left
// page, so only the deleted entry itself can be left behind as a separator
// (when it was the first entry of a leftmost leaf, or its leaf was freed).
// Entries are unique, so after the structural work the descent with the
// deleted entry finds that separator, if any, as an exact match.
//
// Positions: a cursor or mark on a deleted slot stands on the following
// entry, one behind it moves down with its entry (leaf_delete_slot), one on a
// merged page moves to the left page with its entry, and one on a freed leaf
// goes to the first entry of the right sibling, or to state -3.
//
// Steps:
//   leaf_delete          the entry out of its page; free or rebalance the page
//   rebalance            merge the changed child with its neighbours
//   merge_pair           measure two neighbours; merge them when small
//   merge_into_left      every item of a page to its left sibling; free it
//   tree_shrink          remove the root level
//   idx_delete           the public deletion (db_read.h)
//   static: merge_limit, is_more_work, put_keeping, release_keeping,
//           keys_equal, drop_freed_children, shrink_root, repair_separator
#include <cstring>

#include "db/db.h"
#include "db/db_read.h"
#include "db/index_int.h"

namespace {

// Deepest tree the descent follows; a sound tree of 1024-byte pages holding
// 32-bit record numbers never comes near it.
constexpr int MAX_LEVELS = 64;

// One internal page on the way down: the page, its parent and its slot in the
// parent, and the slot (-1: first child) the descent left it by.
struct PathStep {
  std::uint32_t page;
  std::uint32_t parent;
  int parent_slot;
  int child_slot;
};

int merge_limit(int page_size) { return (page_size - PAGE_HEADER) * 3 / 4; }

bool is_more_work(int r) { return r == INS_SPLIT || r == INS_MOVED || r == INS_MOVED_PLACED; }

// Hands p back changed. A failure makes *result -1; the codes of an earlier
// failure (result already -1) are kept.
void put_keeping(Index* ix, std::uint8_t* p, int step, int* result) {
  std::int16_t e = idx_error, d = idx_error_detail;
  if (idx_put_page(ix, p, step) != 1) {
    if (*result == -1) idx_fail(e, d);
    *result = -1;
  }
}

void release_keeping(Index* ix, std::uint8_t* p, int step) {
  std::int16_t e = idx_error, d = idx_error_detail;
  idx_release_page(ix, p, step);
  idx_fail(e, d);
}

bool keys_equal(Index* ix, const std::uint8_t* a, int alen, const std::uint8_t* b, int blen) {
  return ix->compare(a, alen, b, blen, ix->user) == 0;
}

// Removes from internal page `page` the slots of children that were freed by
// the level below (they lie next to slot s, the one the descent took), then
// frees the page when no child is left, or rebalances it under its parent when
// it is underfull. Results 1, DEL_FREED or -1.
int drop_freed_children(Index* ix, std::uint32_t page, int s, std::uint32_t parent, int parent_slot) {
  const int ps = idx_page_size(ix);
  std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_REBALANCE);
  if (!p) return -1;
  int count = page_count(p);
  if (page_is_leaf(p) || page_is_free(p) || s < -1 || s >= count) {
    idx_release_page(ix, p, IDX_ERR_REBALANCE);
    idx_fail(IDX_ERR_REBALANCE, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }
  // rebalance(page, s) frees at most the child of s and that of s + 1; the
  // child of s - 1 is checked too for a first child emptied with s = 0.
  int lo = s - 1 < -1 ? -1 : s - 1;
  int hi = s + 1 < count - 1 ? s + 1 : count - 1;
  for (int j = hi; j >= lo; --j) {
    std::uint32_t child = j < 0 ? page_child0(p) : slot_child(p, j);
    std::uint32_t fc;
    if (page_first_child(ix, child, &fc) != 1) {
      int r = -1;
      put_keeping(ix, p, IDX_ERR_REBALANCE, &r);
      return -1;
    }
    if (fc == 0) page_delete_slot(p, j, ps);
  }
  int result = 1;
  if (page_count(p) < 0) {
    if (page_free(ix, page, p) != 1) result = -1;
    else result = DEL_FREED;
  } else if (page_fill(p, ps) < merge_limit(ps)) {
    result = rebalance(ix, parent, parent_slot);
  }
  put_keeping(ix, p, IDX_ERR_REBALANCE, &result);
  return result;
}

// Removes root levels while the root is freed or an internal page with only a
// first child. 1 / -1.
int shrink_root(Index* ix) {
  IndexTree* t = ix->tree;
  for (int i = 0; i < MAX_LEVELS && t->root != 0; ++i) {
    std::uint32_t fc;
    int count;
    if (page_first_child(ix, t->root, &fc) != 1 || page_entry_count(ix, t->root, &count) != 1) return -1;
    bool single = fc == 0 || (fc != PAGE_LEAF_MARK && count <= 0);
    if (!single) return 1;
    if (tree_shrink(ix) != 1) return -1;
  }
  return 1;
}

// Finds the separator equal to e (stale: e is gone) by the descent, deletes
// it and lets parent_fix enter a fresh one for the child that lost it, the
// changes then climbing as in insertion. 1 / -1.
int repair_separator(Index* ix, const IndexEntry* e) {
  IndexTree* t = ix->tree;
  const int ps = idx_page_size(ix);
  PathStep path[MAX_LEVELS];
  int depth = 0;
  std::uint32_t page = t->root, parent = 0;
  int pslot = 0;
  while (page != 0) {
    if (depth >= MAX_LEVELS || depth > t->height) {
      idx_fail(IDX_ERR_PARENT_FIX, IDX_DETAIL_CORRUPT_PAGE);
      return -1;
    }
    std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_PARENT_FIX);
    if (!p) return -1;
    if (page_is_leaf(p)) return idx_release_page(ix, p, IDX_ERR_PARENT_FIX);
    if (page_is_free(p) || page_count(p) < 0) {
      idx_release_page(ix, p, IDX_ERR_PARENT_FIX);
      idx_fail(IDX_ERR_PARENT_FIX, IDX_DETAIL_CORRUPT_INTERNAL);
      return -1;
    }
    int pos;
    int r = page_search(ix, e->key, e->key_length, e->record, p, &pos);
    if (r == 0) {
      page_delete_slot(p, pos, ps);
      if (idx_put_page(ix, p, IDX_ERR_PARENT_FIX) != 1) return -1;
      int rr = parent_fix(ix, page, pos, parent, pslot);
      for (int d = depth - 1; d >= 0 && is_more_work(rr); --d)
        rr = parent_fix(ix, path[d].page, path[d].child_slot, path[d].parent, path[d].parent_slot);
      if (rr == -1) return -1;
      if (is_more_work(rr) && tree_grow(ix) != 1) return -1;
      return 1;
    }
    int c = pos - 1;
    std::uint32_t child = c < 0 ? page_child0(p) : slot_child(p, c);
    if (idx_release_page(ix, p, IDX_ERR_PARENT_FIX) != 1) return -1;
    path[depth++] = {page, parent, pslot, c};
    parent = page;
    pslot = c;
    page = child;
  }
  return 1;
}

}  // namespace

int leaf_delete(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint32_t parent,
                int parent_slot) {
  const int ps = idx_page_size(ix);
  std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_LEAF_DELETE);
  if (!p) return -1;
  int pos = 0;
  if (page_is_free(p) || page_search(ix, e->key, e->key_length, e->record, p, &pos) != 0) {
    idx_release_page(ix, p, IDX_ERR_LEAF_DELETE);
    idx_fail(IDX_ERR_LEAF_DELETE, IDX_DETAIL_NOT_FOUND);
    return -1;
  }
  const bool leaf = page_is_leaf(p);
  const int count = page_count(p);
  int result;
  if (leaf ? count > 1 : count > 0) {
    leaf_delete_slot(ix, page, p, pos);
    result = 1;
  } else {
    std::uint32_t right = page_right(p);
    if (page_free(ix, page, p) != 1) {
      idx_fail_step(IDX_ERR_LEAF_DELETE);
      result = -1;
    } else {
      result = DEL_FREED;
      // A position on the freed leaf would point into a free page; it goes
      // where a position on a deleted last slot goes.
      if (leaf) positions_after_delete(ix->tree, page, 0, 0, right);
    }
  }
  if (result == 1 && page_fill(p, ps) < merge_limit(ps)) {
    int r = rebalance(ix, parent, parent_slot);
    if (r == -1 || r == DEL_FREED) result = r;
  }
  put_keeping(ix, p, IDX_ERR_LEAF_DELETE, &result);
  return result;
}

int rebalance(Index* ix, std::uint32_t parent, int s) {
  if (parent == 0) return 1;
  std::uint8_t* q = idx_get_page(ix, parent, IDX_ERR_REBALANCE);
  if (!q) return -1;
  const int count = page_count(q);
  if (page_is_leaf(q) || page_is_free(q) || s < -1 || s >= count) {
    idx_release_page(ix, q, IDX_ERR_REBALANCE);
    idx_fail(IDX_ERR_REBALANCE, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }
  // The left neighbour: the child of s - 1, the first child for s = 0, and
  // for s = -1 the first child itself (merged with the child of slot 0).
  std::uint32_t left = s >= 1 ? slot_child(q, s - 1) : page_child0(q);
  bool merged = false;
  if (s >= 0) {
    std::uint32_t child = slot_child(q, s);
    std::uint32_t fc;
    if (page_first_child(ix, child, &fc) != 1) {
      release_keeping(ix, q, IDX_ERR_REBALANCE);
      return -1;
    }
    if (fc != 0) {
      int r = merge_pair(ix, left, child);
      if (r == -1) {
        release_keeping(ix, q, IDX_ERR_REBALANCE);
        return -1;
      }
      if (r == 1) return idx_release_page(ix, q, IDX_ERR_REBALANCE);
      merged = true;
    }
  }
  if (s < count - 1) {
    std::uint32_t lfc;
    if (page_first_child(ix, left, &lfc) != 1) {
      release_keeping(ix, q, IDX_ERR_REBALANCE);
      return -1;
    }
    if (lfc != 0) {
      int r = merge_pair(ix, left, slot_child(q, s + 1));
      if (r == -1) {
        release_keeping(ix, q, IDX_ERR_REBALANCE);
        return -1;
      }
      if (r == DEL_FREED) merged = true;
    }
  }
  if (idx_release_page(ix, q, IDX_ERR_REBALANCE) != 1) return -1;
  return merged ? DEL_FREED : 1;
}

int merge_pair(Index* ix, std::uint32_t left, std::uint32_t right) {
  const int ps = idx_page_size(ix);
  std::uint32_t afc, bfc;
  int acount, bcount;
  if (page_first_child(ix, left, &afc) != 1 || page_entry_count(ix, left, &acount) != 1 ||
      page_first_child(ix, right, &bfc) != 1 || page_entry_count(ix, right, &bcount) != 1)
    return -1;
  if (afc != PAGE_LEAF_MARK && acount == 0 && bcount == 0)
    return merge_into_left(ix, right) == 1 ? DEL_FREED : -1;

  // Internal pages: the merged page needs a separator for the right page's
  // first child. It is made before the two pages are held, so that with the
  // pages above them no more than four are pinned at once.
  const bool leaf = afc == PAGE_LEAF_MARK;
  IndexEntry k{};
  std::uint8_t keybuf[IDX_KEY_BUF];
  if (!leaf) {
    if (bfc == 0 || bfc == PAGE_LEAF_MARK) {
      idx_fail(IDX_ERR_MERGE_MEASURE, IDX_DETAIL_CORRUPT_PAGE);
      return -1;
    }
    if (page_separator(ix, bfc, &k, keybuf, IDX_ERR_MERGE_MEASURE) != 1) return -1;
  }

  std::uint8_t* a = idx_get_page(ix, left, IDX_ERR_MERGE_MEASURE);
  if (!a) return -1;
  std::uint8_t* b = idx_get_page(ix, right, IDX_ERR_MERGE_MEASURE);
  if (!b) {
    release_keeping(ix, a, IDX_ERR_MERGE_MEASURE);
    return -1;
  }
  if (page_is_free(a) || page_is_free(b) || page_is_leaf(a) != leaf || page_is_leaf(b) != leaf ||
      page_child0(b) != bfc || page_left(b) != left || page_right(a) != right) {
    idx_fail(IDX_ERR_MERGE_MEASURE, IDX_DETAIL_CORRUPT_PAGE);
    release_keeping(ix, a, IDX_ERR_MERGE_MEASURE);
    release_keeping(ix, b, IDX_ERR_MERGE_MEASURE);
    return -1;
  }

  const int na = page_slots(a), nb = page_slots(b);
  int combined = page_used(a) + page_used(b) + PAGE_HEADER;
  if (leaf) {
    // The last key of the left page and the first of the right would share.
    if (na > 0 && nb > 0 &&
        keys_equal(ix, slot_key(a, na - 1), slot_key_length(a, na - 1), slot_key(b, 0),
                   slot_key_length(b, 0)))
      combined -= slot_key_length(b, 0);
  } else {
    bool with_a = na > 0 && keys_equal(ix, slot_key(a, na - 1), slot_key_length(a, na - 1), k.key, k.key_length);
    bool with_b = nb > 0 && keys_equal(ix, slot_key(b, 0), slot_key_length(b, 0), k.key, k.key_length);
    combined += INTERNAL_SLOT;
    if (with_a && with_b) combined -= k.key_length;
    else if (!with_a && !with_b) combined += k.key_length;
  }
  if (idx_release_page(ix, a, IDX_ERR_MERGE_MEASURE) != 1) {
    release_keeping(ix, b, IDX_ERR_MERGE_MEASURE);
    return -1;
  }
  if (idx_release_page(ix, b, IDX_ERR_MERGE_MEASURE) != 1) return -1;
  if (combined >= merge_limit(ps)) return 1;
  return merge_into_left(ix, right) == 1 ? DEL_FREED : -1;
}

int merge_into_left(Index* ix, std::uint32_t page) {
  const int ps = idx_page_size(ix);
  std::uint8_t* b = idx_get_page(ix, page, IDX_ERR_MERGE);
  if (!b) return -1;
  if (page_is_free(b) || page_left(b) == 0) {
    idx_fail(IDX_ERR_MOVE_FIRST_LEFT, IDX_DETAIL_CORRUPT_PAGE);
    release_keeping(ix, b, IDX_ERR_MERGE);
    return -1;
  }
  const std::uint32_t left = page_left(b);
  const bool leaf = page_is_leaf(b);
  // Internal pages: the right page's first child needs a separator in the
  // merged page; it is made before the left page is held (four pins at most
  // with the pages above).
  IndexEntry k{};
  std::uint8_t keybuf[IDX_KEY_BUF];
  if (!leaf && page_separator(ix, page_child0(b), &k, keybuf, IDX_ERR_MOVE_FIRST_LEFT) != 1) {
    release_keeping(ix, b, IDX_ERR_MERGE);
    return -1;
  }
  std::uint8_t* l = idx_get_page(ix, left, IDX_ERR_MOVE_FIRST_LEFT);
  if (!l) {
    release_keeping(ix, b, IDX_ERR_MERGE);
    return -1;
  }
  auto give_up = [&](bool corrupt) {
    if (corrupt) idx_fail(IDX_ERR_MOVE_FIRST_LEFT, IDX_DETAIL_CORRUPT_PAGE);
    release_keeping(ix, l, IDX_ERR_MOVE_FIRST_LEFT);
    release_keeping(ix, b, IDX_ERR_MERGE);
    return -1;
  };
  if (page_is_free(l) || page_is_leaf(l) != leaf || page_right(l) != page || (!leaf && page_count(l) < 0))
    return give_up(true);

  // Measure the merged page before anything changes: a page read back may
  // hold more than a merge decided on sizes allows.
  const int slot = page_slot_size(b);
  const int nl = page_slots(l), nb = page_slots(b);
  int l_start = page_key_start(l);
  int l_count = nl;
  bool k_shares = false;
  if (!leaf) {
    k_shares = nl > 0 && keys_equal(ix, slot_key(l, nl - 1), slot_key_length(l, nl - 1), k.key, k.key_length);
    if (!k_shares) l_start -= k.key_length;
    l_count += 1;
  }
  bool share = false;
  int copy_from = ps;
  if (nb > 0) {
    const std::uint8_t* last_key = leaf ? (nl > 0 ? slot_key(l, nl - 1) : nullptr) : k.key;
    int last_len = leaf ? (nl > 0 ? slot_key_length(l, nl - 1) : 0) : k.key_length;
    share = last_key && keys_equal(ix, last_key, last_len, slot_key(b, 0), slot_key_length(b, 0));
    copy_from = share ? slot_key_offset(b, 0) + slot_key_length(b, 0) : page_key_start(b);
  }
  const int copy_len = ps - copy_from;
  const int new_start = l_start - copy_len;
  if (new_start < PAGE_HEADER + (l_count + nb) * slot) return give_up(true);

  if (!leaf && page_insert_entry(ix, &k, l, nl) != 1) return give_up(false);
  const int base = page_slots(l);  // L's slots before B's: nl, plus the separator
  if (nb > 0) {
    const int ks = page_key_start(l);
    std::memmove(l + ks - copy_len, l + ks, static_cast<std::size_t>(ps - ks));
    for (int j = 0; j < base; ++j) slot_set_key_offset(l, j, slot_key_offset(l, j) - copy_len);
    std::memcpy(l + ps - copy_len, b + copy_from, static_cast<std::size_t>(copy_len));
    page_set_key_start(l, ks - copy_len);
    page_set_count(l, base + nb);
    for (int j = 0; j < nb; ++j) {
      const int off = slot_key_offset(b, j), len = slot_key_length(b, j);
      if (share && off < copy_from) {
        // B's first key (and every slot sharing it) shares L's last copy.
        slot_set_key_offset(l, base + j, slot_key_offset(l, base - 1));
        slot_set_key_length(l, base + j, slot_key_length(l, base - 1));
      } else {
        slot_set_key_offset(l, base + j, off - copy_from + ps - copy_len);
        slot_set_key_length(l, base + j, len);
      }
      slot_set_record(l, base + j, slot_record(b, j));
      if (!leaf) slot_set_child(l, base + j, slot_child(b, j));
    }
  }
  if (leaf) positions_move(ix->tree, page, 0, left, nl);

  // B is emptied: no slots, no keys.
  std::memset(b + PAGE_HEADER, 0, static_cast<std::size_t>(ps - PAGE_HEADER));
  page_set_count(b, 0);
  page_set_key_start(b, ps);

  int result = 1;
  put_keeping(ix, l, IDX_ERR_MOVE_FIRST_LEFT, &result);
  if (page_free(ix, page, b) != 1) {
    idx_fail_step(IDX_ERR_MERGE);
    result = -1;
  }
  put_keeping(ix, b, IDX_ERR_MERGE, &result);
  return result;
}

int tree_shrink(Index* ix) {
  IndexTree* t = ix->tree;
  std::uint32_t root = t->root;
  std::uint8_t* p = idx_get_page(ix, root, IDX_ERR_SHRINK);
  if (!p) return -1;
  std::uint32_t fc = page_child0(p);
  if (fc == PAGE_LEAF_MARK) {
    // A live root leaf is the last level; there is nothing to remove.
    idx_release_page(ix, p, IDX_ERR_SHRINK);
    idx_fail(IDX_ERR_SHRINK, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }
  int result = 1;
  if (fc != 0) {
    t->root = fc;
    if (page_free(ix, root, p) != 1) {
      idx_fail_step(IDX_ERR_SHRINK);
      result = -1;
    }
  } else {
    // The root was freed because it became empty: the tree is empty.
    t->root = 0;
  }
  if (t->height > 0) --t->height;
  put_keeping(ix, p, IDX_ERR_SHRINK, &result);
  return result;
}

int idx_delete(Index* ix, const std::uint8_t* key, std::int32_t record) {
  idx_last_op = IDX_OP_DELETE;
  idx_error = 0;
  idx_error_detail = 0;
  if (idx_check_handle(ix) != 1) return -1;
  IndexTree* t = ix->tree;
  // The key limit of idx_insert: what is longer was never entered.
  const int size = idx_buf_size < t->page_size ? idx_buf_size : t->page_size;
  const int limit = size - IDX_KEY_SLACK;
  int len = key ? db_key_length_n(key, limit, static_cast<const DbKeyDef*>(ix->user)) : -1;
  if (len < 0) {
    idx_fail(IDX_ERR_LEAF_DELETE, IDX_DETAIL_KEY_LENGTH);
    return -1;
  }
  // A tree read back is verified whole before it is first changed.
  if (!t->verified && idx_verify(ix) != 1) return -1;
  if (t->root == 0) {
    idx_fail(IDX_ERR_LEAF_DELETE, IDX_DETAIL_NOT_FOUND);
    return -1;
  }
  IndexEntry e{key, static_cast<std::uint16_t>(len), record, 1, 0};

  // The descent of idx_seek, remembering each internal page's parent and slot.
  PathStep path[MAX_LEVELS];
  int depth = 0;
  std::uint32_t page = t->root, parent = 0;
  int pslot = 0;
  for (;;) {
    if (depth >= MAX_LEVELS || depth > t->height) {
      idx_fail(IDX_ERR_SEARCH, IDX_DETAIL_CORRUPT_PAGE);
      return -1;
    }
    std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_SEARCH);
    if (!p) return -1;
    if (page_is_leaf(p)) {
      if (idx_release_page(ix, p, IDX_ERR_SEARCH) != 1) return -1;
      break;
    }
    if (page_is_free(p) || page_count(p) < 0) {
      idx_release_page(ix, p, IDX_ERR_SEARCH);
      idx_fail(IDX_ERR_SEARCH, IDX_DETAIL_CORRUPT_INTERNAL);
      return -1;
    }
    int pos;
    int r = page_search(ix, e.key, e.key_length, e.record, p, &pos);
    int c = r == 0 ? pos : pos - 1;
    std::uint32_t child = c < 0 ? page_child0(p) : slot_child(p, c);
    if (idx_release_page(ix, p, IDX_ERR_SEARCH) != 1) return -1;
    path[depth++] = {page, parent, pslot, c};
    parent = page;
    pslot = c;
    page = child;
  }

  int r = leaf_delete(ix, &e, page, parent, pslot);
  for (int d = depth - 1; d >= 0 && r == DEL_FREED; --d)
    r = drop_freed_children(ix, path[d].page, path[d].child_slot, path[d].parent, path[d].parent_slot);
  if (r == -1) return -1;
  if (shrink_root(ix) != 1) return -1;
  if (repair_separator(ix, &e) != 1) return -1;
  return 1;
}
