// The corrections of the first FFT: the filter response and the I/Q
// balance read from the mode's calibration files (or a replayed
// recording's copies), and the tables they make.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// Corrections of the first FFT: the desired passband response (null while
// none is loaded) and bit 0 filter correction, bit 1 I/Q correction in force.
extern float *fft1_desired_response;
extern std::atomic<int> fft1_corr_state;
void default_filter_correction();
void clear_iq_correction();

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
// A segment count the I/Q-balance file may hold: 8 to 256, a power of two.
inline bool iq_segment_count_valid(int32_t s) {
  return s >= IQ_SEGMENTS_MIN && s <= IQ_SEGMENTS_MAX && (s & (s - 1)) == 0;
}
inline constexpr int FILTER_CAL_MAX_N = 16;  // the double transforms take up to 65536 points
// The header checks, for the current ui and genparm: 0 when the header
// fits, else the reason (a text for the screen and the log).
const char *filter_header_problem(const int32_t h[CAL_HEADER_WORDS]);
const char *iq_header_problem(const int32_t h[CAL_HEADER_WORDS]);

// The I/Q correction as the calibration makes it and the chain applies it
// (wideband/corr_tables.cpp): the number of I/Q calibration segments (the
// user command thread doubles and halves it on the calibration screen).
extern std::atomic<int> iq_segments;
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
