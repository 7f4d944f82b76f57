// The delay-time display (key T: how long the signal waits in every stage
// from the A/D converter to the D/A converter, and the measured rates) and
// the amplitude-margin display (key A: how far the largest values of every
// 16-bit stage stay below full scale), both in the lower left corner, and
// TX TEST's "A/D margin" line in their place.
//
// The values are drawn by the screen thread; the labels by the user command
// thread while the screen thread is paused. The delays are snapshots of
// ring positions that other threads move (narrowband/delay_times.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "graphs/delay_times.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

constexpr int RUN_MODE_TX_TEST = 7;
constexpr int DELAY_WIDTH = 26, DELAY_ROWS = 7, SYNC_ROW_WIDTH = 40;
constexpr int MARGIN_WIDTH = 28, MARGIN_ROWS = 8;

int last_line() { return screen_last_line; }

// A value of the delay table: "%1.3f " cut to `width` characters (0 the
// whole text).
void delay_value(int column, int row, float seconds, const char *format, int width) {
  char text[48];
  std::snprintf(text, sizeof text, format, static_cast<double>(seconds));
  if (width > 0 && width < static_cast<int>(sizeof text)) text[width] = 0;
  screen_text(column, row, text);
}

// The row of the timf3 line: one row higher with the second FFT's line.
int delay_base_row() { return second_fft_on() ? last_line() - 2 : last_line() - 1; }

void delay_labels() {
  const int L = last_line(), r = delay_base_row();
  screen_text(14, L, "Tot");
  screen_text(2, L - 1, "Raw");
  screen_text(13, L - 1, "fft1");
  if (second_fft_on()) {
    screen_text(0, L - 2, "timf2");
    screen_text(13, L - 2, "fft2");
  }
  screen_text(0, r - 1, "timf3");
  screen_text(13, r - 1, "fft3");
  screen_text(0, r - 2, "baseb");
  screen_text(14, r - 2, "buf");
  screen_text(0, r - 3, "D/A");
  screen_text(14, r - 3, "MIN");
  screen_text(6, r - 4, "Delay times");
}

// The least audio the output device has held since its reset (seconds).
float least_output() {
  const double per_second =
      static_cast<double>(da_channels) * da_bytes * static_cast<double>(genparm[DA_OUTPUT_SPEED]);
  if (!(per_second > 0.0)) return 0.0f;
  const double v = (rx_output_total - rx_output_max_free) / per_second;
  return static_cast<float>(std::max(v, 0.0));
}

// The rows of the margin display as they are used: the A/D row, then with
// the second FFT the fft2 row and the timf2 and fft1 rows by their forms.
struct margin_rows {
  bool fft2 = false, timf2_fft1 = false;
  int heading = 0;  // the row of "Amplitude margins (dB)"
};
margin_rows margin_layout() {
  margin_rows m;
  const bool second = second_fft_on();
  m.fft2 = second && fft2_mmx != 0;
  m.timf2_fft1 = second && fft1_back_mmx != 0;
  int last = last_line() - 1;  // the A/D row
  if (m.fft2) last--;
  if (m.timf2_fft1) last -= 4;
  m.heading = last - 1;
  return m;
}

void margin_labels() {
  const int L = last_line();
  const margin_rows m = margin_layout();
  screen_text(14, L, "Floor");
  screen_text(0, L - 1, "A/D");
  int row = L - 2;
  if (m.fft2) screen_text(4, row--, "fft2");
  if (m.timf2_fft1) {
    screen_text(0, row--, "timf2 Wk");
    screen_text(0, row--, "timf2 St");
    screen_text(2, row--, "fft1 Wk");
    screen_text(2, row--, "fft1 St");
  }
  screen_text(0, m.heading, "Amplitude margins (dB)");
}

void margin_value(int column, int row, int peak) {
  char text[24];
  std::snprintf(text, sizeof text, "%2.2f ", static_cast<double>(amplitude_margin(peak)));
  screen_text(column, row, text);
}

// One value per RF channel at columns 10 and 16.
template <class Peak>
void channel_margins(int row, Peak peak) {
  const int rf = std::clamp<int>(ui.rx_rf_channels, 1, 2);
  for (int ch = 0; ch < rf; ch++) margin_value(10 + 6 * ch, row, peak(ch));
}

}  // namespace

float amplitude_margin(int peak) {
  return static_cast<float>(-20.0 * std::log10(std::max(peak, 1) / 32768.0));
}

void clear_delay_area() {
  const int L = last_line(), th = text_height, tw = text_width;
  fill_box(0, (L + 1 - DELAY_ROWS) * th, DELAY_WIDTH * tw, DELAY_ROWS * th, 0);
  fill_box(0, (L - DELAY_ROWS) * th, SYNC_ROW_WIDTH * tw, th, 0);
}

void clear_margin_area() {
  const int L = last_line(), th = text_height, tw = text_width;
  fill_box(0, (L + 1 - MARGIN_ROWS) * th, MARGIN_WIDTH * tw, MARGIN_ROWS * th, 0);
}

void show_delay_time_labels() {
  clear_delay_area();
  if (ad_level_monitor != 0) clear_margin_area();
  ad_level_monitor = 0;
  if (delay_display != 0) delay_labels();
}

void show_amplitude_margin_labels() {
  if (delay_display != 0) clear_delay_area();
  clear_margin_area();
  delay_display = 0;
  if (ad_level_monitor != 0) margin_labels();
}

void show_delay_times() {
  const int L = last_line(), th = text_height, tw = text_width;
  draw_area_hook(0, DELAY_WIDTH * tw, (L + 1 - DELAY_ROWS) * th, (L + 1) * th - 1);
  const int nominal = ui.rx_ad_speed;
  const float measured = measured_ad_speed;
  if (measured > 0.0f && (measured > 1.01f * nominal || measured < 0.99f * nominal)) {
    char text[80];
    std::snprintf(text, sizeof text, "A/D SPEED ERROR: %dHz (nominal %dHz)", static_cast<int>(measured),
                  nominal);
    wg_message(text, 2);
  }
  update_delay_times();
  const int r = delay_base_row();
  delay_value(19, L, delay_total, "%1.3f ", 0);
  delay_value(6, L - 1, delay_raw, "%1.3f ", 5);
  delay_value(19, L - 1, delay_fft1, "%1.3f", 5);
  if (second_fft_on()) {
    delay_value(6, L - 2, delay_timf2, "%1.3f ", 5);
    delay_value(19, L - 2, delay_fft2, "%1.3f ", 0);
  }
  delay_value(6, r - 1, delay_timf3, "%1.3f ", 5);
  delay_value(19, r - 1, delay_fft3, "%1.3f ", 5);
  delay_value(6, r - 2, delay_baseband, "%1.3f ", 5);
  delay_value(19, r - 2, delay_buf, "%1.3f ", 5);
  delay_value(6, r - 3, delay_da, "%1.3f ", 5);
  delay_value(19, r - 3, least_output(), "%1.3f ", 5);
  char text[32];
  std::snprintf(text, sizeof text, "A/D:%dHz ", static_cast<int>(measured));
  screen_text(0, L - 7, text);
  const float da = measured_da_speed;
  if (da > 0.0f) {
    std::snprintf(text, sizeof text, "D/A:%dHz ", static_cast<int>(da));
    screen_text(14, L - 7, text);
  }
}

void show_amplitude_margins() {
  const int L = last_line(), th = text_height, tw = text_width;
  draw_area_hook(0, MARGIN_WIDTH * tw, (L + 1 - MARGIN_ROWS) * th, (L + 1) * th - 1);
  char text[24];
  std::snprintf(text, sizeof text, "%6.2f  ",
                static_cast<double>(std::sqrt(std::max(sellim_noise_level, 0.0f))));
  screen_text(20, L, text);
  const int channels = std::clamp<int>(ui.rx_ad_channels, 0, AD_CHANNELS_MAX);
  for (int c = 0; c < channels && c < 4; c++) margin_value(5 + 6 * c, L - 1, ad_peak[c]);
  if (run_mode == RUN_MODE_TX_TEST) return;
  const margin_rows m = margin_layout();
  int row = L - 2;
  if (m.fft2) channel_margins(row--, [](int ch) { return fft2_peak[ch]; });
  if (m.timf2_fft1) {
    channel_margins(row--, [](int ch) { return timf2_peak_amplitude[ch]; });
    channel_margins(row--, [](int ch) { return timf2_peak_amplitude[2 + ch]; });
    channel_margins(row--, [](int ch) { return fft1_back_peak[2 * ch]; });
    channel_margins(row--, [](int ch) { return fft1_back_peak[2 * ch + 1]; });
  }
}

void show_ad_margin() {
  const int channels = std::clamp<int>(ui.rx_ad_channels, 1, AD_CHANNELS_MAX);
  int m = 1;
  for (int c = 0; c < channels; c++) m = std::max(m, static_cast<int>(ad_peak[c]));
  const float margin = std::max(amplitude_margin(m), 1.0e-7f);
  char text[40];
  std::snprintf(text, sizeof text, "A/D margin %5.2f dB", static_cast<double>(margin));
  screen_text(10, last_line(), text);
  if (margin < 0.1f && margin < txtest_min_level) {
    wg_warning_text(text);
    txtest_min_level = margin;
  }
}

void register_delay_display() {
  screen_routines.show_delay_times = show_delay_times;
  screen_routines.show_amplitude_margins = show_amplitude_margins;
  screen_routines.show_ad_margin = show_ad_margin;
}

}  // namespace ombrix
