#include "input/input.h"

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
void rx_file_input_thread() { thread_protocol_only(THREAD_FILE_INPUT); }
void sdr14_input_thread() { thread_protocol_only(THREAD_SDR14_INPUT); }
void rx_output_thread() { thread_protocol_only(THREAD_RX_OUTPUT); }
void ad_input_test_thread() { thread_protocol_only(THREAD_AD_INPUT_TEST); }
void unit_calibrate_thread() { thread_protocol_only(THREAD_UNIT_CALIBRATE); }
void perseus_input_thread() { thread_protocol_only(THREAD_PERSEUS_INPUT); }

// No USB receiver can be open yet.
void close_sdr14() { usb_device_state = -1; }

// No converter-unit port access yet: no parallel port is detected.
void parport_detect() { parport_present = 0; }

}  // namespace ombrix
