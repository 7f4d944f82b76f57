// Helpers of the wideband tests: the settings of a run, and a planned run
// with its "fft1,fft2" plan.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "params/params.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix::test {

// The settings a run is sized from; the defaults are a Normal CW run on
// one I/Q sound-card channel at 96 kHz with the second FFT off.
struct run_settings {
  int rate = 96000;
  bool iq = true;
  int rf = 1;
  bool words32 = false;
  int device = 0;
  int max_dma = 1000;
  int network = 0;
  int tx_enable = 0;
  int mode = 1;
  int bandwidth = 100;
  int window = 2;
  int version = 0;
  int storage = 1;
  int fft2 = 0;
  int fft2_ninc = 2, fft2_window = 2, fft2_version = 0, fft2_storage = 5;
  int back_version = 0;
  int afc = 0;
  int spurs = 0;
  int spur_time = 5;
  int mix1_reduction = 4;
  int mix1_channels = 1;
  int screen_width = 800, screen_height = 600;
};

inline void fill_genparm(const run_settings &r, int32_t *g) {
  std::memcpy(g, genparm_defaults[r.mode], sizeof genparm_defaults[r.mode]);
  g[FIRST_FFT_BANDWIDTH] = r.bandwidth;
  g[FIRST_FFT_WINDOW] = r.window;
  g[FIRST_FFT_VERSION] = r.version;
  g[FIRST_FFT_STORAGE_TIME] = r.storage;
  g[FIRST_FFT_AMPLITUDE] = 1000;
  g[SECOND_FFT_ENABLE] = r.fft2;
  g[FIRST_BCKFFT_VERSION] = r.back_version;
  g[SECOND_FFT_NINC] = r.fft2_ninc;
  g[SECOND_FFT_WINDOW] = r.fft2_window;
  g[SECOND_FFT_VERSION] = r.fft2_version;
  g[SECOND_FFT_STORAGE_TIME] = r.fft2_storage;
  g[AFC_ENABLE] = r.afc;
  g[MAX_NO_OF_SPURS] = r.spurs;
  g[SPUR_TIMECONSTANT] = r.spur_time;
  g[MIX1_BANDWIDTH_REDUCTION_N] = r.mix1_reduction;
  g[MIX1_NO_OF_CHANNELS] = r.mix1_channels;
  g[MODE_AD_SPEED] = r.rate;
  g[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
}

inline dsp_size_inputs size_inputs(const run_settings &r) {
  dsp_size_inputs in;
  in.rx_input_mode = (r.iq ? 4 : 0) | (r.rf == 2 ? 2 : 0) | (r.words32 ? 1 : 0);
  in.rx_rf_channels = r.rf;
  in.rx_ad_channels = r.iq ? 2 * r.rf : r.rf;
  in.rx_ad_speed = r.rate;
  in.rx_ad_device_no = r.device;
  in.max_dma_rate = r.max_dma;
  in.rx_min_da_channels = 1;
  in.network_flag = r.network;
  in.tx_enable = r.tx_enable;
  fill_genparm(r, in.genparm);
  in.mode = r.mode;
  in.screen_width = r.screen_width;
  in.screen_height = r.screen_height;
  return in;
}

// Sets ui, genparm, the mode and the screen for a run.
inline void set_run(const run_settings &r) {
  const dsp_size_inputs in = size_inputs(r);
  ui.rx_input_mode = in.rx_input_mode;
  ui.rx_rf_channels = in.rx_rf_channels;
  ui.rx_ad_channels = in.rx_ad_channels;
  ui.rx_ad_speed = in.rx_ad_speed;
  ui.rx_ad_device_no = in.rx_ad_device_no;
  ui.max_dma_rate = in.max_dma_rate;
  ui.rx_min_da_channels = 1;
  ui.network_flag = in.network_flag;
  ui.tx_enable = in.tx_enable;
  std::memcpy(genparm, in.genparm, sizeof genparm);
  run_mode = r.mode;
  screen_kind = 2;
  file_state = 0;
  rx_direction = 1;
  run_status = 0;
  if (screen_width != r.screen_width || screen_height != r.screen_height || font_glyphs == nullptr)
    test_frame(r.screen_width, r.screen_height, 1);
  clear_screen();
}

// The wide graph shows the whole transform (and so the whole transform is
// processed).
inline void show_whole_transform() {
  wg.first_xpoint = 0;
  wg.xpoints = fft1_size;
  set_fft1_bin_range();
}

// The wide graph's waterfall as its maker leaves it: `lines` lines of
// wf_width pixels, every value "no data" (0x8000), the newest line at the
// start of the ring, and a power scale of 1 in every bin.
inline void make_waterfall(int width, int lines) {
  wf_width = width;
  waterfall_size = lines * width;
  waterfall = static_cast<int16_t *>(std::malloc(2 * static_cast<size_t>(waterfall_size)));
  for (int i = 0; i < waterfall_size; i++) waterfall[i] = static_cast<int16_t>(0x8000);
  waterfall_line = 0;
  for (int b = 0; b < fft1_size; b++) fft1_power_corr[b] = 1.0f;
}

// A planned run: plan_dsp_sizes and allocate_fft1_fft2(1) in a temporary
// working directory (no calibration files unless the test writes them
// first), released at the end.
struct planned_run {
  temp_working_dir dir;
  explicit planned_run(const run_settings &r, bool allocate = true) {
    set_run(r);
    if (allocate) plan();
  }
  void plan() {
    plan_dsp_sizes();
    allocate_fft1_fft2(1);
  }
  ~planned_run() {
    release_dsp_memory();
    run_status = 0;
  }
};

}  // namespace ombrix::test
