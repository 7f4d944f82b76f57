// The baseband filters over fft3 bins and their design from the baseband
// graph's widths, the baseband rates and sizes that follow, and the
// "baseband" plan with the baseband rings.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/frame.h"

namespace ombrix {

// Everything here is set by the filter design and the "baseband" plan's
// set-up (driver thread at set-up, narrowband thread at a restart or a
// baseband graph control) and read by the chain, the screen thread and the
// audio output. The baseband filter: its flat part in fft3 bins, the
// baseband ring size in points, and the byte that tells the baseband stage
// the filter changed.
extern int bb_flat_bins;
extern int bb_size;
extern std::atomic<uint8_t> baseband_filter_changed;
// Bytes of the "baseband" plan; 0 while not allocated.
extern int64_t baseband_memsize;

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
// bb_filter_hz in bins of the transform the AFC reads (written where the
// filter is designed; the wideband thread reads it for the strong-signal map).
extern std::atomic<int> afc_filter_bins;
extern float bb_filter_time;           // baseband points per inverse filter width
// Sizes made with the "baseband" plan.
extern int da_ring_frames;  // frames of the audio ring (da_mask, its bytes - 1: input/input.h)
extern int bb_mask;         // bb_size - 1
extern int bb_half_ring;    // bb_size / 2 (Morse decoder)
extern int bb_blocks, bb_block_mask;  // entries of bb_block_peak and bb_block_mean
extern int cg_picture_size;           // cells per side of the coherent graph's picture
extern int cg_scope_points;           // points of the coherent graph's oscilloscope
extern int cg_block_span, cg_tick_limit;
extern int cg_scroll_step;            // the coherent graph's oscilloscope step in baseband points
extern int cw_template_len, cw_capacity;
// The longest dot length the Morse decoder accepts and the complex points of
// its wideband dash and dot templates (made for that dot length).
extern float cw_dot_max;
extern int cw_wb_template_len;
extern int keying_spectrum_size;      // Morse decoding only
extern float bb_peak_decay;           // per point decay of the decaying power peaks
extern float dc_decay, dc_gain;       // AM carrier removal
// AGC constants (bg_agc_constants).
extern float agc_attack_factor, agc_attack_gain, agc_release_factor;
// Arrays of the "baseband" plan besides the rings of the baseband stage; null
// while it is not allocated.
extern uint16_t *bb_permute;      // bit reversal of the size-N transforms
extern float *bb_sincos;          // sine and cosine table of the size-N transforms
// (da_buf, the audio ring, is also in the plan: input/input.h.)
extern float *cg_cells;           // cg_picture_size^2 cells of the coherent graph
extern uint8_t *cg_scope_buf;     // the coherent graph's oscilloscope buffer
inline constexpr int CG_SCOPE_BUF_BYTES = 24576;
// The coherent graph's reset of the baseband readers and of the Morse
// decoder (registered by the graph windows at start-up); the baseband
// set-up runs it after the rings were made.
extern void (*cg_reset_hook)();
extern int16_t *cw_runlength;     // Morse decoding: run lengths per point
// Morse decoder and coherent-graph rings of bb_size complex floats.
extern float *cw_ring19, *cw_ring23, *cw_ring28, *cw_ring281, *cw_ring282;
extern float *dash_template;                     // complex, cw_template_len
extern float *wb_dash_template, *wb_dot_template;  // complex, cw_wb_template_len
extern float *keying_window;      // N floats, window type 9, power 2
extern float *keying_work;        // N complex
extern float *cw_work_n;          // N complex: the Morse decoder's transform scratch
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
  float cw_dot_max = 0.0f;
  int cw_wb_template_len = 0;
  float bb_filter_time = 0.0f, bb_peak_decay = 0.0f, dc_decay = 0.0f, dc_gain = 0.0f;
};
// The sizes for a first bb_size (bb_size_limit 0) or for a halved one after a
// failed allocation (bb_size_limit the size to use).
baseband_sizes compute_baseband_sizes(const baseband_size_inputs &in, int bb_size_limit);
void init_baseband_buffers();
// Checks and frees the "baseband" plan and nulls its arrays (nothing when
// it is not allocated).
void free_baseband_plan();
// The AGC constants from bg "AGC attack" and "AGC release" at the baseband
// rate, and the limits of "fft3 avgnum" and "AFC2 delay" from the baseband
// storage time.
void bg_agc_constants();
void bg_avgnum_limits();
// The "coh factor" limits: at least 1 (3 with a BFO) and at most half the
// filter_rows columns from first_x to last_x (in steps of step) whose drawn
// main filter lies between row_low and row_high (exclusive), at most 999,
// never below 1.
int coh_factor_limit(int coh_factor, int use_bfo, const int16_t *filter_rows, int first_x,
                     int last_x, int step, int row_low, int row_high);

}  // namespace ombrix
