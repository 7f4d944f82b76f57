// Power spectra, the sliding spectrum average and the waterfall lines.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/child.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::planned_run;
using test::run_settings;

TEST(WaterfallLine, ValuesInTenthsOfADecibel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    float power;
    int16_t value;
  };
  const row rows[] = {
      {1.0f, 0},           {10.0f, 100},        {2.0f, 30},  // 30.103 truncated
      {0.5f, -30},                                            // -30.103 toward zero
      {0.0f, -32767},      {nan, -32767},       {-1.0f, -32767},
      {1e30f, 3000},       {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const row &r : rows) EXPECT_EQ(waterfall_value(r.power), r.value) << r.power;
}

TEST(WaterfallLine, PixelMappings) {
  std::vector<float> sums(64), corr(64, 1.0f);
  for (int b = 0; b < 64; b++) sums[b] = std::pow(10.0f, 0.1f * b);  // bin b: 1 b dB, 10 b units
  std::vector<int16_t> line(16, 0x7777);
  // One bin per pixel from bin 4.
  waterfall_line_values(sums.data(), corr.data(), 4, 1, 1, 8, line.data());
  for (int p = 0; p < 8; p++) EXPECT_NEAR(line[p], 10 * (4 + p), 1) << p;
  // Three bins per pixel: the largest of each group.
  waterfall_line_values(sums.data(), corr.data(), 0, 3, 1, 8, line.data());
  for (int p = 0; p < 8; p++) EXPECT_NEAR(line[p], 10 * (3 * p + 2), 1) << p;
  // Four pixels per bin: linear steps between the bins' values.
  line.assign(16, 0x7777);
  waterfall_line_values(sums.data(), corr.data(), 10, 0, 4, 16, line.data());
  EXPECT_NEAR(line[0], 100, 1);
  for (int p = 1; p <= 12; p++) EXPECT_NEAR(line[p], 100 + 2.5 * p, 1) << p;
  EXPECT_EQ(line[13], 0x7777);  // the last pixels short of one step stay
  // A group whose bins are all zero.
  std::vector<float> zero(64, 0.0f);
  waterfall_line_values(zero.data(), corr.data(), 0, 4, 1, 4, line.data());
  for (int p = 0; p < 4; p++) EXPECT_EQ(line[p], -32767);
}

// The wide spectrum is the sum of the last spectrum_avg_slots slots: the
// sliding update and the re-sums in slices keep it exact over many slots.
TEST(SpectrumAverage, SlidingSumEqualsTheSumOfTheLastSlots) {
  for (int slots : {1, 4}) {
    run_settings r;
    planned_run run(r);
    const int N = fft1_size;
    wg.first_xpoint = 100;
    wg.xpoints = 800;
    set_fft1_bin_range();
    spectrum_avg_slots = slots;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 100.0f);
    std::vector<std::vector<float>> history;
    for (int t = 0; t < 70; t++) {
      std::vector<float> slot(N);
      for (float &v : slot) v = u(rng);
      std::memcpy(fft1_power_sums + fft1_spectrum_pos, slot.data(), 4 * N);
      history.push_back(slot);
      fft1_power_sums_pos = (fft1_spectrum_pos + N) & fft1_power_sums_mask;
      update_spectrum_average();
      if (t < slots) continue;  // the average is full once `slots` slots went in
      for (int b = fft1_first_bin; b <= fft1_last_bin; b += 13) {
        double want = 1e-7;
        for (int s = 0; s < slots; s++) want += history[history.size() - 1 - s][b];
        // The float sliding sum rounds at the size of the terms (up to 100).
        ASSERT_NEAR(fft1_spectrum_avg[b], want, 1e-3) << "slot " << t << " bin " << b;
      }
    }
    EXPECT_EQ(screen_counts[JOB_WG_SPECTRUM] > 0, true);
  }
}

// Slots become waterfall sums; a line is made per "waterfall avgnum"
// transforms (one per slot when that is smaller than "avg1num"), written
// downwards through the ring, and the rest of the ring stays "no data".
TEST(WaterfallLine, LinesFromCompleteSlots) {
  struct row {
    int avg1num, waterfall_avgnum, slots, lines;
  };
  for (const row &c : {row{1, 2, 7, 3}, row{2, 1, 3, 3}, row{2, 6, 9, 3}}) {
    SCOPED_TRACE(testing::Message() << c.avg1num << " " << c.waterfall_avgnum);
    run_settings r;
    planned_run run(r);
    const int N = fft1_size;
    wg.first_xpoint = 0;
    wg.xpoints = N;
    wg.xpoints_per_pixel = 4;
    wg.avg1num = c.avg1num;
    wg.waterfall_avgnum = c.waterfall_avgnum;
    set_fft1_bin_range();
    test::make_waterfall(N / 4, 8);
    wf_height = 10;
    for (int b = 0; b < N; b++) wf_power_sums[b] = 1e-5f;
    for (int s = 0; s < c.slots; s++) {
      for (int b = 0; b < N; b++) fft1_power_sums[fft1_power_sums_pos + b] = b == 40 ? 1000.0f : 1.0f;
      fft1_power_sums_pos = (fft1_power_sums_pos + N) & fft1_power_sums_mask;
      fft1_waterfall_line();
    }
    int made = 0;
    for (int l = 0; l < 8; l++) {
      const int16_t *line = waterfall + l * wf_width;
      if (line[0] == static_cast<int16_t>(0x8000)) continue;
      made++;
      const int per_line = std::max(c.waterfall_avgnum, c.avg1num) / c.avg1num;
      EXPECT_NEAR(line[10], 100 * std::log10(1000.0 * per_line), 1) << l;
      EXPECT_NEAR(line[0], 100 * std::log10(1.0 * per_line), 1) << l;
    }
    EXPECT_EQ(made, c.lines);
    // The first line went into the top of the ring, the next ones below.
    EXPECT_EQ(waterfall_line, waterfall_size - c.lines * wf_width);
  }
}

TEST(BinRange, ProcessedRangeFollowsTheWideGraph) {
  run_settings r;
  planned_run run(r);
  wg.first_xpoint = 300;
  wg.xpoints = 500;
  set_fft1_bin_range();
  EXPECT_EQ(fft1_first_bin, 300);
  EXPECT_EQ(fft1_last_bin, 799);
  EXPECT_EQ(wf_last_bin, 799);
  EXPECT_EQ(spectrum_resum_bin, 300);
  EXPECT_EQ(iq_mirror_margin, 300);
  // Sending fft1 transforms: the whole transform is processed.
  ui.network_flag = 8;
  set_fft1_bin_range();
  EXPECT_EQ(fft1_first_bin, 0);
  EXPECT_EQ(fft1_last_bin, fft1_size - 1);
  EXPECT_EQ(iq_mirror_margin, 0);
  // A range from the window record that passes the transform is held inside.
  ui.network_flag = 0;
  wg.xpoints = 100000;
  set_fft1_bin_range();
  EXPECT_EQ(fft1_last_bin, fft1_size - 1);
}

// A loaded filter correction whose passband is narrower than 1/32 of the
// transform stops the program (the whole transform is processed then).
TEST(BinRange, NarrowCalibratedPassbandIsAnInternalError) {
  const auto out = test::run_in_child([] {
    run_settings r;
    r.network = 8;
    planned_run run(r);
    for (int b = 0; b < fft1_size; b++) fft1_desired_response[b] = b >= 100 && b < 140 ? 1.0f : 0.0f;
    fft1_corr_state |= 1;
    internal_error_code = 0;
    set_fft1_bin_range();
    return internal_error_code == 1057 ? 0 : 1;
  });
  EXPECT_EQ(out.exit_status, 0);
}

TEST(SpectrumAverage, BadResumRangesAreInternalErrors) {
  const int rows[][3] = {{-1, 5, 521233}, {10, 5, 521234}, {0, 1 << 20, 521235}};
  for (const auto &row : rows) {
    const auto out = test::run_in_child([&row] {
      run_settings r;
      planned_run run(r);
      internal_error_code = 0;
      sum_fft1_power_range(row[0], row[1]);
      return internal_error_code == row[2] ? 0 : 1;
    });
    EXPECT_EQ(out.exit_status, 0) << row[2];
  }
}

// Two RF channels: the power ring records {P1, P2, Im(X1 conj X2),
// Re(X1 conj X2)} and the slot the sum P1 + P2, after the correction.
TEST(PowerSpectra, TwoChannelRecords) {
  run_settings r;
  r.rf = 2;
  r.afc = 1;
  planned_run run(r);
  test::show_whole_transform();
  float X[8] = {1, 2, 3, -1, 0.5f, 0, 0, 0.5f};  // bins 0 and 1
  const float corr[8] = {2, 0, 0, 1, 1, 0, 1, 0};  // x2, x i, x1, x1
  float slot[2] = {}, rows[8] = {};
  fft1_correct_power(X, corr, 2, 0, 1, slot, 1, rows);
  // Bin 0: X1 = (1+2i) x 2 = 2+4i, X2 = (3-i) x i = 1+3i.
  EXPECT_FLOAT_EQ(rows[0], 20.0f);
  EXPECT_FLOAT_EQ(rows[1], 10.0f);
  EXPECT_FLOAT_EQ(rows[2], 4.0f * 1 - 2.0f * 3);   // Im((2+4i)(1-3i)) = -2
  EXPECT_FLOAT_EQ(rows[3], 2.0f * 1 + 4.0f * 3);   // Re = 14
  EXPECT_FLOAT_EQ(slot[0], 30.0f);
  EXPECT_FLOAT_EQ(slot[1], 0.5f);
  fft1_correct_power(X, corr, 2, 0, 1, slot, 0, nullptr);
  EXPECT_FLOAT_EQ(slot[0], 30.0f + 20.0f * 4 + 10.0f);  // corrected once more, added
}

}  // namespace
}  // namespace ombrix
