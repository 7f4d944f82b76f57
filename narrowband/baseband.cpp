// Baseband stage: one fft3 transform of mixer channel 0 is re-centred on the
// strongest signal (AFC2), filtered by the main and the carrier filter,
// transformed back and overlap-added into the baseband rings; then the
// levels, the AGC envelope and the demodulated output samples follow.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "fft/fft.h"
#include "frame/frame.h"
#include "input/input.h"
#include "morse/morse.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// The complex rings hold interleaved re, im pairs, so a masked point index is doubled before use.
// baseband_process returns early while raw, carrier, carrier_amp, coherent, power or out is null.
// The others may be null, and the steps that use them test for that.
float *bb_raw = nullptr, *bb_raw_orth = nullptr, *bb_carrier = nullptr, *bb_carrier_amp = nullptr,
      *bb_coherent = nullptr, *bb_power = nullptr, *bb_peak_fwd = nullptr, *cw_threshold = nullptr,
      *bb_agc_amp = nullptr, *bb_wide = nullptr, *bb_out_ring = nullptr, *bb_block_peak = nullptr,
      *bb_block_mean = nullptr;
// The point at bb_write and the N/2 - 1 after it hold only the second half of the last transform.
// They become final when the next call adds its first half, so a reader must stop before bb_write.
std::atomic<int> bb_write{0};
std::atomic<int> bb_block_index{0};
std::atomic<int> cw_detect_limit{0};
float *meter_avg = nullptr, *meter_peak = nullptr;
std::atomic<int> meter_write{0}, meter_new{0};
int meter_mask = 0, meter_new_max = 0;
// Carries what must survive between calls beyond the atomics: AGC filters, demodulator phases,
// polarisation history, the meter's read position and the count of points written since the rings
// were last reset.
bb_state baseband_kept;

namespace {

// Stored in carrier_amp in place of an amplitude of exactly zero, so that the ring never holds 0.
constexpr float CARRIER_FLOOR = 1e-13f;
constexpr int ERR_COH_MODE = 82615;

struct cplx {
  float re, im;
};
inline cplx at(const float *a, int i) { return {a[2 * i], a[2 * i + 1]}; }
inline void put(float *a, int i, cplx v) {
  a[2 * i] = v.re;
  a[2 * i + 1] = v.im;
}
inline cplx scale(cplx v, float f) { return {v.re * f, v.im * f}; }

// The selected polarisation c1 a + (c2 - j c3) b of a two-channel bin
// {a, b}.
inline cplx selected(const float *x, float c1, float c2, float c3) {
  // Multiplying out (c2 - j c3)(br + j bi) gives c2 br + c3 bi for the real part and c2 bi - c3 br
  // for the imaginary part, which are the last two terms of each sum.
  return {c1 * x[0] + c2 * x[2] + c3 * x[3], c1 * x[1] + c2 * x[3] - c3 * x[2]};
}

// Main filter value for point i of the back-transform (mirror indexing about
// the centre c); 0 outside the filter table.
inline float main_filter(const bb_setup &s, int index) {
  // Bin M + i is looked up at c - i, so the table's middle lands on the chosen centre. With c = M
  // + 3, bin M + 3 reads F[M]. A centre near the edge may ask for an index outside the table and
  // gets 0.
  return index < 0 || index >= s.fft3_size ? 0.0f : s.F[index];
}
// Indexed in the opposite direction to the main filter: bin M + i reads G[fft3_size - c + i]. With
// c = M + 3, bin M + 3 again reads the middle, G[M].
inline float carrier_filter(const bb_setup &s, int index) {
  return index < 1 || index >= s.fft3_size ? 0.0f : s.G[index];
}

// W(x): the power's moment of inertia about bin x over n bins either side.
double inertia(const bb_setup &s, int x, int n) {
  // Bin x itself has distance 0 and adds nothing. A single line of power P at bin 102 gives W(100)
  // = 4P, W(101) = P and W(102) = 0, so the minimum marks the centre of the power.
  double w = 0.0;
  for (int m = 1; m <= n; m++)
    w += static_cast<double>(m) * m * (bb_power_at(s, x + m) + bb_power_at(s, x - m));
  return w;
}

// Step 3 for one rf channel: the main-filtered transform into work[0 .. 2N)
// and the carrier-filtered one into work[2N .. 4N).
void filter_one(const bb_setup &s, int c) {
  // Bins M upward fill points 0 to H - 1 and bins M - 1 downward fill points N - 1 to H, the order
  // in which a transform expects positive and negative frequencies. Bin M therefore becomes zero
  // frequency whatever c is; c moves only the filters. N must not exceed fft3_size, or M - 1 - i
  // would fall below 0.
  const int M = s.fft3_size / 2, N = s.N, H = N / 2;
  float *main = s.work, *car = s.work + 2 * N;
  for (int i = 0; i < H; i++) {
    const cplx hi = at(s.X, M + i), lo = at(s.X, M - 1 - i);
    put(main, i, scale(hi, main_filter(s, c - i)));
    put(main, N - 1 - i, scale(lo, main_filter(s, c + i)));
    put(car, i, scale(hi, carrier_filter(s, s.fft3_size - c + i)));
    put(car, N - 1 - i, scale(lo, carrier_filter(s, s.fft3_size - c - i)));
  }
}

// Step 3 for two rf channels: per point {selected, orthogonal} into
// work[0 .. 4N), the carrier filter of the selected polarisation into
// work[4N .. 6N), and the polarisation sums of the adaptation.
void filter_two(const bb_setup &s, int c, float noise, double sums[4]) {
  const int M = s.fft3_size / 2, N = s.N, H = N / 2;
  float *main = s.work, *car = s.work + 4 * N;
  const float c1 = s.pol[0], c2 = s.pol[1], c3 = s.pol[2];
  // Handles one bin: filters both polarisations, writes them side by side for the twin transform
  // and adds to the adaptation sums. Points where f is 0 are still written as zeros, because the
  // work array holds the previous call's data.
  auto one = [&](int point, int bin, float f, float g, float p) {
    const float *x = s.X + 4 * bin;
    const float ar = x[0], ai = x[1], br = x[2], bi = x[3];
    cplx sel{0, 0}, orth{0, 0};
    if (f != 0.0f) {
      // orthogonal = c1 b - (c2 + j c3) a
      sel = scale(selected(x, c1, c2, c3), f);
      // With c1, c2, c3 of unit length, a signal a = c1 s, b = (c2 + j c3) s gives selected = s
      // and orthogonal = 0, so whatever remains here measures the polarisation error.
      orth = {f * (c1 * br - c2 * ar + c3 * ai), f * (c1 * bi - c2 * ai - c3 * ar)};
    }
    float *o = main + 4 * point;
    o[0] = sel.re;
    o[1] = sel.im;
    o[2] = orth.re;
    o[3] = orth.im;
    // sel already contains the main filter, so the carrier's total weight here is f * g.
    put(car, point, scale(sel, g));
    // Bins are weighted by how far their averaged power lies above the noise floor, and those at
    // or below it are left out. With a floor of 0 every bin with positive averaged power counts.
    const double w = (static_cast<double>(p) - noise) * 1e-21;
    if (w > 0.0) {
      sums[0] += w * (sel.re * sel.re + sel.im * sel.im);
      sums[1] += w * (orth.re * orth.re + orth.im * orth.im);
      // sums[2] and sums[3] are the real and imaginary parts of selected times the conjugate of
      // orthogonal. bb_pol_adapt reads the relative phase of the two from them.
      sums[2] += w * (sel.re * orth.re + sel.im * orth.im);
      sums[3] += w * (sel.im * orth.re - sel.re * orth.im);
    }
  };
  for (int i = 0; i < H; i++) {
    one(i, M + i, main_filter(s, c - i), carrier_filter(s, s.fft3_size - c + i),
        bb_power_at(s, M + i));
    one(N - 1 - i, M - 1 - i, main_filter(s, c + i), carrier_filter(s, s.fft3_size - c - i),
        bb_power_at(s, M - i));
  }
}

// Step 6: the first H points of a transform (complex values `stride` floats
// apart) are added to the ring at w, the last H stored beyond.
void overlap_add(const float *t, int stride, int N, float *ring, int mask, int w) {
  // The first half is added to the tail left by the previous call, while the second half is
  // assigned, which wipes what the ring held a lap ago. With N = 8 and w = 4, points 4 to 7 become
  // final and 8 to 11 wait for the next call. The ring must hold at least N points.
  const int H = N / 2;
  for (int i = 0; i < H; i++) {
    float *a = ring + 2 * ((w + i) & mask);
    a[0] += t[stride * i];
    a[1] += t[stride * i + 1];
    float *b = ring + 2 * ((w + H + i) & mask);
    b[0] = t[stride * (H + i)];
    b[1] = t[stride * (H + i) + 1];
  }
}

// Step 7: the unfiltered band (selected polarisation) into r.wide.
void wide_signal(const bb_setup &s, const bb_rings &r, const bb_state &st) {
  const int M = s.fft3_size / 2, N = s.N, H = N / 2;
  // Reuses the start of the work array, so this may run only after the filtered transforms have
  // been added to their rings.
  float *t = s.work;
  const float c1 = s.rf_channels == 2 ? s.pol[0] : 1.0f;
  const float c2 = s.rf_channels == 2 ? s.pol[1] : 0.0f;
  const float c3 = s.rf_channels == 2 ? s.pol[2] : 0.0f;
  const int pf = 2 * s.rf_channels;
  auto sel = [&](int bin) -> cplx {
    const float *x = s.X + pf * bin;
    if (s.rf_channels != 2) return {x[0], x[1]};
    return selected(x, c1, c2, c3);
  };
  for (int i = 0; i < H; i++) {
    put(t, i, sel(M + i));
    put(t, N - 1 - i, sel(M - 1 - i));
  }
  dif_fft_neg(N, s.n, t, s.sincos, s.permute);
  overlap_add(t, 2, N, r.wide, s.bb_mask, st.write);
}

// Step 14: the output samples of the H new points.
bool write_output(const bb_setup &s, const bb_rings &r, bb_state &st, int w, int H) {
  const int mask = s.bb_mask, ch = s.bb_channels;
  const bool two = ch >= 2;
  const bool am = s.demod == BB_DEMOD_AM, fm = s.demod == BB_DEMOD_FM;
  // Checked before the first sample is written, so an unknown mode leaves the output ring
  // untouched. Delay stereo ignores coh_mode and is therefore exempt.
  if (!s.delay_stereo && (s.coh_mode < 0 || s.coh_mode > 3)) return false;
  // The output ring is organised in frames of ch complex values. A write to a channel the frame
  // does not have is dropped, since it would land in the next frame.
  auto out = [&](int u, int k, cplx v) {
    if (k < ch) put(r.out, ((u & mask) * ch) + k, v);
  };
  auto real = [](float x) { return cplx{x, 0.0f}; };
  auto magnitude = [](const float *ring, int u) {
    return std::sqrt(ring[2 * u] * ring[2 * u] + ring[2 * u + 1] * ring[2 * u + 1]);
  };
  for (int i = 0; i < H; i++) {
    const int u = (w + i) & mask;
    const cplx raw = at(r.raw, u);
    cplx a{0, 0}, b{0, 0};
    // Both channels get the same sample, but channel 0 is written delay_points further on. With a
    // delay of 100, the sample for point 500 goes to channel 1 at 500 and to channel 0 at 600, so
    // channel 0 is heard later.
    if (s.delay_stereo) {
      if (am)
        a = real(bb_am_remove_dc(std::sqrt(r.power[u]), st.demod_a, s.dc_gain, s.dc_decay));
      else if (fm)
        a = real(1000.0f * bb_fm_discriminate(raw.re, raw.im, st.demod_a));
      else
        a = raw;
      out(w + s.delay_points + i, 0, a);
      out(u, 1, a);
      continue;
    }
    // The DC removal and the FM discriminator keep their state in demod_a for the first channel
    // and demod_b for the second. Each must see its points once and in order, or the output gets a
    // step.
    switch (s.coh_mode) {
      case 1:
        if (am) {
          a = real(bb_am_remove_dc(std::sqrt(r.power[u]), st.demod_a, s.dc_gain, s.dc_decay));
          b = real(bb_am_remove_dc(r.carrier_amp[u], st.demod_b, s.dc_gain, s.dc_decay));
        } else if (fm) {
          a = real(1000.0f * bb_fm_discriminate(raw.re, raw.im, st.demod_a));
          const cplx k = at(r.carrier, u);
          b = real(1000.0f * bb_fm_discriminate(k.re, k.im, st.demod_b));
        } else {
          a = raw;
          // level_pass has reduced the carrier ring to unit phasors, so the amplitude is
          // multiplied back in here.
          b = scale(at(r.carrier, u), r.carrier_amp[u]);
        }
        break;
      case 0: {
        // The orthogonal polarisation goes to the second channel only when two rf channels, the
        // setting and the ring are all present; otherwise b stays 0.
        const bool xy = s.rf_channels == 2 && s.xy_stereo && r.raw_orth;
        if (am) {
          a = real(bb_am_remove_dc(std::sqrt(r.power[u]), st.demod_a, s.dc_gain, s.dc_decay));
          if (xy)
            b = real(
                bb_am_remove_dc(magnitude(r.raw_orth, u), st.demod_b, s.dc_gain, s.dc_decay));
        } else if (fm) {
          a = real(1000.0f * bb_fm_discriminate(raw.re, raw.im, st.demod_a));
          if (xy) {
            const cplx o = at(r.raw_orth, u);
            b = real(1000.0f * bb_fm_discriminate(o.re, o.im, st.demod_b));
          }
        } else {
          a = raw;
          if (xy) b = at(r.raw_orth, u);
        }
        break;
      }
      case 2: {
        // In-phase part to the first channel, quadrature part to the second. With agc_flag 2 the
        // carrier amplitude has already been subtracted from the in-phase part.
        const cplx k = at(r.coherent, u);
        a = real(am ? bb_am_remove_dc(k.re, st.demod_a, s.dc_gain, s.dc_decay) : k.re);
        b = real(k.im);
        break;
      }
      default:  // 3
        // Only the part in phase with the carrier is heard; negative values are cut to 0.
        a = real(std::max(r.coherent[2 * u], 0.0f));
        break;
    }
    out(u, 0, a);
    // A second channel the mode does not use is written silent, so the
    // resampler never reads what the ring held before.
    if (two) out(u, 1, b);
  }
  return true;
}

// Step 8: powers, carrier level, unit phasor, coherent product and the
// forward peaks of the H new points.
void level_pass(const bb_setup &s, const bb_rings &r, const bb_state &st, int w, int H, float &sum,
                float &peak) {
  const int mask = s.bb_mask;
  const bool fwd = s.morse || s.agc_flag == 1;
  const int prev = (w - 1) & mask;
  float p = 0.0f, p0 = 0.0f, p1 = 0.0f;
  // Right after the rings were set up the point before bb_write was never
  // written (the set-up clears only the start of the rings): start at 0.
  const bool continued = st.written_since_reset > 0 && r.peak_fwd;
  // The decaying peak continues from the last point of the previous call, so block borders do not
  // show in it.
  if (fwd && continued) p = r.peak_fwd[prev];
  if (s.agc_flag == 2 && continued) {
    p0 = r.peak_fwd[2 * prev];
    p1 = r.peak_fwd[2 * prev + 1];
  }
  for (float *v : {&p, &p0, &p1})
    if (!std::isfinite(*v) || *v < 0.0f) *v = 0.0f;
  // Side of the square picture of coherent cells; at 1 or less nothing is counted.
  const int S = s.cg_picture_size;
  sum = 0.0f;
  peak = 0.0f;
  for (int i = 0; i < H; i++) {
    const int u = (w + i) & mask;
    const cplx x = at(r.raw, u);
    const float pw = x.re * x.re + x.im * x.im;
    r.power[u] = pw;
    sum += pw;
    peak = std::max(peak, pw);
    cplx k = at(r.carrier, u);
    float amp = std::sqrt(k.re * k.re + k.im * k.im);
    if (fwd && r.peak_fwd) {
      // A peak hold with exponential decay: with a decay of 0.9, powers 10, 1, 1 give 10, 9, 8.1.
      // agc_envelope later runs the same rule backward in time.
      p = std::max(p * s.peak_decay, pw);
      r.peak_fwd[u] = p;
    }
    if (amp == 0.0f) {
      amp = CARRIER_FLOOR;
    } else {
      // From here on the carrier ring holds only the phase, and its level is in carrier_amp. The
      // keying spectrum and the output step rely on this split, so level_pass must run before
      // them.
      k = scale(k, 1.0f / amp);
      put(r.carrier, u, k);
    }
    r.carrier_amp[u] = amp;
    // The conjugate of the carrier phasor times the signal. A signal in phase with the carrier
    // gives re = its amplitude and im = 0, whatever the carrier's own phase.
    cplx coh{k.re * x.re + k.im * x.im, k.re * x.im - k.im * x.re};
    if (s.agc_flag == 2) {
      // Takes the steady carrier out of the in-phase part, so the two peaks that follow measure
      // the modulation in phase and in quadrature separately.
      coh.re -= amp;
      if (r.peak_fwd) {
        p0 = std::max(p0 * s.peak_decay, coh.re * coh.re);
        p1 = std::max(p1 * s.peak_decay, coh.im * coh.im);
        r.peak_fwd[2 * u] = p0;
        r.peak_fwd[2 * u + 1] = p1;
      }
    }
    put(r.coherent, u, coh);
    if (s.cg_cells && S > 1) {
      float x = s.cg_scale * coh.re, y = s.cg_scale * coh.im;
      // Points outside the picture are pulled onto a circle just inside its edge, keeping their
      // angle. With S = 100 the limit is 49.9, and (60, 80) with length 100 becomes (29.94,
      // 39.92).
      const float lim = 0.499f * static_cast<float>(S);
      if (std::fabs(x) > lim || std::fabs(y) > lim) {
        const float len = std::sqrt(x * x + y * y);
        x *= lim / len;
        y *= lim / len;
      }
      // Converting a NaN or an infinity to int is undefined, so this test must come before the
      // casts.
      if (std::isfinite(x) && std::isfinite(y)) {
        const int row = static_cast<int>(static_cast<float>(S / 2) + y);
        const int col = static_cast<int>(static_cast<float>(S / 2) + x);
        // The screen thread decays the cells while they are counted here.
        if (row >= 0 && row < S && col >= 0 && col < S) {
          float &cell = s.cg_cells[row * S + col];
          shared_store(cell, shared_load(cell) + 1.0f);
        }
      }
    }
  }
}

// Step 12: meter entries for every whole group of meter_avgnum points.
bool meter_entries(const bb_setup &s, const bb_rings &r, bb_state &st, int w_end, int N) {
  const int g = s.meter_avgnum, rf = s.rf_channels, mask = s.bb_mask;
  if (g <= 0 || !s.meter_on || !r.meter_avg || !r.meter_peak) return false;
  // Points not yet metered, counted around the ring. Fewer than one group may be left over and is
  // picked up by the next call.
  int avail = (w_end - st.meter_read) & mask;
  // A normal call adds N/2 points to a remainder below g, so more than N + g means that the read
  // position no longer belongs to this ring. With N = 256 and g = 100 the normal maximum is 227
  // and the limit 356.
  if (avail > N + g || avail > st.written_since_reset) {
    st.meter_read = (w_end - N / 2) & mask;  // a stale position: start from this call
    avail = N / 2;
  }
  bool made = false;
  while (avail >= g) {
    const int e = st.meter_write & r.meter_mask;
    for (int c = 0; c < (rf == 2 && r.raw_orth ? 2 : 1); c++) {
      const float *ring = c == 0 ? r.raw : r.raw_orth;
      // Starting at a tiny positive value keeps log10 away from zero when the whole group is
      // silent.
      double total = 1e-9, top = 1e-9;
      for (int j = 0; j < g; j++) {
        const int u = (st.meter_read + j) & mask;
        const double pw = c == 0 ? r.power[u]
                                 : static_cast<double>(ring[2 * u]) * ring[2 * u] +
                                       static_cast<double>(ring[2 * u + 1]) * ring[2 * u + 1];
        total += pw;
        top = std::max(top, pw);
      }
      // Entries are spaced by the rf channel count even if only one channel is written. The values
      // are plain log10 of power, without a factor of 10.
      r.meter_avg[e * rf + c] = static_cast<float>(std::log10(s.meter_scale * total / g));
      r.meter_peak[e * rf + c] = static_cast<float>(std::log10(s.meter_scale * top));
    }
    st.meter_write = (e + 1) & r.meter_mask;
    st.meter_read = (st.meter_read + g) & mask;
    st.meter_new++;
    avail -= g;
    made = true;
  }
  // The number of new entries is capped at meter_new_max, so it cannot grow without bound while
  // nobody collects them.
  if (st.meter_new > r.meter_new_max) st.meter_new = r.meter_new_max;
  return made;
}

// Step 13: detector thresholds backward from the newest point, then the AGC
// envelope forward.
void agc_envelope(const bb_setup &s, const bb_rings &r, bb_state &st, int w, int H, int old_limit) {
  const int mask = s.bb_mask;
  const bool two = s.agc_flag == 2;
  if (!r.peak_fwd || !r.threshold) return;
  // Never further back than the old limit, nor than 20 filter times and
  // the call, nor than what was written since the rings were set up.
  const int span_max =
      std::min({(w + H - 1 - old_limit) & mask, H + static_cast<int>(20.0f * s.filter_time),
                st.written_since_reset - 1, mask});
  // Walking back from the newest point, q is a peak hold in reversed time. The threshold is a
  // quarter of the larger of q and the forward peak, so it rises before a strong signal arrives as
  // well as falling after it.
  const int newest = (w + H - 1) & mask;
  float q = 0.0f, q0 = 0.0f, q1 = 0.0f;
  int j = 0, u = newest;
  for (;; j++) {
    u = (newest - j) & mask;
    bool covered;
    if (two) {
      const float re = r.coherent[2 * u], im = r.coherent[2 * u + 1];
      q0 = std::max(q0 * s.peak_decay, re * re);
      q1 = std::max(q1 * s.peak_decay, im * im);
      r.threshold[2 * u] = 0.25f * std::max(r.peak_fwd[2 * u], q0);
      r.threshold[2 * u + 1] = 0.25f * std::max(r.peak_fwd[2 * u + 1], q1);
      covered = q0 >= r.peak_fwd[2 * u] && q1 >= r.peak_fwd[2 * u + 1];
    } else {
      q = std::max(q * s.peak_decay, r.power[u]);
      r.threshold[u] = 0.25f * std::max(r.peak_fwd[u], q);
      covered = q >= r.peak_fwd[u];
    }
    // Tested after the point is handled, so the newest point always gets a threshold, even with a
    // span of 0. The second exit needs more than H steps, so all new points are covered unless
    // span_max ends the walk earlier.
    if (j >= span_max) break;
    if (j > H && covered) break;
  }
  if (s.agc_flag != 1 && !two) return;
  if (!r.agc_amp) return;
  // j still stands at the oldest point reached, so the envelope is computed from there to the
  // newest and overwrites older agc_amp values whose thresholds have changed.
  for (; j >= 0; j--) {
    u = (newest - j) & mask;
    for (int c = 0; c < (two ? 2 : 1); c++) {
      agc_state &a = st.agc[c];
      const float t = r.threshold[two ? 2 * u + c : u];
      // Two low-pass filters in cascade; the second uses the value the first has just produced, so
      // the order of these lines matters.
      a.agc_lp1 = t * s.attack_gain + s.attack_factor * a.agc_lp1;
      a.agc_lp2 = s.attack_factor * a.agc_lp2 + s.attack_gain * a.agc_lp1;
      // In the two-part mode the in-phase part is released with the squared factor: 0.9 becomes
      // 0.81 per point.
      const float release = two && c == 0 ? s.release_factor * s.release_factor : s.release_factor;
      // The hold follows a rising level at once and otherwise decays by the release factor. The
      // square root below turns power into amplitude.
      a.agc_hold = std::max(a.agc_hold * release, a.agc_lp2);
      r.agc_amp[two ? 2 * u + c : u] = std::sqrt(a.agc_hold);
    }
  }
}

// Step 10: one keying spectrum from the N points ending with the new ones.
void add_keying_spectrum(const bb_setup &s, const bb_rings &r, int w) {
  const int N = s.N, H = N / 2, mask = s.bb_mask;
  for (int k = 0; k < N; k++) {
    // Covers w - H to w + H - 1, the H points finished by the previous call and the H new ones, so
    // successive spectra overlap by half.
    const int u = (w - H + k) & mask;
    const float amp = r.carrier_amp[u];
    float v = 0.0f;
    if (amp * amp != 0.0f) {
      const float re =
          r.carrier[2 * u] * r.wide[2 * u] + r.carrier[2 * u + 1] * r.wide[2 * u + 1];
      // The wide signal's component in phase with the carrier, weighted by the carrier level and
      // the window. The input to the transform is purely real, so its spectrum is mirrored and
      // only the first N/2 bins are kept below.
      v = amp * re * s.keying_window[k] * 1e-21f;
    }
    s.keying_work[2 * k] = v;
    s.keying_work[2 * k + 1] = 0.0f;
  }
  dif_fft_pos(N, s.n, s.keying_work, s.sincos, s.permute);
  const float sm = s.keying_smooth;
  for (int k = 0; k < std::min(s.keying_size, N / 2); k++) {
    const float re = s.keying_work[2 * k], im = s.keying_work[2 * k + 1];
    // Exponential average: with a smoothing of 0.9 a new spectrum counts 10 %.
    s.keying_spectrum[k] = (1.0f - sm) * (re * re + im * im) + sm * s.keying_spectrum[k];
  }
}

}  // namespace

// Bins are absolute fft3 bins, while the average starts at first_bin. Everything outside reads as
// 0, which lets the searches run past the edges without range checks of their own. With two rf
// channels the first value of each pair is returned.
float bb_power_at(const bb_setup &s, int bin) {
  const int p = bin - s.first_bin;
  if (!s.P || p < 0 || p >= s.points) return 0.0f;
  return s.P[p * s.rf_channels];
}

int bb_afc2_center(const bb_setup &s) {
  const int M = s.fft3_size / 2;
  // Search radius in bins, scaled by a percentage. Flat 20 and curved 9 give 15, and a range of 50
  // makes it 7. It is at least 1.
  int r = (s.flat_bins + s.curved_bins + 1) / 2;
  if (s.rf_channels == 2) r = std::min(r, s.fft3_size / 4);
  r = r * s.afc2_range / 100;
  if (r <= 0) r = 1;
  // The middle bin stays the answer when no averaged power in the range is above 0.
  int c = M;
  float best = 0.0f;
  const int lo = std::max(M - r, s.first_bin), hi = std::min(M + r, s.first_bin + s.points - 1);
  for (int k = lo; k <= hi; k++) {
    const float p = bb_power_at(s, k);
    if (p > best) {
      best = p;
      c = k;
    }
  }
  // The strongest bin is only a first guess; it is refined by moving towards the smallest moment
  // of inertia over n bins either side. With flat 20, curved 9 and a coh_factor of 3, n is 5.
  const int n = (s.flat_bins + s.curved_bins + 1) / (2 * std::max(s.coh_factor, 1));
  double A = inertia(s, c - 1, n), B = inertia(s, c, n), C = inertia(s, c + 1, n);
  int steps = 0;
  for (;;) {
    // Moves down one bin at a time, shifting the three values so that only one new sum is needed
    // per step. The limit of n / 4 is checked after a step, so one step is possible even when n is
    // below 4.
    if (A < B && A < C) {
      do {
        c--;
        C = B;
        B = A;
        A = inertia(s, c - 1, n);
        steps++;
      } while (steps < n / 4 && A < B && A < C);
    }
    if (C < B && C < A) {
      c++;
      A = B;
      B = C;
      C = inertia(s, c + 1, n);
      steps++;
      // After a step up, A is the larger old value, so the downward branch cannot undo it and the
      // search cannot swing back and forth.
      if (steps < n / 4) continue;
    }
    break;
  }
  return c;
}

float bb_noise_floor(const bb_setup &s, int c) {
  // The distance that keeps the noise groups outside the filter's skirts. Flat 20 and curved 5
  // give 32, so the groups are bins c + 32 to c + 36 and c + 39 to c + 43, and the same below c.
  const int b = s.flat_bins + 2 * s.curved_bins + 2;
  double sums[4];
  for (int g = 0; g < 2; g++) {
    double up = 0.0, down = 0.0;
    for (int k = 0; k < 5; k++) {
      up += bb_power_at(s, c + b + 7 * g + k);
      down += bb_power_at(s, c - b - 7 * g - k);
    }
    sums[2 * g] = up;
    sums[2 * g + 1] = down;
  }
  // A group holding a neighbouring signal is left out by comparison with the quietest one. Sums of
  // 10, 12, 14 and 40 keep the first three and give 36 / 15 = 2.4 per bin. If a group is entirely
  // 0, none passes the strict test and the result is 0.
  const double m = *std::min_element(sums, sums + 4);
  double total = 0.0;
  int count = 0;
  for (double v : sums) {
    if (v < 1.5 * m) {
      total += v;
      count++;
    }
  }
  return count == 0 ? 0.0f : static_cast<float>(total / (5.0 * count));
}

float bb_fm_discriminate(float re, float im, float &previous_phase) {
  const float phi = std::atan2(im, re);
  // The phase step is brought back into -pi to pi. From 3.0 to -3.0 the raw difference is -6.0,
  // which becomes about 0.28, the short way round.
  float d = phi - previous_phase;
  constexpr float pi = std::numbers::pi_v<float>;
  if (d > pi)
    d -= 2.0f * pi;
  else if (d < -pi)
    d += 2.0f * pi;
  previous_phase = phi;
  return d;
}

bool bb_pol_adapt(const double sums_in[4], float *c, int avg, bb_pol_history &h) {
  auto &pol_history = h.rows;
  int &count = h.count;
  // Keeps the row index inside the history whatever the stored count is.
  if (count < 0 || count >= POL_HISTORY_MAX) count = 0;
  double sum[4];
  for (int k = 0; k < 4; k++) {
    pol_history[count][k] = static_cast<float>(sums_in[k]);
    sum[k] = sums_in[k];
  }
  for (int r = 0; r < count; r++)
    for (int k = 0; k < 4; k++) sum[k] += pol_history[r][k];
  count++;
  // At least six transforms are needed before an estimate is attempted.
  if (count <= 5) return false;
  // Gives up for this call without touching the polarisation. A history of more than 24 rows loses
  // its oldest 8, so 25 rows become 17 and newer data gradually takes over.
  auto drop = [&]() {
    if (count > 24) {
      for (int r = 8; r < count; r++)
        for (int k = 0; k < 4; k++) pol_history[r - 8][k] = pol_history[r][k];
      count -= 8;
    }
    return false;
  };
  const double T = sum[0] + sum[1];
  if (T == 0.0) return drop();
  const double ssel = sum[0] / T, sorth = sum[1] / T, k1 = sum[2] / T, k2 = sum[3] / T;
  // R is how far each transform's cross terms stray from what the overall ratio predicts for its
  // power; Q is their total size. If R exceeds a fifth of Q, the transforms disagree and no
  // estimate is made.
  double R = 0.0, Q = 0.0;
  for (int r = 0; r < count; r++) {
    const double t = static_cast<double>(pol_history[r][0]) + pol_history[r][1];
    const double e1 = k1 * t - pol_history[r][2], e2 = k2 * t - pol_history[r][3];
    R += e1 * e1 + e2 * e2;
    Q += static_cast<double>(pol_history[r][2]) * pol_history[r][2] +
         static_cast<double>(pol_history[r][3]) * pol_history[r][3];
  }
  if (R > 0.2 * Q) return drop();
  const double S2 = k1 * k1 + k2 * k2;
  // The determinant of the normalised power matrix: 0 for a fully polarised signal, at most 0.25
  // for an unpolarised one. Shares of 0.9 and 0.1 with S2 = 0.09 give 0.
  const double D = ssel * sorth - S2;
  if (D > 0.12) return drop();
  const double u = ssel - D, v = sorth - D;
  // Almost nothing is left in the orthogonal part, so the present polarisation already fits. The
  // history starts afresh and no change is reported.
  if (v <= 0.0001 || S2 == 0.0) {
    count = 0;
    return false;
  }
  // E0 is the signal's share in the selected polarisation, E1 and E2 its share in the orthogonal
  // one with their relative phase. These starting values describe a signal lying wholly in the
  // orthogonal one.
  double E0 = 0.0, E1 = 1.0, E2 = 0.0;
  if (u > 0.0) {
    E0 = std::sqrt(u);
    E1 = k1 * std::sqrt(v) / std::sqrt(S2);
    E2 = -k2 * std::sqrt(v) / std::sqrt(S2);
    double len = std::sqrt(E0 * E0 + E1 * E1 + E2 * E2);
    if (E1 < 0.0) len = -len;
    E0 /= len;
    E1 /= len;
    E2 /= len;
  }
  const double c1 = c[0], c2 = c[1], c3 = c[2];
  // Turns the estimate back into the two input channels: a = p1 - j p2 and b = p3 + j p4. The
  // phase is then chosen so that a is real, which leaves c1 as the size of a and c2, c3 as b
  // relative to it.
  const double p1 = E0 * c1 - E1 * c2 - E2 * c3, p2 = E2 * c2 - E1 * c3;
  const double p3 = E1 * c1 + E0 * c2, p4 = E2 * c1 + E0 * c3;
  const double m1 = std::sqrt(p1 * p1 + p2 * p2), m2 = std::sqrt(p3 * p3 + p4 * p4);
  const double phi = std::atan2(p3, p4) + std::atan2(p1, p2);
  const double nv[3] = {m1, -m2 * std::cos(phi), m2 * std::sin(phi)};
  double L = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
  bool changed = false;
  if (L > 0.0) {
    // A vector and its negative describe the same polarisation, so the sign nearer the old one is
    // taken; averaging opposite signs would cancel them.
    if (nv[0] * c1 + nv[1] * c2 + nv[2] * c3 < 0.0) L = -L;
    const double a = std::max(avg, 1);
    double nc[3];
    // The new estimate counts 1 / avg: with avg = 4 it is three quarters old and one quarter new.
    // The result is scaled back to unit length with c2 not negative.
    for (int k = 0; k < 3; k++) nc[k] = ((a - 1.0) * c[k] + nv[k] / L) / a;
    double len = std::sqrt(nc[0] * nc[0] + nc[1] * nc[1] + nc[2] * nc[2]);
    if (nc[1] < 0.0) len = -len;
    if (len != 0.0) {
      for (int k = 0; k < 3; k++) c[k] = static_cast<float>(nc[k] / len);
      changed = true;
    }
  }
  // The rows were measured relative to the old polarisation and mean nothing for the new one.
  count = 0;
  return changed;
}

bb_result baseband_block(const bb_setup &s, const bb_rings &r, bb_state &st) {
  bb_result res;
  const int N = s.N, H = N / 2, mask = s.bb_mask;
  const int w = st.write & mask;
  // If the write position or the ring is not what the last call left, the rings were set up anew.
  // The count then returns to 0, and the later steps do not look back at points this stage has not
  // written.
  if (w != st.write_left || r.raw != st.ring_left) st.written_since_reset = 0;
  // 1. AFC2 centring.
  int c = s.fft3_size / 2;
  if (s.afc2_on) c = bb_afc2_center(s);
  res.center = c;
  // 2. Noise floor for the polarisation weights.
  const float noise = (s.afc2_on || s.morse) ? bb_noise_floor(s, c) : 0.0f;
  // 3, 4. Filters and polarisation.
  const bool two = s.rf_channels == 2;
  if (two) {
    double sums[4] = {0, 0, 0, 0};
    filter_two(s, c, noise, sums);
    // Runs after filter_two, so the filtered signals of this transform still use the old
    // polarisation, while wide_signal, which reads s.pol later, already uses the new one.
    if (s.pol_adapt) res.pol_changed = bb_pol_adapt(sums, s.pol, s.pol_avg, st.pol);
  } else {
    filter_one(s, c);
  }
  // 5, 6. Back-transforms and overlap-add.
  float *car = s.work + (two ? 4 : 2) * N;
  if (two) {
    dif_fft_twin_neg(N, s.n, s.work, s.sincos, s.permute);
    overlap_add(s.work, 4, N, r.raw, mask, w);
    if (r.raw_orth) overlap_add(s.work + 2, 4, N, r.raw_orth, mask, w);
  } else {
    dif_fft_neg(N, s.n, s.work, s.sincos, s.permute);
    overlap_add(s.work, 2, N, r.raw, mask, w);
  }
  dif_fft_neg(N, s.n, car, s.sincos, s.permute);
  overlap_add(car, 2, N, r.carrier, mask, w);
  // 7. The unfiltered band for the Morse decoder.
  if (s.morse && r.wide) wide_signal(s, r, st);
  // 8. Level pass.
  float sum = 0.0f, peak = 0.0f;
  level_pass(s, r, st, w, H, sum, peak);
  // 9. Block rings.
  if (r.block_peak && r.block_mean) {
    const int b = st.block_index & s.block_mask;
    r.block_peak[b] = peak;
    r.block_mean[b] = sum / static_cast<float>(H);
    st.block_index = (b + 1) & s.block_mask;
  }
  // Raised only after level_pass, which needs to know whether earlier points exist, and before the
  // meter and AGC steps, which may read the new ones.
  st.written_since_reset = std::min(st.written_since_reset + H, mask + 1);
  // 10. Keying spectrum.
  if (s.morse && r.wide && s.keying_work && s.keying_window && s.keying_spectrum) {
    add_keying_spectrum(s, r, w);
    res.keying = true;
  }
  // 11. Coherent graph picture.
  if (++st.cg_tick > s.cg_tick_limit) {
    res.cg_picture = true;
    st.cg_tick = 0;
  }
  // 12. Meter.
  res.meter_entries = meter_entries(s, r, st, (w + H) & mask, N);
  // 13. AGC envelope and detector thresholds.
  if (s.morse || s.agc_flag == 1 || s.agc_flag == 2)
    agc_envelope(s, r, st, w, H, st.detect_limit & mask);
  // 14. Output samples.
  if (!write_output(s, r, st, w, H)) res.error = ERR_COH_MODE;
  // 15. Advance.
  const int nw = (w + H) & mask;
  st.write = nw;
  st.write_left = nw;
  st.ring_left = r.raw;
  // The next call's thresholds reach back no further than 20 filter times before this position.
  // With a mask of 4095, nw = 100 and a filter time of 10, the limit wraps to 3996.
  st.detect_limit = (nw - static_cast<int>(20.0f * s.filter_time) + mask + 1) & mask;
  return res;
}

namespace {

// The meter entries' power factor: bg_power_scale, divided by the square of
// the selective limiter's attenuation at the main signal while the second
// FFT's path is 16-bit.
float meter_power_scale() {
  float f = bg_power_scale;
  if (second_fft_on() && timf2_float == 0 && sellim_map && fft2_fft1_ratio > 0) {
    const int bin = static_cast<int>(sel_freq[0].load() * afc_bins_per_hz) / fft2_fft1_ratio;
    if (bin >= 0 && bin < fft1_size) {
      // An attenuation of 0.5 in amplitude is 0.25 in power, so the factor becomes four times
      // larger and the meter shows the level before the limiter.
      const float v = shared_load(sellim_map[bin]);
      if (v > 0.0f) f /= v * v;
    }
  }
  return f;
}
}  // namespace

// The pointers are collected again for each call, so newly allocated rings are picked up, and
// baseband_block notices a changed raw ring by its address.
bb_rings bb_rings_now() {
  bb_rings r;
  r.raw = bb_raw;
  r.raw_orth = bb_raw_orth;
  r.carrier = bb_carrier;
  r.carrier_amp = bb_carrier_amp;
  r.coherent = bb_coherent;
  r.power = bb_power;
  r.peak_fwd = bb_peak_fwd;
  r.threshold = cw_threshold;
  r.agc_amp = bb_agc_amp;
  r.wide = bb_wide;
  r.out = bb_out_ring;
  r.block_peak = bb_block_peak;
  r.block_mean = bb_block_mean;
  r.meter_avg = meter_avg;
  r.meter_peak = meter_peak;
  r.meter_mask = meter_mask;
  r.meter_new_max = meter_new_max;
  return r;
}

void baseband_process() {
  const int rf = ui.rx_rf_channels == 2 ? 2 : 1;
  const bool morse = morse_decode_on();
  // The Morse decoder's keying spectrum needs the power average; the call
  // is refused before any ring is touched, so the transform stays unread.
  if (morse && fft3_avg_count < 1) {
    omberr(341296);
    return;
  }
  const int N = bb_transform_size;
  // A missing array or a transform size outside 2 to fft3_size ends the call before any state
  // changes.
  if (!fft3_buf || !bb_work || !bb_filter || !coh_filter || !bb_raw || !bb_carrier ||
      !bb_carrier_amp || !bb_coherent || !bb_power || !bb_out_ring || !bb_sincos || !bb_permute ||
      N < 2 || N > fft3_size)
    return;
  bb_setup s;
  s.fft3_size = fft3_size;
  s.N = N;
  s.n = bb_transform_n;
  s.rf_channels = rf;
  s.X = fft3_buf + (fft3_read.load() & fft3_mask);
  s.P = fft3_power_avg;
  s.first_bin = bg_first_bin;
  s.points = bg_points;
  s.F = bb_filter;
  s.G = coh_filter;
  s.flat_bins = bb_flat_bins;
  s.curved_bins = bb_curved_bins;
  s.sincos = bb_sincos;
  s.permute = bb_permute;
  s.work = bb_work;
  s.bb_mask = bb_mask;
  s.block_mask = bb_block_mask;
  s.afc2_on = afc2_on != 0;
  s.afc2_range = bg.afc2_range;
  s.coh_factor = bg.coh_factor;
  s.morse = morse;
  s.agc_flag = bg.agc_flag;
  s.filter_time = bb_filter_time;
  s.peak_decay = bb_peak_decay;
  s.attack_factor = agc_attack_factor;
  s.attack_gain = agc_attack_gain;
  s.release_factor = agc_release_factor;
  s.dc_decay = dc_decay;
  s.dc_gain = dc_gain;
  s.demod = run_mode == 5 ? BB_DEMOD_AM : use_bfo != 0 ? BB_DEMOD_BFO : BB_DEMOD_FM;
  s.coh_mode = coh_mode;
  s.delay_stereo = delay_stereo != 0;
  s.xy_stereo = xy_stereo != 0;
  s.delay_points = bg.delay_points;
  s.bb_channels = bb_channels;
  // The adaptation works on this local copy. The live values are replaced only after the block,
  // and only if it reports a change.
  float pol[3] = {pg_live.c1, pg_live.c2, pg_live.c3};
  s.pol = pol;
  s.pol_adapt = rf == 2 && pg_live.adapt == 0;
  s.pol_avg = pg_live.avg;
  s.cg_cells = cg_cells;
  s.cg_picture_size = cg_picture_size;
  // A clip level of 0 would divide by zero, so the scale becomes 0 and every point falls on the
  // picture's centre.
  s.cg_scale = output_clip != 0
                   ? static_cast<float>(cg_picture_size) * output_gain_factor / output_clip
                   : 0.0f;
  s.cg_tick_limit = cg_tick_limit;
  s.meter_avgnum = mg.avgnum;
  s.meter_on = mg.avgnum > 0 && da_state.load() == 0;
  if (s.meter_on) s.meter_scale = meter_power_scale();
  s.keying_window = keying_window;
  s.keying_work = keying_work;
  s.keying_spectrum = keying_spectrum;
  s.keying_size = keying_spectrum_size;
  s.keying_smooth = keying_smooth;

  bb_state &st = baseband_kept;
  st.write = bb_write.load();
  st.block_index = bb_block_index.load();
  st.detect_limit = cw_detect_limit.load();
  st.meter_write = meter_write.load();
  st.meter_new = meter_new.load();
  const bb_result r = baseband_block(s, bb_rings_now(), st);
  bb_block_index.store(st.block_index);
  meter_write.store(st.meter_write);
  meter_new.store(st.meter_new);
  cw_detect_limit.store(st.detect_limit);
  // Stored after the ring data and the other positions, so a thread that sees the new bb_write
  // also finds the points before it complete.
  bb_write.store(st.write);
  if (s.afc2_on && bg_window_hooks.show_center_marker != nullptr)
    bg_window_hooks.show_center_marker(r.center);
  if (r.pol_changed) {
    // Read by the screen thread's ellipse while this thread renews them.
    shared_store(pg_live.c1, pol[0]);
    shared_store(pg_live.c2, pol[1]);
    shared_store(pg_live.c3, pol[2]);
    request_screen_job(JOB_POL_ELLIPSE);
  }
  if (r.keying) {
    // The decoder reads up to the new points.
    cw_in.write = st.write;
    cw_in.detect_limit = st.detect_limit;
    cw_block_count++;
    request_screen_job(JOB_BG_KEYING_ROW);
  }
  if (r.cg_picture) request_screen_job(JOB_CG_PICTURE);
  if (s.meter_on && cg.meter_graph_on != 0) request_screen_job(JOB_MG_TRACES);
  if (r.error != 0) {
    omberr(r.error);
    return;
  }
  // One transform yields N/2 new points; only now is its slot in the fft3 ring given up.
  bb_ahead += static_cast<float>(N / 2);
  fft3_read.store((fft3_read.load() + fft3_block) & fft3_mask);
}

}  // namespace ombrix
