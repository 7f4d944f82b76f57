#include "input/input.h"

#include "control/control.h"

namespace ombrix {

std::atomic<counting_sem *> sndin_sem{nullptr};
std::atomic<int> sndin_open[2] = {0, 0};
std::atomic<int> rx_output_cb_state{-1}, rx_output_state{-1};
int rx_output_bufbytes = 0;
uint8_t *rx_output_staging = nullptr;
std::atomic<int> usb_device_state{-1};
int parport_present = 0;
int setup_log_on = 0;

// The input stages are not built yet: their threads only follow the thread
// protocol, so a run can start and stop them.
void soundcard_input_thread() { thread_protocol_only(THREAD_SOUNDCARD_INPUT); }
void sdr14_input_thread() { thread_protocol_only(THREAD_SDR14_INPUT); }
void rx_output_thread() { thread_protocol_only(THREAD_RX_OUTPUT); }
void unit_calibrate_thread() { thread_protocol_only(THREAD_UNIT_CALIBRATE); }
void perseus_input_thread() { thread_protocol_only(THREAD_PERSEUS_INPUT); }

// No USB receiver can be open yet.
void close_sdr14() { usb_device_state = -1; }

// No converter-unit port access yet: no parallel port is detected.
void parport_detect() { parport_present = 0; }
// Without a port no unit word is ever queued, so no transfer runs, and the
// hand key is never read.
std::atomic<int> unit_send_state{0};
void unit_send_step() { unit_send_state = 0; }
std::atomic<int> hand_key{0};
void read_parport_key() {}

float measured_ad_speed = -1.0f, measured_da_speed = -1.0f;
float tune_offset = 0.0f;

// The set-up screens are not built yet: the menu says so.
void soundcard_setup() { show_not_built("The sound-card and USB receiver set-up"); }
void parport_test() { show_not_built("The hardware interface test"); }

}  // namespace ombrix
