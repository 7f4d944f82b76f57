// The user command thread as numbered thread 11 on the real frame: keys go
// through the key ring, X ends it, and the keys of every work state change
// what they should.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "params/params.h"
#include "app/app.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "tests/support/support.h"
#include "tx/tx.h"
#include "wideband/wideband.h"

namespace ombrix {
namespace {

constexpr int USER = THREAD_USER_COMMAND;

bool wait_until(const std::function<bool()> &done, double seconds = 5.0) {
  for (int i = 0; i < seconds * 1000; i++) {
    if (done()) return true;
    sleep_us(1000);
  }
  return done();
}

class UserCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kill_all_flag.load(), 0);
    test::test_frame(800, 600, 1);
    if (semaphores[4].load() == nullptr) sem_create(SEM_KEY);
    flush_keys();
    thread_entries[USER] = user_command_thread;
    work_state = 0;
    std::memset(genparm, 0, sizeof genparm);
    ui = {};
    ui.rx_rf_channels = 1;
    bg = {};
    number_field_mode = 0;
    display_change_count = 0;
    ad_level_monitor = 0;
    delay_display = 0;
    run_status = 0;
  }
  void TearDown() override {
    if (thread_request[USER] != 0 && thread_reply[USER] != 0) finish();
  }
  void start() { start_thread(USER); }
  void type(const std::vector<int> &codes) {
    for (int c : codes) push_key(c);
  }
  // True while thread 11 has not ended the run.
  bool running() const { return thread_reply[USER] != THRR_FINISHED; }
  // Types X and waits for the thread to end; every key typed before has
  // then been acted on.
  void finish() {
    push_key('X');
    ASSERT_TRUE(wait_until([] { return thread_reply[USER] == THRR_FINISHED; }))
        << "thread 11 did not end";
    join_thread(USER);
    thread_request[USER] = 0;
  }
  // Types the keys in work_state ws, then X.
  void keys_in_state(int ws, const std::vector<int> &codes) {
    work_state = ws;
    start();
    type(codes);
    finish();
  }
};

TEST_F(UserCommands, XEndsTheRunAndTheThreadRepliesFinished) {
  start();
  ASSERT_TRUE(wait_until([] { return thread_reply[USER] == THRR_RUNNING; }));
  push_key('x');  // normalised to X
  ASSERT_TRUE(wait_until([] { return thread_reply[USER] == THRR_FINISHED; }));
  EXPECT_EQ(thread_request[USER].load(), THRQ_RUN);  // it ends by itself
  join_thread(USER);
  EXPECT_EQ(thread_reply[USER].load(), THRR_NONE);
  thread_request[USER] = 0;
}

TEST_F(UserCommands, ZOnlyAdvancesTheDisplayCountInEveryState) {
  for (int ws = 0; ws <= 3; ws++) {
    display_change_count = 0;
    ad_test_key_count = 0;
    keys_in_state(ws, {'Z', 'z'});
    EXPECT_EQ(display_change_count.load(), 2) << ws;
    EXPECT_EQ(ad_test_key_count.load(), 0) << ws;  // Z never reaches the work state
  }
}

TEST_F(UserCommands, XInAnOpenTextFieldIsALetterButEndsTheRunFromANumberField) {
  number_field_x = 8;
  number_field_y = 20;
  number_field_len = 6;
  number_field_mode = 4;
  start_number_field();
  start();
  type({'X', 'Z'});
  EXPECT_TRUE(wait_until([] { return number_field_pos == 2; }));
  EXPECT_EQ(std::string(number_field_text, 2), "XZ");
  EXPECT_EQ(display_change_count.load(), 0);
  EXPECT_TRUE(running());
  number_field_mode = 3;  // an integer field: X and Z are commands again
  type({'1', 'Z'});
  finish();
  EXPECT_EQ(std::string(number_field_text, 3), "XZ1");
  EXPECT_EQ(display_change_count.load(), 1);
  number_field_mode = 0;
}

TEST_F(UserCommands, WheelStepKeysStopAtTheirLimits) {
  struct wheel_case {
    int afc, start;
    std::vector<int> keys;
    int step;
  } cases[] = {
      {0, 28, {'+', '+', '+', '+'}, 30},
      {0, 2, {'-', '-', '-', '-'}, 0},   // not below 0 without AFC
      {1, -28, {'-', '-', '-', '-'}, -30},
      {1, 1, {'-', '-'}, -1},
  };
  for (const auto &c : cases) {
    genparm[AFC_ENABLE] = c.afc;
    bg.mouse_wheel_step = c.start;
    const int counts = screen_counts[JOB_BG_WHEEL_STEP];
    keys_in_state(0, c.keys);
    EXPECT_EQ(bg.mouse_wheel_step, c.step) << c.afc << " " << c.start;
    EXPECT_EQ(screen_counts[JOB_BG_WHEEL_STEP] - counts, static_cast<int>(c.keys.size()));
  }
}

TEST_F(UserCommands, ReceiveDisplayAndSpurKeys) {
  delay_display = 1;
  const int adds = spur_add_count, clears = spur_clear_count;
  keys_in_state(0, {'A'});
  EXPECT_EQ(ad_level_monitor.load(), 1);
  EXPECT_EQ(delay_display.load(), 0);  // the two displays share their screen area
  EXPECT_EQ(display_change_count.load(), 1);
  // T switches the margins off for the delays, A the delays for the margins.
  keys_in_state(0, {'T', 'A', 'E', 'E', 'C'});
  EXPECT_EQ(delay_display.load(), 0);
  EXPECT_EQ(ad_level_monitor.load(), 1);
  EXPECT_EQ(display_change_count.load(), 3);
  EXPECT_EQ(spur_add_count - adds, 2);
  EXPECT_EQ(spur_clear_count - clears, 1);
}

TEST_F(UserCommands, F2SwitchesTheCoherentAverageAndF3MarksFastMode) {
  cg_avg_count = -1;
  cg_avg_sum = 5.0f;
  fast_mode = 0;
  replay_pause = 0;
  keys_in_state(0, {KEY_F2, KEY_F3, KEY_SHIFT_F3});
  EXPECT_EQ(cg_avg_count.load(), 0);
  EXPECT_EQ(cg_avg_sum, 0.0f);
  EXPECT_EQ(fast_mode.load(), 1);
  EXPECT_EQ(replay_pause.load(), 1);
  EXPECT_EQ(test::screen_pixel(0, 0), 12);
  EXPECT_EQ(test::screen_pixel(5, 5), 12);
  EXPECT_EQ(test::screen_pixel(6, 0), 0);
  EXPECT_EQ(test::screen_pixel(8, 0), 14);
  keys_in_state(0, {KEY_F2, KEY_F3});
  EXPECT_EQ(cg_avg_count.load(), -1);
  EXPECT_EQ(fast_mode.load(), 0);
  EXPECT_EQ(test::screen_pixel(0, 0), 0);
}

TEST_F(UserCommands, UpAndDownMoveTheOscilloscopeStepWithMorseDecoding) {
  genparm[CW_DECODE_ENABLE] = 1;
  bb_size = 2;  // at most 8 x 2 = 16 points
  cg_scroll_step = 10;
  std::vector<int> seen;
  for (int k : {KEY_UP, KEY_UP, KEY_UP, KEY_DOWN, KEY_DOWN}) {
    keys_in_state(0, {k});
    seen.push_back(cg_scroll_step);
  }
  EXPECT_EQ(seen, (std::vector<int>{13, 16, 16, 12, 9}));
  cg_scroll_step = 1;
  keys_in_state(0, {KEY_DOWN, KEY_UP});
  EXPECT_EQ(cg_scroll_step, 2);  // at least 1, then at least one more
}

TEST_F(UserCommands, UpAndDownChangeTheFlatBasebandFilterWithoutMorse) {
  fft3_hz_per_bin = 10.0f;
  bb_flat_bins = 3;
  baseband_filter_changed = 0;
  keys_in_state(0, {KEY_DOWN});  // 3 bins is the narrowest
  EXPECT_EQ(bb_flat_bins, 3);
  EXPECT_EQ(baseband_filter_changed.load(), 0);
  keys_in_state(0, {KEY_UP});
  EXPECT_EQ(bg.filter_flat, 40.0f);
  EXPECT_EQ(bb_flat_bins, 5);
  EXPECT_EQ(baseband_filter_changed.load(), 1);
  keys_in_state(0, {KEY_DOWN});
  EXPECT_EQ(bg.filter_flat, 30.0f);
  EXPECT_EQ(bb_flat_bins, 4);
  // Before the baseband is sized there is no bin width: nothing changes.
  fft3_hz_per_bin = 0.0f;
  keys_in_state(0, {KEY_UP});
  EXPECT_EQ(bb_flat_bins, 4);
  EXPECT_EQ(bg.filter_flat, 30.0f);
}

TEST_F(UserCommands, TxTestFirstStageTakesOnlyF4) {
  keys_in_state(1, {'A', '+', KEY_UP, 'E'});
  EXPECT_EQ(run_status.load(), 0);
  EXPECT_EQ(ad_level_monitor.load(), 0);
  work_state = 1;
  start();
  type({KEY_F4});
  ASSERT_TRUE(wait_until([] { return thread_reply[USER] == THRR_FINISHED; }));
  join_thread(USER);
  thread_request[USER] = 0;
  EXPECT_EQ(run_status.load(), -6);
}

TEST_F(UserCommands, OscilloscopeKeysOfTheSecondTxTestStage) {
  scope_gain = 1.0f;
  scope_gain2 = 500.0f;
  scope_time_scale = 4;
  scope_trigger_mode = 2;
  scope_display_flags = 0;
  scope_pause = 0;
  timf2_mask = 1023;
  timf2_blanked_pos = 100;
  keys_in_state(2, {'+', '+', '-', KEY_UP, KEY_DOWN, KEY_DOWN, 'I', 'I', 'M', 'M', 'L', 'W',
                    'W', 'P'});
  EXPECT_FLOAT_EQ(scope_gain, 4.0f * 0.5555555555555556f);
  EXPECT_FLOAT_EQ(scope_gain2, 500.0f * 2.0f * 0.5555555555555556f * 0.5555555555555556f);
  EXPECT_EQ(scope_time_scale.load(), 10);  // 4 + 1, then doubled above 4
  EXPECT_EQ(scope_trigger_mode.load(), 0);  // after 3 back to 0
  EXPECT_EQ(scope_display_flags.load(), 1);
  EXPECT_EQ(scope_pause.load(), 1);
  keys_in_state(2, {'D', 'D', 'D', 'R'});
  // Above 4 times 0.6666666666666666, truncated: 10 to 6 to 4; at most 4
  // the scale goes down by one.
  EXPECT_EQ(scope_time_scale.load(), 3);
  EXPECT_EQ(scope_pause.load(), 0);
  scope_time_scale = 1;
  keys_in_state(2, {'D'});
  EXPECT_EQ(scope_time_scale.load(), 1);
  // Right moves back by a quarter and Left forward by a fifth of the screen
  // width in ring points, masked to the ring.
  scope_time_scale = 2;
  keys_in_state(2, {KEY_RIGHT});
  EXPECT_EQ(timf2_blanked_pos.load(), (100 - 800 * 2 / 4) & 1023);
  keys_in_state(2, {KEY_LEFT, KEY_LEFT});
  EXPECT_EQ(timf2_blanked_pos.load(), (100 - 400 + 2 * 320) & 1023);
}

TEST_F(UserCommands, SoundcardTestKeysCountAndChangeTheTestDisplay) {
  struct ad_case {
    int rf;
    double gain;
    std::vector<int> keys;
    double gain_after;
    int channel_after;
  } cases[] = {
      {1, 1.0, {'+', '+', '-', 'C'}, 2.0, 0},  // one RF channel: C changes nothing
      {2, 1.0, {'C'}, 1.0, 1},
      {2, 1.0, {'C', 'C'}, 1.0, 0},
      {1, 3.5e38, {'+'}, 3.5e38, 0},  // no doubling beyond 3e38
      {1, 3e-39, {'-'}, 3e-39, 0},
  };
  for (const auto &c : cases) {
    ui.rx_rf_channels = c.rf;
    ad_test_gain = c.gain;
    ad_test_channel = 0;
    ad_test_key_count = 0;
    keys_in_state(3, c.keys);
    EXPECT_EQ(ad_test_gain, c.gain_after) << c.rf;
    EXPECT_EQ(ad_test_channel, c.channel_after) << c.rf;
    EXPECT_EQ(ad_test_key_count.load(), static_cast<int>(c.keys.size()));
  }
  scope_display_flags = 2;
  keys_in_state(3, {'P', 'W'});
  EXPECT_EQ(scope_pause.load(), 1);
  EXPECT_EQ(scope_display_flags.load(), 3);
}

// The calibration screens drop the keys typed while a key was acted on, so
// each key is typed once the one before it has been acted on and the held
// thread runs again.
TEST_F(UserCommands, IqCalibrationSegmentsAndRedrawFlag) {
  // A thread 15 that only follows the protocol: the keys alone are tried.
  const thread_body old = thread_entries[THREAD_IQ_BALANCE];
  thread_entries[THREAD_IQ_BALANCE] = [] { thread_protocol_only(THREAD_IQ_BALANCE); };
  start_thread(THREAD_IQ_BALANCE);
  iq_segments = 16;
  iqcal_redraw = 0;
  work_state = 4;
  start();
  struct step {
    int key;
    int segments, redraw;
  } steps[] = {{'+', 32, 1}, {'+', 64, 1}, {'-', 32, 1}, {'Q', 32, 0}};
  for (const auto &st : steps) {
    push_key(st.key);
    EXPECT_TRUE(wait_until([&st] {
      return iq_segments == st.segments && iqcal_redraw == st.redraw &&
             thread_request[THREAD_IQ_BALANCE] == THRQ_RUN;
    })) << static_cast<char>(st.key);
    sleep_us(20000);  // past the key flush
  }
  finish();
  stop_thread(THREAD_IQ_BALANCE);
  thread_entries[THREAD_IQ_BALANCE] = old;
}

// The level scale is cal_scale.y (+ and -) and the time or frequency scale
// cal_scale.x (E and C) in both pulse screens, as the calibration Parts
// have them.
TEST_F(UserCommands, PulseScreensScaleLevelWithPlusMinusAndTimeWithEAndC) {
  start_thread(THREAD_PULSE_LEVEL);  // follows the protocol only
  cal_scale.x = 1.0f;
  cal_scale.y = 1.0f;
  work_state = 5;
  start();
  struct step {
    int key;
    float x, y;
  } steps[] = {{'+', 1.0f, 2.0f}, {'+', 1.0f, 4.0f}, {'E', 2.0f, 4.0f},
               {'C', 1.0f, 4.0f}, {'C', 0.5f, 4.0f}, {'-', 0.5f, 2.0f}};
  for (const auto &st : steps) {
    push_key(st.key);
    EXPECT_TRUE(wait_until([&st] {
      return cal_scale.x == st.x && cal_scale.y == st.y &&
             thread_request[THREAD_PULSE_LEVEL] == THRQ_RUN;
    })) << static_cast<char>(st.key);
    sleep_us(20000);
  }
  push_key('\r');  // Enter goes on to the filter calibration
  ASSERT_TRUE(wait_until([] { return thread_reply[USER] == THRR_FINISHED; }));
  join_thread(USER);
  thread_request[USER] = 0;
  EXPECT_EQ(work_state.load(), 6);
  stop_thread(THREAD_PULSE_LEVEL);
}

// Thread 17 as the filter calibration needs it: request 5 starts it over
// and it runs on (reply 2).
void filter_pulse_stand_in() {
  constexpr int n = THREAD_FILTER_PULSE;
  for (;;) {
    const uint8_t rq = thread_request[n];
    if (rq == THRQ_RUN || rq == THRQ_RESTART) {
      thread_reply[n] = THRR_RUNNING;
    } else if (rq == THRQ_PAUSE) {
      thread_reply[n] = THRR_PAUSED;
    } else {
      break;
    }
    sleep_us(1000);
  }
  thread_leave(n);
}

TEST_F(UserCommands, FilterCalibrationHoldsThread17AndStartsItOver) {
  const thread_body old = thread_entries[THREAD_FILTER_PULSE];
  thread_entries[THREAD_FILTER_PULSE] = filter_pulse_stand_in;
  start_thread(THREAD_FILTER_PULSE);
  cal_scale.x = 1.0f;
  cal_scale.y = 1.0f;
  cal_time_domain = 0;
  keys_in_state(6, {'E', '-', 'T'});
  EXPECT_EQ(cal_scale.x, 2.0f);
  EXPECT_EQ(cal_scale.y, 0.5f);
  EXPECT_EQ(cal_time_domain, 1);
  EXPECT_EQ(thread_request[THREAD_FILTER_PULSE].load(), THRQ_RUN);
  keys_in_state(6, {'A'});
  EXPECT_EQ(thread_request[THREAD_FILTER_PULSE].load(), THRQ_RESTART);
  stop_thread(THREAD_FILTER_PULSE);
  thread_entries[THREAD_FILTER_PULSE] = old;
}

// Thread 18 waits for a unit to be picked; + and - pause it there, and the
// selection goes on after each resume.
TEST_F(UserCommands, AnalogTuneMovesTheReferenceWhileThread18IsHeld) {
  start_thread(THREAD_UNIT_CALIBRATE);
  ASSERT_TRUE(test::screen_shows(5, 5, "Select unit"));
  tune_offset = 3700.0f;
  keys_in_state(7, {'+', '+', '-', '+'});
  EXPECT_EQ(tune_offset, 3500.0f);
  EXPECT_EQ(thread_request[THREAD_UNIT_CALIBRATE].load(), THRQ_RUN);
  EXPECT_EQ(thread_reply[THREAD_UNIT_CALIBRATE].load(), THRR_RUNNING);
  stop_thread(THREAD_UNIT_CALIBRATE);
  // Without thread 18 running the keys change nothing.
  keys_in_state(7, {'+'});
  EXPECT_EQ(tune_offset, 3500.0f);
}

// Thread 18 leaves by itself when a unit does not answer its preset word;
// a key typed then (the one that picked the unit, say) must not wait for
// it to run again: X still ends the run.
TEST_F(UserCommands, AnalogTuneKeysGoOnWhenThread18HasLeft) {
  const thread_body old = thread_entries[THREAD_UNIT_CALIBRATE];
  thread_entries[THREAD_UNIT_CALIBRATE] = [] { thread_leave(THREAD_UNIT_CALIBRATE); };
  start_thread(THREAD_UNIT_CALIBRATE);
  ASSERT_TRUE(wait_until([] { return thread_reply[THREAD_UNIT_CALIBRATE] == THRR_FINISHED; }));
  keys_in_state(7, {'B', '+'});  // X after them ends thread 11
  stop_thread(THREAD_UNIT_CALIBRATE);
  thread_entries[THREAD_UNIT_CALIBRATE] = old;
}

}  // namespace
}  // namespace ombrix
