// The appender: records handed to it come out in the data and index files
// byte for byte as db_append of each record in turn makes them, over many
// batches, with records that could not be packed and with keys a unique
// database refuses, and the refusals are counted the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/index.h"
#include "dbfimport/dbf_append.h"
#include "forms/form_build.h"
#include "support/scratch.h"

namespace {

using zol_test::slurp_bytes;

struct Record {
  std::string name, city;
  std::int32_t num;
  bool packed;
};

// Builds base.cdb / base.cix from the records, each appended with db_append
// (through == false) or handed to the appender; returns the refusals.
std::int32_t build(const std::string& base, const std::vector<Record>& records, int unique, bool through) {
  Form f{};
  form_build_init(&f, "Append", 70, 22);
  form_build_field(&f, "NAME", FT_STRING, 30, 2, 1);
  form_build_field(&f, "CITY", FT_STRING, 20, 2, 2);
  form_build_field(&f, "NUM", FT_LONG, 8, 2, 3);
  const char* keys[] = {"CITY", "NAME^", nullptr};
  Database db{};
  EXPECT_EQ(db_create(&db, &f, base.c_str(), unique, keys), 0);
  std::int32_t refused = 0;
  // Keys are built from a copy of the key definition while the appender's
  // thread works on the database, as the import does.
  const DbKeyDef key_def = db.key;
  DbfAppender* a = through ? dbf_append_start(&db) : nullptr;
  EXPECT_TRUE(!through || a);
  std::vector<std::uint8_t> bytes(db.record_length);
  for (const Record& r : records) {
    std::string name = r.name, city = r.city;
    FieldValue v;
    v.text = name.data();
    form_set_value(&f, 1, &v);
    v.text = city.data();
    form_set_value(&f, 2, &v);
    v.lval = r.num;
    form_set_value(&f, 3, &v);
    if (!through) {
      if (r.packed) {
        if (db_append(&db) != 0) ++refused;
      } else {
        // What db_append does when the record cannot be packed.
        std::uint8_t key[DB_KEY_MAX];
        const int n = db_build_key(&db.key, &f, key);
        if (db_append_bytes(&db, key, n, nullptr) != 0) ++refused;
      }
      continue;
    }
    std::uint8_t key[DB_KEY_MAX];
    const int n = db_build_key(&key_def, &f, key);
    EXPECT_EQ(form_to_record(&f, bytes.data()), 0);
    dbf_append_push(a, key, n, r.packed ? bytes.data() : nullptr);
  }
  if (a) refused += dbf_append_finish(a);
  EXPECT_EQ(db_close(&db), 0);
  form_free(&f);
  return refused;
}

}  // namespace

TEST(DbfAppend, FilesAsAppendingEachRecordMakesThem) {
  std::mt19937 rng(31);
  std::vector<Record> records;
  const char* cities[] = {"Aberdeen", "Bergen", "Cork", "Dover", "Essen"};
  for (int i = 0; i < 12000; ++i) {
    Record r;
    r.city = cities[rng() % 5];
    r.name = "N" + std::to_string(rng() % 3000);  // repeats: duplicate keys
    r.num = static_cast<std::int32_t>(i);
    r.packed = rng() % 500 != 0;
    records.push_back(r);
  }
  for (int unique : {0, 2}) {
    SCOPED_TRACE(unique);
    const zol_test::ScratchDir dir("append");
    const std::string one = dir.file("append_each");
    const std::string two = dir.file("append_thread");
    const std::int32_t each = build(one, records, unique, false);
    const std::int32_t threaded = build(two, records, unique, true);
    EXPECT_EQ(threaded, each);
    EXPECT_GT(each, 0);
    EXPECT_EQ(slurp_bytes(two + ".cdb"), slurp_bytes(one + ".cdb"));
    EXPECT_EQ(slurp_bytes(two + ".cix"), slurp_bytes(one + ".cix"));
    EXPECT_GT(slurp_bytes(one + ".cix").size(), 192u + 1024u * 50);
  }
}
