// Names of the files the user names (recordings, audio files, screen dumps)
// and the screen that reports a file that cannot be created.
#include <cstdio>
#include <cstring>

#include "frame/frame.h"

namespace ombrix {

int make_data_path(char *name, size_t name_size, const char *extension, const char *directory,
                   char *out, size_t out_size) {
  if (name == nullptr || out == nullptr || out_size == 0) return -1;
  out[0] = 0;
  size_t len = strnlen(name, name_size);
  if (len >= name_size) return -1;  // not terminated inside its buffer
  size_t ext_len = std::strlen(extension);
  bool has_extension = len > ext_len && std::memcmp(name + len - ext_len, extension, ext_len) == 0;
  if (!has_extension) {
    if (len + ext_len >= name_size) return -1;
    std::memcpy(name + len, extension, ext_len + 1);
  }
  // A name that holds a directory separator already says where it goes.
  int n = std::strchr(name, '/') != nullptr ? std::snprintf(out, out_size, "%s", name)
                                            : std::snprintf(out, out_size, "%s%s", directory, name);
  if (n < 0 || static_cast<size_t>(n) >= out_size) {
    out[0] = 0;
    return -1;
  }
  return 0;
}

void file_create_error(const char *path, int row) {
  screen_text(0, row + 4, "Could not create file!!");
  screen_text(0, row + 5, path);
  screen_text(0, row + 6, "Make sure directory exists !!");
  screen_text(0, row + 7, "Press any key");
  flush_and_await_key();
}

}  // namespace ombrix
