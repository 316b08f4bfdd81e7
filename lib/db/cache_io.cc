// The page cache's file transfers: one page read or written with a
// positioned call, the page size stamped into a new file, pages missing from
// the cache copied from a read-only shared mapping of the file (a guarded
// copy, db_guard.h: a file another program cut fails the read), dirty pages
// written in gathered runs of consecutive pages, the flush of a file and
// the write-out of a file being closed, its page count and its length set
// in pages. Where a page lies in its file is stated in cache.h.
//
// A flush finds the file's pages through its direct table, in page order,
// rather than in the use list: no sort, and only the file's own buffers are
// looked at. Closing, the same walk lets go of each buffer once its page is
// written, so the buffers are visited once.
//
// Inner steps:
//   transfer                  one positioned page read or write
//   map_extend                the file's mapping made to cover more of it
//   write_run, walk_*, run_end, flush_in_runs
//                             gathered writes of consecutive dirty pages
//   let_go                    a closing file's buffer freed, its pin dropped
//   flush_page_by_page        the pages the runs left, one write each
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "db/cache.h"
#include "db/cache_int.h"
#include "db/db_guard.h"
#include "db/db_io.h"
#include "db/db_writeback.h"

CacheIoHook cache_io_hook = nullptr;
CacheWriteHook cache_write_hook = nullptr;

namespace {

// One page transfer at DB_INDEX_HEADER + page * size; the file format's offsets are
// 32-bit, so a page must lie wholly below 4 GiB. Positioned reads and
// writes do the seek and the transfer in one call; a short transfer fails.
bool transfer(int handle, std::int32_t page, unsigned size, std::uint8_t* buf, bool writing) {
  if (cache_io_hook && cache_io_hook(handle, page, writing ? 1 : 0)) return false;
  // A page that does not lie wholly below 4 GiB has no 32-bit offset; its
  // offset wrapped round would be that of a page at the start of the file.
  if (page < 0) return false;
  const std::uint64_t start = DB_INDEX_HEADER + static_cast<std::uint64_t>(page) * size;
  if (start + size > 0x100000000ull) return false;
  const auto pos = static_cast<std::uint32_t>(start);
  if (writing) {
    if (cache_write_hook && cache_write_hook(handle, page, size)) return false;
    if (!dbio_pwrite(handle, buf, size, static_cast<off_t>(pos))) return false;
    dbwb_written(handle, static_cast<off_t>(pos), size);
    return true;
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

}  // namespace

namespace zol::cache {

bool read_missing(CacheFile* f, std::int32_t page, std::uint8_t* buf) {
  const unsigned size = f->page_size;
  if (cache_io_hook || page < 0) return transfer(f->handle, page, size, buf, false);
  const std::uint64_t start = DB_INDEX_HEADER + static_cast<std::uint64_t>(page) * size;
  if (start + size > CACHE_MAP_MAX) return false;
  const auto end = static_cast<std::size_t>(start + size);
  if (end > f->map_valid && !map_extend(f, end)) return transfer(f->handle, page, size, buf, false);
  // Guarded: a file another program cut short fails the read (the
  // positioned read then finds the page missing too), not the program.
  if (dbg_copy(buf, f->map + start, size)) return true;
  return transfer(f->handle, page, size, buf, false);
}

}  // namespace zol::cache

using namespace zol::cache;

int file_read_page(int handle, std::int32_t page, unsigned size, std::uint8_t* buffer) {
  return transfer(handle, page, size, buffer, false) ? 1 : -1;
}

int file_write_page(int handle, std::int32_t page, unsigned size, const std::uint8_t* buffer) {
  return transfer(handle, page, size, const_cast<std::uint8_t*>(buffer), true) ? 1 : -1;
}

int file_stamp_page_size(const char* path, std::uint16_t page_size) {
  const int fd = open(path, O_RDWR);
  if (fd < 0) return -1;
  std::uint8_t size_bytes[2];
  zol::put_u16(size_bytes, 0, page_size);
  const int wrote = file_write_page(fd, 0, 2, size_bytes);
  close(fd);
  return wrote == 1 ? 1 : -2;
}

namespace {

constexpr int FLUSH_RUN = 256;            // pages of one gathered write, at most
constexpr std::uint32_t FLUSH_AHEAD = 32;  // direct table places whose buffer
                                           // headers are asked for ahead

// One gathered write of n dirty buffers holding consecutive pages of one
// page size; true when every byte was written (the buffers are then clean).
bool write_run(int handle, CacheBuffer* const* run, int n) {
  const unsigned size = run[0]->page_size;
  if (run[0]->page < 0) return false;
  const std::uint64_t start = DB_INDEX_HEADER + static_cast<std::uint64_t>(run[0]->page) * size;
  const std::size_t total = static_cast<std::size_t>(size) * static_cast<std::size_t>(n);
  if (start + total > 0x100000000ull) return false;
  if (cache_write_hook)
    for (int i = 0; i < n; ++i)
      if (cache_write_hook(handle, run[i]->page, size)) return false;
  iovec iov[FLUSH_RUN] = {};
  for (int i = 0; i < n; ++i) iov[i] = iovec{run[i]->data, size};
  if (dbio_pwritev(handle, iov, n, static_cast<off_t>(start)) != static_cast<ssize_t>(total)) return false;
  dbwb_written(handle, static_cast<off_t>(start), total);
  for (int i = 0; i < n; ++i) run[i]->dirty = 0;
  return true;
}

// A walk of one file's held pages in page order: dirty pages gathered into
// runs of consecutive pages, each written when the next page does not
// continue it or when it is full. Closing, the walk also lets go of every
// buffer it has done with: a clean one at once, a written one after its
// run; a page of a run not written whole stays held and dirty.
struct FlushWalk {
  PageCache* cache;
  int handle;
  bool closing;
  bool pinned;  // closing met a pinned page (its pin dropped)
  int left;     // dirty pages of runs not written whole
  int n;        // pages of the run gathered so far
  CacheBuffer* run[FLUSH_RUN];
};

void let_go(FlushWalk* w, CacheBuffer* b) {
  if (b->pin_count > 0) {
    w->pinned = true;
    b->pin_count = 0;
  }
  buffer_detach(w->cache, b);
}

void run_end(FlushWalk* w) {
  if (w->n == 0) return;
  if (!write_run(w->handle, w->run, w->n)) w->left += w->n;
  else if (w->closing)
    for (int i = 0; i < w->n; ++i) let_go(w, w->run[i]);
  w->n = 0;
}

void walk_page(FlushWalk* w, CacheBuffer* b) {
  if (!b->dirty) {
    if (w->closing) let_go(w, b);
    return;
  }
  if (w->n > 0 && (w->n == FLUSH_RUN || b->page != w->run[w->n - 1]->page + 1 ||
                   b->page_size != w->run[0]->page_size))
    run_end(w);
  w->run[w->n++] = b;
}

// Walks the file's held pages in page order: the ones the hash holds below
// the direct table (negative numbers), the direct table's, the ones the hash
// holds above it. The direct table is read in order, the buffer headers it
// names asked for a little ahead (each is a miss of the processor's caches
// in a large cache); the hash is looked through only when it holds pages of
// the file. Returns the dirty pages left (of runs not written whole), or -1
// when the hash's pages could not be listed (nothing written or let go).
int walk_file(CacheFile* file, FlushWalk* w) {
  PageCache* c = file->cache;
  CacheBuffer** far = nullptr;
  std::uint32_t far_count = 0, below = 0;
  if (file->hashed > 0) {
    far = static_cast<CacheBuffer**>(std::malloc(sizeof(CacheBuffer*) * file->hashed));
    if (!far) return -1;
    for (std::uint32_t i = 0; i < c->hash_size && far_count < file->hashed; ++i) {
      CacheBuffer* b = c->hash[i].buffer;
      if (b && b->file == file) far[far_count++] = b;
    }
    std::sort(far, far + far_count, [](const CacheBuffer* x, const CacheBuffer* y) { return x->page < y->page; });
    while (below < far_count && far[below]->page < 0) ++below;
  }
  for (std::uint32_t i = 0; i < below; ++i) walk_page(w, far[i]);
  CacheBuffer* const* direct = file->direct;
  const std::uint32_t size = file->direct_size;
  for (std::uint32_t page = 0; page < size; ++page) {
    if (page + FLUSH_AHEAD < size)
      if (const CacheBuffer* ahead = direct[page + FLUSH_AHEAD]) __builtin_prefetch(ahead, 1);
    if (CacheBuffer* b = direct[page]) walk_page(w, b);
  }
  for (std::uint32_t i = below; i < far_count; ++i) walk_page(w, far[i]);
  run_end(w);
  std::free(far);
  return w->left;
}

// The dirty pages of the file in page order, written in runs of consecutive
// pages (and, closing, its buffers let go of); a run not written whole is
// left to the page-by-page pass after it, which finds the pages that fail.
// Returns how many dirty pages are left, or -1 when the walk could not be
// made (nothing written).
int flush_in_runs(CacheFile* file, FlushWalk* w) {
  if (cache_io_hook) return -1;
  return walk_file(file, w);
}

// Writes the file's pages that are still dirty one at a time, in the order
// of the use list; false when any write failed (those pages stay dirty).
bool flush_page_by_page(CacheFile* file) {
  use_order(file->cache);
  bool ok = true;
  for (CacheBuffer* b = file->cache->oldest; b; b = b->next) {
    if (b->owner != file->handle || !b->dirty) continue;
    if (file_write_page(file->handle, b->page, b->page_size, b->data) == 1) {
      b->dirty = 0;
    } else {
      cache_error = CACHE_ERR_IO;
      ok = false;
    }
  }
  return ok;
}

}  // namespace

namespace zol::cache {

int flush_and_let_go(CacheFile* file) {
  PageCache* c = file->cache;
  FlushWalk w{c, file->handle, true, false, 0, 0, {}};
  // Without the test seam the walk writes the runs and lets go of the
  // buffers; what it could not write goes page by page, as a flush does,
  // and the buffers still held are let go of in a walk of the use list.
  bool written = true;
  if (flush_in_runs(file, &w) != 0) {
    written = flush_page_by_page(file);
    for (CacheBuffer* b = c->oldest; b; b = b->next)
      if (b->owner == file->handle) let_go(&w, b);
  }
  if (!written) {
    cache_error = CACHE_ERR_IO;
    return -1;
  }
  if (w.pinned) {
    cache_error = CACHE_ERR_PINNED;
    return -1;
  }
  return 1;
}

}  // namespace zol::cache

int cache_flush_file(CacheFile* file) {
  if (!enter(file)) return -1;
  // Without the test seam, runs of consecutive pages go in one write each;
  // whatever is still dirty then goes page by page, in a walk of the use
  // list that is left out when the runs wrote every dirty page.
  FlushWalk w{file->cache, file->handle, false, false, 0, 0, {}};
  if (flush_in_runs(file, &w) == 0) return 1;
  return flush_page_by_page(file) ? 1 : -1;
}

std::int32_t cache_file_page_count(CacheFile* file) {
  if (!enter(file)) return -1;
  off_t end = lseek(file->handle, 0, SEEK_END);
  if (end < static_cast<off_t>(DB_INDEX_HEADER) || file->page_size == 0) return 0;
  off_t pages = (end - static_cast<off_t>(DB_INDEX_HEADER)) / file->page_size;
  return pages > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(pages);
}

int cache_dirty_pages(CacheFile* file, std::int32_t* pages, int max) {
  if (!enter(file)) return -1;
  use_order(file->cache);
  int n = 0;
  for (CacheBuffer* b = file->cache->oldest; b; b = b->next)
    if (b->owner == file->handle && b->dirty) {
      if (n < max) pages[n] = b->page;
      ++n;
    }
  return n;
}

int cache_file_set_page_count(CacheFile* file, std::int32_t pages) {
  if (!enter(file)) return -1;
  if (pages < 0) return -1;
  const std::uint64_t length = DB_INDEX_HEADER + static_cast<std::uint64_t>(pages) * file->page_size;
  if (length > CACHE_MAP_MAX) return -1;
  return dbio_truncate(file->handle, static_cast<off_t>(length)) ? 1 : -1;
}
