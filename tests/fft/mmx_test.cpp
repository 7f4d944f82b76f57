// 16-bit MMX kernels of the second FFT and of the backward first FFT: the
// portable form and the entry points on every vector unit of this processor
// bit for bit against a scalar reference of the saturating arithmetic,
// hand-made saturation cases, and refused sizes. Their transforms against a
// double-precision DFT are checked in implementations_test.cpp.
#include <cstring>
#include <string>

#include "fft_runs.h"

namespace ombrix {
namespace {

using namespace fft_testing;

// The forms the kernels are checked in: the portable form (-1), then the
// entry points on each vector unit of this processor.
std::vector<int> kernel_forms() {
  std::vector<int> forms = {-1};
  for (int u : vector_units_here()) forms.push_back(u);
  return forms;
}
std::string form_name(int form) {
  return form < 0 ? "portable form" : std::string("on ") + vector_unit_name(form);
}

// Sums saturate instead of wrapping, negation of -32768 gives 32767, and a
// rotation by twiddle entry 0 (32767) takes 1 from a positive value.
TEST(MmxFft2, SaturationAndRounding) {
  for (int form : kernel_forms()) {
    const bool port = form < 0;
    const on_vector_unit on(port ? VECTOR_PORTABLE : form);
    SCOPED_TRACE(form_name(form));
    fft2_setup s(5, 1, 3, 0);
    const fft2_kernels k = fft2_set(1, port);
    std::vector<int16_t> out(2 * s.N);
    // Block point 0 (slot 0): weak 30000 + strong 30000 saturates to 32767.
    s.value(0, 0, 0, 0) = 30000;
    s.value(0, 1, 0, 0) = 30000;
    k.input(s.N, s.n, s.timf2.data(), s.mask, s.pos, s.permute.data(), out.data());
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(out[2 * j], 32767) << j;
      EXPECT_EQ(out[2 * j + 1], 0) << j;
    }
    // Block point N/4 goes to slot 2: x2 = -32768 gives -i x2 = (0, 32767)
    // and -x2 = 32767.
    std::fill(s.timf2.begin(), s.timf2.end(), 0);
    s.value(s.N / 4, 0, 0, 0) = -32768;
    k.input(s.N, s.n, s.timf2.data(), s.mask, s.pos, s.permute.data(), out.data());
    const int16_t want[8] = {-32768, 0, 0, 32767, 32767, 0, 0, -32767};
    for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], want[i]) << i;
    // An early pass on one group: only b = (1000, -1000) at k = 0, rotated
    // by entry 0: (999, -1000) at a's place.
    std::fill(out.begin(), out.end(), 0);
    out[2 * 4] = 1000;
    out[2 * 4 + 1] = -1000;
    mmx_pass_stride stride{s.N / 16, 32, 8};
    k.early(s.N, s.n, out.data(), s.sincos.data(), stride);
    EXPECT_EQ(out[0], 999);
    EXPECT_EQ(out[1], -1000);
    EXPECT_EQ(stride.twiddle_step, s.N / 64);
    EXPECT_EQ(stride.group, 128);
    EXPECT_EQ(stride.span, 32);
    // a = b = c = d = 30000: A + C leaves the 16-bit range and stays 32767.
    for (int j = 0; j < 4; j++) out[2 * 4 * j] = 30000;
    stride = {s.N / 16, 32, 8};
    k.early(s.N, s.n, out.data(), s.sincos.data(), stride);
    EXPECT_EQ(out[0], 32767);
  }
}

// ---------------------------------------------------------------- scalar reference
// The 16-bit arithmetic of the kernels written out one complex value at a
// time: saturating sums, the saturating negation of the rotations by -i and
// +i, rotations by {c, s, -s, c} formed exactly and shifted, halving by an
// arithmetic shift.
namespace scalar {
struct c16 {
  int16_t re, im;
};
int16_t sat(int32_t x) { return static_cast<int16_t>(std::clamp(x, -32768, 32767)); }
int16_t neg(int16_t v) { return sat(-int32_t(v)); }
c16 add(c16 a, c16 b) { return {sat(a.re + b.re), sat(a.im + b.im)}; }
c16 sub(c16 a, c16 b) { return {sat(a.re - b.re), sat(a.im - b.im)}; }
c16 half(c16 a) { return {static_cast<int16_t>(a.re >> 1), static_cast<int16_t>(a.im >> 1)}; }
c16 shift(c16 a, int k) { return {static_cast<int16_t>(a.re >> k), static_cast<int16_t>(a.im >> k)}; }
c16 minus_i(c16 a) { return {a.im, neg(a.re)}; }
c16 plus_i(c16 a) { return {neg(a.im), a.re}; }
c16 conj(c16 a) { return {a.re, neg(a.im)}; }
c16 neg_re(c16 a) { return {neg(a.re), a.im}; }
c16 rot(c16 z, const int16_t *e, int k) {
  return {sat((z.re * e[0] + z.im * e[1]) >> k), sat((z.re * e[2] + z.im * e[3]) >> k)};
}
// Complex value v of point p, V values per point.
c16 get(const int16_t *d, int V, int p, int v) { return {d[2 * (V * p + v)], d[2 * (V * p + v) + 1]}; }
void put(int16_t *d, int V, int p, int v, c16 z) {
  d[2 * (V * p + v)] = z.re;
  d[2 * (V * p + v) + 1] = z.im;
}

// The second FFT's input stage: gather, weak + strong, window, then the
// forward four-point DFT of the conjugated points.
void fft2_input(const fft2_setup &s, bool windowed, std::vector<int16_t> &out) {
  const int C = s.channels;
  out.assign(2 * C * s.N, 0);
  for (int i = 0; i < s.N; i += 4) {
    for (int c = 0; c < C; c++) {
      c16 x[4];
      for (int j = 0; j < 4; j++) {
        const int k = i + j;
        const int at = ((s.permute[k] + 2 * s.pos) & (2 * s.mask)) / 2;
        const c16 weak = {s.timf2[at + 2 * c], s.timf2[at + 2 * c + 1]};
        const c16 strong = {s.timf2[at + 2 * C + 2 * c], s.timf2[at + 2 * C + 2 * c + 1]};
        x[j] = add(weak, strong);
        if (windowed) {
          const int sh = C == 1 ? 15 : 14;
          x[j] = {sat((x[j].re * s.window[k]) >> sh), sat((x[j].im * s.window[k]) >> sh)};
        }
      }
      const c16 s01 = add(x[0], x[1]), d01 = sub(x[0], x[1]);
      const c16 s23 = add(x[2], x[3]), d23 = sub(x[2], x[3]);
      put(out.data(), C, i, c, conj(add(s01, s23)));
      put(out.data(), C, i + 1, c, conj(add(d01, plus_i(d23))));
      put(out.data(), C, i + 2, c, conj(sub(s01, s23)));
      put(out.data(), C, i + 3, c, conj(add(d01, minus_i(d23))));
    }
  }
}

enum scaling { EARLY, TURN, LATE };
// A radix-4 pass of the second FFT with span s points and twiddle step `step`.
void fft2_radix4(int16_t *d, int N, int C, int s, int step, const int16_t *tw, scaling sc,
                 bool negate_re) {
  const int sh1 = sc == LATE ? 16 : 15, sh2 = sc == EARLY ? 15 : 16;
  for (int g = 0; g < N; g += 4 * s) {
    for (int k = 0; k < s; k++) {
      const int16_t *w1 = tw + 4 * (k * step), *w2 = tw + 4 * (2 * k * step);
      for (int c = 0; c < C; c++) {
        c16 a = get(d, C, g + k, c), b = get(d, C, g + k + s, c);
        c16 cc = get(d, C, g + k + 2 * s, c), dd = get(d, C, g + k + 3 * s, c);
        if (sc == LATE) {
          a = half(a);
          cc = half(cc);
        }
        const c16 P = rot(b, w2, sh1), Q = rot(dd, w2, sh1);
        c16 A = add(a, P), B = sub(a, P);
        const c16 C0 = add(cc, Q), D0 = sub(cc, Q);
        const c16 Cr = rot(C0, w1, sh2), Dr = rot(D0, w1, sh2);
        if (sc != EARLY) {
          A = half(A);
          B = half(B);
        }
        const c16 mD = minus_i(Dr);
        c16 r[4] = {add(A, Cr), add(B, mD), sub(A, Cr), sub(B, mD)};
        for (int j = 0; j < 4; j++) put(d, C, g + k + j * s, c, negate_re ? neg_re(r[j]) : r[j]);
      }
    }
  }
}
void fft2_pass(int16_t *d, int N, int C, const int16_t *tw, mmx_pass_stride &st, scaling sc) {
  fft2_radix4(d, N, C, st.span / (2 * C), st.twiddle_step, tw, sc, false);
  st.twiddle_step /= 4;
  st.group *= 4;
  st.span *= 4;
}
void fft2_last(int16_t *d, int N, int n, int C, const int16_t *tw) {
  if (n % 2 == 0) {
    fft2_radix4(d, N, C, N / 4, 1, tw, LATE, true);
    return;
  }
  for (int k = 0; k < N / 2; k++)
    for (int c = 0; c < C; c++) {
      const c16 P = rot(get(d, C, k + N / 2, c), tw + 4 * k, 16);
      const c16 h = half(get(d, C, k, c));
      put(d, C, k, c, neg_re(add(h, P)));
      put(d, C, k + N / 2, c, neg_re(sub(h, P)));
    }
}

// The backward transform: first pass from the bit-reversed input, the
// schedule of plain, halving and quartering radix-4 passes, and for n odd the
// radix-2 butterfly of the old x[j] with t = x[j + N/2] w(j).
void ifft(const ifft_setup &su, int A, std::vector<int16_t> &work) {
  const int N = su.N, n = su.n, V = 2 * su.channels;
  const int16_t *in = su.input.data(), *tw = su.sincos.data();
  work.assign(su.input.size(), 0);
  int16_t *x = work.data();
  for (int i = 0; i < N; i += 4) {
    for (int v = 0; v < V; v++) {
      const c16 a = get(in, V, su.permute[i], v), b = get(in, V, su.permute[i + 1], v);
      const c16 c = get(in, V, su.permute[i + 2], v), d = get(in, V, su.permute[i + 3], v);
      put(x, V, i, v, add(add(a, b), add(c, d)));
      put(x, V, i + 1, v, add(sub(a, b), minus_i(sub(c, d))));
      put(x, V, i + 2, v, sub(add(a, b), add(c, d)));
      put(x, V, i + 3, v, add(sub(a, b), plus_i(sub(c, d))));
    }
  }
  const int E = n - 2 - A - (A % 2);
  std::vector<int> shifts;  // output shift of each radix-4 pass
  for (int p = 0; p < E / 2 - 1; p++) shifts.push_back(0);
  if (A % 2) shifts.push_back(1);
  for (int p = 0; p < A / 2; p++) shifts.push_back(2);
  shifts.push_back(0);
  int s = 4;
  for (int out_shift : shifts) {
    const int c = N / (4 * s);
    for (int g = 0; g < N; g += 4 * s)
      for (int k = 0; k < s; k++)
        for (int v = 0; v < V; v++) {
          const int16_t *wd = tw + 4 * (k * c), *w2d = tw + 4 * (2 * k * c);
          const c16 u = rot(get(x, V, g + k + s, v), w2d, 15);
          const c16 vv = rot(get(x, V, g + k + 3 * s, v), w2d, 15);
          const c16 x0 = get(x, V, g + k, v), x2 = get(x, V, g + k + 2 * s, v);
          const c16 a = add(x0, u), b = sub(x0, u), e = add(x2, vv), f = sub(x2, vv);
          const c16 gg = rot(e, wd, 15), h = minus_i(rot(f, wd, 15));
          put(x, V, g + k, v, shift(add(a, gg), out_shift));
          put(x, V, g + k + s, v, shift(add(b, h), out_shift));
          put(x, V, g + k + 2 * s, v, shift(sub(a, gg), out_shift));
          put(x, V, g + k + 3 * s, v, shift(sub(b, h), out_shift));
        }
    s *= 4;
  }
  if (E % 2) {
    for (int j = 0; j < N / 2; j++)
      for (int v = 0; v < V; v++) {
        const c16 old = get(x, V, j, v);
        const c16 t = rot(get(x, V, j + N / 2, v), tw + 4 * j, 15);
        put(x, V, j, v, add(old, t));
        put(x, V, j + N / 2, v, sub(old, t));
      }
  }
}
}  // namespace scalar

// Full-scale data with the extremes (every sum and negation saturates
// somewhere) or moderate data (few saturate).
int16_t sample(std::mt19937 &rng, bool full) {
  std::uniform_int_distribution<int> u(-32768, 32767), small(-3000, 3000), pick(0, 9);
  if (!full) return static_cast<int16_t>(small(rng));
  const int p = pick(rng);
  return static_cast<int16_t>(p == 0 ? -32768 : (p == 1 ? 32767 : u(rng)));
}

// Both forms of every second-FFT kernel give the reference's bits: the input
// stages with and without window, each pass kind at every stride the step
// drives it with, and the last pass of n odd and n even.
TEST(MmxForms, SecondFftBitExactAgainstScalarReference) {
  std::mt19937 rng(41);
  for (int n : {4, 5, 6, 7, 10, 11}) {
    for (int channels : {1, 2}) {
      for (bool full : {true, false}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " channels " << channels
                                        << (full ? " full scale" : " moderate"));
        fft2_setup s(n, channels, 4, 2);
        for (auto &v : s.timf2) v = sample(rng, full);
        for (auto &w : s.window) w = static_cast<int16_t>(std::abs(sample(rng, true) / 2) * 2 + 1);
        std::vector<int16_t> want, got(2 * channels * s.N);
        for (bool windowed : {false, true}) {
          scalar::fft2_input(s, windowed, want);
          for (int form : kernel_forms()) {
            const bool port = form < 0;
            const on_vector_unit on(port ? VECTOR_PORTABLE : form);
            const fft2_kernels k = fft2_set(channels, port);
            if (windowed) {
              k.input_win(s.N, n, s.timf2.data(), s.mask, s.pos, s.permute.data(), s.window.data(), got.data());
            } else {
              k.input(s.N, n, s.timf2.data(), s.mask, s.pos, s.permute.data(), got.data());
            }
            ASSERT_EQ(got, want) << (windowed ? "input with window" : "input") << " " << form_name(form);
          }
        }
        const scalar::scaling kinds[3] = {scalar::EARLY, scalar::TURN, scalar::LATE};
        for (int kind = 0; kind < 3; kind++) {
          const int vpp = 2 * channels;
          mmx_pass_stride st_ref{s.N / 16, 16 * vpp, 4 * vpp};
          for (int b = 2; b < n - 2; b += 2) {
            std::vector<int16_t> data(2 * channels * s.N);
            for (auto &v : data) v = sample(rng, full);
            want = data;
            const mmx_pass_stride before = st_ref;
            scalar::fft2_pass(want.data(), s.N, channels, s.sincos.data(), st_ref, kinds[kind]);
            for (int form : kernel_forms()) {
              const bool port = form < 0;
              const on_vector_unit on(port ? VECTOR_PORTABLE : form);
              const fft2_kernels k = fft2_set(channels, port);
              auto pass = kind == 0 ? k.early : (kind == 1 ? k.turn : k.late);
              mmx_pass_stride st = before;
              got = data;
              pass(s.N, n, got.data(), s.sincos.data(), st);
              ASSERT_EQ(got, want) << "pass kind " << kind << " number " << b << " " << form_name(form);
              ASSERT_EQ(st.twiddle_step, st_ref.twiddle_step);
              ASSERT_EQ(st.group, st_ref.group);
              ASSERT_EQ(st.span, st_ref.span);
            }
          }
        }
        std::vector<int16_t> data(2 * channels * s.N);
        for (auto &v : data) v = sample(rng, full);
        want = data;
        scalar::fft2_last(want.data(), s.N, n, channels, s.sincos.data());
        for (int form : kernel_forms()) {
          const bool port = form < 0;
          const on_vector_unit on(port ? VECTOR_PORTABLE : form);
          got = data;
          fft2_set(channels, port).last(s.N, n, got.data(), s.sincos.data());
          ASSERT_EQ(got, want) << "last pass " << form_name(form);
        }
      }
    }
  }
}

// Both forms of the backward transform give the reference's bits for every
// attenuation the schedule admits, n even and odd (radix-2 final pass).
TEST(MmxForms, BackwardBitExactAgainstScalarReference) {
  std::mt19937 rng(43);
  for (int n : {6, 7, 9, 12, 16}) {
    for (int channels : {1, 2}) {
      for (bool full : {true, false}) {
        ifft_setup s(n, channels);
        for (auto &v : s.input) v = sample(rng, full);
        for (int A = 2; A + (A & 1) <= n - 4; A++) {
          SCOPED_TRACE(testing::Message() << "n " << n << " channels " << channels << " A " << A
                                          << (full ? " full scale" : " moderate"));
          std::vector<int16_t> want;
          scalar::ifft(s, A, want);
          for (int form : kernel_forms()) {
            const bool port = form < 0;
            const on_vector_unit on(port ? VECTOR_PORTABLE : form);
            s.run(A, port);
            ASSERT_EQ(s.work, want) << form_name(form);
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- refused sizes
TEST(MmxSizes, RefusedWithoutTouchingData) {
  std::vector<int16_t> data(1 << 16, 7), ring(1 << 12, 1), sc(1 << 16, 0);
  std::vector<uint16_t> perm(1 << 15, 0);
  std::vector<int32_t> perm32(1 << 15, 0);
  auto untouched = [&] {
    for (int16_t v : data) if (v != 7) return false;
    return true;
  };
  mmx_pass_stride bad_span{64 / 16, 32, 6}, bad_group{64 / 16, 40, 8}, bad_step{8, 32, 8},
      too_far{1, 1024, 256};
  const refusal rows[] = {
      {"ifft n 5", [&] { mmx_ifft_1ch(32, 5, 2, ring.data(), perm.data(), sc.data(), data.data()); }, 939},
      {"ifft n 17", [&] { mmx_ifft_2ch(1 << 17, 17, 2, ring.data(), perm.data(), sc.data(), data.data()); }, 939},
      {"ifft N/n", [&] { mmx_ifft_1ch(128, 8, 2, ring.data(), perm.data(), sc.data(), data.data()); }, 939},
      {"ifft att 1", [&] { mmx_ifft_1ch(256, 8, 1, ring.data(), perm.data(), sc.data(), data.data()); }, 940},
      {"ifft att 5 n 8", [&] { mmx_ifft_2ch(256, 8, 5, ring.data(), perm.data(), sc.data(), data.data()); }, 940},
      {"ifft att 6 n 8", [&] { mmx_ifft_1ch(256, 8, 6, ring.data(), perm.data(), sc.data(), data.data()); }, 940},
      {"input n 3", [&] { mmx_fft2_input_1ch(8, 3, ring.data(), 4095, 0, perm32.data(), data.data()); }, 939},
      {"input mask", [&] { mmx_fft2_input_1ch(64, 6, ring.data(), 4094, 0, perm32.data(), data.data()); }, 941},
      {"input small ring", [&] { mmx_fft2_input_2ch(64, 6, ring.data(), 3, 0, perm32.data(), data.data()); }, 941},
      {"input block pos", [&] { mmx_fft2_input_win_2ch(64, 6, ring.data(), 4095, 4, perm32.data(), sc.data(), data.data()); }, 941},
      {"pass span", [&] { mmx_fft2_pass_early_1ch(64, 6, data.data(), sc.data(), bad_span); }, 939},
      {"pass group", [&] { mmx_fft2_pass_turn_1ch(64, 6, data.data(), sc.data(), bad_group); }, 939},
      {"pass step", [&] { mmx_fft2_pass_late_2ch(64, 6, data.data(), sc.data(), bad_step); }, 939},
      {"pass beyond transform", [&] { mmx_fft2_pass_late_1ch(64, 6, data.data(), sc.data(), too_far); }, 939},
      {"last N/n", [&] { mmx_fft2_last_pass_2ch(64, 5, data.data(), sc.data()); }, 939},
  };
  expect_refused(rows, untouched);
  // The smallest backward schedule: n 6 with A 2.
  EXPECT_EQ(error_of([&] { mmx_ifft_1ch(64, 6, 2, ring.data(), perm.data(), sc.data(), data.data()); }), 0);
}

}  // namespace
}  // namespace ombrix
