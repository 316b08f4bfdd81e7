// The index layer: a B+-tree of (key, record number) entries in an index
// file, reached only through the page cache (cache.h). Leaves hold every
// entry; an internal page holds, for each child after its first, a separator
// that is a copy of the first entry of the leftmost leaf under that child;
// the pages of every level are chained left to right.
//
// Entries are ordered by the index's comparison of the keys, then by record
// number (signed). Keys are byte strings measured and compared by the
// database key functions (db.h) with the handle's user data, the database's
// key definition (a DbKeyDef).
//
// The page formats (tree header page 0, leaf and internal pages) are
// documented in idx_page.h, which owns them. Inner page-level steps are in
// index_int.h.
//
// Results: 1 success, -1 failure (null for idx_create), further codes where
// listed. After a failure idx_error tells which step failed and
// idx_error_detail why (IDX_ERR_*, IDX_DETAIL_*); idx_last_op is set at the
// start of every public operation (IDX_OP_*).
#pragma once

#include <cstdint>

struct CacheFile;
struct PageCache;

// Comparison of two stored keys a (alen bytes) and b (blen bytes): negative,
// 0 or positive. It never reads more than the given lengths.
using IndexCompareFn = int (*)(const std::uint8_t* a, int alen, const std::uint8_t* b, int blen,
                               void* user);

// The in-memory record of one open index file, shared by all its handles.
// The first eight fields are page 0's fields in the same order.
inline constexpr int IDX_PREFETCH_MAX = 32;  // keys idx_prefetch looks ahead for
inline constexpr int IDX_PLAN_LEVELS = 10;   // inner levels of a path idx_prefetch keeps
inline constexpr int IDX_PLAN_COPY = 2048;   // bytes of the keys' copies kept with the paths

struct IndexTree {
  std::uint16_t page_size;
  std::uint32_t root;         // 0 when empty
  std::uint32_t last_page;    // highest page number allocated so far
  std::uint32_t first_leaf;   // 0 when empty
  std::uint32_t last_leaf;    // 0 when empty
  std::uint32_t free_head;    // head of the free page list; 0 when empty
  std::uint16_t height;       // levels: 0 empty, 1 when the root is a leaf
  std::uint16_t checksum;     // xor of page 0's twelve words at offsets 0..22
  IndexTree* next;            // list of open trees
  std::int16_t open_count;    // handles open on the tree
  CacheFile* file;            // the index file in the cache
  char* path;                 // the index file's path
  bool read_only;             // opened read only: flushing writes nothing
  std::uint8_t verified;      // 1 when the whole tree is known sound (set up
                              // here, or checked since it was opened): it
                              // may be changed
  // The leaves idx_prefetch reached for the keys it was given, in their
  // order: idx_insert takes the next one when its key is the same pointer.
  const std::uint8_t* plan_key[IDX_PREFETCH_MAX];
  std::uint32_t plan_leaf[IDX_PREFETCH_MAX];
  std::int16_t plan_count;    // leaves kept
  std::int16_t plan_next;     // the next one idx_insert takes
  // The whole path to each kept leaf: the inner page of every level from
  // the root down and the slot taken there (-1: the first child). A path
  // stays usable while root and height are plan_root and plan_height and
  // no inner page on it has been handed back changed since (idx_put_page
  // clears plan_path_ok then), and for a record of at least
  // plan_min_record (the walk searched with the highest record number;
  // a separator of an equal key with a higher record would send a lower
  // one left of it). The path is that of the key as it was walked, copied
  // at plan_copy_at (length plan_copy_length): the bytes behind a pointer
  // may be another key's by the time it is inserted.
  std::uint32_t plan_path[IDX_PREFETCH_MAX][IDX_PLAN_LEVELS];
  std::int16_t plan_slot[IDX_PREFETCH_MAX][IDX_PLAN_LEVELS];
  std::int32_t plan_min_record[IDX_PREFETCH_MAX];
  std::uint8_t plan_path_ok[IDX_PREFETCH_MAX];
  std::int16_t plan_copy_at[IDX_PREFETCH_MAX];
  std::int16_t plan_copy_length[IDX_PREFETCH_MAX];
  std::uint8_t plan_copy[IDX_PLAN_COPY];
  std::uint32_t plan_root;
  std::uint16_t plan_height;
  // Growth of the file ahead of allocation (idx_grow_ahead): 0, each new
  // page is written at once as it is allocated; else the file is made
  // grow_ahead pages longer whenever a new page lies past grown_pages, the
  // pages it holds (page 0 included), and idx_close cuts it back to the
  // tree's last page.
  std::uint32_t grow_ahead;
  std::uint32_t grown_pages;
};

// One open handle.
struct Index {
  Index* next;                // list of open handles
  IndexTree* tree;
  IndexCompareFn compare;
  std::int16_t cursor_state;  // -2 never positioned, 1 positioned, -3 past the end
  std::int32_t cursor_page;
  std::int16_t cursor_slot;
  std::int16_t mark_state;    // -1 initially; moved like the cursor
  std::int32_t mark_page;
  std::int16_t mark_slot;
  void* user;                 // the key definition (DbKeyDef), handed to the
                              // comparison and to db_key_length_n
  std::uint32_t leaf_steps;   // steps of the cursor to a right sibling since a
                              // search or idx_first placed it; more than the
                              // tree's last page means a circle of links
};

// The value that insertion works with.
struct IndexEntry {
  const std::uint8_t* key;
  std::uint16_t key_length;
  std::int32_t record;
  std::uint16_t duplicates;   // 1 lets the entry join equal keys
  std::uint32_t child;        // only for entries that go into internal pages
};

// idx_last_op values.
enum IdxOp : std::int16_t {
  IDX_OP_INIT = 1,
  IDX_OP_OPEN = 2,
  IDX_OP_CLOSE = 3,
  IDX_OP_CREATE = 4,
  IDX_OP_FLUSH = 5,
  IDX_OP_INSERT = 14,
  IDX_OP_DELETE = 15,
  IDX_OP_MOVE = 16,
  IDX_OP_FIND = 17,
  IDX_OP_BUFFER_SIZE = 22,
};

// idx_error values: the step that failed.
enum IdxErrorStep : std::int16_t {
  IDX_ERR_CREATE = 1,           // no cache, or opening the file / writing its page size
  IDX_ERR_CACHE_OPEN = 2,       // the cache failed to open the index file
  IDX_ERR_INIT = 4,
  IDX_ERR_TREE_RECORD = 6,
  IDX_ERR_READ_HEADER = 7,
  IDX_ERR_WRITE_HEADER = 8,
  IDX_ERR_INIT_HEADER = 9,
  IDX_ERR_INVALID = 10,         // a handle or tree pointer is not valid
  IDX_ERR_MAKE_HANDLE = 11,
  IDX_ERR_FREE_HANDLE = 12,
  IDX_ERR_CURSOR_RECORD = 13,
  IDX_ERR_CLOSE_FILE = 18,
  IDX_ERR_CURSOR_KEY = 19,
  IDX_ERR_SEARCH = 20,
  IDX_ERR_PAGE_INSERT = 21,
  IDX_ERR_FIRST_INSERT = 22,
  IDX_ERR_ALLOC = 23,
  IDX_ERR_FIRST_CHILD = 24,
  IDX_ERR_LEAF_DELETE = 27,
  IDX_ERR_MOVE_RIGHT = 28,
  IDX_ERR_MOVE_LEFT = 29,
  IDX_ERR_CHILD_CHOICE = 30,
  IDX_ERR_LEFTMOST_LEAF = 31,
  IDX_ERR_SET_RIGHT = 32,
  IDX_ERR_SET_LEFT = 33,
  IDX_ERR_MOVE_LAST_RIGHT = 34,
  IDX_ERR_MOVE_FIRST_LEFT = 35,
  IDX_ERR_GROW = 38,
  IDX_ERR_RIGHT_LINK = 39,
  IDX_ERR_ENTRY_COUNT = 41,
  IDX_ERR_PARENT_FIX = 42,
  IDX_ERR_MERGE_MEASURE = 45,
  IDX_ERR_REBALANCE = 46,
  IDX_ERR_MERGE = 47,
  IDX_ERR_SHRINK = 48,
  IDX_ERR_FLUSH = 49,
};

// idx_error_detail values: the cause.
enum IdxErrorDetail : std::int16_t {
  IDX_DETAIL_NONE = 0,
  IDX_DETAIL_OPEN = 1,          // opening the index file failed
  IDX_DETAIL_CACHE_OPEN = 2,    // the cache failed to open the index file
  IDX_DETAIL_NO_CACHE = 3,
  IDX_DETAIL_INIT_DONE = 4,     // idx_init was already done
  IDX_DETAIL_NO_MEMORY = 5,
  IDX_DETAIL_GET_PAGE = 6,
  IDX_DETAIL_NEW_PAGE = 7,
  IDX_DETAIL_PUT_PAGE = 8,      // handing a page back written failed (or the page size write)
  IDX_DETAIL_RELEASE_PAGE = 9,
  IDX_DETAIL_FLUSH = 10,
  IDX_DETAIL_CLOSE = 11,
  IDX_DETAIL_CHECKSUM = 12,
  IDX_DETAIL_BAD_TREE = 14,
  IDX_DETAIL_BAD_HANDLE = 15,
  IDX_DETAIL_CURSOR_SLOT = 16,  // the cursor's slot is outside its page
  IDX_DETAIL_DUPLICATE_KEY = 17,
  IDX_DETAIL_DUPLICATE_ENTRY = 18,
  IDX_DETAIL_CORRUPT_INTERNAL = 20,  // an internal page on the way down has first child 0
  IDX_DETAIL_NOT_FOUND = 21,    // the entry to delete is not in its leaf
  IDX_DETAIL_CORRUPT_PAGE = 22, // a page read back has a count or offset outside the page
  IDX_DETAIL_KEY_LENGTH = 23,   // the key is longer than the limit (buffer size - 28)
};

extern std::int16_t idx_last_op;
extern std::int16_t idx_error;
extern std::int16_t idx_error_detail;

// Creates the layer's page cache: count buffers (0 means 5, below 4 becomes 4)
// of size bytes (0 or below 26 means 1024). 1, or -1 when already done (4/4)
// or out of memory (5/4).
int idx_init(int count, unsigned size);
// The cache's buffer size.
int idx_buffer_size();
// The layer's page cache, or null before idx_init.
PageCache* idx_cache();

// Sets up an empty tree (page size 1024) in an index file whose text header
// (db_file.cc) is already written, and opens it with the database key
// comparison. The new handle, or null.
Index* idx_create(const char* path, void* user);
// Flushes and closes the handle (the file too when it was the last handle).
// 1 or -1; a failed flush leaves everything open.
int idx_close(Index* ix);
// Writes every dirty page and the tree header. 1 or -1.
int idx_flush(Index* ix);
// For a tree being filled: new pages past the end of the file no longer go
// to the file one write each as they are allocated; the file grows by pages
// zero pages at a time instead (one change of its length) and is cut back to
// the tree's pages when the last handle is closed, so the closed file holds
// the same bytes. Between a growth and the close the file may hold zero
// pages past the tree's last page. pages 0 turns it off. 1 or -1.
int idx_grow_ahead(Index* ix, std::uint32_t pages);

// Opens the existing index file at path (its text header is read by
// db_open, not here) with the database key comparison and user data. A file
// that is already open shares its tree. Only the tree header and the last page are
// read: the header must pass its checksum and describe a possible tree, and
// a file cut short is refused. Every other page is checked when it is read
// (a page that breaks the page rules fails the operation that meets it), and
// the whole tree is checked (idx_check) before its first change: a damaged
// tree is never changed. With read_only the file is opened for reading only
// and nothing is ever written to it (changed pages fail to be written); a
// tree already open read only is not handed out for writing. The new handle,
// or null.
Index* idx_open(const char* path, void* user, bool read_only = false);

// Positions the cursor on the first entry whose key is not smaller than key.
// 2 equal key (record number of the first such entry in *record), 3 no equal
// key (record number of the next greater entry), -3 none greater or equal
// (or the tree is empty), -1 error.
int idx_find(Index* ix, const std::uint8_t* key, std::int32_t* record);
// Positions the cursor on the first entry not smaller than (key, record).
// 1 positioned, -3 past the last entry, -1 error.
int idx_seek(Index* ix, const std::uint8_t* key, int length, std::int32_t record);
// The record number at the cursor: the cursor state when not 1, else 1 or -1.
int idx_cursor_record(Index* ix, std::int32_t* record);
// 1 if the key at the cursor equals key by the comparison, 0 if not, -1 error.
int idx_cursor_key_equal(Index* ix, const std::uint8_t* key);

// Cursor on the first entry: 1, -3 when the tree is empty, -1 error.
int idx_first(Index* ix);
// Cursor on the entry after the cursor's: 1, -3 when there is none (the
// cursor goes to state -3), -1 error. A cursor that is not positioned
// returns its state (-2 never positioned, -3 past the end). The following
// entry must lie above the cursor's by the comparison as it stands (all key
// fields, as idx_next is used), so a damaged tree fails here rather than
// being walked out of order or in a circle.
int idx_next(Index* ix);

// The record numbers of the entries from the cursor's on, to the end of its
// leaf, at most max of them: how many were written (0 when the cursor is not
// on an entry). Changes nothing; a reader uses it to fetch records ahead.
int idx_cursor_records(Index* ix, std::int32_t* records, int max);

// Enters (key, record). 1, or -1: invalid handle, key longer than the buffer
// size - 28 (nothing changed), the same entry already present (detail 18),
// or a cache failure. The path idx_prefetch kept for this key pointer is
// followed without searching the pages above the leaf while it is still
// the descent's (the same key, no inner page on it changed since, see
// IndexTree). Else the leaf kept is used without the descent only when the
// entry lies strictly between that leaf's first and last entries and fits
// in it: every entry of a leaf lies within the separators above it, so
// that is the leaf the descent reaches. Either way the tree comes out the
// same byte for byte.
int idx_insert(Index* ix, const std::uint8_t* key, std::int32_t record);

// A hint that the keys (lengths given) are about to be inserted, in this
// order and through these very pointers: the pages on their paths from the
// root, as far as buffers hold them, are fetched into the processor's
// caches, all the keys' pages of one level together, so that their memory
// waits overlap instead of coming one after another in each descent. The
// path and leaf each key reached are kept for idx_insert, which tries them
// first (see there). Reads only pages checked before; changes no page, reports
// nothing. At most IDX_PREFETCH_MAX keys are looked at.
void idx_prefetch(Index* ix, const std::uint8_t* const* keys, const int* lengths, int n);

// Removes the entry (key, record). 1, or -1: invalid handle, a key longer
// than the buffer size - 28 or not ending within it (detail 23), no such entry
// (error 27, detail 21; nothing changed), or a page failure. Every handle's
// cursor and mark on a moved entry moves with it; one on the deleted entry
// goes to the following entry, or to state -3 after the last.
int idx_delete(Index* ix, const std::uint8_t* key, std::int32_t record);

// ---------------------------------------------------------------------------
// Tree checker. Walks every page reachable from the tree header of an open
// index and verifies the tree's rules; reports the first violation.

enum IdxCheckRule {
  IDX_CHECK_OK = 0,
  IDX_CHECK_HEADER_CHECKSUM = 1,  // page 0's checksum word is not the xor of its words
  IDX_CHECK_HEADER_EMPTY = 2,     // empty tree: root, leaves and height not all 0
  IDX_CHECK_PAGE_RANGE = 3,       // a page number is 0 or above the last page
  IDX_CHECK_PAGE_FORMAT = 4,      // count, key area start or a slot's key outside the page
  IDX_CHECK_KEY_PACKING = 5,      // keys not back to back in slot order ending at the page end
  IDX_CHECK_SHARED_KEY = 6,       // a shared key between unequal neighbours, or equal neighbours not sharing
  IDX_CHECK_ORDER_IN_PAGE = 7,    // entries not ascending within a page
  IDX_CHECK_ORDER_ACROSS = 8,     // entries not ascending across neighbouring leaves
  IDX_CHECK_KIND = 9,             // a leaf above the bottom level, or an internal page on it
  IDX_CHECK_SIBLINGS = 10,        // left/right links of a level do not form one chain
  IDX_CHECK_FIRST_LAST_LEAF = 11, // header first or last leaf is not the end of the leaf chain
  IDX_CHECK_HEIGHT = 12,          // header height differs from the levels found
  IDX_CHECK_SEPARATOR = 13,       // a separator differs from the first entry under its child
  IDX_CHECK_CHILD_ORDER = 14,     // children of a level are not the next level's chain in order
  IDX_CHECK_FREE_LIST = 15,       // free list: a page in use, not marked free, repeated or out of range
  IDX_CHECK_UNREACHED = 16,       // a page up to the last page is neither in the tree nor free
  IDX_CHECK_EMPTY_PAGE = 17,      // a leaf without entries, or an internal page without a child
  IDX_CHECK_IO = 18,              // a page could not be read
  IDX_CHECK_HEADER_STALE = 19,    // page 0 differs from the header in memory (asked for)
};

struct IdxCheckResult {
  int rule;            // IDX_CHECK_*, 0 when the tree is sound
  std::uint32_t page;  // page of the violation (0 for the header)
  int slot;            // slot of the violation, -1 when it concerns the page
  char message[160];   // a readable description
  // Statistics of a sound tree:
  std::uint32_t entries;       // entries in the leaves
  std::uint32_t leaves;        // leaf pages
  std::uint32_t internals;     // internal pages
  std::uint32_t free_pages;    // pages on the free list
  std::uint64_t leaf_bytes;    // used bytes (16 + slots + keys) of all leaves
};

// Checks the tree of ix. With check_page0 the tree header on page 0 must also
// equal the in-memory header (true right after idx_flush). Returns the rule
// number of the first violation (0 when sound) and fills *out when given.
int idx_check(Index* ix, bool check_page0, IdxCheckResult* out);

// The whole tree of a file opened by idx_open, checked once before its
// first change: the leaf chain and the free list end, and the tree checker
// (page 0 as read) finds every rule kept; the tree is then marked verified
// (IndexTree::verified) and not checked again. idx_insert and idx_delete
// call it themselves; a layer that changes another file along with the
// tree (the database's data file) calls it before its first change of
// either. 1 when sound or verified before (*out untouched), -1 with error 7,
// detail 22 (or the cause of a page that could not be read; error 10 for an
// invalid handle) and, when out is given, the checker's finding in *out;
// idx_last_op is kept.
int idx_verify(Index* ix, IdxCheckResult* out = nullptr);
