// The SSB speech processor's set-up and its spectrum stages: the windowed
// microphone transform with the frequency response (thread 7), the mute and
// the microphone AGC, and the order of every SSB stage that thread 8 and the
// speech-processor screen run.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "tx/tx.h"
#include "tx/txchain.h"

namespace ombrix {

// Written by setup_ssb_tx (before the threads start), read by threads 7 and 8.
ssb_tx_setup ssbp{};
// spectrum_write by thread 7, the rest by thread 8.
ssb_tx_state ssbp_st;

namespace {

// The frequency response of bins lo to hi: slope, bass and treble in dB,
// as amplitudes of mean power 1, the edge bins halved.
void make_response(float *r, int lo, int hi, float bin_hz) {
  const float slope = static_cast<float>(txssb.slope.load());
  const float bass = static_cast<float>(txssb.bass.load());
  const float treble = static_cast<float>(txssb.treble.load());
  r[lo] = 0.0f;
  // The slope is in dB per 1000 Hz, built up bin by bin from 0 at the lower edge: slope 6 with
  // 46.875 Hz bins adds 0.28 dB a bin.
  for (int k = lo + 1; k <= hi; k++) r[k] = r[k - 1] + 0.001f * slope * bin_hz;
  const int m = (hi - lo) / 4;
  float add = 0.0f;
  // Walks down from a quarter of the way up the band, so the correction grows towards the lower
  // edge. For bins 4 to 55, m is 12, and a bass of -8 takes off 0.375 dB more at each of 13 bins,
  // 4.875 dB at bin 4.
  for (int k = lo + m; k >= lo; k--) {
    add += 0.001f * bass * bin_hz;
    r[k] += add;
  }
  add = 0.0f;
  // The mirror image of the bass loop: the correction starts m bins below the upper edge and is
  // largest at hi.
  for (int k = hi - m; k <= hi; k++) {
    add += 0.001f * treble * bin_hz;
    r[k] += add;
  }
  double power = 0.0;
  for (int k = lo; k <= hi; k++) {
    r[k] = std::pow(10.0f, 0.05f * r[k]);
    power += static_cast<double>(r[k]) * r[k];
  }
  // Dividing by the rms makes the three settings change the shape of the spectrum and not its mean
  // power. The edge bins are halved only afterwards, so they do not enter this mean. size_ssb_tx
  // keeps hi above lo, so the count is not zero.
  const float rms = static_cast<float>(std::sqrt(power / (hi - lo + 1)));
  for (int k = lo; k <= hi; k++) r[k] /= rms;
  r[lo] *= 0.5f;
  r[hi] *= 0.5f;
}

// The passband positions of a baseband transform in order: passband_start
// to N1 - 1, then 0 to passband_end.
template <class F>
void for_each_passband_position(F &&visit) {
  // The order is a rule: the positions visited match bins lo_bin to hi_bin rising one by one, and
  // ssb_input_transform counts its bin along with them.
  for (int p = ssbp.passband_start; p < ssbp.n1; p++) visit(p);
  for (int p = 0; p <= ssbp.passband_end; p++) visit(p);
}

}  // namespace

// ssb_stages takes these once per step, so one transform is worked with one set of gains, and a
// changed gain acts without a new set-up. The response, the mute levels and the AGC time are only
// taken in by setup_ssb_tx.
ssb_gains current_ssb_gains() {
  return {static_cast<float>(txssb.mic_gain.load()), static_cast<float>(txssb.mic_out_gain.load()),
          static_cast<float>(txssb.rf1_gain.load())};
}

void setup_ssb_tx() {
  // The chain is marked as absent first and as SSB only on the last line, so each early return
  // leaves the transmitter off.
  tx_chain = TX_CHAIN_NONE;
  const ssb_tx_sizes z = size_ssb_tx(ui.tx_ad_speed, ui.tx_da_speed, ui.tx_da_channels,
                                     txssb.lowest_freq.load(), txssb.highest_freq.load());
  // The set-up screen refuses rates and passbands the chain cannot serve;
  // values that reach a run all the same (a processor file chosen in the TX
  // window) leave the transmitter silent for the run instead of stopping
  // the program.
  if (const char *why = ssb_tx_sizes_refusal(z); why != nullptr || z.block != tx_in.block) {
    log_printf("\nSSB transmitter off for this run: %s\n", why != nullptr ? why : "block size");
    return;
  }
  // Equal to tx_in.block by the test above. It has to be, since the buffers are sized by B while
  // ssb_input_transform fills them by tx_in.block.
  const int B = z.block;
  ssbp.bin_hz = z.bin_hz;
  ssbp.lo_bin = z.lo_bin;
  ssbp.hi_bin = z.hi_bin;
  ssbp.n1 = z.base_size, ssbp.n1_log2 = z.base_n;
  ssbp.n2 = z.clip_size, ssbp.n2_log2 = z.clip_n;
  ssbp.n3 = z.out_size, ssbp.n3_log2 = z.out_n;
  ssbp.q = z.q;
  ssbp.passband_start = z.passband_start;
  ssbp.passband_end = z.passband_end;
  tx_passband_offset_hz = z.passband_offset_hz;
  tx_decimation = z.decimation;
  tx_upsample = z.upsample;
  tx_resample_ratio = z.ratio;
  tx_ratio_target = z.ratio;
  tx_out_points = ssbp.n3 / 2;
  const int n1 = ssbp.n1, n2 = ssbp.n2, n3 = ssbp.n3;

  txmem_begin();
  // Room for 16 transforms of n1 complex points. n1 is a power of two, so the ring indices can
  // wrap with the mask 32 * n1 - 1.
  mem_declare(7321, &ssbp.spectrum_ring, int64_t{32} * n1 * 4, 0);
  mem_declare(7322, &ssbp.clip_ring, int64_t{32} * n1 * 4, 0);
  mem_declare(7323, &ssbp.in_fft, int64_t{2} * B * 4, 0);
  const int in_table_size = sincos_table_size(2, B), in_permute_size = permute_table_size(2, B);
  mem_declare(7324, &ssbp.in_table, int64_t{in_table_size} * 4, 0);
  mem_declare(7325, &ssbp.in_permute, int64_t{in_permute_size} * 2, 0);
  mem_declare(7326, &ssbp.in_window, int64_t{B + 1} * 4, 0);
  mem_declare(7327, &ssbp.response, int64_t{B} * 4, 0);
  const int n1_table_size = sincos_table_size(0, n1), n1_permute_size = permute_table_size(0, n1);
  mem_declare(7328, &ssbp.n1_table, int64_t{n1_table_size} * 4, 0);
  mem_declare(7329, &ssbp.n1_permute, int64_t{n1_permute_size} * 2, 0);
  mem_declare(7330, &ssbp.n1_window, int64_t{n1 / 2 + 1} * 4, 0);
  mem_declare(7331, &ssbp.over_spectrum, int64_t{16} * n2 * 4, 0);
  mem_declare(7332, &ssbp.over_time, int64_t{16} * n2 * 4, 0);
  mem_declare(7333, &ssbp.envelope_forward, int64_t{8} * n2 * 4, 0);
  mem_declare(7334, &ssbp.envelope_both, int64_t{8} * n2 * 4, 0);
  mem_declare(7335, &ssbp.work, int64_t{2} * n3 * 4, 0);
  mem_declare(7336, &ssbp.resample_overlap, int64_t{n2} * 4, 0);
  const int n2_table_size = sincos_table_size(0, n2), n2_permute_size = permute_table_size(0, n2);
  mem_declare(7337, &ssbp.n2_permute, int64_t{n2_permute_size} * 2, 0);
  mem_declare(7338, &ssbp.n2_table, int64_t{n2_table_size} * 4, 0);
  mem_declare(7339, &ssbp.n2_window, int64_t{n2 / 2 + 1} * 4, 0);
  mem_declare(7340, &tx_out_float, int64_t{2} * n3 * 4, 0);
  const int n3_table_size = sincos_table_size(0, n3), n3_permute_size = permute_table_size(0, n3);
  mem_declare(7341, &ssbp.n3_permute, int64_t{n3_permute_size} * 2, 0);
  mem_declare(7342, &ssbp.n3_table, int64_t{n3_table_size} * 4, 0);
  mem_declare(7343, &ssbp.out_overlap, int64_t{n3} * 4, 0);
  txmem_declare_output_buffer(n3);
  mem_declare(7344, &ssbp.clip_silent, 32, 0);
  mem_declare(7345, &ssbp.spectrum_silent, 8, 0);
  mem_declare(7346, &ssbp.time_silent, 16, 0);
  // The tables and rings can be written only after this succeeds; on failure tx_chain is still
  // TX_CHAIN_NONE.
  if (!txmem_allocate()) return;

  // The microphone transform: 2B real points, bit-reversed input.
  make_permute_table(2, tx_in.block_log2, B, ssbp.in_permute, in_permute_size);
  make_window(2, B, 2, ssbp.in_window, B + 1);
  // The scaling is folded into the window, which saves a multiplication per sample. 32-bit samples
  // get a further factor of 1/65536, which brings them to the range of 16-bit ones.
  const float in_scale = (tx_in.bytes == 4 ? 1.5258789e-05f : 1.0f) * 1.8838586e-05f /
                         static_cast<float>(n1 / 2);
  for (int i = 0; i <= B; i++) ssbp.in_window[i] *= in_scale;
  make_sincos_table(2, B, ssbp.in_table, in_table_size);
  // The baseband transforms.
  init_fft_tables(0, ssbp.n1_log2, n1, ssbp.n1_table, n1_table_size, ssbp.n1_permute, n1_permute_size);
  make_window(2, n1 / 2, 2, ssbp.n1_window, n1 / 2 + 1);
  ssbp.clip_window_scale = static_cast<float>(n1) * 1.62f;
  for (int i = 0; i <= n1 / 2; i++) ssbp.n1_window[i] /= ssbp.clip_window_scale;
  std::memset(ssbp.spectrum_ring, 0, sizeof(float) * 32 * n1);
  std::memset(ssbp.clip_ring, 0, sizeof(float) * 32 * n1);
  init_fft_tables(0, ssbp.n2_log2, n2, ssbp.n2_table, n2_table_size, ssbp.n2_permute, n2_permute_size);
  make_window(2, n2 / 2, 2, ssbp.n2_window, n2 / 2 + 1);
  for (int i = 0; i <= n2 / 2; i++) ssbp.n2_window[i] *= 0.61728394f / static_cast<float>(n2);
  std::memset(ssbp.over_spectrum, 0, sizeof(float) * 16 * n2);
  std::memset(ssbp.over_time, 0, sizeof(float) * 16 * n2);
  std::memset(ssbp.envelope_forward, 0, sizeof(float) * 8 * n2);
  std::memset(ssbp.envelope_both, 0, sizeof(float) * 8 * n2);
  std::memset(ssbp.resample_overlap, 0, sizeof(float) * n2);
  init_fft_tables(0, ssbp.n3_log2, n3, ssbp.n3_table, n3_table_size, ssbp.n3_permute, n3_permute_size);
  std::memset(ssbp.work, 0, sizeof(float) * 2 * n3);
  std::memset(ssbp.out_overlap, 0, sizeof(float) * n3);
  std::memset(ssbp.clip_silent, 1, 32);
  std::memset(ssbp.spectrum_silent, 1, 8);
  std::memset(ssbp.time_silent, 1, 16);

  make_response(ssbp.response, ssbp.lo_bin, ssbp.hi_bin, ssbp.bin_hz);
  const float f_threshold = static_cast<float>(txssb.mic_f_threshold.load());
  const float t_threshold = static_cast<float>(txssb.mic_t_threshold.load());
  // Power levels from dB settings, for a gain of 1: a threshold of 15 gives 10^-6.5 for a single
  // bin. The level for the sum lies the T threshold plus 10 dB above that, so 15 and 10 give
  // 10^-4.5.
  ssbp.mute_f_level = std::pow(10.0f, (f_threshold - 80.0f) * 0.1f);
  ssbp.mute_t_level = std::pow(10.0f, (f_threshold + t_threshold) * 0.1f - 7.0f);
  const float agc_time = static_cast<float>(txssb.mic_agc_time.load());
  // The part of the gain reduction left after one transform: a time of 100 with 46.875 Hz bins
  // gives about 0.979. A time of 0 would divide by zero, and the 0 used instead makes the gain
  // return to 1 at the next step.
  ssbp.agc_recovery = agc_time > 0.0f ? std::pow(2.718f, -100.0f / (agc_time * ssbp.bin_hz)) : 0.0f;
  ssbp.envelope_decay = std::pow(2.718f, -40.0f / static_cast<float>(ui.tx_ad_speed));

  // The stages' state from the start.
  ssbp_st.spectrum_write = 0;
  ssbp_st.spectrum_read = 0;
  ssbp_st.mic_agc_gain = 1.0f;
  ssbp_st.clip_write = ssbp_st.clip_read = 0;
  ssbp_st.clip_sign = 1;
  ssbp_st.over_spectrum_write = ssbp_st.over_spectrum_read = 0;
  ssbp_st.time_write = ssbp_st.limiter = 0;
  ssbp_st.envelope = 0.0f;
  ssbp_st.resample_pos = 0.0f;
  ssbp_st.resample_k = 0;
  ssbp_st.resampler_started = 0;
  ssbp_st.batch_peak = ssbp_st.previous_peak = 1.0f;
  tx_in_write = 0;
  tx_in_read = 0;
  tx_mic_peak = 0.0f;
  clear_tx_delay_correction();
  restart_tx_output();
  txmem_check(2);
  select_tx_formats();
  set_tx_phase_step();
  tx_phase = 0.0;
  tx_out_level = std::pow(10.0f, -0.05f * static_cast<float>(txssb.level_db.load()));
  // Set last, when the buffers, tables and state that the SSB stages use are ready.
  tx_chain = TX_CHAIN_SSB;
}

// Turns each pair of adjoining microphone blocks into one baseband spectrum in the ring that
// ssb_stages reads. Successive transforms overlap by half, because two blocks are needed and the
// read position moves by one; the first block of a run therefore gives no transform.
void ssb_input_transform() {
  const int B = tx_in.block;
  const int step = tx_in.channels;
  const int n1 = ssbp.n1;
  const int spectrum_mask = 32 * n1 - 1;
  int read = tx_in_read;
  const int write = tx_in_write;
  float peak = tx_mic_peak.load(std::memory_order_relaxed);
  while (((write - read) & tx_in.mask) >= 2 * tx_in.block_words) {
    for (int i = 0; i < B; i++) {
      // The window is symmetric, so one sample from the front and its mirror from the back share
      // entry i, and half a window serves all 2B points. The permute table puts them where the
      // transform expects its bit-reversed input.
      const float a = tx_in_sample(read + i * step);
      const float b = tx_in_sample(read + (2 * B - 1 - i) * step);
      peak = std::max(peak, std::max(std::fabs(a), std::fabs(b)));
      ssbp.in_fft[ssbp.in_permute[i]] = a * ssbp.in_window[i];
      ssbp.in_fft[ssbp.in_permute[2 * B - 1 - i]] = b * ssbp.in_window[i];
    }
    read = (read + tx_in.block_words) & tx_in.mask;
    real_split_radix_fft(ssbp.in_fft, 2 * B, tx_in.block_log2, ssbp.in_table);
    // A relaxed load is enough, as this thread is the only one that moves the write index during a
    // run.
    float *slot = ssbp.spectrum_ring + ssbp_st.spectrum_write.load(std::memory_order_relaxed);
    // Everything outside the passband is zero (the positions between its
    // two ends, including those the band's odd edges leave over).
    for (int p = ssbp.passband_end + 1; p < ssbp.passband_start; p++) slot[2 * p] = slot[2 * p + 1] = 0.0f;
    int k = ssbp.lo_bin;
    for_each_passband_position([&](int p) {
      // The real transform keeps the two parts of bin k at k and 2B - k. They are weighted by the
      // response and moved to the baseband position that belongs to the bin.
      slot[2 * p] = ssbp.in_fft[2 * B - k] * ssbp.response[k];
      slot[2 * p + 1] = ssbp.in_fft[k] * ssbp.response[k];
      k++;
    });
    // Moved on only after the whole slot is filled: this store is what shows the transform to
    // ssb_transform_waiting in thread 8, which would otherwise read a half-written spectrum.
    ssbp_st.spectrum_write = (ssbp_st.spectrum_write + 2 * n1) & spectrum_mask;
  }
  tx_in_read = read;
  tx_mic_peak.store(peak, std::memory_order_relaxed);
}

// Zeroes the weak bins in place and returns how many remain, with their total power in sum. It
// compares with the thresholds that ssb_agc_recovery set for this step, so that has to run first.
int mute_spectrum(float &sum) {
  float *slot = ssbp.spectrum_ring + ssbp_st.spectrum_read;
  int kept = 0;
  sum = 0.0f;
  for_each_passband_position([&](int p) {
    const float power = slot[2 * p] * slot[2 * p] + slot[2 * p + 1] * slot[2 * p + 1];
    if (power <= ssbp_st.f_threshold) {
      slot[2 * p] = slot[2 * p + 1] = 0.0f;
    } else {
      kept++;
      sum += power;
    }
  });
  // A second test on the whole block: scattered bins that pass one by one are still silenced when
  // their total is too small.
  if (kept != 0 && sum < ssbp_st.t_threshold) {
    for_each_passband_position([&](int p) { slot[2 * p] = slot[2 * p + 1] = 0.0f; });
    kept = 0;
  }
  return kept;
}

// Must not be called for a muted block: sum would be 0 and the gain could not be worked out. After
// mute_spectrum has kept a bin, sum is above 0.
float apply_mic_agc(float sum, const ssb_gains &g) {
  const float s = std::sqrt(sum);
  const float gain = std::pow(10.0f, 0.05f * g.mic_gain_db);
  const float n = static_cast<float>(ssbp.hi_bin - ssbp.lo_bin + 1);
  // n cancels, so the test is whether s * gain * mic_agc_gain exceeds 1. The gain drops at once to
  // make that product 1: s = 0.2 with a mic gain of 20 dB gives 2 at full AGC gain, so the gain
  // becomes 0.5. It climbs back only in ssb_agc_recovery.
  if (n * s * gain * ssbp_st.mic_agc_gain > n) ssbp_st.mic_agc_gain = 1.0f / (s * gain);
  const float f = std::pow(10.0f, (g.mic_out_gain_db - 60.0f) * 0.05f) * n * ssbp_st.mic_agc_gain * gain;
  float *slot = ssbp.spectrum_ring + ssbp_st.spectrum_read;
  for_each_passband_position([&](int p) {
    slot[2 * p] *= f;
    slot[2 * p + 1] *= f;
  });
  return s;
}

float ssb_block_peak(int kept) {
  if (kept == 0) return 0.0f;
  float *slot = ssbp.spectrum_ring + ssbp_st.spectrum_read;
  // Works in the ring slot itself, so from here on the slot holds time points and no longer a
  // spectrum. A muted block returns earlier and stays all zero. The result is a squared magnitude,
  // hence the square root in ssb_stages.
  dif_fft_neg(ssbp.n1, ssbp.n1_log2, slot, ssbp.n1_table, ssbp.n1_permute);
  float p = 0.0f;
  for (int i = 0; i < ssbp.n1; i++) p = std::max(p, slot[2 * i] * slot[2 * i] + slot[2 * i + 1] * slot[2 * i + 1]);
  return p;
}

bool ssb_transform_waiting() { return ssbp_st.spectrum_read != ssbp_st.spectrum_write.load(); }

void ssb_agc_recovery(bool setup_screen) {
  const float a = ssbp.agc_recovery;
  // Closes a fixed share of the distance to 1 at each transform: with a = 0.979 a gain of 0.5
  // becomes about 0.51.
  ssbp_st.mic_agc_gain = (1.0f - a) + a * ssbp_st.mic_agc_gain;
  const float g2 = ssbp_st.mic_agc_gain * ssbp_st.mic_agc_gain;
  // The levels are powers, so they follow the square of the gain: while loud speech holds the gain
  // down, weaker bins pass the mute. On the set-up screen the total threshold stays fixed.
  ssbp_st.f_threshold = ssbp.mute_f_level * g2;
  ssbp_st.t_threshold = setup_screen ? ssbp.mute_t_level : ssbp.mute_t_level * g2;
}

void ssb_stages(bool setup_screen, ssb_step_levels &lv) {
  const ssb_gains g = current_ssb_gains();
  float sum = 0.0f;
  lv.kept = mute_spectrum(sum);
  if (lv.kept != 0) apply_mic_agc(sum, g);
  lv.agc_gain = ssbp_st.mic_agc_gain;
  // The floor comes after the gain was applied and reported, so it affects only later steps:
  // recovery never starts from below 0.1.
  if (ssbp_st.mic_agc_gain < 0.1f) ssbp_st.mic_agc_gain = 0.1f;
  lv.block_peak = ssb_block_peak(lv.kept);
  // Brings the block's peak amplitude to 1. A block that is silent or nearly so gets 0, which
  // avoids dividing by almost nothing.
  float scale = lv.block_peak > 1e-09f ? 1.0f / std::sqrt(lv.block_peak) : 0.0f;
  // On the set-up screen the boost is limited: at most 10 with the AGC at rest, 20 with its gain
  // at 0.5.
  if (setup_screen) scale = std::min(scale, 10.0f / ssbp_st.mic_agc_gain);
  rf_clip_block(scale, lv.clip_peak, lv.clip_sum, g);
  // The loop below stops with up to one block of 2 * n1 floats still waiting, which is left for
  // the next step.
  const int clip_mask = 32 * ssbp.n1 - 1;
  while (((ssbp_st.clip_write - ssbp_st.clip_read) & clip_mask) > 2 * ssbp.n1) clip_filter_block();
  const int over_mask = 16 * ssbp.n2 - 1;
  // Counts for this step. over_peak and alc_peak are written only inside the loops, so they belong
  // to this step only if the matching count is not 0, and then to its last block.
  lv.upsampled = lv.limited = 0;
  while (ssbp_st.over_spectrum_read != ssbp_st.over_spectrum_write) {
    lv.over_peak = upsample_envelope_block(lv.over_sum);
    lv.upsampled++;
  }
  // Leaves up to 3 * n2 floats unread behind the write position, so the limiter runs later than
  // the upsampling and may do nothing in a given step.
  while (((ssbp_st.time_write - ssbp_st.limiter) & over_mask) > 3 * ssbp.n2) {
    lv.alc_peak = envelope_clip_block(lv.alc_sum);
    lv.limited++;
  }
  start_tx_resampler();
}

void ssb_process_step() {
  // Nothing new when the unit came with a block that made no transform
  // (the first block of the run).
  if (!ssb_transform_waiting()) return;
  // Comes before the stages because it sets the mute thresholds they use; setup_ssb_tx does not
  // set them.
  ssb_agc_recovery(false);
  ssb_step_levels levels;
  ssb_stages(false, levels);
}

}  // namespace ombrix
