// Exact bytes of the little-endian helpers, the bounded reader's failures and
// the CRC-32 check value.
#include "base/bytes.h"
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace zol;

// The offsets pack the fields without gaps (2 + 4 + 4 + 8 = 18 bytes), so a helper writing the
// wrong width shows up as a wrong byte in the comparison.
TEST(Bytes, PutWritesLeastSignificantFirst) {
  std::array<std::uint8_t, 18> b{};
  put_u16(b, 0, 0x1234);
  put_u32(b, 2, 0xA1B2C3D4u);
  put_i32(b, 6, -2);
  put_f64(b, 10, 1.0);
  const std::array<std::uint8_t, 18> want{0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF,
                                          0xFF, 0,    0,    0,    0,    0,    0,    0xF0, 0x3F};
  EXPECT_EQ(b, want);
  EXPECT_EQ(get_u16(b, 0), 0x1234);
  EXPECT_EQ(get_u32(b, 2), 0xA1B2C3D4u);
  EXPECT_EQ(get_i32(b, 6), -2);
  // Reads just the low half of the 32-bit -2: FE FF is 0xFFFE, which is -2 again as a signed
  // 16-bit value.
  EXPECT_EQ(get_i16(b, 6), -2);
  EXPECT_EQ(get_u64(b, 10), 0x3FF0000000000000ull);
  EXPECT_EQ(get_f64(b, 10), 1.0);
}

TEST(Bytes, ReaderFailsOnShortInputAndStaysFailed) {
  const std::vector<std::uint8_t> data{1, 2, 3};
  ByteReader r(data);
  EXPECT_EQ(r.u16(), 0x0201);
  EXPECT_EQ(r.u16(), 0);  // only one byte left
  EXPECT_FALSE(r.ok());
  // The failed two-byte read consumes nothing, so the position stays behind the first one.
  EXPECT_EQ(r.pos(), 2u);
  EXPECT_EQ(r.u8(), 0);  // sticky: even a fitting read fails now
  std::uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(r.bytes(out, 1));
  EXPECT_EQ(out[0], 9);
}

TEST(Bytes, ReaderViewAndSkip) {
  const std::vector<std::uint8_t> data{1, 2, 3, 4, 5};
  ByteReader r(data);
  EXPECT_TRUE(r.skip(1));
  auto v = r.view(3);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(r.remaining(), 1u);
  // One byte is left after 1 + 3 of 5, and a view of two comes back empty, not shortened.
  EXPECT_TRUE(r.view(2).empty());
  EXPECT_FALSE(r.ok());
}

// The CRC-32 of the side files is zlib's: the standard check value of
// "123456789", and the same value when the bytes come in two pieces.
TEST(Crc32, StandardCheckValueWholeOrInPieces) {
  const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(zol::crc32(0, text, sizeof text), 0xCBF43926u);
  EXPECT_EQ(zol::crc32(zol::crc32(0, text, 4), text + 4, sizeof text - 4), 0xCBF43926u);
  EXPECT_EQ(zol::crc32(0, text, 0), 0u);
}
