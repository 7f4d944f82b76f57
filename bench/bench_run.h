// What the benchmarks of a receive run share: the frame buffer the window
// makers draw into, a Normal CW run on one sound card with the mode's
// defaults before the chain is sized, and the whole run set up as the run
// driver sets it up (plan, windows, output sizes) and torn down again.
#pragma once

#include <cstring>
#include <functional>

#include "app/app.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix::bench {

// A Normal CW run at `rate` Hz on one sound card of 2 x rf input channels
// (I/Q per RF channel), genparm from the mode's defaults.
inline void sound_card_run(int rate, int rf) {
  if (screen_pixels == nullptr) {
    make_frame_buffer(1024, 768);
    convert_palette();
    init_font(1);
  }
  ui.rx_rf_channels = rf;
  ui.rx_ad_channels = 2 * rf;
  ui.rx_ad_speed = rate;
  ui.rx_ad_device_no = 0;
  ui.max_dma_rate = 1000;
  ui.rx_min_da_channels = 1;
  ui.network_flag = 0;
  ui.tx_enable = 0;
  run_mode = 1;
  screen_kind = 2;
  std::memcpy(genparm, genparm_defaults[run_mode], sizeof genparm_defaults[run_mode]);
  genparm[MODE_AD_SPEED] = rate;
  run_status = 0;
}


// An internal error or a failed step of the run's set-up.
inline bool run_failed() { return kill_all_flag || internal_error_code != 0 || run_status != 0; }

// The largest "First FFT bandwidth (Hz)" at or below the stored one that
// the sizing turns into a first FFT of `size` points; 0 when none does.
inline int bandwidth_for_fft1_size(int size) {
  for (int bw = genparm[FIRST_FFT_BANDWIDTH]; bw >= 1; bw--) {
    genparm[FIRST_FFT_BANDWIDTH] = bw;
    dsp_sizes s;
    if (compute_dsp_sizes(dsp_size_inputs_now(), s) == DSP_SIZES_OK && s.fft1_size == size)
      return bw;
  }
  return 0;
}

// A Normal CW receive run with the mode's defaults on `rf` I/Q channels of a
// sound card that plays one or two channels of 8 or 16 bits, as the run
// driver starts it (before its threads); a first FFT of `fft1` points
// unless 0; with the AFC on or off and `channels` first-mixer channels; the
// second FFT when fft2 is 1; Morse decoding (which asks for the AFC too)
// with a baseband filter of 80 Hz flat and 80 Hz skirts when morse is set.
// spurs > 0: "Enable AFC/SPUR/DECODE" 2 (the automatic spur search) with
// that many spurs allowed, and 4 s of fft1 storage for the spur time
// constant. `adjust`, when given, changes genparm further before the
// chain is sized.
inline bool set_up_run(int rate, int rf, int fft1, bool afc = false, int channels = 1,
                       int fft2 = 0, bool morse = false, int spurs = 0,
                       const std::function<void()> &adjust = nullptr) {
  afc = afc || morse || spurs > 0;
  register_subsystems();
  sound_card_run(rate, rf);
  ui.rx_input_mode = rf == 2 ? 6 : 4;  // the I/Q bit, and the two-channel bit
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_bytes = 1;
  ui.rx_max_da_bytes = 2;
  ui.rx_da_device_no = 0;
  work_state = 0;
  file_state = 0;
  rx_direction = 1;
  use_bfo = 1;
  genparm[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
  genparm[AFC_ENABLE] = spurs > 0 ? 2 : afc ? 1 : 0;
  if (spurs > 0) {
    genparm[MAX_NO_OF_SPURS] = spurs;
    genparm[FIRST_FFT_STORAGE_TIME] = 4;
  }
  genparm[MIX1_NO_OF_CHANNELS] = channels;
  genparm[SECOND_FFT_ENABLE] = fft2;
  genparm[CW_DECODE_ENABLE] = morse ? 1 : 0;
  if (adjust) adjust();
  internal_error_code = 0;
  if (fft1 != 0 && bandwidth_for_fft1_size(fft1) == 0) return false;
  plan_dsp_sizes();
  if (run_failed()) return false;
  allocate_fft1_fft2(1);
  if (run_failed() || memblock_fft1_fft2 == nullptr) return false;
  for (int c = 0; c < MIX1_MAX_CHANNELS; c++) drop_selection(c);
  window_count = 0;
  wg = {};
  hg = {};
  bg = {};
  ag = {};
  cg_open = mg_open = pg_open = 0;
  init_wide_graph();
  if (fft2 != 0) setup_noise_blanker();
  if (afc) {
    init_afc_window();
    if (run_failed() || memblock_afc == nullptr) return false;
  }
  // Two RF channels: the selected polarisation starts as the first
  // channel's, adapted as the run goes on (the program's polarisation graph
  // sets it from its record; without one pg_live would select nothing).
  pg_live = {};
  pg_live.c1 = 1.0f;
  pg_live.avg = 1;
  // A flat power correction, as without a filter calibration (the plan
  // leaves the array as allocated).
  for (int b = 0; b < fft1_size; b++) fft1_power_corr[b] = 1.0f;
  init_bg_window();
  if (run_failed() || memblock_fft3 == nullptr) return false;
  cg = {};
  mg = {};
  init_cg_window();
  if (run_failed()) return false;
  if (morse) {
    // A narrower baseband filter than the default.
    bg.filter_flat = 80.0f;
    bg.filter_curved = 80.0f;
  }
  // The output thread sizes its buffers when it opens the device.
  int bufbytes = 0;
  float per_second = 0.0f;
  size_rx_output(da_bytes_per_frame, dsp_block_time, genparm[DA_OUTPUT_SPEED], ui.max_dma_rate,
                 bufbytes, per_second);
  rx_output_bufbytes = bufbytes;
  rx_output_rate = per_second;
  rx_output_state = -1;
  da_read_pos = 0;
  da_state = -1;
  thread_request[THREAD_NARROWBAND_DSP] = THRQ_RUN;  // announce_audio_buffers posts while set
  run_started = 1;
  run_ready = 1;
  return true;
}

inline void tear_down_run() {
  thread_request[THREAD_NARROWBAND_DSP] = THRQ_NONE;
  run_ready = 0;
  run_started = 0;
  da_state = -1;
  for (int c = 0; c < MIX1_MAX_CHANNELS; c++) drop_selection(c);
  free_fft3_plan();
  release_dsp_memory();
  run_status = 0;
}

}  // namespace ombrix::bench
