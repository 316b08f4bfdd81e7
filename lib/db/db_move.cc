// Moving to a place in key order: the first record at or after a key built
// from the leading key fields of the form's values (db_seek, db_read.h). The
// index's own search (idx_find) positions its cursor on the first entry not
// below the key whether or not an equal one exists; this reads that entry's
// record. Only the leading fields take part in building and comparing the
// key, as for db_find (db_index_find, db_int.h).
//
// Steps:
//   db_seek
#include "db/db.h"
#include "db/db_int.h"
#include "db/db_read.h"
#include "db/index.h"
#include "forms/form.h"

int db_seek(Database* db, int fields) {
  if (!db || !db->open || !db->form || db->form->state == FORM_EMPTY || fields < 0) return 1;
  std::uint8_t key[DB_KEY_MAX];
  DbKeyDef leading = db_key_prefix(&db->key, fields);
  db_build_key(&leading, db->form, key);
  std::int32_t rec = -1;
  const int r = db_index_find(db, key, &leading, &rec);
  if (r == -3) return DB_NONE;
  if (r != 2 && r != 3) return 1;
  return db_read(db, rec);
}
