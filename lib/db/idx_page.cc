// The tree page codec's operations: setting pages up, checking a page read
// back, inserting an entry into a page and removing a slot, with the key area
// kept packed and shared keys kept shared. The page format is documented in
// idx_page.h.
//
// Steps:
//   page_init_leaf, page_init_internal   fresh pages
//   page_validate                        bounds of a page read back
//   page_layout_sound                    key area packing, free-marked pages
//   header_checksum                      page 0's checksum word
//   page_insert_entry                    one entry in, no fit test
//   page_delete_slot, leaf_delete_slot   one slot out (with positions)
//   page_replace_slot                    one slot's entry exchanged in place
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "db/index_int.h"

void page_init_leaf(std::uint8_t* p, std::uint32_t left, std::uint32_t right, int page_size) {
  page_set_child0(p, PAGE_LEAF_MARK);
  page_set_left(p, left);
  page_set_right(p, right);
  page_set_count(p, 0);
  page_set_key_start(p, page_size);
}

void page_init_internal(std::uint8_t* p, std::uint32_t child0, std::uint32_t left,
                        std::uint32_t right, int page_size) {
  page_set_child0(p, child0);
  page_set_left(p, left);
  page_set_right(p, right);
  page_set_count(p, -1);
  page_set_key_start(p, page_size);
}

int page_validate(const std::uint8_t* p, int page_size) {
  if (page_size < PAGE_HEADER) return 0;
  if (page_is_free(p)) return 1;
  int count = page_count(p);
  int slot = page_slot_size(p);
  int max = (page_size - PAGE_HEADER) / slot;
  if (count < (page_is_leaf(p) ? 0 : -1) || count > max) return 0;
  int slots = page_slots(p);
  int key_start = page_key_start(p);
  if (key_start < PAGE_HEADER + slots * slot || key_start > page_size) return 0;
  for (int i = 0; i < slots; ++i) {
    int off = slot_key_offset(p, i);
    int len = slot_key_length(p, i);
    if (off < key_start || off + len > page_size) return 0;
  }
  return 1;
}

int page_layout_sound(const std::uint8_t* p, int page_size) {
  const int slots = page_slots(p);
  const int key_start = page_key_start(p);
  if (page_is_free(p)) {
    // Read as an internal page (what every step takes a non-leaf for).
    int count = page_count(p);
    if (count < -1 || count > (page_size - PAGE_HEADER) / INTERNAL_SLOT) return 0;
    if (key_start < PAGE_HEADER + slots * INTERNAL_SLOT || key_start > page_size) return 0;
  }
  int end = key_start;  // where the next stored key must start
  int prev_off = -1, prev_len = -1;
  for (int i = 0; i < slots; ++i) {
    int off = slot_key_offset(p, i);
    int len = slot_key_length(p, i);
    if (off == prev_off && len == prev_len) continue;  // shares its left neighbour's copy
    if (off != end || off + len > page_size) return 0;
    end = off + len;
    prev_off = off;
    prev_len = len;
  }
  return end == page_size ? 1 : 0;
}

std::uint16_t header_checksum(const std::uint8_t* p0) {
  std::uint16_t x = 0;
  for (int off = 0; off <= 22; off += 2) x ^= zol::get_u16(std::span<const std::uint8_t>(p0, 24), off);
  return x;
}

namespace {

// Adds delta to the key offsets of slots 0..count-1, whose keys moved by
// delta bytes; the slot size is given, so the page kind is not read again
// for every slot. Leaf slots go two at a time where the processor adds
// 16-bit lanes (x86, little-endian like the page): the offset is the first
// lane of each slot's four, and only those lanes get delta (modulo 2^16,
// as the field's own arithmetic).
void shift_key_offsets(std::uint8_t* p, int count, int slot, int delta) {
  int i = 0;
#if defined(__SSE2__)
  if (slot == LEAF_SLOT) {
    static_assert(LEAF_SLOT == 8 && SLOT_KEY_OFFSET == 0);
    const auto d = static_cast<short>(delta);
    const __m128i add = _mm_setr_epi16(d, 0, 0, 0, d, 0, 0, 0);
    for (; i + 4 <= count; i += 4) {
      auto* at = reinterpret_cast<__m128i*>(p + PAGE_HEADER + i * LEAF_SLOT);
      const __m128i a = _mm_add_epi16(_mm_loadu_si128(at), add);
      const __m128i b = _mm_add_epi16(_mm_loadu_si128(at + 1), add);
      _mm_storeu_si128(at, a);
      _mm_storeu_si128(at + 1, b);
    }
    if (i + 2 <= count) {
      auto* at = reinterpret_cast<__m128i*>(p + PAGE_HEADER + i * LEAF_SLOT);
      _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), add));
      i += 2;
    }
  }
#endif
  for (int at = PAGE_HEADER + i * slot + SLOT_KEY_OFFSET; i < count; ++i, at += slot) {
    const std::span<std::uint8_t> field(p + at, 2);
    zol::put_u16(field, 0, static_cast<std::uint16_t>(zol::get_u16(field, 0) + delta));
  }
}

}  // namespace

int page_insert_entry(Index* ix, const IndexEntry* entry, std::uint8_t* p, int pos, int known_share) {
  const int ps = idx_page_size(ix);
  IndexEntry e = *entry;
  std::uint8_t keybuf[IDX_KEY_BUF];
  const bool leaf = page_is_leaf(p);
  if (!leaf && pos == -1) {
    if (page_count(p) == -1) {
      page_set_child0(p, e.child);
      page_set_count(p, 0);
      return 1;
    }
    // The old first child keeps a separator: it goes into slot 0.
    IndexEntry sep;
    if (page_separator(ix, page_child0(p), &sep, keybuf, IDX_ERR_PAGE_INSERT) != 1) return -1;
    page_set_child0(p, e.child);
    e = sep;
    pos = 0;
    known_share = PAGE_SHARE_UNKNOWN;  // the hint was for the entry, not the separator
  }
  const int count = page_slots(p);
  const int slot = page_slot_size(p);
  assert(pos >= 0 && pos <= count);

  int share = -1;
  if (known_share != PAGE_SHARE_UNKNOWN) {
    share = known_share;  // page_fits found it for this entry and position
  } else if (pos < count && key_equals_slot(ix, e.key, e.key_length, p, pos)) {
    share = pos;
  } else if (pos > 0 && key_equals_slot(ix, e.key, e.key_length, p, pos - 1)) {
    share = pos - 1;
  }

  // Never write past the page, whatever the caller's fit test said: the
  // slots, one more, end at or before the key area start, which moves down
  // by the key's length when it is stored.
  const int key_start = page_key_start(p);
  int need = slot + (share >= 0 ? 0 : e.key_length);
  if (key_start - (PAGE_HEADER + count * slot) < need) {
    idx_fail(IDX_ERR_PAGE_INSERT, IDX_DETAIL_CORRUPT_PAGE);
    return -1;
  }

  int key_off, key_len;
  if (share >= 0) {
    key_off = slot_key_offset(p, share);
    key_len = slot_key_length(p, share);
  } else {
    key_len = e.key_length;
    int end = pos < count ? slot_key_offset(p, pos) : ps;
    key_off = end - key_len;
    // Keys of slots 0..pos-1 lie in [key_start, end): move them down.
    std::memmove(p + key_start - key_len, p + key_start, static_cast<std::size_t>(end - key_start));
    std::memcpy(p + key_off, e.key, static_cast<std::size_t>(key_len));
    page_set_key_start(p, key_start - key_len);
    // The slots of those keys follow them down.
    shift_key_offsets(p, pos, slot, -key_len);
  }
  int at = PAGE_HEADER + pos * slot;
  std::memmove(p + at + slot, p + at, static_cast<std::size_t>((count - pos) * slot));
  // Every byte of the new slot is written below.
  page_set_count(p, count + 1);
  slot_set_key_offset(p, pos, key_off);
  slot_set_key_length(p, pos, key_len);
  slot_set_record(p, pos, e.record);
  if (!leaf) slot_set_child(p, pos, e.child);
  return 1;
}

void page_delete_slot(std::uint8_t* p, int i, int page_size) {
  if (!page_is_leaf(p) && i == -1) {
    int c = page_count(p);
    if (c <= 0) {
      if (c == 0) page_set_count(p, -1);
      return;
    }
    page_set_child0(p, slot_child(p, 0));
    i = 0;
  }
  int count = page_slots(p);
  if (i < 0 || i >= count) return;
  int slot = page_slot_size(p);
  bool shared = (i > 0 && slots_share(p, i, i - 1)) || (i + 1 < count && slots_share(p, i, i + 1));
  if (!shared) {
    int off = slot_key_offset(p, i);
    int len = slot_key_length(p, i);
    int key_start = page_key_start(p);
    std::memmove(p + key_start + len, p + key_start, static_cast<std::size_t>(off - key_start));
    std::memset(p + key_start, 0, static_cast<std::size_t>(len));
    page_set_key_start(p, key_start + len);
    shift_key_offsets(p, i, slot, len);
  }
  int at = PAGE_HEADER + i * slot;
  std::memmove(p + at, p + at + slot, static_cast<std::size_t>((count - i - 1) * slot));
  std::memset(p + PAGE_HEADER + (count - 1) * slot, 0, static_cast<std::size_t>(slot));
  page_set_count(p, count - 1);
  (void)page_size;
}

void page_replace_slot(std::uint8_t* p, int i, const IndexEntry* e) {
  const int slot = page_slot_size(p);
  const int off = slot_key_offset(p, i);
  const int len = slot_key_length(p, i);
  const int delta = len - e->key_length;  // how far the keys before slot i move up
  const int key_start = page_key_start(p);
  std::memmove(p + key_start + delta, p + key_start, static_cast<std::size_t>(off - key_start));
  if (delta > 0) std::memset(p + key_start, 0, static_cast<std::size_t>(delta));
  page_set_key_start(p, key_start + delta);
  shift_key_offsets(p, i, slot, delta);
  std::memcpy(p + off + delta, e->key, e->key_length);
  slot_set_key_offset(p, i, off + delta);
  slot_set_key_length(p, i, e->key_length);
  slot_set_record(p, i, e->record);
  if (!page_is_leaf(p)) slot_set_child(p, i, e->child);
}

void leaf_delete_slot(Index* ix, std::uint32_t page, std::uint8_t* p, int i) {
  page_delete_slot(p, i, idx_page_size(ix));
  if (page_is_leaf(p)) positions_after_delete(ix->tree, page, i, page_count(p), page_right(p));
}
