// The internal-error screen.
#include <cstdio>

#include "frame/frame.h"

namespace ombrix {

void show_internal_error(int mode) {
  (void)mode;
  int code = internal_error_code;
  if (code == 0 || screen_pixels == nullptr) return;
  set_text_colour(15);
  clear_screen();
  char line[40];
  std::snprintf(line, sizeof line, "INTERNAL ERROR: %d", code);
  screen_text(0, 2, line);
  set_text_colour(7);
  refresh_screen();
  await_key();
}

}  // namespace ombrix
