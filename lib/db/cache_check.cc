// The page cache's consistency check (rules numbered in cache.h): the use
// list walked both ways (its stamps rising once it is kept in order), every
// held buffer found through its file's direct table or the hash, no place of
// either left over, and each file's count of pages in the hash right.
#include "db/cache.h"
#include "db/cache_int.h"

using namespace zol::cache;

int cache_check(const PageCache* c) {
  if (!cache_valid(c)) return CACHE_CHECK_LIST;
  int n = 0;
  const CacheBuffer* prev = nullptr;
  for (const CacheBuffer* b = c->oldest; b; b = b->next) {
    if (b->previous != prev || ++n > c->buffer_count) return CACHE_CHECK_LIST;
    // A list kept in order has its stamps rising toward the newest end.
    if (c->use_ordered && prev && prev->used >= b->used) return CACHE_CHECK_LIST;
    prev = b;
  }
  if (prev != c->newest || n != c->buffer_count) return CACHE_CHECK_LIST;
  for (const CacheBuffer* b = c->oldest; b; b = b->next) {
    if (b->pin_count < 0) return CACHE_CHECK_PIN;
    if (b->owner == -1) {
      if (b->pin_count != 0 || b->dirty) return CACHE_CHECK_FREE;
      continue;
    }
    const CacheFile* f = b->file;
    if (!f || f->handle != b->owner || f->cache != c) return CACHE_CHECK_HASH;
    if (page_find(f, b->page) != b) {
      // Either missing from its place or shadowed by another buffer.
      for (const CacheBuffer* o = c->oldest; o; o = o->next)
        if (o != b && o->owner == b->owner && o->page == b->page) return CACHE_CHECK_DUPLICATE;
      return CACHE_CHECK_HASH;
    }
  }
  // No place is left over: each direct table place and each hash place
  // holds a held buffer under that buffer's own key, one place per buffer.
  int in_hash = 0, places = 0;
  long in_tables = 0, table_places = 0;
  for (const CacheBuffer* b = c->oldest; b; b = b->next) {
    if (b->owner == -1) continue;
    if (in_direct(b->file, b->page)) ++in_tables;
    else ++in_hash;
  }
  for (std::uint32_t i = 0; i < c->hash_size; ++i) {
    const CacheBuffer* b = c->hash[i].buffer;
    if (!b) continue;
    ++places;
    if (b->owner == -1 || c->hash[i].key != hash_key(b->owner, b->page)) return CACHE_CHECK_HASH;
  }
  for (const CacheFile* f = open_files; f; f = f->next) {
    if (f->cache != c) continue;
    for (std::uint32_t page = 0; page < f->direct_size; ++page) {
      const CacheBuffer* b = f->direct[page];
      if (!b) continue;
      ++table_places;
      if (b->file != f || b->page != static_cast<std::int32_t>(page)) return CACHE_CHECK_HASH;
    }
    // The file's count of pages in the hash is what a flush relies on to
    // find them.
    std::uint32_t hashed = 0;
    for (std::uint32_t i = 0; i < c->hash_size; ++i)
      if (c->hash[i].buffer && c->hash[i].buffer->file == f) ++hashed;
    if (hashed != f->hashed) return CACHE_CHECK_HASH;
  }
  if (places != in_hash || table_places != in_tables) return CACHE_CHECK_HASH;
  return CACHE_CHECK_OK;
}
