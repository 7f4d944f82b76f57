// What the USB receivers share: the reason a receiver's run could not go
// on, the set-up log, their parameter files, the per-block counters of
// their input threads, and the steps of finding one.
#include <cstdarg>
#include <cstdio>

#include "frame/frame.h"
#include "input/input.h"
#include "input/usb.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

char usb_failure_text[USB_FAILURE_TEXT_SIZE] = "";
std::atomic<int> usb_input_failed{0};
// A message longer than the buffer is cut to 159 characters and still ends in a null.
void usb_input_fail(const char *format, ...) {
  va_list a;
  va_start(a, format);
  std::vsnprintf(usb_failure_text, sizeof usb_failure_text, format, a);
  va_end(a);
  // The release store comes after the text is complete, so a thread that reads the flag as 1 with
  // acquire order also sees the whole message.
  usb_input_failed.store(1, std::memory_order_release);
}

int read_receiver_file(const char *name, const char *const *keys, int32_t *const *values, int count) {
  parfile_field f[8];
  if (count > 8) return 2;
  for (int i = 0; i < count; i++) f[i] = parfile_int(keys[i], values[i]);
  const parfile_result res = read_parfile(name, "r", f, count);
  if (res.outcome == PARFILE_MISSING) return 1;
  return res.outcome == PARFILE_ACCEPTED ? 0 : 2;
}

// The count is tested before the file is opened, because mode "w" empties an existing file at
// once.
bool write_receiver_file(const char *name, const char *const *keys, int32_t *const *values, int count) {
  parfile_field f[8];
  if (count > 8) return false;
  for (int i = 0; i < count; i++) f[i] = parfile_int(keys[i], values[i]);
  std::FILE *file = std::fopen(name, "w");
  if (file == nullptr) return false;
  write_parfile_fields(file, f, count);
  return write_parfile_trailer(file) == 0;
}

// Must run before the first step(). With interrupt_rate 50.7, w is 50, the first measurement falls
// due at block 125, and the semaphore is posted at block 50 and then every 5 blocks.
void input_block_clock::start() {
  w = static_cast<int>(interrupt_rate) > 0 ? static_cast<int>(interrupt_rate) : 1;
  measure_countdown = static_cast<int>(2.5 * w);
  tick = static_cast<int>(0.1f * interrupt_rate);
  if (tick < 1) tick = 1;
  tick_countdown = w;
  started = false;
}

// The first due block only sets the time origin, yet it returns true as well. Later ones average
// over everything since that origin, not just the last w blocks: with w = 50, the measurement at
// block 175 divides 50 blocks of frames by the time since block 125.
bool input_block_clock::step() {
  bool due = false;
  if (--measure_countdown <= 0) {
    measure_countdown = w;
    due = true;
    if (!started) {
      started = true;
      origin = now_seconds();
      blocks = 0.0;
    } else {
      blocks += w;
      const double elapsed = now_seconds() - origin;
      if (elapsed > 0.0) measured_ad_speed = static_cast<float>(ad_block_frames * blocks / elapsed);
    }
  }
  if (--tick_countdown <= 0) {
    tick_countdown = tick;
    sem_post(SEM_SCREEN);
  }
  return due;
}

void usb_setup_log(const char *text) {
  if (setup_log_on != 0 && setup_log_file != nullptr) {
    std::fputs(text, setup_log_file);
    std::fflush(setup_log_file);
  }
}

bool usb_look_for(const char *looking, void (*open)()) {
  set_text_colour(12);
  screen_text(10, 10, looking);
  usb_setup_log("\n");
  usb_setup_log(looking);
  screen_text(10, 11, "Reset CPU, USB and SDR hardware if system hangs here.");
  refresh_screen();
  // The hint has to be on the screen before this call, which may not return if the hardware hangs.
  open();
  set_text_colour(7);
  clear_rows(10, 11);
  return usb_device_state != -1;
}

bool usb_use_question(const char *detected) {
  screen_text(5, 5, detected);
  screen_text(5, 6, "Do you want to use it for RX input (Y/N)?");
  for (;;) {
    await_key_upper();
    // The kill flag is tested before Y, so it wins over a Y; other keys just wait again.
    if (kill_all_flag != 0 || current_key == 'N') return false;
    if (current_key == 'Y') return true;
  }
}

// Returns nothing about the outcome: the caller must look at usb_device_state to tell an open
// receiver from a request to stop.
void usb_wait_for_receiver(int self, void (*open)()) {
  const double t0 = now_seconds();
  while (usb_device_state == -1) {
    open();
    if (usb_device_state != -1) return;
    thread_sleep_us(self, 30000);
    if (thread_request[self] != THRQ_RUN || kill_all_flag != 0) return;
    char text[40];
    std::snprintf(text, sizeof text, "Waiting %.2f", now_seconds() - t0);
    screen_text(0, screen_last_line, text);
    refresh_screen();
  }
}

}  // namespace ombrix
