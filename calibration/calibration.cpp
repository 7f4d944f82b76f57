// The stand-ins of the calibration, which is not built yet: its threads only
// follow the protocol and its after-run key says so.
#include "calibration/calibration.h"

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

// Calibration is not built yet: its threads only follow the protocol.
void iq_balance_thread() { thread_protocol_only(THREAD_IQ_BALANCE); }
void pulse_level_thread() { thread_protocol_only(THREAD_PULSE_LEVEL); }
void filter_pulse_thread() { thread_protocol_only(THREAD_FILTER_PULSE); }

std::atomic<int> iqcal_redraw{0};
cal_scale_record cal_scale = {1.0f, 1.0f};
std::atomic<int> cal_time_domain{0};
float *cal_pulse_average = nullptr;

void calibration_entry() { show_not_built("Calibration"); }
void write_iq_balance() {}
void compute_iq_balance() {}
void resample_filter_correction() {}
void write_filter_correction(int) {}
int compute_filter_correction() { return 0; }

}  // namespace ombrix
