// Power spectra of the fft1 transforms, the power-sum slots, the sliding
// spectrum average of the wide graph and the lines of its waterfall.
//
// The power of wg "avg1num" transforms is summed into one slot of the
// fft1_power_sums ring; the spectrum average and the waterfall each take
// completed slots at their own positions.
#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

int16_t *waterfall = nullptr;
int waterfall_size = 0;
std::atomic<int> waterfall_line{0};
int wf_width = 0, wf_height = -1;
int spectrum_avg_slots = 1;
float *fft1_power_corr = nullptr;
int16_t *wg_spectrum_row = nullptr;
int wf2_points_per_pixel = 0, wf2_pixels_per_point = 0, wf2_first_point = 0;

int fft1_first_bin = 0, fft1_last_bin = 0;
int wf_first_bin = 0, wf_last_bin = 0;
int cal_first_bin = 0, cal_last_bin = 0;
int iq_mirror_margin = 0;
int fft1_power_sums_pos = 0;
int fft1_sum_count = 0;
int fft1_spectrum_pos = 0;
int spectrum_resum_bin = 0;
int spectrum_shown_pos = 0;
int wf_slot_pos = 0;
int wf_sum_count = 0;

namespace {

constexpr float SPECTRUM_FLOOR = 1e-7f;
constexpr float WATERFALL_SUM_START = 1e-5f;

int clamp_bin(int b) { return b < 0 ? 0 : (b >= fft1_size ? fft1_size - 1 : b); }

// wg "avg1num": transforms per slot, at least 1.
int slot_transforms() { return wg.avg1num > 0 ? wg.avg1num : 1; }

float *power_slot(int pos) { return fft1_power_sums + pos; }

}  // namespace

void fft1_correct_power(float *X, const float *corr, int rf, int first, int last, float *slot,
                        int store, float *power_row) {
  // The corrected values are kept in locals: the stores through x, slot and
  // power_row may alias for the compiler, which would reload x after each.
  auto corrected = [](float *x, const float *c, float &re, float &im) {
    const float xr = x[0], xi = x[1], cr = c[0], ci = c[1];
    re = xr * cr - xi * ci;
    im = xr * ci + xi * cr;
    x[0] = re;
    x[1] = im;
  };
  if (rf == 1) {
    int b = first;
#if defined(__SSE2__)
    // Four bins at a time in SSE registers, the same arithmetic in the same
    // order (no fused multiply-add), so each value equals the loop below.
    for (; b + 3 <= last; b += 4) {
      float *x = X + 2 * b;
      const float *c = corr + 2 * b;
      const __m128 x01 = _mm_loadu_ps(x), x23 = _mm_loadu_ps(x + 4);
      const __m128 c01 = _mm_loadu_ps(c), c23 = _mm_loadu_ps(c + 4);
      const __m128 xr = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 xi = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 cr = _mm_shuffle_ps(c01, c23, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 ci = _mm_shuffle_ps(c01, c23, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 re = _mm_sub_ps(_mm_mul_ps(xr, cr), _mm_mul_ps(xi, ci));
      const __m128 im = _mm_add_ps(_mm_mul_ps(xr, ci), _mm_mul_ps(xi, cr));
      _mm_storeu_ps(x, _mm_unpacklo_ps(re, im));
      _mm_storeu_ps(x + 4, _mm_unpackhi_ps(re, im));
      const __m128 p = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
      if (power_row != nullptr) _mm_storeu_ps(power_row + b, p);
      _mm_storeu_ps(slot + b, store ? p : _mm_add_ps(_mm_loadu_ps(slot + b), p));
    }
#endif
    for (; b <= last; b++) {
      float re, im;
      corrected(X + 2 * b, corr + 2 * b, re, im);
      const float p = re * re + im * im;
      if (power_row != nullptr) power_row[b] = p;
      slot[b] = store ? p : slot[b] + p;
    }
    return;
  }
  int b = first;
#if defined(__SSE2__)
  // Four bins at a time, turned so that each register holds one part of
  // the four bins; the same arithmetic as the loop below.
  for (; b + 3 <= last; b += 4) {
    float *x = X + 4 * b;
    const float *c = corr + 4 * b;
    __m128 x0 = _mm_loadu_ps(x), x1 = _mm_loadu_ps(x + 4), x2 = _mm_loadu_ps(x + 8),
           x3 = _mm_loadu_ps(x + 12);
    __m128 c0 = _mm_loadu_ps(c), c1 = _mm_loadu_ps(c + 4), c2 = _mm_loadu_ps(c + 8),
           c3 = _mm_loadu_ps(c + 12);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    __m128 r1 = _mm_sub_ps(_mm_mul_ps(x0, c0), _mm_mul_ps(x1, c1));
    __m128 i1 = _mm_add_ps(_mm_mul_ps(x0, c1), _mm_mul_ps(x1, c0));
    __m128 r2 = _mm_sub_ps(_mm_mul_ps(x2, c2), _mm_mul_ps(x3, c3));
    __m128 i2 = _mm_add_ps(_mm_mul_ps(x2, c3), _mm_mul_ps(x3, c2));
    __m128 p1 = _mm_add_ps(_mm_mul_ps(r1, r1), _mm_mul_ps(i1, i1));
    __m128 p2 = _mm_add_ps(_mm_mul_ps(r2, r2), _mm_mul_ps(i2, i2));
    const __m128 p = _mm_add_ps(p1, p2);
    if (power_row != nullptr) {
      __m128 im = _mm_sub_ps(_mm_mul_ps(i1, r2), _mm_mul_ps(r1, i2));  // Im(X1 conj X2)
      __m128 re = _mm_add_ps(_mm_mul_ps(r1, r2), _mm_mul_ps(i1, i2));  // Re(X1 conj X2)
      _MM_TRANSPOSE4_PS(p1, p2, im, re);
      float *row = power_row + 4 * b;
      _mm_storeu_ps(row, p1);
      _mm_storeu_ps(row + 4, p2);
      _mm_storeu_ps(row + 8, im);
      _mm_storeu_ps(row + 12, re);
    }
    _MM_TRANSPOSE4_PS(r1, i1, r2, i2);
    _mm_storeu_ps(x, r1);
    _mm_storeu_ps(x + 4, i1);
    _mm_storeu_ps(x + 8, r2);
    _mm_storeu_ps(x + 12, i2);
    _mm_storeu_ps(slot + b, store ? p : _mm_add_ps(_mm_loadu_ps(slot + b), p));
  }
#endif
  for (; b <= last; b++) {
    float *x = X + 4 * b;
    const float *c = corr + 4 * b;
    float x0, x1, x2, x3;
    corrected(x, c, x0, x1);
    corrected(x + 2, c + 2, x2, x3);
    const float p1 = x0 * x0 + x1 * x1;
    const float p2 = x2 * x2 + x3 * x3;
    const float p = p1 + p2;
    if (power_row != nullptr) {
      float *r = power_row + 4 * b;
      r[0] = p1;
      r[1] = p2;
      r[2] = x1 * x2 - x0 * x3;  // Im(X1 conj X2)
      r[3] = x0 * x2 + x1 * x3;  // Re(X1 conj X2)
    }
    slot[b] = store ? p : slot[b] + p;
  }
}

void slide_power_sum(float *avg, const float *add, const float *sub, int first, int last,
                     float floor) {
  for (int b = first; b <= last; b++) {
    const float v = avg[b] + add[b] - sub[b];
    shared_store(avg[b], v < floor ? floor : v);
  }
}

namespace {

// 100 log10 of a power, rounded to float: the waterfall's 0.1 dB units.
float decibels(float power) {
  return static_cast<float>(100.0 * std::log10(static_cast<double>(power)));
}

// Limited to -32767..32767 and truncated; NaN and -infinity give -32767.
int16_t limit_line_value(float v) {
  if (!(v > -32767.0f)) return -32767;
  if (v > 32767.0f) return 32767;
  return static_cast<int16_t>(v);
}

// The bins a line of `width` pixels reads from `first` on.
int64_t line_bins(int xpoints_per_pixel, int pixels_per_xpoint, int width) {
  if (xpoints_per_pixel > 1) return int64_t{width} * xpoints_per_pixel;
  if (xpoints_per_pixel == 0 && pixels_per_xpoint > 1) return width / pixels_per_xpoint + 1;
  return width;
}

}  // namespace

int16_t waterfall_value(float power) { return limit_line_value(decibels(power)); }

void waterfall_line_values(const float *sums, const float *corr, int first, int xpoints_per_pixel,
                           int pixels_per_xpoint, int width, int16_t *line) {
  auto power = [&](int b) { return sums[b] * corr[b]; };
  if (xpoints_per_pixel > 1) {
    const int k = xpoints_per_pixel;
    for (int p = 0; p < width; p++) {
      float m = 0.0f;
      for (int j = 0; j < k; j++) {
        const float v = power(first + p * k + j);
        if (v > m) m = v;
      }
      line[p] = waterfall_value(m);
    }
  } else if (xpoints_per_pixel == 0 && pixels_per_xpoint > 1) {
    const int q = pixels_per_xpoint;
    float u = decibels(power(first));
    line[0] = limit_line_value(u);
    int pixel = 0;
    for (int b = first + 1; pixel < width - q; b++) {
      const float v = decibels(power(b));
      const float step = (v - u) / q;
      float value = u;
      for (int j = 1; j <= q; j++) {
        value += step;
        line[pixel + j] = limit_line_value(value);
      }
      pixel += q;
      u = v;
    }
  } else {
    for (int p = 0; p < width; p++) line[p] = waterfall_value(power(first + p));
  }
}

void set_fft1_bin_range() {
  const int N = fft1_size;
  wf_first_bin = clamp_bin(wg.first_xpoint);
  wf_last_bin = clamp_bin(wg.first_xpoint + wg.xpoints - 1);
  if (wf_last_bin < wf_first_bin) wf_last_bin = wf_first_bin;
  fft1_first_bin = 0;
  fft1_last_bin = N - 1;
  cal_first_bin = 0;
  cal_last_bin = N - 1;
  if (!net_sends(ui.network_flag, NET_FFT1) && !second_fft_on()) {
    fft1_first_bin = wf_first_bin;
    fft1_last_bin = wf_last_bin;
  } else if ((fft1_corr_state & 1) != 0) {
    while (cal_first_bin < N - 1 && fft1_desired_response[cal_first_bin] < 0.5f) cal_first_bin++;
    while (cal_last_bin > 0 && fft1_desired_response[cal_last_bin] < 0.5f) cal_last_bin--;
    if (cal_last_bin - cal_first_bin < N / 32) omberr(1057);
  }
  spectrum_resum_bin = fft1_first_bin;
  iq_mirror_margin = std::min(N - fft1_last_bin - 1, fft1_first_bin);
}

void fft1_power_spectra() {
  const int N = fft1_size;
  const int index = fft1_power_index;
  float *X = fft1_float + static_cast<int64_t>(index) * fft1_block;
  float *row = nullptr;
  if (afc_from_fft1 && fft1_power != nullptr)
    row = fft1_power + static_cast<int64_t>(index) * N * (ui.rx_rf_channels == 1 ? 1 : 4);
  if (row != nullptr && spur_count > 0) {
    // The spurs are taken out of the corrected transform before its powers
    // are formed: the correction first (its powers go to a scratch row),
    // then the powers of the cleaned transform through a correction of 1.
    const int rf = ui.rx_rf_channels;
    static std::vector<float> unit, scratch;
    if (unit.size() != static_cast<size_t>(2 * rf * N)) {
      unit.assign(static_cast<size_t>(2 * rf * N), 0.0f);
      for (size_t i = 0; i < unit.size(); i += 2) unit[i] = 1.0f;
      scratch.assign(static_cast<size_t>(N), 0.0f);
    }
    fft1_correct_power(X, fft1_filter_corr, rf, fft1_first_bin, fft1_last_bin, scratch.data(), 1,
                       nullptr);
    afc_src_index = index;
    spur_transform = index;
    remove_spurs();
    fft1_correct_power(X, unit.data(), rf, fft1_first_bin, fft1_last_bin,
                       power_slot(fft1_power_sums_pos), fft1_sum_count == 0, row);
  } else {
    fft1_correct_power(X, fft1_filter_corr, ui.rx_rf_channels, fft1_first_bin, fft1_last_bin,
                       power_slot(fft1_power_sums_pos), fft1_sum_count == 0, row);
  }
  if (row != nullptr && genparm[MAX_NO_OF_SPURS] > 0) spur_search_sums(row);
  if (++fft1_sum_count >= slot_transforms()) {
    // The strong-signal map follows each complete sum, before the slot moves on.
    if (second_fft_on() && sellim_map != nullptr) fft1_strong_map();
    fft1_sum_count = 0;
    fft1_power_sums_pos = (fft1_power_sums_pos + N) & fft1_power_sums_mask;
  }
  const int next = (index + 1) & fft1_transform_mask;
  fft1_power_index = next;
  fft1_ready_pos = next * fft1_block;
  if (!second_fft_on() && ag_ring_size > 0)
    ag_newest = (ag_newest + 1) & (ag_ring_size - 1);
}

void sum_fft1_power_range(int first, int last) {
  if (run_status == -6) return;
  if (first < 0) {
    omberr(521233);
    return;
  }
  if (last < first) {
    omberr(521234);
    return;
  }
  if (last >= fft1_size) {
    omberr(521235);
    return;
  }
  // Each bin's sum adds its slots newest first; the slots are walked a run
  // of bins at a time (each slot's bins contiguous), so that the additions
  // of neighbouring bins go side by side instead of one long chain per bin.
  const int N = fft1_size;
  const int pos = fft1_spectrum_pos;
  constexpr int RUN = 256;
  float sum[RUN];
  for (int b0 = first; b0 <= last; b0 += RUN) {
    const int n = std::min(RUN, last - b0 + 1);
    for (int i = 0; i < n; i++) sum[i] = SPECTRUM_FLOOR;
    for (int s = 0, p = pos; s < spectrum_avg_slots; s++, p = (p - N) & fft1_power_sums_mask) {
      const float *slot = power_slot(p) + b0;
      if (n == RUN)  // a fixed length, which the compiler vectorises
        for (int i = 0; i < RUN; i++) sum[i] += slot[i];
      else
        for (int i = 0; i < n; i++) sum[i] += slot[i];
    }
    for (int i = 0; i < n; i++) shared_store(fft1_spectrum_avg[b0 + i], sum[i]);
  }
}

void update_spectrum_average() {
  const int N = fft1_size;
  const int newest = fft1_spectrum_pos;
  const int oldest = (newest - spectrum_avg_slots * N) & fft1_power_sums_mask;
  if (spectrum_resum_bin >= fft1_last_bin || spectrum_resum_bin < fft1_first_bin)
    spectrum_resum_bin = fft1_first_bin;
  const int lo = spectrum_resum_bin;
  spectrum_resum_bin = std::min(spectrum_resum_bin + std::max(wg.xpoints / 8, 0), fft1_last_bin);
  sum_fft1_power_range(lo, spectrum_resum_bin);
  slide_power_sum(fft1_spectrum_avg, power_slot(newest), power_slot(oldest), fft1_first_bin, lo - 1,
                  0.0f);
  slide_power_sum(fft1_spectrum_avg, power_slot(newest), power_slot(oldest), spectrum_resum_bin + 1,
                  fft1_last_bin, SPECTRUM_FLOOR);
  fft1_spectrum_pos = (newest + N) & fft1_power_sums_mask;
  if (run_mode == 7) return;
  const int waiting = ((fft1_spectrum_pos - spectrum_shown_pos) & fft1_power_sums_mask) / N;
  if (waiting >= (spectrum_avg_slots + 4) / 8 + 1) {
    spectrum_shown_pos = fft1_spectrum_pos;
    request_screen_job(JOB_WG_SPECTRUM);
    sem_post(SEM_SCREEN);
  }
}

void fft1_waterfall_line() {
  const int N = fft1_size;
  while (wf_slot_pos != fft1_power_sums_pos) {
    const float *slot = power_slot(wf_slot_pos);
    for (int b = wf_first_bin; b <= wf_last_bin; b++) wf_power_sums[b] += slot[b];
    wf_slot_pos = (wf_slot_pos + N) & fft1_power_sums_mask;
    wf_sum_count += slot_transforms();
    if (wf_sum_count < wg.waterfall_avgnum) continue;
    const int line = waterfall_line;
    // The wide graph makes the ring; without it the sums are only reset.
    const bool fits =
        wf_first_bin + line_bins(wg.xpoints_per_pixel, wg.pixels_per_xpoint, wf_width) <= N;
    if (waterfall != nullptr && wf_width > 0 && fits && line >= 0 &&
        line + wf_width <= waterfall_size) {
      // Made aside and stored value by value: the screen thread may be
      // redrawing the oldest lines of the ring, this one among them.
      static std::vector<int16_t> values;
      values.resize(static_cast<size_t>(wf_width));
      waterfall_line_values(wf_power_sums, fft1_power_corr, wf_first_bin, wg.xpoints_per_pixel,
                            wg.pixels_per_xpoint, wf_width, values.data());
      for (int p = 0; p < wf_width; p++) shared_store(waterfall[line + p], values[p]);
    }
    for (int b = wf_first_bin; b <= wf_last_bin; b++) wf_power_sums[b] = WATERFALL_SUM_START;
    next_waterfall_line();
  }
}

void next_waterfall_line() {
  int line = waterfall_line - wf_width;
  if (line < 0) line += waterfall_size;
  waterfall_line = line;
  wf_sum_count = 0;
  if (wf_height != -1) sem_post(SEM_SCREEN);
}

}  // namespace ombrix
