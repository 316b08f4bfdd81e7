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
// The buffers of the block added last are fresh until first taken: their
// headers are not written and they are not on the use list, so that making
// the block touches none of its memory. Each is older than every buffer on
// the list (as if put at the oldest end), unpinned and clean, so reuse takes
// them, in address order, before any buffer on the list; one taken is put at
// the oldest end of the list, where a buffer taken for reuse stands until
// it is used. Buffers added later are older still: the fresh ones left are
// put on the list first. Removing buffers takes fresh ones first, again
// without touching them.
//
// The first touch of each large page of a block makes the system find and
// clear one, which for a big cache adds up to a long wait. A big block's
// pages are therefore faulted in by a thread of its own, from the bottom
// up (the order fresh buffers are handed out in) and, from the cache's
// first use on, a few large pages ahead of the page it has come to: the
// system's work is done off the thread that uses the cache, before it
// comes to each page, and spread over the cache's first use (all of it at the start slowed the cache's
// user in a big import). Each large page is claimed once, by the thread or
// by the cache when it comes to the page first; the thread faults a page
// in by writing one zero byte to it (the bytes are zero already, and no
// buffer on the page has been handed out), which unlike a request to the
// system for a range of pages does not hold the address space lock that
// other threads' mappings wait for. A buffer is handed out only once every
// page it lies on is claimed by the cache or faulted in. The thread ends
// at the block's end, when the cache has not come to a new large page for
// about two seconds (the rest is then faulted in at first use), or when
// told to stop: before the fresh buffers are written or the block goes. A
// block too small to be worth a thread gets none.
//
// A block's header lies past its buffers, in the part of the mapping not
// advised for large pages, so that making it touches no large page.
//
// Inner steps:
//   block_*, buffer_free      buffer memory: blocks and single buffers
//   buffer_stride             the distance of buffers in a block
//   buffer_ready, use_prepend a buffer's header made free, put at the oldest end
//   use_order                 the use list put into stamp order when first needed
//   fresh_*                   the fresh buffers of the last block
//   fault_ahead_*             the thread faulting a block in and its claims
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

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

}  // namespace zol::cache

using namespace zol::cache;

namespace {

constexpr std::size_t CACHE_BLOCK_MIN = 4u << 20;         // bytes of buffers that make a block
constexpr std::size_t CACHE_FAULT_AHEAD_MIN = 16u << 20;  // a block this big is faulted in ahead
// How far past the large page the cache has come to the thread faults the
// block in; it waits while it is that far ahead, and ends when the cache
// has not come to a new large page for CACHE_FAULT_IDLE_MAX of its waits.
constexpr std::size_t CACHE_FAULT_AHEAD = 8 * CACHE_LARGE_PAGE;
constexpr auto CACHE_FAULT_WAIT = std::chrono::milliseconds(1);
constexpr int CACHE_FAULT_IDLE_MAX = 2000;

// What the fault-ahead thread shares with its block. The thread holds it
// too, so that it outlives the block until the thread lets go of it. The
// positions are large-page addresses in the block.
struct FaultAhead {
  std::atomic<bool> stop{false};        // set when the thread is to end
  std::atomic<std::uintptr_t> reached;  // the page the cache has come to; 0 none yet
  std::atomic<std::uintptr_t> claimed;  // the first page neither side has claimed
  std::atomic<std::uintptr_t> faulted;  // the thread's claims below it are faulted in
  std::uintptr_t end;                   // the end of the block's buffers
  std::mutex lock;
  std::condition_variable ended;  // told when running goes false
  bool running = true;            // under lock: the thread may still write
};

// A block of buffers at a fixed stride from a large-page boundary; this
// header lies past them.
struct CacheBlock {
  void* base;                               // the mapping as made
  std::size_t length;                       // its length
  int live;                                 // buffers of the block not removed yet
  std::shared_ptr<FaultAhead> fault_ahead;  // its thread's state; null: none
};

// The thread's work: claims the next page, faults it in and says so, while
// less than CACHE_FAULT_AHEAD past the page reached; until the block's end,
// the cache's long pause or the word to stop.
void fault_ahead_run(FaultAhead* s) {
  std::uintptr_t seen = 0;
  int idle = 0;
  std::uintptr_t page = s->claimed.load(std::memory_order_relaxed);
  while (page < s->end && !s->stop.load(std::memory_order_relaxed)) {
    const std::uintptr_t reached = s->reached.load(std::memory_order_relaxed);
    if (page >= reached + CACHE_FAULT_AHEAD) {
      if (reached != seen) {
        seen = reached;
        idle = 0;
      } else if (++idle > CACHE_FAULT_IDLE_MAX) {
        break;
      }
      std::this_thread::sleep_for(CACHE_FAULT_WAIT);
      page = s->claimed.load(std::memory_order_relaxed);
      continue;
    }
    if (!s->claimed.compare_exchange_weak(page, page + CACHE_LARGE_PAGE, std::memory_order_relaxed)) continue;
    // A write, since a read would only map the system's shared zero page.
    *reinterpret_cast<volatile std::uint8_t*>(page) = 0;
    s->faulted.store(page + CACHE_LARGE_PAGE, std::memory_order_release);
    page += CACHE_LARGE_PAGE;
  }
}

// The cache comes to page: it claims the page when the thread has not, or
// waits until the thread has faulted it in.
void fault_ahead_reach(FaultAhead* s, std::uintptr_t page) {
  s->reached.store(page, std::memory_order_relaxed);
  std::uintptr_t first = s->claimed.load(std::memory_order_relaxed);
  while (first <= page)
    if (s->claimed.compare_exchange_weak(first, page + CACHE_LARGE_PAGE, std::memory_order_relaxed)) return;
  while (s->faulted.load(std::memory_order_acquire) <= page) std::this_thread::yield();
}

// Tells the block's thread to stop and waits until it has.
void fault_ahead_stop(CacheBlock* block) {
  FaultAhead* f = block->fault_ahead.get();
  if (!f) return;
  f->stop.store(true, std::memory_order_relaxed);
  std::unique_lock<std::mutex> hold(f->lock);
  f->ended.wait(hold, [f] { return !f->running; });
}

std::size_t buffer_stride(const PageCache* c) {
  std::size_t n = sizeof(CacheBuffer) + c->buffer_size;
  return (n + alignof(CacheBuffer) - 1) / alignof(CacheBuffer) * alignof(CacheBuffer);
}

// A mapping for count buffers, the first at *buffers, on a large-page
// boundary; null when none. A big one gets its fault-ahead thread.
CacheBlock* block_make(const PageCache* c, int count, std::uint8_t** buffers) {
  std::size_t want = buffer_stride(c) * static_cast<std::size_t>(count);
  want = (want + CACHE_LARGE_PAGE - 1) / CACHE_LARGE_PAGE * CACHE_LARGE_PAGE;
  // One large page more than the buffers take: room for the alignment and
  // at least a small page past the buffers for the header.
  const std::size_t length = want + CACHE_LARGE_PAGE;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  auto at = reinterpret_cast<std::uintptr_t>(base);
  at = (at + CACHE_LARGE_PAGE - 1) / CACHE_LARGE_PAGE * CACHE_LARGE_PAGE;
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(at), want, MADV_HUGEPAGE);
#endif
  auto* block = new (reinterpret_cast<void*>(at + want)) CacheBlock{base, length, 0, nullptr};
  *buffers = reinterpret_cast<std::uint8_t*>(at);
  if (want >= CACHE_FAULT_AHEAD_MIN) {
    // The thread is not joined, since a cache may last until the program
    // ends; the block waits for it to end instead.
    try {
      auto state = std::make_shared<FaultAhead>();
      // Nothing is faulted in before the cache takes its first buffer: a
      // cache made well before its first use leaves its maker's steps in
      // between undisturbed. A thread left waiting past its idle limit
      // (about 2 s) ends, and the pages are then faulted in at first use.
      state->reached.store(0, std::memory_order_relaxed);
      state->claimed.store(at, std::memory_order_relaxed);
      state->faulted.store(at, std::memory_order_relaxed);
      state->end = at + want;
      // The thread starts with every signal held off, so that a signal
      // sent to the process runs its handler on one of the program's own
      // threads, and signals the program holds off stay held off.
      sigset_t all, kept;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, &kept);
      try {
        std::thread([state] {
          fault_ahead_run(state.get());
          std::lock_guard<std::mutex> hold(state->lock);
          state->running = false;
          state->ended.notify_all();
        }).detach();
      } catch (...) {
        pthread_sigmask(SIG_SETMASK, &kept, nullptr);
        throw;
      }
      pthread_sigmask(SIG_SETMASK, &kept, nullptr);
      block->fault_ahead = std::move(state);
    } catch (const std::exception&) {
      // No thread: each page is faulted in at its first use instead.
    }
  }
  return block;
}

void block_free(CacheBlock* block) {
  fault_ahead_stop(block);
  void* base = block->base;
  const std::size_t length = block->length;
  block->~CacheBlock();
  munmap(base, length);
}

void buffer_free(CacheBuffer* b) {
  auto* block = static_cast<CacheBlock*>(b->block);
  if (!block) {
    std::free(b);
    return;
  }
  if (--block->live == 0) block_free(block);
}

void buffer_ready(CacheBuffer* b, void* block) {
  b->next = b->previous = nullptr;
  b->pin_count = 0;
  b->owner = -1;
  b->page = -1;
  b->page_size = 0;
  b->dirty = 0;
  b->checked = 0;
  b->data = reinterpret_cast<std::uint8_t*>(b + 1);
  b->block = block;
  b->file = nullptr;
}

void use_prepend(PageCache* c, CacheBuffer* b) {
  b->used = --c->use_oldest;
  b->previous = nullptr;
  b->next = c->oldest;
  if (c->oldest) c->oldest->previous = b;
  else c->newest = b;
  c->oldest = b;
  ++c->buffer_count;
}

// The next fresh buffer, no longer fresh; its memory not touched.
CacheBuffer* fresh_drop(PageCache* c) {
  auto* b = reinterpret_cast<CacheBuffer*>(c->fresh_next);
  c->fresh_next += buffer_stride(c);
  if (--c->fresh_count == 0) {
    c->fresh_next = nullptr;
    c->fresh_block = nullptr;
  }
  return b;
}

// The next fresh buffer made ready and put at the oldest end of the list,
// once the large page its end lies on is claimed or faulted in.
CacheBuffer* fresh_take(PageCache* c) {
  auto* block = static_cast<CacheBlock*>(c->fresh_block);
  const auto at = reinterpret_cast<std::uintptr_t>(c->fresh_next);
  const std::uintptr_t last = at + buffer_stride(c) - 1;
  if (((at - 1) ^ last) >= CACHE_LARGE_PAGE) {
    if (FaultAhead* f = block->fault_ahead.get()) fault_ahead_reach(f, last & ~(CACHE_LARGE_PAGE - 1));
  }
  CacheBuffer* b = fresh_drop(c);
  buffer_ready(b, block);
  use_prepend(c, b);
  return b;
}

// Every fresh buffer put on the list at the oldest end, the next one oldest.
void fresh_link_all(PageCache* c) {
  auto* block = static_cast<CacheBlock*>(c->fresh_block);
  fault_ahead_stop(block);
  const std::size_t stride = buffer_stride(c);
  for (int i = c->fresh_count - 1; i >= 0; --i) {
    auto* b = reinterpret_cast<CacheBuffer*>(c->fresh_next + stride * static_cast<std::size_t>(i));
    buffer_ready(b, block);
    use_prepend(c, b);
  }
  c->fresh_count = 0;
  c->fresh_next = nullptr;
  c->fresh_block = nullptr;
}

}  // namespace

namespace zol::cache {

void use_order(PageCache* c) {
  if (c->use_ordered) return;
  c->use_ordered = true;
  // Bottom-up merge sort of the singly linked chain by stamp: runs of
  // width 1, 2, 4, ... merged pairwise until one run is left. Stamps are
  // all different, so the order is the one the moves would have made.
  CacheBuffer* list = c->oldest;
  for (int width = 1;; width *= 2) {
    CacheBuffer* merged = nullptr;
    CacheBuffer** tail = &merged;
    int merges = 0;
    CacheBuffer* p = list;
    while (p) {
      ++merges;
      CacheBuffer* q = p;
      int p_size = 0;
      for (; p_size < width && q; ++p_size) q = q->next;
      int q_size = width;
      while (p_size > 0 || (q_size > 0 && q)) {
        CacheBuffer* e;
        if (p_size == 0) {
          e = q, q = q->next, --q_size;
        } else if (q_size == 0 || !q || p->used < q->used) {
          e = p, p = p->next, --p_size;
        } else {
          e = q, q = q->next, --q_size;
        }
        *tail = e;
        tail = &e->next;
      }
      p = q;
    }
    *tail = nullptr;
    list = merged;
    if (merges <= 1) break;
  }
  CacheBuffer* previous = nullptr;
  for (CacheBuffer* b = list; b; b = b->next) {
    b->previous = previous;
    previous = b;
  }
  c->oldest = list;
  c->newest = previous;
}

CacheBuffer* take_for_reuse(PageCache* c) {
  if (c->fresh_count > 0) return fresh_take(c);
  use_order(c);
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
  const int have = cache->buffer_count + cache->fresh_count;
  if (!hash_rebuild(cache, have + (count > 0 ? count : 0))) return 0;
  if (count <= 0) return 0;
  // The buffers added now are older than the fresh ones, which go on the
  // list first.
  if (cache->fresh_count > 0) fresh_link_all(cache);
  const std::size_t stride = buffer_stride(cache);
  if (stride * static_cast<std::size_t>(count) >= CACHE_BLOCK_MIN) {
    std::uint8_t* buffers = nullptr;
    if (CacheBlock* block = block_make(cache, count, &buffers)) {
      block->live = count;
      cache->fresh_block = block;
      cache->fresh_next = buffers;
      cache->fresh_count = count;
      return count;
    }
  }
  int added = 0;
  for (; added < count; ++added) {
    void* mem = std::calloc(1, sizeof(CacheBuffer) + cache->buffer_size);
    if (!mem) break;
    auto* b = static_cast<CacheBuffer*>(mem);
    buffer_ready(b, nullptr);
    use_prepend(cache, b);
  }
  return added;
}

int cache_remove_buffers(PageCache* cache, int count) {
  if (!cache_valid(cache)) {
    cache_error = CACHE_ERR_BAD_CACHE;
    return 0;
  }
  int removed = 0;
  // Fresh buffers go first, untouched: they are the oldest.
  while (removed < count && cache->fresh_count > 0) {
    auto* block = static_cast<CacheBlock*>(cache->fresh_block);
    fresh_drop(cache);
    if (--block->live == 0) block_free(block);
    ++removed;
  }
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
