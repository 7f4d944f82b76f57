// Baseband graph controls driven by mouse events on the boxes, as the
// narrowband thread serves them: the press picks the box (the lower box of
// two that overlap) and the continue routine acts at the release; number
// fields open on their box and their completions change the record, which
// is saved and read back from its file; the waterfall averaging count
// refuses values below 1; drags move the filter, the BFO and the gain; the
// output settings follow the output card; the help topics.
#include <cmath>
#include <cstring>

#include "params/params.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix::test {

void bg_test_layout(int rf, int ppp);  // bg_draw_test.cpp

namespace {

// The mouse road as it is between presses, for the tests that follow.
void mouse_idle() {
  number_field_mode = 0;
  number_field_done = nullptr;
  mouse_continue = nullptr;
  mouse_action = 0;
  left_click_state = 0;
  right_click_state = 0;
  mouse_owner = -1;
  bg_field_box = -1;
}

class BgControls : public ::testing::Test {
 protected:
  temp_working_dir dir;
  void SetUp() override {
    bg_test_layout(1, 1);
    run_mode = 1;  // "par_cw": the record goes to "par_cw_bg"
    rec_parfile_name[0] = 0;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_bytes = 1;
    ui.rx_max_da_bytes = 2;
    da_state = 0;  // audio running: settings take effect through a restart
    mouse_owner = WIN_BASEBAND;
    mouse_action = 0;
    left_click_state = 0;
    number_field_mode = 0;
    number_field_done = nullptr;
    bg_field_box = -1;
    bg_old_area = edges_of(bg);
    fft1_size = 4096;
  }
  void TearDown() override {
    mouse_idle();
    da_state = -1;
  }
  static void at(int x, int y) {
    mouse_x = x;
    mouse_y = y;
  }
  static void centre_of(int k) { at((bg_boxes[k].x1 + bg_boxes[k].x2) / 2, (bg_boxes[k].y1 + bg_boxes[k].y2) / 2); }
  // A left click: the press routine, one call of the continue routine
  // while held, the release and one more call.
  static void click() {
    left_click_state = 1;
    bg_press();
    mouse_routine f = mouse_continue;
    ASSERT_NE(f, nullptr);
    f();
    left_click_state = 2;
    f();
  }
  static void click_box(int k) {
    centre_of(k);
    click();
  }
  // Completes the open field with a value as the owner does when Enter
  // was typed.
  static void complete(int v_int, float v_float = 0.0f) {
    ASSERT_NE(number_field_mode.load(), 0);
    entered_int = v_int;
    entered_float = v_float;
    number_field_mode = number_field_mode | 128;
    mouse_routine done = number_field_done;
    ASSERT_NE(done, nullptr);
    done();
    number_field_mode = 0;
    mouse_action = 0;
  }
  static void complete_int(int v) { complete(v); }
  static void complete_float(float v) { complete(0, v); }
  // The record as its file holds it.
  static bg_record saved() {
    const bg_record now = bg;
    bg = {};
    EXPECT_EQ(read_window_record(WINREC_BG), 1);
    const bg_record r = bg;
    bg = now;
    return r;
  }
};

// ---------------------------------------------------------------- buttons

TEST_F(BgControls, ButtonsActAtTheReleaseAndAskForARestart) {
  struct button_case {
    int box;
    float bg_record::*field;
    float factor;
  } cases[] = {{4, &bg_record::yrange, 0.6666667f}, {5, &bg_record::yrange, 1.5f},
               {6, &bg_record::yzero, 0.6666667f},  {7, &bg_record::yzero, 1.5f},
               {8, &bg_record::bandwidth, 0.5f},    {9, &bg_record::bandwidth, 2.0f}};
  bg.bandwidth = 200.0f;
  for (const button_case &c : cases) {
    const float before = bg.*c.field;
    const int restarts = narrowband_restart_count;
    centre_of(c.box);
    left_click_state = 1;
    bg_press();
    EXPECT_EQ(mouse_action.load(), c.box + 1);
    mouse_routine f = mouse_continue;
    f();  // held: nothing yet
    EXPECT_EQ(bg.*c.field, before) << c.box;
    left_click_state = 2;
    f();
    EXPECT_FLOAT_EQ(bg.*c.field, before * c.factor) << c.box;
    EXPECT_EQ(mouse_action.load(), 0);
    EXPECT_EQ(left_click_state.load(), 0);
    EXPECT_EQ(narrowband_restart_count, restarts + 1);
  }
}

TEST_F(BgControls, OscilloscopeAndPixelsPerPointButtons) {
  bg.oscill_gain = 0.1f;
  click_box(11);  // gain only while the oscilloscope is on
  EXPECT_FLOAT_EQ(bg.oscill_gain, 0.1f);
  click_box(10);
  EXPECT_EQ(bg.oscill_on, 1);
  click_box(11);
  EXPECT_FLOAT_EQ(bg.oscill_gain, 0.5f);
  click_box(12);
  EXPECT_FLOAT_EQ(bg.oscill_gain, 0.125f);
  bg.pixels_per_point = 16;
  click_box(13);
  EXPECT_EQ(bg.pixels_per_point, 16);
  bg.pixels_per_point = 1;
  click_box(14);
  EXPECT_EQ(bg.pixels_per_point, 1);
  click_box(13);
  EXPECT_EQ(bg.pixels_per_point, 2);
}

TEST_F(BgControls, OverlappingBoxesPressTheLowerHelpTheHigher) {
  // Box 30 laid over the yborder line (box 27): the press takes box 27.
  bg_boxes[30] = bg_boxes[27];
  bg_boxes[30].x2 = bg_boxes[27].x1 + 20;
  at(bg_boxes[27].x1 + 5, bg_boxes[27].y1);
  EXPECT_EQ(bg_box_at(mouse_x, mouse_y), 27);
  left_click_state = 1;
  bg_press();
  EXPECT_EQ(mouse_action.load(), 28);
  EXPECT_EQ(bg_help_topic(mouse_x, mouse_y), 61);
}

TEST_F(BgControls, OutputButtonsCycleTheSettings) {
  use_bfo = 1;
  click_box(15);
  EXPECT_EQ(output_mode, 1);
  click_box(15);
  click_box(15);
  EXPECT_EQ(output_mode, 0);
  // Del and X+Y exclude each other, and only without a coherent mode.
  click_box(17);
  EXPECT_EQ(delay_stereo, 1);
  click_box(20);
  EXPECT_EQ(delay_stereo, 0);
  EXPECT_EQ(xy_stereo, 1);
  coh_mode = 1;
  click_box(17);
  EXPECT_EQ(delay_stereo, 0);
  // The coherent mode cycles back to 0 and clears the stereo settings.
  genparm[OUTPUT_MODE] = 2;  // two channels by default
  coh_mode = 3;
  bg_da_channels = 1;
  click_box(16);
  EXPECT_EQ(coh_mode, 0);
  EXPECT_EQ(xy_stereo, 0);
  EXPECT_EQ(bg_da_channels, 2);
  // The channel button at two channels with at most two returns to the minimum.
  da_channels = 2;
  click_box(18);
  EXPECT_EQ(bg_da_channels, 1);
  da_bytes = 2;
  click_box(19);
  EXPECT_EQ(bg_da_bytes, 1);
}

// ---------------------------------------------------------------- number fields

TEST_F(BgControls, WaterfallAvgnumRefusesValuesBelowOne) {
  bg.waterfall_avgnum = 5;
  const int labels = screen_counts[JOB_BG_LABELS];
  click_box(30);
  EXPECT_EQ(number_field_mode.load(), 3);
  EXPECT_EQ(mouse_action.load(), 1);
  EXPECT_EQ(bg_field_box, 30);
  EXPECT_EQ(number_field_x, bg_boxes[30].x1 + static_cast<int>(0.5 * text_width) - 1);
  EXPECT_EQ(number_field_y, bg_boxes[30].y1 + 2);
  EXPECT_EQ(number_field_len, 4);
  complete_int(0);
  EXPECT_EQ(bg.waterfall_avgnum, 5);
  EXPECT_EQ(bg_field_box, -1);
  EXPECT_GT(screen_counts[JOB_BG_LABELS], labels);
  EXPECT_TRUE(std::isfinite(bg_wf_scale));
  click_box(30);
  complete_int(-3);
  EXPECT_EQ(bg.waterfall_avgnum, 5);
  click_box(30);
  complete_int(7);
  EXPECT_EQ(bg.waterfall_avgnum, 7);
  EXPECT_EQ(saved().waterfall_avgnum, 7);
}

TEST_F(BgControls, NumberEntriesStoreHoldAndSave) {
  genparm[AFC_ENABLE] = 1;
  ag.mode = 1;
  bg.agc_flag = 1;
  bg.fft3_avgnum = 50;
  struct int_case {
    int box;
    int typed;
    int32_t bg_record::*field;
    int stored;
  } cases[] = {{32, 40, &bg_record::afc2_delay, 26},  // at most fft3 avgnum / 2 + 1
               {32, -2, &bg_record::afc2_delay, 0},
               {22, 0, &bg_record::delay_points, 1},
               {22, 77, &bg_record::delay_points, 77},
               {31, 42, &bg_record::afc2_range, 42},
               {25, 5, &bg_record::agc_attack, 5},
               {26, 6, &bg_record::agc_release, 6}};
  for (const int_case &c : cases) {
    click_box(c.box);
    ASSERT_EQ(number_field_mode.load(), 3) << c.box;
    complete_int(c.typed);
    EXPECT_EQ(bg.*c.field, c.stored) << c.box;
    EXPECT_EQ(saved().*c.field, c.stored) << c.box;
  }
  // The release of the second AGC follows "AGC release".
  baseband_sampling_speed = 1000.0f;
  click_box(26);
  complete_int(3);
  EXPECT_NEAR(dc_decay, std::pow(0.5, 100.0 / (8 * 1000.0)), 1e-6);
  EXPECT_NEAR(dc_gain, 1.0f - dc_decay, 1e-7);
  // AFC2 delay while the audio runs asks for a restart.
  const int restarts = narrowband_restart_count;
  click_box(32);
  complete_int(3);
  EXPECT_EQ(narrowband_restart_count, restarts + 1);
}

TEST_F(BgControls, WaterfallScaleEntriesRedrawTheWaterfall) {
  const int redraws = screen_counts[JOB_BG_WATERFALL_REDRAW];
  click_box(28);
  EXPECT_EQ(number_field_mode.load(), 5);
  EXPECT_EQ(number_field_len, 5);
  complete_float(35.5f);
  EXPECT_FLOAT_EQ(bg.waterfall_zero, 35.5f);
  EXPECT_FLOAT_EQ(bg_wf_zero, 355.0f);
  click_box(29);
  EXPECT_EQ(number_field_len, 4);
  complete_float(2.0f);
  EXPECT_FLOAT_EQ(bg_wf_gain, 0.2f);
  EXPECT_EQ(screen_counts[JOB_BG_WATERFALL_REDRAW], redraws + 2);
  EXPECT_FLOAT_EQ(saved().waterfall_zero, 35.5f);
}

TEST_F(BgControls, AfcTwoBoxesOpenOnlyWithAfcOrACoherentMode) {
  genparm[AFC_ENABLE] = 0;
  coh_mode = 0;
  click_box(31);
  EXPECT_EQ(number_field_mode.load(), 0);
  EXPECT_EQ(mouse_action.load(), 0);
  coh_mode = 2;
  click_box(31);
  EXPECT_EQ(number_field_mode.load(), 3);
  EXPECT_EQ(number_field_x, bg_boxes[31].x1 + static_cast<int>(4.5 * text_width) - 1);
}

// ---------------------------------------------------------------- edges

TEST_F(BgControls, EdgeAndBorderDragsFollowTheMouseWithinTheirLimits) {
  // yborder beyond its maximum stops there; the frame is drawn in colour 15.
  at(bg.xleft + 50, bg.yborder);
  left_click_state = 1;
  bg_press();
  ASSERT_EQ(mouse_action.load(), 28);
  mouse_routine f = mouse_continue;
  at(bg.xleft + 50, bg.ybottom - 2);
  f();
  EXPECT_EQ(bg.yborder, bg_yborder_max);
  EXPECT_EQ(screen_pixel(bg.xleft + 50, bg.yborder), 15);
  const int restarts = narrowband_restart_count;
  left_click_state = 2;
  f();
  EXPECT_EQ(mouse_action.load(), 0);
  EXPECT_EQ(narrowband_restart_count, restarts + 1);
  // xright cannot come nearer than 36 text widths to xleft.
  centre_of(3);
  left_click_state = 1;
  bg_press();
  ASSERT_EQ(mouse_action.load(), 4);
  f = mouse_continue;
  at(bg.xleft + 10, (bg.ytop + bg.ybottom) / 2);
  f();
  EXPECT_EQ(bg.xright, bg.xleft + 36 * text_width);
  // The area a remake erases still covers the old right edge.
  EXPECT_EQ(bg_old_area.xright, 100 + 60 * text_width);
}

// ---------------------------------------------------------------- drags

TEST_F(BgControls, FilterDragToTheCentreGivesOneFlatBin) {
  run_ready = 1;  // a new size asks for a restart instead of a rebuild
  timf3_sampling_speed = 8192.0f;
  genparm[DA_OUTPUT_SPEED] = 8000;
  at((bg_first_x + bg_last_x) / 2, bg.yborder + text_height + 8);  // nearer the border
  left_click_state = 1;
  bg_press();
  EXPECT_EQ(bg_drag_kind, 4);
  mouse_routine f = mouse_continue;
  f();
  EXPECT_FLOAT_EQ(bg.filter_flat, 0.0f);
  EXPECT_EQ(bb_flat_bins, 1);
  EXPECT_EQ(baseband_filter_changed.load(), 1);
  // Twenty points from the centre: 20 bins of 2 Hz flat.
  at((bg_first_x + bg_last_x) / 2 + 20, bg.yborder + text_height + 8);
  f();
  EXPECT_FLOAT_EQ(bg.filter_flat, 40.0f);
  EXPECT_EQ(bb_flat_bins, 21);
  const int restarts = narrowband_restart_count;
  left_click_state = 2;
  f();
  EXPECT_EQ(mouse_action.load(), 0);
  EXPECT_EQ(narrowband_restart_count, restarts + 1);
  EXPECT_FLOAT_EQ(saved().filter_flat, 40.0f);
  run_ready = 0;
}

TEST_F(BgControls, BfoMarkerDragsSetTheBfoInTheirScale) {
  use_bfo = 1;
  bfo_marker_x[0] = bg_first_x + 300;
  bfo_marker_x[1] = bg_first_x + 250;
  bfo_marker_x[2] = bg_first_x + 245;
  const int centre_x = bg_first_x + (fft3_size / 2 - bg_first_bin);
  // The x0.1 marker in its band: the BFO is ten times the column's frequency.
  at(bfo_marker_x[1] + 2, (bg_marker_y1 + bg_marker_y2) / 2);
  left_click_state = 1;
  bg_press();
  ASSERT_EQ(bg_drag_kind, 2);
  mouse_routine f = mouse_continue;
  at(centre_x + 30, (bg_marker_y1 + bg_marker_y2) / 2);
  f();
  EXPECT_FLOAT_EQ(bg.bfo_freq, 30 * fft3_hz_per_bin * 10);
  left_click_state = 2;
  f();
  EXPECT_FLOAT_EQ(saved().bfo_freq, 600.0f);
  // The x1 marker above the first band.
  bfo_marker_x[0] = bg_first_x + 300;
  at(bfo_marker_x[0] - 4, bg_spectrum_top + 2);
  left_click_state = 1;
  bg_press();
  EXPECT_EQ(bg_drag_kind, 1);
  // Left of the spectrum: the gain slider; outside the spectrum rows: nothing.
  at(bg_slider_x1, bg_spectrum_top + 5);
  bg_press();
  EXPECT_EQ(bg_drag_kind, 5);
  at(bg_first_x + 10, bg_spectrum_bottom + 1);
  bg_press();
  EXPECT_EQ(bg_drag_kind, 0);
  EXPECT_EQ(mouse_continue.load(), &end_action_on_release);
}

TEST_F(BgControls, GainSliderDragSetsTheOutputGain) {
  at(bg_slider_x1 + 1, bg_spectrum_top + 1);
  left_click_state = 1;
  bg_press();
  ASSERT_EQ(bg_drag_kind, 5);
  mouse_routine f = mouse_continue;
  const int mid = (bg_spectrum_top + bg_spectrum_bottom) / 2;
  at(bg_slider_x1 + 1, mid);
  f();
  EXPECT_EQ(gain_slider_y, mid);
  EXPECT_NEAR(bg.output_gain, 10.0f, 1e-4);
  EXPECT_EQ(screen_pixel(bg_slider_x1, mid), 35);
  left_click_state = 2;
  f();
  EXPECT_NEAR(saved().output_gain, 10.0f, 1e-4);
}

// ---------------------------------------------------------------- output settings

TEST_F(BgControls, OutputModeCheck) {
  // The AGC button outside AM with coherent mode 2 cycles 0, 1, 0.
  run_mode = 1;
  bg.agc_flag = 0;
  for (int expected : {1, 0, 1}) {
    click_box(24);
    bg_output_mode_check();  // what the restart runs
    EXPECT_EQ(bg.agc_flag, expected);
  }
  // AM with coherent mode 2 reaches 2.
  run_mode = 5;
  coh_mode = 2;
  bg.agc_flag = 1;
  click_box(24);
  bg_output_mode_check();
  EXPECT_EQ(bg.agc_flag, 2);
  // With Morse decoding the button does nothing and the flag is 0.
  run_mode = 1;
  coh_mode = 0;
  genparm[CW_DECODE_ENABLE] = 1;
  bg_agc_request = 1;
  click_box(24);
  bg_output_mode_check();
  EXPECT_EQ(bg.agc_flag, 0);
  genparm[CW_DECODE_ENABLE] = 0;

  // A coherent mode needs two output channels: with a one-channel card it is
  // left off after the restart.
  ui.rx_max_da_channels = 1;
  coh_mode = 1;
  bg_da_channels = 1;
  bg_output_mode_check();
  EXPECT_EQ(coh_mode, 0);
  EXPECT_EQ(bb_channels, 1);
  EXPECT_EQ(da_channels, 1);
  // One baseband channel on a mono-capable two-channel card: the second
  // channel is the first inverted.
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_channels = 1;
  bg_da_channels = 2;
  bg_da_bytes = 2;
  rx_output_bufbytes = 4096;
  bg_output_mode_check();
  EXPECT_EQ(bb_channels, 1);
  EXPECT_EQ(da_channels, 2);
  EXPECT_EQ(da_copy_sign, -1);
  EXPECT_EQ(da_bytes_per_frame, 4);
  EXPECT_EQ(da_block_frames, 1024);
  // Two baseband channels raise the output to two channels.
  bg_da_channels = 1;
  coh_mode = 2;
  bg_output_mode_check();
  EXPECT_EQ(bb_channels, 2);
  EXPECT_EQ(da_channels, 2);
  EXPECT_EQ(bg_da_channels, 2);
  EXPECT_EQ(da_copy_sign, 1);
  // Sample bytes outside the card's range fall to its minimum.
  bg_da_bytes = 3;
  bg_output_mode_check();
  EXPECT_EQ(da_bytes, 1);
  // AFC2 needs a range and AFC with a mode, or a coherent mode.
  bg.afc2_range = 0;
  bg_output_mode_check();
  EXPECT_EQ(afc2_on, 0);
  bg.afc2_range = 10;
  bg_output_mode_check();
  EXPECT_EQ(afc2_on, 1);
  coh_mode = 0;
  genparm[AFC_ENABLE] = 1;
  ag.mode = 0;
  bg_output_mode_check();
  EXPECT_EQ(afc2_on, 0);
}

// ---------------------------------------------------------------- the window remade

// Before the audio output starts a button remakes the window at once: a
// Normal CW run at 6000 Hz of timf3 with the window made by its init.
class BgControlsRemake : public ::testing::Test {
 protected:
  temp_working_dir dir;
  void SetUp() override {
    kill_all_flag = 0;
    internal_error_code = 0;
    run_ready = 0;
    test::baseband_graph_run();
    init_bg_window();
    da_state = -1;
    mouse_owner = WIN_BASEBAND;
    mouse_action = 0;
    number_field_mode = 0;
  }
  void TearDown() override {
    mouse_idle();
    free_fft3_plan();
  }
  static void click_box(int k) {
    mouse_x = (bg_boxes[k].x1 + bg_boxes[k].x2) / 2;
    mouse_y = (bg_boxes[k].y1 + bg_boxes[k].y2) / 2;
    left_click_state = 1;
    bg_press();
    mouse_routine f = mouse_continue;
    f();
    left_click_state = 2;
    f();
  }
};

TEST_F(BgControlsRemake, PixelsPerPointButtonRemakesAndSaves) {
  ASSERT_NE(memblock_fft3, nullptr);
  ASSERT_EQ(bg.pixels_per_point, 1);
  const int restarts = narrowband_restart_count;
  click_box(13);
  EXPECT_EQ(bg.pixels_per_point, 2);
  EXPECT_EQ(bg_points, (bg_last_x - bg_first_x) / 2 + 2);
  EXPECT_EQ(narrowband_restart_count, restarts + 1);
  bg = {};
  ASSERT_EQ(read_window_record(WINREC_BG), 1);
  EXPECT_EQ(bg.pixels_per_point, 2);
}

TEST_F(BgControlsRemake, CohFactorAndAvgnumEntriesRemakeTheWindow) {
  // coh factor: at least 3 with a BFO.
  click_box(21);
  ASSERT_EQ(number_field_mode.load(), 3);
  entered_int = 0;
  mouse_routine done = number_field_done;
  done();
  number_field_mode = 0;
  EXPECT_GE(bg.coh_factor, 3);
  // fft3 avgnum: stored, saved, and the power history sized for it.
  click_box(23);
  ASSERT_EQ(number_field_mode.load(), 3);
  entered_int = 6;
  done = number_field_done;
  done();
  number_field_mode = 0;
  EXPECT_EQ(bg.fft3_avgnum, 6);
  EXPECT_EQ(fft3_hist_length, 6 * bg_points);
  bg_record now = bg;
  bg = {};
  ASSERT_EQ(read_window_record(WINREC_BG), 1);
  EXPECT_EQ(bg.fft3_avgnum, 6);
  EXPECT_EQ(bg.coh_factor, now.coh_factor);
}

// ---------------------------------------------------------------- help

TEST_F(BgControls, HelpTopics) {
  struct help_case {
    int x, y, topic;
  } cases[] = {
      {bg_slider_x1 + 1, bg_spectrum_top + 3, 33},
      {bg_first_x + 20, bg_spectrum_top + 3, 34},
      {bg_first_x + 20, bg_spectrum_bottom + 1, -1},
      {bg.xleft + 1, bg.ytop + 50, 100},
      {(bg_boxes[4].x1 + bg_boxes[4].x2) / 2, (bg_boxes[4].y1 + bg_boxes[4].y2) / 2, 35},
      {(bg_boxes[17].x1 + bg_boxes[17].x2) / 2, (bg_boxes[17].y1 + bg_boxes[17].y2) / 2, 48},
      {(bg_boxes[18].x1 + bg_boxes[18].x2) / 2, (bg_boxes[18].y1 + bg_boxes[18].y2) / 2, 50},
      {(bg_boxes[20].x1 + bg_boxes[20].x2) / 2, (bg_boxes[20].y1 + bg_boxes[20].y2) / 2, 49},
      {(bg_boxes[32].x1 + bg_boxes[32].x2) / 2, (bg_boxes[32].y1 + bg_boxes[32].y2) / 2, 89},
  };
  for (const help_case &c : cases) EXPECT_EQ(bg_help_topic(c.x, c.y), c.topic) << c.x << "," << c.y;
}

}  // namespace
}  // namespace ombrix::test
