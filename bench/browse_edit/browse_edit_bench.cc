// Times dbbrowse's key order on a database of N records (default a
// million) keyed by a whole number: opening (one walk of the index), a save
// that moves a record from the first place to the last (binary search,
// shifted places, commit) and back, and opening again, which is what a
// rebuild of the order after each change would cost.
//
//   browse_edit_bench DIRECTORY [N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/db.h"
#include "dbbrowse/browse.h"
#include "forms/form.h"
#include "forms/form_build.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage: browse_edit_bench DIRECTORY [N]\n");
    return 1;
  }
  const std::string dir = argv[1];
  const int n = argc > 2 ? std::atoi(argv[2]) : 1000000;
  Form f{};
  form_build_init(&f, "Bench", 40, 5);
  form_build_field(&f, "NUMBER", FT_LONG, 9, 2, 1);
  form_build_field(&f, "NAME", FT_STRING, 20, 2, 2);
  if (form_save(&f, (dir + "/BENCH.CFO").c_str()) != 0) return 1;
  Database db{};
  const char* const key[] = {"NUMBER", nullptr};
  if (db_create(&db, &f, (dir + "/bench").c_str(), 0, key) != 0) return 1;
  for (int i = 0; i < n; ++i) {
    FieldValue v = fv_long(2 * i);
    form_set_value(&f, 1, &v);
    if (db_append(&db) != 0) return 1;
  }
  if (db_close(&db) != 0) return 1;
  form_free(&f);

  static Browser b;
  std::string error;
  auto t = std::chrono::steady_clock::now();
  if (brw_open(&b, dir + "/bench", "", false, &error) != 0) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("open, key order of %d records: %.1f ms\n", n, ms_since(t));
  // The first change of a tree opened for writing checks the whole tree first.
  for (int value : {2 * n + 1, -1, 2 * n + 3, 5}) {
    brw_go(&b, value < 0 ? brw_count(&b) - 1 : 0);
    FieldValue v = fv_long(value);
    form_set_value(&b.form, 1, &v);
    t = std::chrono::steady_clock::now();
    const int r = brw_save(&b);
    std::printf("save moving a record to place %d: %.1f ms (result %d)\n", b.place, ms_since(t), r);
  }
  brw_close(&b);
  t = std::chrono::steady_clock::now();
  if (brw_open(&b, dir + "/bench", "", false, &error) != 0) return 1;
  std::printf("open again (a rebuild of the order): %.1f ms\n", ms_since(t));
  brw_close(&b);
  return 0;
}
