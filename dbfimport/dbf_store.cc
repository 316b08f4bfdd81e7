// dBASE value to form field value, by the form field's type (rules in
// dbf_store.h).
#include "dbfimport/dbf_store.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Makes the value a form field can take from a converted table value, and keeps the form's
// starting values so that a field can be reset. dbf_store_value switches on the form field's type
// and then on the value's own type; pairs without a meaning return 0. dbf_initial_save must run
// before the first record changes the form, since dbf_initial_restore gives back what it saw.
int choice_by_text(const char* text, const FormField& ff);
void cut_trailing_blanks(char* text, std::size_t length);
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// 1-based option of ff whose text equals text (trailing blanks dropped,
// letter case ignored), or 0.
int choice_by_text(const char* text, const FormField& ff) {
  if (!ff.list) return 0;
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  int option = 1;
  const char* p = ff.list;
  for (;;) {
    // The options are separated by '|' and the last has none after it. With the list Red|Green,
    // the text "green  " is compared as five characters and gives option 2.
    const char* end = std::strchr(p, '|');
    const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    if (len == n) {
      std::size_t i = 0;
      while (i < n && upper(p[i]) == upper(text[i])) ++i;
      if (i == n) return option;
    }
    // The option number is stored in one byte, so the search stops at 255.
    if (!end || option == 255) return 0;
    p = end + 1;
    ++option;
  }
}

// Cuts text to length when everything past length is blanks; otherwise
// leaves it as it is (too long texts are then refused by the form).
void cut_trailing_blanks(char* text, std::size_t length) {
  const std::size_t n = std::strlen(text);
  if (n <= length) return;
  for (std::size_t i = length; i < n; ++i)
    if (text[i] != ' ') return;
  text[length] = 0;
}

// The limits are tested before lround, so its result always fits 32 bits. Halves go away from
// zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_to_long(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(std::lround(d));
}

}  // namespace

int dbf_store_value(DbfValue* v, const FormField& ff, FieldValue* out) {
  // Static, because out->text still points at them after the return.
  static char kTrue[] = "T", kFalse[] = "F";
  switch (ff.type) {
    case FT_LONG: {
      double d;
      if (v->type == DBF_FT_DOUBLE) d = v->d;
      else if (v->type == DBF_FT_LONG || v->type == DBF_FT_STRING)
        d = dbf_parse_double(v->text, std::strlen(v->text));
      else return 0;
      // The clamped result no longer shows an overflow, so d is kept for the range test:
      // 3000000000 stores 2147483647 and returns DBF_STORE_TOO_LARGE. Text is read up to its first
      // non-digit, so 12.7 in a text field gives 12, while a double gives 13.
      if (v->type == DBF_FT_DOUBLE) out->lval = round_to_long(d);
      else out->lval = dbf_parse_long(v->text, std::strlen(v->text));
      // Rounded as round_to_long rounds: halves away from zero.
      return d > -2147483648.5 && d < 2147483647.5 ? 1 : DBF_STORE_TOO_LARGE;
    }
    case FT_DOUBLE:
      if (v->type == DBF_FT_DOUBLE) out->dval = v->d;
      else if (v->type == DBF_FT_LONG || v->type == DBF_FT_STRING)
        out->dval = dbf_parse_double(v->text, std::strlen(v->text));
      else return 0;
      return 1;
    case FT_STRING:
      if (v->type == DBF_FT_FLAG) {
        out->text = v->flag ? kTrue : kFalse;
      } else {
        // Shortens the text inside v itself, which out->text then points to.
        cut_trailing_blanks(v->text, ff.length);
        out->text = v->text;
      }
      return 1;
    case FT_DATE:
      if (v->type != DBF_FT_DATE) return 0;
      out->date = v->day >= 0 ? static_cast<std::uint16_t>(v->day) : date_parse(v->text, DATE_DMY);
      return 1;
    case FT_FLAG:
      if (v->type != DBF_FT_FLAG) return 0;
      out->flag = v->flag;
      return 1;
    case FT_CHOICE: {
      int option = 0;
      if (v->type == DBF_FT_LONG && v->l >= 1 && v->l <= 255) option = v->l;
      else if (v->type == DBF_FT_STRING) option = choice_by_text(v->text, ff);
      if (option == 0) return 0;
      out->choice = static_cast<std::uint8_t>(option);
      return 1;
    }
    default:
      return 0;
  }
}

void dbf_initial_save(const Form& form, DbfInitialValues* out) {
  out->values.assign(static_cast<std::size_t>(form.field_count), FieldValue{});
  out->texts.assign(static_cast<std::size_t>(form.field_count), std::string());
  for (int i = 0; i < form.field_count; ++i) {
    const FormField* f = form.fields[i];
    if (!f) continue;
    out->values[i] = f->value;
    // Copying the value of a string field copies only its pointer, so the characters are saved
    // separately, including those after the NUL. The buffer must therefore hold length + 1 bytes.
    if (f->type == FT_STRING && f->value.text)
      out->texts[i].assign(f->value.text, std::size_t{f->length} + 1);
  }
}

void dbf_initial_restore(Form* form, const DbfInitialValues& saved, int field) {
  if (field < 1 || field > form->field_count ||
      static_cast<std::size_t>(field) > saved.values.size())
    return;
  FormField* f = form->fields[field - 1];
  if (!f || (f->flags & FF_DISPLAY_ONLY)) return;
  if (f->type == FT_STRING) {
    const std::string& t = saved.texts[field - 1];
    // A field that had no buffer when saved has an empty text here and fails the size test, so
    // nothing is copied. Otherwise the bytes go into the form's present buffer and its pointer
    // stays as it is.
    if (f->value.text && t.size() == std::size_t{f->length} + 1)
      std::memcpy(f->value.text, t.data(), t.size());
  } else {
    f->value = saved.values[field - 1];
  }
}
