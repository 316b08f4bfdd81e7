// Page management of the index layer: allocating pages (free list first,
// else a new page at the end of the file), freeing pages onto the free list,
// the small readers and writers of one page field by page number, the
// leftmost leaf below a page and the separator entry of a page.
//
// Steps:
//   page_alloc, page_free
//   page_first_child, page_right_link, page_entry_count
//   page_set_right_link, page_set_left_link
//   page_leftmost_leaf, page_separator
#include <cstring>

#include "db/index_int.h"

std::uint8_t* page_alloc(Index* ix, std::uint32_t* page) {
  idx_error = IDX_ERR_ALLOC;
  IndexTree* t = ix->tree;
  if (t->free_head != 0) {
    std::uint32_t head = t->free_head;
    if (head > t->last_page) {
      idx_fail(IDX_ERR_ALLOC, IDX_DETAIL_CORRUPT_PAGE);
      return nullptr;
    }
    std::uint8_t* p = cache_get_page(t->file, static_cast<std::int32_t>(head));
    if (!p) {
      idx_fail(IDX_ERR_ALLOC, IDX_DETAIL_GET_PAGE);
      return nullptr;
    }
    // Only a page marked free may be taken from the list.
    std::uint32_t next = zol::get_u32(std::span<const std::uint8_t>(p, PAGE_HEADER), PG_NEXT_FREE);
    if (!page_is_free(p) || next > t->last_page) {
      cache_release_page(t->file, p);
      idx_fail(IDX_ERR_ALLOC, IDX_DETAIL_CORRUPT_PAGE);
      return nullptr;
    }
    t->free_head = next;
    // A reused page starts zero-filled, like a new one: no stale slots or keys.
    std::memset(p, 0, t->page_size);
    *page = head;
    return p;
  }
  std::uint32_t n = t->last_page + 1;
  // Growing ahead, the file is made longer once for many new pages; a page
  // it already holds (zero bytes) needs no write of its own.
  const bool grown = t->grow_ahead != 0;
  if (grown && n >= t->grown_pages) {
    const std::uint64_t want = static_cast<std::uint64_t>(n) + t->grow_ahead;
    if (want > 0x7FFFFFFFu ||
        cache_file_set_page_count(t->file, static_cast<std::int32_t>(want)) != 1) {
      idx_fail(IDX_ERR_ALLOC, IDX_DETAIL_PUT_PAGE);
      return nullptr;
    }
    t->grown_pages = static_cast<std::uint32_t>(want);
  }
  std::uint8_t* p = cache_new_page(t->file, static_cast<std::int32_t>(n));
  if (!p) {
    idx_fail(IDX_ERR_ALLOC, IDX_DETAIL_NEW_PAGE);
    return nullptr;
  }
  t->last_page = n;
  // Without growing ahead the new page is written at once, so that the file
  // holds it. A file grown ahead holds it already (zero bytes): the page
  // goes to the caller as the cache gave it, and the caller's change makes
  // the buffer dirty.
  if (!grown) {
    if (cache_put_page(t->file, p, 1) != 1) {
      idx_fail(IDX_ERR_ALLOC, IDX_DETAIL_PUT_PAGE);
      return nullptr;
    }
    p = cache_get_page(t->file, static_cast<std::int32_t>(n));
    if (!p) {
      idx_fail(IDX_ERR_ALLOC, IDX_DETAIL_GET_PAGE);
      return nullptr;
    }
  }
  *page = n;
  return p;
}

int page_free(Index* ix, std::uint32_t page, std::uint8_t* p) {
  IndexTree* t = ix->tree;
  std::uint32_t left = page_left(p), right = page_right(p);
  if (page_is_leaf(p)) {
    if (left == 0) t->first_leaf = right;
    if (right == 0) t->last_leaf = left;
  }
  if (left != 0 && page_set_right_link(ix, left, right) != 1) return -1;
  if (right != 0 && page_set_left_link(ix, right, left) != 1) return -1;
  zol::put_u32(std::span<std::uint8_t>(p, PAGE_HEADER), PG_NEXT_FREE, t->free_head);
  page_set_child0(p, 0);
  t->free_head = page;
  return 1;
}

namespace {
// Reads one value of page with read: in place when a buffer holds it
// checked, else got and released unchanged.
template <typename Fn>
int read_field(Index* ix, std::uint32_t page, int step, Fn read) {
  if (const std::uint8_t* held = idx_peek_page(ix, page)) {
    read(held);
    return 1;
  }
  std::uint8_t* p = idx_get_page(ix, page, step);
  if (!p) return -1;
  read(p);
  return idx_release_page(ix, p, step);
}
template <typename Fn>
int write_field(Index* ix, std::uint32_t page, int step, Fn write) {
  std::uint8_t* p = idx_get_page(ix, page, step);
  if (!p) return -1;
  write(p);
  return idx_put_page(ix, p, step);
}
}  // namespace

int page_first_child(Index* ix, std::uint32_t page, std::uint32_t* out) {
  return read_field(ix, page, IDX_ERR_FIRST_CHILD, [&](const std::uint8_t* p) { *out = page_child0(p); });
}

int page_right_link(Index* ix, std::uint32_t page, std::uint32_t* out) {
  return read_field(ix, page, IDX_ERR_RIGHT_LINK, [&](const std::uint8_t* p) { *out = page_right(p); });
}

int page_entry_count(Index* ix, std::uint32_t page, int* out) {
  return read_field(ix, page, IDX_ERR_ENTRY_COUNT, [&](const std::uint8_t* p) { *out = page_count(p); });
}

int page_set_right_link(Index* ix, std::uint32_t page, std::uint32_t link) {
  return write_field(ix, page, IDX_ERR_SET_RIGHT, [&](std::uint8_t* p) { page_set_right(p, link); });
}

int page_set_left_link(Index* ix, std::uint32_t page, std::uint32_t link) {
  return write_field(ix, page, IDX_ERR_SET_LEFT, [&](std::uint8_t* p) { page_set_left(p, link); });
}

int page_leftmost_leaf(Index* ix, std::uint32_t page, std::uint32_t* leaf) {
  // A sound tree reaches a leaf within its height; more steps mean a cycle.
  for (int depth = 0; depth <= ix->tree->height + 1; ++depth) {
    if (const std::uint8_t* held = idx_peek_page(ix, page); held && page_child0(held) != 0) {
      if (page_is_leaf(held)) {
        *leaf = page;
        return 1;
      }
      page = page_child0(held);
      continue;
    }
    std::uint8_t* p = idx_get_page(ix, page, IDX_ERR_LEFTMOST_LEAF);
    if (!p) return -1;
    std::uint32_t child = page_child0(p);
    if (idx_release_page(ix, p, IDX_ERR_LEFTMOST_LEAF) != 1) return -1;
    if (child == PAGE_LEAF_MARK) {
      *leaf = page;
      return 1;
    }
    if (child == 0) {
      idx_fail(IDX_ERR_LEFTMOST_LEAF, IDX_DETAIL_CORRUPT_INTERNAL);
      return -1;
    }
    page = child;
  }
  idx_fail(IDX_ERR_LEFTMOST_LEAF, IDX_DETAIL_CORRUPT_PAGE);
  return -1;
}

namespace {
// The separator of page from slot 0 of its leftmost leaf p.
void separator_from_leaf(const std::uint8_t* p, std::uint32_t page, IndexEntry* out, std::uint8_t* keybuf) {
  int len = slot_key_length(p, 0);
  std::memcpy(keybuf, slot_key(p, 0), static_cast<std::size_t>(len));
  out->key = keybuf;
  out->key_length = static_cast<std::uint16_t>(len);
  out->record = slot_record(p, 0);
  out->duplicates = 1;
  out->child = page;
}
}  // namespace

int page_separator(Index* ix, std::uint32_t page, IndexEntry* out, std::uint8_t* keybuf, int step) {
  // A leaf a buffer holds checked (the common child) is its own leftmost
  // leaf: read in place at once.
  if (const std::uint8_t* held = idx_peek_page(ix, page);
      held && page_is_leaf(held) && page_count(held) > 0 && slot_key_length(held, 0) <= IDX_KEY_BUF) {
    separator_from_leaf(held, page, out, keybuf);
    return 1;
  }
  std::uint32_t leaf;
  if (page_leftmost_leaf(ix, page, &leaf) != 1) {
    idx_fail_step(step);
    return -1;
  }
  // A leaf a buffer holds checked is read in place, without a fetch.
  if (const std::uint8_t* held = idx_peek_page(ix, leaf);
      held && page_count(held) > 0 && slot_key_length(held, 0) <= IDX_KEY_BUF) {
    separator_from_leaf(held, page, out, keybuf);
    return 1;
  }
  std::uint8_t* p = idx_get_page(ix, leaf, step);
  if (!p) return -1;
  if (page_count(p) <= 0 || slot_key_length(p, 0) > IDX_KEY_BUF) {
    idx_release_page(ix, p, step);
    idx_fail(step, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }
  separator_from_leaf(p, page, out, keybuf);
  return idx_release_page(ix, p, step);
}
