#include "input/input.h"

#include "control/control.h"

namespace ombrix {

std::atomic<int> usb_device_state{-1};
int parport_present = 0;

// The input stages are not built yet: their threads only follow the thread
// protocol, so a run can start and stop them.
void sdr14_input_thread() { thread_protocol_only(THREAD_SDR14_INPUT); }
void unit_calibrate_thread() { thread_protocol_only(THREAD_UNIT_CALIBRATE); }
void perseus_input_thread() { thread_protocol_only(THREAD_PERSEUS_INPUT); }

// No USB receiver can be open yet.
void close_sdr14() { usb_device_state = -1; }
// The USB receivers are not built yet: their set-up screens find none, so
// the sound-card set-up goes on to the sound cards.
int sdr14_setup() { return 0; }
int perseus_setup() { return 0; }

// No converter-unit port access yet: no parallel port is detected.
void parport_detect() { parport_present = 0; }
// Without a port no unit word is ever queued, so no transfer runs, and the
// hand key is never read.
std::atomic<int> unit_send_state{0};
void unit_send_step() { unit_send_state = 0; }
std::atomic<int> hand_key{0};
void read_parport_key() {}

float tune_offset = 0.0f;

// The set-up screen is not built yet: the menu says so.
void parport_test() { show_not_built("The hardware interface test"); }

}  // namespace ombrix
