// Signal selection in the wide graph and stepping of the main signal.
//
// The wide graph's columns map onto frequencies through wg_first_x,
// wg_first_freq and wg_hz_per_pixel; a frequency maps onto a bin of the
// transform the first mixer reads (fft1, or fft2 with the second FFT on)
// through the record's zoom. The click routines run in the wideband thread,
// the stepping in the window procedure (wheel) and the user command thread
// (arrow keys); the narrowband chain reads the arrays without a lock.
#include <algorithm>
#include <cmath>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

// Signals closer than this many columns to a click are taken as clicked.
constexpr float NEAR_COLUMNS = 3.0f;

// Bins of the mixer's transform per fft1 bin.
float mixer_size_ratio() {
  if (!second_fft_on() || fft2_size <= 0 || fft1_size <= 0) return 1.0f;
  return static_cast<float>(fft2_size) / static_cast<float>(fft1_size);
}

// fft1 bins per pixel column from the record's zoom.
float bins_per_column() {
  if (wg.xpoints_per_pixel > 0) return static_cast<float>(wg.xpoints_per_pixel);
  if (wg.pixels_per_xpoint > 0) return 1.0f / static_cast<float>(wg.pixels_per_xpoint);
  return 1.0f;
}

// The column of frequency f in the wide graph, -1 outside it (internal
// error 1087).
int pixel_of(float f) {
  const float x = wg_hz_per_pixel > 0.0f
                      ? (f - wg_first_freq) / wg_hz_per_pixel + wg_first_x + 0.5f
                      : static_cast<float>(wg_first_x);
  if (f < wg_first_freq || !(x < wg_last_x + 1.0f)) {
    omberr(1087);
    return -1;
  }
  return static_cast<int>(x);
}

// Moves the main signal by 2^(bg "Mouse wheel step") bins, up (+1) or down
// (-1), kept inside the wide graph.
void step_main_signal(int direction) {
  const float f0 = sel_freq[0];
  if (f0 < 0.0f) return;
  if (!afc_on() || run_mode > 2) {
    const double s = std::ldexp(1.0, std::clamp(static_cast<int>(bg.mouse_wheel_step), -30, 30));
    const int bin = sel_bin[0];
    const int size = second_fft_on() && fft2_size > 0 ? fft2_size : fft1_size;
    const bool room = direction < 0 ? bin >= s + 1 : bin < size - s - 2;
    if (room) {
      const double moved = bin + direction * s;
      const float columns = bins_per_column();
      float f = static_cast<float>(moved / mixer_size_ratio() / columns * wg_hz_per_pixel);
      int new_bin = static_cast<int>(moved);
      bool recompute = moved != std::floor(moved);
      if (direction < 0 && f < wg_first_freq) {
        f = wg_first_freq + 1.0f;
        recompute = true;
      }
      if (direction > 0 && wg_hz_per_pixel > 0.0f &&
          (f - wg_first_freq) / wg_hz_per_pixel + wg_first_x + 1.5f > wg_last_x) {
        f = (wg_last_x - wg_first_x - 1.5f) * wg_hz_per_pixel + wg_first_freq;
        recompute = true;
      }
      if (recompute)
        new_bin = sel_bin_of(f, wg_hz_per_pixel, wg.xpoints_per_pixel, wg.pixels_per_xpoint,
                             mixer_size_ratio());
      // The running phase of the mixer is kept: the signal moves on.
      publish_selection(0, f, new_bin, pixel_of(f), false);
      request_screen_job(JOB_FG_DRAW);
      return;
    }
  }
  sel_freq_to_pixel(0);
  request_screen_job(JOB_FG_DRAW);
}

// A right press acts once; the press then waits for the release.
void toggle_release() {
  if (right_click_state == 2) {
    right_click_state = 0;
    mouse_action = 0;
  }
}

}  // namespace

int sel_bin_of(float f, float hz_per_pixel, int xpoints_per_pixel, int pixels_per_xpoint,
               float size_ratio) {
  if (!(hz_per_pixel > 0.0f)) return 0;
  float zoom = 1.0f;
  if (xpoints_per_pixel > 0)
    zoom = static_cast<float>(xpoints_per_pixel);
  else if (pixels_per_xpoint > 0)
    zoom = 1.0f / static_cast<float>(pixels_per_xpoint);
  const float b = f / hz_per_pixel * zoom * size_ratio + 0.5f;
  if (!(b > 0.0f)) return 0;
  if (b >= 2147483520.0f) return 2147483520;
  return static_cast<int>(b);
}

float mouse_frequency(int first) {
  const int x = std::clamp(static_cast<int>(mouse_x), wg_first_x, std::max(wg_first_x, wg_last_x));
  float f = (x - wg_first_x) * wg_hz_per_pixel + wg_first_freq;
  f = std::min(std::max(f, afc_freq_low), afc_freq_high);
  const float near = NEAR_COLUMNS * wg_hz_per_pixel;
  bool dropped = false;
  for (int c = std::max(first, 0); c < mix1_channel_count(); c++) {
    if (std::fabs(sel_freq[c] - f) < near) {
      drop_selection(c);
      dropped = true;
    }
  }
  if (first == 0 && dropped) return SEL_FREQ_NONE;
  return f;
}

void wg_spectrum_click() {
  sel_pixel[0] = -1;
  const float f = mouse_frequency(1);
  set_sel_freq(0, f);
  request_screen_job(JOB_RX_FREQUENCY);
  if (second_fft_on()) request_screen_job(JOB_HIRES_FREQ_SCALE);
  if (!afc_on()) request_screen_job(JOB_BG_FREQ_SCALE);
  if (left_click_state == 2) {
    if (afc_on()) request_screen_job(JOB_BG_FREQ_SCALE);
    left_click_state = 0;
    narrowband_restart_count++;
    mouse_action = 0;
  }
}

void wg_toggle_signal() {
  const float f = mouse_frequency(0);
  if (f == SEL_FREQ_NONE) {
    request_screen_job(JOB_RX_FREQUENCY);
    narrowband_restart_count++;
    if (net_receiving(ui.network_flag)) net_report_freqs();
  } else {
    for (int c = 1; c < mix1_channel_count(); c++) {
      if (sel_freq[c] < 0.0f) {
        set_sel_freq(c, f);
        break;
      }
    }
  }
  mouse_action = 1;
  mouse_continue = toggle_release;
}

void set_sel_freq(int channel, float frequency) {
  if (channel < 0 || channel >= MIX1_MAX_CHANNELS) return;
  const int bin = sel_bin_of(frequency, wg_hz_per_pixel, wg.xpoints_per_pixel,
                             wg.pixels_per_xpoint, mixer_size_ratio());
  publish_selection(channel, frequency, bin, pixel_of(frequency), true);
}

void sel_freq_to_pixel(int channel) {
  if (channel < 0 || channel >= MIX1_MAX_CHANNELS) return;
  sel_pixel[channel] = pixel_of(sel_freq[channel]);
}

void step_frequency_up() { step_main_signal(1); }
void step_frequency_down() { step_main_signal(-1); }

}  // namespace ombrix
