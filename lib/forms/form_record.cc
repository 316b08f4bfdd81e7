// Form values and records: storing a value into a field (through the form's
// validation callback), reading it back, the text of a choice, and packing
// all values into a record and back.
//
// Record layout: the values of every field that is not FF_DISPLAY_ONLY, in
// field order, without separators or padding; little-endian.
//   type        bytes     content
//   FT_LONG     4         signed 32-bit
//   FT_DOUBLE   8         IEEE 754 double
//   FT_STRING   length    the first `length` bytes of the field's buffer
//   FT_DATE     2         day number
//   FT_FLAG     1         0 or 1
//   FT_CHOICE   1         1-based option number
//   FT_TEXT     0         nothing
//
// A string slot is the current text, then (when shorter than the field) its
// NUL, then whatever the buffer held beyond it: storing a text copies it and
// its NUL over the start of the buffer and leaves the rest alone. Readers
// take the text up to the first NUL of the slot, or all `length` bytes.
#include <cstring>

#include "base/bytes.h"
#include "forms/form_internal.h"

namespace {

// Inner steps.
FormField* value_field(const Form* form, int field);
int record_bytes(const FormField* f);
int store_value(Form* form, int field, FormField* f, const FieldValue* value);
void store_slot(Form* form, int field, FormField* f, std::span<const std::uint8_t> slot);
int unpack(Form* form, const std::uint8_t* rec, bool checked);

// The field behind a 1-based number, or null when the form is FORM_EMPTY, the
// number is out of range or the field has no value (FF_DISPLAY_ONLY).
FormField* value_field(const Form* form, int field) {
  if (form == nullptr || form->state == FORM_EMPTY) return nullptr;
  if (field < 1 || field > form->field_count || field > FORM_MAX_FIELDS) return nullptr;
  FormField* f = form->fields[field - 1];
  if (f == nullptr || (f->flags & FF_DISPLAY_ONLY)) return nullptr;
  return f;
}

// Bytes of the field's record slot, or -1 for an invalid type.
int record_bytes(const FormField* f) {
  switch (f->type) {
    case FT_LONG:
      return 4;
    case FT_DOUBLE:
      return 8;
    case FT_STRING:
      return f->length;
    case FT_DATE:
      return 2;
    case FT_FLAG:
    case FT_CHOICE:
      return 1;
    case FT_TEXT:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

int form_set_value(Form* form, int field, const FieldValue* value) {
  FormField* f = value_field(form, field);
  if (f == nullptr || value == nullptr) return 1;
  if (!field_check(value, f)) return 1;
  if (FormValidateFn validate = form->on_validate; validate != nullptr) {
    // The slot stays empty during the call, so values the callback stores
    // itself are not validated again.
    form->on_validate = nullptr;
    const int accepted = validate(form, field, value);
    form->on_validate = validate;
    if (accepted == 0) return 1;
    // The callback may have changed the form; look the field up again.
    f = value_field(form, field);
    if (f == nullptr) return 1;
  }
  return store_value(form, field, f, value);
}

namespace {

// Stores value into field f (number field of form) and redraws a shown
// field: 0, or 1 for a field without a value.
int store_value(Form* form, int field, FormField* f, const FieldValue* value) {
  switch (f->type) {
    case FT_LONG:
      f->value.lval = value->lval;
      break;
    case FT_DOUBLE:
      f->value.dval = value->dval;
      break;
    case FT_STRING:
      std::memmove(f->value.text, value->text, std::strlen(value->text) + 1);
      break;
    case FT_DATE:
      f->value.date = value->date;
      f->date_code[2] = 0;
      break;
    case FT_FLAG:
      f->value.flag = value->flag;
      break;
    case FT_CHOICE:
      f->value.choice = value->choice;
      break;
    default:
      return 1;  // FT_TEXT has no value; other types are invalid
  }
  if (form->state == FORM_SHOWN) form_draw_field(form, field - 1);
  return 0;
}

}  // namespace

int form_get_value(const Form* form, int field, FieldValue* value) {
  const FormField* f = value_field(form, field);
  if (f == nullptr || value == nullptr) return 1;
  switch (f->type) {
    case FT_LONG:
      value->lval = f->value.lval;
      break;
    case FT_DOUBLE:
      value->dval = f->value.dval;
      break;
    case FT_STRING: {
      if (value->text == nullptr) return 1;
      const std::size_t n = strnlen(f->value.text, f->length);
      std::memcpy(value->text, f->value.text, n);
      value->text[n] = '\0';
      break;
    }
    case FT_DATE:
      value->date = f->value.date;
      break;
    case FT_FLAG:
      value->flag = f->value.flag;
      break;
    case FT_CHOICE:
      value->choice = f->value.choice;
      break;
    case FT_TEXT:
      break;
    default:
      return 1;
  }
  return 0;
}

int form_get_value_by_name(const Form* form, const char* name, FieldValue* value) {
  const int field = form_find_field(form, name);
  if (field == 0) return 1;
  return form_get_value(form, field, value);
}

int form_choice_text(const Form* form, int field, char* buf, std::size_t size) {
  if (form == nullptr || form->state == FORM_EMPTY || buf == nullptr || size == 0) return 1;
  if (field < 1 || field > form->field_count || field > FORM_MAX_FIELDS) return 1;
  const FormField* f = form->fields[field - 1];
  if (f == nullptr || f->type != FT_CHOICE) return 1;
  const char* item = choice_item(f->value.choice - 1, '|', f->list);
  const std::size_t n = strnlen(item, size - 1);
  std::memcpy(buf, item, n);
  buf[n] = '\0';
  return 0;
}

int form_record_size(const Form* form) {
  if (form == nullptr || form->state == FORM_EMPTY) return -1;
  int size = 0;
  for (int i = 0; i < form->field_count && i < FORM_MAX_FIELDS; ++i) {
    const FormField* f = form->fields[i];
    if (f == nullptr) return -1;
    if (f->flags & FF_DISPLAY_ONLY) continue;
    const int n = record_bytes(f);
    if (n < 0) return -1;
    size += n;
  }
  return size;
}

int form_to_record(const Form* form, std::uint8_t* rec) {
  if (form == nullptr || form->state == FORM_EMPTY || rec == nullptr) return 1;
  std::size_t at = 0;
  for (int i = 0; i < form->field_count && i < FORM_MAX_FIELDS; ++i) {
    const FormField* f = form->fields[i];
    if (f == nullptr) return 1;
    if (f->flags & FF_DISPLAY_ONLY) continue;
    const int n = record_bytes(f);
    if (n < 0) return 1;
    std::span<std::uint8_t> slot(rec + at, static_cast<std::size_t>(n));
    switch (f->type) {
      case FT_LONG:
        zol::put_i32(slot, 0, f->value.lval);
        break;
      case FT_DOUBLE:
        zol::put_f64(slot, 0, f->value.dval);
        break;
      case FT_STRING:
        std::memcpy(slot.data(), f->value.text, slot.size());
        break;
      case FT_DATE:
        zol::put_u16(slot, 0, f->value.date);
        break;
      case FT_FLAG:
        slot[0] = f->value.flag;
        break;
      case FT_CHOICE:
        slot[0] = f->value.choice;
        break;
      default:
        break;  // FT_TEXT: nothing
    }
    at += slot.size();
  }
  return 0;
}

int form_from_record(Form* form, const std::uint8_t* rec) { return unpack(form, rec, true); }

int form_from_record_unchecked(Form* form, const std::uint8_t* rec) { return unpack(form, rec, false); }

namespace {

// Stores the value in slot, as the record holds it, into field f (number
// field of form), as store_value does: a text and its NUL over the start of
// the field's buffer (the text ends at the slot's first NUL, or fills it).
void store_slot(Form* form, int field, FormField* f, std::span<const std::uint8_t> slot) {
  switch (f->type) {
    case FT_LONG:
      f->value.lval = zol::get_i32(slot, 0);
      break;
    case FT_DOUBLE:
      f->value.dval = zol::get_f64(slot, 0);
      break;
    case FT_STRING: {
      if (f->value.text == nullptr) return;
      const void* nul = std::memchr(slot.data(), 0, slot.size());
      const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - slot.data())
                                : slot.size();
      std::memcpy(f->value.text, slot.data(), n);
      f->value.text[n] = '\0';
      break;
    }
    case FT_DATE:
      f->value.date = zol::get_u16(slot, 0);
      f->date_code[2] = 0;
      break;
    case FT_FLAG:
      f->value.flag = slot[0];
      break;
    default:
      f->value.choice = slot[0];  // FT_CHOICE
      break;
  }
  if (form->state == FORM_SHOWN) form_draw_field(form, field - 1);
}

// Each stored field's value from rec: through form_set_value when checked,
// else stored as it is.
int unpack(Form* form, const std::uint8_t* rec, bool checked) {
  if (form == nullptr || form->state == FORM_EMPTY || rec == nullptr) return 1;
  std::size_t at = 0;
  char text[256];
  for (int i = 0; i < form->field_count && i < FORM_MAX_FIELDS; ++i) {
    FormField* f = form->fields[i];
    if (f == nullptr) return 1;
    if (f->flags & FF_DISPLAY_ONLY) continue;
    const int n = record_bytes(f);
    if (n < 0) return 1;
    if (f->type == FT_TEXT) continue;
    std::span<const std::uint8_t> slot(rec + at, static_cast<std::size_t>(n));
    at += slot.size();
    if (!checked) {
      store_slot(form, i + 1, f, slot);
      continue;
    }
    FieldValue v{};
    switch (f->type) {
      case FT_LONG:
        v.lval = zol::get_i32(slot, 0);
        break;
      case FT_DOUBLE:
        v.dval = zol::get_f64(slot, 0);
        break;
      case FT_STRING:
        std::memcpy(text, slot.data(), slot.size());
        text[slot.size()] = '\0';
        v.text = text;
        break;
      case FT_DATE:
        v.date = zol::get_u16(slot, 0);
        break;
      case FT_FLAG:
        v.flag = slot[0];
        break;
      default:
        v.choice = slot[0];
        break;  // FT_CHOICE
    }
    // A refused value leaves the field as it was; unpacking goes on.
    form_set_value(form, i + 1, &v);
  }
  return 0;
}

}  // namespace
