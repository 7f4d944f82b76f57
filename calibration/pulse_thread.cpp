// The filter pulse calibration, thread 17: each newest fft1 transform,
// the correction in force divided out, back to the time domain, the pulses
// found in its middle half, each cut out with a window that ends before
// its neighbours and handed to the spectrum analysis, which puts the
// correction back and averages the receiver's response through it.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include "calibration/pulse_thread.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

constexpr int SELF = THREAD_FILTER_PULSE;
bool killed() { return kill_all_flag != 0; }
bool running() { return thread_request[SELF] == THRQ_RUN && !killed(); }

void screen_setup(pulse_run &r, int &last_seen) {
  show_calibration_title();
  screen_text(0, 4, "Wait until curves are stable.  +,-,E,C => Change scale");
  screen_text(0, 5, "U => Compute new corrections in RAM. Do not save on disk.");
  screen_text(0, 6, "S => Save to disk from RAM");
  screen_text(0, 7, "T => Toggle time/frequency domain");
  screen_text(0, 8, "A => Clear RAM");
  refresh_screen();
  thread_reply[SELF] = THRR_RUNNING;
  r.redraw = 1;
  last_seen = fft1_ready_pos;
}

// Steps 8 to 11: the transform at fft1_back_pos back to the time domain
// in cal_time_data, the window undone on the middle half, the mean taken
// out, and the power per time point. False after internal error 879456.
bool time_function(pulse_measurement &t, float &pmax) {
  const int N = fft1_size, pf = point_floats, rf = ui.rx_rf_channels;
  const int back = fft1_back_pos;
  for (int c = 0; c < rf; c++) {
    float *w = cal_fft_work;
    for (int k = 0; k < N; k++) {
      const int at = back + pf * k + 2 * c;
      if (at + 1 > fft1_ring_mask) {
        omberr(879456);
        return false;
      }
      w[2 * k] = fft1_float[at];
      w[2 * k + 1] = fft1_float[at + 1];
    }
    divide_fft1_correction(w, c);
    if (iq_input()) swap_complex_halves(N, w);
    dif_fft_neg(N, fft1_n, w, cal_fft_sincos, cal_fft_permute);
    for (int k = 0; k < N; k++) {
      cal_time_data[pf * k + 2 * c] = w[2 * k];
      cal_time_data[pf * k + 2 * c + 1] = w[2 * k + 1];
    }
  }
  release_fft1_slots(fft1_back_pos + fft1_block);
  for (int c = 0; c < rf; c++) {
    double mr = 0, mi = 0;
    for (int i = N / 4; i <= 3 * N / 4; i++) {
      const float g = i <= N / 2 ? cal_window[i] : cal_window[N - 1 - i];
      float *p = cal_time_data + pf * i + 2 * c;
      if (g > 0) {
        p[0] /= g;
        p[1] /= g;
      }
      mr += p[0];
      mi += p[1];
    }
    const int n = N / 2 + 1;
    for (int i = N / 4; i <= 3 * N / 4; i++) {
      cal_time_data[pf * i + 2 * c] -= static_cast<float>(mr / n);
      cal_time_data[pf * i + 2 * c + 1] -= static_cast<float>(mi / n);
    }
  }
  pmax = 0.0f;
  for (int i = N / 4; i <= 3 * N / 4; i++) {
    float p = 0;
    for (int j = 0; j < pf; j++) p += cal_time_data[pf * i + j] * cal_time_data[pf * i + j];
    t.P[i] = p;
    pmax = std::max(pmax, p);
  }
  return true;
}

// The index of the largest value of v in [a, b) taken circularly over N
// points, the first one winning; `none` when none is above 0.
int largest(const std::vector<float> &v, int a, int b, int none) {
  const int N = static_cast<int>(v.size());
  int best = none;
  float top = 0.0f;
  for (int i = a; i < b; i++) {
    const int j = ((i % N) + N) % N;
    if (v[j] > top) {
      top = v[j];
      best = j;
    }
  }
  return best;
}

// Steps 29 to 31: the straight line between the window's ends taken out,
// the ends tapered, and everything outside the window cleared.
void cut_pulse(int s, int e) {
  const int N = fft1_size, pf = point_floats;
  const int count = ((e - s) % N + N) % N;
  for (int f = 0; f < pf; f++) {
    auto v = [&](int k) -> float & { return cal_pulse[pf * (((k % N) + N) % N) + f]; };
    double sum = 0;
    for (int i = 0; i < count; i++) {
      const int k = s + i;
      v(k) = v(k) - v(k + 1);
      sum += v(k);
    }
    v(e) = 0;
    const double m = count > 0 ? sum / count : 0.0;
    double acc = 0;
    for (int i = 0; i < count; i++) {
      const int k = e - i;
      acc += v(k) - m;
      v(k) = static_cast<float>(acc);
    }
  }
  const int t = std::min(N - s, e) / 2;
  float angle = 0.0f;
  const float step = (1.0f / static_cast<float>(t > 0 ? t : 1)) * static_cast<float>(std::numbers::pi / 2);
  for (int j = 0; j < t; j++) {
    const float g = std::cos(angle) * std::cos(angle);
    for (int f = 0; f < pf; f++) {
      cal_pulse[pf * ((s + t - j) % N) + f] *= g;
      cal_pulse[pf * (e - t + j) + f] *= g;
    }
    angle += step;
  }
  for (int k = e; k <= s; k++)
    for (int f = 0; f < pf; f++) cal_pulse[pf * k + f] = 0.0f;
}

void time_domain_plot() {
  const int W = screen_width, N = fft1_size, pf = point_floats;
  for (int c = 0; c < ui.rx_rf_channels; c++)
    for (int part = 0; part < 2; part++) {
      int16_t *row = cal_trace_points + static_cast<size_t>(2 * c + part) * W;
      for (int x = 0; x < W; x++) {
        const int i = static_cast<int>((x - W / 3) * cal_scale.x) & (N - 1);
        set_pixel(x, row[x], 0);
        float v = std::clamp(cal_pulse[pf * i + 2 * c + part] * cal_scale.y * 0.00001f,
                             -cal_trace_limit, cal_trace_limit);
        if (c == 1) v -= 0.32f;
        row[x] = static_cast<int16_t>(
            std::clamp(static_cast<int>(screen_height * (cal_trace_base - v)), 0, screen_height - 1));
        set_pixel(x, row[x], part == 0 ? 13 : 10);
      }
    }
}

// Steps 14 to 33 on the transform just taken; false when the thread must
// see to its request (a pause, from the S/N check or from outside).
bool search_pulses(pulse_measurement &t) {
  pulse_run &r = t.r;
  const float T = t.T;
  const int N = fft1_size, pf = point_floats;
  const float thr = t.pulse_power_avg * 0.033333335f;
  int start = static_cast<int>(N / 4 + T / 2), end = static_cast<int>(3 * N / 4 - T);
  while (start < end && t.P[start] > thr / 4) start++;
  if (start >= end) {
    screen_text(1, 1, "Noise level too high");
    refresh_screen();
    return true;
  }
  char text[120];
  std::snprintf(text, sizeof text, "Search range %d to %d", start, end);
  screen_text(1, 1, text);
  refresh_screen();
  while (start < end && t.P[start] < thr) start++;
  for (;;) {
    yield_cpu();
    if (!running()) return false;
    if (start >= end) return true;
    const double now = now_seconds();
    if (now - r.last_display > 0.1) {
      r.last_display = now;
      r.redraw = 1;
    }
    if (r.redraw != 0) {
      std::snprintf(text, sizeof text,
                    "Accepted %4d Wide %4d Weak %4d S/N %4d Spur %4d  Gain y=%.2f x=%.2f",
                    r.counts[PULSE_ACCEPTED], r.counts[PULSE_WIDE], r.counts[PULSE_WEAK],
                    r.counts[PULSE_SNR], r.counts[PULSE_SPUR], static_cast<double>(cal_scale.y),
                    1.0 / cal_scale.x);
      screen_text(0, 2, text);
      refresh_screen();
    }
    const int lo = static_cast<int>(start - T / 2), hi = static_cast<int>(T / 2 + start);
    if (hi >= end) return true;
    int peak = start;
    float pp = 0.0f;
    for (int i = lo; i <= hi; i++)
      if (t.P[i] > pp) {
        pp = t.P[i];
        peak = i;
      }
    start = static_cast<int>(peak + T);
    for (int i = 0; i < N; i++) {
      const int j = (peak + i) % N;
      for (int f = 0; f < pf; f++) cal_pulse[pf * i + f] = cal_time_data[pf * j + f];
      t.profile[i] = j >= N / 4 && j <= 3 * N / 4 ? t.P[j] : -1.0f;
    }
    if (pp < 0.05f * t.pulse_power_avg) {
      r.counts[PULSE_WEAK]++;
      continue;
    }
    int a = 0;
    while (a < N && t.profile[a] > pp / 8) a++;
    int b = N - 1;
    while (b > a && t.profile[b] > pp / 8) b--;
    if (b <= a) b = a;
    const int width = a + N - b;
    if (width > T / 4) {
      r.counts[PULSE_WIDE]++;
      continue;
    }
    int h = width / 2;
    if (h < T / 64) h = static_cast<int>(T / 64);
    if (h < 4) h = 4;
    double sum = 0;
    for (int i = -h; i <= h; i++) sum += t.profile[(i + N) % N];
    for (int i = 0; i < N; i++) {
      t.profile_avg[i] = static_cast<float>(sum / (2 * h + 1));
      sum += t.profile[(i + h + 1) % N] - t.profile[(i - h + N) % N];
    }
    int next = largest(t.profile_avg, static_cast<int>(T / 2), static_cast<int>(1.5f * T), hi);
    const int prev_from = static_cast<int>(N - 1.5f * T);
    const int prev = largest(t.profile_avg, prev_from, static_cast<int>(N - T / 2), prev_from);
    const int s = static_cast<int>(N - (N - prev) * 0.75f);
    const int e = static_cast<int>(next * 0.85f);
    if (!(s > e && e > 0 && s < N)) {
      r.counts[PULSE_WIDE]++;
      continue;
    }
    cut_pulse(s, e);
    if (cal_time_domain == 1) time_domain_plot();
    const int outcome = analyse_pulse(r, s, e);
    if (outcome == PULSE_NEXT_TRANSFORM) return true;
    if (outcome == PULSE_PAUSE) {
      uint8_t run = THRQ_RUN;
      thread_request[SELF].compare_exchange_strong(run, THRQ_PAUSE);
      return false;
    }
  }
}

}  // namespace

void divide_fft1_correction(float *w, int c) {
  const int pf = point_floats, first = fft1_first_bin, last = fft1_last_bin;
  float top = 0.0f;
  for (int k = first; k <= last; k++) {
    const float *q = fft1_filter_corr + pf * k + 2 * c;
    top = std::max(top, q[0] * q[0] + q[1] * q[1]);
  }
  const float floor = 1e-6f * top;
  for (int k = first; k <= last; k++) {
    const float *q = fft1_filter_corr + pf * k + 2 * c;
    const float p = q[0] * q[0] + q[1] * q[1];
    float *x = w + 2 * k;
    if (!(p > floor)) {
      x[0] = x[1] = 0.0f;
      continue;
    }
    const float re = (x[0] * q[0] + x[1] * q[1]) / p, im = (x[1] * q[0] - x[0] * q[1]) / p;
    x[0] = re;
    x[1] = im;
  }
}

std::complex<float> pulse_bin_correction(int k, int c) {
  const int j = fft2_size > 0 && fft2_size <= fft1_size ? k * (fft1_size / fft2_size) : -1;
  if (j < fft1_first_bin || j > fft1_last_bin) return 1.0f;
  const float *q = fft1_filter_corr + point_floats * j + 2 * c;
  return {q[0], q[1]};
}

// The wideband thread may overwrite the slots before fft1_back_pos. A
// wideband thread that found the ring full takes no input until new input
// comes, and a replay that found timf1 full waits for the wideband
// thread: one unit of semaphore 0 makes it look again, given only while
// timf1 holds a whole transform beyond its read position (it takes the
// unit as leave to read that far).
void release_fft1_slots(int pos) {
  fft1_back_pos = pos & fft1_ring_mask;
  const int held = (timf1_write_pos - timf1_read_pos + timf1_bytes) & timf1_mask;
  if (held >= timf1_release_margin + timf1_blockbytes) sem_post(SEM_INPUT);
}

int pulse_transform_size(float period) {
  int n = static_cast<int>((period + period) * 0.85f);
  round_up_pow2(n);
  // The smoothing of the pulse spectra needs 128 bins at least.
  return n < 128 ? 128 : n;
}

void restart_pulse_measurement(pulse_measurement &m) {
  m.r = pulse_run{};
  m.r.last_display = now_seconds();
  std::fill(cal_pulse_sum, cal_pulse_sum + static_cast<size_t>(point_floats) * fft1_size, 0.0f);
  m.accumulated = 0;
  m.pulse_power_avg = 0.0f;
}

void prepare_pulse_transform(float period) {
  const int N = fft1_size;
  int N2 = pulse_transform_size(period);
  fft2_n = round_up_pow2(N2);
  fft2_size = N2;
  init_fft_tables(0, fft2_n, fft2_size, fft2_sincos, N, fft2_permute, N);
  // Key S writes the correction held at the pulse size: from the start it
  // is the correction in force.
  resample_filter_correction();
}

void start_pulse_measurement(pulse_measurement &m, float period) {
  const int N = fft1_size;
  m.T = period;
  m.P.assign(static_cast<size_t>(N), 0.0f);
  m.profile.assign(static_cast<size_t>(N), 0.0f);
  m.profile_avg.assign(static_cast<size_t>(N), 0.0f);
  cal_scale.x = 1.0f;
  cal_scale.y = 1.0f;
  cal_time_domain = 0;
  restart_pulse_measurement(m);
}

int pulse_transform_step(pulse_measurement &m) {
  float pmax = 0.0f;
  if (!time_function(m, pmax)) return PULSE_FAILED;
  m.pulse_power_avg = m.pulse_power_avg == 0.0f ? pmax : (7 * m.pulse_power_avg + pmax) * 0.125f;
  m.accumulated += fft1_size / 2;
  if (m.accumulated <= 8 * m.T) return PULSE_NEXT_TRANSFORM;
  m.accumulated = static_cast<int>(8 * m.T);
  return search_pulses(m) ? PULSE_NEXT_TRANSFORM : PULSE_PAUSE;
}

void filter_pulse_thread() {
  release_fft1_slots(fft1_ready_pos);
  pulse_measurement m;
  start_pulse_measurement(m, pulse_period);
  release_fft1_slots(fft1_ready_pos);
  sleep_us(10000);
  for (int skip = 0; skip < 2 && running(); skip++) {
    release_fft1_slots(fft1_ready_pos);
    while (fft1_ready_pos == fft1_back_pos && running()) sem_wait(SEM_TRANSFORMS);
  }
  release_fft1_slots(fft1_ready_pos);
  int last_seen = 0;
  bool set_up = false;
  while (!killed()) {
    if (thread_request[SELF] == THRQ_RUN) {
      if (!set_up) {
        screen_setup(m.r, last_seen);
        set_up = true;
      }
      while (fft1_ready_pos == last_seen && running()) {
        sem_wait(SEM_TRANSFORMS);
        if (running()) release_fft1_slots(fft1_ready_pos - fft1_block);
      }
      if (!running()) continue;
      while (((fft1_ready_pos - fft1_back_pos) & fft1_ring_mask) > fft1_block)
        release_fft1_slots(fft1_back_pos + fft1_block);
      last_seen = fft1_ready_pos;
      if (pulse_transform_step(m) == PULSE_FAILED) break;
      continue;
    }
    if (thread_request[SELF] != THRQ_PAUSE) break;
    thread_reply[SELF] = THRR_PAUSED;
    while (thread_request[SELF] == THRQ_PAUSE && !killed()) {
      sem_wait(SEM_TRANSFORMS);
      release_fft1_slots(fft1_ready_pos - fft1_block);
    }
    if (thread_request[SELF] == THRQ_RESTART) {
      thread_request[SELF] = THRQ_RUN;
      restart_pulse_measurement(m);
    } else if (thread_request[SELF] != THRQ_RUN) {
      break;
    }
    set_up = false;
  }
  thread_leave(SELF);
}

}  // namespace ombrix
