// Record conversion: dBASE field bytes to typed values (rules in dbf_record.h).
#include "dbfimport/dbf_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "forms/form.h"

namespace {

// Turns the raw bytes of one table field into a typed value without looking at the form.
// dbf_convert_field picks the conversion by the field's type; numbers are cleaned of NULs and then
// go through the two parsers, which work on any text of a given length. Nothing is reported for
// malformed contents: they end in a default or clamped value.
std::size_t skip_blanks(const char* s, std::size_t len, std::size_t i);
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_blanks(const char* s, std::size_t len, std::size_t i) {
  while (i < len && (s[i] == ' ' || s[i] == '\0')) ++i;
  return i;
}

// NULs become blanks first, so the kept text is one unbroken string that can be parsed again later
// for a form field of another type.
void convert_number(const DbfField& f, const std::uint8_t* p, DbfValue* v) {
  const std::size_t n = f.width < DBF_TEXT_MAX ? f.width : DBF_TEXT_MAX;
  char buf[DBF_TEXT_MAX + 1];
  for (std::size_t i = 0; i < n; ++i) buf[i] = p[i] == 0 ? ' ' : static_cast<char>(p[i]);
  buf[n] = 0;
  const std::size_t start = skip_blanks(buf, n, 0);
  std::memcpy(v->text, buf + start, n - start + 1);
  if (f.type == DBF_FT_DOUBLE)
    v->d = dbf_parse_double(buf, n);
  else
    v->l = dbf_parse_long(buf, n);
}

void convert_date(const DbfField& f, const std::uint8_t* p, DbfValue* v) {
  char c[8];
  for (int i = 0; i < 8; ++i) c[i] = i < f.width ? static_cast<char>(p[i]) : ' ';
  // A full date keeps its century: 20260105 is 5 January 2026, not 1926.
  v->day = -1;
  // Only eight digits set day; otherwise it stays -1 and the text decides. 20260105 gives the day
  // number of 5 January 2026 and the text 05.01.26.
  if (std::all_of(c, c + 8, is_digit)) {
    auto num = [&](int at, int len) {
      int x = 0;
      for (int i = at; i < at + len; ++i) x = x * 10 + (c[i] - '0');
      return x;
    };
    v->day = date_from_civil(num(0, 4), num(4, 2), num(6, 2));
  }
  if (std::memcmp(c, "      ", 6) == 0) {
    std::memcpy(v->text, "01.01.01", 9);
    return;
  }
  const char t[9] = {c[6], c[7], '.', c[4], c[5], '.', c[2], c[3], 0};
  std::memcpy(v->text, t, sizeof t);
}

}  // namespace

std::int32_t dbf_parse_long(const char* s, std::size_t len) {
  std::size_t i = skip_blanks(s, len, 0);
  bool negative = false;
  if (i < len && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t value = 0;
  // One above INT32_MAX, so that -2147483648 can still be reached; the positive side is clamped
  // after the sign is applied. Holding value at this limit also keeps the next multiplication by
  // ten far inside 64 bits.
  constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
  for (; i < len && is_digit(s[i]); ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > kLimit) value = kLimit;  // saturate; digits may go on
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<std::int32_t>(value);
}

double dbf_parse_double(const char* s, std::size_t len) {
  std::size_t i = skip_blanks(s, len, 0);
  const std::size_t start = i;
  if (i < len && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < len && is_digit(s[i])) ++i, ++digits;
  if (i < len && s[i] == '.') {
    ++i;
    while (i < len && is_digit(s[i])) ++i, ++digits;
  }
  // Catches empty text, a lone sign and a lone point. Past this line s[start] exists, so reading
  // it below is within bounds.
  if (digits == 0) return 0.0;
  if (i < len && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < len && (s[j] == '+' || s[j] == '-')) ++j;
    // An exponent counts only when a digit follows, so 12E+ is read as 12.
    if (j < len && is_digit(s[j])) {
      while (j < len && is_digit(s[j])) ++j;
      i = j;
    }
  }
  // s[start, i) is now a plain decimal number; from_chars takes no '+'.
  std::size_t from = start;
  if (s[from] == '+') ++from;
  double d = 0.0;
  const auto r = std::from_chars(s + from, s + i, d, std::chars_format::general);
  // from_chars leaves d unchanged when the value is out of range, so strtod, which needs a
  // terminated copy, supplies the result.
  if (r.ec == std::errc::result_out_of_range) {
    char tmp[DBF_TEXT_MAX + 1];
    const std::size_t n = i - from < DBF_TEXT_MAX ? i - from : DBF_TEXT_MAX;
    std::memcpy(tmp, s + from, n);
    tmp[n] = 0;
    d = std::strtod(tmp, nullptr);  // gives the overflow or underflow value
  }
  return d;
}

int dbf_convert_field(const DbfField& f, const std::uint8_t* fields, DbfValue* v) {
  const std::uint8_t* p = fields + f.offset;
  v->type = f.type;
  switch (f.type) {
    case DBF_FT_STRING: {
      const std::size_t n = f.width < DBF_TEXT_MAX ? f.width : DBF_TEXT_MAX;
      std::memcpy(v->text, p, n);
      v->text[n] = 0;
      return 1;
    }
    case DBF_FT_DATE:
      convert_date(f, p, v);
      return 1;
    case DBF_FT_FLAG:
      v->flag = (f.width > 0 && (p[0] == 'N' || p[0] == 'F')) ? 0 : 1;
      return 1;
    case DBF_FT_LONG:
    case DBF_FT_DOUBLE:
      convert_number(f, p, v);
      return 1;
    default:
      return 0;
  }
}
