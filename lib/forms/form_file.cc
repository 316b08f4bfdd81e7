// The form object file (".CFO"): decoding an image into a Form, encoding a
// Form back into an image, and releasing a form. This file owns the format.
//
// All numbers are little-endian; nothing is read or written by laying a
// struct over bytes.
//
//   +-----------+---------------+---------+---------+-----+---------+
//   | signature | form header   | field 1 | tail 1  | ... | tail n  |
//   | 59 bytes  | 92 bytes      | 48      | 0..511  |     |         |
//   +-----------+---------------+---------+---------+-----+---------+
//
// Signature (offset 0, 59 bytes): "ZOL Form Object File V3.2, (c) Copyright
// Quormantis, 1991", 0x0A, 0x1A. Only byte 0 'Z', byte 22 '0' + high nibble
// of LIB_VERSION ('3'), byte 24 '0' + low nibble ('2') and byte 41 'Q' are
// compared.
//
// Form header (offset 59, 92 bytes):
//   off  size  field          meaning
//     0     2  field_count    number of field entries, at most 128
//     2     1  attr           frame and interior colour
//     3     1  reserved
//     4    77  title          NUL-terminated (bytes after the NUL: not significant)
//    81     1  x              0 in files; set when shown
//    82     1  y              0 in files; set when shown
//    83     1  height         rows, frame included
//    84     1  width          columns, frame included
//    85     1  box_style
//    86     1  title_attr
//    87     1  current_field  1-based field where editing starts
//    88     1  state          0 in files; ignored by the reader
//    89     1  reserved
//    90     1  options        bit 0 view only, bit 1 exit keys off
//    91     1  reserved
//
// Field record (48 bytes each, from offset 151, each followed by its tail):
//   off  size  field          meaning
//     0     9  name           NUL-terminated, up to 8 chars; empty = unnamed
//     9     1  type           FT_LONG .. FT_TEXT (1..7)
//    10     1  length         width; FT_STRING capacity
//    11     1  decimals       FT_DOUBLE
//    12     1  style          date or flag style
//    13     1  col            1-based inside the frame
//    14     1  row            1-based inside the frame
//    15     1  has_min
//    16     1  has_max
//    17     1  has_initial    FT_STRING: initial text in the tail
//    18     1  has_template   FT_STRING: template in the tail
//    19     1  reserved
//    20    16  min, max       FT_LONG: i32 at 20, i32 at 24
//                             FT_DOUBLE: f64 at 20, f64 at 28
//                             FT_DATE: u16 at 20, u16 at 22
//    36     1  attr
//    37     1  edit_attr      0 keeps attr
//    38     2  flags          FF_* bits
//    40     8  value          FT_LONG i32; FT_DOUBLE f64; FT_DATE u16;
//                             FT_FLAG byte; FT_CHOICE option byte at 40,
//                             choice_count at 41; others not significant
//
// FT_DATE min, max and value may hold 0xFFFD/0xFFFE/0xFFFF for YESTERDAY,
// TODAY, TOMORROW; they are replaced by day numbers at load time (min and
// max only when has_min / has_max).
//
// Tail, in this order:
//   FT_STRING, has_initial:   `length` bytes of initial text
//   FT_STRING, has_template:  u8 m, then m template characters
//   FT_CHOICE, FT_TEXT:       u8 m, then m characters (options joined by '|',
//                             or the text)
//
// The template's literal characters (all but " aA!#") are copied into the
// text at their positions below `length`, each setting has_initial.
//
// The decoder reads through a bounds-checked reader: an image that ends
// early, more than 128 fields, a type outside 1..7 or a value that fails its
// own check make the load fail, release what was allocated and leave the
// form FORM_EMPTY. A title or name without its NUL is cut at its width.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/bytes.h"
#include "forms/form_internal.h"

namespace {

// Inner steps.
bool signature_ok(std::span<const std::uint8_t> sig);
void decode_header(std::span<const std::uint8_t> h, Form* form);
void decode_record(std::span<const std::uint8_t> r, FormField* f);
int decode_tail(zol::ByteReader* rd, FormField* f, FormImageKind kind);
char* read_counted_text(zol::ByteReader* rd);
void resolve_dates(FormField* f);
void apply_template(FormField* f);
bool write_initial(const FormField* f);
void encode_header(const Form* form, std::span<std::uint8_t> h);
void encode_record(const FormField* f, std::span<std::uint8_t> r);
void release_field(FormField* f);

constexpr const char kSignature[] =
    "ZOL Form Object File V3.2, (c) Copyright Quormantis, 1991\n\x1A";
static_assert(sizeof kSignature - 1 == kFormSignatureSize);

bool signature_ok(std::span<const std::uint8_t> sig) {
  return sig[0] == 'Z' && sig[22] == '0' + (LIB_VERSION >> 4) &&
         sig[24] == '0' + (LIB_VERSION & 0x0F) && sig[41] == 'Q';
}

// Copies a fixed-width text; one without its NUL is cut at width - 1.
void copy_text(char* dst, std::span<const std::uint8_t> src) {
  const std::size_t n = strnlen(reinterpret_cast<const char*>(src.data()), src.size() - 1);
  std::memcpy(dst, src.data(), n);
  std::memset(dst + n, '\0', src.size() - n);
}

void decode_header(std::span<const std::uint8_t> h, Form* form) {
  form->field_count = zol::get_u16(h, 0);
  form->attr = h[2];
  form->reserved1 = h[3];
  copy_text(form->title, h.subspan(4, 77));
  form->x = h[81];
  form->y = h[82];
  form->height = h[83];
  form->width = h[84];
  form->box_style = h[85];
  form->title_attr = h[86];
  form->current_field = h[87];
  // h[88], the stored state, is not used.
  form->reserved2 = h[89];
  form->options = h[90];
  form->reserved3 = h[91];
}

void decode_record(std::span<const std::uint8_t> r, FormField* f) {
  copy_text(f->name, r.subspan(0, 9));
  f->type = r[9];
  f->length = r[10];
  f->decimals = r[11];
  f->style = r[12];
  f->col = r[13];
  f->row = r[14];
  f->has_min = r[15];
  f->has_max = r[16];
  f->has_initial = r[17];
  f->file_has_initial = r[17];
  f->has_template = r[18];
  f->reserved = r[19];
  f->attr = r[36];
  f->edit_attr = r[37];
  f->flags = zol::get_u16(r, 38);
  switch (f->type) {
    case FT_LONG:
      f->min.lval = zol::get_i32(r, 20);
      f->max.lval = zol::get_i32(r, 24);
      f->value.lval = zol::get_i32(r, 40);
      break;
    case FT_DOUBLE:
      f->min.dval = zol::get_f64(r, 20);
      f->max.dval = zol::get_f64(r, 28);
      f->value.dval = zol::get_f64(r, 40);
      break;
    case FT_DATE:
      f->min.date = zol::get_u16(r, 20);
      f->max.date = zol::get_u16(r, 22);
      f->value.date = zol::get_u16(r, 40);
      break;
    case FT_FLAG:
      f->value.flag = r[40];
      break;
    case FT_CHOICE:
      f->value.choice = r[40];
      f->choice_count = r[41];
      break;
    default:  // FT_STRING gets its buffer from the tail reader.
      break;
  }
}

// A u8 count and that many characters, as a new NUL-terminated text.
char* read_counted_text(zol::ByteReader* rd) {
  const std::size_t m = rd->u8();
  auto bytes = rd->view(m);
  if (!rd->ok()) return nullptr;
  char* s = new (std::nothrow) char[m + 1];
  if (s == nullptr) return nullptr;
  if (m) std::memcpy(s, bytes.data(), m);
  s[m] = '\0';
  return s;
}

void apply_template(FormField* f) {
  static constexpr char kPlaceholders[] = " aA!#";
  for (std::size_t i = 0; f->templ[i] != '\0' && i < f->length; ++i) {
    if (std::strchr(kPlaceholders, f->templ[i]) == nullptr) {
      f->value.text[i] = f->templ[i];
      f->has_initial = 1;
    }
  }
}

// Relative-date codes become day numbers counted from today.
void resolve_dates(FormField* f) {
  auto resolve = [f](std::uint16_t* word, int slot) {
    static const char* const kKeywords[3] = {"YESTERDAY", "TODAY", "TOMORROW"};
    if (*word < DATE_CODE_YESTERDAY) return;
    f->date_code[slot] = *word;
    *word = date_parse(kKeywords[*word - DATE_CODE_YESTERDAY], f->style);
  };
  if (f->has_min) resolve(&f->min.date, 0);
  if (f->has_max) resolve(&f->max.date, 1);
  resolve(&f->value.date, 2);
}

// Reads the field's tail. 0, or 1 on a short image or a failed allocation.
int decode_tail(zol::ByteReader* rd, FormField* f, FormImageKind kind) {
  switch (f->type) {
    case FT_STRING: {
      const std::size_t len = f->length;
      f->value.text = new (std::nothrow) char[len + 1];
      if (f->value.text == nullptr) return 1;
      std::memset(f->value.text, ' ', len);
      f->value.text[len] = '\0';
      if (f->has_initial) {
        auto init = rd->view(len);
        if (!rd->ok()) return 1;
        if (kind == FormImageKind::kFile) {
          std::memcpy(f->value.text, init.data(), len);
        } else {
          const std::size_t n = strnlen(reinterpret_cast<const char*>(init.data()), len);
          std::memcpy(f->value.text, init.data(), n);
          std::memset(f->value.text + n, '\0', len - n);
        }
      }
      if (f->has_template) {
        f->templ = read_counted_text(rd);
        if (f->templ == nullptr) return 1;
        apply_template(f);
      }
      return 0;
    }
    case FT_CHOICE:
    case FT_TEXT:
      f->list = read_counted_text(rd);
      return f->list == nullptr ? 1 : 0;
    default:
      return 0;
  }
}

bool write_initial(const FormField* f) {
  if (f->file_has_initial) return true;
  // What the loader makes without an initial text: blanks and the
  // template's literals.
  const std::size_t tlen = f->templ != nullptr ? std::strlen(f->templ) : 0;
  for (std::size_t i = 0; i < f->length; ++i) {
    char base = ' ';
    if (i < tlen && std::strchr(" aA!#", f->templ[i]) == nullptr) {
      base = f->templ[i];
    }
    if (f->value.text[i] != base) return true;
  }
  return false;
}

void encode_header(const Form* form, std::span<std::uint8_t> h) {
  zol::put_u16(h, 0, form->field_count);
  h[2] = form->attr;
  h[3] = form->reserved1;
  std::memcpy(h.data() + 4, form->title, strnlen(form->title, 76));
  // x, y and state are 0 in files.
  h[83] = form->height;
  h[84] = form->width;
  h[85] = form->box_style;
  h[86] = form->title_attr;
  h[87] = form->current_field;
  h[89] = form->reserved2;
  h[90] = form->options;
  h[91] = form->reserved3;
}

void encode_record(const FormField* f, std::span<std::uint8_t> r) {
  std::memcpy(r.data(), f->name, strnlen(f->name, 8));
  r[9] = f->type;
  r[10] = f->length;
  r[11] = f->decimals;
  r[12] = f->style;
  r[13] = f->col;
  r[14] = f->row;
  r[15] = f->has_min;
  r[16] = f->has_max;
  r[17] = f->has_initial;
  r[18] = f->has_template;
  r[19] = f->reserved;
  r[36] = f->attr;
  r[37] = f->edit_attr;
  zol::put_u16(r, 38, f->flags);
  switch (f->type) {
    case FT_LONG:
      zol::put_i32(r, 20, f->min.lval);
      zol::put_i32(r, 24, f->max.lval);
      zol::put_i32(r, 40, f->value.lval);
      break;
    case FT_DOUBLE:
      zol::put_f64(r, 20, f->min.dval);
      zol::put_f64(r, 28, f->max.dval);
      zol::put_f64(r, 40, f->value.dval);
      break;
    case FT_STRING: {
      const bool init = write_initial(f);
      r[17] = init ? (f->file_has_initial ? f->file_has_initial : 1) : 0;
      r[18] = f->templ ? (f->has_template ? f->has_template : 1) : 0;
      break;
    }
    case FT_DATE:
      zol::put_u16(r, 20, f->date_code[0] ? f->date_code[0] : f->min.date);
      zol::put_u16(r, 22, f->date_code[1] ? f->date_code[1] : f->max.date);
      zol::put_u16(r, 40, f->date_code[2] ? f->date_code[2] : f->value.date);
      break;
    case FT_FLAG:
      r[40] = f->value.flag;
      break;
    case FT_CHOICE:
      r[40] = f->value.choice;
      r[41] = f->choice_count;
      break;
    default:
      break;
  }
}

void release_field(FormField* f) {
  if (f->type == FT_STRING) delete[] f->value.text;
  delete[] f->templ;
  delete[] f->list;
  delete f;
}

}  // namespace

int form_decode(Form* form, std::span<const std::uint8_t> image, FormImageKind kind) {
  if (form == nullptr) return 1;
  form->state = FORM_EMPTY;
  form->field_count = 0;
  zol::ByteReader rd(image);
  auto sig = rd.view(kFormSignatureSize);
  if (!rd.ok() || !signature_ok(sig)) return 1;
  auto header = rd.view(kFormHeaderSize);
  if (!rd.ok()) return 1;
  decode_header(header, form);
  form->state = FORM_EMPTY;
  if (form->field_count > FORM_MAX_FIELDS) {
    form->field_count = 0;
    return 1;
  }
  form->on_validate = nullptr;
  form->on_help = nullptr;
  form->on_fkey = nullptr;
  form->on_activate = nullptr;
  form->saved_screen = nullptr;
  for (auto& f : form->fields) f = nullptr;

  const int count = form->field_count;
  for (int i = 0; i < count; ++i) {
    FormField* f = new (std::nothrow) FormField{};
    bool ok = f != nullptr;
    if (ok) {
      form->fields[i] = f;
      auto rec = rd.view(kFieldRecordSize);
      ok = rd.ok();
      if (ok) {
        decode_record(rec, f);
        ok = f->type >= FT_LONG && f->type <= FT_TEXT;
      }
      if (ok) ok = decode_tail(&rd, f, kind) == 0;
      if (ok && f->type == FT_DATE) resolve_dates(f);
      if (ok) ok = field_check(&f->value, f);
    }
    if (!ok) {
      form->field_count = static_cast<std::uint16_t>(f ? i + 1 : i);
      form_release(form);
      return 1;
    }
  }
  form->state = FORM_LOADED;
  return 0;
}

int form_load_image(Form* form, const void* image, std::size_t size) {
  if (form == nullptr) return 1;
  if (image == nullptr) {
    form->state = FORM_EMPTY;
    form->field_count = 0;
    return 1;
  }
  return form_decode(form, {static_cast<const std::uint8_t*>(image), size}, FormImageKind::kImage);
}

int form_save_image(const Form* form, std::vector<std::uint8_t>* out) {
  if (form == nullptr || out == nullptr || form->state == FORM_EMPTY ||
      form->field_count > FORM_MAX_FIELDS) {
    return 1;
  }
  std::vector<std::uint8_t> img(kFormSignatureSize + kFormHeaderSize, 0);
  std::memcpy(img.data(), kSignature, kFormSignatureSize);
  encode_header(form, std::span(img).subspan(kFormSignatureSize, kFormHeaderSize));
  for (int i = 0; i < form->field_count; ++i) {
    const FormField* f = form->fields[i];
    if (f == nullptr || f->type < FT_LONG || f->type > FT_TEXT) return 1;
    const std::size_t at = img.size();
    img.resize(at + kFieldRecordSize, 0);
    std::span<std::uint8_t> rec = std::span(img).subspan(at, kFieldRecordSize);
    encode_record(f, rec);
    auto append_counted = [&img](const char* s) {
      const std::size_t m = s ? std::strlen(s) : 0;
      if (m > 255) return false;
      img.push_back(static_cast<std::uint8_t>(m));
      img.insert(img.end(), s, s + m);
      return true;
    };
    if (f->type == FT_STRING) {
      if (f->value.text == nullptr) return 1;
      const bool has_init = rec[17] != 0;
      const bool has_templ = rec[18] != 0;
      if (has_init) img.insert(img.end(), f->value.text, f->value.text + f->length);
      if (has_templ && !append_counted(f->templ)) return 1;
    } else if (f->type == FT_CHOICE || f->type == FT_TEXT) {
      if (!append_counted(f->list)) return 1;
    }
  }
  *out = std::move(img);
  return 0;
}

int form_save(const Form* form, const char* path) {
  std::vector<std::uint8_t> img;
  if (path == nullptr || form_save_image(form, &img) != 0) return 1;
  std::FILE* fp = std::fopen(path, "wb");
  if (fp == nullptr) return 1;
  const bool written = std::fwrite(img.data(), 1, img.size(), fp) == img.size();
  const bool closed = std::fclose(fp) == 0;
  return written && closed ? 0 : 1;
}

void form_release(Form* form) {
  if (form == nullptr) return;
  form_hide(form);  // a shown form is taken off the screen first
  const int count = form->field_count <= FORM_MAX_FIELDS ? form->field_count : FORM_MAX_FIELDS;
  for (int i = 0; i < count; ++i) {
    if (form->fields[i] != nullptr) release_field(form->fields[i]);
    form->fields[i] = nullptr;
  }
  std::free(form->saved_screen);  // none is left once hidden
  form->saved_screen = nullptr;
  form->state = FORM_EMPTY;
  form->field_count = 0;
}

int form_free(Form* form) {
  if (form == nullptr || form->state == FORM_EMPTY) return 1;
  form_release(form);
  return 0;
}

int form_find_field(const Form* form, const char* name, int* out) {
  if (form == nullptr || form->state == FORM_EMPTY) return 0;
  int found = 0;
  if (name != nullptr && name[0] != '\0') {
    for (int i = 0; i < form->field_count && found == 0; ++i) {
      const FormField* f = form->fields[i];
      if (f != nullptr && f->name[0] != '\0' && form_name_equal(f->name, name)) found = i + 1;
    }
  }
  if (out != nullptr) *out = found;
  return found;
}
