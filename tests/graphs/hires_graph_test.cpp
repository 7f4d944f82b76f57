// The high-resolution graph on a run with the second FFT: the level bar's
// scale, mark and limit drags as a table (with the silent-input case), its
// buttons setting the blanker modes and the oscilloscope's controls in
// the record, which is saved and read back, the drags held where the
// record's check accepts the window, a typed "spek avgnum", and the screen
// texts of the level graph read back from the frame buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "bench/bench_run.h"
#include "graphs/graphs.h"
#include "params/params.h"
#include "tests/support/support.h"
#include "tests/support/tune_files.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;

// The fixture filter calibration of the run, in the working directory.
std::vector<float> write_fixture_calibration() {
  char name[CORR_FILE_NAME_SIZE];
  make_corr_file_name(name);
  return test::write_band_pass_calibration(name, ui.rx_input_mode, ui.rx_ad_speed, ui.rx_rf_channels,
                                           run_mode);
}

struct HiresGraph : ::testing::Test {
  test::temp_working_dir dir;
  bool start(bool calibrated) {
    if (!bench::set_up_run(RATE, 1, 0, false, 1, 1)) return false;
    if (calibrated) {
      write_fixture_calibration();
      read_filter_calibration();
      memblock_blanker = free_and_null(memblock_blanker);
      setup_noise_blanker();
    }
    init_hires_graph();
    return !bench::run_failed() && hg_open == 1;
  }
  void TearDown() override {
    bench::tear_down_run();
    EXPECT_EQ(memblock_hires, nullptr);
    EXPECT_EQ(hg_open, 0);
  }
};

// A press at (x, y) and its release, served as the wideband thread does.
void press(int x, int y) {
  mouse_x = x;
  mouse_y = y;
  mouse_action = 0;
  left_click_state = 1;
  mouse_on_hires_graph();
}
void release() {
  left_click_state = 2;
  if (mouse_action != 0 && mouse_continue.load() != nullptr) mouse_continue.load()();
}
void click_box(int k) {
  const box b = hg_boxes[k];
  press((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
  release();
}

hg_record read_back() {
  const hg_record now = hg;
  hg = {};
  EXPECT_EQ(read_window_record(WINREC_HG), 1);
  const hg_record r = hg;
  hg = now;
  return r;
}

// ---------------------------------------------------------------- level bar
TEST_F(HiresGraph, LevelBarScaleMarksAndLimitDrags) {
  ASSERT_TRUE(start(false));
  const int W = hg_bar_x2 - hg_bar_x1;
  ASSERT_GT(W, 50);
  // The closed form of the scale: a = ln(1073676288) / (W + 1.5), and the
  // bar's right end at 1073676288.
  const double a = std::log(1073676288.0) / (W + 1.5);
  EXPECT_NEAR(hg_bar_a, a, 1e-6 * a);
  EXPECT_NEAR(std::log(hg_bar_b * std::exp(hg_bar_a * (W + 0.5))), std::log(1073676288.0), 1e-3);
  EXPECT_EQ(hg_mark100_x, static_cast<int>(std::log(100.0 / hg_bar_b) / hg_bar_a));
  // Limit drags: the limit from the column, the factor in automatic mode
  // from the level (integer division, floor 0.7; 0.7 with silent input
  // where the level is 0), the factor untouched in manual mode.
  struct k {
    int column;
    int mode;
    int level;
  };
  const k cases[] = {{W / 2, 1, 200}, {W, 1, 200}, {W / 8, 1, 200}, {W / 2, 1, 0}, {W / 2, 2, 200}};
  int y1 = hg.ybottom - text_height - 2 + text_height / 2;
  for (const k &c : cases) {
    SCOPED_TRACE(c.column);
    hg.mode_dumb = c.mode;
    hg.mode_clever = 0;
    hg.factor_dumb = 5.0f;
    blanker_noise_level = c.level;
    // The marker first at its limit; the press takes it within a text width.
    hg.limit_dumb = hg_limit_at_column(c.column);
    hires_blanker_graph();
    ASSERT_NEAR(hg_dumb_marker_x, c.column, 1);
    press(hg_bar_x1 + hg_dumb_marker_x, y1);
    ASSERT_EQ(mouse_continue.load(), hg_drag_dumb_limit);
    mouse_x = hg_bar_x1 + c.column;
    mouse_continue.load()();
    release();
    EXPECT_EQ(mouse_action, 0);
    const int32_t limit = static_cast<int32_t>(2.0 * hg_bar_b * std::exp(double{hg_bar_a} * c.column));
    EXPECT_NEAR(hg.limit_dumb, limit, std::max(2.0, limit * 1e-5));
    float factor = 5.0f;
    if (c.mode == 1) factor = c.level > 0 ? std::max(0.7f, static_cast<float>(hg.limit_dumb / c.level)) : 0.7f;
    EXPECT_FLOAT_EQ(hg.factor_dumb, factor);
    EXPECT_NEAR(hg_dumb_marker_x, c.column, 1);
    EXPECT_EQ(read_back().limit_dumb, hg.limit_dumb);
  }
  EXPECT_FLOAT_EQ(hg_auto_factor(1000, 0), 0.7f);
  EXPECT_FLOAT_EQ(hg_auto_factor(1999, 1000), 1.0f);
  EXPECT_FLOAT_EQ(hg_auto_factor(7, 1000), 0.7f);
}

// ---------------------------------------------------------------- buttons
TEST_F(HiresGraph, ButtonsSetTheModesAndTheOscilloscopeInTheRecord) {
  ASSERT_TRUE(start(false));
  // Without a filter calibration the clever mode is 0 and stays so.
  EXPECT_EQ(hg.mode_clever, 0);
  click_box(5);
  EXPECT_EQ(hg.mode_clever, 0);
  EXPECT_EQ(hg.mode_dumb, 1);
  for (int want : {2, 0, 1}) {
    click_box(4);
    EXPECT_EQ(hg.mode_dumb, want);
    EXPECT_EQ(read_back().mode_dumb, want);
  }
  // The oscilloscope switch resets the display state and shows the
  // oscilloscope's buttons.
  blanker_pulse_pos = 123;
  blanker_scan_count = 5;
  blanker_peak_amplitude = 77.0f;
  ASSERT_EQ(hg_boxes[7].x1, -1);
  click_box(6);
  EXPECT_EQ(hg.timf2_display, 1);
  EXPECT_EQ(blanker_pulse_pos, -1);
  EXPECT_EQ(blanker_scan_count, 0);
  EXPECT_EQ(blanker_peak_amplitude, 0.0f);
  EXPECT_EQ(read_back().timf2_display, 1);
  ASSERT_GT(hg_boxes[7].x1, 0);
  // Gains: doubled to 256 at most, halved to 2^-15 at least.
  for (int i = 0; i < 12; i++) click_box(7);
  EXPECT_FLOAT_EQ(hg.timf2_display_gain_wk, 256.0f);
  for (int i = 0; i < 30; i++) click_box(10);
  EXPECT_FLOAT_EQ(hg.timf2_display_gain_st, 3.0517578e-05f);
  EXPECT_FLOAT_EQ(read_back().timf2_display_gain_st, 3.0517578e-05f);
  const int lines = hg.timf2_display_lines, hold = hg.timf2_display_hold;
  click_box(11);
  click_box(12);
  EXPECT_EQ(hg.timf2_display_lines, lines ^ 1);
  EXPECT_EQ(hg.timf2_display_hold, hold ^ 1);
  // "spek avgnum" typed: 0 becomes 1, a value of the ring size or more the
  // ring size - 1.
  for (const int typed : {0, 100000}) {
    click_box(13);
    EXPECT_EQ(number_field_mode, 3);
    entered_int = typed;
    number_field_done.load()();
    number_field_mode = 0;
    mouse_action = 0;
    EXPECT_EQ(hg.spek_avgnum, typed == 0 ? 1 : fft2_ring_transforms - 1);
    EXPECT_EQ(read_back().spek_avgnum, hg.spek_avgnum);
  }
}

TEST_F(HiresGraph, CleverModeCyclesWithAFilterCalibration) {
  ASSERT_TRUE(start(true));
  ASSERT_GT(pulse_template_size, 0);
  EXPECT_EQ(hg.mode_clever, 1);
  for (int want : {2, 0, 1}) {
    click_box(5);
    EXPECT_EQ(hg.mode_clever, want);
    EXPECT_EQ(read_back().mode_clever, want);
  }
}

// Edge drags stop where the record's own check accepts the window, so the
// next run keeps the layout.
TEST_F(HiresGraph, EdgeDragsKeepTheWindowAcceptableToTheNextRun) {
  ASSERT_TRUE(start(false));
  // The top edge dragged down onto the bottom, the bottom up onto the top.
  for (int edge : {0, 1}) {
    SCOPED_TRACE(edge);
    const box b = hg_boxes[edge];
    press((b.x1 + b.x2) / 2, b.y1 + 1);
    ASSERT_EQ(mouse_action, edge + 1);
    mouse_y = edge == 0 ? hg.ybottom : hg.ytop;
    mouse_continue.load()();
    release();
    EXPECT_GE(hg.ybottom - hg.ytop, 4 * text_height + 5);
    const hg_record r = read_back();
    EXPECT_GE(r.ybottom - r.ytop, 4 * text_height + 5);
    EXPECT_GE(r.xright - r.xleft, 4 * text_width);
  }
  // The next run's maker takes the saved edges as they are.
  const hg_record saved = read_back();
  hg = {};
  init_hires_graph();
  EXPECT_EQ(hg.ytop, saved.ytop);
  EXPECT_EQ(hg.ybottom, saved.ybottom);
}

// ---------------------------------------------------------------- screen texts
TEST_F(HiresGraph, LevelGraphShowsTheSharesAndTheOverflowCount) {
  ASSERT_TRUE(start(true));
  hg.mode_dumb = 1;
  hg.mode_clever = 1;
  blanker_percent_a = 7;
  blanker_percent_b = 42;
  blanker_overflow_count = 3;
  blanker_channel_level[0] = 5000.0f;
  hires_blanker_graph();
  const int th = text_height, tw = text_width;
  const int row = hg.ytop + static_cast<int>(1.5 * th);
  EXPECT_EQ(test::screen_read_px(hg.xleft + 2, row, 2), "42");
  EXPECT_EQ(test::screen_read_px(hg.xright - 2 * tw - 2, row, 2), " 7");
  EXPECT_EQ(test::screen_read_px(hg_bar_x2 - 6 * tw, hg.ybottom - 2 * th - 2, 6), "OVFL 3");
  // The level band is filled in the first channel's colour up to the
  // level's column.
  const int col = hg_bar_column(5000.0);
  EXPECT_EQ(hg_level_x[0], col);
  int y1 = hg.ybottom - th - 2 + 1;
  EXPECT_EQ(test::screen_pixel(hg_bar_x1 + col / 2, y1), 2);
  EXPECT_EQ(test::screen_pixel(hg_bar_x1 + col + 3, y1), 8);
}

// ---------------------------------------------------------------- spectrum
// The spectrum around the main signal: the range centred on it, a peak in
// the average drawn as the highest pixel of its column in colour 15; a
// dB gain of 0 read from an edited wide-graph record takes the record
// check's floor (0.01) instead of stalling the scale.
TEST_F(HiresGraph, SpectrumAroundTheMainSignalWithItsPeak) {
  ASSERT_TRUE(start(false));
  const float f = 0.5f * (afc_freq_low + afc_freq_high);
  set_sel_freq(0, f);
  hires_freq_scale();
  EXPECT_EQ(hires_end_bin - hires_first_bin, hires_points);
  EXPECT_NEAR((hires_first_bin + hires_points / 2) * hires_hz_per_bin, f, 2 * hires_hz_per_bin);
  for (const float gain : {0.0f, std::nanf("")}) {
    wg.wat_db_gain = gain;
    hires_db_scale();
    EXPECT_FLOAT_EQ(hg_db_per_pixel, 50.0f);
  }
  wg.wat_db_gain = 0.25f;
  hires_db_scale();
  ASSERT_FLOAT_EQ(hg_db_per_pixel, 2.0f);
  // A floor 20 dB above the scale's zero and a peak 30 dB above the floor.
  const float floor = 100.0f / hg_spectrum_factor;
  const int k = hires_points / 2;
  for (int i = 0; i < hires_points; i++) hires_avg[i] = i == k ? 1000.0f * floor : floor;
  hires_spectrum();
  auto top_row = [](int x) {
    for (int y = hg_graph_top; y <= hg_spec_base_y; y++)
      if (test::screen_pixel(x, y) == 15) return y;
    return -1;
  };
  const int peak = top_row(hg_first_x + k), side = top_row(hg_first_x + k - 5);
  EXPECT_EQ(side, hg_spec_base_y - static_cast<int>(2.0f * hg_pixels_per_decade));
  EXPECT_EQ(peak, std::max(hg_graph_top, hg_spec_base_y - static_cast<int>(5.0f * hg_pixels_per_decade)));
}

}  // namespace
}  // namespace ombrix
