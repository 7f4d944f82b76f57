// The third FFT: its sizes and the release of its plan, timf3 of every
// channel in use into the fft3 ring, and for the main channel the power
// average of the baseband spectrum and the baseband waterfall lines.
#include <algorithm>
#include <cmath>

#include "fft/fft.h"
#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Turns blocks of timf3 into windowed spectra, one ring slot per transform, and for channel 0
// reduces them to a running power average and waterfall lines. The sizing functions turn a wanted
// bandwidth into a power-of-two length, and the masks and pass counts used later rely on it.
// fft3_transform drives the rest: it transforms the selected channels, hands channel 0 to
// fft3_power_update through a working copy of the shared state, and calls baseband_waterfall_line
// once enough transforms are summed. The size and plan globals must be set before the first
// transform.
int fft3_size = 0, fft3_n = 0, fft3_block = 0;
float fft3_interval = 0.0f;
float fft3_hz_per_bin = 0.0f;
int bg_first_bin = 0;
int fft3_length = 0, fft3_mask = 0, fft3_hist_length = 0;
std::atomic<int> fft3_write{0}, fft3_read{0};
int bg_points = 0;
int bg_wf_width = 0, bg_wf_height = 0, bg_wf_size = 0;
float bg_power_scale = 0.0f, bg_wf_scale = 0.0f;

float *fft3_buf = nullptr;
float *fft3_window = nullptr;
float *bb_work = nullptr;
float *fft3_sincos = nullptr;
uint16_t *fft3_permute = nullptr;
float *fft3_power_corr = nullptr;
float *fft3_power_hist = nullptr;
float *fft3_power_avg = nullptr;
float *bg_wf_sum = nullptr;
int16_t *bg_waterfall = nullptr;
void *memblock_fft3 = nullptr;
// The extra entry leaves room for the record with a negative size that ends the list.
mem_plan_record memplan_fft3[FFT3_PLAN_ARRAYS + 1];
int64_t fft3_memsize = 0;

// ---------------------------------------------------------------- sizes

int fft3_first_size(const fft3_size_inputs &in, int &limits) {
  limits = 0;
  // Twice the rate over the bandwidth is the wanted length: 96000 Hz and a bandwidth of 100 give
  // 1920, which becomes 2048.
  double q = in.bandwidth > 0.0f ? 2.0 * in.timf3_sampling_speed / in.bandwidth : 0.0;
  if (!(q >= 1.0)) q = 1.0;  // also a bandwidth of 0 or NaN
  if (q > 1 << 30) q = 1 << 30;
  const int r = static_cast<int>(std::lround(q));
  int size = r;
  round_up_pow2(size);
  // Picks the nearer power of two: 1300 rounds up to 2048, which is above 1950, so 1024 is used;
  // 1400 keeps 2048 because the bound is 2100.
  if (size > 1.5 * r) size /= 2;
  while (size < in.bg_points && size < (1 << 30)) size *= 2;
  if (size > 32768) {
    size = 32768;
    limits |= FFT3_LIMIT_MAX_N;
  }
  const int before_storage = size;
  // The storage limits come after the graph-points minimum and override it, so the result can be
  // smaller than bg_points. A flag is set only when its own loop halved the size.
  while (size > 1 && in.timf3_block + static_cast<double>(in.rf_channels) * size * 2 >
                         0.8 * in.timf3_size)
    size /= 2;
  if (size != before_storage) limits |= FFT3_LIMIT_STORAGE;
  const int before_baseband = size;
  while (size > 1 && size * 2.0 / in.timf3_sampling_speed > in.storage_time) size /= 2;
  if (size != before_baseband) limits |= FFT3_LIMIT_BASEBAND;
  return size;
}

int fft3_ring_slots(int avgnum, int wideband_new_points, float wideband_rate,
                    float hz_per_bin) {
  int n = avgnum + 2;
  double m = wideband_rate > 0.0f ? 2.0 * wideband_new_points / wideband_rate : 0.0;
  if (!(m >= 2.0)) m = 2.0;
  // Transforms overlap by half, so 2 x hz_per_bin of them arrive per second. The ring must span
  // two wideband blocks or 2 seconds, whichever is longer: at 5 Hz per bin and 2 seconds that is
  // 20 slots, more than avgnum 10 + 2, and rounds up to 32.
  m = 2.0 * m * hz_per_bin;
  if (m > 1 << 30) m = 1 << 30;
  if (m > n) n = static_cast<int>(std::lround(m));
  if (n < 4) n = 4;
  round_up_pow2(n);
  return n;
}

void set_fft3_sizes(int size) {
  fft3_size = size;
  int n = size;
  fft3_n = round_up_pow2(n);
  // Stores the bandwidth this size really gives. The factor 1.9 makes the value lead back to the
  // same size in fft3_first_size: 1024 gives 1078, which rounds up to 2048 and is halved to 1024
  // again.
  bg.bandwidth = timf3_sampling_speed * 1.9f / fft3_size;
  // Centres the graph on bin N / 2, the zero frequency: 1024 bins and 600 points start at bin 212.
  bg_first_bin = (fft3_size - bg_points) / 2;
  fft3_hz_per_bin = timf3_sampling_speed / fft3_size;
  fft3_block = 16 * ui.rx_rf_channels * fft3_size;
  fft3_interval = fft3_size * 0.5f / timf3_sampling_speed;
}

void free_fft3_plan() {
  if (memblock_fft3 == nullptr) return;
  // The guards lie in the block itself, so they must be checked before it is freed.
  if (!kill_all_flag) mem_check(56, memplan_fft3, &memblock_fft3);
  memblock_fft3 = free_and_null(memblock_fft3);
  fft3_memsize = 0;
  // No array of the plan may be used after this.
  for (const mem_plan_record *r = memplan_fft3; r->size >= 0; r++) r->store(r->where, nullptr);
}

// ---------------------------------------------------------------- the transform

int fft3_hist_pos = 0, fft3_refresh_pos = 0, bg_wf_sum_count = 0;
std::atomic<int> fft3_avg_count{0};
int bg_spectrum_tick = 0;
std::atomic<int> bg_wf_line{0};

fft3_setup fft3_setup_now() {
  fft3_setup s;
  s.N = fft3_size;
  s.n = fft3_n;
  s.rf = point_floats / 2;
  s.window = fft3_window;
  s.sincos = fft3_sincos;
  s.permute = fft3_permute;
  return s;
}

void fft3_channel_transform(const fft3_setup &s, const float *region, int mask, int read,
                            float *work, float *out) {
  const int N = s.N, H = N / 2, rf = s.rf, pf = 2 * rf;
  // The first decimation-in-frequency pass with the window: the two halves
  // of the block, their sum and their difference times the twiddle.
  const int half = read + H * pf;
  // Both halves are read through the mask, so a block may run past the end of the region; this
  // needs a region length that is a power of two.
  for (int i = 0; i < H; i++) {
    const float wa = s.window[2 * i], wb = s.window[2 * i + 1];
    const float sn = s.sincos[2 * i], cs = s.sincos[2 * i + 1];
    for (int ch = 0; ch < rf; ch++) {
      const int o = i * pf + 2 * ch;
      const float ur = region[(read + o) & mask] * wa, ui = region[(read + o + 1) & mask] * wa;
      const float vr = region[(half + o) & mask] * wb, vi = region[(half + o + 1) & mask] * wb;
      work[o] = ur + vr;
      work[o + 1] = ui + vi;
      const float dr = ur - vr, di = ui - vi;
      work[H * pf + o] = dr * cs - di * sn;
      work[H * pf + o + 1] = dr * sn + di * cs;
    }
  }
  // These calls do the passes between the first one above and the last one below, so work is not
  // yet a spectrum when they return.
  if (rf == 1)
    radix2_dif_passes_asm(N, s.n, work, s.sincos);
  else
    twin_radix2_dif_passes_asm(N, s.n, work, s.sincos);
  // The last pass while storing in frequency order.
  for (int k = 0; k < N; k += 2) {
    float *a = out + pf * (s.permute[k] & (N - 1));
    float *b = out + pf * (s.permute[k + 1] & (N - 1));
    const float *x = work + pf * k, *y = x + pf;
    for (int i = 0; i < pf; i++) {
      a[i] = x[i] + y[i];
      b[i] = x[i] - y[i];
    }
  }
}

void fft3_power_update(const float *bins, fft3_average &a) {
  const int rf = a.rf, pf = 2 * rf, P = a.points, slot_len = rf * P;
  a.count = std::min(a.count + 1, a.avgnum);
  float *slot = a.hist + a.hist_pos;
  // One slice of the sums is made afresh from the whole history every
  // transform, so rounding never builds up in the running sums.
  const int e = std::min(P, a.refresh_pos + P / a.avgnum + 1);
  const float floor = rf == 1 ? 0.0f : 1e-5f;
  for (int p = 0; p < P; p++) {
    const int bin = a.first_bin + p;
    const float *x = bins + static_cast<int64_t>(pf) * bin;
    const float corr = a.power_corr[bin];
    float pw[2];
    if (rf == 1) {
      pw[0] = (x[0] * x[0] + x[1] * x[1]) * corr;
    } else {
      const float xr = x[0], xi = x[1], yr = x[2], yi = x[3];
      // Rotates the two RF channels into the main and the orthogonal polarisation. When the
      // squares of c1, c2 and c3 add up to 1, the two powers together equal the power of the
      // inputs; 1, 0, 0 passes both channels through unchanged.
      const float mr = a.c1 * xr + a.c2 * yr + a.c3 * yi;
      const float mi = a.c1 * xi + a.c2 * yi - a.c3 * yr;
      const float qr = a.c1 * yr - (a.c2 * xr - a.c3 * xi);
      const float qi = a.c1 * yi - (a.c2 * xi + a.c3 * xr);
      pw[0] = (mr * mr + mi * mi) * corr;
      pw[1] = (qr * qr + qi * qi) * corr;
    }
    for (int q = 0; q < rf; q++) {
      const int i = rf * p + q;
      const float old = slot[i];
      // The new power must be in the history before the slice is summed, or the fresh sum would
      // still hold the old one.
      slot[i] = pw[q];
      if (p >= a.refresh_pos && p < e) {
        float sum = 0.0f;
        for (int h = 0; h < a.avgnum; h++) sum += a.hist[h * slot_len + i];
        shared_store(a.avg[i], sum);
      } else {
        const float v = a.avg[i] - old + pw[q];
        // Adding and subtracting can round a small sum below zero, so it is held at the floor.
        shared_store(a.avg[i], v < floor ? floor : v);
      }
    }
    a.wf_sum[p] += pw[0];
    if (rf == 2 && a.xy_stereo) a.wf_sum[p] += pw[1];
  }
  a.refresh_pos = e == P ? 0 : e;
  a.hist_pos += slot_len;
  // Testing with >= also brings the position back to slot 0 when avgnum was lowered between calls;
  // the refresh sweep then moves the sums over to the new number of slots.
  if (a.hist_pos >= a.avgnum * slot_len) a.hist_pos = 0;
}

// The values are stored whole: the screen thread may be redrawing the
// oldest lines of the ring, the one being rewritten among them.
void baseband_line_values(const float *sums, int points, float scale, int k, int width,
                          int16_t *line) {
  auto level = [&](int p) { return static_cast<int>(waterfall_value(sums[p] * scale)); };
  auto put = [&](int p, int v) { shared_store(line[p], static_cast<int16_t>(v)); };
  if (k <= 1) {
    for (int p = 0; p < std::min(width, points); p++) put(p, level(p));
    return;
  }
  int previous = level(0);
  put(0, previous);
  // The bound keeps the last pixel written, q + k, inside the line. With k = 4 and levels 100 and
  // 110 the pixels become 102, 105, 107 and 110.
  for (int j = 1, q = 0; q < width - k && j < points; j++, q += k) {
    const int current = level(j);
    for (int m = 1; m <= k; m++) put(q + m, previous + m * (current - previous) / k);
    previous = current;
  }
}

void fft3_transform() {
  const fft3_setup s = fft3_setup_now();
  const int N = s.N, pf = 2 * s.rf;
  float *slot = fft3_buf + fft3_write;
  const int read = timf3_read;
  // The selection may change meanwhile: each channel's frequency is read once.
  bool main_in_use = false;
  for (int c = 0; c < mix1_channel_count(); c++) {
    // A negative frequency marks a channel as unused; its part of the slot is left as it was.
    if (sel_freq[c] < 0.0f) continue;
    if (c == 0) main_in_use = true;
    fft3_channel_transform(s, timf3_buf + static_cast<int64_t>(c) * timf3_size, timf3_mask, read,
                           bb_work, slot + static_cast<int64_t>(c) * pf * N);
  }
  if (main_in_use) {
    fft3_average a;
    a.hist = fft3_power_hist;
    a.avg = fft3_power_avg;
    a.wf_sum = bg_wf_sum;
    a.power_corr = fft3_power_corr;
    a.points = bg_points;
    a.first_bin = bg_first_bin;
    // At least 1, because the average divides by it.
    a.avgnum = std::max(1, static_cast<int>(bg.fft3_avgnum));
    a.rf = s.rf;
    a.xy_stereo = xy_stereo != 0;
    a.c1 = pg_live.c1;
    a.c2 = pg_live.c2;
    a.c3 = pg_live.c3;
    a.hist_pos = fft3_hist_pos;
    a.refresh_pos = fft3_refresh_pos;
    a.count = fft3_avg_count;
    fft3_power_update(slot, a);
    // The update worked on a copy, so the positions and the count must be stored back for the next
    // transform.
    fft3_hist_pos = a.hist_pos;
    fft3_refresh_pos = a.refresh_pos;
    fft3_avg_count = a.count;
    // Consecutive transforms overlap by half.
    timf3_read = (read + s.rf * N) & timf3_mask;
    bg_spectrum_tick++;
    // Longer averages change more slowly and are drawn less often: avgnum 10 asks for a redraw
    // every third transform, avgnum 40 every fifth.
    if (bg_spectrum_tick > ((a.avgnum + 8) >> 4) + 1) {
      bg_spectrum_tick = 0;
      request_screen_job(JOB_BG_SPECTRUM);
      sem_post(SEM_SCREEN);
    }
    bg_wf_sum_count++;
    if (bg_wf_sum_count >= bg.waterfall_avgnum) baseband_waterfall_line();
  }
  // Moved on last, so that the slot is complete before the write position passes it.
  fft3_write = (fft3_write + fft3_block) & fft3_mask;
}

void baseband_waterfall_line() {
  int line = bg_wf_line;
  if (bg_waterfall != nullptr && bg_wf_width > 0 && line >= 0 && line + bg_wf_width <= bg_wf_size)
    baseband_line_values(bg_wf_sum, bg_points, bg_wf_scale, bg.pixels_per_point, bg_wf_width,
                         bg_waterfall + line);
  // The sums start again even when no line could be stored, so a later line never holds older
  // transforms.
  std::fill_n(bg_wf_sum, bg_points, 0.0f);
  bg_wf_sum_count = 0;
  line -= bg_wf_width;
  if (line < 0) line += bg_wf_size;
  bg_wf_line = line;
  if (bg_wf_height != -1) sem_post(SEM_SCREEN);
}

}  // namespace ombrix
