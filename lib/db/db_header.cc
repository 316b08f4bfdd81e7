// The signatures and the decoders of the data and index files' text headers
// (db_header.h). Layouts: db_file.cc.
//
// Steps:
//   db_signature, db_signature_problem, db_index_key_entry
//   db_data_header_decode, db_index_header_decode
//   static: kind_name
#include "db/db_header.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "forms/form.h"

namespace {

// The file's name in its signature: "ZOL Database <name> V3.2, ...".
const char* kind_name(DbFileKind kind) { return kind == DB_INDEX_FILE ? "Index File" : "File"; }

}  // namespace

std::string db_signature(DbFileKind kind) {
  char text[96];
  // Each half of LIB_VERSION becomes one digit, so 0x32 gives "V3.2"; a half above 9 would yield a
  // character that is no digit.
  std::snprintf(text, sizeof text, "ZOL Database %s V%c.%c, (c) Copyright Quormantis, 1991\n%c", kind_name(kind),
                '0' + (LIB_VERSION >> 4), '0' + (LIB_VERSION & 0x0F), 0x1A);
  return text;
}

std::string db_signature_problem(std::span<const std::uint8_t> h, DbFileKind kind) {
  const std::string want = db_signature(kind);
  const int len = kind == DB_INDEX_FILE ? DB_INDEX_SIGNATURE : DB_DATA_SIGNATURE;
  // The loop below reads len bytes of h, so a shorter input must leave here. Only the signature's
  // length is assured; the decoders check for the rest of the header themselves.
  if (h.size() < static_cast<std::size_t>(len)) return "too short for its header";
  // The 2 steps over the blank and the "V". For the data file 13 + 4 + 2 = 19, so the digits are
  // at 19 and 21; for the index file at 25 and 27.
  std::size_t v = std::strlen("ZOL Database ") + std::strlen(kind_name(kind)) + 2;  // first version digit
  for (int i = 0; i < len; ++i) {
    // The version digits are passed over so that a file of another version gets the version
    // message below, not the one for a foreign file.
    if (static_cast<std::size_t>(i) == v || static_cast<std::size_t>(i) == v + 2) continue;
    if (h[i] != static_cast<std::uint8_t>(want[i])) return "no ZOL database signature";
  }
  if (h[v] != static_cast<std::uint8_t>(want[v]) || h[v + 2] != static_cast<std::uint8_t>(want[v + 2])) {
    auto shown = [](std::uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; };
    return std::string("version ") + shown(h[v]) + "." + shown(h[v + 2]) + ", not " + want[v] + "." +
           want[v + 2];
  }
  return "";
}

int db_index_key_entry(std::span<const std::uint8_t> bytes, int j, char name[DB_KEY_NAME_WIDTH + 1]) {
  assert(bytes.size() >= static_cast<std::size_t>(DB_INDEX_HEADER) && j >= 0 && j < DB_MAX_KEY_FIELDS);
  std::memcpy(name, bytes.data() + DB_INDEX_SIGNATURE + j * DB_KEY_NAME_WIDTH, DB_KEY_NAME_WIDTH);
  // Blanks are cut from the end only; one inside a name stays and is refused by
  // db_index_header_decode.
  int len = DB_KEY_NAME_WIDTH;
  while (len > 0 && name[len - 1] == ' ') --len;
  name[len] = '\0';
  return len;
}

std::string db_data_header_decode(std::span<const std::uint8_t> bytes, long long file_size,
                                  DbDataHeader* header) {
  *header = DbDataHeader{};
  std::string bad = db_signature_problem(bytes, DB_DATA_FILE);
  if (bad.empty() && bytes.size() < DB_DATA_HEADER) bad = "too short for its header";
  if (!bad.empty()) return bad;
  zol::ByteReader r(bytes);
  r.skip(DB_DATA_SIGNATURE);
  header->record_length = r.u16();
  header->record_count = r.i32();
  if (header->record_count < 0) return "negative record count";
  // Widened before multiplying, since 100000 records of 50000 bytes already exceed 32 bits. A file
  // longer than need passes.
  long long need = DB_DATA_HEADER + static_cast<long long>(header->record_count) * header->record_length;
  if (file_size < need)
    return "cut short: " + std::to_string(header->record_count) + " records of " +
           std::to_string(header->record_length) + " bytes need " + std::to_string(need) + " bytes, it has " +
           std::to_string(file_size);
  return "";
}

std::string db_index_header_decode(std::span<const std::uint8_t> bytes, DbIndexHeader* header) {
  *header = DbIndexHeader{};
  std::string bad = db_signature_problem(bytes, DB_INDEX_FILE);
  if (bad.empty() && bytes.size() < DB_INDEX_HEADER) bad = "too short for its header";
  if (!bad.empty()) return bad;
  bool ended = false;
  // The loop runs on past a blank entry to catch a name behind a gap. Without a gap, j equals
  // key_count whenever a name is stored.
  for (int j = 0; j < DB_MAX_KEY_FIELDS; ++j) {
    char name[DB_KEY_NAME_WIDTH + 1];
    const int len = db_index_key_entry(bytes, j, name);
    if (len == 0) {
      ended = true;
      continue;
    }
    for (int i = 0; i < len; ++i) {
      // As a signed char, a code page 437 byte from 0x80 up would be negative and fail the test
      // against the blank.
      unsigned char c = static_cast<unsigned char>(name[i]);
      // Names are code page 437 (a dBASE name keeps its bytes through the
      // import); a blank, a control or DEL cannot be part of one.
      if (c <= ' ' || c == 0x7F) return "unreadable key name in entry " + std::to_string(j + 1);
    }
    if (ended) return "key name in entry " + std::to_string(j + 1) + " after an empty entry";
    std::memcpy(header->key_names[j], name, static_cast<std::size_t>(len) + 1);
    ++header->key_count;
  }
  header->descending = zol::get_u16(bytes, 190);
  if (header->key_count == 0) return "no key field named";
  // With 2 keys a mask of 3 shifts to 0 and passes, while 4 leaves 1 and is refused.
  if (header->descending >> header->key_count) return "unused key fields marked descending";
  return "";
}
