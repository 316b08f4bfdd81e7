// Insertion into the index: idx_insert, the descent to the leaf, the
// insertion into one page with its overflow handling (moves into the
// siblings under the same parent, then a split balanced by bytes), and the
// position maintenance of every handle's cursor and mark.
//
// Separators are never moved up from below: a step that changes the first
// entry of a page deletes that page's separator from the parent, and
// parent_fix (idx_parent.cc) walks the level below to re-enter a fresh copy
// for every child that has none. Where an overflow move placed the entry
// and that walk would only re-enter the one separator the move deleted,
// separator_back does it at once, while the parent is still held.
//
// Steps:
//   positions_after_insert, positions_after_delete, positions_move
//   slot_entry          an IndexEntry viewing slot i of a page
//   find_position       search plus the internal "before the first child" case
//   descend             the recursive descent of idx_insert
//   planned, insert_on_path   the path idx_prefetch walked, without the search
//   insert_planned      the leaf idx_prefetch found, without the descent
//   insert_into_page, page_fits, page_insert_leaf_entry
//   move_right, move_left   overflow into a sibling
//   separator_back, overflow_moves   the moves with their parent's separators
//   split, new_right_sibling, moved_cost, gained_cost
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/index_int.h"

namespace {

template <typename Fn>
void each_position(IndexTree* tree, Fn fn) {
  for (Index* h = idx_handles; h; h = h->next) {
    if (h->tree != tree) continue;
    fn(h->cursor_state, h->cursor_page, h->cursor_slot);
    fn(h->mark_state, h->mark_page, h->mark_slot);
  }
}

}  // namespace

void positions_after_insert(IndexTree* tree, std::uint32_t page, int pos) {
  each_position(tree, [&](std::int16_t&, std::int32_t& pg, std::int16_t& slot) {
    if (pg == static_cast<std::int32_t>(page) && slot >= pos) ++slot;
  });
}

void positions_after_delete(IndexTree* tree, std::uint32_t page, int i, int new_count,
                            std::uint32_t right) {
  each_position(tree, [&](std::int16_t& state, std::int32_t& pg, std::int16_t& slot) {
    if (pg != static_cast<std::int32_t>(page)) return;
    // A position behind the deleted slot moves down with its entry first;
    // only one left on the deleted last slot (or past the end) goes right.
    if (slot > i) {
      --slot;
    } else if (slot == new_count) {
      if (right != 0) {
        pg = static_cast<std::int32_t>(right);
        slot = 0;
      } else {
        state = -3;
        pg = -1;
        slot = -1;
      }
    }
  });
}

void positions_move(IndexTree* tree, std::uint32_t page, int from, std::uint32_t to, int to_base) {
  each_position(tree, [&](std::int16_t&, std::int32_t& pg, std::int16_t& slot) {
    if (pg == static_cast<std::int32_t>(page) && slot >= from) {
      pg = static_cast<std::int32_t>(to);
      slot = static_cast<std::int16_t>(slot - from + to_base);
    }
  });
}

namespace {

IndexEntry slot_entry(const std::uint8_t* p, int i) {
  IndexEntry e;
  e.key = slot_key(p, i);
  e.key_length = static_cast<std::uint16_t>(slot_key_length(p, i));
  e.record = slot_record(p, i);
  e.duplicates = 1;
  e.child = page_is_leaf(p) ? 0 : slot_child(p, i);
  return e;
}

// The entry's position in p: 0 found (exact match at *pos), else 1 with *pos
// the insertion position (-1 in an internal page: before its first child).
// -1 on error. share, when given, receives the neighbour slot holding the
// entry's key at *pos as page_fits finds it (-1 none), from the search's
// comparisons; PAGE_SHARE_UNKNOWN before an internal page's first child,
// where the entry put in is the old first child's separator.
int find_position(Index* ix, const IndexEntry* e, std::uint8_t* p, int* pos, int step,
                  int* share = nullptr) {
  int r;
  int found_share;
  if (share) r = page_search_share(ix, e->key, e->key_length, e->record, p, pos, &found_share);
  else r = page_search(ix, e->key, e->key_length, e->record, p, pos);
  if (share) *share = PAGE_SHARE_UNKNOWN;
  if (r == 0) return 0;
  if (!page_is_leaf(p) && *pos == 0) {
    if (page_count(p) == -1) {
      *pos = -1;
      return 1;
    }
    IndexEntry sep;
    std::uint8_t keybuf[IDX_KEY_BUF];
    if (page_separator(ix, page_child0(p), &sep, keybuf, step) != 1) return -1;
    int c = entry_compare(ix, e->key, e->key_length, e->record, sep.key, sep.key_length, sep.record);
    if (c == 0) return 0;
    if (c < 0) {
      *pos = -1;
      return 1;
    }
  }
  if (share) *share = found_share;
  return 1;
}

// Bytes of slots a..b, 0 when b < a (a clamped at 0).
int bytes(const std::uint8_t* p, int a, int b) {
  if (a < 0) a = 0;
  return page_used_range(p, a, b);
}

bool eq_slot(Index* ix, const IndexEntry* e, const std::uint8_t* p, int i) {
  return i >= 0 && i < page_slots(p) && key_equals_slot(ix, e->key, e->key_length, p, i);
}

int new_right_sibling(Index* ix, std::uint32_t page, std::uint8_t* p, std::uint32_t* out) {
  std::uint32_t n;
  std::uint8_t* np = page_alloc(ix, &n);
  if (!np) return -1;
  const int ps = idx_page_size(ix);
  std::uint32_t right = page_right(p);
  if (page_is_leaf(p)) page_init_leaf(np, page, right, ps);
  else page_init_internal(np, 0, page, right, ps);
  if (idx_put_page(ix, np, IDX_ERR_ALLOC) != 1) return -1;
  if (right != 0) {
    if (page_set_left_link(ix, right, n) != 1) return -1;
  } else if (page_is_leaf(p)) {
    ix->tree->last_leaf = n;
  }
  page_set_right(p, n);
  *out = n;
  return 1;
}

// Cost of moving the split boundary left past slot n - 1 (split right).
int moved_cost(Index* ix, const IndexEntry* e, const std::uint8_t* p, int n, int pos) {
  if (page_is_leaf(p)) {
    if (n == pos) return LEAF_SLOT + (eq_slot(ix, e, p, n - 1) ? 0 : slot_key_length(p, n - 1));
    return LEAF_SLOT + (slots_share(p, n - 1, n) ? 0 : slot_key_length(p, n - 1));
  }
  int count = page_slots(p);
  if (n == pos) return INTERNAL_SLOT + ((n < count && eq_slot(ix, e, p, n)) ? 0 : e->key_length);
  if (n + 1 == pos) return INTERNAL_SLOT + (eq_slot(ix, e, p, n) ? 0 : slot_key_length(p, n));
  return INTERNAL_SLOT + ((n + 1 < count && slots_share(p, n, n + 1)) ? 0 : slot_key_length(p, n - 1));
}

// Cost of moving the split boundary right past slot n (split left).
int gained_cost(Index* ix, const IndexEntry* e, const std::uint8_t* p, int n, int pos) {
  int s = page_slot_size(p);
  bool shares = n == pos ? eq_slot(ix, e, p, n) : (n > 0 && slots_share(p, n - 1, n));
  return s + (shares ? 0 : slot_key_length(p, n));
}

// Splits page (which does not fit e at its position) and inserts e into the
// side it belongs to. 2 or -1.
int split(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint32_t parent, int parent_slot) {
  std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_PAGE_INSERT);
  if (!p) return -1;
  int pos;
  if (find_position(ix, e, p, &pos, IDX_ERR_PAGE_INSERT) < 0) {
    idx_release_page(ix, p, IDX_ERR_PAGE_INSERT);
    return -1;
  }
  const bool leaf = page_is_leaf(p);
  const int count = page_slots(p);
  const int limit = idx_page_size(ix) - PAGE_HEADER;
  const int s = leaf ? LEAF_SLOT : INTERNAL_SLOT;
  const int klen = e->key_length;
  auto right_bytes = [&](int from) { return leaf ? bytes(p, from, count - 1) : bytes(p, from + 1, count - 1); };

  // 1. The side of the new entry.
  bool split_left = false;
  int L = bytes(p, 0, pos - 1);
  int R = right_bytes(pos);
  if (L <= R) {
    L += s + ((pos > 0 && eq_slot(ix, e, p, pos - 1)) ? 0 : klen);
    if (L < limit) split_left = true;
  }
  // An entry before the first child can only stay in this page: the new
  // page lies after it.
  if (pos < 0) split_left = true;

  int n = pos < 0 ? 0 : pos;
  if (!split_left) {
    // 2. The boundary moves left while that balances the bytes better.
    int left = bytes(p, 0, pos - 1);
    int right = bytes(p, pos, count - 1);
    if (leaf) right += LEAF_SLOT + ((pos < count && eq_slot(ix, e, p, pos)) ? 0 : klen);
    while (left > right && n > 1) {
      int cost = moved_cost(ix, e, p, n, pos);
      if (right + cost >= limit || std::abs(left - right) <= std::abs(left - (right + cost))) break;
      --n;
      right += cost;
      left = bytes(p, 0, n - 1);
    }
  } else {
    // 3. The boundary moves right while that balances the bytes better.
    int left = bytes(p, 0, pos - 1) + LEAF_SLOT + ((pos > 0 && eq_slot(ix, e, p, pos - 1)) ? 0 : klen);
    int right = right_bytes(pos);
    while (left < right && n < count) {
      int cost = gained_cost(ix, e, p, n, pos);
      if (left + cost >= limit || std::abs(right - left) <= std::abs(right - (left + cost))) break;
      ++n;
      left += cost;
      right = right_bytes(n);
    }
  }

  // 4. The new right sibling receives the last count - n entries.
  std::uint32_t np;
  if (new_right_sibling(ix, page, p, &np) != 1) {
    idx_put_page(ix, p, IDX_ERR_PAGE_INSERT);
    return -1;
  }
  if (idx_put_page(ix, p, IDX_ERR_PAGE_INSERT) != 1) return -1;
  if (page_move_last_to_right(ix, page, count - n) != 1) return -1;

  // 5. The entry goes into its side.
  int r = insert_into_page(ix, e, split_left ? page : np, parent, parent_slot);
  if (r == -1) return -1;
  return INS_SPLIT;
}

// Moves entries of page p (entry position pos) into its right sibling r.
// Returns 1 nothing moved, 4 moved, 5 moved and e placed, -1 error. *with:
// the slot of p next to pos holding e's key as page_fits finds it (-1
// none), or PAGE_SHARE_UNKNOWN; kept up to date as slots leave p.
int move_right(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint8_t* p, int pos,
               std::uint32_t rpage, std::uint8_t* r, int* with) {
  const bool leaf = page_is_leaf(p);
  int result = 1;
  int stop = pos < 0 ? 0 : pos;
  for (int i = page_slots(p) - 1; i >= stop; --i) {
    IndexEntry m = slot_entry(p, i);
    int at = leaf ? 0 : -1;
    int share;
    int f = page_fits(ix, &m, r, at, &share);
    if (f < 0) return -1;
    if (f != 0) break;
    if (leaf) {
      if (page_insert_leaf_entry(ix, &m, rpage, r, 0, share) != 1) return -1;
      leaf_delete_slot(ix, page, p, i);
      // Only the loss of slot pos itself changes e's neighbours.
      if (i == pos && *with == pos) *with = eq_slot(ix, e, p, pos - 1) ? pos - 1 : -1;
    } else {
      if (page_insert_entry(ix, &m, r, -1) != 1) return -1;
      page_delete_slot(p, i, idx_page_size(ix));
    }
    result = INS_MOVED;
    f = page_fits(ix, e, p, pos, &share, *with);
    if (f < 0) return -1;
    if (f == 0) {
      if (page_insert_leaf_entry(ix, e, page, p, pos, share) != 1) return -1;
      return INS_MOVED_PLACED;
    }
  }
  if (pos >= 0 && pos == page_slots(p) && (leaf || page_count(p) >= 0)) {
    int at = leaf ? 0 : -1;
    int f = page_fits(ix, e, r, at);
    if (f < 0) return -1;
    if (f == 0) {
      if (leaf) {
        if (page_insert_leaf_entry(ix, e, rpage, r, 0) != 1) return -1;
      } else if (page_insert_entry(ix, e, r, -1) != 1) {
        return -1;
      }
      return INS_MOVED_PLACED;
    }
  }
  return result;
}

// Moves entries of page p (entry position *pos) to the end of its left
// sibling l. Returns 1, 4, 5 as move_right; *pos and *with follow the entry.
int move_left(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint8_t* p, int* pos,
              std::uint32_t lpage, std::uint8_t* l, int* with) {
  const bool leaf = page_is_leaf(p);
  int result = 1;
  std::uint8_t keybuf[IDX_KEY_BUF];
  if (leaf) {
    while (*pos > 0) {
      IndexEntry m = slot_entry(p, 0);
      int share;
      int f = page_fits(ix, &m, l, page_slots(l), &share);
      if (f < 0) return -1;
      if (f != 0) break;
      if (page_insert_leaf_entry(ix, &m, lpage, l, page_slots(l), share) != 1) return -1;
      leaf_delete_slot(ix, page, p, 0);
      result = INS_MOVED;
      --*pos;
      // Slots move down by one; a key shared with the slot that left is gone.
      if (*with != PAGE_SHARE_UNKNOWN) *with = *with <= 0 ? -1 : *with - 1;
      f = page_fits(ix, e, p, *pos, &share, *with);
      if (f < 0) return -1;
      if (f == 0) {
        if (page_insert_leaf_entry(ix, e, page, p, *pos, share) != 1) return -1;
        return INS_MOVED_PLACED;
      }
    }
    if (*pos == 0) {
      int f = page_fits(ix, e, l, page_slots(l));
      if (f < 0) return -1;
      if (f == 0) {
        if (page_insert_leaf_entry(ix, e, lpage, l, page_slots(l)) != 1) return -1;
        return INS_MOVED_PLACED;
      }
    }
    return result;
  }
  while (*pos >= 0 && page_count(p) >= 0) {
    IndexEntry m;
    if (page_separator(ix, page_child0(p), &m, keybuf, IDX_ERR_MOVE_LEFT) != 1) return -1;
    int f = page_fits(ix, &m, l, page_slots(l));
    if (f < 0) return -1;
    if (f != 0) break;
    if (page_insert_entry(ix, &m, l, page_slots(l)) != 1) return -1;
    page_delete_slot(p, -1, idx_page_size(ix));
    result = INS_MOVED;
    --*pos;
    f = page_fits(ix, e, p, *pos);
    if (f < 0) return -1;
    if (f == 0) {
      if (page_insert_entry(ix, e, p, *pos) != 1) return -1;
      return INS_MOVED_PLACED;
    }
  }
  if (*pos == -1) {
    int f = page_fits(ix, e, l, page_slots(l));
    if (f < 0) return -1;
    if (f == 0) {
      if (page_insert_entry(ix, e, l, page_slots(l)) != 1) return -1;
      return INS_MOVED_PLACED;
    }
  }
  return result;
}

}  // namespace

bool idx_separator_put_back = true;
std::atomic<std::uint64_t> idx_separator_put_backs{0};

namespace {

// Deletes slot i of q, the separator of leaf child (cpage) an overflow move
// changed the first entry of, and enters the new one there at once when that
// is exactly what parent_fix would do next: low (lpage) and child were the
// children of slots i - 1 and i (so no other separator is missing), the new
// separator (a copy of child's first entry, read in place) lies strictly
// between q's slots i - 1 and i + 1 (slot i - 1 stands for low's first entry
// when i is 0), where the search puts it, and it fits once slot i is gone.
// When neither the old nor the new separator shares its key, the slot is
// replaced in place (the bytes of the deletion and the insertion). 1 placed
// (parent_fix has nothing to do), 0 only deleted, -1 error.
int separator_back(Index* ix, std::uint8_t* q, int i, std::uint32_t lpage, const std::uint8_t* low,
                   std::uint32_t cpage, const std::uint8_t* child) {
  const int ps = idx_page_size(ix);
  const int slots = page_slots(q);
  auto only_delete = [&]() {
    page_delete_slot(q, i, ps);
    return 0;
  };
  if (page_slots(child) == 0) return only_delete();
  IndexEntry s = slot_entry(child, 0);
  s.child = cpage;
  // The order of s against slot k of pg as entry_compare gives it; *same:
  // the keys compare equal (the share test of page_fits).
  auto order = [&](const std::uint8_t* pg, int k, bool* same) {
    int c = idx_key_order(ix, s.key, s.key_length, slot_key(pg, k), slot_key_length(pg, k));
    *same = c == 0;
    if (c != 0) return c;
    std::int32_t rec = slot_record(pg, k);
    return s.record < rec ? -1 : (s.record > rec ? 1 : 0);
  };
  bool low_same = false, high_same = false;
  if (i > 0) {
    if (order(q, i - 1, &low_same) <= 0) return only_delete();
  } else if (page_child0(q) != lpage || page_slots(low) == 0 || order(low, 0, &low_same) <= 0) {
    return only_delete();
  }
  if (i + 1 < slots && order(q, i + 1, &high_same) >= 0) return only_delete();
  const bool old_shared = (i > 0 && slots_share(q, i - 1, i)) || (i + 1 < slots && slots_share(q, i, i + 1));
  if (!old_shared && !high_same && !(i > 0 && low_same)) {
    // The room slot i leaves against what the new one takes, as page_fits
    // would find it after the deletion.
    const int room = page_free_bytes(q, ps) + INTERNAL_SLOT + slot_key_length(q, i);
    if (room < INTERNAL_SLOT + s.key_length) return only_delete();
    page_replace_slot(q, i, &s);
    idx_separator_put_backs.fetch_add(1, std::memory_order_relaxed);
    return 1;
  }
  page_delete_slot(q, i, ps);
  // Slot i + 1 is slot i now. low's first entry is no slot of q: only q's
  // own neighbours can share.
  int share = high_same ? i : (i > 0 && low_same ? i - 1 : -1);
  if (page_fits(ix, &s, q, i, &share, share) != 0) return 0;
  if (page_insert_entry(ix, &s, q, i, share) != 1) return -1;
  idx_separator_put_backs.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

// overflow_moves: the entry placed and the parent given its separators back.
constexpr int MOVES_PLACED_WHOLE = 6;

// The overflow moves of insert_into_page. Returns 5 (entry placed), 6
// (placed, the parent already whole), -1, or 1 / 4 (entry not placed yet; 4
// when something moved). *with: as move_right has it, for the entry at
// *pos; both follow the entry as slots leave p.
int overflow_moves(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint8_t* p, int* pos,
                   std::uint32_t parent, int parent_slot, int* with) {
  if (parent == 0) return 1;
  bool moved = false;  // q changed
  const bool leaf = page_is_leaf(p);
  std::uint8_t* q = idx_get_page(ix, parent, IDX_ERR_MOVE_RIGHT);
  if (!q) return -1;
  // q stays pinned through both moves and is handed back once, changed or not.
  auto hand_back_q = [&](int step) {
    return moved ? idx_put_page(ix, q, step) : idx_release_page(ix, q, step);
  };
  int qcount = page_count(q);
  if (parent_slot < qcount - 1) {
    std::uint32_t rpage = page_right(p);
    std::uint8_t* r = rpage ? idx_get_page(ix, rpage, IDX_ERR_MOVE_RIGHT) : nullptr;
    if (!r) {
      hand_back_q(IDX_ERR_MOVE_RIGHT);
      if (!rpage) idx_fail(IDX_ERR_MOVE_RIGHT, IDX_DETAIL_CORRUPT_PAGE);
      return -1;
    }
    // p and r as neighbouring children of q, before anything moves.
    const bool pair = leaf && (parent_slot < 0 ? page_child0(q) : slot_child(q, parent_slot)) == page &&
                      slot_child(q, parent_slot + 1) == rpage;
    int res = move_right(ix, e, page, p, *pos, rpage, r, with);
    int back = 0;
    if (res == INS_MOVED || res == INS_MOVED_PLACED) {
      moved = true;
      // With the entry placed, r's new separator is all the parent lacks.
      if (res == INS_MOVED_PLACED && pair && idx_separator_put_back)
        back = separator_back(ix, q, parent_slot + 1, page, p, rpage, r);
      else
        page_delete_slot(q, parent_slot + 1, idx_page_size(ix));
    }
    const bool done = res < 0 || back < 0 || res == INS_MOVED_PLACED || parent_slot < 0;
    int put_q = done ? hand_back_q(IDX_ERR_MOVE_RIGHT) : 1;
    int put_r = idx_put_page(ix, r, IDX_ERR_MOVE_RIGHT);
    if (res < 0 || back < 0 || put_q != 1 || put_r != 1) {
      if (!done) hand_back_q(IDX_ERR_MOVE_RIGHT);
      idx_fail_step(IDX_ERR_MOVE_RIGHT);
      return -1;
    }
    if (res == INS_MOVED_PLACED) return back == 1 ? MOVES_PLACED_WHOLE : INS_MOVED_PLACED;
    if (done) return moved ? INS_MOVED : 1;
  }
  if (parent_slot < 0) {
    if (hand_back_q(IDX_ERR_MOVE_RIGHT) != 1) return -1;
    return moved ? INS_MOVED : 1;
  }
  std::uint32_t lpage = page_left(p);
  std::uint8_t* l = lpage ? idx_get_page(ix, lpage, IDX_ERR_MOVE_LEFT) : nullptr;
  if (!l) {
    hand_back_q(IDX_ERR_MOVE_LEFT);
    if (!lpage) idx_fail(IDX_ERR_MOVE_LEFT, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }
  // l and p as neighbouring children of q, and no separator missing yet.
  const bool pair = leaf && !moved && slot_child(q, parent_slot) == page &&
                    (parent_slot == 0 ? page_child0(q) : slot_child(q, parent_slot - 1)) == lpage;
  int res = move_left(ix, e, page, p, pos, lpage, l, with);
  int back = 0;
  if (res == INS_MOVED || res == INS_MOVED_PLACED) {
    moved = true;
    if (res == INS_MOVED_PLACED && pair && idx_separator_put_back)
      back = separator_back(ix, q, parent_slot, lpage, l, page, p);
    else
      page_delete_slot(q, parent_slot, idx_page_size(ix));
  }
  int put_q = hand_back_q(IDX_ERR_MOVE_LEFT);
  int put_l = idx_put_page(ix, l, IDX_ERR_MOVE_LEFT);
  if (res < 0 || back < 0 || put_q != 1 || put_l != 1) {
    idx_fail_step(IDX_ERR_MOVE_LEFT);
    return -1;
  }
  if (res == INS_MOVED_PLACED) return back == 1 ? MOVES_PLACED_WHOLE : INS_MOVED_PLACED;
  return moved ? INS_MOVED : 1;
}

// The recursive descent of idx_insert from page (parent, parent slot). held
// is the page already pinned by the caller (it read the page's first child
// to tell a leaf from an inner page); it is released here on every path.
int descend(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint8_t* held,
            std::uint32_t parent, int parent_slot, int depth) {
  if (depth > ix->tree->height) {
    idx_release_page(ix, held, IDX_ERR_CHILD_CHOICE);
    idx_fail(IDX_ERR_CHILD_CHOICE, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }
  std::uint8_t* p = held;
  int pos;
  int r = page_search(ix, e->key, e->key_length, e->record, p, &pos);
  int c;
  std::uint32_t child;
  if (r == 0) {
    c = pos;
    child = slot_child(p, pos);
  } else if (pos == 0) {
    c = -1;
    child = page_child0(p);
  } else {
    c = pos - 1;
    child = slot_child(p, pos - 1);
  }
  if (idx_release_page(ix, p, IDX_ERR_CHILD_CHOICE) != 1) return -1;
  if (child == 0) {
    idx_fail(IDX_ERR_PAGE_INSERT, IDX_DETAIL_CORRUPT_INTERNAL);
    return -1;
  }
  // The child stays pinned from reading its first child to working on it:
  // nothing comes between, so this is the page a second fetch would give.
  std::uint8_t* cp = idx_get_page(ix, child, IDX_ERR_FIRST_CHILD);
  if (!cp) return -1;
  const std::uint32_t grand = page_child0(cp);
  int res;
  if (grand == PAGE_LEAF_MARK) {
    // A full leaf hands entries to its siblings: their lookup places are
    // fetched while the leaf is searched.
    cache_prefetch_page(ix->tree->file, static_cast<std::int32_t>(page_right(cp)), 1);
    cache_prefetch_page(ix->tree->file, static_cast<std::int32_t>(page_left(cp)), 1);
    res = insert_into_held_page(ix, e, child, cp, page, c);
  } else if (grand == 0) {
    idx_release_page(ix, cp, IDX_ERR_FIRST_CHILD);
    idx_fail(IDX_ERR_PAGE_INSERT, IDX_DETAIL_CORRUPT_INTERNAL);
    return -1;
  } else {
    res = descend(ix, e, child, cp, page, c, depth + 1);
  }
  if (res == INS_SPLIT || res == INS_MOVED || res == INS_MOVED_PLACED)
    return parent_fix(ix, page, c, parent, parent_slot);
  return res;
}

// The place in the plan idx_prefetch kept for this key pointer, or -1; the
// plan is dropped when the keys come in another order.
int planned(IndexTree* t, const std::uint8_t* key) {
  if (t->plan_next >= t->plan_count) return -1;
  if (t->plan_key[t->plan_next] != key) {
    t->plan_count = 0;
    t->plan_next = 0;
    return -1;
  }
  return t->plan_next++;
}

bool structural(int r) { return r == INS_SPLIT || r == INS_MOVED || r == INS_MOVED_PLACED; }

// The descent along the path idx_prefetch kept for plan place k, when that
// is still the path the descent takes: no inner page on it changed since
// (their bytes decide every step of the descent), the same root and
// height, and a record the walk's choices hold for. The leaf is fetched and
// worked on, and the levels above are repaired, exactly as descend does
// for the same pages and slots. The result of descend; 0 when the path was
// not taken (nothing changed).
int insert_on_path(Index* ix, const IndexEntry* e, int k) {
  IndexTree* t = ix->tree;
  if (!t->plan_path_ok[k] || t->plan_root != t->root || t->plan_height != t->height ||
      e->record < t->plan_min_record[k] || t->plan_copy_length[k] != e->key_length ||
      std::memcmp(t->plan_copy + t->plan_copy_at[k], e->key, e->key_length) != 0)
    return 0;
  const std::uint32_t leaf = t->plan_leaf[k];
  if (leaf == 0 || leaf > t->last_page) return 0;
  std::uint8_t* p = idx_get_page(ix, leaf, IDX_ERR_FIRST_CHILD);
  if (!p) {
    // The descent fetches the same page and meets whatever this met.
    idx_error = 0;
    idx_error_detail = 0;
    return 0;
  }
  if (!page_is_leaf(p)) return idx_release_page(ix, p, IDX_ERR_FIRST_CHILD) == 1 ? 0 : -1;
  const std::uint32_t* path = t->plan_path[k];
  const std::int16_t* slot = t->plan_slot[k];
  const int inner = t->height - 1;
  cache_prefetch_page(t->file, static_cast<std::int32_t>(page_right(p)), 1);
  cache_prefetch_page(t->file, static_cast<std::int32_t>(page_left(p)), 1);
  int res = inner > 0 ? insert_into_held_page(ix, e, leaf, p, path[inner - 1], slot[inner - 1])
                      : insert_into_held_page(ix, e, leaf, p, 0, 0);
  for (int l = inner - 1; l >= 0 && structural(res); --l)
    res = parent_fix(ix, path[l], slot[l], l > 0 ? path[l - 1] : 0, l > 0 ? slot[l - 1] : 0);
  return res;
}

// Puts e into leaf, without the descent, when that is certainly the leaf
// the descent reaches and e fits there as it is: e lies strictly between
// the leaf's first and last entries (every entry of a leaf lies within the
// separators above it, so e does too), and the page has room, so nothing
// but the leaf changes, as in the descent's INS_DONE. INS_DONE placed; 0
// not placed, nothing changed (the descent then does the work); -1 error.
int insert_planned(Index* ix, const IndexEntry* e, std::uint32_t leaf) {
  if (leaf == 0 || leaf > ix->tree->last_page) return 0;
  std::uint8_t* p = idx_get_page(ix, leaf, IDX_ERR_PAGE_INSERT);
  if (!p) {
    // The page is not needed by the descent: whatever kept it from being
    // read is the descent's to meet, if it meets it at all.
    idx_error = 0;
    idx_error_detail = 0;
    return 0;
  }
  // The search places e after slot pos - 1 and before slot pos (both
  // strictly, when no entry equals it): with 0 < pos < count, e lies
  // strictly between the first and the last entry.
  int pos = 0;
  int share = PAGE_SHARE_UNKNOWN;
  const bool inside = page_is_leaf(p) && page_search(ix, e->key, e->key_length, e->record, p, &pos) != 0 &&
                      pos > 0 && pos < page_count(p) &&
                      (e->duplicates || (!eq_slot(ix, e, p, pos) && !eq_slot(ix, e, p, pos - 1))) &&
                      page_fits(ix, e, p, pos, &share) == 0;
  if (!inside) return idx_release_page(ix, p, IDX_ERR_PAGE_INSERT) == 1 ? 0 : -1;
  const int r = page_insert_leaf_entry(ix, e, leaf, p, pos, share) == 1 ? INS_DONE : -1;
  if (idx_put_page(ix, p, IDX_ERR_PAGE_INSERT) != 1) return -1;
  return r;
}

}  // namespace

int page_insert_leaf_entry(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint8_t* p, int pos,
                           int share) {
  if (page_insert_entry(ix, e, p, pos, share) != 1) return -1;
  if (page_is_leaf(p)) positions_after_insert(ix->tree, page, pos);
  return 1;
}

int page_fits(Index* ix, const IndexEntry* entry, std::uint8_t* p, int pos, int* share, int known) {
  if (share) *share = PAGE_SHARE_UNKNOWN;
  const bool leaf = page_is_leaf(p);
  if ((leaf && page_count(p) <= 0) || (!leaf && page_count(p) == -1)) return 0;
  const IndexEntry* e = entry;
  IndexEntry sep;
  std::uint8_t keybuf[IDX_KEY_BUF];
  const bool before_first = !leaf && pos == -1;
  if (before_first) {
    if (page_separator(ix, page_child0(p), &sep, keybuf, IDX_ERR_PAGE_INSERT) != 1) return -1;
    e = &sep;
    pos = 0;
  }
  const int count = page_slots(p);
  const int slot = leaf ? LEAF_SLOT : INTERNAL_SLOT;
  // The neighbour whose stored key the entry would share, tested in the
  // order page_insert_entry tests them, which can then take it from here.
  int with = -1;
  if (known != PAGE_SHARE_UNKNOWN && !before_first) with = known;
  else if (pos < count && key_equals_slot(ix, e->key, e->key_length, p, pos)) with = pos;
  else if (pos > 0 && key_equals_slot(ix, e->key, e->key_length, p, pos - 1)) with = pos - 1;
  const bool shares = with >= 0;
  if (share && !before_first) *share = with;
  // The free bytes lie between the slots and the key area start (the keys
  // lie packed up to the page end), counted in 16 bits.
  const auto room = static_cast<std::int16_t>(page_key_start(p) - PAGE_HEADER - count * slot);
  const int need = shares ? slot : slot + e->key_length;
  return room >= need ? 0 : 1;
}

int insert_into_page(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint32_t parent,
                     int parent_slot) {
  std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_PAGE_INSERT);
  if (!p) return -1;
  return insert_into_held_page(ix, e, page, p, parent, parent_slot);
}

int insert_into_held_page(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint8_t* p,
                          std::uint32_t parent, int parent_slot) {
  int pos;
  int near;  // the slot holding the entry's key next to pos, from the search
  int r = find_position(ix, e, p, &pos, IDX_ERR_PAGE_INSERT, &near);
  if (r <= 0) {
    idx_release_page(ix, p, IDX_ERR_PAGE_INSERT);
    if (r == 0) idx_fail(IDX_ERR_PAGE_INSERT, IDX_DETAIL_DUPLICATE_ENTRY);
    return -1;
  }
  if (page_is_leaf(p) && !e->duplicates && near >= 0) {
    idx_release_page(ix, p, IDX_ERR_PAGE_INSERT);
    idx_fail(IDX_ERR_PAGE_INSERT, IDX_DETAIL_DUPLICATE_KEY);
    return -1;
  }
  int result;
  int share;
  int f = page_fits(ix, e, p, pos, &share, near);
  if (f == 0) {
    result = page_insert_leaf_entry(ix, e, page, p, pos, share) == 1 ? INS_DONE : -1;
  } else if (f < 0) {
    result = -1;
  } else {
    if (page_is_leaf(p)) {
      cache_prefetch_page(ix->tree->file, static_cast<std::int32_t>(page_right(p)), 2);
      cache_prefetch_page(ix->tree->file, static_cast<std::int32_t>(page_left(p)), 2);
    }
    const bool leaf = page_is_leaf(p);
    if (!leaf) near = PAGE_SHARE_UNKNOWN;
    result = overflow_moves(ix, e, page, p, &pos, parent, parent_slot, &near);
    if (result == MOVES_PLACED_WHOLE) {
      result = INS_DONE;  // nothing above needs work
    } else if (result == 1 || result == INS_MOVED) {
      bool moved = result == INS_MOVED;
      // 3. Room may have been made: test the fit again. Nothing moved, the
      // page is as it was and still does not fit. In a leaf the moves kept
      // the position and the sharing neighbour up to date (only slots at
      // the ends left it); an internal page is searched again.
      if (!moved) {
        f = 1;
      } else if (leaf) {
        f = page_fits(ix, e, p, pos, &share, near);
      } else {
        r = find_position(ix, e, p, &pos, IDX_ERR_PAGE_INSERT, &near);
        f = r < 0 ? -1 : page_fits(ix, e, p, pos, &share, near);
      }
      if (f == 0) {
        result = page_insert_leaf_entry(ix, e, page, p, pos, share) == 1 ? (moved ? INS_MOVED : INS_DONE) : -1;
      } else if (f < 0) {
        result = -1;
      } else {
        // 4. Split: the page is handed back first and split by number.
        if (idx_put_page(ix, p, IDX_ERR_PAGE_INSERT) != 1) return -1;
        return split(ix, e, page, parent, parent_slot);
      }
    }
  }
  if (idx_put_page(ix, p, IDX_ERR_PAGE_INSERT) != 1 && result != -1) return -1;
  return result;
}

int idx_insert(Index* ix, const std::uint8_t* key, std::int32_t record) {
  idx_last_op = IDX_OP_INSERT;
  idx_error = 0;
  idx_error_detail = 0;
  if (idx_check_handle(ix) != 1) return -1;
  IndexTree* t = ix->tree;
  // The key limit: buffer size - 28, and never more than a page can take.
  int size = idx_buf_size < t->page_size ? idx_buf_size : t->page_size;
  int limit = size - IDX_KEY_SLACK;
  int len = db_key_length_n(key, limit, static_cast<const DbKeyDef*>(ix->user));
  if (len < 0) {
    idx_fail(IDX_ERR_PAGE_INSERT, IDX_DETAIL_KEY_LENGTH);
    return -1;
  }
  // A tree read back is verified whole before it is first changed.
  if (!t->verified && idx_verify(ix) != 1) return -1;
  IndexEntry e{key, static_cast<std::uint16_t>(len), record, 1, 0};
  int r;
  if (t->root == 0) {
    std::uint32_t n;
    std::uint8_t* p = page_alloc(ix, &n);
    if (!p) {
      idx_fail_step(IDX_ERR_FIRST_INSERT);
      return -1;
    }
    page_init_leaf(p, 0, 0, t->page_size);
    if (cache_put_page(t->file, p, 0) != 1) {
      idx_fail(IDX_ERR_FIRST_INSERT, IDX_DETAIL_PUT_PAGE);
      return -1;
    }
    t->root = t->first_leaf = t->last_leaf = n;
    t->height = 1;
    r = insert_into_page(ix, &e, n, 0, 0);
    return r == 1 ? 1 : -1;
  }
  if (const int k = planned(t, key); k >= 0) {
    r = insert_on_path(ix, &e, k);
    if (r == -1) return -1;
    if (r != 0) return structural(r) && tree_grow(ix) != 1 ? -1 : 1;
    if (const std::uint32_t leaf = t->plan_leaf[k]) {
      r = insert_planned(ix, &e, leaf);
      if (r == INS_DONE) return 1;
      if (r == -1) return -1;
    }
  }
  std::uint8_t* rp = idx_get_page(ix, t->root, IDX_ERR_FIRST_CHILD);
  if (!rp) return -1;
  const std::uint32_t child = page_child0(rp);
  if (child == PAGE_LEAF_MARK) {
    r = insert_into_held_page(ix, &e, t->root, rp, 0, 0);
  } else if (child == 0) {
    idx_release_page(ix, rp, IDX_ERR_FIRST_CHILD);
    idx_fail(IDX_ERR_PAGE_INSERT, IDX_DETAIL_CORRUPT_INTERNAL);
    return -1;
  } else {
    r = descend(ix, &e, t->root, rp, 0, 0, 1);
  }
  if (r == -1) return -1;
  if (r == INS_SPLIT || r == INS_MOVED || r == INS_MOVED_PLACED) {
    if (tree_grow(ix) != 1) return -1;
  }
  return 1;
}
