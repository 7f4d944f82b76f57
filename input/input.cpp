// What the input registers at start-up.
#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"

namespace ombrix {

std::atomic<int> usb_device_state{-1};

namespace {
void wake_soundcard_input() {
  if (counting_sem *s = sndin_sem.load()) s->post();
  if (counting_sem *s = sndin_sem2.load()) s->post();
}
void wake_perseus_input() {
  if (counting_sem *s = sndin_sem.load()) s->post();
}
// A new run's plan: nothing measured, no audio started, no WAV output, no
// delays.
void reset_input_run_state() {
  measured_ad_speed = -1.0f;
  measured_da_speed = -1.0f;
  da_state = -1;
  wav_output_state = 0;
  delay_total = delay_raw = delay_fft1 = delay_timf2 = delay_fft2 = delay_timf3 = 0.0f;
  delay_fft3 = delay_baseband = delay_buf = delay_da = 0.0f;
  usb_input_failed = 0;
  usb_failure_text[0] = 0;
}
}  // namespace

void register_input_routines() {
  thread_device_wake[THREAD_SOUNDCARD_INPUT] = wake_soundcard_input;
  thread_device_wake[THREAD_PERSEUS_INPUT] = wake_perseus_input;
  thread_stop_stalled[THREAD_SDR14_INPUT] = sdr14_stalled_stop;
  add_run_reset(reset_input_run_state);
}
}  // namespace ombrix
