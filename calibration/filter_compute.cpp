// The new filter correction from the averaged pulse response: the
// correction in force at the pulse transform size, the analysis of the
// response (centre, band edges, -20 dB points), the editor of the desired
// passband shape, and on Y the new correction put in force.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

#include "calibration/calibration.h"
#include "calibration/pulse_thread.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Fills cal_new_corr and cal_new_desired at the pulse size S, leaving the correction in force
// untouched. The copy is N points long before it is resampled in place, so cal_new_corr needs room
// for point_floats * N floats although S points are the result. Without the buffer, or with S
// below 2 or above N, it returns silently and both tables keep their contents.
void resample_filter_correction() {
  const int N = fft1_size, S = fft2_size, pf = point_floats;
  if (cal_new_corr == nullptr || S < 2 || S > N) return;
  resample_desired_response(N, fft1_desired_response, S, cal_new_desired);
  std::memcpy(cal_new_corr, fft1_filter_corr, sizeof(float) * static_cast<size_t>(pf) * N);
  transform_stored_response(fft1_n, N, cal_new_corr);
  resample_response(1, N, cal_new_corr, fft2_n, S, cal_new_corr);
}

namespace {

using cfl = std::complex<float>;

// The second slot of a channel is an imaginary part in cal_new_corr, but a phase angle in
// cal_pulse_average, whose first slot is handled as a power.
float &re(float *a, int k, int c) { return a[point_floats * k + 2 * c]; }
float &im(float *a, int k, int c) { return a[point_floats * k + 2 * c + 1]; }
cfl corr(int k, int c) { return {re(cal_new_corr, k, c), im(cal_new_corr, k, c)}; }

// The bins left out of the analysis: with I/Q input those around the
// centre, where the two halves of the spectrum meet.
bool centre_bin(const filter_shape &f, int i) {
  // With S = 1024, m is 8 and bins 504 to 519 are left out.
  return f.iq && i >= f.S / 2 - f.m && i < f.S / 2 + f.m;
}

}  // namespace

// Each stage feeds the next: the centre places the search for the top, the top gives the 1 %
// level, the level gives the edges lo and hi, and these bound the noise limit and the scaling.
// cal_pulse first holds a provisional amplitude for finding the edges and is then overwritten with
// the raw response.
void filter_correction_analysis(filter_shape &f) {
  const int S = fft2_size, rf = ui.rx_rf_channels;
  f.S = S;
  f.m = S / 128;
  f.iq = iq_input();
  resample_filter_correction();
  std::fill(cal_pulse, cal_pulse + static_cast<size_t>(point_floats) * S, 0.0f);
  // The centre of the response.
  int centre = 0;
  for (int c = 0; c < rf; c++) {
    double s1 = 0, s2 = 0;
    for (int i = f.m; i < S - f.m; i++) {
      // Bins outside the desired passband or with a zero correction keep the 0 from the fill
      // above; the second test also prevents a division by zero.
      if (centre_bin(f, i) || !(cal_new_desired[i] > 0) || !(std::norm(corr(i, c)) > 0)) continue;
      const double g = re(cal_pulse_average, i, c) / std::abs(corr(i, c));
      s1 += i * g;
      s2 += g;
      re(cal_pulse, i, c) = static_cast<float>(g);
    }
    // The centre of gravity of each channel is summed here and averaged below. A channel with no
    // usable bin counts as the middle of the spectrum.
    centre = static_cast<int>(centre + (s2 > 0 ? s1 / s2 : S / 2));
  }
  centre /= rf;
  // The 1 % level and the band edges.
  float level[2] = {0, 0};
  for (int c = 0; c < rf; c++) {
    float top = 0;
    // The top is sought only within S / 16 bins of the centre, so a strong peak near an end of the
    // spectrum can't raise the level.
    for (int i = std::max(0, centre - S / 16); i < std::min(S, centre + S / 16); i++)
      if (!centre_bin(f, i)) top = std::max(top, re(cal_pulse, i, c));
    level[c] = 0.01f * top;
  }
  auto all_reach = [&](int i) {
    for (int c = 0; c < rf; c++)
      if (re(cal_pulse, i, c) < level[c]) return false;
    return true;
  };
  // Both scans run from an end of the spectrum towards the centre and stop at the first bin where
  // every channel reaches its level. If none does, the edge stays at the centre.
  f.lo = centre;
  for (int i = 0; i < centre; i++)
    if (all_reach(i)) {
      f.lo = i + 1;
      break;
    }
  f.hi = centre;
  for (int i = S - 1; i > centre; i--)
    if (all_reach(i)) {
      f.hi = i - 1;
      break;
    }
  // The noise limit and the raw response.
  float limit[2] = {0, 0};
  for (int c = 0; c < rf; c++) {
    double sum = 0;
    int n = 0;
    for (int i = f.lo + 1; i < f.hi; i++)
      if (!centre_bin(f, i)) {
        sum += std::norm(corr(i, c));
        n++;
      }
    // The limit is a thousandth of the mean correction power between the edges. Bins at or below
    // it are zeroed further down, since dividing by so small a correction would mostly enlarge
    // noise.
    limit[c] = n > 0 ? static_cast<float>(0.001 * sum / n) : 0.0f;
  }
  for (int i = 0; i < S; i++)
    for (int c = 0; c < rf; c++) {
      const float p = std::norm(corr(i, c));
      if (p <= limit[c] || !(cal_new_desired[i] > 0)) {
        re(cal_pulse, i, c) = im(cal_pulse, i, c) = 0.0f;
      } else {
        // The average was taken with the correction applied, so its power is divided by the
        // correction's power and its phase reduced by the correction's phase. The limit is never
        // negative, so p is above zero here.
        re(cal_pulse, i, c) = re(cal_pulse_average, i, c) / p;
        im(cal_pulse, i, c) = im(cal_pulse_average, i, c) - std::arg(corr(i, c));
      }
    }
  for (int c = 0; c < rf; c++) {
    float top = 0;
    const int last = f.iq ? f.hi - 1 : S - 1;
    for (int i = f.lo + 1; i <= last; i++)
      if (!centre_bin(f, i)) top = std::max(top, re(cal_pulse, i, c));
    // The scaling puts the top of each channel at 1, which gives the threshold of 0.1 below the
    // same meaning for both channels.
    if (top > 0)
      for (int i = 0; i < S; i++) re(cal_pulse, i, c) /= top;
  }
  // The -20 dB points.
  auto all_above = [&](int i) {
    for (int c = 0; c < rf; c++)
      if (!(re(cal_pulse, i, c) > 0.1f)) return false;
    return true;
  };
  f.a20 = f.hi;
  for (int i = f.lo + 1; i < f.hi; i++)
    if (all_above(i)) {
      f.a20 = i;
      break;
    }
  // If no bin passes, a20 stays at hi and b20 at hi - 1: an empty range, with b20 below a20.
  f.b20 = f.a20 - 1;
  for (int i = f.hi - 1; i >= f.a20; i--)
    if (all_above(i)) {
      f.b20 = i;
      break;
    }
}

// Chooses where the editor starts. Without an earlier calibration the shape follows from the
// measured a20 and b20; otherwise it is recovered from the desired response stored with the
// correction in force. It may move a20 and b20, so the caller passes a copy.
bool filter_correction_initial_shape(filter_shape &f) {
  const int S = f.S;
  f.step = 10;
  f.gain = 1.0f;
  f.parabolic = false;
  if ((fft1_corr_state & 1) == 0) {
    int w = std::max(f.a20 - 1, S - f.b20 - 2);
    // A margin under about a twentieth of the spectrum is widened. With S = 1024, a20 = 30 and b20
    // = 1000, w goes from 29 to 51, a20 to 52 and b20 to 971; then w2 = 77 and d = 26 give lo = 78
    // and hi = 945.
    if (S / (w + 1) > 20) {
      w = S / 20;
      if (f.a20 <= w) f.a20 = w + 1;
      if (f.b20 > S - w - 2) f.b20 = S - w - 2;
    }
    const int w2 = static_cast<int>(w * 1.5151515f), d = w2 - w;
    f.lo = f.a20 + d;
    f.hi = f.b20 - d;
    f.w = w2;
    return true;
  }
  int lo = 0;
  while (lo < S && cal_new_desired[lo] == 0.0f) lo++;
  if (lo >= S) {
    omberr(1054);
    return false;
  }
  // This scan needs no bound, as a nonzero bin was found above.
  int hi = S - 1;
  while (cal_new_desired[hi] == 0.0f) hi--;
  int j = lo;
  while (j < hi && cal_new_desired[j] < 0.99999f) j++;
  // The slope is measured on the low side and used for both. If it starts at 100 and reaches the
  // top at 180, w is 40 and lo becomes 140. The cap of a quarter of the passband can fall below 1
  // in a very narrow one, hence the floor after it.
  int w = (j - lo) / 2;
  if (w >= (hi - lo) / 4) w = (hi - lo) / 4 - 1;
  if (w < 1) w = 1;
  f.lo = lo + w;
  f.hi = hi - w;
  f.w = w;
  return true;
}

bool filter_desired_shape(filter_shape &f) {
  const int S = f.S;
  // A slope must fit between the flat region and the end of the spectrum, so the shortage is
  // shared between the edge and the width. With lo = 40 and w = 60, e is 11, giving lo = 51 and w
  // = 49.
  if (f.lo <= f.w) {
    const int e = (f.w - f.lo) / 2 + 1;
    f.lo += e;
    f.w -= e;
  }
  if (S - f.hi - 1 <= f.w) {
    const int e = (f.w + 1 + f.hi - S) / 2 + 1;
    f.hi -= e;
    f.w -= e;
  }
  if (f.w < 1) f.w = 1;
  // cal_pulse_sum is reused for the desired shape; the plot and accept_filter_correction read it
  // from there, so this function must run after every change of f.
  float *D = cal_pulse_sum;
  for (int i = 0; i < S; i++) D[i] = i > f.lo && i < f.hi ? 1.0f : 0.0f;
  auto put = [&](int i, float v) {
    if (i < 0 || i >= S) {
      omberr(984562);
      return false;
    }
    D[i] = v;
    return true;
  };
  if (!f.parabolic) {
    int t = 0;
    // About w steps run outwards from lo + 1 and hi - 1, falling from 0.999 at x = -2.2 to nearly
    // 0 at x = 2.8.
    for (float x = -2.2f; x < 2.8f; x += 5.0f / f.w, t++) {
      const float v = 0.5f * std::erfc(x);
      if (!put(f.lo + 1 - t, v) || !put(f.hi - 1 + t, v)) return false;
    }
  } else {
    // The parabola begins w bins inside each edge and reaches zero after 2w steps, so it also
    // rounds the flat region. With w = 10 it is 0.9975 at lo + 10, 0.75 at lo + 1 and 0.0975 at lo
    // - 8.
    const float step = 0.5f / f.w;
    for (int k = 1;; k++) {
      const float v = 1.0f - (k * step) * (k * step);
      if (!(v > 0)) break;
      if (!put(f.lo + f.w - k + 1, v) || !put(f.hi - f.w + k - 1, v)) return false;
    }
  }
  for (int i = 0; i < S; i++)
    for (int c = 0; c < ui.rx_rf_channels; c++) {
      const float p = re(cal_pulse, i, c);
      // The square root turns the raw power into an amplitude; bins without a usable response get
      // no correction.
      re(cal_pulse_smooth, i, c) = p > 0 ? D[i] / std::sqrt(p) : 0.0f;
    }
  return true;
}

// Builds the new correction from the shape left in cal_pulse_sum by filter_desired_shape, then
// brings it to the main transform size. It rescales cal_pulse_average in place to a mean of 1
// between a20 and b20.
bool accept_filter_correction(filter_shape &f) {
  const int S = f.S, N = fft1_size, rf = ui.rx_rf_channels;
  for (int c = 0; c < rf; c++) {
    double sum = 0;
    int n = 0;
    for (int i = f.a20 + 1; i < f.b20; i++) {
      sum += re(cal_pulse_average, i, c);
      n++;
    }
    const double mean = n > 0 ? sum / n : 0.0;
    if (mean > 0)
      for (int i = 0; i < S; i++) re(cal_pulse_average, i, c) = static_cast<float>(re(cal_pulse_average, i, c) / mean);
  }
  // Bit 0 marks the filters as calibrated; filter_correction_initial_shape and
  // filter_correction_read both test it.
  fft1_corr_state |= 1;
  const float *D = cal_pulse_sum;
  for (int i = 0; i < S; i++) {
    cal_new_desired[i] = D[i];
    for (int c = 0; c < rf; c++) {
      const float p = re(cal_pulse_average, i, c);
      cfl v = 0;
      if (p > 0 && D[i] > 0)
        v = std::polar(D[i] * std::abs(corr(i, c)) / std::sqrt(p),
                       std::arg(corr(i, c)) - im(cal_pulse_average, i, c));
      re(cal_new_corr, i, c) = v.real();
      im(cal_new_corr, i, c) = v.imag();
    }
  }
  // The wideband thread applies the correction to every transform: it is
  // held while the tables change.
  const bool hold = thread_request[THREAD_WIDEBAND_DSP] == THRQ_RUN;
  if (hold) pause_thread(THREAD_WIDEBAND_DSP);
  // The transform works in place, so it gets a copy; cal_new_corr stays in the frequency domain
  // for write_filter_correction.
  std::memcpy(cal_fft_work, cal_new_corr, sizeof(float) * static_cast<size_t>(point_floats) * S);
  transform_stored_response(fft2_n, S, cal_fft_work);
  resample_response(1, S, cal_fft_work, fft1_n, N, fft1_filter_corr);
  resample_desired_response(S, cal_new_desired, N, fft1_desired_response);
  int first = 0;
  while (first < N && fft1_desired_response[first] == 0.0f) first++;
  bool ok = true;
  // An empty desired response is reported as a failure, but control still reaches the resume
  // below, so the thread isn't left paused.
  if (first >= N) {
    omberr(936183);
    ok = false;
  } else {
    int last = N - 1;
    while (fft1_desired_response[last] == 0.0f) last--;
    for (int i = 0; i < N; i++)
      if (i < first || i > last)
        for (int c = 0; c < point_floats; c++) fft1_filter_corr[point_floats * i + c] = 0.0f;
  }
  if (hold) resume_thread(THREAD_WIDEBAND_DSP);
  return ok;
}

namespace {

void plot_shape(const filter_shape &f) {
  const int W = screen_width, S = f.S, rf = ui.rx_rf_channels;
  const float *D = cal_pulse_sum;
  for (int x = 0; x < W; x++) {
    const int bin = std::min(S - 1, screen_last_x > 0 ? x * S / screen_last_x : 0);
    for (int c = 0; c < rf; c++) {
      const float shift = c == 1 ? 0.29f : 0.0f;
      const float v[3] = {f.gain * cal_pulse_smooth[point_floats * bin + 2 * c] * 0.1f,
                          f.gain * D[bin] * 0.1f,
                          f.gain * cal_pulse[point_floats * bin + 2 * c + 1] * 0.03f};
      const int colour[3] = {14, 15, 10};
      for (int t = 0; t < 3; t++) {
        int16_t &y = cal_trace_points[static_cast<size_t>(4 * c + t) * W + x];
        // The stored y is where this curve was last drawn, so the old pixel is erased before the
        // new one is set.
        set_pixel(x, y, 0);
        float u = std::clamp(v[t], -cal_trace_limit, cal_trace_limit) - shift;
        y = static_cast<int16_t>(
            std::clamp(static_cast<int>((cal_trace_base - u) * screen_height), 0, screen_height - 1));
        set_pixel(x, y, colour[t]);
      }
    }
    if (bin == S - 1) break;
  }
}

// The editor's screen after a key: the largest corrections at the ends,
// the key table and the plot.
void show_editor(const filter_shape &f) {
  const int S = f.S, rf = ui.rx_rf_channels, m = f.m;
  float low[2] = {0, 0}, high[2] = {0, 0};
  int lpos = 0, hpos = S - 1, lcount = m, hcount = m;
  // Walks inwards from both ends at once. A counter restarts at each new maximum, and also while a
  // channel has found nothing but zeros, so a side stops m bins after its last rise and reports
  // the peak nearest its end.
  for (int step = 0; step < S; step++) {
    bool lnew = false, hnew = false;
    for (int c = 0; c < rf; c++) {
      const float a = cal_pulse_smooth[point_floats * lpos + 2 * c];
      const float b = cal_pulse_smooth[point_floats * hpos + 2 * c];
      if (lcount > 0 && a > low[c]) low[c] = a, lnew = true;
      if (hcount > 0 && b > high[c]) high[c] = b, hnew = true;
      if (low[c] == 0) lnew = true;
      if (high[c] == 0) hnew = true;
    }
    if (lcount > 0 && lnew) lcount = m;
    if (hcount > 0 && hnew) hcount = m;
    if (lcount > 0 && lpos < S - 1) lpos++, lcount--;
    if (hcount > 0 && hpos > 0) hpos--, hcount--;
  }
  char text[120];
  for (int c = 0; c < rf; c++) {
    std::snprintf(text, sizeof text, "Max correction Ch %d    low=%.2fdB   high=%.2fdB     ", c,
                  20 * std::log10(low[c]), 20 * std::log10(high[c]));
    screen_text(0, c + 2, text);
  }
  clear_rows(5, 13);
  screen_text(0, 5, "| inc | dec |      Item     |");
  screen_text(0, 6, "|  A  |  B  |  Flat region  |");
  screen_text(0, 7, "|  C  |  D  |  Center freq  |");
  screen_text(0, 8, "|  E  |  F  |  Steepness    |");
  std::snprintf(text, sizeof text, "|  I  |  K  |  Step  %4d   |", f.step);
  screen_text(0, 9, text);
  screen_text(0, 10, "|  +  |  -  |   Y-Gain      |");
  screen_text(5, 13, "Y=>Accept   X=Skip");
  set_text_colour(15);
  screen_text(40, 5, "DESIRED AMPLITUDE");
  set_text_colour(14);
  screen_text(40, 6, "CORR. AMPLITUDE");
  set_text_colour(10);
  screen_text(40, 7, "CORR. PHASE");
  set_text_colour(7);
  std::snprintf(text, sizeof text, "|  M  |  Shape  %s", f.parabolic ? "Parabolic" : "erfc(x)");
  screen_text(40, 9, text);
  screen_text(40, 8, "|     |");
  screen_text(40, 10, "|     |");
  plot_shape(f);
  if (rf == 2) {
    // Only the low-end peaks are compared: 3.0 against 7.0 gives 0.43 and brings the warning.
    const float a = std::min(low[0], low[1]), b = std::max(low[0], low[1]);
    if (b > 0 && a / b < 0.5f) {
      clear_rows(14, 15);
      screen_text(0, 14, "Channel unbalance too large.");
      screen_text(0, 15, "Clear old data or adjust hardware!");
    }
  }
  refresh_screen();
}

void show_editor_title(const filter_shape &f) {
  show_calibration_title();
  char text[120];
  // The width of a pulse bin in kHz: with fft1_size 64 times S and 1.5 Hz per bin it is 0.096.
  const double khz = fft1_size * 0.001 / f.S * fft1_hz_per_bin;
  std::snprintf(text, sizeof text, "%.1f dB points:   %fkHz     %fkHz", 20 * std::log10(0.1),
                f.a20 * khz, f.b20 * khz);
  screen_text(0, 1, text);
}

}  // namespace

// Steps 12 to 18 of one key of the editor: the shape changed by key k.
void filter_shape_key(filter_shape &f, int k) {
  const int S = f.S;
  switch (k) {
    case 'A':
      f.lo = std::max(2, f.lo - f.step);
      f.hi = std::min(S - 3, f.hi + f.step);
      break;
    case 'B':
      f.lo += f.step;
      f.hi -= f.step;
      // The flat region may not become narrower than twice the slope width. With lo = 100, hi =
      // 130 and w = 20 it is reset around 115 to 95 and 135.
      if (f.hi - 2 * f.w < f.lo) {
        const int mid = (f.lo + f.hi) / 2;
        f.lo = mid - f.w;
        f.hi = mid + f.w;
      }
      break;
    case 'C':
      f.lo += f.step;
      // At the upper limit hi stops while lo moves on, so the region shrinks there instead of
      // leaving the spectrum.
      f.hi = std::min(S - 3, f.hi + f.step);
      break;
    case 'D':
      f.lo = std::max(2, f.lo - f.step);
      f.hi -= f.step;
      break;
    case 'E': f.w = std::max(1, f.w - f.step); break;
    case 'F': f.w = std::min(static_cast<int>(0.4f * S), f.w + f.step); break;
    case 'I': f.step = std::min(f.m, f.step + 1); break;
    case 'K': f.step = std::max(1, f.step - 1); break;
    case '+': f.gain *= 2.0f; break;
    case '-': f.gain *= 0.5f; break;
    case 'M': f.parabolic = !f.parabolic; break;
    default: break;
  }
}

// Returns 1 only when a new correction has been accepted; skipping, a shutdown or an error gives
// 0.
int compute_filter_correction() {
  set_text_colour(14);
  filter_shape f;
  filter_correction_analysis(f);
  if (cal_trace_points != nullptr)
    std::fill(cal_trace_points, cal_trace_points + 8 * screen_width, int16_t{0});
  for (;;) {
    show_editor_title(f);
    // Editing is done on a copy, so leaving the inner loop for help starts again from the measured
    // shape and drops the changes made by keys.
    filter_shape g = f;
    if (!filter_correction_initial_shape(g)) return 0;
    for (;;) {
      if (!filter_desired_shape(g)) return 0;
      show_editor(g);
      await_key_normalised();
      if (kill_all_flag) return 0;
      const int k = current_key;
      if (k == 'Y') {
        if (!accept_filter_correction(g)) return 0;
        set_text_colour(7);
        clear_screen();
        return 1;
      }
      if (k == 'X') {
        set_text_colour(7);
        return 0;
      }
      if (k == KEY_F1) {
        help_message(307);
        break;
      }
      filter_shape_key(g, k);
    }
  }
}

}  // namespace ombrix
