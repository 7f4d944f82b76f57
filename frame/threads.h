// The numbered threads and the controller's and the body's side of their
// protocol, the seven counting semaphores, the internal-error report, time
// and sleep, and what start-up found of the process.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- start-up
extern int screen_kind;               // 2: a window of our own
extern int port_driver_loaded;        // the parallel-port library is loaded
extern int cpu_count;                 // processors available to the process

// ---------------------------------------------------------------- threads
inline constexpr int THREAD_MAX = 21;
enum thread_no : int {
  THREAD_SOUNDCARD_INPUT = 0, THREAD_NET_RAW_INPUT = 1, THREAD_NET_FFT1_INPUT = 2,
  THREAD_FILE_INPUT = 3, THREAD_SDR14_INPUT = 4, THREAD_RX_OUTPUT = 5,
  THREAD_SCREEN = 6, THREAD_TX_INPUT = 7, THREAD_TX_PROCESS = 8,
  THREAD_WIDEBAND_DSP = 9, THREAD_NARROWBAND_DSP = 10, THREAD_USER_COMMAND = 11,
  THREAD_TX_TEST = 12, THREAD_TX_SCOPE = 13, THREAD_AD_INPUT_TEST = 14,
  THREAD_IQ_BALANCE = 15, THREAD_PULSE_LEVEL = 16, THREAD_FILTER_PULSE = 17,
  THREAD_UNIT_CALIBRATE = 18, THREAD_NET_SERVER = 19, THREAD_PERSEUS_INPUT = 20
};
// Request codes (controller -> thread) and reply codes (thread -> controller).
enum : uint8_t {
  THRQ_NONE = 0, THRQ_RUN = 2, THRQ_PAUSE = 4, THRQ_RESTART = 5, THRQ_HOLD = 11,
  THRQ_LEAVE = 255
};
enum : uint8_t {
  THRR_NONE = 0, THRR_CREATED = 1, THRR_RUNNING = 2, THRR_PAUSED = 4,
  THRR_SEM_WAIT = 7, THRR_HELD = 11, THRR_FINISHED = 12
};
extern std::atomic<uint8_t> thread_request[THREAD_MAX];
extern std::atomic<uint8_t> thread_reply[THREAD_MAX];
extern std::atomic<int> numbered_threads_running;
using thread_body = void (*)();
using thread_routine = void (*)();
// The body of each numbered thread, filled at start-up by the top layer (a
// missing body only follows the protocol).
extern thread_body thread_entries[THREAD_MAX];
// What the protocol asks of a thread's owner, registered at start-up: the
// routine that wakes a thread waiting on its device's own semaphore
// (threads 0 and 20); the routine a stop calls when the thread has not
// finished after 30 ms (thread 4 closes its USB receiver); and the routine
// stop_all_threads calls before it asks the threads to leave (the network
// closes its sockets, which ends every blocking socket call).
extern thread_routine thread_device_wake[THREAD_MAX];
extern thread_routine thread_stop_stalled[THREAD_MAX];
extern thread_routine stop_all_hook;
// 1 while the run's fft1 transforms come from the network (the run driver
// sets it at the run's start, clears it at the end; the mouse dispatch and
// the screen pause read it): no input thread then wakes the screen thread
// every 0.1 s, and presses on the wide and high-resolution graphs go to
// the narrowband thread.
extern std::atomic<int> fft1_from_network;
extern const int thread_wake_sem[THREAD_MAX];
extern const bool thread_highest_priority[THREAD_MAX];

// A value of an array that one thread keeps updating while another reads it
// (a spectrum average being drawn, a waterfall line being redrawn): stored
// and loaded whole, in no order with anything else.
template <class T>
inline void shared_store(T &v, T x) {
  std::atomic_ref<T>(v).store(x, std::memory_order_relaxed);
}
template <class T>
inline T shared_load(const T &v) {
  return std::atomic_ref<T>(const_cast<T &>(v)).load(std::memory_order_relaxed);
}

void start_thread(int n);
// Marks thread n as part of the run before it starts (request run, reply
// created), so that a thread started before it that waits for it sees it
// coming; withdraw_thread takes the mark back from a thread that was never
// started.
void announce_thread(int n);
void withdraw_thread(int n);
void pause_thread(int n);
void resume_thread(int n);
void pause_screen_thread();
void stop_thread(int n);
// Waits in 10 ms steps until the screen thread, when it is part of the run,
// reports that it runs (2, 4 or 7). False when thread self is asked to leave
// (or the kill flag is set) meanwhile.
bool wait_for_screen_thread(int self);
void join_thread(int n);
void stop_all_threads();
// Body side of the protocol for a thread whose work is a loop: call at the
// top of each pass. Returns true while the thread should work; handles a
// pause (reply 4 until the request changes) in place. Returns false when the
// thread must leave; the caller then calls thread_leave(n).
bool thread_keep_running(int n);
// Reply 12, wait in 1 ms steps until the request is 0 (or the kill flag).
void thread_leave(int n);
// A body that only follows the protocol: runs until asked to leave (a
// numbered thread with no body registered, and the network's threads in a
// role the run does not take).
void thread_protocol_only(int n);
// A body's sleep between its work steps: up to `microseconds`, in slices of
// at most THREAD_SLEEP_SLICE_US, ending early as soon as thread n is asked
// for anything but to run (or the kill flag is set), so that a pause or a
// stop is seen within one slice. True when it slept the whole time.
inline constexpr int THREAD_SLEEP_SLICE_US = 10000;
bool thread_sleep_us(int n, int microseconds);
// Best effort: raise the calling thread to the highest priority.
void set_thread_highest_priority();

// Unnumbered threads.
void mouse_thread_entry();
void shutdown_thread();

// ---------------------------------------------------------------- semaphores
// A counting semaphore: initial count 0, units beyond the maximum are lost;
// wait has no time-out, wait_ms gives up after its milliseconds.
class counting_sem {
 public:
  explicit counting_sem(int max_count = 1024);
  ~counting_sem();
  counting_sem(const counting_sem &) = delete;
  counting_sem &operator=(const counting_sem &) = delete;
  void post();       // one unit; lost when the count is at its maximum
  void wait();       // take one unit, waiting as long as needed
  bool wait_ms(int milliseconds);  // take one unit, waiting at most that long
  bool try_wait();   // take one unit when there is one
  int count() const; // the units held now
 private:
  struct impl;
  impl *p_;
};
inline constexpr int SEM_MAX_COUNT = 1024;
// The seven numbered semaphores by what one unit of each means. 0 to 3
// live for one run, 4 and 5 from start-up to exit, 6 while the TX input
// runs.
enum sem_no : int {
  SEM_INPUT = 0,        // new input in timf1 or an fft1 transform from the network (wideband thread)
  SEM_TRANSFORMS = 1,   // new fft1 or fft2 transforms, or a 0.1 s tick (narrowband thread)
  SEM_AUDIO = 2,        // an audio buffer is ready (audio output thread)
  SEM_SCREEN = 3,       // the screen has work (screen thread)
  SEM_KEY = 4,          // a key is waiting in the key ring
  SEM_MOUSE = 5,        // a mouse event (mouse thread)
  SEM_MICROPHONE = 6,   // a microphone block is ready (TX processing thread)
  SEMAPHORE_COUNT = 7
};
extern std::atomic<counting_sem *> semaphores[SEMAPHORE_COUNT];
extern std::atomic<counting_sem *> shutdown_semaphore;
void sem_create(int n);
void sem_close(int n);
void sem_post(int n);
void sem_wait(int n);
void create_run_semaphores();
void close_run_semaphores();

// ---------------------------------------------------------------- internal errors
extern std::atomic<int> internal_error_code;
extern std::atomic<int> kill_all_flag;
void omberr(int number);
// The internal-error screen (mode 1 from the shutdown thread, mode 2 after
// threads failed to stop): "INTERNAL ERROR: %d" and its text.
void show_internal_error(int mode);

// ---------------------------------------------------------------- time
extern std::atomic<double> last_now_seconds;
double now_seconds();
int ms_of_day();
int ms_of_day_from(int hour, int minute, int second, int millisecond);
int utc_seconds();
int utc_seconds_from(int year, int month, int day, int hour, int minute, int second);
void process_cpu_time(double &cpu, double &elapsed);
double cpu_load_start_time();
void sleep_us(int microseconds);
void yield_cpu();

}  // namespace ombrix
