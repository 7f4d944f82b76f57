// The shared state of the calibration screens and the stand-ins of what
// is not built yet: the I/Q balance calibration and the filter pulse
// measurement, whose threads only follow the protocol.
#include "calibration/calibration.h"

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

// Not built yet: their threads only follow the protocol.
void iq_balance_thread() { thread_protocol_only(THREAD_IQ_BALANCE); }
void filter_pulse_thread() { thread_protocol_only(THREAD_FILTER_PULSE); }

std::atomic<int> iqcal_redraw{0};
cal_scale_record cal_scale = {1.0f, 1.0f};
std::atomic<int> cal_time_domain{0};
float *cal_pulse_average = nullptr;

void write_iq_balance() {}
void compute_iq_balance() {}
void resample_filter_correction() {}
int compute_filter_correction() { return 0; }

}  // namespace ombrix
