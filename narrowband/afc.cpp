// The automatic frequency control: the state machine that runs once per
// source transform for every selected channel, the acquisition's search
// over bins and drift hypotheses, the measurement of the signal around the
// track, the averaging length, the lock test, the line fit and the track it
// extends for the first mixer. Everything here runs in the narrowband
// thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "fft/fft.h"
#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Half the averaging length plus the number of fitted points, as set by set_afc_average. The
// acquisition also takes it, wrapped to the graph ring, as the first value of ag_newest.
int afc_start_threshold = 0;
int afc_delay = 0;
int afc_lock_bins = 0, afc_search_bins = 0, ag_fit_span = 1, afc_drift_centre = 0;
float afc_rate_step = 0.0f, afc_drift_step = 0.0f;
int afc_history_len = 1, ag_graph_width = 0;
// Once set_afc_average has accepted a length, afc_avgnum is odd, so the average has a middle
// transform. The value -1 makes the next call take the new length whatever the old one was.
int afc_avgnum = 0, afc_half_avg = 0;
float afc_avg_gain = 1.0f;
// When null, afc_measure falls back to equal weights of 1/n.
float *afc_avg_weights = nullptr;
std::atomic<int> afc_state[AFC_CHANNELS] = {};
float afc_stored_freq[AFC_CHANNELS] = {};
int afc_chan = 0;
float afc_signal = 0.0f, afc_noise = 0.0f, afc_fit_slope = 0.0f;
std::atomic<int> afc_locked{0};
std::atomic<int> afc_colour{14};
void (*afc_avg_label_hook)() = nullptr;

mem_plan_record memplan_afc[AFC_PLAN_ARRAYS + 1];
void *memblock_afc = nullptr;
float *afc_search_grid = nullptr, *afc_search_pol = nullptr, *afc_group_sums = nullptr;
float *ag_track_ring = nullptr, *ag_meas_ring = nullptr, *ag_snr_ring = nullptr,
      *ag_fit_ring = nullptr;
int16_t *ag_curve_rows = nullptr;
uint8_t *ag_row_colour = nullptr;
uint8_t *ag_bar_save[3] = {};
std::atomic<int> ag_drawn{0};
std::atomic<float> afc_newest_track{-1.0f};
int ag_fit_first = 0, ag_fit_end = 0;
std::atomic<int> ag_window_start{0};
int afc_track_copied = 0;

namespace {

// A channel goes from ACQUIRE to HOLD when no signal is found and to ACQUIRED when one is. The
// first fit then leads to TRACK, or in ag.mode 2 to REFIT, which repeats the fit for each
// transform. RESET marks a channel run at a fixed frequency in ag.mode 0 and leads back to ACQUIRE
// when the mode changes.
constexpr int STATE_ACQUIRE = 0, STATE_HOLD = 1, STATE_ACQUIRED = 2, STATE_REFIT = 3,
              STATE_TRACK = 4, STATE_IDLE = 5, STATE_RESET = 1000;
constexpr int COLOUR_SEARCH = 14, COLOUR_ACQUIRED = 10, COLOUR_TRACK = 9;

int src_mask() { return afc_src_mask; }
int wrap(int t) { return t & afc_src_mask; }
int64_t ring_base(int c) { return static_cast<int64_t>(c) * afc_src_count; }

// The channel's rings at transform t.
float &T(int t) { return afc_track[ring_base(afc_chan) + wrap(t)]; }
float &meas(int t) { return afc_meas_freq[ring_base(afc_chan) + wrap(t)]; }
float &sig(int t) { return afc_sig_ring[ring_base(afc_chan) + wrap(t)]; }
float &noise(int t) { return afc_noise_ring[ring_base(afc_chan) + wrap(t)]; }
float &fit(int t) { return afc_fit_freq[ring_base(afc_chan) + wrap(t)]; }
// The averaging length that the values at t were measured with, or -1 when they are not measured.
// A changed length therefore makes afc_fit_drift measure the point again.
int16_t &avg(int t) { return afc_avg_ring[ring_base(afc_chan) + wrap(t)]; }

float clamp_freq(float f) { return std::clamp(f, afc_freq_low, afc_freq_high); }

int graph_mask() { return ag_ring_size > 0 ? ag_ring_size - 1 : 0; }
bool graph_rings() { return ag_ring_size > 0 && ag_fit_ring != nullptr; }
// The graph point of source transform t, newest being the AFC's newest.
int graph_point(int newest, int t) {
  // The distance back from the newest is taken modulo the source ring, so it holds across the
  // wrap: with newest 2 and t 62 in a ring of 64 it is 4, which gives the point ag_newest - 4.
  return (ag_newest - ((newest - t) & src_mask())) & graph_mask();
}

bool two_channels() { return point_floats == 4; }
// False with two channels and pg_live.adapt at 0; the acquisition then has to estimate the
// polarisation before it can search with it.
bool fixed_polarisation() { return !two_channels() || pg_live.adapt != 0; }

int source_valid() {
  return second_fft_on() ? fft2_valid_transforms.load() : fft1_valid_transforms.load();
}

// The narrowband thread's view of the source ring: the transform it
// processes now.
int newest_now() { return afc_read_index(); }

// The end is exclusive and compared after wrapping, so a span of exactly one whole ring would mark
// nothing.
void mark_unmeasured(int from, int to) {
  for (int t = from; wrap(t) != wrap(to); t++) {
    avg(t) = -1;
    sig(t) = -1.0f;
  }
}

// ---------------------------------------------------------------- acquisition

// One drift hypothesis row d of the search over W cells from bin s0: the
// summed power along the hypothesis from each cell. A cell whose track
// leaves the transform at any of the F transforms gets no sum (-1).
struct search_span {
  // s0 is the bin of column 0, W the columns, F the transforms summed, D the drift rows and Dc the
  // row with no drift. Peaks are looked for between the columns lo and hi.
  int s0 = 0, W = 0, half = 0, lo = 0, hi = 0, F = 0, D = 0, Dc = 0;
};

// The record is {P1, P2, cross re, cross im}. Fully correlated channels, where the squared cross
// term equals P1 * P2, give the whole sum P1 + P2. With P1 = P2 = 1 and no correlation the result
// is 2 - 2/2 = 1, so uncorrelated noise counts for less.
float combined_power(const float *r) {
  const float p = r[0] + r[1];
  if (!(p > 0.0f)) return 0.0f;
  return p + 2.0f * (r[2] * r[2] + r[3] * r[3] - r[0] * r[1]) / p;
}

// Sums the power for every start bin and drift rate. Transforms are taken backwards in time, so a
// row above Dc, whose bins rise with k, stands for a falling frequency; afc_acquire turns the sign
// when it computes the drift.
void search_pass(const search_span &sp, int newest, bool fixed) {
  const int N = afc_src_size;
  float *G = afc_search_grid;
  const int64_t cells = static_cast<int64_t>(sp.D) * sp.W;
  std::fill_n(G, cells, 0.0f);
  if (!fixed) std::fill_n(afc_search_pol, 4 * cells, 0.0f);
  for (int d = 0; d < sp.D; d++) {
    // The track of cell i starts at bin s0 + i and moves by the hypothesis'
    // rate; it stays inside the transform when both of its ends do.
    const int first_off = 0;
    // The same expression as the base of the last transform in the loop below. Truncation keeps
    // the order of values, so the offsets between lie within these two ends. With s0 100, two rows
    // above Dc, F 11 and a step of 0.25 the offset is 5.
    const int last_off = static_cast<int>(
        std::trunc(sp.s0 + (d - sp.Dc) * (sp.F - 1) * afc_rate_step)) - sp.s0;
    for (int i = 0; i < sp.W; i++) {
      const int a = sp.s0 + i + std::min(first_off, last_off);
      const int b = sp.s0 + i + std::max(first_off, last_off);
      if (a < 0 || b >= N) G[static_cast<int64_t>(d) * sp.W + i] = -1.0f;
    }
    for (int k = 0; k < sp.F; k++) {
      const int t = newest - 1 - k;
      const int base = static_cast<int>(std::trunc(sp.s0 + (d - sp.Dc) * k * afc_rate_step));
      float *row = G + static_cast<int64_t>(d) * sp.W;
      float *prow = fixed ? nullptr : afc_search_pol + 4 * static_cast<int64_t>(d) * sp.W;
      for (int i = 0; i < sp.W; i++) {
        // The -1 marks must survive the summing, because the later steps tell cells without a sum
        // by their sign.
        if (row[i] < 0.0f) continue;
        const int bin = base + i;
        if (bin < 0 || bin >= N) continue;
        if (fixed) {
          row[i] += afc_bin_power(t, bin);
        } else {
          // The records are summed over the transforms before they are combined: the correlation
          // between the channels shows in the summed cross terms and is lost once each transform
          // is reduced to a power.
          float rec[4];
          afc_bin_record(t, bin, rec);
          for (int q = 0; q < 4; q++) prow[4 * i + q] += rec[q];
        }
      }
    }
  }
  if (!fixed) {
    for (int64_t j = 0; j < cells; j++)
      if (G[j] >= 0.0f) G[j] = combined_power(afc_search_pol + 4 * j);
  }
}

float &cell(const search_span &sp, int d, int i) {
  return afc_search_grid[static_cast<int64_t>(d) * sp.W + i];
}

// The largest cell of rows 0..D-1 over columns [from, to) clipped to the
// row; value -1 when none.
float grid_peak(const search_span &sp, int from, int to, int &pd, int &pi) {
  // With no cell above -1 in the range, pd and pi keep the caller's values. Of equal cells the
  // first one found wins.
  from = std::max(from, 0);
  to = std::min(to, sp.W);
  float best = -1.0f;
  for (int d = 0; d < sp.D; d++)
    for (int i = from; i < to; i++)
      if (cell(sp, d, i) > best) {
        best = cell(sp, d, i);
        pd = d;
        pi = i;
      }
  return best;
}

// The shape weight of a peak: the spread of its excess over the noise
// across the g columns on each side.
float shape_weight(const search_span &sp, int d, int i, int g) {
  // The mean distance from the peak, weighted by the excess over the noise, as a fraction of g. A
  // single spike gives 0; a flat excess with g = 4 gives (0 + 1 + 2 + 3) / (4 * 4) = 0.375. Pairs
  // with a cell lacking a sum, or below the noise, count as zero.
  double num = 0.0, den = 0.0;
  for (int k = 0; k < g; k++) {
    const int up = i + k, down = i - k;
    if (up >= sp.W || down < 0) break;
    float a = cell(sp, d, up) + cell(sp, d, down) - 2.0f * afc_noise;
    if (cell(sp, d, up) < 0.0f || cell(sp, d, down) < 0.0f || a < 0.0f) a = 0.0f;
    num += k * a;
    den += a;
  }
  return den > 0.0 ? static_cast<float>(num / (g * den)) : 0.0f;
}

// The second-candidate check and the noise estimate from the grid.
void second_candidate(const search_span &sp, int lo2, int hi2, int &pd, int &pi) {
  // Compares the strongest peak with the strongest group of columns elsewhere, summed over all
  // drift rows. Such a sum favours a signal spread over columns and rows, which a single cell
  // would underrate. When the row is too narrow for this, afc_noise stays at -1 and afc_acquire
  // falls back to row_noise.
  const int fb = afc_filter_bins;
  const int g = fb / 2;
  if (!(g > 1) || 6 * fb > sp.W) return;
  float *B = afc_group_sums;
  int groups = 0;
  for (int j = 0; (j + 1) * g < sp.W; j++) {
    double s = 0.0;
    for (int d = 0; d < sp.D; d++)
      for (int i = j * g; i < (j + 1) * g; i++) s += std::max(cell(sp, d, i), 0.0f);
    B[j] = static_cast<float>(s);
    groups = j + 1;
  }
  float m = -1.0f;
  for (int j = 1; j <= sp.W / g - 2 && j < groups; j++)
    if (m < 0.0f || B[j] < m) m = B[j];
  if (m < 0.0f) m = 0.0f;
  float V = -1.0f;
  int j2 = 0;
  auto scan = [&](int from, int to) {
    for (int j = std::max(from, 0); j < std::min(to, groups); j++)
      if (B[j] > V) {
        V = B[j];
        j2 = j;
      }
  };
  // The two scans leave out the groups around the main peak, about one filter width on each side,
  // so that its own skirts are not taken as the second candidate.
  scan(lo2 / g, (pi - fb) / g);
  scan((pi + fb) / g, hi2 / g);
  // The quietest group serves as the first guess of the noise. The floor of 2 percent of the
  // strongest group keeps the guess above zero when a group is empty.
  m = std::max(m, 0.02f * V);
  // A group sum covers g columns in D rows, so this is the level of one cell.
  const float level = m / (g * sp.D);
  int d2 = pd, i2 = pi;
  const float V2 = grid_peak(sp, j2 * g - fb, j2 * g + fb, d2, i2);
  // The noise from the cells away from both peaks.
  double low_sum = 0.0, mid_sum = 0.0;
  int low_n = 0, mid_n = 0;
  for (int d = 0; d < sp.D; d++)
    for (int i = 0; i < sp.W; i++) {
      if (std::abs(i - pi) <= fb) continue;
      if (i >= j2 * g - fb && i <= j2 * g + fb) continue;
      const float v = cell(sp, d, i);
      // Cells from 25 times the level up are dropped as signals. Those between 5 and 25 times are
      // kept apart and join the average only when they are more than a third of the cells, which
      // means that the level was set too low.
      if (v < 0.0f || !(v < 25.0f * level)) continue;
      if (v >= 5.0f * level) {
        mid_sum += v;
        mid_n++;
      } else {
        low_sum += v;
        low_n++;
      }
    }
  // Too few cells give no estimate: with W 200 and D 5 at least (10 + 3) * 5 / 2 + 12 = 44 are
  // needed.
  if (low_n + mid_n >= ((sp.W / 20 + 3) * sp.D) / 2 + 12) {
    if (mid_n > (low_n + mid_n) / 3.0)
      afc_noise = static_cast<float>((low_sum + mid_sum) / (low_n + mid_n));
    else if (low_n > 0)
      afc_noise = static_cast<float>(low_sum / low_n);
  }
  if (!(afc_noise >= 0.0f) || !(ag.min_sn * afc_noise <= V2)) return;
  const float wA = shape_weight(sp, pd, pi, g), wB = shape_weight(sp, d2, i2, g);
  bool second;
  // A shape weight near 0.2 is preferred and one near 0 means a bare spike. With wA 0.02 and wB
  // 0.15 the second candidate wins at once. With 0.5 against 0.25 the distances from 0.2 are 0.3
  // and 0.05, a ratio of 6, so it also wins, unless its peak is below a quarter of the main one.
  if (wB > 0.1f && wA < 0.05f) second = true;
  else if (wA > 0.1f && wB < 0.1f) second = false;
  else if (wA < 0.05f && wB < 0.05f) second = false;
  else if (wA > 0.1f && wB > 0.1f && V2 / afc_signal < 0.25f) second = false;
  else if (wA > 0.1f && wB > 0.1f &&
           std::fabs(wA - 0.2f) / (std::fabs(wB - 0.2f) + 1e-6f) > 2.0f) second = true;
  else second = wA > 0.0f ? wB / wA > 2.0f : wB > 0.0f;
  if (second) {
    pd = d2;
    pi = i2;
    // The signal must follow the choice, since afc_acquire tests it against the noise next.
    afc_signal = V2;
  }
}

// The noise from the main peak's row when the grid gave none: false when
// either set of cells is empty.
bool row_noise(const search_span &sp, int pd) {
  // Works in two passes: the mean of the cells below a threshold, then the mean of those below 5
  // times that mean. With a smallest cell of 1 and a signal of 40 the first limit is max(5, 4) =
  // 5; if those cells average 1.5, the second limit is 7.5.
  float smallest = -1.0f;
  for (int i = 0; i < sp.W; i++) {
    const float v = cell(sp, pd, i);
    if (v >= 0.0f && (smallest < 0.0f || v < smallest)) smallest = v;
  }
  if (smallest < 0.0f) return false;
  const float th = std::max(5.0f * smallest, 0.1f * afc_signal);
  auto mean_below = [&](float limit, float &out) {
    double s = 0.0;
    int n = 0;
    for (int i = 0; i < sp.W; i++) {
      const float v = cell(sp, pd, i);
      if (v >= 0.0f && v < limit) {
        s += v;
        n++;
      }
    }
    if (n == 0) return false;
    out = static_cast<float>(s / n);
    return true;
  };
  float first = 0.0f;
  if (!mean_below(th, first)) return false;
  return mean_below(5.0f * first, afc_noise);
}

// The peak refined between the hypotheses around it: drift index and
// position in cells.
void refine_peak(const search_span &sp, int pd, int pi, float &drift, float &pos) {
  drift = static_cast<float>(pd);
  pos = static_cast<float>(pi);
  // The outermost drift rows have a neighbour on one side only, so the peak is returned unrefined.
  if (pd == 0 || pd == sp.D - 1) return;
  float peak[3], at[3];
  for (int r = 0; r < 3; r++) {
    const int d = pd - 1 + r;
    // Kept one column inside the row, because the parabola reads the cells on both sides.
    int best = std::clamp(pi, 1, sp.W - 2);
    for (int i = std::max(pi - 2, 1); i <= std::min(pi + 2, sp.W - 2); i++)
      if (cell(sp, d, i) > cell(sp, d, best)) best = i;
    float v, off;
    parabolic_peak(v, off, std::max(cell(sp, d, best - 1), 0.0f), std::max(cell(sp, d, best), 0.0f),
                   std::max(cell(sp, d, best + 1), 0.0f));
    peak[r] = v;
    at[r] = best + off;
  }
  float v, delta;
  parabolic_peak(v, delta, peak[0], peak[1], peak[2]);
  drift = pd + delta;
  // The position moves towards the neighbouring row by the same fraction as the drift: delta 0.25
  // takes three quarters of the middle row's position and one quarter of the next one's.
  pos = delta >= 0.0f ? at[1] * (1.0f - delta) + at[2] * delta
                      : at[1] * (1.0f + delta) + at[0] * (-delta);
}

// The polarisation of the signal from the record grid around the peak.
void estimate_polarisation(const search_span &sp, int pd, int pi) {
  const int g = std::max(afc_filter_bins / 2, 1);
  double a1 = 0, a2 = 0, cr = 0, ci = 0;
  for (int i = std::max(pi - g, 0); i <= std::min(pi + g, sp.W - 1); i++) {
    const float *r = afc_search_pol + 4 * (static_cast<int64_t>(pd) * sp.W + i);
    // Cells are weighted by their excess over the noise, so the noise around the peak has little
    // influence on the result.
    const double w = r[0] + r[1] - afc_noise;
    if (!(w > 0.0)) continue;
    a1 += r[0] * w;
    a2 += r[1] * w;
    cr += r[2] * w;
    ci += r[3] * w;
  }
  const double s0 = a1 + a2;
  float c1 = 1.0f, c2 = 0.0f, c3 = 0.0f;
  if (s0 > 0.0) {
    a1 /= s0, a2 /= s0, cr /= s0, ci /= s0;
    const double q = a1 * a2 - (cr * cr + ci * ci);
    const double cc = cr * cr + ci * ci;
    if (a1 - q <= 0.0) {
      c1 = 1.0f, c2 = 0.0f, c3 = 0.0f;
    } else if (a2 - q <= 0.0 || cc <= 0.0) {
      c1 = 0.0f, c2 = 1.0f, c3 = 0.0f;
    } else {
      // With a1 = a2 = 0.5, a cross term of 0.5 and no imaginary part, q is 0, s and u are 0.707,
      // and the result is c1 = c2 = 0.707.
      const double s = std::sqrt(a1 - q), u = std::sqrt(a2 - q);
      const double x2 = u * cr / std::sqrt(cc), x3 = -u * ci / std::sqrt(cc);
      double norm = std::sqrt(s * s + x2 * x2 + x3 * x3) + 1e-6;
      // Turning all three signs leaves the power unchanged and keeps c2 from being negative, so
      // one polarisation has one description.
      if (x2 < 0.0) norm = -norm;
      c1 = static_cast<float>(s / norm);
      c2 = static_cast<float>(x2 / norm);
      c3 = static_cast<float>(x3 / norm);
    }
  }
  // afc_bin_power reads these coefficients, so they must be stored before the acquisition repeats
  // its search.
  pg_live.c1 = c1;
  pg_live.c2 = c2;
  pg_live.c3 = c3;
  request_screen_job(JOB_POL_ELLIPSE);
}

// The whole track of the channel: a straight line through the position
// found, every value within the allowed range.
void fill_track(int newest, float f, float drift) {
  // Runs backwards from the newest transform. The mixer's frequency lies half a drift before each
  // track value: with f 1000 and drift 2 the track reads 1000, 998, 996 and the mixer 999, 997,
  // 995. At a limit of the range the line stays there.
  const int64_t base = ring_base(afc_chan);
  for (int n = 0; n < afc_src_count; n++) {
    const int t = wrap(newest - n);
    const float v = clamp_freq(f);
    afc_track[base + t] = v;
    afc_accel[base + t] = 0.0f;
    afc_slope[base + t] = drift / 2;
    mix1_out_freq[base + t] = clamp_freq(v - drift / 2);
    f = mix1_out_freq[base + t] - drift / 2;
  }
}

}  // namespace

bool afc_runs() {
  return afc_on() && (run_mode <= 2 || run_mode == 5) && afc_track != nullptr &&
         afc_search_grid != nullptr;
}

int afc_read_index() { return second_fft_on() ? afc_read_fft2.load() : afc_read_fft1.load(); }

int afc_lead() {
  const int mixer = second_fft_on() ? mix1_read_fft2.load() : mix1_read_fft1.load();
  return (afc_read_index() - mixer) & afc_src_mask;
}

void afc_restart_channels() {
  for (auto &s : afc_state) s = STATE_ACQUIRE;
}

float afc_bin_power(int t, int b) {
  // Bins outside the transform count as zero, so the windows of afc_measure may overlap its ends.
  if (b < 0 || b >= afc_src_size) return 0.0f;
  const int64_t row = static_cast<int64_t>(wrap(t)) * afc_src_size;
  if (!two_channels()) return afc_src_power[row + b];
  const float *x = afc_src_transforms + (row + b) * 4;
  const float c1 = pg_live.c1, c2 = pg_live.c2, c3 = pg_live.c3;
  // c1 x + (c2 - i c3) y
  const float re = c1 * x[0] + c2 * x[2] + c3 * x[3];
  const float im = c1 * x[1] + c2 * x[3] - c3 * x[2];
  return re * re + im * im;
}

void afc_bin_record(int t, int b, float rec[4]) {
  if (b < 0 || b >= afc_src_size || afc_src_power2 == nullptr) {
    rec[0] = rec[1] = rec[2] = rec[3] = 0.0f;
    return;
  }
  // The power ring holds {P1, P2, cross im, cross re}.
  const float *r = afc_src_power2 + (static_cast<int64_t>(wrap(t)) * afc_src_size + b) * 4;
  rec[0] = r[0];
  rec[1] = r[1];
  // The cross terms change places here, real part first, the order in which estimate_polarisation
  // reads them.
  rec[2] = r[3];
  rec[3] = r[2];
}

// Searches around the selected frequency and fills the channel's whole track. Without a fixed
// polarisation it runs twice: the first pass finds the signal from the summed records and
// estimates its polarisation, the second searches again with the coefficients applied.
void afc_acquire() {
  const int c = afc_chan;
  const int newest = newest_now();
  bool fixed = fixed_polarisation();
  search_span sp;
  sp.F = std::max(ag.fit_points, 1);
  sp.D = std::max(ag_fit_span, 1);
  sp.Dc = afc_drift_centre;
  float half = genparm[AFC_LOCK_RANGE] * afc_bins_per_hz * ag.search_range;
  // Written as a negated comparison so that a NaN also ends up at 12.
  if (!(half >= 12.0f)) half = 12.0f;
  // At least 20 columns are added for the margins: a range of 12 gives W 32, while a range of 400
  // gives 440. The grid is afc_search_bins columns wide at most, in which case the range shrinks
  // instead.
  int W = static_cast<int>(1.1f * half);
  if (W < half + 20) W = static_cast<int>(half + 20);
  if (W > afc_search_bins) {
    W = afc_search_bins;
    half = static_cast<float>(W - 20);
  }
  afc_lock_bins = static_cast<int>(half);
  sp.W = W;
  // Centres the range in the row: with W 32 and a range of 12, peaks are accepted in columns 10 to
  // 21.
  sp.lo = static_cast<int>((W - half) * 0.5f);
  sp.hi = W - sp.lo;
  for (;;) {
    // Reset for each pass, since a negative value is what sends the search on to row_noise.
    afc_noise = -1.0f;
    sp.s0 = static_cast<int>(std::trunc(sel_freq[c] * afc_bins_per_hz - W / 2));
    search_pass(sp, newest, fixed);
    if (kill_all_flag) return;
    // Peaks are also kept 5 bins inside the allowed frequency range.
    const int lo2 = std::max(sp.lo, static_cast<int>(std::trunc(afc_freq_low * afc_bins_per_hz - sp.s0 + 5)));
    const int hi2 = std::min(sp.hi, static_cast<int>(std::trunc(afc_freq_high * afc_bins_per_hz - sp.s0 - 5)));
    int pd = sp.Dc, pi = W / 2;
    afc_signal = grid_peak(sp, lo2, hi2, pd, pi);
    bool found = afc_signal > 0.0f;
    if (found) second_candidate(sp, lo2, hi2, pd, pi);
    if (found && afc_noise < 0.0f) found = row_noise(sp, pd);
    if (!found || afc_signal < ag.min_sn * afc_noise) {
      // Held at the selected frequency with no drift.
      afc_state[c] = STATE_HOLD;
      fill_track(newest, (sp.s0 + W / 2) / afc_bins_per_hz, 0.0f);
      return;
    }
    if (!fixed) {
      estimate_polarisation(sp, pd, pi);
      fixed = true;
      continue;
    }
    afc_state[c] = STATE_ACQUIRED;
    float drift_index, position;
    refine_peak(sp, pd, pi, drift_index, position);
    // In Hz per transform, positive for a rising frequency: one row below Dc with a step of 0.5
    // bin and 10 bins per Hz gives 0.05.
    const float drift = (sp.Dc - drift_index) * afc_rate_step / afc_bins_per_hz;
    // The search starts at the transform before the newest, so one drift is added to bring the
    // position up to the newest.
    fill_track(newest, (sp.s0 + position) / afc_bins_per_hz + drift, drift);
    return;
  }
}

// Averages the power in a window around the track and in one on each side, takes the signal and
// its frequency from the first and the noise from the others. The track at t must already be set.
void afc_measure(int t, int width) {
  if (T(t) < 0.0f) {
    omberr(889955);
    return;
  }
  const int n = std::max(afc_avgnum, 1);
  const int start = t - n / 2;
  // The average is centred on t, so it reaches n / 2 transforms further back. If the ring does not
  // yet hold these, t keeps its old values.
  if (((newest_now() - start) & src_mask()) > source_valid()) return;
  // The width is made odd, so that the window has a middle bin, and limited to the 61 places of
  // the arrays: 20 becomes 21 and 70 becomes 61.
  int w = ag.mode == 1 ? width : static_cast<int>(ag.lock_range * afc_bins_per_hz);
  w |= 1;
  w = std::clamp(w, 9, 61);
  const int N = afc_src_size;
  const int b = static_cast<int>(std::trunc(T(t) * afc_bins_per_hz - w / 2));
  const int o = w + static_cast<int>(2.5f * std::min(afc_filter_bins.load(), afc_lock_bins));
  int lower = b - o, upper = b + o;
  // A side window that would leave the transform moves to the other side, twice as far out, so it
  // does not coincide with the one already there. With b 10 and o 40 the lower one goes from -30
  // to 90, while the upper stays at 50.
  if (lower < 0) lower = b + 2 * o;
  if (upper + w > N) upper = b - 2 * o;
  float centre[61] = {}, low[61] = {}, high[61] = {};
  for (int j = 0; j < n; j++) {
    const float weight = afc_avg_weights != nullptr ? afc_avg_weights[j] : 1.0f / n;
    const int tt = start + j;
    for (int i = 0; i < w; i++) {
      centre[i] += weight * afc_bin_power(tt, b + i);
      low[i] += weight * afc_bin_power(tt, lower + i);
      high[i] += weight * afc_bin_power(tt, upper + i);
    }
  }
  int peak = -1;
  float best = 0.0f;
  for (int i = 0; i < w; i++)
    if (centre[i] > best) {
      best = centre[i];
      peak = i;
    }
  // A maximum at the edge may be the flank of something outside the window, and the parabola would
  // lack a neighbour. The frequency ring is left as it was, so it must not be read without
  // checking the signal.
  if (peak <= 0 || peak >= w - 1) {
    sig(t) = -1.0f;
  } else {
    float amplitude, offset;
    // The interpolation is done on amplitudes; the result is squared to give a power again.
    parabolic_peak(amplitude, offset, std::sqrt(centre[peak - 1]), std::sqrt(centre[peak]),
                   std::sqrt(centre[peak + 1]));
    sig(t) = amplitude * amplitude;
    meas(t) = (b + peak + offset) / afc_bins_per_hz;
  }
  double lsum = 0.0, hsum = 0.0;
  for (int i = 0; i < w; i++) {
    lsum += low[i];
    hsum += high[i];
  }
  // Eight times the mean bin of the quieter side. Bins above it on either side are left out as
  // signals. If too few remain, the noise is that plain mean, L8 / 8.
  const float L8 = static_cast<float>(8.0 * std::min(lsum, hsum) / w);
  double s = 0.0;
  int m = 0;
  for (int i = 0; i < w; i++) {
    if (low[i] < L8) s += low[i], m++;
    if (high[i] < L8) s += high[i], m++;
  }
  noise(t) = m > w / 4 ? static_cast<float>(s / m) : L8 / 8.0f;
  // A peak at the window's edge stays "not measured" (-1).
  if (sig(t) >= 0.0f) {
    sig(t) -= noise(t) * afc_avg_gain;
    if (!(sig(t) > 0.0f)) {
      sig(t) = 0.0f;
      // A tiny noise instead of zero keeps the later divisions by it finite.
      noise(t) = 1e-12f;
    }
    noise(t) += 1e-6f * sig(t);
  }
  avg(t) = static_cast<int16_t>(n);
}

// The length is limited by the graph's width and by the history, then made odd: with a history of
// 64 a request for 64 becomes 65 and then 63.
void set_afc_average(int n) {
  n = std::max(n, 1);
  n = std::min(n, static_cast<int>(0.75f * ag_graph_width));
  n = std::min(n, afc_history_len);
  if (n < 1) {
    omberr(72591);
    return;
  }
  n |= 1;
  if (n > afc_history_len && n > 1) n -= 2;  // odd, and still within the weights
  // Small changes are ignored, since every new length forces all the points of the fit to be
  // measured again. From 21, a request for 27 gives 6 / 48 = 0.125 and is dropped; 31 gives 10 /
  // 52 = 0.19 and is taken.
  if (afc_avgnum > 0 &&
      std::abs(n - afc_avgnum) / static_cast<float>(n + afc_avgnum) < 0.15f)
    return;
  afc_half_avg = n / 2;
  afc_start_threshold = n / 2 + std::max(ag.fit_points, 1);
  afc_avg_gain = 1.0f / std::sqrt(static_cast<float>(n));
  afc_avgnum = n;
  if (afc_avg_weights == nullptr) return;
  if (ag.window == 1) {
    afc_avg_gain *= 1.414f;
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
      // Half a sine whose zeros fall just outside the window, so every transform counts. For n = 3
      // the values 0.707, 1, 0.707 are scaled to 0.293, 0.414, 0.293, which sum to one.
      afc_avg_weights[i] = static_cast<float>(std::sin((i + 1) * std::numbers::pi / (n + 1)));
      sum += afc_avg_weights[i];
    }
    for (int i = 0; i < n; i++) afc_avg_weights[i] = static_cast<float>(afc_avg_weights[i] / sum);
  } else {
    for (int i = 0; i < n; i++) afc_avg_weights[i] = 1.0f / n;
  }
  // Must follow the assignment of afc_avgnum, which it reads.
  afc_keep_source_rows();
  if (afc_avg_label_hook != nullptr) afc_avg_label_hook();
}

void afc_keep_source_rows() {
  if (second_fft_on() || !afc_on()) {
    fft1_kept_behind = 0;
    return;
  }
  // The fit and the average read back this many transforms from the AFC's
  // newest; the first mixer follows afc_delay transforms behind it. The
  // rest of the ring must stay free for the mixer's lead and the writer.
  const int reach = std::max(ag.fit_points, 1) + std::max(afc_avgnum, 1) + 2;
  // With 20 fit points, an average of 31 and a delay of 15 the reach is 53 and 38 rows are kept,
  // if the ring has room. The lower limit of 0 keeps the bounds of the clamp in order on a small
  // ring.
  const int most = std::max(fft1_ring_transforms - afc_delay - 4, 0);
  fft1_kept_behind = std::clamp(reach - afc_delay, 0, most);
}

// The weaker the signal, the longer the average. With S 3, N 1 and no window d is 10 / 2 = 5 and n
// is 26; with a delay of 20 that is below 40, so it is doubled to 51. The cap is applied before
// the conversion to int, which could otherwise overflow.
void afc_adapt_average() {
  const float S = afc_signal, N = afc_noise;
  const float diff = std::max(S - N, 0.01f * S);
  if (!(diff > 0.0f)) return;
  const float d = N * (ag.window != 0 ? 15.0f : 10.0f) / diff;
  int n = static_cast<int>(std::min(d * d + 1.0f, 1.0e6f));
  if (n < 2 * afc_delay) n = static_cast<int>(std::min(2.0f * d * d + 1.0f, 1.0e6f));
  set_afc_average(n);
}

// Narrows the set of measured points step by step: a rough noise, the noise without outliers, a
// rough signal, then the signal of the clear points. An empty set at any step means no lock.
// afc_noise may already be replaced by then.
int afc_lock_test() {
  const int newest = newest_now();
  const int n = std::max(afc_avgnum, 1);
  const int first = newest - std::max(ag.fit_points, 1) - n;
  auto mean = [&](auto take, auto value) {
    double s = 0.0;
    int m = 0;
    for (int t = first; wrap(t) != wrap(newest); t++)
      if (take(t)) {
        s += value(t);
        m++;
      }
    return m > 0 ? static_cast<float>(s / m) : -1.0f;
  };
  auto noise_of = [](int t) { return noise(t); };
  auto sig_of = [](int t) { return sig(t); };
  const float A = mean([](int t) { return sig(t) > 0.0f; }, noise_of);
  if (A < 0.0f) return 0;
  const float nz = mean([A](int t) { return avg(t) > 0 && noise(t) < 3.0f * A; }, noise_of);
  if (nz < 0.0f) return 0;
  afc_noise = nz;
  const float S1 = mean([](int t) { return avg(t) > 0 && sig(t) > 2.0f * afc_noise; }, sig_of);
  if (S1 < 0.0f) return 0;
  const float thr = std::min(10.0f * afc_noise, 0.25f * S1);
  const float s = mean(
      [thr](int t) {
        // The longer the average, the clearer a point must be: with 25 transforms the signal has
        // to exceed 12 times the noise.
        return avg(t) > 0 && sig(t) > thr &&
               (std::sqrt(static_cast<float>(avg(t))) + 1.0f) * noise(t) < 0.5f * sig(t);
      },
      sig_of);
  if (s < 0.0f) return 0;
  afc_signal = s;
  return 1;
}

// Fits a line to the measured frequencies, weighted by signal to noise, and leaves it in the fit
// ring and its slope in afc_fit_slope. Returns 0 when the signal is too weak.
int afc_snr_fit() {
  const int newest = newest_now();
  const int F = std::max(ag.fit_points, 1);
  // The first transform whose centred average would need data newer than the newest. An afc_avgnum
  // of -1 divides to 0, which agrees with the caller's n of 1.
  const int E = newest - afc_avgnum / 2;
  const int S = E - F;
  float *x = afc_search_grid;  // F values, then the fit's matrix and right side
  double xs = 0.0, x2s = 0.0;
  int m = 0;
  for (int k = 0; k < F; k++) {
    const int t = S + k;
    // The excess over the noise in units of the noise: signal 8 and noise 2 give 3. Unmeasured
    // points get 0 and drop out.
    const float v = sig(t) > 0.0f && noise(t) > 0.0f ? (sig(t) - noise(t)) / noise(t) : 0.0f;
    x[k] = v > 0.0f ? v : 0.0f;
    if (x[k] > 0.0f) {
      xs += x[k];
      x2s += x[k] * x[k];
      m++;
    }
  }
  if (m == 0 || x2s / m < ag.min_sn) {
    afc_fit_slope = 0.0f;
    return 0;
  }
  const float a = static_cast<float>(0.1 * xs / m);
  double sw = 0.0, swf = 0.0;
  for (int k = 0; k < F; k++)
    if (x[k] > a) {
      sw += x[k];
      swf += x[k] * meas(S + k);
    }
  if (!(sw > 0.0)) return 0;
  const float fm = static_cast<float>(swf / sw);
  // The largest distance from the mean frequency that still counts. With F 20, a span of 9 and a
  // step of 0.1 it is 10 bins, or 1 Hz at 10 bins per Hz.
  const float g = F * (ag_fit_span + 1) * afc_rate_step * 0.5f / afc_bins_per_hz;
  int count = 0;
  for (int k = 0; k < F; k++)
    if (x[k] > a && std::fabs(fm - meas(S + k)) < g) count++;
  if (F > 3 && count > 1) {
    // Weighted least squares of f_k - fm = p0 + p1 k over the points that
    // count (about the mean frequency, for the precision of floats).
    float *matrix = x + F;
    // The matrix is stored by columns of count values, and the right side follows it. Together
    // with the F weights this takes up to 4 * F floats of the search grid, whose contents are
    // lost.
    float *rhs = matrix + 2 * count;
    int row = 0;
    for (int k = 0; k < F; k++)
      if (x[k] > a && std::fabs(fm - meas(S + k)) < g) {
        matrix[row] = x[k];
        matrix[count + row] = x[k] * k;
        rhs[row] = x[k] * (meas(S + k) - fm);
        row++;
      }
    lsq_rows = count;
    lsq_terms = 2;
    lsq_matrix = matrix;
    lsq_rhs = rhs;
    if (least_squares_fit() != 0) {
      omberr(32330);
      return 0;
    }
    const float p0 = lsq_solution[0] + fm, p1 = lsq_solution[1];
    afc_fit_slope = p1;
    double fit_err = 0.0, mean_err = 0.0;
    for (int k = 0; k < F; k++) {
      const float f = clamp_freq(p0 + p1 * k);
      fit(S + k) = f;
      if (x[k] > 0.0f) {
        fit_err += x[k] * (f - meas(S + k)) * (f - meas(S + k));
        mean_err += x[k] * (fm - meas(S + k)) * (fm - meas(S + k));
      }
    }
    // A slope is kept only if it lowers the weighted squared error to 70 percent or less of that
    // of a constant frequency; otherwise the line below is flat.
    if (!(mean_err > 0.0) || fit_err / mean_err <= 0.7) return 1;
  }
  afc_fit_slope = 0.0f;
  for (int k = 0; k < F; k++) fit(S + k) = clamp_freq(fm);
  return 1;
}

// Brings the measurements up to date, fits the line and extends it over the transforms that the
// first mixer has still to read. The graph rings are filled for channel 0 only.
void afc_fit_drift(float factor) {
  const int newest = newest_now();
  const int F = std::max(ag.fit_points, 1);
  const int gm = graph_mask();
  if (graph_rings())
    for (int p = ag_fit_first; p != ag_fit_end; p = (p + 1) & gm) ag_ring_store(ag_fit_ring, p, -1.0f);
  // Adds 5 bins to the filter's share as the root of the sum of squares, so the window never gets
  // narrower than that: 12 bins give 13.
  const float w = std::min(afc_filter_bins * factor, 0.5f * afc_lock_bins);
  const int width = static_cast<int>(std::sqrt(w * w + 25.0f));
  // Must come before n is read, as it may change the averaging length and with it E, S and the
  // points to measure again.
  if (ag.mode == 1) afc_adapt_average();
  const int n = std::max(afc_avgnum, 1);
  const int E = newest - n / 2;
  const int S = E - F;
  const int p = graph_point(newest, S);
  ag_fit_first = p;
  ag_window_start = p;
  ag_fit_end = (p + F) & gm;
  for (int t = S; wrap(t) != wrap(E); t++) {
    // Points already measured with the current length are reused, so in steady tracking little
    // more than the newest one is measured.
    if (avg(t) != n || sig(t) < 0.0f) afc_measure(t, width);
    if (kill_all_flag) return;
  }
  const int fitted = afc_snr_fit();
  if (kill_all_flag) return;
  const int c = afc_chan;
  const int r = second_fft_on() ? mix1_read_fft2.load() : mix1_read_fft1.load();
  if (graph_rings() && c == 0) {
    // The stretch that the mixer has passed is final and is copied to the graph; what lies ahead
    // is cleared, since the loop at the end computes it again.
    if (afc_track_copied != r) {
      for (int t = afc_track_copied; wrap(t) != wrap(r); t++)
        ag_ring_store(ag_track_ring, graph_point(newest, t), T(t));
      afc_track_copied = wrap(r);
      for (int t = r; wrap(t) != wrap(newest + 1); t++)
        ag_ring_store(ag_track_ring, graph_point(newest, t), -1.0f);
    }
    for (int k = 0; k < F; k++) {
      const int t = S + k, q = graph_point(newest, t);
      ag_ring_store(ag_meas_ring, q, meas(t));
      if (fitted != 0) {
        ag_ring_store(ag_fit_ring, q, fit(t));
        ag_ring_store(ag_snr_ring, q, sig(t) > 0.0f ? std::log10(sig(t) / noise(t)) : 0.0f);
      }
    }
    const int end = (ag_newest + 4) & gm;
    for (int q = graph_point(newest, E); q != end; q = (q + 1) & gm) {
      ag_ring_store(ag_meas_ring, q, -1.0f);
      ag_ring_store(ag_snr_ring, q, 0.0f);
    }
  }
  if (fitted == 0)
    for (int k = 0; k < F; k++) fit(S + k) = afc_stored_freq[c];
  int k = (r - E) & src_mask();
  // Distances beyond a quarter of the ring are taken as negative, for a mixer that is behind E. In
  // a ring of 64, r 10 and E 20 give 54, which becomes -10.
  if (k > afc_src_count / 4) k -= afc_src_count;
  // The loop adds one slope before it stores, so the track at r is k + 0.5 slopes from the last
  // fitted value.
  float f = fit(E - 1) + (k - 0.5f) * afc_fit_slope;
  for (int t = r; wrap(t) != wrap(newest + 1); t++) {
    f = clamp_freq(f + afc_fit_slope);
    T(t) = f;
  }
}

// Channels are handled in order, and one that runs a fit ends the loop for this transform. The
// read indexes move on at the end, so everything before sees the same newest transform.
void afc_update_channels() {
  const int newest = newest_now();
  const int r = second_fft_on() ? mix1_read_fft2.load() : mix1_read_fft1.load();
  const int channels = std::min(mix1_channel_count(), AFC_CHANNELS);
  for (int c = 0; c < channels; c++) {
    if (sel_freq[c] < 0.0f) continue;
    afc_chan = c;
    const int64_t base = ring_base(c);
    if (ag.mode == 0) {
      // The track was filled when the state was set, so nothing more is done until the mode
      // changes.
      if (afc_state[c] == STATE_RESET) break;
      if (afc_state[c] == STATE_ACQUIRE) afc_stored_freq[c] = sel_freq[c];
      const float v = clamp_freq(afc_stored_freq[c]);
      std::fill_n(afc_track + base, afc_src_count, v);
      afc_colour = COLOUR_SEARCH;
      afc_state[c] = STATE_RESET;
      break;
    }
    mark_unmeasured(afc_read_index(), newest + 1);
    const int state = afc_state[c];
    bool stop = false;
    switch (state) {
      case STATE_ACQUIRE: {
        if (c == 0) afc_locked = 0;
        afc_colour = COLOUR_SEARCH;
        afc_acquire();
        if (kill_all_flag) return;
        // The mixer's frequency at r lies midway between the track values on both sides of it.
        const float t0 = T(r - 1), t1 = T(r);
        mix1_out_freq[base + wrap(r)] = (t0 + t1) / 2;
        afc_stored_freq[c] = (t0 + t1) / 2;
        const selection sel = read_selection(c);
        move_selected_bin(c, sel.phase_generation, static_cast<int>(t0 * afc_bins_per_hz + 0.5f),
                          0.0f);
        mix1_phase[c] = 0.0f;
        afc_track_copied = wrap(r);
        if (c == 0 && graph_rings()) {
          ag_newest = afc_start_threshold & graph_mask();
          ag_drawn = 0;
          for (int p = 0; p < ag_ring_size; p++) {
            ag_ring_store(ag_fit_ring, p, -1.0f);
            ag_ring_store(ag_meas_ring, p, -1.0f);
            ag_ring_store(ag_snr_ring, p, 0.0f);
          }
        }
        // The old measurements belong to another track, so the whole ring is marked as not
        // measured.
        std::fill_n(afc_avg_ring + base, afc_src_count, int16_t{-1});
        std::fill_n(afc_sig_ring + base, afc_src_count, -1.0f);
        break;
      }
      case STATE_HOLD: {
        const float v = T(r);
        // Carries the held frequency on to the newest transform. The channel stays in this state
        // until something sets it to another.
        for (int t = r + 1; wrap(t) != wrap(newest + 1); t++) T(t) = v;
        afc_stored_freq[c] = v;
        break;
      }
      case STATE_ACQUIRED:
        // Clears the old length so that set_afc_average accepts the one fitting the new signal,
        // however close the two are. In ag.mode 2 the length is left alone.
        if (ag.mode != 2) afc_avgnum = -1;
        afc_fit_drift(0.5f);
        afc_state[c] = STATE_REFIT;
        afc_colour = COLOUR_ACQUIRED;
        if (c == 0) afc_locked = 1;
        request_screen_job(JOB_AFC_FRAME);
        if (ag.mode != 2) {
          afc_state[c] = STATE_TRACK;
          afc_colour = COLOUR_TRACK;
        }
        stop = true;
        break;
      case STATE_REFIT:
        if (ag.mode != 2 && afc_lock_test() == 0) {
          afc_colour = COLOUR_TRACK;
          afc_state[c] = STATE_TRACK;
          break;
        }
        afc_fit_drift(0.5f);
        if (ag.mode != 2) {
          afc_state[c] = STATE_TRACK;
          afc_colour = COLOUR_TRACK;
        }
        stop = true;
        break;
      case STATE_TRACK:
        // Equal signal and noise make afc_adapt_average ask for a million transforms, which
        // set_afc_average cuts to the longest length allowed. Tracking in ag.mode 1 thus uses the
        // longest average.
        afc_signal = afc_noise = 1.0f;
        afc_fit_drift(2.5f);
        afc_colour = COLOUR_TRACK;
        stop = true;
        break;
      case STATE_IDLE:
        break;
      case STATE_RESET: {
        // The next transform starts a new acquisition, around the stored frequency that is
        // published here as the selection.
        afc_state[c] = STATE_ACQUIRE;
        const selection sel = read_selection(c);
        publish_selection(c, afc_stored_freq[c], sel.bin, sel_pixel[c], false);
        break;
      }
      default:
        omberr(889962);
        return;
    }
    if (kill_all_flag) return;
    if (stop) break;
  }
  if (afc_state[0] != STATE_ACQUIRE && sel_freq[0] >= 0.0f)
    afc_newest_track = afc_track[wrap(newest)];
  if (sel_freq[0] > 0.0f && second_fft_on()) request_screen_job(JOB_HIRES_AFC_LINE);
  // Both indexes advance whichever transform is the source, each wrapped to its own ring.
  afc_read_fft2 = (afc_read_fft2 + 1) & fft2_transform_mask;
  afc_read_fft1 = (afc_read_fft1 + 1) & fft1_transform_mask;
}

}  // namespace ombrix
