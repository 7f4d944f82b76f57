// Baseband graph drawing, read back from the frame buffer: spectrum curves
// of one and two rf channels where the levels put them (and what is
// restored under them), filter curves, the waterfall with its time stamps
// and its redraw one gap lower, the labels and the typed text of an open
// field, the keying row (a flat spectrum included), the wheel step, the
// gain slider, the level bar and the timf3 oscilloscope.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "params/params.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "tests/support/support.h"
#include "wideband/wideband.h"

namespace ombrix::test {

// A baseband graph laid out as its maker lays it out, on an 800 x 600 frame
// with the smallest font, with the arrays of its plan. Shared with the
// controls' tests.
struct bg_test_arrays {
  std::vector<float> power, filter, coh;
  std::vector<int16_t> spectrum_rows, filter_rows, coh_rows, waterfall;
  std::vector<uint8_t> row_colour, slider;
  std::vector<bg_stamp> stamps;
};
bg_test_arrays bg_arrays;

void bg_test_layout(int rf, int ppp) {
  test_frame(800, 600, 1);
  kill_all_flag = 0;
  internal_error_code = 0;
  ui.rx_rf_channels = rf;
  for (int32_t &g : genparm) g = 0;
  run_mode = 1;
  use_bfo = 1;
  const int tw = text_width, th = text_height;
  // The record's defaults on a window of our own size and scales.
  bg = {};
  set_bg_defaults();
  bg.ytop = 100;
  bg.ybottom = 460;
  bg.xleft = 100;
  bg.xright = 100 + 60 * tw;
  bg.yborder = 260;
  bg.pixels_per_point = ppp;
  bg.yfac_pwr = 1;
  bg.yfac_log = 10;
  // The window's own layout, with every box of the upper and bottom rows
  // placed (AGC on, a BFO, two rf channels for the X+Y box).
  set_bg_layout();
  place_bg_edge_boxes();
  bg.agc_flag = 1;
  place_bg_upper_row(false);
  bg.agc_flag = 0;
  place_bg_bottom_row(true, true);
  const int l = bg.xleft, r = bg.xright, t = bg.ytop, b = bg.ybottom, ym = (b + bg.yborder) / 2;
  struct button_place {
    int x, y;
  } buttons[11] = {{l + tw, b - th / 2 - 2},     {l + 3 * tw, b - th / 2 - 2},
                   {r - tw, ym - th / 2 - 2},    {r - tw, ym + th / 2 + 2},
                   {r - 3 * tw, t + th / 2 + 3}, {r - tw, t + th / 2 + 3},
                   {r - tw, b - th / 2 - 2},     {r - 3 * tw, b - th / 2 - 2},
                   {r - 5 * tw, b - th / 2 - 2}, {l + 3 * tw, t + th / 2 + 3},
                   {l + tw, t + th / 2 + 3}};
  for (int k = 0; k < 11; ++k) draw_button(buttons[k].x, buttons[k].y, bg_boxes, 4 + k, '+');
  draw_button(l + tw, b - 2 * th, bg_boxes, 18, '1');
  test_frame(800, 600, 1);  // the tests start from an empty screen
  bg_level_y = bg_spectrum_bottom - 3;
  fft3_size = 2048;
  fft3_hz_per_bin = 2.0f;
  bg_first_bin = (fft3_size - bg_points) / 2;
  bg_wf_gain = bg.waterfall_gain * 0.1f;
  bg_wf_zero = bg.waterfall_zero * 10;
  output_clip = 32000;
  output_peak = 0.0f;
  bg_da_bytes = 2;
  bg_da_channels = 1;
  output_mode = coh_mode = delay_stereo = xy_stereo = 0;
  for (int &x : bfo_marker_x) x = -1;
  fft3_avg_count = 1;
  gain_slider_y = -1;
  bg_wf_line_count = 0;

  bg_test_arrays &a = bg_arrays;
  a.power.assign(static_cast<size_t>(rf) * bg_points, 0.0f);
  a.filter.assign(fft3_size, 0.0f);
  a.coh.assign(fft3_size, 0.0f);
  a.spectrum_rows.assign(static_cast<size_t>(rf) * screen_width, static_cast<int16_t>(bg_spectrum_bottom));
  a.filter_rows.assign(screen_width, -1);
  a.coh_rows.assign(screen_width, -1);
  a.waterfall.assign(2 * static_cast<size_t>(bg_wf_size) + 2500, static_cast<int16_t>(0x8000));
  a.row_colour.assign(screen_height + 1, 0);
  a.slider.assign(static_cast<size_t>(bg_spectrum_bottom - bg_spectrum_top + 2) *
                      (bg_slider_x2 - bg_slider_x1 + 2),
                  0);
  a.stamps.assign(bg_stamp_count, bg_stamp{5, ""});
  fft3_power_avg = a.power.data();
  bb_filter = a.filter.data();
  coh_filter = a.coh.data();
  bg_spectrum_rows = a.spectrum_rows.data();
  bg_filter_rows = a.filter_rows.data();
  bg_coh_filter_rows = a.coh_rows.data();
  bg_waterfall = a.waterfall.data();
  bg_row_colour = a.row_colour.data();
  bg_slider_save = a.slider.data();
  bg_stamps = a.stamps.data();
}

namespace {

constexpr int SPEC_GRID_COLOUR = 2;

// The producer's side of the baseband waterfall: a line of one level is
// written at bg_wf_line, which then moves back one line.
struct waterfall_producer {
  int line = 0;
  void operator()(int level) {
    for (int i = 0; i < bg_wf_width; ++i) bg_arrays.waterfall[line + i] = static_cast<int16_t>(level);
    line -= bg_wf_width;
    if (line < 0) line += bg_wf_size;
    bg_wf_line = line;
  }
};

// The colour of the first foreground pixel of n glyphs from (x0, y0), -1 none.
int glyph_colour(int x0, int y0, int n = 1) {
  for (int x = x0; x < x0 + n * text_width; ++x)
    for (int y = y0; y < y0 + glyph_height; ++y)
      if (screen_pixel(x, y) != 0) return screen_pixel(x, y);
  return -1;
}

class BgDraw : public ::testing::Test {
 protected:
  void SetUp() override { bg_test_layout(1, 1); }
  // The power drawn `level` rows above the bottom row with "yfac log" 10,
  // "yfac pwr" 1 and one transform in the average (a quarter row below the
  // level, so that rounding errors cannot move it a row).
  static float power_of(double level) {
    return static_cast<float>(std::pow(10.0, (level - 0.25) / 10.0));
  }
  static int colour_at(int x, int y) { return screen_pixel(x, y); }
  // Rows of column x holding colour c between the spectrum's top and bottom.
  static std::vector<int> rows_of(int x, int c) {
    std::vector<int> rows;
    for (int y = bg_spectrum_top - 3; y <= bg_spectrum_bottom + 1; ++y)
      if (screen_pixel(x, y) == c) rows.push_back(y);
    return rows;
  }
};

// ---------------------------------------------------------------- spectrum

TEST_F(BgDraw, OneChannelCurveLiesWhereTheLevelsPutIt) {
  const int span = bg_spectrum_bottom - bg_spectrum_top;
  for (int k = 0; k < bg_points; ++k) bg_arrays.power[k] = power_of(20);
  bg_spectrum();
  bg_arrays.power[40] = power_of(span + 50);  // above the top: held at the top row
  bg_arrays.power[60] = 0.0f;                  // no power: the bottom row
  bg_arrays.power[61] = power_of(-30);         // below zero level: the bottom row
  bg_spectrum();
  // Column m of point k takes v(k) + (m + 1)(v(k + 1) - v(k)) / p: with one
  // column per point, column k shows point k + 1.
  EXPECT_EQ(rows_of(bg_first_x + 10, 15), std::vector<int>{bg_spectrum_bottom - 20});
  EXPECT_EQ(rows_of(bg_first_x + 39, 15), std::vector<int>{bg_spectrum_top});
  EXPECT_EQ(rows_of(bg_first_x + 59, 15), std::vector<int>{bg_spectrum_bottom});
  EXPECT_EQ(rows_of(bg_first_x + 60, 15), std::vector<int>{bg_spectrum_bottom});
  // Nothing beyond the last column (bg_last_x - p/2).
  EXPECT_TRUE(rows_of(bg_last_x, 15).empty());
  EXPECT_EQ(bg_spectrum_rows[bg_first_x + 10], bg_spectrum_bottom - 20);
}

TEST_F(BgDraw, InterpolatesOverThePixelsOfAPoint) {
  bg_test_layout(1, 3);
  bg_arrays.power[10] = power_of(0);
  bg_arrays.power[11] = power_of(30);
  bg_arrays.power[12] = power_of(30);
  bg_spectrum();
  const int x = bg_first_x + 10 * 3;
  EXPECT_EQ(rows_of(x, 15), std::vector<int>{bg_spectrum_bottom - 10});
  EXPECT_EQ(rows_of(x + 1, 15), std::vector<int>{bg_spectrum_bottom - 20});
  EXPECT_EQ(rows_of(x + 2, 15), std::vector<int>{bg_spectrum_bottom - 30});
  EXPECT_EQ(rows_of(x + 3, 15), std::vector<int>{bg_spectrum_bottom - 30});
}

TEST_F(BgDraw, RestoresGridFilterAndMarkerUnderTheOldCurve) {
  const int x_grid = bg_first_x + 20, x_filter = bg_first_x + 30, x_marker = bg_first_x + 50;
  const int grid_row = bg_spectrum_bottom - 40;
  bg_arrays.row_colour[grid_row] = SPEC_GRID_COLOUR;
  bg_arrays.filter_rows[x_filter] = static_cast<int16_t>(grid_row);
  bfo_marker_x[0] = x_marker;  // the x1 marker's band lies above bg_marker_y1
  const int marker_row = bg_marker_y1 - 5;
  for (int k = 0; k < bg_points; ++k) bg_arrays.power[k] = power_of(40);
  bg_arrays.power[x_marker - bg_first_x + 1] = power_of(bg_spectrum_bottom - marker_row);
  bg_spectrum();
  ASSERT_EQ(colour_at(x_grid, grid_row), 15);
  ASSERT_EQ(colour_at(x_marker, marker_row), 15);
  for (int k = 0; k < bg_points; ++k) bg_arrays.power[k] = power_of(10);
  bg_spectrum();
  EXPECT_EQ(colour_at(x_grid, grid_row), SPEC_GRID_COLOUR);
  EXPECT_EQ(colour_at(x_filter, grid_row), 14);
  EXPECT_EQ(colour_at(x_marker, marker_row), 12);
  EXPECT_EQ(colour_at(x_grid, bg_spectrum_bottom - 10), 15);
  // An unchanged curve changes no pixel.
  dirty_min = screen_size;
  dirty_max = -1;
  bg_spectrum();
  EXPECT_LT(dirty_max.load(), 0);
}

TEST_F(BgDraw, TwoChannelsInTheirColoursAndWhiteWhereTheyMeet) {
  bg_test_layout(2, 1);
  for (int k = 0; k < bg_points; ++k) {
    bg_arrays.power[2 * k] = power_of(30);
    bg_arrays.power[2 * k + 1] = power_of(10);
  }
  // Where the first channel is one level lower it lands on the second's row.
  bg_arrays.power[2 * 30] = power_of(9);
  bg_arrays.power[2 * 30 + 1] = power_of(10);
  bg_spectrum();
  // Column m of point k takes v(k) + m (v(k + 1) - v(k)) / p: column k shows point k.
  const int x = bg_first_x + 10;
  EXPECT_EQ(rows_of(x, 10), std::vector<int>{bg_spectrum_bottom - 1 - 30});
  EXPECT_EQ(rows_of(x, 13), std::vector<int>{bg_spectrum_bottom - 10});
  EXPECT_EQ(rows_of(bg_first_x + 30, 15), std::vector<int>{bg_spectrum_bottom - 10});
  EXPECT_TRUE(rows_of(bg_first_x + 30, 10).empty());
  // Zero level: the first channel one row above the bottom, the second on it.
  for (float &p : bg_arrays.power) p = 0.0f;
  bg_spectrum();
  EXPECT_EQ(rows_of(x, 10), std::vector<int>{bg_spectrum_bottom - 1});
  EXPECT_EQ(rows_of(x, 13), std::vector<int>{bg_spectrum_bottom});
}

TEST_F(BgDraw, NoSpectrumBeforeTheFirstTransform) {
  fft3_avg_count = 0;
  for (float &p : bg_arrays.power) p = power_of(20);
  bg_spectrum();
  EXPECT_TRUE(rows_of(bg_first_x + 10, 15).empty());
}

// ---------------------------------------------------------------- filter curves

TEST_F(BgDraw, FilterCurvesFromTheResponses) {
  const int M = fft3_size / 2;
  // The points show bins bg_first_bin + k; the centre bin M is point M - bg_first_bin.
  const int centre_point = M - bg_first_bin;
  for (int i = -5; i < 5; ++i) bg_arrays.filter[M + i] = 1.0f;
  bg_arrays.filter[M + 5] = 0.1f;   // 10 dB down: 2 x yfac_log x 1 = 20 rows below the top
  bg_arrays.coh[M] = 1.0f;
  bg_draw_filter(M);
  const int x0 = bg_first_x + centre_point;
  EXPECT_EQ(bg_filter_rows[x0], bg_spectrum_top - 1);
  EXPECT_EQ(colour_at(x0, bg_spectrum_top - 1), 14);
  EXPECT_EQ(bg_filter_rows[x0 + 5], bg_spectrum_top - 1 + 20);
  EXPECT_EQ(colour_at(x0 + 5, bg_spectrum_top + 19), 14);
  EXPECT_EQ(bg_filter_rows[x0 + 6], bg_spectrum_bottom + 1);  // response 0
  EXPECT_EQ(bg_coh_filter_rows[x0], bg_spectrum_top - 1);
  EXPECT_EQ(bg_coh_filter_rows[x0 + 1], bg_spectrum_bottom + 1);
  // A narrower filter erases the old curve with the grid colour.
  bg_arrays.row_colour[bg_spectrum_top + 19] = SPEC_GRID_COLOUR;
  for (float &v : bg_arrays.filter) v = 0.0f;
  bg_arrays.filter[M] = 1.0f;
  bg_draw_filter(M);
  EXPECT_EQ(colour_at(x0 + 5, bg_spectrum_top + 19), SPEC_GRID_COLOUR);
  EXPECT_EQ(colour_at(x0 - 3, bg_spectrum_top - 1), 0);
  EXPECT_EQ(bg_filter_rows[x0 - 3], bg_spectrum_bottom + 1);
}

TEST_F(BgDraw, MarkerLinesEraseToTheGrid) {
  const int x[3] = {bg_first_x + 200, bg_first_x + 150, bg_first_x + 100};
  for (int i = 0; i < 3; ++i) bfo_marker_x[i] = x[i];
  for (int i = 0; i < 3; ++i) draw_line(x[i], bg_spectrum_top, x[i], bg_spectrum_bottom, 12);
  const int grid_row = bg_marker_y2 + 3;
  bg_arrays.row_colour[grid_row] = SPEC_GRID_COLOUR;
  bg_erase_markers();
  // Each marker's own band goes back to the grid; the rest of its column stays.
  EXPECT_EQ(colour_at(x[0], bg_spectrum_top), 0);
  EXPECT_EQ(colour_at(x[0], bg_marker_y1 - 1), 0);
  EXPECT_EQ(colour_at(x[0], bg_marker_y1), 12);
  EXPECT_EQ(colour_at(x[1], bg_marker_y1), 0);
  EXPECT_EQ(colour_at(x[1], bg_marker_y2 - 1), 0);
  EXPECT_EQ(colour_at(x[1], bg_marker_y2), 12);
  EXPECT_EQ(colour_at(x[2], grid_row), SPEC_GRID_COLOUR);
  EXPECT_EQ(colour_at(x[2], bg_spectrum_bottom), 0);
  EXPECT_EQ(colour_at(x[2], bg_marker_y2 - 1), 12);
  // No markers drawn: nothing to erase.
  bfo_marker_x[0] = -1;
  draw_line(x[0], bg_spectrum_top, x[0], bg_marker_y1, 12);
  bg_erase_markers();
  EXPECT_EQ(colour_at(x[0], bg_spectrum_top), 12);
}

TEST(BgDrawRows, FilterRowTable) {
  struct row_case {
    float r;
    int row;
  } cases[] = {{1.0f, 99}, {0.1f, 119}, {0.01f, 139}, {0.0f, 301}, {1e-30f, 301}, {2.0f, 99}};
  for (const row_case &c : cases) EXPECT_EQ(bg_filter_curve_row(c.r, 10.0f, 100, 300), c.row) << c.r;
}

// ---------------------------------------------------------------- waterfall

TEST_F(BgDraw, WaterfallLinesClimbAndRedrawOneGapLower) {
  bg_waterfall_reset();
  ASSERT_EQ(bg_wf_row, bg_wf_start);
  ASSERT_LT(bg_wf_gap, 2 * text_height);  // the shift comes before the first stamp
  // Level 400 (40 dB): (400 - 200) x 0.1 = index 20 of the ramp; 250 index 5.
  waterfall_producer produce;
  produce(400);
  ASSERT_TRUE(bg_lines_pending());
  bg_waterfall_lines();
  EXPECT_FALSE(bg_lines_pending());
  EXPECT_EQ(colour_at(bg_first_x, bg_wf_start), waterfall_ramp[20]);
  EXPECT_EQ(colour_at(bg_last_x, bg_wf_start), waterfall_ramp[20]);
  EXPECT_EQ(colour_at(bg_first_x - 1, bg_wf_start), 0);
  EXPECT_EQ(bg_wf_row, bg_wf_start - 1);
  // New lines climb towards bg_wf_top.
  for (int n = 1; n < bg_wf_gap - 1; ++n) {
    produce(250);
    bg_waterfall_lines();
  }
  EXPECT_EQ(bg_wf_row, bg_wf_top);
  EXPECT_EQ(colour_at(bg_first_x + 3, bg_wf_top + 1), waterfall_ramp[5]);
  // The line on bg_wf_top fills the gap: the picture is drawn again one gap
  // lower, the oldest line now bg_wf_gap rows below bg_wf_start, and the
  // gap is blank.
  produce(250);
  bg_waterfall_lines();
  ASSERT_EQ(bg_wf_row, bg_wf_start);
  EXPECT_EQ(colour_at(bg_first_x + 3, bg_wf_start + bg_wf_gap), waterfall_ramp[20]);
  EXPECT_EQ(colour_at(bg_first_x + 3, bg_wf_start + bg_wf_gap - 1), waterfall_ramp[5]);
  EXPECT_EQ(colour_at(bg_first_x + 3, bg_wf_start + 1), waterfall_ramp[5]);
  for (int y = bg_wf_top; y <= bg_wf_start; ++y) EXPECT_EQ(colour_at(bg_first_x + 3, y), 0) << y;
}

TEST_F(BgDraw, TimeStampEveryTwoTextHeightsPlusOneLines) {
  ui.rx_ad_speed = 48000;
  file_state = 2;  // the recording's time: 1 h 2 min 3 s
  raw_file_start_time = 3723.0;
  replay_block_count = 0.0;
  bg_waterfall_reset();
  waterfall_producer produce;
  int lines = 0;
  while (bg_stamps[0].text[0] == 0 && lines < 1000) {
    produce(250);
    bg_waterfall_lines();
    ++lines;
  }
  EXPECT_EQ(lines, 2 * text_height + 1);
  EXPECT_STREQ(bg_stamps[0].text, "02.03");
  EXPECT_EQ(screen_read_px(bg.xleft + 2, bg_stamps[0].row, 5), "02.03");
  // The next stamp pushes it one slot on.
  for (int n = 0; n < 2 * text_height + 1; ++n) {
    produce(250);
    bg_waterfall_lines();
  }
  EXPECT_STREQ(bg_stamps[1].text, "02.03");
  EXPECT_LT(bg_stamps[0].row, bg_stamps[1].row);
  file_state = 0;
}

TEST(BgDrawRows, WaterfallColourIndexTable) {
  struct colour_case {
    int value;
    int index;
  } cases[] = {{200, 0}, {204, 0}, {205, 1}, {300, 10}, {420, 22}, {5000, 22}, {-32768, 0}};
  for (const colour_case &c : cases)
    EXPECT_EQ(bg_waterfall_colour_index(c.value, 200.0f, 0.1f), c.index) << c.value;
}

// ---------------------------------------------------------------- labels

TEST_F(BgDraw, LabelsReadBack) {
  run_mode = 1;
  genparm[AFC_ENABLE] = 1;
  ag.mode = 1;
  bg.agc_flag = 1;
  bg.agc_attack = 2;
  bg.agc_release = 4;
  bg.coh_factor = 12;
  bg.delay_points = 7;
  bg.afc2_delay = 3;
  output_mode = 2;
  coh_mode = 1;
  bg_labels(1);
  auto text_of = [](int k, int n) {
    return screen_read_px(bg_boxes[k].x1 + text_width / 2 - 1, bg_boxes[k].y1 + 2, n);
  };
  auto colour_of = [](int k, int n) {
    return glyph_colour(bg_boxes[k].x1 + text_width / 2 - 1, bg_boxes[k].y1 + 2, n);
  };
  struct label_case {
    int box;
    const char *text;
    int colour;
  } cases[] = {{23, "  50", 7},    {19, "16", 7},     {21, "Rat 12", 7}, {24, "AGC", 56},
               {25, "A2", 7},      {26, "R4", 7},     {15, "Lim", 56},   {31, "Rng 99", 56},
               {32, "Del   3", 56}, {16, "Coh1", 56}, {17, "Off", 1},    {22, "  7", 7},
               {20, "Off", 1},     {30, "   5", 7},   {28, "20.00", 7},  {29, "1.00", 7}};
  for (const label_case &c : cases) {
    const int n = static_cast<int>(std::strlen(c.text));
    EXPECT_EQ(text_of(c.box, n), c.text) << c.box;
    EXPECT_EQ(colour_of(c.box, n), c.colour) << c.box;
  }
  // AM: no output-mode box; FM: no AGC boxes either.
  test_frame(800, 600, 1);
  run_mode = 4;
  bg_labels(1);
  EXPECT_EQ(text_of(24, 3), "   ");
  EXPECT_EQ(text_of(15, 3), "   ");
  EXPECT_EQ(text_of(23, 4), "  50");
  run_mode = 1;
}

TEST_F(BgDraw, OpenWaterfallFieldShowsTheTypedTextInWhite) {
  bg_field_box = 29;
  number_field_mode = 5;
  number_field_len = 4;
  std::memcpy(number_field_text, "2.5_", 4);
  bg_labels(0);
  const int x0 = bg_boxes[29].x1 + text_width / 2 - 1, y0 = bg_boxes[29].y1 + 2;
  EXPECT_EQ(screen_read_px(x0, y0, 4), "2.5_");
  EXPECT_EQ(glyph_colour(x0, y0), 15);
  // The other waterfall boxes keep their values.
  EXPECT_EQ(screen_read_px(bg_boxes[30].x1 + text_width / 2 - 1, bg_boxes[30].y1 + 2, 4), "   5");
  number_field_mode = 0;
  bg_field_box = -1;
}

// ---------------------------------------------------------------- keying row

TEST(BgDrawRows, KeyingScaleAndColours) {
  // The smallest searched value 0: no row.
  std::vector<float> s(20, 1.0f);
  s[5] = 0.0f;
  EXPECT_FALSE(bg_keying_scale_of(s.data(), 20).draw);
  // a = 1000 b: b is raised to a / 100, values below it take index 0.
  s.assign(20, 1.0f);
  s[10] = 1000.0f;
  bg_keying_scale k = bg_keying_scale_of(s.data(), 20);
  ASSERT_TRUE(k.draw);
  EXPECT_FLOAT_EQ(k.b, 10.0f);
  EXPECT_EQ(bg_keying_colour_index(1.0f, k), 0);
  EXPECT_EQ(bg_keying_colour_index(10.0f, k), 0);
  EXPECT_EQ(bg_keying_colour_index(100.0f, k), 11);
  EXPECT_EQ(bg_keying_colour_index(1000.0f, k), 22);
  // A flat spectrum has no range: defined colours, no division by zero.
  s.assign(20, 3.0f);
  k = bg_keying_scale_of(s.data(), 20);
  ASSERT_TRUE(k.draw);
  EXPECT_EQ(k.log_range, 0.0f);
  EXPECT_EQ(bg_keying_colour_index(3.0f, k), 0);
  EXPECT_EQ(bg_keying_colour_index(6.0f, k), 22);
  EXPECT_EQ(bg_keying_colour_index(1.0f, k), 0);
  // Too short to search.
  EXPECT_FALSE(bg_keying_scale_of(s.data(), 1).draw);
}

TEST_F(BgDraw, KeyingRowIsMirroredAboutTheCentre) {
  std::vector<float> s(16, 1.0f);
  s[0] = 0.5f;
  s[3] = 100.0f;
  keying_spectrum = s.data();
  keying_spectrum_size = 16;
  bg_keying_row();
  const int c0 = (bg_first_x + bg_last_x) / 2 + 1;
  EXPECT_EQ(colour_at(c0, bg_spectrum_top), waterfall_ramp[0]);
  EXPECT_EQ(colour_at(c0 + 3, bg_spectrum_top + 2), waterfall_ramp[22]);
  EXPECT_EQ(colour_at(c0 - 3, bg_spectrum_top + 1), waterfall_ramp[22]);
  EXPECT_EQ(colour_at(c0 + 3, bg_spectrum_top + 3), 0);
  // Flat: drawn, every block in the first colour.
  s.assign(16, 2.0f);
  bg_keying_row();
  EXPECT_EQ(colour_at(c0 + 3, bg_spectrum_top), waterfall_ramp[0]);
  keying_spectrum = nullptr;
  keying_spectrum_size = 0;
}

// ---------------------------------------------------------------- wheel, slider, level bar

TEST(BgDrawRows, WheelStepLines) {
  struct wheel_case {
    int step, afc;
    const char *a, *b;
  } cases[] = {{-5, 0, "-0", "-4"}, {-5, 1, " 2", " 6"}, {0, 0, " 0", " 1"},
               {-30, 0, "-2", "-9"}, {30, 1, " 6", " 1"}, {-1, 0, " 0", " 0"}};
  for (const wheel_case &c : cases) {
    char a[3], b[3];
    bg_wheel_step_lines(c.step, c.afc, a, b);
    EXPECT_STREQ(a, c.a) << c.step << " " << c.afc;
    EXPECT_STREQ(b, c.b) << c.step << " " << c.afc;
  }
}

TEST_F(BgDraw, WheelStepNumberReadsBack) {
  bg.mouse_wheel_step = -5;
  bg_wheel_step_number();
  const int x = bg.xright - 2 * text_width - 2;
  EXPECT_EQ(screen_read_px(x, bg.ytop + 2 + static_cast<int>(std::lround(1.5 * text_height)), 2), "-0");
  EXPECT_EQ(screen_read_px(x, bg.ytop + 2 + static_cast<int>(std::lround(2.5 * text_height)), 2), "-4");
}

TEST(BgDrawRows, GainSliderRow) {
  // Seven decades over the height: "Output gain" 10 sits in the middle.
  EXPECT_EQ(bg_gain_slider_row(10.0f, 100, 240), 170);
  EXPECT_EQ(bg_gain_slider_row(100.0f, 100, 240), 150);
  EXPECT_EQ(bg_gain_slider_row(1.0f, 100, 240), 190);
  EXPECT_EQ(bg_gain_slider_row(0.0f, 100, 240), 240);
}

TEST_F(BgDraw, GainSliderDrawnFromItsRowDown) {
  bg.output_gain = 10.0f;
  bg_gain_slider();
  const int mid = (bg_spectrum_top + bg_spectrum_bottom) / 2;
  EXPECT_NEAR(gain_slider_y, mid, 1);
  EXPECT_FLOAT_EQ(bg.output_gain, 10.0f * std::pow(10.0f, 7.0f * (mid - gain_slider_y) /
                                                           (bg_spectrum_bottom - bg_spectrum_top)));
  EXPECT_EQ(colour_at(bg_slider_x1, gain_slider_y), 35);
  EXPECT_EQ(colour_at(bg_slider_x2, bg_spectrum_bottom), 35);
  EXPECT_EQ(colour_at(bg_slider_x1, gain_slider_y - 2), 0);
}

TEST_F(BgDraw, LevelBarMarksThePeakAndResetsIt) {
  const int top = bg_spectrum_top, bottom = bg_spectrum_bottom;
  output_peak = static_cast<float>(output_clip) / 2;
  bg_level_bar();
  const int h = (bottom - top - 2) / 2;
  EXPECT_EQ(bg_level_y, bottom - h - 1);
  EXPECT_EQ(colour_at(bg_level_x, bg_level_y), 7);
  EXPECT_EQ(output_peak.load(), 0.0f);
  // Full scale: colour 12; the old mark is cleared.
  const int old = bg_level_y;
  output_peak = static_cast<float>(output_clip);
  bg_level_bar();
  EXPECT_EQ(colour_at(bg_level_x, bg_level_y), 12);
  EXPECT_EQ(colour_at(bg_level_x, old), 0);
  // A peak far beyond the clip level stays inside the spectrum rows.
  int colour = 0;
  EXPECT_EQ(bg_level_bar_row(1e9f, 126.0f, top, bottom, colour), top);
  EXPECT_EQ(bg_level_bar_row(0.0f, 126.0f, top, bottom, colour), bottom - 1);
  EXPECT_EQ(colour, 10);
}

// ---------------------------------------------------------------- oscilloscope

TEST_F(BgDraw, ScopeTracesAroundTheirBaseRowsAndSteps) {
  std::vector<float> timf3(1024, 0.0f);
  timf3_buf = timf3.data();
  timf3_mask = 1023;
  point_floats = 2;
  scope_timf3_step = 256;
  scope_timf3_span = 300;
  scope_trace_y[1] = 400;  // float 1 (imaginary) around base row 1
  scope_trace_y[2] = 300;  // float 0 (real) around base row 2
  bg.oscill_gain = 1.0f;
  bg.oscill_on = 1;
  bg_scope_pos = 0;
  for (int i = 0; i < 1024; i += 2) timf3[i] = 10.0f;  // real part 10 everywhere
  timf3[100] = 50.0f;                                  // the peak point
  timf3_write = 0;
  da_state = 0;
  EXPECT_FALSE(bg_scope_due());
  timf3_write = 320;
  EXPECT_TRUE(bg_scope_due());
  bg_scope();
  EXPECT_EQ(bg_scope_pos.load(), 256);
  // The trace of float 0 runs 10 rows above base row 2, that of float 1 on
  // base row 1, in colours 10 and 13, over the left half of the screen.
  EXPECT_EQ(colour_at(screen_width / 2 - 1, 290), 10);
  EXPECT_EQ(colour_at(5, 400), 13);
  EXPECT_EQ(colour_at(screen_width / 2 + 5, 400), 0);
  // The next trace erases the old one first.
  for (float &v : timf3) v = 0.0f;
  timf3[256 + 10] = 20.0f;
  bg_scope();
  EXPECT_EQ(colour_at(screen_width / 2 - 1, 290), 0);
  EXPECT_EQ(colour_at(screen_width / 2 - 1, 300), 10);
  timf3_buf = nullptr;
  timf3_mask = 0;
  da_state = -1;
  bg.oscill_on = 0;
}

TEST_F(BgDraw, ScreenThreadEntriesAndHelpAreInPlace) {
  const screen_routine_table &r = screen_routines;
  EXPECT_EQ(r.bg_spectrum, &bg_spectrum);
  EXPECT_EQ(r.bg_waterfall_lines, &bg_waterfall_lines);
  EXPECT_EQ(r.bg_waterfall_reset, &bg_waterfall_reset);
  EXPECT_EQ(r.bg_lines_pending, &bg_lines_pending);
  EXPECT_EQ(window_routine_table[WIN_BASEBAND].help, &bg_help_position);
  // The level bar's entry draws only while there is a peak to show.
  ASSERT_NE(r.bg_level_bar, nullptr);
  bg_level_y = bg_spectrum_top + 10;
  fill_box(bg_level_x, bg_level_y, text_width / 2, 3, 7);
  r.bg_level_bar();
  EXPECT_EQ(colour_at(bg_level_x, bg_spectrum_top + 10), 7);
  output_peak = 100.0f;
  r.bg_level_bar();
  EXPECT_EQ(colour_at(bg_level_x, bg_spectrum_top + 10), 0);
  // The labels' entry draws them all.
  r.bg_labels();
  EXPECT_EQ(screen_read_px(bg_boxes[23].x1 + text_width / 2 - 1, bg_boxes[23].y1 + 2, 4), "  50");
}

TEST(BgDrawRows, FirstPointFrequency) {
  EXPECT_DOUBLE_EQ(bg_first_point_freq(10000.0, 24, 2048, 2.0f), 10000.0 + (24 - 1024) * 2.0);
}

}  // namespace
}  // namespace ombrix::test
