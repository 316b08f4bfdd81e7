// A small program for the terminal backend's end-to-end tests. It takes the
// terminal, shows "probe ready" and then, after the first key, leaves in the
// way its argument names:
//   throw   an uncaught exception          exit   exit(4) without a shutdown
//   segv    a crash signal                 busy   100000 writes, then waits
//   end     reads until input ends and writes "input ended" to the file
//           named by its second argument
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (plat_init(PLAT_TERMINAL) != 0) return 2;
  con_set_attr(0x1E);
  con_clrscr();
  con_cputs("probe ready");
  if (std::strcmp(mode, "busy") == 0) {
    const std::uint64_t start = plat_clock_ms();
    for (int i = 1; i <= 100000; ++i) {
      con_gotoxy(1, 3);
      con_printf("count %d", i);
    }
    con_gotoxy(1, 4);
    con_printf("busy done in %s", plat_clock_ms() - start < 2000 ? "time" : "too long");
  }
  if (std::strcmp(mode, "end") == 0) {
    int keys = 0;
    while (plat_kbd_read() != 0) ++keys;
    plat_shutdown();
    if (std::FILE* f = std::fopen(argc > 2 ? argv[2] : "/dev/null", "w")) {
      std::fprintf(f, "input ended after %d keys\n", keys);
      std::fclose(f);
    }
    return 0;
  }
  const std::uint16_t key = plat_kbd_read();
  con_gotoxy(1, 2);
  con_printf("key 0x%04X", key);
  plat_flush();
  if (std::strcmp(mode, "throw") == 0) throw std::runtime_error("probe");
  if (std::strcmp(mode, "exit") == 0) std::exit(4);
  if (std::strcmp(mode, "segv") == 0) std::raise(SIGSEGV);
  plat_kbd_read();
  plat_shutdown();
  return 0;
}
