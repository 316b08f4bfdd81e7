// Test fixture: form object file bytes assembled by hand, independently of
// the library's writer, so that loader and writer are both checked against
// the byte layout documented in lib/forms/form_file.cc.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace rawform {

// Exactly 59 bytes without the terminating NUL, which is not part of the format. bytes() copies
// that number literally, so a change to this text needs the same change there.
inline const char kSignature[] = "ZOL Form Object File V3.2, (c) Copyright Quormantis, 1991\n\x1A";

// The defaults describe a field with no limits, initial text or template. Members are copied as
// given, without checks, so a test can also describe a record that contradicts itself.
struct Field {
  std::string name;
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
  std::uint8_t style = 0;
  std::uint8_t col = 1, row = 1;
  std::uint8_t has_min = 0, has_max = 0, has_initial = 0, has_template = 0;
  std::uint8_t limits[16] = {};  // record bytes 20..35
  std::uint8_t attr = 0x70, edit_attr = 0;
  std::uint16_t flags = 0;
  std::uint8_t value[8] = {};  // record bytes 40..47
  std::string initial;         // written when has_initial (must be `length` bytes)
  std::string templ;           // written when has_template
  std::string list;            // written for FT_CHOICE / FT_TEXT
  bool write_list = false;
};

struct Header {
  std::string title = "Test form";
  std::uint8_t attr = 0x1F, height = 10, width = 40, box_style = 1, title_attr = 0x1E;
  std::uint8_t current_field = 1, options = 0;
  // Set it to another number to make the header disagree with the records that follow.
  int field_count = -1;  // -1: the number of fields given
};

// The count is a single byte, so the text may have at most 255 bytes. An empty text still writes
// its zero count.
inline void put_counted(std::vector<std::uint8_t>& out, const std::string& s) {
  out.push_back(static_cast<std::uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Lays out the signature, a 92-byte header, then for each field a 48-byte record followed directly
// by its variable part. Both blocks start zeroed, so bytes not assigned here stay 0.
inline std::vector<std::uint8_t> bytes(const Header& h, const std::vector<Field>& fields) {
  std::vector<std::uint8_t> out(kSignature, kSignature + 59);
  std::vector<std::uint8_t> hdr(92, 0);
  zol::put_u16(hdr, 0,
               static_cast<std::uint16_t>(h.field_count < 0 ? fields.size() : h.field_count));
  hdr[2] = h.attr;
  // At most 77 bytes are copied, to offsets 4 to 80, so a long title cannot run into the height at
  // 83.
  std::memcpy(hdr.data() + 4, h.title.data(), h.title.size() < 77 ? h.title.size() : 77);
  hdr[83] = h.height;
  hdr[84] = h.width;
  hdr[85] = h.box_style;
  hdr[86] = h.title_attr;
  hdr[87] = h.current_field;
  hdr[90] = h.options;
  out.insert(out.end(), hdr.begin(), hdr.end());
  for (const Field& f : fields) {
    std::vector<std::uint8_t> r(48, 0);
    // A name of nine or more bytes fills offsets 0 to 8 and leaves no NUL before the type byte.
    std::memcpy(r.data(), f.name.data(), f.name.size() < 9 ? f.name.size() : 9);
    r[9] = f.type;
    r[10] = f.length;
    r[11] = f.decimals;
    r[12] = f.style;
    r[13] = f.col;
    r[14] = f.row;
    r[15] = f.has_min;
    r[16] = f.has_max;
    r[17] = f.has_initial;
    r[18] = f.has_template;
    std::memcpy(r.data() + 20, f.limits, 16);
    r[36] = f.attr;
    r[37] = f.edit_attr;
    zol::put_u16(r, 38, f.flags);
    std::memcpy(r.data() + 40, f.value, 8);
    out.insert(out.end(), r.begin(), r.end());
    // The order is fixed as initial text, template, list. The initial text has no count of its
    // own, so its size must match the length byte. The type decides too: has_initial on a type
    // other than 3 sets the flag in the record but appends nothing.
    if (f.type == 3 && f.has_initial) out.insert(out.end(), f.initial.begin(), f.initial.end());
    if (f.type == 3 && f.has_template) put_counted(out, f.templ);
    if (f.type == 6 || f.type == 7) put_counted(out, f.list);
  }
  return out;
}

// Field makers for the common cases.
inline Field long_field(const std::string& name, std::uint8_t length, std::int32_t v) {
  Field f;
  f.name = name;
  f.type = 1;
  f.length = length;
  zol::put_i32(f.value, 0, v);
  return f;
}
inline Field string_field(const std::string& name, std::uint8_t length) {
  Field f;
  f.name = name;
  f.type = 3;
  f.length = length;
  return f;
}
inline Field date_field(const std::string& name, std::uint16_t v, std::uint8_t style = 1) {
  Field f;
  f.name = name;
  f.type = 4;
  f.length = 8;
  f.style = style;
  zol::put_u16(f.value, 0, v);
  return f;
}
// The first value byte is the selected option and the second the number of options. The count is
// not derived from the list, so the caller must keep them in step: "a|b" goes with 2.
inline Field choice_field(const std::string& name, const std::string& list, std::uint8_t count,
                          std::uint8_t v) {
  Field f;
  f.name = name;
  f.type = 6;
  f.length = 8;
  f.list = list;
  f.value[0] = v;
  f.value[1] = count;
  return f;
}

}  // namespace rawform
