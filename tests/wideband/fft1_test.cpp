// The first FFT from timf1 into the fft1 ring: every implementation of the
// version table against a direct DFT of the windowed input, tones in the
// expected bins with the expected power, the I/Q image correction and the
// mirror of direction -1.
#include <cmath>
#include <limits>
#include <random>

#include "tests/fft/fft_testing.h"
#include "tests/support/signal.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using fft_testing::cd;
using test::channel_signal;
using test::input_generator;
using test::planned_run;
using test::run_settings;

// The window value of sample i in the layout of the implementation's type.
double window_weight(int impl, int i) {
  if (genparm[FIRST_FFT_WINDOW] == 0) return 1.0;
  const int N = fft1_size;
  switch (fft_implementations[impl].window_type) {
    case 1:
      return i < N / 2 ? fft1_window[2 * i] : fft1_window[2 * (i - N / 2) + 1];
    case 2:
      return i < N ? fft1_window[i] : fft1_window[2 * N - 1 - i];
    default:
      return fft1_window[i];
  }
}

// A transform whose input crosses the end of timf1: the new points begin
// a quarter transform before the end of the ring. Returns the absolute
// frame number of the transform's first frame.
int64_t place_input(const input_generator &g, bool iq) {
  const int bpf = bytes_per_fragment;
  const int64_t ring_frames = timf1_bytes / bpf;
  const int64_t read_frame = 5 * ring_frames - fft1_size / 4;
  const int64_t first = read_frame - (iq ? interleave_points : 2 * interleave_points);
  g.write(timf1, timf1_mask, first, iq ? fft1_size : 2 * fft1_size);
  timf1_read_pos = static_cast<int>((read_frame * bpf) & timf1_mask);
  return first;
}

std::vector<channel_signal> tones(int rf, double amplitude, std::mt19937 &rng) {
  std::uniform_real_distribution<double> f(-40000.0, 40000.0), p(0, 6.28);
  std::vector<channel_signal> ch(static_cast<size_t>(rf));
  for (auto &c : ch) {
    for (int t = 0; t < 5; t++) c.tones.push_back({f(rng), amplitude / 5, p(rng)});
  }
  return ch;
}

float *transform_slot() { return fft1_float + fft1_write_pos; }

struct one_case {
  int row, version, words32, window, direction;
};

void check_against_dft(const one_case &c, std::mt19937 &rng) {
  run_settings r;
  r.iq = c.row >= 2;
  r.rf = (c.row & 1) ? 2 : 1;
  r.words32 = c.words32 != 0;
  r.version = c.version;
  r.window = c.window;
  r.bandwidth = 200;
  planned_run run(r);
  ASSERT_EQ(run_status, 0);
  const int impl = fft_version_implementation(FFT_STAGE_FFT1, c.row, c.version);
  const int N = fft1_size, pf = point_floats;
  wg.first_xpoint = r.iq ? 0 : 100;
  wg.xpoints = r.iq ? N : 300;
  set_fft1_bin_range();
  rx_direction = c.direction;
  const double amp = c.words32 ? 3.0e7 : 12000.0;
  input_generator g(r.rate, r.iq, r.words32, tones(r.rf, amp, rng));
  const int64_t first = place_input(g, r.iq);
  float *slot = transform_slot();
  for (int i = 0; i < fft1_block; i++) slot[i] = std::numeric_limits<float>::quiet_NaN();
  fft1_transform();
  const int count = r.iq ? N : 2 * N;
  for (int ch = 0; ch < r.rf; ch++) {
    std::vector<cd> xw(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) xw[i] = g.sample(first + i, ch) * window_weight(impl, i);
    const std::vector<cd> X = fft_testing::naive_dft(xw, -1);
    const double tol = fft_testing::float_fft_tolerance(r.iq ? fft1_n : fft1_n + 1,
                                                        fft_testing::spectrum_rms(xw));
    auto bin = [&](int k) { return cd(slot[pf * k + 2 * ch], slot[pf * k + 2 * ch + 1]); };
    for (int k = 0; k < N; k++) {
      cd want;
      bool written = true;
      if (r.iq) {
        auto at = [&](int b) { return std::conj(X[(b - N / 2 + N) % N]); };
        want = at(k);
        if (c.direction < 0 && k != 0 && k != N / 2) {
          const cd o = at(N - k);
          want = cd(o.imag(), o.real());
        }
      } else if (k == 0) {
        want = c.direction > 0 ? cd(X[N].real(), X[0].real()) : cd(X[0].real(), X[N].real());
      } else if (k < fft1_first_bin || k > fft1_last_bin) {
        written = false;
      } else if (c.direction > 0) {
        want = cd(X[k].imag(), X[k].real());
      } else {
        want = cd(X[N - k].real(), X[N - k].imag());
      }
      if (!written) {
        ASSERT_TRUE(std::isnan(bin(k).real()) && std::isnan(bin(k).imag())) << "bin " << k;
      } else {
        ASSERT_LE(std::abs(bin(k) - want), tol) << "bin " << k << " channel " << ch;
      }
    }
  }
  // The index steps of one transform.
  EXPECT_EQ(fft1_write_pos, 2 * fft1_block);
  EXPECT_EQ(fft1_write_index, 2);
  EXPECT_EQ(fft1_valid_transforms, 1);
}

TEST(Fft1Transform, EveryImplementationAgreesWithADirectDft) {
  std::mt19937 rng(3);
  for (int row = 0; row < 4; row++) {
    for (int version = 0; version < FFT1_VERSION_COLUMNS; version++) {
      if (fft_version_implementation(FFT_STAGE_FFT1, row, version) < 0) continue;
      for (int words32 : {0, 1}) {
        for (int window : {0, 2}) {
          for (int direction : {1, -1}) {
            SCOPED_TRACE(testing::Message() << "row " << row << " version " << version << " words32 "
                                            << words32 << " window " << window << " direction "
                                            << direction);
            check_against_dft({row, version, words32, window, direction}, rng);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Power of the bin a tone lands in, after the filter correction of the
// power spectra: the windowed amplitude times the flat correction, squared.
float tone_power(int bin) {
  fft1_power_index = fft1_write_index - 1;
  fft1_sum_count = 0;
  const int slot = fft1_power_sums_pos;
  fft1_power_spectra();
  return fft1_power_sums[slot + bin];
}

double window_sum(int impl, int count) {
  double s = 0;
  for (int i = 0; i < count; i++) s += window_weight(impl, i);
  return s;
}

TEST(Fft1Transform, ToneLandsInTheExpectedBinWithTheExpectedPower) {
  for (bool iq : {true, false}) {
    for (int direction : {1, -1}) {
      SCOPED_TRACE(testing::Message() << (iq ? "I/Q" : "real") << " direction " << direction);
      run_settings r;
      r.iq = iq;
      planned_run run(r);
      const int N = fft1_size;
      test::show_whole_transform();
      rx_direction = direction;
      const int offset = 37;
      const double A = 10000.0;
      const int impl = fft_version_implementation(FFT_STAGE_FFT1, fft1mode, 0);
      input_generator g(r.rate, iq, false, {channel_signal{{{offset * fft1_hz_per_bin, A, 0.4}}}});
      place_input(g, iq);
      fft1_transform();
      const int want_bin = iq ? N / 2 + direction * offset : (direction > 0 ? offset : N - offset);
      int peak = 0;
      const float *slot = fft1_float + (fft1_write_index - 1) * fft1_block;
      for (int k = 1; k < N; k++)
        if (std::norm(cd(slot[2 * k], slot[2 * k + 1])) > std::norm(cd(slot[2 * peak], slot[2 * peak + 1])))
          peak = k;
      EXPECT_EQ(peak, want_bin);
      // A real cosine splits its amplitude between +f and -f.
      const double amplitude = (iq ? A : A / 2) * window_sum(impl, iq ? N : 2 * N) * fft1_amplitude_scale;
      EXPECT_NEAR(tone_power(want_bin) / (amplitude * amplitude), 1.0, 1e-4);
    }
  }
}

// A known amplitude and phase error of the Q branch leaves an image of
// |b / a|^2; the correction conj(b) / a in every bin removes it.
TEST(Fft1Transform, IqCorrectionRemovesAKnownImage) {
  for (int direction : {1, -1}) {
    SCOPED_TRACE(testing::Message() << "direction " << direction);
    run_settings r;
    planned_run run(r);
    const int N = fft1_size;
    test::show_whole_transform();
    rx_direction = direction;
    channel_signal ch{{{50.3 * fft1_hz_per_bin, 12000.0, 0.2}}, 1.05, 0.05};
    std::complex<double> a, b;
    test::iq_imbalance(ch, a, b);
    input_generator g(r.rate, true, false, {ch});
    const int signal = N / 2 + direction * 50, image = N / 2 - direction * 50;
    auto ratio = [&] {
      place_input(g, true);
      fft1_transform();
      const float *s = fft1_float + (fft1_write_index - 1) * fft1_block;
      return std::norm(cd(s[2 * image], s[2 * image + 1])) /
             std::norm(cd(s[2 * signal], s[2 * signal + 1]));
    };
    EXPECT_NEAR(ratio() / std::norm(b / a), 1.0, 0.02);
    // The coefficient of bin N - k removes the image from bin k: only the
    // upper half, where the signal lies before any mirror, holds it.
    const std::complex<double> c = std::conj(b) / a;
    for (int k = 0; k < N; k++) {
      fft1_iq_corr[2 * k] = k > N / 2 ? static_cast<float>(c.real()) : 0.0f;
      fft1_iq_corr[2 * k + 1] = k > N / 2 ? static_cast<float>(c.imag()) : 0.0f;
    }
    fft1_corr_state |= 2;
    EXPECT_LT(ratio(), 1e-9);
  }
}

// The network copy follows each transform and wraps with its ring.
TEST(Fft1Transform, NetworkCopyOfEachTransform) {
  run_settings r;
  r.network = 8;
  planned_run run(r);
  test::show_whole_transform();
  std::mt19937 rng(5);
  input_generator g(r.rate, true, false, tones(1, 5000.0, rng));
  for (int t = 0; t < 9; t++) {
    place_input(g, true);
    const int slot = fft1_write_pos;
    const int net = net_fft1_pos;
    fft1_transform();
    EXPECT_EQ(std::memcmp(net_fft1_buf + net, fft1_float + slot, fft1_blockbytes), 0) << t;
    EXPECT_EQ(net_fft1_pos, ((t + 1) % 8) * fft1_blockbytes);
  }
  EXPECT_EQ(fft1_valid_transforms, 9);
}

}  // namespace
}  // namespace ombrix
