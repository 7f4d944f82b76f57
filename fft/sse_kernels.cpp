// The radix-4 decimation-in-time kernels of the first FFT: the portable passes
// of one and two channels ("Radix 4 DIT C", "Twin Radix 4 DIT C") and the SSE
// kernels of the two-channel I/Q first FFT ("Twin Radix 4 DIT SIMD").
//
// The kernels are written once over a four-lane float type holding one point
// of two channels {re1, im1, re2, im2} or two neighbouring points of one
// channel; the SSE form keeps it in a register, the portable form in plain
// floats with the same operations (which the compiler may vectorise), so both
// give the same results.
#include "fft/fft.h"
#include "frame/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrix {

namespace {

struct lanes_portable {
  struct V {
    float v[4];
  };
  static V load(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void store(float *p, V a) {
    for (int i = 0; i < 4; i++) p[i] = a.v[i];
  }
  static V set1(float f) { return {{f, f, f, f}}; }
  static V set_pairs(float a, float b) { return {{a, a, b, b}}; }
  static V add(V a, V b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
  static V sub(V a, V b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
  static V mul(V a, V b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
  // {re, im} -> {im, re} in each channel.
  static V swap(V a) { return {{a.v[1], a.v[0], a.v[3], a.v[2]}}; }
  // The sign pattern {+0, -0, +0, -0}: negates the imaginary lanes.
  static V negate_im(V a) { return {{a.v[0], -a.v[1], a.v[2], -a.v[3]}}; }
  static V frame(const int16_t *p) { return {{float(p[0]), float(p[1]), float(p[2]), float(p[3])}}; }
  static V frame(const int32_t *p) { return {{float(p[0]), float(p[1]), float(p[2]), float(p[3])}}; }
};

#if defined(__SSE2__)
struct lanes_sse {
  using V = __m128;
  static V load(const float *p) { return _mm_loadu_ps(p); }
  static void store(float *p, V a) { _mm_storeu_ps(p, a); }
  static V set1(float f) { return _mm_set1_ps(f); }
  static V set_pairs(float a, float b) { return _mm_set_ps(b, b, a, a); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V swap(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V negate_im(V a) { return _mm_xor_ps(a, _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f)); }
  static V frame(const int16_t *p) {
    __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
  }
  static V frame(const int32_t *p) {
    return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
};
using lanes_native = lanes_sse;
#else
using lanes_native = lanes_portable;
#endif

// Twiddles {sin, cos} ready for the lanes: t0 for lanes 0 and 1, t1 for
// lanes 2 and 3 (the same entry for a two-channel point); cos, and sin with
// the sign pattern {+, -, +, -} applied for the rotation, and the same with
// the following multiplication by -i folded in. Negating a product is the
// same as negating a factor, and -(a + b) = (-a) + (-b), so the results are
// those of the plain complex products.
template <class L>
struct twiddle {
  typename L::V c, s;    // cos x v + sin x (swapped v, imaginary lanes negated)
  typename L::V mc, ms;  // -i times that: {c, -c, c, -c} x swapped v + (-sin) x v
};
template <class L>
inline twiddle<L> twiddle_of(const float *t0, const float *t1) {
  const typename L::V c = L::set_pairs(t0[1], t1[1]);
  return {c, L::negate_im(L::set_pairs(t0[0], t1[0])), L::negate_im(c),
          L::set_pairs(-t0[0], -t1[0])};
}

// Multiplication of each complex value by cos - i sin: cos x v plus sin x
// (v with re and im exchanged and the imaginary lanes negated).
template <class L>
inline typename L::V rotate(typename L::V v, const twiddle<L> &w) {
  return L::add(L::mul(w.c, v), L::mul(w.s, L::swap(v)));
}
// The same followed by a multiplication by -i.
template <class L>
inline typename L::V rotate_minus_i(typename L::V v, const twiddle<L> &w) {
  return L::add(L::mul(w.mc, L::swap(v)), L::mul(w.ms, v));
}

// -i z, used as B - iD = B + (-iD) and B + iD = B - (-iD).
template <class L>
inline typename L::V times_minus_i(typename L::V v) {
  return L::negate_im(L::swap(v));
}

template <class L, class W>
void input_stage(int N, int n, const W *timf1, int word_mask, int block_start,
                 const uint16_t *permute, const float *window, float *out) {
  if (!fft_kernel_size_ok(N, n, 5, 16)) return;
  if (word_mask < 3 || ((word_mask + 1) & word_mask) != 0 || (block_start & 3) != 0) {
    omberr(FFT_ERR_RING);
    return;
  }
  using V = typename L::V;
  const unsigned mask = static_cast<unsigned>(word_mask);
  const unsigned start = static_cast<unsigned>(block_start);
  for (int i = 0; i < N; i += 4) {
    V x[4];
    for (int j = 0; j < 4; j++) {
      const unsigned r = permute[i + j] & static_cast<unsigned>(N - 1);
      x[j] = L::frame(timf1 + ((start + 4 * r) & mask));
      if (window != nullptr) x[j] = L::mul(x[j], L::set1(window[r]));
    }
    const V s01 = L::add(x[0], x[1]);
    const V d01 = L::sub(x[0], x[1]);
    const V s23 = L::add(x[2], x[3]);
    const V h = times_minus_i<L>(L::sub(x[2], x[3]));
    L::store(out + 4 * i, L::add(s01, s23));
    L::store(out + 4 * i + 4, L::add(d01, h));
    L::store(out + 4 * i + 8, L::sub(s01, s23));
    L::store(out + 4 * i + 12, L::sub(d01, h));
  }
}

// The radix-4 butterfly on the vectors at q, q + s, q + 2s, q + 3s (s in
// floats): A = a + b W2, B = a - b W2, C = (c + d W2) W1, D = (c - d W2) W1;
// results A + C, B - iD, A - C, B + iD go to the positions given by `to`,
// conjugated in the final pass.
template <class L>
inline void butterfly(float *q, int s, const twiddle<L> &w1, const twiddle<L> &w2, const int to[4],
                      bool conjugate) {
  using V = typename L::V;
  const V bw = rotate<L>(L::load(q + s), w2);
  const V dw = rotate<L>(L::load(q + 3 * s), w2);
  const V a = L::load(q);
  const V c = L::load(q + 2 * s);
  const V A = L::add(a, bw);
  const V B = L::sub(a, bw);
  const V C = rotate<L>(L::add(c, dw), w1);
  const V hD = rotate_minus_i<L>(L::sub(c, dw), w1);
  V out[4] = {L::add(A, C), L::add(B, hD), L::sub(A, C), L::sub(B, hD)};
  for (int j = 0; j < 4; j++) {
    L::store(q + to[j] * s, conjugate ? L::negate_im(out[j]) : out[j]);
  }
}

// The radix-4 passes after the caller's first stage, then the final pass that
// stores conjugates with the two halves exchanged, over CH channels (a vector
// holds PPV = 2 / CH points). Entry k of the table is e^(-2 pi i k / N).
template <class L, int CH>
void radix4_passes(int N, int n, float *x, const float *table) {
  constexpr int PF = 2 * CH;    // floats per point
  constexpr int PPV = 2 / CH;   // points per vector
  static constexpr int in_place[4] = {0, 1, 2, 3};
  static constexpr int half_away[4] = {2, 3, 0, 1};
  using V = typename L::V;
  int remaining = n - 2;
  int s = 4;
  while (remaining > 2) {
    // Points k0..k0 + 3 (one 64-byte line with two channels) of every group
    // in turn, so that their twiddles are made ready once per pass.
    const int step = N / (4 * s);
    for (int k0 = 0; k0 < s; k0 += 4) {
      twiddle<L> w1[4 / PPV], w2[4 / PPV];
      for (int j = 0; j < 4 / PPV; j++) {
        const int k = k0 + PPV * j, k_last = k + PPV - 1;
        w1[j] = twiddle_of<L>(table + 2 * k * step, table + 2 * k_last * step);
        w2[j] = twiddle_of<L>(table + 4 * k * step, table + 4 * k_last * step);
      }
      for (int g = 0; g < N; g += 4 * s) {
        float *p = x + PF * (g + k0);
        for (int j = 0; j < 4 / PPV; j++) butterfly<L>(p + 4 * j, PF * s, w1[j], w2[j], in_place, false);
      }
    }
    s *= 4;
    remaining -= 2;
  }
  if (remaining == 2) {
    const int q4 = N / 4;
    for (int k = 0; k < q4; k += PPV) {
      const int k_last = k + PPV - 1;
      butterfly<L>(x + PF * k, PF * q4, twiddle_of<L>(table + 2 * k, table + 2 * k_last),
                   twiddle_of<L>(table + 4 * k, table + 4 * k_last), half_away, true);
    }
    return;
  }
  // Radix 2 with span N/2: x[k + N/2] := conj(a + bW), x[k] := conj(a - bW).
  const int h = N / 2;
  for (int k = 0; k < h; k += PPV) {
    float *q = x + PF * k;
    const V a = L::load(q);
    const V bw = rotate<L>(L::load(q + PF * h), twiddle_of<L>(table + 2 * k, table + 2 * (k + PPV - 1)));
    L::store(q + PF * h, L::negate_im(L::add(a, bw)));
    L::store(q, L::negate_im(L::sub(a, bw)));
  }
}

}  // namespace

#define OMBRIX_SSE_ENTRIES(LANES)                                                              \
  void sse_fft1_input_16(int N, int n, const int16_t *timf1, int word_mask, int block_start,   \
                         const uint16_t *permute, float *out) {                                \
    input_stage<LANES>(N, n, timf1, word_mask, block_start, permute, nullptr, out);            \
  }                                                                                            \
  void sse_fft1_input_32(int N, int n, const int32_t *timf1, int word_mask, int block_start,   \
                         const uint16_t *permute, float *out) {                                \
    input_stage<LANES>(N, n, timf1, word_mask, block_start, permute, nullptr, out);            \
  }                                                                                            \
  void sse_fft1_input_win_16(int N, int n, const int16_t *timf1, int word_mask,                \
                             int block_start, const uint16_t *permute, const float *window,    \
                             float *out) {                                                     \
    input_stage<LANES>(N, n, timf1, word_mask, block_start, permute, window, out);             \
  }                                                                                            \
  void sse_fft1_input_win_32(int N, int n, const int32_t *timf1, int word_mask,                \
                             int block_start, const uint16_t *permute, const float *window,    \
                             float *out) {                                                     \
    input_stage<LANES>(N, n, timf1, word_mask, block_start, permute, window, out);             \
  }                                                                                            \
  void sse_twin_radix4_passes(int N, int n, float *data, const float *sincos) {                \
    if (!fft_kernel_size_ok(N, n, 5, FFT_KERNEL_MAX_N)) return;                                \
    radix4_passes<LANES, 2>(N, n, data, sincos);                                               \
  }

OMBRIX_SSE_ENTRIES(lanes_native)

namespace portable {
OMBRIX_SSE_ENTRIES(lanes_portable)
}  // namespace portable

#undef OMBRIX_SSE_ENTRIES

void radix4_dit_passes(int N, int n, float *data, const float *sincos) {
  if (!fft_kernel_size_ok(N, n, 3, FFT_KERNEL_MAX_N)) return;
  radix4_passes<lanes_portable, 1>(N, n, data, sincos);
}

void twin_radix4_dit_passes(int N, int n, float *data, const float *sincos) {
  if (!fft_kernel_size_ok(N, n, 3, FFT_KERNEL_MAX_N)) return;
  radix4_passes<lanes_portable, 2>(N, n, data, sincos);
}

}  // namespace ombrix
