// CRC-32 (the polynomial of zlib, gzip and PNG: reflected 0xEDB88320, the
// register inverted before and after), in one place for every check value
// the engine writes into its side files (the save journal, the intent record
// of a replacement). The table is made at compile time, so nothing is filled
// lazily and any thread may call it.
//
// zol::crc32(0, p, n) is the CRC of n bytes; a CRC over several pieces is
// zol::crc32(zol::crc32(0, a, na), b, nb), as zlib's crc32() chains.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zol {

inline constexpr std::array<std::uint32_t, 256> kCrc32Table = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

inline std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = kCrc32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace zol
