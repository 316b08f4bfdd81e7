// The index layer's state and life cycle: the error variables, the layer's
// page cache, the lists of open handles and trees, idx_init, idx_create,
// idx_flush, idx_grow_ahead, idx_close, handle checks, page fetch through the cache with
// validation, and the tree header on page 0 (format in idx_page.h). The
// index file is reached through the cache alone (cache.h): its page size
// stamped, page 0 and every tree page.
//
// Steps:
//   static: clear_errors, header_to_page, cut_back
//   idx_tree_new, idx_tree_free, idx_handle_new, idx_handle_free, idx_records_new
//   idx_fail, idx_fail_step, idx_check_handle
//   idx_cache, idx_get_page, idx_peek_page, idx_put_page, idx_release_page
//   tree_compute_checksum, tree_init_header, tree_write_header, tree_read_header
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/index_int.h"

std::int16_t idx_last_op = 0;
std::int16_t idx_error = 0;
std::int16_t idx_error_detail = 0;

PageCache* idx_page_cache = nullptr;
std::uint16_t idx_buf_size = 0;
std::uint16_t idx_buf_count = 0;
Index* idx_handles = nullptr;
IndexTree* idx_trees = nullptr;

namespace {
bool implicit_init_done = false;

void clear_errors() {
  idx_error = 0;
  idx_error_detail = 0;
}

void header_to_page(const IndexTree* t, std::uint8_t* p0) {
  std::span<std::uint8_t> b(p0, 26);
  zol::put_u16(b, HDR_PAGE_SIZE, t->page_size);
  zol::put_u32(b, HDR_ROOT, t->root);
  zol::put_u32(b, HDR_LAST_PAGE, t->last_page);
  zol::put_u32(b, HDR_FIRST_LEAF, t->first_leaf);
  zol::put_u32(b, HDR_LAST_LEAF, t->last_leaf);
  zol::put_u32(b, HDR_FREE_HEAD, t->free_head);
  zol::put_u16(b, HDR_HEIGHT, t->height);
  zol::put_u16(b, HDR_CHECKSUM, t->checksum);
}
}  // namespace

IndexTree* idx_tree_new(const char* path) {
  auto* t = static_cast<IndexTree*>(std::calloc(1, sizeof(IndexTree)));
  if (!t) return nullptr;
  std::size_t n = std::strlen(path);
  t->path = static_cast<char*>(std::malloc(n + 1));
  if (!t->path) {
    std::free(t);
    return nullptr;
  }
  std::memcpy(t->path, path, n + 1);
  t->next = idx_trees;
  idx_trees = t;
  return t;
}

void idx_tree_free(IndexTree* t) {
  for (IndexTree** pp = &idx_trees; *pp; pp = &(*pp)->next)
    if (*pp == t) {
      *pp = t->next;
      break;
    }
  std::free(t->path);
  std::free(t);
}

Index* idx_handle_new(IndexTree* tree, void* user) {
  auto* ix = static_cast<Index*>(std::calloc(1, sizeof(Index)));
  if (!ix) return nullptr;
  ix->tree = tree;
  ix->compare = db_key_compare_n;
  ix->cursor_state = -2;
  ix->cursor_page = -1;
  ix->cursor_slot = -1;
  ix->mark_state = -1;
  ix->mark_page = -1;
  ix->mark_slot = -1;
  ix->user = user;
  ix->next = idx_handles;
  idx_handles = ix;
  return ix;
}

int idx_handle_free(Index* ix) {
  for (Index** pp = &idx_handles; *pp; pp = &(*pp)->next)
    if (*pp == ix) {
      *pp = ix->next;
      std::free(ix);
      return 1;
    }
  return -1;
}

Index* idx_records_new(const char* path, void* user, IndexTree** tree) {
  IndexTree* t = idx_tree_new(path);
  if (!t) {
    idx_fail(IDX_ERR_TREE_RECORD, IDX_DETAIL_NO_MEMORY);
    return nullptr;
  }
  Index* ix = idx_handle_new(t, user);
  if (!ix) {
    idx_tree_free(t);
    idx_fail(IDX_ERR_MAKE_HANDLE, IDX_DETAIL_NO_MEMORY);
    return nullptr;
  }
  *tree = t;
  return ix;
}


void idx_fail(int step, int detail) {
  idx_error = static_cast<std::int16_t>(step);
  idx_error_detail = static_cast<std::int16_t>(detail);
}

void idx_fail_step(int step) { idx_error = static_cast<std::int16_t>(step); }

int idx_check_handle(Index* ix) {
  bool found = false;
  for (Index* h = idx_handles; h; h = h->next)
    if (h == ix) found = true;
  if (!ix || !found) {
    idx_fail(IDX_ERR_INVALID, IDX_DETAIL_BAD_HANDLE);
    return -1;
  }
  for (IndexTree* t = idx_trees; t; t = t->next)
    if (t == ix->tree) return 1;
  idx_fail(IDX_ERR_INVALID, IDX_DETAIL_BAD_TREE);
  return -1;
}

PageCache* idx_cache() { return idx_page_cache; }


std::uint8_t* idx_get_page(Index* ix, std::uint32_t page, int step) {
  IndexTree* t = ix->tree;
  // A page number outside the file is a corrupt link: not followed.
  if (page == 0 || page > t->last_page) {
    idx_fail(step, IDX_DETAIL_CORRUPT_PAGE);
    return nullptr;
  }
  std::uint8_t* p = cache_get_page(t->file, static_cast<std::int32_t>(page));
  if (!p) {
    idx_fail(step, IDX_DETAIL_GET_PAGE);
    return nullptr;
  }
  // A page is checked once when its bytes come from the file; while it stays
  // in its buffer only this layer changes it, and it keeps the rules.
  CacheBuffer* b = cache_buffer_of(p);
  if (b->checked) return p;
  if (!page_validate(p, t->page_size) || !page_layout_sound(p, t->page_size)) {
    cache_release_page(t->file, p);
    idx_fail(step, IDX_DETAIL_CORRUPT_PAGE);
    return nullptr;
  }
  b->checked = 1;
  return p;
}

const std::uint8_t* idx_peek_page(Index* ix, std::uint32_t page) {
  IndexTree* t = ix->tree;
  if (page == 0 || page > t->last_page) return nullptr;
  const std::uint8_t* p = cache_peek_page(t->file, static_cast<std::int32_t>(page));
  if (!p || !cache_buffer_of(const_cast<std::uint8_t*>(p))->checked) return nullptr;
  return p;
}

int idx_put_page(Index* ix, std::uint8_t* p, int step) {
  // A checked page changed by this layer's own steps stays checked.
  CacheBuffer* b = cache_buffer_of(p);
  const std::uint16_t checked = b->checked;
  // A kept path through a changed inner page may no longer be the descent's.
  IndexTree* t = ix->tree;
  if (t->plan_next < t->plan_count && !page_is_leaf(p)) idx_plan_forget_page(t, static_cast<std::uint32_t>(b->page));
  if (cache_put_page(ix->tree->file, p, 0) != 1) {
    idx_fail(step, IDX_DETAIL_PUT_PAGE);
    return -1;
  }
  b->checked = checked;
  return 1;
}

int idx_release_page(Index* ix, std::uint8_t* p, int step) {
  if (cache_release_page(ix->tree->file, p) != 1) {
    idx_fail(step, IDX_DETAIL_RELEASE_PAGE);
    return -1;
  }
  return 1;
}

void tree_compute_checksum(IndexTree* t) {
  std::uint8_t p0[26] = {};
  t->checksum = 0;
  header_to_page(t, p0);
  t->checksum = header_checksum(p0);
}

int tree_init_header(IndexTree* t, std::uint16_t page_size) {
  t->page_size = page_size;
  t->root = t->last_page = t->first_leaf = t->last_leaf = t->free_head = 0;
  t->height = 0;
  tree_compute_checksum(t);
  std::uint8_t* p0 = cache_new_page(t->file, 0);
  if (!p0) {
    idx_fail(IDX_ERR_INIT_HEADER, IDX_DETAIL_NEW_PAGE);
    return -1;
  }
  header_to_page(t, p0);
  if (cache_put_page(t->file, p0, 1) != 1) {
    idx_fail(IDX_ERR_INIT_HEADER, IDX_DETAIL_PUT_PAGE);
    return -1;
  }
  return 1;
}

int tree_write_header(IndexTree* t) {
  std::uint8_t* p0 = cache_get_page(t->file, 0);
  if (!p0) {
    idx_fail(IDX_ERR_WRITE_HEADER, IDX_DETAIL_GET_PAGE);
    return -1;
  }
  tree_compute_checksum(t);
  header_to_page(t, p0);
  if (cache_put_page(t->file, p0, 1) != 1) {
    idx_fail(IDX_ERR_WRITE_HEADER, IDX_DETAIL_PUT_PAGE);
    return -1;
  }
  return 1;
}

int tree_read_header(IndexTree* t) {
  std::uint8_t* p0 = cache_get_page(t->file, 0);
  if (!p0) {
    idx_fail(IDX_ERR_READ_HEADER, IDX_DETAIL_GET_PAGE);
    return -1;
  }
  std::span<const std::uint8_t> b(p0, 26);
  std::uint16_t page_size = zol::get_u16(b, HDR_PAGE_SIZE);
  // The page size must be the one the cache reads pages with, and large
  // enough for a page header and a slot; anything else is a corrupt header.
  if (header_checksum(p0) != zol::get_u16(b, HDR_CHECKSUM) || page_size != t->file->page_size ||
      page_size < 64) {
    cache_release_page(t->file, p0);
    idx_fail(IDX_ERR_READ_HEADER, IDX_DETAIL_CHECKSUM);
    return -1;
  }
  t->page_size = page_size;
  t->root = zol::get_u32(b, HDR_ROOT);
  t->last_page = zol::get_u32(b, HDR_LAST_PAGE);
  t->first_leaf = zol::get_u32(b, HDR_FIRST_LEAF);
  t->last_leaf = zol::get_u32(b, HDR_LAST_LEAF);
  t->free_head = zol::get_u32(b, HDR_FREE_HEAD);
  t->height = zol::get_u16(b, HDR_HEIGHT);
  t->checksum = zol::get_u16(b, HDR_CHECKSUM);
  if (cache_release_page(t->file, p0) != 1) {
    idx_fail(IDX_ERR_READ_HEADER, IDX_DETAIL_RELEASE_PAGE);
    return -1;
  }
  return 1;
}

int idx_init(int count, unsigned size) {
  idx_last_op = IDX_OP_INIT;
  if (idx_page_cache) {
    idx_fail(IDX_ERR_INIT, IDX_DETAIL_INIT_DONE);
    return -1;
  }
  if (count == 0) count = 5;
  if (size == 0) size = IDX_PAGE_SIZE;
  if (count < 4) count = 4;
  if (size < 26 || size > 0xFFFF) size = IDX_PAGE_SIZE;
  PageCache* c = cache_create(size, count);
  if (!c) {
    idx_fail(IDX_ERR_INIT, IDX_DETAIL_NO_MEMORY);
    return -1;
  }
  idx_page_cache = c;
  idx_buf_size = static_cast<std::uint16_t>(size);
  idx_buf_count = static_cast<std::uint16_t>(count);
  return 1;
}

int idx_buffer_size() {
  idx_last_op = IDX_OP_BUFFER_SIZE;
  return idx_buf_size;
}

Index* idx_create(const char* path, void* user) {
  idx_last_op = IDX_OP_CREATE;
  clear_errors();
  if (!implicit_init_done) {
    implicit_init_done = true;
    idx_init(0, 0);
    idx_last_op = IDX_OP_CREATE;
    clear_errors();
  }
  if (!idx_page_cache) {
    idx_fail(IDX_ERR_CREATE, IDX_DETAIL_NO_CACHE);
    return nullptr;
  }
  if (!path) {
    idx_fail(IDX_ERR_CREATE, IDX_DETAIL_OPEN);
    return nullptr;
  }
  IndexTree* tree = nullptr;
  for (IndexTree* t = idx_trees; t; t = t->next)
    if (std::strcmp(t->path, path) == 0) tree = t;
  if (tree) {
    // The file is open already: the new handle shares its tree as it is.
    // Setting the tree up again would pull it from under the open handles.
    Index* ix = idx_handle_new(tree, user);
    if (!ix) {
      idx_fail(IDX_ERR_MAKE_HANDLE, IDX_DETAIL_NO_MEMORY);
      return nullptr;
    }
    ++tree->open_count;
    return ix;
  }
  Index* ix = idx_records_new(path, user, &tree);
  if (!ix) return nullptr;
  auto give_up = [&](int step, int detail) -> Index* {
    idx_handle_free(ix);
    idx_tree_free(tree);
    if (step) idx_fail(step, detail);
    return nullptr;
  };
  // The file states its page size before the cache opens it.
  const int stamped = file_stamp_page_size(path, IDX_PAGE_SIZE);
  if (stamped == -1) return give_up(IDX_ERR_CREATE, IDX_DETAIL_OPEN);
  if (stamped != 1) return give_up(IDX_ERR_CREATE, IDX_DETAIL_PUT_PAGE);
  tree->file = cache_open_file(path, idx_page_cache);
  if (!tree->file) return give_up(IDX_ERR_CACHE_OPEN, IDX_DETAIL_CACHE_OPEN);
  if (tree_init_header(tree, IDX_PAGE_SIZE) != 1) {
    cache_close_file(tree->file);
    return give_up(0, 0);
  }
  tree->verified = 1;  // empty, and every page from here on made by this layer
  ++tree->open_count;
  return ix;
}

int idx_flush(Index* ix) {
  idx_last_op = IDX_OP_FLUSH;
  clear_errors();
  if (idx_check_handle(ix) != 1) return -1;
  // A tree opened read only is never changed: no page and no header to write.
  if (ix->tree->read_only) return 1;
  bool failed = false;
  if (cache_flush_file(ix->tree->file) != 1) {
    idx_fail(IDX_ERR_FLUSH, IDX_DETAIL_FLUSH);
    failed = true;
  }
  std::int16_t e = idx_error, d = idx_error_detail;
  if (tree_write_header(ix->tree) != 1) {
    if (failed) idx_fail(e, d);
    failed = true;
  }
  return failed ? -1 : 1;
}

namespace {
// A file grown ahead cut back to the tree's pages; false when that failed.
bool cut_back(IndexTree* t) {
  if (t->grow_ahead == 0 || t->grown_pages <= t->last_page + 1) return true;
  if (cache_file_set_page_count(t->file, static_cast<std::int32_t>(t->last_page + 1)) != 1) return false;
  t->grown_pages = t->last_page + 1;
  return true;
}
}  // namespace

int idx_grow_ahead(Index* ix, std::uint32_t pages) {
  if (idx_check_handle(ix) != 1) return -1;
  IndexTree* t = ix->tree;
  if (t->read_only) return -1;
  // Off again: the file is cut back first, so that a new page is again one
  // past the file's end when it is written.
  if (pages == 0 && !cut_back(t)) return -1;
  t->grow_ahead = pages;
  t->grown_pages = t->last_page + 1;
  return 1;
}

int idx_close(Index* ix) {
  idx_last_op = IDX_OP_CLOSE;
  clear_errors();
  if (idx_check_handle(ix) != 1) return -1;
  if (idx_flush(ix) != 1) {
    idx_last_op = IDX_OP_CLOSE;
    return -1;
  }
  idx_last_op = IDX_OP_CLOSE;
  IndexTree* tree = ix->tree;
  // A file grown ahead is cut back to the tree's pages as the last handle
  // closes; a failed cut is a failed flush, leaving everything open.
  if (tree->open_count <= 1 && !tree->read_only && !cut_back(tree)) {
    idx_fail(IDX_ERR_FLUSH, IDX_DETAIL_FLUSH);
    return -1;
  }
  bool failed = false;
  if (idx_handle_free(ix) != 1) {
    idx_fail(IDX_ERR_FREE_HANDLE, IDX_DETAIL_NONE);
    failed = true;
  }
  if (--tree->open_count <= 0) {
    if (cache_close_file(tree->file) != 1 && !failed) {
      idx_fail(IDX_ERR_CLOSE_FILE, IDX_DETAIL_CLOSE);
      failed = true;
    }
    idx_tree_free(tree);
  }
  return failed ? -1 : 1;
}
