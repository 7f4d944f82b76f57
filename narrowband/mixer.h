// The first mixer and the selected signals it follows. Each pass takes one
// source transform (the fft1 ring; the fft2 ring with the second FFT) and,
// for every channel in use, the bins around its selected bin into the
// channel's region of timf3.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- the selected signals
// One entry per first-mixer channel ("First mixer no of channels", at most
// MIX1_MAX_CHANNELS); channel 0 is the main signal. sel_freq is the
// frequency in Hz in the baseband of fft1: a negative value means the
// channel is not in use (SEL_FREQ_NONE is written when a channel is
// dropped), 0 and above is a selected frequency, 0 Hz included. sel_bin is
// its bin in the transform the first mixer reads (fft1, or fft2 with the
// second FFT on), sel_pixel its column in the wide graph (-1 none), and
// mix1_block_step the mixer's phase advance per pass for that bin.
// The selection of a channel changes only through publish_selection (the
// wideband thread for a click, the user command thread for the arrow keys,
// the window procedure for the wheel, the driver thread at set-up), which
// writes the whole selection under a sequence count; read_selection gives
// a reader (the narrowband thread) a selection that is never half old and
// half new. The AFC moves a channel's bin through move_selected_bin. Any
// thread may read a single value on its own.
inline constexpr int MIX1_MAX_CHANNELS = 8;
inline constexpr float SEL_FREQ_NONE = -3.0e38f;
extern std::atomic<float> sel_freq[MIX1_MAX_CHANNELS];
extern std::atomic<int> sel_bin[MIX1_MAX_CHANNELS];
extern std::atomic<int> sel_pixel[MIX1_MAX_CHANNELS];
extern std::atomic<float> mix1_block_step[MIX1_MAX_CHANNELS];
// A channel's selection as one reader sees it. phase_generation advances
// at every selection that asks the mixer to start its frequency shift
// again at phase 0.
struct selection {
  float freq = SEL_FREQ_NONE;
  int bin = 0;
  float block_step = 0.0f;
  unsigned phase_generation = 0;
};
// Publishes a channel's frequency, bin and wide-graph column at once, with
// the block step of the bin for the mixer's sizes in force; restart_phase
// makes the mixer start the channel's shift at phase 0. Channels outside
// 0 .. MIX1_MAX_CHANNELS - 1 are ignored.
void publish_selection(int channel, float freq, int bin, int pixel, bool restart_phase);
// A channel taken out of use: its frequency SEL_FREQ_NONE and no column.
void drop_selection(int channel);
selection read_selection(int channel);
// The AFC's new bin and block step for a channel, taken only while the
// selection they were computed from (its phase generation) is still the
// one in force.
void move_selected_bin(int channel, unsigned phase_generation, int bin, float block_step);
// The mixer's phase advance per pass for a bin: 2 pi x (((bin mod M) x P)
// mod M) / M for blocks of M points with P new points.
float mix1_bin_step(int bin, int m_size, int new_points);
// The range in which signals may be selected and the AFC may move them
// (Hz; set by the wide graph's maker).
extern float afc_freq_low, afc_freq_high;

// ---------------------------------------------------------------- the mixer
// The first mixer. Each pass takes one source transform (the fft1 ring; the
// fft2 ring with the second FFT) and, for every channel in use, the
// mix1_size bins around its bin, tapers them, transforms them back into
// mix1_size time points, shifts them by the fractional part of the channel's
// frequency and joins consecutive blocks into the channel's region of timf3
// (timf3_size floats at c x timf3_size, wrapped by timf3_mask).
// Per channel, kept by the narrowband thread: sel_bin of the previous pass
// and the fractional offset of the AFC frequency from sel_bin in bins (AFC
// passes); the running phase of the frequency shift and its value at the
// start of the pass; the change of the per-point phase increment over a
// block (AFC, one RF channel); and the selection's phase generation the
// phase belongs to (a newer one starts the phase at 0).
extern int mix1_prev_bin[MIX1_MAX_CHANNELS];
extern float mix1_frac[MIX1_MAX_CHANNELS];
extern std::atomic<float> mix1_phase[MIX1_MAX_CHANNELS];
extern float mix1_prev_phase[MIX1_MAX_CHANNELS];
extern float mix1_ramp[MIX1_MAX_CHANNELS];
extern unsigned mix1_phase_generation[MIX1_MAX_CHANNELS];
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
// The same from a 16-bit transform (the fft2 ring of an MMX second FFT),
// converted to float.
void mix1_collect_bins(const mix1_setup &s, const int16_t *transform, int bin, int valid_first,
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
// (fft1 ring) or mix1_read_fft2 (fft2 ring, second FFT on) for every
// channel, AFC track or fixed bin; they advance timf3_write and the read
// index, the fft1 passes also fft1_back_pos. The caller makes sure timf3
// has room for timf3_block floats and, for the AFC pass, that the AFC is
// ahead. An AFC track value outside afc_freq_low .. afc_freq_high in the
// fft2 pass is internal error 55232 (below) or 55233 (above).
void mix1_afc_fft1();
void mix1_fixed_fft1();
void mix1_afc_fft2();
void mix1_fixed_fft2();
// The per-channel cores on cw_work, and the zeros of a channel not in use.
void mix1_afc_shift(int c);
void mix1_fixed_shift(int c);
void mix1_clear_channel(int c);
// The first-mixer channels of the run: "First mixer no of channels", at most
// MIX1_MAX_CHANNELS.
int mix1_channel_count();

// The timf3 float offset the baseband graph's oscilloscope reads next
// (screen thread); the chain's start sets it to 0.
extern std::atomic<int> bg_scope_pos;

}  // namespace ombrix
