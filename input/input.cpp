// What the input registers at start-up, and the stand-ins of the input
// stages that are not built yet: the USB receivers.
#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"

namespace ombrix {

std::atomic<int> usb_device_state{-1};

// The USB inputs are not built yet: their threads only follow the thread
// protocol, so a run can start and stop them.
void sdr14_input_thread() { thread_protocol_only(THREAD_SDR14_INPUT); }
void perseus_input_thread() { thread_protocol_only(THREAD_PERSEUS_INPUT); }

// No USB receiver can be open yet.
void close_sdr14() { usb_device_state = -1; }
// The USB receivers are not built yet: their set-up screens find none, so
// the sound-card set-up goes on to the sound cards.
int sdr14_setup() { return 0; }
int perseus_setup() { return 0; }


namespace {
void wake_soundcard_input() {
  if (counting_sem *s = sndin_sem.load()) s->post();
  if (counting_sem *s = sndin_sem2.load()) s->post();
}
void wake_perseus_input() {
  if (counting_sem *s = sndin_sem.load()) s->post();
}
void close_stalled_usb_input() {
  if (usb_device_state != -1) close_sdr14();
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
}
}  // namespace

void register_input_routines() {
  thread_device_wake[THREAD_SOUNDCARD_INPUT] = wake_soundcard_input;
  thread_device_wake[THREAD_PERSEUS_INPUT] = wake_perseus_input;
  thread_stop_stalled[THREAD_SDR14_INPUT] = close_stalled_usb_input;
  add_run_reset(reset_input_run_state);
}
}  // namespace ombrix
