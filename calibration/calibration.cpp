// The shared state of the calibration screens and the stand-ins of the
// I/Q balance calibration, which is not built yet.
#include "calibration/calibration.h"

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

// Not built yet: its thread only follows the protocol.
void iq_balance_thread() { thread_protocol_only(THREAD_IQ_BALANCE); }

std::atomic<int> iqcal_redraw{0};
cal_scale_record cal_scale = {1.0f, 1.0f};
std::atomic<int> cal_time_domain{0};
float *cal_pulse_average = nullptr;

void write_iq_balance() {}
void compute_iq_balance() {}

}  // namespace ombrix
