// The frequency-control window on the real frame buffer and the simulated
// parallel port: its record (defaults, the fixes of a read record, saved
// and read back), a typed frequency and gain and the buttons' steps that
// tune the converter units, the edge drag that moves the window, the
// calibration tables mirrored with the direction, the frequency texts of
// the window and of the baseband graph's readout, and the help topics.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "graphs/graphs.h"
#include "input/input.h"
#include "net/net.h"
#include "params/params.h"
#include "tests/support/parport.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

using test::screen_read_px;

constexpr float INPUT_RATE = 96000.0f;

// Every unit's latched word by address, -1 never latched.
std::map<int, int> latched() {
  std::map<int, int> m;
  for (int n = 0; n < 8; n++) {
    const plat_sim_unit u = plat_sim_unit_at(n);
    if (u.latched >= 0) m[1 << n] = u.latched;
  }
  return m;
}

// The words a fresh chain latches for the frequency and gain, set straight
// through the units: what the window must send. The chain is fresh again
// afterwards, with no word known, so that the window's next change sends
// every word.
std::map<int, int> words_for(double freq, int gain) {
  const fg_record keep = fg;
  const int keep_direction = rx_direction;
  auto fresh = [] {
    test::close_simulated_port();
    test::simulated_port(0xff, 10);
    init_unit_table();
  };
  fresh();
  fg.freq = freq;
  fg.gain = gain;
  set_rx_unit_band();
  set_rx_rf_gain();
  for (int i = 0; i < 100000 && unit_send_state != 0; i++) unit_send_step();
  const std::map<int, int> m = latched();
  fresh();
  fg = keep;
  rx_direction = keep_direction;
  return m;
}

class FrequencyWindow : public ::testing::Test {
 protected:
  test::temp_working_dir wd;
  void SetUp() override {
    test::test_frame(800, 600, 1);
    wd.add_help_file();
    run_mode = 1;
    rec_parfile_name[0] = 0;
    file_state = 0;
    wav_input = 0;
    net_sockets[6] = -1;
    ui.network_flag = 0;
    ui.rx_ad_device_no = 0;
    timf1_sampling_speed = INPUT_RATE;
    window_count = 0;
    fg = {};
    fg_open = bg_open = hg_open = wg_open = 0;
    number_field_mode = 0;
    mouse_action = 0;
    left_click_state = 0;
    internal_error_code = 0;
    rx_direction = 1;
    filter_corr_direction = 1;
    if (semaphores[SEM_KEY].load() == nullptr) sem_create(SEM_KEY);
    flush_keys();
    test::simulated_port(0xff, 10);
  }
  void TearDown() override {
    test::close_simulated_port();
    fg_open = bg_open = 0;
    internal_error_code = 0;
  }
  // The window of a live run, as the driver makes it, with its band words sent.
  void open_window() {
    init_fg_window();
    register_fg_window();
    send_all();
    ASSERT_EQ(window_count.load(), 1);
    ASSERT_EQ(window_table[0].type, WIN_FREQ_CONTROL);
  }
  static void send_all() {
    for (int i = 0; i < 100000 && unit_send_state != 0; i++) unit_send_step();
    ASSERT_EQ(unit_send_state.load(), 0);
  }
  // A press at (x, y) served as the narrowband thread serves it.
  static void press(int x, int y) {
    mouse_x = x;
    mouse_y = y;
    mouse_action = 0;
    left_click_state = 1;
    fg_mouse_press();
  }
  static void release() {
    left_click_state = 2;
    mouse_continue_step();
  }
  static void click_box(int k) {
    const box b = fg_boxes[k];
    press((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
    ASSERT_EQ(mouse_action.load(), k + 1);
    release();
    send_all();
  }
  // Text typed into the open field and Enter, through the number field and
  // its completion as the user command and narrowband threads run them.
  static void type_field(int mode, const std::string &text) {
    test::type_number_field(mode, text);
    send_all();
  }
  // Presses the frequency row (above the middle line) or the gain row, in
  // the middle of the window, and types the text.
  void type_frequency(const std::string &text) {
    press((fg.xleft + fg.xright) / 2, fg.yborder - 3);
    type_field(5, text);
  }
  void type_gain(const std::string &text) {
    press((fg.xleft + fg.xright) / 2, fg.yborder + 3);
    type_field(3, text);
  }
  std::string shown_frequency() {
    fg_draw();
    return screen_read_px(fg.xleft + 5 * text_width / 2, fg.yborder - text_height - 1, 7);
  }
  std::string shown_gain() { return screen_read_px(fg.xleft + 5 * text_width / 2, fg.ybottom - text_height, 6); }
};

// The record as the next run reads it.
fg_record read_back() {
  const fg_record now = fg;
  fg = {};
  EXPECT_EQ(read_window_record(WINREC_FG), 1);
  const fg_record r = fg;
  fg = now;
  return r;
}

TEST_F(FrequencyWindow, RecordDefaultsFixesAndReadsBack) {
  // No file: the defaults, written at once.
  init_fg_window();
  EXPECT_EQ(fg.ybottom, screen_height - 4 * text_height);
  EXPECT_EQ(fg.ytop, fg.ybottom - 3 * text_height);
  EXPECT_EQ(fg.xleft, 0);
  EXPECT_EQ(fg.xright, 12 * text_width);
  EXPECT_EQ(fg.direction, 1);
  EXPECT_EQ(fg.gain, 0);
  EXPECT_EQ(fg.gain_inc, 0);
  EXPECT_EQ(fg.freq, 0.0);
  EXPECT_EQ(rx_band_edge, 0.0) << "frequency 0: the scales show baseband frequencies";
  EXPECT_EQ(read_back().ybottom, fg.ybottom) << "the defaults are saved at once";

  // Read records: what they hold, made usable.
  struct fix_case {
    const char *what;
    double freq, fq_inc;
    int direction, gain;
    double freq_after, fq_inc_after;
    int direction_after, gain_after;
  };
  const double nan = std::nan("");
  const fix_case cases[] = {
      {"as written", 14.05, 0.025, -1, -10, 14.05, 0.025, -1, -10},
      {"direction a sign", 7.0, 0.1, 5, 0, 7.0, 0.1, 1, 0},
      {"direction 0", 7.0, 0.1, 0, 0, 7.0, 0.1, 1, 0},
      {"direction -3", 7.0, 0.1, -3, 0, 7.0, 0.1, -1, 0},
      {"no number", nan, nan, 1, 0, 0.0, 0.0, 1, 0},
      {"gain beyond any", 7.0, 0.1, 1, 2000000000, 7.0, 0.1, 1, 1000},
  };
  for (const fix_case &c : cases) {
    SCOPED_TRACE(c.what);
    fg = {};
    store_edges(fg, {100, 160, 30, 300});
    fg.freq = c.freq, fg.fq_inc = c.fq_inc, fg.direction = c.direction, fg.gain = c.gain;
    ASSERT_EQ(save_window_record(WINREC_FG), 0);
    fg = {};
    init_fg_window();
    EXPECT_EQ(fg.ytop, 100);
    EXPECT_EQ(fg.freq, c.freq_after);
    EXPECT_EQ(fg.fq_inc, c.fq_inc_after);
    EXPECT_EQ(fg.direction, c.direction_after);
    EXPECT_EQ(rx_direction, c.direction_after);
    EXPECT_EQ(fg.gain, c.gain_after);
    EXPECT_NEAR(rx_band_edge, c.freq_after == 0.0 ? 0.0 : c.freq_after * 10 - 0.48, 1e-6);
  }

  // A replayed WAV recording gives its own direction.
  fg = {};
  fg.direction = 1;
  ASSERT_EQ(save_window_record(WINREC_FG), 0);
  file_state = 2, wav_input = 1, rx_direction = -1;
  init_fg_window();
  EXPECT_EQ(fg.direction, -1);
  file_state = 0, wav_input = 0;

  // The window's make keeps its place (exactly its minimum size) and saves
  // it with the middle row.
  fg = {};
  store_edges(fg, {300, 360, 40, 400});
  ASSERT_EQ(save_window_record(WINREC_FG), 0);
  open_window();
  const fg_record r = read_back();
  EXPECT_EQ(r.ybottom - r.ytop, 3 * text_height);
  EXPECT_EQ(r.xright - r.xleft, 12 * text_width);
  EXPECT_EQ(r.yborder, (r.ytop + r.ybottom) / 2);
  EXPECT_EQ(window_table[0].x1, r.xleft);
  EXPECT_EQ(window_table[0].y2, r.ybottom);
}

TEST_F(FrequencyWindow, ATypedFrequencyTunesTheUnitsAndIsShown) {
  open_window();
  const std::map<int, int> expected = words_for(14.2, fg.gain);
  type_frequency("14.2");
  EXPECT_DOUBLE_EQ(fg.freq, 14.2);
  EXPECT_EQ(fg.direction, -1) << "the band's direction";
  EXPECT_EQ(rx_direction, -1);
  EXPECT_NEAR(rx_band_edge, 142.0 - 0.48, 1e-6);
  EXPECT_EQ(latched(), expected);
  EXPECT_EQ(expected.at(2), 1) << "RXK4";
  EXPECT_EQ(shown_frequency(), " 14.200");
  EXPECT_EQ(read_back().freq, 14.2) << "the record is saved";

  // Without units the typed frequency stands as typed, digits kept in the
  // GHz range.
  test::close_simulated_port();
  type_frequency("10368.1");
  EXPECT_DOUBLE_EQ(fg.freq, 10368.1);
  EXPECT_EQ(shown_frequency(), "368.100");
  type_frequency("1.8");
  EXPECT_EQ(shown_frequency(), "  1.800");
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(FrequencyWindow, TheButtonsStepTheFrequencyAndTheGain) {
  open_window();
  type_frequency("14.2");
  const double step = fg.fq_inc;
  ASSERT_GT(step, 0.0) << "the band gives the step";
  const std::map<int, int> at_start = latched();

  const std::map<int, int> up = words_for(14.2 + step, fg.gain);
  EXPECT_NE(up, at_start);
  click_box(4);  // frequency up
  EXPECT_NEAR(fg.freq, 14.2 + step, 1e-9);
  EXPECT_EQ(latched(), up);
  EXPECT_EQ(read_back().freq, fg.freq);
  const std::map<int, int> down = words_for(14.2, fg.gain);
  click_box(5);  // frequency down
  EXPECT_NEAR(fg.freq, 14.2, 1e-9);
  EXPECT_EQ(latched(), down);

  // This band has the gain stage: 5 dB steps, -15 to 10 dB.
  click_box(6);
  EXPECT_EQ(fg.gain_inc, 5);
  EXPECT_EQ(fg.gain, 5);
  EXPECT_EQ(latched().at(1), 5);
  EXPECT_EQ(shown_gain(), "  5 dB");
  click_box(7);
  click_box(7);
  EXPECT_EQ(fg.gain, -5);
  EXPECT_EQ(latched().at(1), 3);
  type_gain("-20");
  EXPECT_EQ(fg.gain, -15) << "made legal for the unit";
  EXPECT_EQ(latched().at(1), 6);
  EXPECT_EQ(shown_gain(), "-15 dB");
  EXPECT_EQ(read_back().gain, -15);

  // While a transfer runs the buttons and the field do nothing; as a
  // network slave neither.
  fg.freq = 7.05;
  set_rx_unit_band();
  ASSERT_NE(unit_send_state.load(), 0);
  const double before = fg.freq;
  {
    const box b = fg_boxes[4];
    press((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
    release();
  }
  EXPECT_EQ(fg.freq, before);
  press((fg.xleft + fg.xright) / 2, fg.yborder - 3);
  EXPECT_EQ(number_field_mode.load(), 0) << "no field during a transfer";
  release();
  send_all();
  ui.network_flag = 2;
  click_box(4);
  EXPECT_EQ(fg.freq, before);
  press((fg.xleft + fg.xright) / 2, fg.yborder - 3);
  EXPECT_EQ(number_field_mode.load(), 0);
  release();
  ui.network_flag = 0;

  // With gain_inc 0 a gain step changes nothing but remakes the window.
  test::close_simulated_port();
  fg.gain_inc = 0;
  fg.gain = 3;
  const int jobs = screen_counts[JOB_FG_DRAW];
  click_box(6);
  EXPECT_EQ(fg.gain, 3);
  EXPECT_EQ(screen_counts[JOB_FG_DRAW], jobs + 1);
  EXPECT_EQ(internal_error_code.load(), 0);
}

// An edge drag moves the whole window; its release ends the drag (no
// internal error) with the window remade and saved at the new place.
TEST_F(FrequencyWindow, AnEdgeDragMovesTheWindowAndTheReleaseEndsIt) {
  fg = {};
  store_edges(fg, {300, 360, 100, 400});
  ASSERT_EQ(save_window_record(WINREC_FG), 0);
  open_window();
  for (int edge = 0; edge < 4; edge++) {
    SCOPED_TRACE(edge);
    const fg_record start = fg;
    const box b = fg_boxes[edge];
    const int x0 = (b.x1 + b.x2) / 2, y0 = (b.y1 + b.y2) / 2;
    press(x0, y0);
    ASSERT_EQ(mouse_action.load(), edge + 1);
    // The drag: the pointer 40 pixels right and 30 up in steps.
    for (int s = 1; s <= 4; s++) {
      mouse_x = x0 + 10 * s;
      mouse_y = y0 - 8 * s;
      mouse_continue_step();
    }
    release();
    EXPECT_EQ(internal_error_code.load(), 0);
    EXPECT_EQ(mouse_action.load(), 0);
    EXPECT_EQ(left_click_state.load(), 0);
    // The first step only takes the anchor: three steps moved it.
    EXPECT_EQ(fg.xleft - start.xleft, 30);
    EXPECT_EQ(fg.ytop - start.ytop, -24);
    EXPECT_EQ(fg.xright - fg.xleft, 12 * text_width);
    EXPECT_EQ(fg.yborder, (fg.ytop + fg.ybottom) / 2);
    EXPECT_EQ(window_table[0].x1, fg.xleft);
    EXPECT_EQ(window_table[0].y1, fg.ytop);
    EXPECT_EQ(read_back().xleft, fg.xleft);
    EXPECT_EQ(fg_boxes[0].y1, fg.ytop);
  }
  // Dragged off the screen the window stays on it.
  const box b = fg_boxes[2];
  press((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
  for (int x : {500, -400}) {
    mouse_x = x;
    mouse_continue_step();
  }
  release();
  EXPECT_EQ(fg.xleft, 0);
  EXPECT_EQ(internal_error_code.load(), 0);
}

// Read back from the frame buffer: the old area blanked, the window drawn
// at its new place with its middle line, its slot rewritten and its record
// saved.
TEST_F(FrequencyWindow, AMovedWindowIsBlankedWhereItWasAndSavedWhereItWent) {
  fg = {};
  store_edges(fg, {300, 360, 100, 400});
  ASSERT_EQ(save_window_record(WINREC_FG), 0);
  open_window();
  const window_edges before = edges_of(fg);
  test::drag_window_box(fg_boxes, 1, fg_mouse_press, {{0, 0}, {25, 40}, {50, 80}});
  const window_edges after = edges_of(fg);
  EXPECT_EQ(after.xleft - before.xleft, 50);
  EXPECT_EQ(after.ytop - before.ytop, 80);
  EXPECT_TRUE(test::shows_moved_window(before, after, 0, WIN_FREQ_CONTROL));
  EXPECT_EQ(test::screen_pixel(fg.xleft + 3, fg.yborder), 7) << "the middle line";
  EXPECT_EQ(edges_of(read_back()), after);
}

// The calibration tables serve both directions: a change of sign mirrors
// them across the band, a change back restores them.
TEST_F(FrequencyWindow, ADirectionChangeMirrorsTheCalibrationTables) {
  const int saved_size = fft1_size, saved_pf = point_floats;
  float *const saved_corr = fft1_filter_corr, *const saved_resp = fft1_desired_response;
  float *const saved_avg = fft1_spectrum_avg;
  fft1_size = 8;
  point_floats = 4;  // two RF channels
  std::vector<float> corr(32), resp(8), avg(8, 5.0f);
  for (int i = 0; i < 32; i++) corr[i] = static_cast<float>(i);
  for (int i = 0; i < 8; i++) resp[i] = static_cast<float>(100 + i);
  fft1_filter_corr = corr.data();
  fft1_desired_response = resp.data();
  fft1_spectrum_avg = avg.data();
  float *const saved_sums = fft1_power_sums;
  fft1_power_sums = nullptr;
  const std::vector<float> corr0 = corr, resp0 = resp;

  rx_direction = -1;
  fg_apply_direction();
  EXPECT_EQ(filter_corr_direction, -1);
  for (int i = 0; i < 8; i++) {
    const int j = 7 - i;
    for (int c = 0; c < 4; c += 2) {
      EXPECT_EQ(corr[4 * i + c], corr0[4 * j + c + 1]) << i;
      EXPECT_EQ(corr[4 * i + c + 1], corr0[4 * j + c]) << i;
    }
    EXPECT_EQ(resp[i], resp0[j]);
    EXPECT_EQ(avg[i], 0.0f);
  }
  const std::vector<float> mirrored = corr;
  fg_apply_direction();
  EXPECT_EQ(corr, mirrored) << "the same direction again leaves them";
  rx_direction = 1;
  fg_apply_direction();
  EXPECT_EQ(corr, corr0);
  EXPECT_EQ(resp, resp0);

  fft1_size = saved_size, point_floats = saved_pf;
  fft1_filter_corr = saved_corr, fft1_desired_response = saved_resp;
  fft1_spectrum_avg = saved_avg, fft1_power_sums = saved_sums;
}

// The baseband graph's readout: the received frequency in kHz, centred in
// its box; a number too long for the box leaves the old text standing.
TEST_F(FrequencyWindow, TheReadoutShowsTheReceivedFrequency) {
  bg_open = 1;
  bg_freq_x1 = 200;
  bg_freq_x2 = 200 + 12 * text_width;
  bg_freq_y = 100;
  rx_band_edge = 141.52;
  const float keep_sel = sel_freq[0];
  sel_freq[0] = 1000.0f;
  show_rx_frequency();
  const std::string box = screen_read_px(200, 102, 12);
  EXPECT_EQ(box, "14153.0000  ");
  rx_band_edge = 1.0e10;  // 13 digits before the point
  show_rx_frequency();
  EXPECT_EQ(screen_read_px(200, 102, 12), box) << "the old text stands";
  sel_freq[0] = -1.0f;
  show_rx_frequency();
  EXPECT_EQ(screen_read_px(200, 102, 12), std::string(12, ' '));
  sel_freq[0] = keep_sel;
}

TEST_F(FrequencyWindow, F1ShowsTheTopicOfTheButtonOrRow) {
  open_window();
  struct where {
    int x, y;
    const char *title;
  };
  const int mid = (fg.xleft + fg.xright) / 2;
  auto centre = [](int k) { return where{(fg_boxes[k].x1 + fg_boxes[k].x2) / 2, (fg_boxes[k].y1 + fg_boxes[k].y2) / 2, ""}; };
  where cases[] = {
      {mid, fg.yborder - 3, " RECEIVE FREQUENCY"}, {mid, fg.yborder + 3, " RF GAIN"},
      {mid, fg.ytop + 1, " WINDOW EDGES"},          {0, 0, " FREQUENCY UP"},
      {0, 0, " FREQUENCY DOWN"},                     {0, 0, " RF GAIN UP"},
      {0, 0, " RF GAIN DOWN"},
  };
  for (int k = 4; k < 8; k++) {
    const where c = centre(k);
    cases[k - 1].x = c.x, cases[k - 1].y = c.y;
  }
  for (const where &c : cases) {
    SCOPED_TRACE(c.title);
    mouse_x = c.x;
    mouse_y = c.y;
    current_key = KEY_F1;
    EXPECT_TRUE(test::help_shows(fg_help, c.title)) << test::screen_row_text(1);
  }
}

}  // namespace
}  // namespace ombrix
