// Search in the index: the entry order, the binary search inside one page,
// the descent from the root to a leaf (idx_seek), idx_find and the readers
// of the entry at the cursor.
//
// Steps:
//   entry_compare, entry_compare_slot, slot_keys_equal
//   page_search, page_search_share
//   idx_seek, idx_find, idx_cursor_record, idx_cursor_key_equal
//   idx_prefetch        the paths of several keys, a level at a time
//   idx_plan_forget_page   paths through a changed inner page dropped
#include <climits>
#include <cstring>

#include "db/db.h"
#include "db/db_key_order.h"
#include "db/index_int.h"

int entry_compare(Index* ix, const std::uint8_t* a, int alen, std::int32_t ra,
                  const std::uint8_t* b, int blen, std::int32_t rb) {
  int c = ix->compare(a, alen, b, blen, ix->user);
  if (c != 0) return c < 0 ? -1 : 1;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

int entry_compare_slot(Index* ix, const IndexEntry* e, const std::uint8_t* p, int i) {
  return entry_compare(ix, e->key, e->key_length, e->record, slot_key(p, i), slot_key_length(p, i),
                       slot_record(p, i));
}

bool slot_keys_equal(Index* ix, const std::uint8_t* p, int i, int j) {
  return ix->compare(slot_key(p, i), slot_key_length(p, i), slot_key(p, j), slot_key_length(p, j),
                     ix->user) == 0;
}

namespace {

// The binary search of page_search with the key order cmp. With Share,
// *share receives what page_fits would find for the entry at *pos: the
// neighbour slot holding an equal key (pos first, then pos - 1), or -1.
// Both neighbours of the final position were compared on the way (the
// bounds only move past compared slots), so their key orders are known.
template <bool Share, typename Compare>
inline __attribute__((always_inline)) int search_with(Compare cmp, const std::uint8_t* key, int len,
                                                      std::int32_t record, const std::uint8_t* p, int* pos,
                                                      int* share) {
  *pos = 0;
  if constexpr (Share) *share = -1;
  int count = page_count(p);
  if (count <= 0) return 1;
  const int size = page_slot_size(p);
  int low = 0, high = count - 1, middle = 0, r = 0;
  int key_low = 1, key_high = 1;  // key order against the slots below low and above high
  while (high >= low) {
    middle = (low + high) / 2;
    r = cmp(key, len, slot_key_sized(p, middle, size), slot_key_length_sized(p, middle, size));
    const int key_order = r;
    if (r == 0) {
      const std::int32_t rb = slot_record_sized(p, middle, size);
      r = record < rb ? -1 : (record > rb ? 1 : 0);
    }
    if (r < 0) {
      high = middle - 1;
      key_high = key_order;
    } else if (r == 0) {
      *pos = middle;
      if constexpr (Share) *share = middle;
      return 0;
    } else {
      low = middle + 1;
      key_low = key_order;
    }
  }
  // No equal entry: the entry at low (= high + 1) was found greater when
  // high was last lowered, or low is the count.
  *pos = low;
  if constexpr (Share) {
    if (low < count && key_high == 0) *share = low;
    else if (low > 0 && key_low == 0) *share = low - 1;
  }
  return low < count ? -1 : 1;
}

// The search with the database's own key order, the probe made for the
// searched key. Inline in its callers: the look-ahead runs it for every
// inner page of every key's path.
template <bool Share>
inline __attribute__((always_inline)) int search_probe(const DbKeyProbe* probe, std::int32_t record, const std::uint8_t* p, int* pos, int* share) {
  return search_with<Share>(
      [probe](const std::uint8_t*, int, const std::uint8_t* b, int blen) {
        return db_key_probe_compare(probe, b, blen);
      },
      probe->key, probe->length, record, p, pos, share);
}

template <bool Share>
int search_page(Index* ix, const std::uint8_t* key, int len, std::int32_t record, const std::uint8_t* p,
                int* pos, int* share) {
  // The database's own key order, the one every index of a database has,
  // is compared inline, with what it needs of the searched key found once;
  // any other goes through the handle's function.
  if (ix->compare == db_key_compare_n) {
    DbKeyProbe probe;
    db_key_probe_init(&probe, key, len, static_cast<const DbKeyDef*>(ix->user));
    return search_probe<Share>(&probe, record, p, pos, share);
  }
  return search_with<Share>(
      [ix](const std::uint8_t* a, int alen, const std::uint8_t* b, int blen) {
        return ix->compare(a, alen, b, blen, ix->user);
      },
      key, len, record, p, pos, share);
}

}  // namespace

int page_search(Index* ix, const std::uint8_t* key, int len, std::int32_t record,
                const std::uint8_t* p, int* pos) {
  return search_page<false>(ix, key, len, record, p, pos, nullptr);
}

int page_search_share(Index* ix, const std::uint8_t* key, int len, std::int32_t record,
                      const std::uint8_t* p, int* pos, int* share) {
  return search_page<true>(ix, key, len, record, p, pos, share);
}

namespace {
void cursor_set(Index* ix, int state, std::int32_t page, int slot) {
  ix->cursor_state = static_cast<std::int16_t>(state);
  ix->cursor_page = page;
  ix->cursor_slot = static_cast<std::int16_t>(slot);
}
}  // namespace

int idx_seek(Index* ix, const std::uint8_t* key, int length, std::int32_t record) {
  if (idx_check_handle(ix) != 1) return -1;
  IndexTree* t = ix->tree;
  ix->leaf_steps = 0;
  if (t->root == 0) {
    cursor_set(ix, -3, -1, -1);
    return -3;
  }
  std::uint32_t page = t->root;
  // A sound tree reaches a leaf within its height; more levels mean a cycle.
  for (int level = 0; level <= t->height; ++level) {
    std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_SEARCH);
    if (!p) return -1;
    int pos;
    int r = page_search(ix, key, length, record, p, &pos);
    if (!page_is_leaf(p)) {
      std::uint32_t child;
      if (r == 0) child = slot_child(p, pos);
      else if (pos == 0) child = page_child0(p);
      else child = slot_child(p, pos - 1);
      if (idx_release_page(ix, p, IDX_ERR_SEARCH) != 1) return -1;
      if (child == 0) {
        idx_fail(IDX_ERR_SEARCH, IDX_DETAIL_CORRUPT_INTERNAL);
        return -1;
      }
      page = child;
      continue;
    }
    int result = 1;
    if (r == 1) {
      std::uint32_t right = page_right(p);
      if (right == 0) {
        cursor_set(ix, -3, -1, -1);
        result = -3;
      } else if (leaf_step_right(ix, nullptr, right, IDX_ERR_SEARCH) != 1) {
        idx_release_page(ix, p, IDX_ERR_SEARCH);
        return -1;
      } else {
        cursor_set(ix, 1, static_cast<std::int32_t>(right), 0);
      }
    } else {
      cursor_set(ix, 1, static_cast<std::int32_t>(page), pos);
    }
    if (idx_release_page(ix, p, IDX_ERR_SEARCH) != 1) return -1;
    return result;
  }
  idx_fail(IDX_ERR_SEARCH, IDX_DETAIL_CORRUPT_PAGE);
  return -1;
}

int idx_find(Index* ix, const std::uint8_t* key, std::int32_t* record) {
  idx_last_op = IDX_OP_FIND;
  if (idx_check_handle(ix) != 1) return -1;
  int len = db_key_length_n(key, IDX_KEY_BUF, static_cast<const DbKeyDef*>(ix->user));
  if (len < 0) {
    idx_fail(IDX_ERR_SEARCH, IDX_DETAIL_KEY_LENGTH);
    return -1;
  }
  // The smallest record number: the first entry of an equal key, whatever
  // record numbers were stored.
  int r = idx_seek(ix, key, len, INT32_MIN);
  if (r != 1) return r;
  std::int32_t rec;
  if (idx_cursor_record(ix, &rec) != 1) return -1;
  *record = rec;
  int eq = idx_cursor_key_equal(ix, key);
  if (eq < 0) return -1;
  return eq == 1 ? 2 : 3;
}

int idx_cursor_record(Index* ix, std::int32_t* record) {
  if (idx_check_handle(ix) != 1) return -1;
  if (ix->cursor_state != 1) return ix->cursor_state;
  std::uint8_t* p = idx_get_page(ix, static_cast<std::uint32_t>(ix->cursor_page), IDX_ERR_CURSOR_RECORD);
  if (!p) return -1;
  if (ix->cursor_slot < 0 || ix->cursor_slot >= page_count(p)) {
    idx_release_page(ix, p, IDX_ERR_CURSOR_RECORD);
    idx_fail(IDX_ERR_CURSOR_RECORD, IDX_DETAIL_CURSOR_SLOT);
    return -1;
  }
  *record = slot_record(p, ix->cursor_slot);
  return idx_release_page(ix, p, IDX_ERR_CURSOR_RECORD);
}

int idx_cursor_key_equal(Index* ix, const std::uint8_t* key) {
  if (idx_check_handle(ix) != 1) return -1;
  if (ix->cursor_state != 1) {
    idx_fail(IDX_ERR_CURSOR_KEY, IDX_DETAIL_CURSOR_SLOT);
    return -1;
  }
  int len = db_key_length_n(key, IDX_KEY_BUF, static_cast<const DbKeyDef*>(ix->user));
  if (len < 0) {
    idx_fail(IDX_ERR_CURSOR_KEY, IDX_DETAIL_KEY_LENGTH);
    return -1;
  }
  std::uint8_t* p = idx_get_page(ix, static_cast<std::uint32_t>(ix->cursor_page), IDX_ERR_CURSOR_KEY);
  if (!p) return -1;
  if (ix->cursor_slot < 0 || ix->cursor_slot >= page_count(p)) {
    idx_release_page(ix, p, IDX_ERR_CURSOR_KEY);
    idx_fail(IDX_ERR_CURSOR_KEY, IDX_DETAIL_CURSOR_SLOT);
    return -1;
  }
  bool eq = key_equals_slot(ix, key, len, p, ix->cursor_slot);
  if (idx_release_page(ix, p, IDX_ERR_CURSOR_KEY) != 1) return -1;
  return eq ? 1 : 0;
}

void idx_prefetch(Index* ix, const std::uint8_t* const* keys, const int* lengths, int n) {
  // A hint reports nothing: a handle that is not valid leaves the errors as
  // they were.
  const std::int16_t error = idx_error, detail = idx_error_detail;
  if (idx_check_handle(ix) != 1) {
    idx_error = error;
    idx_error_detail = detail;
    return;
  }
  IndexTree* t = ix->tree;
  t->plan_count = 0;
  t->plan_next = 0;
  if (t->root == 0 || n <= 0) return;
  if (n > IDX_PREFETCH_MAX) n = IDX_PREFETCH_MAX;
  std::uint32_t pages[IDX_PREFETCH_MAX];
  int which[IDX_PREFETCH_MAX];  // the key of each live place
  for (int k = 0; k < n; ++k) {
    pages[k] = t->root;
    which[k] = k;
    t->plan_min_record[k] = INT32_MIN;
  }
  const bool paths = t->height - 1 <= IDX_PLAN_LEVELS;
  // Each key is searched for once a level: its probe is made once.
  const bool own_order = ix->compare == db_key_compare_n;
  DbKeyProbe probes[IDX_PREFETCH_MAX];
  if (own_order)
    for (int k = 0; k < n; ++k) db_key_probe_init(&probes[k], keys[k], lengths[k], static_cast<const DbKeyDef*>(ix->user));
  int live = n;  // keys still descending, packed at the front
  // A level at a time: every live key's page of this level is searched
  // (its lines were requested one level up), then the table places of the
  // children are requested for all keys, then the children's buffers.
  for (int level = 1; level < t->height && live > 0; ++level) {
    int kept = 0;
    for (int k = 0; k < live; ++k) {
      const std::uint8_t* p = cache_peek_page(t->file, static_cast<std::int32_t>(pages[k]));
      // Only a page this layer has checked is read: its slots lie inside it.
      if (!p || !cache_buffer_of(const_cast<std::uint8_t*>(p))->checked || page_is_leaf(p) || page_is_free(p))
        continue;
      const int key = which[k];
      int pos;
      int share;
      const int r = own_order ? search_probe<true>(&probes[key], INT32_MAX, p, &pos, &share)
                              : page_search_share(ix, keys[key], lengths[key], INT32_MAX, p, &pos, &share);
      std::uint32_t child;
      if (r == 0) child = slot_child(p, pos);
      else if (pos == 0) child = page_child0(p);
      else child = slot_child(p, pos - 1);
      if (child == 0 || child > t->last_page) continue;
      if (paths) {
        const int c = r == 0 ? pos : pos - 1;
        t->plan_path[key][level - 1] = pages[k];
        t->plan_slot[key][level - 1] = static_cast<std::int16_t>(c);
        // A separator of the key itself: a lower record goes left of it.
        // The search compared the key with slot c; share names c when
        // equal, unless slot c + 1 (after the highest record) is equal too.
        const bool equal = share == c || (share == c + 1 && r != 0 && key_equals_slot(ix, keys[key], lengths[key], p, c));
        if (c >= 0 && equal && slot_record(p, c) > t->plan_min_record[key])
          t->plan_min_record[key] = slot_record(p, c);
      }
      pages[kept] = child;
      which[kept] = key;
      cache_prefetch_page(t->file, static_cast<std::int32_t>(child), 1);
      ++kept;
    }
    live = kept;
    for (int k = 0; k < live; ++k) cache_prefetch_page(t->file, static_cast<std::int32_t>(pages[k]), 2);
  }
  // The leaves reached, in key order; a key that stopped early keeps none.
  // A path is kept with a copy of its key, while the copies fit.
  int next_live = 0, copied = 0;
  for (int k = 0; k < n; ++k) {
    t->plan_key[k] = keys[k];
    t->plan_leaf[k] = next_live < live && which[next_live] == k ? pages[next_live++] : 0;
    t->plan_path_ok[k] = 0;
    if (!paths || t->plan_leaf[k] == 0 || lengths[k] < 0 || lengths[k] > IDX_PLAN_COPY - copied) continue;
    std::memcpy(t->plan_copy + copied, keys[k], static_cast<std::size_t>(lengths[k]));
    t->plan_copy_at[k] = static_cast<std::int16_t>(copied);
    t->plan_copy_length[k] = static_cast<std::int16_t>(lengths[k]);
    copied += lengths[k];
    t->plan_path_ok[k] = 1;
  }
  t->plan_root = t->root;
  t->plan_height = t->height;
  t->plan_count = static_cast<std::int16_t>(n);
}

void idx_plan_forget_page(IndexTree* t, std::uint32_t page) {
  const int levels = t->plan_height - 1;
  for (int k = t->plan_next; k < t->plan_count; ++k) {
    if (!t->plan_path_ok[k]) continue;
    for (int l = 0; l < levels; ++l) {
      if (t->plan_path[k][l] == page) {
        t->plan_path_ok[k] = 0;
        break;
      }
    }
  }
}
