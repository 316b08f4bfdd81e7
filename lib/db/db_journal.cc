// Saving the changes to a database opened for writing.
#include "db/db_journal.h"

#include <unistd.h>

#include "base/bytes.h"
#include "db/cache.h"
#include "db/db.h"
#include "db/db_io.h"
#include "db/index.h"

bool jrn_data_write(Database* db, const void* buf, std::size_t n, off_t offset) {
  return dbio_pwrite(db->data_file, buf, n, offset);
}

bool jrn_commit(Database* db) {
  if (db_flush(db) != 0) return false;
  if (idx_flush(db->index) != 1) return false;
  std::uint8_t count[4];
  zol::put_u32(std::span<std::uint8_t>(count, 4), 0, static_cast<std::uint32_t>(db->record_count));
  if (!jrn_data_write(db, count, sizeof count, 58)) return false;
  if (fdatasync(db->data_file) != 0) return false;
  return fdatasync(db->index->tree->file->handle) == 0;
}
