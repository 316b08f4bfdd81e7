// The size of the index page cache for an import: room for the whole tree of
// the table's keys as far as a bound allows, so that a large import finds its
// pages in memory instead of reading and writing them again and again. The
// index file comes out byte for byte the same whatever the size; only the
// time changes.
#pragma once

#include <cstdint>

struct Form;

inline constexpr int DBF_CACHE_MIN = 8192;    // buffers of 1024 bytes: 8 MiB
inline constexpr int DBF_CACHE_MAX = 131072;  // 128 MiB

// The largest key (db.h key format) of the key names (null-terminated list,
// a trailing '^' allowed) over the form's fields; names that are not fields
// count nothing.
int dbf_key_size_max(const Form* form, const char* const* keys);

// Cache buffers for records of keys of at most key_size bytes: the tree's
// estimated pages (a leaf slot of 8 bytes plus the key per record, pages
// filled to two thirds, and a tenth more for the inner pages), between
// DBF_CACHE_MIN and DBF_CACHE_MAX.
int dbf_cache_buffers(std::int64_t records, int key_size);
