// Calibration of the filter response and the I/Q balance: the calibration
// run of the after-run menu, its memory plan, its threads and the
// filter-correction file.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "frame/memplan.h"

namespace ombrix {

void iq_balance_thread();    // numbered thread 15
void pulse_level_thread();   // 16
void filter_pulse_thread();  // 17

// The calibration run of the after-run menu (key C): it sets up, starts,
// stops and releases its own run.
void calibration_entry();
// Clears the screen and every stored trace point, and writes the title
// line with the current mode's name.
void show_calibration_title();
// The calibration parameter set forced onto genparm: the lowest legal
// values (the first forward FFT version kept) and a power-4 window whose
// bandwidth gives the resolution the old window had at a quarter of the
// old bandwidth.
void force_calibration_genparm();
int calibration_bandwidth(int bandwidth, int window_power);

// ---------------------------------------------------------------- "calmem"
// The plan's single allocation (driver thread: calibration_entry allocates
// it after the "fft1,fft2" plan and frees it at its end; null when none).
// The arrays are written and read only by the calibration threads of the
// run and by the user command thread while those are paused.
extern void *calmem_block;
inline constexpr int CALMEM_PLAN_ARRAYS = 25;
extern mem_plan_record calmem_plan[CALMEM_PLAN_ARRAYS];
extern int16_t *cal_trace_points;  // 8 rows of screen_width screen coordinates
extern float *cal_window;          // the first FFT's window, fft1_size/2 + 1 floats
extern float *cal_fft_work, *cal_time_data, *cal_pulse, *cal_pulse_smooth, *cal_pulse_sum,
    *cal_pulse_noise, *cal_time_power, *cal_new_corr, *cal_new_desired;
extern int32_t *iq_segment_status;
extern float *iq_meas_bin, *iq_meas_phase, *iq_meas_amplitude;
// Declares and allocates the plan for the sizes in force; false after an
// internal error. free_calmem checks its guards and frees it.
bool allocate_calmem();
// The plot layout and the tables of an fft1_size transform and its window
// in the plan.
void set_up_calibration_tables();
void free_calmem(int call_no);
// The plot layout of every calibration screen: a trace value v (within
// plus or minus cal_trace_limit) goes to row screen_height x (base - v).
// Set by calibration_entry before any calibration thread starts.
extern float cal_trace_limit, cal_trace_base;
// y of a trace value, limited to the plot and to the frame buffer.
int cal_trace_y(float v);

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

// ---------------------------------------------------------------- pulse level check
// The results of thread 16, written by it and read by calibration_entry
// after the thread stopped: the mean pulse distance in input frames (0
// when none was found) and the smallest channel peak as a fraction of
// full scale.
extern std::atomic<float> pulse_period;
extern std::atomic<float> pulse_peak_level;
// The frames analysed per cycle: the largest power of two strictly below
// the frames of `bytes`.
int pulse_level_block_frames(int64_t bytes, int bytes_per_frame);
// The pulse period from the distances between pulse peaks (sorted in
// place): the mean of the cluster found from the lower quarter up, with
// missed pulses counted as two or three periods; 0 when there is none.
float pulse_period_from_intervals(std::vector<float> &intervals);
// What calibration_entry says of the measured pulses before the filter
// calibration (the period already in first-FFT points). A period of 0 (no
// pulses found) is refused too: the pulse transform is sized from it.
enum pulse_verdict : int { PULSES_SUIT, PULSES_TOO_FAR_APART, PULSES_TOO_STRONG, PULSES_NONE };
int pulse_refusal(float period, float peak_level, int fft1_points);

// ---------------------------------------------------------------- I/Q balance
// Thread 15 files up to IQ_MEASUREMENTS good measurements per segment; a
// segment holding them all is complete.
inline constexpr int IQ_MEASUREMENTS = 15;
// The width of thread 15's plots: the largest power of two not above
// screen_width (written by thread 15 at its start, read by key U).
extern int iq_plot_width;
// The largest sample magnitude of A/D channel `channel` since
// display_change_count last changed (full scale 32768): the input's peak
// tracking, registered at start-up; null leaves the levels unchecked.
extern int32_t (*cal_ad_peak)(int channel);
// iq_segments brought to 8 .. 256 and at most fft1_size / 4.
void limit_iq_segments();
// One measurement of thread 15 on the transform at fft1_back_pos (which
// moves past it), filed when `good` (the levels suit) and the signal and
// its image pass their checks; the spectrum plot follows.
void iq_measure_transform(bool good);
// Key U: the complete segments' averages, the middle segment from its
// measured neighbours, the per-bin increment interpolated between them,
// smoothed through the segment form and added to fft1_iq_corr.
void compute_iq_balance();
bool iq_average_measurements();  // false when no segment is complete
void iq_increment_from_measurements();
void add_iq_increment();
// The per-bin table (point_floats floats per bin) in its segment form in
// iq_segment_corr; uses cal_fft_work and the calibration's tables.
void iq_bins_to_segments(const float *table);
// Key S: the correction in force written to "dsp_<mode>_iqcorr".
void write_iq_balance();
void iq_file_header(int32_t h[10]);
// Writes `words` 32-bit words; false when the file takes fewer.
bool write_cal_words(std::FILE *f, const void *data, size_t words);
// Moves fft1_back_pos (a calibration thread's read position in the fft1
// ring) and lets a wideband thread or a replay waiting for room go on.
void release_fft1_slots(int pos);
void resample_filter_correction();
// The filter-correction file "dsp_<mode>_corr": count -1 the correction at
// the pulse transform size (cal_new_corr, cal_new_desired), 0 the
// correction in force (fft1_filter_corr normalised, fft1_desired_response),
// c > 0 a reduced table of c time points from cal_time_data.
void write_filter_correction(int n);
// Whether a correction read from the mode's file is in force; with the
// flat default there is nothing to refine: a screen says so, and a key.
bool filter_correction_read();
// The menu step that smooths the correction in force, shows how much of
// its time response shorter tables lose and saves a reduced table.
void finish_filter_calibration();
// The menu step of an I/Q receiver that fits the symmetric and the
// antisymmetric part of the correction outside a band around the centre
// (fit_low_bin .. fit_high_bin - 1, driver thread) and saves the rebuilt
// correction; 1 after S.
extern int fit_low_bin, fit_high_bin;
int remove_center_discontinuity();
void fit_response_polynomial(int first, int even, const float *data, float offset);
int curve_fit_screen(float *data, float offset, const char *title);
void draw_fit_limits();
// The bytes of the file for the sizes in force: header, records, desired
// response and the header again.
int64_t filter_correction_file_bytes(int records);
// 0 when the user abandons the computation.
int compute_filter_correction();

}  // namespace ombrix
