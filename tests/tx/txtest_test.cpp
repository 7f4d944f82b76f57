// TX TEST's first stage on a planned run in mode H: the analysis points the
// wide graph places over the fft1 range, and the TX test thread's passes
// over the transforms the wideband steps make from a generated two-tone
// transmitter signal with its intermodulation products.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "tests/support/signal.h"
#include "tests/wideband/wideband_testing.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

using test::channel_signal;
using test::input_feeder;
using test::input_generator;
using test::planned_run;
using test::run_settings;

run_settings tx_test_settings() {
  run_settings r;
  r.mode = 7;
  r.rate = 96000;
  return r;
}

// The centre of analysis point p as an offset from the tuned frequency.
double point_offset(int p) {
  return (txtest_first_bin + p * txtest_bins_per_point - fft1_size / 2) * fft1_hz_per_bin;
}

double db(double ratio) { return 10.0 * std::log10(ratio); }

// A planned TX TEST run with its wide graph made (which places the
// analysis points); the input goes in block by block, every transform it
// completes is made by the wideband steps, and the analysis passes follow.
struct analysis_run {
  planned_run run{tx_test_settings()};
  int read_pos = ad_read_bytes;
  int transforms = 0;
  analysis_run() {
    free(waterfall);
    waterfall = nullptr;
    window_count = 0;
    wg_open = 0;
    wg = {};
    init_wide_graph();
    create_run_semaphores();
  }
  ~analysis_run() {
    close_run_semaphores();
    free(waterfall);
    waterfall = nullptr;
  }
  // Returns the passes made; with analyse false the transforms only pile up.
  int feed(input_feeder &feeder, int blocks, bool analyse = true) {
    int passes = 0;
    for (int b = 0; b < blocks; b++) {
      feeder.block();
      while (fft1_step(timf1_write_pos, read_pos)) {
        transforms++;
        wideband_spectra_step();
        while (analyse && tx_test_pass()) passes++;
      }
    }
    return passes;
  }
};

// Two tones 0 dB at neighbouring points, their third-order products below
// and above at -30 and -36 dB, the fifth-order ones at -50 and -44 dB: the
// mean and the peak power of every point show each at its level, and so do
// the smoothed peaks after a display reset; points without a signal stay
// far below.
TEST(TxTest, TheProductsOfATwoToneSignalShowAtTheirLevels) {
  analysis_run a;
  ASSERT_EQ(run_status, 0);
  ASSERT_GE(txtest_points, 8);
  const int p0 = txtest_points / 2 - 1;
  struct product {
    int point;
    double level_db;
  };
  const product products[] = {{p0, 0.0},       {p0 + 1, 0.0},   {p0 - 1, -30.0},
                              {p0 + 2, -36.0}, {p0 - 2, -50.0}, {p0 + 3, -44.0}};
  std::vector<test::tone> tones;
  for (const product &q : products)
    tones.push_back({point_offset(q.point), 8000.0 * std::pow(10.0, q.level_db / 20.0)});
  input_generator gen(96000, true, false, {channel_signal{tones}});
  gen.start_frame = ad_block_frames;
  input_feeder feeder(gen);
  // The start of the input is a step that splashes over every point; the
  // user's display reset (key Z) starts the smoothed peaks again from the
  // peaks of the last pass.
  ASSERT_GT(a.feed(feeder, 200), 80);
  tx_test_display_reset();
  ASSERT_EQ(run_status, 0);
  ASSERT_GT(a.feed(feeder, 400), 150);
  const double reference = txtest_average[p0];
  ASSERT_GT(reference, 0.0);
  for (const product &q : products) {
    SCOPED_TRACE("point " + std::to_string(q.point));
    EXPECT_NEAR(db(txtest_average[q.point] / reference), q.level_db, 1.0);
    EXPECT_NEAR(db(txtest_peak[q.point] / reference), q.level_db, 1.0);
    EXPECT_NEAR(db(txtest_peak_avg[q.point] / reference), q.level_db, 1.0);
  }
  for (int p : {0, txtest_points - 1}) EXPECT_LT(db(txtest_average[p] / reference), -80.0) << p;
}

// The points lie 2400 Hz apart (within a bin) with every point's mixer
// block inside the fft1 range and inside the graph, and as many as fit; a
// range narrower than a point gives none.
TEST(TxTest, AnalysisPointsCoverTheFft1RangeIn2400HzSteps) {
  analysis_run a;
  ASSERT_EQ(run_status, 0);
  wg.xpoints_per_pixel = 4;
  wg.pixels_per_xpoint = 1;
  struct range_case {
    const char *name;
    int first, last;
  };
  const range_case cases[] = {
      {"the whole 96 kHz", 0, fft1_size - 1},
      {"a third of it", fft1_size / 3, 2 * fft1_size / 3},
      {"one point and a bin", fft1_size / 2, fft1_size / 2 + 52},
  };
  for (const range_case &c : cases) {
    SCOPED_TRACE(c.name);
    fft1_first_bin = c.first;
    fft1_last_bin = c.last;
    init_tx_test_points();
    ASSERT_EQ(internal_error_code, 0);
    const int half = mix1_size / 2;
    const double span_hz = (c.last - c.first) * fft1_hz_per_bin;
    if (span_hz < 2400.0 + 2 * half * fft1_hz_per_bin) {
      EXPECT_EQ(txtest_points, 0);
      continue;
    }
    ASSERT_GT(txtest_points, 0);
    const double spacing = txtest_bins_per_point * fft1_hz_per_bin;
    EXPECT_GE(spacing, 2400.0 - fft1_hz_per_bin);
    EXPECT_LT(spacing, 2400.0 * 1.1);
    const int first = txtest_first_bin, last = first + (txtest_points - 1) * txtest_bins_per_point;
    EXPECT_GE(first - half, c.first);
    EXPECT_LE(last + half, c.last);
    EXPECT_GE(txtest_points, static_cast<int>(span_hz / 2400.0) - 3);
    EXPECT_LT(txtest_first_x + (txtest_points - 1) * txtest_point_pixels, wg.xright);
  }
}

// With no analysis point the waiting transforms are dropped a whole
// transform at a time: the read position stays on a transform's start, and
// when the thread stops taking them the wideband steps stop at a full ring
// instead of writing over the transform it would read.
TEST(TxTest, WithoutAnAnalysisPointTheRingKeepsItsAlignment) {
  analysis_run a;
  ASSERT_EQ(run_status, 0);
  txtest_points = 0;
  input_generator gen(96000, true, false, {channel_signal{{{5000.0, 8000.0}}}});
  input_feeder feeder(gen);
  for (int b = 0; b < 800; b++) {
    a.feed(feeder, 1);
    ASSERT_EQ(fft1_back_pos % fft1_block, 0) << "block " << b;
  }
  EXPECT_EQ(fft1_back_pos, fft1_ready_pos);
  const int made = a.transforms;
  EXPECT_GT(made, 2 * fft1_ring_transforms);
  a.feed(feeder, 4 * fft1_ring_transforms * timf1_blockbytes / ad_read_bytes, false);
  // As for any reader: the ring fills up to the transform before the one
  // the reader stands on.
  EXPECT_EQ(a.transforms - made, fft1_ring_transforms - 2);
}

}  // namespace
}  // namespace ombrix
