// The pulse level check, thread 16: the newest raw input's DC offset,
// extremes and peak level per A/D channel, the pulse repetition frequency
// and the pulse S/N, with the power and sample traces of the latest pulses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "calibration/calibration.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Frames between pulses, with a fraction, or 0 while no period is known. The level check writes it
// and the filter pulse thread takes it as its pulse distance when it starts.
std::atomic<float> pulse_period{0.0f};
// The peak of the channel with the smallest one, as a fraction of full scale; pulse_refusal judges
// such a value.
std::atomic<float> pulse_peak_level{0.0f};

namespace {

constexpr int SELF = THREAD_PULSE_LEVEL;
bool killed() { return kill_all_flag != 0; }

// The index of the largest P in [a, b) (the first one wins), `none` when
// none is above 0.
int peak_index(const std::vector<float> &P, int a, int b, int none) {
  int k = none;
  float best = 0.0f;
  for (int i = a; i < b; i++)
    if (P[i] > best) {
      best = P[i];
      k = i;
    }
  return k;
}

// The trace scale of the sample traces by the input mode: K, the limit V
// and the centre of trace t.
struct trace_scale {
  float K, V, C[4];
};
trace_scale trace_scale_of(int mode) {
  const bool words32 = (mode & 1) != 0;
  switch (mode & 7) {
    case 0: case 1: return {words32 ? 0.4f : 26214.4f, 0.45f, {0.5f, 0.5f, 0.5f, 0.5f}};
    case 2: case 3: return {words32 ? 0.4f : 13107.2f, 0.22f, {0.25f, 0.75f, 0.25f, 0.75f}};
    case 4: case 5: return {words32 ? 0.4f : 26214.4f, 0.45f, {0.5f, 0.5f, 0.5f, 0.5f}};
    default: return {words32 ? 0.4f : 26214.4f, 0.22f, {0.25f, 0.25f, 0.75f, 0.75f}};
  }
}

int channels_of_mode(int mode) {
  const int m = mode & 7;
  return m <= 1 ? 1 : m <= 5 ? 2 : 4;
}

// The S/N ratio of the smoothed power S over the points w .. block-w-1: a
// noise threshold moved until 40 to 60 % of the points lie below it; 1
// when it does not settle within 9 passes.
float pulse_snr(const std::vector<float> &P, const std::vector<float> &S, int w, int block) {
  float smin = S[w], smax = S[w];
  for (int i = w; i < block - w; i++) {
    smin = std::min(smin, S[i]);
    smax = std::max(smax, S[i]);
  }
  // The starting threshold is ten times the minimum, held between a millionth and a tenth of the
  // peak, so that a minimum of 0 still gives something to multiply.
  float t = 10.0f * smin;
  if (t < 0.000001f * smax) t = 0.000001f * smax;
  if (t > 0.1f * smax) t = 0.1f * smax;
  const int L = block - 2 * w;
  for (int pass = 0; pass < 9; pass++) {
    int count = 0;
    double sum = 0.0;
    for (int i = w; i < block - w; i++)
      if (S[i] < t) {
        count++;
        sum += P[i];
      }
    const float noise = count > 0 ? static_cast<float>(sum / count) : 0.0f;
    if (count < 0.4f * L) {
      t *= 3.333f;
    } else if (count <= 0.6f * L) {
      return noise > 0.0f ? smax / noise : 1.0f;
    } else if (t > 4.0f * noise) {
      t = 3.0f * noise;
    } else if (t >= 2.0f * noise) {
      return noise > 0.0f ? smax / noise : 1.0f;
    } else {
      t *= 0.5f;
    }
  }
  return 1.0f;
}

// The check's state between cycles.
struct level_check {
  int block = 0;          // pulse_level_block
  int cycle_bytes = 0;
  int channels = 1;
  bool words32 = false;
  float fs = 32752.0f;
  float R = 1.0f;          // the reference power
  int plotted = -1;        // the last stored trace point
  std::vector<float> P, S, samples, intervals;

  // The sample of channel c in frame i of the block read from `start`.
  float sample(int start, int i, int c) const {
    // Byte offsets are masked so that a block may run across the end of the ring. With 16-bit
    // words and 4 bytes per frame, channel 1 of frame 3 lies at start + 14.
    const int at = (start + i * bytes_per_fragment + c * (words32 ? 4 : 2)) & timf1_mask;
    return words32 ? static_cast<float>(timf1_i32[at / 4]) : static_cast<float>(timf1_i16[at / 2]);
  }

  // Runs at the start and after each pause. Setting `plotted` to -1 forgets the old traces, and
  // moving the read position up to the write position discards waiting input, so the next cycle
  // uses samples that arrive afterwards.
  void screen_setup() {
    pulse_peak_level = 0.0f;
    show_calibration_title();
    screen_text(3, 1, "Connect pulse generator to all antenna inputs");
    screen_text(3, 2, "Press ENTER when OK.    (+),(-) for y-scale     E,C for x-scale");
    screen_text(0, 3, "DC offset");
    screen_text(5, 4, "Min");
    screen_text(5, 5, "Max");
    screen_text(3, 6, "Level");
    refresh_screen();
    plotted = -1;
    thread_reply[SELF] = THRR_RUNNING;
    timf1_read_pos = timf1_write_pos.load();
  }

  // Copies the block out of the ring into `samples`, frame by frame with the channels interleaved,
  // and the later steps work on that copy. P is the squared distance from the channel means, added
  // over the channels, so a DC offset does not look like signal.
  void statistics(int start) {
    const int nc = channels;
    std::vector<double> mean(nc, 0.0);
    std::vector<float> lo(nc, 0.0f), hi(nc, 0.0f);
    for (int c = 0; c < nc; c++) {
      // Starting from the first sample instead of 0 gives a channel that stays above zero its true
      // minimum.
      lo[c] = hi[c] = sample(start, 0, c);
      double sum = 0.0;
      for (int i = 0; i < block; i++) {
        const float v = sample(start, i, c);
        samples[static_cast<size_t>(i) * nc + c] = v;
        sum += v;
        lo[c] = std::min(lo[c], v);
        hi[c] = std::max(hi[c], v);
      }
      mean[c] = sum / block;
    }
    // Puts 16-bit samples on the scale of 32-bit ones, so the logarithmic power trace and the
    // reference R work alike for both.
    const double widen = words32 ? 1.0 : 65536.0;
    for (int i = 0; i < block; i++) {
      double p = 0.0;
      for (int c = 0; c < nc; c++) {
        const double d = (samples[static_cast<size_t>(i) * nc + c] - mean[c]) * widen;
        p += d * d;
      }
      P[i] = static_cast<float>(p);
    }
    yield_cpu();
    char text[40];
    float smallest = 0.0f;
    for (int c = 0; c < nc; c++) {
      const int x = 10 + 15 * c;
      std::snprintf(text, sizeof text, " %4.2f ", mean[c]);
      screen_text(x, 3, text);
      std::snprintf(text, sizeof text, " %d ", static_cast<int>(lo[c]));
      screen_text(x, 4, text);
      std::snprintf(text, sizeof text, " %d ", static_cast<int>(hi[c]));
      screen_text(x, 5, text);
      // The extremes still include the DC offset, because that uses up converter range too. With
      // 16-bit input, a minimum of -16376 and a maximum of 8000 show 50 %.
      const float peak = std::max(-lo[c], hi[c]);
      if (lo[c] > -fs && hi[c] < fs)
        std::snprintf(text, sizeof text, " %1.6f%% ", peak / fs * 100.0f);
      else
        std::snprintf(text, sizeof text, "OVERFLOW");
      screen_text(x, 6, text);
      if (c == 0 || peak < smallest) smallest = peak;
    }
    pulse_peak_level = smallest / fs;
  }

  // Draws the stored segments again in colour 0, so it must run before the stored points are
  // replaced. Row 0 holds the power, rows 1 to nc the samples and row nc + 1 the shared x
  // positions.
  void erase_traces() {
    const int W = screen_width, nc = channels;
    const int16_t *xs = cal_trace_points + static_cast<size_t>(nc + 1) * W;
    for (int r = 0; r <= nc; r++) {
      const int16_t *ys = cal_trace_points + static_cast<size_t>(r) * W;
      for (int j = 1; j <= plotted; j++) draw_line(xs[j - 1], ys[j - 1], xs[j], ys[j], 0);
    }
    plotted = -1;
  }

  // Steps 16 to 20 of a cycle: the traces around the first pulse b.
  bool draw(int b, float A, float snr) {
    const int W = screen_width, H = screen_height, nc = channels;
    const int x0 = W / 8;
    // A period below 1 would become a step of 0, and the loops that shift b would not end.
    const int period = static_cast<int>(pulse_period);
    if (period < 1) return true;
    while (7 * x0 + b > block) b -= period;
    while (b < x0) b += period;
    // The window reaches from x0 frames before the pulse to 7 * x0 after it. With W = 1024 and a
    // period of 300, a pulse at 50 is replaced by the one at 350, showing frames 222 to 1245. If
    // no such place fits, the old traces stay on the screen.
    if (7 * x0 + b > block) return true;
    erase_traces();
    const int top0 = 7 * text_height;
    const int top1 = static_cast<int>(H * 0.3f + 7 * text_height);
    const int h1 = H - top1;
    const trace_scale ts = trace_scale_of(ui.rx_input_mode);
    const float sx = cal_scale.x, sy = cal_scale.y;
    int16_t *xs = cal_trace_points + static_cast<size_t>(nc + 1) * W;
    const bool iq = iq_input();
    for (int i = b - x0; i < b + 7 * x0; i++) {
      const int x = static_cast<int>((i - b) * sx + x0);
      if (x < 0 || x > W - 1 || i < 0 || i >= block) continue;
      // A trace row holds W points, and going on would write into the next row.
      if (plotted + 1 >= W) break;
      const int j = ++plotted;
      if ((j & 127) == 127) yield_cpu();
      xs[j] = static_cast<int16_t>(x);
      // The logarithm of 0 is avoided; such a point is drawn as if its logarithm were 0.
      const float lp = P[i] > 0.0f ? std::log(P[i]) : 0.0f;
      int y = static_cast<int>(top0 + H * (0.4f - 0.008f * lp));
      cal_trace_points[j] = static_cast<int16_t>(std::clamp(y, top0, H - 1));
      for (int c = 0; c < nc; c++) {
        float v = samples[static_cast<size_t>(i) * nc + c] * sy * ts.K / (A > 0.0f ? A : 1.0f);
        v = std::clamp(v, -ts.V, ts.V);
        y = static_cast<int>(top1 + h1 * (ts.C[c] - v));
        cal_trace_points[static_cast<size_t>(c + 1) * W + j] =
            static_cast<int16_t>(std::clamp(y, top1, H - 1));
      }
      if (j == 0) continue;
      draw_line(xs[j - 1], cal_trace_points[j - 1], xs[j], cal_trace_points[j], 15);
      for (int c = 0; c < nc; c++) {
        const int16_t *ys = cal_trace_points + static_cast<size_t>(c + 1) * W;
        draw_line(xs[j - 1], ys[j - 1], xs[j], ys[j], iq ? ((c & 1) == 0 ? 10 : 13) : 14);
      }
      if (killed()) return false;
    }
    char text[120];
    std::snprintf(text, sizeof text, "Scale x=%f  y=%f      S/N=%f dB      PRF %.1f Hz    ",
                  static_cast<double>(sx), static_cast<double>(sy), 10.0 * std::log10(snr),
                  ui.rx_ad_speed / static_cast<double>(pulse_period));
    screen_text(1, 7, text);
    return true;
  }

  // One cycle on the block that starts at byte `start` of timf1; false
  // when the kill flag stopped the drawing.
  bool cycle(int start) {
    statistics(start);
    int k = 0;
    float pmax = 0.0f;
    for (int i = 0; i < block; i++)
      if (P[i] > pmax) {
        pmax = P[i];
        k = i;
      }
    yield_cpu();
    const float edge = 0.05f * pmax;
    // Four points in a row must fall below 5 % of the peak before an edge is found, so short dips
    // do not end the pulse. Peak 1000 with strong points 996 to 1004 gives fwd 1005, back 995 and
    // w = 6. In a block of zeros the edge is 0, the run spans nearly the whole block and the width
    // check below ends the cycle.
    auto any_from = [&](int i) {
      return P[i] >= edge || P[i + 1] >= edge || P[i + 2] >= edge || P[i + 3] >= edge;
    };
    int fwd = k, back = k;
    while (fwd < block - 3 && any_from(fwd)) fwd++;
    while (back >= 3 && any_from(back - 3)) back--;
    const int w = (fwd - back) / 2 + 1;
    // The loop below leaves some points at both ends unwritten, and they must not keep values of
    // the previous block.
    std::fill(S.begin(), S.end(), 0.0f);
    double run = 0.0;
    for (int i = 0; i <= w && i < block; i++) run += P[i];
    for (int i = w; i < block; i++) {
      if (i > w) run += P[i] - P[i - w - 1];
      S[i - w / 2] = static_cast<float>(run / w);
    }
    const float A = std::sqrt(pmax);
    // The reference follows a stronger peak at once but falls by at most half per block. After a
    // peak of 1.0, a block peaking at 0.3 is still judged against 0.5, so T is 0.0158. This keeps
    // noise between pulses from being taken for pulses straight away.
    if (pmax > R) R = pmax;
    const float T = R * 0.03164557f;
    R *= 0.5f;
    if (w >= block / 16) return true;
    // The first pulse; a block that began inside a pulse starts again
    // after it.
    int i = w;
    int first_start = 0, first_end = 0;
    // A pulse starts above T and ends below a twentieth of T, so ripple around one level does not
    // split it. If the first start is w itself, the block may have begun inside a pulse, and the
    // second try searches after its end.
    for (int tries = 0; tries < 2; tries++) {
      while (i < block - 3 * w && S[i] <= T) i++;
      first_start = i;
      while (i < block - w && S[i] >= 0.05f * T) i++;
      first_end = i;
      if (first_start != w) break;
    }
    const int first_peak = peak_index(P, first_start, first_end, 0);
    // The further pulses.
    pulse_period = 0.0f;
    intervals.clear();
    int previous = first_peak;
    while (i < block - w && static_cast<int>(intervals.size()) < fft1_size) {
      while (i < block - w && S[i] <= T) i++;
      const int s = i;
      while (i < block - w && S[i] >= 0.05f * T) i++;
      // A pulse still high at the end of the range is dropped, since its peak may lie beyond it.
      if (i >= block - w) break;
      const int peak = peak_index(P, s, i, i);
      // A peak too close to the last one is skipped and `previous` stays. With w = 5 and peaks at
      // 100, 110 and 600, the interval stored is 500.
      if (peak - previous < 4 * w) continue;
      intervals.push_back(static_cast<float>(peak - previous));
      previous = peak;
    }
    if (intervals.empty()) return true;
    const float period = pulse_period_from_intervals(intervals);
    if (period <= 0.0f) return true;
    pulse_period = period;
    return draw(first_peak, A, pulse_snr(P, S, w, block));
  }
};

}  // namespace

int pulse_level_block_frames(int64_t bytes, int bytes_per_frame) {
  if (bytes_per_frame <= 0) return 0;
  const int64_t frames = bytes / bytes_per_frame;
  // Takes the largest power of two strictly below the frame count: 5000 gives 4096, but 4096 gives
  // 2048. One frame or none gives 0.
  int64_t block = 1;
  while (block * 2 < frames) block *= 2;
  return frames > 1 ? static_cast<int>(block) : 0;
}

// Sorts the caller's vector. A single interval returns 0, because averaging starts at index n / 4
// + 1. The shortest values are passed over as possible false pulses, and a step of 1 / 0.7 or more
// ends the group. For 99, 100, 101, 102, 200 the group is 101 and 102, so a = 101.5.
float pulse_period_from_intervals(std::vector<float> &iv) {
  const int n = static_cast<int>(iv.size());
  if (n == 0) return 0.0f;
  std::sort(iv.begin(), iv.end());
  int k = n / 4 + 1;
  double sum = 0.0;
  int added = 0;
  while (k < n && iv[k] < iv[k - 1] / 0.7f) {
    sum += iv[k];
    added++;
    k++;
  }
  if (added == 0) return 0.0f;
  const double a = sum / added;
  double total = 0.0;
  int count = 0;
  // Intervals near two or three periods, where pulses were missed, count as two or three; other
  // values are ignored. The example gives 602 / 6 = 100.33.
  for (float v : iv) {
    if (v > 0.8 * a && v < 1.2 * a) {
      total += v;
      count += 1;
    } else if (v > 1.8 * a && v < 2.2 * a) {
      total += v;
      count += 2;
    } else if (v > 2.7 * a && v < 3.3 * a) {
      total += v;
      count += 3;
    }
  }
  return count > 0 ? static_cast<float>(total / count) : 0.0f;
}

int pulse_refusal(float period, float peak_level, int fft1_points) {
  // Written as a negation so that a NaN is refused as well.
  if (!(period > 0.0f)) return PULSES_NONE;
  // The pulse search covers N / 4 + T / 2 to 3 * N / 4 - T. At the limit T = N / 5 that still
  // leaves 0.35 N to 0.55 N.
  if (period > fft1_points / 5) return PULSES_TOO_FAR_APART;
  if (peak_level > 0.9f) return PULSES_TOO_STRONG;
  return PULSES_SUIT;
}

void pulse_level_thread() {
  level_check lc;
  const int64_t second = int64_t{ui.rx_ad_speed} * bytes_per_fragment;
  // At most one second of input, and three input blocks less than the ring, so the writer has room
  // while a cycle reads.
  const int64_t bytes = std::min<int64_t>(second, int64_t{timf1_bytes} - 3 * int64_t{timf1_blockbytes});
  if (!(bytes >= second * 0.25 || fft1_size > 32767) || timf1 == nullptr || bytes_per_fragment <= 0) {
    omberr(1241);
    thread_leave(SELF);
    return;
  }
  lc.block = pulse_level_block_frames(bytes, bytes_per_fragment);
  lc.cycle_bytes = lc.block * bytes_per_fragment;
  lc.words32 = words32_input();
  lc.fs = lc.words32 ? 2146435072.0f : 32752.0f;
  lc.channels = std::min(channels_of_mode(ui.rx_input_mode), bytes_per_fragment / (lc.words32 ? 4 : 2));
  lc.P.assign(static_cast<size_t>(lc.block), 0.0f);
  lc.S.assign(static_cast<size_t>(lc.block), 0.0f);
  lc.samples.assign(static_cast<size_t>(lc.block) * lc.channels, 0.0f);
  cal_scale.x = 1.0f;
  cal_scale.y = 1.0f;
  pulse_period = 0.0f;
  lc.screen_setup();
  auto available = [] { return (timf1_write_pos - timf1_read_pos + timf1_bytes) & timf1_mask; };
  while (!killed()) {
    const uint8_t rq = thread_request[SELF];
    if (rq == THRQ_PAUSE) {
      if (!pause_passing_input(SELF, lc.cycle_bytes)) break;
      lc.screen_setup();
      continue;
    }
    if (rq != THRQ_RUN) break;
    while (available() < lc.cycle_bytes && thread_request[SELF] == THRQ_RUN && !killed())
      sem_wait(SEM_INPUT);
    if (thread_request[SELF] != THRQ_RUN || killed()) continue;
    // Takes the newest full block and skips older input, so slow drawing does not make the display
    // lag. The read position is set to the start first and moves past the block after the cycle.
    const int start = (timf1_write_pos - lc.cycle_bytes + timf1_bytes) & timf1_mask;
    timf1_read_pos = start;
    if (!lc.cycle(start)) break;
    timf1_read_pos = (timf1_read_pos + lc.cycle_bytes) & timf1_mask;
    refresh_screen();
  }
  thread_leave(SELF);
}

}  // namespace ombrix
