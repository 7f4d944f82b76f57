// Scripted sessions with the driver thread on the real frame.
#include "tests/support/session.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "app/app.h"
#include "modes/modes.h"
#include "tx/tx.h"
#include "tests/support/child.h"
#include "tests/support/support.h"

namespace ombrix::test {

namespace {

// Guards the start and stop lists, the start counts and semaphore6_seen, which the recording
// bodies write on their own threads while the script reads them. It is not recursive, so no holder
// may call a function that takes it.
std::mutex log_mutex;
std::vector<std::pair<long, int>> started;  // (thread id, thread number)
std::vector<int> stopped;
int starts_since_take[THREAD_MAX] = {};
int semaphore6_seen = -1;
// The bodies read this without the lock, so record_threads must set it before the threads start.
session_options options_in_use;
std::atomic<int> status_ending_used{0};
std::atomic<double> delivery_end{0.0};

long current_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

constexpr bool is_input_thread(int n) {
  return n == THREAD_SOUNDCARD_INPUT || n == THREAD_FILE_INPUT || n == THREAD_SDR14_INPUT ||
         n == THREAD_PERSEUS_INPUT;
}

// An input thread delivers blocks as long as the options say.
void deliver_input(double since) {
  const int ms = options_in_use.deliver_blocks_ms;
  // A delivery_end other than 0 also serves as the mark that delivery is over. With 100 ms, calls
  // before that count a block, the first one at or after it stores the time, and later ones return
  // here.
  if (ms == 0 || delivery_end != 0.0) return;
  const double now = now_seconds();
  if (ms < 0 || (now - since) * 1000.0 < ms)
    ++input_block_count;
  else
    delivery_end = now;
}

// One body is made for each thread number, since an entry takes no argument that could tell it
// which thread it is.
template <int N>
void recording_body() {
  {
    // The start is noted before the reply says running, so a thread seen running is already in the
    // record. The block gives the lock back before the body goes on, as note_stop takes it again.
    std::lock_guard<std::mutex> lock(log_mutex);
    started.emplace_back(current_thread_id(), N);
    ++starts_since_take[N];
    if (N == THREAD_TX_INPUT) semaphore6_seen = semaphores[6].load() != nullptr ? 1 : 0;
  }
  if (N == THREAD_USER_COMMAND) {
    const int status = options_in_use.end_run_with_status;
    // The exchange lets just the first user command thread through; in later runs it finds 1 and
    // the real thread reads keys.
    if (status != 0 && status_ending_used.exchange(1) == 0) {
      // Set before the reply, so that the status is in place when the thread is seen as finished.
      run_status = status;
      thread_reply[N] = THRR_FINISHED;
      return;
    }
    user_command_thread();
    return;
  }
  auto note_stop = [] {
    std::lock_guard<std::mutex> lock(log_mutex);
    stopped.push_back(N);
  };
  if (N == THREAD_TX_INPUT && options_in_use.real_tx_input) {
    tx_input_thread();
    note_stop();
    return;
  }
  thread_reply[N] = THRR_RUNNING;
  const double since = now_seconds();
  while (thread_keep_running(N)) {
    if (is_input_thread(N)) deliver_input(since);
    sleep_us(2000);
  }
  // Noted before thread_leave, so that whoever waits for this thread to be gone finds its stop in
  // the record.
  note_stop();
  thread_leave(N);
}

template <int... N>
void install_recording_bodies(std::integer_sequence<int, N...>) {
  ((thread_entries[N] = recording_body<N>), ...);
}

// A valid mode file for every mode: its defaults for the session's input,
// without the second FFT.
void write_mode_files() {
  for (int m = 0; m < MODE_COUNT; m++) {
    run_mode = m;
    std::memcpy(genparm, genparm_defaults[m], sizeof genparm_defaults[m]);
    // The session's own values must follow the copy, which would overwrite them with the defaults.
    genparm[SECOND_FFT_ENABLE] = 0;
    genparm[MODE_AD_SPEED] = ui.rx_ad_speed;
    genparm[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
    write_mode_parameters();
  }
  // The loop used run_mode and genparm as its working space; the mode goes back to 0, while
  // genparm keeps the last mode's values.
  run_mode = 0;
  genparm_path = nullptr;
}

std::string join_numbers(const std::vector<int> &v) {
  std::string s;
  for (int n : v) s += " " + std::to_string(n);
  return s;
}

}  // namespace

ui_record session::default_ui() { return test::default_ui(); }

void session::key(int code) { push_key(code); }

void session::keys(const std::string &codes) {
  for (char c : codes) push_key(static_cast<unsigned char>(c));
}

std::string session::row(int r) const { return screen_row_text(r); }

bool session::wait_row(int r, const std::string &text, double seconds) {
  // One look every 2 ms makes 500 a second, 2500 for the default 5 seconds. The time the reads
  // take is not counted, so the real wait is somewhat longer.
  for (int i = 0; i < seconds * 500; i++) {
    if (screen_row_text(r).find(text) != std::string::npos) return true;
    sleep_us(2000);
  }
  return false;
}

int session::wait_text(const std::string &text, double seconds) {
  for (int i = 0; i < seconds * 200; i++) {
    for (int r = 0; r <= screen_last_line; r++)
      if (screen_row_text(r).find(text) != std::string::npos) return r;
    sleep_us(5000);
  }
  return -1;
}

void record_threads(const session_options &options) {
  std::lock_guard<std::mutex> lock(log_mutex);
  install_recording_bodies(std::make_integer_sequence<int, THREAD_MAX>{});
  options_in_use = options;
  status_ending_used = 0;
  delivery_end = 0.0;
  semaphore6_seen = -1;
  started.clear();
  stopped.clear();
  for (int &n : starts_since_take) n = 0;
}

bool wait_started(int n, int count, double seconds) {
  for (int i = 0; i < seconds * 500; i++) {
    {
      std::lock_guard<std::mutex> lock(log_mutex);
      if (starts_since_take[n] >= count) return true;
    }
    sleep_us(2000);
  }
  return false;
}

std::string take_thread_orders() {
  std::lock_guard<std::mutex> lock(log_mutex);
  // Threads may note themselves in another order than they were created in. Sorting by thread id
  // puts (1205, 5), (1203, 0) back as 0, 5.
  std::sort(started.begin(), started.end());
  std::vector<int> starts;
  for (const auto &s : started) starts.push_back(s.second);
  std::string orders = "start" + join_numbers(starts) + " | stop" + join_numbers(stopped);
  // Emptied under the same lock as the reading, so that a start or stop falls into exactly one
  // take.
  started.clear();
  stopped.clear();
  for (int &n : starts_since_take) n = 0;
  return orders;
}

int semaphore6_at_tx_start() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return semaphore6_seen;
}

double delivery_stopped_at() { return delivery_end; }

bool session::wait_still_screen(const std::string &text, double seconds) {
  std::vector<std::string> before;
  for (int i = 0; i < seconds * 50; i++) {
    std::vector<std::string> now = screen_lines();
    const bool has_text = std::any_of(now.begin(), now.end(), [&text](const std::string &l) {
      return l.find(text) != std::string::npos;
    });
    // The first round cannot succeed, since there is no earlier screen to compare with; it takes
    // two equal screens in a row.
    if (has_text && now == before) return true;
    before = std::move(now);
    sleep_us(20000);
  }
  return false;
}

bool session::leave_editor_until_run(int starts) {
  for (int i = 0; i < 50; i++) {
    // The wait comes before each key, so no further Enter is typed once the start has been seen.
    // Fifty tries of 0.1 s give up after about 5 seconds.
    if (wait_started(THREAD_USER_COMMAND, starts, 0.1)) return true;
    push_key('\n');
  }
  return false;
}

void session::say(const std::string &text) { child_say(text + "\n"); }

std::string run_session(const std::function<void(session &)> &script, const ui_record &start_ui,
                        const session_options &options) {
  temp_dir dir;
  const std::string path = dir.path;
  child_outcome out = run_in_child(
      [&script, &start_ui, &options, path] {
        if (chdir(path.c_str()) != 0) return 99;
        test_frame(800, 600, 1);
        screen_kind = 2;  // a window of its own, as start-up sets it
        // A fresh process: no semaphore, no thread, no report yet.
        for (auto &s : semaphores) s = nullptr;
        sem_create(SEM_KEY);
        kill_all_flag = 0;
        internal_error_code = 0;
        for (int n = 0; n < THREAD_MAX; n++) {
          thread_request[n] = 0;
          thread_reply[n] = 0;
        }
        record_threads(options);
        ui = start_ui;
        ui_not_saved = 0;
        // Needs the ui set above for the sampling speed, and must be done before the driver thread
        // starts, because it works in the global run_mode and genparm.
        write_mode_files();
        // A std::thread cannot be joined with a time limit, so this flag tells when joining will
        // not block.
        std::atomic<bool> driver_done{false};
        std::thread driver([&driver_done] {
          main_menu();
          driver_done = true;
        });
        session s;
        // The script runs even without the menu; the line in the report shows why its own waits
        // then fail.
        if (!s.wait_still_screen("ESC=Quit program")) s.say("no main menu");
        script(s);
        // The end of the program: the shutdown thread's stop, then the key
        // code 0 that wakes a reader.
        stop_all_threads();
        push_key(0);
        // Up to 10 seconds in steps of 2 ms for main_menu to return.
        for (int i = 0; i < 5000 && !driver_done; i++) sleep_us(2000);
        if (driver_done) {
          driver.join();
          s.say("driver ended");
        } else {
          // Destroying a thread that is neither joined nor detached would terminate the process
          // instead of letting it return normally.
          driver.detach();
        }
        return 0;
      },
      60.0);
  return out.output;
}

}  // namespace ombrix::test
