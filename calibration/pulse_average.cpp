// The spectrum of each pulse that passed the time-domain tests of thread
// 17: signal and noise, the S/N of the first pulses and the judgement of
// every later one, spur search and repair, and the power-weighted average
// of power and phase (linear and constant phase removed) with its plot.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "calibration/pulse_thread.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

using cfl = std::complex<float>;
constexpr double PI = std::numbers::pi;

// Bin k of channel c of a pf-float-per-bin array as a complex value.
cfl at(const float *a, int k, int c) {
  return {a[point_floats * k + 2 * c], a[point_floats * k + 2 * c + 1]};
}
void put(float *a, int k, int c, cfl v) {
  a[point_floats * k + 2 * c] = v.real();
  a[point_floats * k + 2 * c + 1] = v.imag();
}
// The two slots of a bin do not always hold a complex number. In cal_pulse_noise they pair the
// smoothed power with the deviation, and from step 9 on cal_pulse pairs power with phase, so `re`
// and `im` then mean first and second slot.
float &re(float *a, int k, int c) { return a[point_floats * k + 2 * c]; }
float &im(float *a, int k, int c) { return a[point_floats * k + 2 * c + 1]; }

// One turn is enough because both operands already lie within -PI to PI, so their difference stays
// within two PI either way. Example: 3.0 - (-3.0) = 6.0 comes back as -0.283.
double reduce_pi(double d) {
  if (d > PI) d -= 2 * PI;
  if (d < -PI) d += 2 * PI;
  return d;
}

// The running complex sum of L = 2u bins: the bins from `from` to `to`
// take the sum's mean (with the largest q noted), sliding by one bin each.
void smooth_range(int c, int first_sum_bin, int lead_from, int lead_to, int from, int to,
                  int tail_to, int u, float &max_s) {
  const float *X = cal_pulse;
  const int L = 2 * u;
  cfl S = 0;
  // With first_sum_bin 2 and from u + 2, as in the call for real input, the sum at bin k covers k
  // - u to k + u - 1. Bins before `from` take the first mean and bins after `to` the last one, so
  // the edges are filled without reading outside the array.
  for (int j = first_sum_bin; j < first_sum_bin + L; j++) S += at(X, j, c);
  for (int k = lead_from; k <= lead_to; k++) put(cal_pulse_smooth, k, c, S / static_cast<float>(L));
  for (int k = from; k <= to; k++) {
    const cfl sm = S / static_cast<float>(L);
    put(cal_pulse_smooth, k, c, sm);
    // The peak is that of the corrected spectrum although the stored mean is uncorrected, so it
    // compares directly with the noise figure, which carries the same factor.
    max_s = std::max(max_s, std::norm(sm) * std::norm(pulse_bin_correction(k, c)));
    S += at(X, k + u, c) - at(X, k - u, c);
  }
  for (int k = to + 1; k <= tail_to; k++) put(cal_pulse_smooth, k, c, S / static_cast<float>(L));
}

}  // namespace

// Judges the pulse cut out between s and e and, if it passes, adds it to the average. A rejection
// returns before step 16, so cal_pulse_sum and r.weight keep their values; one channel failing
// rejects the pulse for all. PULSE_NEXT asks for the next pulse of the same transform,
// PULSE_NEXT_TRANSFORM drops the rest of this one, and PULSE_PAUSE makes the caller turn its run
// request into a pause. The order of the steps matters, because cal_pulse goes from time function
// to spectrum to power and phase in place.
int analyse_pulse(pulse_run &r, int s, int e) {
  const int N = fft1_size, N2 = fft2_size, u = N2 / 128, rf = ui.rx_rf_channels;
  const bool iq = iq_input();
  const int h = N2 / 2;
  float max_s[2] = {0, 0}, noise[2] = {0, 0}, noise_thr[2] = {0, 0}, power_thr[2] = {0, 0};
  char text[120];
  // Steps 1 to 5: spectrum, smoothing, deviation and the pulse's S/N.
  for (int c = 0; c < rf; c++) {
    float *w = cal_fft_work;
    for (int k = 0; k < 2 * N2; k++) w[k] = 0.0f;
    // The pulse sits at index 0 of a circular array of N points, its early part at the far end.
    // That part moves to the end of the shorter transform so that the peak stays at 0: with N =
    // 1024 and N2 = 512, point 901 goes to 389 and 1023 to 511. Both parts together must fit in N2
    // points.
    for (int k = 0; k < e; k++) {
      w[2 * k] = re(cal_pulse, k, c);
      w[2 * k + 1] = im(cal_pulse, k, c);
    }
    for (int k = s + 1; k < N; k++) {
      const int j = N2 - N + k;
      w[2 * j] = re(cal_pulse, k, c);
      w[2 * j + 1] = im(cal_pulse, k, c);
    }
    dif_fft_pos(N2, fft2_n, w, fft2_sincos, fft2_permute);
    if (iq) swap_complex_halves(N2, w);
    // The spectrum overwrites the time function, but just the floats of channel c, so the channel
    // still to come finds its time points untouched.
    for (int k = 0; k < N2; k++) put(cal_pulse, k, c, {w[2 * k], w[2 * k + 1]});
    if (!iq) {
      smooth_range(c, 2, 0, u + 1, u + 2, N2 - u - 2, N2 - 1, u, max_s[c]);
    } else {
      // For I/Q input the halves on either side of bin h are smoothed separately, and neither sum
      // reads bin h itself.
      smooth_range(c, 2, 0, u + 1, u + 2, h - u - 2, h - 1, u, max_s[c]);
      smooth_range(c, h + 3, h + 1, h + u, h + u + 1, N2 - u - 2, N2 - 1, u, max_s[c]);
      // Neither range writes bin h, so without this line it would keep a value from an earlier
      // pulse.
      put(cal_pulse_smooth, h, c, 0.5f * (at(cal_pulse_smooth, h - 1, c) + at(cal_pulse_smooth, h + 1, c)));
    }
    // The spectrum is smoothed before the correction in force is put on:
    // its own shape is known exactly and is no noise. The smoothed power
    // and the deviation are those of the corrected spectrum.
    for (int k = 0; k < N2; k++) {
      const float g = std::norm(pulse_bin_correction(k, c));
      re(cal_pulse_noise, k, c) = std::norm(at(cal_pulse_smooth, k, c)) * g;
      im(cal_pulse_noise, k, c) = std::norm(at(cal_pulse, k, c) - at(cal_pulse_smooth, k, c)) * g;
    }
    if (iq)
      re(cal_pulse_noise, h, c) = 0.5f * (re(cal_pulse_noise, h - 1, c) + re(cal_pulse_noise, h + 1, c));
    double A = 0, B = 0;
    // The noise is the mean squared deviation weighted by the smoothed power, so bins where the
    // receiver passes little signal hardly count. Powers 9 and 1 with deviations 0.1 and 0.5 give
    // (0.9 + 0.5) / 10 = 0.14. The u bins at each end, and those around h for I/Q input, are left
    // out because their smoothed values come from held edge means.
    auto sum_range = [&](int a, int b) {
      for (int k = a; k < b; k++) {
        A += double{re(cal_pulse_noise, k, c)} * im(cal_pulse_noise, k, c);
        B += re(cal_pulse_noise, k, c);
      }
    };
    if (iq) {
      sum_range(u, h - u);
      sum_range(h + u, N2 - u);
    } else {
      sum_range(u, N2 - u);
    }
    noise[c] = B > 0 ? static_cast<float>(A / B) : 0.0f;
    std::snprintf(text, sizeof text, "(%.1f)",
                  max_s[c] > 0 && noise[c] > 0 ? -10.0 * std::log10(noise[c] / max_s[c]) : 0.0);
    screen_text((c + rf) * 20 + 8, 3, text);
  }
  // Step 6: the S/N of the first four pulses.
  if (r.snr_count < 4) {
    r.snr_count++;
    double last = 0;
    for (int c = 0; c < rf; c++) {
      r.sum_noise[c] += noise[c];
      r.sum_signal[c] += max_s[c];
      last = r.sum_signal[c] > 0 && r.sum_noise[c] > 0
                 ? -10.0 * std::log10(r.sum_noise[c] / r.sum_signal[c])
                 : 0.0;
      std::snprintf(text, sizeof text, "S/N  %.1fdB", last);
      screen_text(20 * c, 3, text);
    }
    if (r.snr_count < 4) return PULSE_NEXT_TRANSFORM;
    // Sums become means of four. The factor cancels in the ratio of step 7, but step 8 compares
    // sum_signal with the peak of a single pulse and needs the mean.
    for (int c = 0; c < rf; c++) {
      r.sum_noise[c] *= 0.25f;
      r.sum_signal[c] *= 0.25f;
    }
    if (last < 20.0) {
      clear_rows(3, 13);
      std::snprintf(text, sizeof text, "Pulse S/N not good enough (%.1f) Limit %ddB", last, 20);
      screen_text(0, 9, text);
      screen_text(0, 10, "Amplify pulses, reduce noise or increase PRF");
      screen_text(0, 11, "Reason may also be old bad correction function");
      screen_text(5, 13, "I => Ignore (=try anyway)");
      screen_text(5, 14, "S => Save (bad?) correction on hard disk.");
      screen_text(5, 15, "A => Clear old correction function.");
      refresh_screen();
      return PULSE_PAUSE;
    }
  }
  // Steps 7 and 8: a pulse far noisier than the first four, or weak.
  for (int c = 0; c < rf; c++) {
    const float ratio = max_s[c] > 0 ? noise[c] / max_s[c] : 1e30f;
    const float average = r.sum_signal[c] > 0 ? r.sum_noise[c] / r.sum_signal[c] : 0.0f;
    // Rejects a noise to signal ratio more than four times, about 6 dB, above that of the first
    // four. With an average of 0.001 the limit is 0.004. A pulse without signal gets the ratio
    // 1e30.
    if (0.25f * ratio > average) {
      r.counts[PULSE_SNR]++;
      return PULSE_NEXT;
    }
  }
  for (int c = 0; c < rf; c++)
    if (1.5f * max_s[c] < r.sum_signal[c]) {
      r.counts[PULSE_WEAK]++;
      return PULSE_NEXT;
    }
  // Steps 9 and 10: power, phase and its second difference.
  for (int c = 0; c < rf; c++) {
    for (int k = 0; k < N2; k++) {
      const cfl x = at(cal_pulse, k, c) * pulse_bin_correction(k, c);
      const float p = std::norm(x);
      re(cal_pulse, k, c) = p;
      im(cal_pulse, k, c) = p > 0.001f ? std::atan2(x.imag(), x.real()) : 0.0f;
    }
    // Two upward passes in place: bin k + 1 is still unchanged when bin k is written. Phases 0.1,
    // 0.3, 0.6 give differences 0.2, 0.3 and then 0.1. A constant phase and a linear one, which a
    // shift in time produces, both vanish, so pulses can be averaged without being aligned. The
    // last two bins are left without a second difference, hence the limit N2 - 3 further on.
    for (int k = 0; k <= N2 - 2; k++)
      im(cal_pulse, k, c) =
          static_cast<float>(reduce_pi(double{im(cal_pulse, k + 1, c)} - im(cal_pulse, k, c)));
    for (int k = 0; k <= N2 - 3; k++)
      im(cal_pulse, k, c) =
          static_cast<float>(reduce_pi(double{im(cal_pulse, k + 1, c)} - im(cal_pulse, k, c)));
  }
  // Step 11: noise amplitude and the spur thresholds.
  for (int c = 0; c < rf; c++) {
    double A = 0, B = 0;
    float qmax = 0;
    for (int k = u; k < N2 - u; k++) {
      // Smoothing over a curved response leaves a deviation that is no noise. The second
      // difference of the smoothed spectrum estimates it and its power is deducted, with 0 as the
      // floor. At N2 = 128, u / 2 is 0 and nothing is deducted.
      const cfl c2 = 2.0f * at(cal_pulse_smooth, k, c) - at(cal_pulse_smooth, k + u / 2, c) -
                     at(cal_pulse_smooth, k - u / 2, c);
      const float v = im(cal_pulse_noise, k, c) - std::norm(c2) * std::norm(pulse_bin_correction(k, c));
      const float n = v >= 0 ? std::sqrt(v) : 0.0f;
      // The slot changes from squared deviation to amplitude, for bins u to N2 - u - 1. The
      // thresholds and `flagged` rely on the amplitude, while the S/N above needed the square.
      im(cal_pulse_noise, k, c) = n;
      const float q = re(cal_pulse_noise, k, c);
      A += double{q} * n;
      B += q;
      qmax = std::max(qmax, q);
    }
    noise_thr[c] = B > 0 ? static_cast<float>(10.0 * A / B) : 0.0f;
    power_thr[c] = 0.1f * qmax;
  }
  // Steps 12 to 15: spurs.
  auto d2 = [](int k, int c) -> float & { return im(cal_pulse, k, c); };
  // A bin is suspect when its noise amplitude exceeds ten times the weighted mean, or when its
  // second difference jumps by more than 0.75 PI against a neighbour, in either channel. The index
  // tests keep d2 within the bins that hold second differences.
  auto flagged = [&](int k) {
    for (int c = 0; c < rf; c++) {
      if (im(cal_pulse_noise, k, c) > noise_thr[c]) return true;
      if (k + 1 <= N2 - 3 && std::fabs(d2(k, c) - d2(k + 1, c)) > 0.75 * PI) return true;
      if (k - 1 >= 0 && k <= N2 - 3 && std::fabs(d2(k, c) - d2(k - 1, c)) > 0.75 * PI) return true;
    }
    return false;
  };
  auto in_passband = [&](int k) {
    for (int c = 0; c < rf; c++)
      if (re(cal_pulse_noise, k, c) > power_thr[c]) return true;
    return false;
  };
  int total = 0, k0 = u;
  const int end = N2 - u;
  for (;;) {
    int sp = k0 + 1;
    while (sp < end && !flagged(sp)) sp++;
    if (sp >= end) break;
    int k1 = sp + 1;
    while (k1 < end && flagged(k1)) k1++;
    // Runs with both ends outside the passband are repaired but not counted. With N2 = 1024 a run
    // of more than 9 bins, or more than 32 bins in total for the pulse, rejects it.
    if (in_passband(sp) || in_passband(k1)) {
      total += k1 - sp;
      if (k1 - sp - 1 > N2 / 128 || total > N2 / 32) {
        r.counts[PULSE_SPUR]++;
        return PULSE_NEXT;
      }
    }
    const int a0 = std::max(0, sp - N2 / 256), a1 = std::min(N2 - 1, k1 + N2 / 256);
    const int last = std::min(a1, N2 - 2);  // d2 holds bins up to N2 - 3
    for (int c = 0; c < rf; c++) {
      // D, the sum of second differences, is the change of phase slope across the stretch. A value
      // beyond PI means a whole turn was put on the wrong side, so the most extreme bin is moved
      // by 2 PI, at most four times. D = 5.9 becomes -0.383 and passes the PI / 4 test. The repair
      // changes d2 itself and so enters the average.
      double D = 0;
      for (int pass = 0; pass < 5; pass++) {
        D = 0;
        for (int k = a0; k < last; k++) D += d2(k, c);
        if (pass == 4) break;
        if (D < -PI || D > PI) {
          int best = a0;
          for (int k = a0; k < last; k++)
            if (D < -PI ? d2(k, c) < d2(best, c) : d2(k, c) > d2(best, c)) best = k;
          d2(best, c) += static_cast<float>(D < -PI ? 2 * PI : -2 * PI);
        } else {
          break;
        }
      }
      if (std::fabs(D) > PI / 4 && re(cal_pulse_noise, a0, c) > power_thr[c] &&
          re(cal_pulse_noise, a1, c) > power_thr[c]) {
        r.counts[PULSE_SPUR]++;
        return PULSE_NEXT;
      }
    }
    k0 = a1 - N2 / 256 + 1;
    if (!(k0 < N2 - N2 / 256 - 1)) break;
  }
  // Steps 16 and 17: the average.
  double mp = 0;
  for (int c = 0; c < rf; c++)
    for (int k = 0; k < N2; k++) mp += re(cal_pulse, k, c);
  mp /= N2;
  r.weight += mp;
  for (int c = 0; c < rf; c++)
    for (int k = 0; k < N2; k++) {
      re(cal_pulse_sum, k, c) += re(cal_pulse, k, c);
      if (k <= N2 - 3) im(cal_pulse_sum, k, c) += static_cast<float>(mp * d2(k, c));
    }
  r.counts[PULSE_ACCEPTED]++;
  // The average is built afresh from the sums each time, because the call below turns its second
  // differences into phase in place. The sums must keep the second differences for the next pulse.
  for (int c = 0; c < rf; c++)
    for (int k = 0; k < N2; k++) {
      re(cal_pulse_average, k, c) = static_cast<float>(re(cal_pulse_sum, k, c) / r.weight);
      im(cal_pulse_average, k, c) = static_cast<float>(im(cal_pulse_sum, k, c) / r.weight);
    }
  average_phase_from_second_differences();
  // Steps 23 and 24: the plot.
  if (r.redraw != 0) {
    if (cal_time_domain == 0) {
      const int W = screen_width;
      for (int c = 0; c < rf; c++) {
        int16_t *amp_row = cal_trace_points + static_cast<size_t>(2 * c) * W;
        int16_t *phase_row = cal_trace_points + static_cast<size_t>(2 * c + 1) * W;
        for (int x = 0; x < W; x++) {
          if ((x & 127) == 127) yield_cpu();
          // The 64-bit product keeps x * N2 from overflowing, and the remainder wraps bins past
          // the end when the scale exceeds 1.
          int bin = static_cast<int>(static_cast<float>(int64_t{x} * N2 / W) * cal_scale.x);
          bin %= N2;
          if (bin < 0) bin += N2;
          // Both old pixels go before either new one is drawn, otherwise erasing the phase could
          // remove a fresh amplitude pixel. The time domain plot stores its points in the same
          // rows.
          set_pixel(x, amp_row[x], 0);
          set_pixel(x, phase_row[x], 0);
          const float shift = c == 1 ? 0.32f : 0.0f;
          float v = std::clamp(re(cal_pulse_average, bin, c) * cal_scale.y * 0.1f, -cal_trace_limit,
                               cal_trace_limit) - shift;
          amp_row[x] = static_cast<int16_t>(
              std::clamp(static_cast<int>(screen_height * (cal_trace_base - v)), 0, screen_height - 1));
          set_pixel(x, amp_row[x], 13);
          v = std::clamp(im(cal_pulse_average, bin, c) * cal_scale.y * 0.03f, -cal_trace_limit,
                         cal_trace_limit) - shift;
          phase_row[x] = static_cast<int16_t>(
              std::clamp(static_cast<int>((0.5f - v) * screen_height), 0, screen_height - 1));
          set_pixel(x, phase_row[x], 10);
        }
      }
    }
    refresh_screen();
    r.redraw = 0;
  }
  return PULSE_NEXT;
}

// Expects second differences in bins 0 to N2 - 3 of the average and leaves phase there. Each
// backward sum turns the sign, so two restore it. With equal weights, phases 0, 0, 0.1, 0.3 have
// second differences 0.1, 0.1; the first sum gives 0.2, 0.1, 0, less its mean 0.1, 0, -0.1, and
// the second 0, -0.1, -0.1, 0, which is the phase without its slope.
void average_phase_from_second_differences() {
  const int N2 = fft2_size, rf = ui.rx_rf_channels, h = N2 / 2, b = N2 / 16;
  const bool iq = iq_input();
  float *avg = cal_pulse_average;
  for (int c = 0; c < rf; c++) {
    auto P = [&](int k) { return double{re(avg, k, c)}; };
    auto ph = [&](int k) -> float & { return im(avg, k, c); };
    ph(N2 - 2) = 0;
    for (int k = N2 - 2; k >= 1; k--) ph(k - 1) += ph(k);
    if (!iq) {
      double s = 0, ws = 0;
      for (int k = b; k < N2 - b; k++) {
        // A slope belongs to two adjacent bins, so its weight is the geometric mean of their
        // powers. A sixteenth of the bins at each end is left out.
        const double a = std::sqrt(P(k) * P(k + 1));
        s += a * ph(k);
        ws += a;
      }
      const float mean = ws > 0 ? static_cast<float>(s / ws) : 0.0f;
      for (int k = 0; k <= N2 - 2; k++) ph(k) -= mean;
    } else {
      double s = 0, ws = 0, su = 0, wu = 0;
      for (int k = b; k < h - b; k++) {
        const double a = std::sqrt(P(k) * P(k + 1));
        s += a * ph(k);
        ws += a;
      }
      // The upper half mirrors the lower one and gets its own slope, so each side of bin h is
      // straightened by itself.
      for (int m = N2 - b; m >= h + b + 1; m--) {
        const double a = std::sqrt(P(m - 1) * P(m));
        su += a * ph(m - 1);
        wu += a;
      }
      const float lower = ws > 0 ? static_cast<float>(s / ws) : 0.0f;
      const float upper = wu > 0 ? static_cast<float>(su / wu) : 0.0f;
      for (int k = 0; k < h; k++) ph(k) -= lower;
      for (int k = h; k <= N2 - 2; k++) ph(k) -= upper;
    }
    ph(N2 - 1) = 0;
    for (int k = N2 - 1; k >= 1; k--) ph(k - 1) += ph(k);
    if (!iq) {
      double s = 0, ws = 0;
      for (int k = 1; k <= N2 - 2; k++) {
        s += P(k) * ph(k);
        ws += P(k);
      }
      const float mean = ws > 0 ? static_cast<float>(s / ws) : 0.0f;
      for (int k = 0; k < N2; k++) ph(k) -= mean;
    } else {
      // Each half also loses its own constant phase, since the two slopes were removed
      // independently.
      double s = 0, ws = 0, su = 0, wu = 0;
      for (int k = b; k < h - b; k++) {
        s += P(k) * ph(k);
        ws += P(k);
        su += P(N2 - k) * ph(N2 - k);
        wu += P(N2 - k);
      }
      const float lower = ws > 0 ? static_cast<float>(s / ws) : 0.0f;
      const float upper = wu > 0 ? static_cast<float>(su / wu) : 0.0f;
      for (int k = 0; k < h; k++) ph(k) -= lower;
      for (int k = h; k < N2; k++) ph(k) -= upper;
    }
    // Removes whole turns and brings the rest into -PI to PI: 4.0 is 0.637 turns, becomes -0.363
    // and ends as -2.283.
    for (int k = 0; k < N2; k++) {
      double f = ph(k) / (2 * PI);
      f -= std::trunc(f);
      if (f < -0.5) f += 1;
      if (f > 0.5) f -= 1;
      ph(k) = static_cast<float>(2 * PI * f);
    }
  }
}

}  // namespace ombrix
