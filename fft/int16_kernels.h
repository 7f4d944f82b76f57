// The 16-bit fixed-point FFT kernels ("MMX") written once over a block of
// 16-bit lanes, and the blocks of each vector unit: the second FFT
// (implementations 17 and 12) and the backward first FFT (implementations 12
// and 14). mmx_kernels.cpp builds them for the portable and the SSE2 blocks,
// avx2_kernels.cpp (compiled for AVX2) for sixteen lanes; the entry points
// choose by fft_vector_unit.
//
// Arithmetic: every addition and subtraction saturates to -32768..32767; a
// rotation by a twiddle entry {c, s, -s, c} forms re c + im s and
// -re s + im c exactly in 32 bits (one multiply-add per complex value), shifts
// them right arithmetically by 15 (16 where a stage halves) and packs them back
// with saturation; negation is saturating, so -(-32768) gives 32767.
//
// A block of eight lanes holds four complex values: four points of one
// channel, two points of two values or one point of four values. The SSE2
// form keeps a block in a register, whose multiply-add, saturating and
// packing instructions are those of MMX on twice the width, and leaves no MMX
// state behind; the AVX2 form holds two such blocks; the portable form does
// the same arithmetic lane by lane. All give the same bits. Everything here
// has internal linkage, so that code compiled for a wide unit is never shared
// with a translation unit built for a narrower one.
#pragma once

#include <cstring>

#include "fft/fft.h"
#include "frame/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace ombrix {

// The 16-bit kernels of the sixteen-lane unit; the entry points of fft.h call
// them when fft_vector_unit is VECTOR_AVX2 or wider.
namespace unit_avx2 {
OMBRIX_MMX_KERNEL_DECLS
}  // namespace unit_avx2

namespace {

// ---------------------------------------------------------------- portable block
struct ops_portable {
  static constexpr int LANES = 8;
  using eight = ops_portable;
  struct B {
    int16_t v[8];
  };
  // One twiddle quad {c, s, -s, c} per complex value of a block.
  struct TW {
    int16_t q[16];
  };

  static int16_t sat(int32_t x) {
    return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
  }
  static B load(const int16_t *p) {
    B r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  static void store(int16_t *p, const B &a) { std::memcpy(p, a.v, sizeof a.v); }
  static B adds(const B &a, const B &b) {
    B r;
    for (int i = 0; i < 8; i++) r.v[i] = sat(int32_t(a.v[i]) + b.v[i]);
    return r;
  }
  static B subs(const B &a, const B &b) {
    B r;
    for (int i = 0; i < 8; i++) r.v[i] = sat(int32_t(a.v[i]) - b.v[i]);
    return r;
  }
  static B sar(const B &a, int k) {
    B r;
    for (int i = 0; i < 8; i++) r.v[i] = static_cast<int16_t>(a.v[i] >> k);
    return r;
  }
  // Negates the lanes first, first + 2, ...: 1 the imaginary, 0 the real parts.
  static B negate_lanes(const B &a, int first) {
    B r = a;
    for (int i = first; i < 8; i += 2) r.v[i] = sat(-int32_t(a.v[i]));
    return r;
  }
  static B negate_im(const B &a) { return negate_lanes(a, 1); }
  static B negate_re(const B &a) { return negate_lanes(a, 0); }
  // -i z = (im, -re) and i z = (-im, re) for each complex value.
  static B times_minus_i(const B &a) {
    B r;
    for (int i = 0; i < 8; i += 2) {
      r.v[i] = a.v[i + 1];
      r.v[i + 1] = sat(-int32_t(a.v[i]));
    }
    return r;
  }
  static B times_i(const B &a) {
    B r;
    for (int i = 0; i < 8; i += 2) {
      r.v[i] = sat(-int32_t(a.v[i + 1]));
      r.v[i + 1] = a.v[i];
    }
    return r;
  }
  static B rotate(const B &a, const TW &t, int shift) {
    B r;
    for (int j = 0; j < 4; j++) {
      const int32_t re = a.v[2 * j], im = a.v[2 * j + 1];
      const int16_t *q = t.q + 4 * j;
      r.v[2 * j] = sat((re * q[0] + im * q[1]) >> shift);
      r.v[2 * j + 1] = sat((re * q[2] + im * q[3]) >> shift);
    }
    return r;
  }
  // Lane i times the window value of its unit, shifted right, saturated.
  template <int P>
  static B window(const B &a, const int16_t *w, int shift) {
    B r;
    for (int i = 0; i < 8; i++) r.v[i] = sat((int32_t(a.v[i]) * w[i / (8 / P)]) >> shift);
    return r;
  }
  // P units of 8/P lanes from base + off[u] (offsets in 16-bit values).
  template <int P>
  static B gather(const int16_t *base, const int *off) {
    B r;
    for (int u = 0; u < P; u++) std::memcpy(r.v + u * (8 / P), base + off[u], 16 / P);
    return r;
  }
  // Unit u of block j goes to point 4u + j of the four blocks' 4P points.
  template <int P>
  static void store_transposed(int16_t *base, const B x[4]) {
    constexpr int VPP = 8 / P;
    for (int j = 0; j < 4; j++)
      for (int u = 0; u < P; u++) std::memcpy(base + (4 * u + j) * VPP, x[j].v + u * VPP, 2 * VPP);
  }
  // Twiddle quads for P points of a block: point u takes entry first + u x step.
  template <int P>
  static TW twiddles(const int16_t *table, int first, int step) {
    TW t;
    for (int j = 0; j < 4; j++) {
      std::memcpy(t.q + 4 * j, table + 4 * (first + (j / (4 / P)) * step), 8);
    }
    return t;
  }
};

// ---------------------------------------------------------------- SSE2 block
#if defined(__SSE2__)
struct ops_sse2 {
  static constexpr int LANES = 8;
  using eight = ops_sse2;
  using B = __m128i;
  struct TW {
    __m128i lo, hi;  // quads of complex values 0, 1 and 2, 3
  };

  static B load(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void store(int16_t *p, B a) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a); }
  static B adds(B a, B b) { return _mm_adds_epi16(a, b); }
  static B subs(B a, B b) { return _mm_subs_epi16(a, b); }
  static B sar(B a, int k) { return _mm_sra_epi16(a, _mm_cvtsi32_si128(k)); }
  // Saturating negation of chosen lanes: XOR with -1, then add 1 with saturation.
  static B negate_im(B a) {
    return _mm_adds_epi16(_mm_xor_si128(a, _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0)),
                          _mm_set_epi16(1, 0, 1, 0, 1, 0, 1, 0));
  }
  static B negate_re(B a) {
    return _mm_adds_epi16(_mm_xor_si128(a, _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1)),
                          _mm_set_epi16(0, 1, 0, 1, 0, 1, 0, 1));
  }
  static B swap_parts(B a) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 3, 0, 1)),
                               _MM_SHUFFLE(2, 3, 0, 1));
  }
  static B times_minus_i(B a) { return negate_im(swap_parts(a)); }
  static B times_i(B a) { return negate_re(swap_parts(a)); }
  static B rotate(B a, const TW &t, int shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m128i lo = _mm_madd_epi16(_mm_shuffle_epi32(a, _MM_SHUFFLE(1, 1, 0, 0)), t.lo);
    __m128i hi = _mm_madd_epi16(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 2, 2)), t.hi);
    return _mm_packs_epi32(_mm_sra_epi32(lo, count), _mm_sra_epi32(hi, count));
  }
  template <int P>
  static B window(B a, const int16_t *w, int shift) {
    __m128i wv;
    if constexpr (P == 1) {
      wv = _mm_set1_epi16(w[0]);
    } else if constexpr (P == 2) {
      wv = _mm_set_epi16(w[1], w[1], w[1], w[1], w[0], w[0], w[0], w[0]);
    } else {
      wv = _mm_set_epi16(w[3], w[3], w[2], w[2], w[1], w[1], w[0], w[0]);
    }
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i lo = _mm_mullo_epi16(a, wv);
    const __m128i hi = _mm_mulhi_epi16(a, wv);
    return _mm_packs_epi32(_mm_sra_epi32(_mm_unpacklo_epi16(lo, hi), count),
                           _mm_sra_epi32(_mm_unpackhi_epi16(lo, hi), count));
  }
  static __m128i load64(const int16_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  }
  static __m128i load32(const int16_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
  template <int P>
  static B gather(const int16_t *base, const int *off) {
    if constexpr (P == 1) {
      return load(base + off[0]);
    } else if constexpr (P == 2) {
      return _mm_unpacklo_epi64(load64(base + off[0]), load64(base + off[1]));
    } else {
      return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(base + off[0]), load32(base + off[1])),
                                _mm_unpacklo_epi32(load32(base + off[2]), load32(base + off[3])));
    }
  }
  template <int P>
  static void store_transposed(int16_t *base, const B x[4]) {
    if constexpr (P == 1) {
      for (int j = 0; j < 4; j++) store(base + 8 * j, x[j]);
    } else if constexpr (P == 2) {
      store(base, _mm_unpacklo_epi64(x[0], x[1]));
      store(base + 8, _mm_unpacklo_epi64(x[2], x[3]));
      store(base + 16, _mm_unpackhi_epi64(x[0], x[1]));
      store(base + 24, _mm_unpackhi_epi64(x[2], x[3]));
    } else {
      const __m128i t0 = _mm_unpacklo_epi32(x[0], x[1]), t1 = _mm_unpacklo_epi32(x[2], x[3]);
      const __m128i t2 = _mm_unpackhi_epi32(x[0], x[1]), t3 = _mm_unpackhi_epi32(x[2], x[3]);
      store(base, _mm_unpacklo_epi64(t0, t1));
      store(base + 8, _mm_unpackhi_epi64(t0, t1));
      store(base + 16, _mm_unpacklo_epi64(t2, t3));
      store(base + 24, _mm_unpackhi_epi64(t2, t3));
    }
  }
  template <int P>
  static TW twiddles(const int16_t *table, int first, int step) {
    if constexpr (P == 1) {
      const __m128i q = load64(table + 4 * first);
      const __m128i both = _mm_unpacklo_epi64(q, q);
      return {both, both};
    } else if constexpr (P == 2) {
      const __m128i q0 = load64(table + 4 * first);
      const __m128i q1 = load64(table + 4 * (first + step));
      return {_mm_unpacklo_epi64(q0, q0), _mm_unpacklo_epi64(q1, q1)};
    } else {
      return {_mm_unpacklo_epi64(load64(table + 4 * first), load64(table + 4 * (first + step))),
              _mm_unpacklo_epi64(load64(table + 4 * (first + 2 * step)),
                                 load64(table + 4 * (first + 3 * step)))};
    }
  }
};

// ---------------------------------------------------------------- AVX2 block
// Sixteen lanes: each 128-bit half does what the SSE2 block does, so the
// results are the same bits. The gathering input stages stay on eight lanes.
#if defined(__AVX2__)
struct ops_avx2 {
  static constexpr int LANES = 16;
  using eight = ops_sse2;
  using B = __m256i;
  struct TW {
    __m256i lo, hi;  // quads of complex values 0, 1 | 4, 5 and 2, 3 | 6, 7
  };
  static B load(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static void store(int16_t *p, B a) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a); }
  static B adds(B a, B b) { return _mm256_adds_epi16(a, b); }
  static B subs(B a, B b) { return _mm256_subs_epi16(a, b); }
  static B sar(B a, int k) { return _mm256_sra_epi16(a, _mm_cvtsi32_si128(k)); }
  static B negate_im(B a) {
    return _mm256_adds_epi16(_mm256_xor_si256(a, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))),
                             _mm256_set1_epi32(0x00010000));
  }
  static B negate_re(B a) {
    return _mm256_adds_epi16(_mm256_xor_si256(a, _mm256_set1_epi32(0x0000FFFF)), _mm256_set1_epi32(1));
  }
  static B swap_parts(B a) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, _MM_SHUFFLE(2, 3, 0, 1)),
                                  _MM_SHUFFLE(2, 3, 0, 1));
  }
  static B times_minus_i(B a) { return negate_im(swap_parts(a)); }
  static B times_i(B a) { return negate_re(swap_parts(a)); }
  static B rotate(B a, const TW &t, int shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m256i lo = _mm256_madd_epi16(_mm256_shuffle_epi32(a, _MM_SHUFFLE(1, 1, 0, 0)), t.lo);
    __m256i hi = _mm256_madd_epi16(_mm256_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 2, 2)), t.hi);
    return _mm256_packs_epi32(_mm256_sra_epi32(lo, count), _mm256_sra_epi32(hi, count));
  }
  // Twiddle quads for PB points of a block: complex value c belongs to point
  // c PB / 8, which takes entry first + point x step.
  template <int PB>
  static TW twiddles(const int16_t *table, int first, int step) {
    auto quad = [&](int c) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(table + 4 * (first + (c * PB / 8) * step)));
    };
    auto pair = [&](int c) { return _mm_unpacklo_epi64(quad(c), quad(c + 1)); };
    return {_mm256_set_m128i(pair(4), pair(0)), _mm256_set_m128i(pair(6), pair(2))};
  }
};
#endif
using ops_native = ops_sse2;
#else
using ops_native = ops_portable;
#endif

// ---------------------------------------------------------------- butterflies
// How a radix-4 pass scales: the shift of the first and second half-stage's
// products, whether a and c (first) or A and B (second) are halved before the
// additions, and a final arithmetic shift of all four outputs.
struct r4_scaling {
  int shift1;
  bool halve1;
  int shift2;
  bool halve2;
  int out_shift;
};
constexpr r4_scaling SCALE_PLAIN = {15, false, 15, false, 0};
constexpr r4_scaling SCALE_TURN = {15, false, 16, true, 0};
constexpr r4_scaling SCALE_LATE = {16, true, 16, true, 0};
constexpr r4_scaling SCALE_HALF = {15, false, 15, false, 1};
constexpr r4_scaling SCALE_QUARTER = {15, false, 15, false, 2};

// Radix-4 decimation-in-time butterfly on x0..x3 (points at 0, s, 2s, 3s):
// u = x1 w2, v = x3 w2; a = x0 + u, b = x0 - u, e = x2 + v, f = x2 - v;
// g = e w1, h = -i (f w1); results a + g, b + h, a - g, b - h.
template <class O, r4_scaling SC>
inline void radix4(typename O::B x[4], const typename O::TW &w1, const typename O::TW &w2) {
  using B = typename O::B;
  const B u = O::rotate(x[1], w2, SC.shift1);
  const B v = O::rotate(x[3], w2, SC.shift1);
  const B x0 = SC.halve1 ? O::sar(x[0], 1) : x[0];
  const B x2 = SC.halve1 ? O::sar(x[2], 1) : x[2];
  B a = O::adds(x0, u);
  B b = O::subs(x0, u);
  const B g = O::rotate(O::adds(x2, v), w1, SC.shift2);
  const B h = O::times_minus_i(O::rotate(O::subs(x2, v), w1, SC.shift2));
  if constexpr (SC.halve2) {
    a = O::sar(a, 1);
    b = O::sar(b, 1);
  }
  x[0] = O::adds(a, g);
  x[1] = O::adds(b, h);
  x[2] = O::subs(a, g);
  x[3] = O::subs(b, h);
  if constexpr (SC.out_shift != 0) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) x[j] = O::sar(x[j], SC.out_shift);
  }
}

// Four-point combination without twiddles: (a + b) + (c + d),
// (a - b) - i (c - d), (a + b) - (c + d), (a - b) + i (c - d). The rotations
// by -i and +i are formed on their own and added, so that each saturates as
// a negation of its own (-(-32768) gives 32767).
template <class O>
inline void four_point(typename O::B x[4]) {
  using B = typename O::B;
  const B s1 = O::adds(x[0], x[1]);
  const B d1 = O::subs(x[0], x[1]);
  const B s2 = O::adds(x[2], x[3]);
  const B d2 = O::subs(x[2], x[3]);
  x[0] = O::adds(s1, s2);
  x[1] = O::adds(d1, O::times_minus_i(d2));
  x[2] = O::subs(s1, s2);
  x[3] = O::adds(d1, O::times_i(d2));
}

// One radix-4 pass with span s points and twiddle step `step` over the
// groups of the first `extent` points, P points per block; with NEGATE_RE the
// real parts of the results are negated. A block of points of every group in
// turn, so that its twiddles are made once and stay in registers.
template <class O, int P, r4_scaling SC, bool NEGATE_RE>
void radix4_pass16(int16_t *x, int extent, int s, int step, const int16_t *table) {
  using B = typename O::B;
  constexpr int VPP = 8 / P;              // 16-bit values per point
  constexpr int PB = P * O::LANES / 8;    // points per block of O
  if constexpr (O::LANES > 8) {
    if (s < PB) {
      radix4_pass16<typename O::eight, P, SC, NEGATE_RE>(x, extent, s, step, table);
      return;
    }
  }
  for (int k = 0; k < s; k += PB) {
    const typename O::TW w1 = O::template twiddles<PB>(table, k * step, step);
    const typename O::TW w2 = O::template twiddles<PB>(table, 2 * k * step, 2 * step);
    for (int g = 0; g < extent; g += 4 * s) {
      int16_t *q = x + (g + k) * VPP;
      B v[4];
#pragma GCC unroll 4
      for (int j = 0; j < 4; j++) v[j] = O::load(q + j * s * VPP);
      radix4<O, SC>(v, w1, w2);
#pragma GCC unroll 4
      for (int j = 0; j < 4; j++) O::store(q + j * s * VPP, NEGATE_RE ? O::negate_re(v[j]) : v[j]);
    }
  }
}

// Radix-2 pass with span N/2: t = b w(k) shifted by `shift`; a' = a (halved
// when asked); point k := a' + t, point k + N/2 := a' - t.
template <class O, int P>
void radix2_pass16(int16_t *x, int N, const int16_t *table, int shift, bool halve, bool negate_re) {
  using B = typename O::B;
  constexpr int VPP = 8 / P;
  constexpr int PB = P * O::LANES / 8;
  const int h = N / 2;
  for (int k = 0; k < h; k += PB) {
    int16_t *q = x + k * VPP;
    const B t = O::rotate(O::load(q + h * VPP), O::template twiddles<PB>(table, k, 1), shift);
    const B a = halve ? O::sar(O::load(q), 1) : O::load(q);
    const B sum = O::adds(a, t);
    const B dif = O::subs(a, t);
    O::store(q, negate_re ? O::negate_re(sum) : sum);
    O::store(q + h * VPP, negate_re ? O::negate_re(dif) : dif);
  }
}

// ---------------------------------------------------------------- second FFT
template <class O, int P, bool WINDOW>
void fft2_input_tiles(int n, const int16_t *timf2, unsigned byte_mask, unsigned block_bytes,
                      const int32_t *permute, const int16_t *window, int16_t *out) {
  using B = typename O::B;
  constexpr int VPP = 8 / P;                    // values of a transform point
  [[maybe_unused]] constexpr int WINDOW_SHIFT = P == 4 ? 15 : 14;  // two channels: twice the window
  for_each_in_reversal_tiles(n, 4 * P, [=](int i) __attribute__((always_inline)) {
    B x[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
      int weak[P];
      int16_t w[P];
      for (int u = 0; u < P; u++) {
        const int k = i + 4 * u + j;
        weak[u] = static_cast<int>(((static_cast<unsigned>(permute[k]) + block_bytes) & byte_mask) / 2);
        if constexpr (WINDOW) w[u] = window[k];
      }
      // The strong value follows the weak one.
      x[j] = O::adds(O::template gather<P>(timf2, weak), O::template gather<P>(timf2 + VPP, weak));
      if constexpr (WINDOW) x[j] = O::template window<P>(x[j], w, WINDOW_SHIFT);
    }
    four_point<O>(x);
    // The forward four-point DFT of the conjugated points in natural order.
    const B slot[4] = {O::negate_im(x[0]), O::negate_im(x[3]), O::negate_im(x[2]),
                       O::negate_im(x[1])};
    O::template store_transposed<P>(out + i * VPP, slot);
  });
}

// P = 4 with one RF channel (points {re, im}), P = 2 with two. The slots are
// visited in reversal tiles, so that the timf2 points read close together in
// time share cache lines.
template <class O, int P>
void fft2_input(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                const int32_t *permute, const int16_t *window, int16_t *out) {
  if (!fft_kernel_size_ok(N, n, 4, FFT_KERNEL_MAX_N)) return;
  constexpr int VPP = 8 / P;           // values of a transform point
  constexpr int POINT_VALUES = 2 * VPP;  // values of a timf2 point: weak, strong
  if (timf2_mask < POINT_VALUES - 1 || ((timf2_mask + 1) & timf2_mask) != 0 ||
      (block_pos & (POINT_VALUES - 1)) != 0) {
    omberr(FFT_ERR_RING);
    return;
  }
  const unsigned byte_mask = (2u * static_cast<unsigned>(timf2_mask)) & ~(2u * POINT_VALUES - 1);
  const unsigned block_bytes = 2u * static_cast<unsigned>(block_pos);
  // Eight lanes: the gathers dominate, and the tiles hold 16 slots at most.
  using O8 = typename O::eight;
  if (window != nullptr) {
    fft2_input_tiles<O8, P, true>(n, timf2, byte_mask, block_bytes, permute, window, out);
  } else {
    fft2_input_tiles<O8, P, false>(n, timf2, byte_mask, block_bytes, permute, window, out);
  }
}

template <class O, int P, r4_scaling SC>
void fft2_pass(int N, int n, int16_t *data, const int16_t *table, mmx_pass_stride &stride) {
  if (!fft_kernel_size_ok(N, n, 4, FFT_KERNEL_MAX_N)) return;
  constexpr int VPP = 8 / P;
  const int s = stride.span / VPP;
  if (stride.span <= 0 || stride.span % VPP != 0 || s < 4 || (s & (s - 1)) != 0 ||
      static_cast<int64_t>(stride.group) != 4 * static_cast<int64_t>(stride.span) ||
      4 * static_cast<int64_t>(s) > N ||
      static_cast<int64_t>(stride.twiddle_step) * 4 * s != N) {
    omberr(FFT_ERR_KERNEL_SIZE);
    return;
  }
  radix4_pass16<O, P, SC, false>(data, N, s, stride.twiddle_step, table);
  stride.twiddle_step /= 4;
  stride.group *= 4;
  stride.span *= 4;
}

template <class O, int P>
void fft2_last(int N, int n, int16_t *data, const int16_t *table) {
  if (!fft_kernel_size_ok(N, n, 4, FFT_KERNEL_MAX_N)) return;
  if (n & 1) {
    radix2_pass16<O, P>(data, N, table, 16, true, true);
  } else {
    radix4_pass16<O, P, SCALE_LATE, true>(data, N, N / 4, 1, table);
  }
}

// ---------------------------------------------------------------- backward FFT
// P = 2 with one RF channel (points {weak, strong}), P = 1 with two.
template <class O, int P>
void ifft(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,
          const int16_t *table, int16_t *work) {
  if (!fft_kernel_size_ok(N, n, 6, 16)) return;
  if (att_n < 2 || att_n + (att_n & 1) > n - 4) {
    omberr(FFT_ERR_MMX_ATTENUATION);
    return;
  }
  using O8 = typename O::eight;
  constexpr int VPP = 8 / P;
  // First pass: radix 4 without twiddles from the bit-reversed input, in
  // reversal tiles, on eight lanes.
  const int last = N - 1;
  for_each_in_reversal_tiles(n, 4 * P, [=](int i) __attribute__((always_inline)) {
    typename O8::B x[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
      int off[P];
      for (int u = 0; u < P; u++) off[u] = (permute[i + 4 * u + j] & last) * VPP;
      x[j] = O8::template gather<P>(input, off);
    }
    four_point<O8>(x);
    O8::template store_transposed<P>(work + i * VPP, x);
  });
  // The schedule: floor(E / 2) - 1 plain passes, one halving pass when A is
  // odd, floor(A / 2) quartering passes and one plain pass (spans 4, 16, ...),
  // then a radix-2 pass when E is odd.
  const int E = n - 2 - att_n - (att_n & 1);
  enum { PLAIN, HALF, QUARTER };
  int kinds[16];
  int passes = 0;
  for (int p = 0; p < E / 2 - 1; p++) kinds[passes++] = PLAIN;
  if (att_n & 1) kinds[passes++] = HALF;
  for (int p = 0; p < att_n / 2; p++) kinds[passes++] = QUARTER;
  kinds[passes++] = PLAIN;
  auto pass = [&](int kind, int16_t *x, int extent, int s) {
    const int step = N / (4 * s);
    if (kind == PLAIN) radix4_pass16<O, P, SCALE_PLAIN, false>(x, extent, s, step, table);
    else if (kind == HALF) radix4_pass16<O, P, SCALE_HALF, false>(x, extent, s, step, table);
    else radix4_pass16<O, P, SCALE_QUARTER, false>(x, extent, s, step, table);
  };
  // Passes whose groups fit a 16 KB block run block by block, each block
  // through all of them in turn; then those whose groups fit a 256 KB block,
  // the same way, each such block right after its 16 KB blocks; the rest
  // sweep the whole array.
  const int e1 = N < 8192 / VPP ? N : 8192 / VPP;
  const int e2 = N < 131072 / VPP ? N : 131072 / VPP;
  int level1 = 0, level2 = 0, s = 4;
  for (; level1 < passes && 4 * s <= e1; level1++) s *= 4;
  for (level2 = level1; level2 < passes && 4 * s <= e2; level2++) s *= 4;
  for (int b2 = 0; b2 < N; b2 += e2) {
    for (int b1 = b2; b1 < b2 + e2; b1 += e1) {
      for (int p = 0, t = 4; p < level1; p++, t *= 4) pass(kinds[p], work + b1 * VPP, e1, t);
    }
    int t = 4;
    for (int p = 0; p < level1; p++) t *= 4;
    for (int p = level1; p < level2; p++, t *= 4) pass(kinds[p], work + b2 * VPP, e2, t);
  }
  for (int p = level2; p < passes; p++, s *= 4) pass(kinds[p], work, N, s);
  if (E & 1) radix2_pass16<O, P>(work, N, table, 15, false, false);
}

}  // namespace

#define OMBRIX_MMX_ENTRIES(OPS)                                                                \
  void mmx_fft2_input_1ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,  \
                          const int32_t *permute, int16_t *out) {                              \
    fft2_input<OPS, 4>(N, n, timf2, timf2_mask, block_pos, permute, nullptr, out);            \
  }                                                                                            \
  void mmx_fft2_input_win_1ch(int N, int n, const int16_t *timf2, int timf2_mask,              \
                              int block_pos, const int32_t *permute, const int16_t *window,    \
                              int16_t *out) {                                                  \
    fft2_input<OPS, 4>(N, n, timf2, timf2_mask, block_pos, permute, window, out);             \
  }                                                                                            \
  void mmx_fft2_input_2ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,  \
                          const int32_t *permute, int16_t *out) {                              \
    fft2_input<OPS, 2>(N, n, timf2, timf2_mask, block_pos, permute, nullptr, out);            \
  }                                                                                            \
  void mmx_fft2_input_win_2ch(int N, int n, const int16_t *timf2, int timf2_mask,              \
                              int block_pos, const int32_t *permute, const int16_t *window,    \
                              int16_t *out) {                                                  \
    fft2_input<OPS, 2>(N, n, timf2, timf2_mask, block_pos, permute, window, out);             \
  }                                                                                            \
  void mmx_fft2_pass_early_1ch(int N, int n, int16_t *data, const int16_t *sincos,            \
                               mmx_pass_stride &stride) {                                      \
    fft2_pass<OPS, 4, SCALE_PLAIN>(N, n, data, sincos, stride);                               \
  }                                                                                            \
  void mmx_fft2_pass_turn_1ch(int N, int n, int16_t *data, const int16_t *sincos,             \
                              mmx_pass_stride &stride) {                                       \
    fft2_pass<OPS, 4, SCALE_TURN>(N, n, data, sincos, stride);                                \
  }                                                                                            \
  void mmx_fft2_pass_late_1ch(int N, int n, int16_t *data, const int16_t *sincos,             \
                              mmx_pass_stride &stride) {                                       \
    fft2_pass<OPS, 4, SCALE_LATE>(N, n, data, sincos, stride);                                \
  }                                                                                            \
  void mmx_fft2_pass_early_2ch(int N, int n, int16_t *data, const int16_t *sincos,            \
                               mmx_pass_stride &stride) {                                      \
    fft2_pass<OPS, 2, SCALE_PLAIN>(N, n, data, sincos, stride);                               \
  }                                                                                            \
  void mmx_fft2_pass_turn_2ch(int N, int n, int16_t *data, const int16_t *sincos,             \
                              mmx_pass_stride &stride) {                                       \
    fft2_pass<OPS, 2, SCALE_TURN>(N, n, data, sincos, stride);                                \
  }                                                                                            \
  void mmx_fft2_pass_late_2ch(int N, int n, int16_t *data, const int16_t *sincos,             \
                              mmx_pass_stride &stride) {                                       \
    fft2_pass<OPS, 2, SCALE_LATE>(N, n, data, sincos, stride);                                \
  }                                                                                            \
  void mmx_fft2_last_pass_1ch(int N, int n, int16_t *data, const int16_t *sincos) {           \
    fft2_last<OPS, 4>(N, n, data, sincos);                                                     \
  }                                                                                            \
  void mmx_fft2_last_pass_2ch(int N, int n, int16_t *data, const int16_t *sincos) {           \
    fft2_last<OPS, 2>(N, n, data, sincos);                                                     \
  }                                                                                            \
  void mmx_ifft_1ch(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,   \
                    const int16_t *sincos, int16_t *work) {                                    \
    ifft<OPS, 2>(N, n, att_n, input, permute, sincos, work);                                   \
  }                                                                                            \
  void mmx_ifft_2ch(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,   \
                    const int16_t *sincos, int16_t *work) {                                    \
    ifft<OPS, 1>(N, n, att_n, input, permute, sincos, work);                                   \
  }

}  // namespace ombrix
