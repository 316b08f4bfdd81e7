// The page cache's open files and the pages it hands out: the list of open
// files and the validity check every operation starts with, cache_open_file
// and cache_close_file, and the page operations cache_get_page,
// cache_new_page, cache_put_page, cache_release_page (cache_prefetch_page
// and cache_peek_page are inline in cache.h).
//
// Inner steps:
//   file_valid, enter         membership in the list of files (with its cache)
//   buffer_attach             a free buffer given to a page of a file
//   forget_file               a file record's mapping, table and handle let go
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "db/cache.h"
#include "db/cache_int.h"

std::int16_t cache_error = 0;

namespace zol::cache {

CacheFile* open_files = nullptr;

// The file last found valid with its cache: the same file asked for again
// (every page operation of a tree asks for its one file) is known open
// without walking the lists. Forgotten when any file is closed; a cache is
// never destroyed while it serves a file.
const CacheFile* last_entered = nullptr;

namespace {

bool file_valid(const CacheFile* f) {
  for (CacheFile* p = open_files; p; p = p->next)
    if (p == f) return true;
  return false;
}

}  // namespace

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

namespace {

// Gives the free buffer b to the file's page, clean and not checked, and
// enters it into the lookup.
void buffer_attach(CacheFile* file, CacheBuffer* b, std::int32_t page) {
  b->owner = file->handle;
  b->file = file;
  b->page = page;
  b->page_size = file->page_size;
  b->dirty = 0;
  b->checked = 0;
  page_hold(b);
}

}  // namespace

}  // namespace zol::cache

using namespace zol::cache;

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
  const std::uint16_t page_size = zol::get_u16(size_bytes, 0);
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
  // The handle is about to be closed and may be reused by the next file
  // opened: no buffer may stay tied to it, pinned or not.
  const int result = flush_and_let_go(file);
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
    buffer_attach(file, b, page);
  }
  ++b->pin_count;
  use_touch(c, b);
  return b->data;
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
  buffer_attach(file, b, page);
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
