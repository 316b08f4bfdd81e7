// Starting and ending the screen: the smallest ZOL application.
#include "platform/platform.h"

int main() {
  if (plat_init_auto() != 0) {  // no terminal and no key script
    plat_shutdown();
    return 1;
  }
  con_clrscr();
  con_cputs("Hello from ZOL");
  plat_shutdown();  // the terminal is given back as it was
  return 0;
}
