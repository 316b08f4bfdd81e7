// Fuzzes the terminal input decoder: the input is split into chunks, each
// preceded by a byte that says how much time passed before it arrived. Every
// event must be a key word or a release inside the screen, and the decoder's
// buffer must stay within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/keydecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zol::plat::KeyDecoder d;
  std::vector<zol::plat::KeyEvent> out;
  std::uint64_t now = 0;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t ctl = data[i++];
    now += ctl & 0x3F;  // 0..63 ms
    std::size_t chunk = (ctl >> 6) + 1;
    if (chunk > size - i) chunk = size - i;
    if (ctl & 0x20) zol::plat::keydec_tick(&d, now, &out);
    zol::plat::keydec_feed(&d, data + i, chunk, now, &out);
    i += chunk;
    if (d.len > sizeof d.buf) std::abort();
  }
  zol::plat::keydec_finish(&d, &out);
  if (d.len != 0) std::abort();
  for (const auto& e : out) {
    if (e.release && (e.button < 0 || e.button > 1 || e.col < 0 || e.col > 79 || e.row < 0 || e.row > 24))
      std::abort();
    if (!e.release && e.key == 0) std::abort();
  }
  return 0;
}
