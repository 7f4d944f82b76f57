// Helpers of the first-mixer and third-FFT tests: a planned run whose fft1
// ring is filled by the real first FFT from a generated input, and the
// first mixer driven transform by transform as the narrowband thread does.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "tests/support/signal.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix::test {

struct mixer_run {
  planned_run run;
  std::unique_ptr<input_generator> gen;
  int64_t next_frame = 0;
  int mixed = 0;  // mixer passes so far

  explicit mixer_run(const run_settings &r) : run(r) {
    show_whole_transform();
    afc_freq_low = 0.0f;
    afc_freq_high = fft1_size * fft1_hz_per_bin;
    wg.avg1num = 1;
    wg.spek_avgnum = 1;
    wg.waterfall_avgnum = 1000;
    bb_filter_hz = 100.0f;
    for (int c = 0; c < MIX1_MAX_CHANNELS; c++) {
      sel_freq[c] = SEL_FREQ_NONE;
      mix1_phase[c] = 0.0f;
      mix1_block_step[c] = 0.0f;
      mix1_ramp[c] = 0.0f;
      mix1_frac[c] = 0.0f;
      mix1_prev_phase[c] = 0.0f;
    }
  }
  // I/Q input of the run's rate, one channel_signal per RF channel.
  void start(const std::vector<channel_signal> &channels) {
    gen = std::make_unique<input_generator>(ui.rx_ad_speed, true, false, channels);
  }
  // The channel set to a frequency as the wide graph does it.
  void select(int c, float freq, int bin) {
    sel_freq[c] = freq;
    sel_bin[c] = bin;
    mix1_prev_bin[c] = bin;
    mix1_phase[c] = 0.0f;
    mix1_block_step[c] = mix1_bin_step(bin, mix1_size, mix1_new_points);
  }
  // An AFC track standing at `freq` in every transform of the channel.
  void constant_track(int c, float freq) {
    const int64_t first = static_cast<int64_t>(c) * afc_src_count;
    std::fill_n(afc_track + first, afc_src_count, freq);
    std::fill_n(mix1_out_freq + first, afc_src_count, freq);
    std::fill_n(afc_slope + first, afc_src_count, 0.0f);
    std::fill_n(afc_accel + first, afc_src_count, 0.0f);
  }
  // One more transform of input through the first FFT and its power
  // spectra (which apply the filter correction); with the second FFT also
  // the backward transform into timf2, the blanker's pass and every
  // second-FFT transform timf2 then holds (limiter_off clears the
  // strong-signal map before the backward transform: the 16-bit form would
  // scale strong bins by their factors). Then every transform of the ring
  // the mixer reads through the first mixer.
  void transform_and_mix(bool afc, bool limiter_off = false) {
    gen->write(timf1, timf1_mask, next_frame, fft1_new_points);
    next_frame += fft1_new_points;
    fft1_transform();
    fft1_power_spectra();
    const bool fft2 = second_fft_on();
    if (fft2) {
      if (limiter_off) std::fill_n(sellim_map, fft1_size, 0.0f);
      fft1_back();
      timf2_blanker();
      fft2_transforms();
    }
    auto behind = [fft2] {
      return fft2 ? mix1_read_fft2 != fft2_index : mix1_read_fft1 != fft1_power_index;
    };
    while (behind()) {
      if (fft2)
        afc ? mix1_afc_fft2() : mix1_fixed_fft2();
      else
        afc ? mix1_afc_fft1() : mix1_fixed_fft1();
      mixed++;
    }
  }
};

// The peak of the first FFT's window (1 without a window): the joined
// mixer blocks carry the tone at this gain.
inline double fft1_window_peak() {
  if (genparm[FIRST_FFT_WINDOW] == 0) return 1.0;
  const int impl = fft_version_implementation(FFT_STAGE_FFT1, fft1mode, genparm[FIRST_FFT_VERSION]);
  const int count = window_table_size(fft_implementations[impl].window_type, fft1_size);
  return *std::max_element(fft1_window, fft1_window + count);
}

// The arrays and sizes of the "fft3" plan for a transform of N points, made
// with the real table builders (window type 1 power 2, the half-swapping
// bit reversal, the power correction of the mixer's taper), and the third
// FFT's state reset: a ring of `slots` slots, `points` graph points around
// the centre, a waterfall of `width` columns and `lines` lines.
struct fft3_plan {
  std::vector<float> ring, window, work, sincos, power_corr, hist, avg, wf_sum;
  std::vector<uint16_t> permute;
  std::vector<int16_t> waterfall;
  fft3_plan(int n, int rf, int avgnum, int wf_avgnum, int points, int width, int lines,
            int slots = 4) {
    const int N = 1 << n;
    fft3_size = N;
    fft3_n = n;
    fft3_block = 16 * rf * N;
    fft3_length = fft3_block * slots;
    fft3_mask = fft3_length - 1;
    ring.assign(fft3_length, 0.0f);
    window.assign(N, 0.0f);
    work.assign((2 * rf + 2) * N, 0.0f);
    sincos.assign(N, 0.0f);
    permute.assign(N, 0);
    power_corr.assign(N, 0.0f);
    make_window(1, N, 2, window.data(), N);
    init_fft_tables(1, n, N, sincos.data(), N, permute.data(), N);
    make_window(6, N, 4, power_corr.data(), N);
    bg.fft3_avgnum = avgnum;
    bg.waterfall_avgnum = wf_avgnum;
    bg.pixels_per_point = 1;
    bg_points = points;
    bg_first_bin = (N - points) / 2;
    fft3_hist_length = avgnum * points;
    hist.assign(rf * fft3_hist_length, 0.0f);
    avg.assign(rf * points, 0.0f);
    wf_sum.assign(points, 0.0f);
    bg_wf_width = width;
    bg_wf_height = lines;
    bg_wf_size = width * lines;
    waterfall.assign(bg_wf_size, WATERFALL_NO_DATA);
    fft3_buf = ring.data();
    fft3_window = window.data();
    bb_work = work.data();
    fft3_sincos = sincos.data();
    fft3_permute = permute.data();
    fft3_power_corr = power_corr.data();
    fft3_power_hist = hist.data();
    fft3_power_avg = avg.data();
    bg_wf_sum = wf_sum.data();
    bg_waterfall = waterfall.data();
    bg_wf_scale = 1.0f;
    fft3_write = 0;
    fft3_read = 0;
    fft3_hist_pos = fft3_refresh_pos = fft3_avg_count = bg_wf_sum_count = bg_spectrum_tick = 0;
    bg_wf_line = 0;
    xy_stereo = 0;
    pg_live.c1 = 1.0f;
    pg_live.c2 = pg_live.c3 = 0.0f;
  }
  ~fft3_plan() {
    fft3_buf = fft3_window = bb_work = fft3_sincos = fft3_power_corr = nullptr;
    fft3_power_hist = fft3_power_avg = bg_wf_sum = nullptr;
    fft3_permute = nullptr;
    bg_waterfall = nullptr;
  }
  // The window value of point i of the N-point block.
  float w(int i) const {
    const int H = fft3_size / 2;
    return i < H ? window[2 * i] : window[2 * (i - H) + 1];
  }
};

}  // namespace ombrix::test
