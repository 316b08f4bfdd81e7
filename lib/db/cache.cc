// The page cache: buffers, the use list, the lookup hash, file records and
// page transfers. The buffer layout in memory is one allocation per buffer:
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
// Held pages are found through an open-addressing hash of (owner, page)
// with linear probing (deletion shifts the following places back, so there
// are no tombstones); free buffers (owner -1) are not in it. The table is
// at least twice the buffer count. The use list alone decides which buffer
// is reused, so the hash changes speed only, never what is written.
//
// Inner steps:
//   cache_valid, file_valid   membership in the lists of caches / files
//   hash_*                    place insert, remove, find, rebuild
//   block_*, buffer_free      buffer memory: blocks and single buffers
//   write_run, flush_in_runs  gathered writes of consecutive dirty pages
//   use_touch, use_unlink     use list moves
//   take_for_reuse            the least recently used unpinned buffer, written back
//   buffer_detach             a buffer back to free (owner -1, page -1, clean)
#include "db/cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "db/db_io.h"

std::int16_t cache_error = 0;
CacheIoHook cache_io_hook = nullptr;
CacheWriteHook cache_write_hook = nullptr;

namespace {

PageCache* caches = nullptr;      // every existing cache
CacheFile* open_files = nullptr;  // every open cache file

bool cache_valid(const PageCache* c) {
  for (PageCache* p = caches; p; p = p->next)
    if (p == c) return true;
  return false;
}

// The file last found valid with its cache: the same file asked for again
// (every page operation of a tree asks for its one file) is known open
// without walking the lists. Forgotten when any file is closed; a cache is
// never destroyed while it serves a file.
const CacheFile* last_entered = nullptr;

bool file_valid(const CacheFile* f) {
  for (CacheFile* p = open_files; p; p = p->next)
    if (p == f) return true;
  return false;
}

// Checks the file and its cache and clears cache_error; false when invalid.
bool enter(const CacheFile* f) {
  if (f && f == last_entered) {
    cache_error = CACHE_ERR_NONE;
    return true;
  }
  if (!f || !file_valid(f)) {
    cache_error = CACHE_ERR_BAD_FILE;
    return false;
  }
  if (!cache_valid(f->cache)) {
    cache_error = CACHE_ERR_BAD_CACHE;
    return false;
  }
  cache_error = CACHE_ERR_NONE;
  last_entered = f;
  return true;
}

constexpr std::size_t CACHE_BLOCK_MIN = 4u << 20;   // bytes of buffers that make a block
constexpr std::size_t CACHE_LARGE_PAGE = 2u << 20;  // the large page size aligned to

std::uint64_t hash_key(int owner, std::int32_t page) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(owner)) << 32) |
         static_cast<std::uint32_t>(page);
}

// The home place of a key: the top bits of a multiplicative hash.
std::uint32_t hash_home(const PageCache* c, std::uint64_t key) {
  const int bits = __builtin_ctz(c->hash_size);
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

void hash_insert(PageCache* c, CacheBuffer* b) {
  const std::uint64_t key = hash_key(b->owner, b->page);
  const std::uint32_t mask = c->hash_size - 1;
  std::uint32_t i = hash_home(c, key);
  while (c->hash[i].buffer) i = (i + 1) & mask;
  c->hash[i].key = key;
  c->hash[i].buffer = b;
}

// Takes b out; the places after it that would no longer be reached from
// their home move back into the gap.
void hash_remove(PageCache* c, CacheBuffer* b) {
  const std::uint32_t mask = c->hash_size - 1;
  std::uint32_t i = hash_home(c, hash_key(b->owner, b->page));
  while (c->hash[i].buffer && c->hash[i].buffer != b) i = (i + 1) & mask;
  if (!c->hash[i].buffer) return;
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
}

CacheBuffer* hash_find(const PageCache* c, int owner, std::int32_t page) {
  const std::uint64_t key = hash_key(owner, page);
  const std::uint32_t mask = c->hash_size - 1;
  for (std::uint32_t i = hash_home(c, key); c->hash[i].buffer; i = (i + 1) & mask)
    if (c->hash[i].key == key) return c->hash[i].buffer;
  return nullptr;
}

// True when page lies in the file's direct table (else it goes through the
// hash).
bool in_direct(const CacheFile* f, std::int32_t page) {
  return page >= 0 && static_cast<std::uint32_t>(page) < f->direct_size;
}

CacheBuffer* page_find(const CacheFile* f, std::int32_t page) {
  if (in_direct(f, page)) return f->direct[page];
  return hash_find(f->cache, f->handle, page);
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
      hash_remove(c, b);
      f->direct[b->page] = b;
    }
  return true;
}

// Enters b (owner, page and file set) into the lookup.
void page_hold(CacheBuffer* b) {
  CacheFile* f = b->file;
  if (!in_direct(f, b->page) && b->page >= 0 && static_cast<std::uint32_t>(b->page) < CACHE_DIRECT_MAX)
    direct_grow(f, b->page);
  if (in_direct(f, b->page)) f->direct[b->page] = b;
  else hash_insert(f->cache, b);
}

// Takes b out of the lookup.
void page_unhold(PageCache* c, CacheBuffer* b) {
  if (b->file && in_direct(b->file, b->page)) b->file->direct[b->page] = nullptr;
  else hash_remove(c, b);
}

// Makes the table at least twice the buffer count (a power of two) and puts
// every held buffer into it. False when out of memory (the old table stays).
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

void use_unlink(PageCache* c, CacheBuffer* b) {
  if (b->previous) b->previous->next = b->next;
  else c->oldest = b->next;
  if (b->next) b->next->previous = b->previous;
  else c->newest = b->previous;
  b->next = b->previous = nullptr;
}

void use_touch(PageCache* c, CacheBuffer* b) {
  if (c->newest == b) return;
  use_unlink(c, b);
  b->previous = c->newest;
  b->next = nullptr;
  if (c->newest) c->newest->next = b;
  c->newest = b;
  if (!c->oldest) c->oldest = b;
}

void buffer_detach(PageCache* c, CacheBuffer* b) {
  if (b->owner != -1) page_unhold(c, b);
  b->file = nullptr;
  b->owner = -1;
  b->page = -1;
  b->dirty = 0;
  b->checked = 0;
}

// The least recently used unpinned buffer, written back when dirty; a failed
// write-back leaves that buffer dirty and owned and goes on. Null with
// cache_error 3 when none can be taken.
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

// One page transfer at 192 + page * size; the file format's offsets are
// 32-bit, so a page must lie wholly below 4 GiB. Positioned reads and
// writes do the seek and the transfer in one call; a short transfer fails.
bool transfer(int handle, std::int32_t page, unsigned size, std::uint8_t* buf, bool writing) {
  if (cache_io_hook && cache_io_hook(handle, page, writing ? 1 : 0)) return false;
  // A page that does not lie wholly below 4 GiB has no 32-bit offset; its
  // offset wrapped round would be that of a page at the start of the file.
  if (page < 0) return false;
  const std::uint64_t start = CACHE_FILE_HEADER + static_cast<std::uint64_t>(page) * size;
  if (start + size > 0x100000000ull) return false;
  const auto pos = static_cast<std::uint32_t>(start);
  if (writing) {
    if (cache_write_hook && cache_write_hook(handle, page, size)) return false;
    return dbio_pwrite(handle, buf, size, static_cast<off_t>(pos));
  }
  std::size_t done = 0;
  while (done < size) {
    off_t at = static_cast<off_t>(pos) + static_cast<off_t>(done);
    ssize_t n = pread(handle, buf + done, size - done, at);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::size_t CACHE_MAP_MIN = 1u << 20;          // the smallest mapping made
constexpr std::uint64_t CACHE_MAP_MAX = 0x100000000ull;  // past the last 32-bit offset

// Makes the file's mapping show at least its first end bytes: measures the
// file and, when it outgrew the mapping, maps it anew at twice its size (so
// a growing file is remapped a logarithmic number of times). False when the
// file is shorter than end or no mapping could be made; the mapping held
// before stays usable then.
bool map_extend(CacheFile* f, std::size_t end) {
  struct stat st;
  if (fstat(f->handle, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < end) return false;
  const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), CACHE_MAP_MAX));
  if (bytes > f->map_length) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(2ull * bytes, CACHE_MAP_MIN), CACHE_MAP_MAX));
    void* old = const_cast<std::uint8_t*>(f->map);
    void* m = old ? mremap(old, f->map_length, want, MREMAP_MAYMOVE)
                  : mmap(nullptr, want, PROT_READ, MAP_SHARED, f->handle, 0);
    if (m == MAP_FAILED) return false;
    f->map = static_cast<const std::uint8_t*>(m);
    f->map_length = want;
  }
  f->map_valid = bytes;
  return bytes >= end;
}

// Reads a page missing from the cache: a copy from the file's mapping, or a
// positioned read where there is no mapping (or the test seam is set, which
// sees every transfer). A page not wholly inside the file goes to the
// positioned read too, which reports it as a failed read.
bool read_missing(CacheFile* f, std::int32_t page, std::uint8_t* buf) {
  const unsigned size = f->page_size;
  if (cache_io_hook || page < 0) return transfer(f->handle, page, size, buf, false);
  const std::uint64_t start = CACHE_FILE_HEADER + static_cast<std::uint64_t>(page) * size;
  if (start + size > CACHE_MAP_MAX) return false;
  const auto end = static_cast<std::size_t>(start + size);
  if (end > f->map_valid && !map_extend(f, end)) return transfer(f->handle, page, size, buf, false);
  std::memcpy(buf, f->map + start, size);
  return true;
}

}  // namespace

int file_read_page(int handle, std::int32_t page, unsigned size, std::uint8_t* buffer) {
  return transfer(handle, page, size, buffer, false) ? 1 : -1;
}

int file_write_page(int handle, std::int32_t page, unsigned size, const std::uint8_t* buffer) {
  return transfer(handle, page, size, const_cast<std::uint8_t*>(buffer), true) ? 1 : -1;
}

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

CacheFile* cache_open_file(const char* path, PageCache* cache, bool read_only) {
  cache_error = CACHE_ERR_NONE;
  if (!cache_valid(cache)) {
    cache_error = CACHE_ERR_BAD_CACHE;
    return nullptr;
  }
  auto* f = static_cast<CacheFile*>(std::calloc(1, sizeof(CacheFile)));
  if (!f) {
    cache_error = CACHE_ERR_NO_MEMORY;
    return nullptr;
  }
  int fd = open(path, read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) {
    std::free(f);
    cache_error = CACHE_ERR_IO;
    return nullptr;
  }
  std::uint8_t size_bytes[2];
  if (file_read_page(fd, 0, 2, size_bytes) != 1) {
    close(fd);
    std::free(f);
    cache_error = CACHE_ERR_IO;
    return nullptr;
  }
  std::uint16_t page_size = static_cast<std::uint16_t>(size_bytes[0] | (size_bytes[1] << 8));
  if (cache->buffer_size < page_size) {
    close(fd);
    std::free(f);
    cache_error = CACHE_ERR_PAGE_SIZE;
    return nullptr;
  }
  f->handle = fd;
  f->cache = cache;
  f->page_size = page_size;
  f->next = open_files;
  open_files = f;
  cache_error = CACHE_ERR_NONE;
  return f;
}

namespace {
void forget_file(CacheFile* f) {
  last_entered = nullptr;
  std::free(f->direct);
  if (f->map) munmap(const_cast<std::uint8_t*>(f->map), f->map_length);
  close(f->handle);
  for (CacheFile** pp = &open_files; *pp; pp = &(*pp)->next)
    if (*pp == f) {
      *pp = f->next;
      break;
    }
  std::free(f);
}
}  // namespace

int cache_close_file(CacheFile* file) {
  if (!enter(file)) return -1;
  PageCache* c = file->cache;
  if (cache_flush_file(file) != 1) {
    for (CacheBuffer* b = c->oldest; b; b = b->next)
      if (b->owner == file->handle) {
        buffer_detach(c, b);
        b->pin_count = 0;
      }
    forget_file(file);
    cache_error = CACHE_ERR_IO;
    return -1;
  }
  int result = 1;
  for (CacheBuffer* b = c->oldest; b; b = b->next) {
    if (b->owner != file->handle) continue;
    if (b->pin_count > 0) {
      cache_error = CACHE_ERR_PINNED;
      result = -1;
      // The handle is about to be closed and may be reused by the next file
      // opened: no buffer may stay tied to it, pinned or not.
      b->pin_count = 0;
    }
    buffer_detach(c, b);
  }
  forget_file(file);
  return result;
}

std::uint8_t* cache_get_page(CacheFile* file, std::int32_t page) {
  if (!enter(file)) return nullptr;
  PageCache* c = file->cache;
  CacheBuffer* b = page_find(file, page);
  if (b) {
    // The caller is about to search the page: asking for all its cache
    // lines at once costs one memory wait instead of one per step of the
    // search (a large cache holds far more than the processor's caches).
    // The data lies just behind the header, so the requests go out without
    // waiting for the header itself.
    const auto* data = reinterpret_cast<const std::uint8_t*>(b + 1);
    const unsigned size = file->page_size;
    unsigned off = 0;
    for (; off + 256 <= size; off += 256) {
      __builtin_prefetch(data + off);
      __builtin_prefetch(data + off + 64);
      __builtin_prefetch(data + off + 128);
      __builtin_prefetch(data + off + 192);
    }
    for (; off < size; off += 64) __builtin_prefetch(data + off);
    assert(b->data == data);
  } else {
    b = take_for_reuse(c);
    if (!b) return nullptr;
    if (!read_missing(file, page, b->data)) {
      cache_error = CACHE_ERR_IO;
      return nullptr;
    }
    b->owner = file->handle;
    b->file = file;
    b->page = page;
    b->page_size = file->page_size;
    b->dirty = 0;
    b->checked = 0;
    page_hold(b);
  }
  ++b->pin_count;
  use_touch(c, b);
  return b->data;
}

void cache_prefetch_page(const CacheFile* file, std::int32_t page, int stage) {
  if (!file || file != last_entered || !in_direct(file, page)) return;
  if (stage == 1) {
    __builtin_prefetch(&file->direct[page]);
    return;
  }
  const CacheBuffer* b = file->direct[page];
  if (!b) return;
  const auto* at = reinterpret_cast<const std::uint8_t*>(b);
  const std::size_t end = sizeof(CacheBuffer) + file->page_size;
  for (std::size_t off = 0; off < end; off += 64) __builtin_prefetch(at + off);
}

std::uint8_t* cache_new_page(CacheFile* file, std::int32_t page) {
  if (!enter(file)) return nullptr;
  PageCache* c = file->cache;
  // A buffer already holding the page number is taken over, so that no page
  // is ever held twice.
  CacheBuffer* b = page_find(file, page);
  if (b) {
    buffer_detach(c, b);
  } else {
    b = take_for_reuse(c);
    if (!b) return nullptr;
  }
  ++b->pin_count;
  b->owner = file->handle;
  b->file = file;
  b->page = page;
  b->page_size = file->page_size;
  b->dirty = 0;
  b->checked = 0;
  page_hold(b);
  std::memset(b->data, 0, c->buffer_size);
  use_touch(c, b);
  return b->data;
}

int cache_put_page(CacheFile* file, std::uint8_t* data, int write_now) {
  if (!enter(file)) return -1;
  CacheBuffer* b = cache_buffer_of(data);
  assert(b->data == data && b->owner == file->handle && b->pin_count > 0);
  if (b->pin_count > 0) --b->pin_count;
  // Changed bytes have not been checked by the page's owner.
  b->checked = 0;
  if (write_now) {
    if (file_write_page(file->handle, b->page, file->page_size, b->data) != 1) {
      // The change is kept for a later write-back; only a page handed back
      // successfully counts as used.
      cache_error = CACHE_ERR_IO;
      b->dirty = 1;
      return -1;
    }
    b->dirty = 0;
  } else {
    b->dirty = 1;
  }
  use_touch(file->cache, b);
  return 1;
}

int cache_release_page(CacheFile* file, std::uint8_t* data) {
  if (!enter(file)) return -1;
  CacheBuffer* b = cache_buffer_of(data);
  assert(b->data == data && b->owner == file->handle && b->pin_count > 0);
  if (b->pin_count > 0) --b->pin_count;
  use_touch(file->cache, b);
  return 1;
}

namespace {

constexpr int FLUSH_RUN = 256;  // pages of one gathered write, at most

// One gathered write of n dirty buffers holding consecutive pages of one
// page size; true when every byte was written (the buffers are then clean).
bool write_run(int handle, CacheBuffer* const* run, int n) {
  const unsigned size = run[0]->page_size;
  if (run[0]->page < 0) return false;
  const std::uint64_t start = CACHE_FILE_HEADER + static_cast<std::uint64_t>(run[0]->page) * size;
  const std::size_t total = static_cast<std::size_t>(size) * static_cast<std::size_t>(n);
  if (start + total > 0x100000000ull) return false;
  if (cache_write_hook)
    for (int i = 0; i < n; ++i)
      if (cache_write_hook(handle, run[i]->page, size)) return false;
  iovec iov[FLUSH_RUN] = {};
  for (int i = 0; i < n; ++i) iov[i] = iovec{run[i]->data, size};
  if (dbio_pwritev(handle, iov, n, static_cast<off_t>(start)) != static_cast<ssize_t>(total)) return false;
  for (int i = 0; i < n; ++i) run[i]->dirty = 0;
  return true;
}

// The dirty pages of the file in page order, written in runs of consecutive
// pages; a run not written whole is left to the page-by-page pass after it,
// which finds the pages that fail. False when the list could not be made
// (nothing written).
bool flush_in_runs(CacheFile* file) {
  int count = 0;
  for (CacheBuffer* b = file->cache->oldest; b; b = b->next)
    if (b->owner == file->handle && b->dirty) ++count;
  if (count < 2) return true;
  auto** list = static_cast<CacheBuffer**>(std::malloc(sizeof(CacheBuffer*) * static_cast<std::size_t>(count)));
  if (!list) return false;
  int n = 0;
  for (CacheBuffer* b = file->cache->oldest; b; b = b->next)
    if (b->owner == file->handle && b->dirty) list[n++] = b;
  std::sort(list, list + n, [](const CacheBuffer* x, const CacheBuffer* y) { return x->page < y->page; });
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && j - i < FLUSH_RUN && list[j]->page == list[j - 1]->page + 1 &&
           list[j]->page_size == list[i]->page_size)
      ++j;
    write_run(file->handle, list + i, j - i);
    i = j;
  }
  std::free(list);
  return true;
}

}  // namespace

int cache_flush_file(CacheFile* file) {
  if (!enter(file)) return -1;
  int result = 1;
  // Without the test seam, runs of consecutive pages go in one write each;
  // whatever is still dirty then goes page by page.
  if (!cache_io_hook) flush_in_runs(file);
  for (CacheBuffer* b = file->cache->oldest; b; b = b->next) {
    if (b->owner != file->handle || !b->dirty) continue;
    if (file_write_page(file->handle, b->page, b->page_size, b->data) == 1) {
      b->dirty = 0;
    } else {
      cache_error = CACHE_ERR_IO;
      result = -1;
    }
  }
  return result;
}

int cache_check(const PageCache* c) {
  if (!cache_valid(c)) return CACHE_CHECK_LIST;
  int n = 0;
  const CacheBuffer* prev = nullptr;
  for (const CacheBuffer* b = c->oldest; b; b = b->next) {
    if (b->previous != prev || ++n > c->buffer_count) return CACHE_CHECK_LIST;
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
  }
  if (places != in_hash || table_places != in_tables) return CACHE_CHECK_HASH;
  return CACHE_CHECK_OK;
}

std::int32_t cache_file_page_count(CacheFile* file) {
  if (!enter(file)) return -1;
  off_t end = lseek(file->handle, 0, SEEK_END);
  if (end < static_cast<off_t>(CACHE_FILE_HEADER) || file->page_size == 0) return 0;
  off_t pages = (end - static_cast<off_t>(CACHE_FILE_HEADER)) / file->page_size;
  return pages > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(pages);
}

int cache_dirty_pages(CacheFile* file, std::int32_t* pages, int max) {
  if (!enter(file)) return -1;
  int n = 0;
  for (CacheBuffer* b = file->cache->oldest; b; b = b->next)
    if (b->owner == file->handle && b->dirty) {
      if (n < max) pages[n] = b->page;
      ++n;
    }
  return n;
}
