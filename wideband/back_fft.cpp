// The backward transform of the second FFT path: each fft1 transform split
// by the strong-signal map into a weak and a strong part, transformed back
// into time points and stored into timf2 (float or 16-bit) with the power
// of the weak part beside it.
//
// The fft1 ring holds, per bin k, the conjugate of the windowed DFT at
// frequency index k - N/2, so the transform back (exponent -2 pi i m k / N)
// gives N x conj(window x input) x (-1)^m per point: timf2 is the input
// conjugated and turned by half the sampling rate, which the second FFT's
// transform (exponent +2 pi i) turns back into the bin order of fft1.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

int sellim_weak_bins = 0;

int16_t split_to_i16(float v) {
  const float r = std::nearbyint(v);
  if (!(r >= -32768.0f && r <= 32767.0f)) return -32768;
  return static_cast<int16_t>(r);
}

namespace {

// timf2_overlap_add's conversion: truncated toward zero, outside the
// 16-bit range -32768.
inline int16_t store_i16(float v) {
  if (!(v > -32769.0f && v < 32768.0f)) return -32768;
  return static_cast<int16_t>(v);
}

inline int16_t saturate(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The power of the weak part of one timf2 point of rf channels.
inline float weak_power(const float *x, int rf) {
  float p = x[0] * x[0] + x[1] * x[1];
  if (rf == 2) p += x[2] * x[2] + x[3] * x[3];
  return p;
}
inline int32_t weak_power(const int16_t *x, int rf) {
  auto sq = [](const int16_t *v) {
    return static_cast<int64_t>(v[0]) * v[0] + static_cast<int64_t>(v[1]) * v[1];
  };
  if (rf == 1) return static_cast<int32_t>(static_cast<uint32_t>(sq(x)));
  return static_cast<int32_t>(static_cast<uint32_t>((sq(x) >> 1) + (sq(x + 2) >> 1)));
}

// The float split of the transform at fft1_back_pos into fft1_back_input,
// PF floats per bin: whole bins copied or cleared, so that the compiler
// moves them as vectors.
template <int PF>
void float_split() {
  const int N = fft1_size;
  const int first = std::clamp(fft1_first_bin, 0, N), end = std::clamp(fft1_last_bin + 1, first, N);
  const float *X = fft1_float + fft1_back_pos;
  float *out = fft1_back_input;
  const float *map = sellim_map;
  std::fill_n(out, 2 * PF * first, 0.0f);
  int weak = 0;
  for (int b = first; b < end; b++) {
    float *o = out + 2 * PF * b;
    const float *x = X + PF * b;
    // Weak values first, strong after them; the other part 0.
    const bool is_weak = map[b] == 0.0f;
    float v[2 * PF];
    for (int i = 0; i < PF; i++) {
      v[i] = is_weak ? x[i] : 0.0f;
      v[PF + i] = is_weak ? 0.0f : x[i];
    }
    std::copy_n(v, 2 * PF, o);
    weak += is_weak;
  }
  std::fill_n(out + 2 * PF * end, 2 * PF * (N - end), 0.0f);
  sellim_weak_bins = weak;
  fft1_back_pos = (fft1_back_pos + fft1_block) & fft1_ring_mask;
}

// The 16-bit split of either channel count.
void split_i16(int rf) {
  const int N = fft1_size, pf = 2 * rf;
  const float *X = fft1_float + fft1_back_pos;
  int weak = 0;
  for (int b = 0; b < N; b++) {
    int16_t *o = fft1_back_input_i16 + 2 * pf * b;
    const float *x = X + pf * b;
    const float g = sellim_map[b];
    if (b < fft1_first_bin || b > fft1_last_bin) {
      std::fill_n(o, 2 * pf, int16_t{0});
    } else if (g == 0.0f) {
      for (int i = 0; i < pf; i++) o[i] = split_to_i16(x[i]);
      std::fill_n(o + pf, pf, int16_t{0});
      weak++;
    } else {
      std::fill_n(o, pf, int16_t{0});
      const float f = g > 0.0f ? g : 1.0f;
      for (int i = 0; i < pf; i++) o[pf + i] = split_to_i16(g > 0.0f ? x[i] * f : x[i]);
    }
  }
  sellim_weak_bins = weak;
  fft1_back_pos = (fft1_back_pos + fft1_block) & fft1_ring_mask;
}

// The largest magnitudes of the split input: entry 2 x channel + part.
void raise_back_peaks(int rf) {
  const int N = fft1_size, pf = 2 * rf;
  for (int b = 0; b < N; b++) {
    const int16_t *o = fft1_back_input_i16 + 2 * pf * b;
    for (int part = 0; part < 2; part++) {
      for (int c = 0; c < rf; c++) {
        const int16_t *v = o + part * pf + 2 * c;
        const int m = std::max(std::abs(static_cast<int>(v[0])), std::abs(static_cast<int>(v[1])));
        int &peak = fft1_back_peak[2 * c + part];
        if (m > peak) peak = m;
      }
    }
  }
}

// The float backward transform of C complex values per point (2: one RF
// channel's weak and strong value, 4: two channels') from `in` into
// fft1_work: a radix-4 first pass through the bit-reversal table into
// arrays of two complex values per point (one array with one RF channel,
// the weak and the strong array with two), then the radix-4 passes of the
// first FFT's kernel on each (vectorised; they end with a radix-2 pass when
// log2 N is odd). That kernel leaves point k holding conj(y[(k + N/2) mod
// N]), which back_point reads back as y.
template <int C, class T>
void back_transform(const T *in) {
  if constexpr (std::is_same_v<T, float>)
    back_radix4_input(fft1_size, fft1_n, in, 2 * C, fft1_back_permute, fft1_work);
  else
    back_radix4_input_16(fft1_size, fft1_n, in, 2 * C, fft1_back_permute, fft1_work);
  for (int arr = 0; arr < C / 2; arr++)
    twin_radix4_dit_passes(fft1_size, fft1_n, fft1_work + arr * 4 * fft1_size, fft1_back_sincos);
}

// Point m of the backward transform times f: its 4 RF values (weak, then
// strong) from the kernel's arrays in fft1_work, array a holding the
// conjugates of values 4a .. 4a + 3 at point (m + N/2) mod N.
template <int RF>
inline void back_point(const float *w, int N, int m, float f, float *v) {
  const int k = (m + N / 2) & (N - 1);
  // x f and -x f alike: the product of the negated value.
  const float fs[4] = {f, -f, f, -f};
  for (int a = 0; a < RF; a++) {
    const float *x = w + a * 4 * N + 4 * k;
    for (int i = 0; i < 4; i++) v[4 * a + i] = x[i] * fs[i];
  }
}

template <int C>
void back_fft() {
  if (timf2_float)
    back_transform<C>(fft1_back_input);
  else
    back_transform<C>(fft1_back_input_i16);
  timf2_overlap_add();
}

// The three stores of a transform of N points into timf2 at p (numbers,
// V per point): every point (no overlap), the first half added to the
// held half of the previous transform and the second half held (half
// overlap), or the middle de-windowed (any other overlap). `put` stores
// point m of the source (de-windowed, or added to what the point holds),
// `hold` stores it as the held half, `power` writes the weak power of a
// stored point.
template <class Put, class Hold, class Power>
void store_block(int V, Put put, Hold hold, Power power) {
  const int N = fft1_size, I = interleave_points, p = timf2_write_pos, mask = timf2_mask;
  if (I == 0) {
    for (int m = 0; m < N; m++) {
      put(p + V * m, m, std::false_type{}, std::false_type{});
      power(p + V * m);
    }
  } else if (I == N / 2) {
    for (int m = 0; m < N / 2; m++) {
      put(p + V * m, m, std::false_type{}, std::true_type{});
      power(p + V * m);
    }
    const int q = (p + timf2_block) & mask;
    for (int m = 0; m < N / 2; m++) hold(q + V * m, N / 2 + m);
  } else {
    for (int m = I / 2; m < N - I / 2; m++) {
      const int pos = (p + V * (m - I / 2)) & mask;
      put(pos, m, std::true_type{}, std::false_type{});
      power(pos);
    }
  }
}

// The de-windowing index of point m of an N-point transform.
inline int dewindow_index(int m, int N) { return m < N / 2 ? m : N - m; }

}  // namespace

void back_fft_1ch() { back_fft<2>(); }
void back_fft_2ch() { back_fft<4>(); }

namespace {

// timf2_overlap_add for RF channels into the float or the 16-bit ring.
template <int RF, class T>
void overlap_add(T *t) {
  constexpr int V = 4 * RF;
  const int N = fft1_size;
  const float q = std::ldexp(1.0f, -fft1_back_att_n);
  const float *w = fft1_work;
  const float *win = fft1_back_window;
  store_block(
      V,
      [&](int pos, int m, auto dewindow, auto add) {
        // The factor of point m: q, times the inverse window where it applies.
        float f = q;
        if constexpr (decltype(dewindow)::value) {
          if (win != nullptr) f = q * win[dewindow_index(m, N)];
        }
        float x[V];
        back_point<RF>(w, N, m, f, x);
        T *o = t + pos;
        for (int v = 0; v < V; v++) {
          if constexpr (std::is_same_v<T, float>) {
            o[v] = decltype(add)::value ? o[v] + x[v] : x[v];
          } else {
            o[v] = store_i16(decltype(add)::value ? static_cast<float>(o[v]) + x[v] : x[v]);
          }
        }
      },
      [&](int pos, int m) {
        float x[V];
        back_point<RF>(w, N, m, q, x);
        T *o = t + pos;
        for (int v = 0; v < V; v++) {
          if constexpr (std::is_same_v<T, float>)
            o[v] = x[v];
          else
            o[v] = store_i16(x[v]);
        }
      },
      [&](int pos) {
        const unsigned point = static_cast<unsigned>(pos) / V;
        if constexpr (std::is_same_v<T, float>)
          timf2_power[point] = weak_power(t + pos, RF);
        else
          timf2_power_i32[point] = weak_power(t + pos, RF);
      });
}

}  // namespace

void timf2_overlap_add() {
  const bool one = ui.rx_rf_channels == 1;
  if (timf2_float)
    one ? overlap_add<1>(timf2) : overlap_add<2>(timf2);
  else
    one ? overlap_add<1>(timf2_i16) : overlap_add<2>(timf2_i16);
}

void mmx_fft1_split_1ch() { split_i16(1); }
void mmx_fft1_split_2ch() { split_i16(2); }

void mmx_timf2_store() {
  const int rf = ui.rx_rf_channels, V = 4 * rf, N = fft1_size;
  const int16_t *y = fft1_back_mmx_work;
  const int16_t *win = fft1_back_mmx_window;
  int16_t *t = timf2_i16;
  store_block(
      V,
      [&](int pos, int m, auto dewindow, auto add) {
        const int16_t *x = y + V * m;
        if constexpr (decltype(add)::value) {
          for (int v = 0; v < V; v++) t[pos + v] = saturate(t[pos + v] + x[v]);
        } else if (decltype(dewindow)::value && win != nullptr) {
          const int w = win[4 * dewindow_index(m, N)];
          for (int v = 0; v < V; v++) t[pos + v] = saturate((x[v] * w) >> 14);
        } else {
          std::copy_n(x, V, t + pos);
        }
      },
      [&](int pos, int m) { std::copy_n(y + V * m, V, t + pos); },
      [&](int pos) { timf2_power_i32[pos / V] = weak_power(t + pos, rf); });
}

void fft1_back() {
  const int rf = ui.rx_rf_channels;
  if (timf2_float) {
    if (rf == 1) {
      float_split<2>();
      back_fft_1ch();
    } else {
      float_split<4>();
      back_fft_2ch();
    }
  } else {
    split_i16(rf);
    if (ad_level_monitor) raise_back_peaks(rf);
    if (fft1_back_mmx) {
      if (rf == 1)
        mmx_ifft_1ch(fft1_size, fft1_n, fft1_back_att_n, fft1_back_input_i16, fft1_back_permute,
                     fft1_back_mmx_sincos, fft1_back_mmx_work);
      else
        mmx_ifft_2ch(fft1_size, fft1_n, fft1_back_att_n, fft1_back_input_i16, fft1_back_permute,
                     fft1_back_mmx_sincos, fft1_back_mmx_work);
      mmx_timf2_store();
    } else if (rf == 1) {
      back_fft_1ch();
    } else {
      back_fft_2ch();
    }
  }
  const int bins = std::max(1, fft1_last_bin - fft1_first_bin + 1);
  sellim_fraction = (49.0f * sellim_fraction + static_cast<float>(sellim_weak_bins) / bins) * 0.02f;
  timf2_write_pos = (timf2_write_pos + timf2_block) & timf2_mask;
}

}  // namespace ombrix
