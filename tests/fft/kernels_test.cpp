// Portable, x87 and SSE kernels against a double-precision DFT, at the sizes
// the stages use, forward and backward, with one and two RF channels.
#include <cstring>

#include "fft_testing.h"

namespace ombrix {
namespace {

using namespace fft_testing;

struct float_tables {
  std::vector<float> sincos;
  std::vector<uint16_t> permute;
  float_tables(int type, int n) {
    const int N = 1 << n;
    sincos.resize(std::max(2, sincos_table_size(type, N)));
    permute.resize(permute_table_size(type, N));
    init_fft_tables(type, n, N, sincos.data(), static_cast<int>(sincos.size()), permute.data(),
                    static_cast<int>(permute.size()));
  }
};

// Interleaves channels of complex points into floats {re1, im1, re2, im2, ...}.
template <class T>
std::vector<T> interleave(const std::vector<std::vector<cd>> &ch) {
  const size_t N = ch[0].size(), C = ch.size();
  std::vector<T> out(2 * C * N);
  for (size_t p = 0; p < N; p++)
    for (size_t c = 0; c < C; c++) {
      out[2 * (C * p + c)] = static_cast<T>(ch[c][p].real());
      out[2 * (C * p + c) + 1] = static_cast<T>(ch[c][p].imag());
    }
  return out;
}
template <class T>
std::vector<cd> channel(const T *data, int N, int C, int c) {
  std::vector<cd> out(N);
  for (int p = 0; p < N; p++) out[p] = cd(data[2 * (C * p + c)], data[2 * (C * p + c) + 1]);
  return out;
}

std::vector<cd> integer_signal(std::vector<cd> x) {
  for (auto &v : x) v = cd(std::round(v.real()), std::round(v.imag()));
  return x;
}

// ---------------------------------------------------------------- complete transforms
TEST(CompleteTransforms, AgainstNaiveDft) {
  std::mt19937 rng(11);
  for (int n : {0, 1, 2, 3, 7, 10, 13, 16}) {
    const int N = 1 << n;
    float_tables t(0, n);
    std::vector<double> scd(std::max(2, N));
    make_sincos_table_d(0, N, scd.data(), static_cast<int>(scd.size()));
    const int tone = N / 3;
    for (int kind = 0; kind < 2; kind++) {
      SCOPED_TRACE(testing::Message() << "N " << N << (kind ? " tone" : " random"));
      const std::vector<cd> x = kind ? tone_signal(N, tone, 1.0) : random_signal(N, 1.0, rng);
      const std::vector<cd> y = random_signal(N, 2.0, rng);
      const std::vector<int> bins = bins_to_check(N, tone, rng);
      const std::vector<cd> fwd = naive_dft(x, -1, bins);
      const std::vector<cd> inv = naive_dft(x, +1, bins);
      const double tol = float_fft_tolerance(n, spectrum_rms(x));

      std::vector<float> d = interleave<float>({x});
      dif_fft_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
      EXPECT_LE(max_error(channel(d.data(), N, 1, 0), fwd, bins), tol) << "dif_fft_neg";

      d = interleave<float>({x});
      dif_fft_pos(N, n, d.data(), t.sincos.data(), t.permute.data());
      EXPECT_LE(max_error(channel(d.data(), N, 1, 0), inv, bins), tol) << "dif_fft_pos";

      d = interleave<float>({x, y});
      dif_fft_twin_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
      EXPECT_LE(max_error(channel(d.data(), N, 2, 0), fwd, bins), tol) << "twin channel 1";
      EXPECT_LE(max_error(channel(d.data(), N, 2, 1), naive_dft(y, -1, bins), bins),
                float_fft_tolerance(n, spectrum_rms(y)))
          << "twin channel 2";

      const double tol_d = double_fft_tolerance(n, spectrum_rms(x));
      std::vector<double> dd = interleave<double>({x});
      dif_fft_neg_d(N, n, dd.data(), scd.data(), t.permute.data());
      EXPECT_LE(max_error(channel(dd.data(), N, 1, 0), fwd, bins), tol_d) << "dif_fft_neg_d";
      dd = interleave<double>({x});
      dif_fft_pos_d(N, n, dd.data(), scd.data(), t.permute.data());
      std::vector<cd> inv_scaled = inv;
      for (auto &v : inv_scaled) v /= N;
      EXPECT_LE(max_error(channel(dd.data(), N, 1, 0), inv_scaled, bins), tol_d / N)
          << "dif_fft_pos_d";
    }
  }
}

TEST(CompleteTransforms, ImpulsesAndInverse) {
  const int n = 6, N = 64;
  float_tables t(0, n);
  std::vector<float> d(2 * N, 0.0f);
  d[0] = 1.0f;
  dif_fft_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
  for (int k = 0; k < N; k++) {
    EXPECT_FLOAT_EQ(d[2 * k], 1.0f);
    EXPECT_NEAR(d[2 * k + 1], 0.0f, 1e-7);
  }
  std::fill(d.begin(), d.end(), 0.0f);
  d[2] = 1.0f;
  dif_fft_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
  for (int k = 0; k < N; k++) {
    EXPECT_NEAR(d[2 * k], std::cos(2 * std::numbers::pi * k / N), 2e-7);
    EXPECT_NEAR(d[2 * k + 1], -std::sin(2 * std::numbers::pi * k / N), 2e-7);
  }
  // dif_fft_pos divided by N inverts dif_fft_neg; the double pair inverts exactly.
  std::mt19937 rng(3);
  const std::vector<cd> x = random_signal(N, 1.0, rng);
  d = interleave<float>({x});
  dif_fft_neg(N, n, d.data(), t.sincos.data(), t.permute.data());
  dif_fft_pos(N, n, d.data(), t.sincos.data(), t.permute.data());
  for (int i = 0; i < 2 * N; i++) EXPECT_NEAR(d[i] / N, i % 2 ? x[i / 2].imag() : x[i / 2].real(), 1e-6);
  std::vector<double> scd(N);
  make_sincos_table_d(0, N, scd.data(), N);
  std::vector<double> dd = interleave<double>({x});
  dif_fft_neg_d(N, n, dd.data(), scd.data(), t.permute.data());
  dif_fft_pos_d(N, n, dd.data(), scd.data(), t.permute.data());
  for (int i = 0; i < 2 * N; i++) EXPECT_NEAR(dd[i], i % 2 ? x[i / 2].imag() : x[i / 2].real(), 1e-14);
  // N = 1 changes nothing.
  float one[2] = {0.25f, -3.0f};
  uint16_t p0 = 0;
  dif_fft_neg(1, 0, one, t.sincos.data(), &p0);
  dif_fft_pos(1, 0, one, t.sincos.data(), &p0);
  EXPECT_EQ(one[0], 0.25f);
  EXPECT_EQ(one[1], -3.0f);
}

TEST(SwapComplexHalves, TwiceRestoresEveryBit) {
  const int N = 16;
  std::vector<uint32_t> bits(2 * N);
  for (int i = 0; i < 2 * N; i++) bits[i] = 0x7FA00000u + i * 977;  // includes NaN patterns
  std::vector<float> d(2 * N);
  std::memcpy(d.data(), bits.data(), 8 * N);
  swap_complex_halves(N, d.data());
  uint32_t first;
  std::memcpy(&first, d.data(), 4);
  EXPECT_EQ(first, bits[N]);
  swap_complex_halves(N, d.data());
  EXPECT_EQ(std::memcmp(d.data(), bits.data(), 8 * N), 0);
}

// ---------------------------------------------------------------- real split radix
TEST(RealSplitRadix, AgainstNaiveDft) {
  std::mt19937 rng(5);
  for (int n : {1, 2, 3, 6, 10, 15}) {
    const int count = 2 << n;
    const int N = count / 2;
    float_tables t(2, n);
    for (int kind = 0; kind < 2; kind++) {
      SCOPED_TRACE(testing::Message() << "count " << count << (kind ? " tone" : " random"));
      std::vector<cd> x(count);
      std::uniform_real_distribution<double> u(-1, 1);
      for (int m = 0; m < count; m++) {
        x[m] = kind ? cd(std::cos(2 * std::numbers::pi * (count / 5) * m / count + 0.4), 0)
                    : cd(u(rng), 0);
      }
      std::vector<float> d(count);
      for (int m = 0; m < count; m++) d[t.permute[m]] = static_cast<float>(x[m].real());
      real_split_radix_fft(d.data(), count, n, t.sincos.data());
      std::vector<int> bins = bins_to_check(count, count / 5, rng);
      const std::vector<cd> X = naive_dft(x, -1, bins);
      const double tol = float_fft_tolerance(n + 1, spectrum_rms(x));
      for (int k : bins) {
        if (k == 0 || k == N) {
          EXPECT_NEAR(d[k], X[k].real(), tol) << k;
          EXPECT_NEAR(X[k].imag(), 0.0, 1e-9);
        } else if (k < N) {
          EXPECT_NEAR(d[k], X[k].real(), tol) << k;
          EXPECT_NEAR(d[count - k], X[k].imag(), tol) << k;
        }
      }
    }
  }
  // An impulse at time 0 gives real parts 1 and imaginary parts 0.
  float_tables t(2, 2);
  float v[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  real_split_radix_fft(v, 8, 2, t.sincos.data());
  for (int k = 0; k < 8; k++) EXPECT_NEAR(v[k], k <= 4 ? 1.0f : 0.0f, 1e-7) << k;
}

// ---------------------------------------------------------------- first FFT
// The caller's first and last stages of the first FFT are reproduced here so
// that each implementation's kernels can be checked end to end: position p of
// every channel must hold conj(X[(p + N/2) mod N]), X the forward DFT of the
// windowed block.
struct first_fft_run {
  int n, N;
  int window_power;
  std::vector<float> window;   // in the implementation's layout
  std::vector<double> weight;  // window value of each sample
  float_tables tables;

  first_fft_run(int impl, int n_, int P) : n(n_), N(1 << n_), window_power(P),
        tables(0, n_) {
    const fft_implementation &f = fft_implementations[impl];
    tables = float_tables(f.permute_type, n);
    make_sincos_table(1, N, tables.sincos.data(), static_cast<int>(tables.sincos.size()));
    weight.assign(N, 1.0);
    if (P > 0) {
      window.resize(N);
      make_window(f.window_type, N, P, window.data(), N);
      for (int t = 0; t < N; t++) {
        weight[t] = f.window_type == 1 ? (t < N / 2 ? window[2 * t] : window[2 * (t - N / 2) + 1])
                                       : window[t];
      }
    }
  }

  // Radix-2 DIF: the windowed, conjugated sum and difference with twiddle
  // cos + i sin into `work` (C interleaved channels, channel c).
  void radix2_first(const std::vector<cd> &x, float *work, int C, int c) const {
    for (int i = 0; i < N / 2; i++) {
      const float w0 = window_power ? window[2 * i] : 1.0f;
      const float w1 = window_power ? window[2 * i + 1] : 1.0f;
      const float ar = w0 * float(x[i].real()), ai = w0 * float(x[i].imag());
      const float br = w1 * float(x[i + N / 2].real()), bi = w1 * float(x[i + N / 2].imag());
      const float sn = tables.sincos[2 * i], cs = tables.sincos[2 * i + 1];
      const float dr = ar - br, di = -(ai - bi);
      work[2 * (C * i + c)] = ar + br;
      work[2 * (C * i + c) + 1] = -(ai + bi);
      work[2 * (C * (i + N / 2) + c)] = dr * cs - di * sn;
      work[2 * (C * (i + N / 2) + c) + 1] = dr * sn + di * cs;
    }
  }
  void radix2_last(const float *work, int C, int c, std::vector<cd> &bins) const {
    bins.assign(N, cd());
    for (int i = 0; i < N; i += 2) {
      const cd e0(work[2 * (C * i + c)], work[2 * (C * i + c) + 1]);
      const cd e1(work[2 * (C * (i + 1) + c)], work[2 * (C * (i + 1) + c) + 1]);
      bins[tables.permute[i]] = e0 + e1;
      bins[tables.permute[i + 1]] = e0 - e1;
    }
  }
  // Radix-4 DIT first stage from the bit-reversed, windowed samples.
  void radix4_first(const std::vector<cd> &x, float *slot, int C, int c) const {
    const cd minus_i(0, -1);
    for (int i = 0; i < N; i += 4) {
      std::complex<float> v[4];
      for (int j = 0; j < 4; j++) {
        const int r = tables.permute[i + j];
        const float w = window_power ? window[r] : 1.0f;
        v[j] = std::complex<float>(w * float(x[r].real()), w * float(x[r].imag()));
      }
      const std::complex<float> out[4] = {
          v[0] + v[1] + v[2] + v[3], (v[0] - v[1]) + std::complex<float>(minus_i) * (v[2] - v[3]),
          (v[0] + v[1]) - (v[2] + v[3]), (v[0] - v[1]) - std::complex<float>(minus_i) * (v[2] - v[3])};
      for (int j = 0; j < 4; j++) {
        slot[2 * (C * (i + j) + c)] = out[j].real();
        slot[2 * (C * (i + j) + c) + 1] = out[j].imag();
      }
    }
  }

  // Runs implementation impl (6 to 10) on the channels; returns the bins.
  std::vector<std::vector<cd>> run(int impl, const std::vector<std::vector<cd>> &x) const {
    const int C = static_cast<int>(x.size());
    std::vector<std::vector<cd>> out(C);
    const float *sc = tables.sincos.data();
    if (impl == 9 || impl == 10) {
      std::vector<float> d(4 * N);
      for (int c = 0; c < 2; c++) {
        if (impl == 9) radix2_first(x[c], d.data(), 2, c);
        else radix4_first(x[c], d.data(), 2, c);
      }
      if (impl == 9) {
        twin_radix2_dif_passes_asm(N, n, d.data(), sc);
        for (int c = 0; c < 2; c++) radix2_last(d.data(), 2, c, out[c]);
      } else {
        twin_radix4_dit_passes(N, n, d.data(), sc);
        for (int c = 0; c < 2; c++) out[c] = channel(d.data(), N, 2, c);
      }
      return out;
    }
    for (int c = 0; c < C; c++) {
      std::vector<float> d(2 * N);
      if (impl == 6) {
        radix4_first(x[c], d.data(), 1, 0);
        radix4_dit_passes(N, n, d.data(), sc);
        out[c] = channel(d.data(), N, 1, 0);
      } else {
        radix2_first(x[c], d.data(), 1, 0);
        if (impl == 7) radix2_dif_passes(N, n, d.data(), sc);
        else radix2_dif_passes_asm(N, n, d.data(), sc);
        radix2_last(d.data(), 1, 0, out[c]);
      }
    }
    return out;
  }

  // What position p of channel x must hold, for the positions of `bins`.
  std::vector<cd> expected(const std::vector<cd> &x, const std::vector<int> &positions) const {
    std::vector<cd> xw(N);
    for (int t = 0; t < N; t++) xw[t] = x[t] * weight[t];
    std::vector<int> freqs;
    for (int p : positions) freqs.push_back((p + N / 2) % N);
    const std::vector<cd> X = naive_dft(xw, -1, freqs);
    std::vector<cd> want(N);
    for (int p : positions) want[p] = std::conj(X[(p + N / 2) % N]);
    return want;
  }
  double tolerance(const std::vector<cd> &x) const {
    std::vector<cd> xw(N);
    for (int t = 0; t < N; t++) xw[t] = x[t] * weight[t];
    return float_fft_tolerance(n, spectrum_rms(xw));
  }
};

// The SSE implementation 11 on a timf1 ring of 16- or 32-bit words holding the
// two channels; the block starts 37 frames before the end of the ring.
std::vector<std::vector<cd>> run_sse(const first_fft_run &r, const std::vector<std::vector<cd>> &x,
                                     bool words32, bool portable_form) {
  const int N = r.N, frames = 2 * N, start_frame = frames - 37;
  std::vector<int16_t> ring16(4 * frames, 0x5A5A);
  std::vector<int32_t> ring32(4 * frames, 0x5A5A5A5A);
  for (int t = 0; t < N; t++) {
    const int f = (start_frame + t) % frames;
    const double v[4] = {x[0][t].real(), x[0][t].imag(), x[1][t].real(), x[1][t].imag()};
    for (int c = 0; c < 4; c++) {
      ring16[4 * f + c] = static_cast<int16_t>(v[c]);
      ring32[4 * f + c] = static_cast<int32_t>(v[c]) * (words32 ? 4096 : 1);
    }
  }
  std::vector<float> slot(4 * N);
  const int mask = 4 * frames - 1, start = 4 * start_frame;
  const uint16_t *perm = r.tables.permute.data();
  const float *w = r.window_power ? r.window.data() : nullptr;
  if (portable_form) {
    if (words32) {
      if (w) portable::sse_fft1_input_win_32(N, r.n, ring32.data(), mask, start, perm, w, slot.data());
      else portable::sse_fft1_input_32(N, r.n, ring32.data(), mask, start, perm, slot.data());
    } else {
      if (w) portable::sse_fft1_input_win_16(N, r.n, ring16.data(), mask, start, perm, w, slot.data());
      else portable::sse_fft1_input_16(N, r.n, ring16.data(), mask, start, perm, slot.data());
    }
    portable::sse_twin_radix4_passes(N, r.n, slot.data(), r.tables.sincos.data());
  } else {
    if (words32) {
      if (w) sse_fft1_input_win_32(N, r.n, ring32.data(), mask, start, perm, w, slot.data());
      else sse_fft1_input_32(N, r.n, ring32.data(), mask, start, perm, slot.data());
    } else {
      if (w) sse_fft1_input_win_16(N, r.n, ring16.data(), mask, start, perm, w, slot.data());
      else sse_fft1_input_16(N, r.n, ring16.data(), mask, start, perm, slot.data());
    }
    sse_twin_radix4_passes(N, r.n, slot.data(), r.tables.sincos.data());
  }
  std::vector<std::vector<cd>> out(2);
  const double scale = words32 ? 1.0 / 4096 : 1.0;
  for (int c = 0; c < 2; c++) {
    out[c] = channel(slot.data(), N, 2, c);
    for (auto &v : out[c]) v *= scale;
  }
  return out;
}

TEST(FirstFft, EveryImplementationAgainstNaiveDft) {
  std::mt19937 rng(7);
  for (int n : {7, 8, 11, 14, 16}) {
    const int N = 1 << n;
    for (int kind = 0; kind < 2; kind++) {
      const int tone = N / 8 + 3;
      std::vector<std::vector<cd>> x = {
          integer_signal(kind ? tone_signal(N, tone, 20000.0) : random_signal(N, 20000.0, rng)),
          integer_signal(random_signal(N, 9000.0, rng))};
      const std::vector<int> positions = bins_to_check(N, (tone + N / 2) % N, rng);
      for (int P : {0, 2}) {
        for (int impl : {7, 8, 6, 9, 10, 11}) {
          SCOPED_TRACE(testing::Message() << "impl " << impl << " N " << N << " P " << P
                                          << (kind ? " tone" : " random"));
          const first_fft_run r(impl, n, P);
          const bool twin_only = impl >= 9;
          for (int channels = twin_only ? 2 : 1; channels <= 2; channels++) {
            std::vector<std::vector<cd>> in(x.begin(), x.begin() + channels);
            std::vector<std::vector<std::vector<cd>>> results;
            if (impl == 11) {
              results.push_back(run_sse(r, in, false, false));
              results.push_back(run_sse(r, in, true, false));
            } else {
              results.push_back(r.run(impl, in));
            }
            for (const auto &got : results) {
              for (int c = 0; c < channels; c++) {
                EXPECT_LE(max_error(got[c], r.expected(in[c], positions), positions),
                          r.tolerance(in[c]))
                    << "channel " << c;
              }
            }
          }
        }
      }
    }
  }
}

TEST(FirstFft, ConstantInputEndsAtTheMiddle) {
  const int n = 9, N = 1 << n;
  const double c = 3.0;
  std::vector<std::vector<cd>> x(2, std::vector<cd>(N, cd(c, 0)));
  for (int impl : {7, 8, 6, 9, 10}) {
    const first_fft_run r(impl, n, 0);
    const auto got = r.run(impl, impl >= 9 ? x : std::vector<std::vector<cd>>{x[0]});
    for (int p = 0; p < N; p++) {
      const cd want = p == N / 2 ? cd(N * c, 0) : cd(0, 0);
      ASSERT_LT(std::abs(got[0][p] - want), 1e-3) << impl << " " << p;
    }
  }
}

// The x87 passes equal the portable passes to float rounding; the twin kernel
// equals two single-channel runs.
TEST(X87Kernels, EqualPortablePasses) {
  std::mt19937 rng(9);
  for (int n : {3, 4, 9, 12, 16}) {
    const int N = 1 << n;
    std::vector<float> sc(N);
    make_sincos_table(1, N, sc.data(), N);
    const std::vector<cd> a = random_signal(N, 1000.0, rng), b = random_signal(N, 1000.0, rng);
    std::vector<float> ref_a = interleave<float>({a}), ref_b = interleave<float>({b});
    radix2_dif_passes(N, n, ref_a.data(), sc.data());
    radix2_dif_passes(N, n, ref_b.data(), sc.data());
    std::vector<float> one = interleave<float>({a});
    radix2_dif_passes_asm(N, n, one.data(), sc.data());
    std::vector<float> twin = interleave<float>({a, b});
    twin_radix2_dif_passes_asm(N, n, twin.data(), sc.data());
    const double tol = float_fft_tolerance(n, std::max(spectrum_rms(a), spectrum_rms(b)));
    for (int p = 0; p < N; p++) {
      for (int k = 0; k < 2; k++) {
        ASSERT_NEAR(one[2 * p + k], ref_a[2 * p + k], tol) << n << " " << p;
        ASSERT_NEAR(twin[4 * p + k], ref_a[2 * p + k], tol) << n << " " << p;
        ASSERT_NEAR(twin[4 * p + 2 + k], ref_b[2 * p + k], tol) << n << " " << p;
      }
    }
  }
  // With n = 3 exactly one pass (span 2) runs.
  const int N = 8;
  std::vector<float> sc(N);
  make_sincos_table(1, N, sc.data(), N);
  std::vector<float> d(16), want(16);
  for (int i = 0; i < 16; i++) d[i] = want[i] = static_cast<float>(i * i % 7 - 3);
  for (int g = 0; g < 8; g += 4) {
    for (int k = 0; k < 2; k++) {
      const cd a(want[2 * (g + k)], want[2 * (g + k) + 1]), b(want[2 * (g + k + 2)], want[2 * (g + k + 2) + 1]);
      const cd tw(sc[2 * (2 * k) + 1], sc[2 * (2 * k)]);  // cos + i sin of entry 2k
      const cd s = a + b, t = (a - b) * tw;
      want[2 * (g + k)] = float(s.real());
      want[2 * (g + k) + 1] = float(s.imag());
      want[2 * (g + k + 2)] = float(t.real());
      want[2 * (g + k + 2) + 1] = float(t.imag());
    }
  }
  radix2_dif_passes_asm(N, 3, d.data(), sc.data());
  for (int i = 0; i < 16; i++) EXPECT_NEAR(d[i], want[i], 1e-6) << i;
}

TEST(SseKernels, NativeEqualsPortableAndEdgeBlocks) {
  std::mt19937 rng(13);
  const int n = 10, N = 1 << n;
  const first_fft_run r(11, n, 3);
  std::vector<std::vector<cd>> x = {integer_signal(random_signal(N, 30000.0, rng)),
                                    integer_signal(random_signal(N, 30000.0, rng))};
  for (bool words32 : {false, true}) {
    const auto native = run_sse(r, x, words32, false);
    const auto port = run_sse(r, x, words32, true);
    for (int c = 0; c < 2; c++)
      for (int p = 0; p < N; p++)
        ASSERT_LE(std::abs(native[c][p] - port[c][p]), r.tolerance(x[c])) << p;
  }
  // A block of zeros gives zeros; frame 0 alone at {1, 0, 1, 0} gives
  // {1, 0, 1, 0} everywhere.
  const first_fft_run plain(11, n, 0);
  std::vector<std::vector<cd>> z(2, std::vector<cd>(N, cd(0, 0)));
  auto got = run_sse(plain, z, false, false);
  for (int p = 0; p < N; p++) ASSERT_EQ(got[0][p] + got[1][p], cd(0, 0));
  z[0][0] = z[1][0] = cd(1, 0);
  got = run_sse(plain, z, false, false);
  for (int c = 0; c < 2; c++)
    for (int p = 0; p < N; p++) ASSERT_LT(std::abs(got[c][p] - cd(1, 0)), 1e-6) << p;
}

// With fft1_size 65536 each slot's frame comes from its own permutation entry:
// an arbitrary permutation gives the four-point combinations of exactly those
// frames.
TEST(SseKernels, InputStageReadsEachEntrysFrame) {
  const int n = 16, N = 1 << n;
  std::mt19937 rng(17);
  std::vector<uint16_t> perm(N);
  for (int i = 0; i < N; i++) perm[i] = static_cast<uint16_t>(i);
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<int16_t> ring(4 * N);
  std::uniform_int_distribution<int> u(-30000, 30000);
  for (auto &v : ring) v = static_cast<int16_t>(u(rng));
  std::vector<float> slot(4 * N);
  sse_fft1_input_16(N, n, ring.data(), 4 * N - 1, 0, perm.data(), slot.data());
  for (int i = 0; i < N; i += 4) {
    for (int c = 0; c < 4; c += 2) {
      cd v[4];
      for (int j = 0; j < 4; j++) v[j] = cd(ring[4 * perm[i + j] + c], ring[4 * perm[i + j] + c + 1]);
      const cd want[4] = {v[0] + v[1] + v[2] + v[3], (v[0] - v[1]) - cd(0, 1) * (v[2] - v[3]),
                          (v[0] + v[1]) - (v[2] + v[3]), (v[0] - v[1]) + cd(0, 1) * (v[2] - v[3])};
      for (int j = 0; j < 4; j++) {
        ASSERT_EQ(slot[4 * (i + j) + c], want[j].real()) << i;
        ASSERT_EQ(slot[4 * (i + j) + c + 1], want[j].imag()) << i;
      }
    }
  }
}

// Kernels refuse sizes they cannot transform and leave the data as it was.
TEST(KernelSizes, RefusedWithoutTouchingData) {
  std::vector<float> d(1 << 18, 1.5f);
  std::vector<float> sc(1 << 17, 0.5f);
  std::vector<uint16_t> perm(1 << 17, 0);
  std::vector<int16_t> ring(1 << 12, 1);
  auto untouched = [&] {
    for (float v : d) if (v != 1.5f) return false;
    return true;
  };
  const refusal rows[] = {
      {"dif N/n mismatch", [&] { dif_fft_neg(8, 2, d.data(), sc.data(), perm.data()); }, 939},
      {"dif over 16-bit table", [&] { dif_fft_pos(1 << 17, 17, d.data(), sc.data(), perm.data()); }, 939},
      {"dif negative n", [&] { dif_fft_twin_neg(1, -1, d.data(), sc.data(), perm.data()); }, 939},
      {"real count 2", [&] { real_split_radix_fft(d.data(), 2, 0, sc.data()); }, 939},
      {"real count/n", [&] { real_split_radix_fft(d.data(), 64, 6, sc.data()); }, 939},
      {"real over 65536", [&] { real_split_radix_fft(d.data(), 1 << 17, 16, sc.data()); }, 939},
      {"radix2 mismatch", [&] { radix2_dif_passes(16, 5, d.data(), sc.data()); }, 939},
      {"asm n 2", [&] { radix2_dif_passes_asm(4, 2, d.data(), sc.data()); }, 939},
      {"twin asm n 1", [&] { twin_radix2_dif_passes_asm(2, 1, d.data(), sc.data()); }, 939},
      {"radix4 n 2", [&] { radix4_dit_passes(4, 2, d.data(), sc.data()); }, 939},
      {"twin radix4 n 2", [&] { twin_radix4_dit_passes(4, 2, d.data(), sc.data()); }, 939},
      {"sse passes n 4", [&] { sse_twin_radix4_passes(16, 4, d.data(), sc.data()); }, 939},
      {"sse passes too large", [&] { sse_twin_radix4_passes(1 << 27, 27, d.data(), sc.data()); }, 939},
      {"sse input n 4", [&] { sse_fft1_input_16(16, 4, ring.data(), 4095, 0, perm.data(), d.data()); }, 939},
      {"sse input over 16-bit table",
       [&] { sse_fft1_input_16(1 << 17, 17, ring.data(), 4095, 0, perm.data(), d.data()); }, 939},
      {"sse ring mask", [&] { sse_fft1_input_16(64, 6, ring.data(), 4094, 0, perm.data(), d.data()); }, 941},
      {"sse block start", [&] { sse_fft1_input_16(64, 6, ring.data(), 4095, 6, perm.data(), d.data()); }, 941},
  };
  expect_refused(rows, untouched);
  // The smallest accepted sizes work.
  EXPECT_EQ(error_of([&] { radix2_dif_passes(4, 2, d.data(), sc.data()); }, untouched), 0);
  EXPECT_EQ(error_of([&] { radix4_dit_passes(8, 3, d.data(), sc.data()); }), 0);
  EXPECT_EQ(error_of([&] { sse_twin_radix4_passes(32, 5, d.data(), sc.data()); }), 0);
}

}  // namespace
}  // namespace ombrix
