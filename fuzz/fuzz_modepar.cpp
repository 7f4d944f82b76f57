// The mode parameter files and the parameter files of recordings
// (modes/modepar.cpp): each input is read by load_mode_parameters as the
// mode file of a live run, as the parameter file of a replayed raw
// recording and as that of a replayed stereo WAV file, with every check the
// loader makes; then the sizing (compute_dsp_sizes, wideband/sizing.cpp)
// plans the chain on what was loaded, as the run that follows would.
//
// A refused file makes the loader show its reason and wait for a key, then
// open the parameter screens; the keys queued before each load answer
// those screens as a user who leaves them at once would (any key, then X),
// so that the mode's defaults are written back, as in the program.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fft/fft.h"
#include "frame/frame.h"
#include "fuzz/support.h"
#include "input/input.h"
#include "modes/modes.h"
#include "params/params.h"
#include "wideband/wideband.h"

using namespace ombrix;

namespace {

// The inputs a station may have set up, all at 96 kHz (the rate the seed
// files were written for): real samples, I/Q, two real RF channels, and
// 32-bit I/Q words on two RF channels.
struct input_setup {
  int32_t input_mode, rf_channels, ad_channels;
};
constexpr input_setup setups[4] = {{0, 1, 1}, {4, 1, 2}, {2, 2, 2}, {7, 2, 4}};

void station(const input_setup &in) {
  ui = fuzz::station_ui();
  ui.rx_input_mode = in.input_mode;
  ui.rx_rf_channels = in.rf_channels;
  ui.rx_ad_channels = in.ad_channels;
}

// One load of the input as the file `name`, then the sizing.
void load(const char *name, const uint8_t *data, size_t size) {
  fuzz::begin_input();
  std::memset(genparm, 0, sizeof genparm);
  fuzz::write_file(name, data, size);
  // A foreign first line: any key; no usable first line: the mode (A),
  // no repetition, not I/Q (N); a refused record: any key; the screens: X.
  fuzz::push_keys("ANNNANNNXX");
  load_mode_parameters(0);
  if (internal_error_code == 0) {
    dsp_sizes s;
    compute_dsp_sizes(dsp_size_inputs_now(), s);
  }
  fuzz::end_input();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  mmx_present = 1;
  simd_present = 1;
  run_status = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The station and the mode of a live run follow from the input's size,
  // so that every mode and input kind meets every kind of file.
  const input_setup &in = setups[(size / MODE_COUNT) % 4];

  // The mode file of a live run.
  station(in);
  run_mode = static_cast<int>(size % MODE_COUNT);
  file_state = 0;
  wav_input = 0;
  rec_parfile_name[0] = 0;
  load(mode_parfile_names[run_mode], data, size);

  // The parameter file of a replayed raw recording.
  station(in);
  run_mode = 1;
  file_state = 2;
  std::strcpy(rec_parfile_name, "par_fuzz_raw");
  load("par_fuzz_raw", data, size);

  // The parameter file of a replayed stereo WAV file (16-bit samples).
  station(input_setup{0, 2, 2});
  run_mode = 1;
  file_state = 2;
  wav_input = 1;
  wav_iq = wav_invert = 0;
  std::strcpy(rec_parfile_name, "par_fuzz_wav");
  load("par_fuzz_wav", data, size);

  file_state = 0;
  wav_input = 0;
  wav_iq = wav_invert = replay_loop = 0;
  rec_parfile_name[0] = 0;
  return 0;
}
