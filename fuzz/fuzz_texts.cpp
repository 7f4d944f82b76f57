// The help and error texts (frame/texts.cpp): each input is "help.omb" and
// "errors.omb", from which show_info_text shows the first and the last
// entry the file names (and entry 1, the general key help): the help on
// the screen as help_message shows it, the error text as the internal-error
// screen shows it after threads failed to stop (no key is awaited).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/frame.h"
#include "fuzz/support.h"

using namespace ombrix;

namespace {

// The numbers of the first and the last "[number]" of the text, INT_MIN
// when there is none.
void entry_numbers(const std::string &text, int &first, int &last) {
  first = last = INT_MIN;
  for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
    const long n = std::strtol(text.c_str() + at + 1, nullptr, 10);
    if (n < INT_MIN || n > INT_MAX) continue;
    if (first == INT_MIN) first = static_cast<int>(n);
    last = static_cast<int>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::begin_input();
  fuzz::write_file(HELP_FILE, data, size);
  fuzz::write_file(ERROR_FILE, data, size);
  int first, last;
  entry_numbers(std::string(reinterpret_cast<const char *>(data), size), first, last);
  for (int n : {first, last, 1}) {
    help_file_path = HELP_FILE;
    int row = 0;
    clear_screen();
    show_info_text(row, n, 1, HELP_FILE_VERSION, 0);
    help_file_path = ERROR_FILE;
    row = 3;
    clear_screen();
    show_info_text(row, n, 2, ERROR_FILE_VERSION, 1);
  }
  help_file_path = HELP_FILE;
  fuzz::end_input();
  return 0;
}
