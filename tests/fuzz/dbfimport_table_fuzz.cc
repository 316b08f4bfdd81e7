// Fuzz target: reading a dBASE table from arbitrary bytes and converting
// every record the header promises, into a form of matching fields. Nothing
// may be read past a buffer whatever the header and descriptors say.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dbf/dbf_table.h"
#include "dbfimport/dbf_keys.h"
#include "dbfimport/dbf_record.h"
#include "dbfimport/dbf_store.h"
#include "dbfimport/import.h"
#include "forms/form_build.h"

namespace {

Form* example_form() {
  static Form form{};
  if (form.state == FORM_EMPTY) {
    form_build_init(&form, "F", 60, 12);
    const char* names[] = {"A", "B", "C", "D", "E", "F", "G"};
    const FieldType types[] = {FT_LONG, FT_DOUBLE, FT_STRING, FT_DATE, FT_FLAG, FT_CHOICE, FT_STRING};
    for (int i = 0; i < 7; ++i) {
      FormField* f = form_build_field(&form, names[i], types[i], 10, 1, i + 1);
      if (types[i] == FT_CHOICE) form_build_list(f, "x|y|z");
      if (types[i] == FT_DOUBLE) f->decimals = 2;
    }
  }
  return &form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!f) return 0;
  static DbfTable t;
  long found = 0;
  if (dbf_read_header(f, &t, &found) == DBF_OK) {
    Form* form = example_form();
    import_match_fields(&t, form);
    DbfKeySelection sel;
    dbf_keys_init(&sel, t);
    for (int i = 1; i <= t.listed_count; ++i) dbf_keys_pick(&sel, i);
    static std::uint8_t buf[1 + 65536];
    DbfValue v;
    const std::uint32_t limit = t.record_count < 1000 ? t.record_count : 1000;
    dbf_first_record_sound(f, t);
    for (std::uint32_t r = 0; r < limit && dbf_read_record(f, t, buf) == DBF_RECORD_OK; ++r) {
      for (int i = 0; i < t.listed_count; ++i) {
        const DbfField& d = t.fields[i];
        if (!dbf_convert_field(d, buf + 1, &v)) continue;
        const int ff = 1 + i % 7;  // every dBASE type against every form type
        FieldValue fv;
        if (dbf_store_value(&v, *form->fields[ff - 1], &fv)) form_set_value(form, ff, &fv);
      }
    }
  }
  std::fclose(f);
  return 0;
}
