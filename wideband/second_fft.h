// The second FFT path of the wideband chain: the strong-signal map that
// splits every fft1 transform (the selective limiter), the backward
// transform into timf2, the noise blanker's pass over timf2, and the
// resumable second FFT with its power rows, waterfall lines and the
// high-resolution average. Everything here runs in the wideband thread
// (tests and benchmarks call the same routines); other threads only read
// the published values named below.
#pragma once

#include <atomic>
#include <cstdint>
#include "frame/memplan.h"

namespace ombrix {

// ================================================================ what the wideband chain asks above it
// The selection and the audio state live in the narrowband and input
// folders; they register these routines at start-up (null: nothing
// selected, no audio). main_selection gives the main channel's frequency
// in Hz (negative: none selected) and the baseband filter width in bins of
// the transform the AFC reads; audio_started is true once the audio output
// runs (da_state 0 or above).
struct wideband_hook_table {
  void (*main_selection)(float &freq, int &filter_bins) = nullptr;
  bool (*audio_started)() = nullptr;
};
extern wideband_hook_table wideband_hooks;

// ================================================================ strong-signal map (selective limiter)
// Written by the wideband thread; the screen and the narrowband thread
// read the map and sellim_noise_level without locks. The map itself
// (sellim_map, sellim_map_previous, sellim_hold, sigmap_group_floor) is an
// array of the "fft1,fft2" plan (plan.h). A map value 0 is a weak bin,
// -1.0 a strong one, 0 < g <= 1 a strong bin whose amplitude is to be
// multiplied by g.
extern int sellim_avg_count;      // transforms seen, capped at wg "spek avgnum"
extern float sellim_noise_level;  // noise floor per bin for the amplitude-margin display
extern float sellim_bin_ratio;    // pass-band bins / weak pass-band bins; 0 above 2
// The map from the newest fft1 power sum (fft1_power_spectra, once per
// wg "avg1num" transforms); the marks of weak signals that only the
// fft2 power sum shows (once per fft2 waterfall line); their common end:
// the window around the selected signal, sellim_bin_ratio and the copy
// of the map.
void fft1_strong_map();
void fft2_strong_map();
void finish_strong_map();
// The quiet segments of fft2_strong_map: at most this many are held; the
// list is reduced before it would grow past it.
inline constexpr int SELLIM_SEGMENTS = 64;

// ================================================================ backward transform into timf2
// Weak bins (map 0) found by the last split (wideband thread).
extern int sellim_weak_bins;
// One fft1 transform (at fft1_back_pos) split by the map, transformed back
// and stored into timf2 at timf2_write_pos; both positions advance and
// sellim_fraction follows the share of weak bins. The float form when
// timf2_float is set, else the 16-bit form with the kernel the "First
// backward FFT version" chooses.
void fft1_back();
// The float kernels: fft1_back_input (float, or 16-bit when timf2 is 16-bit)
// into fft1_work, then timf2_overlap_add.
void back_fft_1ch();
void back_fft_2ch();
void timf2_overlap_add();
// The 16-bit split of the transform at fft1_back_pos into
// fft1_back_input_i16 (advances fft1_back_pos, sets sellim_weak_bins),
// and the store of the MMX kernel's output fft1_back_mmx_work.
void mmx_fft1_split_1ch();
void mmx_fft1_split_2ch();
void mmx_timf2_store();
// A float converted to 16 bits as the split converts it: rounded to
// nearest (ties to even); anything outside -32768..32767 (and NaN) gives
// -32768, the value the 16-bit conversion of the processor gives.
int16_t split_to_i16(float v);

// ================================================================ noise blanker
// The pulse model (wideband/blanker.cpp), built by setup_noise_blanker in
// the driver thread before the run's threads start and read by the
// wideband thread's pass: the half-width of the calibrated pulse, the
// candidate burst widths, the template width W and its log2, the margin
// behind the newest timf2 point at which a pass stops (48 without a
// model); the arrays of the "blanker" plan: 256 templates of W complex
// floats (the pulse at sub-sample positions (c - 128) / 256, value 1 at
// W / 2), the pass band's carrier (W complex), the table from a burst's
// three-point shape to its template, the fit's work area, one mask byte
// per timf2 point (0 free, 1 peak candidate, 65 burst kept, 66 burst
// removed), and the oscilloscope's previous rows. All zero or null
// without a filter calibration (only the oscilloscope rows exist then).
inline constexpr int PULSE_WIDTHS = 7;
inline constexpr int BLANKER_PLAN_ARRAYS = 15;
struct pulse_width_record {
  int32_t log2_width, width;
  float tail_ratio;    // profile at half the width over the peak
  float spread_limit;  // (m + 1)^2 x width
};
extern mem_plan_record memplan_blanker[BLANKER_PLAN_ARRAYS + 1];
extern int blanker_pulsewidth, pulse_width_last, pulse_template_size, pulse_template_n;
extern int blanker_margin;
extern int blanker_diag_range;  // the diagnostic range the set-up logs
extern pulse_width_record pulse_width_table[PULSE_WIDTHS];
extern float *pulse_templates;
extern float *pulse_carrier;
extern int32_t *pulse_shift_table;
extern float *pulse_work;
extern uint8_t *blanker_mask;
extern int16_t *timf2_scope_pixels;
extern float pulse_pol[3];  // polarisation of the current two-channel burst
// The oscilloscope's 16 trace rows (centre, top, bottom; set by the
// set-up, read by the screen thread).
extern int timf2_scope_centre[16], timf2_scope_top[16], timf2_scope_bottom[16];

// The pass over the timf2 points written since the last one (wideband
// thread, after every backward transform): the clever blanker (with hg
// "mode (clever)" not 0 and a pulse model), the dumb blanker (hg "mode
// (dumb)" not 0), the statistics; it moves timf2_blanker_pos and
// timf2_blanked_pos, up to which the second FFT reads.
void timf2_blanker();
// The pass's bounds (kept for the marks), and the period statistics
// (wideband thread only): passes in the period, bursts removed, points
// zeroed, points passed.
extern int blanker_pass_start, blanker_pass_end;
extern int blanker_period_count, blanker_removed_count, blanker_blanked_count,
    blanker_scanned_count;
// Written by the wideband thread, read by the screen thread (whole words):
// the last period's shares of removed bursts and zeroed points (0..99).
extern int blanker_percent_a, blanker_percent_b;
// The display statistics since the last display interval: the largest weak
// power (float form, and unsigned for 16-bit timf2) and where it was; the
// largest weak component (float and 16-bit forms; the screen thread reads
// them); the point the oscilloscope shows (-1 none, negative when offered
// twice); the passes counted and the passes per interval.
extern float blanker_peak_power;
extern uint32_t blanker_peak_power_i;
extern float blanker_peak_amplitude;
extern int32_t blanker_peak_amplitude_i;
extern int blanker_peak_pos;
extern int blanker_pulse_pos;
extern int blanker_scan_count;
extern int blanker_display_passes;
// Display intervals of 16-bit timf2 whose weak part reached the 16-bit
// limit (wideband thread; the high-resolution graph shows it as "OVFL").
extern int blanker_overflow_count;
// The "timf2 display" button's reset of the display statistics (the
// wideband thread, which serves the button).
void reset_blanker_display();

// ================================================================ second FFT
// The step machine (wideband thread): fft2_state says what the next call
// of fft2_step does (0 input, 10 float passes, 11 float last pass, 20
// 16-bit passes, 21 16-bit last pass and powers, 104 float powers, 1001
// waterfall line, 103 high-resolution average; -1 the transform is done,
// and so is any other value); fft2_pass is the next radix-4 pass in log2
// stages and fft2_mmx_stride the 16-bit passes' stride.
extern int fft2_state;
extern int fft2_pass;
extern int fft2_mmx_stride[3];  // twiddle step, group, span (16-bit values)
// One step of the transform of timf2 at timf2_fft2_pos into the fft2 slot
// fft2_index; the caller sets fft2_state to 0 and calls until it is -1.
void fft2_step();
// The transforms timf2 holds beyond timf2_fft2_pos up to where the blanker
// has passed (the wideband thread's loop condition).
bool fft2_transform_due();
// All fft2 transforms that timf2 allows, each followed by a release of
// semaphore 1 to the narrowband thread (the wideband thread's step 12;
// also the benchmarks').
void fft2_transforms();

// ================================================================ high-resolution average
// The fft2 bins the high-resolution average covers (hires_first_bin ..
// hires_end_bin - 1, hires_points of them), the slice summed afresh per
// transform and where it stands, the rows since the screen was told. Set
// by the high-resolution graph when it is made (empty until then), read
// and moved by the wideband thread. With two RF channels the rows are
// formed with the polarisation graph's coefficients c1, c2, c3 (pg_live).
extern int hires_first_bin, hires_end_bin, hires_points;
extern int hires_slice_width, hires_slice_pos, hires_row_count;
// Bins B + i0 .. B + i1 - 1 of row t of hires_pol_rows (rows of H bins
// from fft2 bin B): the powers of the selected and the orthogonal
// polarisation of fft2 slot t, c1 x1 + (c2 - i c3) x2 and c1 x2 -
// (c2 + i c3) x1 (two RF channels); hires_pol_row does the whole row.
void hires_pol_bins(int t, int B, int H, int i0, int i1);
void hires_pol_row(int t, int B, int H);
// hires_avg of bins B + i0 .. B + i1 - 1 (H bins from fft2 bin B) summed
// afresh over `rows` fft2 slots from slot `first`: one RF channel from the
// power rows, two from their polarisation rows, made again first.
void hires_sum_rows(int first, int rows, int B, int H, int i0, int i1);
// The two-channel average from scratch in the polarisation in use: the
// rows of the newest hg "spek avgnum" transforms made again and summed
// into hires_avg. Wideband thread only (it keeps the sliding sum).
void hires_pol_average();
// Raised by the polarisation graph (narrowband thread) when its
// coefficients changed; the wideband thread then runs hires_pol_average
// before its next second-FFT transform.
extern std::atomic<int> hires_pol_change_count;

}  // namespace ombrix
