// Keeping the levels above a changed page right: moving the last entries of
// a page into its right sibling (the core of a split), re-entering missing
// separators into a parent (parent_fix, separator_insert) and adding root
// levels (tree_grow).
//
// A separator is always a fresh copy of the first entry of the leftmost leaf
// under its child (page_separator), never an entry moved up from below.
//
// Steps:
//   SlotSpec, lay_out     rebuild a page's slots and key area from a list
//   tail_to_empty, keep_head   the split's move into a new sibling, in place
//   separator_at          a separator placed at its expected slot
//   page_move_last_to_right, separator_insert, parent_fix, tree_grow
#include <cstring>
#include <vector>

#include "db/index_int.h"

namespace {

// One slot of a page being laid out. share_prev: the slot shares its stored
// key with the slot before it. A shared group stores the bytes of its last
// member (so a copy already in the receiving page is the one kept).
struct SlotSpec {
  const std::uint8_t* key;
  int len;
  std::int32_t record;
  std::uint32_t child;
  bool share_prev;
};

// Writes the slots and keys of specs into p (header fields other than count
// and key area start untouched), keys back to back in slot order ending at
// the page end, free space zeroed. count_value is the count to store (an
// internal page without child uses -1). false when they would not fit.
bool lay_out(std::uint8_t* p, int page_size, bool leaf, const std::vector<SlotSpec>& specs,
             int count_value) {
  const int slot = leaf ? LEAF_SLOT : INTERNAL_SLOT;
  const int n = static_cast<int>(specs.size());
  std::vector<std::uint8_t> tmp(static_cast<std::size_t>(page_size), 0);
  std::memcpy(tmp.data(), p, PAGE_HEADER);
  int key_end = page_size, off = 0, len = 0;
  // Offset and length of each slot's stored key, in one block.
  std::vector<int> placed(2 * static_cast<std::size_t>(n));
  int* offs = placed.data();
  int* lens = placed.data() + n;
  for (int i = n - 1; i >= 0; --i) {
    if (i == n - 1 || !specs[static_cast<std::size_t>(i) + 1].share_prev) {
      len = specs[static_cast<std::size_t>(i)].len;
      key_end -= len;
      if (key_end < PAGE_HEADER + n * slot) return false;
      std::memcpy(tmp.data() + key_end, specs[static_cast<std::size_t>(i)].key, static_cast<std::size_t>(len));
      off = key_end;
    }
    offs[static_cast<std::size_t>(i)] = off;
    lens[static_cast<std::size_t>(i)] = len;
  }
  page_set_child0(tmp.data(), page_child0(p));
  page_set_count(tmp.data(), n);
  for (int i = 0; i < n; ++i) {
    slot_set_key_offset(tmp.data(), i, offs[static_cast<std::size_t>(i)]);
    slot_set_key_length(tmp.data(), i, lens[static_cast<std::size_t>(i)]);
    slot_set_record(tmp.data(), i, specs[static_cast<std::size_t>(i)].record);
    if (!leaf) slot_set_child(tmp.data(), i, specs[static_cast<std::size_t>(i)].child);
  }
  page_set_count(tmp.data(), count_value);
  page_set_key_start(tmp.data(), key_end);
  std::memcpy(p + PAGE_HEADER, tmp.data() + PAGE_HEADER, static_cast<std::size_t>(page_size - PAGE_HEADER));
  page_set_count(p, count_value);
  page_set_key_start(p, key_end);
  return true;
}

// Slots from..count - 1 of p become the slots of r, an empty page of the
// same kind: their stored keys, back to back up to the page end in p, keep
// their offsets in r, so the slot bytes are copied as they are. The free
// space between is zeroed. These are the bytes lay_out gives for those
// slots, as p's layout is sound (checked when it was fetched).
void tail_to_empty(const std::uint8_t* p, int from, int count, std::uint8_t* r, int page_size, int slot,
                   int count_value) {
  const int n = count - from;
  const int key_start = n > 0 ? slot_key_offset(p, from) : page_size;
  const int slots_end = PAGE_HEADER + n * slot;
  std::memcpy(r + PAGE_HEADER, p + PAGE_HEADER + from * slot, static_cast<std::size_t>(n * slot));
  std::memset(r + slots_end, 0, static_cast<std::size_t>(key_start - slots_end));
  std::memcpy(r + key_start, p + key_start, static_cast<std::size_t>(page_size - key_start));
  page_set_count(r, count_value);
  page_set_key_start(r, key_start);
}

// p keeps only its first keep slots: their keys move up to end at the page
// end (offsets shifted alike, shared copies stay shared) and the space freed
// is zeroed, the bytes lay_out gives for those slots.
void keep_head(std::uint8_t* p, int keep, int page_size, int slot) {
  int key_start = page_size;
  if (keep > 0) {
    const int start = slot_key_offset(p, 0);
    const int end = slot_key_offset(p, keep - 1) + slot_key_length(p, keep - 1);
    const int shift = page_size - end;
    if (shift > 0) {
      std::memmove(p + start + shift, p + start, static_cast<std::size_t>(end - start));
      for (int i = 0; i < keep; ++i) slot_set_key_offset(p, i, slot_key_offset(p, i) + shift);
    }
    key_start = start + shift;
  }
  const int slots_end = PAGE_HEADER + keep * slot;
  std::memset(p + slots_end, 0, static_cast<std::size_t>(key_start - slots_end));
  page_set_count(p, keep);
  page_set_key_start(p, key_start);
}

SlotSpec spec_of(const std::uint8_t* p, int i, bool share_prev) {
  return SlotSpec{slot_key(p, i), slot_key_length(p, i), slot_record(p, i),
                  page_is_leaf(p) ? 0u : slot_child(p, i), share_prev};
}

}  // namespace

int page_move_last_to_right(Index* ix, std::uint32_t page, int k) {
  if (k <= 0) return 1;
  const int ps = idx_page_size(ix);
  std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_MOVE_LAST_RIGHT);
  if (!p) return -1;
  std::uint32_t rpage = page_right(p);
  std::uint8_t* r = rpage ? idx_get_page(ix, rpage, IDX_ERR_MOVE_LAST_RIGHT) : nullptr;
  if (!r) {
    if (!rpage) idx_fail(IDX_ERR_MOVE_LAST_RIGHT, IDX_DETAIL_CORRUPT_PAGE);
    idx_release_page(ix, p, IDX_ERR_MOVE_LAST_RIGHT);
    return -1;
  }
  auto fail = [&]() {
    idx_release_page(ix, r, IDX_ERR_MOVE_LAST_RIGHT);
    idx_release_page(ix, p, IDX_ERR_MOVE_LAST_RIGHT);
    return -1;
  };
  const bool leaf = page_is_leaf(p);
  // Positions on the moved leaf entries follow them; both pages go back.
  auto finish = [&](int keep, int k) {
    if (leaf) {
      positions_move(ix->tree, rpage, 0, rpage, k);
      positions_move(ix->tree, page, keep, rpage, 0);
    }
    int a = idx_put_page(ix, r, IDX_ERR_MOVE_LAST_RIGHT);
    int b = idx_put_page(ix, p, IDX_ERR_MOVE_LAST_RIGHT);
    return a == 1 && b == 1 ? 1 : -1;
  };
  const int count = page_slots(p);
  if (k > count || page_is_leaf(r) != leaf) {
    idx_fail(IDX_ERR_MOVE_LAST_RIGHT, IDX_DETAIL_CORRUPT_PAGE);
    return fail();
  }
  const int keep = count - k;  // slots that stay in P
  if (page_slots(r) == 0 && (leaf || page_count(r) < 0)) {
    // A new right sibling (the split's case): nothing of R's is kept, so
    // the moved slots and their keys are copied across as they lie.
    const int slot = leaf ? LEAF_SLOT : INTERNAL_SLOT;
    if (leaf) {
      tail_to_empty(p, keep, count, r, ps, slot, k);
    } else {
      page_set_child0(r, slot_child(p, keep));
      tail_to_empty(p, keep + 1, count, r, ps, slot, k - 1);
    }
    keep_head(p, keep, ps, slot);
    return finish(keep, k);
  }
  std::vector<SlotSpec> specs;
  specs.reserve(static_cast<std::size_t>(count + page_slots(r) + 1));  // every slot that can go in
  std::uint8_t keybuf[IDX_KEY_BUF];
  int rcount = page_count(r);
  std::uint32_t new_child0 = page_child0(r);
  int first_moved = leaf ? keep : keep + 1;  // internal: slot keep's separator is dropped
  if (!leaf) new_child0 = slot_child(p, keep);
  for (int i = first_moved; i < count; ++i) specs.push_back(spec_of(p, i, i > first_moved && slots_share(p, i - 1, i)));
  auto shares_with_last = [&](const std::uint8_t* key, int len) {
    if (specs.empty()) return false;
    const SlotSpec& last = specs.back();
    return ix->compare(last.key, last.len, key, len, ix->user) == 0;
  };
  if (!leaf && rcount >= 0) {
    // R's old first child keeps a separator, in the last slot of the gap.
    IndexEntry sep;
    if (page_separator(ix, page_child0(r), &sep, keybuf, IDX_ERR_MOVE_LAST_RIGHT) != 1) return fail();
    specs.push_back(SlotSpec{sep.key, sep.key_length, sep.record, page_child0(r),
                             shares_with_last(sep.key, sep.key_length)});
  }
  int rslots = page_slots(r);
  for (int j = 0; j < rslots; ++j) {
    bool share = j > 0 ? slots_share(r, j - 1, j) : shares_with_last(slot_key(r, 0), slot_key_length(r, 0));
    specs.push_back(spec_of(r, j, share));
  }
  int new_rcount = (!leaf && rcount < 0) ? k - 1 : rslots + k;
  if (!leaf) page_set_child0(r, new_child0);
  if (!lay_out(r, ps, leaf, specs, new_rcount)) {
    idx_fail(IDX_ERR_MOVE_LAST_RIGHT, IDX_DETAIL_CORRUPT_PAGE);
    return fail();
  }
  std::vector<SlotSpec> rest;
  rest.reserve(static_cast<std::size_t>(keep));
  for (int i = 0; i < keep; ++i) rest.push_back(spec_of(p, i, i > 0 && slots_share(p, i - 1, i)));
  lay_out(p, ps, leaf, rest, keep);
  return finish(keep, k);
}

namespace {

// The separator e into internal page p at slot at, when at is where the
// insertion's search places it and the page has room for e's slot and key
// (page_fits then says it fits, shared or not): the entries of p are in
// order, so e lying strictly between slots at - 1 and at (after the last
// slot when at is the count) is the search's answer, found with two
// comparisons, which also name the neighbour whose key e shares. The
// bytes are those of the insertion (page_insert_entry). Slot 0 is left to
// the search (its place before the first child is decided there), and so
// is a page with less room (moves or a split may follow). 1 placed (the
// page handed back changed), 0 not placed (nothing changed, the page still
// pinned), -1 error (the page handed back).
int separator_at(Index* ix, const IndexEntry* e, std::uint8_t* p, int at) {
  const int count = page_count(p);
  if (at < 1 || at > count) return 0;
  // The room as page_fits counts it (from the key area start; the same
  // as from the slots on a page whose layout was checked).
  const auto room = static_cast<std::int16_t>(idx_page_size(ix) - page_used(p) - PAGE_HEADER);
  if (room < INTERNAL_SLOT + e->key_length) return 0;
  auto order = [&](int i, int* key_order) {
    *key_order = idx_key_order(ix, e->key, e->key_length, slot_key(p, i), slot_key_length(p, i));
    if (*key_order != 0) return *key_order;
    const std::int32_t rb = slot_record(p, i);
    return e->record < rb ? -1 : (e->record > rb ? 1 : 0);
  };
  int below, above = 1;
  if (order(at - 1, &below) <= 0) return 0;
  if (at < count && order(at, &above) >= 0) return 0;
  const int near = at < count && above == 0 ? at : (below == 0 ? at - 1 : -1);
  const int r = page_insert_entry(ix, e, p, at, near) == 1 ? 1 : -1;
  if (idx_put_page(ix, p, IDX_ERR_PAGE_INSERT) != 1) return -1;
  return r;
}

}  // namespace

int separator_insert(Index* ix, std::uint32_t page, std::uint8_t* p, std::uint32_t child,
                     std::uint32_t parent, int parent_slot, bool* beyond, int at) {
  *beyond = false;
  IndexEntry sep;
  std::uint8_t keybuf[IDX_KEY_BUF];
  if (page_separator(ix, child, &sep, keybuf, IDX_ERR_PARENT_FIX) != 1) return -1;
  // The insertion works on a pin of its own and hands it back; the
  // caller's pin stays, so that the pages held and the order they were
  // used in are those of an insertion that fetched the page itself (a
  // small cache then reuses the same buffers).
  std::uint8_t* own = idx_get_page(ix, page, IDX_ERR_PARENT_FIX);
  if (!own) return -1;
  if (at >= 0) {
    const int placed = separator_at(ix, &sep, own, at);
    if (placed != 0) return placed == 1 ? INS_DONE : -1;
  }
  int r = insert_into_held_page(ix, &sep, page, own, parent, parent_slot);
  if (r == -1 || r == INS_DONE) return r;
  // More than the entry changed: the separator lies beyond the page's
  // entries when it has none or its last entry is smaller (where a search
  // of the page would place it at the count).
  const int last = page_count(p) - 1;
  *beyond = last < 0 || entry_compare(ix, sep.key, sep.key_length, sep.record, slot_key(p, last),
                                      slot_key_length(p, last), slot_record(p, last)) > 0;
  return r;
}

int parent_fix(Index* ix, std::uint32_t page, int slot, std::uint32_t parent, int parent_slot) {
  std::uint8_t* a = idx_get_page(ix, page, IDX_ERR_PARENT_FIX);
  if (!a) return -1;
  auto child_of = [&](int j) { return j < 0 ? page_child0(a) : slot_child(a, j); };
  auto fail = [&]() {
    idx_release_page(ix, a, IDX_ERR_PARENT_FIX);
    idx_fail_step(IDX_ERR_PARENT_FIX);
    return -1;
  };
  int slots = page_slots(a);
  int j = slot - 1 < -1 ? -1 : slot - 1;
  if (j >= slots) j = slots - 1;
  std::uint32_t next;
  if (page_right_link(ix, child_of(j), &next) != 1) return fail();
  ++j;
  if (j < slots && slot_child(a, j) == next) {
    if (page_right_link(ix, next, &next) != 1) return fail();
    ++j;
  }
  std::uint32_t bound = 0;
  if (j < slots) {
    bound = slot_child(a, j);
  } else if (page_right(a) != 0) {
    if (page_first_child(ix, page_right(a), &bound) != 1) return fail();
  }
  int code = INS_DONE;
  // Where the separator of next belongs: after the slot of its left
  // sibling, at j, while nothing but entries went in.
  int at = j;
  // Every step enters one page of the level below; more steps than pages
  // mean a cycle in a corrupt sibling chain.
  for (std::uint32_t steps = 0; next != bound && next != 0; ++steps) {
    if (steps > ix->tree->last_page) {
      idx_fail(IDX_ERR_PARENT_FIX, IDX_DETAIL_CORRUPT_PAGE);
      return fail();
    }
    bool beyond;
    int r = separator_insert(ix, page, a, next, parent, parent_slot, &beyond, at);
    if (r == -1) return fail();
    at = at >= 0 ? at + 1 : -1;
    if (r != INS_DONE) {
      code = r;
      at = -1;
      if (beyond) {
        std::uint32_t right = page_right(a);
        if (idx_release_page(ix, a, IDX_ERR_PARENT_FIX) != 1 || right == 0) {
          if (right == 0) idx_fail(IDX_ERR_PARENT_FIX, IDX_DETAIL_CORRUPT_PAGE);
          return -1;
        }
        page = right;
        a = idx_get_page(ix, page, IDX_ERR_PARENT_FIX);
        if (!a) return -1;
      }
    }
    if (page_right_link(ix, next, &next) != 1) return fail();
  }
  if (idx_release_page(ix, a, IDX_ERR_PARENT_FIX) != 1) return -1;
  return code;
}

int tree_grow(Index* ix) {
  IndexTree* t = ix->tree;
  for (;;) {
    std::uint32_t old = t->root, right;
    if (page_right_link(ix, old, &right) != 1) {
      idx_fail_step(IDX_ERR_GROW);
      return -1;
    }
    if (right == 0) return 1;  // the root level has one page
    std::uint32_t n;
    std::uint8_t* np = page_alloc(ix, &n);
    if (!np) {
      idx_fail_step(IDX_ERR_GROW);
      return -1;
    }
    page_init_internal(np, old, 0, 0, t->page_size);
    page_set_count(np, 0);
    if (idx_put_page(ix, np, IDX_ERR_GROW) != 1) return -1;
    t->root = n;
    ++t->height;
    std::uint32_t target = n;
    std::uint8_t* tp = idx_get_page(ix, target, IDX_ERR_GROW);
    if (!tp) return -1;
    for (std::uint32_t page = right, steps = 0; page != 0; ++steps) {
      bool beyond;
      int r = steps > t->last_page ? -1 : separator_insert(ix, target, tp, page, 0, 0, &beyond, -1);
      if (r == -1) {
        idx_release_page(ix, tp, IDX_ERR_GROW);
        idx_fail_step(IDX_ERR_GROW);
        return -1;
      }
      if (r != INS_DONE && beyond) {
        std::uint32_t next_target = page_right(tp);
        if (idx_release_page(ix, tp, IDX_ERR_GROW) != 1) return -1;
        target = next_target;
        tp = idx_get_page(ix, target, IDX_ERR_GROW);
        if (!tp) return -1;
      }
      if (page_right_link(ix, page, &page) != 1) {
        idx_release_page(ix, tp, IDX_ERR_GROW);
        idx_fail_step(IDX_ERR_GROW);
        return -1;
      }
    }
    if (idx_release_page(ix, tp, IDX_ERR_GROW) != 1) return -1;
  }
}
