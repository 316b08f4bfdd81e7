// Checking an index file that may be damaged (idx_check_file.h): the tree
// record is filled from page 0 without the tests idx_open makes, a handle is
// linked into the layer's lists for the checker, and both are dropped again
// without a flush, so nothing is written to the file (it is opened read
// only, so a read-only file can be checked).
//
// Steps:
//   idx_check_file
//   static: refuse
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/db.h"
#include "db/index_int.h"

namespace {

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
      Index* ix = idx_handle_new(t, user);
      if (!ix) return refuse(out, -1, IDX_CHECK_IO, "out of memory");
      int rule = idx_check(ix, false, out);
      idx_handle_free(ix);
      return rule;
    }

  IndexTree* t = idx_tree_new(path);
  if (!t) return refuse(out, -1, IDX_CHECK_IO, "out of memory");
  t->read_only = true;
  t->file = cache_open_file(path, idx_page_cache, true);
  if (!t->file) {
    idx_tree_free(t);
    return refuse(out, -1, IDX_CHECK_IO, "the index file cannot be opened or its page size read");
  }
  int rule;
  if (tree_read_header(t) != 1) {
    // Checksum or page size of page 0: the tree cannot be followed at all.
    rule = refuse(out, IDX_CHECK_HEADER_CHECKSUM, IDX_CHECK_HEADER_CHECKSUM,
                  "bad checksum or page size, the tree cannot be read");
  } else {
    t->open_count = 1;
    Index* ix = idx_handle_new(t, user);
    if (!ix) {
      rule = refuse(out, -1, IDX_CHECK_IO, "out of memory");
    } else {
      rule = idx_check(ix, true, out);
      idx_handle_free(ix);
    }
  }
  // Only pages read: the close has nothing to write.
  cache_close_file(t->file);
  idx_tree_free(t);
  return rule;
}
