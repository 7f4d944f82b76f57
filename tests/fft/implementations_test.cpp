// Every FFT implementation that a version table offers, on every row where it
// stands, run as its stage runs it: against a naive DFT in double precision on
// random data (and on a tone) at every size from the smallest its kernel
// accepts up to the largest its stage uses, and the bin layout that constant
// input fixes (N x c at position N/2 for the first FFT of I/Q input).
#include <string>

#include "fft_runs.h"

namespace ombrix {
namespace {

using namespace fft_testing;

struct case_ctx {
  int impl;
  int channels;  // RF channels of the row
  int n;
  std::mt19937 &rng;
};
using runner = void (*)(const case_ctx &);

// ---------------------------------------------------------------- first FFT, real input
// Implementation 2: real_split_radix_fft of the 2N windowed real samples of
// each RF channel, given in bit-reversed order. Slot 0 holds X[0], slot N
// X[N], slots k and 2N - k Re X[k] and Im X[k]: bins from 0 Hz upwards.
void run_real(const case_ctx &c) {
  const int n = c.n, N = 1 << n, count = 2 * N;
  float_tables t(2, n);
  for (int P : {0, 2}) {
    std::vector<float> window(N + 1, 1.0f);
    make_window(2, N, P, window.data(), N + 1);
    for (int kind = 0; kind < 3; kind++) {  // random, tone, constant
      if (kind == 2 && P != 0) continue;
      for (int ch = 0; ch < c.channels; ch++) {
        SCOPED_TRACE(testing::Message() << "P " << P << " kind " << kind << " channel " << ch);
        std::uniform_real_distribution<double> u(-1, 1);
        std::vector<cd> x(count);
        for (int m = 0; m < count; m++) {
          const double w = window[m < N ? m : count - 1 - m];
          const double v = kind == 0 ? u(c.rng)
                           : kind == 1 ? std::cos(2 * std::numbers::pi * (count / 5) * m / count + 0.4)
                                       : 0.75;
          x[m] = cd(static_cast<float>(w * v), 0);
        }
        std::vector<float> d(count);
        for (int m = 0; m < count; m++) d[t.permute[m]] = static_cast<float>(x[m].real());
        real_split_radix_fft(d.data(), count, n, t.sincos.data());
        const std::vector<int> bins = bins_to_check(count, count / 5, c.rng);
        const std::vector<cd> X = naive_dft(x, -1, bins);
        const double tol = float_fft_tolerance(n + 1, spectrum_rms(x));
        for (int k : bins) {
          if (k == 0 || k == N) {
            ASSERT_NEAR(d[k], X[k].real(), tol) << k;
          } else if (k < N) {
            ASSERT_NEAR(d[k], X[k].real(), tol) << k;
            ASSERT_NEAR(d[count - k], X[k].imag(), tol) << k;
          }
        }
        if (kind == 2) {
          ASSERT_NEAR(d[0], count * 0.75, tol);
          for (int k = 1; k < count; k++) ASSERT_NEAR(d[k], 0.0, tol) << k;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- first FFT, I/Q input
// Implementations 6 to 11 with the caller's first and last stages: position
// p of every RF channel holds conj(X[(p + N/2) mod N]), X the forward DFT of
// the windowed block. 11 reads 16- and 32-bit timf1 rings.
std::vector<std::vector<std::vector<cd>>> run_iq_once(const first_fft_run &r, int impl,
                                                      const std::vector<std::vector<cd>> &x) {
  if (impl == 11) return {run_sse(r, x, false, false), run_sse(r, x, true, false)};
  return {r.run(impl, x)};
}

void run_first_iq(const case_ctx &c) {
  const int n = c.n, N = 1 << n;
  for (int P : {0, 2}) {
    const first_fft_run r(c.impl, n, P);
    for (int kind = 0; kind < 3; kind++) {  // random, tone, constant
      if (kind == 2 && P != 0) continue;
      SCOPED_TRACE(testing::Message() << "P " << P << " kind " << kind);
      const int tone = N / 8 + 3;
      std::vector<std::vector<cd>> x;
      for (int ch = 0; ch < c.channels; ch++) {
        const double amp = ch == 0 ? 20000.0 : 9000.0;
        x.push_back(kind == 0   ? integer_signal(random_signal(N, amp, c.rng))
                    : kind == 1 ? integer_signal(tone_signal(N, tone, amp))
                                : std::vector<cd>(N, cd(3.0, 0)));
      }
      const std::vector<int> positions = bins_to_check(N, (tone + N / 2) % N, c.rng);
      for (const auto &got : run_iq_once(r, c.impl, x)) {
        for (int ch = 0; ch < c.channels; ch++) {
          const double tol = r.tolerance(x[ch]);
          ASSERT_LE(max_error(got[ch], r.expected(x[ch], positions), positions), tol) << "channel " << ch;
          if (kind == 2) {
            for (int p = 0; p < N; p++) {
              const cd want = p == N / 2 ? cd(3.0 * N, 0) : cd(0, 0);
              ASSERT_LE(std::abs(got[ch][p] - want), tol) << "channel " << ch << " position " << p;
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- backward first FFT
// Implementations 12 and 14 (mmx_ifft_1ch, mmx_ifft_2ch): every complex value
// of a point transformed with e^(-2 pi i m k / N) and divided by 2^A, within
// the fixed-point bound, for the attenuations the schedule admits.
void run_backward(const case_ctx &c) {
  const int n = c.n;
  // The smallest, the largest even and the largest odd attenuation.
  const std::vector<int> atts = {2, 3, (n - 4) & ~1, ((n - 5) & 1) ? n - 5 : n - 6};
  for (int A : atts) {
    if (A < 2 || A + (A & 1) > n - 4 || n - A > 9) continue;
    for (int kind = 0; kind < 3; kind++) {  // random, tone, constant
      SCOPED_TRACE(testing::Message() << "A " << A << " kind " << kind);
      ifft_setup s(n, c.channels);
      const double gain_peak = std::ldexp(double(s.N), -A);
      const double amp = kind == 1 ? std::min(8000.0, 16000.0 / gain_peak)
                         : kind == 0 ? std::min(8000.0, 4000.0 / std::sqrt(gain_peak * s.N / (1 << A)))
                                     : std::max(1.0, std::round(8000.0 / gain_peak));
      const int lanes = 2 * c.channels;
      const int tone = s.N / 7 + 2;
      std::uniform_real_distribution<double> u(-amp, amp);
      for (int m = 0; m < s.N; m++)
        for (int l = 0; l < lanes; l++) {
          const double a = 2 * std::numbers::pi * (tone - 1 + l) * m / s.N + l;
          const cd v = kind == 1 ? amp * cd(std::cos(a), std::sin(a))
                       : kind == 0 ? cd(u(c.rng), u(c.rng))
                                   : cd(amp, 0);
          s.input[2 * (lanes * m + l)] = static_cast<int16_t>(std::lround(v.real()));
          s.input[2 * (lanes * m + l) + 1] = static_cast<int16_t>(std::lround(v.imag()));
        }
      s.run(A, false);
      const std::vector<int> bins = bins_to_check(s.N, tone, c.rng);
      for (int l = 0; l < lanes; l++) {
        std::vector<cd> want = naive_dft(s.lane(s.input, l), -1, bins);
        for (auto &v : want) v /= std::ldexp(1.0, A);
        const double peak = peak_of(want, bins);
        const double bound = fixed_bound(ifft_gains(n, A), 0, n, peak);
        const std::vector<cd> got = s.lane(s.work, l);
        ASSERT_LE(max_error(got, want, bins), bound) << "lane " << l;
        if (kind == 1) {
          ASSERT_LT(bound, 0.1 * peak);  // the check means something
        }
        if (kind == 2) {
          // Constant input: everything at point 0.
          ASSERT_LE(std::abs(got[0] - cd(amp * gain_peak, 0)), bound) << "lane " << l;
          for (int p = 1; p < s.N; p++) ASSERT_LE(std::abs(got[p]), bound) << "lane " << l << " point " << p;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- second FFT, float
// Implementation 15: dif_fft_pos once per RF channel, X[k] = sum of x[m]
// e^(+2 pi i k m / N) in natural order.
void run_dif_pos(const case_ctx &c) {
  const int n = c.n, N = 1 << n;
  float_tables t(0, n);
  for (int kind = 0; kind < 3; kind++) {  // random, tone, constant
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    const int tone = N / 3;
    for (int ch = 0; ch < c.channels; ch++) {
      const std::vector<cd> x = kind == 0   ? random_signal(N, 1.0 + ch, c.rng)
                                : kind == 1 ? tone_signal(N, tone, 1.0)
                                            : std::vector<cd>(N, cd(0.5, 0));
      std::vector<float> d(2 * N);
      for (int m = 0; m < N; m++) {
        d[2 * m] = static_cast<float>(x[m].real());
        d[2 * m + 1] = static_cast<float>(x[m].imag());
      }
      dif_fft_pos(N, n, d.data(), t.sincos.data(), t.permute.data());
      const std::vector<int> bins = bins_to_check(N, N - tone, c.rng);
      const double tol = float_fft_tolerance(n, spectrum_rms(x));
      const std::vector<cd> got = channel(d.data(), N, 1, 0);
      ASSERT_LE(max_error(got, naive_dft(x, +1, bins), bins), tol) << "channel " << ch;
      if (kind == 2) {
        ASSERT_LE(std::abs(got[0] - cd(0.5 * N, 0)), tol);
        for (int k = 1; k < N; k++) ASSERT_LE(std::abs(got[k]), tol) << k;
      }
    }
    // Two channels transformed together, as the step makes them.
    if (c.channels == 2) {
      const std::vector<cd> x = kind == 1 ? tone_signal(N, tone, 1.0) : random_signal(N, 1.0, c.rng);
      const std::vector<cd> y = random_signal(N, 2.0, c.rng);
      std::vector<float> d = interleave<float>({x, y});
      dif_fft_twin_pos(N, n, d.data(), t.sincos.data(), t.permute.data());
      const std::vector<int> bins = bins_to_check(N, N - tone, c.rng);
      ASSERT_LE(max_error(channel(d.data(), N, 2, 0), naive_dft(x, +1, bins), bins),
                float_fft_tolerance(n, spectrum_rms(x)))
          << "twin channel 1";
      ASSERT_LE(max_error(channel(d.data(), N, 2, 1), naive_dft(y, +1, bins), bins),
                float_fft_tolerance(n, spectrum_rms(y)))
          << "twin channel 2";
    }
  }
}

// ---------------------------------------------------------------- second FFT, float radix 4
// Implementations 6 and 16 as the second-FFT step drives them: the step's
// first stage on the conjugated input (reproduced here), then one call per
// radix-4 pass and the last pass; position k of every channel holds
// sum of x[m] e^(+2 pi i k m / N).
void run_fft2_radix4(const case_ctx &c) {
  const int n = c.n, N = 1 << n, C = c.channels;
  float_tables t(0, n);
  make_sincos_table(1, N, t.sincos.data(), static_cast<int>(t.sincos.size()));
  for (int kind = 0; kind < 3; kind++) {  // random, tone, constant
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    const int tone = N / 3;
    std::vector<std::vector<cd>> x;
    for (int ch = 0; ch < C; ch++)
      x.push_back(kind == 0   ? random_signal(N, 1.0 + ch, c.rng)
                  : kind == 1 ? tone_signal(N, tone, 1.0)
                              : std::vector<cd>(N, cd(0.5, 0)));
    std::vector<float> d(2 * C * N);
    for (int i = 0; i < N; i += 4) {
      for (int ch = 0; ch < C; ch++) {
        cd y[4];
        for (int j = 0; j < 4; j++) {
          const cd v = x[ch][t.permute[i + j]];
          y[j] = std::conj(cd(static_cast<float>(v.real()), static_cast<float>(v.imag())));
        }
        const cd minus_i(0, -1);
        const cd o[4] = {y[0] + y[1] + y[2] + y[3], (y[0] - y[1]) + minus_i * (y[2] - y[3]),
                         (y[0] + y[1]) - (y[2] + y[3]), (y[0] - y[1]) - minus_i * (y[2] - y[3])};
        for (int j = 0; j < 4; j++) {
          d[2 * (C * (i + j) + ch)] = static_cast<float>(o[j].real());
          d[2 * (C * (i + j) + ch) + 1] = static_cast<float>(o[j].imag());
        }
      }
    }
    for (int b = 2; b < n - 2; b += 2) fft2_radix4_pass(N, n, d.data(), t.sincos.data(), C, 1 << b);
    fft2_radix4_last_pass(N, n, d.data(), t.sincos.data(), C);
    const std::vector<int> bins = bins_to_check(N, N - tone, c.rng);
    for (int ch = 0; ch < C; ch++) {
      const double tol = float_fft_tolerance(n, spectrum_rms(x[ch]));
      const std::vector<cd> got = channel(d.data(), N, C, ch);
      ASSERT_LE(max_error(got, naive_dft(x[ch], +1, bins), bins), tol) << "channel " << ch;
      if (kind == 2) {
        ASSERT_LE(std::abs(got[0] - cd(0.5 * N, 0)), tol);
        for (int k = 1; k < N; k++) ASSERT_LE(std::abs(got[k]), tol) << k;
      }
    }
  }
}

// ---------------------------------------------------------------- second FFT, 16-bit
// Implementations 17 and 12 (the one- and two-channel MMX kernels) as the
// second-FFT step drives them: position k holds -(1/2^h) sum of x[m]
// e^(+2 pi i k m / N), within the fixed-point bound.
void run_mmx_fft2(const case_ctx &c) {
  const int n = c.n;
  for (int att : {n - 2, (n - 2) / 2 + 1, 2}) {
    if (n - att > 8) continue;  // too little head room for a meaningful bound
    for (int P : {0, 2}) {
      for (int kind = 0; kind < 3; kind++) {  // random, tone, constant
        if (kind == 2 && P != 0) continue;
        SCOPED_TRACE(testing::Message() << "att " << att << " P " << P << " kind " << kind);
        fft2_setup s(n, c.channels, att, P);
        const int N = s.N;
        // Input levels that keep every stage inside 16 bits.
        const double unhalved =
            std::ldexp(1.0, std::max(0, n - att)) * ((c.channels == 2 && P > 0) ? 2 : 1);
        const int tone = N / 5 + 1;
        int constant = 0;
        if (kind == 0) fill_random(s, std::min(8000.0, 6000.0 / std::sqrt(unhalved)), c.rng);
        if (kind == 1) fill_tone(s, tone, std::min(8000.0, 16000.0 / unhalved));
        if (kind == 2) {
          constant = static_cast<int>(std::max(1.0, std::round(8000.0 / unhalved)));
          for (int m = 0; m < N; m++)
            for (int ch = 0; ch < c.channels; ch++) s.value(m, 0, ch, 0) = static_cast<int16_t>(constant);
        }
        std::vector<int16_t> out;
        const int h = s.run(out, false);
        ASSERT_EQ(h, std::min(att, n - 2));
        // The tone e^(+2 pi i f m / N) lies at bin N - f of this transform.
        const std::vector<int> bins = bins_to_check(N, N - tone, c.rng);
        for (int ch = 0; ch < c.channels; ch++) {
          std::vector<cd> want = naive_dft(s.input(ch), +1, bins);
          for (auto &v : want) v *= -1.0 / std::ldexp(1.0, h);
          const double bound =
              fixed_bound(fft2_gains(n, att), P > 0 ? 1.5 : 0.0, n, peak_of(want, bins));
          const std::vector<cd> got = channel_of(out, N, c.channels, ch);
          ASSERT_LE(max_error(got, want, bins), bound) << "channel " << ch;
          if (kind == 1) {
            ASSERT_LT(bound, 0.1 * peak_of(want, bins));  // the check means something
          }
          if (kind == 2) {
            const double want0 = -std::ldexp(double(N), -h) * constant;
            ASSERT_LE(std::abs(got[0] - cd(want0, 0)), bound) << "channel " << ch;
            for (int k = 1; k < N; k++) ASSERT_LE(std::abs(got[k]), bound) << "channel " << ch << " bin " << k;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- the table
// The kernels of this engine by stage and implementation, with the sizes
// (log2) from the smallest each accepts up to the largest its stage uses: the
// first FFT keeps its 16-bit permutation within 65536 entries (2N for real
// input), the 16-bit second FFT grows to 2^18 points.
struct kernel_row {
  int stage;
  int impl;
  int n_min, n_max;
  runner run;
};
const kernel_row KERNELS[] = {
    {FFT_STAGE_FFT1, 2, 1, 15, run_real},       // real_split_radix_fft
    {FFT_STAGE_FFT1, 7, 2, 16, run_first_iq},   // radix2_dif_passes
    {FFT_STAGE_FFT1, 8, 3, 16, run_first_iq},   // radix2_dif_passes_asm
    {FFT_STAGE_FFT1, 6, 3, 16, run_first_iq},   // radix4_dit_passes
    {FFT_STAGE_FFT1, 9, 3, 16, run_first_iq},   // twin_radix2_dif_passes_asm
    {FFT_STAGE_FFT1, 10, 3, 16, run_first_iq},  // twin_radix4_dit_passes
    {FFT_STAGE_FFT1, 11, 5, 16, run_first_iq},  // SSE input stages, sse_twin_radix4_passes
    {FFT_STAGE_FFT1_BACK, 12, 6, 16, run_backward},  // mmx_ifft_1ch
    {FFT_STAGE_FFT1_BACK, 14, 6, 16, run_backward},  // mmx_ifft_2ch
    {FFT_STAGE_FFT2, 15, 0, 16, run_dif_pos},        // dif_fft_pos, dif_fft_twin_pos
    {FFT_STAGE_FFT2, 6, 3, 16, run_fft2_radix4},     // fft2_radix4_pass, one channel
    {FFT_STAGE_FFT2, 16, 3, 16, run_fft2_radix4},    // fft2_radix4_pass, two channels
    {FFT_STAGE_FFT2, 17, 4, 18, run_mmx_fft2},       // one-channel MMX kernels
    {FFT_STAGE_FFT2, 12, 4, 18, run_mmx_fft2},       // two-channel MMX kernels
};
// Version-table entries whose kernels belong to the wideband chain: the float
// backward transforms.
const int WIDEBAND_KERNELS[][2] = {{FFT_STAGE_FFT1_BACK, 10}, {FFT_STAGE_FFT1_BACK, 13}};

// On each vector unit of this processor in turn (the wider units' results
// equal the portable lanes' within float rounding, bit for bit for the
// 16-bit kernels, which MmxForms checks).
class Implementations : public ::testing::TestWithParam<int> {};

TEST_P(Implementations, EveryVersionTableEntryAgainstNaiveDft) {
  const int unit = GetParam();
  if (unit > widest_vector_unit(cpu_vector_features())) {
    GTEST_SKIP() << vector_unit_name(unit) << " not on this processor";
  }
  const on_vector_unit on(unit);
  ASSERT_EQ(fft_vector_unit, unit);
  std::mt19937 rng(7);
  struct stage_rows {
    int stage, first_key, last_key, columns;
  };
  const stage_rows stages[] = {{FFT_STAGE_FFT1, 0, 3, FFT1_VERSION_COLUMNS},
                               {FFT_STAGE_FFT1_BACK, 1, 2, FFT_BACK_VERSION_COLUMNS},
                               {FFT_STAGE_FFT2, 1, 2, FFT2_VERSION_COLUMNS}};
  for (const stage_rows &st : stages) {
    for (int key = st.first_key; key <= st.last_key; key++) {
      // fft1mode bit 0: two channels; the other stages are keyed by the count.
      const int channels = st.stage == FFT_STAGE_FFT1 ? 1 + (key & 1) : key;
      for (int version = 0; version < st.columns; version++) {
        const int impl = fft_version_implementation(st.stage, key, version);
        if (impl < 0) continue;
        SCOPED_TRACE(testing::Message() << "stage " << st.stage << " row " << key << " version "
                                        << version << " implementation " << impl << " \""
                                        << fft_implementations[impl].name << "\"");
        const kernel_row *row = nullptr;
        for (const kernel_row &k : KERNELS)
          if (k.stage == st.stage && k.impl == impl) row = &k;
        if (row == nullptr) {
          bool wideband = false;
          for (const auto &w : WIDEBAND_KERNELS) wideband |= (w[0] == st.stage && w[1] == impl);
          EXPECT_TRUE(wideband) << "no kernel for this entry";
          continue;
        }
        for (int n = row->n_min; n <= row->n_max; n++) {
          SCOPED_TRACE(testing::Message() << "N " << (1 << n));
          row->run({impl, channels, n, rng});
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

std::string unit_test_name(const ::testing::TestParamInfo<int> &info) {
  static const char *const names[] = {"Portable", "Sse2", "Avx2", "Avx512"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(VectorUnits, Implementations,
                         ::testing::Values(VECTOR_PORTABLE, VECTOR_SSE2, VECTOR_AVX2, VECTOR_AVX512),
                         unit_test_name);

}  // namespace
}  // namespace ombrix
