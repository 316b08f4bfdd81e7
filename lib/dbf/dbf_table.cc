// Reading the dBASE III+ header, descriptors and records (format in
// dbf_table.h). Every byte comes from an untrusted file: lengths are checked
// against what was actually read, and nothing is ever read past a buffer.
#include "dbf/dbf_table.h"

#include <cstring>
#include <span>

#include "base/bytes.h"

namespace {

constexpr int kFileHeader = 32;
constexpr int kDescriptor = 32;
// Longest header that can pass the field-count check: 32 + 128 descriptors,
// the terminator and up to 31 bytes that do not make a whole descriptor.
constexpr int kMaxHeader = kFileHeader + DBF_MAX_FIELDS * kDescriptor + 32;

void decode_descriptor(std::span<const std::uint8_t> d, DbfField* f);
bool is_terminator(std::uint8_t b) { return b == 0x0D || b == 0x0A; }
bool is_deletion_flag(std::uint8_t b) { return b == ' ' || b == '*'; }
constexpr std::uint8_t kEndOfFile = 0x1A;

void decode_descriptor(std::span<const std::uint8_t> d, DbfField* f) {
  std::memset(f, 0, sizeof *f);
  for (int i = 0; i < 8 && d[i] != 0; ++i) f->name[i] = static_cast<char>(d[i]);
  f->letter = static_cast<char>(d[11]);
  f->length = d[16];
  f->decimals = d[17];
  f->width = f->length;
}

}  // namespace

std::uint8_t dbf_map_type(char letter, std::uint8_t decimals) {
  switch (letter) {
    case 'N': return decimals != 0 ? DBF_FT_DOUBLE : DBF_FT_LONG;
    case 'C': return DBF_FT_STRING;
    case 'D': return DBF_FT_DATE;
    case 'L': return DBF_FT_FLAG;
    default: return DBF_UNUSABLE;
  }
}

DbfHeaderResult dbf_read_header(std::FILE* f, DbfTable* t, long* found) {
  std::memset(t, 0, sizeof *t);
  std::uint8_t head[kFileHeader];
  if (std::fread(head, 1, 2, f) < 2 || (head[0] & 0x7F) != 3) return DBF_NOT_DBASE;
  if (std::fread(head + 2, 1, kFileHeader - 2, f) < kFileHeader - 2) return DBF_NOT_DBASE;
  std::span<const std::uint8_t> h(head);
  t->version = head[0];
  t->record_count = zol::get_u32(h, 4);
  t->header_length = zol::get_u16(h, 8);
  const std::uint16_t stored_length = zol::get_u16(h, 10);

  // A header too short for its own terminator cannot describe a table.
  if (t->header_length < kFileHeader + 1) return DBF_NOT_DBASE;
  const long n = (t->header_length - kFileHeader - 1) / kDescriptor;
  if (n > DBF_MAX_FIELDS) {
    if (found) *found = n;
    return DBF_TOO_MANY_FIELDS;
  }

  // The rest of the header in one read; afterwards f stands at the first
  // record. A file that ends inside it must still hold every descriptor.
  std::uint8_t rest[kMaxHeader];
  const std::size_t want = t->header_length - kFileHeader;
  const std::size_t got = std::fread(rest, 1, want, f);
  if (got < static_cast<std::size_t>(n) * kDescriptor) return DBF_NOT_DBASE;

  int count = 0;
  while (count < n && !is_terminator(rest[count * kDescriptor])) {
    decode_descriptor(std::span<const std::uint8_t>(rest + count * kDescriptor, kDescriptor),
                      &t->fields[count]);
    ++count;
  }
  if (count == 0) return DBF_NO_FIELDS;
  const std::size_t terminator = static_cast<std::size_t>(count) * kDescriptor;
  t->flag_in_header = got == want && want > terminator + 1 && is_deletion_flag(rest[want - 1]);
  t->field_count = count;
  t->listed_count = count < DBF_LISTED_FIELDS ? count : DBF_LISTED_FIELDS;

  // The header's record length decides between the plain reading and the
  // one where a C field's decimal count is the high byte of its length.
  std::uint32_t plain = 0, wide = 0;
  for (int i = 0; i < count; ++i) {
    const DbfField& d = t->fields[i];
    plain += d.length;
    wide += d.length + (d.letter == 'C' ? 256u * d.decimals : 0u);
  }
  bool use_wide = false;
  if (stored_length != plain + 1) {
    if (wide == plain || stored_length != wide + 1) {
      if (found) *found = stored_length;
      return DBF_BAD_RECORD_LENGTH;
    }
    use_wide = true;
  }

  std::uint16_t offset = 0;
  for (int i = 0; i < count; ++i) {
    DbfField& d = t->fields[i];
    if (use_wide && d.letter == 'C') {
      d.width = static_cast<std::uint16_t>(d.length + 256u * d.decimals);
      d.decimals = 0;
    }
    d.type = dbf_map_type(d.letter, d.decimals);
    d.offset = offset;
    offset = static_cast<std::uint16_t>(offset + d.width);
  }
  t->record_length = offset;
  return DBF_OK;
}

std::string dbf_escape_bytes(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

std::string dbf_header_message(DbfHeaderResult r, long found) {
  char buf[256];
  switch (r) {
    case DBF_OK:
      return "";
    case DBF_TOO_MANY_FIELDS:
      std::snprintf(buf, sizeof buf,
                    "The dBASE file contains more fields than is permitted in\n"
                    "a ZOL database file.  %d are allowed, %d have been found\n"
                    "in the dBASE file.\n",
                    DBF_MAX_FIELDS, static_cast<int>(found));
      return buf;
    case DBF_NO_FIELDS:
      return "The dBASE file has no fields to import.\n";
    case DBF_BAD_RECORD_LENGTH:
      std::snprintf(buf, sizeof buf,
                    "The dBASE file is damaged: its header gives records of %ld bytes,\n"
                    "but its fields make records of a different length.\n",
                    found);
      return buf;
    default:
      return "Not a dBASE III+ file\n";
  }
}

DbfRecordResult dbf_read_record(std::FILE* f, const DbfTable& t, std::uint8_t* buf) {
  const std::size_t want = std::size_t{t.record_length} + 1;
  if (std::fread(buf, 1, want, f) != want || buf[0] == kEndOfFile) return DBF_RECORD_END;
  return is_deletion_flag(buf[0]) ? DBF_RECORD_OK : DBF_RECORD_DAMAGED;
}

bool dbf_first_record_sound(std::FILE* f, const DbfTable& t) {
  if (t.record_count == 0) return true;
  const int c = std::fgetc(f);
  if (c == EOF) return true;
  if (t.flag_in_header) {
    std::ungetc(c, f);
    return false;
  }
  std::ungetc(c, f);
  return c == kEndOfFile || is_deletion_flag(static_cast<std::uint8_t>(c));
}
