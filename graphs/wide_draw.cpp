// Drawing of the wide graph: spectrum and signal markers, waterfall with
// time stamps, dB and frequency scales, spur marks, and the small text
// services other windows use. Everything here runs in the screen thread
// (make_wide_graph draws the dB scale while the screen thread is paused);
// the rings and the spectrum average are read without a lock while the
// wideband thread writes them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "wideband/wideband.h"

namespace ombrix {

uint8_t *wg_grid_rows = nullptr;
wf_stamp_record *wf_stamps = nullptr;
int wf_stamp_count = 0;
int waterfall_drawn = 0;
int wf_top_row = 0, wf_start_row = 0, wf_next_y = 0, wf_shift_rows = 0, wf_shift_values = 0;
int wf_redraw_offset = 0, wf_stamp_spacing = 0, wf_yborder_copy = 0;
float wf_colour_gain = 0.0f, wf_colour_zero = 0.0f;
float wg_spectrum_factor = 0.0f, wg_db_per_pixel = 0.0f, wg_pixels_per_decade = 0.0f;
int sel_marker_x[MIX1_MAX_CHANNELS] = {-1, -1, -1, -1, -1, -1, -1, -1};
int net_marker_x[NET_FREQ_SLOTS];

namespace {

// No network marker is drawn before the first make of the wide graph.
struct net_markers_none {
  net_markers_none() {
    for (int &x : net_marker_x) x = -1;
  }
} net_markers_none_at_start;

constexpr int RAMP_LAST = 22;        // entries of the waterfall ramp - 1
constexpr float RESPONSE_FLOOR = 0.3162278f;  // -10 dB of the desired response



// A vertical line from row y1 to row y2 (inclusive) of column x, clipped to
// the screen.
void column_line(int x, int y1, int y2, int colour) {
  if (x < 0 || x >= screen_width) return;
  y1 = std::max(y1, 0);
  y2 = std::min(y2, screen_height - 1);
  if (y1 > y2) return;
  draw_line(x, y1, x, y2, colour);
}

// The grid colour of a spectrum row (0 where the grid is not known).
int grid_colour(int y) {
  if (wg_grid_rows == nullptr || y < 0 || y >= screen_height) return 0;
  return wg_grid_rows[y];
}

// Restores column x between the spectrum's top and bottom rows from the
// grid (a marker line that moved away).
void restore_marker_column(int x) {
  if (x < 0 || x >= screen_width) return;
  const int top = std::max(wg.yborder + 1, 0), bottom = std::min(wg.ybottom - 1, screen_height - 1);
  for (int y = top; y <= bottom; y++) set_pixel(x, y, grid_colour(y));
}

bool column_in_graph(int x) { return x >= wg_first_x && x <= wg_last_x && x >= 0 && x < screen_width; }

// Moves the drawn marker lines (drawn[] columns) to the wanted columns
// (wanted[], -1 none) in the colour each index gives. Columns whose
// spectrum pixel was drawn over or erased are noted in `erased`, so that
// the curve draws its pixel there again.
template <class Wanted, class Colour>
void move_markers(int count, const Wanted &wanted, int *drawn, Colour colour,
                  std::vector<uint8_t> &erased) {
  auto note = [&erased](int x) {
    if (x >= 0 && x < static_cast<int>(erased.size())) erased[x] = 1;
  };
  for (int i = 0; i < count; i++) {
    int x = wanted(i);
    if (x != -1 && !column_in_graph(x)) x = -1;
    if (x == drawn[i]) continue;
    if (x != -1) {
      column_line(x, wg.yborder + 1, wg.ybottom - 1, colour(i));
      note(x);
    }
    if (drawn[i] != -1) {
      restore_marker_column(drawn[i]);
      note(drawn[i]);
    }
    drawn[i] = x;
  }
}

// The colour that restores a spectrum pixel at row o of column x: the grid,
// or the marker line drawn in the column.
int restore_colour(int x, int o) {
  int e = grid_colour(o);
  if (ui.network_flag != 0) {
    for (int x_net : net_marker_x)
      if (x_net == x) e = 6;
  }
  if (sel_marker_x[0] == x) return 32;
  for (int c = 1; c < mix1_channel_count(); c++)
    if (sel_marker_x[c] == x) return 1;
  return e;
}

// Moves the spectrum pixel of column x to level L in the given colour; a
// pixel in an unchanged row and colour 15 stays as it is unless the column
// was erased.
void wg_marker_colour(int x, int level, int colour, bool forced) {
  if (x < 0 || x >= screen_width || wg_curve_y == nullptr) return;
  int r = wg.ybottom - std::max(level, 0) - 1;
  r = std::max(r, wg.yborder + 1);
  const int o = wg_curve_y[x];
  if (colour == 15 && r == o && !forced) return;
  if (o > wg.yborder && o < wg.ybottom && o < screen_height) set_pixel(x, o, restore_colour(x, o));
  if (r < screen_height) set_pixel(x, r, colour);
  wg_curve_y[x] = static_cast<int16_t>(r);
}

// The spectrum power of bin b, 0 outside the transform.
float bin_power(int b) {
  if (b < 0 || b >= fft1_size) return 0.0f;
  return shared_load(fft1_spectrum_avg[b]);
}

bool bin_limited(int b) {
  return sellim_map != nullptr && b >= 0 && b < fft1_size && shared_load(sellim_map[b]) != 0.0f;
}

// The levels and colours of the spectrum columns, one column after the
// other, through `put` (column, level, colour).
template <class Put>
void spectrum_columns(Put put) {
  const int first = wg.first_xpoint;
  const int n = wg.xpoints_per_pixel, p = wg.pixels_per_xpoint;
  const int last_x = std::min(wg_last_x, screen_width - 1);
  auto level = [](float power) {
    return spectrum_level(power, wg_spectrum_factor, wg_pixels_per_decade);
  };
  auto colour = [](int b) { return bin_limited(b) ? 12 : 15; };
  if (n > 1) {
    int i = first;
    for (int x = wg_first_x; x <= last_x; x++, i += n) {
      float power = n * bin_power(i);
      bool limited = bin_limited(i);
      for (int k = 1; k < n; k++) {
        power += (n - k) * (bin_power(i + k) + bin_power(i - k));
        limited = limited || bin_limited(i + k) || bin_limited(i - k);
      }
      put(x, level(power), limited ? 12 : 15);
    }
    return;
  }
  if (p > 1) {
    int x = wg_first_x;
    if (x > last_x || first < 0 || first >= fft1_size) return;
    int l0 = level(bin_power(first));
    int c0 = colour(first);
    put(x, l0, c0);
    for (int b = first + 1; b < fft1_size && x < last_x; b++) {
      const int l1 = level(bin_power(b)), c1 = colour(b);
      const float step = static_cast<float>(l1 - l0) / static_cast<float>(p);
      float l = static_cast<float>(l0);
      for (int j = 1; j <= p && x < last_x; j++) {
        l += step;
        x++;
        put(x, static_cast<int>(l), j <= p / 2 ? c0 : c1);
      }
      l0 = l1;
      c0 = c1;
    }
    return;
  }
  for (int x = wg_first_x, b = first; x <= last_x; x++, b++) {
    if (b < 0 || b >= fft1_size) continue;
    put(x, level(bin_power(b)), colour(b));
  }
}

// One waterfall row: the line at ring offset `offset` into row y from
// wg_first_x on (columns stop at the screen width).
void draw_waterfall_row(int y, int offset) {
  if (waterfall == nullptr || y < 0 || y >= screen_height || wg_first_x < 0) return;
  if (offset < 0 || offset + wf_width > waterfall_size) return;
  const int n = std::min(wf_width, screen_width - wg_first_x);
  if (n <= 0) return;
  static std::vector<uint8_t> row;
  row.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; k++)
    row[k] = static_cast<uint8_t>(
        waterfall_colour(shared_load(waterfall[offset + k]), wf_colour_zero, wf_colour_gain));
  put_box(wg_first_x, y, n, 1, row.data());
}

// Fills columns x1..x2 of rows y1..y2 (inclusive) with a colour, clipped to
// the screen.
void fill_rows(int x1, int x2, int y1, int y2, int colour) {
  x1 = std::max(x1, 0);
  x2 = std::min(x2, screen_width - 1);
  y1 = std::max(y1, 0);
  y2 = std::min(y2, screen_height - 1);
  if (x1 > x2 || y1 > y2) return;
  fill_box(x1, y1, x2 - x1 + 1, y2 - y1 + 1, colour);
}

// Text at pixel (x, y) when it fits on the screen.
void text_if_fits(int x, int y, const char *text) {
  const int length = static_cast<int>(std::strlen(text));
  if (x < 0 || y < 0 || y + glyph_height >= screen_height || x + length * text_width > screen_width)
    return;
  screen_text_px(x, y, text);
}

// The time of day of a new stamp: the system clock, or the position of the
// recording being replayed.
void stamp_time(char *text, size_t size) {
  int64_t t = utc_seconds();
  if (file_state >= 2 && ui.rx_ad_speed > 0)
    t = static_cast<int64_t>(ad_block_frames * replay_block_count.load() / ui.rx_ad_speed +
                             raw_file_start_time);
  const int64_t s = ((t % 86400) + 86400) % 86400;
  std::snprintf(text, size, "%02d.%02d.%02d", static_cast<int>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
}

// A new time stamp at wf_next_y: the records move one place down (the
// oldest is dropped) and the newest is written.
void new_stamp() {
  if (wf_stamps == nullptr || wf_stamp_count <= 0) return;
  for (int i = wf_stamp_count - 1; i > 0; i--) wf_stamps[i] = wf_stamps[i - 1];
  draw_area_hook(wg.xleft, wg.xleft + 10 * text_width, wf_next_y, wf_next_y + text_height);
  wf_stamp_record &s = wf_stamps[0];
  s.row = wf_next_y + text_height / 2;
  stamp_time(s.text, sizeof s.text);
  text_if_fits(wg.xleft + 2, s.row, s.text);
}

// Between two rows of a full redraw: a pause request is honoured (false
// when the thread must leave).
bool redraw_yield() {
  const uint8_t request = thread_request[THREAD_SCREEN];
  if (request == THRQ_LEAVE) return false;
  if (request == THRQ_PAUSE) {
    thread_reply[THREAD_SCREEN] = THRR_PAUSED;
    while (thread_request[THREAD_SCREEN] == THRQ_PAUSE && !kill_all_flag) sem_wait(SEM_SCREEN);
    if (thread_request[THREAD_SCREEN] == THRQ_LEAVE || kill_all_flag) return false;
    thread_reply[THREAD_SCREEN] = THRR_RUNNING;
    return true;
  }
  yield_cpu();
  return true;
}

// The number of digits after the point of a scale step below 1: one more
// than the zeros right after the point (0.5 gives 1, 0.05 gives 2).
int step_zeros(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", d);
  const char *p = std::strchr(text, '.');
  int zeros = 0;
  if (p != nullptr)
    for (++p; *p == '0'; ++p) zeros++;
  return zeros;
}

}  // namespace

// ---------------------------------------------------------------- pure computations
int waterfall_colour(int16_t v, float zero, float gain) {
  if (v == WATERFALL_NO_DATA) return waterfall_ramp[0];
  const float t = (static_cast<float>(v) - zero) * gain;
  int i = 0;
  if (t >= static_cast<float>(RAMP_LAST))
    i = RAMP_LAST;
  else if (t > 0.0f)
    i = static_cast<int>(t);
  return waterfall_ramp[i];
}

int spectrum_level(float power, float factor, float pixels_per_decade) {
  const float p = power * factor;
  if (!(p > 0.0f)) return -1000000;
  const float level = std::log10(p) * pixels_per_decade;
  if (!(level > -1000000.0f)) return -1000000;
  if (level > 1000000.0f) return 1000000;
  return static_cast<int>(level);
}

void wg_spectrum_scale() {
  const float yzero = wg.yzero;
  const float spectrum_divisor = 4.0f * static_cast<float>(wg.spek_avgnum) * yzero * yzero;
  wg_spectrum_factor = spectrum_divisor > 0.0f ? 1.0f / spectrum_divisor : 0.0f;
  const int n = wg.xpoints_per_pixel;
  if (n > 1) wg_spectrum_factor /= static_cast<float>(n) * static_cast<float>(n);
  const float avgnum = static_cast<float>(std::max(wg.waterfall_avgnum, 1));
  const float rf = static_cast<float>(ui.rx_rf_channels > 0 ? ui.rx_rf_channels : 1);
  float w = 0.14f / avgnum;
  if (n > 1) w *= rf;
  if (second_fft_on() && fft1_size > 0 && fft2_size > 0) {
    w = 0.012f / (static_cast<float>(fft1_size) * static_cast<float>(fft2_size) * std::sqrt(avgnum));
    if (fft2_mmx) w *= 2.0f * std::ldexp(1.0f, 2 * genparm[SECOND_FFT_ATT_N]);
    w *= rf * rf * (1.0f / (static_cast<float>(genparm[FIRST_FFT_WINDOW]) + 0.5f) + 1.0f) *
         std::ldexp(1.0f, 2 * genparm[FIRST_BCKFFT_ATT_N]);
  }
  if (waterfall_bin_scale != nullptr && fft1_size > 0) {
    for (int i = 0; i < fft1_size; i++) {
      const float r = fft1_desired_response != nullptr ? fft1_desired_response[i] : 1.0f;
      waterfall_bin_scale[i] = r <= RESPONSE_FLOOR ? w * 10.0f : w / (r * r);
    }
    waterfall_bin_scale[0] = w;
    waterfall_bin_scale[fft1_size - 1] = w;
  }
  wg_pixels_per_decade = wg_db_per_pixel > 0.0f ? 10.0f / wg_db_per_pixel : 0.0f;
}

void wg_waterfall_colour() {
  wf_colour_gain = 0.1f * wg.wat_db_gain;
  wf_colour_zero = 10.0f * (wg.wat_db_zero + 1.0f);
}

// ---------------------------------------------------------------- the dB scale
void wg_db_scale() {
  const int tw = text_width, th = text_height;
  const int rows = wg.ybottom - wg.yborder - 1;
  wg_db_per_pixel = 0.0f;
  if (rows <= 0 || !(wg.yrange > 1.0f)) return;
  wg_db_per_pixel = 20.0f * std::log10(wg.yrange) / static_cast<float>(rows);
  if (!(wg_db_per_pixel > 0.0f) || !(wg.yzero > 0.0f)) return;
  double d = th * wg_db_per_pixel * 1.3;
  round_to_125(d);
  const double z = 20.0 * std::log10(wg.yzero);
  double v = std::trunc(z / d) * d;
  double y = wg.ybottom + (z - v) / wg_db_per_pixel;
  const int zeros = d >= 1.0 ? 0 : step_zeros(d);
  const int decimals = d >= 1.0 ? 0 : zeros + 1;
  const double e = 0.01 * std::pow(0.1, zeros);
  const int line_x = decimals > 0 ? wg_first_x + (decimals + 1) * tw : wg_first_x;
  while (1.5 * th + wg.yborder < y - th / 2 - 2) {
    const int row = static_cast<int>(y);
    if (th + y + 2 < wg.ybottom) {
      char text[64];
      std::snprintf(text, sizeof text, "%f", v < 0 ? v - e : v + e);
      char *point = std::strchr(text, '.');
      if (point != nullptr) point[decimals > 0 ? decimals + 1 : 0] = 0;
      text_if_fits(wg.xleft + tw / 2, row - th / 2 + 2, text);
    }
    if (y + 2 < wg.ybottom && row >= 0 && row < screen_height) {
      if (wg_grid_rows != nullptr) wg_grid_rows[row] = 1;
      if (line_x <= wg_last_x && line_x >= 0 && wg_last_x < screen_width) hline(line_x, row, wg_last_x, 1);
    }
    if (kill_all_flag) return;
    y -= d / wg_db_per_pixel;
    v += d;
  }
}

// ---------------------------------------------------------------- the spectrum
void wg_spectrum() {
  if (run_mode == 7) {
    wg_txtest_spectrum();
    return;
  }
  if (fft1_spectrum_avg == nullptr || wg_curve_y == nullptr || wg_last_x < wg_first_x) return;
  draw_area_hook(wg_first_x, wg_last_x, wg.yborder, wg.ybottom);
  static std::vector<uint8_t> erased;
  erased.assign(static_cast<size_t>(std::max(screen_width, 0)), 0);
  move_markers(
      mix1_channel_count(), [](int c) { return static_cast<int>(sel_pixel[c]); }, sel_marker_x,
      [](int c) { return c == 0 ? 32 : 1; }, erased);
  if (kill_all_flag) return;
  if (ui.network_flag != 0) {
    move_markers(
        NET_FREQ_SLOTS, [](int i) { return shared_load(net_markers[i]); }, net_marker_x, [](int) { return 6; },
        erased);
    if (kill_all_flag) return;
  }
  spectrum_columns([](int x, int level, int colour) {
    wg_marker_colour(x, level, colour, erased[static_cast<size_t>(x)] != 0);
  });
}

// ---------------------------------------------------------------- TX TEST
namespace {

// The columns each TX TEST curve was last drawn over, [first, end).
int txtest_curve_first[TXTEST_CURVES] = {}, txtest_curve_end[TXTEST_CURVES] = {};
int txtest_peak_calls = 0;

int curve_row(int level) {
  return std::max(wg.ybottom - std::max(level, 0) - 1, wg.yborder + 1);
}

// Whether curve k, as drawn now, covers row y of column x: its run from the
// previous column's row to this column's.
bool curve_covers(int k, int x, int y) {
  const int16_t *rows = txtest_curve_rows(k);
  if (rows == nullptr || x < txtest_curve_first[k] || x >= txtest_curve_end[k]) return false;
  const int a = rows[x], b = x > txtest_curve_first[k] ? rows[x - 1] : a;
  return y >= std::min(a, b) && y <= std::max(a, b);
}

// The colour under a pixel that curve k gives up: the peak curve, then the
// smoothed peak, then the grid.
int curve_restore_colour(int k, int x, int y) {
  if (k != TXTEST_PEAK && curve_covers(TXTEST_PEAK, x, y)) return 10;
  if (k != TXTEST_PEAK_AVG && curve_covers(TXTEST_PEAK_AVG, x, y)) return 14;
  return grid_colour(y);
}

void column_run(int x, int y1, int y2, int colour) {
  if (y1 > y2) std::swap(y1, y2);
  y1 = std::max(y1, 0);
  y2 = std::min(y2, screen_height - 1);
  for (int y = y1; y <= y2; y++) set_pixel(x, y, colour);
}

void restore_run(int k, int x, int y1, int y2) {
  if (y1 > y2) std::swap(y1, y2);
  y1 = std::max(y1, 0);
  y2 = std::min(y2, screen_height - 1);
  for (int y = y1; y <= y2; y++) set_pixel(x, y, curve_restore_colour(k, x, y));
}

// Curve k as a connected line over columns [x0, x1): each column's run from
// the previous column's row is restored, then drawn at the new rows. With
// only_up a column's row may only move up.
template <class Level>
void connected_curve(int k, int x0, int x1, const Level &level, int colour, bool only_up) {
  int16_t *rows = txtest_curve_rows(k);
  if (rows == nullptr) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, screen_width);
  // Columns no longer covered are given up first.
  for (int x = txtest_curve_first[k]; x < txtest_curve_end[k]; x++) {
    if (x >= x0 && x < x1) continue;
    const int b = x > txtest_curve_first[k] ? rows[x - 1] : rows[x];
    restore_run(k, x, b, rows[x]);
  }
  int prev_old = 0, prev_new = 0;
  for (int x = x0; x < x1; x++) {
    int r = curve_row(level(x));
    const int old = rows[x];
    if (only_up) r = std::min(r, old);
    const bool first = x == x0;
    restore_run(k, x, first ? old : prev_old, old);
    column_run(x, first ? r : prev_new, r, colour);
    prev_old = old;
    prev_new = r;
    rows[x] = static_cast<int16_t>(r);
  }
  txtest_curve_first[k] = x0;
  txtest_curve_end[k] = std::max(x0, x1);
}

// The level of an analysis point's value, and between two points the
// levels joined by a straight line.
int point_level(const float *values, int p) {
  const float v = shared_load(values[p]);
  if (!(v > 0.0f)) return -1000000;
  return static_cast<int>(std::log10(v) * wg_pixels_per_decade);
}

void point_curve(int k, const float *values, int colour, bool only_up) {
  const int n = txtest_points;
  const float step = txtest_point_pixels;
  const int x0 = txtest_first_x;
  const int x1 = static_cast<int>(static_cast<float>(n - 1) * step) + x0 + 1;
  connected_curve(
      k, x0, x1,
      [&](int x) {
        const float u = static_cast<float>(x - x0) / step;
        const int p = std::min(static_cast<int>(u), n - 1);
        const int l0 = point_level(values, p);
        if (p + 1 >= n) return l0;
        const int l1 = point_level(values, p + 1);
        return l0 + static_cast<int>((u - static_cast<float>(p)) * static_cast<float>(l1 - l0));
      },
      colour, only_up);
}

}  // namespace

void wg_txtest_spectrum() {
  if (fft1_spectrum_avg == nullptr || wg_last_x < wg_first_x) return;
  draw_area_hook(wg_first_x, wg_last_x, wg.yborder, wg.ybottom);
  static std::vector<int> levels;
  levels.assign(static_cast<size_t>(std::max(screen_width, 0)), -1000000);
  spectrum_columns([](int x, int level, int) {
    if (x >= 0 && x < static_cast<int>(levels.size())) levels[static_cast<size_t>(x)] = level;
  });
  connected_curve(
      TXTEST_SPECTRUM, wg_first_x, wg_last_x,
      [](int x) { return levels[static_cast<size_t>(x)]; }, 15, false);
  if (kill_all_flag) return;
  if (txtest_points <= 0 || !(txtest_point_pixels > 0.0f) || txtest_average == nullptr ||
      txtest_peak_avg == nullptr || txtest_peak == nullptr)
    return;
  point_curve(TXTEST_AVERAGE, txtest_average, 12, false);
  if (txtest_weight < 0.5f) point_curve(TXTEST_PEAK_AVG, txtest_peak_avg, 14, false);
  // The peak curve only rises; every eleventh call it is drawn anew.
  txtest_peak_calls = txtest_peak_calls >= 10 ? 0 : txtest_peak_calls + 1;
  point_curve(TXTEST_PEAK, txtest_peak, 10, txtest_peak_calls != 0);
}

void reset_txtest_curves() {
  for (int k = 0; k < TXTEST_CURVES; k++) txtest_curve_first[k] = txtest_curve_end[k] = 0;
  txtest_peak_calls = 0;
}

// ---------------------------------------------------------------- the waterfall
void wg_waterfall_lines() {
  draw_area_hook(wg_first_x, wg_last_x, wf_next_y, wf_next_y);
  draw_waterfall_row(wf_next_y, waterfall_drawn);
  wf_next_y--;
  wf_stamp_spacing++;
  if (wf_stamp_spacing > 2 * text_height) {
    new_stamp();
    wf_stamp_spacing = 0;
  }
  if (waterfall_size > 0) {
    waterfall_drawn -= wf_width;
    if (waterfall_drawn < 0) waterfall_drawn += waterfall_size;
  }
  if (wf_next_y < wf_top_row) {
    if (wf_stamps != nullptr)
      for (int i = 0; i < wf_stamp_count && wf_stamps[i].row != WF_STAMP_EMPTY; i++)
        wf_stamps[i].row += wf_shift_rows;
    if (waterfall_size > 0) {
      wf_redraw_offset -= wf_shift_values;
      while (wf_redraw_offset < 0) wf_redraw_offset += waterfall_size;
    }
    wf_next_y = wf_start_row;
    wg_waterfall_redraw();
    if (!kill_all_flag) fill_rows(wg.xleft + 1, wg_last_x, wf_top_row, wf_start_row, 0);
  }
}

// Row y of the picture shows the line that lies (y - wf_start_row) lines
// older than the one at wf_start_row. A redraw while the top band is partly
// filled begins at the newest line drawn, so the picture keeps its place.
void wg_waterfall_redraw() {
  wg_waterfall_colour();
  const int top = std::max(std::min(wf_next_y + 1, wf_start_row), std::max(wf_top_row, 0));
  const int bottom = std::min({wf_start_row + wf_height - wf_shift_rows - 1, wf_yborder_copy - 1,
                               screen_height - 1});
  if (top > bottom) return;
  draw_area_hook(wg.xleft, wg_last_x, top, bottom);
  int offset = 0;
  if (waterfall_size > 0 && wf_width > 0) {
    const int64_t lines = waterfall_size / wf_width;
    const int64_t back = (top - wf_start_row) % lines;
    offset = static_cast<int>(((wf_redraw_offset + back * wf_width) % waterfall_size + waterfall_size) %
                              waterfall_size);
  }
  const int yield_rows = wf_redraw_yield > 0 ? wf_redraw_yield : 200;
  for (int y = top, drawn = 0; y <= bottom; y++) {
    fill_rows(wg.xleft + 1, wg_first_x - 1, y, y, 0);
    draw_waterfall_row(y, offset);
    offset += wf_width;
    if (offset + wf_width > waterfall_size) offset = 0;
    if (kill_all_flag) return;
    if (++drawn % yield_rows == 0 && !redraw_yield()) return;
  }
  if (wf_stamps != nullptr) {
    for (int i = 0; i < wf_stamp_count; i++) {
      const wf_stamp_record &s = wf_stamps[i];
      if (s.row == WF_STAMP_EMPTY || s.row >= wf_yborder_copy - 2 * text_height) break;
      text_if_fits(wg.xleft + 2, s.row, s.text);
    }
  }
  wg_buttons(0);
}

// ---------------------------------------------------------------- scales
void wg_freq_scale() {
  if (run_status == -6) return;
  freq_scale(wg_boxes[10].x2, wg_boxes[11].x1, wg.ytop, wg_first_x, wg_first_freq, wg_hz_per_pixel);
}

void freq_scale(int x1, int x2, int y, int X, double F, float H) {
  const int tw = text_width, th = text_height;
  if (!(H > 0.0f) || tw <= 0 || x1 < 0 || x2 >= screen_width || x2 - x1 < 4 || y < 0 ||
      y + th + 3 >= screen_height)
    return;
  double s = static_cast<double>(tw) * H * 9.0;
  const int digit = round_to_125(s);
  const bool fine = s <= 1.0;
  const char *format = fine ? "%.1f" : "%.0f";
  const double W = fine ? 100000.0 : 1000000.0;
  const double edge = rx_band_edge / (fine ? 1.0 : 10.0);
  const double o = W * (edge - std::floor(edge));
  double v = std::trunc((F + o) / s + 0.5) * s;
  double c = X + (v - F - o) / H;
  draw_area_hook(x1, x2, y + 1, y + th + 3);
  fill_box(x1 + 2, y + 1, x2 - x1 - 3, th + 2, 0);
  hline(x1, y + th + 3, x2, 7);
  double right = c;
  double previous = 0.0;
  bool have_previous = false;
  auto tick = [&](double x, int colour) {
    const int px = static_cast<int>(x);
    if (px > x1 && px < x2) draw_line(px, y + th - 1, px, y + th + 2, colour);
  };
  while (right < x2) {
    if (kill_all_flag) return;
    if (v >= W) v -= W;
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    const int length = static_cast<int>(std::strlen(text));
    const double left = c - length * tw / 2.0;
    right = static_cast<int>(left + length * tw + 2);
    if (left > x1 + 2 && right < x2) {
      screen_text_px(static_cast<int>(left), y + 2, text);
      if (have_previous) {
        const double span = c - previous;
        if (digit == 5) {
          const double a = std::round(span / 5.0), b = std::round(2.0 * span / 5.0);
          tick(previous + a, 15);
          tick(previous + b, 15);
          tick(c - a, 15);
          tick(c - b, 15);
        } else {
          tick((previous + c) / 2.0, 14);
        }
      }
      tick(c - 1, 15);
      tick(c, 15);
      tick(c + 1, 15);
      previous = c;
      have_previous = true;
    }
    c += s / H;
    v += s;
  }
}

// ---------------------------------------------------------------- spur marks
void wg_spur_marks() {
  const int tw = text_width, th = text_height;
  const int r = wg.ytop + th;
  if (r + 7 + th >= screen_height || r < 0) return;
  const int split = wg_last_x - 2 * tw;
  fill_rows(wg_first_x, split, r + 4, r + 4, 7);
  fill_rows(wg_first_x, split, r + 3, r + 3, 0);
  fill_rows(wg.xleft + 1, wg_first_x, r + 4, r + 4, 7);
  fill_rows(split, wg.xright - 1, r + 4, r + 4, 7);
  fill_rows(split, wg.xright - 1, r + 3, r + 3, 0);
  if (kill_all_flag) return;
  const int count_x = wg.xright - 4 * tw - 2;
  fill_rows(count_x, count_x + 4 * tw - 1, r + 6, r + 6 + th - 1, 0);
  const int count = std::min(static_cast<int>(spur_count), std::max(genparm[MAX_NO_OF_SPURS], 0));
  if (count <= 0 || spur_loc == nullptr) return;
  for (int i = 0; i < count; i++) {
    int bin = shared_load(spur_loc[i]) + 3;
    if (second_fft_on() && fft2_fft1_ratio > 0) bin /= fft2_fft1_ratio;
    bin -= wg.first_xpoint;
    if (wg.pixels_per_xpoint > 1)
      bin *= wg.pixels_per_xpoint;
    else if (wg.xpoints_per_pixel > 1)
      bin = (bin + wg.xpoints_per_pixel / 2) / wg.xpoints_per_pixel;
    const int x = bin + wg_first_x;
    if (column_in_graph(x)) {
      set_pixel(x, r + 3, 15);
      set_pixel(x, r + 4, 15);
    }
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d", count);
  text_if_fits(wg.xright - static_cast<int>(std::strlen(text)) * tw - 2, r + 7, text);
}

// ---------------------------------------------------------------- text services
void draw_wg_message(const char *text, int n) {
  if (text == nullptr || text_width <= 0 || text_height <= 0) return;
  const int length = static_cast<int>(std::strlen(text));
  const int column = std::max(wg.xright / text_width - length - 4, wg.xleft / text_width + 1);
  const int row = std::max(wg.ybottom / text_height - n - 2, 0);
  set_text_colour(15);
  screen_text(column, row, text);
  set_text_colour(7);
}

void wg_warning_text(const char *text) {
  if (text == nullptr) return;
  const int step = std::max(static_cast<int>(1.5 * text_height), 1);
  set_text_colour(15);
  for (int y = wg.ytop + text_height / 2; y < wg.ybottom - text_height; y += step) {
    text_if_fits(screen_width / 2 - 9 * text_width, y, text);
    if (kill_all_flag) break;
  }
  set_text_colour(7);
}

void caption_box(const box &b, const char *text) {
  if (b.x1 < 0 || b.x1 >= screen_width || b.y1 < 0 || b.y2 >= screen_height) return;
  draw_area_hook(b.x1 - 1, b.x2 + 1, b.y1 - 1, b.y2 + 1);
  fill_rows(b.x1 - 1, b.x2 + 1, b.y1 - 1, b.y2 + 1, 0);
  if (kill_all_flag) return;
  draw_labelled_box(b, text);
}

}  // namespace ombrix
