// A form built in code, shown and edited; the values read afterwards.
// Applications usually load a compiled form instead: form_load(&form, "NAME")
// finds NAME.CFO (made by formc) in $FORMS, the current directory or $PATH.
#include <cstdio>

#include "formedit/formedit.h"
#include "forms/form_build.h"
#include "platform/platform.h"

int main() {
  Form form{};
  form_build_init(&form, "Order", 40, 6);
  form_build_field(&form, "ITEM", FT_STRING, 20, 10, 2);
  form_build_field(&form, "COUNT", FT_LONG, 5, 10, 3);
  FormField* size = form_build_field(&form, "SIZE", FT_CHOICE, 6, 10, 4);
  form_build_list(size, "Small|Medium|Large");

  if (plat_init_auto() != 0) {
    plat_shutdown();
    form_free(&form);
    return 1;
  }
  int result = 0;
  form_show(&form, 20, 8);
  // Enter takes a field's text and moves on; PgUp or PgDn end keeping the
  // values, Esc ends discarding them.
  const bool kept = form_edit(&form, 1, &result) == 0 && !form_edit_discards(result);
  form_hide(&form);
  plat_shutdown();

  if (kept) {
    char item[21];
    FieldValue v{};
    v.text = item;
    form_get_value_by_name(&form, "ITEM", &v);
    FieldValue count{};
    form_get_value_by_name(&form, "COUNT", &count);
    char choice[16];
    form_choice_text(&form, 3, choice, sizeof choice);
    std::printf("%s x %d (%s)\n", item, static_cast<int>(count.lval), choice);
  }
  form_free(&form);
  return kept ? 0 : 1;
}
