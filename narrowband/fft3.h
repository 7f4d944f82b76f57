// The third FFT: the transform of every first-mixer channel's timf3 into
// the fft3 ring, the power average of the main channel and the baseband
// waterfall lines, with the sizes and the arrays of the "fft3" plan.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/frame.h"

namespace ombrix {

// ---------------------------------------------------------------- sizes
// Set when the baseband graph is made (driver thread at set-up, narrowband
// thread at a remake), with the screen thread paused; read by the chain and
// the screen thread. fft3_write is the third FFT's (narrowband thread),
// fft3_read the baseband stage's (narrowband thread). fft3 sizes: points and log2, floats per ring slot (eight first-mixer
// channels), seconds of timf3 between transforms, Hz per bin, the bin of
// the first graph point, the ring in floats and its mask, the power-history
// length in floats per RF channel.
extern int fft3_size, fft3_n, fft3_block;
extern float fft3_interval;
extern float fft3_hz_per_bin;
extern int bg_first_bin;
extern int fft3_length, fft3_mask, fft3_hist_length;
extern std::atomic<int> fft3_write, fft3_read;
// The baseband graph's shape as the transform works in it (the graph sets
// them when it is made, with the screen thread paused): the points of the
// power average (the spectrum points shown, from bin bg_first_bin), and the
// baseband waterfall ring: lines of bg_wf_width values, bg_wf_height rows
// (-1: no waterfall area), bg_wf_size values in all; and the scale of the
// spectrum's powers and of the waterfall's sums.
extern int bg_points;
extern int bg_wf_width, bg_wf_height, bg_wf_size;
extern float bg_power_scale, bg_wf_scale;
// The fft3 size before the ring is sized: from the bandwidth, at least the
// graph's points, at most 2^15, and halved while timf3 or the baseband
// storage time cannot hold it; limits tells which rule cut it.
struct fft3_size_inputs {
  float timf3_sampling_speed = 0.0f;
  float bandwidth = 0.0f;  // bg "bandwidth"
  int bg_points = 0;
  int timf3_block = 0, timf3_size = 0;
  int rf_channels = 1;
  float storage_time = 0.0f;  // "Baseband storage time (s)"
};
enum : int { FFT3_LIMIT_MAX_N = 1, FFT3_LIMIT_STORAGE = 2, FFT3_LIMIT_BASEBAND = 4 };
int fft3_first_size(const fft3_size_inputs &in, int &limits);
// Slots of the fft3 ring: fft3 avgnum + 2, or more when the wideband
// transforms (new points at a rate) are long; at least 4, a power of two.
int fft3_ring_slots(int avgnum, int wideband_new_points, float wideband_rate, float hz_per_bin);
// The sizes that follow from fft3_size (and the stored "bandwidth").
void set_fft3_sizes(int size);

// ---------------------------------------------------------------- the "fft3" plan
// Made by the baseband graph's make_bg_window; the arrays the chain uses
// (the window's own are in graphs/graphs.h, the filters in
// narrowband/bb_filter.h); null while it is not allocated.
extern float *fft3_buf;            // the fft3 ring, fft3_length floats
extern float *fft3_window;         // fft3_size floats
extern float *bb_work;             // (2 x RF + 2) x fft3_size floats
extern float *fft3_sincos;         // fft3_size floats
extern uint16_t *fft3_permute;     // fft3_size entries
extern float *fft3_power_corr;     // fft3_size floats
extern float *fft3_power_hist;     // RF x fft3_hist_length floats
extern float *fft3_power_avg;      // RF x bg_points floats
extern float *bg_wf_sum;           // bg_points floats
extern int16_t *bg_waterfall;      // the baseband waterfall ring, bg_wf_size values
extern void *memblock_fft3;
inline constexpr int FFT3_PLAN_ARRAYS = 30;
extern mem_plan_record memplan_fft3[FFT3_PLAN_ARRAYS + 1];
extern int64_t fft3_memsize;  // bytes of the plan; 0 while not allocated
// Checks the guards of the "fft3" plan and frees it (nothing when it is not
// allocated); its arrays are null afterwards.
void free_fft3_plan();

// ---------------------------------------------------------------- the transform
// The third FFT's state besides the "fft3" plan, the narrowband thread's:
// the power history slot (a float offset), the transforms in the power
// average (at most bg "fft3 avgnum"; the screen thread reads it with the
// average, whose values are stored with shared_store), the first point of
// the slice summed afresh next, the transforms in bg_wf_sum, the transforms
// since the last baseband spectrum request, and the ring offset at which
// the next baseband waterfall line is written (one line lower than the
// newest; the lines fill the ring downward).
extern int fft3_hist_pos, fft3_refresh_pos, bg_wf_sum_count, bg_spectrum_tick;
extern std::atomic<int> fft3_avg_count;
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
// 0.1 dB; k pixels per point interpolate linearly between points. Each value
// is stored whole: the screen thread may be drawing the line meanwhile.
void baseband_line_values(const float *sums, int points, float scale, int k, int width,
                          int16_t *line);
// One transform of every channel in use from timf3 at timf3_read into the
// slot at fft3_write, then for channel 0 the power average and the
// waterfall sums (the caller makes sure timf3 holds fft3_size points beyond
// timf3_read and the ring has a free slot).
void fft3_transform();
// bg_wf_sum into the baseband waterfall line at bg_wf_line, which moves on.
void baseband_waterfall_line();

}  // namespace ombrix
