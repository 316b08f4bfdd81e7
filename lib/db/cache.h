// The page cache: a fixed set of page buffers between the index layer and
// its files. The index never reads or writes an index file itself; it asks
// for a page by number, works on it in memory and hands it back unchanged,
// changed (written later) or changed and written at once. Only this module
// reads and writes what lies behind an index file's text header, the page
// size stamped into a new file included; the text header in front is the
// database level's, which writes and reads it itself (db_file.cc).
//
// Pages of a cached file start behind the index file's text header (its
// size is DB_INDEX_HEADER, its layout in db_file.cc): page n occupies the
// page-size bytes at DB_INDEX_HEADER + n * page size. A file's page size is
// the 16-bit little-endian number at the start of page 0.
//
// A page missing from the cache is copied from a read-only shared mapping
// of the file rather than read with a system call: the mapping shows what
// the cache's own writes put into the file, and it spans more than the file
// so that a growing file is remapped only now and then. Bytes past the end
// the file had when last measured are never touched through it. The file
// must not be cut short by anyone while it is open (the engine only ever
// extends its index files): a mapped page no longer in the file would end
// the program (SIGBUS).
//
// Buffers form one use list from oldest (least recently used) to newest.
// Reuse takes the oldest unpinned buffer, writing it back first when dirty.
// Every use also stamps the buffer (a count rising at the newest end, one
// falling at the oldest), so the stamps alone give the list's order. A new
// cache keeps only the stamps: a use then writes the buffer's own header
// instead of moving it between two others (in a big cache, three headers
// far apart in memory, each a wait). The list is put into stamp order once,
// the first time its order is needed (the first reuse of a buffer on the
// list, a flush page by page, the list of dirty pages), and kept in order
// from then on; a big cache that only takes in pages while it has fresh
// buffers left (an import's) never needs it.
// A held page is found through its file's direct table, indexed by page
// number (a lookup is one load from a table of a pointer a page, small
// enough to stay in the processor's caches for files of a million pages);
// page numbers above the table go through an open-addressing hash of (file
// handle, page number) that holds the key beside the buffer pointer. Which
// buffer holds a page never changes what is written to the file. Buffers added many at a time
// are carved from one block backed by large memory pages where the system
// offers them. A block's buffers are fresh until first taken: not written
// and not on the use list yet, handed out in address order before any used
// buffer is reused (they are the oldest, and all alike), so that making a
// big cache touches none of its memory; a big block is faulted in ahead of
// use by a thread of its own.
//
// Results: operations returning int give 1 for success and -1 for failure;
// pointer results are null on failure. cache_error holds the code of the last
// operation (CACHE_ERR_*).
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/db.h"

struct CacheBuffer {
  CacheBuffer* next;       // neighbour toward the newest end of the use list
  CacheBuffer* previous;   // neighbour toward the oldest end
  std::int16_t pin_count;  // callers currently holding the page
  std::uint16_t page_size; // page size of the owning file (used on write-back)
  int owner;               // file handle of the page's file; -1 when free
  std::int32_t page;       // page number; -1 when free
  std::uint16_t dirty;     // 1 when changed and not yet written
  std::uint16_t checked;   // 1 when the page's owner marked its bytes checked;
                           // cleared when the bytes come from the file anew or
                           // are handed back changed (cache_put_page)
  std::uint8_t* data;      // the buffer-size data bytes behind this header
  void* block;             // the block the buffer was carved from; null: its own
  struct CacheFile* file;  // the owning file's record; null when free
  std::int64_t used;       // its place in the use list: larger is newer
};

// One place of the lookup hash: the (owner, page) key and its buffer; a
// free place has a null buffer.
struct CacheSlot {
  std::uint64_t key;
  CacheBuffer* buffer;
};

struct PageCache {
  PageCache* next;            // list of existing caches (validity check)
  CacheBuffer* oldest;        // least recently used end of the use list
  CacheBuffer* newest;        // most recently used end
  std::uint16_t buffer_size;  // data bytes of every buffer
  int buffer_count;           // buffers on the use list
  int fresh_count;            // buffers of the block added last not taken yet
                              // (fresh): not on the list, older than all on it
  std::uint8_t* fresh_next;   // the next fresh buffer's header; the others
                              // follow it at the block's stride
  void* fresh_block;          // the block they lie in; null when none is fresh
  CacheSlot* hash;            // lookup places by (owner, page); hash_size of them
  std::uint32_t hash_size;    // a power of two, at least twice the buffer count
  void* hash_memory;          // the allocation the table lies in (large-page aligned
                              // inside it when big)
  std::int64_t use_newest;    // the last use stamp given at the newest end
  std::int64_t use_oldest;    // the last one given at the oldest end
  bool use_ordered;           // the list is in use order (else only the stamps are)
};

struct CacheFile {
  CacheFile* next;            // list of open cache files (validity check)
  int handle;                 // file handle, opened read/write or read only
  PageCache* cache;           // the cache that serves the file
  std::uint16_t page_size;    // read from the file; never above the buffer size
  CacheBuffer** direct;       // held pages below direct_size, by page number
                              // (null places: not held); pages above go
                              // through the cache's hash
  std::uint32_t direct_size;  // places of direct; at most CACHE_DIRECT_MAX
  std::uint32_t hashed;       // held pages of the file found through the hash
  const std::uint8_t* map;    // the file mapped for reading from byte 0; null: none
  std::size_t map_length;     // bytes of address space the mapping spans
  std::size_t map_valid;      // bytes of it known to lie inside the file
};

// Pages numbered below this are found through their file's direct table.
inline constexpr std::uint32_t CACHE_DIRECT_MAX = 1u << 20;

// Code of the last cache operation.
extern std::int16_t cache_error;
enum CacheErrorCode : std::int16_t {
  CACHE_ERR_NONE = 0,
  CACHE_ERR_BAD_CACHE = 1,     // the cache is not a valid cache
  CACHE_ERR_NO_MEMORY = 2,     // out of memory
  CACHE_ERR_ALL_PINNED = 3,    // no buffer free: every buffer is pinned
  CACHE_ERR_IO = 4,            // a read, write or seek of a page failed
  CACHE_ERR_PINNED = 6,        // a page of the file was still pinned at close
  CACHE_ERR_PAGE_SIZE = 7,     // the file's page size is above the buffer size
  CACHE_ERR_BAD_FILE = 8,      // the file is not a valid open cache file
};

// A new cache of count zero-filled buffers of buffer_size bytes, or null
// (CACHE_ERR_NO_MEMORY). The cache has buffer_count + fresh_count buffers.
PageCache* cache_create(unsigned buffer_size, int count);
// Adds up to count buffers at the oldest end; returns how many were added.
int cache_add_buffers(PageCache* cache, int count);
// Removes up to count unpinned buffers (dirty ones written first); returns how
// many were removed.
int cache_remove_buffers(PageCache* cache, int count);

// Opens path read/write (read only with read_only: every write of its pages
// then fails as a write error) and reads its page size; null on failure (2,
// 4, 7).
CacheFile* cache_open_file(const char* path, PageCache* cache, bool read_only = false);
// Flushes and closes; 1, or -1 when the flush failed (4) or a page of the file
// was still pinned (6). The file is closed and forgotten either way.
int cache_close_file(CacheFile* file);
// The page's data, pinned (read from the file unless held); null on 3, 4, 8.
std::uint8_t* cache_get_page(CacheFile* file, std::int32_t page);
// A zero-filled pinned buffer for a page that no buffer holds; the file is not
// read. Null on 3, 8.
std::uint8_t* cache_new_page(CacheFile* file, std::int32_t page);
// cache_prefetch_page and cache_peek_page are defined inline at the end:
// the look-ahead calls them for every page of every key's path.
// Hands back a changed page: dirty when write_now is 0, else written at once
// (the file's page size). -1 when that write failed (the pin is dropped).
// Clears the buffer's checked mark.
int cache_put_page(CacheFile* file, std::uint8_t* data, int write_now);
// Hands back an unchanged page.
int cache_release_page(CacheFile* file, std::uint8_t* data);
// Writes every dirty page of the file; -1 if any write failed (4).
int cache_flush_file(CacheFile* file);

// One page transfer at DB_INDEX_HEADER + page * size; 1, or -1 unless the page lies
// wholly below 4 GiB (offsets are 32-bit), the seek reached that position
// and all size bytes were transferred.
int file_read_page(int handle, std::int32_t page, unsigned size, std::uint8_t* buffer);
int file_write_page(int handle, std::int32_t page, unsigned size, const std::uint8_t* buffer);
// Makes the file at path (its text header written) one that cache_open_file
// opens with pages of page_size bytes: opens it read/write, writes page_size
// as the first two bytes of page 0 (file_write_page) and closes it again. 1;
// -1 when the file could not be opened, -2 when the two bytes were not both
// written. Like the two transfers it leaves cache_error alone.
int file_stamp_page_size(const char* path, std::uint16_t page_size);

// Consistency check of a cache: the use list is linked both ways, every
// held buffer is found under its (owner, page) by its file's direct table or
// the hash, neither holds anything else, no page is held twice, pin counts
// are not negative. Returns 0 when sound, else the number
// of the first broken rule (CACHE_CHECK_*).
enum CacheCheckRule {
  CACHE_CHECK_OK = 0,
  CACHE_CHECK_LIST = 1,       // use list links, count or order broken
  CACHE_CHECK_HASH = 2,       // a held page is not found through the direct
                              // table or the hash, one of them holds a
                              // place for no held page, or a file's count
                              // of pages in the hash is wrong
  CACHE_CHECK_DUPLICATE = 3,  // a page is held by two buffers
  CACHE_CHECK_PIN = 4,        // a negative pin count
  CACHE_CHECK_FREE = 5,       // a free buffer is pinned or dirty
};
int cache_check(const PageCache* cache);
// The buffer header of a data pointer handed out by the cache (tests, checks).
inline CacheBuffer* cache_buffer_of(std::uint8_t* data) { return reinterpret_cast<CacheBuffer*>(data) - 1; }

// Test seam: when set, every page transfer of file_read_page and
// file_write_page first asks it; a non-zero answer makes the transfer fail
// as a failed read or write would. Null in normal use.
using CacheIoHook = int (*)(int handle, std::int32_t page, int writing);
extern CacheIoHook cache_io_hook;

// Called before every page write to a file (a write-back on reuse, a page
// written at once, a flush) with the file handle, the page number and the
// page size; a non-zero answer makes the write fail as a failed write would,
// before anything reaches the file. The database level sets it while a
// database opened for writing is open, to save a page's old bytes before it
// is overwritten. Null otherwise.
using CacheWriteHook = int (*)(int handle, std::int32_t page, unsigned size);
extern CacheWriteHook cache_write_hook;

// The page numbers of the file's dirty pages (changed and not yet written),
// at most max of them into pages: how many the file has (more than max when
// they did not all fit), or -1 for an invalid file.
int cache_dirty_pages(CacheFile* file, std::int32_t* pages, int max);

// The number of whole pages of the file's page size behind its text header
// (what page numbers can be read), or -1 for an invalid file.
std::int32_t cache_file_page_count(CacheFile* file);
// Sets the file's length to exactly pages pages behind its text header: a
// longer file is cut, a shorter one grows by zero bytes. 1, or -1 for an
// invalid file or a failed change. Held pages past the new end are not
// looked at: the caller holds none.
int cache_file_set_page_count(CacheFile* file, std::int32_t pages);

namespace zol::cache {
// The file the cache last found valid with its cache (cache_pages.cc): the
// look-ahead below acts only on it, so that it needs no walk of the lists.
// Forgotten when any file is closed.
extern const CacheFile* last_entered;
}  // namespace zol::cache

// A hint that the page will be asked for soon: when a buffer holds it
// (found through the file's direct table), its lines are fetched into the
// processor's caches without waiting for them. Changes nothing; a page not
// held, or a file that is not the one last used, is ignored. stage 1 only
// fetches the table place; stage 2 the buffer it names. Always inline: to
// the compiler a prefetch has no effect, so a call of its own (it only
// reads memory) could be found to do nothing and be dropped whole.
inline __attribute__((always_inline)) void cache_prefetch_page(const CacheFile* file, std::int32_t page, int stage) {
  if (!file || file != zol::cache::last_entered || page < 0 ||
      static_cast<std::uint32_t>(page) >= file->direct_size)
    return;
  if (stage == 1) {
    __builtin_prefetch(&file->direct[page]);
    return;
  }
  const CacheBuffer* b = file->direct[page];
  if (!b) return;
  const auto* at = reinterpret_cast<const std::uint8_t*>(b);
  const std::size_t end = sizeof(CacheBuffer) + file->page_size;
  std::size_t off = 0;
  // Sixteen lines (a KiB) a step: the requests go out without a test
  // between each; the rest one line at a time.
  for (; off + 960 < end; off += 1024)
    for (std::size_t line = 0; line < 1024; line += 64) __builtin_prefetch(at + off + line);
  for (; off < end; off += 64) __builtin_prefetch(at + off);
}

// The data of a page a buffer holds, found through the file's direct table,
// for a reader that only looks ahead: no pin, no move in the use list, no
// transfer. Null when no buffer holds the page or the file is not the one
// last used. The bytes are good until the next operation of the cache.
inline __attribute__((always_inline)) const std::uint8_t* cache_peek_page(const CacheFile* file, std::int32_t page) {
  if (!file || file != zol::cache::last_entered || page < 0 ||
      static_cast<std::uint32_t>(page) >= file->direct_size)
    return nullptr;
  const CacheBuffer* b = file->direct[page];
  return b ? b->data : nullptr;
}
