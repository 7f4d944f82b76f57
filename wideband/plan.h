// The "fft1,fft2" memory plan: the arrays of the whole chain in one block,
// made at the run's set-up and released after it.
#pragma once

#include <atomic>
#include <cstdint>
#include "frame/frame.h"

namespace ombrix {

// Blocks of the memory plans; null while not allocated.
extern void *memblock_fft1_fft2;
extern void *memblock_blanker;
// The high-resolution graph's "hires" plan: made and freed by the graph in
// the thread that makes the window, checked by the narrowband thread's
// housekeeping; the table lives here so that the check needs no graph.
inline constexpr int HIRES_PLAN_ARRAYS = 3;
extern void *memblock_hires;
extern mem_plan_record memplan_hires[HIRES_PLAN_ARRAYS + 1];

// ---------------------------------------------------------------- what a run uses
// Sizing of the chain from ui and genparm; the "fft1,fft2" plan (mode 1: the
// whole set-up, 0: a memory test whose block the caller frees); the end of
// a run, which checks and frees every DSP plan. An allocation that fails
// sets run_status.
void plan_dsp_sizes();
void allocate_fft1_fft2(int mode);
void release_dsp_memory();
void setup_noise_blanker();
// The sizes of the chain (0 until it has been sized) are the variables of
// the two lists below; in the second stage of TX TEST timf2_mask is the
// mask of the oscilloscope's ring and timf2_blanked_pos its position.
// The second FFT's tables and rings; in the second stage of TX TEST the
// oscilloscope's arrays, allocated by the run driver outside the plans.
extern uint16_t *fft2_permute;
extern float *fft2_sincos;
extern float *timf2_power;
extern float *fft2_ring;

// ================================================================ the "fft1,fft2" plan
// Room for every array the plan can declare at once (the second FFT, AFC,
// spurs, TX TEST and the network fft1 stream together need 86).
inline constexpr int FFT1_FFT2_PLAN_ARRAYS = 96;
extern mem_plan_record memplan_fft1_fft2[FFT1_FFT2_PLAN_ARRAYS + 1];
extern int64_t fft1_memsize;  // bytes of the block
// Arrays of the plan; their sizes and ids are declared by allocate_fft1_fft2
// (driver thread, at set-up). Their contents are written by the stage each
// line names (the input threads timf1, the wideband thread its rings and
// the tables it makes, the narrowband thread timf3 and the mixer's work)
// and read by the stages after it and the screen thread.
// A pointer whose array is not declared in a run keeps its old value.
extern uint8_t *timf1;            // 2: the raw input ring
extern int16_t *timf1_i16;        // its 16-bit and 32-bit views
extern int32_t *timf1_i32;
extern float *fft1_window;        // 3
extern float *fft1_sincos;        // 4: {sin, cos} pairs, 64-byte lead-in
extern float *fft1_scratch;       // 5
extern float *fft1_work;          // 551
extern float *cw_work;            // 552: first mixer and Morse decoder
extern uint8_t *raw18_buf;        // 553
extern uint16_t *fft1_permute;    // 6
extern float *fft1_filter_corr;   // 7: {re, im} per bin and RF channel
extern float *fft1_float;         // 8: the fft1 ring
extern float *wf_power_sums;      // 9
extern float *fft1_power_sums;    // 10
extern float *fft1_power;         // 1011 (P) or 2011 ({P1, P2, cross im, cross re})
extern float *fft1_power_sum;     // 1012 or 2012
extern float *fft1_spectrum_avg;  // 13: the wide spectrum, a sliding sum of slots
extern float *fft1_iq_corr;       // 14
// 15 wg_spectrum_row and 17 fft1_power_corr: see "What the wide graph sets
// up for the chain" below.
extern uint16_t *mix1_permute;    // 18
extern float *mix1_sincos;        // 19
extern float *timf3_buf;          // 20
extern int16_t *scope_trace_buf;  // 21
extern uint8_t *sellim_hold;      // 22
extern float *sellim_map;         // 23: the map, then sellim_map_previous
extern float *sellim_map_previous;
extern float *sigmap_group_floor; // 24
extern float *fft1_back_input;    // 25, float form
extern int16_t *fft1_back_input_i16;  // 25, 16-bit form
extern float *mix1_taper;         // 26: make_window type 5
extern float *mix1_fade_out;      // 27: cosine-squared overlap taper
extern float *mix1_fade_in;       // 28: sine-squared overlap taper
extern float *mix1_dewindow;      // 1029 or 3042: inverse of the source window
extern int16_t *fft1_back_mmx_window;  // 2029
extern float *fft1_back_window;   // 3029
extern int16_t *fft1_back_mmx_work;    // 30
extern uint16_t *fft1_back_permute;    // 31
extern float *hires_avg;          // 3925
extern float *hires_pol_rows;     // 3926
extern float *timf2;              // 32, float form (timf2_float)
extern int16_t *timf2_i16;        // 32, 16-bit form
extern int32_t *timf2_power_i32;  // 33, 16-bit form (timf2_power is the float form)
extern float *fft1_back_sincos;   // 34 (the id-4 table unless fft1 is a real transform)
extern int16_t *fft1_back_mmx_sincos;  // 35
extern float *fft2_power;         // 1039 or 2039
extern float *fft2_power_sum;     // 1040 or 2040
extern float *fft2_window;        // 1041
extern int16_t *fft2_ring_i16;    // 3038
extern int32_t *fft2_mmx_permute; // 3039
extern int16_t *fft2_mmx_sincos;  // 3040
extern int16_t *fft2_mmx_window;  // 3041
// AFC rings, 8 channels x afc_src_count transforms each (ids 43 to 51).
extern float *afc_track, *mix1_out_freq, *afc_accel, *afc_slope;  // 43 to 46
extern int16_t *afc_avg_ring;                                     // 47
extern float *afc_meas_freq, *afc_sig_ring, *afc_noise_ring, *afc_fit_freq;  // 48 to 51
// Spur table (ids 52 to 68).
extern int16_t *spur_history_i16; // 1052
extern float *spur_history;       // 2052
extern int32_t *spur_loc;         // 53
extern int32_t *spur_lost;        // 54
extern float *spur_profile;       // 55
extern float *spur_d0, *spur_d1, *spur_d2, *spur_ampl, *spur_noise, *spur_d2_avg;  // 56 to 61
extern float *spur_pol;           // 62
extern float *spur_shape;         // 63
extern float *spur_freq;          // 64
extern int32_t *spur_shape_index; // 65
extern float *spur_amplitudes;    // 66
extern float *spur_power_sum;     // 67 (one channel) or 68 (two channels)
extern float *spur_spectrum;      // 67
// TX TEST arrays (mode H), written by the TX test thread and drawn by the
// screen thread: the 16-bit rows 7201, 7211, 7202, 7206, 7207, 7217, 7208
// in this order (the first TXTEST_CURVES of them the screen rows of the
// spectrum's curves per column); the history of the analysis points (7203:
// wg "spek avgnum" rows of txtest_points values), their peaks of the last
// pass (7204), smoothed peaks (7205) and averages (7215), one float per
// point (room for one per pixel column). Null while not allocated.
inline constexpr int TXTEST_ROWS16 = 7;
extern int16_t *txtest_rows16[TXTEST_ROWS16];
extern float *txtest_history;
extern float *txtest_peak;
extern float *txtest_peak_avg;
extern float *txtest_average;
// S-meter arrays: the text-area save (7246), the average and peak rings
// (7247, 7254), the 16-bit rings (7248, 7249) and the column (7250); the
// ring length R (screen_width rounded up to a power of two) and R - 1.
extern uint8_t *meter_text_save;
extern float *meter_avg_ring, *meter_peak_ring;
extern int16_t *meter_ring16[2];
extern uint8_t *meter_column;
extern int16_t meter_ring_size, meter_ring_mask;
extern uint8_t *net_fft1_buf;     // 7467: copies of the fft1 transforms for the network
extern int net_fft1_buf_mask;     // its size - 1

// The ring the AFC and the spur code read: the fft2 ring with the second
// FFT, else the fft1 ring with its per-transform power ring (records
// {P1, P2, cross im, cross re} in afc_src_power2 with two RF channels).
extern int afc_src_mask, afc_src_index, afc_src_valid;
extern float *afc_src_transforms, *afc_src_power, *afc_src_power2;

// Flags and constants of the plan.
extern int one_rf_channel;        // 1 when "Rx rf channels" is 1 ("one_channel" of later stages)
extern int timf2_float;           // timf2 in float form (second FFT on, no MMX stage)
extern int fft2_mmx, fft1_back_mmx;   // the second FFT, the backward FFT use MMX
extern int fft1_back_att_n;       // "First backward FFT att. N"
extern int fft2_step_passes;      // log2 stages per call of the resumable fft2
// Spur constants of the plan and the spur table's size.
extern int spur_hist_values, spur_avgnum, spur_sum_count, spur_smooth_len;
extern float spur_drift_limit, spur_lost_factor, spur_d2_gain, spur_d2_keep, spur_t2_sum;
extern std::atomic<int> spur_count;
// The automatic spur search range in bins of the AFC-source transform
// (inclusive; set by the wide graph's maker) and the bin where the walk
// goes on.
extern int spur_search_first, spur_search_end, spur_search_pos;
// Peaks for the amplitude-margin display.
// (clear_level_maxima zeroes them: the wideband thread when the display was
// redrawn, and the plan's set-up.)
extern int fft1_back_peak[4];
extern int timf2_peak_amplitude[4];
extern int fft2_peak[2];
void clear_level_maxima();

// The overlap tapers of the first mixer from its window w (type 3, m / 2 + 1
// entries for m points) and its overlap: fade_out[j] = cos^2 x w[c - j] and
// fade_in[j] = sin^2 x w[c + j], c = overlap / 2, over the length L the
// window stays above a tenth of w[c] (at most new_points / 2 and overlap /
// 2). Returns L.
int mix1_overlap_tapers(const float *w, int w_entries, int overlap, int new_points,
                        float *fade_out, float *fade_in);

}  // namespace ombrix
