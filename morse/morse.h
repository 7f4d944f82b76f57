// Morse decoder: the element array and the Morse table, the decoder's state
// machine and its steps (keying speed, dash template, marks and dashes,
// waveform check, wideband templates, region guesses).
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// ================================================================ element array (elements.cpp)
// One element of the decoder's element array: its kind (252 DASH, 253 DOT,
// 254 SPACE, 255 WORDSEP), the gap count to the element before, the length
// class, the ring position of its centre and the distance to the element
// before, the complex amplitudes of the dash-template and the wideband fit,
// and a spare value (-1.0 when the array is made).
struct cw_element {
  uint8_t type, unk;
  int32_t l;
  float mid, sep;
  float coh[2], raw[2];
  float tmp;
};
static_assert(sizeof(cw_element) == 36);
inline constexpr uint8_t CW_DASH = 252, CW_DOT = 253, CW_SPACE = 254, CW_WORDSEP = 255;

// The baseband arrays and sizes the decoder works on, set by the baseband
// set-up (driver thread before the run, narrowband thread at a restart);
// write and detect_limit are renewed by the baseband stage after every block
// (narrowband thread). Everything is read by the decoder in the narrowband
// thread only. Complex arrays hold {re, im} float pairs.
struct cw_rings {
  int size = 0, mask = 0;                 // bb_size, bb_mask
  int transform_size = 0, transform_n = 0;  // N and its log2
  const float *sincos = nullptr;
  const uint16_t *permute = nullptr;
  const float *filter = nullptr;  // the baseband filter over fft3 bins
  int filter_centre = 0;          // fft3_size / 2
  int filter_bins = 0;            // fft3_size
  float filter_time = 0.0f;       // bb_filter_time
  float sampling_speed = 0.0f;    // baseband_sampling_speed
  const float *power = nullptr, *threshold = nullptr;  // per point
  const float *coherent = nullptr, *wide = nullptr, *raw = nullptr;  // complex per point
  int16_t *runlength = nullptr;   // per point
  float *keying_spectrum = nullptr;
  int keying_size = 0;
  float *dash_template = nullptr;  // complex, dash_capacity points
  int dash_capacity = 0;
  float *wb_dash_template = nullptr, *wb_dot_template = nullptr;  // complex, wb_capacity points
  int wb_capacity = 0;
  float *transform_work = nullptr;  // N complex points
  float *work = nullptr;            // cw_work: work_points complex points
  int work_points = 0;
  float *display_template = nullptr, *display_signal = nullptr;  // complex per point
  int capacity = 0;                 // records of cw
  float dot_max = 0.0f;             // the longest dot length the decoder accepts
  int write = 0, detect_limit = 0;  // bb_write and cw_detect_limit after the last block
};
extern cw_rings cw_in;

// The longest dot length (baseband points) the keying-speed estimate can
// give for a transform of N points and a keying spectrum of keying_size
// bins: the dot length of the lowest bin the peak search looks at, less the
// largest fitted offset. The decoder refuses longer dot lengths, and the
// wideband templates are sized for it.
float cw_longest_dot(int N, int keying_size);
// Complex points of the wideband dash and dot templates for that dot length.
int cw_wideband_template_points(float dot_max);

// The element array (cw_in.capacity records, "baseband" plan; null while it
// is not allocated) and the longest span behind the newest baseband point
// the decoder looks at (bb_size x 7 / 8). Written by the baseband set-up,
// the decoder's records by the narrowband thread.
extern cw_element *cw;
extern int cw_span_max;
// Baseband blocks since the last keying-speed estimate (the baseband stage
// adds one per block while Morse decoding is on), and the smoothing factor
// of the keying spectrum (set by the decoder's restart). Narrowband thread;
// the block count is also read by the tests.
extern std::atomic<int32_t> cw_block_count;
extern float keying_smooth;
// The carrier phase of the last dash template in radians, NaN while none:
// the coherent graph draws it as its phase marker. Written by the decoder
// (narrowband thread) and by the coherent graph's reset, read by the
// screen thread.
extern std::atomic<float> cw_phase_marker;

// The decoder's state: written by the narrowband thread, read by the tests
// while it runs.
extern std::atomic<int> cw_state;
// The rest of the decoder's state (narrowband thread only).
extern int cw_estimate_blocks;
extern float cw_speed_peak[4], cw_speed_weight[4];
extern int cw_speed_slots;
extern float cwbit_pts;
extern int cw_base, cw_scan_start, cw_run_read, cw_display_select;
extern int cw_count, cw_ptr;
extern float cw_insert_raw[2];
// The fields of one correlation or insertion.
extern int cw_fit_start;
extern float cw_fit_pos, cw_fit_coh[2], cw_fit_quality;

// The Morse table: row n (1..6) holds 2^n entries, indexed by the code with
// dash 1 and dot 0, the first element most significant. An entry is the
// character's byte, 0xF3 (no character, nor the start of one) or 0xF2 (only
// the start of a longer character).
extern const uint8_t *const morse_table[7];
inline constexpr uint8_t MORSE_NONE = 0xF3, MORSE_PREFIX = 0xF2;
// The entry for a code of n elements (0xF3 outside 1..6).
uint8_t morse_entry(int code, int n);
// Whether before + middle + after is a character: after is given reversed
// (its first element in the least significant bit); middle 0 nothing, 1 one
// dot, 2 one dash, 3 two dots.
enum morse_middle { MIDDLE_NONE = 0, MIDDLE_DOT = 1, MIDDLE_DASH = 2, MIDDLE_TWO_DOTS = 3 };
bool morse_code_valid(int before, int before_len, int after, int after_len, morse_middle middle);

// The length class of a kind (DASH 4, DOT 2, SPACE 2, WORDSEP 4; 0 other).
int cw_length_class(uint8_t type);
// The gap rule: the whole even gap count for f = sep / dot - (lp + l) / 2,
// clamped at 0 before rounding when clamp is set. gap_value gives f.
float cw_gap_value(float sep, float dot, int prev_l, int l);
int cw_gap_count(float f, bool clamp);
// Inserts a record of the kind at cw_ptr (mid cw_fit_pos, coh cw_fit_coh,
// raw cw_insert_raw or measured); false when the array is full or the kill
// flag is set. Removes the record at cw_ptr.
bool cw_insert_element(uint8_t type);
void cw_remove_element();
// The separation of element i from its predecessor (cw_base for i = 0).
float cw_separation(int i);
// Consistency check; internal error 3001 at a faulty element.
void check_cw_array(int call, bool check_separations);
void show_cw(const char *label);

// ================================================================ driver (driver.cpp)
// One step of the decoder; called by the narrowband thread after every
// baseband block while Morse decoding is on and the audio runs.
void cw_decode();
// The decoder's restart: a new pass from the newest baseband point (what the
// coherent graph's buffer reset does for the decoder; the baseband set-up
// runs it too). cleared: points before cw_in.write whose run lengths are set
// to minus the filter time.
void cw_restart(int cleared);
// The reset of state 4: state 0, cw_base kept within two minutes and
// cw_span_max of the newest point.
void cw_reset_decoder();

// ================================================================ keying speed (speed.cpp)
// The peak bin of the keying spectrum with a fractional part; 0 when the
// spectrum has no bins to search.
float cw_keying_peak(const float *spectrum, int size);
// Whether cwbit_pts can be used: positive, within cw_in.dot_max, and its
// filtered dash waveform fits the transform and cw_work.
bool cw_dot_length_fits(float dot);
extern int cw_waveform_len;
extern int dash_template_len;
extern float dash_template_energy;
extern float dash_edge[16];
// The filtered dash waveform into cw_work and its dash template; false when
// the dot length cannot be used or the template is refused.
bool cw_matched_waveform();
int cw_make_dash_template(int mode);

// ================================================================ marks and dashes (marks.cpp)
int cw_run_lengths();
void cw_correlate_dash();
void cw_scan_dashes(int from, int to, int colour);
void cw_scan_after_last();
void cw_scan_before_first();
// The signed run length at ring position p.
inline int cw_run_at(int p);

// ================================================================ fitting (fitting.cpp)
void cw_check_waveform();
void cw_average_dash(int first, int end);
void cw_fade_check();
void estimate_cwspeed();
int cw_dense_start();

// ================================================================ wideband templates (wideband.cpp)
extern int wb_window_len, wb_centre, wb_dash_first, wb_dash_end;
extern int dot_window_len, dot_sizhalf, wb_dot_first, wb_dot_end;
extern float wb_slot_re[5], wb_slot_im[5], wb_slot_power[5];
extern float wb_dash_corr[2], wb_dash_power, wb_ston_ratio;
void cw_wb_dash_template();
void cw_dot_window();
void cw_dot_from_dash();
void cw_wb_dot_template();
float collect_wb_ston();
void wb_investigate_region(float position, int n);

// ================================================================ guesses (guesses.cpp)
int cw_region_guesses(int marks);
// Decides the longer gaps between characters; always ends the pass (state 99).
int cw_char_guess();
// The model records of one element, of the character before (cw_ptr on its
// last element) and after (cw_ptr on its first) the gap, their log, and the
// cubic fit through them (false when it cannot be solved).
void cw_msig_fill(int i);
void cw_fill_low();
void cw_fill_high();
void cw_print_msig(int count);
bool cw_msig_fit(float &power, float &residual);

// ================================================================ shared small helpers (morse.cpp)
// The complex point of a ring at a fractional position, interpolated
// linearly between its two neighbours (wrapped).
void cw_ring_read(const float *ring, float pos, float out[2]);
// A position brought into 0 .. bb_size.
float cw_wrap_pos(float pos);

inline int cw_run_at(int p) { return cw_in.runlength[p & cw_in.mask]; }

}  // namespace ombrix
