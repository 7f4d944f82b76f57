// The delay-time and amplitude-margin displays on the real frame buffer: in
// a whole run on a clicked tone every delay shown is the chain's own
// measure and the total is the sum of the stages; keys T and A switch the
// displays so that only one stands; the margins of known peaks; TX TEST's
// A/D margin line with its warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>
#include <string>

#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "tests/support/chain_run.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;

using test::screen_text_at;

float number_at(int column, int row, int length) {
  const std::string s = screen_text_at(column, row, length);
  char *end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  EXPECT_NE(end, s.c_str()) << "no number at column " << column << " row " << row << ": \"" << s << "\"";
  return v;
}

bool row_has(int row, const std::string &text) {
  return test::screen_row_text(row).find(text) != std::string::npos;
}

struct DelayDisplay : ::testing::Test {
  test::temp_working_dir dir;
  test::chain_run run;
  test::iq_tone tone;
  void SetUp() override {
    delay_display = 0;
    ad_level_monitor = 0;
  }
  void TearDown() override {
    delay_display = 0;
    ad_level_monitor = 0;
    run.stop();
  }
  // A run on a steady tone 3 kHz below the middle, clicked, with its audio
  // running.
  void start_on_tone() {
    ASSERT_TRUE(run.start(RATE, false));
    run.source = [this](int64_t, double &re, double &im) {
      tone.next(RATE / 2.0 - 3000.0, RATE, 3000.0, re, im);
    };
    run.run_until(2.0);
    ASSERT_TRUE(run.click(RATE / 2.0 - 3000.0));
    run.run_until(run.seconds() + 4.0);
    ASSERT_EQ(da_state.load(), 0) << "the audio runs";
  }
  // Key T or A as the user command thread serves it.
  static void key_t() {
    delay_display = delay_display != 0 ? 0 : 1;
    show_delay_time_labels();
  }
  static void key_a() {
    ad_level_monitor = ad_level_monitor != 0 ? 0 : 1;
    show_amplitude_margin_labels();
    delay_display = 0;
  }
};

// Without the second FFT the stage rows are: L "Tot", L-1 "Raw" and
// "fft1", L-2 "timf3" and "fft3", L-3 "baseb" and "buf", L-4 "D/A" and
// "MIN", L-5 the heading, L-7 the rates.
TEST_F(DelayDisplay, EachStageShowsTheChainsDelayAndTheTotalIsTheirSum) {
  start_on_tone();
  const int L = screen_last_line;
  key_t();
  EXPECT_TRUE(row_has(L - 5, "Delay times")) << test::screen_row_text(L - 5);
  show_delay_times();
  struct shown {
    const char *label;
    int label_column, row, column;
    float value;
  };
  const shown stages[] = {
      {"Raw", 2, L - 1, 6, delay_raw},         {"fft1", 13, L - 1, 19, delay_fft1},
      {"timf3", 0, L - 2, 6, delay_timf3},     {"fft3", 13, L - 2, 19, delay_fft3},
      {"baseb", 0, L - 3, 6, delay_baseband},  {"buf", 14, L - 3, 19, delay_buf},
      {"D/A", 0, L - 4, 6, delay_da},
  };
  float sum = 0.0f;
  for (const shown &s : stages) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(screen_text_at(s.label_column, s.row, static_cast<int>(std::string(s.label).size())), s.label);
    const float v = number_at(s.column, s.row, 5);
    EXPECT_NEAR(v, s.value, 0.0005f);
    sum += v;
  }
  EXPECT_EQ(screen_text_at(14, L, 3), "Tot");
  const float total = number_at(19, L, 8);
  EXPECT_NEAR(total, delay_total, 0.0005f);
  EXPECT_NEAR(total, sum, 0.0005f * 8) << "the total is the sum of the stages shown";
  EXPECT_GT(delay_fft3 + delay_baseband, 0.0f) << "a running narrowband chain holds data";
  EXPECT_EQ(screen_text_at(14, L - 4, 3), "MIN");
  EXPECT_EQ(screen_text_at(0, L - 7, 4), "A/D:");
  // The values follow the chain at every refresh.
  run.run_until(run.seconds() + 0.5);
  show_delay_times();
  EXPECT_NEAR(number_at(19, L, 8), delay_total, 0.0005f);
  EXPECT_NEAR(number_at(19, L - 2, 5), delay_fft3, 0.0005f);

  // Without a signal the audio rows are 0 and the total holds the input
  // and fft1 alone.
  sel_freq[0] = SEL_FREQ_NONE;
  show_delay_times();
  EXPECT_EQ(screen_text_at(19, L - 3, 5), "0.000");
  EXPECT_EQ(screen_text_at(6, L - 4, 5), "0.000");
  EXPECT_NEAR(number_at(19, L, 8), number_at(6, L - 1, 5) + number_at(19, L - 1, 5), 0.0011f);
}

// End to end: a tone that starts at a known input frame reaches the audio
// ring as much later as the delays shown add up to, within one block.
// The output plays what is posted at once (the run's output device), so the
// newest posted frame is the one at the D/A converter.
TEST_F(DelayDisplay, AToneBurstArrivesInTheAudioAfterTheTotalShown) {
  ASSERT_TRUE(run.start(RATE, false));
  const int64_t burst = static_cast<int64_t>(5.0 * RATE);
  run.source = [this, burst](int64_t m, double &re, double &im) {
    tone.next(RATE / 2.0 - 3000.0, RATE, m >= burst ? 3000.0 : 0.0, re, im);
  };
  run.run_until(1.0);
  ASSERT_TRUE(run.click(RATE / 2.0 - 3000.0));
  run.run_until(4.0);
  ASSERT_EQ(da_state.load(), 0) << "the audio runs";
  ASSERT_EQ(da_bytes.load(), 2) << "16-bit output";
  const int frame_bytes = da_bytes_per_frame, out_rate = genparm[DA_OUTPUT_SPEED];
  const int L = screen_last_line;
  key_t();
  // The audio frames of each block and the total shown at each block.
  std::vector<double> level;
  std::vector<double> shown;
  std::vector<size_t> block_end;
  std::vector<double> block_time;
  int read = da_posted;
  while (run.seconds() < 7.0) {
    run.block();
    const int posted = da_posted;
    for (int q = read; q != posted; q = (q + frame_bytes) & da_mask) {
      int16_t v;
      std::memcpy(&v, da_buf + q, 2);
      level.push_back(std::abs(v));
    }
    read = posted;
    block_end.push_back(level.size());
    block_time.push_back(run.seconds());
    show_delay_times();
    shown.push_back(number_at(19, L, 8));
  }
  double loudest = 0.0;
  for (double v : level) loudest = std::max(loudest, v);
  ASSERT_GT(loudest, 100.0) << "the tone is heard";
  size_t first = 0;
  while (first < level.size() && level[first] < 0.5 * loudest) first++;
  ASSERT_LT(first, level.size());
  size_t b = 0;
  while (block_end[b] <= first) b++;
  // The block that posted the burst's first loud frame ended at input
  // time t; the frame reached the converter (block_end[b] - first) frames
  // before the newest one.
  const double t = block_time[b];
  const double arrival = t - static_cast<double>(block_end[b] - first) / out_rate;
  const double measured = arrival - static_cast<double>(burst) / RATE;
  // One block of the chain: an fft1 transform, or the first mixer's
  // output block when that is longer.
  const double block = std::max(static_cast<double>(fft1_transform_time),
                                static_cast<double>(timf3_block) / point_floats / timf3_sampling_speed);
  EXPECT_NEAR(measured, shown[b], block) << "block of " << block << " s";
}

// T and A: only one display stands; the other's area is cleared and its
// flag is off. A second press switches the display off.
TEST_F(DelayDisplay, KeysTAndASwitchTheDisplaysSoThatOnlyOneStands) {
  start_on_tone();
  const int L = screen_last_line;
  key_t();
  show_delay_times();
  ASSERT_TRUE(row_has(L, "Tot"));
  key_a();
  EXPECT_EQ(delay_display.load(), 0);
  EXPECT_EQ(ad_level_monitor.load(), 1);
  EXPECT_FALSE(row_has(L, "Tot")) << test::screen_row_text(L);
  EXPECT_FALSE(row_has(L - 5, "Delay times"));
  EXPECT_EQ(screen_text_at(0, L - 1, 3), "A/D");
  EXPECT_EQ(screen_text_at(14, L, 5), "Floor");
  EXPECT_TRUE(row_has(L - 2, "Amplitude margins (dB)")) << test::screen_row_text(L - 2);
  key_t();
  EXPECT_EQ(ad_level_monitor.load(), 0);
  EXPECT_FALSE(row_has(L - 2, "Amplitude margins")) << test::screen_row_text(L - 2);
  EXPECT_TRUE(row_has(L - 5, "Delay times"));
  key_t();
  EXPECT_EQ(delay_display.load(), 0);
  for (int row = L - 7; row <= L; row++)
    EXPECT_EQ(test::screen_row_text(row), "") << "row " << row << " cleared";
}

// Margins below full scale: a peak of 0 counts as 1 (90.31 dB), 32767 is
// 0.00 dB; one value per A/D channel.
TEST_F(DelayDisplay, MarginsOfKnownPeaks) {
  test::test_frame(800, 600, 1);
  const int L = screen_last_line;
  genparm[SECOND_FFT_ENABLE] = 0;
  ui.rx_ad_channels = 2;
  run_mode = 1;
  ad_peak[0] = 0;
  ad_peak[1] = 32767;
  key_a();
  show_amplitude_margins();
  EXPECT_EQ(screen_text_at(5, L - 1, 5), "90.31");
  EXPECT_EQ(screen_text_at(11, L - 1, 4), "0.00");
  ad_peak[0] = 3277;  // a tenth of full scale
  show_amplitude_margins();
  EXPECT_EQ(screen_text_at(5, L - 1, 5), "20.00");
  EXPECT_FLOAT_EQ(amplitude_margin(16384), static_cast<float>(-20.0 * std::log10(0.5)));

  // TX TEST: one line; a margin below 0.1 dB is also written over the wide
  // graph, once for each new smallest margin.
  key_a();
  run_mode = 7;
  txtest_min_level = 3e38f;
  ad_peak[0] = 100;
  ad_peak[1] = 32767;
  show_ad_margin();
  EXPECT_EQ(screen_text_at(10, L, 19), "A/D margin  0.00 dB");
  EXPECT_LT(txtest_min_level, 0.1f);
  ad_peak[1] = 3277;
  show_ad_margin();
  EXPECT_EQ(screen_text_at(10, L, 19), "A/D margin 20.00 dB") << "the largest of the channels";
  EXPECT_LT(txtest_min_level, 0.1f) << "the smallest stays";
  run_mode = 1;
}

}  // namespace
}  // namespace ombrix
