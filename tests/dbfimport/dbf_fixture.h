// Small dBASE III+ tables built in memory for the importer's tests: a list
// of fields and records, with knobs for the ways real files differ (version
// byte, header and record length words, terminator, end-of-file byte, a
// record count that is not the number of records written).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dbf_fixture {

struct Field {
  std::string name;  // up to 11 bytes
  char letter;
  int length;
  int decimals = 0;
};

struct Table {
  std::vector<Field> fields;
  std::vector<std::string> records;  // field bytes of each record, no deletion flag
  std::vector<char> deleted;         // deletion flag per record ('*' or ' '), default ' '
  std::uint8_t version = 0x03;
  long record_count = -1;    // -1: the number of records
  long header_length = -1;   // -1: 33 + 32 n
  long record_length = -1;   // -1: 1 + sum of lengths
  std::uint8_t terminator = 0x0D;
  bool eof_byte = true;      // write 0x1A after the last record
  std::string after;         // bytes after everything
};

inline void put16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// The record bytes for given field texts: each text padded with blanks (or
// cut) to its field's length.
inline std::string record(const std::vector<Field>& fields, const std::vector<std::string>& v) {
  std::string r;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string t = i < v.size() ? v[i] : "";
    t.resize(fields[i].length, ' ');
    r += t;
  }
  return r;
}

inline std::string bytes(const Table& t) {
  std::string s(32, '\0');
  s[0] = static_cast<char>(t.version);
  s[1] = 91;
  s[2] = 12;
  s[3] = 31;
  const long count = t.record_count >= 0 ? t.record_count : static_cast<long>(t.records.size());
  for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  long reclen = 1;
  for (const Field& f : t.fields) reclen += f.length;
  put16(s, 8, t.header_length >= 0 ? t.header_length : 33 + 32 * t.fields.size());
  put16(s, 10, t.record_length >= 0 ? t.record_length : reclen);
  for (const Field& f : t.fields) {
    std::string d(32, '\0');
    for (std::size_t i = 0; i < f.name.size() && i < 11; ++i) d[i] = f.name[i];
    d[11] = f.letter;
    d[16] = static_cast<char>(f.length & 0xFF);
    d[17] = static_cast<char>(f.decimals);
    s += d;
  }
  s += static_cast<char>(t.terminator);
  if (t.header_length >= 0 && static_cast<long>(s.size()) < t.header_length)
    s.resize(t.header_length, '\0');
  for (std::size_t r = 0; r < t.records.size(); ++r) {
    s += r < t.deleted.size() ? t.deleted[r] : ' ';
    s += t.records[r];
  }
  if (t.eof_byte) s += '\x1A';
  s += t.after;
  return s;
}

// A read-only stream over bytes (kept alive by the caller).
inline std::FILE* open_bytes(const std::string& b) {
  if (b.empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<char*>(b.data()), b.size(), "rb");
}

inline bool write_file(const std::string& path, const std::string& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace dbf_fixture
