// The third FFT: its transform against a direct DFT, a tone from the first
// mixer in its bin with the power average and the baseband waterfall line
// at the levels it implies, the running power sums, the waterfall lines,
// and the main channel not in use.
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "narrowband/narrowband.h"
#include "tests/narrowband/mix1_testing.h"

namespace ombrix {
namespace {

using cd = std::complex<double>;
using test::channel_signal;
using test::fft3_plan;
using test::mixer_run;
using test::run_settings;

// Bin N/2 + k of the transform holds sum_i x[i] w(i) e^(+2 pi i k i / N):
// frequency order from the lowest, zero frequency at N/2.
TEST(ThirdFft, TransformAgreesWithADirectDft) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 100.0f);
  for (int rf : {1, 2}) {
    for (int n : {4, 8}) {
      SCOPED_TRACE(testing::Message() << "rf " << rf << " n " << n);
      fft3_plan plan(n, rf, 4, 2, 8, 8, 4);
      const int N = 1 << n, pf = 2 * rf, mask = 4 * N * pf - 1;
      std::vector<float> region(mask + 1);
      for (float &v : region) v = noise(rng);
      const int read = mask + 1 - (N / 4) * pf;  // the block wraps round the region
      std::vector<float> out(pf * N, std::numeric_limits<float>::quiet_NaN());
      fft3_channel_transform(fft3_setup{N, n, rf, fft3_window, fft3_sincos, fft3_permute},
                             region.data(), mask, read, bb_work, out.data());
      for (int ch = 0; ch < rf; ch++) {
        for (int k = -N / 2; k < N / 2; k++) {
          cd want = 0;
          for (int i = 0; i < N; i++) {
            const float *x = region.data() + ((read + i * pf + 2 * ch) & mask);
            want += cd(x[0], x[1]) * static_cast<double>(plan.w(i)) *
                    std::polar(1.0, 2 * std::numbers::pi * k * i / N);
          }
          const float *got = out.data() + pf * (N / 2 + k) + 2 * ch;
          ASSERT_NEAR(got[0], want.real(), 2e-3 * std::sqrt(N) * 100) << "bin " << k;
          ASSERT_NEAR(got[1], want.imag(), 2e-3 * std::sqrt(N) * 100) << "bin " << k;
        }
      }
    }
  }
}

// A tone 5 fft3 bins above the selected frequency, through the first FFT
// and the first mixer: its transform peaks at bin N/2 + 5 with the power
// |K x sum of the window|^2 x the power correction there; the average over
// "fft3 avgnum" transforms holds that many times the power and a waterfall
// line of "Waterfall avgnum" transforms holds the level of their sum.
TEST(ThirdFft, ToneFromTheMixerLandsInItsBinAtTheExpectedLevels) {
  run_settings r;
  mixer_run m(r);
  const int n = 8, N = 1 << n, avgnum = 4, wf_avgnum = 3, points = 40;
  fft3_plan plan(n, 1, avgnum, wf_avgnum, points, points - 1, 10);
  const double bin3_hz = timf3_sampling_speed / N;
  const int bin = fft1_size / 2 + 20;
  const double A = 8000.0;
  const double f_tone = bin * fft1_hz_per_bin + 5 * bin3_hz;
  m.start({channel_signal{{{f_tone - fft1_size / 2 * fft1_hz_per_bin, A, 0.7}}}});
  m.select(0, static_cast<float>(bin * fft1_hz_per_bin), bin);
  const int pf = point_floats;
  auto timf3_points = [&] { return ((timf3_write - timf3_read) & timf3_mask) / pf; };
  for (int p = 0; p < 20; p++) m.transform_and_mix(false);
  timf3_read = 8 * mix1_new_points * pf;  // past the start of the input
  const double K = A * fft1_size * fft1_amplitude_scale * test::fft1_window_peak();
  double window_sum = 0;
  for (float v : plan.window) window_sum += v;
  const int peak_bin = N / 2 + 5, peak_point = peak_bin - bg_first_bin;
  const double P1 = K * K * window_sum * window_sum * plan.power_corr[peak_bin];
  bg_wf_scale = static_cast<float>(1.0 / P1);  // a line level of 10 log10(3) dB at the peak
  const int counts4 = screen_counts[JOB_BG_SPECTRUM];
  for (int t = 1; t <= 6; t++) {
    while (timf3_points() < N) m.transform_and_mix(false);
    const int read = timf3_read, write = fft3_write;
    fft3_transform();
    EXPECT_EQ(timf3_read, (read + N * pf / 2) & timf3_mask);
    EXPECT_EQ(fft3_write, (write + fft3_block) & fft3_mask);
    const float *slot = fft3_buf + write;
    int peak = 0;
    for (int k = 1; k < N; k++)
      if (std::norm(cd(slot[2 * k], slot[2 * k + 1])) > std::norm(cd(slot[2 * peak], slot[2 * peak + 1])))
        peak = k;
    EXPECT_EQ(peak, peak_bin) << "transform " << t;
    EXPECT_NEAR(std::norm(cd(slot[2 * peak_bin], slot[2 * peak_bin + 1])) * plan.power_corr[peak_bin] / P1,
                1.0, 1e-2);
    EXPECT_EQ(fft3_avg_count, std::min(t, avgnum));
    EXPECT_NEAR(fft3_power_avg[peak_point] / (std::min(t, avgnum) * P1), 1.0, 1e-2);
    if (t == 3 || t == 6) {
      const int line = t == 3 ? 0 : bg_wf_size - bg_wf_width;
      EXPECT_EQ(bg_wf_line, line == 0 ? bg_wf_size - bg_wf_width : line - bg_wf_width);
      EXPECT_NEAR(bg_waterfall[line + peak_point], 100.0 * std::log10(3.0), 2.0);
      EXPECT_EQ(bg_wf_sum_count, 0);
      EXPECT_EQ(bg_wf_sum[peak_point], 0.0f);
    }
  }
  // The spectrum is asked for every ((avgnum + 8) >> 4) + 2 transforms.
  EXPECT_EQ(screen_counts[JOB_BG_SPECTRUM] - counts4, 3);
}

// The main channel not in use: the other channels are still transformed and
// fft3_write advances, but timf3_read, the average and the waterfall sums
// stand still.
TEST(ThirdFft, MainChannelNotInUseLeavesTheAverageAlone) {
  run_settings r;
  r.mix1_channels = 2;
  test::planned_run run(r);
  const int n = 6, N = 1 << n;
  fft3_plan plan(n, 1, 4, 2, 16, 15, 4);
  for (int c = 0; c < MIX1_MAX_CHANNELS; c++) sel_freq[c] = SEL_FREQ_NONE;
  sel_freq[1] = 100.0f;
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int i = 0; i < 2 * timf3_size; i++) timf3_buf[i] = noise(rng);
  std::fill(plan.ring.begin(), plan.ring.end(), std::numeric_limits<float>::quiet_NaN());
  timf3_read = 64;
  fft3_transform();
  EXPECT_EQ(fft3_write, fft3_block);
  EXPECT_EQ(timf3_read, 64);
  EXPECT_EQ(fft3_avg_count, 0);
  EXPECT_EQ(bg_wf_sum_count, 0);
  for (float v : plan.avg) EXPECT_EQ(v, 0.0f);
  std::vector<float> want(2 * N);
  fft3_channel_transform(fft3_setup_now(), timf3_buf + timf3_size, timf3_mask, 64, bb_work,
                         want.data());
  for (int i = 0; i < 2 * N; i++) {
    ASSERT_TRUE(std::isnan(plan.ring[i])) << "channel 0 float " << i;
    ASSERT_EQ(plan.ring[2 * N + i], want[i]) << "channel 1 float " << i;
  }
}

// The arrays of a power average of `points` graph points from bin
// first_bin of an N-bin transform, with a power correction of `corr`.
struct average_fixture {
  std::vector<float> hist, avg, wf, corr;
  fft3_average a;
  average_fixture(int rf, int avgnum, int points, std::vector<float> correction, int first_bin)
      : hist(static_cast<size_t>(avgnum) * rf * points, 0.0f), avg(rf * points, 0.0f),
        wf(points, 0.0f), corr(std::move(correction)) {
    a.hist = hist.data();
    a.avg = avg.data();
    a.wf_sum = wf.data();
    a.power_corr = corr.data();
    a.points = points;
    a.first_bin = first_bin;
    a.avgnum = avgnum;
    a.rf = rf;
  }
};

// The running sums of the power average against the sum over the history,
// transform by transform: one and two RF channels (the main and the
// orthogonal polarisation), "fft3 avgnum" 1 (the latest power), and the
// waterfall sums with and without X+Y.
TEST(ThirdFftAverage, RunningSumsMatchTheHistory) {
  struct avg_case {
    int rf, avgnum, points;
    bool xy;
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (const avg_case c : {avg_case{1, 1, 10, false}, avg_case{1, 5, 23, false},
                           avg_case{2, 4, 17, false}, avg_case{2, 3, 9, true}}) {
    SCOPED_TRACE(testing::Message() << "rf " << c.rf << " avgnum " << c.avgnum);
    const int N = 32, pf = 2 * c.rf, slot = c.rf * c.points;
    std::vector<float> corr(N), bins(pf * N);
    for (int b = 0; b < N; b++) corr[b] = 1.0f + 0.01f * b;
    average_fixture f(c.rf, c.avgnum, c.points, corr, (N - c.points) / 2);
    fft3_average &a = f.a;
    const std::vector<float> &hist = f.hist, &avg = f.avg, &wf = f.wf;
    a.xy_stereo = c.xy;
    a.c1 = 0.6f;
    a.c2 = 0.48f;
    a.c3 = 0.64f;
    std::vector<std::vector<float>> powers;  // per transform, slot layout
    std::vector<double> wf_want(c.points, 0.0);
    for (int t = 1; t <= 4 * c.avgnum + 3; t++) {
      for (float &v : bins) v = u(rng);
      std::vector<float> p(slot);
      for (int q = 0; q < c.points; q++) {
        const int b = a.first_bin + q;
        const cd x(bins[pf * b], bins[pf * b + 1]);
        if (c.rf == 1) {
          p[q] = static_cast<float>(std::norm(x) * corr[b]);
        } else {
          const cd y(bins[pf * b + 2], bins[pf * b + 3]);
          const cd main = static_cast<double>(a.c1) * x + cd(a.c2, -a.c3) * y;
          const cd orth = static_cast<double>(a.c1) * y - cd(a.c2, a.c3) * x;
          p[2 * q] = static_cast<float>(std::norm(main) * corr[b]);
          p[2 * q + 1] = static_cast<float>(std::norm(orth) * corr[b]);
        }
        wf_want[q] += p[c.rf * q] + (c.rf == 2 && c.xy ? p[2 * q + 1] : 0.0f);
      }
      powers.push_back(p);
      fft3_power_update(bins.data(), a);
      EXPECT_EQ(a.count, std::min(t, c.avgnum));
      EXPECT_EQ(a.hist_pos, (t % c.avgnum) * slot);
      for (int i = 0; i < slot; i++) {
        double sum = 0;
        for (int h = 0; h < std::min(t, c.avgnum); h++) sum += powers[powers.size() - 1 - h][i];
        ASSERT_NEAR(avg[i], sum, 1e-4 * (1 + sum)) << "transform " << t << " value " << i;
        if (c.avgnum == 1) {
          ASSERT_EQ(avg[i], hist[i]);
        }
      }
      for (int q = 0; q < c.points; q++) ASSERT_NEAR(wf[q], wf_want[q], 1e-3 * (1 + wf_want[q]));
    }
  }
}

// Sums below the floor after a running update become the floor: 0 with one
// RF channel, 1e-5 with two; the slice summed afresh keeps its exact sum.
TEST(ThirdFftAverage, RunningSumsStopAtTheFloor) {
  for (int rf : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "rf " << rf);
    const int N = 16, points = 12, avgnum = 4;
    std::vector<float> bins(2 * rf * N, 1e-4f);
    average_fixture f(rf, avgnum, points, std::vector<float>(N, 1.0f), 2);
    fft3_average &a = f.a;
    const std::vector<float> &avg = f.avg;
    for (int t = 0; t < avgnum; t++) fft3_power_update(bins.data(), a);
    const int slice = a.refresh_pos, slice_end = slice + points / avgnum + 1;
    fft3_power_update(bins.data(), a);
    for (int q = 0; q < points; q++) {
      const float v = avg[rf * q];
      if (q >= slice && q < slice_end) {
        EXPECT_NEAR(v, avgnum * 2e-8f, 1e-12f) << q;
      } else if (rf == 2) {
        EXPECT_EQ(v, 1e-5f) << q;
      } else {
        EXPECT_NEAR(v, 8e-8f, 1e-12f) << q;
      }
    }
  }
}

// Levels in 0.1 dB from the sums times the scale, -32767 for a sum of 0;
// with k pixels per point the pixels step linearly between the levels of
// neighbouring points.
TEST(BasebandWaterfallLine, LevelsAndInterpolation) {
  const std::vector<float> sums = {1.0f, 10.0f, 0.0f, 1000.0f, 100.0f, 100.0f};
  std::vector<int16_t> line(8, 7);
  baseband_line_values(sums.data(), 6, 1.0f, 1, 5, line.data());
  EXPECT_EQ(std::vector<int16_t>(line.begin(), line.begin() + 6),
            (std::vector<int16_t>{0, 100, -32767, 300, 200, 7}));
  std::vector<int16_t> wide(12, 7);
  baseband_line_values(sums.data(), 6, 10.0f, 3, 11, wide.data());
  // Levels 100, 200, -32767, 400; pixel q + m = previous + m x difference / 3.
  EXPECT_EQ(wide, (std::vector<int16_t>{100, 133, 166, 200, -10789, -21778, -32767, -21712,
                                        -10656, 400, 7, 7}));
}

// The line is written at bg_wf_line, which then moves back one line (the
// ring fills downward and wraps); the sums and their count start again.
TEST(BasebandWaterfallLine, TheLineMovesBackAndTheSumsStartAgain) {
  fft3_plan plan(5, 1, 2, 2, 6, 5, 3);
  for (int q = 0; q < 6; q++) bg_wf_sum[q] = 10.0f;
  bg_wf_sum_count = 2;
  baseband_waterfall_line();
  for (int x = 0; x < 5; x++) EXPECT_EQ(bg_waterfall[x], 100) << x;
  EXPECT_EQ(bg_wf_line, 10);
  EXPECT_EQ(bg_wf_sum_count, 0);
  for (int q = 0; q < 6; q++) EXPECT_EQ(bg_wf_sum[q], 0.0f);
  baseband_waterfall_line();
  for (int x = 0; x < 5; x++) EXPECT_EQ(bg_waterfall[10 + x], -32767) << x;
  EXPECT_EQ(bg_wf_line, 5);
}

}  // namespace
}  // namespace ombrix
