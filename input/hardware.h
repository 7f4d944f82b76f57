// The USB receivers as the rest of the program sees them (the receivers
// themselves are in usb.h). The parallel port and its converter units are
// in units.h.
#pragma once

#include <atomic>

namespace ombrix {

// USB receivers: -1 none open, 1 SDR-14 or SDR-IQ, 0 Perseus.
extern std::atomic<int> usb_device_state;
void close_sdr14();

}  // namespace ombrix
