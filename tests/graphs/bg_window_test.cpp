// The baseband graph window: the fft3 sizing rules, the record's defaults
// and checks, the layout for a given screen, and a made window with its
// record written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "tests/support/child.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

// ---------------------------------------------------------------- fft3 sizing

struct first_size_case {
  const char *what;
  float rate, bandwidth;
  int points, block, timf3, rf;
  float storage;
  int size, limits;
};

class Fft3FirstSize : public ::testing::TestWithParam<first_size_case> {};

TEST_P(Fft3FirstSize, FollowsTheRules) {
  const first_size_case &c = GetParam();
  const fft3_size_inputs in = {c.rate, c.bandwidth, c.points, c.block, c.timf3, c.rf, c.storage};
  int limits = -1;
  EXPECT_EQ(fft3_first_size(in, limits), c.size) << c.what;
  EXPECT_EQ(limits, c.limits) << c.what;
}

// A roomy timf3 (2^20 floats, blocks of 1024) and 100 s of baseband storage
// leave the bandwidth rule alone unless a case says otherwise.
constexpr int T3 = 1 << 20, BL = 1024;
INSTANTIATE_TEST_SUITE_P(
    Rules, Fft3FirstSize,
    ::testing::Values(
        first_size_case{"default bandwidth rate/256", 6000, 6000.0f / 256, 100, BL, T3, 1, 100,
                        512, 0},
        first_size_case{"2 rate/bw = 700: 1024 not above 1050", 7000, 20, 100, BL, T3, 1, 100,
                        1024, 0},
        first_size_case{"600: 1024 above 900 halves", 6000, 20, 100, BL, T3, 1, 100, 512, 0},
        first_size_case{"683: 1024 not above 1024.5", 6830, 20, 100, BL, T3, 1, 100, 1024, 0},
        first_size_case{"682: 1024 above 1023", 6820, 20, 100, BL, T3, 1, 100, 512, 0},
        first_size_case{"exact power of two", 5120, 20, 100, BL, T3, 1, 100, 512, 0},
        first_size_case{"rounded to nearest: 511.6 -> 512", 5116, 20, 100, BL, T3, 1, 100, 512,
                        0},
        first_size_case{"doubled to cover the points", 6000, 6000.0f / 256, 1500, BL, T3, 1,
                        100, 2048, 0},
        first_size_case{"points equal to the size stay", 6000, 6000.0f / 256, 512, BL, T3, 1,
                        100, 512, 0},
        first_size_case{"32768 is not above the limit", 32768, 2, 100, BL, T3, 1, 1000, 32768, 0},
        first_size_case{"above 32768: Max N = 15", 50000, 2, 100, BL, T3, 1, 1000, 32768,
                        FFT3_LIMIT_MAX_N},
        first_size_case{"timf3 holds exactly 0.8: kept", 6000, 6000.0f / 256, 100, 3072, 6400,
                        2, 100, 512, 0},
        first_size_case{"timf3 one float short: halved", 6000, 6000.0f / 256, 100, 3073, 6400,
                        2, 100, 256, FFT3_LIMIT_STORAGE},
        first_size_case{"baseband storage exactly full: kept", 1024, 1024.0f / 256, 100, BL, T3,
                        1, 1, 512, 0},
        first_size_case{"baseband storage too short: halved twice", 256, 1, 10, BL, T3, 1, 1,
                        128, FFT3_LIMIT_BASEBAND},
        first_size_case{"every limit at once", 1.0e6f, 1, 100, 1 << 16, 100000, 1, 0.005f, 2048,
                        FFT3_LIMIT_MAX_N | FFT3_LIMIT_STORAGE | FFT3_LIMIT_BASEBAND},
        first_size_case{"bandwidth 0 read from a file", 6000, 0, 300, BL, T3, 1, 100, 512, 0},
        first_size_case{"negative bandwidth", 6000, -5, 300, BL, T3, 1, 100, 512, 0}));

TEST(Fft3RingSlots, AveragingOrWidebandTransformTime) {
  struct {
    int avgnum, new_points;
    float rate, hz_per_bin;
    int slots;
  } cases[] = {
      {50, 4096, 96000, 11.71875f, 64},   // 52 slots; m = 2 x 2 s x 11.7 = 47
      {62, 4096, 96000, 1.0f, 64},        // 64 exactly
      {63, 4096, 96000, 1.0f, 128},       // 65
      {1, 4096, 96000, 1.0f, 4},          // at least 4
      {2, 4096, 96000, 0.1f, 4},
      {50, 96000, 96000, 20.0f, 128},     // 2 s between transforms: m = 4 s x 20 = 80
      {50, 192000, 96000, 20.0f, 256},    // 4 s: 160
      {10, 100, 0.0f, 5.0f, 32},          // rate unknown: m at least 2 s, 20 slots
  };
  for (const auto &c : cases)
    EXPECT_EQ(fft3_ring_slots(c.avgnum, c.new_points, c.rate, c.hz_per_bin), c.slots)
        << c.avgnum << " " << c.new_points << " " << c.hz_per_bin;
}

TEST(Fft3Sizes, FollowFromTheSize) {
  const float rate0 = timf3_sampling_speed;
  const int rf0 = ui.rx_rf_channels, points0 = bg_points;
  timf3_sampling_speed = 6000.0f;
  ui.rx_rf_channels = 2;
  bg_points = 300;
  set_fft3_sizes(512);
  EXPECT_EQ(fft3_size, 512);
  EXPECT_EQ(fft3_n, 9);
  EXPECT_FLOAT_EQ(bg.bandwidth, 6000.0f * 1.9f / 512);
  EXPECT_EQ(bg_first_bin, 106);
  EXPECT_FLOAT_EQ(fft3_hz_per_bin, 6000.0f / 512);
  EXPECT_EQ(fft3_block, 16 * 2 * 512);
  EXPECT_FLOAT_EQ(fft3_interval, 256.0f / 6000.0f);
  timf3_sampling_speed = rate0;
  ui.rx_rf_channels = rf0;
  bg_points = points0;
}

// ---------------------------------------------------------------- the window

// Each test in a directory of its own for the record file, in the run of
// test::baseband_graph_run.
class BgWindow : public ::testing::Test {
 protected:
  test::temp_working_dir dir;
  void SetUp() override { test::baseband_graph_run(); }
  void TearDown() override { free_fft3_plan(); }
};

TEST_F(BgWindow, FontOfTheTests) {
  // The numbers below are worked out for this cell size.
  ASSERT_EQ(text_width, 8);
  ASSERT_EQ(text_height, 10);
}

TEST_F(BgWindow, DefaultsForTheScreen) {
  bg.db_per_pixel = 1.5f, bg.yfac_pwr = 2.5f, bg.yfac_log = 3.5f, bg.first_freq = 4.5f;
  set_bg_defaults();
  EXPECT_EQ(bg.ytop, 202);
  EXPECT_EQ(bg.yborder, 262);
  EXPECT_EQ(bg.ybottom, 382);
  EXPECT_EQ(bg.xleft, 100);
  EXPECT_EQ(bg.xright, 500);
  EXPECT_EQ(bg.check, BG_CHECK);
  EXPECT_FLOAT_EQ(bg.bandwidth, 6000.0f / 256);
  // Fields the defaults do not set keep what they held.
  EXPECT_EQ(bg.db_per_pixel, 1.5f);
  EXPECT_EQ(bg.yfac_pwr, 2.5f);
  EXPECT_EQ(bg.yfac_log, 3.5f);
  EXPECT_EQ(bg.first_freq, 4.5f);
  EXPECT_TRUE(bg_record_valid());

  // Low and right on the screen: the bottom stays above the last text row,
  // and a window that would pass the right edge ends there, 36 text widths
  // wide.
  wg.ybottom = 500;
  hg.xright = 600;
  set_bg_defaults();
  EXPECT_EQ(bg.ybottom, 600 - 10 - 1);
  EXPECT_EQ(bg.xright, 799);
  EXPECT_EQ(bg.xleft, 799 - 36 * 8);
}

// Writes a valid record, changes one field in the file's copy, and reads it
// back through the init's read: a failing check brings every default.
TEST_F(BgWindow, ARecordFailingACheckIsReplacedByTheDefaults) {
  struct change {
    const char *what;
    void (*apply)(bg_record &);
    bool kept;
  } changes[] = {
      {"valid as written", [](bg_record &) {}, true},
      {"ytop -1", [](bg_record &r) { r.ytop = -1; }, false},
      {"ybottom at the last row", [](bg_record &r) { r.ybottom = 599; }, true},
      {"ybottom below the screen", [](bg_record &r) { r.ybottom = 600; }, false},
      {"height exactly 6 text rows", [](bg_record &r) { r.ybottom = r.ytop + 60; }, true},
      {"height below 6 text rows", [](bg_record &r) { r.ybottom = r.ytop + 59; }, false},
      {"xright beyond the screen", [](bg_record &r) { r.xright = 800; }, false},
      {"width exactly 36 text widths", [](bg_record &r) { r.xright = r.xleft + 288; }, true},
      {"width below 36 text widths", [](bg_record &r) { r.xright = r.xleft + 287; }, false},
      {"pixels/point 16", [](bg_record &r) { r.pixels_per_point = 16; }, true},
      {"pixels/point 17", [](bg_record &r) { r.pixels_per_point = 17; }, false},
      {"pixels/point 0", [](bg_record &r) { r.pixels_per_point = 0; }, false},
      {"coh factor 0", [](bg_record &r) { r.coh_factor = 0; }, false},
      {"coh factor 1000", [](bg_record &r) { r.coh_factor = 1000; }, false},
      {"delay points -1", [](bg_record &r) { r.delay_points = -1; }, false},
      {"AGC flag 3", [](bg_record &r) { r.agc_flag = 3; }, false},
      {"AGC flag 2", [](bg_record &r) { r.agc_flag = 2; }, true},
      {"Waterfall avgnum 0", [](bg_record &r) { r.waterfall_avgnum = 0; }, false},
      {"AFC2 range 100", [](bg_record &r) { r.afc2_range = 100; }, false},
      {"AFC2 delay 26 of 50", [](bg_record &r) { r.afc2_delay = 26; }, true},
      {"AFC2 delay 27 of 50", [](bg_record &r) { r.afc2_delay = 27; }, false},
      {"AFC2 delay -1", [](bg_record &r) { r.afc2_delay = -1; }, false},
      {"AGC attack unchecked", [](bg_record &r) { r.agc_attack = -77; }, true},
      {"wrong check value", [](bg_record &r) { r.check = 8880234; }, false},
      // The floats may hold any number, but not NaN or infinity (the file
      // reads "nan" and "inf" as those).
      {"BFO freq far off the band", [](bg_record &r) { r.bfo_freq = -1e30f; }, true},
      {"filter flat NaN", [](bg_record &r) { r.filter_flat = NAN; }, false},
      {"BFO freq infinite", [](bg_record &r) { r.bfo_freq = INFINITY; }, false},
      {"Oscill gain minus infinity", [](bg_record &r) { r.oscill_gain = -INFINITY; }, false},
  };
  set_bg_defaults();
  bg.ytop = 10, bg.ybottom = 300, bg.xleft = 20, bg.xright = 700, bg.yborder = 5;
  bg.bfo_freq = -700.5f, bg.fft3_avgnum = 50, bg.mouse_wheel_step = -30;
  const bg_record valid = bg;
  set_bg_defaults();
  const bg_record defaults = bg;
  for (const change &c : changes) {
    bg = valid;
    c.apply(bg);
    const bg_record written = bg;
    ASSERT_EQ(save_window_record(WINREC_BG), 0);
    bg = {};
    read_bg_record();
    const bg_record &want = c.kept ? written : defaults;
    EXPECT_EQ(std::memcmp(&bg, &want, sizeof bg), 0) << c.what;
  }
}

// The record with which the fuzz target fuzz_graphrec found the fault: its
// "filter flat" of 1.5e12 Hz, which the record's check lets through (the
// floats have no range), made the filter design convert a width of about
// 1e11 bins to int. The design now cuts it to the widest filter the band
// holds (narrowed further for the output rate) and writes that width back.
TEST_F(BgWindow, AFlatWidthFarBeyondTheBandIsCutToTheBand) {
  const std::string file =
      "ytop [212]\nybottom [400]\nxleft [10 ]\nxright [500]\nyborder [300]\n"
      "fft3 avgnum [5]\npixels/point [1]\ncoh factor [10]\ndelay points [0]\nAGC flag [1]\n"
      "AGC attack [2]\nAGC release [5]\nWaterfall avgnum [5]\nAFC2 range [0]\n"
      "AFC2 delay [0]\nMouse wheel step [2]\nOscill ON [0]\ncheck [8880235]\n"
      "filter flat& [1500000000745.00000000[250.0000000000]\n"
      "filter curved [250.000000000000000]\n"
      "yzero [1.000\377\377\377\377\377\377\377000000000000]\n"
      "yrange [4096.000000000000000]\ndB/pixel [0.000000000000000]\n"
      "yfac pwr [0.000000000000000]\nyfac log [0.000000000000000]\n"
      "bandwidth [18.437500000000000]\nfirst freq [0.000000000000000]\n"
      "BFO freq [475.000000000000000]\nOutput gain [0.050000000745098]\n"
      "Waterfall gain [1.000000000000000]\nWaterfall zero [20.000000000000000]\n"
      "Oscill gain [0.100000001490116]\n\nChange only between brackets.\n"
      "If file has errors, Ombrytih will ignore file and pop [rompt2]\nyb\nf\n}";
  test::write_file("par_cw_bg", file);
  init_bg_window();
  ASSERT_EQ(internal_error_code, 0);
  ASSERT_EQ(bg_open, 1);
  EXPECT_EQ(bg.xleft, 10) << "the record itself was accepted";
  const int M = fft3_size / 2;
  EXPECT_GE(bb_flat_bins, 1);
  EXPECT_LE(bb_flat_bins, M - 3);
  EXPECT_GE(bg.filter_flat, 0.0f);
  EXPECT_LE(bg.filter_flat, static_cast<float>(M) * fft3_hz_per_bin);
}

TEST_F(BgWindow, AMissingFileGivesTheDefaultsAndTheWheelStepIsHeld) {
  read_bg_record();
  bg_record defaults = bg;
  set_bg_defaults();
  EXPECT_EQ(std::memcmp(&bg, &defaults, sizeof bg), 0);

  for (int step : {45, -31, 30, -30}) {
    bg.mouse_wheel_step = step;
    ASSERT_EQ(save_window_record(WINREC_BG), 0);
    read_bg_record();
    EXPECT_EQ(bg.mouse_wheel_step, std::abs(step) > 30 ? 0 : step) << step;
    EXPECT_EQ(bg.xleft, defaults.xleft) << "the record itself was accepted";
  }
}

TEST_F(BgWindow, OutputSettingsFromTheDefaultOutputMode) {
  bg_output_settings(0xff);
  EXPECT_EQ(bg_da_bytes, 2);
  EXPECT_EQ(bg_da_channels, 2);
  EXPECT_EQ(output_mode, 3);
  EXPECT_EQ(coh_mode, 3);
  EXPECT_EQ(delay_stereo, 1);
  EXPECT_EQ(xy_stereo, 1);
  for (int m : {0, 1, 2, 4, 8, 16, 32, 64, 128, 0x95, 0x6a}) {
    bg_output_settings(m);
    EXPECT_EQ(bg_output_mode_number(), m);
  }
  bg_output_settings(0x124);  // bits above 7 are not settings
  EXPECT_EQ(bg_output_mode_number(), 0x24);
}

TEST_F(BgWindow, LayoutForTheScreen) {
  set_bg_defaults();
  bg.ytop = 202, bg.ybottom = 382, bg.xleft = 100, bg.xright = 500, bg.yborder = 262;
  bg.pixels_per_point = 3;
  set_bg_layout();
  EXPECT_EQ(bg.yborder, 262);
  EXPECT_EQ(bg_yborder_min, 220);  // ytop + 3 + 1.5 text heights
  EXPECT_EQ(bg_yborder_max, 322);  // ybottom - 6 text heights
  EXPECT_EQ(bg_spectrum_top, 276);
  EXPECT_EQ(bg_spectrum_bottom, 352);
  EXPECT_EQ(bg_marker_y1, 301);
  EXPECT_EQ(bg_marker_y2, 326);
  EXPECT_EQ(bg_first_x, 132);
  EXPECT_EQ(bg_last_x, 484);
  EXPECT_EQ(bg_wf_width, 353);
  EXPECT_EQ(bg_points, 119);  // 352 / 3 + 2
  EXPECT_EQ(bg_slider_x1, 108);
  EXPECT_EQ(bg_slider_x2, 128);
  EXPECT_EQ(bg_level_x, 102);
  EXPECT_EQ(bg_wf_height, 46);
  EXPECT_EQ(bg_wf_top, 217);
  EXPECT_EQ(bg_wf_start, 221);
  EXPECT_EQ(bg_wf_gap, 5);
  EXPECT_EQ(bg_wf_size, 353 * 46);
  EXPECT_EQ(bg_wf_gap_values, 5 * 353);
  EXPECT_EQ(bg_stamp_count, 4);  // 46 / 20 + 2 = 4.3, to the nearest

  // A yborder outside its range goes to the middle of the range.
  for (int y : {219, 323, -5}) {
    bg.yborder = y;
    set_bg_layout();
    EXPECT_EQ(bg.yborder, 271) << y;
  }
  for (int y : {220, 322}) {
    bg.yborder = y;
    set_bg_layout();
    EXPECT_EQ(bg.yborder, y);
  }
  bg.yborder = 220;
  set_bg_layout();
  EXPECT_EQ(bg_wf_height, 4);
  EXPECT_EQ(bg_wf_start, 219);
  EXPECT_EQ(bg_stamp_count, 2);  // 2.2
  // One pixel per point: a point per column and one more.
  bg.pixels_per_point = 1;
  set_bg_layout();
  EXPECT_EQ(bg_points, 354);
}

TEST_F(BgWindow, NumberBoxRows) {
  set_bg_defaults();
  bg.ytop = 202, bg.ybottom = 382, bg.xleft = 100, bg.xright = 500, bg.yborder = 262;
  bg.agc_flag = 1;
  set_bg_layout();
  place_bg_edge_boxes();
  place_bg_upper_row(false);
  place_bg_bottom_row(true, true);
  auto is = [](int k, int x1, int x2, int y1, int y2) {
    const box &b = bg_boxes[k];
    EXPECT_EQ(b.x1, x1) << "box " << k;
    EXPECT_EQ(b.x2, x2) << "box " << k;
    EXPECT_EQ(b.y1, y1) << "box " << k;
    EXPECT_EQ(b.y2, y2) << "box " << k;
  };
  is(0, 100, 500, 202, 204);
  is(1, 100, 500, 380, 382);
  is(2, 100, 102, 202, 382);
  is(3, 498, 500, 202, 382);
  is(27, 100, 500, 261, 263);
  // Upper row at yborder + 2.
  is(23, 102, 138, 264, 274);
  is(24, 140, 168, 264, 274);
  is(25, 170, 190, 264, 274);
  is(26, 192, 212, 264, 274);
  is(31, 380, 432, 264, 274);
  is(32, 434, 494, 264, 274);
  EXPECT_EQ(bg_freq_x1, 220);
  EXPECT_EQ(bg_freq_x2, 372);
  EXPECT_EQ(bg_freq_y, 264);
  // Waterfall boxes above the border.
  is(28, 454, 498, 250, 260);
  is(29, 462, 498, 238, 248);
  is(30, 102, 138, 250, 260);
  // Bottom row from ybottom - 2.5 th - 1 to ybottom - 1.5 th.
  is(19, 116, 136, 356, 367);
  is(15, 138, 166, 356, 367);
  is(16, 168, 204, 356, 367);
  is(21, 206, 258, 356, 367);
  is(17, 260, 288, 356, 367);
  is(22, 290, 318, 356, 367);
  is(20, 320, 348, 356, 367);

  // AGC off: its two number boxes are out of reach and the frequency box
  // begins after the left end of box 25.
  bg.agc_flag = 0;
  place_bg_upper_row(false);
  EXPECT_GT(bg_boxes[25].x1, screen_last_x);
  EXPECT_GT(bg_boxes[26].x1, screen_last_x);
  EXPECT_EQ(bg_freq_x1, 172);
  // FM: no AGC boxes at all.
  place_bg_upper_row(true);
  for (int k = 24; k <= 26; k++) EXPECT_GT(bg_boxes[k].x1, screen_last_x) << k;
  EXPECT_EQ(bg_freq_x1, 140);
  // Without a BFO box 16 follows box 19; with one RF channel box 20 is out
  // of reach.
  place_bg_bottom_row(false, false);
  is(16, 138, 174, 356, 367);
  EXPECT_GT(bg_boxes[15].x1, screen_last_x);
  EXPECT_GT(bg_boxes[20].x1, screen_last_x);
}

TEST_F(BgWindow, MadeWindowIsSavedAndReadsBack) {
  int counts[SCREEN_JOBS];
  for (int k = 0; k < SCREEN_JOBS; k++) counts[k] = screen_counts[k];
  init_bg_window();
  ASSERT_EQ(internal_error_code, 0);
  EXPECT_EQ(bg_open, 1);
  EXPECT_EQ(window_count, 1);
  EXPECT_EQ(bg_win_index, 0);
  const window_entry &e = window_table[0];
  EXPECT_EQ(e.type, WIN_BASEBAND);
  EXPECT_EQ(e.x1, bg.xleft);
  EXPECT_EQ(e.x2, bg.xright);
  EXPECT_EQ(e.y1, bg.ytop);
  EXPECT_EQ(e.y2, bg.ybottom);
  EXPECT_EQ(bg_old_area, edges_of(bg));
  // Remade (waterfall reset), frequency scale, labels, wheel step (no AFC);
  // no frequency readout without a main signal.
  for (int k : {1, 15, 17, 28}) EXPECT_EQ(screen_counts[k] - counts[k], 1) << k;
  EXPECT_EQ(screen_counts[JOB_RX_FREQUENCY], counts[19]);
  // The default bandwidth of rate / 256 gives 512 points, and the stored
  // bandwidth is the one 512 points give.
  EXPECT_EQ(fft3_size, 512);
  EXPECT_FLOAT_EQ(bg.bandwidth, 1.9f * 6000.0f / 512);
  EXPECT_EQ(fft3_length, 16 * 512 * 64);  // 52 slots, rounded to 64
  EXPECT_EQ(fft3_mask, fft3_length - 1);
  EXPECT_EQ(fft3_write, 0);
  EXPECT_EQ(fft3_read, 0);
  ASSERT_NE(memblock_fft3, nullptr);
  EXPECT_GT(fft3_memsize, int64_t{16 * 512 * 64 * 4});
  for (int i = 0; i < 2 * 16 * 512; i++) ASSERT_EQ(fft3_buf[i], 0.0f) << i;
  for (int i = 0; i < bg_wf_size; i++) ASSERT_EQ(bg_waterfall[i], INT16_MIN) << i;
  for (int x = 0; x < screen_width; x++) ASSERT_EQ(bg_spectrum_rows[x], bg_spectrum_bottom);
  // The transform's window pairs are normalised sin^2 values.
  EXPECT_GT(fft3_window[256], fft3_window[0]);

  // On the screen: the frame, the fft3 size and the blanker text.
  EXPECT_EQ(test::screen_pixel(bg.xleft, bg.ytop), 7);
  EXPECT_EQ(test::screen_pixel(bg.xright, bg.ybottom), 7);
  EXPECT_EQ(test::screen_read_px(bg.xright - 8, bg.yborder + 15, 1), "9");
  EXPECT_EQ(test::screen_read_px(bg.xleft + 48, bg.ybottom - 12, 20), "Reserved for blanker");

  // The file holds the record as made.
  const bg_record made = bg;
  EXPECT_NE(test::read_file(dir.file("par_cw_bg")).find("bandwidth [22.265625"),
            std::string::npos);
  bg = {};
  ASSERT_EQ(read_window_record(WINREC_BG), 1);
  // Integers exactly; floats as far as 15 decimals carry them (the tiny
  // "yfac pwr" keeps about 9 digits). "Output gain" is saved before the
  // gain slider puts it on a slider row.
  EXPECT_EQ(std::memcmp(&bg, &made, offsetof(bg_record, filter_flat)), 0);
  EXPECT_EQ(bg.output_gain, 0.05f);
  bg.output_gain = made.output_gain;
  const float *got = &bg.filter_flat, *want = &made.filter_flat;
  for (int k = 0; k < 14; k++)
    EXPECT_NEAR(got[k], want[k], std::fabs(want[k]) * 1e-6 + 1e-14) << "float " << k;

  // A second run starts from that file and makes the same window.
  free_fft3_plan();
  window_count = 0;
  bg_open = 0;
  sel_freq[0] = 0.0f;  // a main signal at 0 Hz is selected
  const int readouts = screen_counts[JOB_RX_FREQUENCY];
  init_bg_window();
  EXPECT_EQ(std::memcmp(&bg, &made, sizeof bg), 0);
  EXPECT_EQ(fft3_size, 512);
  EXPECT_EQ(screen_counts[JOB_RX_FREQUENCY] - readouts, 1);
}

// Wideband transforms so long that the ring would pass 1 GiB at every
// size: the size is halved down to one point and then given up with
// internal error 1056 instead of going on for ever.
TEST_F(BgWindow, ARingThatNeverFitsEndsWithInternalError1056) {
  fft1_new_points = 1 << 30;
  timf1_sampling_speed = 1.0f;
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(init_bg_window(), 1056, fft3_size == 1);
}

TEST_F(BgWindow, FmTurnsAgcOffWhateverTheFileHeld) {
  run_mode = 4;
  use_bfo = 0;
  set_bg_defaults();
  bg.agc_flag = 2;
  ASSERT_EQ(save_window_record(WINREC_BG), 0);
  init_bg_window();
  EXPECT_EQ(bg.agc_flag, 0);
  bg = {};
  ASSERT_EQ(read_window_record(WINREC_BG), 1);
  EXPECT_EQ(bg.agc_flag, 0);
  for (int k = 24; k <= 26; k++) EXPECT_GT(bg_boxes[k].x1, screen_last_x) << k;
}

TEST_F(BgWindow, ALabelStepBelowOneDbForcesOneDbPerLabel) {
  set_bg_defaults();
  bg.yrange = 1.2f;  // 1.6 dB over the whole spectrum
  ASSERT_EQ(save_window_record(WINREC_BG), 0);
  init_bg_window();
  const int height = bg_spectrum_bottom - bg_spectrum_top + 1;
  EXPECT_FLOAT_EQ(bg.db_per_pixel, 0.5f / 10);
  EXPECT_FLOAT_EQ(bg.yrange, static_cast<float>(std::pow(10.0, (height + 1) * (0.5 / 10) * 0.05)));
  // yzero 1 puts 0 dB on the bottom row; grid rows lie every 2 text heights
  // above it (1 dB at 0.5 / 10 dB per row).
  int rows = 0;
  for (int y = 0; y < screen_height; y++) {
    if (bg_row_colour[y] == 0) continue;
    EXPECT_EQ(bg_row_colour[y], 2);
    EXPECT_EQ((bg_spectrum_bottom - y) % 20, 0) << y;
    EXPECT_EQ(test::screen_pixel(bg_first_x, y), 2) << y;
    rows++;
  }
  EXPECT_EQ(rows, (bg_spectrum_bottom - bg_spectrum_top - 1) / 20);
  EXPECT_FLOAT_EQ(bg.yfac_log, 10.0f / bg.db_per_pixel);
}

TEST_F(BgWindow, ASizeLimitIsShownInTheSpectrumArea) {
  set_bg_defaults();
  bg.bandwidth = 0.25f;  // 48000 points asked for
  bg.fft3_avgnum = 2;
  ASSERT_EQ(save_window_record(WINREC_BG), 0);
  genparm[BASEBAND_STORAGE_TIME] = 1000;
  timf3_size = 1 << 22;
  init_bg_window();
  EXPECT_EQ(fft3_size, 32768);
  // On every text row of the spectrum area; grid lines drawn later cross
  // some of them.
  int rows = 0;
  for (int y = bg.yborder; y < bg.ybottom - 10; y += 10) {
    if (test::screen_read_px(bg.xleft + 40, y, 5) != "LIMIT") continue;
    EXPECT_EQ(test::screen_read_px(bg.xleft + 96, y, 10), "Max N = 15") << y;
    rows++;
  }
  EXPECT_GE(rows, 2);
}

// A slow timf3 and a short baseband storage time cut the transform below
// the graph's 354 points: the graph then shows the transform's 128 points
// over fewer columns, so every point is one of its bins.
TEST_F(BgWindow, ATransformSmallerThanTheGraphNarrowsTheGraph) {
  timf3_sampling_speed = 400.0f;
  genparm[BASEBAND_STORAGE_TIME] = 1;
  init_bg_window();
  ASSERT_EQ(internal_error_code, 0);
  EXPECT_EQ(fft3_size, 128);
  EXPECT_EQ(bg_points, 128);
  EXPECT_EQ(bg_first_bin, 0);
  EXPECT_EQ(bg_first_x, 132);
  EXPECT_EQ(bg_last_x, 132 + 126);
  EXPECT_EQ((bg_last_x - bg_first_x) / bg.pixels_per_point + 2, bg_points);
  EXPECT_EQ(bg_wf_width, 127);
  EXPECT_EQ(bg_wf_size, 127 * bg_wf_height);
  EXPECT_EQ(fft3_hist_length, bg.fft3_avgnum * 128);
  int rows = 0;
  for (int y = bg.yborder; y < bg.ybottom - 10; y += 10)
    if (test::screen_read_px(bg.xleft + 96, y, 21) == "baseband storage time") rows++;
  EXPECT_GE(rows, 2);
}

}  // namespace
}  // namespace ombrix
