// The USB receivers and the parallel-port converter units as the rest of
// the program sees them (the port is not built yet: no port is found; the
// receivers themselves are in usb.h).
#pragma once

#include <atomic>

namespace ombrix {

// USB receivers: -1 none open, 1 SDR-14 or SDR-IQ, 0 Perseus.
extern std::atomic<int> usb_device_state;
void close_sdr14();

// Parallel-port converter units.
extern int parport_present;
void parport_detect();
// The converter-unit transfer (0 idle), one step of it, and the hand key
// (1 while pressed), read once per input block.
extern std::atomic<int> unit_send_state;
void unit_send_step();
extern std::atomic<int> hand_key;
void read_parport_key();

}  // namespace ombrix
