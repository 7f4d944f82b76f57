// The filter pulse calibration's state shared by the pulse search of
// thread 17, the spectrum analysis of each pulse and the computation of
// the new correction.
#pragma once

#include <complex>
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
// Sizes the pulse transform from the period (fft2_size, its tables) and
// takes the correction in force at that size (driver thread, before
// thread 17 starts); then the thread's measurement is cleared.
void prepare_pulse_transform(float period);
void start_pulse_measurement(pulse_measurement &m, float period);
void restart_pulse_measurement(pulse_measurement &m);
// One fft1 transform at fft1_back_pos (which moves past it): back to the
// time domain, the pulses found and analysed. PULSE_PAUSE when the thread
// must see to its request, PULSE_FAILED after an internal error.
int pulse_transform_step(pulse_measurement &m);

// The first FFT's transforms carry the filter correction in force, a
// product per bin; undoing the window after it would weight the
// correction's impulse response, which spreads each pulse, by the window's
// slope, and each pulse by its place in the transform. The time function
// is therefore taken from the transform with the correction divided out
// (bins where its power is below a millionth of the largest cleared), and
// each pulse's spectrum at the pulse transform size takes the correction
// back, sampled at the same frequencies: the measurement is still that of
// the response through the correction in force.
// Thread 17 reads fft1_filter_corr here; the user command thread changes
// it only while thread 17 is paused.
// Divides channel c of the transform w (fft1_size complex values in the
// ring's bin order) by the correction; the correction of channel c at bin k
// of the pulse transform, in the same order (1 outside the corrected bins).
void divide_fft1_correction(float *w, int c);
std::complex<float> pulse_bin_correction(int k, int c);

// Analyses the pulse in cal_pulse (rotated to its peak, windowed from s
// through 0 to e) on the pulse transform fft2_size, judges it and adds an
// accepted one to cal_pulse_sum and cal_pulse_average.
int analyse_pulse(pulse_run &r, int s, int e);
// The phase of cal_pulse_average from its averaged second differences:
// integrated twice with the linear and the constant part removed, wrapped
// into -pi .. pi.
void average_phase_from_second_differences();
// The editor state of the new correction: the flat region's edges lo and
// hi (first the band edges at the 1 % level), the skirt width w in bins,
// the key step, the plot gain, the shape, and the -20 dB points.
struct filter_shape {
  int S = 0, m = 0;  // the pulse transform size and S / 128
  bool iq = false;
  int lo = 0, hi = 0, w = 1, step = 10;
  int a20 = 0, b20 = 0;
  float gain = 1.0f;
  bool parabolic = false;
};
// The analysis of the averaged response against the correction in force
// (cal_pulse: the raw response, normalised), the initial shape, the
// desired shape D (cal_pulse_sum) with the new correction amplitude, one
// key of the editor, and the new correction put in force (false after an
// internal error).
void filter_correction_analysis(filter_shape &f);
bool filter_correction_initial_shape(filter_shape &f);
bool filter_desired_shape(filter_shape &f);
void filter_shape_key(filter_shape &f, int k);
bool accept_filter_correction(filter_shape &f);
// The smallest power of two not below trunc(2 x 0.85 x period): the pulse
// transform size.
int pulse_transform_size(float period);

}  // namespace ombrix
