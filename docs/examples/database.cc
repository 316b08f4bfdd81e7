// A database: created for a form, records appended, closed; opened again,
// read in key order and searched. No screen is needed.
#include <cstdio>

#include "db/db.h"
#include "db/db_read.h"
#include "forms/form_build.h"

namespace {

void set(Form* form, const char* city, const char* name, long balance) {
  FieldValue c = fv_text(city), n = fv_text(name), b = fv_long(balance);
  form_set_value(form, 1, &c);
  form_set_value(form, 2, &n);
  form_set_value(form, 3, &b);
}

void print(const Form* form) {
  char city[13], name[21];
  FieldValue c{}, n{}, b{};
  c.text = city;
  n.text = name;
  form_get_value(form, 1, &c);
  form_get_value(form, 2, &n);
  form_get_value(form, 3, &b);
  std::printf("%s|%s|%d\n", city, name, static_cast<int>(b.lval));
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "guide";  // guide.cdb and guide.cix
  Form form{};
  form_build_init(&form, "Customer", 40, 6);
  form_build_field(&form, "CITY", FT_STRING, 12, 2, 2);
  form_build_field(&form, "NAME", FT_STRING, 20, 2, 3);
  form_build_field(&form, "BALANCE", FT_LONG, 6, 2, 4);

  // Keyed by CITY, then BALANCE descending ('^'); no uniqueness asked (0).
  Database db{};
  const char* const key[] = {"CITY", "BALANCE^", nullptr};
  if (db_create(&db, &form, path, 0, key) != 0) return 1;
  set(&form, "Bonn", "Dieter Thiel", 500);
  db_append(&db);
  set(&form, "Aachen", "Karin Peters", 900);
  db_append(&db);
  set(&form, "Bonn", "Anna Berg", 700);
  db_append(&db);
  if (db_close(&db) != 0) return 1;

  if (db_open(&db, &form, path) != 0) return 1;
  for (int r = db_first(&db); r == 0; r = db_next(&db)) print(&form);  // key order
  set(&form, "Bonn", "", 0);
  if (db_find(&db, 1) == 0) print(&form);  // the first record of Bonn
  db_close(&db);
  form_free(&form);
  return 0;
}
