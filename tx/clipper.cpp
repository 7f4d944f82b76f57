// The later SSB stages (thread 8): the RF clipper, its band-limiting
// filter, the oversampled envelope limiter, the resampler to the output
// rate and the output synthesis with the carrier.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fft/fft.h"
#include "frame/frame.h"
#include "frame/hooks.h"
#include "tx/tx.h"
#include "tx/txchain.h"

namespace ombrix {

namespace {

// Speech passes through here as half-overlapping blocks in rings, turning from spectrum to time
// and back between the stages. rf_clip_block, clip_filter_block, upsample_envelope_block and
// envelope_clip_block each handle one block per call and do not check the fill, so the caller must
// see that input is ready and room is left. A time slot at a write position holds just half of its
// overlap sum, so readers must stay behind it. The resampler checks its own input and passes full
// batches to tx_output_block. Positions are shared in ssbp_st, and silence flags per slot let the
// stages skip work.
inline float power_at(const float *v, int p) { return v[p] * v[p] + v[p + 1] * v[p + 1]; }

// A completed clip point (float position p): a point of the faded edges
// that stays below 1e-07, like every point before it, is dropped; the others
// count and are clipped to magnitude 1.
void finish_clip_point(float *c, int p, bool edge, float &peak, float &sum) {
  const float pw = power_at(c, p);
  if (edge && peak < 1e-07f && pw < 1e-07f) {
    c[p] = c[p + 1] = 0.0f;
    return;
  }
  // Both measures take the power before clipping, so they show the overshoot. A power of 4 gives r
  // = 0.5, which brings magnitude 2 down to 1.
  sum += pw;
  peak = std::max(peak, pw);
  if (pw > 1.0f) {
    const float r = 1.0f / std::sqrt(pw);
    c[p] *= r;
    c[p + 1] *= r;
  }
}

}  // namespace

// Completes the slot at clip_write by adding the first half of the new transform to the second
// half kept from the last one, then stores the new second half one slot on. A scale of exactly 0
// marks the block silent. Between two silent blocks nothing is written to the ring and peak and
// sum stay 0, but both positions still advance.
void rf_clip_block(float scale, float &peak, float &sum, const ssb_gains &g) {
  const int n1 = ssbp.n1, half = n1 / 2;
  const int mask = 32 * n1 - 1;
  const bool odd = (ssbp.passband_start & 1) != 0;
  peak = 0.0f;
  sum = 0.0f;
  if (odd) ssbp_st.clip_sign = -ssbp_st.clip_sign;
  const int slot = ssbp_st.clip_write / n1;
  const bool cur = scale == 0.0f;
  const bool prev = ssbp.clip_silent[(slot - 1) & 31] != 0;
  ssbp.clip_silent[slot] = cur ? 1 : 0;
  const int here = ssbp_st.clip_write, next = (here + n1) & mask;
  const float gain = std::pow(10.0f, 0.05f * g.rf1_gain_db) * scale;
  const float sign = static_cast<float>(ssbp_st.clip_sign);
  const float *fresh = ssbp.spectrum_ring + ssbp_st.spectrum_read;
  float *c = ssbp.clip_ring;
  auto store_second_half = [&] {
    // The stored half is multiplied by the next block's sign, which is flipped when passband_start
    // is odd. Negating it here cancels that flip, so both halves of a transform end up with the
    // same sign.
    const float g2 = odd ? -gain : gain;
    for (int j = 0; j < half; j++) {
      const int q = (next + 2 * j) & mask;
      c[q] = g2 * fresh[2 * (half + j)];
      c[q + 1] = g2 * fresh[2 * (half + j) + 1];
    }
  };
  const float wscale = ssbp.clip_window_scale;
  if (!cur && !prev) {
    for (int j = 0; j < half; j++) {
      const int p = (here + 2 * j) & mask;
      c[p] = (gain * fresh[2 * j] + c[p]) * sign;
      c[p + 1] = (gain * fresh[2 * j + 1] + c[p + 1]) * sign;
      finish_clip_point(c, p, false, peak, sum);
    }
    store_second_half();
  } else if (!cur) {  // fade in after silence
    for (int j = 0; j < half; j++) {
      const int p = (here + 2 * j) & mask;
      const float w = sign * gain * ssbp.n1_window[j] * wscale;
      c[p] = w * fresh[2 * j];
      c[p + 1] = w * fresh[2 * j + 1];
      finish_clip_point(c, p, true, peak, sum);
    }
    store_second_half();
  } else if (!prev) {  // fade out into silence
    for (int j = 0; j < half; j++) {
      const int p = (here + 2 * j) & mask;
      // The points already carry the gain from when they were stored, so just the sign and the
      // falling window are applied.
      const float w = sign * ssbp.n1_window[half - 1 - j] * wscale;
      c[p] *= w;
      c[p + 1] *= w;
      finish_clip_point(c, p, true, peak, sum);
    }
    // No tail follows the fade, so the points left from an earlier lap of the ring are cleared.
    for (int j = 0; j < n1; j++) c[(next + j) & mask] = 0.0f;
  }
  ssbp_st.clip_write = next;
  ssbp_st.spectrum_read = (ssbp_st.spectrum_read + 2 * n1) & (32 * n1 - 1);
}

// Reads n1 points, which is two ring slots, but advances by one, so successive transforms overlap
// by half. The second slot must therefore be complete as well. A silent slot leaves its spectrum
// unwritten and sets the flag, which the next stage has to test first.
void clip_filter_block() {
  const int n1 = ssbp.n1, n2 = ssbp.n2;
  const int clip_mask = 32 * n1 - 1;
  const int slot_no = ssbp_st.over_spectrum_write / (2 * n2);
  if (ssbp.clip_silent[ssbp_st.clip_read / n1] == 0) {
    float *slot = ssbp.over_spectrum + ssbp_st.over_spectrum_write;
    const float *c = ssbp.clip_ring;
    const int r = ssbp_st.clip_read;
    for (int j = 0; j < n1 / 2; j++) {
      const float w = ssbp.n1_window[j];
      // The window table covers one half, so the block is filled from both ends with the same
      // weight.
      const int a = (r + 2 * j) & clip_mask, b = (r + 2 * (n1 - 1 - j)) & clip_mask;
      slot[2 * j] = c[a] * w;
      slot[2 * j + 1] = c[a + 1] * w;
      slot[2 * (n1 - 1 - j)] = c[b] * w;
      slot[2 * (n1 - 1 - j) + 1] = c[b + 1] * w;
    }
    dif_fft_pos(n1, ssbp.n1_log2, slot, ssbp.n1_table, ssbp.n1_permute);
    // The speech-processor screen shows the clipped spectrum, out-of-band
    // products and all, every eighth block.
    if (tx_setup_screen != 0 && tx_display_tick > 7) draw_tx_spectrum(slot, 0.0f, 1, n1);
    // The passband wraps around bin 0: bins 0 to passband_end and passband_start to n1 - 1
    // survive.
    for (int p = ssbp.passband_end + 1; p < ssbp.passband_start; p++) slot[2 * p] = slot[2 * p + 1] = 0.0f;
    ssbp.spectrum_silent[slot_no] = 0;
  } else {
    ssbp.spectrum_silent[slot_no] = 1;
  }
  ssbp_st.clip_read = (ssbp_st.clip_read + n1) & clip_mask;
  ssbp_st.over_spectrum_write = (ssbp_st.over_spectrum_write + 2 * n2) & (16 * n2 - 1);
}

// Returns the peak power and the power sum of the completed slot before limiting, and leaves in
// envelope_both the power that envelope_clip_block divides by. Envelope values are squared
// magnitudes.
float upsample_envelope_block(float &sum) {
  const int n1 = ssbp.n1, n2 = ssbp.n2, half = n2 / 2;
  const int time_mask = 16 * n2 - 1, env_mask = 8 * n2 - 1;
  const int slot_no = ssbp_st.over_spectrum_read / (2 * n2);
  const bool cur = ssbp.spectrum_silent[slot_no] != 0;
  const bool prev = ssbp.spectrum_silent[(slot_no - 1) & 7] != 0;
  float *slot = ssbp.over_spectrum + ssbp_st.over_spectrum_read;
  float *t = ssbp.over_time;
  const int w = ssbp_st.time_write;
  const int time_slot = w / n2;
  sum = 0.0f;
  float peak = 0.0f;
  if (!cur) {
    ssbp.time_silent[time_slot] = 0;
    if (n1 < n2) {
      // The negative frequencies to the top of the larger transform.
      const int count = n1 - ssbp.passband_start, to = n2 - ssbp.q - 1;
      // The move has to come before the zeroing below, which runs up to the bin under the new
      // place and would wipe the source bins.
      std::memmove(slot + 2 * to, slot + 2 * ssbp.passband_start, sizeof(float) * 2 * count);
      for (int p = ssbp.passband_end + 1; p <= n2 - ssbp.q - 2; p++) slot[2 * p] = slot[2 * p + 1] = 0.0f;
    }
    dif_fft_neg(n2, ssbp.n2_log2, slot, ssbp.n2_table, ssbp.n2_permute);
    for (int i = 0; i < half; i++) {
      const int p = (w + 2 * i) & time_mask;
      if (!prev) t[p] = slot[2 * i], t[p + 1] = slot[2 * i + 1];
      else t[p] += slot[2 * i], t[p + 1] += slot[2 * i + 1];
    }
  } else if (!prev) {
    // The block is silent, but the slot still holds the second half of the previous one, so it
    // counts as sounding.
    ssbp.time_silent[time_slot] = 0;
  } else {
    ssbp_st.envelope = 0.0f;
    ssbp.time_silent[time_slot] = 1;
  }
  if (ssbp.time_silent[time_slot] == 0) {
    const float d = ssbp.envelope_decay;
    for (int i = 0; i < half; i++) {
      const int p = (w + 2 * i) & time_mask;
      const float pw = power_at(t, p);
      sum += pw;
      peak = std::max(peak, pw);
      ssbp_st.envelope *= d;
      if (ssbp_st.envelope < pw) ssbp_st.envelope = pw;
      ssbp.envelope_forward[(p / 2) & env_mask] = ssbp_st.envelope;
    }
    // The envelope backwards: each point's peak hold also looks ahead.
    float f = 0.0f;
    // With a decay of 0.5, powers 0, 4, 0 give a forward envelope of 0, 4, 2, and this pass turns
    // it into 2, 4, 2. The gain thus falls before a peak as well as recovering after it.
    for (int i = half - 1; i >= 0; i--) {
      const int e = ((w + 2 * i) / 2) & env_mask;
      f *= d;
      if (f < ssbp.envelope_forward[e]) f = ssbp.envelope_forward[e];
      ssbp.envelope_both[e] = f;
    }
    // And on into the points before the block, up to the first one whose
    // own envelope is higher, never into what the resampler has taken.
    const int stop = static_cast<int>(16.0f * static_cast<float>(n2) + ssbp_st.resample_pos + 4.0f) & time_mask;
    for (int p = (w - 2) & time_mask, steps = 0; steps < 16 * n2; p = (p - 2) & time_mask, steps += 2) {
      if ((p / 2) == (stop / 2)) break;
      f *= d * d;
      const int e = (p / 2) & env_mask;
      if (!(f > ssbp.envelope_forward[e])) break;
      ssbp.envelope_both[e] = std::max(ssbp.envelope_both[e], f);
    }
  }
  const int nw = (w + n2) & time_mask;
  ssbp_st.time_write = nw;
  // The second half waits here for the next block to add to it; after silence it must be zero.
  for (int i = 0; i < n2; i++) t[(nw + i) & time_mask] = cur ? 0.0f : slot[n2 + i];
  ssbp_st.over_spectrum_read = (ssbp_st.over_spectrum_read + 2 * n2) & time_mask;
  return peak;
}

// Scales each point by the root of its envelope. The envelope is never below the point's own
// power, so the result stays within magnitude 1: an envelope of 4 halves the point and its
// neighbours get a similar gain.
float envelope_clip_block(float &sum) {
  const int n2 = ssbp.n2;
  const int time_mask = 16 * n2 - 1, env_mask = 8 * n2 - 1;
  const int l = ssbp_st.limiter;
  float *t = ssbp.over_time;
  sum = 0.0f;
  float peak = 0.0f;
  if (ssbp.time_silent[l / n2] != 0) {
    // The resampler's four points can reach from a sounding slot into this one, so it needs real
    // zeros and not just the flag.
    for (int i = 0; i < n2; i++) t[(l + i) & time_mask] = 0.0f;
  } else {
    const float p1 = power_at(t, (l - 4) & time_mask), p2 = power_at(t, (l - 2) & time_mask);
    for (int i = 0; i < n2 / 2; i++) {
      const int p = (l + 2 * i) & time_mask;
      const float e = ssbp.envelope_both[(p / 2) & env_mask];
      if (e > 1.0f) {
        const float r = 1.0f / std::sqrt(e);
        t[p] *= r;
        t[p + 1] *= r;
      }
      const float pw = power_at(t, p);
      if (p1 < 1e-07f && p2 < 1e-07f && pw < 1e-07f) {
        const int b = (p - 2) & time_mask;
        t[b] = t[b + 1] = 0.0f;
      }
      sum += pw;
      peak = std::max(peak, pw);
    }
  }
  ssbp_st.limiter = (l + n2) & time_mask;
  return peak;
}

// Holds the first start back until the limiter is more than four slots (4 * n2 floats) ahead, then
// resumes the resampler on each call.
void start_tx_resampler() {
  const int mask = 16 * ssbp.n2 - 1;
  if (ssbp_st.resampler_started == 0) {
    if (((ssbp_st.limiter - static_cast<int>(ssbp_st.resample_pos)) & mask) <= 4 * ssbp.n2) return;
    ssbp_st.resampler_started = 1;
    ssbp_st.resample_k = 0;
  }
  tx_resample();
}

// Fills the second half of ssbp.work with n2 / 2 output points per batch, and loops until the
// limited input runs out. Positions count floats, two per point, so a ratio of 2 advances half an
// input point per output point.
void tx_resample() {
  const int n2 = ssbp.n2;
  const int size = 16 * n2, mask = size - 1, even = mask - 1;
  const float *t = ssbp.over_time;
  for (;;) {
    const float ratio = tx_resample_ratio;
    const float pos = ssbp_st.resample_pos;
    float t2 = 0.0f;
    for (int k = ssbp_st.resample_k; k <= n2 - 2; k += 2) {
      const float t1 = static_cast<float>(k) / ratio;
      t2 = static_cast<float>(k + 2) / ratio;
      // Adding 1 and clearing the low bit rounds to the nearest point. With pos 10, ratio 2 and k
      // = 2, both instants round to 12; p1 is then rounded down to 10 and the output lies midway
      // between 10 and 12.
      int p1 = static_cast<int>(t1 + pos + 1.0f) & even;
      int p2 = static_cast<int>(t2 + pos + 1.0f) & even;
      if (((p2 - p1) & mask) < 3) {
        if (p1 == p2) {
          p1 = static_cast<int>(t1 + pos) & even;
          if (p1 == p2) p2 = (p1 + 2) & mask;
        }
      } else {
        // More than one input point between the instants: centre the four
        // points on their middle.
        p1 = static_cast<int>((t1 + t2) * 0.5f + pos) & even;
        p2 = (p1 + 2) & mask;
      }
      const int p0 = (p1 - 2) & mask, p3 = (p2 + 2) & mask;
      // Points from the limiter onwards are not limited yet. The batch stops at k and resumes
      // there on the next call, so ssbp.work and batch_peak must survive in between.
      if (((ssbp_st.limiter - p3) & mask) < 5) {
        ssbp_st.resample_k = k;
        return;
      }
      float re = 0.0f, im = 0.0f;
      if (ssbp.time_silent[p1 / n2] == 0 || ssbp.time_silent[p2 / n2] == 0) {
        float x = t1 + pos - static_cast<float>(p1);
        // p1 is wrapped but t1 + pos is not: at size + 1 with p1 = 0 the offset must become 1.
        if (x > static_cast<float>(size / 2)) x -= static_cast<float>(size);
        x *= 0.5f;
        // Cubic interpolation through points at -1, 0, 1 and 2. At x = 0 it returns t[p1]; at x =
        // 0.5 the weights are -0.0625, 0.5625, 0.5625 and -0.0625.
        const float w0 = x * (x - 1) * (x - 2), w1 = (x + 1) * (x - 1) * (x - 2);
        const float w2 = (x + 1) * x * (x - 2), w3 = (x + 1) * x * (x - 1);
        re = ((w1 * t[p1] + (w3 * t[p3] - w0 * t[p0]) * 0.33333334f) - w2 * t[p2]) * 0.5f;
        im = ((w1 * t[p1 + 1] + (w3 * t[p3 + 1] - w0 * t[p0 + 1]) * 0.33333334f) - w2 * t[p2 + 1]) * 0.5f;
        ssbp_st.batch_peak = std::max(ssbp_st.batch_peak, re * re + im * im);
      }
      float *o = ssbp.work + 2 * (n2 / 2 + k / 2);
      o[0] = re;
      o[1] = im;
    }
    float np = pos + static_cast<float>(n2) / ratio;
    if (np >= static_cast<float>(size)) np -= static_cast<float>(size);
    ssbp_st.resample_pos = np;
    // Interpolation can overshoot between limited points. batch_peak restarts at 1, so quiet
    // batches are not raised, while a peak of 1.44 scales by about 0.83.
    tx_output_block(1.0f / std::sqrt(std::max(ssbp_st.batch_peak, ssbp_st.previous_peak)));
    ssbp_st.previous_peak = ssbp_st.batch_peak;
    ssbp_st.batch_peak = 1.0f;
    // Instants are counted from the start of the batch, so a ratio changed within it would make
    // the position jump.
    tx_resample_ratio = tx_ratio_target;
    ssbp_st.resample_k = 0;
    if (kill_all_flag != 0) return;
  }
}

// Transforms the previous batch and the new one together, widens the spectrum to n3 bins, and
// overlap-adds the result into n3 / 2 output points. ssbp.work must hold n3 complex points.
void tx_output_block(float scale) {
  const int n2 = ssbp.n2, n3 = ssbp.n3, half = n2 / 2;
  float *w = ssbp.work;
  for (int i = 0; i < half; i++) {
    const float wi = ssbp.n2_window[i], wo = ssbp.n2_window[half - 1 - i];
    float *a = w + 2 * i, *b = w + 2 * (half + i), *o = ssbp.resample_overlap + 2 * i;
    a[0] = o[0] * wi;
    a[1] = o[1] * wi;
    // The new half is saved scaled but before its falling window, because it gets the rising one
    // as the first half of the next call.
    o[0] = scale * b[0];
    o[1] = scale * b[1];
    b[0] *= scale * wo;
    b[1] *= scale * wo;
  }
  dif_fft_pos(n2, ssbp.n2_log2, w, ssbp.n2_table, ssbp.n2_permute);
  if (n3 < n2) {
    // The set-up refuses such rates; this is the guard behind it.
    omberr(TX_ERR_OUTPUT_SIZE);
    return;
  }
  if (n3 > n2) {
    std::memmove(w + 2 * (n3 - half), w + 2 * half, sizeof(float) * n2);
    for (int p = half; p < n3 - half; p++) w[2 * p] = w[2 * p + 1] = 0.0f;
  }
  // The stop band tapered from both its ends, then zero between.
  {
    // The factor falls as 1 - (4n / passband_end)²: for a passband_end of 40 it is 0.75 at n = 5
    // and reaches zero at n = 10. The case n = 0 is set apart so that a passband_end of 0 does not
    // divide zero by zero.
    int up = ssbp.passband_end + 1, down = n3 - ssbp.q - 2, n = 0;
    while (up <= down) {
      const float r = static_cast<float>(n * 4) / static_cast<float>(ssbp.passband_end);
      const float f = n == 0 ? 1.0f : 1.0f - r * r;
      if (!(f > 0.0f)) break;
      w[2 * up] *= f, w[2 * up + 1] *= f;
      // When the two ends meet, the middle bin is tapered once.
      if (down != up) w[2 * down] *= f, w[2 * down + 1] *= f;
      up++, down--, n++;
    }
    for (int p = up; p <= down; p++) w[2 * p] = w[2 * p + 1] = 0.0f;
  }
  dif_fft_neg(n3, ssbp.n3_log2, w, ssbp.n3_table, ssbp.n3_permute);
  const float step = tx_phase_step.load(std::memory_order_relaxed);
  const float level = tx_out_level;
  for (int i = 0; i < n3 / 2; i++) {
    tx_phase += step;
    // One turn is taken off at most, so the phase stays in range while the step is below a full
    // turn.
    if (tx_phase > 3.14159265358979) tx_phase -= 6.28318530717959;
    if (tx_phase < -3.14159265358979) tx_phase += 6.28318530717959;
    const float re = (w[2 * i] + ssbp.out_overlap[2 * i]) * level;
    const float im = (w[2 * i + 1] + ssbp.out_overlap[2 * i + 1]) * level;
    const float c = std::cos(static_cast<float>(tx_phase)), s = std::sin(static_cast<float>(tx_phase));
    tx_out_float[2 * i] = re * c + im * s;
    tx_out_float[2 * i + 1] = im * c - re * s;
  }
  std::memcpy(ssbp.out_overlap, w + n3, sizeof(float) * n3);
  // The chain's fill in microphone samples, for the ratio correction.
  const int spectrum_fill = (ssbp_st.spectrum_write - ssbp_st.spectrum_read) & (32 * ssbp.n1 - 1);
  const int clip_fill = (ssbp_st.clip_write - ssbp_st.clip_read) & (32 * ssbp.n1 - 1);
  const int over_fill = (ssbp_st.over_spectrum_write - ssbp_st.over_spectrum_read) & (16 * n2 - 1);
  // tx_resample has already moved resample_pos past this batch, so its points no longer count as
  // waiting here.
  const int time_fill = (ssbp_st.time_write - static_cast<int>(ssbp_st.resample_pos) + 4) & (16 * n2 - 1);
  tx_delay_samples = ((tx_in_write - tx_in_read) & tx_in.mask) + spectrum_fill + clip_fill +
                     ((over_fill + time_fill + n2) / tx_decimation) / 8 + tx_input_queued() / 2;
  write_tx_output();
}

}  // namespace ombrix
