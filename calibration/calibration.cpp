#include "calibration/calibration.h"

#include "frame/frame.h"

namespace ombrix {

// Calibration is not built yet: its threads only follow the protocol.
void iq_balance_thread() { thread_protocol_only(THREAD_IQ_BALANCE); }
void pulse_level_thread() { thread_protocol_only(THREAD_PULSE_LEVEL); }
void filter_pulse_thread() { thread_protocol_only(THREAD_FILTER_PULSE); }

}  // namespace ombrix
