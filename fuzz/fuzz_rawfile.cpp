// Raw recordings (input/rawfile.cpp): each input is a recording opened by
// open_raw_recording as the replay opens it (read_raw_header,
// raw_header_problem and walk_raw_cal_blocks over its calibration copies);
// one that opens is walked again by skip_raw_cal_blocks, as the RAW to WAV
// converter walks it before the samples, and a run is sized on the input
// its header sets up. A refused recording shows its message and waits for
// a key, which is queued before.
#include <cstddef>
#include <cstdint>

#include "frame/frame.h"
#include "fuzz/support.h"
#include "input/input.h"
#include "params/params.h"

using namespace ombrix;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  run_mode = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::begin_input();
  ui = fuzz::station_ui();
  fuzz::write_file("fuzz.raw", data, size);
  fuzz::push_keys("k");
  if (open_raw_recording("fuzz.raw") == 0) {
    skip_raw_cal_blocks();
    fuzz::size_run_on_recording();
  }
  close_recording();
  file_state = 0;
  fuzz::end_input();
  return 0;
}
