// The diagnostic log. None is open unless the environment variable
// OMBRIX_LOG names a file at start-up; every writer writes nothing while
// none is open.
#include <cstdarg>

#include "frame/frame.h"

namespace ombrix {

std::FILE *dump_file = nullptr;

void log_printf(const char *format, ...) {
  std::FILE *f = dump_file;
  if (f == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fflush(f);
}

void debug_log_line(const char *text) {
  if (dump_file == nullptr) return;
  log_printf(" %s\n", text);
  file_sync_hook();
}

}  // namespace ombrix
