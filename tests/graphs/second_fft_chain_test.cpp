// The second FFT path run whole, block by block, with the high-resolution
// graph's blanker settings as a run makes them: a weak tone in stronger
// noise comes out of timf2 as the input conjugated and turned by half the
// sampling rate, noise and tone alike, at every level the automatic dumb
// blanker meets, and out of the fft2 transforms with the tone as far above
// the noise as the input holds it, in the float and the 16-bit forms; the
// 16-bit form's selective limiter scales a tone above "Sellim maxlevel".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "graphs/graphs.h"
#include "params/params.h"
#include "tests/support/chain_run.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

using cd = std::complex<double>;

constexpr int RATE = 16384;
constexpr double TONE_HZ = 1000.0;

struct chain_case {
  const char *name;
  double tone_dbfs, noise_dbfs;  // levels of the input, dB below full scale
  // genparm "Second forward FFT version", "First backward FFT version",
  // "First FFT amplitude", "Sellim maxlevel"; -1 keeps the mode's default.
  int fft2_version, back_version, amplitude, maxlevel;
};

struct chain_figures {
  double correlation = 0;    // of timf2 with the input's model
  double noise_ratio_db = 0;  // timf2's noise over the input's, with the tone's gain
  double fft2_sn_db = 0;     // the tone's bin over the mean noise bin
  double expected_sn_db = 0;  // the same for the input and the second FFT's window
  float tone_map = 0;         // sellim_map at the tone's fft1 bin
  int sixteen_bit = 0;        // the run kept timf2 and fft2 in 16-bit form
};

// Three seconds of the tone in noise through the chain, one RF channel,
// "First backward FFT att. N" 4 (the largest the 512-point first FFT of
// this rate allows, as in the program's network test); the figures of the
// newest blanked stretch of timf2 and the newest fft2 transforms.
chain_figures run_chain(const chain_case &k) {
  chain_figures out;
  test::temp_working_dir dir;
  test::chain_run run;
  run.parameters = [&] {
    if (k.fft2_version >= 0) genparm[SECOND_FFT_VERSION] = k.fft2_version;
    if (k.back_version >= 0) genparm[FIRST_BCKFFT_VERSION] = k.back_version;
    if (k.amplitude >= 0) genparm[FIRST_FFT_AMPLITUDE] = k.amplitude;
    if (k.maxlevel >= 0) genparm[SELLIM_MAXLEVEL] = k.maxlevel;
    genparm[FIRST_BCKFFT_ATT_N] = 4;
  };
  EXPECT_TRUE(run.start(RATE, false, 1, 1));
  init_hires_graph();
  EXPECT_EQ(hg_open, 1);
  const double tone = 32767.0 * std::pow(10.0, k.tone_dbfs / 20);
  const double noise_rms = 32767.0 * std::pow(10.0, k.noise_dbfs / 20) / std::numbers::sqrt2;
  test::gauss_noise noise;
  std::vector<cd> x;
  run.source = [&](int64_t m, double &re, double &im) {
    const double ph = 2 * std::numbers::pi * TONE_HZ * static_cast<double>(m) / RATE;
    re = std::lround(tone * std::cos(ph) + noise.next(noise_rms));
    im = std::lround(tone * std::sin(ph) + noise.next(noise_rms));
    x.emplace_back(re, im);
  };
  run.run_until(3.0);
  out.sixteen_bit = timf2_float == 0 && fft2_mmx != 0;
  out.tone_map = sellim_map[static_cast<int>(std::lround(fft1_size / 2 + TONE_HZ * fft1_size / RATE))];
  // The newest blanked points of timf2 against conj(x) (-1)^n at the lag
  // that fits best.
  constexpr int K = 2048;
  const int V = 4, end = timf2_blanked_pos / V;
  std::vector<cd> t(K);
  for (int j = 0; j < K; j++) {
    const int b = V * ((end - K + j) & timf2_point_mask);
    if (timf2_float)
      t[j] = {double{timf2[b]} + timf2[b + 2], double{timf2[b + 1]} + timf2[b + 3]};
    else
      t[j] = {static_cast<double>(timf2_i16[b]) + timf2_i16[b + 2],
              static_cast<double>(timf2_i16[b + 1]) + timf2_i16[b + 3]};
  }
  auto model = [&](size_t n) { return std::conj(x[n]) * ((n & 1) ? -1.0 : 1.0); };
  double best = 0;
  size_t lag = 0;
  double et = 0;
  for (const cd &v : t) et += std::norm(v);
  for (size_t l = x.size() - K - timf2_size; l + K <= x.size(); l++) {
    cd s = 0;
    double em = 0;
    for (int j = 0; j < K; j++) {
      s += t[j] * std::conj(model(l + j));
      em += std::norm(model(l + j));
    }
    const double r = std::abs(s) / std::sqrt(et * em);
    if (r > best) {
      best = r;
      lag = l;
    }
  }
  out.correlation = best;
  // The tone's complex gain, and the rest of timf2 against the input's noise.
  cd st = 0;
  double input_noise = 0;
  for (int j = 0; j < K; j++) {
    const size_t n = lag + j;
    const cd tone_n = std::polar(1.0, -2 * std::numbers::pi * TONE_HZ * static_cast<double>(n) / RATE) *
                      ((n & 1) ? -1.0 : 1.0);
    st += t[j] * std::conj(tone_n);
    input_noise += std::norm(model(n) - tone * tone_n);
  }
  const cd gain = st / (K * tone);
  double rest = 0;
  for (int j = 0; j < K; j++) {
    const size_t n = lag + j;
    const cd tone_n = std::polar(1.0, -2 * std::numbers::pi * TONE_HZ * static_cast<double>(n) / RATE) *
                      ((n & 1) ? -1.0 : 1.0);
    rest += std::norm(t[j] - gain * tone * tone_n);
  }
  out.noise_ratio_db = 10 * std::log10(rest / (std::norm(gain) * input_noise));
  // The newest fft2 transforms: the tone's bin over the mean of the others.
  const int N = fft2_size;
  const int k0 = static_cast<int>(std::lround(N / 2 + TONE_HZ * N / RATE));
  double tone_power = 0, noise_power = 0;
  int noise_bins = 0;
  constexpr int TRANSFORMS = 8;
  for (int tr = 1; tr <= TRANSFORMS; tr++) {
    const int slot = (fft2_index - tr) & fft2_transform_mask;
    for (int b = 0; b < N; b++) {
      const int64_t i = 2 * (static_cast<int64_t>(slot) * N + b);
      const double p = fft2_mmx ? std::norm(cd(fft2_ring_i16[i], fft2_ring_i16[i + 1]))
                                : std::norm(cd(fft2_ring[i], fft2_ring[i + 1]));
      if (b == k0) {
        tone_power += p;
      } else if (b >= N / 32 && b < N - N / 32 && std::abs(b - k0) > 16) {
        noise_power += p;
        noise_bins++;
      }
    }
  }
  out.fft2_sn_db = 10 * std::log10(tone_power / TRANSFORMS / (noise_power / noise_bins));
  double sw = 0, sw2 = 0;
  const int wp = genparm[SECOND_FFT_WINDOW];
  for (int m = 0; m < N; m++) {
    const double w = std::pow(std::sin((m + 0.5) * std::numbers::pi / N), wp);
    sw += w;
    sw2 += w * w;
  }
  out.expected_sn_db = 10 * std::log10(tone * tone * sw * sw / (2 * noise_rms * noise_rms * sw2));
  run.stop();
  return out;
}

std::string figures_text(const chain_case &k, const chain_figures &f) {
  char s[200];
  std::snprintf(s, sizeof s, "%s: correlation %.4f, noise %.2f dB, fft2 S/N %.1f dB (input %.1f dB), map %g",
                k.name, f.correlation, f.noise_ratio_db, f.fft2_sn_db, f.expected_sn_db, f.tone_map);
  return s;
}

// The automatic dumb blanker ("mode (dumb)" 1, its default) at levels of
// timf2's noise power from about 2 x 10^5 to 3 x 10^7, far above the level
// it starts from: once its limit has climbed above the noise, timf2 holds
// the input's noise (less the points above 5 x the level, which it zeroes
// by design) and its tone, and fft2 the tone over the noise as the input.
TEST(SecondFftChain, AutomaticDumbBlankerLeavesTheNoiseInTimf2AtEveryLevel) {
  const chain_case cases[] = {
      {"recording level", -40, -35, -1, -1, -1, -1},
      {"12 dB lower", -52, -47, -1, -1, -1, -1},
      {"24 dB lower", -64, -59, -1, -1, -1, -1},
      {"First FFT amplitude 300", -40, -35, -1, -1, 300, -1},
      {"First FFT amplitude 100", -40, -35, -1, -1, 100, -1},
  };
  for (const chain_case &k : cases) {
    const chain_figures f = run_chain(k);
    SCOPED_TRACE(figures_text(k, f));
    ASSERT_EQ(f.sixteen_bit, 0);
    EXPECT_GT(f.correlation, 0.97);
    EXPECT_NEAR(f.noise_ratio_db, 0.0, 1.0);
    EXPECT_NEAR(f.fft2_sn_db, f.expected_sn_db, 1.5);
  }
}

// The 16-bit form (the MMX second FFT, with the float or the MMX backward
// transform) gives the float form's timf2 and fft2 S/N wherever the tone
// stays below the selective limiter's level; at the mode's defaults the
// tone's fft1 bin lies above it ("Sellim maxlevel" 6000: bins of more than
// 6000^2 x fft1_size / fft2_size in power), and the 16-bit form, unlike
// the float form, takes that bin into timf2 times its map factor: the tone
// loses that factor against the noise.
TEST(SecondFftChain, SixteenBitFormKeepsTheToneAsTheFloatFormBelowTheLimitersLevel) {
  const chain_case below[] = {
      {"First FFT amplitude 100", -40, -35, 2, 0, 100, -1},
      {"First FFT amplitude 100, MMX backward transform", -40, -35, 2, 1, 100, -1},
      {"Sellim maxlevel 1000000", -40, -35, 2, 0, -1, 1000000},
      {"Sellim maxlevel 1000000, MMX backward transform", -40, -35, 2, 1, -1, 1000000},
  };
  for (const chain_case &k : below) {
    const chain_figures f = run_chain(k);
    SCOPED_TRACE(figures_text(k, f));
    ASSERT_EQ(f.sixteen_bit, 1);
    // Weak, or marked strong without a factor.
    EXPECT_LE(f.tone_map, 0.0f);
    EXPECT_GT(f.correlation, 0.97);
    EXPECT_NEAR(f.noise_ratio_db, 0.0, 1.0);
    EXPECT_NEAR(f.fft2_sn_db, f.expected_sn_db, 1.5);
  }
  const chain_case limited[] = {
      {"float form, defaults", -40, -35, -1, -1, -1, -1},
      {"16-bit form, defaults", -40, -35, 2, 0, -1, -1},
      {"16-bit form, defaults, MMX backward transform", -40, -35, 2, 1, -1, -1},
  };
  const chain_figures fl = run_chain(limited[0]);
  for (const chain_case &k : limited) {
    const chain_figures f = &k == limited ? fl : run_chain(k);
    SCOPED_TRACE(figures_text(k, f));
    // The tone's run of bins carries a factor in both forms.
    EXPECT_GT(f.tone_map, 0.0f);
    EXPECT_LT(f.tone_map, 0.5f);
    if (f.sixteen_bit == 0) {
      EXPECT_NEAR(f.fft2_sn_db, f.expected_sn_db, 1.5);
    } else {
      // At least the factor's loss, less what its flanks and the noise
      // in the tone's bin keep.
      EXPECT_LT(f.fft2_sn_db, fl.fft2_sn_db + 20 * std::log10(f.tone_map) + 3.0);
    }
  }
}

}  // namespace
}  // namespace ombrix
