// Little-endian byte order, in one place. Every file format of the system
// (form object files, data and index files, tree pages, report files) is
// read and written through these helpers: fixed-length numbers are encoded
// least-significant byte first, and no struct is ever laid over bytes.
//
// get_*/put_* work on a span and an offset and assert that the access lies
// inside the span (the caller's own invariant). ByteReader is for untrusted
// input: every read is checked and a short read sets a sticky failure flag
// instead of touching memory past the end.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace zol {

inline std::uint16_t get_u16(std::span<const std::uint8_t> b, std::size_t off) {
  assert(off + 2 <= b.size());
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
inline std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t off) {
  assert(off + 4 <= b.size());
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
inline std::int16_t get_i16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::int16_t>(get_u16(b, off));
}
inline std::int32_t get_i32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::int32_t>(get_u32(b, off));
}
inline std::uint64_t get_u64(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint64_t>(get_u32(b, off)) |
         (static_cast<std::uint64_t>(get_u32(b, off + 4)) << 32);
}
inline double get_f64(std::span<const std::uint8_t> b, std::size_t off) {
  std::uint64_t u = get_u64(b, off);
  double d;
  std::memcpy(&d, &u, sizeof d);  // IEEE 754 binary64 on every supported host
  return d;
}

inline void put_u16(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) {
  assert(off + 2 <= b.size());
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
  assert(off + 4 <= b.size());
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_i16(std::span<std::uint8_t> b, std::size_t off, std::int16_t v) {
  put_u16(b, off, static_cast<std::uint16_t>(v));
}
inline void put_i32(std::span<std::uint8_t> b, std::size_t off, std::int32_t v) {
  put_u32(b, off, static_cast<std::uint32_t>(v));
}
inline void put_u64(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v) {
  put_u32(b, off, static_cast<std::uint32_t>(v));
  put_u32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void put_f64(std::span<std::uint8_t> b, std::size_t off, double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  put_u64(b, off, u);
}

// Bounds-checked sequential reader over untrusted bytes. After the first read
// that would pass the end, ok() is false, every later read returns 0 and the
// position stays where the failed read began.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool has(std::size_t n) const { return ok_ && n <= remaining(); }

  std::uint8_t u8() { return take(1) ? data_[pos_ - 1] : 0; }
  std::uint16_t u16() { return take(2) ? get_u16(data_, pos_ - 2) : 0; }
  std::uint32_t u32() { return take(4) ? get_u32(data_, pos_ - 4) : 0; }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  double f64() { return take(8) ? get_f64(data_, pos_ - 8) : 0.0; }

  // Copies n bytes to out (which must hold n); on a short read copies nothing.
  bool bytes(void* out, std::size_t n) {
    if (!take(n)) return false;
    if (n) std::memcpy(out, data_.data() + pos_ - n, n);
    return true;
  }
  // A view of the next n bytes, advancing past them; empty on a short read.
  std::span<const std::uint8_t> view(std::size_t n) {
    if (!take(n)) return {};
    return data_.subspan(pos_ - n, n);
  }
  bool skip(std::size_t n) { return take(n); }

 private:
  bool take(std::size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace zol
