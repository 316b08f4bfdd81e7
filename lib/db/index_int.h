// Inner steps of the index layer, shared by its files: the page layer (page
// fetch with validation, page fields by number, allocation and freeing), the
// tree header operations, search inside a page, insertion steps and the
// page-level deletion steps. Page bytes are reached through idx_page.h only.
//
// Where each group lives:
//   idx_layer.cc   globals, idx_init, idx_create/close/flush, tree and
//                  handle records, handle checks, page fetch helpers, tree
//                  header operations
//   idx_open.cc    idx_open, idx_first, idx_next, idx_cursor_records
//   idx_page.cc    page codec operations: init, validate, page_insert_entry,
//                  page_delete_slot and leaf_delete_slot (the overflow moves
//                  of insertion delete slots too)
//   idx_alloc.cc   page_alloc, page_free, page field readers and writers,
//                  page_leftmost_leaf, separator entries
//   idx_search.cc  entry_compare, page_search, idx_seek, idx_find, cursor reads
//   idx_insert.cc  idx_insert, the descent, insert_into_page, page_fits,
//                  overflow moves, splits, position maintenance
//   idx_parent.cc  page_move_last_to_right, parent_fix, separator_insert,
//                  tree_grow
//   idx_check.cc   the tree checker
//   idx_check_file.cc  the checker over a file idx_open refuses (idx_check_file.h)
//   idx_delete.cc  idx_delete and the deletion steps (declared at the end)
//
// Result conventions: 1 / -1 unless a result code is listed; pages got here
// are released on every failure path; failures set idx_error (the step) and
// idx_error_detail (the cause), never overwriting a detail already set by
// the failing inner step.
#pragma once

#include <atomic>
#include <cstdint>

#include "db/cache.h"
#include "db/db_key_order.h"
#include "db/idx_page.h"
#include "db/index.h"

// Insertion result codes (returned up the descent).
inline constexpr int INS_DONE = 1;       // entry in place, nothing above needs work
inline constexpr int INS_SPLIT = 2;      // a page was split; its new right sibling has no separator
inline constexpr int INS_MOVED = 4;      // entries moved to a sibling, a separator deleted; entry placed
inline constexpr int INS_MOVED_PLACED = 5;  // entries moved and the entry placed while moving
// Deletion result code: a page was freed and its parent still refers to it.
inline constexpr int DEL_FREED = 3;

// Largest key the layer handles in a scratch buffer (a page's worth).
inline constexpr int IDX_KEY_BUF = 1024;

// ---------------------------------------------------------------------------
// Layer state (idx_layer.cc).
extern PageCache* idx_page_cache;     // null until idx_init
extern std::uint16_t idx_buf_size;
extern std::uint16_t idx_buf_count;
extern Index* idx_handles;            // open handles
extern IndexTree* idx_trees;          // open trees

// Tree and handle records, calloc'd and linked into the layer's lists (so
// that idx_close releases them). idx_tree_new copies path; idx_handle_new sets
// the default comparison and no cursor or mark. Null when out of memory.
// idx_tree_free and idx_handle_free unlink and release; idx_handle_free gives
// -1 for a handle that is not in the list (nothing is released), else 1.
IndexTree* idx_tree_new(const char* path);
void idx_tree_free(IndexTree* t);
Index* idx_handle_new(IndexTree* tree, void* user);
int idx_handle_free(Index* ix);
// A new tree record for path with its first handle; on failure nothing is
// left and idx_error holds IDX_ERR_TREE_RECORD or IDX_ERR_MAKE_HANDLE (out
// of memory). *tree receives the tree record.
Index* idx_records_new(const char* path, void* user, IndexTree** tree);

// Sets idx_error to step and idx_error_detail to detail.
void idx_fail(int step, int detail);
// Sets only idx_error (the step), keeping the cause an inner step left.
void idx_fail_step(int step);
// Validity of a handle and its tree (error 10 with detail 15 or 14). 1 / -1.
int idx_check_handle(Index* ix);

// Page fetch through the cache. idx_get_page validates the page (a corrupt
// page is released and reported as detail 22) and sets step/detail 6 on a
// cache failure; null on failure. idx_put_page hands back changed (detail 8),
// idx_release_page unchanged (detail 9).
std::uint8_t* idx_get_page(Index* ix, std::uint32_t page, int step);
int idx_put_page(Index* ix, std::uint8_t* p, int step);
// A page a buffer holds and this layer has checked, for reading a field in
// place: no pin and no move in the cache's use list, the bytes good until
// the next cache operation. Null when the page must be fetched (not held,
// not checked, or a number outside the file): idx_get_page then.
const std::uint8_t* idx_peek_page(Index* ix, std::uint32_t page);
int idx_release_page(Index* ix, std::uint8_t* p, int step);
inline int idx_page_size(const Index* ix) { return ix->tree->page_size; }

// idx_verify (index.h) checks the whole tree before its first change.

// A step of ix's cursor from leaf p (pinned by the caller) to its right
// sibling: right must be a leaf with entries, its first entry above p's last
// (not compared when p is null: a search compares with a shortened key), and
// the walk since the cursor was placed no longer than the tree has pages.
// 1, or -1 (step given, detail 22).
int leaf_step_right(Index* ix, const std::uint8_t* p, std::uint32_t right, int step);

// Tree header of page 0.
int tree_read_header(IndexTree* tree);
int tree_write_header(IndexTree* tree);
int tree_init_header(IndexTree* tree, std::uint16_t page_size);
// Recomputes tree->checksum from the in-memory header fields.
void tree_compute_checksum(IndexTree* tree);

// ---------------------------------------------------------------------------
// Page management (idx_alloc.cc).
std::uint8_t* page_alloc(Index* ix, std::uint32_t* page);
int page_free(Index* ix, std::uint32_t page, std::uint8_t* p);
int page_first_child(Index* ix, std::uint32_t page, std::uint32_t* out);
int page_right_link(Index* ix, std::uint32_t page, std::uint32_t* out);
int page_entry_count(Index* ix, std::uint32_t page, int* out);
int page_set_right_link(Index* ix, std::uint32_t page, std::uint32_t link);
int page_set_left_link(Index* ix, std::uint32_t page, std::uint32_t link);
int page_leftmost_leaf(Index* ix, std::uint32_t page, std::uint32_t* leaf);
// The separator entry of page: slot 0 of the leftmost leaf under it, key
// copied into keybuf (IDX_KEY_BUF bytes), duplicates 1, child = page.
// 1 / -1 (error step as given; a leftmost leaf without entries is detail 22).
int page_separator(Index* ix, std::uint32_t page, IndexEntry* out, std::uint8_t* keybuf, int step);

// ---------------------------------------------------------------------------
// Search (idx_search.cc).
// Order of (a, ra) and (b, rb): the keys by the comparison, then the records.
int entry_compare(Index* ix, const std::uint8_t* a, int alen, std::int32_t ra,
                  const std::uint8_t* b, int blen, std::int32_t rb);
// The entry against slot i of p.
int entry_compare_slot(Index* ix, const IndexEntry* e, const std::uint8_t* p, int i);
// The order of two keys by the handle's comparison (its sign only): the
// database's own key order, the one every index of a database has, through
// its inline fast path; any other through the handle's function.
inline int idx_key_order(Index* ix, const std::uint8_t* a, int alen, const std::uint8_t* b, int blen) {
  if (ix->compare == db_key_compare_n)
    return db_key_compare_inline(a, alen, b, blen, static_cast<const DbKeyDef*>(ix->user));
  return ix->compare(a, alen, b, blen, ix->user);
}
// 1 when key equals slot i's key by the comparison (records ignored).
inline bool key_equals_slot(Index* ix, const std::uint8_t* key, int len, const std::uint8_t* p, int i) {
  return idx_key_order(ix, key, len, slot_key(p, i), slot_key_length(p, i)) == 0;
}
// 1 when slots i and j hold equal keys by the comparison.
bool slot_keys_equal(Index* ix, const std::uint8_t* p, int i, int j);
// Binary search of one page: 0 exact match at *pos, -1 the entry at *pos is
// greater, 1 every entry is smaller (*pos = count).
int page_search(Index* ix, const std::uint8_t* key, int len, std::int32_t record,
                const std::uint8_t* p, int* pos);
// page_search that also gives the neighbour of *pos whose key equals key,
// as page_fits tests it (slot *pos first, then *pos - 1; -1 none), from
// the comparisons the search made.
int page_search_share(Index* ix, const std::uint8_t* key, int len, std::int32_t record,
                      const std::uint8_t* p, int* pos, int* share);
// Drops every kept path of idx_prefetch not yet used that runs through
// page, an inner page just handed back changed.
void idx_plan_forget_page(IndexTree* t, std::uint32_t page);

// ---------------------------------------------------------------------------
// Page codec operations (idx_page.cc).
// Puts e into p at pos without a fit test; pos -1 in an internal page puts
// e's child before the first child. 1 / -1.
// known_share: the neighbour slot whose stored key the entry shares (-1
// none) as page_fits reported it for this entry, page and position with
// nothing changed in between; PAGE_SHARE_UNKNOWN to test here.
inline constexpr int PAGE_SHARE_UNKNOWN = -2;
int page_insert_entry(Index* ix, const IndexEntry* e, std::uint8_t* p, int pos,
                      int known_share = PAGE_SHARE_UNKNOWN);
// Removes slot i (slot -1 of an internal page: its first child), keeping a
// key shared with a neighbour.
void page_delete_slot(std::uint8_t* p, int i, int page_size);
// Puts e in place of slot i's entry: the bytes page_delete_slot(p, i) and
// then page_insert_entry of e at i give, where neither slot i's key nor e's
// is shared with a neighbour (the caller checks that, and the fit).
void page_replace_slot(std::uint8_t* p, int i, const IndexEntry* e);

// ---------------------------------------------------------------------------
// Position maintenance of every handle on a tree (idx_insert.cc).
// After inserting at pos of leaf page: positions on page at slot >= pos move up.
void positions_after_insert(IndexTree* tree, std::uint32_t page, int pos);
// After deleting slot i of leaf page (new count given): positions on the last
// slot (slot == new count) move to slot 0 of right (or to -3 when right is 0),
// positions above i move down by one.
void positions_after_delete(IndexTree* tree, std::uint32_t page, int i, int new_count,
                            std::uint32_t right);
// Positions on page at slot >= from move to page to, slot - from + to_base.
void positions_move(IndexTree* tree, std::uint32_t page, int from, std::uint32_t to, int to_base);

// page_delete_slot plus position maintenance for a leaf (idx_page.cc).
void leaf_delete_slot(Index* ix, std::uint32_t page, std::uint8_t* p, int i);

// ---------------------------------------------------------------------------
// Insertion steps (idx_insert.cc; the parent steps from page_move_last_to_right
// on in idx_parent.cc). Result codes INS_* or -1.
int insert_into_page(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint32_t parent,
                     int parent_slot);
// The same for a page the caller has pinned already (released here).
int insert_into_held_page(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint8_t* p,
                          std::uint32_t parent, int parent_slot);
int page_insert_leaf_entry(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint8_t* p,
                           int pos, int share = PAGE_SHARE_UNKNOWN);
// 0 fits, 1 does not fit, -1 error. share, when given, receives the
// neighbour slot the entry would share its stored key with (-1 none), for
// page_insert_entry at the same position; PAGE_SHARE_UNKNOWN where the fit
// was decided without it.
// known: the neighbour slot sharing the entry's key at pos (-1 none) when
// the caller found it already for this page and position.
int page_fits(Index* ix, const IndexEntry* e, std::uint8_t* p, int pos, int* share = nullptr,
              int known = PAGE_SHARE_UNKNOWN);
// An overflow move that places the entry gives the parent the separator it
// deleted back at once where parent_fix would do only that (idx_insert.cc).
// On unless turned off (tests compare with the full parent_fix walk);
// idx_separator_put_backs counts the times it was used (atomic, as
// databases may be used on several threads at once).
extern bool idx_separator_put_back;
extern std::atomic<std::uint64_t> idx_separator_put_backs;
int page_move_last_to_right(Index* ix, std::uint32_t page, int count);
int parent_fix(Index* ix, std::uint32_t page, int slot, std::uint32_t parent, int parent_slot);
// Inserts the separator of child into page; p is that page, pinned by the
// caller, and stays pinned on every path. When the result is not INS_DONE
// (more than the entry changed), *beyond tells whether the separator lies
// after every entry left in page (it went to a page on the right); else it
// is false. at: the slot the separator is expected at (-1 none), a hint
// that saves the search when it is right (the result is the same either
// way).
int separator_insert(Index* ix, std::uint32_t page, std::uint8_t* p, std::uint32_t child,
                     std::uint32_t parent, int parent_slot, bool* beyond, int at);
int tree_grow(Index* ix);

// ---------------------------------------------------------------------------
// Deletion steps (idx_delete.cc). Results 1, DEL_FREED or -1.
int leaf_delete(Index* ix, const IndexEntry* e, std::uint32_t page, std::uint32_t parent,
                int parent_slot);
int rebalance(Index* ix, std::uint32_t parent, int slot);
int merge_pair(Index* ix, std::uint32_t left, std::uint32_t right);
int merge_into_left(Index* ix, std::uint32_t page);
int tree_shrink(Index* ix);
