// The index cache size of an import: the largest key of the chosen key
// fields, the tree size estimated from it and the machine's memory (see
// dbf_cache.h).
#include "dbfimport/dbf_cache.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "db/db.h"
#include "forms/form.h"

// Estimates how many index pages an import will need and bounds that by a share of physical
// memory. The key size is summed from the form's fields; dbf_cache_buffers then turns it and the
// record count into pages and takes its upper limit from dbf_cache_ceiling. No state is kept
// between calls.
int dbf_key_size_max(const Form* form, const char* const* keys) {
  int size = 0;
  for (int i = 0; keys && keys[i]; ++i) {
    char name[16] = {};
    std::strncpy(name, keys[i], sizeof name - 1);
    const std::size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == '^') name[n - 1] = 0;
    for (char* c = name; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    const int field = form_find_field(form, name);
    if (field == 0) continue;
    const FormField* f = form->fields[field - 1];
    size += db_key_part_size(f->type, f->length);
  }
  return size;
}

std::int64_t dbf_machine_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<std::int64_t>(pages) * size;
}

int dbf_cache_ceiling(std::int64_t memory) {
  // With 8 GiB of memory this gives 1864135 buffers, inside both bounds.
  const std::int64_t n = memory > 0 ? memory / 4 / DBF_BUFFER_BYTES : 0;
  if (n < DBF_CACHE_MIN) return DBF_CACHE_MIN;
  if (n > DBF_CACHE_MAX) return DBF_CACHE_MAX;
  return static_cast<int>(n);
}

int dbf_cache_buffers(std::int64_t records, int key_size, std::int64_t memory) {
  if (records < 0) records = 0;
  if (key_size < 0) key_size = 0;
  // One million records with 12-byte keys make 30,000,000 bytes, hence 29296 + 2929 + 1 = 32226
  // pages below.
  const std::int64_t leaf_bytes = records * (8 + key_size) * 3 / 2;
  const std::int64_t pages = leaf_bytes / 1024 + leaf_bytes / 1024 / 10 + 1;
  const int ceiling = dbf_cache_ceiling(memory);
  if (pages < DBF_CACHE_MIN) return DBF_CACHE_MIN;
  if (pages > ceiling) return ceiling;
  return static_cast<int>(pages);
}
