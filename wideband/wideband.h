// Wideband receive chain: sizing and memory plan, first FFT, corrections,
// spectra and waterfall, selective limiter, backward transform, noise
// blanker, second FFT, spur removal, and the wideband thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

void wideband_dsp_thread();  // numbered thread 9

// Blocks of the memory plans; null while not allocated.
extern void *memblock_fft1_fft2;
extern void *memblock_blanker;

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
// Corrections of the first FFT: the desired passband response (null while
// none is loaded) and bit 0 filter correction, bit 1 I/Q correction in force.
extern float *fft1_desired_response;
extern std::atomic<int> fft1_corr_state;
void default_filter_correction();
void clear_iq_correction();

// ================================================================ sizing
// Every size, rate and ring length of the chain, computed by plan_dsp_sizes
// before the "fft1,fft2" plan is made and read without locks by every stage
// while a run goes on. The two lists name each size once: they make the
// process-wide variables, the fields of the dsp_sizes record that the pure
// sizing fills, and the copy from one to the other.
#define OMBRIX_DSP_INT_SIZES(X)                                                          \
  X(fft1mode)               /* (rx_input_mode & 6) >> 1: row of the fft1 version table */ \
  X(rx_da_bytes)            /* output sample bytes, 1 or 2 */                            \
  X(rx_da_channels)         /* output channels, 1 or 2 */                                \
  X(point_floats)           /* floats per point of all RF channels: 2 x RF */            \
  X(fft1_n) X(fft1_size)    /* log2 and size of the first FFT */                         \
  X(fft1_block)             /* floats of one transform of all channels */               \
  X(fft1_blockbytes)        /* 4 x fft1_block */                                         \
  X(fft1_sincos_size) X(fft1_permute_size) X(fft1_window_size) /* table entries */       \
  X(bytes_per_fragment)     /* bytes of one input frame */                               \
  X(interleave_points)      /* overlap of successive fft1 transforms, even */            \
  X(fft1_new_points)        /* new input points per transform */                         \
  X(mix1_n) X(mix1_size) X(mix1_overlap) X(mix1_new_points) /* first mixer */            \
  X(fft2_n) X(fft2_size)    /* second FFT; fft2_size 0 while it is off */                \
  X(fft2_interleave_points) X(fft2_new_points)                                          \
  X(timf2_size)             /* points of timf2 */                                        \
  X(timf2_values)           /* numbers in timf2: 4 x RF x timf2_size */                  \
  X(timf2_mask)             /* timf2_values - 1 */                                       \
  X(timf2_point_mask)       /* timf2_size - 1 */                                         \
  X(timf2_block)            /* numbers one backward transform writes */                  \
  X(timf2_fft2_block)       /* numbers one fft2 transform consumes */                    \
  X(fft2_ring_transforms) X(fft2_transform_mask)                                         \
  X(fft2_block) X(fft2_ring_floats) X(fft2_ring_mask)                                    \
  X(ad_block_frames)        /* frames per input block */                                 \
  X(ad_read_bytes)          /* bytes per input block */                                  \
  X(raw18_block_bytes)      /* bytes of one block in a raw recording */                  \
  X(timf1_blockbytes)       /* timf1 bytes consumed per fft1 transform */               \
  X(timf1_release_margin)   /* timf1 bytes of one whole transform */                     \
  X(timf1_bytes) X(timf1_mask) /* the timf1 ring */                                      \
  X(timf3_size) X(timf3_mask) X(timf3_total) X(timf3_block) /* floats of timf3 */        \
  X(scope_timf3_step) X(scope_timf3_span) /* oscilloscope floats of timf3 */             \
  X(fft1_ring_transforms) X(fft1_transform_mask)                                         \
  X(fft1_ring_mask)         /* floats in the fft1 ring - 1 */                            \
  X(fft1_bytes)             /* bytes of the fft1 ring */                                 \
  X(max_fft1_sumsq)         /* slots of the power-sum ring, stored as slots - 1 */       \
  X(fft1_power_sums_size) X(fft1_power_sums_mask)                                        \
  X(afc_from_fft1)          /* the power spectra keep a per-transform power ring */      \
  X(afc_src_size) X(afc_src_count) /* the ring that AFC and spurs read */                \
  X(fft2_fft1_ratio) X(fft2_att_pass)                                                    \
  X(sigmap_groups) X(sigmap_group_bins) /* strong-signal map groups */                   \
  X(fft1_scratch_bytes) X(mix1_scratch_bytes) /* the shared work blocks */               \
  X(fft1_transform_rate)    /* fft1 transforms per second (second FFT on) */             \
  X(blanker_period_passes)  /* blanker passes per measuring period */                    \
  X(blanker_noise_level)    /* the level the blanker limits follow */

#define OMBRIX_DSP_FLOAT_SIZES(X)                                                        \
  X(interleave_ratio)       /* fft1 overlap as a fraction of fft1_size */                \
  X(timf1_sampling_speed)   /* complex points per second entering fft1 */                \
  X(fft1_transform_time)    /* seconds of input per fft1 transform */                    \
  X(fft1_bin_bandwidth) X(fft1_hz_per_bin)                                               \
  X(fft2_interleave_ratio) X(fft2_bin_bandwidth) X(fft2_transform_time)                  \
  X(last_transform_time)    /* fft2_transform_time with fft2, else fft1_transform_time */\
  X(new_points_fraction)    /* new points / size of the transform AFC and spurs read */  \
  X(timf3_sampling_speed)   /* complex points per second of timf3 */                     \
  X(dsp_block_time)         /* seconds per input block, at most 0.1 */                   \
  X(interrupt_rate)         /* input blocks per second */                                \
  X(afc_bins_per_hz)        /* bins per Hz of the transform AFC reads */                 \
  X(sellim_fraction)        /* running share of weak fft1 bins */

struct dsp_sizes {
#define OMBRIX_FIELD(name) int name = 0;
  OMBRIX_DSP_INT_SIZES(OMBRIX_FIELD)
#undef OMBRIX_FIELD
#define OMBRIX_FIELD(name) float name = 0.0f;
  OMBRIX_DSP_FLOAT_SIZES(OMBRIX_FIELD)
#undef OMBRIX_FIELD
  int scope_trace_y[8] = {};            // oscilloscope trace rows
  float blanker_channel_level[2] = {};  // per RF channel noise level of the blanker
  float blanker_level_sum[2] = {};
  // The mode parameters the sizing itself changes: "First mixer bandwidth
  // reduction in powers of 2" (TX TEST) and "Max no of spurs to cancel".
  int32_t mix1_bandwidth_reduction = 0;
  int32_t max_spurs = 0;
};

#define OMBRIX_EXTERN(name) extern int name;
OMBRIX_DSP_INT_SIZES(OMBRIX_EXTERN)
#undef OMBRIX_EXTERN
#define OMBRIX_EXTERN(name) extern float name;
OMBRIX_DSP_FLOAT_SIZES(OMBRIX_EXTERN)
#undef OMBRIX_EXTERN
extern int scope_trace_y[8];
extern float blanker_channel_level[2];
extern float blanker_level_sum[2];

// What the sizing reads: ui fields, the mode record and the run state.
struct dsp_size_inputs {
  int32_t rx_input_mode = 0, rx_rf_channels = 1, rx_ad_channels = 1, rx_ad_speed = 0;
  int32_t rx_ad_device_no = 0, max_dma_rate = 0, rx_min_da_channels = 0;
  int32_t network_flag = 0, tx_enable = 0;
  int32_t genparm[GENPARM_SIZE] = {};
  int mode = 0;              // 0 to 9 for the modes A to J
  int calibration_mode = 0;  // allows fft1_n above 15 with the second FFT
  int file_state = 0;        // 2 while a recording is replayed
  int screen_kind = 2, screen_width = 0, screen_height = 0;
  int net_fft1_n = 0;          // fft1 transforms from the network: the sender's log2 size
  int net_ad_read_bytes = 0;   // network input: the sender's block size
  int scope_timf3_step = 0;    // real input keeps the value it has
};
// Outcomes of the sizing.
enum dsp_sizes_outcome : int {
  DSP_SIZES_OK = 0,
  DSP_SIZES_SCREEN_KIND,  // a screen kind other than 1, 2 or 4 (internal error 89231)
  DSP_SIZES_TOO_LARGE,    // a ring would pass 2^31 - 1 bytes: does not fit
  DSP_SIZES_BAD_INPUT,    // sampling rate, channels or DMA rate unusable
  DSP_SIZES_MIX1_SPAN     // TX TEST: no first-mixer span of 2550 to 5300 Hz
};
// The sizing as a pure computation. Returns a dsp_sizes_outcome; `out` holds
// every size for DSP_SIZES_OK and DSP_SIZES_TOO_LARGE.
int compute_dsp_sizes(const dsp_size_inputs &in, dsp_sizes &out);
// The inputs as they stand: ui, genparm, run_mode, calibration_mode,
// file_state, the screen, and the network sender's sizes.
dsp_size_inputs dsp_size_inputs_now();
// The four values that follow from interleave_points, fft1_size and the
// rate: interleave_ratio, fft1_new_points, timf1_sampling_speed,
// fft1_transform_time. The first form works on a record, the second on the
// sizes in force (the USB input threads call it after a rate change).
void update_interleave(dsp_sizes &s, int32_t rx_ad_speed, int32_t rx_input_mode);
void update_interleave();
// Makes the record the sizes in force.
void apply_dsp_sizes(const dsp_sizes &s);
// The audio output's sizes the plan works with: the bytes of one output
// frame (channels x sample bytes; set by the baseband graph's output
// settings) and of one output buffer (a power of two, computed by
// allocate_fft1_fft2); the audio output thread and the narrowband chain
// read them.
extern int da_bytes_per_frame;
extern int rx_output_bufbytes;
// The AFC's transform counter: the AFC graph's newest point, advanced by one
// per new source transform by the power spectra (without the second FFT)
// or the second FFT, and wrapped by the AFC graph's ring size (0 while the
// AFC graph is not made).
extern std::atomic<int> ag_newest;
extern int ag_ring_size;
// 1 after plan_dsp_sizes refused the parameters (run_status tells why);
// allocate_fft1_fft2 then allocates nothing.
extern int dsp_plan_refused;
// The screen that tells why a run or its parameters were refused: two lines
// in colour 14, then "Press any key" and a key.
void show_dsp_refusal(const char *line1, const char *line2);

// ================================================================ ring indexes
// Written by one thread each and read by others.
// The input hand-off's release of semaphore 0: the timf1 position up to
// which it has been released (zeroed by the run driver before a run), and a
// clock advanced by 10 per input block and reset at every release (the
// sizing resets it). Written by the input threads' hand-off.
extern int timf1_release_pos;
extern float timf1_release_clock;
extern std::atomic<int> timf1_write_pos;   // input threads: bytes
extern std::atomic<int> timf1_read_pos;    // wideband thread: bytes
extern std::atomic<int> fft1_write_pos;    // floats of the slot written next
extern std::atomic<int> fft1_write_index;  // fft1_write_pos / fft1_block
extern std::atomic<int> fft1_ready_pos;    // slots before it have power spectra
extern std::atomic<int> fft1_back_pos;     // the slowest consumer's slot (floats)
extern std::atomic<int> fft1_valid_transforms;
extern std::atomic<int> fft1_power_index;  // slot the power spectra work on next
extern std::atomic<int> afc_read_fft1, mix1_read_fft1, afc_read_fft2, mix1_read_fft2;
extern std::atomic<int> net_fft1_pos;      // bytes into net_fft1_buf
extern std::atomic<int> timf2_write_pos, timf2_scope_pos, timf2_blanker_pos, timf2_fft2_pos;
extern std::atomic<int> timf2_blanked_pos;  // up to where the noise blanker has worked
extern std::atomic<int> fft2_ring_pos, fft2_index, fft2_valid_transforms;
extern std::atomic<int> hires_oldest_row;
extern std::atomic<int> timf3_write, timf3_read;

// ================================================================ the "fft1,fft2" plan
// Room for every array the plan can declare at once (the second FFT, AFC,
// spurs, TX TEST and the network fft1 stream together need 86).
inline constexpr int FFT1_FFT2_PLAN_ARRAYS = 96;
extern mem_plan_record memplan_fft1_fft2[FFT1_FFT2_PLAN_ARRAYS + 1];
extern int64_t fft1_memsize;  // bytes of the block
// Arrays of the plan; their sizes and ids are declared by allocate_fft1_fft2.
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
// TX TEST rows (mode H): the 16-bit rows 7201, 7211, 7202, 7206, 7207, 7217,
// 7208 and the float rows 7205, 7215 in this order; txtest_history (7203)
// and txtest_peak (7204) are the TX subsystem's.
inline constexpr int TXTEST_ROWS16 = 7;
inline constexpr int TXTEST_FLOAT_ROWS = 2;
extern int16_t *txtest_rows16[TXTEST_ROWS16];
extern float *txtest_float_rows[TXTEST_FLOAT_ROWS];
// TX TEST's history of its analysis points (7203: wg "spek avgnum" x
// txtest_points values) and its peaks (7204: one float per pixel column of
// the wide graph); null while not allocated.
extern float *txtest_history;
extern float *txtest_peak;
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

// ================================================================ corrections
extern float fft1_amplitude_scale;
extern int filter_corr_direction;  // +1 after every read of the filter correction
// log2 and size of the stored filter table (the filter_corr_table_n and
// filter_corr_table_size of the calibration).
extern int filter_cal_n, filter_cal_size;
// The calibration files of the current mode: "dsp_<mode>_corr" and
// "dsp_<mode>_iqcorr" (18 bytes hold the longest name).
inline constexpr int CORR_FILE_NAME_SIZE = 18;
int copy_mode_file_name(char *buffer);
void put_corr_suffix(char *buffer, int position);
void make_corr_file_name(char *buffer);
void make_iqcorr_file_name(char *buffer);
void read_filter_calibration();
void read_iq_calibration();
void load_iq_correction_table();
void make_filter_correction(int count, float *records, float *desired);
void make_filter_correction_from_pulse(int n, int count, float *records, float *desired);
void transform_stored_response(int n, int count, float *records);
void resample_response(int flag, int count, const float *source, int n, int size, float *destination);
void resample_desired_response(int count, const float *source, int size, float *destination);
void compute_fft1_amplitude_scale();
// Both calibration files hold ten int32 header words, repeated as a trailer.
inline constexpr int CAL_HEADER_WORDS = 10;
inline constexpr int32_t IQ_FILE_FORMAT = 0x3B5F0001;
inline constexpr int IQ_SEGMENTS_MIN = 8, IQ_SEGMENTS_MAX = 256;
inline constexpr int FILTER_CAL_MAX_N = 16;  // the double transforms take up to 65536 points
// The header checks, for the current ui and genparm: 0 when the header
// fits, else the reason (a text for the screen and the log).
const char *filter_header_problem(const int32_t h[CAL_HEADER_WORDS]);
const char *iq_header_problem(const int32_t h[CAL_HEADER_WORDS]);

// The I/Q correction as the calibration makes it and the chain applies it
// (wideband/corr_tables.cpp): the number of I/Q calibration segments (the
// user command thread doubles and halves it on the calibration screen).
extern int iq_segments;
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


// ================================================================ first FFT
// What one first-FFT transform needs: the implementation, the sizes, the
// tables and the corrections. fft1_setup_now fills it from the plan.
struct fft1_setup {
  int impl = -1;           // number in fft_implementations
  int n = 0, N = 0;        // log2 size and size (complex points per RF channel)
  int rf = 1;              // RF channels
  int iq = 1;              // I/Q input; else real
  int words32 = 0;         // 32-bit input words
  int frame_words = 2;     // input words per frame (all A/D channels)
  int interleave_points = 0;
  int direction = 1;       // rx_direction
  int first_bin = 0, last_bin = 0;  // real input: the bins written
  int iq_corr_on = 0;      // apply iq_corr; else mirror for direction -1
  int mirror_margin = 1;   // first bin of the corrected or mirrored range
  const float *window = nullptr;  // null: no window
  const float *sincos = nullptr;
  const uint16_t *permute = nullptr;
  const float *iq_corr = nullptr;
};
fft1_setup fft1_setup_now();
// One transform: the N frames (2N samples for real input) of the byte ring
// `ring` (mask + 1 bytes) whose new part begins at byte read_pos, into
// `slot` (N points of all channels); `work` holds 4N floats. Implementation
// numbers outside the version tables leave the slot unwritten.
void fft1_transform_block(const fft1_setup &s, const uint8_t *ring, int mask, int read_pos,
                          float *slot, float *work);
// The I/Q image correction, or the mirror for direction -1, on a slot.
void fft1_iq_correct(const fft1_setup &s, float *slot);
// The next transform from timf1 into the slot at fft1_write_pos, with the
// network copy and the index steps.
void fft1_transform();

// ================================================================ power spectra, waterfall
extern int fft1_first_bin, fft1_last_bin;  // bins processed in every transform
extern int wf_first_bin, wf_last_bin;      // bins the wide graph shows
extern int cal_first_bin, cal_last_bin;    // the calibrated passband
extern int iq_mirror_margin;
extern int fft1_power_sums_pos;  // floats: the slot being filled
extern int fft1_sum_count;       // transforms in it
extern int fft1_spectrum_pos;    // floats: the next complete slot for the average
extern int spectrum_resum_bin;
extern int spectrum_shown_pos;
extern int wf_slot_pos;          // floats: the next slot for the waterfall sums
extern int wf_sum_count;
// Multiplies bins first..last of transform X (rf channels) by the filter
// correction and returns their powers: into slot (store 1) or added to it
// (store 0); with power_row also per bin P (one channel) or {P1, P2,
// Im(X1 conj X2), Re(X1 conj X2)} (two channels).
void fft1_correct_power(float *X, const float *corr, int rf, int first, int last, float *slot,
                        int store, float *power_row);
// avg[b] += add[b] - sub[b] for b in first..last, then below `floor`
// becomes `floor` (the sliding spectrum sum).
void slide_power_sum(float *avg, const float *add, const float *sub, int first, int last,
                     float floor);
// One waterfall line of `width` pixels from per-bin sums times corr: 100
// log10 (0.1 dB), limited to -32767..32767. first is the first bin shown;
// xpoints_per_pixel k > 1 takes the largest of k bins, pixels_per_xpoint
// q > 1 interpolates q pixels per bin.
void waterfall_line_values(const float *sums, const float *corr, int first, int xpoints_per_pixel,
                           int pixels_per_xpoint, int width, int16_t *line);
int16_t waterfall_value(float power);
void set_fft1_bin_range();
void fft1_power_spectra();
void update_spectrum_average();
void sum_fft1_power_range(int first, int last);
void fft1_waterfall_line();
void next_waterfall_line();

// What the wide graph sets up for the chain when it is made (driver thread
// at set-up, the wideband thread at a remake from a press): the waterfall
// ring (waterfall_size int16 values of 0.1 dB, lines of wf_width values,
// allocated with std::malloc by the wide graph, freed by
// release_dsp_memory; null while not made), the pixel columns of the
// spectrum and waterfall area and the waterfall height (-1: no waterfall
// area), the power-sum slots the spectrum average sums, and two arrays of
// the "fft1,fft2" plan: the waterfall power scale per fft1 bin (17, applied
// by the waterfall lines and the selective limiter) and the row of the
// spectrum pixel now shown in each screen column (15). The wideband thread
// writes the lines and moves waterfall_line (the offset of the newest
// line); the screen thread reads them.
extern int16_t *waterfall;
extern int waterfall_size;
extern std::atomic<int> waterfall_line;
extern int wf_width, wf_height;
extern int spectrum_avg_slots;
extern float *fft1_power_corr;
extern int16_t *wg_spectrum_row;

// ================================================================ wideband thread
// The new-transform test of the thread: timf1 holds one more transform
// beyond the one-block margin (write_pos - p >= blockbytes) and the fft1
// ring is not full.
bool fft1_transform_due(int write_pos, int p, int timf1_mask, int blockbytes, int fft1_write,
                        int fft1_block_floats, int ring_mask, int back_pos);
// The thread's steps, which the benchmarks run as well: the next fft1
// transform when timf1 (written up to write_pos) holds it beyond the
// thread's position p, which moves on (false when none is due); and the
// work on each new transform (or one from the network): its power spectra
// and, once the run has started, the spectrum average and the waterfall
// line.
bool fft1_step(int write_pos, int &p);
void wideband_spectra_step();

}  // namespace ombrix
