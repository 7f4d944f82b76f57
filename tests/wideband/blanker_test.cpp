// The noise blanker on a timf2 made by the test: a weak tone in noise with
// impulses of known amplitude and rate in the weak part. The dumb blanker's
// zeroed points and share against the impulses, the S/N of the tone in the
// second FFT with the blankers on and off, no change without impulses, the
// clever blanker with a fixture filter calibration removing the pulses'
// tails that the dumb one leaves (with two RF channels in each burst's own
// polarisation), and the pulse model the set-up builds.
#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/chain_run.h"
#include "tests/support/tune_files.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using cd = std::complex<double>;
using test::planned_run;
using test::run_settings;

run_settings blanker_settings() {
  run_settings r;
  r.rate = 48000;
  r.fft2 = 1;
  return r;
}

// The fixture filter calibration of the run, in the working directory.
std::vector<float> write_fixture_calibration() {
  char name[CORR_FILE_NAME_SIZE];
  make_corr_file_name(name);
  return test::write_band_pass_calibration(name, ui.rx_input_mode, ui.rx_ad_speed, ui.rx_rf_channels,
                                           run_mode);
}

// The weak part of timf2 point j in RF channel ch and the point's weak
// power (over every channel) as the backward transform writes them (float
// form: per point the weak re, im of each channel, then the strong part).
float *timf2_point(int j) { return timf2 + 4 * ui.rx_rf_channels * (j & timf2_point_mask); }
void put_weak(int j, cd v, int ch = 0) {
  float *x = timf2_point(j);
  x[2 * ch] = static_cast<float>(v.real());
  x[2 * ch + 1] = static_cast<float>(v.imag());
  float p = 0.0f;
  for (int i = 0; i < 2 * ui.rx_rf_channels; i++) p += x[i] * x[i];
  timf2_power[j & timf2_point_mask] = p;
}
cd weak(int j, int ch = 0) {
  const float *x = timf2_point(j);
  return {x[2 * ch], x[2 * ch + 1]};
}

// The calibrated pulse with its peak at time t0 (points), amplitude a:
// the inverse transform of the desired response over fft1_size bins,
// computed directly from fft1_desired_response.
cd pulse_at(double t, double t0, cd a) {
  const int N = fft1_size;
  cd s = 0;
  double norm = 0;
  for (int k = 0; k < N; k++) {
    const double d = fft1_desired_response[k];
    if (d == 0) continue;
    s += d * std::polar(1.0, -2 * std::numbers::pi * k * (t - t0) / N);
    norm += d;
  }
  return a * s / norm;
}

struct scene {
  double tone_amp = 30.0, tone_hz = 1500.0, noise = 10.0;
  double impulse_amp = 0.0;   // peak of each impulse in the weak part
  int impulse_every = 0;      // points between impulses (0 none)
  bool shaped = false;        // impulses shaped as the calibrated pulse
  // With two RF channels an impulse is pol[0] x pulse in channel 1 and
  // pol[1] x pulse in channel 2 (the tone is in channel 1 only).
  cd pol[2] = {1.0, 0.0};
  int impulses = 0;           // impulses placed (set by fill)
};

// The whole of timf2 from the scene: tone + noise, and the impulses (one
// point, or the calibrated pulse over 40 points at a sub-sample offset).
void fill(scene &s) {
  test::gauss_noise g;
  const int rf = ui.rx_rf_channels;
  const double w = 2 * std::numbers::pi * s.tone_hz / timf1_sampling_speed;
  for (int j = 0; j < timf2_size; j++) {
    float *x = timf2_point(j);
    for (int i = 2 * rf; i < 4 * rf; i++) x[i] = 0.0f;
    for (int ch = 0; ch < rf; ch++)
      put_weak(j, (ch == 0 ? std::polar(s.tone_amp, w * j) : cd(0.0)) + cd(g.next(s.noise), g.next(s.noise)),
               ch);
  }
  s.impulses = 0;
  if (s.impulse_every == 0) return;
  for (int j = s.impulse_every / 2; j + 64 < timf2_size; j += s.impulse_every) {
    s.impulses++;
    if (!s.shaped) {
      for (int ch = 0; ch < rf; ch++) put_weak(j, weak(j, ch) + s.pol[ch] * s.impulse_amp, ch);
      continue;
    }
    const double t0 = j + 0.37 * (s.impulses % 3);
    const cd a = std::polar(s.impulse_amp, 0.7 * s.impulses);
    for (int d = -20; d <= 20; d++)
      for (int ch = 0; ch < rf; ch++) put_weak(j + d, weak(j + d, ch) + s.pol[ch] * pulse_at(j + d, t0, a), ch);
  }
}

// Passes as the wideband thread makes them: timf2 written a block at a
// time up to the whole ring less the margin; the last point of each pass.
std::vector<int> blank_all() {
  const int V = 4 * ui.rx_rf_channels;
  const int step = std::max(256, static_cast<int>(ui.rx_ad_speed * dsp_block_time) + 4);
  timf2_blanker_pos = 0;
  timf2_blanked_pos = 0;
  std::vector<int> ends;
  for (int w = step; w < timf2_size; w += step) {
    timf2_write_pos = (V * w) & timf2_mask;
    timf2_blanker();
    ends.push_back(blanker_pass_end);
  }
  return ends;
}

// The tone's power in its fft2 bin over the mean power of the bins away
// from it, from one transform of timf2 from point 0.
double tone_sn(const scene &s) {
  timf2_fft2_pos = 0;
  fft2_state = 0;
  for (int calls = 0; fft2_state != -1 && calls < 1000; calls++) fft2_step();
  const int t = (fft2_index - 1) & fft2_transform_mask, N = fft2_size;
  const float *row = fft2_power + static_cast<int64_t>(t) * N;
  // The second FFT's bin of the tone: the transform of weak + strong
  // turned by half the rate.
  int peak = 0;
  for (int k = 0; k < N; k++)
    if (row[k] > row[peak]) peak = k;
  double floor = 0;
  int n = 0;
  for (int k = 0; k < N; k++)
    if (std::abs(k - peak) > 20) floor += row[k], n++;
  (void)s;
  return row[peak] / (floor / n);
}

struct BlankerRun : ::testing::Test {
  planned_run run;
  explicit BlankerRun(const run_settings &r = blanker_settings()) : run{r, false} {}
  void SetUp() override {
    run.plan();
    ASSERT_EQ(run_status, 0);
    test::show_whole_transform();
    hg = {};
    hg.factor_dumb = 5.0f;
    hg.factor_clever = 10.0f;
    blanker_noise_level = 200;
    sellim_fraction = 0.75f;
    blanker_period_passes = 1000000;  // no period ends unless a case asks
  }
  void TearDown() override { memblock_blanker = free_and_null(memblock_blanker); }
};

// ---------------------------------------------------------------- dumb blanker
TEST_F(BlankerRun, DumbBlankerZeroesTheImpulsesAndCountsThem) {
  setup_noise_blanker();
  ASSERT_EQ(internal_error_code, 0);
  EXPECT_EQ(blanker_margin, 48);  // no filter calibration: no pulse model
  EXPECT_EQ(pulse_template_size, 0);
  struct k {
    double amp;
    int every;
  };
  // Impulses far above the limit, at two rates; a single-point impulse is
  // widened by trunc(f + 0.5) points after it (pulse width 0: before 0,
  // after 1), f = sqrt(min(x, 10000)) / 100 with x = peak / level.
  for (const k c : {k{3000.0, 97}, k{3000.0, 500}, k{30000.0, 211}}) {
    SCOPED_TRACE(c.every);
    scene s;
    s.impulse_amp = c.amp;
    s.impulse_every = c.every;
    fill(s);
    hg.mode_dumb = 2;
    hg.mode_clever = 0;
    hg.limit_dumb = 200000;  // tone + noise stay below, every impulse above
    blanker_blanked_count = blanker_scanned_count = blanker_removed_count = 0;
    const std::vector<int> ends = blank_all();
    int zeroed = 0, touched = 0;
    for (int j = 0; j < timf2_size; j++) {
      if (timf2_power[j] == 0.0f) zeroed++;
    }
    const double x = (c.amp * c.amp) / (1.0 * blanker_noise_level);
    const int widen = static_cast<int>(std::sqrt(std::min(x, 10000.0)) * 0.01 + 0.5);
    // Every impulse the passes reached, widened unless it was the last
    // point of a pass (a run still above the limit there is not widened).
    for (int j = c.every / 2; j <= blanker_pass_end; j += c.every) {
      EXPECT_EQ(timf2_power[j], 0.0f) << j;
      touched += std::count(ends.begin(), ends.end(), j) > 0 ? 1 : 1 + widen;
    }
    EXPECT_EQ(zeroed, touched);
    EXPECT_EQ(blanker_blanked_count, touched);
    EXPECT_EQ(blanker_removed_count, 0);
    EXPECT_NEAR(static_cast<double>(blanker_blanked_count) / blanker_scanned_count,
                (1.0 + widen) / c.every, 2.0 / blanker_scanned_count + 0.002);
  }
}

// Noise far above the level the automatic limit starts from: every point
// lies above the limit and is zeroed, the period level floors at 10 per
// pass; the limit still climbs, period by period, until the noise passes
// it, and the blanker then leaves the noise alone.
TEST_F(BlankerRun, AutomaticLimitClimbsAboveNoiseThatAllLiesAboveIt) {
  setup_noise_blanker();
  scene s;
  s.tone_amp = 0.0;
  s.noise = 3000.0;  // 1.8 x 10^7 per point
  const double power = 2 * s.noise * s.noise;
  hg.mode_dumb = 1;
  hg.limit_dumb = 5 * blanker_noise_level;
  blanker_period_passes = 4;
  blanker_period_count = blanker_blanked_count = blanker_scanned_count = 0;
  sellim_fraction = 1.0f;
  int rounds = 0;
  for (; rounds < 10 && hg.limit_dumb < 2 * power; rounds++) {
    fill(s);
    blank_all();
  }
  EXPECT_GT(hg.limit_dumb, 2 * power) << "after " << rounds << " rounds";
  fill(s);
  blank_all();
  EXPECT_LT(blanker_percent_b, 5);
  EXPECT_NEAR(blanker_noise_level, power, 0.2 * power);
}

TEST_F(BlankerRun, PeriodEndGivesThePercentagesAndTheAutomaticLimit) {
  setup_noise_blanker();
  scene s;
  s.impulse_amp = 3000.0;
  s.impulse_every = 50;
  fill(s);
  hg.mode_dumb = 1;
  hg.limit_dumb = 200000;
  blanker_period_passes = 4;
  blanker_period_count = blanker_blanked_count = blanker_scanned_count = 0;
  const int before = screen_counts[JOB_HIRES_BLANKER];
  blank_all();
  EXPECT_GT(screen_counts[JOB_HIRES_BLANKER], before);
  // 1 impulse and its one widened point per 50: 4 % (3 when the last
  // period ended just before an impulse).
  EXPECT_NEAR(blanker_percent_b, 4, 1);
  EXPECT_EQ(blanker_percent_a, 0);
  // The level follows the pass levels (noise 2 x 10^2 + tone 30^2 per
  // point, over the share the limiter left weak), the limit its factor.
  EXPECT_GT(blanker_noise_level, 200);
  EXPECT_EQ(hg.limit_dumb, static_cast<int32_t>(blanker_noise_level * 5.0f));
  // A limiter share below 0.1 holds the period open.
  sellim_fraction = 0.05f;
  const int level = blanker_noise_level, shown = screen_counts[JOB_HIRES_BLANKER];
  blank_all();
  EXPECT_EQ(blanker_noise_level, level);
  EXPECT_EQ(screen_counts[JOB_HIRES_BLANKER], shown);
  EXPECT_EQ(blanker_period_count, blanker_period_passes - 1);
}

// ---------------------------------------------------------------- S/N
TEST_F(BlankerRun, BlankersRaiseTheToneAboveTheImpulseFloor) {
  std::vector<float> d = write_fixture_calibration();
  read_filter_calibration();
  ASSERT_NE(fft1_corr_state & 1, 0);
  setup_noise_blanker();
  ASSERT_GT(pulse_template_size, 0);
  scene s;
  s.impulse_amp = 4000.0;
  s.impulse_every = 300;
  s.shaped = true;
  fill(s);
  hg.mode_dumb = hg.mode_clever = 0;
  const double off = tone_sn(s);
  fill(s);
  hg.mode_dumb = hg.mode_clever = 2;
  hg.limit_dumb = 1000000;
  hg.limit_clever = 200000;
  blank_all();
  const double on = tone_sn(s);
  // The impulses' energy per bin: (energy of one pulse x count) over the
  // transform, against the noise floor's 2 x 10^2 per point: removing
  // them must gain at least most of that ratio.
  scene quiet = s;
  quiet.impulse_every = 0;
  fill(quiet);
  const double clean = tone_sn(quiet);
  EXPECT_GT(on, 4.0 * off) << "off " << off << " on " << on << " clean " << clean;
  // Within 4 dB of the S/N without impulses.
  EXPECT_GT(on, 0.4 * clean);
}

TEST_F(BlankerRun, WithoutImpulsesTheTimeFunctionIsUnchanged) {
  write_fixture_calibration();
  read_filter_calibration();
  setup_noise_blanker();
  scene s;
  fill(s);
  const std::vector<float> before(timf2, timf2 + 4 * timf2_size);
  hg.mode_dumb = hg.mode_clever = 1;
  hg.limit_dumb = 5 * 200;
  hg.limit_clever = 10 * 200;
  // With automatic limits from the measured level (tone + noise).
  blanker_noise_level = static_cast<int>(30.0 * 30.0 + 2 * 10.0 * 10.0);
  hg.limit_dumb = static_cast<int32_t>(blanker_noise_level * 5.0f);
  hg.limit_clever = static_cast<int32_t>(blanker_noise_level * 10.0f);
  blank_all();
  int changed = 0;
  for (int i = 0; i < 4 * timf2_size; i++) changed += timf2[i] != before[static_cast<size_t>(i)];
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(blanker_blanked_count, 0);
  EXPECT_EQ(blanker_removed_count, 0);
}

// ---------------------------------------------------------------- clever blanker
// Calibrated pulses far above a weak noise, one every 400 points.
scene pulse_scene() {
  scene s;
  s.noise = 3.0;
  s.tone_amp = 0.0;
  s.impulse_amp = 5000.0;
  s.impulse_every = 400;
  s.shaped = true;
  return s;
}
// The energy left within 16 points of each impulse the passes reached, in
// RF channel ch.
double tail_energy(const scene &s, int ch = 0) {
  double e = 0;
  const int last = blanker_pass_end - 64;
  for (int j = s.impulse_every / 2; j < last; j += s.impulse_every)
    for (int d = -16; d <= 16; d++) e += std::norm(weak(j + d, ch));
  return e;
}

TEST_F(BlankerRun, CleverBlankerRemovesTheTailsTheDumbOneLeaves) {
  write_fixture_calibration();
  read_filter_calibration();
  setup_noise_blanker();
  ASSERT_GT(blanker_pulsewidth, 0);
  EXPECT_EQ(blanker_margin, pulse_width_table[pulse_width_last].width / 2 + blanker_pulsewidth);
  scene s = pulse_scene();
  auto tails = [&] { return tail_energy(s); };
  fill(s);
  blank_all();  // both off: only the pass bounds
  const double raw = tails();
  hg.mode_dumb = 2;
  hg.mode_clever = 0;
  hg.limit_dumb = 20000;  // the core of each pulse, not its tails
  blank_all();
  const double dumb = tails();
  fill(s);
  hg.mode_dumb = 0;
  hg.mode_clever = 2;
  hg.limit_clever = 20000;
  blanker_removed_count = 0;
  blank_all();
  const double clever = tails();
  const int reached = (blanker_pass_end - 64 - s.impulse_every / 2) / s.impulse_every + 1;
  EXPECT_GE(blanker_removed_count, reached - 1);
  EXPECT_LT(clever, 0.2 * dumb) << "raw " << raw << " dumb " << dumb << " clever " << clever;
  EXPECT_LT(dumb, raw);
}

// Two RF channels: the clever blanker finds each burst's polarisation,
// fits the pulse on the channel combination that carries it and subtracts
// it from both channels in their own share and phase. A table of
// polarisations (channel 1 alone, channel 2 alone, mixed with phases); the
// energy left around the bursts in each channel, and the polarisation
// found, against the generated one.
run_settings two_channel_settings() {
  run_settings r = blanker_settings();
  r.rf = 2;
  return r;
}
struct TwoChannelBlankerRun : BlankerRun {
  TwoChannelBlankerRun() : BlankerRun(two_channel_settings()) {}
};

TEST_F(TwoChannelBlankerRun, CleverBlankerRemovesEachBurstInItsOwnPolarisation) {
  ASSERT_EQ(ui.rx_rf_channels, 2);
  write_fixture_calibration();
  read_filter_calibration();
  setup_noise_blanker();
  ASSERT_GT(blanker_pulsewidth, 0);
  struct polarised {
    cd a, b;
  };
  for (const polarised c : {polarised{1.0, 0.0}, polarised{0.0, 1.0}, polarised{0.6, std::polar(0.8, 1.1)},
                            polarised{std::polar(0.8, -0.4), std::polar(0.6, 2.0)}}) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    scene s = pulse_scene();
    s.pol[0] = c.a;
    s.pol[1] = c.b;
    auto tails = [&](int ch) { return tail_energy(s, ch); };
    fill(s);
    hg.mode_dumb = hg.mode_clever = 0;
    blank_all();  // both off: only the pass bounds
    const double raw[2] = {tails(0), tails(1)};
    hg.mode_clever = 2;
    hg.limit_clever = 20000;
    blanker_removed_count = 0;
    blank_all();
    const int reached = (blanker_pass_end - 64 - s.impulse_every / 2) / s.impulse_every + 1;
    EXPECT_GE(blanker_removed_count, reached - 1);
    // What is left is about the noise (33 points of 2 x 3^2 per burst,
    // with room for as much again) and a ten-thousandth of the bursts.
    const double noise = 2.0 * reached * 33 * 2 * 9.0;
    for (int ch = 0; ch < 2; ch++) {
      const double left = tails(ch);
      EXPECT_LT(left, noise + 1e-4 * raw[ch]) << ch << " raw " << raw[ch];
    }
    // The last burst's polarisation: (|a|, |b| e^(i(arg a - arg b))) / n.
    const double n = std::sqrt(std::norm(c.a) + std::norm(c.b));
    const cd found(pulse_pol[1], pulse_pol[2]);
    EXPECT_NEAR(pulse_pol[0], std::abs(c.a) / n, 0.01);
    EXPECT_NEAR(std::abs(found), std::abs(c.b) / n, 0.01);
    if (std::abs(c.a) > 0.1 && std::abs(c.b) > 0.1)
      EXPECT_NEAR(std::arg(found * std::conj(c.a) * c.b / std::abs(c.a) / std::abs(c.b)), 0.0, 0.02);
  }
}

// A burst whose power still rises at the end of a pass and began within
// 16 points of the pass's start: the next pass starts again at this
// pass's start, not 16 points before its stop (which lies before the
// start: the position would go back and the points passed count the
// whole ring).
TEST_F(BlankerRun, CleverScanStoppedNearThePassStartHoldsThePosition) {
  write_fixture_calibration();
  read_filter_calibration();
  setup_noise_blanker();
  ASSERT_GT(pulse_template_size, 0);
  scene s;
  fill(s);
  const int V = 4 * ui.rx_rf_channels;
  const int first = 4096, end_point = 4096 + 4096;
  // From 4 points after the start, a weak power that rises to the end.
  for (int j = first + 4; j < timf2_size; j++) put_weak(j, cd(100.0 + 0.5 * (j - first), 0.0));
  hg.mode_clever = 2;
  hg.limit_clever = 5000;
  timf2_blanker_pos = first;
  timf2_write_pos = (V * (end_point + blanker_margin)) & timf2_mask;
  blanker_scanned_count = 0;
  timf2_blanker();
  ASSERT_EQ(blanker_pass_start, first);
  EXPECT_EQ(timf2_blanker_pos, first);
  EXPECT_EQ(blanker_scanned_count, 0);
  EXPECT_EQ(timf2_blanked_pos, V * blanker_pass_end);
}

TEST_F(BlankerRun, PulseModelFromTheCalibration) {
  write_fixture_calibration();
  read_filter_calibration();
  setup_noise_blanker();
  const int W = pulse_template_size;
  ASSERT_GT(W, 0);
  EXPECT_EQ(W, 1 << pulse_template_n);
  EXPECT_EQ(memplan_blanker[6].size, -1);  // ids 5, 1, 2, 3, 4, 6
  // Every template is 1 at W / 2 and its peak moves by 1/256 point from
  // one to the next: the peak of the interpolated magnitude rises with c.
  const std::complex<float> *t = reinterpret_cast<const std::complex<float> *>(pulse_templates);
  for (int c = 0; c < 256; c += 17) {
    EXPECT_NEAR(t[static_cast<size_t>(c) * W + W / 2].real(), 1.0f, 1e-4f) << c;
    EXPECT_NEAR(t[static_cast<size_t>(c) * W + W / 2].imag(), 0.0f, 1e-4f) << c;
  }
  // The shift table is monotonic and covers every template position.
  for (int k = 1; k < 256; k++) EXPECT_GE(pulse_shift_table[k], pulse_shift_table[k - 1]) << k;
  // The oscilloscope rows of one channel: 10 rows of screen_height / 10.
  const int v = screen_height / 10;
  EXPECT_EQ(timf2_scope_centre[0], screen_height - v);
  EXPECT_EQ(timf2_scope_top[3], screen_height - 4 * v - v);
}

// ---------------------------------------------------------------- overflow
// 16-bit timf2: a display interval whose weak part reached the 16-bit
// limit (a clipped impulse) counts as an overflow; a large impulse below
// the limit does not (its power, 9 x 10^8, is far above 65530).
TEST(BlankerOverflow, ClippedImpulseCountsAnOverflowOfItsScan) {
  run_settings r = blanker_settings();
  r.fft2_version = 2;  // the 16-bit second FFT: 16-bit timf2
  planned_run run(r);
  ASSERT_EQ(run_status, 0);
  ASSERT_EQ(timf2_float, 0);
  setup_noise_blanker();
  hg = {};
  hg.timf2_display = 1;
  blanker_display_passes = 2;
  struct k {
    int peak;
    bool overflow;
  };
  for (const k c : {k{30000, false}, k{32767, true}, k{-32768, true}}) {
    SCOPED_TRACE(c.peak);
    test::gauss_noise g;
    for (int j = 0; j < timf2_size; j++) {
      int16_t *x = timf2_i16 + 4 * j;
      x[0] = static_cast<int16_t>(std::lround(g.next(10.0)));
      x[1] = static_cast<int16_t>(std::lround(g.next(10.0)));
      if (j == 4096) x[0] = static_cast<int16_t>(c.peak);
      x[2] = x[3] = 0;
      timf2_power_i32[j] = x[0] * x[0] + x[1] * x[1];
    }
    shared_store(blanker_overflow_count, 0);
    blank_all();
    EXPECT_EQ(blanker_overflow_count > 0, c.overflow);
    EXPECT_LE(blanker_overflow_count, 1);
  }
  memblock_blanker = free_and_null(memblock_blanker);
}

}  // namespace
}  // namespace ombrix
