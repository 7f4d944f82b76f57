// Narrowband receive chain: AFC, first mixer, third FFT, baseband stage,
// resampler and the narrowband thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/frame.h"
#include "graphs/graphs.h"

namespace ombrix {

void narrowband_dsp_thread();  // numbered thread 10

// ---------------------------------------------------------------- what a run uses
// Audio output start-up state: -1 off, 3 filling, 2 trimming, 1 starting
// the output thread, 0 running.
extern std::atomic<int> da_state;
// The baseband filter: its flat part in fft3 bins (fft3_hz_per_bin is the
// baseband graph's), the baseband ring size in points, and the
// byte that tells the baseband stage the filter changed. bg_filter_design
// turns the baseband graph's filter widths into the filters.
extern int bb_flat_bins;
extern int bb_size;
extern std::atomic<uint8_t> baseband_filter_changed;
void bg_filter_design();

// ---------------------------------------------------------------- what the wideband chain uses
// MIX1_MAX_CHANNELS and the selected signals sel_freq, sel_bin, sel_pixel
// are in graphs/graphs.h.
// Bytes of one RX audio output frame (channels x sample bytes).
extern int da_bytes_per_frame;
// The AFC graph's newest point, advanced by one per new source transform
// and wrapped by its ring size (0 while the AFC graph is not made), and the
// value the AFC's state 0 starts it at.
extern std::atomic<int> ag_newest;
extern int ag_ring_size;
extern int afc_start_threshold;

// Bytes of the "fft3" and "baseband" plans; 0 while not allocated.
extern int64_t fft3_memsize, baseband_memsize;

// Advanced by every change that needs the narrowband chain rebuilt (a new
// main signal, a remade wide graph, an output resynchronisation); the
// narrowband thread compares it with its own copy.
extern std::atomic<int> narrowband_restart_count;

// ---- narrowband/thread.cpp
// When the narrowband thread last asked for a moon-window update (seconds).
extern double moon_update_time;
// The trimming of the audio start: with more than 4 output samples of
// excess delay (seconds), moves the resampler's position bb_out_pos forward
// over the excess in baseband points (bb_rate per second) and lowers
// bb_ahead by as much, bb_out_pos wrapped at bb_size. Trimming (starting
// false) takes at most bb_ahead - 1 points: a larger excess leaves the
// position one point behind the writer and returns 0 (trim again); the
// start (starting true) takes at most the whole part of bb_ahead. Returns 1
// when the excess is taken or too small to trim.
int nb_trim_delay(float excess, int output_rate, float bb_rate, int bb_size, bool starting,
                  float &bb_out_pos, float &bb_ahead);
// The output slack of a running output: 0.3 of one output buffer's duration
// in baseband points, at least 2.
int nb_output_slack(float buffers_per_second, float bb_rate, int bb_channels);
// Ring fill levels as the narrowband thread reads them: floats free and
// filled in timf3, floats free in the fft3 ring and ready for the baseband
// stage (beyond the AFC2 lag), baseband points free before the resampler's
// position, audio bytes free before the output's read index, and the audio
// bytes of one baseband point.
int nb_timf3_free();
int nb_timf3_filled();
int nb_fft3_free();
int nb_fft3_ready();
int nb_baseband_free();
int nb_audio_free();
int nb_frame_step();
// With no signal selected: the read positions of timf3, the fft3 ring and
// the baseband ring kept on their write positions.
void nb_resynchronise();

// ---- narrowband/baseband.cpp
// The baseband rings: bb_size points each, indexed with bb_mask, written at
// bb_write (H = bb_transform_size / 2 new points per baseband_process call).
// Complex rings are interleaved {re, im} floats. Arrays of the "baseband"
// plan; null while it is not allocated.
extern float *bb_raw;          // complex: signal through the main filter
extern float *bb_raw_orth;     // complex: orthogonal polarisation (two rf channels)
extern float *bb_carrier;      // complex: carrier filter output, then a unit phasor
extern float *bb_carrier_amp;  // magnitude of the carrier filter output, >= 1e-13
extern float *bb_coherent;     // complex: bb_raw times the conjugate carrier phasor
extern float *bb_power;        // |bb_raw|^2
extern float *bb_peak_fwd;     // forward decaying power peak (2 per point with "AGC flag" 2)
extern float *cw_threshold;    // detector threshold and AGC input (as bb_peak_fwd)
extern float *bb_agc_amp;      // AGC amplitude envelope (as bb_peak_fwd)
extern float *bb_wide;         // complex: unfiltered signal (Morse decoding only)
extern float *bb_out_ring;     // bb_channels complex values per point: output samples
extern float *bb_block_peak;   // largest bb_power of each call, at bb_block_index
extern float *bb_block_mean;   // mean bb_power of each call
extern std::atomic<int> bb_write;        // next point to write
extern std::atomic<int> bb_block_index;  // next block entry, masked by bb_block_mask
// Points before cw_detect_limit have their final detector threshold.
extern std::atomic<int> cw_detect_limit;
// Meter entries (one float per rf channel each): log10 of the mean and of the
// peak power of every meter graph "Avgnum" points, written at meter_write
// (masked by meter_mask); meter_read is the baseband point up to which power
// has been turned into entries, meter_new the entries not drawn yet (at most
// meter_new_max). No entries are made while meter_avg is null.
extern float *meter_avg, *meter_peak;
extern std::atomic<int> meter_write, meter_new;
extern int meter_read;
// Polarisation history of the adaptation: {selected power, orthogonal power,
// cross real, cross imaginary} per call, at most 25 records.
inline constexpr int POL_HISTORY_MAX = 25;
extern float pol_history[POL_HISTORY_MAX][4];
extern int pol_history_count;
// AGC filter state of one output channel; "AGC flag" 2 uses both entries.
// Reset: agc_hold 1.0, the low-pass states 0.
struct agc_state {
  float agc_lp1 = 0.0f, agc_lp2 = 0.0f, agc_hold = 1.0f;
};
extern agc_state bb_agc_state[2];
// Demodulator state per output channel: the running carrier average (AM) or
// the previous phase (FM); 0 after a rebuild.
extern float demod_state_a, demod_state_b;
// Calls since the coherent graph's picture was last requested.
extern int cg_tick;
// The AFC2 centre marker on the baseband graph's top line: its column (-1
// none) and the 3 x text_height pixels saved under it ("fft3" plan).
extern int center_marker_x;
extern uint8_t *center_marker_save;
// One fft3 transform of mixer channel 0 into bb_transform_size / 2 new points
// of every baseband ring (the narrowband thread calls it while one transform
// is ready and the baseband ring has room).
void baseband_process();
void bg_show_center_marker(int bin);
void bg_erase_center_marker();
extern int meter_mask, meter_new_max;  // entry mask of the meter rings; their capacity

// The baseband stage as a pure function over explicit arrays: what one call
// needs of the fft3 ring, the filters, the tables and the baseband graph's
// settings. baseband_process fills it from the run's globals; the rings it
// writes are the ones above.
enum bb_demod_kind : int { BB_DEMOD_BFO = 0, BB_DEMOD_AM = 1, BB_DEMOD_FM = 2 };
struct bb_setup {
  int fft3_size = 0;        // bins of the transform; M = fft3_size / 2
  int N = 0, n = 0;         // back-transform size and its log2
  int rf_channels = 1;
  const float *X = nullptr;  // the transform of mixer channel 0: 2 x rf_channels floats per bin
  const float *P = nullptr;  // fft3_power_avg: rf_channels floats per graph point
  int first_bin = 0, points = 0;  // the bins the power average holds
  const float *F = nullptr, *G = nullptr;  // bb_filter and coh_filter (fft3_size floats)
  int flat_bins = 0, curved_bins = 0;
  const float *sincos = nullptr;      // size-N tables of dif_fft_neg and dif_fft_pos
  const uint16_t *permute = nullptr;
  float *work = nullptr;              // bb_work: (2 x rf_channels + 2) x N floats at least
  int bb_mask = 0;                    // baseband ring size - 1
  int block_mask = 0;                 // bb_block_peak / bb_block_mean entries - 1
  bool afc2_on = false;
  int afc2_range = 0, coh_factor = 1;  // bg "AFC2 range", "coh factor"
  bool morse = false;                  // "Enable Morse decoding"
  int agc_flag = 0;
  float filter_time = 1.0f;            // bb_filter_time
  float peak_decay = 0.0f;             // bb_peak_decay
  float attack_factor = 0.0f, attack_gain = 1.0f, release_factor = 0.0f;
  float dc_decay = 0.0f, dc_gain = 1.0f;
  int demod = BB_DEMOD_BFO;
  int coh_mode = 0;
  bool delay_stereo = false, xy_stereo = false;
  int delay_points = 0, bb_channels = 1;
  // Polarisation (two rf channels): the live coefficients c1, c2, c3, and
  // whether and over how many calls they are adapted.
  float *pol = nullptr;
  bool pol_adapt = false;
  int pol_avg = 1;
  // Coherent graph picture: cg_picture_size^2 cells (none when null).
  float *cg_cells = nullptr;
  int cg_picture_size = 0;
  float cg_scale = 0.0f;               // cg_picture_size x output_gain_factor / output_clip
  int cg_tick_limit = 0;
  // Meter entries: every meter_avgnum points while meter_on (none when 0).
  int meter_avgnum = 0;
  bool meter_on = false;
  float meter_scale = 1.0f;            // power factor of the entries
  // Keying spectrum (Morse decoding).
  const float *keying_window = nullptr;
  float *keying_work = nullptr;        // N complex
  float *keying_spectrum = nullptr;
  int keying_size = 0;
  float keying_smooth = 0.0f;
};
// What a call did that others must hear of.
struct bb_result {
  int error = 0;              // internal error number, 0 none
  int center = 0;             // the filter centre bin used
  bool pol_changed = false;   // screen_counts[18]
  bool cg_picture = false;    // screen_counts[21]
  bool meter_entries = false; // screen_counts[24]
  bool keying = false;        // a keying spectrum was added (screen_counts[25], cw_block_count)
};
// One call of the stage: H = N / 2 new points from bb_write; advances
// bb_write, bb_block_index and cw_detect_limit. An error leaves the output
// ring's points of the call unwritten.
bb_result baseband_block(const bb_setup &s);
// Steps of the stage, for tests and benchmarks.
float bb_power_at(const bb_setup &s, int bin);  // P(k); 0 outside the average
int bb_afc2_center(const bb_setup &s);
float bb_noise_floor(const bb_setup &s, int c);
// One polarisation-adaptation step with the sums {Ssel, Sorth, K1, K2} of a
// call; true when the coefficients c[0..2] changed.
bool bb_pol_adapt(const double sums[4], float *c, int avg);
// AM carrier removal and FM discriminator of one sample; state as
// demod_state_a / demod_state_b.
inline float bb_am_remove_dc(float x, float &d, float gain, float decay) {
  d = x * gain + d * decay;
  return x - d;
}
float bb_fm_discriminate(float re, float im, float &previous_phase);

// ---- narrowband/bb_filter.cpp
// The baseband filters over fft3 bins (fft3_size floats each, "fft3" plan):
// the main filter, flat over bins M - bb_flat_bins .. M + bb_flat_bins - 1
// (M = fft3_size / 2) with skirts of 1 - x^2, and the carrier filter, 1.0 at
// M - 1 .. M + 1 and falling as 1 - x^2.
extern float *bb_filter, *coh_filter;
// Skirt width parameter of the main filter in fft3 bins.
extern int bb_curved_bins;
// N, the size of the baseband back-transforms (each fft3 transform adds N / 2
// baseband points; -1 until designed), and its log2.
extern int bb_transform_size, bb_transform_n;
extern float baseband_sampling_speed;  // Hz of the baseband ring
extern float bb_filter_hz;             // 2 x (flat + curved bins) x fft3_hz_per_bin
extern int afc_filter_bins;            // bb_filter_hz in bins of the transform the AFC reads
extern float bb_filter_time;           // baseband points per inverse filter width
// Sizes made with the "baseband" plan.
extern int da_ring_frames;  // frames of the audio ring
extern int da_mask;         // bytes of the audio ring - 1
extern int bb_mask;         // bb_size - 1
extern int bb_half_ring;    // bb_size / 2 (Morse decoder)
extern int bb_blocks, bb_block_mask;  // entries of bb_block_peak and bb_block_mean
extern int cg_picture_size;           // cells per side of the coherent graph's picture
extern int cg_scope_points;           // points of the coherent graph's oscilloscope
extern int cg_block_span, cg_tick_limit;
extern int cw_template_len, cw_capacity;
extern int keying_spectrum_size;      // Morse decoding only
extern float bb_peak_decay;           // per point decay of the decaying power peaks
extern float dc_decay, dc_gain;       // AM carrier removal
// AGC constants (bg_agc_constants).
extern float agc_attack_factor, agc_attack_gain, agc_release_factor;
// Arrays of the "baseband" plan besides the rings of the baseband stage; null
// while it is not allocated.
extern uint16_t *bb_permute;      // bit reversal of the size-N transforms
extern float *bb_sincos;          // sine and cosine table of the size-N transforms
extern uint8_t *da_buf;           // the audio ring, da_mask + 1 bytes
extern float *cg_cells;           // cg_picture_size^2 cells of the coherent graph
extern uint8_t *cg_scope_buf;     // the coherent graph's oscilloscope buffer
inline constexpr int CG_SCOPE_BUF_BYTES = 24576;
extern int16_t *cw_runlength;     // Morse decoding: run lengths per point
// Morse decoder and coherent-graph rings of bb_size complex floats.
extern float *cw_ring19, *cw_ring23, *cw_ring28, *cw_ring281, *cw_ring282;
extern float *dash_template, *wb_dash_template;  // complex, cw_template_len
extern float *wb_dot_template;                   // cw_template_len floats
extern float *keying_window;      // N floats, window type 9, power 2
extern float *keying_work;        // N complex
extern float *cw_work_n;          // N floats of Morse decoder work
extern float *keying_spectrum;    // keying_spectrum_size floats
extern float *cw_reserved_ring;   // bb_size floats, not used
inline constexpr int BASEBAND_PLAN_ARRAYS = 40;
extern mem_plan_record memplan_baseband[BASEBAND_PLAN_ARRAYS + 1];
extern void *memblock_baseband;

// Everything the filter design reads, as values.
struct bb_filter_inputs {
  int fft3_size = 0;
  float fft3_hz_per_bin = 0.0f;
  float timf3_sampling_speed = 0.0f;
  int output_rate = 0;         // "Output sampling speed (Hz)"
  int use_bfo = 0;
  int afc2_on = 0;
  int morse = 0;               // "Enable Morse decoding"
  int bg_wf_width = 0;         // baseband graph columns
  int pixels_per_point = 1;
  int coh_factor = 1;
  int bb_transform_size = -1;  // N in force
  float baseband_sampling_speed = 0.0f;  // rate in force
};
// What the design makes. outcome: 0 designed, 1163 the skirt reaches the
// middle of the band, 88888 the back-transform would be longer than fft3.
struct bb_filter_design_result {
  int outcome = 0;
  int flat_bins = 0, curved_bins = 0;
  int end_bin = 0;      // first bin offset past the main filter's skirt
  int decimation = 1;
  int transform_size = 0;
  float baseband_sampling_speed = 0.0f;
  bool size_changed = false;  // N or the rate differs from the one in force
};
// Designs both filters into bb_filter and coh_filter (fft3_size floats each)
// from the widths in Hz, which it rewrites to the widths it used.
bb_filter_design_result design_bb_filters(const bb_filter_inputs &in, float &filter_flat,
                                          float &filter_curved, float *bb_filter,
                                          float *coh_filter);
// The baseband graph's filter widths into the filters, rates and sizes; a new
// size rebuilds the plan before the run is ready, else asks for a restart.
void bg_filter_design();

// The sizes the "baseband" plan is made with.
struct baseband_size_inputs {
  int output_rate = 0, da_bytes_per_frame = 0, rx_output_bufbytes = 0;
  float storage_time = 0.0f;  // "Baseband storage time (s)"
  float baseband_sampling_speed = 0.0f;
  int transform_size = 0;
  int flat_bins = 0, curved_bins = 0;
  int text_width = 0;
  int agc_release = 0;  // "AGC release"
};
struct baseband_sizes {
  int da_ring_frames = 0, da_mask = 0, bb_size = 0, bb_mask = 0, bb_half_ring = 0;
  int cg_picture_size = 0, cg_scope_points = 0, cg_scroll_step = 0;
  int cw_template_len = 0, cw_capacity = 0, cw_span_max = 0;
  int bb_blocks = 0, bb_block_mask = 0, cg_block_span = 0, cg_tick_limit = 0;
  int keying_spectrum_size = 0;
  float bb_filter_time = 0.0f, bb_peak_decay = 0.0f, dc_decay = 0.0f, dc_gain = 0.0f;
};
// The sizes for a first bb_size (bb_size_limit 0) or for a halved one after a
// failed allocation (bb_size_limit the size to use).
baseband_sizes compute_baseband_sizes(const baseband_size_inputs &in, int bb_size_limit);
void init_baseband_buffers();
// Checks and frees the "baseband" plan and nulls its arrays (nothing when
// it is not allocated).
void free_baseband_plan();
void bg_agc_constants();
void bg_avgnum_limits();
void bg_coh_limits();
// The "coh factor" limits: at least 1 (3 with a BFO) and at most half the
// filter_rows columns from first_x to last_x (in steps of step) whose drawn
// main filter lies between row_low and row_high (exclusive), at most 999,
// never below 1.
int coh_factor_limit(int coh_factor, int use_bfo, const int16_t *filter_rows, int first_x,
                     int last_x, int step, int row_low, int row_high);

// ---- narrowband/mixer.cpp
// The first mixer. Each pass takes one source transform (the fft1 ring; the
// fft2 ring once the second FFT exists) and, for every channel in use, the
// mix1_size bins around its bin, tapers them, transforms them back into
// mix1_size time points, shifts them by the fractional part of the channel's
// frequency and joins consecutive blocks into the channel's region of timf3
// (timf3_size floats at c x timf3_size, wrapped by timf3_mask).
// Per channel: sel_bin of the previous pass and the fractional offset of the
// AFC frequency from sel_bin in bins (AFC passes); the running phase of the
// frequency shift, its value at the start of the pass and its advance per
// pass (the selection sets and clears the two shared ones); the change of
// the per-point phase increment over a block (AFC, one RF channel).
extern int mix1_prev_bin[MIX1_MAX_CHANNELS];
extern float mix1_frac[MIX1_MAX_CHANNELS];
extern std::atomic<float> mix1_phase[MIX1_MAX_CHANNELS];
extern float mix1_prev_phase[MIX1_MAX_CHANNELS];
extern std::atomic<float> mix1_block_step[MIX1_MAX_CHANNELS];
extern float mix1_ramp[MIX1_MAX_CHANNELS];
// Sizes and tables of one mixer block: N = 2^n points, V of them shared with
// the previous block, P = N - V new, F cross-fade points; rf RF channels (a
// point is 2 rf floats). taper and dewindow have N/2 + 1 entries, the fades
// F; sincos and permute are the tables of the N-point transform.
struct mix1_setup {
  int N = 0, n = 0, V = 0, P = 0, F = 0, rf = 1;
  const float *taper = nullptr, *dewindow = nullptr, *fade_out = nullptr, *fade_in = nullptr;
  const float *sincos = nullptr;
  const uint16_t *permute = nullptr;
};
mix1_setup mix1_setup_now();
// One channel's state through a pass; ramp is this pass's ramp, prev_ramp
// the previous pass's.
struct mix1_state {
  int bin = 0, prev_bin = 0;
  float frac = 0.0f, phase = 0.0f, prev_phase = 0.0f, block_step = 0.0f;
  float ramp = 0.0f, prev_ramp = 0.0f;
};
// The N bins around `bin` of one transform (2 rf floats per bin) into work
// in FFT order: point j is bin + j, point N/2 + j is bin - N/2 + j. Bins
// outside [valid_first, valid_end) give 0; with afc, point N/2 is 0.
void mix1_collect_bins(const mix1_setup &s, const float *transform, int bin, int valid_first,
                       int valid_end, bool afc, float *work);
// Tapers the outer bins of the block and transforms it into time order.
void mix1_block_transform(const mix1_setup &s, float *work);
// The AFC frequency f (Hz) of a pass: the channel's bin and fraction, the
// phase advanced by the previous step, the new step, phase kept within
// -3 pi .. 3 pi.
void mix1_afc_frequency(const mix1_setup &s, float f, float bins_per_hz, mix1_state &st);
// One channel's rings of the AFC, one float per source transform, wrapped
// by mask: the track T (Hz), its step D, the change of the step S and the
// smoothed frequency O.
struct mix1_track {
  float *T = nullptr, *D = nullptr, *S = nullptr, *O = nullptr;
  int mask = 0;
};
// Smooths the frequency at read index r (newest: the newest transform): a
// track jump of L Hz or more is rewritten ahead as a move of limited
// acceleration, every rewritten value within low .. high. Returns the ramp
// (change of the phase increment over a block of N points).
float mix1_smooth_track(const mix1_track &t, int r, int newest, float L, float low, float high,
                        float bins_per_hz, int N);
// Joins the transformed block y into a channel's region (mask + 1 floats)
// at float offset pos: AFC form (rotated by the channel's phase, fraction
// and ramp) and fixed form.
void mix1_join_afc(const mix1_setup &s, const float *y, mix1_state &st, float *region, int mask,
                   int pos);
void mix1_join_fixed(const mix1_setup &s, const float *y, mix1_state &st, float *region, int mask,
                     int pos);
// The narrowband thread's passes: one source transform at mix1_read_fft1
// for every channel, AFC track or fixed bin; they advance timf3_write,
// mix1_read_fft1 and fft1_back_pos. The caller makes sure timf3 has room
// for timf3_block floats and, for the AFC pass, that the AFC is ahead.
void mix1_afc_fft1();
void mix1_fixed_fft1();
// The per-channel cores on cw_work, and the zeros of a channel not in use.
void mix1_afc_shift(int c);
void mix1_fixed_shift(int c);
void mix1_clear_channel(int c);
// The first-mixer channels of the run: "First mixer no of channels", at most
// MIX1_MAX_CHANNELS.
int mix1_channel_count();

// ---- narrowband/fft3.cpp
// The third FFT's state besides the "fft3" plan: the power history slot (a
// float offset), the transforms in the power average (at most bg "fft3
// avgnum"), the first point of the slice summed afresh next, the transforms
// in bg_wf_sum, the transforms since the last baseband spectrum request,
// and the ring offset at which the next baseband waterfall line is written
// (one line lower than the newest; the lines fill the ring downward).
extern int fft3_hist_pos, fft3_avg_count, fft3_refresh_pos, bg_wf_sum_count, bg_spectrum_tick;
extern std::atomic<int> bg_wf_line;
// Sizes and tables of one transform: N = 2^n points of rf RF channels (a
// point is 2 rf floats), the window pairs {w(i), w(i + N/2)}, the twiddles
// and the bit-reversal table that puts zero frequency at bin N/2.
struct fft3_setup {
  int N = 0, n = 0, rf = 1;
  const float *window = nullptr, *sincos = nullptr;
  const uint16_t *permute = nullptr;
};
fft3_setup fft3_setup_now();
// The N points of a channel's region (mask + 1 floats) from float offset
// read on, windowed and transformed through work (N points) into out, in
// frequency order from the lowest frequency.
void fft3_channel_transform(const fft3_setup &s, const float *region, int mask, int read,
                            float *work, float *out);
// The power average of channel 0: history of avgnum slots of points x rf
// floats (per point the power, with two RF channels {main, orthogonal}
// polarisation), the sums over the history, the waterfall sums.
struct fft3_average {
  float *hist = nullptr, *avg = nullptr, *wf_sum = nullptr;
  const float *power_corr = nullptr;  // per bin
  int points = 0, first_bin = 0, avgnum = 1, rf = 1;
  bool xy_stereo = false;
  float c1 = 1.0f, c2 = 0.0f, c3 = 0.0f;  // polarisation with two RF channels
  int hist_pos = 0, refresh_pos = 0, count = 0;
};
// Adds the transform `bins` (channel 0 of a slot) to the average and the
// waterfall sums and steps the history.
void fft3_power_update(const float *bins, fft3_average &a);
// One waterfall line of `width` pixels from per-point sums times scale, in
// 0.1 dB; k pixels per point interpolate linearly between points.
void baseband_line_values(const float *sums, int points, float scale, int k, int width,
                          int16_t *line);
// One transform of every channel in use from timf3 at timf3_read into the
// slot at fft3_write, then for channel 0 the power average and the
// waterfall sums (the caller makes sure timf3 holds fft3_size points beyond
// timf3_read and the ring has a free slot).
void fft3_transform();
// bg_wf_sum into the baseband waterfall line at bg_wf_line, which moves on.
void baseband_waterfall_line();

// ---- narrowband/resample.cpp
// The audio ring da_buf (da_mask + 1 bytes of frames of da_channels samples;
// 8-bit samples unsigned, value + 128; 16-bit signed little-endian): the
// resampler writes frames at da_write, the narrowband thread announces whole
// buffers of rx_output_bufbytes on semaphore 2 up to da_posted, and the audio
// output thread reads behind it.
extern std::atomic<int> da_write, da_posted;
// The resampler's place in the baseband ring: the position that belongs to
// byte 0 of the current cycle of da_buf, the points between the next output
// sample and bb_write, and the newest point the next output sample needs.
extern float bb_out_pos, bb_ahead;
extern int bb_out_needed;
// Output frames per baseband point in force (the audio output thread reads
// it for its drift correction), and the ratio that correction asks for
// (taken over when da_buf wraps).
extern std::atomic<float> resample_ratio;
extern std::atomic<float> resample_step;
// Output frames one computed sample spans (1, 2, 4 or 8), and the factor
// asked for (taken over when da_buf wraps).
extern int upsample_factor, upsample_request;
// The BFO rotation: the phasor, starting at (1, 0), and its step per
// computed sample.
struct bfo_rotation {
  double re = 1.0, im = 0.0;
  double step_re = 1.0, step_im = 0.0;
};
extern bfo_rotation bfo_phasor;
extern float output_gain_factor;   // linear audio gain
// +1 or -1: the second output channel of a one-channel baseband is the first
// times it.
extern int da_copy_sign;
extern float output_delay_target;  // seconds from input to audio output
// The BFO marker columns of the baseband graph (x1, x0.1, x0.01; -1 none).
extern int bfo_marker_x[3];

// Everything one resampler call reads besides the rings.
struct resampler_config {
  int bytes_per_frame = 1;  // da_bytes_per_frame
  int sample_bytes = 1;     // 1 or 2
  int out_channels = 1;     // da_channels
  int bb_channels = 1;      // complex values per point of bb_out_ring
  int bb_size = 0;          // points of the baseband ring (a power of two)
  int agc_flag = 0;         // 0 none, 1 one envelope, 2 one per channel
  float gain = 1.0f;        // output_gain_factor
  float am_limit = 0.0f;
  float clip = 126.0f;      // output_clip
  int level_mode = 0;       // output_mode: 0 plain, 1 expander, 2 limiter
  float expander_k = 0.0f, expander_scale = 0.0f;
  int copy_sign = 1;        // second output channel of a one-channel baseband
  int use_bfo = 0;
  float bfo_freq = 0.0f;    // Hz
  int output_rate = 8000;
  int da_mask = 0;
  int bufbytes = 32;        // rx_output_bufbytes
};
// The resampler's own state between calls.
struct resampler_state {
  float bb_out_pos = 0.0f, bb_ahead = 0.0f;
  int bb_out_needed = 0;
  float ratio = 1.0f, step = 1.0f;
  int upsample_factor = 1, upsample_request = 1;
  bfo_rotation bfo;
  float peak = 0.0f;
  int da_write = 0;
};
// Interpolates bb_out_ring (bb_channels complex values per point, written up
// to bb_write) into frames of da_buf from st.da_write while more than one
// buffer is free before da_read and more than 2 points lie ahead. Returns 0,
// or 994578 when da_write left the ring.
int resample_to_audio(const resampler_config &c, resampler_state &st, const float *bb_out_ring,
                      const float *bb_agc_amp, int bb_write, int da_read, uint8_t *da_buf);
void baseband_to_output();
// Whole buffers waiting to be announced: unannounced bytes beyond one buffer
// and one baseband point's frames (frame_step bytes).
int audio_buffers_ready(int da_write, int da_posted, int da_mask, int bufbytes, int frame_step);
// Releases semaphore 2 once per whole buffer and advances da_posted; stops
// when the narrowband thread is asked to leave its run state.
void announce_audio_buffers();
// The output gain from the gain slider's row (held in top .. bottom): the
// "Output gain" of the baseband graph and the linear factor.
struct output_gain_inputs {
  int top = 0, bottom = 1;
  int fm = 0;               // mode number 4
  int fft3_size = 1;
  int fft2_on = 0, fft2_size = 1, back_att_n = 0, fft2_att_n = 0, fft2_16bit = 0;
  int fft1_size = 1, fft1_window = 0;
  int sample_bytes = 1;
};
float output_gain_for(const output_gain_inputs &in, int &slider_y, float &output_gain);
void bg_output_gain();
// Output frames one computed sample spans for an output rate and ratio.
int upsample_factor_for(int output_rate, float ratio);
void bg_resample_factor();
// The BFO step: lowers the requested factor while the rotation per computed
// sample would pass 0.3 pi, and gives the step for the factor in force.
void bfo_step_for(int &request, int factor, float bfo_freq, int output_rate, bfo_rotation &r);
void bg_bfo_markers();
// The wanted delay from input to audio output and how many source
// transforms the narrowband chain starts back from the newest.
struct output_delay_inputs {
  float margin_ms = 0.0f;   // "Output delay margin (ms)"
  int replaying = 0;        // file_state 2
  int da_block_frames = 0, output_rate = 1;
  int fft3_size = 0;
  float timf3_sampling_speed = 1.0f;
  int afc2_on = 0, afc2_delay = 0;
  float delay_raw = 0.0f;
  float delay_da = -1.0f;   // the output device's queue in seconds, -1 unknown
  int fft2_on = 0;
  int transform_size = 0;   // fft1_size, or fft2_size with the second FFT
  float timf1_sampling_speed = 1.0f;
  float transform_time = 1.0f;
  int afc_on = 0, afc_delay = 0;
  int ring_transforms = 0, valid_transforms = 0;
};
struct output_delay_plan {
  float target = 0.0f;
  int back_transforms = 0;
};
output_delay_plan plan_output_delay(const output_delay_inputs &in);
void init_output_delay();

}  // namespace ombrix
