// The page cache's lookup: which buffer holds a page. Pages below their
// file's direct table size are found by one load from that table; the rest
// through an open-addressing hash of (owner, page) with linear probing
// (deletion shifts the following places back, so there are no tombstones);
// free buffers (owner -1) are in neither. The hash is at least twice the
// buffer count. The use list alone decides which buffer is reused, so the
// lookup changes speed only, never what is written. The finding steps are
// inline in cache_int.h.
//
// Inner steps:
//   hash_insert, hash_remove  place insert and remove
//   direct_grow               a file's direct table made larger
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "db/cache.h"
#include "db/cache_int.h"

namespace zol::cache {

namespace {

void hash_insert(PageCache* c, CacheBuffer* b) {
  const std::uint64_t key = hash_key(b->owner, b->page);
  const std::uint32_t mask = c->hash_size - 1;
  std::uint32_t i = hash_home(c, key);
  while (c->hash[i].buffer) i = (i + 1) & mask;
  c->hash[i].key = key;
  c->hash[i].buffer = b;
}

// Takes b out; the places after it that would no longer be reached from
// their home move back into the gap. False when the hash did not hold b.
bool hash_remove(PageCache* c, CacheBuffer* b) {
  const std::uint32_t mask = c->hash_size - 1;
  std::uint32_t i = hash_home(c, hash_key(b->owner, b->page));
  while (c->hash[i].buffer && c->hash[i].buffer != b) i = (i + 1) & mask;
  if (!c->hash[i].buffer) return false;
  for (std::uint32_t j = (i + 1) & mask; c->hash[j].buffer; j = (j + 1) & mask) {
    const std::uint32_t home = hash_home(c, c->hash[j].key);
    // j stays when its home lies cyclically in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    c->hash[i] = c->hash[j];
    i = j;
  }
  c->hash[i].buffer = nullptr;
  c->hash[i].key = 0;
  return true;
}

// Grows the file's direct table to take page (below CACHE_DIRECT_MAX); the
// held pages of the file that the larger table covers move out of the hash
// into it. False when out of memory (the table stays as it was).
bool direct_grow(CacheFile* f, std::int32_t page) {
  std::uint32_t want = f->direct_size ? f->direct_size : 64;
  while (want <= static_cast<std::uint32_t>(page)) want <<= 1;
  if (want > CACHE_DIRECT_MAX) want = CACHE_DIRECT_MAX;
  auto* grown = static_cast<CacheBuffer**>(std::realloc(f->direct, want * sizeof(CacheBuffer*)));
  if (!grown) return false;
  std::memset(grown + f->direct_size, 0, (want - f->direct_size) * sizeof(CacheBuffer*));
  const std::uint32_t old = f->direct_size;
  f->direct = grown;
  f->direct_size = want;
  PageCache* c = f->cache;
  for (CacheBuffer* b = c->oldest; b; b = b->next)
    if (b->file == f && b->page >= 0 && static_cast<std::uint32_t>(b->page) >= old && in_direct(f, b->page)) {
      // The buffer being entered is met here too, not yet in the hash.
      if (hash_remove(c, b)) --f->hashed;
      f->direct[b->page] = b;
    }
  return true;
}

}  // namespace

void page_hold(CacheBuffer* b) {
  CacheFile* f = b->file;
  if (!in_direct(f, b->page) && b->page >= 0 && static_cast<std::uint32_t>(b->page) < CACHE_DIRECT_MAX)
    direct_grow(f, b->page);
  if (in_direct(f, b->page)) {
    f->direct[b->page] = b;
  } else {
    hash_insert(f->cache, b);
    ++f->hashed;
  }
}

void page_unhold(PageCache* c, CacheBuffer* b) {
  if (b->file && in_direct(b->file, b->page)) {
    b->file->direct[b->page] = nullptr;
  } else {
    if (hash_remove(c, b) && b->file) --b->file->hashed;
  }
}

bool hash_rebuild(PageCache* c, int count) {
  std::uint32_t want = 16;
  while (want < static_cast<std::uint32_t>(count) * 2) want <<= 1;
  if (c->hash && want <= c->hash_size) return true;
  // A table of a large page or more starts on a large-page boundary and is
  // advised for large pages: every lookup lands on a random place in it.
  const std::size_t bytes = want * sizeof(CacheSlot);
  const bool large = bytes >= CACHE_LARGE_PAGE;
  void* memory = std::calloc(bytes + (large ? CACHE_LARGE_PAGE : 0), 1);
  if (!memory) return c->hash != nullptr;
  auto at = reinterpret_cast<std::uintptr_t>(memory);
  if (large) {
    at = (at + CACHE_LARGE_PAGE - 1) / CACHE_LARGE_PAGE * CACHE_LARGE_PAGE;
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(at), bytes, MADV_HUGEPAGE);
#endif
  }
  std::free(c->hash_memory);
  c->hash_memory = memory;
  c->hash = reinterpret_cast<CacheSlot*>(at);
  c->hash_size = want;
  for (CacheBuffer* b = c->oldest; b; b = b->next)
    if (b->owner != -1 && !in_direct(b->file, b->page)) hash_insert(c, b);
  return true;
}

}  // namespace zol::cache
