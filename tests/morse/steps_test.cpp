// The decoder's steps on small fixtures: the keying peak, the dot lengths it
// refuses (a keying spectrum too short to search, a waveform longer than
// cw_work, slow keying at the widest filter against the wideband template
// arrays), the run lengths, the dense part of the array, and the dot length
// from the gaps, also when no element joins a run.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "narrowband/narrowband.h"
#include "tests/morse/morse_fixture.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

TEST(KeyingPeak, TheStrongestLineOrItsStrongHarmonic) {
  struct row {
    int second_bin;
    float second_value;
    float expected;
  };
  // 64 bins: the search starts at 64 / 6 + 3 = 13 and ends before 32.
  const row rows[] = {{26, 0.6f, 26.0f}, {26, 0.4f, 16.0f}, {40, 0.9f, 16.0f}};
  for (const row &r : rows) {
    std::vector<float> s(64, 0.01f);
    for (int k = 0; k < 8; k++) s[k] = 10.0f - k;  // the falling low part
    s[15] = s[17] = 0.25f;
    s[16] = 1.0f;
    if (r.second_bin < 64) s[r.second_bin] = r.second_value;
    EXPECT_NEAR(cw_keying_peak(s.data(), 64), r.expected, 0.01f) << r.second_bin << " " << r.second_value;
  }
}

TEST(KeyingPeak, ASpectrumOfNineBinsHasNothingToSearch) {
  std::vector<float> s(9, 1.0f);
  s[4] = 5.0f;
  EXPECT_EQ(cw_keying_peak(s.data(), 9), 0.0f);
  std::vector<float> t(10, 1.0f);
  EXPECT_GT(cw_keying_peak(t.data(), 10), 0.0f);
}

// The driver's first estimate on a keying spectrum of n bins with its line
// at `bin`: false when the estimate was refused and the decoder went on
// searching with the dot length it had.
struct estimate_outcome {
  int state;
  float dot;
};
estimate_outcome first_estimate(int n, int bin, int work_points) {
  test::morse_arrays a(4096, 256, n, 256, 128, work_points, 64, cw_longest_dot(256, n));
  for (int k = 0; k < n; k++) a.keying[k] = k < 3 ? 3.0f - k : 0.01f;
  if (bin < n) a.keying[bin] = 1.0f;
  // Every point a space: no dash can be found.
  for (auto &v : a.runlength) v = -1000;
  cwbit_pts = 7.0f;
  cw_state = 0;
  cw_estimate_blocks = 1;
  cw_block_count = 1;
  cw_base = cw_scan_start = cw_run_read = 0;
  cw_decode();
  return {cw_state, cwbit_pts};
}

TEST(DriverEstimates, RefusedEstimatesKeepSearching) {
  // Nine bins: no peak, and no division by a zero peak.
  estimate_outcome o = first_estimate(9, 4, 4096);
  EXPECT_EQ(o.state, 1);
  EXPECT_FLOAT_EQ(o.dot, 7.0f);
  // A line at bin 9 of 40 is a dot of 256 / 18 = 14.2 points: its filtered
  // dash waveform of 15 dots does not fit a cw_work of 200 points.
  o = first_estimate(40, 9, 200);
  EXPECT_EQ(o.state, 1);
  EXPECT_FLOAT_EQ(o.dot, 7.0f);
  // With room for it the estimate is taken (and then refused by the
  // waveform check: the ring holds no signal).
  o = first_estimate(40, 9, 4096);
  EXPECT_EQ(o.state, 1);
  EXPECT_NEAR(o.dot, 14.2f, 0.3f);
  EXPECT_EQ(cw_count, 0);
}

TEST(DriverEstimates, TheWaveformMustFitTheTransformAndCwWork) {
  test::morse_arrays a(4096, 256, 40, 256, 128, 150, 64, 100.0f);
  EXPECT_TRUE(cw_dot_length_fits(10.0f));   // 15 x 10 + 1 = 151, even: 150 points
  EXPECT_FALSE(cw_dot_length_fits(10.2f));  // 154 points
  cwbit_pts = 10.2f;
  EXPECT_FALSE(cw_matched_waveform());
  EXPECT_FALSE(cw_dot_length_fits(std::nanf("")));
  EXPECT_FALSE(cw_dot_length_fits(0.0f));
}

// The widest filter of a table of baseband designs: the longest dot length
// the keying-speed search can give makes dash windows of 4 dots + 4 points,
// longer than 14 filter times, and the plan's wideband template arrays hold
// them.
TEST(SlowKeying, TheWidebandTemplatesHoldTheLongestDot) {
  struct row {
    int N, flat, curved;
  };
  const row rows[] = {{512, 40, 4}, {512, 10, 20}, {512, 2, 40}, {256, 1, 30}, {4096, 3, 300}};
  float widest_ratio = 0.0f;
  for (const row &r : rows) {
    baseband_size_inputs in;
    in.output_rate = 48000;
    in.da_bytes_per_frame = 2;
    in.rx_output_bufbytes = 4096;
    in.storage_time = 10.0f;
    in.baseband_sampling_speed = 1000.0f;
    in.transform_size = r.N;
    in.flat_bins = r.flat;
    in.curved_bins = r.curved;
    in.text_width = 8;
    const baseband_sizes z = compute_baseband_sizes(in, 0);
    const float dot = cw_longest_dot(r.N, z.keying_spectrum_size);
    EXPECT_GE(z.cw_wb_template_len, static_cast<int>(4.0f * dot + 4.0f)) << r.flat << " " << r.curved;
    EXPECT_FLOAT_EQ(z.cw_dot_max, dot);
    widest_ratio = std::max(widest_ratio, (4.0f * dot + 4.0f) / (14.0f * z.bb_filter_time));
  }
  // The arrays sized for 14 filter times would be too short.
  EXPECT_GT(widest_ratio, 1.0f);
}

TEST(SlowKeying, TemplatesAndInvestigationsStayInsideTheirArrays) {
  const float dot = cw_longest_dot(512, 124);
  const int wb = cw_wideband_template_points(dot);
  test::morse_arrays a(8192, 512, 124, 512, wb, 4096, 256, dot);
  cwbit_pts = dot;
  // Dashes of three dots every 8 dots, dots between them, in the wide signal.
  const float step = 8.0f * dot;
  for (int k = 0; k < 12; k++) {
    const float mid = 200.0f + step * static_cast<float>(k);
    for (int p = static_cast<int>(mid - 1.5f * dot); p < mid + 1.5f * dot; p++) a.wide[2 * p] = 1000.0f;
    const float dmid = mid + 4.0f * dot;
    for (int p = static_cast<int>(dmid - 0.5f * dot); p < dmid + 0.5f * dot; p++) a.wide[2 * p] = 1000.0f;
    test::append(CW_DASH, mid, 1.0f);
    test::append(CW_DOT, dmid, 1.0f);
  }
  cw_wb_dash_template();
  EXPECT_EQ(wb_window_len, static_cast<int>(4.0f * dot + 4.0f) & ~1);
  EXPECT_GT(wb_dash_end, wb_dash_first);
  cw_dot_from_dash();
  EXPECT_EQ(dot_window_len, static_cast<int>(2.0f * dot + 4.0f) & ~1);
  cw_wb_dot_template();
  EXPECT_GT(wb_dot_end, wb_dot_first);
  cw_display_select = 9;
  wb_investigate_region(cw[3].mid, 5);
  wb_investigate_region(cw[3].mid, -5);
  EXPECT_GT(collect_wb_ston(), 0.0f);
  cw_display_select = 0;
  // One point longer than the arrays hold: the templates stay as they were.
  const int first = wb_dash_first;
  cwbit_pts = dot * 1.3f;
  cw_wb_dash_template();
  EXPECT_EQ(wb_dash_first, first);
  EXPECT_EQ(internal_error_code, 0);
}

TEST(WidebandWindows, SizesFromTheDotLength) {
  test::morse_arrays a(1024, 64, 32, 64, 64, 256, 8, 20.0f);
  cwbit_pts = 10.4f;
  cw_dot_window();
  EXPECT_EQ(dot_window_len, 24);
  EXPECT_EQ(dot_sizhalf, 12);
  // A dash span of 31 points gives a dot span of 11 from dot_sizhalf - 6.
  for (int j = 0; j < 64; j++) a.work[2 * j] = 1.0f;
  wb_dash_first = 5;
  wb_dash_end = 36;
  cw_dot_from_dash();
  EXPECT_EQ(wb_dot_first, 6);
  EXPECT_EQ(wb_dot_end, 17);
}

TEST(RunLengths, TheMoveBackStopsAtTheFirstSpaceOfTwoAndAHalfDots) {
  for (int space : {24, 25}) {
    test::morse_arrays a(1024, 64, 32, 64, 64, 256, 8, 20.0f);
    cwbit_pts = 10.0f;
    // From 0: a long space, a mark, the space under test, a mark, a space of 5.
    int p = 0;
    auto put = [&](int n, bool mark) {
      for (int k = 0; k < n; k++, p++) {
        a.power[p] = mark ? 10.0f : 0.0f;
        a.threshold[p] = 1.0f;
      }
    };
    put(100, false);
    put(30, true);
    put(space, false);
    put(30, true);
    put(5, false);
    cw_scan_start = cw_run_read = cw_base = 0;
    cw_in.detect_limit = p;
    cw_run_lengths();
    const int end_of_space = 100 + 30 + space - 1;
    if (space == 25)
      EXPECT_EQ(cw_run_read, end_of_space);
    else
      EXPECT_EQ(cw_run_read, 99);
    EXPECT_EQ(a.runlength[end_of_space], -space);
    EXPECT_EQ(a.runlength[100 + 29], 30);
  }
}

TEST(DashCorrelation, WeakWindowsAreRejected) {
  test::morse_arrays a(1024, 64, 32, 64, 64, 256, 8, 20.0f);
  for (int i = 1; i < 31; i++) a.dash[2 * i] = 1.0f;
  dash_template_len = 32;
  dash_template_energy = 30.0f;
  for (int p = 0; p < 1024; p++) a.power[p] = 1.0f;  // power without a coherent signal
  cw_fit_start = 100;
  cw_fit_pos = 5.0f;
  cw_correlate_dash();
  EXPECT_EQ(cw_fit_quality, 0.0f);
  EXPECT_EQ(cw_fit_pos, 5.0f);
  // A dash where the template looks finds its centre.
  for (int p = 200; p < 230; p++) a.coherent[2 * p] = 1.0f;
  cw_fit_start = 196;
  cw_correlate_dash();
  EXPECT_GT(cw_fit_quality, 0.82f);
  EXPECT_NEAR(cw_fit_pos, 215.0f, 1.5f);
}

TEST(DensePart, TheLastTenAfterALongGapAtTwiceTheDensity) {
  test::morse_arrays a(8192, 64, 32, 64, 64, 256, 32, 20.0f);
  cwbit_pts = 10.0f;
  float m = 100.0f;
  for (int i = 0; i < 10; i++, m += 100.0f) test::append(CW_DASH, m);
  m += 1000.0f;
  for (int i = 0; i < 10; i++, m += 50.0f) test::append(CW_DASH, m);
  EXPECT_EQ(cw_dense_start(), 10);
  cw_count = 12;
  EXPECT_EQ(cw_dense_start(), 1);
}

TEST(DotFromGaps, ExactGapsGiveTheKeyedDotAndNoRunKeepsTheOldOne) {
  test::morse_arrays a(8192, 256, 32, 64, 64, 256, 32, 20.0f);
  cwbit_pts = 9.6f;
  // Dash, dot, dash with element gaps, a character gap, dash, dot.
  const float dot = 10.0f;
  float m = 100.0f;
  test::append(CW_DASH, m);
  m += 3.0f * dot;  // 1.5 + 1 + 0.5 dots
  test::append(CW_DOT, m);
  m += 3.0f * dot;
  test::append(CW_DASH, m);
  m += 6.0f * dot;  // a character gap
  test::append(CW_DASH, m);
  m += 3.0f * dot;
  test::append(CW_DOT, m);
  estimate_cwspeed();
  EXPECT_NEAR(cwbit_pts, dot, 0.01f);
  EXPECT_EQ(cw[3].unk, 2);
  // Elements 20 dots apart join no run: the dot length stays as it was.
  cw_count = 0;
  cwbit_pts = 9.6f;
  for (int i = 0; i < 5; i++) test::append(CW_DASH, 100.0f + 200.0f * static_cast<float>(i));
  estimate_cwspeed();
  EXPECT_FLOAT_EQ(cwbit_pts, 9.6f);
  EXPECT_EQ(internal_error_code, 0);
}

}  // namespace
}  // namespace ombrix
