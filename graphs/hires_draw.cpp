// The high-resolution graph's drawing and sums: the frequency and dB
// scales, the fft2 spectrum around the main signal (one curve, or the
// selected and orthogonal polarisation with two RF channels), the main
// marker and the AFC line, the sums from scratch, and the timf2
// oscilloscope on the left half of the screen. The drawing routines are
// screen jobs (screen thread); hires_average runs in the thread that asks
// for it (the wideband thread, which serves the window's mouse).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Turns averaged fft2 powers into one pixel per column and channel, and redraws just the columns
// that changed. hires_freq_scale picks the bins around sel_freq[0], hires_average sums the latest
// transforms over those bins, hires_db_scale sets the factor from power to rows, and
// hires_spectrum draws with it. hg_curve_y remembers the row of each curve in each column, so
// curves, marker and AFC line can be erased separately, with background telling what lies beneath.
// The dB scale wipes the graph and therefore resets that memory too.
float hires_hz_per_bin = 0.0f;
int hires_first_freq = 0;
int hires_marker_x = 0, hires_afc_x = -1;
float hg_db_per_pixel = 1.0f, hg_spectrum_factor = 1.0f, hg_pixels_per_decade = 10.0f;

namespace {

int afc_colour_drawn = -1;

int marker_bottom() { return hg.ybottom - static_cast<int>(1.5 * text_height); }
// Four fifths of the way down from the graph's top to the marker's bottom, so the AFC line fills
// the lowest fifth: top 100 and bottom 200 give (100 + 800) / 5 = 180.
int afc_top() { return (hg_graph_top + 4 * marker_bottom()) / 5; }
int text_row() { return hg.ytop + static_cast<int>(1.5 * text_height); }

// The colour under the curves at (x, y): the marker, the AFC line, the
// base line or the grid.
int background(int x, int y) {
  // The order decides which line wins where they cross: the marker hides the AFC line, and both
  // hide the base line and the grid.
  if (x == hires_marker_x && y >= hg_graph_top && y <= marker_bottom()) return 8;
  if (x == hires_afc_x && y >= afc_top() && y <= marker_bottom()) return afc_colour_drawn;
  if (y == hg_spec_base_y) return 15;
  return hg_grid_rows != nullptr && y >= 0 && y < screen_height ? hg_grid_rows[y] : 0;
}

// Column x from row y1 to y2 back to what lies under the curves, the
// curves' pixels kept.
void restore_column(int x, int y1, int y2) {
  for (int y = y1; y <= y2; y++) {
    bool curve = false;
    for (int c = 0; c < ui.rx_rf_channels; c++) curve = curve || hg_curve_y[c * screen_width + x] == y;
    if (!curve) set_pixel(x, y, background(x, y));
  }
}

bool hires_ready() { return hg_open != 0 && hg_curve_y != nullptr && hg_grid_rows != nullptr; }

}  // namespace

float wg_db_gain_checked() {
  // NaN fails both comparisons and gives 0.01, as a zero gain does, so hires_db_scale can divide
  // by the result.
  const float g = wg.wat_db_gain;
  return g >= 0.01f && g <= 1e30f ? g : 0.01f;
}

// ---------------------------------------------------------------- sums
void hires_average() {
  if (sel_freq[0] < 0.0f || hires_avg == nullptr || fft2_size <= 0) return;
  // At least one transform is summed and at most one fewer than the ring holds. The mask wraps the
  // start: with mask 15, index 3 and A 5 it is -2 & 15 = 14.
  const int A = std::clamp(hg.spek_avgnum, 1, std::max(1, fft2_ring_transforms - 1));
  const int mask = fft2_transform_mask;
  const int start = (fft2_index - A) & mask;
  hires_oldest_row = start;
  const int B = hires_first_bin, E = hires_end_bin, N = fft2_size;
  // An empty or reversed range, or one beyond the transform or the screen's width, leaves the old
  // sums in place.
  if (!(B >= 0 && E > B && E <= N && E - B <= screen_width)) return;
  hires_sum_rows(start, A, B, E - B, 0, E - B);
}

// ---------------------------------------------------------------- scales
void hires_freq_scale() {
  if (!hires_ready()) return;
  const float f = sel_freq[0];
  const float h = hires_hz_per_bin;
  if (f < 0.0f || !(h > 0.0f)) return;
  // Half the columns go below the signal: 10000 Hz with 400 points of 10 Hz gives bins 800 to
  // 1200. Near the top of a 1024-bin transform the end is held at 1024 and the start drops to 624,
  // so the width stays the same.
  const int first_freq = static_cast<int>(f - hires_points * h * 0.5f);
  int first = std::max(0, static_cast<int>(first_freq / h));
  const int end = std::min(first + hires_points, fft2_size);
  first = end - hires_points;
  // Negative only when hires_points exceeds fft2_size, which make_hires_graph prevents by
  // narrowing the graph.
  if (first < 0) {
    omberr(9998888);
    return;
  }
  shared_store(hires_first_bin, first);
  shared_store(hires_end_bin, end);
  shared_store(hires_slice_pos, first);
  shared_store(hires_first_freq, static_cast<int>(first * h) + 1);
  freq_scale(hg_boxes[13].x2, hg.xright, hg.ytop, hg_first_x, hires_first_freq, h);
  hires_marker_line();
}

void hires_marker_line() {
  if (!hires_ready() || !(hires_hz_per_bin > 0.0f)) return;
  const float f = sel_freq[0];
  if (f < 0.0f) return;
  const int x = static_cast<int>((f - hires_first_freq) / hires_hz_per_bin + hg_first_x + 0.5f);
  const int old = hires_marker_x;
  // Column 0 stands for no marker. The new column is set before the old one is restored, because
  // background would otherwise paint the old marker again.
  hires_marker_x = x >= hg_first_x && x < hg_last_x ? x : 0;
  if (old > 0 && old != hires_marker_x) restore_column(old, hg_graph_top, marker_bottom());
  if (hires_marker_x > 0)
    for (int y = hg_graph_top; y <= marker_bottom(); y++) {
      const int rf = ui.rx_rf_channels;
      bool curve = false;
      for (int c = 0; c < rf; c++) curve = curve || hg_curve_y[c * screen_width + x] == y;
      if (!curve) set_pixel(x, y, 8);
    }
}

void hires_db_scale() {
  if (!hires_ready()) return;
  const int th = text_height;
  const int top = hg.ytop + th + 4, base = hg_spec_base_y;
  if (base > top) fill_box(hg.xleft + 3, top, hg.xright - hg.xleft - 5, base - top, 0);
  std::memset(hg_grid_rows, 0, static_cast<size_t>(screen_height));
  // The fill above wiped the curves, so their remembered rows go back to the base line;
  // hires_spectrum would otherwise skip columns whose level has not changed.
  for (int i = 0; i < ui.rx_rf_channels * screen_width; i++) hg_curve_y[i] = static_cast<int16_t>(base);
  hline(hg_first_x, base, hg_last_x, 15);
  hg_db_per_pixel = 0.5f / wg_db_gain_checked();
  // The spacing starts as 1.3 text heights in dB, for example 16 * 0.5 * 1.3 = 10.4, before
  // round_to_125 adjusts it.
  double d = th * hg_db_per_pixel * 1.3;
  round_to_125(d);
  const double z0 = wg.wat_db_zero - 0.2 * (base - hg.ytop) * hg_db_per_pixel;
  const double z = std::trunc(z0 / d + 0.5) * d + 1e-5;
  const double rows_per_step = d / hg_db_per_pixel;
  set_text_colour(7);
  for (int k = 0;; k++) {
    const int row = base - static_cast<int>(k * rows_per_step);
    if (row < hg.ytop + 2.5 * th) break;
    const double value = z + k * d;
    const double whole = std::round(value);
    // Labels only on whole numbers that fit "%2d".
    if (whole >= -9 && whole <= 99 && std::fabs(value - whole) < 1e-3 && row <= hg.ybottom - 2 * th) {
      char text[8];
      std::snprintf(text, sizeof text, "%2d", static_cast<int>(whole));
      screen_text_px(hg.xleft + 2, row - th / 2 + 2, text);
    }
    if (k > 0 && row <= hg.ybottom - th - 2) {
      // Recorded so that background can put the grid line back after a curve has crossed it.
      hg_grid_rows[row] = 4;
      hline(hg_first_x, row, hg_last_x - 1, 4);
    }
  }
  // Dividing by the number of transforms keeps the level independent of the averaging, and
  // dividing by the power of z0 makes a scaled value of 1 fall on the base line. A change of
  // spek_avgnum therefore needs this job again.
  double factor = (static_cast<double>(fft1_new_points) / fft1_size) * 0.4 / fft1_size /
                  (std::pow(10.0, 0.1 * z0) * std::max(1, hg.spek_avgnum) * fft2_size);
  // The exponent is doubled because the sums are powers: an attenuation of 3 bits is made up by a
  // factor of 64.
  if (fft2_mmx) factor *= std::pow(2.0, 2 * genparm[SECOND_FFT_ATT_N]);
  factor *= std::pow(2.0, 2 * genparm[FIRST_BCKFFT_ATT_N]);
  hg_spectrum_factor = static_cast<float>(factor);
  hg_pixels_per_decade = 10.0f / hg_db_per_pixel;
  const float gain = 0.1f * wg_db_gain_checked();
  for (int row = base; row >= text_row() + th && hg_last_x + 1 <= hg.xright - 1; row--) {
    // With a gain of 1, a row 5 dB above wat_db_zero takes ramp entry 5; the index is held between
    // 0 and 22.
    const double level = ((base - row) * hg_db_per_pixel + z - wg.wat_db_zero) * gain * 10.0;
    const int i = level >= 22.0 ? 22 : level > 0 ? static_cast<int>(level) : 0;
    hline(hg_last_x + 1, row, hg.xright - 1, waterfall_ramp[i]);
  }
  hg_draw_sliders();
  hires_marker_line();
  // Forgets the wiped AFC line, so that the next hires_afc_line draws it even at an unchanged
  // column.
  hires_afc_x = -1;
}

// ---------------------------------------------------------------- spectrum
void hires_spectrum() {
  if (!hires_ready() || hires_avg == nullptr) return;
  const int rf = ui.rx_rf_channels, top = hg_graph_top;
  const int n = std::min(hg_last_x - hg_first_x, hires_points);
  for (int k = 0; k < n; k++) {
    const int x = hg_first_x + k;
    int rows[2];
    for (int c = 0; c < rf; c++) {
      const float v = shared_load(hires_avg[rf * k + c]) * hg_spectrum_factor;
      // A value of 100 at 20 rows per decade lies 40 rows above the base. Zero, negative and NaN
      // values skip the logarithm, and values below 1 rest on the base line.
      int level = v > 0.0f ? static_cast<int>(std::log10(v) * hg_pixels_per_decade) : 0;
      if (level < 0) level = 0;
      rows[c] = std::max(hg_spec_base_y - level, top);
    }
    bool changed = false;
    for (int c = 0; c < rf; c++) changed = changed || hg_curve_y[c * screen_width + x] != rows[c];
    if (!changed) continue;
    int old[2];
    for (int c = 0; c < rf; c++) {
      old[c] = hg_curve_y[c * screen_width + x];
      hg_curve_y[c * screen_width + x] = static_cast<int16_t>(rows[c]);
    }
    // An old pixel is erased only where neither new curve covers it. rows[1] is set only with two
    // channels, so rf is tested first.
    for (int c = 0; c < rf; c++)
      if (old[c] != rows[0] && (rf == 1 || old[c] != rows[1])) set_pixel(x, old[c], background(x, old[c]));
    if (rf == 1) {
      set_pixel(x, rows[0], 15);
    } else if (rows[0] == rows[1]) {
      set_pixel(x, rows[0], 15);
    } else {
      set_pixel(x, rows[0], 10);
      set_pixel(x, rows[1], 13);
    }
  }
}

void hires_afc_line() {
  if (!hires_ready() || !(hires_hz_per_bin > 0.0f)) return;
  const float f = afc_newest_track;
  if (afc_track == nullptr || f < 0.0f) return;
  const int x = std::clamp(static_cast<int>((f - hires_first_freq) / hires_hz_per_bin + hg_first_x + 0.5f),
                           hg_first_x, hg_last_x - 1);
  const int colour = afc_colour;
  if (x == hires_afc_x && colour == afc_colour_drawn) return;
  const int old = hires_afc_x;
  // Column and colour are stored first because restore_column draws the line itself: background
  // returns the new colour at the new column and no longer at the old one.
  hires_afc_x = x;
  afc_colour_drawn = colour;
  if (old >= 0 && old != x) restore_column(old, afc_top(), marker_bottom());
  restore_column(x, afc_top(), marker_bottom());
}

// ---------------------------------------------------------------- oscilloscope
void timf2_scope() {
  if (hg.timf2_display != 1 || timf2_scope_pixels == nullptr) return;
  const int pos = shared_load(blanker_pulse_pos);
  if (pos < 0 || timf2_size <= 0) return;
  const int rf = ui.rx_rf_channels, values = 4 * rf, traces = values + 1;
  const int columns = std::min(screen_width / 2, screen_width);
  // The pulse lands a quarter of the way across the display: on a screen 1600 wide, 800 columns
  // are drawn and the pulse is at column 200. A negative start is wrapped by the point mask below.
  const int first = pos - screen_width / 8;
  const float wk = hg.timf2_display_gain_wk, st = hg.timf2_display_gain_st;
  const bool lines = (hg.timf2_display_lines & 1) != 0;
  static const int colours[4] = {14, 13, 12, 11};
  int16_t *prev = timf2_scope_pixels;
  auto old_row = [&](int u, int x) -> int16_t & { return prev[static_cast<int64_t>(u) * (screen_width + 1) + x]; };
  // With the bit set, the former traces are painted out in colour 0 before the new ones are drawn;
  // with it clear they stay on the screen.
  if ((hg.timf2_display_hold & 1) != 0) {
    for (int u = 0; u < traces && u < 16; u++)
      for (int x = 0; x < columns; x++) {
        if (lines && x > 0)
          draw_line(x - 1, old_row(u, x - 1), x, old_row(u, x), 0);
        else
          set_pixel(x, old_row(u, x), 0);
      }
  }
  for (int x = 0; x < columns; x++) {
    const int p = (first + x) & timf2_point_mask;
    const int64_t base = static_cast<int64_t>(values) * p;
    for (int u = 0; u < traces && u < 16; u++) {
      double v;
      if (u < values) {
        const double raw = timf2_float ? shared_load(timf2[base + u]) : shared_load(timf2_i16[base + u]);
        v = raw * (u < 2 * rf ? wk : st);
      } else {
        // The integer power is read as unsigned, so values from 2^31 up do not turn negative. The
        // root brings it to the amplitude scale of the other traces.
        const double pw = timf2_float ? shared_load(timf2_power[p])
                                      : static_cast<double>(static_cast<uint32_t>(shared_load(timf2_power_i32[p])));
        v = std::sqrt(std::max(pw, 0.0)) * wk;
      }
      const double r = std::clamp(timf2_scope_centre[u] - v, static_cast<double>(timf2_scope_top[u]),
                                  static_cast<double>(timf2_scope_bottom[u]));
      const int row = std::clamp(static_cast<int>(r), 0, screen_height - 1);
      const int colour = u < values ? colours[u % 4] : 15;
      if (lines && x > 0) {
        int prev_row = old_row(u, x - 1);
        draw_line(x - 1, prev_row, x, row, colour);
      } else {
        set_pixel(x, row, colour);
      }
      // The stored row serves the next column's connecting line now and the erasing of this trace
      // at the next call.
      old_row(u, x) = static_cast<int16_t>(row);
    }
  }
}

}  // namespace ombrix
