// The strong-signal map of the selective limiter: which fft1 bins go to the
// weak part of timf2 and which (with what amplitude factor) to the strong
// part, built from the fft1 power sums and the spectrum average, refined
// from the fft2 power sums, and finished around the selected signal.
#include <algorithm>
#include <cmath>

#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

wideband_hook_table wideband_hooks;
int sellim_avg_count = 0;
float sellim_noise_level = 0.0f;
float sellim_bin_ratio = 1.0f;

namespace {

constexpr float FLOOR_START = 3.0e38f;

int at_least_one(int v) { return v > 0 ? v : 1; }

// The high-resolution graph's S/N settings with the limits its record
// puts on them: "sellim fft1 S/N" below 1.5 counts as 20, "sellim fft2
// S/N" below 5 as 30 (a record not yet read holds 0).
float fft1_sn() { return hg.sellim_fft1_sn < 1.5f ? 20.0f : hg.sellim_fft1_sn; }
float fft2_sn() { return hg.sellim_fft2_sn < 5.0f ? 30.0f : hg.sellim_fft2_sn; }

// The map is written here and read by the screen and the narrowband
// thread: every value is stored whole.
inline void set_map(int k, float v) { shared_store(sellim_map[k], v); }

// A bin found strong: a weak bin becomes -1.0, a factor or a mark stays.
inline void mark(int k) {
  if (k >= 0 && k < fft1_size && sellim_map[k] == 0.0f) set_map(k, -1.0f);
}

// Step 3: amplitude factors from the newest fft1 power sum P.
void gain_factors(const float *P, float o) {
  const int first = fft1_first_bin, last = fft1_last_bin;
  int i = first;
  while (i < last - 1) {
    if (P[i] <= o) {
      set_map(i, 0.0f);
      i++;
      continue;
    }
    int j = i + 1;
    while (j <= last - 1 && P[j] > o) j++;
    float peak = P[i];
    for (int k = i + 1; k < j; k++) peak = std::max(peak, P[k]);
    while (i > first && P[i - 1] < 0.3f * P[i]) i--;
    while (j < last - 1 && P[j + 1] < 0.3f * P[j]) j++;
    const float g = std::sqrt(o / peak);
    for (int k = i; k <= j; k++) set_map(k, g);
    i = j + 1;
  }
}

// Step 5: the group floors of the pass band from the corrected spectrum W;
// returns the number of groups written.
int group_floors(const float *W) {
  const int G = at_least_one(sigmap_group_bins);
  const int g0 = cal_first_bin / G;
  int groups = 0;
  for (int b = cal_first_bin; b <= cal_last_bin;) {
    const int g = b / G;
    const int end = std::min(cal_last_bin, (g + 1) * G - 1);
    float s[3] = {FLOOR_START, FLOOR_START, FLOOR_START};
    for (int k = b; k <= end; k++) {
      const float v = W[k];
      if (v < s[2]) {
        s[2] = v;
        if (s[2] < s[1]) std::swap(s[1], s[2]);
        if (s[1] < s[0]) std::swap(s[0], s[1]);
      }
    }
    if (g - g0 >= sigmap_groups) break;
    sigmap_group_floor[g - g0] = (s[0] + s[1] + s[2]) * 0.3333333f;
    groups = g - g0 + 1;
    b = end + 1;
  }
  return groups;
}

// Step 8: every signal of W above T marked with its skirts.
void mark_strong_regions(const float *W, float T) {
  const int N = fft1_size, first = fft1_first_bin, last = fft1_last_bin;
  auto w = [&](int k) { return k < 0 || k > last ? 0.0f : W[k]; };
  int k = 0;
  while (k < first || k <= 1) mark(k++);
  while (k < N && w(k) > T) mark(k++);
  while (k < N && 3.0f * w(k + 1) < w(k)) mark(++k);
  while (k < last) {
    if (w(k) <= T) {
      while (!(w(k) > T) && k != last) k++;
    }
    if (k >= last) break;
    mark(k);
    for (int n = k; n > first && (2.0f * w(n - 1) < w(n) || 4.0f * w(n - 2) < w(n));) mark(--n);
    while (k < last && w(k + 1) > T) mark(++k);
    if (k != last) {
      while (k < last && (2.0f * w(k + 1) < w(k) || 4.0f * w(k + 2) < w(k))) mark(++k);
      k++;
    }
  }
  for (; k < N; k++) mark(k);
}

// Step 9: marks held for `h` updates, factors rising by 15 % at most.
void hold_and_release(uint8_t h) {
  for (int k = 0; k < fft1_size; k++) {
    float m = sellim_map[k];
    const float before = m;
    if (m != 0.0f) {
      sellim_hold[k] = h;
    } else if (sellim_hold[k] > 0) {
      if (--sellim_hold[k] > 0) m = -1.0f;
    }
    const float prev = sellim_map_previous[k];
    if (prev > 0.0f) {
      const float e = 1.15f * prev;
      if (e < 1.0f && m > 0.0f && m > e) m = e;
    }
    if (m != before) set_map(k, m);
  }
}

uint8_t hold_count(double v) { return v > 254.0 ? 255 : static_cast<uint8_t>(v); }

// fft2_strong_map's list of quiet segments between gain-limited bins.
struct segment {
  int first, count;
  float floor;
};
struct segment_list {
  segment e[SELLIM_SEGMENTS];
  int n = 0;
  void add(int first, int count, float floor) {
    if (n < SELLIM_SEGMENTS) e[n++] = {first, std::max(count, 0), floor};
  }
  // The length-weighted mean floor times q; false when the entries hold no bin.
  bool mean_floor(float q, float &G) const {
    double s = 0.0, len = 0.0;
    for (int i = 0; i < n; i++) {
      s += static_cast<double>(e[i].count) * e[i].floor;
      len += e[i].count;
    }
    if (len <= 0.0) return false;
    G = static_cast<float>(s / len) * q;
    return true;
  }
  // Every entry whose floor exceeds G has its bins marked strong (hold h)
  // and leaves the list. Returns the number removed.
  int drop_above(float G, uint8_t h) {
    int kept = 0, removed = 0;
    for (int i = 0; i < n; i++) {
      if (e[i].floor > G) {
        for (int c = e[i].first; c < e[i].first + e[i].count && c < fft1_size; c++) {
          set_map(c, -1.0f);
          sellim_hold[c] = h;
        }
        removed++;
      } else {
        e[kept++] = e[i];
      }
    }
    n = kept;
    return removed;
  }
  // The reduction of a full list: entries far above the mean floor become
  // strong; then, while more than 48 remain, the one with the highest floor
  // leaves the list (its bins stay as they are).
  void reduce(float q, uint8_t h) {
    float G;
    if (mean_floor(q, G)) drop_above(G, h);
    while (n > 48) {
      int worst = 0;
      for (int i = 1; i < n; i++)
        if (e[i].floor > e[worst].floor) worst = i;
      e[worst] = e[--n];
    }
  }
};

// The fft2 power of fft2 bin j (P1 + P2 with two RF channels).
float fft2_bin_power(int j) {
  return ui.rx_rf_channels == 1 ? fft2_power_sum[j] : fft2_power_sum[4 * j] + fft2_power_sum[4 * j + 1];
}

}  // namespace

void fft1_strong_map() {
  const int S = at_least_one(wg.spek_avgnum), A = at_least_one(wg.avg1num);
  const int N = fft1_size, RF = ui.rx_rf_channels;
  sellim_avg_count = std::min(sellim_avg_count + A, S);
  const uint8_t h1 = hold_count(1.0 / (A * static_cast<double>(fft1_transform_time)) + 1.0);
  const float maxlevel = static_cast<float>(genparm[SELLIM_MAXLEVEL]);
  const float o = maxlevel * maxlevel * static_cast<float>(A) * static_cast<float>(RF) *
                  static_cast<float>(N) / static_cast<float>(std::max(1, fft2_size));
  gain_factors(fft1_power_sums + fft1_power_sums_pos, o);
  if (sellim_avg_count >= S) {
    float *W = fft1_work;
    for (int k = 0; k <= fft1_last_bin; k++) W[k] = fft1_power_corr[k] * fft1_spectrum_avg[k];
    const int groups = group_floors(W);
    float M = 0.0f;
    for (int g = 0; g < groups; g++) M += sigmap_group_floor[g];
    if (groups > 0) M /= static_cast<float>(groups);
    const float C = 2.0f * (1.0f + 2.0f / S) * M;
    float sum = 0.0f;
    int m = 0;
    for (int g = 0; g < groups; g++) {
      if (sigmap_group_floor[g] < C) {
        sum += sigmap_group_floor[g];
        m++;
      }
    }
    if (sum < 0.0001f) sum = 0.0001f;
    if (m > 0) {
      const float D = (1.0f + 2.0f / S) * sum / static_cast<float>(m);
      const float corr0 = fft1_power_corr[0] != 0.0f ? fft1_power_corr[0] : 1.0f;
      sellim_noise_level = D / (2.0f * S * corr0 * RF);
      mark_strong_regions(W, D * fft1_sn());
    }
    hold_and_release(h1);
  }
  finish_strong_map();
}

void fft2_strong_map() {
  const int R = at_least_one(fft2_fft1_ratio), W2 = at_least_one(wg.waterfall_avgnum);
  const int A = at_least_one(wg.avg1num);
  const int first = fft1_first_bin, last = fft1_last_bin;
  const float Q = fft2_sn();
  const uint8_t h2 = hold_count((W2 * static_cast<double>(fft2_transform_time) + 1.0) /
                                    (A * static_cast<double>(fft1_transform_time)) +
                                1.0);
  float *work = fft1_work;
  segment_list list;
  int k = first;
  while (k < last) {
    while (k < last && sellim_map[k] > 0.0f) k++;
    if (k >= last) break;
    int e = k;
    while (e < last && sellim_map[e] <= 0.0f) e++;
    if (e - k < 6) {
      k = e;
      continue;
    }
    float minimum = FLOOR_START;
    for (int c = k + 1; c <= e - 2; c++) {
      float s = 0.0f;
      for (int j = c * R; j < c * R + R; j++) s += fft2_bin_power(j);
      work[c] = fft1_power_corr[c] * s;
      if (c >= cal_first_bin && c <= cal_last_bin) minimum = std::min(minimum, work[c]);
    }
    work[k] = work[k + 1];
    float L = 2.0f * (1.0f + 2.0f / W2) * minimum;
    const int lo = std::max(k + 1, cal_first_bin), hi = std::min(e - 1, cal_last_bin + 1);
    auto below = [&](float limit, float &sum) {
      int count = 0;
      sum = 0.0f;
      for (int c = lo; c < hi; c++) {
        if (work[c] < limit) {
          count++;
          sum += work[c];
        }
      }
      return count;
    };
    float sum = 0.0f;
    int count = below(L, sum);
    if (count == 0) {
      k = e;
      continue;
    }
    if (count < (hi - lo) / 4) {
      L *= 3.0f;
      count = below(L, sum);
    }
    const float mean = sum / static_cast<float>(count);
    int first_marked = -1, last_marked = -1;
    for (int c = k + 1; c <= e - 2; c++) {
      if (work[c] > mean * Q) {
        set_map(c, -1.0f);
        sellim_hold[c] = h2;
        if (first_marked < 0) first_marked = c;
        last_marked = c;
      }
    }
    if (first_marked < 0) {
      list.add(k, e - 1 - k, mean);
    } else {
      list.add(k, first_marked - k, mean);
      list.add(last_marked + 1, e - 2 - last_marked, mean);
    }
    if (list.n > 61) list.reduce(Q, h2);
    k = e;
  }
  float G;
  if (list.n > 0 && list.mean_floor(Q, G)) {
    if (list.drop_above(G, h2) > 0 && !list.mean_floor(Q, G)) G = FLOOR_START;
    for (int i = 0; i < list.n; i++) {
      for (int c = list.e[i].first; c < list.e[i].first + list.e[i].count; c++) {
        if (work[c] > G) {
          set_map(c, -1.0f);
          sellim_hold[c] = h2;
        }
      }
    }
  }
  finish_strong_map();
}

void finish_strong_map() {
  const int N = fft1_size;
  float freq = -1.0f;
  int filter_bins = 0;
  if (wideband_hooks.main_selection != nullptr) wideband_hooks.main_selection(freq, filter_bins);
  if (freq >= 0.0f) {
    int centre = static_cast<int>(freq * afc_bins_per_hz);
    int half = static_cast<int>(filter_bins * 0.7f);
    if (second_fft_on() && fft2_fft1_ratio > 0) {
      centre /= fft2_fft1_ratio;
      half /= fft2_fft1_ratio;
      if (half <= 2) half = 3;
    }
    const int lo = std::max(0, centre - half), hi = std::min(centre + half, N - 1);
    float o = 2.0f;
    bool negative = false;
    for (int b = lo; b <= hi; b++) {
      const float v = sellim_map[b];
      if (v > 0.0f && v < o) o = v;
      if (v < 0.0f) negative = true;
    }
    bool change = true;
    if (o > 1.0f) {
      if (negative)
        o = 1.0f;
      else
        change = false;
    }
    if (change && lo <= hi) {
      float v = o;
      const int maxlevel = genparm[SELLIM_MAXLEVEL];
      const float r = std::sqrt(static_cast<float>(std::max(1, fft2_fft1_ratio))) / o;
      if (maxlevel > 0 && static_cast<float>(32767 / maxlevel) > r) v = 0.0f;
      for (int b = lo; b <= hi; b++) set_map(b, v);
    }
  }
  int count = 0;
  for (int b = cal_first_bin; b <= cal_last_bin; b++)
    if (sellim_map[b] != 0.0f) count++;
  int b = cal_last_bin - cal_first_bin + 1;
  if (b == 0) b = 1;
  // b / (b - count) with count = b (every pass-band bin strong) is no
  // number: the ratio is 0 then, as for any share of strong bins above half.
  const float ratio = b - count > 0 ? static_cast<float>(b) / static_cast<float>(b - count) : 0.0f;
  sellim_bin_ratio = ratio > 2.0f ? 0.0f : ratio;
  std::copy_n(sellim_map, N, sellim_map_previous);
}

}  // namespace ombrix
