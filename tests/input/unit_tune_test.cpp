// The pieces of the unit calibration: the words and echoes it clocks on the
// simulated port (the preset word, the walking 1 bit, a missing unit
// counted), the RXK1 composite's averages, the level rows of the markers,
// the markers of a finished cycle and the weighted sums of a transform.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

class UnitTune : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    internal_error_code = 0;
    tune_offset = 0.0f;
  }
  void TearDown() override { test::close_simulated_port(); }
  static void port(int present) { test::simulated_port(present, 10); }
};

TEST_F(UnitTune, PresetWordAndTheWalkingBitOnThePort) {
  port(0xff);
  // Word 4 in 4 bits to RXK1, in 5 bits to RXK2: both latch it, no wrong echo.
  unit_error = 0;
  unit_word_send(16, 4, 4);
  unit_word_send(32, 4, 5);
  EXPECT_EQ(unit_error.load(), 0);
  EXPECT_EQ(plat_sim_unit_at(4).latched, 4);
  EXPECT_EQ(plat_sim_unit_at(5).latched, 4);
  EXPECT_EQ(plat_sim_data(), 0);
  // The walk of RXK1: bits - 1 zeros, then a 1 at the cycle's end and zeros
  // after it; the unit latches at each echo test, the 1 moving down.
  for (int i = 0; i < 3; i++) unit_clock_bit(0);
  const int want[] = {8, 4, 2, 1, 8};
  for (int step = 0; step < 5; step++) {
    const int bit = step % 4 == 0 ? 1 : 0;
    parport_out(0, ui.parport);
    unit_clock_bit(bit);
    unit_echo_test(16, bit);
    EXPECT_EQ(plat_sim_unit_at(4).latched, want[step]) << "step " << step;
    EXPECT_EQ(plat_sim_data(), 16);  // the address stays on DATA
  }
  EXPECT_EQ(unit_error.load(), 0);
  // Without RXK1 the 1 bit of its preset word never echoes: one wrong echo.
  port(0xff & ~16);
  unit_error = 0;
  unit_word_send(16, 4, 4);
  EXPECT_EQ(unit_error.load(), 1);
  EXPECT_EQ(plat_sim_unit_at(4).latched, -1);
}

TEST_F(UnitTune, Rxk1CompositeAveragesEachSlotByItsPositions) {
  unit_tune_state t;
  tune_init(t);
  t.unit = tune_unit_for_key('A');
  ASSERT_NE(t.unit, nullptr);
  for (int e = 0; e < 14; e++) t.sums[e][0] = t.sums[e][1] = 1.0f;
  tune_rxk1_composite(t);
  const float factors[14] = {1, 1, 1.0f / 2, 1.0f / 2, 1.0f / 3, 1.0f / 3, 1.0f / 4,
                             1.0f / 4, 1.0f / 3, 1.0f / 3, 1.0f / 2, 1.0f / 2, 1, 1};
  for (int e = 0; e < 14; e++) {
    EXPECT_FLOAT_EQ(t.sums[e][0], factors[e]) << e;
    EXPECT_FLOAT_EQ(t.sums[e][1], factors[e]) << e;
  }
  // Position k's slot e lands on slot e + 2k: slot 6 gets positions 1 to 3
  // of slots 4, 2 and 0 (20 + 30 + 40, itself 0), then 1/4.
  tune_init(t);
  t.unit = tune_unit_for_key('A');
  t.sums[4 + 14][0] = 20.0f;
  t.sums[2 + 28][0] = 30.0f;
  t.sums[0 + 42][0] = 40.0f;
  tune_rxk1_composite(t);
  EXPECT_FLOAT_EQ(t.sums[6][0], 90.0f / 4);
}

TEST_F(UnitTune, LevelRowsOfTheMarkers) {
  const int H = 600;
  struct level_case {
    float sum, offset;
    int row;
  };
  // A level a little above the whole 0.01 dB step, so that single
  // precision does not round it below.
  const auto at = [](float hundredths) { return std::pow(10.0f, hundredths / 1000.0f) * 1.0001f; };
  const level_case cases[] = {
      // 1000 log10(S) - offset = H / 2: the middle line.
      {at(600), 300.0f, 300},
      // 100 more (1 dB): the upper line.
      {at(700), 300.0f, 200},
      {at(4200), 3700.0f, 100},
      {1e30f, 0.0f, 30},     // far above: row 30
      {1e-30f, 0.0f, 591},   // far below: height - 9
      {0.0f, 0.0f, 591},     // nothing measured
  };
  for (const level_case &c : cases)
    EXPECT_EQ(tune_level_row(c.sum, c.offset, H), c.row) << c.sum << " " << c.offset;
}

TEST_F(UnitTune, Rxk2CycleDrawsTwentyMarkersPerChannelAndClearsItsSums) {
  unit_tune_state t;
  tune_init(t);
  t.unit = tune_unit_for_key('B');
  tune_offset = 0.0f;
  for (int e = 0; e < 20; e++) {
    t.sums[e][0] = std::pow(10.0f, 0.4f);  // row 600 - 400 = 200
    t.sums[e][1] = std::pow(10.0f, 0.3f);  // row 300
  }
  t.sums[20][0] = 5.0f;  // beyond the cycle: kept
  ASSERT_TRUE(tune_draw_cycle(t));
  for (int e = 0; e < 20; e++) {
    EXPECT_EQ(test::screen_pixel(30 + 12 * e + 3, 203), 10) << e;
    EXPECT_EQ(test::screen_pixel(60 + 12 * (e + 20) + 3, 303), 13) << e;
    EXPECT_EQ(t.sums[e][0], 0.0f);
  }
  EXPECT_EQ(test::screen_pixel(300 + 3, 303), 13);  // channel 1 begins at x = 300
  EXPECT_EQ(t.sums[20][0], 5.0f);
  // The three lines to x = 600: the middle and 1 dB either side.
  for (int y : {300, 200, 400}) EXPECT_EQ(test::screen_pixel(590, y), 7) << y;
  // The next cycle erases the old markers where they moved.
  for (int e = 0; e < 20; e++) t.sums[e][0] = std::pow(10.0f, 0.2f);  // row 400
  ASSERT_TRUE(tune_draw_cycle(t));
  EXPECT_EQ(test::screen_pixel(33, 203), 0);
  EXPECT_EQ(test::screen_pixel(33, 403), 10);
}

TEST_F(UnitTune, TransformSumsAreWeightedAndCorrectedByTheMirroredBin) {
  unit_tune_state t;
  tune_init(t);
  t.unit = tune_unit_for_key('C');  // 4 segments
  const int N = 8;
  std::vector<float> slot(4 * N), corr(4 * N), weight(N);
  for (int b = 0; b < N; b++) {
    slot[4 * b] = 1.0f;      // channel 0: 1 + 0i
    slot[4 * b + 3] = 2.0f;  // channel 1: 0 + 2i
    corr[4 * b] = corr[4 * b + 2] = static_cast<float>(b);  // real factor b
    weight[b] = b == 7 ? 0.1f : 0.01f;  // bin 0 mirrors to 7: skipped
  }
  t.base = 4;
  tune_add_transform(t, slot.data(), weight.data(), corr.data(), N);
  // Segment s holds bins 2s and 2s + 1, corrected by bins 7 - 2s and 6 - 2s.
  const float sums0[4] = {0.01f * 36, 0.01f * (25 + 16), 0.01f * (9 + 4), 0.01f * (1 + 0)};
  for (int s = 0; s < 4; s++) {
    EXPECT_FLOAT_EQ(t.sums[4 + s][0], sums0[s]) << s;
    EXPECT_FLOAT_EQ(t.sums[4 + s][1], 4 * sums0[s]) << s;
  }
  EXPECT_EQ(t.sums[0][0], 0.0f);
}

}  // namespace
}  // namespace ombrix
