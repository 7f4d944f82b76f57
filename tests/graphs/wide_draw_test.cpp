// The wide graph's drawing on a planned run with the real window maker: the
// waterfall colour ramp, the rows and time stamps the waterfall draws and
// how the picture moves down, the frequency scale read back from the
// screen, the spectrum curve with its signal markers, the dB scale, the
// spur marks and the small text services.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "tests/input/input_testing.h"
#include "tests/support/child.h"
#include "tests/support/replay_driver.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::number_at;
using test::planned_run;
using test::read_scale_labels;
using test::scale_label;
using test::run_settings;
using test::screen_pixel;
using test::screen_read_px;

// A waterfall value for a level in dB.
int16_t level_value(double db) { return static_cast<int16_t>(std::lround(10.0 * db)); }

// A run with the wide graph made from its default record, and the
// waterfall as the screen thread's reset leaves it.
class WideDraw : public ::testing::Test {
 protected:
  planned_run run{run_settings{}};
  void SetUp() override {
    wg = {};
    window_count = 0;
    wg_open = 0;
    file_state = 0;
    rx_band_edge = 0.0;
    for (int c = 0; c < MIX1_MAX_CHANNELS; c++) {
      sel_freq[c] = SEL_FREQ_NONE;
      sel_pixel[c] = -1;
    }
    init_wide_graph();
    ASSERT_EQ(run_status, 0);
    ASSERT_NE(waterfall, nullptr);
    waterfall_drawn = 0;
    wf_next_y = wf_start_row;
    wf_redraw_offset = 0;
    wf_yborder_copy = wg.yborder;
    wf_stamp_spacing = 0;
  }
  void TearDown() override {
    file_state = 0;
    rx_band_edge = 0.0;
  }
  // The producer's side: one line into the ring, then the ring moves on.
  static void produce_line(const std::vector<int16_t> &values) {
    const int line = waterfall_line;
    std::memcpy(waterfall + line, values.data(), 2 * static_cast<size_t>(wf_width));
    int next = line - wf_width;
    if (next < 0) next += waterfall_size;
    waterfall_line = next;
  }
  // Line j of a test picture: a level pattern over the columns.
  static std::vector<int16_t> picture_line(int j) {
    std::vector<int16_t> v(static_cast<size_t>(wf_width));
    for (int k = 0; k < wf_width; k++) v[k] = level_value(15.0 + (k * 7 + j * 3) % 100);
    return v;
  }
  // Produces the line and lets the screen thread's job draw it.
  static void draw_line_of_picture(int j) {
    produce_line(picture_line(j));
    ASSERT_NE(waterfall_drawn, waterfall_line.load());
    wg_waterfall_lines();
  }
  // Row y shows line j of the picture in the ramp colours of its levels.
  static ::testing::AssertionResult row_shows(int y, int j) {
    const std::vector<int16_t> v = picture_line(j);
    for (int k = 0; k < wf_width; k++) {
      const int expect = waterfall_colour(v[k], wf_colour_zero, wf_colour_gain);
      const int got = screen_pixel(wg_first_x + k, y);
      if (got != expect)
        return ::testing::AssertionFailure()
               << "row " << y << " column " << k << ": " << got << " instead of " << expect;
    }
    return ::testing::AssertionSuccess();
  }
};

// The colour scale of the defaults ("wat. db zero" 20, "wat. db gain"
// 0.25): level - 21 dB in steps of 4 dB onto the ramp 36 to 55, colour 15
// above it, black below it and for no data; other scales and extreme
// gains stay on the ramp.
TEST(WaterfallColour, LevelsGiveTheRampEntries) {
  wg.wat_db_zero = 20.0f;
  wg.wat_db_gain = 0.25f;
  wg_waterfall_colour();
  struct level_case {
    int16_t v;
    int colour;
  } defaults[] = {
      {WATERFALL_NO_DATA, 0}, {level_value(-50), 0}, {level_value(24.9), 0},
      {level_value(25), 36},  {level_value(28.9), 36}, {level_value(29), 37},
      {level_value(65), 46},  {level_value(104.9), 55}, {level_value(105), 15},
      {32767, 15},
  };
  for (const level_case &c : defaults)
    EXPECT_EQ(waterfall_colour(c.v, wf_colour_zero, wf_colour_gain), c.colour) << c.v;
  // One step per dB from 0 dB on.
  wg.wat_db_zero = -1.0f;
  wg.wat_db_gain = 1.0f;
  wg_waterfall_colour();
  EXPECT_EQ(waterfall_colour(level_value(0.5), wf_colour_zero, wf_colour_gain), 0);
  EXPECT_EQ(waterfall_colour(level_value(1), wf_colour_zero, wf_colour_gain), 36);
  EXPECT_EQ(waterfall_colour(level_value(20), wf_colour_zero, wf_colour_gain), 55);
  EXPECT_EQ(waterfall_colour(level_value(21), wf_colour_zero, wf_colour_gain), 15);
  // A scale that puts no data inside the ramp still shows it black; huge
  // gains saturate.
  EXPECT_EQ(waterfall_colour(WATERFALL_NO_DATA, -40000.0f, 1.0f), 0);
  EXPECT_EQ(waterfall_colour(level_value(30), 0.0f, 1e30f), 15);
  EXPECT_EQ(waterfall_colour(level_value(-30), 0.0f, 1e30f), 0);
}

TEST(SpectrumLevel, RowsAboveTheBaseLine) {
  EXPECT_EQ(spectrum_level(1000.0f, 1.0f, 10.0f), 30);
  EXPECT_EQ(spectrum_level(1.0f, 100.0f, 25.0f), 50);
  EXPECT_LT(spectrum_level(0.5f, 1.0f, 10.0f), 0);
  // Silence and a zero scale give the base line, never a bad number.
  EXPECT_LT(spectrum_level(0.0f, 1.0f, 10.0f), 0);
  EXPECT_LT(spectrum_level(5.0f, 0.0f, 10.0f), 0);
}

// New lines appear at wf_next_y moving up from wf_start_row; when the band
// is full the picture is redrawn wf_shift_rows lower (its rows keep the
// colours of their levels) and the band is black again.
TEST_F(WideDraw, WaterfallRowsHaveTheRampColoursOfTheirLevels) {
  ASSERT_GE(wf_shift_rows, 3);
  const int band = wf_shift_rows;
  for (int j = 0; j < band - 1; j++) draw_line_of_picture(j);
  for (int j = 0; j < band - 1; j++) EXPECT_TRUE(row_shows(wf_start_row - j, j)) << j;
  EXPECT_EQ(wf_next_y, wf_start_row - (band - 1));
  // The last line of the band fills it: the picture moves down.
  draw_line_of_picture(band - 1);
  EXPECT_EQ(wf_next_y, wf_start_row);
  for (int j = 0; j < band; j++) EXPECT_TRUE(row_shows(wf_start_row + band - j, j)) << j;
  for (int y = wf_top_row; y <= wf_start_row; y++)
    for (int x = wg.xleft + 1; x <= wg_last_x; x++) ASSERT_EQ(screen_pixel(x, y), 0) << x << "," << y;
  // Below the old lines the ring holds no data yet: black rows.
  const int below = wf_start_row + band + 1;
  if (below < wf_yborder_copy) {
    for (int k = 0; k < wf_width; k++) ASSERT_EQ(screen_pixel(wg_first_x + k, below), 0);
  }
  // The next line starts the band again; a full redraw (screen job 5)
  // while the band is partly filled keeps every line where it is.
  draw_line_of_picture(band);
  draw_line_of_picture(band + 1);
  wg_waterfall_redraw();
  EXPECT_TRUE(row_shows(wf_start_row - 1, band + 1));
  EXPECT_TRUE(row_shows(wf_start_row, band));
  for (int j = 0; j < band; j++) EXPECT_TRUE(row_shows(wf_start_row + band - j, j)) << j;
}

// A stamp every 2 text heights + 1 lines, with the time of the recording
// being replayed, moving down with the picture.
TEST_F(WideDraw, TimeStampsShowTheReplayTimeAndMoveWithThePicture) {
  file_state = 2;
  raw_file_start_time = 86400.0 * 20000 + 13 * 3600 + 60 + 2;
  replay_block_count = 0.0;
  const int spacing = 2 * text_height + 1;
  for (int j = 0; j < spacing - 1; j++) draw_line_of_picture(j);
  EXPECT_EQ(wf_stamps[0].row, WF_STAMP_EMPTY);
  draw_line_of_picture(spacing - 1);
  ASSERT_NE(wf_stamps[0].row, WF_STAMP_EMPTY);
  EXPECT_STREQ(wf_stamps[0].text, "13.01.02");
  EXPECT_EQ(wf_stamps[0].row, wf_next_y + text_height / 2);
  EXPECT_EQ(screen_read_px(wg.xleft + 2, wf_stamps[0].row, 8), "13.01.02");
  // Ten seconds of blocks later the next stamp; the first moves one place.
  replay_block_count = 10.0 * ui.rx_ad_speed / ad_block_frames;
  const int first_row = wf_stamps[0].row;
  int lines = spacing;
  for (int j = 0; j < spacing; j++) draw_line_of_picture(lines++);
  EXPECT_STREQ(wf_stamps[0].text, "13.01.12");
  EXPECT_STREQ(wf_stamps[1].text, "13.01.02");
  EXPECT_GE(wf_stamps[1].row, first_row);
  // At the next shift every stamp moves down with the picture and is drawn
  // there while it stays above the border.
  for (;;) {
    const int before = wf_stamps[1].row;
    draw_line_of_picture(lines++);
    if (wf_next_y == wf_start_row) {
      EXPECT_EQ(wf_stamps[1].row, before + wf_shift_rows);
      break;
    }
    ASSERT_LT(lines, 4 * wf_height);
  }
  for (int i = 0; i < wf_stamp_count && wf_stamps[i].row != WF_STAMP_EMPTY; i++) {
    if (wf_stamps[i].row >= wf_yborder_copy - 2 * text_height) break;
    EXPECT_EQ(screen_read_px(wg.xleft + 2, wf_stamps[i].row, 8), wf_stamps[i].text) << i;
  }
}

// Each label is the frequency of the column it stands on (the last five or
// six digits of the received frequency), within one column; consecutive
// labels differ by one step of 1, 2 or 5 times a power of ten.
void expect_scale_reads_its_columns(int x1, int x2, int y, int X, double F, float H, double W) {
  const std::vector<scale_label> labels = read_scale_labels(x1, x2, y);
  ASSERT_GE(labels.size(), 3u) << "H " << H;
  const double edge = rx_band_edge / (W == 100000.0 ? 1.0 : 10.0);
  const double offset = W * (edge - std::floor(edge));
  double step = 0;
  for (size_t i = 0; i < labels.size(); i++) {
    const double value = std::atof(labels[i].text.c_str());
    const double at_column = std::fmod(F + offset + (labels[i].centre - X) * H, W);
    double diff = std::fabs(value - at_column);
    diff = std::min(diff, W - diff);
    EXPECT_LE(diff, 1.5 * H) << labels[i].text << " at " << labels[i].centre;
    EXPECT_TRUE(labels[i].ticked) << labels[i].text;
    if (i > 0) {
      double d = value - std::atof(labels[i - 1].text.c_str());
      if (d < 0) d += W;
      if (step == 0) step = d;
      EXPECT_NEAR(d, step, step * 1e-6) << labels[i].text;
    }
  }
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 ||
              std::fabs(mantissa - 5) < 1e-6)
      << step;
  EXPECT_GE(step / H, 9.0 * text_width - 1);
}

// The wide graph's scale between its zoom buttons, and scales with a step
// of 1 Hz or less ("%.1f", wrapping at 100000) and with a band edge.
TEST_F(WideDraw, FrequencyScaleReadsTheFrequencyOfItsColumns) {
  wg_freq_scale();
  const int x1 = wg_boxes[10].x2, x2 = wg_boxes[11].x1;
  expect_scale_reads_its_columns(x1, x2, wg.ytop, wg_first_x, wg_first_freq, wg_hz_per_pixel,
                                 1000000.0);
  EXPECT_EQ(screen_pixel(x1 + 5, wg.ytop + text_height + 3), 7);
  struct scale_case {
    double F;
    float H;
    double band_edge;
    double W;
  } cases[] = {
      {1000.0, 0.05f, 0.0, 1000000.0},
      {1000.0, 0.01f, 0.0, 100000.0},   // steps of 1 Hz: "%.1f" labels
      {99990.0, 0.01f, 0.0, 100000.0},  // wrapping at 100000
      {12000.0, 37.5f, 1440.5, 1000000.0},  // 144.050 MHz band edge
      {3.0e6, 250.0f, 0.0, 1000000.0},
  };
  for (const scale_case &c : cases) {
    clear_screen();
    rx_band_edge = c.band_edge;
    freq_scale(40, 700, 100, 50, c.F, c.H);
    expect_scale_reads_its_columns(40, 700, 100, 50, c.F, c.H, c.W);
  }
  // Labels of the fine scale carry one decimal.
  clear_screen();
  rx_band_edge = 0.0;
  freq_scale(40, 700, 100, 50, 1000.0, 0.01f);
  const std::vector<scale_label> fine = read_scale_labels(40, 700, 100);
  ASSERT_FALSE(fine.empty());
  EXPECT_NE(fine[0].text.find('.'), std::string::npos) << fine[0].text;
  // No Hz per pixel: nothing is drawn.
  clear_screen();
  freq_scale(40, 700, 100, 50, 1000.0, 0.0f);
  for (int x = 40; x <= 700; x++) ASSERT_EQ(screen_pixel(x, 100 + text_height + 3), 0);
}

// The spectrum pixel of every column moves to its level; bins in which the
// selective limiter acts are drawn in colour 12; the main signal's marker
// line is colour 32 and a spectrum pixel that leaves it is restored in 32,
// so the line survives the curve; a marker that moves away restores its
// column from the grid and its curve pixel comes back.
TEST_F(WideDraw, SpectrumCurveAndSignalMarkers) {
  const int n = wg.xpoints_per_pixel > 1 ? wg.xpoints_per_pixel : 1;
  ASSERT_LE(wg.pixels_per_xpoint, 1);
  auto flat = [](float p) {
    for (int b = 0; b < fft1_size; b++) fft1_spectrum_avg[b] = p;
  };
  auto level_row = [n](float p) {
    const float column_power = static_cast<float>(n) * n * p;
    const int l = spectrum_level(column_power, wg_spectrum_factor, wg_pixels_per_decade);
    return std::max(wg.ybottom - std::max(l, 0) - 1, wg.yborder + 1);
  };
  for (int b = 0; b < fft1_size; b++) sellim_map[b] = 0.0f;
  const float p1 = 1e6f / wg_spectrum_factor, p2 = 1e3f / wg_spectrum_factor;
  const int r1 = level_row(p1), r2 = level_row(p2);
  ASSERT_NE(r1, r2);
  ASSERT_GT(r1, wg.yborder + 1);
  const int k_limited = wf_width / 4, k_marker = wf_width / 2;
  sellim_map[wg.first_xpoint + n * k_limited] = 1.0f;
  const int x_marker = wg_first_x + k_marker;
  sel_pixel[0] = x_marker;
  flat(p1);
  wg_spectrum();
  EXPECT_EQ(sel_marker_x[0], x_marker);
  EXPECT_EQ(screen_pixel(wg_first_x + 3, r1), 15);
  EXPECT_EQ(screen_pixel(wg_first_x + k_limited, r1), 12);
  EXPECT_EQ(screen_pixel(x_marker, r1), 15);
  EXPECT_EQ(screen_pixel(x_marker, wg.yborder + 1), 32);
  EXPECT_EQ(screen_pixel(x_marker, wg.ybottom - 1), 32);
  // The curve moves: the old pixel on the marker column becomes 32, the
  // others the grid colour of their row.
  flat(p2);
  wg_spectrum();
  EXPECT_EQ(screen_pixel(wg_first_x + 3, r2), 15);
  EXPECT_EQ(screen_pixel(wg_first_x + 3, r1), wg_grid_rows[r1]);
  EXPECT_EQ(screen_pixel(x_marker, r1), 32);
  EXPECT_EQ(screen_pixel(x_marker, r2), 15);
  // The marker leaves: its column shows the grid and the curve again.
  sel_pixel[0] = -1;
  wg_spectrum();
  EXPECT_EQ(sel_marker_x[0], -1);
  EXPECT_EQ(screen_pixel(x_marker, r2), 15);
  EXPECT_EQ(screen_pixel(x_marker, r1), wg_grid_rows[r1]);
  EXPECT_EQ(screen_pixel(x_marker, wg.yborder + 1), wg_grid_rows[wg.yborder + 1]);
  // Network markers are drawn only with the network on, and only inside
  // the graph.
  ui.network_flag = 1;
  net_markers[0] = wg_first_x + 5;
  net_markers[1] = screen_width + 100;
  wg_spectrum();
  EXPECT_EQ(screen_pixel(wg_first_x + 5, wg.yborder + 1), 6);
  EXPECT_EQ(net_marker_x[1], -1);
  ui.network_flag = 0;
  net_markers[0] = net_markers[1] = -1;
}

// Several columns per bin: the columns between two bins step from one
// level to the next.
TEST_F(WideDraw, SpectrumColumnsBetweenBinsAreInterpolated) {
  wg.xpoints_per_pixel = 0;
  wg.pixels_per_xpoint = 4;
  for (int b = 0; b < fft1_size; b++) {
    fft1_spectrum_avg[b] = (b - wg.first_xpoint) % 2 == 0 ? 1e2f / wg_spectrum_factor
                                                          : 1e6f / wg_spectrum_factor;
    sellim_map[b] = 0.0f;
  }
  wg_spectrum();
  const int low = spectrum_level(1e2f, 1.0f, wg_pixels_per_decade);
  const int high = spectrum_level(1e6f, 1.0f, wg_pixels_per_decade);
  ASSERT_GT(high - low, 8);
  EXPECT_EQ(wg_curve_y[wg_first_x], wg.ybottom - low - 1);
  for (int j = 1; j <= 4; j++) {
    const int expect = static_cast<int>(low + j * (high - low) / 4.0f);
    EXPECT_NEAR(wg_curve_y[wg_first_x + j], std::max(wg.ybottom - expect - 1, wg.yborder + 1), 1)
        << j;
  }
}

// The dB scale's labels at the left edge, read back from the screen: whole
// numbers for the default range, decimals for a step below 1 dB.
TEST_F(WideDraw, DbScaleLabels) {
  // Labels from the bottom up.
  auto labels = [] {
    std::vector<std::string> found;
    for (int y = wg.ybottom - 1; y > wg.yborder; y--) {
      const std::string t = number_at(wg.xleft + text_width / 2, y);
      if (!t.empty()) {
        found.push_back(t);
        y -= text_height - 1;
      }
    }
    return found;
  };
  // The default range (yrange 32768, yzero 1): steps of 20 dB from 0 dB at
  // the base line (whose own label is left out).
  const std::vector<std::string> whole = labels();
  ASSERT_GE(whole.size(), 2u);
  for (size_t i = 0; i < whole.size(); i++) EXPECT_EQ(whole[i], std::to_string(20 * (i + 1)));
  int grid = 0;
  for (int y = 0; y < screen_height; y++) grid += wg_grid_rows[y];
  EXPECT_GE(grid, 2);
  // A small range: steps of 0.5 dB, one decimal.
  window_count = 0;
  wg.yrange = 1.3f;
  clear_screen();
  make_wide_graph(0);
  const std::vector<std::string> fine = labels();
  ASSERT_GE(fine.size(), 2u);
  for (const std::string &t : fine) {
    ASSERT_NE(t.find('.'), std::string::npos) << t;
    EXPECT_EQ(t.size() - t.find('.'), 2u) << t;
  }
  for (size_t i = 0; i < fine.size(); i++) EXPECT_NEAR(std::atof(fine[i].c_str()), 0.5 * (i + 1), 1e-6);
}

// Each cancelled spur marks its column in the rows below the scale, and the
// count stands at the right.
TEST_F(WideDraw, SpurMarks) {
  int32_t loc[2] = {wg.first_xpoint + 10 * (wg.xpoints_per_pixel > 1 ? wg.xpoints_per_pixel : 1),
                    wg.first_xpoint + 40 * (wg.xpoints_per_pixel > 1 ? wg.xpoints_per_pixel : 1)};
  int32_t *old = spur_loc;
  spur_loc = loc;
  genparm[MAX_NO_OF_SPURS] = 4;
  spur_count = 2;
  wg_spur_marks();
  const int r = wg.ytop + text_height;
  int marked = 0;
  for (int x = wg_first_x; x <= wg_last_x - 2 * text_width; x++) {
    if (screen_pixel(x, r + 3) == 15) {
      marked++;
      EXPECT_EQ(screen_pixel(x, r + 4), 15);
    }
  }
  EXPECT_EQ(marked, 2);
  EXPECT_EQ(screen_read_px(wg.xright - text_width - 2, r + 7, 1), "2");
  spur_count = 0;
  wg_spur_marks();
  EXPECT_EQ(screen_read_px(wg.xright - text_width - 2, r + 7, 1), " ");
  for (int x = wg_first_x; x <= wg_last_x - 2 * text_width; x++) {
    ASSERT_EQ(screen_pixel(x, r + 3), 0);
    ASSERT_EQ(screen_pixel(x, r + 4), 7);
  }
  spur_loc = old;
  genparm[MAX_NO_OF_SPURS] = 0;
}

TEST_F(WideDraw, TextServices) {
  // A message right-aligned in the graph, n rows above its last text row.
  clear_screen();
  wg_message("OVERRUN_ERROR", 4);
  const int column = std::max(wg.xright / text_width - 13 - 4, wg.xleft / text_width + 1);
  const int row = wg.ybottom / text_height - 4 - 2;
  EXPECT_EQ(test::screen_text_at(column, row, 13), "OVERRUN_ERROR");
  EXPECT_EQ(test::screen_cell_colour(column, row), 15);
  // A caption box: erased, framed in box_colour, the text inside.
  const box b{100, 100 + 6 * text_width, 200, 200 + text_height + 3};
  fill_box(98, 198, 6 * text_width + 6, text_height + 8, 9);
  box_colour = 14;
  caption_box(b, "1234");
  EXPECT_EQ(screen_pixel(b.x1 - 1, b.y1 - 1), 0);
  EXPECT_EQ(screen_pixel(b.x1, b.y1 + 1), 14);
  EXPECT_EQ(screen_pixel(b.x2, b.y2), 14);
  EXPECT_EQ(screen_read_px(b.x1 + text_width / 2 - 1, b.y1 + 2, 4), "1234");
  // A box left of the screen draws nothing.
  clear_screen();
  caption_box(box{-3, 40, 200, 220}, "x");
  for (int x = 0; x < 50; x++)
    for (int y = 195; y < 225; y++) ASSERT_EQ(screen_pixel(x, y), 0);
  // The warning text down the middle over the graph's height.
  clear_screen();
  wg_warning_text("NO INPUT");
  EXPECT_EQ(screen_read_px(screen_width / 2 - 9 * text_width, wg.ytop + text_height / 2, 8),
            "NO INPUT");
}

// ---------------------------------------------------------------- a whole run
using test::wait_until;

bool screen_shows(const std::string &text) {
  for (const std::string &l : test::screen_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Collects the findings of the child process; its number of failures is
// the child's exit status.
struct findings {
  int failures = 0;
  void check(bool ok, const std::string &what) {
    if (ok) return;
    failures++;
    test::child_say("FAILED: " + what + "\n");
  }
};

// A pixel under a time stamp's text.
bool under_stamp(int x, int y) {
  for (int i = 0; i < wf_stamp_count && wf_stamps[i].row != WF_STAMP_EMPTY; i++) {
    const wf_stamp_record &s = wf_stamps[i];
    if (y >= s.row && y < s.row + glyph_height && x >= wg.xleft + 2 &&
        x < wg.xleft + 2 + static_cast<int>(std::strlen(s.text)) * text_width)
      return true;
  }
  return false;
}

// The median of the values.
int median(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The column of the waterfall line that shows fft1 bin b.
int line_column_of_bin(int b) {
  if (wg.xpoints_per_pixel > 1) return (b - wg.first_xpoint) / wg.xpoints_per_pixel;
  return (b - wg.first_xpoint) * std::max(wg.pixels_per_xpoint, 1);
}

// A two-tone recording (I/Q at 48 kHz: +6000 Hz at -20 dBFS, -9000 Hz at
// -30 dBFS, noise at -90 dBFS) replayed in Normal CW through the run
// driver with the real replay, wideband and screen threads, in fast mode.
// The waterfall ring holds the tones at their bins 10 dB apart far above
// the noise; the rows the screen thread drew have the ramp colours of the
// ring's values; the frequency scale reads the frequencies of its columns
// (the tone's column included); and G saves the screen as a GIF file
// showing the waterfall (kept in OMBRIX_PICTURE_DIR when it is set).
TEST(WideGraphRun, ReplayedTwoToneRecordingInFastMode) {
  test::temp_dir dir;
  std::string printed;
  ASSERT_EQ(test::make_recording("--rate 48000 --seconds 6 --iq --tone 6000:-20 --tone=-9000:-30 "
                                 "--noise -90 " + dir.file("two.raw"),
                                 &printed),
            0)
      << printed;
  std::string parameters = "B1\n";
  char line[160];
  for (int k = 0; k < GENPARM_SIZE; k++) {
    const int32_t v = k < GENPARM_RANGED ? genparm_defaults[1][k]
                      : k == MODE_AD_SPEED ? 48000
                                           : GENPARM_CHECK_VALUE;
    std::snprintf(line, sizeof line, "%s [%d]\n", genparm_keys[k], v);
    parameters += line;
  }
  test::write_file(dir.file("par_two"), parameters);
  test::write_file(dir.file("adfile"), "two.raw par_two\n");
  const char *keep = std::getenv("OMBRIX_PICTURE_DIR");
  const std::string keep_dir = keep != nullptr ? keep : "";
  const std::string path = dir.path;
  const test::child_outcome out = test::run_in_child(
      [path, keep_dir] {
        findings f;
        if (!test::prepare_replay_driver(path)) return 99;
        // The wide graph's record of the recording's parameters: a line per
        // 4 transforms and a spectrum of 10 (the layout from the defaults).
        std::snprintf(rec_parfile_name, sizeof rec_parfile_name, "par_two");
        wg = {};
        wg.avg1num = 1;
        wg.spek_avgnum = 10;
        wg.waterfall_avgnum = 4;
        wg.yzero = 1.0f;
        wg.yrange = 32768.0f;
        wg.wat_db_zero = 20.0f;
        wg.wat_db_gain = 0.25f;
        wg.check = WG_CHECK;
        save_window_record(WINREC_WG);
        std::thread driver(main_menu);
        f.check(wait_until([] { return screen_shows("ESC=Quit program"); }, 10), "main menu");
        push_key('1');
        f.check(wait_until([] { return run_ready != 0; }, 20), "the run starts");
        push_key(KEY_F3);
        f.check(wait_until([] { return fast_mode != 0; }, 5), "fast mode");
        // Six stamps: more lines than the waterfall shows.
        // The screen thread writes the stamps: they are looked at while it
        // stands paused.
        f.check(wait_until([] {
                  pause_screen_thread();
                  const bool made = wf_stamps != nullptr && wf_stamp_count > 6 &&
                                    wf_stamps[6].row != WF_STAMP_EMPTY;
                  resume_thread(THREAD_SCREEN);
                  if (!made) sleep_us(20000);
                  return made;
                },
                           20),
                "waterfall lines");
        if (f.failures != 0) {
          std::ostringstream st;
          st << "state: line " << waterfall_line << " drawn " << waterfall_drawn << " size " << waterfall_size
             << " transforms " << fft1_valid_transforms << " timf1 w " << timf1_write_pos << " r "
             << timf1_read_pos << " file_state " << file_state << " stamps " << wf_stamp_count
             << " run_status " << run_status << " wf_height " << wf_height << " replies";
          for (int n : {3, 5, 6, 9, 10, 11}) st << " " << n << ":" << int(thread_reply[n]);
          st << " back " << fft1_back_pos << " ready " << fft1_ready_pos << " avgnum " << wg.waterfall_avgnum
             << " spectrum " << screen_counts[JOB_WG_SPECTRUM] << " error " << internal_error_code;
          test::child_say(st.str() + "\n");
          stop_all_threads();
          push_key(0);
          driver.detach();
          return f.failures;
        }
        push_key(KEY_SHIFT_F3);
        f.check(wait_until([] { return replay_pause != 0; }, 5), "replay paused");
        // The chain drains and the screen thread draws every line.
        int last = -1, still = 0;
        wait_until([&] {
          pause_screen_thread();  // it writes waterfall_drawn
          const int l = waterfall_line;
          const bool drawn = waterfall_drawn == l;
          resume_thread(THREAD_SCREEN);
          still = (l == last && drawn) ? still + 1 : 0;
          last = l;
          return still > 100;
        }, 20);
        pause_thread(THREAD_SCREEN);

        // The ring: the newest line has its peaks at the tones' columns.
        const int N = fft1_size;
        const float bw = timf1_sampling_speed / N;
        const int b1 = N / 2 + static_cast<int>(std::lround(6000.0 / bw));
        const int b2 = N / 2 - static_cast<int>(std::lround(9000.0 / bw));
        const int k1 = line_column_of_bin(b1), k2 = line_column_of_bin(b2);
        const int newest = (waterfall_line + wf_width) % waterfall_size;
        const int16_t *v = waterfall + newest;
        f.check(k1 >= 1 && k1 < wf_width - 1 && k2 >= 1 && k2 < wf_width - 1, "tones in the graph");
        auto peak_near = [&](int k) {
          int best = k;
          for (int j = k - 1; j <= k + 1; j++)
            if (v[j] > v[best]) best = j;
          return best;
        };
        const int p1 = peak_near(k1), p2 = peak_near(k2);
        f.check(p1 == k1 && p2 == k2, "the tones at their bins");
        // Over the nine newest lines (a line may hold the recording's
        // restart): the tones 10 dB apart, far above every other column.
        std::vector<int> level1, level2, floor_max;
        for (int j = 0; j < 9; j++) {
          const int16_t *l = waterfall + (newest + j * wf_width) % waterfall_size;
          level1.push_back(l[k1]);
          level2.push_back(l[k2]);
          int top = -32767;
          for (int k = 0; k < wf_width; k++)
            if (std::abs(k - k1) > 3 && std::abs(k - k2) > 3) top = std::max(top, static_cast<int>(l[k]));
          floor_max.push_back(top);
        }
        f.check(std::abs(median(level1) - median(level2) - 100) <= 15, "tones 10 dB apart");
        f.check(median(level2) - median(floor_max) > 300, "tones far above the noise");

        // The drawn rows: the newest line at wf_next_y + 1, older ones below.
        int bad = 0;
        for (int j = 0; j < 20; j++) {
          const int y = wf_next_y + 1 + j;
          if (y >= wf_yborder_copy) break;
          const int16_t *row = waterfall + (newest + j * wf_width) % waterfall_size;
          for (int k = 0; k < wf_width; k++)
            if (!under_stamp(wg_first_x + k, y) &&
                test::screen_pixel(wg_first_x + k, y) !=
                    waterfall_colour(row[k], wf_colour_zero, wf_colour_gain))
              bad++;
        }
        f.check(bad == 0, "drawn rows have the ramp colours of their values (" + std::to_string(bad) + " pixels differ)");
        f.check(test::screen_pixel(wg_first_x + p1, wf_next_y + 1) != 0, "the tone is not black");

        // The frequency scale: each label is the frequency of its column;
        // between the labels around the first tone the scale reads its
        // frequency.
        const int x1 = wg_boxes[10].x2, x2 = wg_boxes[11].x1;
        const std::vector<scale_label> labels = read_scale_labels(x1, x2, wg.ytop);
        f.check(labels.size() >= 3, "scale labels");
        const double x_tone = wg_first_x + p1 + 0.5;
        for (size_t i = 0; i + 1 < labels.size(); i++) {
          if (labels[i].centre <= x_tone && labels[i + 1].centre > x_tone) {
            const double a = std::atof(labels[i].text.c_str()), b = std::atof(labels[i + 1].text.c_str());
            const double at = a + (x_tone - labels[i].centre) * (b - a) / (labels[i + 1].centre - labels[i].centre);
            f.check(std::fabs(at - b1 * bw) <= 2.0 * wg_hz_per_pixel, "the scale reads the tone's frequency");
          }
        }
        for (const scale_label &l : labels) {
          f.check(l.ticked, "ticks under label " + l.text);
          const double at = wg_first_freq + (l.centre - wg_first_x) * wg_hz_per_pixel;
          f.check(std::fabs(std::atof(l.text.c_str()) - std::fmod(at, 1000000.0)) <= 1.5 * wg_hz_per_pixel,
                  "label " + l.text);
        }
        resume_thread(THREAD_SCREEN);

        // G saves the screen as a GIF file.
        push_key('G');
        sleep_us(300000);
        for (char c : std::string("wide\n")) push_key(c);
        const std::string gif = std::string(DATA_DIRECTORY) + "wide.gif";
        f.check(wait_until([&] { return test::read_file(gif).size() > 1000; }, 10), "GIF written");
        sleep_us(300000);
        const std::string bytes = test::read_file(gif);
        f.check(bytes.compare(0, 6, "GIF87a") == 0, "GIF87a signature");
        f.check(bytes.size() > 10 && (static_cast<uint8_t>(bytes[6]) | static_cast<uint8_t>(bytes[7]) << 8) == screen_width &&
                    (static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8) == screen_height,
                "GIF screen size");
        if (!keep_dir.empty()) test::write_file(keep_dir + "/wide_graph_run.gif", bytes);

        push_key('X');
        wait_until([] { return screen_shows("B = Back to"); }, 10);
        stop_all_threads();
        push_key(0);
        driver.detach();
        return f.failures;
      },
      120.0);
  EXPECT_EQ(out.exit_status, 0) << out.output;
}

}  // namespace
}  // namespace ombrix
