// Opening an index file that already exists, and moving the cursor through
// the entries in order. Page formats: idx_page.h.
//
// A file read back is not trusted, but opening it costs only page 0 and the
// last page: the tree header must pass its checksum and describe a possible
// tree, and the last page must be readable (a cut file is refused). The rest
// is checked as it is used:
//   - every page is checked when its bytes come from the file (idx_get_page:
//     counts, offsets and key packing within the page), and the cursor stands
//     only on leaves holding entries;
//   - a descent takes at most the header's height of steps, and a walk along
//     the leaves at most as many steps as the tree has pages, so a circle of
//     links ends in an error;
//   - idx_next moves only to an entry above the one it leaves (in the page,
//     or the first of the right sibling above the last of the leaf), so a
//     walk hands out the entries in order or fails;
//   - before the first change (idx_insert, idx_delete) the whole tree is
//     verified once (idx_verify): the leaf chain runs from the first to the
//     last leaf without a circle, the free list ends, and the tree checker
//     finds every rule kept. A tree that fails is never changed.
// Reading thus never follows a link out of the file, never reads outside a
// page, never loops and never walks out of order; damage that a reader does
// not meet (a separator that leads a search astray, a page left out of the
// chain) is found by the checker (idx_check, dbtool check) and before any
// change.
//
// Steps:
//   idx_open                  the handle on an existing file
//   idx_verify                the whole tree, once before the first change
//   idx_first, idx_next       cursor movement
//   leaf_step_right           a checked step to the right sibling
//   idx_cursor_records        the record numbers ahead in the cursor's leaf
//   static: ascends
//   static: header_sound, chains_sound, cursor_to, get_leaf
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/db_read.h"
#include "db/index_int.h"

namespace {

constexpr int MAX_HEIGHT = 64;

// The header fields describe a possible tree: links within the file, an
// empty tree all zero, a height the descent can follow.
bool header_sound(const IndexTree* t) {
  std::uint32_t last = t->last_page;
  if (t->root > last || t->first_leaf > last || t->last_leaf > last || t->free_head > last) return false;
  if (t->height > MAX_HEIGHT) return false;
  bool empty = t->root == 0;
  if (empty != (t->height == 0) || empty != (t->first_leaf == 0) || empty != (t->last_leaf == 0))
    return false;
  return true;
}

// The leaf chain from the first leaf by right links reaches the last leaf,
// every page on it a leaf with entries whose left link names the page before;
// the free list ends. Both walks take at most last page steps.
bool chains_sound(Index* ix) {
  IndexTree* t = ix->tree;
  std::uint32_t prev = 0, page = t->first_leaf;
  for (std::uint32_t steps = 0; page != 0; ++steps) {
    if (steps >= t->last_page) return false;
    std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_READ_HEADER);
    if (!p) return false;
    bool ok = page_is_leaf(p) && page_count(p) > 0 && page_left(p) == prev;
    std::uint32_t right = page_right(p);
    idx_release_page(ix, p, IDX_ERR_READ_HEADER);
    if (!ok) return false;
    prev = page;
    page = right;
  }
  if (prev != t->last_leaf) return false;
  page = t->free_head;
  for (std::uint32_t steps = 0; page != 0; ++steps) {
    if (steps >= t->last_page) return false;
    std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_READ_HEADER);
    if (!p) return false;
    bool ok = page_is_free(p);
    std::uint32_t next = page_left(p);  // the next-free link shares the left link's place
    idx_release_page(ix, p, IDX_ERR_READ_HEADER);
    if (!ok || next > t->last_page) return false;
    page = next;
  }
  return true;
}

void cursor_to(Index* ix, int state, std::int32_t page, int slot) {
  ix->cursor_state = static_cast<std::int16_t>(state);
  ix->cursor_page = page;
  ix->cursor_slot = static_cast<std::int16_t>(slot);
}

// Gets a page the cursor may stand on: a leaf holding entries.
std::uint8_t* get_leaf(Index* ix, std::uint32_t page) {
  std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_SEARCH);
  if (p && (!page_is_leaf(p) || page_count(p) <= 0)) {
    idx_release_page(ix, p, IDX_ERR_SEARCH);
    idx_fail(IDX_ERR_SEARCH, IDX_DETAIL_CORRUPT_PAGE);
    return nullptr;
  }
  return p;
}

}  // namespace

Index* idx_open(const char* path, void* user, bool read_only) {
  idx_last_op = IDX_OP_OPEN;
  idx_error = 0;
  idx_error_detail = 0;
  if (!idx_page_cache) {
    idx_init(0, 0);
    idx_last_op = IDX_OP_OPEN;
    if (!idx_page_cache) return nullptr;
  }
  idx_error = 0;
  idx_error_detail = 0;
  if (!path) {
    idx_fail(IDX_ERR_CREATE, IDX_DETAIL_OPEN);
    return nullptr;
  }
  // A tree of the file open already is shared by another open for
  // writing only. A reader has a tree of its own, as another program
  // would: it must not see the pages a writer in this process changed and
  // has not saved, nor pages another reader cached before a save it has not
  // stepped past yet (db_read_begin).
  for (IndexTree* t = idx_trees; t && !read_only; t = t->next)
    if (std::strcmp(t->path, path) == 0 && !t->read_only) {
      Index* ix = idx_handle_new(t, user);
      if (!ix) {
        idx_fail(IDX_ERR_MAKE_HANDLE, IDX_DETAIL_NO_MEMORY);
        return nullptr;
      }
      ++t->open_count;
      return ix;
    }

  IndexTree* tree = nullptr;
  Index* ix = idx_records_new(path, user, &tree);
  if (!ix) return nullptr;
  tree->read_only = read_only;
  tree->file = cache_open_file(path, idx_page_cache, read_only);
  if (!tree->file) {
    idx_handle_free(ix);
    idx_tree_free(tree);
    idx_fail(IDX_ERR_CACHE_OPEN, IDX_DETAIL_CACHE_OPEN);
    return nullptr;
  }
  bool ok = tree_read_header(tree) == 1;
  if (ok && !header_sound(tree)) {
    idx_fail(IDX_ERR_READ_HEADER, IDX_DETAIL_CORRUPT_PAGE);
    ok = false;
  }
  if (ok && tree->last_page > 0) {
    // A file cut short fails here: its last page cannot be read whole.
    std::uint8_t* p = idx_get_page(ix, tree->last_page, IDX_ERR_READ_HEADER);
    ok = p && idx_release_page(ix, p, IDX_ERR_READ_HEADER) == 1;
  }
  if (!ok) {
    std::int16_t e = idx_error, d = idx_error_detail;
    cache_close_file(tree->file);
    idx_handle_free(ix);
    idx_tree_free(tree);
    idx_fail(e, d);
    idx_last_op = IDX_OP_OPEN;
    return nullptr;
  }
  // The tree is verified before its first change (idx_verify).
  tree->verified = 0;
  tree->open_count = 1;
  idx_last_op = IDX_OP_OPEN;
  return ix;
}

int idx_verify(Index* ix, IdxCheckResult* out) {
  if (idx_check_handle(ix) != 1) return -1;
  IndexTree* t = ix->tree;
  if (t->verified) return 1;
  const std::int16_t op = idx_last_op;
  IdxCheckResult res{};
  bool ok = chains_sound(ix);
  if (!ok) {
    const std::int16_t e = idx_error, d = idx_error_detail;
    // The checker names what is wrong with the chains (it walks them with
    // its own bounds); a fault it does not see is named here.
    if (idx_check(ix, true, &res) == IDX_CHECK_OK) {
      res.rule = IDX_CHECK_SIBLINGS;
      res.page = 0;
      res.slot = -1;
      std::snprintf(res.message, sizeof res.message, "the leaf chain or the free list does not end");
    }
    idx_error = e;
    idx_error_detail = d;
    if (idx_error_detail == 0) idx_fail(IDX_ERR_READ_HEADER, IDX_DETAIL_CORRUPT_PAGE);
    else idx_fail_step(IDX_ERR_READ_HEADER);
  } else {
    // Page 0 is the header as read: nothing has changed the tree yet.
    if (idx_check(ix, true, &res) != IDX_CHECK_OK) {
      idx_fail(IDX_ERR_READ_HEADER, IDX_DETAIL_CORRUPT_PAGE);
      ok = false;
    }
  }
  idx_last_op = op;
  if (out) *out = res;
  if (!ok) return -1;
  t->verified = 1;
  return 1;
}

int idx_first(Index* ix) {
  idx_last_op = IDX_OP_MOVE;
  idx_error = 0;
  idx_error_detail = 0;
  if (idx_check_handle(ix) != 1) return -1;
  IndexTree* t = ix->tree;
  if (t->root == 0 || t->first_leaf == 0) {
    cursor_to(ix, -3, -1, -1);
    return -3;
  }
  std::uint8_t* p = get_leaf(ix, t->first_leaf);
  if (!p) return -1;
  if (idx_release_page(ix, p, IDX_ERR_SEARCH) != 1) return -1;
  ix->leaf_steps = 0;
  cursor_to(ix, 1, static_cast<std::int32_t>(t->first_leaf), 0);
  return 1;
}

namespace {
// (slot i of a) < (slot j of b) by the entry order.
bool ascends(Index* ix, const std::uint8_t* a, int i, const std::uint8_t* b, int j) {
  return entry_compare(ix, slot_key(a, i), slot_key_length(a, i), slot_record(a, i), slot_key(b, j),
                       slot_key_length(b, j), slot_record(b, j)) < 0;
}
}  // namespace

int leaf_step_right(Index* ix, const std::uint8_t* p, std::uint32_t right, int step) {
  if (++ix->leaf_steps > ix->tree->last_page) {
    idx_fail(step, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }
  std::uint8_t* r = get_leaf(ix, right);
  if (!r) {
    idx_fail_step(step);
    return -1;
  }
  const bool ordered = !p || ascends(ix, p, page_slots(p) - 1, r, 0);
  if (idx_release_page(ix, r, step) != 1) return -1;
  if (!ordered) {
    idx_fail(step, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }
  return 1;
}

int idx_next(Index* ix) {
  idx_last_op = IDX_OP_MOVE;
  idx_error = 0;
  idx_error_detail = 0;
  if (idx_check_handle(ix) != 1) return -1;
  if (ix->cursor_state != 1) return ix->cursor_state;
  std::uint32_t page = static_cast<std::uint32_t>(ix->cursor_page);
  std::uint8_t* p = get_leaf(ix, page);
  if (!p) return -1;
  int count = page_count(p);
  int slot = ix->cursor_slot;
  std::uint32_t right = page_right(p);
  int result = 1;
  if (slot < 0 || slot >= count) {
    idx_fail(IDX_ERR_SEARCH, IDX_DETAIL_CURSOR_SLOT);
    result = -1;
  } else if (slot + 1 < count) {
    if (ascends(ix, p, slot, p, slot + 1)) {
      cursor_to(ix, 1, static_cast<std::int32_t>(page), slot + 1);
    } else {
      idx_fail(IDX_ERR_SEARCH, IDX_DETAIL_CORRUPT_PAGE);
      result = -1;
    }
  } else if (right == 0) {
    cursor_to(ix, -3, -1, -1);
    result = -3;
  } else if (leaf_step_right(ix, p, right, IDX_ERR_SEARCH) == 1) {
    // The leaf stays pinned while its right sibling is compared with it.
    cursor_to(ix, 1, static_cast<std::int32_t>(right), 0);
  } else {
    result = -1;
  }
  if (idx_release_page(ix, p, IDX_ERR_SEARCH) != 1) return -1;
  return result;
}

int idx_cursor_records(Index* ix, std::int32_t* records, int max) {
  if (idx_check_handle(ix) != 1 || ix->cursor_state != 1) return 0;
  std::uint8_t* p = get_leaf(ix, static_cast<std::uint32_t>(ix->cursor_page));
  if (!p) return 0;
  int n = 0;
  for (int i = ix->cursor_slot; i >= 0 && i < page_slots(p) && n < max; ++i) records[n++] = slot_record(p, i);
  idx_release_page(ix, p, IDX_ERR_SEARCH);
  return n;
}
