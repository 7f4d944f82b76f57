// The thread protocol with real threads, the counting semaphores, and the
// shut-down of every numbered thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "frame/frame.h"
#include "input/input.h"
#include "tests/support/child.h"

namespace ombrix {
namespace {

using test::child_say;
using test::run_in_child;

// Waits up to 10 s for a condition (a loaded machine may start a thread late).
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 10000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

// A body in the style of a DSP thread: it waits on its wake semaphore and
// counts one piece of work per unit while it runs.
std::atomic<int> work_done{0};
template <int N>
void semaphore_body() {
  thread_reply[N] = THRR_RUNNING;
  for (;;) {
    thread_reply[N] = THRR_SEM_WAIT;
    sem_wait(thread_wake_sem[N]);
    if (!thread_keep_running(N)) break;
    ++work_done;
  }
  thread_leave(N);
}

// The user command thread of a run ends by itself on a key.
void ending_body() {
  thread_reply[THREAD_USER_COMMAND] = THRR_RUNNING;
  while (thread_keep_running(THREAD_USER_COMMAND) && current_key != 'X') {
    poll_key();
    sleep_us(1000);
  }
  thread_reply[THREAD_USER_COMMAND] = THRR_FINISHED;
}

// Thread 6 as the thread that controllers pause: the screen thread's own
// body waits on semaphore 3, which only the input threads of a run release
// often enough for a pause to be seen.
void screen_stand_in() { thread_protocol_only(THREAD_SCREEN); }
// Thread 5 likewise: the audio output's own body opens a sound card and
// starts paused until the narrowband chain resumes it.
void output_stand_in() { thread_protocol_only(THREAD_RX_OUTPUT); }
// Thread 12 as a thread that is started and stopped with nothing else of a
// run around it.
void free_stand_in() { thread_protocol_only(THREAD_TX_TEST); }
// Thread 10 likewise: the narrowband thread's own body pauses and resumes
// the screen thread as it starts, which a start of thread 6 at that moment
// would see.
void narrowband_stand_in() { thread_protocol_only(THREAD_NARROWBAND_DSP); }

class ThreadProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {thread_entries[THREAD_WIDEBAND_DSP], thread_entries[THREAD_USER_COMMAND]};
    saved_screen_ = thread_entries[THREAD_SCREEN];
    thread_entries[THREAD_SCREEN] = screen_stand_in;
    saved_output_ = thread_entries[THREAD_RX_OUTPUT];
    thread_entries[THREAD_RX_OUTPUT] = output_stand_in;
    saved_free_ = thread_entries[THREAD_TX_TEST];
    thread_entries[THREAD_TX_TEST] = free_stand_in;
    saved_narrowband_ = thread_entries[THREAD_NARROWBAND_DSP];
    thread_entries[THREAD_NARROWBAND_DSP] = narrowband_stand_in;
    thread_entries[THREAD_WIDEBAND_DSP] = semaphore_body<THREAD_WIDEBAND_DSP>;
    thread_entries[THREAD_USER_COMMAND] = ending_body;
    create_run_semaphores();
    if (semaphores[4].load() == nullptr) sem_create(SEM_KEY);
    flush_keys();
    current_key = 0;  // the 'X' that ended an earlier run's user commands
    work_done = 0;
  }
  void TearDown() override {
    close_run_semaphores();
    thread_entries[THREAD_WIDEBAND_DSP] = saved_.first;
    thread_entries[THREAD_USER_COMMAND] = saved_.second;
    thread_entries[THREAD_SCREEN] = saved_screen_;
    thread_entries[THREAD_RX_OUTPUT] = saved_output_;
    thread_entries[THREAD_TX_TEST] = saved_free_;
    thread_entries[THREAD_NARROWBAND_DSP] = saved_narrowband_;
  }
  std::pair<thread_body, thread_body> saved_;
  thread_body saved_screen_ = nullptr;
  thread_body saved_output_ = nullptr;
  thread_body saved_free_ = nullptr;
  thread_body saved_narrowband_ = nullptr;
};

TEST_F(ThreadProtocol, RunStartsAndStopsInTheFixedOrders) {
  const int start_order[] = {THREAD_FILE_INPUT, THREAD_RX_OUTPUT, THREAD_USER_COMMAND,
                             THREAD_NARROWBAND_DSP, THREAD_WIDEBAND_DSP, THREAD_SCREEN};
  for (int n : start_order) {
    start_thread(n);
    EXPECT_EQ(thread_request[n], THRQ_RUN) << "thread " << n;
  }
  for (int n : start_order)
    EXPECT_TRUE(eventually([n] {
      uint8_t r = thread_reply[n];
      return r == THRR_RUNNING || r == THRR_SEM_WAIT;
    })) << "thread " << n;
  EXPECT_EQ(numbered_threads_running, 1);

  // Input arrives like the input threads deliver it, a unit every few
  // milliseconds; the wideband body takes it while it runs.
  std::atomic<int> ticking{1};
  std::thread input([&] {
    while (ticking) {
      sem_post(SEM_INPUT);
      sleep_us(2000);
    }
  });
  EXPECT_TRUE(eventually([] { return work_done >= 3; }));

  // Pause and resume: a paused body takes no work, a resumed one does.
  pause_thread(THREAD_WIDEBAND_DSP);
  EXPECT_EQ(thread_reply[THREAD_WIDEBAND_DSP], THRR_PAUSED);
  int during_pause = work_done;
  sleep_us(30000);
  EXPECT_EQ(work_done, during_pause);
  resume_thread(THREAD_WIDEBAND_DSP);
  EXPECT_EQ(thread_request[THREAD_WIDEBAND_DSP], THRQ_RUN);
  EXPECT_TRUE(eventually([&] { return work_done > during_pause; }));
  ticking = 0;
  input.join();

  // The run ends when thread 11 ends by itself.
  push_key('X');
  join_thread(THREAD_USER_COMMAND);
  EXPECT_EQ(thread_reply[THREAD_USER_COMMAND], THRR_NONE);

  const int stop_order[] = {THREAD_RX_OUTPUT, THREAD_FILE_INPUT, THREAD_SCREEN,
                            THREAD_NARROWBAND_DSP, THREAD_WIDEBAND_DSP};
  for (int n : stop_order) {
    stop_thread(n);
    EXPECT_EQ(thread_request[n], THRQ_NONE) << n;
    EXPECT_EQ(thread_reply[n], THRR_NONE) << n;
  }
  // A controller that stopped everything leaves thread 11's request for the
  // shut-down to clear; a second run starts the same threads again.
  thread_request[THREAD_USER_COMMAND] = THRQ_NONE;
  start_thread(THREAD_WIDEBAND_DSP);
  stop_thread(THREAD_WIDEBAND_DSP);
  EXPECT_EQ(thread_reply[THREAD_WIDEBAND_DSP], THRR_NONE);
}

TEST_F(ThreadProtocol, OperationsOnThreadsNotRunningChangeNothing) {
  pause_thread(THREAD_TX_TEST);  // never started: returns at once
  EXPECT_EQ(thread_request[THREAD_TX_TEST], THRQ_NONE);
  stop_thread(THREAD_TX_TEST);
  EXPECT_EQ(thread_reply[THREAD_TX_TEST], THRR_NONE);
  join_thread(THREAD_TX_TEST);

  start_thread(THREAD_TX_TEST);
  ASSERT_TRUE(eventually([] { return thread_reply[THREAD_TX_TEST] == THRR_RUNNING; }));
  resume_thread(THREAD_TX_TEST);  // not paused: stays at run
  EXPECT_EQ(thread_request[THREAD_TX_TEST], THRQ_RUN);
  stop_thread(THREAD_TX_TEST);
  EXPECT_EQ(thread_reply[THREAD_TX_TEST], THRR_NONE);
}

TEST_F(ThreadProtocol, TwoControllersPausingTheScreenTakeTurns) {
  start_thread(THREAD_SCREEN);
  ASSERT_TRUE(eventually([] { return thread_reply[THREAD_SCREEN] == THRR_RUNNING; }));
  std::atomic<int> first_paused{0}, first_resumed{0}, second_saw_resumed{-1};
  std::thread a([&] {
    pause_screen_thread();
    first_paused = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    first_resumed = 1;
    resume_thread(THREAD_SCREEN);
  });
  std::thread b([&] {
    while (!first_paused) std::this_thread::yield();
    pause_screen_thread();
    second_saw_resumed = first_resumed.load();
    resume_thread(THREAD_SCREEN);
  });
  a.join();
  b.join();
  EXPECT_EQ(second_saw_resumed, 1);
  EXPECT_EQ(internal_error_code, 0);
  stop_thread(THREAD_SCREEN);
}

// A thread busy in a long step sees neither a pause nor a stop at once. A
// stop asked while another thread waits for the pause must end both: the
// pause must not keep waiting for a thread that left, nor overwrite the
// stop's request.
void busy_until_leave() {
  thread_reply[THREAD_WIDEBAND_DSP] = THRR_RUNNING;
  while (thread_request[THREAD_WIDEBAND_DSP] != THRQ_LEAVE) sleep_us(1000);
  thread_leave(THREAD_WIDEBAND_DSP);
}

TEST_F(ThreadProtocol, AStopDuringAPauseEndsBoth) {
  thread_entries[THREAD_WIDEBAND_DSP] = busy_until_leave;
  start_thread(THREAD_WIDEBAND_DSP);
  ASSERT_TRUE(eventually([] { return thread_reply[THREAD_WIDEBAND_DSP] == THRR_RUNNING; }));
  std::atomic<int> pause_returned{0};
  std::thread controller([&] {
    pause_thread(THREAD_WIDEBAND_DSP);
    pause_returned = 1;
  });
  ASSERT_TRUE(eventually([] { return thread_request[THREAD_WIDEBAND_DSP] == THRQ_PAUSE; }));
  std::thread stopper([] { stop_thread(THREAD_WIDEBAND_DSP); });
  // Both calls return: the pause as soon as the stop is asked for.
  EXPECT_TRUE(eventually([&] { return pause_returned.load() == 1; }));
  controller.join();
  stopper.join();
  EXPECT_EQ(thread_request[THREAD_WIDEBAND_DSP], THRQ_NONE);
  EXPECT_EQ(internal_error_code, 0);
}

// A body that sleeps between its work steps (a minute here) through
// thread_sleep_us answers a pause and then a stop within a slice of that
// sleep: the pause is seen, the body goes on sleeping after the resume, and
// the stop ends it.
std::atomic<int> sleeps_begun{0};
void long_sleeper_body() {
  const int n = THREAD_FILE_INPUT;
  thread_reply[n] = THRR_RUNNING;
  while (thread_keep_running(n)) {
    ++sleeps_begun;
    thread_sleep_us(n, 60000000);
  }
  thread_leave(n);
}

TEST_F(ThreadProtocol, ASleepBetweenWorkStepsAnswersAPauseAndAStopAtOnce) {
  const thread_body saved = thread_entries[THREAD_FILE_INPUT];
  thread_entries[THREAD_FILE_INPUT] = long_sleeper_body;
  sleeps_begun = 0;
  start_thread(THREAD_FILE_INPUT);
  ASSERT_TRUE(eventually([] { return sleeps_begun == 1; }));
  // Each call returns within the 2 s the checks wait, a small part of one
  // sleep.
  std::atomic<int> step{0};
  std::thread pauser([&] {
    pause_thread(THREAD_FILE_INPUT);
    step = 1;
  });
  EXPECT_TRUE(eventually([&] { return step.load() == 1; }));
  pauser.join();
  EXPECT_EQ(thread_reply[THREAD_FILE_INPUT], THRR_PAUSED);
  resume_thread(THREAD_FILE_INPUT);
  EXPECT_TRUE(eventually([] { return sleeps_begun == 2; }));
  std::thread stopper([&] {
    stop_thread(THREAD_FILE_INPUT);
    step = 2;
  });
  EXPECT_TRUE(eventually([&] { return step.load() == 2; }));
  stopper.join();
  EXPECT_EQ(thread_reply[THREAD_FILE_INPUT], THRR_NONE);
  thread_entries[THREAD_FILE_INPUT] = saved;
}

TEST(ThreadProtocolErrors, SecondPauseBeforeResumeIsInternalError1224) {
  auto r = run_in_child([] {
    thread_entries[THREAD_SCREEN] = screen_stand_in;
    start_thread(THREAD_SCREEN);
    while (thread_reply[THREAD_SCREEN] != THRR_RUNNING) sleep_us(1000);
    pause_thread(THREAD_SCREEN);
    pause_thread(THREAD_SCREEN);
    child_say(std::to_string(internal_error_code.load()));
    return 0;
  });
  EXPECT_EQ(r.output, "1224");
}

TEST(ThreadProtocolErrors, SkippedAudioOutputBodyStillEndsAsAStopExpects) {
  auto r = run_in_child([] {
    kill_all_flag = 1;
    start_thread(THREAD_RX_OUTPUT);
    while (thread_reply[THREAD_RX_OUTPUT] != THRR_FINISHED) sleep_us(1000);
    stop_thread(THREAD_RX_OUTPUT);
    child_say("stopped " + std::to_string(thread_reply[THREAD_RX_OUTPUT].load()));
    return 0;
  });
  EXPECT_EQ(r.output, "stopped 0");
}

// The Perseus input waits on its device's semaphore; a stop must reach it.
void device_semaphore_body() {
  const int n = THREAD_PERSEUS_INPUT;
  thread_reply[n] = THRR_RUNNING;
  while (thread_keep_running(n)) sndin_sem.load()->wait();
  thread_leave(n);
}

TEST(ThreadProtocolErrors, StopReachesAThreadWaitingOnItsDeviceSemaphore) {
  auto r = run_in_child([] {
    sndin_sem = new counting_sem();
    thread_entries[THREAD_PERSEUS_INPUT] = device_semaphore_body;
    start_thread(THREAD_PERSEUS_INPUT);
    while (thread_reply[THREAD_PERSEUS_INPUT] != THRR_RUNNING) sleep_us(1000);
    sleep_us(10000);
    stop_thread(THREAD_PERSEUS_INPUT);
    child_say("stopped");
    return 0;
  }, 5.0);
  EXPECT_EQ(r.output, "stopped");
}

TEST(StopAllThreads, WithNoThreadStartedEndsAtOnce) {
  auto r = run_in_child([] {
    numbered_threads_running = 1;
    stop_all_threads();
    child_say(std::to_string(numbered_threads_running.load()) + " " +
              std::to_string(kill_all_flag.load()));
    return 0;
  });
  EXPECT_EQ(r.output, "0 1");
}

TEST(StopAllThreads, StopsEveryRunningThread) {
  auto r = run_in_child([] {
    create_run_semaphores();
    thread_entries[THREAD_WIDEBAND_DSP] = semaphore_body<THREAD_WIDEBAND_DSP>;
    for (int n : {THREAD_FILE_INPUT, THREAD_RX_OUTPUT, THREAD_NARROWBAND_DSP,
                  THREAD_WIDEBAND_DSP, THREAD_SCREEN})
      start_thread(n);
    sleep_us(20000);
    stop_all_threads();
    std::string s;
    for (int n = 0; n < THREAD_MAX; ++n)
      s += std::to_string(thread_request[n].load()) + ",";
    child_say(s + " running=" + std::to_string(numbered_threads_running.load()));
    return 0;
  });
  EXPECT_EQ(r.output, "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, running=0");
}

std::atomic<int> refuse_forever{1};
void refusing_body() {
  thread_reply[THREAD_TX_TEST] = THRR_RUNNING;
  while (refuse_forever) sleep_us(1000);
}

TEST(StopAllThreads, ABodyThatRefusesToStopIsReportedInTheLog) {
  test::temp_dir dir;
  std::string log = dir.file("log.txt");
  auto r = run_in_child([log] {
    dump_file = std::fopen(log.c_str(), "w");
    thread_entries[THREAD_TX_TEST] = refusing_body;
    start_thread(THREAD_TX_TEST);
    start_thread(THREAD_SCREEN);
    while (thread_reply[THREAD_TX_TEST] != THRR_RUNNING) sleep_us(1000);
    std::thread(stop_all_threads).detach();  // parks for good after its report
    sleep_us(1500000);
    child_say(std::to_string(numbered_threads_running.load()));
    return 0;
  });
  EXPECT_EQ(r.output, "1");
  std::string text = test::read_file(log);
  EXPECT_NE(text.find("\n\nTHREAD(S) FAIL TO STOP"), std::string::npos) << text;
  EXPECT_NE(text.find("\nThr=12 status=2   cmd=-1"), std::string::npos) << text;
  EXPECT_NE(text.find("\nThr=6 status=12   cmd=0"), std::string::npos) << text;
  EXPECT_NE(text.find("\nThr=20 status=0   cmd=0"), std::string::npos) << text;
}

TEST(Semaphores, CountUpToTheCapAndWakeAcrossThreads) {
  counting_sem s;
  for (int i = 0; i < 1025; ++i) s.post();
  EXPECT_EQ(s.count(), 1024);  // the 1025th unit is lost
  int taken = 0;
  while (s.try_wait()) ++taken;
  EXPECT_EQ(taken, 1024);

  std::atomic<int> woke{0};
  std::thread waiter([&] {
    s.wait();
    woke = 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woke, 0);
  s.post();
  waiter.join();
  EXPECT_EQ(woke, 1);

  // A bounded wait gives up without a unit and takes one posted meanwhile.
  EXPECT_FALSE(s.wait_ms(10));
  std::thread poster([&] { s.post(); });
  EXPECT_TRUE(s.wait_ms(60000));
  poster.join();
  EXPECT_EQ(s.count(), 0);
}

TEST(Semaphores, NumberedLifetimes) {
  auto r = run_in_child([] {
    sem_create(SEM_KEY);
    sem_create(SEM_MOUSE);
    create_run_semaphores();
    for (int i = 0; i < 3; ++i) sem_post(SEM_AUDIO);
    std::string s = std::to_string(semaphores[2].load()->count());
    close_run_semaphores();
    s += semaphores[0].load() == nullptr && semaphores[3].load() == nullptr ? " closed" : " open";
    s += semaphores[4].load() != nullptr && semaphores[5].load() != nullptr ? " kept" : " lost";
    create_run_semaphores();
    create_run_semaphores();  // twice without a close in between
    s += " " + std::to_string(internal_error_code.load());
    child_say(s);
    return 0;
  });
  EXPECT_EQ(r.output, "3 closed kept 83456");
}

TEST(Semaphores, ClosingOneThatDoesNotExistIsInternalError672319) {
  auto r = run_in_child([] {
    sem_close(SEM_TRANSFORMS);
    child_say(std::to_string(internal_error_code.load()));
    return 0;
  });
  EXPECT_EQ(r.output, "672319");
}

}  // namespace
}  // namespace ombrix
