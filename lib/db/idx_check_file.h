// Checking an index file that may be damaged. idx_open and the reads and
// changes after it refuse a tree that breaks a rule and keep no record of
// which rule; this runs the tree
// checker (idx_check, rules IDX_CHECK_* in index.h) on such a file so that a
// tool can show the first violation with its page and slot. The file is read
// through the page cache and never written.
#pragma once

#include "db/index.h"

// Checks the tree of the index file at path, keys compared with the database
// key comparison and user (the database's key definition, a DbKeyDef). Returns
// the rule of the first violation, 0 when the tree is sound (the statistics
// of *out filled), or -1 when the file cannot be opened through the cache
// (out->message says why). A file already open in the layer is checked
// through a handle of its own on the shared tree.
int idx_check_file(const char* path, void* user, IdxCheckResult* out);
