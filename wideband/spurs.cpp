// Spur removal: the carrier shape table, the fit of a spur's phase model,
// the search spectrum and the capture of new spurs, and the tracking that
// subtracts each spur from every new transform of the AFC-source ring.
//
// A spur is one stable carrier between two bins; it occupies a window of
// seven bins starting at spur_loc, with the carrier 2 to 3 bins above the
// start. Its state is a phase (spur_d0, in the newest processed transform),
// an advance per transform (spur_d1), a drift of that advance (spur_d2) and
// an amplitude; the shape of the carrier over the bins comes from a table of
// 256 sub-bin positions.
#include "wideband/spurs.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Names the spur that the routines below work on; they take it from here rather than as an
// argument. remove_spurs and find_next_spur set it before they call store_spur, the fit or the
// subtraction, and spur_c1..spur_c3 have to belong to the same spur at that moment.
int spur_index = 0;
// Number of the transform the work is counted from. During tracking it is the newest transform,
// being cleaned now; in the search it is the next one to come, so capture reads from
// spur_transform - N up to spur_transform - 1.
int spur_transform = 0;
// Polarisation of the current spur, a unit vector: channel 1 carries c1 times the carrier and
// channel 2 carries (c2 + i c3) times it. remove_spurs loads it from spur_pol for each spur; the
// value 1, 0, 0 is channel 1 alone.
float spur_c1 = 1.0f, spur_c2 = 0.0f, spur_c3 = 0.0f;
// Corrections to phase, advance and drift found by the latest spur_pll_update. The fit leaves
// spur_d0..spur_d2 alone; its callers decide how to apply these.
float spur_dd0 = 0.0f, spur_dd1 = 0.0f, spur_dd2 = 0.0f;
// Set by spur_prepare in units of the floor-subtracted spur_spectrum, and read by find_next_spur,
// so the two belong to the same search spectrum.
float spur_threshold = 0.0f;
// Summed records {P1, P2, Im, Re} of the seven window bins, four floats per bin, in the order that
// refresh_power writes and polarised_power reads.
float spur_profile2[7 * 4] = {};
float *spur_z = nullptr;
// Indexed by window type; turns a mouse column into a bin. A null entry gives bin -1 in
// find_next_spur, which then gives up the attempt.
spur_column_routine spur_column_bin[3] = {nullptr, nullptr, nullptr};

namespace {

constexpr float PI_F = 3.141592653589793f;
constexpr float TWO_PI_F = 6.283185307179586f;
// Serves both as the number of sub-bin rows and as the length of the transform that makes them.
// The constants in init_spur_shape, 1/256 and 2 pi/256, are tied to this value.
constexpr int SHAPE_ROWS = 256;

// Two adjacent floats and nothing else: the fit casts the float work arrays to cpx pointers, so
// another member or a different order would break it.
struct cpx {
  float re, im;
};
inline cpx operator+(cpx a, cpx b) { return {a.re + b.re, a.im + b.im}; }
inline cpx operator-(cpx a, cpx b) { return {a.re - b.re, a.im - b.im}; }
inline cpx operator*(cpx a, cpx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline cpx operator*(float k, cpx a) { return {k * a.re, k * a.im}; }
inline cpx conj(cpx a) { return {a.re, -a.im}; }
inline float norm2(cpx a) { return a.re * a.re + a.im * a.im; }
inline float mag(cpx a) { return std::sqrt(norm2(a)); }
inline cpx expi(float x) { return {std::cos(x), std::sin(x)}; }
inline float arg(cpx a) { return std::atan2(a.im, a.re); }

// Work arrays of the fit, made for each plan: z (the list being fitted),
// the phase steps, their smoothed form and the demodulated list (N complex
// each), the phases and cumulative phases (N floats each), and the block
// minima of spur_prepare.
std::vector<float> work_z, work_w, work_s, work_y, work_ph, work_P, block_minima;

// Takes out one turn at most: 4.0 becomes -2.283, but 10.0 becomes 3.717, which is still above pi.
// wrap repeats until the value is in range.
float wrap_once(float x) {
  if (x > PI_F) return x - TWO_PI_F;
  if (x < -PI_F) return x + TWO_PI_F;
  return x;
}

float wrap(float x) {
  while (x > PI_F) x -= TWO_PI_F;
  while (x < -PI_F) x += TWO_PI_F;
  return x;
}

int rf_channels() { return one_rf_channel ? 1 : 2; }
// Callers pass plain differences such as cur - k, which may be negative. The mask folds them into
// the ring: with a mask of 63, -3 becomes slot 61.
int slot(int t) { return t & afc_src_mask; }

// ---------------------------------------------------------------- the transform ring
int64_t ring_at(int t, int b) {
  // Slot first, then bin, then the channel values. The product is formed in 64 bits because slots
  // times bins times floats may exceed an int.
  return (static_cast<int64_t>(slot(t)) * afc_src_size + b) * point_floats;
}
float ring_get(int64_t i) {
  return fft2_mmx ? static_cast<float>(fft2_ring_i16[i]) : shared_load(afc_src_transforms[i]);
}
int16_t to_i16(float x) {
  // Truncated toward zero and limited before the cast, since converting an out-of-range float to
  // int16 is undefined: 40000.0 gives 32767 and -3.7 gives -3. With the int16 ring, adding a model
  // and taking it out again can therefore leave a small difference.
  const float t = std::trunc(x);
  return static_cast<int16_t>(std::clamp(t, -32768.0f, 32767.0f));
}
// The first mixer may be reading a transform that is being cleaned: each
// value is stored whole.
void ring_put(int64_t i, float x) {
  if (fft2_mmx)
    shared_store(fft2_ring_i16[i], to_i16(x));
  else
    shared_store(afc_src_transforms[i], x);
}
cpx ring_point(int t, int b, int c) {
  const int64_t i = ring_at(t, b) + 2 * c;
  return {ring_get(i), ring_get(i + 1)};
}
float ring_power(int t, int b) {
  float p = 0.0f;
  for (int c = 0; c < rf_channels(); c++) p += norm2(ring_point(t, b, c));
  return p;
}

// ---------------------------------------------------------------- the spur's history
int64_t hist_at(int n, int t, int m) {
  return static_cast<int64_t>(n) * spur_hist_values +
         (static_cast<int64_t>(slot(t)) * 7 + m) * point_floats;
}
float hist_get(int64_t i) { return fft2_mmx ? spur_history_i16[i] : spur_history[i]; }
void hist_put(int64_t i, float x) {
  if (fft2_mmx)
    spur_history_i16[i] = to_i16(x);
  else
    spur_history[i] = x;
}
cpx hist_point(int n, int t, int m, int c) {
  const int64_t i = hist_at(n, t, m) + 2 * c;
  return {hist_get(i), hist_get(i + 1)};
}
// Copies the seven bins of the spur's window in slot t into its history.
void copy_to_history(int n, int t, int L) {
  // Has to run before the carrier is subtracted from slot t: the history keeps the uncleaned bins,
  // so that amplitudes can be measured again with a better shape after the ring itself has been
  // cleaned.
  for (int m = 0; m < 7; m++) {
    const int64_t h = hist_at(n, t, m), r = ring_at(t, L + m);
    for (int v = 0; v < point_floats; v++) {
      if (fft2_mmx)
        spur_history_i16[h + v] = fft2_ring_i16[r + v];
      else
        spur_history[h + v] = shared_load(afc_src_transforms[r + v]);
    }
  }
}

float *amplitudes(int n, int t) {
  return spur_amplitudes + (static_cast<int64_t>(n) * afc_src_count + slot(t)) * point_floats;
}
int32_t &shape_index(int n, int t) {
  // The entry is an offset into the floats of spur_shape, where rows are eight apart, not a row
  // number; shape_sums and add_model read seven values from it on.
  return spur_shape_index[static_cast<int64_t>(n) * afc_src_count + slot(t)];
}

// Per-channel amplitudes A1, A2 stored as the spur's amplitude of slot t:
// p x A, or p x main and p x orthogonal with two channels. Returns the first.
cpx store_amplitude(int n, int t, const cpx *A, float p) {
  // The projection undoes the channel weights of add_model. For a carrier v, A1 = c1 v and A2 =
  // (c2 + i c3) v, so main is (c1^2 + c2^2 + c3^2) v = v for a unit vector, and orth cancels to 0.
  // What stays in orth shows spur_polarisation how far the polarisation is off.
  float *a = amplitudes(n, t);
  if (one_rf_channel) {
    a[0] = p * A[0].re;
    a[1] = p * A[0].im;
    return {a[0], a[1]};
  }
  const cpx main = spur_c1 * A[0] + cpx{spur_c2, -spur_c3} * A[1];
  const cpx orth = spur_c1 * A[1] - cpx{spur_c2, spur_c3} * A[0];
  a[0] = p * main.re;
  a[1] = p * main.im;
  a[2] = p * orth.re;
  a[3] = p * orth.im;
  return {a[0], a[1]};
}

// The amplitude of slot t measured from the history with shape index s.
template <class T>
void shape_sums(const T *h, const float *shape, int rf, cpx *A) {
  // Correlates the seven bins with the table row. The rows have unit energy, so the sum is the
  // carrier's amplitude without further scaling. The sums are added to A, which the caller has to
  // zero.
  const int pf = 2 * rf;
  for (int m = 0; m < 7; m++) {
    const float w = shape[m];
    for (int c = 0; c < rf; c++) {
      A[c].re += w * static_cast<float>(h[m * pf + 2 * c]);
      A[c].im += w * static_cast<float>(h[m * pf + 2 * c + 1]);
    }
  }
}

cpx measure_amplitude(int n, int t, int s, float p) {
  cpx A[2] = {{0, 0}, {0, 0}};
  // Reads the history and not the ring, so a slot whose bins were already cleaned still gives the
  // full carrier.
  const int64_t h = hist_at(n, t, 0);
  if (fft2_mmx)
    shape_sums(spur_history_i16 + h, spur_shape + s, rf_channels(), A);
  else
    shape_sums(spur_history + h, spur_shape + s, rf_channels(), A);
  return store_amplitude(n, t, A, p);
}

// Adds k x the spur value B with shape index s to bins L .. L+6 of slot t
// (k = -1 subtracts it), per channel with the polarisation weights.
void add_model(int t, int L, int s, cpx B, float k) {
  // The second channel gets the carrier times (c2 + i c3), the counterpart of the projection in
  // store_amplitude. The bins are changed in place, so a caller that subtracts with k = -1 can
  // restore them with k = 1 and the same B and s.
  const cpx w2 = {spur_c2, spur_c3};
  for (int m = 0; m < 7; m++) {
    const cpx v = (k * spur_shape[s + m]) * B;
    const int64_t i = ring_at(t, L + m);
    if (one_rf_channel) {
      ring_put(i, ring_get(i) + v.re);
      ring_put(i + 1, ring_get(i + 1) + v.im);
    } else {
      const cpx v1 = spur_c1 * v, v2 = w2 * v;
      ring_put(i, ring_get(i) + v1.re);
      ring_put(i + 1, ring_get(i + 1) + v1.im);
      ring_put(i + 2, ring_get(i + 2) + v2.re);
      ring_put(i + 3, ring_get(i + 3) + v2.im);
    }
  }
}

// The power (or the power records) of bins L .. L+6 of slot t in the
// per-transform power ring, from the transform.
void refresh_power(int t, int L) {
  // Must follow a change to bins whose powers were already formed, since the graph sums are
  // rebuilt from these rows. The signs of the cross terms match the records of fft1_correct_power.
  for (int m = 0; m < 7; m++) {
    const int b = L + m;
    const int64_t row = static_cast<int64_t>(slot(t)) * afc_src_size + b;
    if (one_rf_channel) {
      if (afc_src_power != nullptr) shared_store(afc_src_power[row], ring_power(t, b));
    } else if (afc_src_power2 != nullptr) {
      const cpx x1 = ring_point(t, b, 0), x2 = ring_point(t, b, 1);
      float *r = afc_src_power2 + 4 * row;
      shared_store(r[0], norm2(x1));
      shared_store(r[1], norm2(x2));
      shared_store(r[2], x1.im * x2.re - x1.re * x2.im);
      shared_store(r[3], x1.re * x2.re + x1.im * x2.im);
    }
  }
}

float window_power(int t, int L) {
  float p = 0.0f;
  for (int m = 0; m < 7; m++) p += ring_power(t, L + m);
  return p;
}

}  // namespace

// ================================================================ helpers
float phase_slope(const float *a, int n) {
  // Mean of the upper half minus mean of the lower half, over their distance h. For 0, 1, 2, 3 h
  // is 2 and the result is (5 - 1) / 4 = 1. With an odd n the last value is left out, and fewer
  // than two values give 0.
  const int h = n / 2;
  if (h <= 0) return 0.0f;
  float lo = 0.0f, hi = 0.0f;
  for (int i = 0; i < h; i++) lo += a[i];
  for (int i = h; i < 2 * h; i++) hi += a[i];
  return (hi - lo) / static_cast<float>(h * h);
}

// Turns wrapped phases into a continuous curve in place. The offset o carries a correction on to
// the later values: 3.0 followed by -3.0 becomes 3.0, 3.283, and what comes after is raised by 2
// pi too. Steps of more than half a turn cannot be told from steps the other way.
void phase_unwrap(float *a, int n) {
  float o = 0.0f;
  for (int i = 1; i < n; i++) {
    a[i] += o;
    if (a[i] - a[i - 1] > PI_F) {
      a[i] -= TWO_PI_F;
      o -= TWO_PI_F;
    }
    if (a[i] - a[i - 1] < -PI_F) {
      a[i] += TWO_PI_F;
      o += TWO_PI_F;
    }
  }
}

// Centred running mean over an odd window, with the first and last full means repeated at the
// ends. With a window of 3 and n = 6, outputs 0 and 1 are the first mean, 2 to 4 follow the
// sliding window and 5 repeats the last. src and dst must be different arrays, because src is read
// again behind the output position.
void complex_boxcar(const float *src, float *dst, int len, int n) {
  int L = len | 1;
  // An even length is rounded up, or down when the window would exceed a quarter of the list: 8
  // becomes 9 for n = 40 and 7 for n = 30.
  if ((len & 1) == 0 && n / 4 < L) L -= 2;
  // A window longer than the list would read past it.
  if (L < 1 || L > n) {
    omberr(1105);
    return;
  }
  const float inv = static_cast<float>(1.0 / L);
  // The running sums are in double, as rounding errors of the added and removed values would
  // otherwise build up along the list.
  double sr = 0.0, si = 0.0;
  for (int k = 0; k < L; k++) {
    sr += src[2 * k];
    si += src[2 * k + 1];
  }
  float mr = static_cast<float>(sr * inv), mi = static_cast<float>(si * inv);
  int out = 0;
  for (; out <= L / 2; out++) {
    dst[2 * out] = mr;
    dst[2 * out + 1] = mi;
  }
  for (int k = L; k < n; k++) {
    sr += src[2 * k] - src[2 * (k - L)];
    si += src[2 * k + 1] - src[2 * (k - L) + 1];
    mr = static_cast<float>(sr * inv);
    mi = static_cast<float>(si * inv);
    out = L / 2 + 1 + (k - L);
    dst[2 * out] = mr;
    dst[2 * out + 1] = mi;
    out++;
  }
  for (; out < n; out++) {
    dst[2 * out] = mr;
    dst[2 * out + 1] = mi;
  }
}

// ================================================================ table and fit
void init_spur_shape() {
  // The work arrays depend on spur_avgnum and afc_src_size, so this has to run again after either
  // changes. assign may move the storage, which is why spur_z is set anew afterwards.
  const int N = spur_avgnum;
  work_z.assign(2 * static_cast<size_t>(N), 0.0f);
  work_w.assign(2 * static_cast<size_t>(N), 0.0f);
  work_s.assign(2 * static_cast<size_t>(N), 0.0f);
  work_y.assign(2 * static_cast<size_t>(N), 0.0f);
  work_ph.assign(static_cast<size_t>(N), 0.0f);
  work_P.assign(static_cast<size_t>(N), 0.0f);
  block_minima.assign(static_cast<size_t>(afc_src_size) / 32 + 2, 0.0f);
  spur_z = work_z.data();

  const int sincos_n = sincos_table_size(0, SHAPE_ROWS);
  const int permute_n = permute_table_size(0, SHAPE_ROWS);
  std::unique_ptr<uint16_t[]> permute(new (std::nothrow) uint16_t[permute_n]);
  std::unique_ptr<float[]> sincos(new (std::nothrow) float[sincos_n]);
  std::unique_ptr<float[]> window(new (std::nothrow) float[SHAPE_ROWS]);
  std::unique_ptr<float[]> x(new (std::nothrow) float[2 * SHAPE_ROWS]);
  if (!permute || !sincos || !window || !x) {
    omberr(1103);
    return;
  }
  init_fft_tables(0, 8, SHAPE_ROWS, sincos.get(), sincos_n, permute.get(), permute_n);
  // The table must show a carrier as it looks in the transforms being cleaned, so the window
  // exponent comes from the second FFT when that is enabled and from the first otherwise.
  const int P = genparm[SECOND_FFT_ENABLE] != 0 ? genparm[SECOND_FFT_WINDOW]
                                                : genparm[FIRST_FFT_WINDOW];
  for (int j = 0; j < SHAPE_ROWS; j++) window[j] = 1.0f;
  if (P > 0) make_window(4, SHAPE_ROWS, P, window.get(), SHAPE_ROWS);
  for (int r = 0; r < SHAPE_ROWS; r++) {
    // Row r is a carrier at 3 + r/256 bins: row 0 sits exactly on bin 3 and row 128 halfway
    // between bins 3 and 4.
    const float w = static_cast<float>((3 + r * 0.00390625) * 0.02454369260617026);
    float angle = 0.0f;
    for (int j = 0; j < SHAPE_ROWS; j++) {
      x[2 * j] = window[j] * std::sin(angle);
      x[2 * j + 1] = window[j] * std::cos(angle);
      angle += w;
    }
    dif_fft_pos(SHAPE_ROWS, 8, x.get(), sincos.get(), permute.get());
    // Finds the common phase of the eight bins. Neighbouring bins of one carrier have opposite
    // signs around its peak, so g alternates to make them add up, and the weight p lets the strong
    // bins decide.
    float A = 0.0f, B = 0.0f, g = 1.0f;
    for (int j = 0; j < 8; j++) {
      const float p = x[2 * j] * x[2 * j] + x[2 * j + 1] * x[2 * j + 1];
      A += g * p * x[2 * j];
      B += g * p * x[2 * j + 1];
      g = -g;
    }
    // The unit vector (a, b) is that phase. Projecting the bins onto it gives real values with
    // their signs kept, which is all the table stores.
    const float m = std::sqrt(A * A + B * B);
    const float a = m > 0.0f ? A / m : 1.0f, b = m > 0.0f ? B / m : 0.0f;
    float *row = spur_shape + 8 * r;
    float energy = 0.0f;
    for (int j = 0; j < 8; j++) {
      row[j] = x[2 * j] * a + x[2 * j + 1] * b;
      energy += row[j] * row[j];
    }
    // Scaled to unit energy over the eight bins, which is what lets shape_sums return an amplitude
    // directly. An empty row stays 0.
    const float scale = energy > 0.0f ? 1.0f / std::sqrt(energy) : 0.0f;
    for (int j = 0; j < 8; j++) row[j] *= scale;
  }
  for (int b = 0; b < afc_src_size; b++) spur_spectrum[b] = 0.0f;
}

namespace {

// Every per-spur entry of spur `from` goes to spur `to` (swap: exchanged).
// spur_loc is left to the caller: the screen thread reads it for the marks.
template <class Op>
void per_spur_entries(int a, int b, Op op) {
  // The one list of per-spur state, used by both delete_spur and swap_spurs. A new per-spur array
  // has to be added here, or its values stay behind when spurs change places.
  op(spur_lost[a], spur_lost[b]);
  op(spur_d0[a], spur_d0[b]);
  op(spur_d1[a], spur_d1[b]);
  op(spur_d2[a], spur_d2[b]);
  op(spur_ampl[a], spur_ampl[b]);
  op(spur_noise[a], spur_noise[b]);
  op(spur_d2_avg[a], spur_d2_avg[b]);
  for (int i = 0; i < 3; i++) op(spur_pol[3 * a + i], spur_pol[3 * b + i]);
  op(spur_freq[a], spur_freq[b]);
  const int64_t H = spur_hist_values, C = afc_src_count, A = C * point_floats;
  for (int64_t i = 0; i < H; i++) {
    if (fft2_mmx)
      op(spur_history_i16[a * H + i], spur_history_i16[b * H + i]);
    else
      op(spur_history[a * H + i], spur_history[b * H + i]);
  }
  for (int64_t i = 0; i < A; i++) op(spur_amplitudes[a * A + i], spur_amplitudes[b * A + i]);
  for (int64_t i = 0; i < C; i++) op(spur_shape_index[a * C + i], spur_shape_index[b * C + i]);
}

}  // namespace

// The caller lowers spur_count first, so index spur_count is the former last spur, which is copied
// over spur n. Callers skip the call when n is itself the last. The spur now at n is a different
// one, so a loop over the spurs must look at n again.
void delete_spur(int n) {
  const int last = spur_count;
  per_spur_entries(n, last, [](auto &to, auto &from) { to = from; });
  shared_store(spur_loc[n], spur_loc[last]);
}

void swap_spurs(int a, int b) {
  per_spur_entries(a, b, [](auto &x, auto &y) { std::swap(x, y); });
  const int32_t la = spur_loc[a];
  shared_store(spur_loc[a], spur_loc[b]);
  shared_store(spur_loc[b], la);
}

void spur_pll_update() {
  const int N = spur_avgnum, J = spur_smooth_len, n = spur_index;
  const cpx *z = reinterpret_cast<const cpx *>(work_z.data());
  cpx *w = reinterpret_cast<cpx *>(work_w.data());
  cpx *s = reinterpret_cast<cpx *>(work_s.data());
  cpx *y = reinterpret_cast<cpx *>(work_y.data());
  float *ph = work_ph.data(), *P = work_P.data();
  // 1. Unit phase steps.
  for (int k = 0; k < N - 1; k++) {
    // Turning z[k + 1] back by z[k] leaves the phase advance between them. It is cut to unit
    // length so that strong points do not outweigh weak ones, and a vanishing product counts as 0.
    const cpx v = z[k + 1] * conj(z[k]);
    const float m = mag(v);
    w[k] = m > 1e-9f ? (1.0f / m) * v : cpx{0, 0};
  }
  // 2. Smoothed.
  complex_boxcar(work_w.data(), work_s.data(), J, N - 1);
  // On this path spur_dd0..spur_dd2, the amplitude and the noise keep their earlier values.
  if (kill_all_flag) return;
  // 3. Drift.
  cpx sum = {0, 0};
  bool any = false;
  // The range leaves out the ends, where the boxcar repeats its first and last mean: two equal
  // neighbours would add a drift of 0 and pull the result down.
  for (int k = J / 2 + 1; k < (N - 1) - J / 2; k++) {
    const cpx v = s[k] * conj(s[k - 1]);
    const float m = mag(v);
    if (m > 1e-5f) {
      sum = sum + (1.0f / m) * v;
      any = true;
    }
  }
  float d = any ? arg(sum) : 0.0f;
  // 4. Limit and smoothing.
  const float D2 = spur_d2[n];
  // When both the total drift and the correction exceed the limit the measured value is not used.
  // The drift is drawn toward zero by one N-th of itself instead.
  if (std::fabs(D2 + d) > spur_drift_limit && std::fabs(d) > spur_drift_limit) {
    d = -D2 / N;
  } else {
    float G = 1.0f;
    // G weighs the smoothed drift against the measured one. An amplitude ten times the noise gives
    // G = 1 / (0.1 x 10 + 1) = 0.5, ninety times gives 0.1: a strong spur follows the measurement,
    // a weak one stays close to spur_d2_avg. With a negligible noise or amplitude G stays 1.
    if (spur_noise[n] > 1e-6f && std::fabs(spur_ampl[n]) > 1e-6f)
      G = 1.0f / (static_cast<float>(0.1 * std::fabs(spur_ampl[n]) / spur_noise[n]) + 1.0f);
    d = G * (spur_d2_avg[n] * spur_d2_keep + (D2 + d) * spur_d2_gain - D2) + (1.0f - G) * d;
  }
  spur_dd2 = d;
  // 5. Phases, cumulative from the newest point, with the drift removed.
  for (int k = 0; k < N - 1; k++) ph[k] = arg(s[k]);
  phase_unwrap(ph, N - 1);
  P[N - 1] = 0.0f;
  for (int k = N - 1; k >= 1; k--) P[k - 1] = P[k] - ph[k - 1];
  // Going back j steps from the newest point, a drift d has added up to d j (j - 1) / 2, so at j =
  // 3 it is 3 d. With that removed the phases lie on a straight line whose slope is the advance.
  for (int j = 2; j <= N - 1; j++) P[N - 1 - j] -= 0.5f * d * j * (j - 1);
  // 6. Advance.
  int g = N - J;
  // The slope is taken over the newest g points. N = 16 with J = 8 gives 8, which is too few, so
  // 16 - 4 = 12 are used; a very short list uses all N.
  if (g < 10) g = N - J / 2;
  if (g < 3) g = N;
  const float s1 = phase_slope(P + N - g, g);
  // 7. Demodulation, newest point first.
  cpx rot = expi(-s1), step = expi(s1);
  // The advance was different by d for each transform further back, so the step itself is turned
  // by -d at every point.
  const cpx drift = expi(-d);
  cpx U = {0, 0};
  for (int j = N - 1; j >= 0; j--) {
    y[j] = z[j] * rot;
    rot = rot * step;
    step = step * drift;
    const float m = mag(y[j]);
    if (m > 0.0f) U = U + (1.0f / m) * y[j];
  }
  spur_dd0 = arg(U);
  // 8. Phase slope of the residual.
  const float um = mag(U);
  // Turning the list by the mean phase centres the residual on 0, away from the jump at pi, so
  // that the phases below can be summed without unwrapping.
  if (um > 0.0f) {
    const cpx c = {U.re / um, -U.im / um};
    for (int j = 0; j < N; j++) y[j] = y[j] * c;
  }
  // t runs symmetrically about 0, so a constant phase cancels in the sum R. For R / spur_t2_sum to
  // be a slope per transform the divisor has to be the sum of t squared, which is 5 for N = 4.
  float R = 0.0f, t = -(N - 1) / 2.0f;
  for (int j = 0; j < N; j++, t += 1.0f) {
    const float re = y[j].re, im = y[j].im;
    // Within 45 degrees of the real axis the quotient stands in for the angle, which saves the arc
    // tangent: a quotient of 0.5 is used where the exact angle is 0.464.
    const float phi = (re > 0.0f && std::fabs(im) < std::fabs(re)) ? im / std::fabs(re)
                                                                    : arg(y[j]);
    R += t * phi;
  }
  const float delta = R / spur_t2_sum;
  spur_dd1 = s1 + delta;
  // 9. The slope taken out.
  rot = expi(static_cast<float>(-(N - 1) / 2.0 * delta));
  const cpx dstep = expi(delta);
  for (int j = 0; j < N; j++) {
    y[j] = y[j] * rot;
    rot = rot * dstep;
  }
  // 10. Amplitude and noise.
  float a = 0.0f;
  // With the phase turned to 0 the carrier lies in the real part, so its mean is the amplitude.
  // The spread about that mean, in both parts, is the noise per transform.
  for (int j = 0; j < N; j++) a += y[j].re;
  a /= N;
  float e = 0.0f;
  for (int j = 0; j < N; j++) e += (y[j].re - a) * (y[j].re - a) + y[j].im * y[j].im;
  spur_ampl[n] = a;
  spur_noise[n] = std::sqrt(e / N);
}

// First test of a candidate over the N slots before e, read from the history, so store_spur or the
// tracking must have filled it. The amplitudes come from spur_profile, as no frequency fit exists
// yet to choose a table row. From this fit just the amplitude and noise are used; verify_spur
// starts again from zero phase, advance and drift. Returns 0 for a carrier, otherwise -1.
int spur_noise_test(int e) {
  const int N = spur_avgnum, n = spur_index, L = spur_loc[n];
  spur_dd0 = spur_dd1 = spur_dd2 = 0.0f;
  spur_d0[n] = spur_d1[n] = spur_d2[n] = 0.0f;
  // The signs of a carrier's bins alternate, so a window starting on an odd bin sees them all
  // reversed. p takes that out.
  const float p = (L & 1) != 0 ? -1.0f : 1.0f;
  cpx *z = reinterpret_cast<cpx *>(work_z.data());
  for (int i = 0; i < N; i++) {
    const int t = e - N + i;
    cpx A[2] = {{0, 0}, {0, 0}};
    for (int m = 0; m < 6; m += 2) {
      for (int c = 0; c < rf_channels(); c++)
        A[c] = A[c] + spur_profile[m] * hist_point(n, t, m, c) -
               spur_profile[m + 1] * hist_point(n, t, m + 1, c);
    }
    z[i] = store_amplitude(n, t, A, p);
  }
  spur_pll_update();
  // The mean of N values is N^0.5 times steadier than one, so for N = 16 an amplitude of 0.75
  // times the noise is enough. Written as a negated comparison, so that a NaN fails as well.
  if (!(spur_ampl[n] >= 3.0f * spur_noise[n] / std::sqrt(static_cast<float>(N)))) return -1;
  const int result = verify_spur();
  spur_d2_avg[n] = spur_d2[n];
  return result;
}

// Repeats the fit with the table shapes until it settles, then checks that the model explains the
// window. It works on the N slots before spur_transform, so spur_d0 ends as the phase in slot
// spur_transform - 1. Returns 0 when the spur holds and -1 otherwise; the spur's state is changed
// in both cases.
int verify_spur() {
  const int N = spur_avgnum, n = spur_index, L = spur_loc[n];
  const float fr = spur_freq[n];
  cpx *z = reinterpret_cast<cpx *>(work_z.data());
  float p0 = 0, p1 = 0, p2 = 0;
  bool converged = false;
  for (int pass = 1; pass <= 5 && !converged; pass++) {
    cpx rot = expi(-spur_d0[n]);
    cpx step = expi(spur_d1[n]);
    const cpx drift = expi(-spur_d2[n]);
    float a = spur_d1[n];
    for (int k = N - 1; k >= 0; k--) {
      const int t = spur_transform - (N - k);
      // The row follows the advance of that transform, so a drifting carrier gets its own shape in
      // each slot. The index is stored because the spread test and spur_model use it again.
      const spur_shape_pick pk = spur_shape_of(spur_alias(fr, a), L);
      shape_index(n, t) = pk.s;
      z[k] = measure_amplitude(n, t, pk.s, pk.p) * rot;
      rot = rot * step;
      step = step * drift;
      a -= spur_d2[n];
    }
    spur_pll_update();
    if (spur_ampl[n] < 3.0f * spur_noise[n] / std::sqrt(static_cast<float>(N))) return -1;
    spur_d0[n] = wrap(spur_d0[n] + spur_dd0);
    spur_d1[n] = wrap(spur_d1[n] + spur_dd1);
    spur_d2[n] = wrap(spur_d2[n] + spur_dd2);
    spur_freq[n] = spur_alias(fr, spur_d1[n]);
    // Two passes in a row have to be small, this one within the tight limits and the one before
    // within three times those. The first pass cannot count, since p0..p2 still hold their initial
    // zeros.
    converged = pass > 1 && std::fabs(spur_dd0) < 0.1f && std::fabs(spur_dd1) < 0.01f &&
                std::fabs(spur_dd2) < 0.001f && std::fabs(p0) < 0.3f && std::fabs(p1) < 0.03f &&
                std::fabs(p2) < 0.003f;
    p0 = spur_dd0;
    p1 = spur_dd1;
    p2 = spur_dd2;
  }
  if (!converged) return -1;
  // Spread test: what is left of the seven bins after the model and the
  // two bins beside them must be one flat noise floor.
  if (L - 1 < 0 || L + 8 >= afc_src_size) return -1;
  double R[9] = {};
  cpx B = spur_ampl[n] * expi(spur_d0[n]);
  float stepa = spur_d1[n], a = spur_d1[n];
  const cpx w2 = {spur_c2, spur_c3};
  for (int k = N - 1; k >= 0; k--) {
    const int t = spur_transform - (N - k);
    const spur_shape_pick pk = spur_shape_of(spur_alias(spur_freq[n], a), L);
    const int s = shape_index(n, t);
    for (int m = 0; m < 7; m++) {
      // The model is taken off a copy of the bins and the ring stays as it is: a candidate that
      // fails here must leave the transforms untouched.
      const cpx v = (pk.p * spur_shape[s + m]) * B;
      if (one_rf_channel) {
        R[m + 1] += norm2(ring_point(t, L + m, 0) - v);
      } else {
        R[m + 1] += norm2(ring_point(t, L + m, 0) - spur_c1 * v) +
                    norm2(ring_point(t, L + m, 1) - w2 * v);
      }
    }
    R[0] += ring_power(t, L - 1);
    R[8] += ring_power(t, L + 8);
    B = B * expi(-stepa);
    stepa -= spur_d2[n];
    a -= spur_d2[n];
  }
  double level = 0.0;
  double r[9];
  for (int i = 0; i < 9; i++) {
    r[i] = std::sqrt(R[i] / N);
    level += R[i] / N;
  }
  // The root mean square of the nine levels, 0.111 being 1/9. The spread around it is near 0 when
  // what remains is flat, while a poor model leaves a hump.
  level = std::sqrt(level * 0.11111111);
  double spread = 0.0;
  for (int i = 0; i < 9; i++) spread += (r[i] - level) * (r[i] - level);
  spread = std::sqrt(spread * 0.11111111);
  // The allowance grows with the spur, since a small shape error of a strong carrier is large
  // against the noise. Amplitude 100, level 8 and N = 16 allow 2 + 1 = 3.
  return spread <= 0.02 * spur_ampl[n] + 0.5 * level / std::sqrt(static_cast<double>(N)) ? 0 : -1;
}

// ================================================================ search and capture
namespace {

// The power of the polarised part of a summed record {P1, P2, Im, Re}:
// v + 2 (|cross|^2 - P1 P2) / v with v = P1 + P2. A bin of no power (zeroed
// by the window or the filter correction) has no carrier and gives 0: 0/0
// there would poison the block minima of the search.
float polarised_power(const float *q) {
  // A fully polarised bin has |cross|^2 = P1 P2 and keeps its whole power. Uncorrelated channels
  // with P1 = P2 = 1 give 2 - 2 x 1 / 2 = 1, so plain noise is reduced against a carrier.
  const float v = q[0] + q[1];
  return v > 0.0f ? v + 2.0f * (q[3] * q[3] + q[2] * q[2] - q[0] * q[1]) / v : 0.0f;
}

void profile_from_sums();

}  // namespace

// Takes the power row of one new transform. The first row of a round overwrites the sums, so they
// need no clearing, and the row that arrives with the count above 3 N closes the round: for N = 10
// a search spectrum holds 32 transforms. spur_prepare then runs at once on the result.
void spur_search_sums(const float *P) {
  if (genparm[MAX_NO_OF_SPURS] <= 0 || spur_power_sum == nullptr || P == nullptr) return;
  const int N = spur_avgnum;
  const int first = std::max(spur_search_first, 0);
  const int end = std::min(spur_search_end, afc_src_size - 1);
  if (spur_sum_count > 3 * N) {
    spur_sum_count = 0;
    if (one_rf_channel) {
      for (int b = first; b <= end; b++) spur_spectrum[b] = spur_power_sum[b] + P[b];
    } else {
      for (int b = first; b <= end; b++) {
        float *q = spur_power_sum + 4 * b;
        for (int i = 0; i < 4; i++) q[i] += P[4 * b + i];
        spur_spectrum[b] = polarised_power(q);
      }
    }
    spur_prepare();
    return;
  }
  const int rec = one_rf_channel ? 1 : 4;
  if (spur_sum_count == 0) {
    for (int b = first * rec; b < (end + 1) * rec; b++) spur_power_sum[b] = P[b];
  } else {
    for (int b = first * rec; b < (end + 1) * rec; b++) spur_power_sum[b] += P[b];
  }
  spur_sum_count++;
}

// Turns the summed spectrum into what find_next_spur walks over: the noise floor is subtracted,
// the threshold set, and peaks that do not look like one carrier are erased. Returns -1 for an
// empty range, otherwise 0.
int spur_prepare() {
  const int f = std::max(spur_search_first, 0), e = std::min(spur_search_end, afc_src_size);
  const int N = spur_avgnum;
  float *Sp = spur_spectrum;
  if (e <= f) return -1;
  // 1. Block minima.
  int B = 0;
  for (int i = 0; f + 32 * i < e; i++) {
    float m = 0.0f;
    bool first = true;
    for (int b = f + 32 * i; b < f + 32 * i + 32; b++) {
      const float v = b < afc_src_size ? Sp[b] : 0.0f;
      if (first || v < m) m = v;
      first = false;
    }
    if (static_cast<size_t>(i) >= block_minima.size()) block_minima.push_back(m);
    block_minima[i] = m;
    B++;
  }
  // 2. The floor: the mean of the blocks below the mean.
  double mean = 0.0;
  for (int i = 0; i < B; i++) mean += block_minima[i];
  mean /= B;
  double below = 0.0;
  int nb = 0;
  for (int i = 0; i < B; i++) {
    // Blocks filled by wide signals have high minima and lift the mean, so the blocks under it are
    // averaged again: minima 1, 1, 1, 9 have mean 3 and give a floor of 1. If all blocks are equal
    // none lies below, and the mean itself is used.
    if (block_minima[i] < mean) {
      below += block_minima[i];
      nb++;
    }
  }
  const double floor = nb > 0 ? below / nb : mean;
  const double sq = std::sqrt(3.0 * N);
  // The margin over the floor shrinks as more transforms are summed, because the sums scatter
  // less. For N = 12 the root is 6 and the factor is 10^0.117, about 1.31; the threshold then is
  // 10^0.25, about 1.78, times off.
  const float off = static_cast<float>(floor * std::pow(10.0, 0.7 / sq));
  for (int b = f; b < e; b++) {
    Sp[b] -= off;
    // Clipped to 0 so that negative values stay free as the mark of erased bins.
    if (Sp[b] < 0.0f) Sp[b] = 0.0f;
  }
  spur_threshold = static_cast<float>(off * std::pow(10.0, 1.5 / sq));
  // 6. The walk: every peak must look like one carrier.
  int k = f;
  for (;;) {
    while (k < e && Sp[k] < spur_threshold) k++;
    if (k >= e) break;
    int j = k;
    if (Sp[k] > spur_threshold)
      while (j < e && Sp[j] > spur_threshold) j++;
    // A narrow run cut off by the end of the range cannot be judged, so the walk stops there and
    // leaves it as it is.
    if (j == e && j - k <= 7) break;
    // Happens when the bin equals the threshold exactly; stepping on by hand keeps the walk
    // moving.
    if (j == k) {
      k = j + 1;
      continue;
    }
    int i = k;
    float l = Sp[k];
    for (int x = k + 1; x < j; x++)
      if (Sp[x] > l) {
        l = Sp[x];
        i = x;
      }
    // Neighbours outside the search range are not read; a peak whose
    // eight-bin window leaves the range is not a carrier.
    bool pass = false;
    if (i - 1 >= f && i + 1 < e) {
      float peak, delta;
      parabolic_peak(peak, delta, Sp[i - 1], Sp[i], Sp[i + 1]);
      int base = i - 3;
      // Places the peak between bins 3 and 4 of the eight-bin window, as the table has it. An
      // offset of -0.25 becomes 0.75 above the bin below, which moves the window down by one and
      // selects row 192.
      if (delta < 0.0f) {
        delta += 1.0f;
        base = i - 4;
      }
      const int r = std::min(static_cast<int>(256.0f * delta), 255);
      const float *row = spur_shape + 8 * std::max(r, 0);
      if (base >= f && base + 7 < e) {
        // The spectrum holds powers and the table amplitudes, hence the root. The larger of the
        // two centre values is matched to the peak.
        const float scale = std::sqrt(l) / std::max(std::fabs(row[3]), std::fabs(row[4]));
        float P = 0.0f, E = 0.0f, V = 0.0f;
        bool negative = false;
        for (int m = 0; m < 8; m++) {
          const float x = Sp[base + m];
          if (x < 0.0f) {
            negative = true;
            break;
          }
          P += x;
          const float d = std::sqrt(x) - scale * std::fabs(row[m]);
          const float w = d * d;
          E += w;
          // The two outermost bins on either side are watched on their own: a second signal or a
          // broad skirt shows there first.
          if (m == 0 || m == 1 || m == 6 || m == 7) V = std::max(V, w);
        }
        // A misfit in the outer bins is accepted if it is small against the floor or tiny against
        // the whole peak. With V = 3 off the first condition holds and the second needs P / V of
        // 300 or more. The total misfit E may reach a tenth of the power.
        pass = !negative && (V / off <= 5.0f || P / V >= 1000.0f) &&
               (V / off <= 2.0f || P / V >= 300.0f) && E / P <= 0.1f;
      }
    }
    if (pass) {
      k = j;
      continue;
    }
    auto above = [&](int x, int y) { return y >= 0 && y < afc_src_size && Sp[x] > Sp[y]; };
    // The rejected peak is widened downhill on both sides, looking up to three bins ahead to pass
    // small dips, so that its skirts are not taken for new peaks.
    int lo = k;
    while (lo > f && (above(lo, lo - 1) || above(lo, lo - 2) || above(lo, lo - 3))) lo--;
    int hi = j;
    while (hi < e && (above(hi, hi + 1) || above(hi, hi + 2) || above(hi, hi + 3))) hi++;
    // Just below 0: under the threshold for the search, and a sign that makes a later window
    // overlapping these bins fail.
    for (int x = lo; x < hi; x++) Sp[x] = -1e-8f;
    k = hi;
  }
  // A search that had reached the end starts over with the new spectrum, while one still under way
  // goes on from its position. find_next_spur in mode 1 waits for exactly this starting value.
  if (spur_search_pos >= e - 3) spur_search_pos = f + 4;
  return 0;
}

namespace {

// v scaled to unit length (the length as a float), turned round when flip.
void unit_length(float *v, bool flip) {
  float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (flip) len = -len;
  for (int i = 0; i < 3; i++) v[i] /= len;
}

// The polarisation (c1, c2, c3) of a carrier from its normalised powers and
// cross terms: c1 = sqrt(x), c2 and c3 the cross product's parts scaled to
// sqrt(y), to unit length with c2 >= 0 (x, y above 0, b = R^2 + I^2 > 0).
void polarisation_of(float x, float y, float R, float I, float b, float *v) {
  const float r = std::sqrt(y);
  v[0] = std::sqrt(x);
  v[1] = R * r / std::sqrt(b);
  v[2] = -I * r / std::sqrt(b);
  unit_length(v, v[1] < 0.0f);
}

}  // namespace

// Takes the mean of the two edge bins as the noise level, clips at 0 and scales the sum to 1: 1,
// 2, 5, 9, 4, 2, 1 becomes 0, 1, 4, 8, 3, 1, 0 over 17. With nothing above the edges the profile
// is all 0, which spur_frequency rejects.
void spur_profile_normalise() {
  float *p = spur_profile;
  const float a = (p[0] + p[6]) * 0.5f;
  float sum = 0.0f;
  for (int m = 0; m < 7; m++) {
    p[m] -= a;
    if (p[m] < 0.0f) p[m] = 0.0f;
    sum += p[m];
  }
  for (int m = 0; m < 7; m++) p[m] = sum > 0.0f ? p[m] / sum : 0.0f;
}

void spur_pol_from_cross() {
  float s1 = 0, s2 = 0, sr = 0, si = 0;
  for (int m = 0; m < 7; m++) {
    // The normalised profile is the weight, so bins with the carrier decide the polarisation and
    // the edges hardly count.
    const float w = spur_profile[m];
    s1 += w * spur_profile2[4 * m];
    s2 += w * spur_profile2[4 * m + 1];
    si += w * spur_profile2[4 * m + 2];
    sr += w * spur_profile2[4 * m + 3];
  }
  const float a = 1.0f / (s1 + s2);
  const float x = s1 * a, y = s2 * a, R = sr * a, I = si * a;
  const float b = R * R + I * I;
  const float c = x * y - b;
  float v[3] = {1.0f, 0.0f, 0.0f};
  if (x - c > 0.0f) {
    if (y - c > 0.0f && b > 0.0f) {
      polarisation_of(x - c, y - c, R, I, b, v);
    } else {
      v[0] = 0.0f;
      v[1] = 1.0f;
    }
  }
  spur_c1 = v[0];
  spur_c2 = v[1];
  spur_c3 = v[2];
  // Stored per spur as well, because the three globals are overwritten as soon as another spur is
  // worked on.
  float *pol = spur_pol + 3 * spur_index;
  for (int i = 0; i < 3; i++) pol[i] = v[i];
}

int spur_frequency() {
  const float *p = spur_profile;
  int i = -1;
  float best = 0.0f;
  for (int m = 0; m < 7; m++)
    if (p[m] > best) {
      best = p[m];
      i = m;
    }
  // The parabola needs a neighbour on both sides, so a peak in the first or last bin is refused;
  // an empty profile leaves i at -1 and is refused too.
  if (i <= 0 || i >= 6) return -1;
  float peak, delta;
  parabolic_peak(peak, delta, std::sqrt(p[i - 1]), std::sqrt(p[i]), std::sqrt(p[i + 1]));
  const int n = spur_index;
  // A frequency in bins of the AFC source: window start 100, peak in bin 2 and offset 0.3 give
  // 102.3.
  spur_freq[n] = static_cast<float>(spur_loc[n] + i) + delta;
  return 0;
}

namespace {

// The spur profile from its summed powers (one channel) or power records
// (two channels, which also give the polarisation), normalised.
void profile_from_sums() {
  if (!one_rf_channel)
    for (int m = 0; m < 7; m++) spur_profile[m] = polarised_power(spur_profile2 + 4 * m);
  // Normalised first, because the polarisation uses the profile as its weights.
  spur_profile_normalise();
  if (!one_rf_channel) spur_pol_from_cross();
}

}  // namespace

// Fills the history and profile of spur_index from the N transforms before spur_transform, with L
// as window start. A window outside the transform is refused before anything is written. The start
// is stored before spur_frequency, which adds it to the peak position. Returns 0, or -1 when there
// is no usable peak.
int store_spur(int L) {
  const int N = spur_avgnum, n = spur_index;
  if (L < 0 || L + 7 > afc_src_size) return -1;
  spur_lost[n] = 0;
  for (int m = 0; m < 7; m++) spur_profile[m] = 0.0f;
  for (float &v : spur_profile2) v = 0.0f;
  for (int t = spur_transform - N; t < spur_transform; t++) {
    copy_to_history(n, t, L);
    for (int m = 0; m < 7; m++) {
      const int64_t row = static_cast<int64_t>(slot(t)) * afc_src_size + L + m;
      if (one_rf_channel) {
        spur_profile[m] += afc_src_power != nullptr ? shared_load(afc_src_power[row])
                                                    : ring_power(t, L + m);
      } else {
        for (int i = 0; i < 4; i++)
          spur_profile2[4 * m + i] +=
              afc_src_power2 != nullptr ? shared_load(afc_src_power2[4 * row + i]) : 0.0f;
      }
    }
  }
  profile_from_sums();
  shared_store(spur_loc[n], L);
  return spur_frequency();
}

// Subtracts a newly captured spur from the N transforms it was found in. It walks back from the
// newest, turning the phase by the advance and changing the advance by the drift, and needs the
// shape offsets that verify_spur has left.
void spur_model() {
  const int N = spur_avgnum, n = spur_index, L = spur_loc[n];
  cpx B = spur_ampl[n] * expi(spur_d0[n]);
  float step = spur_d1[n], a = spur_d1[n];
  for (int k = N - 1; k >= 0; k--) {
    const int t = spur_transform - (N - k);
    const spur_shape_pick pk = spur_shape_of(spur_alias(spur_freq[n], a), L);
    add_model(t, L, shape_index(n, t), pk.p * B, -1.0f);
    B = B * expi(-step);
    step -= spur_d2[n];
    a -= spur_d2[n];
  }
}

// One attempt to capture a spur, near the mouse in mode 1 or at the next peak of the search
// spectrum otherwise. A candidate uses index spur_count without raising the count, so a rejected
// one needs no clean-up. The caller must have set spur_transform and the source values.
void find_next_spur() {
  const int S = afc_src_size;
  if (genparm[MAX_NO_OF_SPURS] <= spur_count) {
    // Moving the position to the end also ends the loop in spur_search_turn, which would otherwise
    // keep trying with a full table.
    spur_search_pos = spur_search_end;
    return;
  }
  int L;
  if (genparm[AFC_ENABLE] == 1) {
    if (spur_search_pos != spur_search_first + 4) return;
    int b = -1, type = 0;
    const int mx = mouse_x, my = mouse_y;
    for (int i = 0; i < window_count && i < WINDOW_TABLE_SIZE; i++) {
      const window_entry &w = window_table[i];
      if (mx < w.x1 || mx > w.x2 || my < w.y1 || my > w.y2) continue;
      if (w.type != WIN_WIDE && w.type != WIN_HIRES) continue;
      type = w.type;
      b = spur_column_bin[w.type] != nullptr ? spur_column_bin[w.type](mx) : -1;
    }
    if (type == 0 || b < 0 || b >= S) return;
    const bool fft2 = second_fft_on();
    int d = fft2 ? 3 * fft2_fft1_ratio : 3;
    // Half the search width in bins, here seven screen columns: 4 bins per column give 14. The
    // limits below keep it at 9 or more, so 1 bin per column, which gives 3, ends as 9.
    if (type == WIN_WIDE) d = (7 * wg.xpoints_per_pixel) / 2 > 1 ? (7 * wg.xpoints_per_pixel) / 2 : 0;
    if (d <= 3) d = 4;
    if (fft1_size / 2 <= 2 * d) d = (fft1_size / 2 - 1) / 2;
    if (d <= 8) d = 9;
    if (spur_avgnum - 1 > afc_src_valid) return;
    int peak = -1;
    float best = 0.0f;
    const int lo = std::max(b - d, spur_search_first), hi = std::min(b + d, spur_search_end);
    for (int x = std::max(lo, 0); x <= hi && x < S; x++)
      if (spur_spectrum[x] > best) {
        best = spur_spectrum[x];
        peak = x;
      }
    if (peak < 0) return;
    // The strongest bin becomes the fourth of the window, which leaves three bins on either side.
    L = peak - 3;
    if (L < spur_search_first) return;
  } else {
    int p = spur_search_pos;
    while (p < spur_search_end && spur_spectrum[p] < spur_threshold) spur_search_pos = ++p;
    while (p < spur_search_end && spur_spectrum[p] < spur_spectrum[p + 1]) spur_search_pos = ++p;
    if (p >= spur_search_end - 3) {
      spur_search_pos = spur_search_end;
      return;
    }
    // The next attempt starts seven bins higher whether or not this one succeeds, so one peak is
    // not tried again in the same round.
    spur_search_pos = p + 7;
    L = p - 3;
  }
  // The window and the two bins beside it must lie inside the search range.
  if (L - 1 < spur_search_first || L + 8 > spur_search_end || L - 1 < 0 || L + 8 >= S) return;
  const int n = spur_count;
  spur_index = n;
  // Starting values for the fit, which reads them before it has its own. The ratio of 1000 gives G
  // = 1/101, so the first drift is almost purely the measured one.
  spur_ampl[n] = 1.0f;
  spur_noise[n] = 0.001f;
  spur_d2_avg[n] = 0.0f;
  if (one_rf_channel) {
    spur_c1 = 1.0f;
    spur_c2 = spur_c3 = 0.0f;
    spur_pol[3 * n] = 1.0f;
    spur_pol[3 * n + 1] = spur_pol[3 * n + 2] = 0.0f;
  }
  if (store_spur(L) != 0) return;
  if (spur_noise_test(spur_transform) != 0) return;
  // Raised before the check for duplicates, so that the new spur takes part in it.
  spur_count++;
  spur_model();
  for (int i = 0; i < n; i++) {
    int j = i + 1;
    while (j < spur_count) {
      // Two spurs with windows starting within three bins are taken as one, and the stronger
      // stays. The count is lowered before delete_spur, which reads the last spur at that index,
      // and j starts again because another spur may now stand at i or j. The remaining ones are
      // put in rising frequency.
      if (std::abs(spur_loc[i] - spur_loc[j]) <= 3) {
        const int weaker = spur_ampl[i] > spur_ampl[j] ? j : i;
        spur_count--;
        if (weaker != spur_count) delete_spur(weaker);
        j = i + 1;
      } else {
        if (spur_freq[i] > spur_freq[j]) swap_spurs(i, j);
        j++;
      }
    }
  }
}

void spur_search_turn(bool add_changed, bool clear_changed) {
  if (genparm[MAX_NO_OF_SPURS] <= 0 || spur_spectrum == nullptr) {
    if (clear_changed) spur_count = 0;
    return;
  }
  // Copies the index and the number of valid transforms of the source in use, the second FFT or
  // the first, so that one attempt works with a fixed position while the counters move on.
  auto source = [] {
    const bool fft2 = second_fft_on();
    afc_src_index = fft2 ? fft2_index.load() : fft1_power_index.load();
    afc_src_valid = fft2 ? fft2_valid_transforms.load() : fft1_valid_transforms.load();
    spur_transform = afc_src_index;
  };
  if (genparm[AFC_ENABLE] == 2 && wg.spur_inhibit == 0) {
    const int c0 = spur_count;
    source();
    // The turn is bounded so that tracking is not held up: 512 attempts, or 16 new spurs.
    for (int i = 0; i < 512 && spur_search_pos < spur_search_end && spur_count - c0 <= 15; i++)
      find_next_spur();
  }
  if (add_changed) {
    source();
    find_next_spur();
  }
  // Comes last, so a clear requested together with an add removes the new spur too.
  if (clear_changed) spur_count = 0;
}

// ================================================================ tracking and removal
void spur_phase_step() {
  // Fits the stored amplitudes of the N newest slots, the current one included, after turning them
  // back by the predicted phase. measure_amplitude must have filled slot cur.
  const int N = spur_avgnum, n = spur_index, cur = spur_transform;
  cpx *z = reinterpret_cast<cpx *>(work_z.data());
  cpx rot = expi(-(spur_d0[n] + spur_d1[n] + spur_d2[n]));
  cpx step = expi(spur_d1[n] + spur_d2[n]);
  const cpx drift = expi(-spur_d2[n]);
  for (int k = N - 1; k >= 0; k--) {
    const int t = cur - (N - 1 - k);
    const float *a = amplitudes(n, t);
    z[k] = cpx{a[0], a[1]} * rot;
    rot = rot * step;
    step = step * drift;
  }
  spur_pll_update();
  // step0 is the advance into slot cur. The state is stored one transform behind, so that adding
  // the drift to the advance and the advance to the phase in remove_spurs reaches cur. With no
  // corrections 1.0, 0.5, 0.1 gives step0 = 0.6 and comes back as 1.0, 0.5, 0.1.
  const float step0 = (spur_d1[n] + spur_d2[n]) + spur_dd1;
  const float D2 = spur_d2[n] + spur_dd2;
  spur_d0[n] = (spur_d0[n] + spur_d1[n] + spur_d2[n] + spur_dd0) - step0;
  spur_d1[n] = step0 - D2;
  spur_d2[n] = D2;
}

// Adjusts the polarisation from the main and orthogonal amplitudes of the last N slots. Returns 1
// when it moved enough for the caller to fit again; with N = 10 the new estimate must lie more
// than 0.5 from the present vector.
int spur_polarisation() {
  const int N = spur_avgnum, n = spur_index, cur = spur_transform;
  float Pm = 0, Po = 0, X = 0, Y = 0;
  for (int k = 0; k < N; k++) {
    const float *a = amplitudes(n, cur - k);
    const cpx mn = {a[0], a[1]}, o = {a[2], a[3]};
    Pm += norm2(mn);
    Po += norm2(o);
    const cpx x = mn * conj(o);
    X += x.re;
    Y += x.im;
  }
  const float a = 1.0f / (Pm + Po);
  X *= a;
  Y *= a;
  const float b = X * X + Y * Y;
  const float c = Pm * a * (Po * a) - b;
  const float xm = Pm * a - c, yo = Po * a - c;
  // With almost nothing in the orthogonal part the present polarisation fits and is kept.
  if (!(yo > 0.0001f) || b == 0.0f) return 0;
  float q[3] = {0.0f, 1.0f, 0.0f};
  if (xm > 0.0f) polarisation_of(xm, yo, X, Y, b, q);
  const float q1 = q[0], q2 = q[1], q3 = q[2];
  const float c1 = spur_c1, c2 = spur_c2, c3 = spur_c3;
  const float A = q1 * c1 - q2 * c2 - q3 * c3, Bv = q3 * c2 - q2 * c3;
  const float Cv = q2 * c1 + q1 * c2, Dv = q3 * c1 + q1 * c3;
  const float m1 = std::sqrt(A * A + Bv * Bv), m2 = std::sqrt(Cv * Cv + Dv * Dv);
  const float phi = std::atan2(A, Bv) + std::atan2(Cv, Dv);
  float nw[3] = {m1, -m2 * std::cos(phi), m2 * std::sin(phi)};
  // A polarisation and its negative describe the same carrier, so the new one is turned to the
  // side of the present one; averaging opposite signs would cancel them.
  unit_length(nw, nw[0] * c1 + nw[1] * c2 + nw[2] * c3 < 0.0f);
  const float cur_c[3] = {c1, c2, c3};
  float dsq = 0.0f, nc[3];
  for (int i = 0; i < 3; i++) {
    const float d = nw[i] - cur_c[i];
    dsq += d * d;
    // A running mean that gives the new estimate a weight of 1/N, scaled back to unit length
    // afterwards.
    nc[i] = ((N - 1) * cur_c[i] + nw[i]) / N;
  }
  unit_length(nc, nc[1] < 0.0f);
  spur_c1 = nc[0];
  spur_c2 = nc[1];
  spur_c3 = nc[2];
  spur_pol[3 * n] = spur_c1;
  spur_pol[3 * n + 1] = spur_c2;
  spur_pol[3 * n + 2] = spur_c3;
  return std::sqrt(dsq) / N > 0.05f ? 1 : 0;
}

// Moves the window by one bin, up or down by the sign of dir, whatever its size; a caller that
// needs more calls again. The history moves along, so that its column m still means bin spur_loc +
// m.
void spur_shift_bin(int dir) {
  const int N = spur_avgnum, n = spur_index, cur = spur_transform, S = afc_src_size;
  const int L = spur_loc[n] + (dir < 0 ? -1 : 1);
  // Too near an edge the spur is marked lost and parked 14 bins inside, where its window can be
  // read without leaving the transform.
  if (L <= 6) {
    spur_lost[n] = 1;
    shared_store(spur_loc[n], 14);
    return;
  }
  if (L > S - 7) {
    spur_lost[n] = 1;
    shared_store(spur_loc[n], S - 14);
    return;
  }
  shared_store(spur_loc[n], L);
  for (int t = cur - N; t <= cur; t++) {
    auto move = [&](int to, int from) {
      const int64_t a = hist_at(n, t, to), b = hist_at(n, t, from);
      for (int v = 0; v < point_floats; v++) hist_put(a + v, from < 0 ? 0.0f : hist_get(b + v));
    };
    if (dir < 0) {
      // From the top down here and from the bottom up in the other case, so that a column is read
      // before it is overwritten. The column that comes in has no history and is set to 0.
      for (int m = 6; m >= 1; m--) move(m, m - 1);
      move(0, -1);
    } else {
      for (int m = 0; m <= 5; m++) move(m, m + 1);
      move(6, -1);
    }
  }
}

namespace {

// The per-transform power of bin b in slot t of the fft1 power ring (P1 + P2
// with two channels).
float fft1_bin_power(int t, int b) {
  const int64_t row = static_cast<int64_t>(t & fft1_transform_mask) * fft1_size + b;
  return one_rf_channel ? fft1_power[row] : fft1_power[4 * row] + fft1_power[4 * row + 1];
}

// Second FFT off: the power-sum slots, the spectrum average and the
// waterfall sums of bins L .. L+6 made again from the cleaned transforms.
void rebuild_fft1_sums(int L, int cleaned) {
  const int N = fft1_size, avg = std::max(wg.avg1num, 1);
  const int lo = std::max(L, fft1_first_bin), hi = std::min(L + 6, fft1_last_bin);
  if (lo > hi || fft1_power == nullptr) return;
  // refill steps back before it reads, so the first transform taken is the one before the current:
  // the power of the current one is not in the sums yet. t runs on from call to call, which is why
  // the slots must be refilled newest first.
  int t = fft1_power_index;
  int n = cleaned;
  auto refill = [&](int pos, int count) {
    float *s = fft1_power_sums + pos;
    for (int b = lo; b <= hi; b++) s[b] = 0.0f;
    for (int k = 0; k < count; k++) {
      t = (t - 1) & fft1_transform_mask;
      for (int b = lo; b <= hi; b++) s[b] += fft1_bin_power(t, b);
    }
  };
  if (fft1_sum_count != 0) {
    refill(fft1_power_sums_pos, fft1_sum_count);
    n -= fft1_sum_count;
  }
  int pos = fft1_power_sums_pos;
  // The mask divided by N is one less than the number of slots, so the walk back does not reach
  // the slot being filled again.
  const int slots = fft1_power_sums_mask / N;
  for (int k = 0; n > 0 && k < slots; k++) {
    pos = (pos - N) & fft1_power_sums_mask;
    refill(pos, avg);
    n -= avg;
  }
  if (fft1_spectrum_avg != nullptr && L + 1 <= hi) {
    // The position points to the next slot to be taken, while sum_fft1_power_range counts from the
    // newest one in the average. It is moved back for the call and then restored.
    fft1_spectrum_pos = (fft1_spectrum_pos - N) & fft1_power_sums_mask;
    sum_fft1_power_range(std::max(L + 1, lo), std::min(L + 6, hi));
    fft1_spectrum_pos = (fft1_spectrum_pos + N) & fft1_power_sums_mask;
  }
  if (wf_sum_count != 0 && wf_power_sums != nullptr) {
    const int wlo = std::max(lo, wf_first_bin), whi = std::min(hi, wf_last_bin);
    // Starts from the same small value as fft1_waterfall_line, then adds the slots already taken
    // for the unfinished line, so that the running count still fits the sum.
    for (int b = wlo; b <= whi; b++) wf_power_sums[b] = 1e-5f;
    int p = wf_slot_pos;
    for (int k = 0; k < wf_sum_count / avg && k < slots; k++) {
      p = (p - N) & fft1_power_sums_mask;
      for (int b = wlo; b <= whi; b++) wf_power_sums[b] += fft1_power_sums[p + b];
    }
  }
}

// Second FFT on: the waterfall's running fft2 power sum of bins L .. L+6.
void rebuild_fft2_sums(int L) {
  // Nothing to repair when no transform is in the running sum, or when each line is made from a
  // single one.
  if (wf_sum_count == 0 || wg.waterfall_avgnum == 1 || fft2_power_sum == nullptr) return;
  const int rec = one_rf_channel ? 1 : 4, N = fft2_size;
  for (int i = rec * L; i < rec * (L + 7); i++) fft2_power_sum[i] = 0.0f;
  int t = fft2_index;
  for (int k = 0; k < wf_sum_count; k++) {
    t = (t - 1) & fft2_transform_mask;
    const float *row = fft2_power + static_cast<int64_t>(rec) * t * N;
    for (int i = rec * L; i < rec * (L + 7); i++) fft2_power_sum[i] += row[i];
  }
}

// Second FFT on: the high-resolution average of bins L .. L+6 summed again
// over its rows (hires_oldest_row up to the slot being made), while a
// signal is selected and the average is a sliding sum (hg "spek avgnum"
// above 2) whose range holds the spur's window. With two RF channels the
// polarisation rows of those bins are made again from the cleaned
// transforms first, so that the sliding sum later takes out what it added.
void rebuild_hires_sums(int L) {
  float freq = -1.0f;
  int filter_bins = 0;
  if (wideband_hooks.main_selection != nullptr) wideband_hooks.main_selection(freq, filter_bins);
  // Taken once into locals, so that the checks and the call below see the same range.
  const int B = shared_load(hires_first_bin), E = shared_load(hires_end_bin), H = E - B;
  if (!(freq > 0.0f) || hg.spek_avgnum <= 2 || hires_avg == nullptr) return;
  if (B < 0 || B > L || L + 7 >= E || E > fft2_size || H > screen_width) return;
  const int first = hires_oldest_row & fft2_transform_mask;
  hires_sum_rows(first, (fft2_index - first) & fft2_transform_mask, B, H, L - B, L - B + 7);
}

}  // namespace

// Tries to take up a lost spur again from its history, and on success subtracts it from the
// transforms that passed in the meantime. Returns 1 when it is tracked again and 0 otherwise;
// remove_spurs drops the spur on 0 in automatic mode.
int spur_pll_subtract() {
  const int N = spur_avgnum, n = spur_index, cur = spur_transform, L = spur_loc[n];
  // 1. Profile from the history.
  for (int m = 0; m < 7; m++) spur_profile[m] = 0.0f;
  for (float &v : spur_profile2) v = 0.0f;
  for (int t = cur - N; t <= cur; t++) {
    for (int m = 0; m < 7; m++) {
      if (one_rf_channel) {
        spur_profile[m] += norm2(hist_point(n, t, m, 0));
      } else {
        const cpx h1 = hist_point(n, t, m, 0), h2 = hist_point(n, t, m, 1);
        float *q = spur_profile2 + 4 * m;
        q[0] += norm2(h1);
        q[1] += norm2(h2);
        q[2] += h1.im * h2.re - h1.re * h2.im;
        q[3] += h1.re * h2.re + h1.im * h2.im;
      }
    }
  }
  profile_from_sums();
  // 3, 4.
  spur_freq[n] = L + 4.0f;
  if (spur_frequency() != 0 || spur_freq[n] - L > 4.5f) return 0;
  if (spur_noise_test(cur + 1) != 0) return 0;
  // 5. How far back the consumers have not used the transforms yet.
  int64_t c;
  const int avg = std::max(wg.avg1num, 1);
  if (!second_fft_on()) {
    const int slots = ((fft1_power_sums_pos - wf_slot_pos) & fft1_power_sums_mask) / fft1_size;
    // Counts the transforms still in unfinished sums: 2 in the current slot, 3 waiting slots of 4
    // and 8 in the waterfall sum give 2 + 1 + 12 + 8 = 23. The mixer's distance replaces this if
    // larger.
    c = fft1_sum_count + 1 + static_cast<int64_t>(slots) * avg + wf_sum_count;
    int u = (fft1_power_index - mix1_read_fft1) % fft1_ring_transforms;
    if (u < 0) u += fft1_ring_transforms;
    if (u < fft1_transform_mask) u++;
    c = std::max<int64_t>(c, u);
  } else {
    c = std::max(wf_sum_count, hg.spek_avgnum);
    int u = (fft2_index - mix1_read_fft2) % fft2_ring_transforms;
    if (u < 0) u += fft2_ring_transforms;
    if (u < fft2_transform_mask) u++;
    c = std::max<int64_t>(c, u);
  }
  // Limited to the ring and to the transforms since the spur was lost. Older ones were cleaned
  // while it was tracked, and a second subtraction would put an inverted carrier in.
  c = std::min<int64_t>({c, afc_src_mask, spur_lost[n]});
  spur_lost[n] = 0;
  // The newest N slots are covered by the fit. Further back the model is extrapolated, so there
  // the window power is compared before and after, and a subtraction that raised it is undone.
  const int sure = static_cast<int>(std::min<int64_t>(c, N));
  // 6. Cleaning from slot cur back.
  cpx B = spur_ampl[n] * expi(spur_d0[n] + spur_d1[n] + spur_d2[n]);
  float step = spur_d1[n] + spur_d2[n];
  float fr = spur_freq[n];
  int cleaned = 0;
  for (int k = 0; k < c; k++) {
    const int t = cur - k;
    fr = spur_alias(fr, step);
    const int kk = static_cast<int>(std::trunc(fr)) - L;
    if (kk < 1 || kk > 4) return 0;
    const spur_shape_pick pk = spur_shape_of(fr, L);
    if (k < sure) shape_index(n, t) = pk.s;
    const float before = k < sure ? 0.0f : window_power(t, L);
    add_model(t, L, pk.s, pk.p * B, -1.0f);
    if (k >= sure && window_power(t, L) > before) add_model(t, L, pk.s, pk.p * B, 1.0f);
    refresh_power(t, L);
    cleaned++;
    // One transform back: the phase turns by the advance and the advance loses the drift.
    B = B * expi(-step);
    step -= spur_d2[n];
  }
  // 7. The graph sums over the cleaned bins.
  if (cleaned > 0) {
    if (!second_fft_on())
      rebuild_fft1_sums(L, cleaned);
    else {
      rebuild_fft2_sums(L);
      rebuild_hires_sums(L);
    }
  }
  return 1;
}

// Handles each spur for the new transform spur_transform. A tracked spur is predicted, centred,
// measured, fitted and subtracted. A lost one, with spur_lost counting the transforms since, just
// collects history and is tried again from time to time. When the first FFT is the source this has
// to run before the powers of the transform are formed.
void remove_spurs() {
  const int N = spur_avgnum, cur = spur_transform;
  for (int i = 0; i < spur_count; i++) {
    spur_index = i;
    if ((i & 11111) == 0) yield_cpu();
    spur_c1 = spur_pol[3 * i];
    spur_c2 = spur_pol[3 * i + 1];
    spur_c3 = spur_pol[3 * i + 2];
    auto above_start = [&] { return static_cast<int>(std::trunc(spur_freq[i])) - spur_loc[i]; };
    if (spur_lost[i] == 1) {
      const int k = above_start();
      if (k - 2 != 0 && k - 2 != 1) spur_shift_bin(k - 2);
    }
    if (spur_lost[i] != 0) {
      // Collected while lost as well, since the next attempt needs N transforms of history.
      copy_to_history(i, cur, spur_loc[i]);
      const int s = spur_lost[i];
      // Sets when an attempt is made, namely when w is a multiple of N. For N = 32 the first five
      // transforms give at most 10, and from then on s = 8, 16, 24 and so on match.
      const int w = s <= 5 ? 2 * s : 20 * s;
      // Keeps the counter bounded. The amount taken off is a multiple of N, so the rhythm of the
      // attempts does not change.
      spur_lost[i] = s + 1 > 1000000 ? s + 1 - 210 * N : s + 1;
      if (w % N == 0) {
        const int r = spur_pll_subtract();
        if (genparm[AFC_ENABLE] == 2 && r == 0) {
          spur_count--;
          if (spur_count == 0) return;
          if (i != spur_count) delete_spur(i);
          // delete_spur has put the last spur at i, which still has to be handled for this
          // transform.
          i--;
        }
      }
      continue;
    }
    // Centres the window on the predicted frequency; false when the spur
    // got lost on the way.
    auto centre = [&] {
      for (;;) {
        // The carrier belongs 2 or 3 bins above the window start. At 1 or 4 a shift of one bin
        // brings it back, and further out the spur counts as lost.
        const int k = above_start();
        if (k - 2 == 0 || k - 2 == 1) return true;
        if (k < 1 || k > 4) {
          spur_lost[i] = 1;
          return false;
        }
        spur_shift_bin(k - 2);
        if (spur_lost[i] != 0) return false;
      }
    };
    // a. Prediction.
    spur_freq[i] = spur_alias(spur_freq[i], spur_d1[i] + spur_d2[i]);
    // b.
    if (!centre()) continue;
    // c, d.
    int L = spur_loc[i];
    spur_shape_pick pk = spur_shape_of(spur_freq[i], L);
    shape_index(i, cur) = pk.s;
    // Copied before anything is subtracted from slot cur, and before measure_amplitude, which
    // reads the copy.
    copy_to_history(i, cur, L);
    measure_amplitude(i, cur, pk.s, pk.p);
    // e. Refinement.
    float fr = spur_freq[i];
    int largest = 0;
    // The fit changes the frequencies, these change the table rows, and the rows change the
    // amplitudes being fitted. The passes repeat until the rows settle, five times at most.
    for (int pass = 0; pass < 5; pass++) {
      spur_phase_step();
      float a = spur_d1[i] + spur_d2[i];
      largest = 0;
      bool left = false;
      for (int k = 0; k <= N; k++) {
        const int t = cur - k;
        fr = spur_alias(fr, a);
        const int kk = static_cast<int>(std::trunc(fr)) - L - 2;
        if (kk != 0 && kk != 1) {
          left = true;
          break;
        }
        const spur_shape_pick st = spur_shape_of(fr, L);
        // Distance between two offsets on the circle of 256 x 8 = 2048 floats: 2040 against 8
        // gives 2032 and so 16, two rows apart, as the last row borders on the first. A pass with
        // no change above 20 ends the refinement.
        int change = (shape_index(i, t) - st.s) & 2047;
        if (change > 1024) change = 2048 - change;
        largest = std::max(largest, change);
        shape_index(i, t) = st.s;
        // Slots whose row stayed the same keep their amplitude, which saves most of the work once
        // the fit is steady.
        if (change != 0) measure_amplitude(i, t, st.s, st.p);
        a -= spur_d2[i];
      }
      if (left || largest <= 20) break;
    }
    // f.
    if (largest != 0) spur_phase_step();
    // g.
    if (std::fabs(spur_ampl[i]) < spur_noise[i] * spur_lost_factor) {
      spur_lost[i] = 1;
      continue;
    }
    // h.
    if (!one_rf_channel && spur_polarisation() != 0) spur_phase_step();
    // i. Advance to slot cur.
    const float D2 = spur_d2[i];
    // The order matters: the advance takes the drift first and then moves the phase, which undoes
    // the step back made at the end of spur_phase_step.
    spur_d1[i] += D2;
    spur_d0[i] += spur_d1[i];
    spur_d0[i] = wrap_once(spur_d0[i]);
    spur_d1[i] = wrap_once(spur_d1[i]);
    spur_d2[i] = wrap_once(spur_d2[i]);
    spur_d2_avg[i] = D2 * spur_d2_gain + spur_d2_avg[i] * spur_d2_keep;
    // j.
    spur_freq[i] = spur_alias(spur_freq[i], spur_d1[i]);
    if (!centre()) continue;
    // k. Subtract.
    L = spur_loc[i];
    pk = spur_shape_of(spur_freq[i], L);
    // Uses the phase just advanced to slot cur and the window after centring. The history is not
    // touched, so later fits still see the carrier.
    add_model(cur, L, pk.s, pk.p * spur_ampl[i] * expi(spur_d0[i]), -1.0f);
  }
}

}  // namespace ombrix
