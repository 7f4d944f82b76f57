// The screen thread on a real thread and semaphore 3, its counters driven
// from the test thread: a job runs exactly when its counter moved, at most
// one heavy item per wake in the order of priority, the light items only
// when no heavy item waits, and the pause and stop protocol.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

std::mutex log_mutex;
std::vector<std::string> job_log;
std::atomic<int> bg_lines_waiting{0};
std::atomic<int> afc_frame_bumps{0};

void note(const char *what) {
  std::lock_guard<std::mutex> lock(log_mutex);
  job_log.emplace_back(what);
}
std::vector<std::string> take_log() {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::vector<std::string> v;
  v.swap(job_log);
  return v;
}
size_t log_size() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return job_log.size();
}

using test::wait_until;

// The thread waits on semaphore 3 with nothing left in it, and stays so
// for 30 ms.
void settle() {
  auto idle = [] {
    return thread_reply[THREAD_SCREEN] == THRR_SEM_WAIT && semaphores[3].load()->count() == 0;
  };
  for (;;) {
    ASSERT_TRUE(wait_until(idle));
    bool steady = true;
    for (int i = 0; i < 30 && steady; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      steady = idle();
    }
    if (steady) return;
  }
}

// One wake: the log of what the pass drew.
std::vector<std::string> wake(size_t expected) {
  sem_post(SEM_SCREEN);
  wait_until([&] { return log_size() >= expected; }, 2.0);
  settle();
  return take_log();
}

using names = std::vector<std::string>;

class ScreenThread : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    for (auto &c : screen_counts) c = 0;
    for (int &g : genparm) g = 0;
    run_mode = 1;
    wg_open = 0;
    waterfall = nullptr;
    waterfall_size = 0;
    waterfall_line = 0;
    waterfall_drawn = 0;
    fg.freq = 0.0;
    rx_freq_shown = -1.0;
    bg = {};
    da_state = -1;
    ad_level_monitor = 0;
    delay_display = 0;
    bg_lines_waiting = 0;
    afc_frame_bumps = 0;
    take_log();
    saved_routines_ = screen_routines;
    screen_routines = {};
    screen_routines.wg_waterfall_lines = [] {
      note("wf_lines");
      waterfall_drawn = waterfall_line;
    };
    screen_routines.wg_spur_marks = [] { note("spur_marks"); };
    screen_routines.bg_waterfall_reset = [] { note("bg_reset"); };
    screen_routines.bg_lines_pending = [] { return bg_lines_waiting.load() > 0; };
    screen_routines.bg_waterfall_lines = [] {
      note("bg_lines");
      bg_lines_waiting--;
    };
    screen_routines.wg_spectrum = [] { note("wg_spectrum"); };
    screen_routines.hires_spectrum = [] { note("hires_spectrum"); };
    screen_routines.bg_spectrum = [] { note("bg_spectrum"); };
    screen_routines.wg_freq_scale = [] { note("wg_freq_scale"); };
    screen_routines.hires_db_scale = [] { note("hires_db_scale"); };
    screen_routines.hires_freq_scale = [] { note("hires_freq_scale"); };
    screen_routines.cg_oscilloscope = [] { note("cg_oscilloscope"); };
    screen_routines.afc_frame = [] {
      note("afc_frame");
      // A producer raises the frame once more while it is drawn.
      if (afc_frame_bumps++ == 0) request_screen_job(JOB_AFC_FRAME);
    };
    screen_routines.afc_curve = [] { note("afc_curve"); };
    screen_routines.fg_draw = [] { note("fg_draw"); };
    screen_routines.tg_show_values = [] { note("tg_show_values"); };
    screen_routines.bg_scope = [] { note("bg_scope"); };
    create_run_semaphores();
    start_thread(THREAD_SCREEN);
    // The first pass runs at once: only the frequency readout differs.
    wait_until([] { return log_size() >= 1; }, 2.0);
    settle();
    EXPECT_EQ(take_log(), names{"fg_draw"});
  }
  void TearDown() override {
    stop_thread(THREAD_SCREEN);
    close_run_semaphores();
    screen_routines = saved_routines_;
    free(waterfall);
    waterfall = nullptr;
    waterfall_size = 0;
    for (int &g : genparm) g = 0;
  }
  // The entries the drawing code filled for the other tests.
  screen_routine_table saved_routines_{};
};

// Everything pending at once is worked off one heavy item per wake, in the
// order of priority; the light items wait until no heavy item is left, and
// a counter that did not move runs nothing.
TEST_F(ScreenThread, OneHeavyItemPerWakeInPriorityOrder) {
  genparm[MAX_NO_OF_SPURS] = 1;
  waterfall_line = 640;
  bg_lines_waiting = 1;
  request_screen_job(JOB_WG_SPECTRUM);
  request_screen_job(JOB_HIRES_SPECTRUM);
  request_screen_job(JOB_BG_SPECTRUM);
  request_screen_job(JOB_WG_FREQ_SCALE);
  request_screen_job(JOB_TG_VALUES);
  EXPECT_EQ(wake(2), (names{"wf_lines", "spur_marks"}));
  EXPECT_EQ(wake(1), names{"bg_lines"});
  EXPECT_EQ(wake(1), names{"wg_spectrum"});
  EXPECT_EQ(wake(1), names{"hires_spectrum"});
  EXPECT_EQ(wake(1), names{"bg_spectrum"});
  EXPECT_EQ(wake(2), (names{"wg_freq_scale", "tg_show_values"}));
  EXPECT_EQ(wake(0), names{});
  // Without spur cancelling no spur marks follow a line.
  genparm[MAX_NO_OF_SPURS] = 0;
  waterfall_line = 1280;
  EXPECT_EQ(wake(1), names{"wf_lines"});
  EXPECT_EQ(wake(0), names{});
}

// Counters that moved several times run their job once; job 7 works off a
// backlog one block per wake; a baseband remake resets its waterfall
// before its lines are looked at.
TEST_F(ScreenThread, JobsRunExactlyWhenTheirCounterMoved) {
  screen_counts[JOB_FG_DRAW] += 3;
  EXPECT_EQ(wake(1), names{"fg_draw"});
  EXPECT_EQ(wake(0), names{});
  screen_counts[JOB_CG_OSCILLOSCOPE] += 2;
  EXPECT_EQ(wake(1), names{"cg_oscilloscope"});
  EXPECT_EQ(wake(1), names{"cg_oscilloscope"});
  EXPECT_EQ(wake(0), names{});
  request_screen_job(JOB_BG_WATERFALL_RESET);
  bg_lines_waiting = 1;
  EXPECT_EQ(wake(2), (names{"bg_reset", "bg_lines"}));
  EXPECT_EQ(wake(0), names{});
  // A new frequency in the frequency control redraws it once.
  fg.freq = 14.07;
  EXPECT_EQ(wake(1), names{"fg_draw"});
  EXPECT_EQ(wake(0), names{});
}

// A scale is drawn before the curve that lies on it: the high-resolution
// spectrum waits for its dB scale, the AFC curve for its frame; without
// the second FFT the high-resolution scales are only copied.
TEST_F(ScreenThread, CurvesWaitForTheirScale) {
  request_screen_job(JOB_HIRES_FREQ_SCALE);
  request_screen_job(JOB_HIRES_DB_SCALE);
  EXPECT_EQ(wake(0), names{});
  genparm[SECOND_FFT_ENABLE] = 1;
  request_screen_job(JOB_HIRES_SPECTRUM);
  request_screen_job(JOB_HIRES_DB_SCALE);
  EXPECT_EQ(wake(1), names{"hires_db_scale"});
  EXPECT_EQ(wake(1), names{"hires_spectrum"});
  // The frame is raised again while it is drawn: the curve is skipped
  // (its copy taken) until the frame is current.
  request_screen_job(JOB_AFC_FRAME);
  request_screen_job(JOB_AFC_CURVE);
  EXPECT_EQ(wake(1), names{"afc_frame"});
  EXPECT_EQ(wake(1), names{"afc_frame"});
  EXPECT_EQ(wake(0), names{});
}

// A remade wide graph restarts its waterfall from an empty picture: no old
// line is drawn. The ring is the maker's, which makes it empty; the screen
// thread leaves it alone (the wideband thread may be writing a line).
TEST_F(ScreenThread, RemadeWideGraphStartsAnEmptyWaterfall) {
  waterfall_size = 64;
  waterfall = static_cast<int16_t *>(malloc(2 * waterfall_size));
  for (int i = 0; i < waterfall_size; i++) waterfall[i] = WATERFALL_NO_DATA;
  waterfall[5] = 1234;  // a line the wideband thread has just begun
  wf_start_row = 77;
  wf_next_y = 10;
  wg.yborder = 150;
  waterfall_drawn = 32;  // lines of the old picture
  waterfall_line = 0;    // the remake starts the producer at 0
  request_screen_job(JOB_WG_REMADE);
  EXPECT_EQ(wake(0), names{});
  EXPECT_EQ(waterfall_drawn, 0);
  EXPECT_EQ(wf_next_y, 77);
  EXPECT_EQ(wf_yborder_copy, 150);
  EXPECT_EQ(waterfall[5], 1234);
}

// While paused the thread draws nothing; it goes on after the resume; the
// oscilloscope is drawn only while the audio output runs and "Oscill ON"
// is set.
TEST_F(ScreenThread, PauseHoldsTheDrawing) {
  {
    // In a run the input threads release semaphore 3 every 0.1 s, which
    // lets a waiting screen thread see the request.
    std::atomic<bool> pausing{true};
    std::thread input([&] {
      while (pausing) {
        sem_post(SEM_SCREEN);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    pause_thread(THREAD_SCREEN);
    pausing = false;
    input.join();
  }
  EXPECT_EQ(thread_reply[THREAD_SCREEN], THRR_PAUSED);
  request_screen_job(JOB_TG_VALUES);
  sem_post(SEM_SCREEN);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(log_size(), 0u);
  resume_thread(THREAD_SCREEN);
  wait_until([] { return log_size() >= 1; }, 2.0);
  settle();
  EXPECT_EQ(take_log(), names{"tg_show_values"});
  bg.oscill_on = 1;
  EXPECT_EQ(wake(0), names{});
  da_state = 0;
  EXPECT_EQ(wake(1), names{"bg_scope"});
  bg.oscill_on = 0;
  EXPECT_EQ(wake(0), names{});
}

TEST(ScreenCpuLoad, ShareOfAllProcessors) {
  EXPECT_DOUBLE_EQ(screen_cpu_load(1.0, 4.0), 25.0);
  EXPECT_DOUBLE_EQ(screen_cpu_load(0.0, 2.0), 0.0);
  EXPECT_LT(screen_cpu_load(1.0, 0.0), 0.0);
  EXPECT_LT(screen_cpu_load(1.0, -1.0), 0.0);
}

}  // namespace
}  // namespace ombrix
