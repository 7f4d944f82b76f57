// The filter pulse calibration's state shared by the pulse search of
// thread 17 and the spectrum analysis of each pulse.
#pragma once

#include <vector>

#include "calibration/calibration.h"

namespace ombrix {

// The five counters shown on the measuring screen, in their order.
enum pulse_count : int { PULSE_ACCEPTED, PULSE_WIDE, PULSE_WEAK, PULSE_SNR, PULSE_SPUR };
// What follows a pulse's analysis.
enum pulse_outcome : int { PULSE_NEXT, PULSE_NEXT_TRANSFORM, PULSE_PAUSE, PULSE_FAILED };

// The measurement of thread 17 (the thread alone writes it; cleared at
// every restart).
struct pulse_run {
  int counts[5] = {};
  int redraw = 1;
  double last_display = 0.0;
  // The averaging: the weight W, the S/N sums of the first four pulses
  // (then their means) and their count.
  double weight = 0.0;
  float sum_noise[2] = {}, sum_signal[2] = {};
  int snr_count = 0;
};

// The measurement of thread 17 with its time-domain work arrays.
struct pulse_measurement {
  float T = 0.0f;  // the pulse period in fft1 points
  pulse_run r;
  std::vector<float> P, profile, profile_avg;  // fft1_size each
  float pulse_power_avg = 0.0f;
  int accumulated = 0;  // time points taken, capped at 8 periods
};
// Sizes the pulse transform from the period (fft2_size, its tables), takes
// the correction in force at that size and clears the measurement.
void start_pulse_measurement(pulse_measurement &m, float period);
void restart_pulse_measurement(pulse_measurement &m);
// One fft1 transform at fft1_back_pos (which moves past it): back to the
// time domain, the pulses found and analysed. PULSE_PAUSE when the thread
// must see to its request, PULSE_FAILED after an internal error.
int pulse_transform_step(pulse_measurement &m);

// Analyses the pulse in cal_pulse (rotated to its peak, windowed from s
// through 0 to e) on the pulse transform fft2_size, judges it and adds an
// accepted one to cal_pulse_sum and cal_pulse_average.
int analyse_pulse(pulse_run &r, int s, int e);
// The phase of cal_pulse_average from its averaged second differences:
// integrated twice with the linear and the constant part removed, wrapped
// into -pi .. pi.
void average_phase_from_second_differences();
// The smallest power of two not below trunc(2 x 0.85 x period): the pulse
// transform size.
int pulse_transform_size(float period);

}  // namespace ombrix
