// The automatic frequency control: the search for a weak, drifting signal
// near each selected frequency, the transform-by-transform measurement and
// line fit that follow it, the per-transform track that the first mixer
// reads, and the work arrays and graph rings of the "afc" plan that the AFC
// graph allocates and draws from.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/memplan.h"

namespace ombrix {

// ---------------------------------------------------------------- settings
// The AFC's delay in source transforms (the AFC graph's "delay" within the
// limits of its fit and averaging lengths), and the point the AFC's state 0
// starts the AFC graph's point counter at (half the averaging length plus
// the fit length). Written by the AFC graph's maker and its controls
// (driver or narrowband thread) and by set_afc_average (narrowband thread);
// read by the narrowband thread.
extern int afc_delay;
extern int afc_start_threshold;

// Values the AFC graph derives from genparm and its record (driver thread at
// the make, narrowband thread at a control), read by the AFC (narrowband
// thread): the half width of the acquisition in bins (replaced by every
// acquisition), the widest acquisition span (the grids' width), the number
// of drift hypotheses D (odd), the zero-drift hypothesis D/2 and the rate
// step 3 / "fit points" in bins per transform, the drift step per
// transform, the longest averaging length and the curve area's width.
extern int afc_lock_bins, afc_search_bins, ag_fit_span, afc_drift_centre;
extern float afc_rate_step, afc_drift_step;
extern int afc_history_len, ag_graph_width;

// The averaging of one measurement (narrowband thread; the AFC graph's
// maker resets it): its length n (odd, -1 or 0 forces the next
// set_afc_average), n/2, the noise gain of the average and its n weights
// (afc_avg_weights, an array of the "afc" plan).
extern int afc_avgnum, afc_half_avg;
extern float afc_avg_gain;
extern float *afc_avg_weights;
// Writes the averaging length in use at the AFC graph's "Avg" label; set
// by the AFC graph at start-up, called by set_afc_average.
extern void (*afc_avg_label_hook)();

// Per first-mixer channel: the state (0 acquire, 1 hold, 2 acquired, 3 lock
// test or continuous re-fit, 4 tracking, 5 idle, 1000 reset) and the
// frequency held in Hz. Written by the AFC (narrowband thread) and set to 0
// by the restart of the chain and the AFC graph's maker.
inline constexpr int AFC_CHANNELS = 8;
extern std::atomic<int> afc_state[AFC_CHANNELS];
extern float afc_stored_freq[AFC_CHANNELS];
// The channel the AFC works on; the peak and noise levels of the last
// acquisition or lock test; the slope of the last fit (Hz per transform).
// Narrowband thread only.
extern int afc_chan;
extern float afc_signal, afc_noise, afc_fit_slope;
// 1 while channel 0 is locked, and the colour of the AFC marker (14
// searching, 10 acquired, 9 tracking). Written by the narrowband thread,
// read by the screen thread.
extern std::atomic<int> afc_locked;
extern std::atomic<int> afc_colour;

// ---------------------------------------------------------------- the "afc" plan
// Allocated by the AFC graph's maker (driver or narrowband thread, screen
// thread paused); null while not allocated. The search grids (D rows of
// afc_search_bins cells, also the fit's work space), the two-channel record
// grid, the group sums; the graph rings of ag_ring_size points (AFC
// frequency, measured peak, log10 S/N, fitted frequency), written by the
// AFC and read by the screen thread; the curve rows (4 int16 per column)
// and the grid colour of every row, the screen thread's; the backgrounds
// under the three level bars.
inline constexpr int AFC_PLAN_ARRAYS = 13;
extern mem_plan_record memplan_afc[AFC_PLAN_ARRAYS + 1];
extern void *memblock_afc;
extern float *afc_search_grid, *afc_search_pol, *afc_group_sums;
extern float *ag_track_ring, *ag_meas_ring, *ag_snr_ring, *ag_fit_ring;
extern int16_t *ag_curve_rows;
extern uint8_t *ag_row_colour;
extern uint8_t *ag_bar_save[3];
// Positions in the graph rings (wrapped by ag_ring_size - 1): drawn up to
// (screen thread; the AFC's state 0 sets it to 0), the fitted points of the
// last fit window and its first point, and the last source transform whose
// track was copied (narrowband thread).
extern std::atomic<int> ag_drawn;
// One point of a graph ring, written by the AFC (narrowband thread) and
// read by the screen thread while the AFC goes on: every access is atomic.
inline void ag_ring_store(float *ring, int p, float v) {
  std::atomic_ref<float>(ring[p]).store(v, std::memory_order_relaxed);
}
inline float ag_ring_load(float *ring, int p) {
  return std::atomic_ref<float>(ring[p]).load(std::memory_order_relaxed);
}
// The newest track value of channel 0 (Hz; -1 none), which the AFC graph's
// header shows: written by the AFC (narrowband thread), read by the screen
// thread.
extern std::atomic<float> afc_newest_track;
extern int ag_fit_first, ag_fit_end;
extern std::atomic<int> ag_window_start;
extern int afc_track_copied;

// ---------------------------------------------------------------- the AFC
// Whether the AFC takes part in this run: "Enable AFC/SPUR/DECODE" on, a
// CW mode or AM, and its rings allocated.
bool afc_runs();
// The fft1 transforms behind the first mixer that the AFC's fit and
// average still read, kept from the wideband thread (fft1_kept_behind);
// none with the second FFT or without the AFC. Called whenever the fit,
// the average or the delay change.
void afc_keep_source_rows();
// One source transform (at the AFC's read index) for all channels, then the
// AFC's read indexes advance by one.
void afc_update_channels();
// The search of channel afc_chan in state 0: fills the whole track.
void afc_acquire();
// The measurement of transform t (width in bins counts in ag "mode" 1 only).
void afc_measure(int t, int width);
// 1 when the transforms before the newest show a lock.
int afc_lock_test();
// The averaging length from the wanted n (odd, within the limits); changes
// nothing unless n differs by 15 % or more.
void set_afc_average(int n);
void afc_adapt_average();
// The line fit over the last fit window; 1 when afc_fit_freq was set.
int afc_snr_fit();
// Measures what is missing, fits, extends the track (factor 0.5 or 2.5).
void afc_fit_drift(float factor);
// The AFC's lead over the first mixer in source transforms.
int afc_lead();
// The AFC's read index in the source ring, and the newest source
// transform written (its next slot).
int afc_read_index();
// Every channel back to acquisition (the chain's restart).
void afc_restart_channels();

// The AFC's source of one transform: the power of bin b of transform t of
// the source ring as the AFC defines it (0 outside the transform), and the
// two-channel power record {P1, P2, re, im} (zeros outside).
float afc_bin_power(int t, int b);
void afc_bin_record(int t, int b, float rec[4]);

}  // namespace ombrix
