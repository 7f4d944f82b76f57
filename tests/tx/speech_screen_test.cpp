// The speech-processor screen's drawing and figures: the level bar's three
// cases read back from the frame buffer, the stage figures and peak-to-mean
// ratios from tables of histories, the bar lengths, and the spectrum's
// curve number check.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/frame.h"
#include "tests/support/support.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

// The colours along the middle pixel row of a bar at (column, row), from
// its left end over `length` pixels.
std::vector<int> bar_pixels(int column, int row, int length) {
  std::vector<int> v;
  const int y = row * text_height + 1 + (text_height - 2) / 2;
  for (int x = column * text_width; x < column * text_width + length; x++) v.push_back(test::screen_pixel(x, y));
  return v;
}

// How many pixels from the left end have the colour, in one run.
int run_of(const std::vector<int> &v, int colour, int from = 0) {
  int n = 0;
  while (from + n < static_cast<int>(v.size()) && v[from + n] == colour) n++;
  return n;
}

TEST(SpeechScreen, LevelBarDrawsEmptyGrowsAndShrinks) {
  test::test_frame(800, 600, 1);
  // The empty bar: an outline of 256 pixels in colour 7, dark inside.
  draw_level_bar(16, 9, -1, -1);
  const int x = 16 * text_width, top = 9 * text_height + 1, bottom = top + text_height - 3;
  for (int i = 0; i <= 256; i++) {
    ASSERT_EQ(test::screen_pixel(x + i, top), 7) << i;
    ASSERT_EQ(test::screen_pixel(x + i, bottom), 7) << i;
  }
  std::vector<int> v = bar_pixels(16, 9, 258);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[256], 7);
  EXPECT_EQ(run_of(v, 0, 1), 255);
  EXPECT_EQ(v[257], 0);
  // Growing from 0 to 100: pixels 0 to 99 in colour 12, over the bar's
  // whole height.
  draw_level_bar(16, 9, 0, 100);
  v = bar_pixels(16, 9, 257);
  EXPECT_EQ(run_of(v, 12), 100);
  EXPECT_EQ(v[100], 0);
  EXPECT_EQ(test::screen_pixel(x + 50, top), 12);
  EXPECT_EQ(test::screen_pixel(x + 50, bottom), 12);
  EXPECT_EQ(test::screen_pixel(x + 50, top - 1), 0);
  EXPECT_EQ(test::screen_pixel(x + 50, bottom + 1), 0);
  // Shrinking to 40: 40 to 99 in colour 7, the rest as it was.
  draw_level_bar(16, 9, 100, 40);
  v = bar_pixels(16, 9, 257);
  EXPECT_EQ(run_of(v, 12), 40);
  EXPECT_EQ(run_of(v, 7, 40), 60);
  EXPECT_EQ(v[100], 0);
  // The same length again draws nothing.
  draw_level_bar(16, 9, 40, 40);
  EXPECT_EQ(bar_pixels(16, 9, 257), v);
}

// A history of 32 entries: `first` at its first index, `rest` in the others.
std::vector<float> history(float first, float rest) {
  std::vector<float> h(TX_HISTORY, rest);
  h[0] = first;
  return h;
}

TEST(SpeechScreen, FiguresAndRatiosFromTheHistories) {
  struct ratio_case {
    const char *what;
    std::vector<float> means, peaks;
    float want;
  };
  const ratio_case ratios[] = {
      // 10 log10(largest peak / mean of the means).
      {"steady", history(0.5f, 0.5f), history(10.0f, 2.0f), 13.0103f},
      {"one mean", history(32.0f, 0.0f), history(100.0f, 0.0f), 20.0f},
      // The start: the means at 90, the peaks at 0.
      {"start", history(90.0f, 90.0f), history(0.0f, 0.0f), 99.0f},
      {"mean at the peak", history(4.0f, 4.0f), history(4.0f, 0.0f), 99.0f},
      {"silence", history(0.0f, 0.0f), history(0.0f, 0.0f), 99.0f},
      {"mean below 1e-09", history(5e-10f, 5e-10f), history(1.0f, 1.0f), 99.0f},
  };
  for (const ratio_case &c : ratios)
    EXPECT_NEAR(peak_mean_ratio_db(c.means.data(), c.peaks.data()), c.want, 1e-4) << c.what;

  struct level_case {
    const char *what;
    float (*figure)(const float *);
    std::vector<float> h;
    float want;
  };
  const level_case levels[] = {
      {"mic full scale", mic_level_db, history(32768.0f, 100.0f), 0.0f},
      {"mic half", mic_level_db, history(1.0f, 16384.0f), -6.0206f},
      // All zero: one unit of 16 bits, not minus infinity.
      {"mic silent", mic_level_db, history(0.0f, 0.0f), -90.309f},
      {"rf1", rf1_level_db, history(0.5f, 2.0f), 6.0206f},
      {"rf1 below 1", rf1_level_db, history(0.5f, 0.25f), -6.0206f},
      {"rf1 all zero", rf1_level_db, history(0.0f, 0.0f), 0.0f},
      {"clip", clip_level_db, history(100.0f, 3.0f), 20.0f},
      {"clip not above 1", clip_level_db, history(1.0f, 0.5f), 0.0f},
      {"clip all zero", clip_level_db, history(0.0f, 0.0f), 0.0f},
  };
  for (const level_case &c : levels) EXPECT_NEAR(c.figure(c.h.data()), c.want, 1e-3) << c.what;
}

TEST(SpeechScreen, BarLengthsFollowTheStageFormulas) {
  struct bar_case {
    const char *what;
    int got, want;
  };
  const bar_case bars[] = {
      {"mic", mic_bar(16000.0f), 125},
      {"mic full scale", mic_bar(32767.0f), 255},
      {"mute none", mute_bar(0, 52), 0},
      {"mute three", mute_bar(3, 52), 14},
      {"mute all", mute_bar(52, 52), 256},
      {"agc 1", agc_bar(1.0f), 0},
      {"agc -6 dB", agc_bar(0.5f), 77},
      {"agc floor", agc_bar(0.1f), 256},
      {"rf1 below 1", rf1_bar(0.5f), 0},
      {"rf1 2", rf1_bar(2.0f), 77},
      {"rf1 beyond 10", rf1_bar(50.0f), 256},
      {"rf1 none", rf1_bar(0.0f), 0},
      {"clip 1", clip_bar(1.0f), 0},
      {"clip 10", clip_bar(10.0f), 85},
      {"clip beyond 1000", clip_bar(1e6f), 256},
      {"alc 1", alc_bar(1.0f), 0},
      {"alc 2", alc_bar(2.0f), 154},
      {"alc beyond sqrt 10", alc_bar(4.0f), 256},
  };
  for (const bar_case &c : bars) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(SpeechScreen, ASpectrumCurveAboveTwoIsAnInternalError) {
  const float points[8] = {};
  OMBRIX_EXPECT_INTERNAL_ERROR(draw_tx_spectrum(points, 0.0f, 3, 4), 762319);
}

}  // namespace
}  // namespace ombrix
