// Building forms in code: a FORM_LOADED form made field by field with the
// same allocations as the loaders make, so that form_free releases it and
// form_save_image writes it.
#include "forms/form_build.h"

#include <cstring>
#include <new>

namespace {

// Inner steps.
char* copy_text(const char* s);

// The terminating NUL is copied too, so even an empty string gets a one-byte buffer and null can
// only mean a failed allocation. The caller owns the result and frees it with delete[].
char* copy_text(const char* s) {
  const std::size_t n = std::strlen(s);
  char* c = new (std::nothrow) char[n + 1];
  if (c != nullptr) std::memcpy(c, s, n + 1);
  return c;
}

}  // namespace

int form_build_init(Form* form, const char* title, int width, int height) {
  if (form == nullptr || title == nullptr || std::strlen(title) > 76) return 1;
  // The state is read here, so a new Form must be zero-initialised first. Releasing has to come
  // before the reset below, which overwrites the field pointers and would leak the fields.
  if (form->state != FORM_EMPTY) form_release(form);
  *form = Form{};
  // The NUL is not copied; the zeroed title already supplies it.
  std::memcpy(form->title, title, std::strlen(title));
  form->width = static_cast<std::uint8_t>(width);
  form->height = static_cast<std::uint8_t>(height);
  form->attr = 0x1F;
  form->title_attr = 0x1E;
  form->box_style = BOX_SINGLE;
  form->current_field = 1;
  form->state = FORM_LOADED;
  return 0;
}

FormField* form_build_field(Form* form, const char* name, FieldType type, int length, int col,
                            int row) {
  if (form == nullptr || form->state == FORM_EMPTY || form->field_count >= FORM_MAX_FIELDS) {
    return nullptr;
  }
  if (name == nullptr || std::strlen(name) > 8 || length < 0 || length > 255) return nullptr;
  FormField* f = new (std::nothrow) FormField{};
  if (f == nullptr) return nullptr;
  std::memcpy(f->name, name, std::strlen(name));
  f->type = type;
  f->length = static_cast<std::uint8_t>(length);
  f->col = static_cast<std::uint8_t>(col);
  f->row = static_cast<std::uint8_t>(row);
  f->attr = 0x70;
  if (type == FT_STRING) {
    f->value.text = new (std::nothrow) char[length + 1];
    if (f->value.text == nullptr) {
      delete f;
      return nullptr;
    }
    std::memset(f->value.text, ' ', length);
    f->value.text[length] = '\0';
  } else if (type == FT_CHOICE || type == FT_TEXT) {
    // An empty list is still an allocation, which form_build_list later replaces and form_release
    // deletes.
    f->list = copy_text("");
    if (f->list == nullptr) {
      delete f;
      return nullptr;
    }
  }
  // The field joins the form only once its buffers exist, so a failure above leaves the form
  // unchanged. From here the form owns it, and the caller's pointer lasts until the form is
  // released.
  form->fields[form->field_count++] = f;
  return f;
}

int form_build_list(FormField* field, const char* list) {
  if (field == nullptr || list == nullptr || std::strlen(list) > 255) return 1;
  if (field->type != FT_CHOICE && field->type != FT_TEXT) return 1;
  // Copying before deleting keeps the old list when the allocation fails.
  char* copy = copy_text(list);
  if (copy == nullptr) return 1;
  delete[] field->list;
  field->list = copy;
  if (field->type == FT_CHOICE) {
    // Options are separators plus one: "Small|Medium|Large" has two bars and gives 3, an empty
    // list gives 1. A list of 255 bars would give 256, hence the cap.
    int count = 1;
    for (const char* p = list; *p; ++p) count += *p == '|';
    field->choice_count = static_cast<std::uint8_t>(count > 255 ? 255 : count);
    if (field->value.choice == 0) field->value.choice = 1;
  }
  return 0;
}

int form_build_template(FormField* field, const char* templ) {
  if (field == nullptr || templ == nullptr || field->type != FT_STRING) return 1;
  if (std::strlen(templ) > 255) return 1;
  char* copy = copy_text(templ);
  if (copy == nullptr) return 1;
  delete[] field->templ;
  field->templ = copy;
  field->has_template = 1;
  // Placeholder positions keep their current text. With length 5, "##-##" writes only the '-' at
  // index 2.
  for (std::size_t i = 0; copy[i] != '\0' && i < field->length; ++i) {
    if (std::strchr(" aA!#", copy[i]) == nullptr) {
      field->value.text[i] = copy[i];
      field->has_initial = 1;
    }
  }
  return 0;
}

int form_build_text(FormField* field, const char* text) {
  if (field == nullptr || text == nullptr || field->type != FT_STRING) return 1;
  const std::size_t n = strnlen(text, field->length);
  // This also blanks literals placed by form_build_template, so set the text before the template
  // if both are used.
  std::memset(field->value.text, ' ', field->length);
  std::memcpy(field->value.text, text, n);
  field->has_initial = 1;
  // Makes write_initial keep the text on saving even if it is all blanks.
  field->file_has_initial = 1;
  return 0;
}

FieldValue fv_long(std::int32_t v) {
  FieldValue fv{};
  fv.lval = v;
  return fv;
}
FieldValue fv_double(double v) {
  FieldValue fv{};
  fv.dval = v;
  return fv;
}
// The pointer is borrowed, so the text must outlive every use of the returned value.
FieldValue fv_text(const char* text) {
  FieldValue fv{};
  fv.text = const_cast<char*>(text);  // stores only read it
  return fv;
}
// The number is stored unchanged; a relative code such as 0xFFFE for TODAY is not resolved here.
FieldValue fv_date(std::uint16_t day) {
  FieldValue fv{};
  fv.date = day;
  return fv;
}
FieldValue fv_flag(std::uint8_t flag) {
  FieldValue fv{};
  fv.flag = flag;
  return fv;
}
FieldValue fv_choice(std::uint8_t choice) {
  FieldValue fv{};
  fv.choice = choice;
  return fv;
}
