// The tree page codec: owns the byte layout of the index file's tree header
// page and of its leaf and internal pages. Every other file reaches page
// bytes only through the accessors below. All numbers are little-endian.
//
// Page n of an index file starts at byte DB_INDEX_HEADER + n * page size,
// behind the file's text header (db_file.cc). The engine's page size is
// 1024.
//
// Page 0, the tree header:
//   | offset | size | field                                                 |
//   |--------|------|-------------------------------------------------------|
//   | 0      | 2    | page size (1024)                                      |
//   | 2      | 4    | root page; 0 when the tree is empty                   |
//   | 6      | 4    | last page: highest page number allocated so far       |
//   | 10     | 4    | first (leftmost) leaf; 0 when empty                   |
//   | 14     | 4    | last (rightmost) leaf; 0 when empty                   |
//   | 18     | 4    | head of the free page list; 0 when the list is empty  |
//   | 22     | 2    | height: levels (0 empty, 1 when the root is a leaf)   |
//   | 24     | 2    | checksum: xor of the twelve 16-bit words at 0..22     |
//   | 26     | rest | zero                                                  |
//
// Tree pages (numbers from 1):
//   | offset    | size          | field                                      |
//   |-----------|---------------|--------------------------------------------|
//   | 0         | 4             | first child (internal); 0xFFFFFFFF leaf;   |
//   |           |               | 0 a page on the free list                  |
//   | 4         | 4             | left sibling, 0 if none; in a free page the|
//   |           |               | next free page (0 ends the list)           |
//   | 8         | 4             | right sibling, 0 if none                   |
//   | 12        | 2             | entry count, signed; -1 in an internal page|
//   |           |               | that has no child at all                   |
//   | 14        | 2             | key area start: lowest stored key byte;    |
//   |           |               | the page size when no key is stored        |
//   | 16        | count * slot  | the slots, in entry order                  |
//   | ...       |               | free space, zero-filled                    |
//   | key start | to page end   | the stored keys                            |
//
//   +--------+-------+-------+-----+------------+------+------+-----+
//   | header | slot0 | slot1 | ... | free (0s)  | key0 | key1 | ... |
//   +--------+-------+-------+-----+------------+------+------+-----+
//   0        16                    ^ 16+count*slot      key start ^  page end
//
// Leaf slot, 8 bytes:      | 0 key offset (2) | 2 key length (2) | 4 record (4) |
// Internal slot, 12 bytes: | 0 key offset (2) | 2 key length (2) | 4 record (4) |
//                          | 8 child page (4) |
// An internal slot's (key, record) is the separator of its child: a copy of
// the first entry of the leftmost leaf under the child when it was made. The
// first child holds the entries below slot 0's separator.
//
// Key area: keys are stored back to back in slot order, slot 0's key lowest,
// the last slot's key ending exactly at the page end. Neighbouring slots
// whose keys compare equal share one stored copy (same offset and length).
// Used bytes of slots a..b: (end of b's key - start of a's key) +
// (b - a + 1) * slot size. Free bytes: page size - 16 - used bytes of all.
#pragma once

#include <cassert>
#include <cstdint>
#include <span>

#include "base/bytes.h"

inline constexpr std::uint32_t PAGE_LEAF_MARK = 0xFFFFFFFFu;  // first child of a leaf
inline constexpr int PAGE_HEADER = 16;
inline constexpr int LEAF_SLOT = 8;
inline constexpr int INTERNAL_SLOT = 12;
inline constexpr int IDX_PAGE_SIZE = 1024;      // the engine's page size
inline constexpr int IDX_KEY_SLACK = 28;        // keys may be up to buffer size - 28 bytes

// Page 0 offsets.
inline constexpr int HDR_PAGE_SIZE = 0;
inline constexpr int HDR_ROOT = 2;
inline constexpr int HDR_LAST_PAGE = 6;
inline constexpr int HDR_FIRST_LEAF = 10;
inline constexpr int HDR_LAST_LEAF = 14;
inline constexpr int HDR_FREE_HEAD = 18;
inline constexpr int HDR_HEIGHT = 22;
inline constexpr int HDR_CHECKSUM = 24;
inline constexpr int HDR_FIELDS = 26;  // bytes of page 0 that hold its fields

// Tree page header offsets.
inline constexpr int PG_CHILD0 = 0;
inline constexpr int PG_LEFT = 4;
inline constexpr int PG_NEXT_FREE = 4;
inline constexpr int PG_RIGHT = 8;
inline constexpr int PG_COUNT = 12;
inline constexpr int PG_KEY_START = 14;

// Slot field offsets.
inline constexpr int SLOT_KEY_OFFSET = 0;
inline constexpr int SLOT_KEY_LENGTH = 2;
inline constexpr int SLOT_RECORD = 4;
inline constexpr int SLOT_CHILD = 8;

namespace page_detail {
inline std::span<std::uint8_t> at(std::uint8_t* p, int off, int n) {
  return std::span<std::uint8_t>(p + off, static_cast<std::size_t>(n));
}
inline std::span<const std::uint8_t> at(const std::uint8_t* p, int off, int n) {
  return std::span<const std::uint8_t>(p + off, static_cast<std::size_t>(n));
}
}  // namespace page_detail

// Header fields of a tree page.
inline std::uint32_t page_child0(const std::uint8_t* p) { return zol::get_u32(page_detail::at(p, PG_CHILD0, 4), 0); }
inline std::uint32_t page_left(const std::uint8_t* p) { return zol::get_u32(page_detail::at(p, PG_LEFT, 4), 0); }
inline std::uint32_t page_right(const std::uint8_t* p) { return zol::get_u32(page_detail::at(p, PG_RIGHT, 4), 0); }
inline int page_count(const std::uint8_t* p) { return zol::get_i16(page_detail::at(p, PG_COUNT, 2), 0); }
inline int page_key_start(const std::uint8_t* p) { return zol::get_u16(page_detail::at(p, PG_KEY_START, 2), 0); }
inline void page_set_child0(std::uint8_t* p, std::uint32_t v) { zol::put_u32(page_detail::at(p, PG_CHILD0, 4), 0, v); }
inline void page_set_left(std::uint8_t* p, std::uint32_t v) { zol::put_u32(page_detail::at(p, PG_LEFT, 4), 0, v); }
inline void page_set_right(std::uint8_t* p, std::uint32_t v) { zol::put_u32(page_detail::at(p, PG_RIGHT, 4), 0, v); }
inline void page_set_count(std::uint8_t* p, int v) { zol::put_i16(page_detail::at(p, PG_COUNT, 2), 0, static_cast<std::int16_t>(v)); }
inline void page_set_key_start(std::uint8_t* p, int v) { zol::put_u16(page_detail::at(p, PG_KEY_START, 2), 0, static_cast<std::uint16_t>(v)); }

inline bool page_is_leaf(const std::uint8_t* p) { return page_child0(p) == PAGE_LEAF_MARK; }
inline bool page_is_free(const std::uint8_t* p) { return page_child0(p) == 0; }
inline int page_slot_size(const std::uint8_t* p) { return page_is_leaf(p) ? LEAF_SLOT : INTERNAL_SLOT; }
// Number of slots in use (an internal page's -1 counts as none).
inline int page_slots(const std::uint8_t* p) { int c = page_count(p); return c > 0 ? c : 0; }

// Slot i's fields. i must be a valid slot position of the page's kind; pages
// are checked by page_validate when they come from the cache.
inline int slot_pos(const std::uint8_t* p, int i) { return PAGE_HEADER + i * page_slot_size(p); }
inline int slot_key_offset(const std::uint8_t* p, int i) { return zol::get_u16(page_detail::at(p, slot_pos(p, i) + SLOT_KEY_OFFSET, 2), 0); }
inline int slot_key_length(const std::uint8_t* p, int i) { return zol::get_u16(page_detail::at(p, slot_pos(p, i) + SLOT_KEY_LENGTH, 2), 0); }
inline std::int32_t slot_record(const std::uint8_t* p, int i) { return zol::get_i32(page_detail::at(p, slot_pos(p, i) + SLOT_RECORD, 4), 0); }
inline std::uint32_t slot_child(const std::uint8_t* p, int i) {
  assert(!page_is_leaf(p));
  return zol::get_u32(page_detail::at(p, slot_pos(p, i) + SLOT_CHILD, 4), 0);
}
inline const std::uint8_t* slot_key(const std::uint8_t* p, int i) { return p + slot_key_offset(p, i); }
inline std::uint8_t* slot_key(std::uint8_t* p, int i) { return p + slot_key_offset(p, i); }
// The same with the page's slot size (page_slot_size) known: a search
// reads many slots of one page.
inline const std::uint8_t* slot_key_sized(const std::uint8_t* p, int i, int size) {
  return p + zol::get_u16(page_detail::at(p, PAGE_HEADER + i * size + SLOT_KEY_OFFSET, 2), 0);
}
inline int slot_key_length_sized(const std::uint8_t* p, int i, int size) {
  return zol::get_u16(page_detail::at(p, PAGE_HEADER + i * size + SLOT_KEY_LENGTH, 2), 0);
}
inline std::int32_t slot_record_sized(const std::uint8_t* p, int i, int size) {
  return zol::get_i32(page_detail::at(p, PAGE_HEADER + i * size + SLOT_RECORD, 4), 0);
}
inline void slot_set_key_offset(std::uint8_t* p, int i, int v) { zol::put_u16(page_detail::at(p, slot_pos(p, i) + SLOT_KEY_OFFSET, 2), 0, static_cast<std::uint16_t>(v)); }
inline void slot_set_key_length(std::uint8_t* p, int i, int v) { zol::put_u16(page_detail::at(p, slot_pos(p, i) + SLOT_KEY_LENGTH, 2), 0, static_cast<std::uint16_t>(v)); }
inline void slot_set_record(std::uint8_t* p, int i, std::int32_t v) { zol::put_i32(page_detail::at(p, slot_pos(p, i) + SLOT_RECORD, 4), 0, v); }
inline void slot_set_child(std::uint8_t* p, int i, std::uint32_t v) {
  assert(!page_is_leaf(p));
  zol::put_u32(page_detail::at(p, slot_pos(p, i) + SLOT_CHILD, 4), 0, v);
}
// 1 when slots i and j (neighbours) share one stored key.
inline bool slots_share(const std::uint8_t* p, int i, int j) {
  return slot_key_offset(p, i) == slot_key_offset(p, j) && slot_key_length(p, i) == slot_key_length(p, j);
}

// Used bytes of slots a..b (0 when b < a): the key bytes from a's key start to
// b's key end, plus the slots.
inline int page_used_range(const std::uint8_t* p, int a, int b) {
  if (b < a) return 0;
  return (slot_key_offset(p, b) + slot_key_length(p, b) - slot_key_offset(p, a)) +
         (b - a + 1) * page_slot_size(p);
}
inline int page_used(const std::uint8_t* p) { return page_used_range(p, 0, page_slots(p) - 1); }
inline int page_free_bytes(const std::uint8_t* p, int page_size) { return page_size - PAGE_HEADER - page_used(p); }
// Bytes of the page in use, header included (16 + slots + page size - key start).
inline int page_fill(const std::uint8_t* p, int page_size) {
  return PAGE_HEADER + page_slots(p) * page_slot_size(p) + page_size - page_key_start(p);
}

// Sets up an empty leaf / an internal page with only a first child (count -1).
void page_init_leaf(std::uint8_t* p, std::uint32_t left, std::uint32_t right, int page_size);
void page_init_internal(std::uint8_t* p, std::uint32_t child0, std::uint32_t left,
                        std::uint32_t right, int page_size);

// Checks that a tree page read back can be worked on without leaving it: the
// kind mark, the count within what fits, the key area start inside the page
// and every slot's key inside the key area. 1 sound, 0 corrupt. Free pages
// (first child 0) are sound when their next-free link is all that is used.
int page_validate(const std::uint8_t* p, int page_size);

// What the page operations build on beyond page_validate, checked on every
// page the index layer fetches: the stored keys lie back to back in slot
// order from the key area start to the page end (neighbours sharing a copy
// have the same offset and length; a page without slots has its key area
// start at the page end), and a page marked free is shaped so that reading
// it as an internal page stays inside it. Without this, a key inserted into
// a damaged page would be placed by the damaged fields, in front of the
// page. 1 sound, 0 corrupt.
int page_layout_sound(const std::uint8_t* p, int page_size);

// xor of the twelve words at offsets 0..22 of page 0.
std::uint16_t header_checksum(const std::uint8_t* p0);

// Page 0's fields as stored, for readers that show them.
struct TreeHeader {
  std::uint16_t page_size;
  std::uint32_t root, last_page, first_leaf, last_leaf, free_head;
  std::uint16_t height, checksum;
};
// Page 0's fields from its first HDR_FIELDS bytes.
inline TreeHeader header_decode(const std::uint8_t* p0) {
  std::span<const std::uint8_t> b = page_detail::at(p0, 0, HDR_FIELDS);
  return {zol::get_u16(b, HDR_PAGE_SIZE),  zol::get_u32(b, HDR_ROOT),
          zol::get_u32(b, HDR_LAST_PAGE),  zol::get_u32(b, HDR_FIRST_LEAF),
          zol::get_u32(b, HDR_LAST_LEAF),  zol::get_u32(b, HDR_FREE_HEAD),
          zol::get_u16(b, HDR_HEIGHT),     zol::get_u16(b, HDR_CHECKSUM)};
}
