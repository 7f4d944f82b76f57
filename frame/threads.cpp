// Numbered threads: the table of entry points, the request and reply bytes,
// and the controller side of the thread protocol.
#include <pthread.h>
#include <sched.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "frame/frame.h"

namespace ombrix {

std::atomic<uint8_t> thread_request[THREAD_MAX];
std::atomic<uint8_t> thread_reply[THREAD_MAX];
std::atomic<int> numbered_threads_running{0};

// Handles live in a table that is never destroyed, so a thread still running
// when the process ends is not a fault of the C++ runtime.
static std::thread *const numbered_thread_handles = new std::thread[THREAD_MAX];
// The driver thread starts, stops and joins the threads of a run while the
// shutdown thread may stop them all: the handles change under this lock.
static std::mutex handles_lock;

// Joins thread n's handle once its body has returned or is about to.
static void join_handle(int n) {
  std::lock_guard<std::mutex> g(handles_lock);
  std::thread &h = numbered_thread_handles[n];
  if (h.joinable()) h.join();
}

// Filled at start-up by the layer that knows every body; a thread whose
// body is missing only follows the protocol.
thread_body thread_entries[THREAD_MAX] = {};
thread_routine thread_device_wake[THREAD_MAX] = {};
thread_routine thread_stop_stalled[THREAD_MAX] = {};
thread_routine stop_all_hook = nullptr;
std::atomic<int> fft1_from_network{0};

// The semaphore released to wake each thread for a pause or a stop. Threads
// 0 and 20 wait on their input devices' own semaphores; stop_thread wakes
// them through those (see wake_thread).
const int thread_wake_sem[THREAD_MAX] = {
    -1,          -1,        -1,             -1,             -1,        SEM_AUDIO,      SEM_SCREEN,
    -1,          SEM_MICROPHONE, SEM_INPUT, SEM_TRANSFORMS, SEM_KEY,   SEM_TRANSFORMS, SEM_TRANSFORMS,
    SEM_INPUT,   SEM_TRANSFORMS, SEM_INPUT, SEM_TRANSFORMS, SEM_INPUT, -1,             -1};

// Threads the entry wrapper raises to the highest priority; thread 0 raises
// itself once its input is open.
const bool thread_highest_priority[THREAD_MAX] = {false, true,  true,  false, true,  true,  false,
                                                  false, false, false, false, false, false, false,
                                                  false, false, false, false, false, false, true};

void set_thread_highest_priority() {
  // Best effort: a refusal (no privilege) leaves the priority as it is.
  int policy = 0;
  sched_param sp{};
  pthread_t self = pthread_self();
  if (pthread_getschedparam(self, &policy, &sp) != 0) return;
  if (policy == SCHED_OTHER) {
    sched_param rt{};
    rt.sched_priority = sched_get_priority_min(SCHED_RR);
    (void)pthread_setschedparam(self, SCHED_RR, &rt);
  }
}

// Releases the semaphore that wakes thread n, when it has one.
static void wake_thread(int n) {
  if (thread_wake_sem[n] >= 0) {
    sem_post(thread_wake_sem[n]);
  } else if (thread_device_wake[n] != nullptr) {
    // The Perseus and sound-card inputs wait on their devices' own
    // semaphores; a unit with no filled buffer behind it makes them look at
    // their request, so a card that stopped delivering cannot hold a stop.
    thread_device_wake[n]();
  }
}

static void thread_entry(int n) {
  if (thread_highest_priority[n]) set_thread_highest_priority();
  if (n == THREAD_RX_OUTPUT && kill_all_flag) {
    // The body is skipped, but the thread still ends the way a stop expects.
    thread_reply[n] = THRR_FINISHED;
    while (thread_request[n] != THRQ_NONE) sleep_us(1000);
    return;
  }
  if (thread_entries[n] != nullptr)
    thread_entries[n]();
  else
    thread_protocol_only(n);
}

static void release_screen_pause();
static bool valid_thread(int n) { return n >= 0 && n < THREAD_MAX; }

void start_thread(int n) {
  if (!valid_thread(n)) { omberr(9871201); return; }
  thread_reply[n] = THRR_CREATED;
  thread_request[n] = THRQ_RUN;
  numbered_threads_running = 1;
  std::lock_guard<std::mutex> g(handles_lock);
  std::thread &h = numbered_thread_handles[n];
  if (h.joinable()) h.join();  // an earlier run's thread that ended by itself
  try {
    h = std::thread(thread_entry, n);
  } catch (const std::system_error &) {
    omberr(9871201);
  }
}

void announce_thread(int n) {
  if (!valid_thread(n)) return;
  thread_reply[n] = THRR_CREATED;
  thread_request[n] = THRQ_RUN;
}

void withdraw_thread(int n) {
  if (!valid_thread(n)) return;
  thread_request[n] = THRQ_NONE;
  thread_reply[n] = THRR_NONE;
}

void pause_thread(int n) {
  if (!valid_thread(n)) return;
  yield_cpu();
  if (thread_request[n] == THRQ_NONE || thread_reply[n] == THRR_FINISHED || kill_all_flag) return;
  // The request moves to pause only from what it was when looked at, so a
  // stop that asks the thread to leave meanwhile is never overwritten.
  uint8_t seen = thread_request[n];
  if (seen == THRQ_PAUSE) {
    omberr(1224);
    return;
  }
  if (seen == THRQ_LEAVE || !thread_request[n].compare_exchange_strong(seen, THRQ_PAUSE)) return;
  auto stopping = [n] {
    const uint8_t r = thread_request[n];
    return r == THRQ_LEAVE || r == THRQ_NONE || thread_reply[n] == THRR_FINISHED;
  };
  for (int pass = 0; pass < 5; ++pass) {
    if (n == THREAD_SCREEN && fft1_from_network != 0 &&
        thread_reply[THREAD_SCREEN] == THRR_SEM_WAIT)
      sem_post(SEM_SCREEN);
    yield_cpu();
    if (thread_reply[n] == THRR_PAUSED) return;
  }
  if (n == THREAD_RX_OUTPUT) sem_post(SEM_AUDIO);
  while (thread_reply[n] != THRR_PAUSED && !kill_all_flag && !stopping()) sleep_us(5000);
}

void resume_thread(int n) {
  if (!valid_thread(n)) return;
  yield_cpu();
  uint8_t expected = THRQ_PAUSE;
  if (!kill_all_flag) thread_request[n].compare_exchange_strong(expected, THRQ_RUN);
  if (n == THREAD_SCREEN) release_screen_pause();
}

// Two controllers that pause the screen thread at once take turns: the
// second waits until the first has resumed it.
static std::atomic<int> screen_pause_taken{0};

static void release_screen_pause() { screen_pause_taken = 0; }

void pause_screen_thread() {
  int expected = 0;
  while (!screen_pause_taken.compare_exchange_weak(expected, 1)) {
    expected = 0;
    if (kill_all_flag) return;
    sleep_us(1000);
  }
  pause_thread(THREAD_SCREEN);
  screen_paused_hook();
}

bool wait_for_screen_thread(int self) {
  while (thread_request[THREAD_SCREEN] != THRQ_NONE) {
    const uint8_t r = thread_reply[THREAD_SCREEN];
    if (r == THRR_RUNNING || r == THRR_PAUSED || r == THRR_SEM_WAIT) return true;
    if (thread_request[self] == THRQ_LEAVE || kill_all_flag) return false;
    sleep_us(10000);
  }
  return true;
}

void stop_thread(int n) {
  if (!valid_thread(n)) return;
  if (thread_request[n] == THRQ_NONE) return;
  thread_request[n] = THRQ_LEAVE;
  wake_thread(n);
  yield_cpu();
  int pass = 0;
  while (thread_reply[n] != THRR_FINISHED) {
    wake_thread(n);
    sleep_us(3000);
    ++pass;
    if (pass == 10 && thread_stop_stalled[n] != nullptr) thread_stop_stalled[n]();
  }
  thread_request[n] = THRQ_NONE;
  join_handle(n);
  thread_reply[n] = THRR_NONE;
}

void join_thread(int n) {
  if (!valid_thread(n)) return;
  if (thread_request[n] == THRQ_NONE) return;
  join_handle(n);
  thread_reply[n] = THRR_NONE;
}

void stop_all_threads() {
  kill_all_flag = 1;
  sleep_us(10000);
  if (stop_all_hook != nullptr) stop_all_hook();
  bool any = false;
  for (int n = 0; n < THREAD_MAX; ++n) {
    if (thread_request[n] != THRQ_NONE) {
      thread_request[n] = THRQ_LEAVE;
      wake_thread(n);
      any = true;
    }
  }
  if (any) {
    bool live = true;
    for (int pass = 0; pass < 30 && live; ++pass) {
      sleep_us(20000);
      live = false;
      for (int n = 0; n < THREAD_MAX; ++n) {
        uint8_t reply = thread_reply[n];
        if (reply == THRR_FINISHED || reply == THRR_NONE) {
          thread_request[n] = THRQ_NONE;
        } else if (thread_request[n] != THRQ_NONE) {
          live = true;
          wake_thread(n);
          thread_request[n] = THRQ_LEAVE;
        }
      }
    }
    if (live) {
      if (dump_file != nullptr) {
        std::fprintf(dump_file, "\n\nTHREAD(S) FAIL TO STOP");
        for (int n = 0; n < THREAD_MAX; ++n)
          std::fprintf(dump_file, "\nThr=%d status=%d   cmd=%d", n,
                       static_cast<int>(static_cast<int8_t>(thread_reply[n].load())),
                       static_cast<int>(static_cast<int8_t>(thread_request[n].load())));
        std::fprintf(dump_file, "\n");
        std::fflush(dump_file);
      }
      show_internal_error(2);
      refresh_screen();
      // The shutdown thread goes no further; the user ends the process.
      for (;;) sleep_us(1000000);
    }
  }
  // Every body has finished and sees its request cleared: the handles are
  // joined, so that no thread outlives the shutdown.
  for (int n = 0; n < THREAD_MAX; ++n) join_handle(n);
  numbered_threads_running = 0;
}

// Body side of the protocol.
bool thread_keep_running(int n) {
  for (;;) {
    if (kill_all_flag) return false;
    uint8_t rq = thread_request[n];
    if (rq == THRQ_RUN) {
      if (thread_reply[n] != THRR_RUNNING) thread_reply[n] = THRR_RUNNING;
      return true;
    }
    if (rq == THRQ_PAUSE) {
      thread_reply[n] = THRR_PAUSED;
      while (thread_request[n] == THRQ_PAUSE && !kill_all_flag) sleep_us(1000);
      continue;
    }
    return false;
  }
}

void thread_leave(int n) {
  thread_reply[n] = THRR_FINISHED;
  while (thread_request[n] != THRQ_NONE) sleep_us(1000);
}

void thread_protocol_only(int n) {
  thread_reply[n] = THRR_RUNNING;
  while (thread_keep_running(n)) sleep_us(2000);
  thread_leave(n);
}

bool thread_sleep_us(int n, int microseconds) {
  const double end = now_seconds() + microseconds * 1e-6;
  for (;;) {
    if (thread_request[n] != THRQ_RUN || kill_all_flag) return false;
    const double left = end - now_seconds();
    if (left <= 0.0) return true;
    const int us =
        left * 1e6 < THREAD_SLEEP_SLICE_US ? static_cast<int>(left * 1e6) : THREAD_SLEEP_SLICE_US;
    if (us < 1000) {
      // Below the sleep's resolution: the rest of the time is given up once.
      sleep_us(us);
      return thread_request[n] == THRQ_RUN && !kill_all_flag;
    }
    sleep_us(us);
  }
}

}  // namespace ombrix
