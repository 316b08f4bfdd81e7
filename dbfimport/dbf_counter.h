// The load counter's text: the record number the import screen shows after
// every matched field of every record.
#pragma once

#include <cstdint>

// Record number n (never negative) in decimal, zero-filled to at least six
// digits, as "%06ld" gives; out holds at least 12 bytes. Written by hand
// because it runs for every record of the table.
void dbf_format_counter(std::int32_t n, char* out);
