// The import's cache size: the largest key of the chosen fields equals the
// key db_build_key makes from values that fill every field, and the buffer
// count grows with the table between its bounds, with room for every leaf
// entry while it is below the upper bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "dbfimport/dbf_cache.h"
#include "forms/form_build.h"
#include "support/scratch.h"

namespace {

struct KeyForm {
  Form f{};
  KeyForm() {
    form_build_init(&f, "Keys", 70, 22);
    form_build_field(&f, "NAME", FT_STRING, 30, 2, 1);
    form_build_field(&f, "CITY", FT_STRING, 20, 2, 2);
    form_build_field(&f, "NUM", FT_LONG, 8, 2, 3);
    form_build_field(&f, "AMOUNT", FT_DOUBLE, 12, 2, 4);
    form_build_field(&f, "BORN", FT_DATE, 8, 2, 5);
    form_build_field(&f, "ACTIVE", FT_FLAG, 1, 2, 6);
    // Every text filled to its full length: the longest key.
    for (int i : {1, 2}) {
      std::string full(f.fields[i - 1]->length, 'W');
      FieldValue v;
      v.text = full.data();
      EXPECT_EQ(form_set_value(&f, i, &v), 0);
    }
  }
  ~KeyForm() { form_free(&f); }
};

}  // namespace

TEST(DbfCache, KeySizeIsTheLongestKeyBuilt) {
  const std::vector<std::vector<const char*>> lists = {
      {"NAME"}, {"city", "NAME"}, {"NUM^", "BORN"}, {"AMOUNT", "ACTIVE", "NAME^"},
      {"CITY", "NUM", "AMOUNT", "BORN", "ACTIVE"},
  };
  for (std::vector<const char*> names : lists) {
    KeyForm form;
    SCOPED_TRACE(names[0]);
    names.push_back(nullptr);
    Database db{};
    const zol_test::ScratchDir dir("keysize");
    ASSERT_EQ(db_create(&db, &form.f, dir.file("keysize").c_str(), 0, names.data()), 0);
    std::uint8_t key[DB_KEY_MAX];
    const int built = db_build_key(&db.key, &form.f, key);
    EXPECT_EQ(dbf_key_size_max(&form.f, names.data()), built);
    EXPECT_EQ(db_close(&db), 0);
  }
  KeyForm form;
  const char* unknown[] = {"NAME", "NOSUCH", nullptr};
  const char* name_only[] = {"NAME", nullptr};
  EXPECT_EQ(dbf_key_size_max(&form.f, unknown), dbf_key_size_max(&form.f, name_only));
}

TEST(DbfCache, BuffersGrowWithTheTableWithinTheMachinesMemory) {
  constexpr std::int64_t GiB = std::int64_t{1} << 30;
  // A quarter of the memory, in buffers of DBF_BUFFER_BYTES; bounded both ways.
  EXPECT_EQ(dbf_cache_ceiling(2 * GiB), 2 * GiB / 4 / DBF_BUFFER_BYTES);
  EXPECT_EQ(dbf_cache_ceiling(0), DBF_CACHE_MIN);
  EXPECT_EQ(dbf_cache_ceiling(16 * 1024 * 1024), DBF_CACHE_MIN);
  EXPECT_EQ(dbf_cache_ceiling(1024 * GiB), DBF_CACHE_MAX);
  const int key_sizes[] = {5, 54, 200};
  for (std::int64_t memory : {2 * GiB, 24 * GiB}) {
    const int ceiling = dbf_cache_ceiling(memory);
    for (int key : key_sizes) {
      SCOPED_TRACE(std::to_string(key) + " " + std::to_string(memory));
      EXPECT_EQ(dbf_cache_buffers(0, key, memory), DBF_CACHE_MIN);
      EXPECT_EQ(dbf_cache_buffers(-5, key, memory), DBF_CACHE_MIN);
      EXPECT_EQ(dbf_cache_buffers(2000000000, key, memory), ceiling);
      int last = 0;
      for (std::int64_t records = 1000; records <= 16000000; records *= 2) {
        const int n = dbf_cache_buffers(records, key, memory);
        EXPECT_GE(n, last) << records;
        EXPECT_GE(n, DBF_CACHE_MIN);
        EXPECT_LE(n, ceiling);
        if (n < ceiling) {
          EXPECT_GE(static_cast<std::int64_t>(n) * 1024, records * (8 + key)) << records;
        }
        last = n;
      }
    }
  }
  // Ten million records keyed on a 20- and a 30-character text: the whole
  // tree on a machine of 24 GiB, half a GiB of buffers on one of 2 GiB.
  EXPECT_GT(dbf_cache_buffers(10000000, 54, 24 * GiB), 900000);
  EXPECT_EQ(dbf_cache_buffers(10000000, 54, 2 * GiB), dbf_cache_ceiling(2 * GiB));
  EXPECT_GT(dbf_machine_memory(), 0);
}
