// Signal selection in the wide graph and the stepping of the main signal:
// clicks through the mouse road (window procedure, mouse thread, window
// table, the wideband thread serving the press) on a tone that a generated
// input puts into the wide spectrum, right clicks that remove or add
// signals, the wheel and the arrow keys, and the conversions between
// frequency, bin and column.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "tests/support/signal.h"
#include "tests/support/test_wide_graph.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::channel_signal;
using test::input_feeder;
using test::input_generator;
using test::planned_run;
using test::run_settings;

using test::wait_until;

float bin_width() { return timf1_sampling_speed / static_cast<float>(fft1_size); }

void clear_selection() {
  for (int c = 0; c < MIX1_MAX_CHANNELS; c++) {
    sel_freq[c] = SEL_FREQ_NONE;
    sel_pixel[c] = -1;
    sel_bin[c] = 0;
  }
}

// A run with the wide graph made at one column per fft1 bin (or
// `pixels` columns per bin) over the whole screen width.
class Selection : public ::testing::Test {
 protected:
  planned_run run{settings()};
  static run_settings settings() {
    run_settings r;
    r.rate = 48000;
    r.mix1_channels = 3;
    return r;
  }
  // The first make reads the (missing) record; a remake keeps the layout
  // set here.
  void make_graph(int pixels = 1) {
    const bool first = !made_;
    made_ = true;
    if (first) {
      window_count = 0;
      wg = {};
    }
    test::place_test_wide_graph(pixels, fft1_size / 8, 64);
    if (first)
      init_wide_graph();
    else
      make_wide_graph(1);
    ASSERT_EQ(run_status, 0);
    ASSERT_EQ(wg.pixels_per_xpoint, pixels);
    ASSERT_FLOAT_EQ(wg_hz_per_pixel, bin_width() / pixels);
  }
  void SetUp() override {
    clear_selection();
    genparm[AFC_ENABLE] = 0;
    bg.mouse_wheel_step = 0;
    make_graph();
  }
  void TearDown() override { clear_selection(); }
  bool made_ = false;
  // The column of fft1 bin b.
  static int column_of_bin(int b) { return wg_first_x + (b - wg.first_xpoint) * wg.pixels_per_xpoint; }
};

// The narrowband side as the wideband thread sees it: takes every transform
// that has its power spectra.
struct consumer {
  std::atomic<bool> running{true};
  std::thread t;
  consumer() {
    t = std::thread([this] {
      while (running) {
        sem_wait(SEM_TRANSFORMS);
        while (fft1_back_pos != fft1_ready_pos)
          fft1_back_pos = (fft1_back_pos + fft1_block) & fft1_ring_mask;
      }
    });
  }
  ~consumer() {
    running = false;
    sem_post(SEM_TRANSFORMS);
    t.join();
  }
};

// The threads of the mouse road for one test: the run semaphores, the
// screen thread (so the mouse thread reads the mouse), the mouse thread,
// the wideband thread and an input that keeps it awake with a tone.
struct mouse_road {
  input_generator gen;
  input_feeder feed;
  consumer *eat = nullptr;
  std::thread mouse;
  std::thread input;
  std::atomic<bool> feeding{true};
  explicit mouse_road(double tone_hz)
      : gen(48000, true, false, {channel_signal{{{tone_hz, 8000.0, 0.1}}}}), feed(gen) {
    // No press, action or number field left over from earlier tests.
    reset_mouse_actions();
    mouse_continue = nullptr;
    number_field_mode = 0;
    number_field_done = nullptr;
    mouse_left_down = mouse_right_down = 0;
    left_button_prev = right_button_prev = 0;
    create_run_semaphores();
    if (semaphores[5].load() == nullptr) sem_create(SEM_MOUSE);
    eat = new consumer();
    gen.start_frame = ad_block_frames;
    run_started = 1;
    start_thread(THREAD_WIDEBAND_DSP);
    start_thread(THREAD_SCREEN);
    mouse = std::thread(mouse_thread_entry);
    input = std::thread([this] {
      while (feeding) {
        if (((timf1_write_pos - timf1_read_pos) & timf1_mask) < timf1_bytes / 2) feed.block();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~mouse_road() {
    feeding = false;
    input.join();
    stop_mouse_thread();
    mouse.join();
    stop_thread(THREAD_SCREEN);
    stop_thread(THREAD_WIDEBAND_DSP);
    delete eat;
    close_run_semaphores();
    run_started = 0;
    mouse_owner = -1;
    mouse_action = 0;
    left_click_state = right_click_state = 0;
    left_button_prev = right_button_prev = 0;
  }
  // Window procedure messages, as the platform layer hands them over.
  static void move(int x, int y) {
    window_msg m;
    m.kind = MSG_MOUSEMOVE;
    m.x = x;
    m.y = y;
    window_proc(m);
  }
  static void button(int kind) {
    window_msg m;
    m.kind = kind;
    window_proc(m);
  }
  // A press at (x, y) is served once the wideband thread took it.
  static bool press(int x, int y, int kind) {
    move(x, y);
    if (!wait_until([x, y] { return mouse_x == x && mouse_y == y; })) return false;
    button(kind);
    return wait_until([] { return mouse_owner != -1; });
  }
  static bool release(int kind) {
    button(kind);
    return wait_until([] { return mouse_owner == -1 && mouse_action == 0; });
  }
};

// The strongest bin of the wide spectrum inside the graph.
int peak_bin() {
  int best = wg.first_xpoint;
  for (int b = wg.first_xpoint; b < wg.first_xpoint + wg.xpoints; b++)
    if (shared_load(fft1_spectrum_avg[b]) > shared_load(fft1_spectrum_avg[best])) best = b;
  return best;
}

// A left click on the tone's column selects the tone's frequency (within
// one bin) for the main signal; the narrowband chain restarts only at the
// release. A right click within 3 pixels removes it again and restarts
// the chain; a right click elsewhere adds a signal in the next free
// channel without a restart, and with every channel in use nothing
// changes.
TEST_F(Selection, ClicksThroughTheMouseRoad) {
  const int tone_bin = wg.first_xpoint + 20;
  // I/Q input: bin N/2 is the tuned frequency.
  const double tone_hz = (tone_bin - fft1_size / 2) * static_cast<double>(bin_width());
  mouse_road road(tone_hz);
  ASSERT_TRUE(wait_until([] { return fft1_valid_transforms > 8; }));
  ASSERT_TRUE(wait_until([&] { return peak_bin() == tone_bin; }));
  const float tone_freq = tone_bin * bin_width();
  const int y = (wg.yborder + wg.ybottom) / 2;
  const int x = column_of_bin(peak_bin());
  const int restarts = narrowband_restart_count;
  ASSERT_TRUE(mouse_road::press(x, y, MSG_LBUTTONDOWN));
  ASSERT_TRUE(wait_until([] { return sel_freq[0] >= 0.0f; }));
  EXPECT_NEAR(sel_freq[0], tone_freq, bin_width());
  EXPECT_EQ(sel_bin[0], tone_bin);
  EXPECT_EQ(sel_pixel[0], x);
  EXPECT_EQ(narrowband_restart_count, restarts);
  ASSERT_TRUE(mouse_road::release(MSG_LBUTTONUP));
  EXPECT_EQ(narrowband_restart_count, restarts + 1);
  EXPECT_NEAR(sel_freq[0], tone_freq, bin_width());

  // Right click 2 pixels beside it: removed.
  ASSERT_TRUE(mouse_road::press(x + 2, y, MSG_RBUTTONDOWN));
  ASSERT_TRUE(mouse_road::release(MSG_RBUTTONUP));
  EXPECT_LT(sel_freq[0], 0.0f);
  EXPECT_EQ(sel_pixel[0], -1);
  EXPECT_EQ(narrowband_restart_count, restarts + 2);

  // Main signal again, then two right clicks elsewhere fill channels 1 and
  // 2 (held for a while: a held button acts once); a third changes nothing.
  ASSERT_TRUE(mouse_road::press(x, y, MSG_LBUTTONDOWN));
  ASSERT_TRUE(mouse_road::release(MSG_LBUTTONUP));
  const int after_left = narrowband_restart_count;
  ASSERT_TRUE(mouse_road::press(x + 30, y, MSG_RBUTTONDOWN));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(mouse_road::release(MSG_RBUTTONUP));
  EXPECT_NEAR(sel_freq[1], (tone_bin + 30) * bin_width(), 0.5f * bin_width());
  ASSERT_TRUE(mouse_road::press(x + 50, y, MSG_RBUTTONDOWN));
  ASSERT_TRUE(mouse_road::release(MSG_RBUTTONUP));
  EXPECT_NEAR(sel_freq[2], (tone_bin + 50) * bin_width(), 0.5f * bin_width());
  EXPECT_EQ(narrowband_restart_count, after_left);
  ASSERT_TRUE(mouse_road::press(x - 30, y, MSG_RBUTTONDOWN));
  ASSERT_TRUE(mouse_road::release(MSG_RBUTTONUP));
  EXPECT_NEAR(sel_freq[0], tone_freq, bin_width());
  EXPECT_NEAR(sel_freq[1], (tone_bin + 30) * bin_width(), 0.5f * bin_width());
  EXPECT_NEAR(sel_freq[2], (tone_bin + 50) * bin_width(), 0.5f * bin_width());
  // A left drag across channel 1 drops it; the main signal follows.
  ASSERT_TRUE(mouse_road::press(x, y, MSG_LBUTTONDOWN));
  mouse_road::move(x + 30, y);
  ASSERT_TRUE(wait_until([&] { return sel_pixel[0] == x + 30; }));
  ASSERT_TRUE(mouse_road::release(MSG_LBUTTONUP));
  EXPECT_LT(sel_freq[1], 0.0f);
  EXPECT_NEAR(sel_freq[0], (tone_bin + 30) * bin_width(), 0.5f * bin_width());
}

// The step of the wheel and of the arrow keys is 2^(bg "Mouse wheel step")
// bins; the frequency is the new bin's.
struct step_case {
  int wheel_step;
  int pixels;  // columns per bin
};
class Stepping : public Selection, public ::testing::WithParamInterface<step_case> {};

TEST_P(Stepping, WheelAndArrowKeysStepByTheWheelStep) {
  const step_case c = GetParam();
  make_graph(c.pixels);
  bg.mouse_wheel_step = c.wheel_step;
  const int s = 1 << c.wheel_step;
  const int b0 = wg.first_xpoint + 30;
  set_sel_freq(0, b0 * bin_width());
  ASSERT_EQ(sel_bin[0], b0);
  auto expect_bin = [](int b) {
    EXPECT_EQ(sel_bin[0], b);
    EXPECT_NEAR(sel_freq[0], b * bin_width(), 1e-3f * bin_width());
    EXPECT_EQ(sel_pixel[0], column_of_bin(b));
    EXPECT_FLOAT_EQ(mix1_block_step[0], mix1_bin_step(b, mix1_size, mix1_new_points));
  };
  // The wheel through the window procedure: away from the user is up.
  const int fg_jobs = screen_counts[JOB_FG_DRAW];
  window_msg wheel;
  wheel.kind = MSG_MOUSEWHEEL;
  wheel.wheel = -120;
  mix1_phase[0] = 1.0f;
  window_proc(wheel);
  expect_bin(b0 + s);
  EXPECT_FLOAT_EQ(mix1_phase[0], 1.0f);  // the running phase is kept
  EXPECT_EQ(screen_counts[JOB_FG_DRAW], fg_jobs + 1);
  wheel.wheel = 120;
  window_proc(wheel);
  expect_bin(b0);
  // The arrow keys through the user command thread.
  if (semaphores[4].load() == nullptr) sem_create(SEM_KEY);
  flush_keys();
  work_state = 0;
  thread_entries[THREAD_USER_COMMAND] = user_command_thread;
  start_thread(THREAD_USER_COMMAND);
  push_key(KEY_RIGHT);
  push_key(KEY_RIGHT);
  push_key(KEY_LEFT);
  push_key('X');
  ASSERT_TRUE(wait_until([] { return thread_reply[THREAD_USER_COMMAND] == THRR_FINISHED; }));
  join_thread(THREAD_USER_COMMAND);
  thread_request[THREAD_USER_COMMAND] = 0;
  expect_bin(b0 + s);
}

INSTANTIATE_TEST_SUITE_P(Steps, Stepping,
                         ::testing::Values(step_case{0, 1}, step_case{2, 1}, step_case{3, 2}));

// At the ends: stepping down at bin s or below, or up within s + 2 bins of
// the end, leaves the signal but still redraws the frequency control; a
// step below the graph's first frequency ends 1 Hz above it; in the CW
// modes with the AFC on the signal does not move; with channel 0 unused
// nothing happens at all.
TEST_F(Selection, SteppingAtTheEnds) {
  bg.mouse_wheel_step = 2;
  wg_first_freq = 0.0f;
  set_sel_freq(0, 3 * bin_width());
  int jobs = screen_counts[JOB_FG_DRAW];
  step_frequency_down();
  EXPECT_EQ(sel_bin[0], 3);
  EXPECT_EQ(screen_counts[JOB_FG_DRAW], ++jobs);
  make_graph();
  set_sel_freq(0, (wg.first_xpoint + 2) * bin_width());
  step_frequency_down();
  EXPECT_FLOAT_EQ(sel_freq[0], wg_first_freq + 1.0f);
  EXPECT_EQ(sel_bin[0], wg.first_xpoint);
  // The right end of the graph.
  set_sel_freq(0, (wg.first_xpoint + wg.xpoints - 3) * bin_width());
  step_frequency_up();
  EXPECT_FLOAT_EQ(sel_freq[0], (wg_last_x - wg_first_x - 1.5f) * wg_hz_per_pixel + wg_first_freq);
  EXPECT_LE(sel_pixel[0], wg_last_x);
  // CW with the AFC on.
  genparm[AFC_ENABLE] = 1;
  run_mode = 1;
  set_sel_freq(0, (wg.first_xpoint + 20) * bin_width());
  jobs = screen_counts[JOB_FG_DRAW];
  step_frequency_up();
  EXPECT_EQ(sel_bin[0], wg.first_xpoint + 20);
  EXPECT_EQ(screen_counts[JOB_FG_DRAW], jobs + 1);
  run_mode = 3;  // SSB steps with the AFC on
  step_frequency_up();
  EXPECT_EQ(sel_bin[0], wg.first_xpoint + 24);
  genparm[AFC_ENABLE] = 0;
  run_mode = 1;
  sel_freq[0] = SEL_FREQ_NONE;
  jobs = screen_counts[JOB_FG_DRAW];
  step_frequency_up();
  EXPECT_EQ(screen_counts[JOB_FG_DRAW], jobs);
}

// The right-click rule on its own: every channel within 3 columns of the
// mouse is dropped, the main one included; the drop leaves SEL_FREQ_NONE.
TEST_F(Selection, MouseFrequencyDropsNearbySignals) {
  const int x = wg_first_x + 40;
  set_sel_freq(0, (x - wg_first_x) * wg_hz_per_pixel + wg_first_freq);
  set_sel_freq(1, (x + 2 - wg_first_x) * wg_hz_per_pixel + wg_first_freq);
  set_sel_freq(2, (x + 3 - wg_first_x) * wg_hz_per_pixel + wg_first_freq);
  mouse_x = x;
  EXPECT_EQ(mouse_frequency(0), SEL_FREQ_NONE);
  EXPECT_EQ(sel_freq[0], SEL_FREQ_NONE);
  EXPECT_EQ(sel_freq[1], SEL_FREQ_NONE);
  EXPECT_GE(sel_freq[2], 0.0f);  // 3 columns away is not near
  EXPECT_EQ(sel_pixel[1], -1);
  // From channel 1 on the frequency is returned even when it dropped one;
  // positions outside the graph are limited to it.
  mouse_x = x + 3;
  EXPECT_FLOAT_EQ(mouse_frequency(1), (x + 3 - wg_first_x) * wg_hz_per_pixel + wg_first_freq);
  EXPECT_LT(sel_freq[2], 0.0f);
  mouse_x = screen_width + 50;
  EXPECT_LE(mouse_frequency(1), afc_freq_high);
  mouse_x = -5;
  EXPECT_GE(mouse_frequency(1), afc_freq_low);
}

TEST(SelectionMath, BinsAndPhaseSteps) {
  // The bin through the zoom: H Hz per column and n bins per column (or
  // 1 / p), and the ratio of the mixer's transform to fft1.
  struct bin_case {
    float f, h;
    int xpp, ppx;
    float ratio;
    int bin;
  } cases[] = {
      {1000.0f, 10.0f, 1, 0, 1.0f, 100}, {1004.9f, 10.0f, 1, 0, 1.0f, 100},
      {1005.0f, 10.0f, 1, 0, 1.0f, 101}, {1000.0f, 40.0f, 4, 0, 1.0f, 100},
      {1000.0f, 5.0f, 0, 2, 1.0f, 100},  {1000.0f, 10.0f, 1, 0, 8.0f, 800},
      {0.0f, 10.0f, 1, 0, 1.0f, 0},      {-50.0f, 10.0f, 1, 0, 1.0f, 0},
      {1000.0f, 0.0f, 1, 0, 1.0f, 0},  // no graph yet: no division by zero
  };
  for (const bin_case &c : cases)
    EXPECT_EQ(sel_bin_of(c.f, c.h, c.xpp, c.ppx, c.ratio), c.bin) << c.f << " " << c.h;
  // 2 pi (((bin mod M) x P) mod M) / M.
  EXPECT_FLOAT_EQ(mix1_bin_step(0, 64, 48), 0.0f);
  EXPECT_FLOAT_EQ(mix1_bin_step(1, 64, 48), 2.0f * 3.1415927f * 48 / 64);
  EXPECT_FLOAT_EQ(mix1_bin_step(3, 64, 48), 2.0f * 3.1415927f * (144 % 64) / 64);
  EXPECT_FLOAT_EQ(mix1_bin_step(67, 64, 48), mix1_bin_step(3, 64, 48));
  EXPECT_FLOAT_EQ(mix1_bin_step(5, 0, 48), 0.0f);
}

// A selected frequency outside the graph is an internal error (1087).
TEST_F(Selection, FrequencyOutsideTheGraphIsAnInternalError) {
  OMBRIX_EXPECT_INTERNAL_ERROR(
      {
        sel_freq[0] = wg_first_freq - 100.0f;
        sel_freq_to_pixel(0);
      },
      1087);
  OMBRIX_EXPECT_INTERNAL_ERROR(
      {
        sel_freq[0] = wg_first_freq + (wg_last_x - wg_first_x + 2) * wg_hz_per_pixel;
        sel_freq_to_pixel(0);
      },
      1087);
}

}  // namespace
}  // namespace ombrix
