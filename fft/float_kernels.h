// The float FFT kernels written once over a lane type (4, 8 or 16 floats) and
// the lane types of each vector unit: the radix-4 DIT passes of one and two
// channels (all at once, or one at a time with a last pass that conjugates
// in place, as the second FFT resumes them), the radix-2 DIF passes (also in double precision, for the x87
// implementations), the split-radix real FFT, the input stage of the
// two-channel first FFT and the first and last stages of the radix-2 first
// FFT. sse_kernels.cpp builds them for the portable and the SSE2 lanes,
// avx2_kernels.cpp and avx512_kernels.cpp (compiled for their unit) for the
// wider ones; the entry points choose by fft_vector_unit.
//
// Everything here has internal linkage, so that code compiled for a wide unit
// is never shared with a translation unit built for a narrower one.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "fft/fft.h"
#include "frame/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace ombrix {

// The kernels each vector unit provides; the entry points of fft.h call the
// unit's set chosen at start-up.
#define OMBRIX_VECTOR_KERNEL_DECLS                                                         \
  void radix4_passes_1ch(int N, int n, float *x, const float *table);                      \
  void real_split_radix(float *v, int count, const float *table);                          \
  void radix4_passes_2ch(int N, int n, float *x, const float *table);                      \
  /* one radix-4 pass of span s; the last pass conjugating in place */                     \
  void radix4_span_pass(int N, float *x, const float *table, int s, int channels);         \
  void radix4_last_in_place(int N, int n, float *x, const float *table, int channels);     \
  /* radix-2 DIF passes with spans s_first, s_first / 2, ..., s_last; extended: */          \
  /* twiddle cos + i sin, difference and products in double precision */                   \
  void dif_spans(int N, float *x, const float *table, int s_first, int s_last, bool pos,   \
                 int channels, bool extended);
namespace unit_portable { OMBRIX_VECTOR_KERNEL_DECLS }
namespace unit_sse2 { OMBRIX_VECTOR_KERNEL_DECLS }
namespace unit_avx2 { OMBRIX_VECTOR_KERNEL_DECLS }
namespace unit_avx512 { OMBRIX_VECTOR_KERNEL_DECLS }
#undef OMBRIX_VECTOR_KERNEL_DECLS

// Calls unit::CALL for the chosen unit (units not built for this processor
// family fall back to the portable lanes).
#if defined(__x86_64__) || defined(__i386__)
#define OMBRIX_ON_VECTOR_UNIT(CALL)                         \
  switch (fft_vector_unit) {                                \
    case VECTOR_AVX512: unit_avx512::CALL; break;           \
    case VECTOR_AVX2: unit_avx2::CALL; break;               \
    case VECTOR_SSE2: unit_sse2::CALL; break;               \
    default: unit_portable::CALL; break;                    \
  }
#else
#define OMBRIX_ON_VECTOR_UNIT(CALL) unit_portable::CALL
#endif

namespace {

// ---------------------------------------------------------------- lane types
// Each holds W floats: interleaved {re, im} pairs. entries<G>(table, e0, es)
// loads the {sin, cos} twiddle entries e0, e0 + es, ... one per G lanes (G = 2:
// one complex value per entry, G = 4: one two-channel point), repeated over
// the G lanes; dup_odd and dup_even spread the cosines and the sines.
struct lanes_portable {
  static constexpr int W = 4;
  using half = lanes_portable;
  struct V {
    float v[4];
  };
  static V load(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void store(float *p, V a) {
    for (int i = 0; i < 4; i++) p[i] = a.v[i];
  }
  static V set1(float f) { return {{f, f, f, f}}; }
  static V add(V a, V b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
  static V sub(V a, V b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
  static V mul(V a, V b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
  static V mul_add(V a, V b, V c) { return add(mul(a, b), c); }
  // {re, im} -> {im, re} in each pair.
  static V swap(V a) { return {{a.v[1], a.v[0], a.v[3], a.v[2]}}; }
  static V negate_im(V a) { return {{a.v[0], -a.v[1], a.v[2], -a.v[3]}}; }
  static V negate_re(V a) { return {{-a.v[0], a.v[1], -a.v[2], a.v[3]}}; }
  static V negate(V a) { return {{-a.v[0], -a.v[1], -a.v[2], -a.v[3]}}; }
  static V dup_odd(V a) { return {{a.v[1], a.v[1], a.v[3], a.v[3]}}; }
  static V dup_even(V a) { return {{a.v[0], a.v[0], a.v[2], a.v[2]}}; }
  static V reverse(V a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
  // Lane l: part (0 sin, 1 cos) of entry e0 + l es.
  static V entry_parts(const float *t, int e0, int es, int part) {
    V r;
    for (int l = 0; l < W; l++) r.v[l] = t[2 * (e0 + l * es) + part];
    return r;
  }
  template <int G>
  static V entries(const float *t, int e0, int es) {
    V r;
    for (int l = 0; l < W; l++) r.v[l] = t[2 * (e0 + (l / G) * es) + (l & 1)];
    return r;
  }
  static V frame(const int16_t *p) { return {{float(p[0]), float(p[1]), float(p[2]), float(p[3])}}; }
  static V frame(const int32_t *p) { return {{float(p[0]), float(p[1]), float(p[2]), float(p[3])}}; }
  static V frame(const float *p) { return load(p); }
  // Two words at p and two at q, as floats.
  template <class W>
  static V two_pairs(const W *p, const W *q) { return {{float(p[0]), float(p[1]), float(q[0]), float(q[1])}}; }
  // The two complex values at p and q; storing the lower or the upper one.
  static V load_pairs(const float *p, const float *q) { return {{p[0], p[1], q[0], q[1]}}; }
  static void store_low(float *p, V a) {
    p[0] = a.v[0];
    p[1] = a.v[1];
  }
  static void store_high(float *p, V a) {
    p[0] = a.v[2];
    p[1] = a.v[3];
  }
  static V swap_pairs(V a) { return {{a.v[2], a.v[3], a.v[0], a.v[1]}}; }
  // Doubles: the lower and the upper half of a vector widened, and back.
  struct D {
    double v[2];
  };
  static D lo(V a) { return {{a.v[0], a.v[1]}}; }
  static D hi(V a) { return {{a.v[2], a.v[3]}}; }
  static V narrow(D l, D h) { return {{float(l.v[0]), float(l.v[1]), float(h.v[0]), float(h.v[1])}}; }
  static D add(D a, D b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
  static D sub(D a, D b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1]}}; }
  static D mul(D a, D b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
  static D mul_add(D a, D b, D c) { return add(mul(a, b), c); }
  static D swap(D a) { return {{a.v[1], a.v[0]}}; }
};

#if defined(__SSE2__)
struct lanes_sse {
  static constexpr int W = 4;
  using half = lanes_sse;
  using V = __m128;
  static V load(const float *p) { return _mm_loadu_ps(p); }
  static void store(float *p, V a) { _mm_storeu_ps(p, a); }
  static V set1(float f) { return _mm_set1_ps(f); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V mul_add(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
  static V swap(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V negate_im(V a) { return _mm_xor_ps(a, _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f)); }
  static V negate_re(V a) { return _mm_xor_ps(a, _mm_set_ps(0.0f, -0.0f, 0.0f, -0.0f)); }
  static V negate(V a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  static V dup_odd(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 1, 1)); }
  static V dup_even(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 0, 0)); }
  static V reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static V entry_parts(const float *t, int e0, int es, int part) {
    const float *p = t + 2 * e0 + part;
    return _mm_set_ps(p[6 * es], p[4 * es], p[2 * es], p[0]);
  }
  static __m128 entry(const float *t, int e) {
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(t + 2 * e)));
  }
  template <int G>
  static V entries(const float *t, int e0, int es) {
    const __m128 a = entry(t, e0);
    return G == 4 ? _mm_movelh_ps(a, a) : _mm_movelh_ps(a, entry(t, e0 + es));
  }
  static V frame(const int16_t *p) {
    __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
  }
  static V frame(const int32_t *p) {
    return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  static V frame(const float *p) { return _mm_loadu_ps(p); }
  static V two_pairs(const int16_t *p, const int16_t *q) {
    int32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, q, 4);
    const __m128i w = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
  }
  static V two_pairs(const int32_t *p, const int32_t *q) {
    return _mm_cvtepi32_ps(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q))));
  }
  static V load_pairs(const float *p, const float *q) {
    return _mm_movelh_ps(entry(p, 0), entry(q, 0));
  }
  static void store_low(float *p, V a) { _mm_storel_pi(reinterpret_cast<__m64 *>(p), a); }
  static void store_high(float *p, V a) { _mm_storeh_pi(reinterpret_cast<__m64 *>(p), a); }
  static V swap_pairs(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
  using D = __m128d;
  static D lo(V a) { return _mm_cvtps_pd(a); }
  static D hi(V a) { return _mm_cvtps_pd(_mm_movehl_ps(a, a)); }
  static V narrow(D l, D h) { return _mm_movelh_ps(_mm_cvtpd_ps(l), _mm_cvtpd_ps(h)); }
  static D add(D a, D b) { return _mm_add_pd(a, b); }
  static D sub(D a, D b) { return _mm_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm_mul_pd(a, b); }
  static D mul_add(D a, D b, D c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
  static D swap(D a) { return _mm_shuffle_pd(a, a, 1); }
};
using lanes_four = lanes_sse;
#else
using lanes_four = lanes_portable;
#endif

#if defined(__AVX2__) && defined(__FMA__)
struct lanes_avx2 {
  static constexpr int W = 8;
  using half = lanes_sse;
  using V = __m256;
  static V load(const float *p) { return _mm256_loadu_ps(p); }
  static void store(float *p, V a) { _mm256_storeu_ps(p, a); }
  static V set1(float f) { return _mm256_set1_ps(f); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V mul_add(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static V swap(V a) { return _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V signs(long long pattern) { return _mm256_castsi256_ps(_mm256_set1_epi64x(pattern)); }
  static V negate_im(V a) { return _mm256_xor_ps(a, signs(static_cast<long long>(0x8000000000000000ull))); }
  static V negate_re(V a) { return _mm256_xor_ps(a, signs(0x80000000ll)); }
  static V negate(V a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  static V dup_odd(V a) { return _mm256_movehdup_ps(a); }
  static V dup_even(V a) { return _mm256_moveldup_ps(a); }
  static V reverse(V a) { return _mm256_permutevar8x32_ps(a, _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }
  static V entry_parts(const float *t, int e0, int es, int part) {
    const __m256i idx = _mm256_mullo_epi32(_mm256_set1_epi32(2 * es), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), t + 2 * e0 + part, idx,
                                    _mm256_castsi256_ps(_mm256_set1_epi32(-1)), 4);
  }
  template <int G>
  static V entries(const float *t, int e0, int es) {
    const double *d = reinterpret_cast<const double *>(t);
    if constexpr (G == 4) {
      return _mm256_castpd_ps(_mm256_set_m128d(_mm_loaddup_pd(d + e0 + es), _mm_loaddup_pd(d + e0)));
    } else {
      if (es == 1) return _mm256_loadu_ps(t + 2 * e0);
      const __m128i idx = _mm_add_epi32(_mm_set1_epi32(e0),
                                        _mm_mullo_epi32(_mm_set1_epi32(es), _mm_set_epi32(3, 2, 1, 0)));
      return _mm256_castpd_ps(
          _mm256_mask_i32gather_pd(_mm256_setzero_pd(), d, idx, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8));
    }
  }
  using D = __m256d;
  static D lo(V a) { return _mm256_cvtps_pd(_mm256_castps256_ps128(a)); }
  static D hi(V a) { return _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)); }
  static V narrow(D l, D h) { return _mm256_set_m128(_mm256_cvtpd_ps(h), _mm256_cvtpd_ps(l)); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D mul_add(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
  static D swap(D a) { return _mm256_permute_pd(a, 0x5); }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX2__) && defined(__FMA__)
struct lanes_avx512 {
  static constexpr int W = 16;
  using half = lanes_avx2;
  using V = __m512;
  static V load(const float *p) { return _mm512_loadu_ps(p); }
  static void store(float *p, V a) { _mm512_storeu_ps(p, a); }
  static V set1(float f) { return _mm512_set1_ps(f); }
  static V add(V a, V b) { return _mm512_add_ps(a, b); }
  static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static V mul_add(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  static V swap(V a) { return _mm512_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1)); }
  static V signs(long long pattern) { return _mm512_castsi512_ps(_mm512_set1_epi64(pattern)); }
  static V negate_im(V a) { return _mm512_xor_ps(a, signs(static_cast<long long>(0x8000000000000000ull))); }
  static V negate_re(V a) { return _mm512_xor_ps(a, signs(0x80000000ll)); }
  static V negate(V a) { return _mm512_xor_ps(a, _mm512_set1_ps(-0.0f)); }
  static V dup_odd(V a) { return _mm512_movehdup_ps(a); }
  static V dup_even(V a) { return _mm512_moveldup_ps(a); }
  static V reverse(V a) {
    return _mm512_permutexvar_ps(_mm512_set_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), a);
  }
  static V entry_parts(const float *t, int e0, int es, int part) {
    const __m512i idx = _mm512_mullo_epi32(
        _mm512_set1_epi32(2 * es), _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, idx, t + 2 * e0 + part, 4);
  }
  template <int G>
  static V entries(const float *t, int e0, int es) {
    const double *d = reinterpret_cast<const double *>(t);
    if constexpr (G == 4) {
      const __m256d lo = _mm256_set_m128d(_mm_loaddup_pd(d + e0 + es), _mm_loaddup_pd(d + e0));
      const __m256d hi =
          _mm256_set_m128d(_mm_loaddup_pd(d + e0 + 3 * es), _mm_loaddup_pd(d + e0 + 2 * es));
      return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_zextpd256_pd512(lo), hi, 1));
    } else {
      if (es == 1) return _mm512_loadu_ps(t + 2 * e0);
      const __m256i idx = _mm256_add_epi32(
          _mm256_set1_epi32(e0),
          _mm256_mullo_epi32(_mm256_set1_epi32(es), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0)));
      return _mm512_castpd_ps(_mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, idx, d, 8));
    }
  }
  using D = __m512d;
  static D lo(V a) { return _mm512_cvtps_pd(_mm512_castps512_ps256(a)); }
  static D hi(V a) {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)));
  }
  static V narrow(D l, D h) {
    return _mm512_castpd_ps(_mm512_insertf64x4(
        _mm512_zextpd256_pd512(_mm256_castps_pd(_mm512_cvtpd_ps(l))), _mm256_castps_pd(_mm512_cvtpd_ps(h)), 1));
  }
  static D add(D a, D b) { return _mm512_add_pd(a, b); }
  static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D mul_add(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }
  static D swap(D a) { return _mm512_permute_pd(a, 0x55); }
};
#endif

// ---------------------------------------------------------------- complex helpers
// Twiddles for one vector of points: cos, and sin with the sign pattern
// {+, -, +, -} applied for the rotation by cos - i sin, and the same with the
// following multiplication by -i folded in. Negating a product is the same as
// negating a factor, and -(a + b) = (-a) + (-b), so the results are those of
// the plain complex products.
template <class L>
struct twiddle {
  typename L::V c, s;    // cos x v + sin x (swapped v, imaginary lanes negated)
  typename L::V mc, ms;  // -i times that: {c, -c, c, -c} x swapped v + (-sin) x v
};
// G floats per point: entry e0 + j es for point j of the vector.
template <class L, int G>
inline twiddle<L> twiddle_of(const float *table, int e0, int es) {
  const typename L::V e = L::template entries<G>(table, e0, es);
  const typename L::V c = L::dup_odd(e), sn = L::dup_even(e);
  return {c, L::negate_im(sn), L::negate_im(c), L::negate(sn)};
}

// Multiplication of each complex value by cos - i sin: cos x v plus sin x
// (v with re and im exchanged and the imaginary lanes negated).
template <class L>
inline typename L::V rotate(typename L::V v, const twiddle<L> &w) {
  return L::mul_add(w.c, v, L::mul(w.s, L::swap(v)));
}
// The same followed by a multiplication by -i.
template <class L>
inline typename L::V rotate_minus_i(typename L::V v, const twiddle<L> &w) {
  return L::mul_add(w.mc, L::swap(v), L::mul(w.ms, v));
}
// -i z, used as B - iD = B + (-iD) and B + iD = B - (-iD).
template <class L>
inline typename L::V times_minus_i(typename L::V v) {
  return L::negate_im(L::swap(v));
}

// Points per vector of L with CH channels; whether L has a narrower unit.
template <class L, int CH>
inline constexpr int points_per_vector = L::W / (2 * CH);
template <class L>
inline constexpr bool has_half = !std::is_same_v<typename L::half, L>;

// ---------------------------------------------------------------- two-channel input stage
// Frames r of the ring (STRIDE words apart) through the type-0 bit-reversal
// table, windowed, into the first radix-4 stage. The slots are visited in
// reversal tiles, so that the frames and window values read for
// neighbouring visits share cache lines. GROUPS 2: the frame is two
// groups of four words, the second one's stage going to out + 4 N.
template <class L, class W, bool WINDOW, unsigned STRIDE = 4, int GROUPS = 1>
void input_tiles(int N, int n, const W *timf1, unsigned mask, unsigned start,
                 const uint16_t *permute, const float *window, float *out) {
  using V = typename L::V;
  const unsigned last = static_cast<unsigned>(N - 1);
  for_each_in_reversal_tiles(n, 4, [=](int i) __attribute__((always_inline)) {
    V x[GROUPS][4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
      const unsigned r = permute[i + j] & last;
      const W *f = timf1 + ((start + STRIDE * r) & mask);
#pragma GCC unroll 2
      for (int g = 0; g < GROUPS; g++) {
        x[g][j] = L::frame(f + 4 * g);
        if constexpr (WINDOW) x[g][j] = L::mul(x[g][j], L::set1(window[r]));
      }
    }
#pragma GCC unroll 2
    for (int g = 0; g < GROUPS; g++) {
      const V s01 = L::add(x[g][0], x[g][1]);
      const V d01 = L::sub(x[g][0], x[g][1]);
      const V s23 = L::add(x[g][2], x[g][3]);
      const V h = times_minus_i<L>(L::sub(x[g][2], x[g][3]));
      float *o = out + static_cast<int64_t>(4) * N * g + 4 * i;
      L::store(o, L::add(s01, s23));
      L::store(o + 4, L::add(d01, h));
      L::store(o + 8, L::sub(s01, s23));
      L::store(o + 12, L::sub(d01, h));
    }
  });
}

template <class L, class W>
void input_stage(int N, int n, const W *timf1, int word_mask, int block_start,
                 const uint16_t *permute, const float *window, float *out) {
  if (!fft_kernel_size_ok(N, n, 5, 16)) return;
  if (word_mask < 3 || ((word_mask + 1) & word_mask) != 0 || (block_start & 3) != 0) {
    omberr(FFT_ERR_RING);
    return;
  }
  const unsigned mask = static_cast<unsigned>(word_mask);
  const unsigned start = static_cast<unsigned>(block_start);
  if (window != nullptr) {
    input_tiles<L, W, true>(N, n, timf1, mask, start, permute, window, out);
  } else {
    input_tiles<L, W, false>(N, n, timf1, mask, start, permute, window, out);
  }
}

// ---------------------------------------------------------------- radix-2 first-FFT stages
// The first stage, two points i, i + 1 per vector: a and b the words of
// frames i and i + N/2 (channel words first, first + 1; frames of fw words),
// w0 and w1 window[2i] and window[2i + 1]: element i := conj(w0 a + w1 b),
// element N/2 + i := conj(w0 a - w1 b) (cos + i sin) of twiddle entry i.
// The products and sums are those of the plain complex arithmetic.
template <class L, class W, int STRIDE, bool WINDOW>
void radix2_first_stage(int N, const W *words, unsigned mask, unsigned first, unsigned fw,
                        const float *window, const float *sincos, float *work) {
  using V = typename L::V;
  const int h = N / 2;
  unsigned ia = first, ib = first + static_cast<unsigned>(h) * fw;
  float *e0 = work, *e1 = work + STRIDE * h;
  for (int i = 0; i < h; i += 2) {
    V a = L::two_pairs(words + (ia & mask), words + ((ia + fw) & mask));
    V b = L::two_pairs(words + (ib & mask), words + ((ib + fw) & mask));
    if constexpr (WINDOW) {
      const V w = L::load(window + 2 * i);
      a = L::mul(a, L::dup_even(w));
      b = L::mul(b, L::dup_odd(w));
    }
    const V t = L::load(sincos + 2 * i);
    const V d = L::negate_im(L::sub(a, b));
    const V sum = L::negate_im(L::add(a, b));
    const V rot = L::mul_add(L::dup_odd(t), d, L::mul(L::negate_re(L::dup_even(t)), L::swap(d)));
    if constexpr (STRIDE == 2) {
      L::store(e0, sum);
      L::store(e1, rot);
    } else {
      L::store_low(e0, sum);
      L::store_high(e0 + STRIDE, sum);
      L::store_low(e1, rot);
      L::store_high(e1 + STRIDE, rot);
    }
    ia += 2 * fw;
    ib += 2 * fw;
    e0 += 2 * STRIDE;
    e1 += 2 * STRIDE;
  }
}

// The last stage folded into the copy to the slot, in reversal tiles: bin
// P[i] := e[i] + e[i+1], bin P[i+1] := e[i] - e[i+1]. The slot is usually
// out of the cache (a ring of many transforms): while the first row of a
// tile is made, the lines of the next tile's bins are fetched ahead.
template <class L, int STRIDE, int SLOT_STRIDE>
void radix2_last_stage(int N, int n, const float *work, const uint16_t *permute, float *slot) {
  using V = typename L::V;
  const unsigned m = static_cast<unsigned>(N - 1);
  const int first_row = n >= 6 ? 1 << (n - 3) : 0;
  for_each_in_reversal_tiles(n, 2, [=](int i) __attribute__((always_inline)) {
    if (i < first_row && i + 9 < N) {
      __builtin_prefetch(slot + SLOT_STRIDE * (permute[i + 8] & m), 1);
      __builtin_prefetch(slot + SLOT_STRIDE * (permute[i + 9] & m), 1);
    }
    const float *e = work + STRIDE * i;
    const V v = STRIDE == 2 ? L::load(e) : L::load_pairs(e, e + STRIDE);
    const V other = L::swap_pairs(v);
    L::store_low(slot + SLOT_STRIDE * (permute[i] & m), L::add(v, other));
    L::store_high(slot + SLOT_STRIDE * (permute[i + 1] & m), L::sub(other, v));
  });
}

// ---------------------------------------------------------------- radix-4 DIT passes
// The radix-4 butterfly on the vectors at q, q + s, q + 2s, q + 3s (s in
// floats): A = a + b W2, B = a - b W2, C = (c + d W2) W1, D = (c - d W2) W1;
// results A + C, B - iD, A - C, B + iD stay in place, or in the final pass go
// conjugated to the positions half the array away (to 2s, 3s, 0, s), or
// without EXCHANGE conjugated in place.
template <class L, bool FINAL, bool EXCHANGE = true>
inline void butterfly(float *q, int s, const twiddle<L> &w1, const twiddle<L> &w2) {
  using V = typename L::V;
  const V bw = rotate<L>(L::load(q + s), w2);
  const V dw = rotate<L>(L::load(q + 3 * s), w2);
  const V a = L::load(q);
  const V c = L::load(q + 2 * s);
  const V A = L::add(a, bw);
  const V B = L::sub(a, bw);
  const V C = rotate<L>(L::add(c, dw), w1);
  const V hD = rotate_minus_i<L>(L::sub(c, dw), w1);
  if constexpr (FINAL && !EXCHANGE) {
    L::store(q, L::negate_im(L::add(A, C)));
    L::store(q + s, L::negate_im(L::add(B, hD)));
    L::store(q + 2 * s, L::negate_im(L::sub(A, C)));
    L::store(q + 3 * s, L::negate_im(L::sub(B, hD)));
  } else if constexpr (FINAL) {
    L::store(q + 2 * s, L::negate_im(L::add(A, C)));
    L::store(q + 3 * s, L::negate_im(L::add(B, hD)));
    L::store(q, L::negate_im(L::sub(A, C)));
    L::store(q + s, L::negate_im(L::sub(B, hD)));
  } else {
    L::store(q, L::add(A, C));
    L::store(q + s, L::add(B, hD));
    L::store(q + 2 * s, L::sub(A, C));
    L::store(q + 3 * s, L::sub(B, hD));
  }
}

// One radix-4 pass with span s (points) over the groups of the first
// `extent` points: a block of points k0.. (one 64-byte line where the span
// allows) of every group in turn, so that the block's twiddles are made once
// and stay in registers. Twiddle W1 is entry k x step, W2 entry 2k x step.
template <class L, int CH, bool FINAL, bool EXCHANGE = true>
void radix4_pass(int extent, float *x, const float *table, int s, int step) {
  constexpr int PF = 2 * CH, PPV = points_per_vector<L, CH>;
  if constexpr (has_half<L>) {
    if (s < PPV) {
      radix4_pass<typename L::half, CH, FINAL, EXCHANGE>(extent, x, table, s, step);
      return;
    }
  }
  constexpr int VB = L::W >= 16 ? 1 : 16 / L::W;  // vectors per block
  const int vb = s / PPV < VB ? s / PPV : VB;
  for (int k0 = 0; k0 < s; k0 += vb * PPV) {
    twiddle<L> w1[VB] = {}, w2[VB] = {};
#pragma GCC unroll 4
    for (int j = 0; j < vb; j++) {
      const int k = k0 + PPV * j;
      w1[j] = twiddle_of<L, PF>(table, k * step, step);
      w2[j] = twiddle_of<L, PF>(table, 2 * k * step, 2 * step);
    }
    for (int g = 0; g < extent; g += 4 * s) {
      float *p = x + PF * (g + k0);
#pragma GCC unroll 4
      for (int j = 0; j < vb; j++) butterfly<L, FINAL, EXCHANGE>(p + L::W * j, PF * s, w1[j], w2[j]);
    }
  }
}

// Radix 2 with span N/2: x[k + N/2] := conj(a + bW), x[k] := conj(a - bW);
// without EXCHANGE x[k] := conj(a + bW), x[k + N/2] := conj(a - bW).
template <class L, int CH, bool EXCHANGE = true>
void radix2_final(int N, float *x, const float *table) {
  constexpr int PF = 2 * CH, PPV = points_per_vector<L, CH>;
  using V = typename L::V;
  const int h = N / 2;
  if constexpr (has_half<L>) {
    if (h < PPV) {
      radix2_final<typename L::half, CH, EXCHANGE>(N, x, table);
      return;
    }
  }
  for (int k = 0; k < h; k += PPV) {
    float *q = x + PF * k;
    const V a = L::load(q);
    const V bw = rotate<L>(L::load(q + PF * h), twiddle_of<L, PF>(table, k, 1));
    L::store(EXCHANGE ? q + PF * h : q, L::negate_im(L::add(a, bw)));
    L::store(EXCHANGE ? q : q + PF * h, L::negate_im(L::sub(a, bw)));
  }
}

// Points of a block that stays in the level-1 cache (16 KB) and of one that
// stays in the level-2 cache (256 KB).
template <int CH>
inline constexpr int L1_BLOCK_POINTS = 16384 / (8 * CH);
template <int CH>
inline constexpr int L2_BLOCK_POINTS = 262144 / (8 * CH);

// The radix-4 passes after the caller's first stage, then the final pass that
// stores conjugates with the two halves exchanged, over CH channels. Entry k
// of the table is e^(-2 pi i k / N). Passes whose groups (4s points) fit a
// level-1 block run block by block, each block through all of them; then
// those whose groups fit a level-2 block, the same way; the rest, and the
// final pass, sweep the whole array. Within each level-2 block its level-1
// blocks come first, so that it stays in the cache between them.
template <class L, int CH>
void radix4_passes(int N, int n, float *x, const float *table) {
  constexpr int PF = 2 * CH;
  const int e1 = N < L1_BLOCK_POINTS<CH> ? N : L1_BLOCK_POINTS<CH>;
  const int e2 = N < L2_BLOCK_POINTS<CH> ? N : L2_BLOCK_POINTS<CH>;
  // The general passes have spans 4, 16, ... below s_final.
  int remaining = n - 2, s_final = 4;
  while (remaining > 2) {
    s_final *= 4;
    remaining -= 2;
  }
  for (int b2 = 0; b2 < N; b2 += e2) {
    for (int b1 = b2; b1 < b2 + e2; b1 += e1) {
      for (int s = 4; s < s_final && 4 * s <= e1; s *= 4) {
        radix4_pass<L, CH, false>(e1, x + PF * b1, table, s, N / (4 * s));
      }
    }
    for (int s = 4; s < s_final && 4 * s <= e2; s *= 4) {
      if (4 * s > e1) radix4_pass<L, CH, false>(e2, x + PF * b2, table, s, N / (4 * s));
    }
  }
  for (int s = 4; s < s_final; s *= 4) {
    if (4 * s > e2) radix4_pass<L, CH, false>(N, x, table, s, N / (4 * s));
  }
  if (remaining == 2) {
    radix4_pass<L, CH, true>(N, x, table, N / 4, 1);
  } else {
    radix2_final<L, CH>(N, x, table);
  }
}

// ---------------------------------------------------------------- radix-2 DIF passes
// For a = x[g + k], b = x[g + k + s]: a := a + b, b := (a - b) x T with T
// table entry k x N/(2s) taken as cos + i sin (POS) or cos - i sin. T x d =
// cos x d + sin' x (d with re and im exchanged), sin' = {-sin, sin} for POS
// and {sin, -sin} otherwise. EXT (the passes of the x87 implementations):
// the difference and the products are formed in double precision and
// rounded to float once, when b is stored.
// The cosines and signed sines, and for EXT the same widened to doubles
// (lower and upper half of the vector).
template <class L, bool POS>
struct dif_twiddle {
  typename L::V c, s;
  typename L::D cl, ch, sl, sh;
};
template <class L, bool POS, int CH, bool EXT>
inline dif_twiddle<L, POS> dif_twiddle_of(const float *table, int e0, int es) {
  const typename L::V e = L::template entries<2 * CH>(table, e0, es);
  const typename L::V sn = L::dup_even(e);
  dif_twiddle<L, POS> t{};
  t.c = L::dup_odd(e);
  t.s = POS ? L::negate_re(sn) : L::negate_im(sn);
  if constexpr (EXT) {
    t.cl = L::lo(t.c);
    t.ch = L::hi(t.c);
    t.sl = L::lo(t.s);
    t.sh = L::hi(t.s);
  }
  return t;
}
template <class L, bool POS, bool EXT>
inline void dif_butterfly(typename L::V &a, typename L::V &b, const dif_twiddle<L, POS> &t) {
  if constexpr (EXT) {
    using D = typename L::D;
    const D dl = L::sub(L::lo(a), L::lo(b)), dh = L::sub(L::hi(a), L::hi(b));
    a = L::add(a, b);
    const D pl = L::mul_add(t.cl, dl, L::mul(t.sl, L::swap(dl)));
    const D ph = L::mul_add(t.ch, dh, L::mul(t.sh, L::swap(dh)));
    b = L::narrow(pl, ph);
  } else {
    const typename L::V d = L::sub(a, b);
    a = L::add(a, b);
    b = L::mul_add(t.c, d, L::mul(t.s, L::swap(d)));
  }
}

// A pass in plain floats (or doubles for EXT), for spans below a vector.
template <bool POS, int CH, bool EXT>
void dif_pass_scalar(int N, int extent, float *x, const float *table, int s) {
  using Acc = std::conditional_t<EXT, double, float>;
  constexpr int PF = 2 * CH;
  const int entry_step = 2 * (N / (2 * s));
  for (int g = 0; g < extent; g += 2 * s) {
    float *a = x + g * PF;
    float *b = a + s * PF;
    const float *t = table;
    for (int k = 0; k < s; k++) {
      const Acc sn = POS ? Acc(t[0]) : -Acc(t[0]);
      const Acc cs = t[1];
      for (int c = 0; c < PF; c += 2) {
        const Acc dre = Acc(a[c]) - Acc(b[c]);
        const Acc dim = Acc(a[c + 1]) - Acc(b[c + 1]);
        a[c] = a[c] + b[c];
        a[c + 1] = a[c + 1] + b[c + 1];
        b[c] = float(dre * cs - dim * sn);
        b[c + 1] = float(dre * sn + dim * cs);
      }
      t += entry_step;
      a += PF;
      b += PF;
    }
  }
}

// One pass with span s over the groups of the first `extent` points: a
// block of points of every group in turn, its twiddle in registers.
template <class L, bool POS, int CH, bool EXT>
void dif_pass(int N, int extent, float *x, const float *table, int s) {
  constexpr int PF = 2 * CH, PPV = points_per_vector<L, CH>;
  if (s < PPV) {
    if constexpr (has_half<L>) {
      dif_pass<typename L::half, POS, CH, EXT>(N, extent, x, table, s);
    } else {
      dif_pass_scalar<POS, CH, EXT>(N, extent, x, table, s);
    }
    return;
  }
  using V = typename L::V;
  const int es = N / (2 * s);
  for (int k = 0; k < s; k += PPV) {
    const dif_twiddle<L, POS> t = dif_twiddle_of<L, POS, CH, EXT>(table, k * es, es);
    for (int g = 0; g < extent; g += 2 * s) {
      float *p = x + PF * (g + k);
      V a = L::load(p), b = L::load(p + PF * s);
      dif_butterfly<L, POS, EXT>(a, b, t);
      L::store(p, a);
      L::store(p + PF * s, b);
    }
  }
}

// Two passes in one sweep, spans s and s/2: the four points k, k + s/2,
// k + s, k + 3s/2 of a group are loaded once, go through both passes'
// butterflies (each with exactly the operands of the passes made one after
// the other) and are stored once.
template <class L, bool POS, int CH, bool EXT>
void dif_pass_pair(int N, int extent, float *x, const float *table, int s) {
  constexpr int PF = 2 * CH, PPV = points_per_vector<L, CH>;
  using V = typename L::V;
  const int q = s / 2, es = N / (2 * s);
  for (int k = 0; k < q; k += PPV) {
    const dif_twiddle<L, POS> ta = dif_twiddle_of<L, POS, CH, EXT>(table, k * es, es);
    const dif_twiddle<L, POS> tb = dif_twiddle_of<L, POS, CH, EXT>(table, (k + q) * es, es);
    const dif_twiddle<L, POS> tc = dif_twiddle_of<L, POS, CH, EXT>(table, 2 * k * es, 2 * es);
    for (int g = 0; g < extent; g += 2 * s) {
      float *p = x + PF * (g + k);
      V v0 = L::load(p), v1 = L::load(p + PF * q), v2 = L::load(p + PF * s),
        v3 = L::load(p + 3 * PF * q);
      dif_butterfly<L, POS, EXT>(v0, v2, ta);
      dif_butterfly<L, POS, EXT>(v1, v3, tb);
      dif_butterfly<L, POS, EXT>(v0, v1, tc);
      dif_butterfly<L, POS, EXT>(v2, v3, tc);
      L::store(p, v0);
      L::store(p + PF * q, v1);
      L::store(p + PF * s, v2);
      L::store(p + 3 * PF * q, v3);
    }
  }
}

// The passes with spans s down to s_last over the first `extent` points: two
// at a time while both spans fill a vector, one at a time below; returns the
// span after the last pass made. They stop before the first span whose
// groups (2s points) fit in `block` points (0: they never stop there).
template <class L, bool POS, int CH, bool EXT>
int dif_sweeps(int N, int extent, float *x, const float *table, int s, int s_last, int block) {
  constexpr int PPV = points_per_vector<L, CH>;
  while (s >= s_last && s >= 1 && 2 * s > block) {
    if (s / 2 >= s_last && s / 2 >= PPV) {
      dif_pass_pair<L, POS, CH, EXT>(N, extent, x, table, s);
      s /= 4;
    } else {
      dif_pass<L, POS, CH, EXT>(N, extent, x, table, s);
      s /= 2;
    }
  }
  return s;
}

// The passes with spans s down to s_last over the first `extent` points.
// Those whose groups are larger than a level-2 block sweep the whole array;
// then each level-2 block in turn goes through those whose groups are larger
// than a level-1 block, and each of its level-1 blocks through the rest.
template <class L, bool POS, int CH, bool EXT>
void dif_blocked(int N, int extent, float *x, const float *table, int s, int s_last, int level) {
  constexpr int PF = 2 * CH;
  const int block = level == 2 ? L2_BLOCK_POINTS<CH> : (level == 1 ? L1_BLOCK_POINTS<CH> : 0);
  if (level > 0 && extent <= block) {
    dif_blocked<L, POS, CH, EXT>(N, extent, x, table, s, s_last, level - 1);
    return;
  }
  s = dif_sweeps<L, POS, CH, EXT>(N, extent, x, table, s, s_last, block);
  if (level == 0 || s < s_last || s < 1) return;
  for (int b = 0; b < extent; b += block) {
    dif_blocked<L, POS, CH, EXT>(N, block, x + PF * b, table, s, s_last, level - 1);
  }
}

template <class L, bool POS, int CH, bool EXT>
void dif_passes(int N, float *x, const float *table, int s_first, int s_last) {
  dif_blocked<L, POS, CH, EXT>(N, N, x, table, s_first, s_last, 2);
}

// ---------------------------------------------------------------- real split radix
// The split-radix real FFT (Sorensen, Jones, Heideman and Burrus) of `count`
// real values given in bit-reversed order; `table` is the type-2 twiddle
// table for count/2. The general butterflies of a stage (j = 1..E-1) run W
// values of j at a time where E allows: the values at i + j, i + Q + j, ...
// are neighbours in j and those at i + Q - j, i + 2Q - j, ... neighbours in
// reverse; the twiddles of a block of j are made once for every i of the
// stage.
template <class L>
void split_radix_real(float *v, int count, const float *sincos) {
  using V = typename L::V;
  constexpr int W = L::W;
  for (int is = 0, id = 4; is < count; is = 2 * id - 2, id *= 4) {
    for (int i = is; i < count; i += id) {
      const float t = v[i];
      v[i] = t + v[i + 1];
      v[i + 1] = t - v[i + 1];
    }
  }
  for (int is = 0, id = 8; is < count; is = 2 * id - 4, id *= 4) {
    for (int i = is; i < count; i += id) {
      const float t = v[i + 3] + v[i + 2];
      v[i + 3] = v[i + 3] - v[i + 2];
      v[i + 2] = v[i] - t;
      v[i] = v[i] + t;
    }
  }
  const float r = 0.70710677f;
  for (int S = 8; S <= count; S *= 2) {
    const int Q = S / 4;
    const int E = S / 8;
    for (int is = 0, id = 2 * S; is < count; is = 2 * id - S, id *= 4) {
      for (int i = is; i < count; i += id) {
        const float t = v[i + 3 * Q] + v[i + 2 * Q];
        v[i + 3 * Q] = v[i + 3 * Q] - v[i + 2 * Q];
        v[i + 2 * Q] = v[i] - t;
        v[i] = v[i] + t;
        const int h = i + E;
        const float t1 = (v[h + 2 * Q] + v[h + 3 * Q]) * r;
        const float t2 = (v[h + 2 * Q] - v[h + 3 * Q]) * r;
        v[h + 3 * Q] = v[h + Q] - t1;
        v[h + 2 * Q] = -v[h + Q] - t1;
        v[h + Q] = v[h] - t2;
        v[h] = v[h] + t2;
      }
    }
    // The butterflies of different j and i touch different values, so each
    // block of j is finished for every i before the next; the twiddles of j
    // are the table entries j x count/S and 3j x count/S.
    const int entry_step = count / S;
    int j = 1;
    for (; j + W <= E; j += W) {
      const V s1 = L::entry_parts(sincos, j * entry_step, entry_step, 0);
      const V c1 = L::entry_parts(sincos, j * entry_step, entry_step, 1);
      const V s3 = L::entry_parts(sincos, 3 * j * entry_step, 3 * entry_step, 0);
      const V c3 = L::entry_parts(sincos, 3 * j * entry_step, 3 * entry_step, 1);
      for (int is = 0, id = 2 * S; is < count; is = 2 * id - S, id *= 4) {
        for (int i = is; i < count; i += id) {
          // Ascending j at i + j, i + Q + j, i + 2Q + j, i + 3Q + j; the
          // others descending, loaded from their lowest address and reversed.
          float *p1 = v + i + j, *p3 = v + i + Q + j, *p5 = v + i + 2 * Q + j, *p7 = v + i + 3 * Q + j;
          float *p2 = v + i + Q - j - (W - 1), *p4 = v + i + 2 * Q - j - (W - 1);
          float *p6 = v + i + 3 * Q - j - (W - 1), *p8 = v + i + S - j - (W - 1);
          const V x1 = L::load(p1), x3 = L::load(p3), x5 = L::load(p5), x7 = L::load(p7);
          const V x2 = L::reverse(L::load(p2)), x4 = L::reverse(L::load(p4));
          const V x6 = L::reverse(L::load(p6)), x8 = L::reverse(L::load(p8));
          const V D = L::sub(L::mul(c1, x6), L::mul(s1, x5));
          const V F = L::sub(L::mul(c3, x8), L::mul(s3, x7));
          const V P = L::mul_add(c1, x5, L::mul(s1, x6));
          const V R = L::mul_add(c3, x7, L::mul(s3, x8));
          const V DF = L::add(D, F), PR = L::sub(P, R), PpR = L::add(P, R), DmF = L::sub(D, F);
          L::store(p5, L::sub(DF, x4));
          L::store(p8, L::reverse(L::add(DF, x4)));
          L::store(p6, L::reverse(L::sub(L::negate(x3), PR)));
          L::store(p7, L::sub(x3, PR));
          L::store(p4, L::reverse(L::sub(x1, PpR)));
          L::store(p1, L::add(x1, PpR));
          L::store(p2, L::reverse(L::sub(x2, DmF)));
          L::store(p3, L::add(x2, DmF));
        }
      }
    }
    for (; j < E; j++) {
      const float s1 = sincos[2 * (j * entry_step)];
      const float c1 = sincos[2 * (j * entry_step) + 1];
      const float s3 = sincos[2 * (3 * j * entry_step)];
      const float c3 = sincos[2 * (3 * j * entry_step) + 1];
      for (int is = 0, id = 2 * S; is < count; is = 2 * id - S, id *= 4) {
        for (int i = is; i < count; i += id) {
          float &x1 = v[i + j];
          float &x2 = v[i + Q - j];
          float &x3 = v[i + Q + j];
          float &x4 = v[i + 2 * Q - j];
          float &x5 = v[i + 2 * Q + j];
          float &x6 = v[i + 3 * Q - j];
          float &x7 = v[i + 3 * Q + j];
          float &x8 = v[i + S - j];
          const float D = c1 * x6 - s1 * x5;
          const float F = c3 * x8 - s3 * x7;
          const float P = c1 * x5 + s1 * x6;
          const float R = c3 * x7 + s3 * x8;
          const float o1 = x1, o2 = x2, o3 = x3, o4 = x4;
          x5 = D + F - o4;
          x8 = D + F + o4;
          x6 = -o3 - (P - R);
          x7 = o3 - (P - R);
          x4 = o1 - (P + R);
          x1 = o1 + (P + R);
          x2 = o2 - (D - F);
          x3 = o2 + (D - F);
        }
      }
    }
  }
}

}  // namespace

// The kernel set of one vector unit over lane type LANES.
#define OMBRIX_VECTOR_KERNEL_DEFS(LANES)                                                       \
  void radix4_passes_1ch(int N, int n, float *x, const float *table) {                         \
    radix4_passes<LANES, 1>(N, n, x, table);                                                   \
  }                                                                                            \
  void real_split_radix(float *v, int count, const float *table) {                             \
    split_radix_real<LANES>(v, count, table);                                                  \
  }                                                                                            \
  void radix4_passes_2ch(int N, int n, float *x, const float *table) {                         \
    radix4_passes<LANES, 2>(N, n, x, table);                                                   \
  }                                                                                            \
  void radix4_span_pass(int N, float *x, const float *table, int s, int channels) {            \
    if (channels == 2) radix4_pass<LANES, 2, false>(N, x, table, s, N / (4 * s));              \
    else radix4_pass<LANES, 1, false>(N, x, table, s, N / (4 * s));                            \
  }                                                                                            \
  void radix4_last_in_place(int N, int n, float *x, const float *table, int channels) {        \
    if (n & 1) {                                                                               \
      if (channels == 2) radix2_final<LANES, 2, false>(N, x, table);                           \
      else radix2_final<LANES, 1, false>(N, x, table);                                         \
    } else if (channels == 2) {                                                                \
      radix4_pass<LANES, 2, true, false>(N, x, table, N / 4, 1);                               \
    } else {                                                                                   \
      radix4_pass<LANES, 1, true, false>(N, x, table, N / 4, 1);                               \
    }                                                                                          \
  }                                                                                            \
  void dif_spans(int N, float *x, const float *table, int s_first, int s_last, bool pos,       \
                 int channels, bool extended) {                                                \
    if (extended) {                                                                            \
      if (channels == 2) dif_passes<LANES, true, 2, true>(N, x, table, s_first, s_last);       \
      else dif_passes<LANES, true, 1, true>(N, x, table, s_first, s_last);                     \
    } else if (channels == 2) {                                                                \
      if (pos) dif_passes<LANES, true, 2, false>(N, x, table, s_first, s_last);                \
      else dif_passes<LANES, false, 2, false>(N, x, table, s_first, s_last);                   \
    } else {                                                                                   \
      if (pos) dif_passes<LANES, true, 1, false>(N, x, table, s_first, s_last);                \
      else dif_passes<LANES, false, 1, false>(N, x, table, s_first, s_last);                   \
    }                                                                                          \
  }

}  // namespace ombrix
