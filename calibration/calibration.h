// Calibration of the filter response and the I/Q balance.
#pragma once

namespace ombrix {

void iq_balance_thread();    // numbered thread 15
void pulse_level_thread();   // 16
void filter_pulse_thread();  // 17

}  // namespace ombrix
