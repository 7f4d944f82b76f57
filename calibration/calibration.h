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
extern int iq_segments;               // I/Q calibration segments
extern std::atomic<int> iqcal_redraw; // the I/Q screen is redrawn
struct cal_scale_record { float x, y; };
extern cal_scale_record cal_scale;    // x time or frequency, y level
extern int cal_time_domain;           // 1 time-domain plot, 0 frequency domain
extern float *cal_pulse_average;      // a negative first value: nothing averaged yet
void write_iq_balance();
void compute_iq_balance();
void resample_filter_correction();
void write_filter_correction(int n);
// 0 when the user abandons the computation.
int compute_filter_correction();

// ---------------------------------------------------------------- what the wideband chain uses
// What the correction in memory is: -1 nothing new, 0 a new correction
// computed, 1 cleared (clear_iq_correction sets 1).
extern int iq_ram_state;
// The segment form of the I/Q correction: 4 x iq_segments records of
// point_floats floats (the data of the I/Q-balance file).
extern float *iq_segment_corr;
// The tables of an fft1_size-point transform that iq_segments_to_bins uses
// (twiddles of make_sincos_table type 0 and the type-0 bit reversal).
extern float *cal_fft_sincos;
extern uint16_t *cal_fft_permute;
// Expands iq_segment_corr into the per-bin table (point_floats floats per
// bin, fft1_size bins) by one transform per RF channel; work holds
// fft1_size complex values.
void iq_segments_to_bins(float *table, float *work);
// dst := fft1_filter_corr x 1e9, then each RF channel divided by its rms
// weighted with fft1_desired_response (dst may be fft1_filter_corr).
void normalize_filter_correction(float *dst);

}  // namespace ombrix
