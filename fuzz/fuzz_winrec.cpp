// The window-record files (params/winrec.cpp): each input is the file of
// every row of the record table in turn (named as the program names it,
// through open_window_file), read with read_window_record.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "frame/frame.h"
#include "fuzz/support.h"
#include "params/params.h"

using namespace ombrix;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  run_mode = 1;  // Normal CW: the files par_cw_ag ... par_cw_tg
  rec_parfile_name[0] = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (int row = 0; row < WINREC_ROWS; row++) {
    fuzz::begin_input();
    std::FILE *f = open_window_file(row, "wb");
    if (f == nullptr) __builtin_trap();  // the scratch directory is writable
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    read_window_record(row);
    fuzz::end_input();
  }
  return 0;
}
