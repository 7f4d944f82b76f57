// The I/Q balance calibration: thread 15 measures the image of a signal
// generator tuned across the band segment by segment, key U turns the
// measurements into an increment of the image correction in force, and the
// segment form in which the correction is smoothed and stored.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "calibration/calibration.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<int> iqcal_redraw{0};
int iq_plot_width = 0;
int32_t (*cal_ad_peak)(int channel) = nullptr;

namespace {

constexpr int SELF = THREAD_IQ_BALANCE;
bool killed() { return kill_all_flag != 0; }
bool running() { return thread_request[SELF] == THRQ_RUN && !killed(); }

// Index of measurement slot m of segment s, RF channel r.
int meas_index(int m, int s, int r) {
  return (m * iq_segments + s) * ui.rx_rf_channels + r;
}

// Step 2: the instructions, after every start and pause.
void iq_screen() {
  thread_reply[SELF] = THRR_RUNNING;
  limit_iq_segments();
  const int S = iq_segments;
  show_calibration_title();
  char line[80];
  screen_text(0, 1, "Connect signal generator to antenna input(s).");
  std::snprintf(line, sizeof line, "The frequency range is split in %d segments.", S);
  screen_text(0, 2, line);
  screen_text(0, 3, "Tune and wait for each segment to become green.");
  set_text_colour(14);
  screen_text(5, 4, "+/- => Change no of segments");
  screen_text(7, 5, "S => Save current RAM contents to disk");
  screen_text(7, 6, "C => Clear RAM");
  screen_text(7, 7, "U => Compute new calibration and store in RAM");
  set_text_colour(7);
  if (iqcal_redraw != 0)
    for (int s = 0; s <= S; s++) iq_segment_status[s] = 0;
  refresh_screen();
}

// Step 9: the power of each RF channel across the band, coloured by the
// state of the segment each pixel lies in.
void iq_spectrum_plot() {
  const int N = fft1_size, pf = point_floats, S = iq_segments, W = iq_plot_width;
  const int q = std::max(1, N / std::max(1, W));
  for (int r = 0; r < ui.rx_rf_channels; r++) {
    int16_t *row = cal_trace_points + static_cast<size_t>(2 * r) * screen_width;
    for (int x = 0; x < W; x++) {
      set_pixel(x, row[x], 0);
      const int b = std::min(x * q, N - q);
      // The averaging window kept inside the transform at its ends.
      const int first = std::clamp(b - q / 2, 0, N - q);
      double sum = 0;
      for (int i = first; i < first + q; i++) sum += cal_time_data[pf * i + 2 * r];
      const double mean = std::max(sum / q, 1e-30);
      float v = std::clamp(static_cast<float>(0.03 * std::log10(mean) - 0.05), -0.28f, 0.28f);
      if (r == 1) v -= 0.2f;
      const int y = std::clamp(static_cast<int>(screen_height * (0.5f - v)), 0, screen_height - 1);
      row[x] = static_cast<int16_t>(y);
      const int s = std::min(static_cast<int>(static_cast<double>(b) * S / N + 0.5), S);
      const int n = iq_segment_status[s];
      set_pixel(x, y, n == 0 ? 15 : n >= IQ_MEASUREMENTS ? 10 : 13);
    }
  }
  refresh_screen();
}

// Step 3: the A/D levels; false when a channel is overloaded or too weak.
bool iq_levels_ok() {
  clear_rows(8, 9);
  bool good = true;
  char line[40];
  for (int a = 0; a < ui.rx_ad_channels && cal_ad_peak != nullptr; a++) {
    const int level = static_cast<int>(static_cast<int64_t>(cal_ad_peak(a)) * 100 / 32768);
    if (level > 90 || level < 5) {
      set_text_colour(12);
      screen_text(10, 8, level > 90 ? "O V E R L O A D" : "Signal too weak");
      good = false;
    }
    set_text_colour(7);
    std::snprintf(line, sizeof line, "A/D(%d) %.2f%%", a, static_cast<double>(level));
    screen_text(20 * a, 9, line);
  }
  display_change_count++;
  return good;
}

}  // namespace

void limit_iq_segments() {
  int S = iq_segments;
  S = std::min(S, IQ_SEGMENTS_MAX);
  S = std::min(S, fft1_size / 4);
  S = std::max(S, IQ_SEGMENTS_MIN);
  iq_segments = S;
}

void iq_measure_transform(bool good) {
  const int N = fft1_size, pf = point_floats, rf = ui.rx_rf_channels, S = iq_segments;
  // Step 5: power and phase of every bin, the strongest bin.
  const float *X = fft1_float + fft1_back_pos;
  int k = 0;
  float top = -1.0f;
  for (int i = 0; i < N; i++) {
    float total = 0.0f;
    for (int r = 0; r < rf; r++) {
      const float re = X[pf * i + 2 * r], im = X[pf * i + 2 * r + 1];
      const float p = re * re + im * im;
      cal_time_data[pf * i + 2 * r] = p;
      cal_time_data[pf * i + 2 * r + 1] = std::atan2(im, re);
      total += p;
    }
    if (total > top) {
      top = total;
      k = i;
    }
  }
  mix1_read_fft1 = (mix1_read_fft1 + 1) & fft1_transform_mask;
  release_fft1_slots(fft1_back_pos + fft1_block);
  if (good) {
    k = std::clamp(k, 2, N - 3);
    clear_rows(10, 10);
    auto power = [&](int i, int r) { return cal_time_data[pf * i + 2 * r]; };
    float A[2] = {}, P[2] = {};
    int c[2] = {}, seg[2] = {};
    for (int r = 0; r < rf && good; r++) {
      double s1 = 0, sa = 0, sp = 0, sc = 0;
      for (int i = k - 2; i <= k + 2; i++) {
        const int mirror = (N - i) & (N - 1);
        const double p1 = power(i, r), p2 = power(mirror, r);
        double ph = cal_time_data[pf * i + 2 * r + 1] + cal_time_data[pf * mirror + 2 * r + 1];
        if (ph > std::numbers::pi) ph -= 2 * std::numbers::pi;
        if (ph < -std::numbers::pi) ph += 2 * std::numbers::pi;
        s1 += p1;
        sa += std::sqrt(p1 * p2);  // p1 x sqrt(p2 / p1)
        sp += ph * p1;
        sc += i * p1;
      }
      if (s1 <= 0) {
        good = false;
        break;
      }
      A[r] = static_cast<float>(sa / s1);
      P[r] = static_cast<float>(sp / s1);
      const double C = sc / s1;
      c[r] = static_cast<int>(C + 0.5);
      if (power(std::max(c[r] - 4, 0), r) + power(std::min(c[r] + 4, N - 1), r) >
          0.02f * power(k, r)) {
        screen_text(0, 10, "Signal too unstable");
        good = false;
        break;
      }
      // Step 7: the segment of the centroid.
      seg[r] = std::min(static_cast<int>(S * C / N + 0.5), S);
      if (r > 0 && seg[r] != seg[0]) {
        screen_text(0, 10, "Channels differ");
        good = false;
      }
    }
    if (good) {
      // Step 8: filed under its segment until the segment is complete.
      const int s = seg[0];
      char line[80];
      if (iq_segment_status[s] >= IQ_MEASUREMENTS) {
        std::snprintf(line, sizeof line, "Segment %d ok", s);
        screen_text(0, 10, line);
      } else {
        const int m = iq_segment_status[s];
        for (int r = 0; r < rf; r++) {
          const int at = meas_index(m, s, r);
          iq_meas_bin[at] = static_cast<float>(c[r]);
          iq_meas_phase[at] = P[r];
          iq_meas_amplitude[at] = A[r];
        }
        iq_segment_status[s] = m + 1;
        for (int r = 0; r < rf; r++) {
          std::snprintf(line, sizeof line, "Ch(%d) A=%f ph=%f", r, static_cast<double>(A[r]),
                        static_cast<double>(P[r]));
          screen_text(30 * r, 11, line);
        }
      }
    }
  }
  iq_spectrum_plot();
}

// The flat filter correction the measurement runs with is put in force
// by the calibration run before the threads start: the wideband thread
// applies it from its first transform on.
void iq_balance_thread() {
  iqcal_redraw = 1;
  iq_ram_state = -1;
  iq_segments = 32;
  iq_plot_width = 1;
  while (iq_plot_width * 2 <= screen_width) iq_plot_width *= 2;
  bool set_up = false;
  while (!killed()) {
    if (thread_request[SELF] == THRQ_RUN) {
      if (!set_up) {
        iq_screen();
        set_up = true;
      }
      const bool good = iq_levels_ok();
      // Step 4: the newest transform.
      while (fft1_ready_pos == fft1_back_pos && running()) sem_wait(SEM_TRANSFORMS);
      if (!running()) continue;
      while (((fft1_ready_pos - fft1_back_pos) & fft1_ring_mask) >= 2 * fft1_block) {
        mix1_read_fft1 = (mix1_read_fft1 + 1) & fft1_transform_mask;
        release_fft1_slots(fft1_back_pos + fft1_block);
      }
      iq_measure_transform(good);
      continue;
    }
    if (thread_request[SELF] != THRQ_PAUSE) break;
    thread_reply[SELF] = THRR_PAUSED;
    while (thread_request[SELF] == THRQ_PAUSE && !killed()) {
      sem_wait(SEM_TRANSFORMS);
      if (fft1_ready_pos != fft1_back_pos) {
        mix1_read_fft1 = (mix1_read_fft1 + 1) & fft1_transform_mask;
        release_fft1_slots(fft1_back_pos + fft1_block);
      }
    }
    set_up = false;
  }
  thread_leave(SELF);
}

void iq_bins_to_segments(const float *table) {
  const int N = fft1_size, pf = point_floats, S = iq_segments;
  float *W = cal_fft_work;
  for (int c = 0; c < pf; c += 2) {
    for (int k = 0; k < N; k++) {
      W[2 * k] = table[pf * k + c] / N;
      W[2 * k + 1] = table[pf * k + c + 1] / N;
    }
    // The ends blended, so that the table closes on itself.
    const int n = N / S;
    for (int u = 0; u < n; u++)
      for (int part = 0; part < 2; part++) {
        const float a = W[2 * u + part], b = W[2 * (N - 1 - u) + part];
        W[2 * u + part] = ((n - u) * b + (n + u) * a) / (2 * n);
        W[2 * (N - 1 - u) + part] = ((n + u) * b + (n - u) * a) / (2 * n);
      }
    dif_fft_pos(N, fft1_n, W, cal_fft_sincos, cal_fft_permute);
    // The tail's mean taken out of the kept coefficients.
    for (int part = 0; part < 2; part++) {
      double m = 0;
      for (int k = 3 * (S / 2); k <= 2 * S - 1; k++) m += W[2 * k + part] + W[2 * (N - 1 - k) + part];
      m /= S;
      for (int k = 0; k <= 4 * S - 1; k++) W[2 * k + part] -= static_cast<float>(m);
    }
    for (int k = S; k <= 2 * S - 1; k++) {
      const double t = std::cos((k - S) * std::numbers::pi / (2 * S));
      const float w = static_cast<float>(t * t);
      for (int part = 0; part < 2; part++) {
        W[2 * k + part] *= w;
        W[2 * (N - 1 - k) + part] *= w;
      }
    }
    for (int u = 0; u <= 2 * S - 1; u++)
      for (int part = 0; part < 2; part++) {
        iq_segment_corr[pf * u + c + part] = W[2 * u + part];
        iq_segment_corr[pf * (4 * S - 1 - u) + c + part] = W[2 * (N - 1 - u) + part];
      }
  }
}

bool iq_average_measurements() {
  const int S = iq_segments, rf = ui.rx_rf_channels;
  for (int s = 0; s < S; s++) {
    if (iq_segment_status[s] != IQ_MEASUREMENTS) continue;
    for (int r = 0; r < rf; r++) {
      double bin = 0, cs = 0, sn = 0, amp = 0;
      for (int m = 0; m < IQ_MEASUREMENTS; m++) {
        const int at = meas_index(m, s, r);
        bin += iq_meas_bin[at];
        cs += std::cos(iq_meas_phase[at]);
        sn += std::sin(iq_meas_phase[at]);
        amp += iq_meas_amplitude[at];
      }
      const int at = meas_index(0, s, r);
      iq_meas_bin[at] = static_cast<float>(static_cast<int>(bin * 0.06666667 + 0.5));
      iq_meas_phase[at] = static_cast<float>(std::atan2(sn, cs));
      iq_meas_amplitude[at] = static_cast<float>(amp * 0.06666667);
    }
  }
  // The middle segment holds the signal and its image on top of each other:
  // its slot 0 is the mean of the neighbours that were measured (one alone
  // when only one was; the middle as measured when neither was).
  const int mid = S / 2;
  const bool below = iq_segment_status[mid - 1] == IQ_MEASUREMENTS;
  const bool above = iq_segment_status[mid + 1] == IQ_MEASUREMENTS;
  if (below || above)
    for (int r = 0; r < rf; r++) {
      const int m = meas_index(0, mid, r), lo = meas_index(0, mid - 1, r), hi = meas_index(0, mid + 1, r);
      if (below && above) {
        iq_meas_bin[m] = static_cast<float>((static_cast<int>(iq_meas_bin[lo]) + static_cast<int>(iq_meas_bin[hi])) / 2);
        iq_meas_phase[m] = 0.5f * (iq_meas_phase[lo] + iq_meas_phase[hi]);
        iq_meas_amplitude[m] = 0.5f * (iq_meas_amplitude[lo] + iq_meas_amplitude[hi]);
      } else {
        const int n = below ? lo : hi;
        iq_meas_bin[m] = iq_meas_bin[n];
        iq_meas_phase[m] = iq_meas_phase[n];
        iq_meas_amplitude[m] = iq_meas_amplitude[n];
      }
    }
  for (int s = 0; s < S; s++)
    if (iq_segment_status[s] == IQ_MEASUREMENTS) return true;
  return false;
}

void iq_increment_from_measurements() {
  const int N = fft1_size, pf = point_floats, S = iq_segments;
  for (int r = 0; r < ui.rx_rf_channels; r++) {
    auto put = [&](int b, double re, double im) {
      cal_time_data[pf * b + 2 * r] = static_cast<float>(re);
      cal_time_data[pf * b + 2 * r + 1] = static_cast<float>(im);
    };
    int prev_bin = -1;
    double prev_re = 0, prev_im = 0;
    for (int s = 0; s < S; s++) {
      if (iq_segment_status[s] != IQ_MEASUREMENTS) continue;
      const int at = meas_index(0, s, r);
      const int bin = std::clamp(static_cast<int>(iq_meas_bin[at]), 0, N - 1);
      const double re = iq_meas_amplitude[at] * std::cos(iq_meas_phase[at]);
      const double im = iq_meas_amplitude[at] * std::sin(iq_meas_phase[at]);
      if (prev_bin < 0) {
        for (int b = 0; b < bin; b++) put(b, re, im);
      } else {
        for (int b = prev_bin; b < bin; b++) {
          const double t = static_cast<double>(b - prev_bin) / (bin - prev_bin);
          put(b, t * re + (1 - t) * prev_re, t * im + (1 - t) * prev_im);
        }
      }
      if (bin > prev_bin) {
        prev_bin = bin;
        prev_re = re;
        prev_im = im;
      }
    }
    for (int b = std::max(prev_bin, 0); b < N; b++) put(b, prev_re, prev_im);
  }
}

// The transform holds the spectra in one form on both sides of the centre
// (bin N/2 + j the frequency j, conjugated), and the coefficient that
// removes the image of a signal in bin b is the measured ratio itself on
// either side: the increment adds as it is (a conjugated lower half would
// double the images there). Bin N/2 is its own mirror, and the chain never
// applies its value; it takes the increment too, so that the table stays
// smooth there: a lone 0 in the middle would spread through the segment
// form of the file into a ripple that leaves images near the centre.
void add_iq_increment() {
  const int N = fft1_size, pf = point_floats;
  // The wideband thread applies the table to every transform: it waits.
  pause_thread(THREAD_WIDEBAND_DSP);
  for (int r = 0; r < ui.rx_rf_channels; r++) {
    for (int b = 0; b < N; b++) {
      float *corr = fft1_iq_corr + pf * b + 2 * r;
      const float *inc = cal_time_data + pf * b + 2 * r;
      corr[0] += inc[0];
      corr[1] += inc[1];
    }
  }
  resume_thread(THREAD_WIDEBAND_DSP);
}

// Step 6: the increment shown until a key other than +, - and F1.
static void show_iq_increment() {
  const int N = fft1_size, pf = point_floats, W = iq_plot_width;
  float scale = 5.0f;
  show_calibration_title();
  for (;;) {
    for (int r = 0; r < ui.rx_rf_channels; r++) {
      int16_t *re_row = cal_trace_points + static_cast<size_t>(2 * r) * screen_width;
      int16_t *im_row = re_row + screen_width;
      for (int x = 0; x < W; x++) {
        const int bin = std::min((N / std::max(1, W)) * x, N - 1);
        set_pixel(x, re_row[x], 0);
        set_pixel(x, im_row[x], 0);
        float v = std::clamp(scale * cal_time_data[pf * bin + 2 * r], -cal_trace_limit, cal_trace_limit);
        if (r == 1) v -= 0.32f;
        re_row[x] = static_cast<int16_t>(
            std::clamp(static_cast<int>(screen_height * (cal_trace_base - v)), 0, screen_height - 1));
        set_pixel(x, re_row[x], 13);
        v = std::clamp(scale * cal_time_data[pf * bin + 2 * r + 1], -cal_trace_limit, cal_trace_limit);
        if (r == 1) v -= 0.32f;
        im_row[x] = static_cast<int16_t>(
            std::clamp(static_cast<int>((0.5f - v) * screen_height), 0, screen_height - 1));
        set_pixel(x, im_row[x], 10);
      }
    }
    char line[80];
    screen_text(0, 3, "Complex amplitude of spur frequency to add to signal.");
    screen_text(0, 4, "If amplitudes are large, run the routine once more");
    screen_text(0, 5, "to make sure second order effects are eliminated.");
    screen_text(7, 7, "Press + or - to change scale, any other key to exit.)");
    std::snprintf(line, sizeof line, "Scale=%f ", static_cast<double>(scale));
    screen_text(7, 8, line);
    refresh_screen();
    await_key_normalised();
    if (killed()) return;
    const int k = current_key;
    if (k == '+') {
      scale *= 3.13f;
    } else if (k == '-') {
      scale *= 0.31948882f;
    } else if (k == KEY_F1) {
      help_message(312);
      show_calibration_title();
    } else {
      fft1_corr_state |= 2;
      iq_ram_state = 0;
      return;
    }
  }
}

void compute_iq_balance() {
  limit_iq_segments();
  if (!iq_average_measurements()) return;
  iq_increment_from_measurements();
  iq_bins_to_segments(cal_time_data);
  iq_segments_to_bins(cal_time_data, cal_fft_work);
  add_iq_increment();
  show_iq_increment();
}

}  // namespace ombrix
