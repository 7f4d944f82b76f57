// The filter pulse calibration's state shared by the pulse search of
// thread 17 and the spectrum analysis of each pulse.
#pragma once

#include "calibration/calibration.h"

namespace ombrix {

// The five counters shown on the measuring screen, in their order.
enum pulse_count : int { PULSE_ACCEPTED, PULSE_WIDE, PULSE_WEAK, PULSE_SNR, PULSE_SPUR };
// What follows a pulse's analysis.
enum pulse_outcome : int { PULSE_NEXT, PULSE_NEXT_TRANSFORM, PULSE_PAUSE };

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
