// The terminal backend (placeholder until the raw-mode writer lands): no
// terminal is taken, so plat_init(PLAT_TERMINAL) falls back to headless.
#include "platform/plat_internal.h"

namespace zol::plat {
bool term_start() { return false; }
void term_stop() {}
void term_flush(bool) {}
void term_poll_input(int) {}
std::uint64_t term_clock() { return 0; }
void term_bell() {}
}  // namespace zol::plat
