// The second FFT: timf2 (weak plus strong part) transformed into the fft2
// ring in resumable steps, each transform's power row and the running power
// sum, a wide waterfall line from that sum every wg "waterfall avgnum"
// transforms, and the high-resolution average around the selected signal.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

int fft2_state = -1;
int fft2_pass = 2;
int fft2_mmx_stride[3] = {};
int hires_first_bin = 0, hires_end_bin = 0, hires_points = 0;
int hires_slice_width = 0, hires_slice_pos = 0, hires_row_count = 0;
std::atomic<int> hires_pol_change_count{0};

namespace {

constexpr int FFT2_INPUT = 0, FFT2_FLOAT_PASSES = 10, FFT2_FLOAT_LAST = 11, FFT2_MMX_PASSES = 20,
              FFT2_MMX_LAST = 21, FFT2_FLOAT_POWER = 104, FFT2_WATERFALL = 1001,
              FFT2_HIRES = 103, FFT2_DONE = -1;

int fft2_impl() {
  return fft_version_implementation(FFT_STAGE_FFT2, ui.rx_rf_channels, genparm[SECOND_FFT_VERSION]);
}

int64_t slot_offset(int t) { return static_cast<int64_t>(point_floats) * t * fft2_size; }
float *float_slot() { return fft2_ring + slot_offset(fft2_index); }
int16_t *i16_slot() { return fft2_ring_i16 + slot_offset(fft2_index); }

// Where the input of the transform starts in timf2 and its window (null
// without one).
struct fft2_input {
  int rf, first_point, point_mask;
  const float *window;
};

fft2_input input_now() {
  const int rf = ui.rx_rf_channels;
  return {rf, timf2_fft2_pos / (4 * rf), timf2_point_mask,
          genparm[SECOND_FFT_WINDOW] != 0 ? fft2_window : nullptr};
}

// Input point m of every channel into v (2 RF floats, {re, im} per
// channel): weak plus strong value at the timf2 point m after
// timf2_fft2_pos, windowed when the second FFT has a window.
template <class T, int RF, bool WINDOW>
inline void input_point(const T *t, const fft2_input &x, int m, float *v) {
  constexpr int V = 4 * RF, S = 2 * RF;
  const T *p = t + V * ((x.first_point + m) & x.point_mask);
  // Formed apart from v, which may lie in memory the compiler cannot tell
  // from the ring and the window.
  float u[S];
  for (int i = 0; i < S; i++) u[i] = static_cast<float>(p[i]) + static_cast<float>(p[S + i]);
  if constexpr (WINDOW) {
    const float w = x.window[m];
    for (int i = 0; i < S; i++) u[i] *= w;
  }
  std::copy_n(u, S, v);
}

// Calls f(ring, window flag) with the timf2 ring of this run's form and
// the window flag as std::bool_constant, so that each form compiles apart.
template <class F>
void on_input_form(const fft2_input &x, F f) {
  if (timf2_float) {
    if (x.window != nullptr)
      f(static_cast<const float *>(timf2), std::true_type{});
    else
      f(static_cast<const float *>(timf2), std::false_type{});
  } else {
    if (x.window != nullptr)
      f(static_cast<const int16_t *>(timf2_i16), std::true_type{});
    else
      f(static_cast<const int16_t *>(timf2_i16), std::false_type{});
  }
}

// The N input points of every channel, in order, into out (2 RF floats per
// point, the channels interleaved).
template <int RF>
void gather_points(const fft2_input &x, float *out) {
  const int N = fft2_size;
  on_input_form(x, [&](const auto *t, auto window) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(t)>>;
    for (int m = 0; m < N; m++) input_point<T, RF, decltype(window)::value>(t, x, m, out + 2 * RF * m);
  });
}

// Version 15: the whole radix-2 transform in one step, in the slot; two
// channels go through the same butterflies side by side, each value as
// it would alone, so that the slot ends up interleaved.
void radix2_whole() {
  const int N = fft2_size, n = fft2_n;
  const fft2_input x = input_now();
  float *slot = float_slot();
  if (x.rf == 1) {
    gather_points<1>(x, slot);
    dif_fft_pos(N, n, slot, fft2_sincos, fft2_permute);
  } else {
    gather_points<2>(x, slot);
    dif_fft_twin_pos(N, n, slot, fft2_sincos, fft2_permute);
  }
}

// Versions 6 and 16, state 0: the conjugated input through the
// bit-reversal table and the first radix-4 stage.
template <int C>
void radix4_first_stage() {
  const int N = fft2_size;
  const fft2_input x = input_now();
  float *slot = float_slot();
  constexpr int V = 2 * C;
  on_input_form(x, [&](const auto *t, auto window) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(t)>>;
    for (int i = 0; i < N; i += 4) {
      float y[4][V];
      for (int j = 0; j < 4; j++) {
        input_point<T, C, decltype(window)::value>(t, x, fft2_permute[i + j], y[j]);
        for (int v = 1; v < V; v += 2) y[j][v] = -y[j][v];
      }
      float *o = slot + V * i;
      for (int v = 0; v < V; v += 2) {
        const float s01r = y[0][v] + y[1][v], s01i = y[0][v + 1] + y[1][v + 1];
        const float d01r = y[0][v] - y[1][v], d01i = y[0][v + 1] - y[1][v + 1];
        const float s23r = y[2][v] + y[3][v], s23i = y[2][v + 1] + y[3][v + 1];
        const float d23r = y[2][v] - y[3][v], d23i = y[2][v + 1] - y[3][v + 1];
        o[v] = s01r + s23r;
        o[v + 1] = s01i + s23i;
        o[V + v] = d01r + d23i;  // (y0 - y1) - i (y2 - y3)
        o[V + v + 1] = d01i - d23r;
        o[2 * V + v] = s01r - s23r;
        o[2 * V + v + 1] = s01i - s23i;
        o[3 * V + v] = d01r - d23i;  // (y0 - y1) + i (y2 - y3)
        o[3 * V + v + 1] = d01i + d23r;
      }
    }
  });
}

// The passes of one call: from fft2_pass up to fft2_step_passes stages
// further, at most to stage n - 2; true when the passes are done.
template <class Pass>
bool pass_batch(Pass pass) {
  const int b = fft2_pass;
  int end = b + std::max(2, fft2_step_passes);
  bool done = false;
  if (end >= fft2_n - 2) {
    end = fft2_n - 2;
    done = true;
  }
  fft2_pass = end;
  for (int p = b; p < end; p += 2) pass(p);
  return done;
}

// State 11: the last pass (radix 2 for n odd, radix 4 with span N/4 for n
// even) and the conjugation back.
template <int C>
void float_last_pass() {
  fft2_radix4_last_pass(fft2_size, fft2_n, float_slot(), fft2_sincos, C);
}

// The float power step (state 104) and the 16-bit one (end of state 21):
// row t of fft2_power, the power sum, the next state.
// Row of the power ring from a slot of either form, and its sum: copied
// into the sum for the first row after a waterfall line, else added.
template <class T, int RF, bool FIRST>
void power_row(const T *__restrict x, int N, float *__restrict row, float *__restrict sum) {
  for (int k = 0; k < N; k++) {
    if constexpr (RF == 1) {
      const float re = static_cast<float>(x[2 * k]), im = static_cast<float>(x[2 * k + 1]);
      const float p = re * re + im * im;
      row[k] = p;
      sum[k] = FIRST ? p : sum[k] + p;
    } else {
      const float r1 = static_cast<float>(x[4 * k]), i1 = static_cast<float>(x[4 * k + 1]);
      const float r2 = static_cast<float>(x[4 * k + 2]), i2 = static_cast<float>(x[4 * k + 3]);
      const float p1 = r1 * r1 + i1 * i1, p2 = r2 * r2 + i2 * i2;
      const float im = i1 * r2 - r1 * i2;  // Im(X1 conj X2)
      const float re = r1 * r2 + i1 * i2;  // Re(X1 conj X2)
      row[4 * k] = p1;
      row[4 * k + 1] = p2;
      row[4 * k + 2] = im;
      row[4 * k + 3] = re;
      sum[4 * k] = FIRST ? p1 : sum[4 * k] + p1;
      sum[4 * k + 1] = FIRST ? p2 : sum[4 * k + 1] + p2;
      sum[4 * k + 2] = FIRST ? im : sum[4 * k + 2] + im;
      sum[4 * k + 3] = FIRST ? re : sum[4 * k + 3] + re;
    }
  }
}

template <class T>
void power_row(const T *x, int N, int rf, float *row, float *sum, bool first) {
  if (rf == 1)
    first ? power_row<T, 1, true>(x, N, row, sum) : power_row<T, 1, false>(x, N, row, sum);
  else
    first ? power_row<T, 2, true>(x, N, row, sum) : power_row<T, 2, false>(x, N, row, sum);
}

void power_step() {
  const int N = fft2_size, rf = ui.rx_rf_channels, t = fft2_index;
  const bool sixteen = fft2_mmx != 0;
  if (spur_count > 0) {
    spur_transform = t;
    remove_spurs();
  }
  if (sixteen && ad_level_monitor) {
    const int16_t *is = i16_slot();
    for (int64_t i = 0; i < static_cast<int64_t>(2) * rf * N; i++) {
      int &peak = fft2_peak[rf == 1 ? 0 : (i & 2) >> 1];
      peak = std::max(peak, std::abs(static_cast<int>(is[i])));
    }
  }
  const int rec = rf == 1 ? 1 : 4;
  float *row = fft2_power + static_cast<int64_t>(rec) * t * N;
  if (sixteen)
    power_row(i16_slot(), N, rf, row, fft2_power_sum, wf_sum_count == 0);
  else
    power_row(float_slot(), N, rf, row, fft2_power_sum, wf_sum_count == 0);
  wf_sum_count++;
  if (genparm[MAX_NO_OF_SPURS] > 0) spur_search_sums(row);
  fft2_state = wf_sum_count >= wg.waterfall_avgnum ? FFT2_WATERFALL : FFT2_HIRES;
}

// State 1001: a wide waterfall line from the fft2 power sum.
void waterfall_line_step() {
  const int N = fft2_size, rf = ui.rx_rf_channels, width = wf_width;
  const int line = waterfall_line;
  auto P = [&](int64_t j) -> float {
    if (j < 0 || j >= N) return 0.0f;
    if (rf == 1) return fft2_power_sum[j];
    const float *s = fft2_power_sum + 4 * j;
    const float p = s[0] + s[1];
    return p + 2.0f * (s[3] * s[3] + s[2] * s[2] - s[0] * s[1]) / p;
  };
  const float K = wg.xpoints_per_pixel > 0 ? static_cast<float>(wg.xpoints_per_pixel)
                                            : 1.0f / static_cast<float>(std::max(1, wg.pixels_per_xpoint));
  auto corr = [&](int pixel) {
    const float g = static_cast<float>(wg.first_xpoint) + 0.5f * K + K * static_cast<float>(pixel);
    const int b = std::clamp(static_cast<int>(g), 0, fft1_size - 1);
    return fft1_power_corr[b];
  };
  if (waterfall != nullptr && width > 0 && line >= 0 && line + width <= waterfall_size) {
    int16_t *out = waterfall + line;
    const int first = wf2_first_point;
    const int q = wf2_points_per_pixel > 1 ? wf2_points_per_pixel : wf2_pixels_per_point;
    if (wf2_points_per_pixel > 1) {
      for (int p = 0; p < width; p++) {
        const int64_t j0 = first + static_cast<int64_t>(p) * q;
        float m = 0.0f;
        for (int64_t j = j0; j < j0 + q && j < N; j++) m = std::max(m, P(j));
        shared_store(out[p], waterfall_value(m * corr(p)));
      }
    } else if (wf2_points_per_pixel != 1 && q > 1) {
      auto db = [](float v) { return static_cast<float>(100.0 * std::log10(static_cast<double>(v))); };
      auto limit = [](float v) -> int16_t {
        if (!(v > -32767.0f)) return -32767;
        return v > 32767.0f ? 32767 : static_cast<int16_t>(v);
      };
      const float u0 = db(P(first) * corr(0));
      shared_store(out[0], limit(u0));
      float u = std::isfinite(u0) ? std::trunc(u0) : -32767.0f;
      int64_t j = first + 1;
      for (int b = 0; b < width - q; b += q, j++) {
        const float v = db(P(j) * corr(b + q));
        for (int i = 1; i <= q; i++) shared_store(out[b + i], limit(u + i * (v - u) / q));
        u = std::isfinite(v) ? std::trunc(v) : -32767.0f;
      }
    } else {
      for (int p = 0; p < width; p++) shared_store(out[p], waterfall_value(P(first + p) * corr(p)));
    }
  }
  next_waterfall_line();
  fft2_state = FFT2_HIRES;
  fft2_strong_map();
}

}  // namespace

void hires_pol_bins(int t, int B, int H, int i0, int i1) {
  // One set of the polarisation graph's coefficients for the whole row (the
  // narrowband thread may renew them meanwhile).
  const float c1 = shared_load(pg_live.c1), c2 = shared_load(pg_live.c2), c3 = shared_load(pg_live.c3);
  float *pr = hires_pol_rows + 2 * static_cast<int64_t>(t) * H;
  for (int i = i0; i < i1; i++) {
    const int64_t k = slot_offset(t) + 4 * static_cast<int64_t>(B + i);
    float r1, i1v, r2, i2;
    if (fft2_mmx) {
      const int16_t *x = fft2_ring_i16 + k;
      r1 = x[0], i1v = x[1], r2 = x[2], i2 = x[3];
    } else {
      const float *x = fft2_ring + k;
      r1 = x[0], i1v = x[1], r2 = x[2], i2 = x[3];
    }
    // c1 x1 + (c2 - i c3) x2 and c1 x2 - (c2 + i c3) x1.
    const float ar = c1 * r1 + c2 * r2 + c3 * i2, ai = c1 * i1v + c2 * i2 - c3 * r2;
    const float br = c1 * r2 - c2 * r1 + c3 * i1v, bi = c1 * i2 - c2 * i1v - c3 * r1;
    pr[2 * i] = ar * ar + ai * ai;
    pr[2 * i + 1] = br * br + bi * bi;
  }
}

void hires_pol_row(int t, int B, int H) { hires_pol_bins(t, B, H, 0, H); }

void hires_sum_rows(int first, int rows, int B, int H, int i0, int i1) {
  const bool two = ui.rx_rf_channels == 2;
  if (hires_avg == nullptr || (two ? hires_pol_rows == nullptr : fft2_power == nullptr)) return;
  const int vals = two ? 2 : 1, mask = fft2_transform_mask, N = fft2_size;
  std::vector<float> sum(static_cast<size_t>(vals) * (i1 - i0), 0.0f);
  for (int r = 0; r < rows; r++) {
    const int t = (first + r) & mask;
    if (two) {
      hires_pol_bins(t, B, H, i0, i1);
      const float *pr = hires_pol_rows + 2 * (static_cast<int64_t>(t) * H + i0);
      for (size_t v = 0; v < sum.size(); v++) sum[v] += pr[v];
    } else {
      const float *row = fft2_power + static_cast<int64_t>(t) * N + B + i0;
      for (size_t v = 0; v < sum.size(); v++) sum[v] += shared_load(row[v]);
    }
  }
  // Stored whole: the screen thread draws from it meanwhile.
  for (size_t v = 0; v < sum.size(); v++) shared_store(hires_avg[vals * i0 + static_cast<int>(v)], sum[v]);
}

void hires_pol_average() {
  if (ui.rx_rf_channels != 2) return;
  const int A = std::clamp(hg.spek_avgnum, 1, std::max(1, fft2_ring_transforms - 1));
  const int B = shared_load(hires_first_bin), H = shared_load(hires_end_bin) - B;
  if (B < 0 || H <= 0 || B + H > fft2_size || H > screen_width) return;
  hires_sum_rows((fft2_index - A) & fft2_transform_mask, A, B, H, 0, H);
}

namespace {

// State 103: the high-resolution average over hires_first_bin ..
// hires_end_bin - 1 and the screen's count.
void hires_step() {
  const int N = fft2_size, rf = ui.rx_rf_channels, t = fft2_index, mask = fft2_transform_mask;
  const int A = std::clamp(hg.spek_avgnum, 1, std::max(1, fft2_ring_transforms - 1));
  float freq = -1.0f;
  int filter_bins = 0;
  if (wideband_hooks.main_selection != nullptr) wideband_hooks.main_selection(freq, filter_bins);
  const bool audio = wideband_hooks.audio_started != nullptr && wideband_hooks.audio_started();
  const int B = shared_load(hires_first_bin), E = shared_load(hires_end_bin);
  // The range the graph set, within the transform and within the plan's
  // arrays (two floats per screen column).
  const bool range = B >= 0 && E > B && E <= N && E - B <= screen_width && hires_avg != nullptr &&
                     (rf == 1 || hires_pol_rows != nullptr);
  if (freq >= 0.0f && audio && range) {
    const int O = hires_oldest_row;
    const int H = E - B;
    if (rf == 2) hires_pol_row(t, B, H);
    const int vals = rf == 1 ? 1 : 2;
    // Value v of bin B + i in row r.
    auto row = [&](int r, int i, int v) -> float {
      r &= mask;
      if (rf == 1) return fft2_power[static_cast<int64_t>(r) * N + B + i];
      return hires_pol_rows[2 * (static_cast<int64_t>(r) * H + i) + v];
    };
    auto each = [&](int lo, int hi, auto f) {
      for (int i = lo - B; i < hi - B; i++)
        for (int v = 0; v < vals; v++) {
          // Stored whole: the screen thread draws from it meanwhile.
          float a = hires_avg[vals * i + v];
          f(a, i, v);
          shared_store(hires_avg[vals * i + v], a);
        }
    };
    if (A == 1) {
      each(B, E, [&](float &a, int i, int v) { a = row(t, i, v); });
    } else if (A == 2) {
      each(B, E, [&](float &a, int i, int v) { a = row(t, i, v) + row(O + 1, i, v); });
    } else {
      int lo = std::clamp(shared_load(hires_slice_pos), B, E);
      int hi = lo + std::max(0, hires_slice_width);
      shared_store(hires_slice_pos, hi);
      if (hi >= E) {
        shared_store(hires_slice_pos, B);
        hi = E;
      }
      auto slide = [&](float &a, int i, int v) {
        a += row(t, i, v) - row(O, i, v);
        if (rf == 2 && a < 1.0f) a = 1.0f;
      };
      each(B, lo, slide);
      each(hi, E, slide);
      each(lo, hi, [&](float &a, int i, int v) {
        float s = 0.0f;
        for (int r = O + 1; r != O + 1 + A; r++) s += row(r, i, v);
        a = s;
      });
    }
  }
  if ((freq >= 0.0f && audio) || rf == 2) {
    if (++hires_row_count >= A / 4) {
      hires_row_count = 0;
      request_screen_job(JOB_HIRES_SPECTRUM);
      sem_post(SEM_SCREEN);
    }
  }
}

// The end of a transform: the input and the slot move on.
void end_of_transform() {
  fft2_state = FFT2_DONE;
  timf2_fft2_pos = (timf2_fft2_pos + timf2_fft2_block) & timf2_mask;
  const int t = fft2_index;
  if (genparm[AFC_ENABLE] != 0 && afc_avg_ring != nullptr && afc_sig_ring != nullptr) {
    const int channels = std::clamp<int>(genparm[MIX1_NO_OF_CHANNELS], 0, 8);
    for (int c = 0; c < channels; c++) {
      const int64_t i = static_cast<int64_t>(c) * fft2_ring_transforms + t;
      afc_avg_ring[i] = -1;
      afc_sig_ring[i] = -1.0f;
    }
  }
  const int next = (t + 1) & fft2_transform_mask;
  fft2_ring_pos = static_cast<int>(slot_offset(next));
  hires_oldest_row = (hires_oldest_row + 1) & fft2_transform_mask;
  if (ag_ring_size > 0) ag_newest = (ag_newest + 1) & (ag_ring_size - 1);
  if (fft2_valid_transforms != fft2_transform_mask) fft2_valid_transforms++;
  fft2_index = next;
}

void mmx_input() {
  const int N = fft2_size, n = fft2_n;
  fft2_pass = 2;
  const int pv = ui.rx_rf_channels == 1 ? 2 : 4;
  fft2_mmx_stride[0] = N / 16;
  fft2_mmx_stride[1] = 16 * pv;
  fft2_mmx_stride[2] = 4 * pv;
  const bool window = genparm[SECOND_FFT_WINDOW] != 0 && fft2_mmx_window != nullptr;
  const int pos = timf2_fft2_pos;
  if (ui.rx_rf_channels == 1) {
    if (window)
      mmx_fft2_input_win_1ch(N, n, timf2_i16, timf2_mask, pos, fft2_mmx_permute, fft2_mmx_window, i16_slot());
    else
      mmx_fft2_input_1ch(N, n, timf2_i16, timf2_mask, pos, fft2_mmx_permute, i16_slot());
  } else {
    if (window)
      mmx_fft2_input_win_2ch(N, n, timf2_i16, timf2_mask, pos, fft2_mmx_permute, fft2_mmx_window, i16_slot());
    else
      mmx_fft2_input_2ch(N, n, timf2_i16, timf2_mask, pos, fft2_mmx_permute, i16_slot());
  }
  fft2_state = FFT2_MMX_PASSES;
}

void mmx_passes() {
  const int N = fft2_size, n = fft2_n;
  const bool one = ui.rx_rf_channels == 1;
  int16_t *slot = i16_slot();
  mmx_pass_stride st{fft2_mmx_stride[0], fft2_mmx_stride[1], fft2_mmx_stride[2]};
  const bool done = pass_batch([&](int b) {
    if (b < fft2_att_pass)
      (one ? mmx_fft2_pass_early_1ch : mmx_fft2_pass_early_2ch)(N, n, slot, fft2_mmx_sincos, st);
    else if (b == fft2_att_pass)
      (one ? mmx_fft2_pass_turn_1ch : mmx_fft2_pass_turn_2ch)(N, n, slot, fft2_mmx_sincos, st);
    else
      (one ? mmx_fft2_pass_late_1ch : mmx_fft2_pass_late_2ch)(N, n, slot, fft2_mmx_sincos, st);
  });
  fft2_mmx_stride[0] = st.twiddle_step;
  fft2_mmx_stride[1] = st.group;
  fft2_mmx_stride[2] = st.span;
  if (done) fft2_state = FFT2_MMX_LAST;
}

template <int C>
void float_step() {
  switch (fft2_state) {
    case FFT2_INPUT:
      fft2_pass = 2;
      radix4_first_stage<C>();
      fft2_state = FFT2_FLOAT_PASSES;
      break;
    case FFT2_FLOAT_PASSES: {
      float *slot = float_slot();
      if (pass_batch([&](int b) { fft2_radix4_pass(fft2_size, fft2_n, slot, fft2_sincos, C, 1 << b); }))
        fft2_state = FFT2_FLOAT_LAST;
      break;
    }
    case FFT2_FLOAT_LAST:
      float_last_pass<C>();
      fft2_state = FFT2_FLOAT_POWER;
      break;
    default:
      break;
  }
}

}  // namespace

void fft2_step() {
  switch (fft2_state) {
    case FFT2_INPUT: {
      const int impl = fft2_impl();
      if (impl == 15) {
        radix2_whole();
        fft2_state = FFT2_FLOAT_POWER;
      } else if (impl == 6 || impl == 16) {
        if (ui.rx_rf_channels == 1)
          float_step<1>();
        else
          float_step<2>();
      } else if (impl == 17 || impl == 12) {
        mmx_input();
      } else {
        end_of_transform();
      }
      return;
    }
    case FFT2_FLOAT_PASSES:
    case FFT2_FLOAT_LAST:
      if (ui.rx_rf_channels == 1)
        float_step<1>();
      else
        float_step<2>();
      return;
    case FFT2_MMX_PASSES:
      mmx_passes();
      return;
    case FFT2_MMX_LAST:
      if (ui.rx_rf_channels == 1)
        mmx_fft2_last_pass_1ch(fft2_size, fft2_n, i16_slot(), fft2_mmx_sincos);
      else
        mmx_fft2_last_pass_2ch(fft2_size, fft2_n, i16_slot(), fft2_mmx_sincos);
      power_step();
      return;
    case FFT2_FLOAT_POWER:
      power_step();
      return;
    case FFT2_WATERFALL:
      waterfall_line_step();
      return;
    case FFT2_HIRES:
      hires_step();
      end_of_transform();
      return;
    default:
      end_of_transform();
      return;
  }
}

bool fft2_transform_due() {
  const int need = 4 * ui.rx_rf_channels * fft2_size;
  return ((timf2_blanked_pos - timf2_fft2_pos) & timf2_mask) >= need;
}

void fft2_transforms() {
  // The polarisation graph asked for the average in its new polarisation:
  // made here, between two transforms, as the sliding sum is.
  static int pol_changes_done = 0;
  const int pol_changes = hires_pol_change_count;
  if (pol_changes != pol_changes_done) {
    pol_changes_done = pol_changes;
    hires_pol_average();
  }
  while (fft2_transform_due()) {
    fft2_state = FFT2_INPUT;
    do {
      fft2_step();
      if (fft2_size > 32768) yield_cpu();
      mix1_read_fft1 = fft1_back_pos / fft1_block;
    } while (fft2_state != FFT2_DONE);
    sem_post(SEM_TRANSFORMS);
  }
}

}  // namespace ombrix
