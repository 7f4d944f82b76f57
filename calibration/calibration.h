// Calibration of the filter response and the I/Q balance.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

void iq_balance_thread();    // numbered thread 15
void pulse_level_thread();   // 16
void filter_pulse_thread();  // 17

// The calibration run of the after-run menu (key C): it sets up, starts,
// stops and releases its own run.
void calibration_entry();
// Keys of the calibration work states.
extern std::atomic<int> iqcal_redraw; // the I/Q screen is redrawn
// The scales and the plot form of the calibration screens, changed by the
// user command thread's keys and read by the calibration threads.
struct cal_scale_record {
  std::atomic<float> x, y;
};
extern cal_scale_record cal_scale;        // x time or frequency, y level
extern std::atomic<int> cal_time_domain;  // 1 time-domain plot, 0 frequency domain
extern float *cal_pulse_average;      // a negative first value: nothing averaged yet
void write_iq_balance();
void compute_iq_balance();
void resample_filter_correction();
void write_filter_correction(int n);
// 0 when the user abandons the computation.
int compute_filter_correction();

}  // namespace ombrix
