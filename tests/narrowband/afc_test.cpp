// The automatic frequency control on the whole receive chain, driven block
// by block from a generated I/Q signal: a weak tone that drifts (linearly,
// and with a step) is acquired near the clicked frequency and followed
// within a bin; noise alone never locks; a tone at either end of the
// transform is searched and measured without reading outside it, and every
// track value stays inside the range the mixer accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "graphs/graphs.h"
#include "params/params.h"
#include "tests/support/chain_run.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;
constexpr double NOISE_RMS = 300.0;
// The AFC graph's min S/N bar raised from its default 1.5 to 2: at 1.5 a
// search over noise alone finds a "signal" in about one search of 14 with
// this first FFT (1024 bins at 48 kHz) and 25 fit points.
constexpr float MIN_SN = 2.0f;

// A tone whose frequency (Hz of the I/Q baseband, lowest frequency 0) is
// f0 + drift x t, plus `step` from step_time on.
struct drifting_tone {
  double f0 = 0.0, drift = 0.0, step = 0.0, step_time = 1e9, amplitude = 0.0;
  double phase = 0.0;
  test::gauss_noise noise;
  double freq(double t) const { return f0 + drift * t + (t >= step_time ? step : 0.0); }
  void operator()(int64_t m, double &re, double &im) {
    const double t = static_cast<double>(m) / RATE;
    // The I/Q frequencies count from -rate/2.
    phase += 2 * std::numbers::pi * (freq(t) - RATE / 2.0) / RATE;
    if (phase > std::numbers::pi) phase -= 2 * std::numbers::pi;
    if (phase < -std::numbers::pi) phase += 2 * std::numbers::pi;
    re = amplitude * std::cos(phase) + noise.next(NOISE_RMS);
    im = amplitude * std::sin(phase) + noise.next(NOISE_RMS);
  }
};

struct AfcChain : ::testing::Test {
  test::temp_working_dir dir;
  test::chain_run run;
  void TearDown() override { run.stop(); }
  bool start(bool afc, int second_fft = 0) {
    return run.start(RATE, afc, 1, second_fft);
  }
  // The newest track value of channel 0.
  float track() const { return afc_track[(afc_read_index() - 1) & afc_src_mask]; }
  bool locked() const { return afc_state[0] >= 2 && afc_state[0] <= 4; }
};

// A weak drifting tone, acquired near the click and followed within a bin
// of the transform the AFC reads (fft1, or fft2 with the second FFT on); the
// mixer follows the track.
void acquire_and_follow(AfcChain &f, int second_fft) {
  struct row {
    const char *name;
    double drift, step;
  };
  const row rows[] = {{"linear drift of 2 Hz/s", 2.0, 0.0},
                      {"no drift, then a step of 2.5 bins", 0.0, 2.5},
                      {"drift of -1.5 Hz/s and a step of -2 bins", -1.5, -2.0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(f.start(true, second_fft));
    // The bin of the transform the track is measured in and the mixer's
    // selection counts.
    const double bin = 1.0 / afc_bins_per_hz;
    drifting_tone tone;
    tone.f0 = RATE / 2.0 - 3000.0 + 0.3 * bin;
    tone.drift = r.drift;
    tone.step = r.step * bin;
    tone.step_time = r.step != 0.0 ? 10.0 : 1e9;
    // About 3.5 dB above the level at which the search no longer finds it.
    tone.amplitude = 30.0;
    f.run.source = std::ref(tone);
    ag.min_sn = MIN_SN;
    f.run.run_until(2.0);
    // The click lands a third of the search range away from the tone.
    ASSERT_TRUE(f.run.click(tone.freq(2.0) + genparm[AFC_LOCK_RANGE] / 3.0));
    f.run.run_until(4.0);
    ASSERT_TRUE(f.locked()) << "state " << afc_state[0];
    EXPECT_EQ(afc_locked, 1);
    double worst = 0.0, worst_at = 0.0;
    while (f.run.seconds() < 20.0) {
      f.run.block();
      ASSERT_EQ(internal_error_code, 0);
      const double t = f.run.seconds();
      // Right after the step the fit needs its window of transforms.
      if (t >= tone.step_time - 0.05 && t < tone.step_time + 2.0) continue;
      const double err = std::fabs(f.track() - tone.freq(t));
      if (err > worst) worst = err, worst_at = t;
    }
    EXPECT_TRUE(f.locked());
    EXPECT_LT(worst, bin) << "at " << worst_at << " s";
    // The mixer follows the track.
    EXPECT_NEAR(sel_bin[0] * bin, tone.freq(f.run.seconds()), 1.5 * bin);
    f.run.stop();
  }
}

TEST_F(AfcChain, AWeakDriftingToneIsAcquiredAndFollowedWithinABin) { acquire_and_follow(*this, 0); }

TEST_F(AfcChain, WithTheSecondFftTheToneIsFollowedInTheFft2Transforms) {
  acquire_and_follow(*this, 1);
}

TEST_F(AfcChain, NoiseAloneNeverLocks) {
  ASSERT_TRUE(start(true));
  drifting_tone tone;  // no tone
  run.source = std::ref(tone);
  run.run_until(1.0);
  ag.min_sn = MIN_SN;
  int acquisitions = 0;
  for (double f = 18000.0; run.seconds() < 60.0; f += 37.0) {
    ASSERT_TRUE(run.click(f));
    const double until = run.seconds() + 1.0;
    while (run.seconds() < until) {
      run.block();
      ASSERT_FALSE(locked()) << "locked on noise at " << f << " Hz, " << run.seconds() << " s";
      ASSERT_EQ(afc_locked, 0);
    }
    acquisitions++;
    EXPECT_EQ(afc_state[0], 1) << "a search that found nothing holds the channel";
  }
  EXPECT_GE(acquisitions, 50);
}

// A tone one bin from either end of the transform: the search spans bins
// outside it, which get no sum, and the track stays in the range the mixer
// takes (AddressSanitizer catches any read outside the rings).
TEST_F(AfcChain, AToneAtTheEdgeOfTheTransformStaysInside) {
  for (const bool low : {true, false}) {
    SCOPED_TRACE(low ? "lowest bins" : "highest bins");
    ASSERT_TRUE(start(true));
    const double bin = fft1_hz_per_bin;
    drifting_tone tone;
    tone.f0 = low ? 1.2 * bin : (fft1_size - 1.8) * bin;
    tone.drift = low ? -1.0 : 1.0;
    tone.amplitude = 60.0;
    run.source = std::ref(tone);
    run.run_until(2.0);
    publish_selection(0, static_cast<float>(tone.f0), static_cast<int>(tone.f0 / bin), -1, true);
    narrowband_restart_count++;
    narrowband_rebuild(run.nb);
    run.run_until(8.0);
    EXPECT_EQ(internal_error_code, 0);
    for (int t = 0; t < afc_src_count; t++) {
      ASSERT_GE(afc_track[t], afc_freq_low) << t;
      ASSERT_LE(afc_track[t], afc_freq_high) << t;
    }
    run.stop();
  }
}

}  // namespace
}  // namespace ombrix
