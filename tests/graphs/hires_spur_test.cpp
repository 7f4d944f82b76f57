// The high-resolution graph with the spur removal and the polarisation
// graph on a whole run with the second FFT, driven by the real wideband
// and narrowband steps: key E with the pointer on the graph captures the
// carrier of a generated recording at the graph's own fft2 bin; a spur
// found again after it was lost leaves the graph's average over its bins
// equal to the sum over the cleaned transforms; and a click on the
// polarisation graph makes the two-channel average afresh in the new
// polarisation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "graphs/graphs.h"
#include "params/params.h"
#include "tests/input/input_testing.h"
#include "tests/support/chain_run.h"
#include "tests/support/signal.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

using cf = std::complex<float>;

constexpr int RATE = 48000;
constexpr double CARRIER = 3014.0;  // Hz above the tuned frequency
constexpr double GAP_START = 8.0, GAP_END = 12.0;
// The graph's "spek avgnum": a sliding sum whose slice passes over the
// range in about 2 s.
constexpr int AVERAGE = 20;

// "spek avgnum" typed into the graph's box (the sums made afresh).
void average_over(int n) {
  entered_int = n;
  hg_spek_avgnum_entered();
}

// Point b of RF channel c in fft2 slot t, as the ring holds it.
cf fft2_point(int t, int b, int c) {
  const int64_t i = (static_cast<int64_t>(t & fft2_transform_mask) * fft2_size + b) * point_floats + 2 * c;
  if (fft2_mmx) return {static_cast<float>(fft2_ring_i16[i]), static_cast<float>(fft2_ring_i16[i + 1])};
  return {fft2_ring[i], fft2_ring[i + 1]};
}

// What the high-resolution average of bin b holds (value v: one channel
// the power; two channels 0 the selected, 1 the orthogonal polarisation),
// summed here over the newest hg "spek avgnum" transforms of the ring with
// pg_live's coefficients.
double newest_rows_sum(int b, int v) {
  const int A = hg.spek_avgnum;
  double s = 0.0;
  for (int k = 1; k <= A; k++) {
    const int t = fft2_index - k;
    if (one_rf_channel) {
      s += std::norm(fft2_point(t, b, 0));
      continue;
    }
    const cf x1 = fft2_point(t, b, 0), x2 = fft2_point(t, b, 1);
    const float c1 = pg_live.c1, c2 = pg_live.c2, c3 = pg_live.c3;
    const cf selected = c1 * x1 + cf(c2, -c3) * x2, orthogonal = c1 * x2 - cf(c2, c3) * x1;
    s += std::norm(v == 0 ? selected : orthogonal);
  }
  return s;
}
float hires_value(int b, int v) {
  const int vals = one_rf_channel ? 1 : 2;
  return hires_avg[vals * (b - hires_first_bin) + v];
}

struct HiresSpur : ::testing::Test {
  test::temp_working_dir dir;
  test::chain_run run;
  std::vector<int16_t> words;
  void TearDown() override { run.stop(); }

  // The run on the recording made with `arguments` (I/Q at RATE, rf RF
  // channels): Normal CW with the second FFT and the AFC, eight spurs
  // captured with key E ("Enable AFC/SPUR/DECODE" 1), the high-resolution
  // graph made, and the signal at `select` Hz above the tuned frequency
  // clicked after 1 s, the graph's range centred on it.
  bool start(const std::string &arguments, int rf, double select) {
    std::string printed;
    const std::string file = dir.file("rec.raw");
    if (test::make_recording(arguments + " --rf " + std::to_string(rf) + " " + file, &printed) != 0) {
      ADD_FAILURE() << printed;
      return false;
    }
    words = test::raw_recording_words(file);
    const int64_t frames = static_cast<int64_t>(words.size()) / (2 * rf);
    if (frames == 0 || !run.start(RATE, true, rf, 1, 8)) return false;
    genparm[AFC_ENABLE] = 1;
    run.source = [this, frames](int64_t m, double &re, double &im) {
      const int16_t *w = words.data() + 2 * (m % frames);
      re = w[0];
      im = w[1];
    };
    run.source2 = [this, frames](int64_t m, double v[4]) {
      const int16_t *w = words.data() + 4 * (m % frames);
      for (int k = 0; k < 4; k++) v[k] = w[k];
    };
    init_hires_graph();
    if (hg_open != 1) return false;
    run.run_until(1.0);
    if (!run.click(RATE / 2.0 + select)) return false;
    hires_freq_scale();
    average_over(AVERAGE);
    return internal_error_code == 0;
  }
  // The carrier's frequency in fft2 bins, and its column in the
  // high-resolution graph.
  static double carrier_bin() { return (RATE / 2.0 + CARRIER) / hires_hz_per_bin; }
  static int hires_column(double bin) {
    return hg_first_x + static_cast<int>(std::trunc(bin)) - hires_first_bin;
  }
  // Input until the first search spectrum is made (a capture by the mouse
  // waits for one).
  bool search_spectrum_made() {
    while (spur_search_pos != spur_search_first + 4 && run.seconds() < 8.0) run.block();
    return spur_search_pos == spur_search_first + 4;
  }
  // Key E with the pointer at (x, y), served as the wideband thread's turn
  // serves a new spur_add_count.
  static void key_e(int x, int y) {
    mouse_x = x;
    mouse_y = y;
    spur_add_count++;
    spur_search_turn(true, false);
  }
};

// The pointer on the baseband graph, on the high-resolution graph far
// from the carrier, and on it at the carrier's column: only the last
// captures, and the spur lies at the fft2 bin under the pointer.
TEST_F(HiresSpur, KeyEOnTheHighResolutionGraphCapturesTheCarrierUnderThePointer) {
  ASSERT_TRUE(start("--rate 48000 --iq --seconds 12 --drift=3014:-30:0 --noise -90", 1, CARRIER + 150));
  ASSERT_GT(fft2_fft1_ratio, 1);
  const double bin = carrier_bin();
  ASSERT_GT(bin, hires_first_bin + 60);
  ASSERT_LT(bin, hires_end_bin - 60);
  ASSERT_TRUE(search_spectrum_made());
  const int y = (hg_graph_top + hg_graph_bottom) / 2;
  struct pointer {
    const char *name;
    int x, y;
    bool captures;
  };
  const pointer cases[] = {
      {"on the baseband graph", (bg.xleft + bg.xright) / 2, (bg.ytop + bg.ybottom) / 2, false},
      {"on the high-resolution graph 50 bins above the carrier", hires_column(bin + 50), y, false},
      {"on the high-resolution graph at the carrier", hires_column(bin), y, true},
  };
  for (const pointer &p : cases) {
    SCOPED_TRACE(p.name);
    key_e(p.x, p.y);
    ASSERT_EQ(spur_count, p.captures ? 1 : 0);
  }
  EXPECT_NEAR(spur_freq[0], bin, 0.3);
  EXPECT_LE(spur_loc[0] + 2, static_cast<int>(bin));
  EXPECT_GE(spur_loc[0] + 3, static_cast<int>(bin));
  // Tracked from then on: the carrier leaves the average of its bins.
  const float before = hires_value(static_cast<int>(bin), 0);
  run.run_until(run.seconds() + 3.0);
  EXPECT_EQ(spur_lost[0], 0);
  EXPECT_LT(hires_value(static_cast<int>(bin), 0), before / 100.0f);
  EXPECT_EQ(internal_error_code.load(), 0);
}

// A carrier captured with key E stops for a while (the spur is lost) and
// comes back: at the transform in which the spur is found again, the
// transforms since its loss are cleaned, and the average of its seven bins
// is what the newest transforms, as cleaned, sum to. One channel, and two
// (the selected and orthogonal rows made again with pg_live's
// coefficients).
TEST_F(HiresSpur, ASpurFoundAgainLeavesTheAverageOfItsBinsEqualToTheCleanedRows) {
  for (int rf : {1, 2}) {
    SCOPED_TRACE(rf == 1 ? "one channel" : "two channels");
    char arguments[160];
    std::snprintf(arguments, sizeof arguments,
                  "--rate 48000 --iq --seconds 30 --drift=%.1f:-30:0 --drift-gap %.1f:%.1f --noise -90",
                  CARRIER, GAP_START, GAP_END);
    ASSERT_TRUE(start(arguments, rf, CARRIER + 150));
    // A fixed polarisation with both channels in it.
    pg_live.adapt = 1;
    pg_live.c1 = 0.6f;
    pg_live.c2 = 0.8f;
    pg_live.c3 = 0.0f;
    ASSERT_EQ(hg.spek_avgnum, AVERAGE);
    ASSERT_TRUE(search_spectrum_made());
    key_e(hires_column(carrier_bin()), (hg_graph_top + hg_graph_bottom) / 2);
    ASSERT_EQ(spur_count, 1);
    while (spur_lost[0] == 0 && run.seconds() < GAP_END) run.block();
    ASSERT_NE(spur_lost[0], 0) << "not lost in the gap";
    while (spur_lost[0] != 0 && run.seconds() < GAP_END + 10.0) run.block();
    ASSERT_EQ(spur_lost[0], 0) << "not found again";
    ASSERT_GE(da_state.load(), 0);
    const int L = spur_loc[0];
    ASSERT_GE(L, hires_first_bin);
    ASSERT_LT(L + 7, hires_end_bin);
    for (int m = 0; m < 7; m++)
      for (int v = 0; v < (rf == 1 ? 1 : 2); v++) {
        const double want = newest_rows_sum(L + m, v);
        EXPECT_NEAR(hires_value(L + m, v), want, 1e-3 * want + 1e-3) << "bin " << m << " value " << v;
      }
    EXPECT_EQ(internal_error_code.load(), 0);
    run.stop();
  }
}

// Two channels: a tone polarised at 30 degrees with a weaker one in the
// orthogonal polarisation; after a click in the polarisation graph's
// circle the next transform leaves every bin of the average equal to the
// sum of the newest rows in the new polarisation.
TEST_F(HiresSpur, APolarisationClickMakesTheAverageAfreshInTheNewPolarisation) {
  constexpr double TONE = RATE / 2.0 - 3000.0, THETA = 30.0 * std::numbers::pi / 180.0;
  ASSERT_TRUE(run.start(RATE, false, 2, 1));
  set_pg_defaults(pg);
  pg.adapt = 1;
  save_window_record(WINREC_PG);
  init_pol_graph();
  ASSERT_EQ(pg_open, 1);
  init_hires_graph();
  ASSERT_EQ(hg_open, 1);
  double ph1 = 0.0, ph2 = 0.0;
  test::gauss_noise noise;
  run.source2 = [&](int64_t, double v[4]) {
    ph1 += 2 * std::numbers::pi * (TONE - RATE / 2.0) / RATE;
    ph2 += 2 * std::numbers::pi * (TONE + 40.0 - RATE / 2.0) / RATE;
    const double a = 3000.0, b = 300.0, c = std::cos(THETA), s = std::sin(THETA);
    v[0] = a * c * std::cos(ph1) - b * s * std::cos(ph2) + noise.next(20.0);
    v[1] = a * c * std::sin(ph1) - b * s * std::sin(ph2) + noise.next(20.0);
    v[2] = a * s * std::cos(ph1) + b * c * std::cos(ph2) + noise.next(20.0);
    v[3] = a * s * std::sin(ph1) + b * c * std::sin(ph2) + noise.next(20.0);
  };
  run.run_until(1.0);
  ASSERT_TRUE(run.click(TONE));
  hires_freq_scale();
  average_over(AVERAGE);
  run.run_until(4.0);
  ASSERT_GE(da_state.load(), 0);
  // Up right in the circle: 45 degrees.
  const box c = pg_boxes[4];
  const int cx = (c.x1 + c.x2) / 2, cy = (c.y1 + c.y2) / 2, r = (c.x2 - c.x1) / 2;
  const float c1 = pg_live.c1;
  test::click_window_at(cx + r / 2, cy - r / 2, mouse_on_pol_graph);
  ASSERT_NEAR(pg_live.c1, 0.70710677f, 1e-4);
  ASSERT_NE(pg_live.c1, c1);
  const int t = fft2_index;
  while (fft2_index == t && run.seconds() < 6.0) run.block();
  ASSERT_NE(fft2_index, t);
  for (int b = hires_first_bin; b < hires_end_bin; b++)
    for (int v = 0; v < 2; v++) {
      const double want = newest_rows_sum(b, v);
      ASSERT_NEAR(hires_value(b, v), want, 1e-3 * want + 1.0) << "bin " << b << " value " << v;
    }
  EXPECT_EQ(internal_error_code.load(), 0);
}

}  // namespace
}  // namespace ombrix
