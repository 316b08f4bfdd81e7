// Writes the example form CUSTOMER.CFO that matches customers.dbf (made by
// make_example.py): one form field per usable dBASE field, same names, each
// with a label. The memo field NOTES has no form field.
//
//   make_example_form OUTPUT.CFO
#include <cstdio>

#include "forms/form.h"
#include "forms/form_build.h"

namespace {

void label(Form* f, const char* text, int row) {
  FormField* l = form_build_field(f, "", FT_TEXT, 12, 2, row);
  form_build_list(l, text);
  l->flags = FF_DISPLAY_ONLY;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("Usage: make_example_form OUTPUT.CFO\n");
    return 1;
  }
  Form f{};
  form_build_init(&f, "Customer", 46, 9);
  label(&f, "Customer no.", 1);
  form_build_field(&f, "CUSTNO", FT_LONG, 6, 16, 1);
  label(&f, "Name", 2);
  form_build_field(&f, "NAME", FT_STRING, 24, 16, 2);
  label(&f, "City", 3);
  form_build_field(&f, "CITY", FT_STRING, 16, 16, 3);
  label(&f, "Balance", 4);
  FormField* balance = form_build_field(&f, "BALANCE", FT_DOUBLE, 10, 16, 4);
  balance->decimals = 2;
  label(&f, "Customer since", 5);
  form_build_field(&f, "SINCE", FT_DATE, 8, 16, 5)->style = DATE_DMY;
  label(&f, "Active", 6);
  form_build_field(&f, "ACTIVE", FT_FLAG, 5, 16, 6)->style = FLAG_TRUE_FALSE;
  const int rc = form_save(&f, argv[1]);
  form_free(&f);
  if (rc != 0) {
    std::printf("Can't write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
