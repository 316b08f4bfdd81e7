// Inner steps of the page cache shared by its files; nothing outside the
// cache includes this. The small lookup and use-list steps are defined here,
// inline, since every page asked for goes through them.
//
// Where each group lives:
//   cache_buffers.cc  buffer memory (blocks and single buffers), the list of
//                     caches, the use list, reuse of the least recently used
//                     buffer, cache_create / add / remove buffers
//   cache_lookup.cc   the lookup: the hash of (owner, page), the files'
//                     direct tables, entering and removing held pages
//   cache_pages.cc    the list of open files, file validity, open and close,
//                     the page operations (get, new, prefetch, put, release)
//   cache_io.cc       page transfers, the mapping that missing pages are
//                     copied from, gathered writes in runs, flush, the
//                     write-out of a file being closed, page count
//   cache_check.cc    the consistency check
//
// Inner steps:
//   cache_valid, enter        membership in the lists of caches / files
//   hash_*, page_*, in_direct place insert, remove, find, rebuild; direct tables
//   use_touch, use_unlink     use list moves and stamps
//   use_order                 the list put into stamp order
//   take_for_reuse            the least recently used unpinned buffer, written back
//   buffer_detach             a buffer back to free (owner -1, page -1, clean)
//   read_missing              a page missing from the cache read into a buffer
//   flush_and_let_go          a closing file's pages written, its buffers freed
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/cache.h"

namespace zol::cache {

extern PageCache* caches;      // every existing cache (cache_buffers.cc)
extern CacheFile* open_files;  // every open cache file (cache_pages.cc)

bool cache_valid(const PageCache* c);
// Checks the file and its cache and clears cache_error; false when invalid.
bool enter(const CacheFile* f);

constexpr std::size_t CACHE_LARGE_PAGE = 2u << 20;  // the large page size aligned to

inline std::uint64_t hash_key(int owner, std::int32_t page) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner)) << 32) |
         static_cast<std::uint32_t>(page);
}

// The home place of a key: the top bits of a multiplicative hash.
inline std::uint32_t hash_home(const PageCache* c, std::uint64_t key) {
  const int bits = __builtin_ctz(c->hash_size);
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

inline CacheBuffer* hash_find(const PageCache* c, int owner, std::int32_t page) {
  const std::uint64_t key = hash_key(owner, page);
  const std::uint32_t mask = c->hash_size - 1;
  for (std::uint32_t i = hash_home(c, key); c->hash[i].buffer; i = (i + 1) & mask)
    if (c->hash[i].key == key) return c->hash[i].buffer;
  return nullptr;
}

// True when page lies in the file's direct table (else it goes through the
// hash).
inline bool in_direct(const CacheFile* f, std::int32_t page) {
  return page >= 0 && static_cast<std::uint32_t>(page) < f->direct_size;
}

inline CacheBuffer* page_find(const CacheFile* f, std::int32_t page) {
  if (in_direct(f, page)) return f->direct[page];
  return hash_find(f->cache, f->handle, page);
}

// Enters b (owner, page and file set) into the lookup.
void page_hold(CacheBuffer* b);
// Takes b out of the lookup.
void page_unhold(PageCache* c, CacheBuffer* b);
// Makes the table at least twice the buffer count (a power of two) and puts
// every held buffer into it. False when out of memory (the old table stays).
bool hash_rebuild(PageCache* c, int count);

inline void use_unlink(PageCache* c, CacheBuffer* b) {
  if (b->previous) b->previous->next = b->next;
  else c->oldest = b->next;
  if (b->next) b->next->previous = b->previous;
  else c->newest = b->previous;
  b->next = b->previous = nullptr;
}

inline void use_touch(PageCache* c, CacheBuffer* b) {
  b->used = ++c->use_newest;
  if (!c->use_ordered || c->newest == b) return;
  use_unlink(c, b);
  b->previous = c->newest;
  b->next = nullptr;
  if (c->newest) c->newest->next = b;
  c->newest = b;
  if (!c->oldest) c->oldest = b;
}

// Puts the use list into stamp order when it is not (a merge sort of the
// list in place); from then on every use moves its buffer.
void use_order(PageCache* c);

void buffer_detach(PageCache* c, CacheBuffer* b);
// The least recently used unpinned buffer, written back when dirty; a failed
// write-back leaves that buffer dirty and owned and goes on. Null with
// cache_error 3 when none can be taken.
CacheBuffer* take_for_reuse(PageCache* c);

// Writes every dirty page of the file (as cache_flush_file does) and lets go
// of all its buffers, pinned ones too, for cache_close_file: 1; -1 with
// CACHE_ERR_IO when a write failed, else with CACHE_ERR_PINNED when a page
// was still pinned.
int flush_and_let_go(CacheFile* f);

// Reads a page missing from the cache: a copy from the file's mapping, or a
// positioned read where there is no mapping (or the test seam is set, which
// sees every transfer). A page not wholly inside the file goes to the
// positioned read too, which reports it as a failed read.
bool read_missing(CacheFile* f, std::int32_t page, std::uint8_t* buf);

}  // namespace zol::cache
