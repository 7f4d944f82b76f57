// TX TEST's analysis points over the wide graph: where they lie in the fft1
// range and on the screen, the first mixer's flat 2400 Hz channel, and the
// values the analysis leaves for the spectrum's level curves.
#include <algorithm>
#include <cmath>

#include "graphs/wide_graph.h"

namespace ombrix {

// Lays analysis points about 2400 Hz apart over the fft1 range and maps them to screen columns.
// init_tx_test_points does this in one pass: it empties the curves, gives the first mixer a flat
// channel, then fits the points to the band and the window. The results stay in these globals,
// where point_curve reads the layout. The wide graph's zoom, edges and wg_spectrum_factor must be
// set beforehand, because the layout and level scale derive from them.
int txtest_points = 0;
int txtest_bins_per_point = 0;
int txtest_first_bin = 0;
float txtest_point_pixels = 0.0f;
int txtest_first_x = 0;
float txtest_level_scale = 0.0f;
float txtest_weight = 0.0f;
int txtest_history_row = 0;
int txtest_history_offset = 0;
int txtest_written_offset = 0;
float txtest_min_level = 3e38f;

namespace {

// The four per-column row arrays of the curves at the bottom of the graph.
void reset_curve_rows() {
  // Emptying the drawn ranges keeps connected_curve from restoring runs at rows that the loop
  // below overwrites.
  reset_txtest_curves();
  for (int k = 0; k < TXTEST_CURVES; k++) {
    int16_t *rows = txtest_curve_rows(k);
    if (rows == nullptr) continue;
    // This is the row curve_row gives for level 0, so the peak curve, which may only move up,
    // starts from the bottom.
    for (int x = 0; x < screen_width; x++) rows[x] = static_cast<int16_t>(wg.ybottom - 1);
  }
}

}  // namespace

int16_t *txtest_curve_rows(int curve) {
  return curve >= 0 && curve < TXTEST_CURVES ? txtest_rows16[curve] : nullptr;
}

void init_tx_test_points() {
  txtest_weight = fft1_transform_time;
  const float hz_per_bin = fft1_hz_per_bin;
  // The factor is 1/2400: a 96000 Hz range gives 40 points.
  int points = static_cast<int>(static_cast<float>(fft1_last_bin - fft1_first_bin) * hz_per_bin *
                                0.00041666668f);
  if (points >= screen_width) {
    omberr(1159);
    return;
  }
  reset_curve_rows();
  sel_freq[0] = 2400.0f;
  const float b = hz_per_bin > 0.0f ? 2400.0f / hz_per_bin : 0.0f;
  const int M = mix1_size;
  if (mix1_taper != nullptr) {
    const int k = (M - static_cast<int>(b)) / 2;
    // With M = 64 and b = 24, k is 20, so entries 20 to 32 pass and the lower ones block.
    for (int i = 0; i <= M / 2; i++) mix1_taper[i] = i < k ? 0.0f : 1.0f;
  }
  const int c = (M - mix1_new_points) / 2;
  const int fade_points = mix1_setup_now().F;
  if (mix1_dewindow != nullptr && mix1_fade_in != nullptr && mix1_fade_out != nullptr) {
    for (int i = 0; i < fade_points; i++) {
      mix1_fade_out[i] = mix1_dewindow[c - i];
      mix1_fade_in[i] = mix1_dewindow[c + i];
    }
  }
  // At least one point, or the division below would be by zero in a range under 2400 Hz.
  points = std::max(points, 1);
  txtest_bins_per_point = (fft1_last_bin - fft1_first_bin) / points;
  const int f = static_cast<int>(b) / 2 + 1;
  txtest_first_bin = fft1_first_bin + f;
  float q;
  if (wg.xpoints_per_pixel == 0) {
    txtest_point_pixels = static_cast<float>(wg.pixels_per_xpoint * txtest_bins_per_point);
    q = static_cast<float>(wg.pixels_per_xpoint);
  } else {
    q = 1.0f / static_cast<float>(wg.xpoints_per_pixel);
    txtest_point_pixels = static_cast<float>(txtest_bins_per_point) * q;
    if (txtest_point_pixels < 1.0f) {
      omberr(1160);
      return;
    }
  }
  float x = static_cast<float>(wg_first_x) + q * static_cast<float>(f);
  txtest_history_row = 0;
  txtest_history_offset = 0;
  txtest_written_offset = 0;
  // Moves the first point up until half a mixer transform fits below it. With 24 bins per point, M
  // = 64 and a start 13 bins in, one step to 37 is enough. A zero step would never end, hence the
  // guard.
  while (txtest_bins_per_point > 0 && txtest_first_bin - M / 2 < fft1_first_bin) {
    txtest_first_bin += txtest_bins_per_point;
    x += txtest_point_pixels;
  }
  // Rounded only once, after the fractional steps are summed.
  txtest_first_x = static_cast<int>(x + 0.5f);
  while (points > 0 &&
         points * txtest_bins_per_point + M / 2 + txtest_first_bin > fft1_last_bin)
    points--;
  if (points < 0) points = 0;
  if (points > 0 &&
      static_cast<float>(points - 1) * txtest_point_pixels + static_cast<float>(txtest_first_x) >=
          static_cast<float>(wg.xright))
    points = 0;
  // Zero points leaves wg_txtest_spectrum drawing the plain spectrum curve alone.
  txtest_points = points;
  txtest_level_scale = static_cast<float>(wg.spek_avgnum) * wg_spectrum_factor;
  if (genparm[FIRST_FFT_WINDOW] != 0 && fft1_window != nullptr && fft1_size > 0) {
    double w = 0.0;
    const int entries = std::min(fft1_size / 2, fft1_window_size);
    for (int i = 0; i < entries; i++) w += fft1_window[i];
    // Half the window is summed but divided by the full size: an all-ones window gives r = 0.5 and
    // a scale four times larger.
    const double r = w / fft1_size;
    if (r > 0.0) txtest_level_scale = static_cast<float>(txtest_level_scale / (r * r));
  }
  txtest_min_level = 3e38f;
}

}  // namespace ombrix
