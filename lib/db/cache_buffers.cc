// The page cache's buffers: their memory, the list of caches, the use list
// and the reuse of the least recently used buffer; cache_create,
// cache_add_buffers, cache_remove_buffers. The buffer layout in memory is
// one allocation per buffer:
//
//   | CacheBuffer header | buffer-size data bytes |
//   ^ header               ^ data (what callers get; the header is found
//                            just in front of it)
//
// Buffers added many at a time (CACHE_BLOCK_MIN bytes or more) are carved
// from one anonymous mapping, a block, aligned to and advised for large
// memory pages so that a big cache does not cost a translation miss on
// every page touched; the block goes when its last buffer is removed.
// Fewer buffers are allocated one by one.
//
// Inner steps:
//   block_*, buffer_free      buffer memory: blocks and single buffers
//   buffer_stride             the distance of buffers in a block
#include <sys/mman.h>

#include <cstdlib>

#include "db/cache.h"
#include "db/cache_int.h"

namespace zol::cache {

PageCache* caches = nullptr;

bool cache_valid(const PageCache* c) {
  for (PageCache* p = caches; p; p = p->next)
    if (p == c) return true;
  return false;
}

void buffer_detach(PageCache* c, CacheBuffer* b) {
  if (b->owner != -1) page_unhold(c, b);
  b->file = nullptr;
  b->owner = -1;
  b->page = -1;
  b->dirty = 0;
  b->checked = 0;
}

CacheBuffer* take_for_reuse(PageCache* c) {
  for (CacheBuffer* b = c->oldest; b; b = b->next) {
    if (b->pin_count > 0) continue;
    if (b->dirty && b->owner != -1) {
      if (file_write_page(b->owner, b->page, b->page_size, b->data) != 1) {
        cache_error = CACHE_ERR_IO;
        continue;
      }
    }
    buffer_detach(c, b);
    return b;
  }
  cache_error = CACHE_ERR_ALL_PINNED;
  return nullptr;
}

}  // namespace zol::cache

using namespace zol::cache;

namespace {

constexpr std::size_t CACHE_BLOCK_MIN = 4u << 20;   // bytes of buffers that make a block

// A block of buffers: this header, then the buffers at a fixed stride.
struct CacheBlock {
  void* base;          // the mapping as made
  std::size_t length;  // its length
  int live;            // buffers of the block not removed yet
};


std::size_t buffer_stride(const PageCache* c) {
  std::size_t n = sizeof(CacheBuffer) + c->buffer_size;
  return (n + alignof(CacheBuffer) - 1) / alignof(CacheBuffer) * alignof(CacheBuffer);
}

// A mapping for count buffers, aligned to a large page; null when none.
CacheBlock* block_make(const PageCache* c, int count, std::size_t* first) {
  *first = (sizeof(CacheBlock) + 63) / 64 * 64;
  std::size_t want = *first + buffer_stride(c) * static_cast<std::size_t>(count);
  want = (want + CACHE_LARGE_PAGE - 1) / CACHE_LARGE_PAGE * CACHE_LARGE_PAGE;
  const std::size_t length = want + CACHE_LARGE_PAGE;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  auto at = reinterpret_cast<std::uintptr_t>(base);
  at = (at + CACHE_LARGE_PAGE - 1) / CACHE_LARGE_PAGE * CACHE_LARGE_PAGE;
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(at), want, MADV_HUGEPAGE);
#endif
  auto* block = reinterpret_cast<CacheBlock*>(at);
  block->base = base;
  block->length = length;
  block->live = 0;
  return block;
}

void buffer_free(CacheBuffer* b) {
  auto* block = static_cast<CacheBlock*>(b->block);
  if (!block) {
    std::free(b);
    return;
  }
  if (--block->live == 0) munmap(block->base, block->length);
}

}  // namespace

CacheBuffer* cache_buffer_of(std::uint8_t* data) {
  return reinterpret_cast<CacheBuffer*>(data) - 1;
}


PageCache* cache_create(unsigned buffer_size, int count) {
  cache_error = CACHE_ERR_NONE;
  auto* c = static_cast<PageCache*>(std::calloc(1, sizeof(PageCache)));
  if (!c) {
    cache_error = CACHE_ERR_NO_MEMORY;
    return nullptr;
  }
  c->buffer_size = static_cast<std::uint16_t>(buffer_size);
  c->next = caches;
  caches = c;
  int added = cache_add_buffers(c, count);
  if (added < count || !c->hash) {
    cache_remove_buffers(c, added);
    caches = c->next;
    std::free(c->hash_memory);
    std::free(c);
    cache_error = CACHE_ERR_NO_MEMORY;
    return nullptr;
  }
  return c;
}

int cache_add_buffers(PageCache* cache, int count) {
  if (!cache_valid(cache)) {
    cache_error = CACHE_ERR_BAD_CACHE;
    return 0;
  }
  if (!hash_rebuild(cache, cache->buffer_count + (count > 0 ? count : 0))) return 0;
  CacheBlock* block = nullptr;
  std::size_t at = 0;
  const std::size_t stride = buffer_stride(cache);
  if (count > 0 && stride * static_cast<std::size_t>(count) >= CACHE_BLOCK_MIN)
    block = block_make(cache, count, &at);
  int added = 0;
  for (; added < count; ++added) {
    void* mem;
    if (block) {
      mem = reinterpret_cast<std::uint8_t*>(block) + at;
      at += stride;
      ++block->live;
    } else {
      mem = std::calloc(1, sizeof(CacheBuffer) + cache->buffer_size);
    }
    if (!mem) break;
    auto* b = static_cast<CacheBuffer*>(mem);
    b->block = block;
    b->data = reinterpret_cast<std::uint8_t*>(b + 1);
    b->owner = -1;
    b->page = -1;
    b->next = cache->oldest;
    if (cache->oldest) cache->oldest->previous = b;
    cache->oldest = b;
    if (!cache->newest) cache->newest = b;
    ++cache->buffer_count;
  }
  return added;
}

int cache_remove_buffers(PageCache* cache, int count) {
  if (!cache_valid(cache)) {
    cache_error = CACHE_ERR_BAD_CACHE;
    return 0;
  }
  int removed = 0;
  while (removed < count) {
    CacheBuffer* b = take_for_reuse(cache);
    if (!b) break;
    use_unlink(cache, b);
    --cache->buffer_count;
    buffer_free(b);
    ++removed;
  }
  return removed;
}
