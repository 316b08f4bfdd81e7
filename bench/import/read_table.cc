// The reading half of an import, timed on its own: reads every record of a
// dBASE table, converts the fields that the form has and stores them in the
// form, as dbfimport does, but builds no database.
//
//   read_table TABLE.dbf FORM
#include <chrono>
#include <cstdio>

#include "dbfimport/dbf_record.h"
#include "dbfimport/dbf_store.h"
#include "dbfimport/import.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("Usage: read_table TABLE.dbf FORM\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(argv[1], "rb");
  static Form form{};
  static DbfTable t;
  if (!f || form_load(&form, argv[2]) != 0 || dbf_read_header(f, &t, nullptr) != DBF_OK) {
    std::printf("Can't read %s with form %s\n", argv[1], argv[2]);
    return 1;
  }
  static char iobuf[1 << 20];
  std::setvbuf(f, iobuf, _IOFBF, sizeof iobuf);
  import_match_fields(&t, &form);
  static std::uint8_t buf[1 + 65536];
  DbfValue v;
  long records = 0;
  for (std::uint32_t r = 0; r < t.record_count && dbf_read_record(f, t, buf) == DBF_RECORD_OK;
       ++r, ++records) {
    for (int i = 0; i < t.listed_count; ++i) {
      const DbfField& d = t.fields[i];
      if (d.form_field == 0 || !dbf_convert_field(d, buf + 1, &v)) continue;
      FieldValue fv;
      if (dbf_store_value(&v, *form.fields[d.form_field - 1], &fv))
        form_set_value(&form, d.form_field, &fv);
    }
  }
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld %.3f\n", records, s);
  form_free(&form);
  std::fclose(f);
  return 0;
}
