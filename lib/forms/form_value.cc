// Field values: day numbers and their texts, flag texts, option lists, the
// check of a value against its field and the display text of a field.
//
// Day numbers count days since 31 December 1899 (1 January 1900 is day 1).
// Year index y = years since 1900; index 0 has 365 days, every non-zero
// multiple of 4 is a leap year (so 2000 is one), which agrees with the civil
// calendar from 1901 to 2099. Day 0 is not a date; 65535 is 5 June 2079.
// This is the one calendar of day numbers: the importer and formc turn
// calendar dates into day numbers and back through date_from_civil and
// date_civil.
//
// The formatters return their text in static buffers of their own (9, 7, 256
// and 132 bytes) that the next call of the same operation overwrites, so
// drawing a field allocates nothing.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "forms/form.h"
#include "platform/platform.h"

namespace {

// Inner steps, in the order they appear below.
bool is_leap(int year_index);
int year_length(int year_index);
int month_length(int month, bool leap);
long day_number(int day, int month, int year_index);
bool keyword_date(const char* text, int* day, int* month, int* year_index);
int read_int(const char* s);
void civil_from_days(long z, int* y, int* m, int* d);
long days_from_civil(int y, int m, int d);

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool is_leap(int year_index) { return year_index != 0 && year_index % 4 == 0; }

int year_length(int year_index) { return is_leap(year_index) ? 366 : 365; }

int month_length(int month, bool leap) { return month == 2 && leap ? 29 : kMonthDays[month - 1]; }

// day + months before (February as 28) + leap day + 365 per year + the leap
// years among the indexes 1 .. year_index - 1.
long day_number(int day, int month, int year_index) {
  long n = day + kDaysBefore[month - 1];
  if (is_leap(year_index) && month > 2) n += 1;
  n += 365L * year_index;
  if (year_index > 1) n += (year_index - 1) / 4;
  return n;
}

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
long days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(long z, int* y, int* m, int* d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// "TODAY", "TOMORROW", "YESTERDAY" (capitals only): the local date, one day
// later or earlier.
bool keyword_date(const char* text, int* day, int* month, int* year_index) {
  int offset;
  if (std::strcmp(text, "TODAY") == 0) {
    offset = 0;
  } else if (std::strcmp(text, "TOMORROW") == 0) {
    offset = 1;
  } else if (std::strcmp(text, "YESTERDAY") == 0) {
    offset = -1;
  } else {
    return false;
  }
  int y, m, d;
  plat_local_date(&y, &m, &d);
  civil_from_days(days_from_civil(y, m, d) + offset, &y, &m, &d);
  *day = d;
  *month = m;
  *year_index = y - 1900;
  return true;
}

// A decimal integer as the C library reads one: leading white space, an
// optional sign, then digits up to the first non-digit.
int read_int(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  int v = 0;
  while (*s >= '0' && *s <= '9' && v < 100000) v = v * 10 + (*s++ - '0');
  return neg ? -v : v;
}

}  // namespace

std::uint16_t date_parse(const char* text, int style) {
  if (text == nullptr) return 0;
  int day, month, year_index;
  if (keyword_date(text, &day, &month, &year_index)) {
    // The clock outside 1900..2079 has no day number.
    if (year_index < 0) return 0;
  } else {
    if (std::strlen(text) != 8) return 0;
    if ((text[2] != '.' && text[2] != '/') || (text[5] != '.' && text[5] != '/')) return 0;
    const int a = read_int(text);
    const int b = read_int(text + 3);
    year_index = read_int(text + 6);
    if (style == DATE_DMY) {
      day = a;
      month = b;
    } else {
      month = a;
      day = b;
    }
    if (year_index == 0) year_index = 100;
    // A signed year ("-1") would wrap the day number; it is not a date.
    if (year_index < 0) return 0;
    if (day < 1 || day > 31 || month < 1 || month > 12) return 0;
    if (day > month_length(month, is_leap(year_index))) return 0;
  }
  const long n = day_number(day, month, year_index);
  if (n < 1 || n > 65535) return 0;
  return static_cast<std::uint16_t>(n);
}

bool date_civil(std::uint16_t day, int* year, int* month, int* dom) {
  if (day == 0) return false;
  int n = day;
  int y = 0;
  // Whole blocks of four years after year index 0 (three of 365 days, then a
  // leap year) are stepped over at once; the loop then walks at most four.
  if (n > 365 + 1461) {
    const int blocks = (n - 366) / 1461;
    n -= 365 + blocks * 1461;
    y = 1 + 4 * blocks;
  }
  while (n > 0) n -= year_length(y++);
  --y;
  n += year_length(y);
  const bool leap = year_length(y) == 366;
  int m = 1;
  while (n > 0) n -= month_length(m++, leap);
  --m;
  n += month_length(m, leap);
  *year = 1900 + y;
  *month = m;
  *dom = n;
  return true;
}

std::uint16_t date_from_civil(int year, int month, int dom) {
  const int y = year - 1900;
  if (y < 0 || y > 179 || month < 1 || month > 12 || dom < 1 || dom > month_length(month, is_leap(y)))
    return 0;
  const long n = day_number(dom, month, y);
  return n >= 1 && n <= 65535 ? static_cast<std::uint16_t>(n) : 0;
}

const char* date_format(std::uint16_t day, int style) {
  static char buf[9];
  if (day == 0) {
    std::snprintf(buf, sizeof buf, "00.00.00");
    return buf;
  }
  int year, m, n;
  date_civil(day, &year, &m, &n);
  const int y = year - 1900;
  const int shown = y <= 99 ? y : y - 100;
  const int first = style == DATE_MDY ? m : n;
  const int second = style == DATE_MDY ? n : m;
  // "%02d.%02d.%02d"; every part is below 100.
  const int parts[3] = {first, second, shown};
  for (int i = 0; i < 3; ++i) {
    buf[3 * i] = static_cast<char>('0' + parts[i] / 10);
    buf[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
    buf[3 * i + 2] = i < 2 ? '.' : '\0';
  }
  return buf;
}

int flag_parse(const char* text, int style) {
  if (text == nullptr) return 2;
  const char* t1;
  const char* t2;
  const char* f1;
  const char* f2;
  switch (style) {
    case FLAG_TRUE_FALSE:
      t1 = "TRUE", t2 = "T", f1 = "FALSE", f2 = "F";
      break;
    case FLAG_YES_NO:
      t1 = "YES", t2 = "Y", f1 = "NO", f2 = "N";
      break;
    case FLAG_ON_OFF:
      t1 = "ON", t2 = "1", f1 = "OFF", f2 = "0";
      break;
    default:
      return 2;
  }
  if (std::strcmp(text, t1) == 0 || std::strcmp(text, t2) == 0) return 1;
  if (std::strcmp(text, f1) == 0 || std::strcmp(text, f2) == 0) return 0;
  return 2;
}

const char* flag_format(int value, int style, int length) {
  static char buf[7];
  const bool on = value != 0;
  const char* s;
  switch (style) {
    case FLAG_TRUE_FALSE:
      s = on ? "TRUE" : "FALSE";
      break;
    case FLAG_YES_NO:
      s = on ? "YES" : "NO";
      break;
    case FLAG_ON_OFF:
      if (length == 1) {
        s = on ? "1" : "0";
      } else {
        s = on ? "ON" : "OFF";
      }
      break;
    default:
      s = on ? "+++++" : "-----";
      break;
  }
  std::snprintf(buf, sizeof buf, "%s", s);
  return buf;
}

const char* choice_item(int n, char sep, const char* list) {
  static char buf[256];
  buf[0] = '\0';
  if (list == nullptr || n < 0) return buf;
  const char* p = list;
  for (int passed = 0; passed < n; ++p) {
    if (*p == '\0') return buf;
    if (*p == sep) ++passed;
  }
  std::size_t k = 0;
  while (p[k] != '\0' && p[k] != sep && k < sizeof buf - 1) {
    buf[k] = p[k];
    ++k;
  }
  buf[k] = '\0';
  return buf;
}

namespace {
// 10 to the power k, as std::pow gives it: from a table where the power is
// exactly a double (0 to 22), else from std::pow.
double power_of_ten(int k) {
  static constexpr double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (k >= 0 && k <= 22) return exact[k];
  return std::pow(10.0, k);
}
}  // namespace

bool field_check(const FieldValue* value, const FormField* field) {
  if (value == nullptr || field == nullptr) return false;
  switch (field->type) {
    case FT_LONG: {
      const std::int32_t v = value->lval;
      if (field->has_min && v < field->min.lval) return false;
      if (field->has_max && v > field->max.lval) return false;
      // -L < v < U with U = 10^length, L = 10^(length-1), L = 0 for length 0;
      // exact in 64 bits up to the lengths where every 32-bit value passes.
      const int len = field->length;
      if (len < 10) {
        std::int64_t u = 1;
        for (int i = 0; i < len; ++i) u *= 10;
        if (!(v < u)) return false;
      }
      if (len < 11) {
        std::int64_t l = 0;
        if (len > 0) {
          l = 1;
          for (int i = 1; i < len; ++i) l *= 10;
        }
        if (!(-l < v)) return false;
      }
      return true;
    }
    case FT_DOUBLE: {
      const double v = value->dval;
      if (field->has_min && v < field->min.dval) return false;
      if (field->has_max && v > field->max.dval) return false;
      const int e = field->length - field->decimals;
      return -power_of_ten(e - 2) < v && v < power_of_ten(e - 1);
    }
    case FT_STRING:
      if (value->text == nullptr) return false;
      return strnlen(value->text, field->length + 1u) <= field->length;
    case FT_DATE:
      if (field->has_min && value->date < field->min.date) return false;
      if (field->has_max && value->date > field->max.date) return false;
      return true;
    case FT_FLAG:
    case FT_TEXT:
      return true;
    case FT_CHOICE:
      return value->choice >= 1 && value->choice <= field->choice_count;
    default:
      return false;
  }
}

namespace {
// Writes text (n characters) right-aligned in width into buf (size bytes),
// cut at the buffer as snprintf cuts: "%*s".
void right_aligned(char* buf, std::size_t size, int width, const char* text, std::size_t n) {
  const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > n ? static_cast<std::size_t>(width) - n : 0;
  std::size_t at = pad < size - 1 ? pad : size - 1;
  std::memset(buf, ' ', at);
  const std::size_t room = size - 1 - at;
  const std::size_t copied = n < room ? n : room;
  std::memcpy(buf + at, text, copied);
  buf[at + copied] = '\0';
}

// "%-*.*s": at most width characters of text, blank-padded to width, cut at
// the buffer.
void left_aligned(char* buf, std::size_t size, int width, const char* text) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t n = strnlen(text, w);
  const std::size_t cut = w < size - 1 ? w : size - 1;
  const std::size_t shown = n < cut ? n : cut;
  std::memcpy(buf, text, shown);
  std::memset(buf + shown, ' ', cut - shown);
  buf[cut] = '\0';
}
}  // namespace

const char* field_format(const FormField* field) {
  // At most 131 characters: wider texts and numbers are cut at the buffer.
  static char buf[132];
  buf[0] = '\0';
  if (field == nullptr) return buf;
  const int len = field->length;
  switch (field->type) {
    case FT_LONG: {
      // "%*ld", cut at the buffer when the width is above 131.
      char digits[16];
      const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<long>(field->value.lval));
      right_aligned(buf, sizeof buf, len, digits, static_cast<std::size_t>(r.ptr - digits));
      break;
    }
    case FT_DOUBLE: {
      // "%*.*f": the same correctly rounded digits; anything but a finite
      // number goes through printf itself.
      char digits[400];
      const double v = field->value.dval;
      const auto r = std::isfinite(v) ? std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed,
                                                     static_cast<int>(field->decimals))
                                      : std::to_chars_result{nullptr, std::errc::value_too_large};
      if (r.ec == std::errc()) {
        right_aligned(buf, sizeof buf, len, digits, static_cast<std::size_t>(r.ptr - digits));
      } else {
        std::snprintf(buf, sizeof buf, "%*.*f", len, static_cast<int>(field->decimals), v);
      }
      break;
    }
    case FT_STRING:
      left_aligned(buf, sizeof buf, len, field->value.text ? field->value.text : "");
      break;
    case FT_DATE:
      // "%s" of the 8 characters.
      std::memcpy(buf, date_format(field->value.date, field->style), 9);
      break;
    case FT_FLAG:
      left_aligned(buf, sizeof buf, len, flag_format(field->value.flag, field->style, len));
      break;
    case FT_CHOICE:
      left_aligned(buf, sizeof buf, len, choice_item(field->value.choice - 1, '|', field->list));
      break;
    case FT_TEXT:
      std::snprintf(buf, sizeof buf, "%*s", len, field->list ? field->list : "");
      break;
    default:
      std::snprintf(buf, sizeof buf, "%-*.*s", len, len, "?INTERNAL ERROR");
      break;
  }
  return buf;
}
