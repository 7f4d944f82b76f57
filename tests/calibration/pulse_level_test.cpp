// The pulse level check's figures: the block it analyses, the pulse period
// from the distances between pulse peaks, the verdict on the pulses before
// the filter calibration, and the calibration parameter set.
#include <gtest/gtest.h>

#include <vector>

#include "calibration/calibration.h"
#include "params/params.h"

namespace ombrix {
namespace {

TEST(PulseLevelCheck, TheBlockIsTheLargestPowerOfTwoBelowTheFrames) {
  struct c {
    int64_t bytes;
    int bytes_per_frame, block;
  } cases[] = {{4096 * 4, 4, 2048}, {4097 * 4, 4, 4096}, {96000 * 4, 4, 65536},
               {8 * 2, 2, 4}, {2, 2, 0}, {100, 0, 0}};
  for (const c &k : cases)
    EXPECT_EQ(pulse_level_block_frames(k.bytes, k.bytes_per_frame), k.block) << k.bytes;
}

// Missed pulses count as two or three periods; a cluster needs a second
// interval close to the first one of the upper three quarters.
TEST(PulseLevelCheck, PeriodFromTheIntervalsBetweenPulsePeaks) {
  struct c {
    std::vector<float> intervals;
    float period;
  } cases[] = {
      {{200, 99, 101, 300, 100, 100}, 100.0f},
      {{100, 100, 200, 300}, 0.0f},
      {{}, 0.0f},
      {{480, 480, 480, 480, 480, 960}, 480.0f},
      {{1000}, 0.0f},
  };
  for (auto &k : cases) {
    std::vector<float> v = k.intervals;
    EXPECT_FLOAT_EQ(pulse_period_from_intervals(v), k.period) << v.size() << " intervals";
  }
}

// The period may be at most a fifth of the transform, the peak level at
// most 90 %; the period is tested first, and no pulses at all are refused.
TEST(PulseLevelCheck, VerdictOnThePulsesBeforeTheFilterCalibration) {
  struct c {
    float period, peak;
    int verdict;
  } cases[] = {
      {819.0f, 0.5f, PULSES_SUIT},          {820.0f, 0.5f, PULSES_TOO_FAR_APART},
      {500.0f, 0.9f, PULSES_SUIT},          {500.0f, 0.95f, PULSES_TOO_STRONG},
      {900.0f, 0.95f, PULSES_TOO_FAR_APART}, {0.0f, 0.5f, PULSES_NONE},
  };
  for (const c &k : cases)
    EXPECT_EQ(pulse_refusal(k.period, k.peak, 4096), k.verdict) << k.period << " " << k.peak;
}

TEST(CalibrationParameters, LowestValuesAndAPowerFourWindowOfTheSameResolution) {
  EXPECT_EQ(calibration_bandwidth(4000, 2), 1373);
  EXPECT_EQ(calibration_bandwidth(4000, 4), 1000);
  for (int i = 0; i < GENPARM_RANGED; i++) genparm[i] = genparm_max[i];
  genparm[FIRST_FFT_BANDWIDTH] = 4000;
  genparm[FIRST_FFT_WINDOW] = 2;
  genparm[FIRST_FFT_VERSION] = 3;
  genparm[MODE_AD_SPEED] = 48000;
  force_calibration_genparm();
  for (int i = 0; i < GENPARM_RANGED; i++) {
    if (i == FIRST_FFT_BANDWIDTH || i == FIRST_FFT_WINDOW || i == FIRST_FFT_VERSION) continue;
    EXPECT_EQ(genparm[i], genparm_min[i]) << genparm_keys[i];
  }
  EXPECT_EQ(genparm[FIRST_FFT_BANDWIDTH], 1373);
  EXPECT_EQ(genparm[FIRST_FFT_WINDOW], 4);
  EXPECT_EQ(genparm[FIRST_FFT_VERSION], 3);
  EXPECT_EQ(genparm[MODE_AD_SPEED], 48000);
}

}  // namespace
}  // namespace ombrix
