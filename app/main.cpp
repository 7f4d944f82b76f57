// The ombrix executable.
#include <unistd.h>

#include <cstdio>

#include "app/app.h"

int main() {
  int code = ombrix::win_main();
  std::fflush(nullptr);
  // Detached threads (driver, shutdown) may still be parked: end the process
  // without running static destructors under their feet.
  _exit(code);
}
