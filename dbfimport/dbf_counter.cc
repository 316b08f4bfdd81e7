// The load counter's text (see dbf_counter.h).
#include "dbfimport/dbf_counter.h"

// Digits come out lowest first, so they are buffered and copied backwards after the zero fill: 42
// gives 000042.
void dbf_format_counter(std::int32_t n, char* out) {
  char digits[12];
  int k = 0;
  auto v = static_cast<std::uint32_t>(n);
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int i = 0;
  for (int pad = k; pad < 6; ++pad) out[i++] = '0';
  while (k > 0) out[i++] = digits[--k];
  out[i] = '\0';
}
