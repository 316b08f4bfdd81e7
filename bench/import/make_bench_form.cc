// Writes BENCH.CFO, the form of the import benchmark's table (fields of the
// same names, types and widths as bench.dbf made by make_table.py).
//
//   make_bench_form OUTPUT.CFO
#include <cstdio>

#include "forms/form.h"
#include "forms/form_build.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage: make_bench_form OUTPUT.CFO\n");
    return 1;
  }
  Form f{};
  form_build_init(&f, "Benchmark", 76, 10);
  form_build_field(&f, "ID", FT_LONG, 8, 2, 1);
  form_build_field(&f, "NAME", FT_STRING, 30, 2, 2);
  form_build_field(&f, "CITY", FT_STRING, 20, 2, 3);
  form_build_field(&f, "AMOUNT", FT_DOUBLE, 12, 2, 4)->decimals = 2;
  form_build_field(&f, "BORN", FT_DATE, 8, 2, 5)->style = DATE_DMY;
  form_build_field(&f, "ACTIVE", FT_FLAG, 1, 2, 6)->style = FLAG_TRUE_FALSE;
  form_build_field(&f, "NOTE", FT_STRING, 60, 2, 7);
  const int rc = form_save(&f, argv[1]);
  form_free(&f);
  return rc == 0 ? 0 : 1;
}
