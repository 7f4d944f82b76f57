// "par_userint" (params/userint.cpp): the file read at start-up with its
// checks, as read_par_userint reads it. A refused file leads to the
// console set-up, whose questions meet the end of standard input here and
// are declined.
#include <cstddef>
#include <cstdint>

#include "frame/frame.h"
#include "fuzz/support.h"
#include "params/params.h"

using namespace ombrix;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::begin_input();
  fuzz::write_file(USERINT_FILE_NAME, data, size);
  ui = ui_record{};
  read_par_userint();
  fuzz::end_input();
  return 0;
}
