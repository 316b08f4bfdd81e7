// Texts out of a database: the stored bytes read in a chosen encoding
// through iconv, and written as UTF-8 in the way each output needs, so that
// no byte of a record can reach the user's terminal as a control sequence.
// Also the ISO 8601 text of a day number.
//
// The records keep their texts in whatever code page the table had (the
// import copies the bytes); the screen shows them as code page 437, which is
// the default here. A byte that is not text in the encoding (an invalid or
// cut UTF-8 sequence, a byte Windows-1252 leaves undefined) is a "not text"
// place; control characters are C0 (U+0000-U+001F), DEL and C1
// (U+0080-U+009F). How each output writes them:
//
//   | mode      | control characters                 | not text |
//   |-----------|------------------------------------|----------|
//   | DBT_SHOWN | '?'                                | '?'      |
//   | DBT_CSV   | '?', but tab, LF and CR kept       | '?'      |
//   | DBT_KEPT  | kept (SQLite holds them as data)   | U+FFFD   |
//   | JSON      | \t \n \r or \u00XX escapes         | \ufffd   |
//
// Steps:
//   DbtDecoder, dbt_text, dbt_json_string, dbt_encode, dbt_to_utf8,
//   dbt_iso_date
//   static: is_control, printable_ascii
#include <errno.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/utf8.h"
#include "forms/form.h"
#include "tools/dbtool/dbtool.h"

namespace {

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

bool is_control(char32_t u) { return u < 0x20 || (u >= 0x7F && u < 0xA0); }

// True when bytes holds only the characters 0x20 to 0x7E.
bool printable_ascii(const std::string& bytes) {
  for (unsigned char c : bytes)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

}  // namespace

DbtDecoder::~DbtDecoder() {
  if (cd_ != NO_ICONV) iconv_close(static_cast<iconv_t>(cd_));
}

int DbtDecoder::open(const std::string& name, std::string* error) {
  if (cd_ != NO_ICONV) iconv_close(static_cast<iconv_t>(cd_));
  cd_ = iconv_open("UTF-32LE", name.c_str());
  if (cd_ == NO_ICONV) {
    *error = "the encoding " + name + " is not known to iconv (for example CP437, CP850, WINDOWS-1252, " +
             "ISO-8859-1, UTF-8)";
    return 1;
  }
  char ascii[0x7F - 0x20];
  for (int c = 0x20; c < 0x7F; ++c) ascii[c - 0x20] = static_cast<char>(c);
  std::u32string u;
  ascii_same_ = false;
  decode(ascii, sizeof ascii, &u);
  ascii_same_ = u.size() == sizeof ascii;
  for (std::size_t k = 0; ascii_same_ && k < u.size(); ++k) ascii_same_ = u[k] == static_cast<char32_t>(0x20 + k);
  return 0;
}

void DbtDecoder::decode(const char* bytes, std::size_t n, std::u32string* out) {
  out->clear();
  if (cd_ == NO_ICONV) {
    for (std::size_t i = 0; i < n; ++i) out->push_back(DBT_NOT_TEXT);
    return;
  }
  iconv_t cd = static_cast<iconv_t>(cd_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::uint8_t buf[1024];
  char* in = const_cast<char*>(bytes);
  std::size_t left = n;
  while (left > 0) {
    char* o = reinterpret_cast<char*>(buf);
    std::size_t room = sizeof buf;
    std::size_t r = iconv(cd, &in, &left, &o, &room);
    int err = r == static_cast<std::size_t>(-1) ? errno : 0;
    std::size_t made = sizeof buf - room;
    std::span<const std::uint8_t> got(buf, made);
    for (std::size_t k = 0; k + 4 <= made; k += 4) out->push_back(static_cast<char32_t>(zol::get_u32(got, k)));
    if (err == 0 || err == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off by the end: this byte is not
    // text; the conversion starts again after it.
    out->push_back(DBT_NOT_TEXT);
    ++in;
    --left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

std::string dbt_text(DbtDecoder& dec, const std::string& bytes, DbtTextMode mode) {
  // Printable ASCII is its own UTF-8 in every mode.
  if (dec.ascii_same() && printable_ascii(bytes)) return bytes;
  std::u32string u;
  dec.decode(bytes.data(), bytes.size(), &u);
  std::string s;
  s.reserve(bytes.size());
  for (char32_t c : u) {
    if (c == DBT_NOT_TEXT) {
      if (mode == DBT_KEPT) zol::append_utf8(s, 0xFFFD);
      else s += '?';
    } else if (is_control(c)) {
      bool keep = mode == DBT_KEPT || (mode == DBT_CSV && (c == '\t' || c == '\n' || c == '\r'));
      if (keep) zol::append_utf8(s, c);
      else s += '?';
    } else {
      zol::append_utf8(s, c);
    }
  }
  return s;
}

std::string dbt_json_string(DbtDecoder& dec, const std::string& bytes) {
  std::u32string u;
  dec.decode(bytes.data(), bytes.size(), &u);
  std::string s = "\"";
  for (char32_t c : u) {
    if (c == DBT_NOT_TEXT) {
      s += "\\ufffd";
    } else if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\t') {
      s += "\\t";
    } else if (is_control(c)) {
      char esc[16];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      s += esc;
    } else {
      zol::append_utf8(s, c);
    }
  }
  return s + "\"";
}

int dbt_encode(const std::string& encoding, const std::string& utf8, std::string* bytes, std::string* error) {
  iconv_t cd = iconv_open(encoding.c_str(), "UTF-8");
  if (cd == NO_ICONV) {
    *error = "the encoding " + encoding + " is not known to iconv";
    return 1;
  }
  bytes->clear();
  char buf[256];
  char* in = const_cast<char*>(utf8.data());
  std::size_t left = utf8.size();
  int result = 0;
  while (left > 0) {
    char* o = buf;
    std::size_t room = sizeof buf;
    std::size_t r = iconv(cd, &in, &left, &o, &room);
    bytes->append(buf, sizeof buf - room);
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      *error = "the text \"" + utf8 + "\" cannot be written in " + encoding;
      result = 1;
      break;
    }
  }
  iconv_close(cd);
  return result;
}

std::string dbt_to_utf8(const std::string& cp437) {
  DbtDecoder dec;
  std::string ignored;
  dec.open(DBT_DEFAULT_ENCODING, &ignored);
  return dbt_text(dec, cp437, DBT_SHOWN);
}

std::size_t dbt_iso_date(std::uint16_t day, char* t) {
  int y, m, d;
  if (!date_civil(day, &y, &m, &d)) return 0;
  // Day numbers reach from 1899 to 2079: four digits of year, "%04d-%02d-%02d".
  t[0] = static_cast<char>('0' + y / 1000 % 10);
  t[1] = static_cast<char>('0' + y / 100 % 10);
  t[2] = static_cast<char>('0' + y / 10 % 10);
  t[3] = static_cast<char>('0' + y % 10);
  t[4] = '-';
  t[5] = static_cast<char>('0' + m / 10);
  t[6] = static_cast<char>('0' + m % 10);
  t[7] = '-';
  t[8] = static_cast<char>('0' + d / 10);
  t[9] = static_cast<char>('0' + d % 10);
  return 10;
}

std::string dbt_iso_date(std::uint16_t day) {
  char t[10];
  return std::string(t, dbt_iso_date(day, t));
}
