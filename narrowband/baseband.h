// The baseband stage: one fft3 transform of the main channel filtered,
// transformed back and demodulated into the baseband rings (AGC, AM, FM,
// SSB/CW, the coherent modes, polarisation, Morse wide signal and keying
// spectrum, meter entries).
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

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
// (masked by meter_mask); meter_new counts the entries not drawn yet (at
// most meter_new_max). No entries are made while meter_avg is null.
extern float *meter_avg, *meter_peak;
extern std::atomic<int> meter_write, meter_new;
// bb_write, bb_block_index, cw_detect_limit, meter_write and meter_new are
// written by the narrowband thread after each call of the stage; the other
// stages read them.

// The rings one call of the stage writes (bb_mask + 1 points each, the
// meter rings meter_mask + 1 entries): the "baseband" plan's arrays above
// as one view.
struct bb_rings {
  float *raw = nullptr, *raw_orth = nullptr, *carrier = nullptr, *carrier_amp = nullptr;
  float *coherent = nullptr, *power = nullptr, *peak_fwd = nullptr, *threshold = nullptr;
  float *agc_amp = nullptr, *wide = nullptr, *out = nullptr;
  float *block_peak = nullptr, *block_mean = nullptr;
  float *meter_avg = nullptr, *meter_peak = nullptr;
  int meter_mask = 0, meter_new_max = 0;
};
bb_rings bb_rings_now();
// AGC filter state of one output channel; "AGC flag" 2 uses both entries.
// Reset: agc_hold 1.0, the low-pass states 0.
struct agc_state {
  float agc_lp1 = 0.0f, agc_lp2 = 0.0f, agc_hold = 1.0f;
};
// Polarisation history of the adaptation: {selected power, orthogonal power,
// cross real, cross imaginary} per call, at most 25 records.
inline constexpr int POL_HISTORY_MAX = 25;
struct bb_pol_history {
  float rows[POL_HISTORY_MAX][4] = {};
  int count = 0;
};
// What the stage keeps from one call to the next: where it writes next (the
// point, the block entry, the detector limit, the meter entry and the
// entries not drawn), where it left off and in which rings, and how many
// points it wrote since (another position or other rings mean the rings
// were set up anew: the peaks, the backward AGC pass and the meter then
// never reach points from before), the AGC filters, the demodulators' state
// per output channel (the running carrier average for AM, the previous
// phase for FM), the calls since the coherent graph's picture, the baseband
// point up to which power became meter entries, and the polarisation
// history.
struct bb_state {
  int write = 0, block_index = 0, detect_limit = 0, meter_write = 0, meter_new = 0;
  int write_left = -1;
  const float *ring_left = nullptr;
  int written_since_reset = 0;
  agc_state agc[2];
  float demod_a = 0.0f, demod_b = 0.0f;
  int cg_tick = 0;
  int meter_read = 0;
  bb_pol_history pol;
};
// The narrowband thread's state of the stage (kept by the narrowband
// thread; the set-up routines reset parts of it), and the names the rest
// of the chain knows its parts by.
extern bb_state baseband_kept;
inline agc_state (&bb_agc_state)[2] = baseband_kept.agc;
inline float &demod_state_a = baseband_kept.demod_a;
inline float &demod_state_b = baseband_kept.demod_b;
inline int &cg_tick = baseband_kept.cg_tick;
inline int &meter_read = baseband_kept.meter_read;
inline int &pol_history_count = baseband_kept.pol.count;
// One fft3 transform of mixer channel 0 into bb_transform_size / 2 new points
// of every baseband ring (the narrowband thread calls it while one transform
// is ready and the baseband ring has room): baseband_block on the run's
// rings and baseband_kept.
void baseband_process();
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
  bool pol_changed = false;   // screen_counts[JOB_POL_ELLIPSE]
  bool cg_picture = false;    // screen_counts[JOB_CG_PICTURE]
  bool meter_entries = false; // screen_counts[JOB_MG_TRACES]
  bool keying = false;        // a keying spectrum was added (screen_counts[JOB_BG_KEYING_ROW], cw_block_count)
};
// One call of the stage: H = N / 2 new points of the rings from st.write;
// advances st.write, st.block_index and st.detect_limit. An error leaves
// the output ring's points of the call unwritten.
bb_result baseband_block(const bb_setup &s, const bb_rings &r, bb_state &st);
// Steps of the stage, for tests and benchmarks.
float bb_power_at(const bb_setup &s, int bin);  // P(k); 0 outside the average
int bb_afc2_center(const bb_setup &s);
float bb_noise_floor(const bb_setup &s, int c);
// One polarisation-adaptation step with the sums {Ssel, Sorth, K1, K2} of a
// call and the history of the calls before; true when the coefficients
// c[0..2] changed.
bool bb_pol_adapt(const double sums[4], float *c, int avg, bb_pol_history &h);
// AM carrier removal and FM discriminator of one sample; state as
// demod_state_a / demod_state_b.
inline float bb_am_remove_dc(float x, float &d, float gain, float decay) {
  d = x * gain + d * decay;
  return x - d;
}
float bb_fm_discriminate(float re, float im, float &previous_phase);

}  // namespace ombrix
