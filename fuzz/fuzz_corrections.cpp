// The calibration files of the first FFT (wideband/corrections.cpp): each
// input is the filter-response file and the I/Q-balance file of the mode,
// read by read_filter_calibration and read_iq_calibration with their header
// checks as the run's memory plan reads them; then the same bytes as the
// calibration copies a replayed raw recording carries (the filter copy
// followed by the I/Q copy), read from the open recording.
//
// The tables are those of one run planned at start (fuzz::plan_run) with a
// first FFT of 256 points (a bandwidth of 800 Hz), so that stored tables
// both smaller and larger than the transform fit in small inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fft/fft.h"
#include "frame/frame.h"
#include "fuzz/support.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

using namespace ombrix;

namespace {

constexpr int CORRECTIONS_BANDWIDTH = 800;

// The reads of the plan's allocation (wideband/memplan.cpp): the I/Q table
// cleared first, the filter file, then for I/Q input the I/Q file.
void read_corrections() {
  fft1_corr_state &= ~2;
  std::memset(fft1_iq_corr, 0, sizeof(float) * static_cast<size_t>(point_floats) * fft1_size);
  read_filter_calibration();
  if (kill_all_flag) return;
  read_iq_calibration();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  fuzz::plan_run(CORRECTIONS_BANDWIDTH);
  if (fft1_size != 256) {
    std::fprintf(stderr, "ombrix fuzz: fft1_size %d, not the 256 the seeds are made for\n", fft1_size);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char name[CORR_FILE_NAME_SIZE];
  // The mode's own files.
  fuzz::begin_input();
  make_corr_file_name(name);
  fuzz::write_file(name, data, size);
  make_iqcorr_file_name(name);
  fuzz::write_file(name, data, size);
  read_corrections();
  fuzz::end_input();

  // The copies in a replayed recording.
  fuzz::begin_input();
  fuzz::write_file("fuzz.raw", data, size);
  raw_file = std::fopen("fuzz.raw", "rb");
  if (raw_file == nullptr) __builtin_trap();
  raw_file_cal_flags = 3;
  file_state = 2;
  read_corrections();
  std::fclose(raw_file);
  raw_file = nullptr;
  raw_file_cal_flags = 0;
  file_state = 0;
  fuzz::end_input();
  return 0;
}
