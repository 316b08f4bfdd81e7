// Checking an index file that may be damaged (idx_check_file.h): the tree
// record is filled from page 0 without the tests idx_open makes, a handle is
// linked into the layer's lists for the checker, and both are dropped again
// without a flush, so nothing is written to the file.
//
// Steps:
//   idx_check_file
//   static: link_handle, unlink_handle, unlink_tree
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/index_int.h"

namespace {

Index* link_handle(IndexTree* t, void* user) {
  auto* ix = static_cast<Index*>(std::calloc(1, sizeof(Index)));
  if (!ix) return nullptr;
  ix->tree = t;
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

void unlink_handle(Index* ix) {
  for (Index** pp = &idx_handles; *pp; pp = &(*pp)->next)
    if (*pp == ix) {
      *pp = ix->next;
      break;
    }
  std::free(ix);
}

void unlink_tree(IndexTree* t) {
  for (IndexTree** pp = &idx_trees; *pp; pp = &(*pp)->next)
    if (*pp == t) {
      *pp = t->next;
      break;
    }
  std::free(t->path);
  std::free(t);
}

int refuse(IdxCheckResult* out, int result, int rule, const char* message) {
  if (out) {
    std::memset(out, 0, sizeof *out);
    out->rule = rule;
    out->slot = -1;
    std::snprintf(out->message, sizeof out->message, "%s", message);
  }
  return result;
}

}  // namespace

int idx_check_file(const char* path, void* user, IdxCheckResult* out) {
  if (!path) return refuse(out, -1, IDX_CHECK_IO, "no index file named");
  if (!idx_page_cache) idx_init(0, 0);
  if (!idx_page_cache) return refuse(out, -1, IDX_CHECK_IO, "no page cache");

  // A tree the layer already has open is checked as it stands.
  for (IndexTree* t = idx_trees; t; t = t->next)
    if (std::strcmp(t->path, path) == 0) {
      Index* ix = link_handle(t, user);
      if (!ix) return refuse(out, -1, IDX_CHECK_IO, "out of memory");
      int rule = idx_check(ix, false, out);
      unlink_handle(ix);
      return rule;
    }

  auto* t = static_cast<IndexTree*>(std::calloc(1, sizeof(IndexTree)));
  if (!t) return refuse(out, -1, IDX_CHECK_IO, "out of memory");
  std::size_t n = std::strlen(path);
  t->path = static_cast<char*>(std::malloc(n + 1));
  if (!t->path) {
    std::free(t);
    return refuse(out, -1, IDX_CHECK_IO, "out of memory");
  }
  std::memcpy(t->path, path, n + 1);
  t->next = idx_trees;
  idx_trees = t;
  t->file = cache_open_file(path, idx_page_cache);
  if (!t->file) {
    unlink_tree(t);
    return refuse(out, -1, IDX_CHECK_IO, "the index file cannot be opened or its page size read");
  }
  int rule;
  if (tree_read_header(t) != 1) {
    // Checksum or page size of page 0: the tree cannot be followed at all.
    rule = refuse(out, IDX_CHECK_HEADER_CHECKSUM, IDX_CHECK_HEADER_CHECKSUM,
                  "bad checksum or page size, the tree cannot be read");
  } else {
    t->open_count = 1;
    Index* ix = link_handle(t, user);
    if (!ix) {
      rule = refuse(out, -1, IDX_CHECK_IO, "out of memory");
    } else {
      rule = idx_check(ix, true, out);
      unlink_handle(ix);
    }
  }
  // Only pages read: the close has nothing to write.
  cache_close_file(t->file);
  unlink_tree(t);
  return rule;
}
