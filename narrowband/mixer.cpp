// The first mixer: the selected signals it follows, and the bins around each
// of them, transformed back into time points and joined block by block into
// the signal's timf3 region.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "fft/fft.h"
#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<float> sel_freq[MIX1_MAX_CHANNELS] = {
    SEL_FREQ_NONE, SEL_FREQ_NONE, SEL_FREQ_NONE, SEL_FREQ_NONE,
    SEL_FREQ_NONE, SEL_FREQ_NONE, SEL_FREQ_NONE, SEL_FREQ_NONE};
std::atomic<int> sel_bin[MIX1_MAX_CHANNELS] = {};
std::atomic<int> sel_pixel[MIX1_MAX_CHANNELS] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<float> mix1_block_step[MIX1_MAX_CHANNELS] = {};
float afc_freq_low = 0.0f, afc_freq_high = 0.0f;
std::atomic<int> bg_scope_pos{0};

int mix1_prev_bin[MIX1_MAX_CHANNELS] = {};
float mix1_frac[MIX1_MAX_CHANNELS] = {};
std::atomic<float> mix1_phase[MIX1_MAX_CHANNELS] = {};
float mix1_prev_phase[MIX1_MAX_CHANNELS] = {};
float mix1_ramp[MIX1_MAX_CHANNELS] = {};
unsigned mix1_phase_generation[MIX1_MAX_CHANNELS] = {};

// ---------------------------------------------------------------- the selected signals

namespace {

// A sequence count per channel, odd while a write is under way. Writers in
// different threads take turns on the lock; a reader never waits on it.
std::mutex selection_writers;
std::atomic<unsigned> selection_sequence[MIX1_MAX_CHANNELS] = {};
std::atomic<unsigned> selection_phase[MIX1_MAX_CHANNELS] = {};

bool valid_channel(int c) { return c >= 0 && c < MIX1_MAX_CHANNELS; }

// Runs `write` as one change of channel c's selection; the caller holds
// the writers' lock.
template <class F>
void change_selection(int c, F write) {
  std::atomic<unsigned> &q = selection_sequence[c];
  const unsigned s = q.load(std::memory_order_relaxed);
  q.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  write();
  q.store(s + 2, std::memory_order_release);
}

template <class F>
void write_selection(int c, F write) {
  std::lock_guard<std::mutex> lock(selection_writers);
  change_selection(c, write);
}

}  // namespace

float mix1_bin_step(int bin, int m_size, int new_points) {
  if (m_size <= 0) return 0.0f;
  const int64_t m = m_size;
  const int64_t k = ((bin % m) + m) % m;
  const int64_t r = (k * new_points % m + m) % m;
  return 2.0f * 3.1415927f * static_cast<float>(r) / static_cast<float>(m);
}

void publish_selection(int c, float freq, int bin, int pixel, bool restart_phase) {
  if (!valid_channel(c)) return;
  const float step = mix1_bin_step(bin, mix1_size, mix1_new_points);
  write_selection(c, [&] {
    sel_freq[c].store(freq, std::memory_order_relaxed);
    sel_bin[c].store(bin, std::memory_order_relaxed);
    mix1_block_step[c].store(step, std::memory_order_relaxed);
    sel_pixel[c].store(pixel, std::memory_order_relaxed);
    if (restart_phase) selection_phase[c].fetch_add(1, std::memory_order_relaxed);
  });
}

void drop_selection(int c) {
  if (!valid_channel(c)) return;
  write_selection(c, [&] {
    sel_pixel[c].store(-1, std::memory_order_relaxed);
    sel_freq[c].store(SEL_FREQ_NONE, std::memory_order_relaxed);
  });
}

selection read_selection(int c) {
  selection r;
  if (!valid_channel(c)) return r;
  const std::atomic<unsigned> &q = selection_sequence[c];
  for (;;) {
    const unsigned s0 = q.load(std::memory_order_acquire);
    if ((s0 & 1) == 0) {
      r.freq = sel_freq[c].load(std::memory_order_relaxed);
      r.bin = sel_bin[c].load(std::memory_order_relaxed);
      r.block_step = mix1_block_step[c].load(std::memory_order_relaxed);
      r.phase_generation = selection_phase[c].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (q.load(std::memory_order_relaxed) == s0) return r;
    }
    std::this_thread::yield();
  }
}

void move_selected_bin(int c, unsigned phase_generation, int bin, float block_step) {
  if (!valid_channel(c)) return;
  std::lock_guard<std::mutex> lock(selection_writers);
  if (selection_phase[c].load(std::memory_order_relaxed) != phase_generation) return;
  change_selection(c, [&] {
    sel_bin[c].store(bin, std::memory_order_relaxed);
    mix1_block_step[c].store(block_step, std::memory_order_relaxed);
  });
}

// ---------------------------------------------------------------- the mixer

namespace {

constexpr double PI = std::numbers::pi;

// A point of rf complex values: out = a x e^(i phi) x in, or added to out.
inline void put_rotated(float *out, const float *in, int rf, double gain, double phi, bool add) {
  const float c = static_cast<float>(gain * std::cos(phi));
  const float s = static_cast<float>(gain * std::sin(phi));
  for (int ch = 0; ch < rf; ch++) {
    const float re = in[2 * ch], im = in[2 * ch + 1];
    const float r = re * c - im * s, i = re * s + im * c;
    if (add) {
      out[2 * ch] += r;
      out[2 * ch + 1] += i;
    } else {
      out[2 * ch] = r;
      out[2 * ch + 1] = i;
    }
  }
}

// The point k of a region that starts at float offset pos (wrapped).
struct region_view {
  float *region;
  int mask, pos, pf;
  float *at(int k) const { return region + ((pos + k * pf) & mask); }
};

// A phase that moves by an increment per point, the increment itself
// changing by a fixed amount per point.
struct phase_ramp {
  double phi, inc, inc_step;
  void next() {
    phi += inc;
    inc += inc_step;
  }
};

// A channel's state for one pass: its published selection with what the
// mixer keeps; a newer phase generation starts the shift at phase 0.
mix1_state load_state(int c, const selection &sel) {
  if (sel.phase_generation != mix1_phase_generation[c]) {
    mix1_phase_generation[c] = sel.phase_generation;
    mix1_phase[c] = 0.0f;
  }
  mix1_state st;
  st.bin = sel.bin;
  st.prev_bin = mix1_prev_bin[c];
  st.frac = mix1_frac[c];
  st.phase = mix1_phase[c];
  st.prev_phase = mix1_prev_phase[c];
  st.block_step = sel.block_step;
  st.ramp = mix1_ramp[c];
  return st;
}

// What the pass leaves: the mixer's own values, and the AFC's move of the
// bin into the selection.
void store_state(int c, const mix1_state &st, const selection &sel) {
  if (st.bin != sel.bin || st.block_step != sel.block_step)
    move_selected_bin(c, sel.phase_generation, st.bin, st.block_step);
  mix1_prev_bin[c] = st.prev_bin;
  mix1_frac[c] = st.frac;
  mix1_phase[c] = st.phase;
  mix1_prev_phase[c] = st.prev_phase;
  mix1_ramp[c] = st.ramp;
}

region_view channel_region(const mix1_setup &s, int c) {
  return {timf3_buf + static_cast<int64_t>(c) * timf3_size, timf3_mask, timf3_write, 2 * s.rf};
}

void afc_shift(const mix1_setup &s, int c, mix1_state &st);
void fixed_shift(const mix1_setup &s, int c, mix1_state &st);

// The source transform of a pass: float or 16-bit, the valid bins, the
// bins per Hz of the AFC frequency, and whether an AFC frequency outside
// the AFC range ends the pass (the fft2 passes).
struct mix1_source {
  const float *f = nullptr;
  const int16_t *i = nullptr;
  int r = 0, valid_first = 0, valid_end = 0;
  float bins_per_hz = 0.0f;
  bool check_range = false;
};

// Every channel of one pass; false when an AFC frequency outside the AFC
// range ended it (internal error 55232 below, 55233 above).
bool mix1_pass(bool afc, const mix1_source &src) {
  const mix1_setup s = mix1_setup_now();
  for (int c = 0; c < mix1_channel_count(); c++) {
    const selection sel = read_selection(c);
    if (sel.freq < 0.0f) {
      mix1_clear_channel(c);
      continue;
    }
    mix1_state st = load_state(c, sel);
    if (afc) {
      const float f = afc_track[static_cast<int64_t>(c) * afc_src_count + src.r];
      if (src.check_range && (f < afc_freq_low || f > afc_freq_high)) {
        omberr(f < afc_freq_low ? 55232 : 55233);
        return false;
      }
      mix1_afc_frequency(s, f, src.bins_per_hz, st);
    }
    if (src.i != nullptr)
      mix1_collect_bins(s, src.i, st.bin, src.valid_first, src.valid_end, afc, cw_work);
    else
      mix1_collect_bins(s, src.f, st.bin, src.valid_first, src.valid_end, afc, cw_work);
    if (afc)
      afc_shift(s, c, st);
    else
      fixed_shift(s, c, st);
    store_state(c, st, sel);
  }
  timf3_write = (timf3_write + timf3_block) & timf3_mask;
  return true;
}

// One pass of the fft1 ring: every channel, then the shared indexes.
void mix1_pass_fft1(bool afc) {
  mix1_source src;
  src.r = mix1_read_fft1;
  src.f = fft1_float + static_cast<int64_t>(src.r) * fft1_block;
  src.valid_first = fft1_first_bin;
  src.valid_end = fft1_last_bin;
  src.bins_per_hz = 1.0f / fft1_hz_per_bin;
  mix1_pass(afc, src);
  mix1_read_fft1 = (src.r + 1) & fft1_transform_mask;
  fft1_back_pos = (fft1_back_pos + fft1_block) & fft1_ring_mask;
}

// One pass of the fft2 ring (float, or 16-bit with an MMX second FFT). An
// AFC frequency outside the AFC range (which the smoothing's clamp keeps
// from happening) stops the program through an internal error; the pass
// then ends at once and the read index stays.
void mix1_pass_fft2(bool afc) {
  mix1_source src;
  src.r = mix1_read_fft2;
  const int64_t slot = static_cast<int64_t>(point_floats) * src.r * fft2_size;
  if (fft2_mmx)
    src.i = fft2_ring_i16 + slot;
  else
    src.f = fft2_ring + slot;
  const int R = fft2_fft1_ratio > 0 ? fft2_fft1_ratio : 1;
  src.valid_first = fft1_first_bin * R;
  src.valid_end = fft1_last_bin * R;
  src.bins_per_hz = afc_bins_per_hz;
  src.check_range = true;
  if (mix1_pass(afc, src)) mix1_read_fft2 = (src.r + 1) & fft2_transform_mask;
}

}  // namespace

int mix1_channel_count() {
  return std::clamp<int>(genparm[MIX1_NO_OF_CHANNELS], 0, MIX1_MAX_CHANNELS);
}

mix1_setup mix1_setup_now() {
  mix1_setup s;
  s.N = mix1_size;
  s.n = mix1_n;
  s.V = mix1_overlap;
  s.P = mix1_new_points;
  s.rf = point_floats / 2;
  // The cross-fade tables are as long as allocate_fft1_fft2 made them: half
  // the new points and half the overlap at most (the inverse window never
  // falls below its value at the centre of the overlap).
  if (s.V > 0 && s.V != s.P && mix1_dewindow != nullptr) s.F = std::min(s.P / 2, s.V / 2);
  s.taper = mix1_taper;
  s.dewindow = mix1_dewindow;
  s.fade_out = mix1_fade_out;
  s.fade_in = mix1_fade_in;
  s.sincos = mix1_sincos;
  s.permute = mix1_permute;
  return s;
}

namespace {

// mix1_collect_bins for a float or a 16-bit source transform.
template <class T>
void collect_bins(const mix1_setup &s, const T *transform, int bin, int valid_first,
                  int valid_end, bool afc, float *work) {
  const int pf = 2 * s.rf, H = s.N / 2;
  auto take = [&](int point, int source) {
    float *w = work + static_cast<int64_t>(pf) * point;
    if (source >= valid_first && source < valid_end) {
      const T *x = transform + static_cast<int64_t>(pf) * source;
      for (int i = 0; i < pf; i++) w[i] = static_cast<float>(x[i]);
    } else {
      for (int i = 0; i < pf; i++) w[i] = 0.0f;
    }
  };
  for (int j = 0; j < H; j++) {
    take(j, bin + j);
    take(H + j, bin - H + j);
  }
  if (afc) {
    for (int i = 0; i < pf; i++) work[pf * H + i] = 0.0f;
  }
}

}  // namespace

void mix1_collect_bins(const mix1_setup &s, const float *transform, int bin, int valid_first,
                       int valid_end, bool afc, float *work) {
  collect_bins(s, transform, bin, valid_first, valid_end, afc, work);
}

void mix1_collect_bins(const mix1_setup &s, const int16_t *transform, int bin, int valid_first,
                       int valid_end, bool afc, float *work) {
  collect_bins(s, transform, bin, valid_first, valid_end, afc, work);
}

void mix1_block_transform(const mix1_setup &s, float *work) {
  const int N = s.N, pf = 2 * s.rf;
  for (int k = N / 8 + 1; k < N - 1 - k; k++) {
    const float t = s.taper[N / 2 - k];
    float *a = work + pf * k, *b = work + pf * (N - 1 - k);
    for (int i = 0; i < pf; i++) {
      a[i] *= t;
      b[i] *= t;
    }
  }
  if (s.rf == 1)
    dif_fft_neg(N, s.n, work, s.sincos, s.permute);
  else
    dif_fft_twin_neg(N, s.n, work, s.sincos, s.permute);
}

void mix1_afc_frequency(const mix1_setup &s, float f, float bins_per_hz, mix1_state &st) {
  const float x = f * bins_per_hz;
  const int bin = static_cast<int>(x + 0.5f);
  st.frac = x - static_cast<float>(bin);
  st.prev_phase = st.phase;
  st.phase += st.block_step;
  st.block_step = mix1_bin_step(bin, s.N, s.P);
  st.prev_bin = st.bin;
  st.bin = bin;
  if (st.phase > 3.0 * PI)
    st.phase -= static_cast<float>(4.0 * PI);
  else if (st.phase < -3.0 * PI)
    st.phase += static_cast<float>(4.0 * PI);
}

float mix1_smooth_track(const mix1_track &t, int r, int newest, float L, float low, float high,
                        float bins_per_hz, int N) {
  float *T = t.T, *D = t.D, *S = t.S, *O = t.O;
  auto at = [&](int i) { return i & t.mask; };
  auto sign = [](float v) { return (v > 0.0f) - (v < 0.0f); };
  const int r0 = at(r), last = at(newest);
  const float gap = T[at(r + 1)] - (T[r0] + D[at(r - 1)]);
  if (std::fabs(gap) < L) {
    D[r0] = T[at(r + 1)] - T[r0];
    S[r0] = D[r0] - D[at(r - 1)];
  } else {
    // The track ahead becomes a move of limited acceleration: the step
    // grows by L per transform up to half the gap, then shrinks by L. Every
    // value written stays inside the range the mixer may use.
    const float s = gap < 0.0f ? -L : L;
    const float G = std::fabs(gap);
    float g = gap;
    int n = 0, o = r0;
    while (o != last && std::fabs(g) > G / 2) {
      S[o] = s;
      D[o] = D[at(o - 1)] + s;
      const float v = T[o] + D[o];
      g = T[at(o + 1)] - v;
      T[at(o + 1)] = std::clamp(v, low, high);
      o = at(o + 1);
      n++;
    }
    if (n > 0 && o != last) {
      const float g0 = g;
      do {
        S[o] = -s;
        D[o] = D[at(o - 1)] - s;
        const float v = T[o] + D[o];
        g = T[at(o + 1)] - v;
        T[at(o + 1)] = std::clamp(v, low, high);
        o = at(o + 1);
        n--;
      } while (o != last && n != 0 && sign(g) == sign(g0));
    }
  }
  O[at(r + 1)] = T[r0] + 0.5f * D[r0] + 0.25f * S[r0];
  return static_cast<float>((O[at(r + 1)] - O[r0]) * bins_per_hz * 2.0 * PI / N);
}

void mix1_join_afc(const mix1_setup &s, const float *y, mix1_state &st, float *region, int mask,
                   int pos) {
  const int N = s.N, P = s.P, V = s.V, F = s.F, rf = s.rf, pf = 2 * rf;
  const region_view out{region, mask, pos, pf};
  const double a = 2.0 * PI * st.frac / N;
  const double delta = 2.0 * PI * (st.prev_bin - st.bin) / N;
  // The ramp follows the smoothed frequency with one RF channel only.
  const double h = rf == 1 ? st.ramp : 0.0, hp = rf == 1 ? st.prev_ramp : 0.0;
  auto point = [&](int k) { return y + static_cast<int64_t>(pf) * k; };
  if (V == 0) {
    double phi = st.phase;
    for (int k = 0; k < N; k++) {
      put_rotated(out.at(k), point(k), rf, 1.0, phi, false);
      phi += a;
    }
    st.phase = static_cast<float>(phi);
    return;
  }
  const region_view next{region, mask, pos + P * pf, pf};
  if (V == P) {
    phase_ramp phi{st.phase, a - h / 4, h / N};
    phase_ramp psi{st.prev_phase, a - delta - hp / 4, -hp / N};
    for (int k = 0; k < P; k++) {
      float *o = out.at(k);
      float tail[4];
      for (int i = 0; i < pf; i++) tail[i] = o[i];
      put_rotated(o, tail, rf, 1.0, psi.phi, false);
      put_rotated(o, point(k), rf, 1.0, phi.phi, true);
      phi.next();
      psi.next();
    }
    st.phase = static_cast<float>(phi.phi);
    for (int k = 0; k < P; k++) std::copy_n(point(P + k), pf, next.at(k));
    return;
  }
  const int s0 = (V + 1) / 2;
  st.phase -= static_cast<float>((P - N) * static_cast<double>(st.prev_bin - st.bin) * PI / N);
  phase_ramp phi{st.phase, a + h / 4, h / N};
  phase_ramp psi{st.prev_phase, a - delta + hp / 4, hp / N};
  for (int k = 0; k < F; k++) {
    float *o = out.at(k);
    float tail[4];
    for (int i = 0; i < pf; i++) tail[i] = o[i];
    put_rotated(o, tail, rf, s.fade_out[k], psi.phi, false);
    put_rotated(o, point(s0 + k), rf, s.fade_in[k], phi.phi, true);
    phi.next();
    psi.next();
  }
  for (int k = F; k < P; k++) {
    const float w = k <= P / 2 ? s.dewindow[(N - P) / 2 + k] : s.dewindow[N / 2 - (k - P / 2)];
    put_rotated(out.at(k), point(s0 + k), rf, w, phi.phi, false);
    phi.next();
  }
  st.phase = static_cast<float>(phi.phi);
  for (int k = 0; k < F; k++) std::copy_n(point(s0 + P + k), pf, next.at(k));
}

void mix1_join_fixed(const mix1_setup &s, const float *y, mix1_state &st, float *region, int mask,
                     int pos) {
  const int N = s.N, P = s.P, V = s.V, F = s.F, rf = s.rf, pf = 2 * rf;
  const region_view out{region, mask, pos, pf};
  auto point = [&](int k) { return y + static_cast<int64_t>(pf) * k; };
  if (V == 0) {
    for (int k = 0; k < N; k++) std::copy_n(point(k), pf, out.at(k));
    return;
  }
  const region_view next{region, mask, pos + P * pf, pf};
  if (V == P) {
    // With an odd bin consecutive blocks alternate in sign: the phase
    // steps by pi per pass and the sign of the join follows it.
    if ((st.bin & 1) != 0) st.phase += static_cast<float>(PI);
    float sign = -1.0f;
    if (st.phase > 6.282871147914228f) {
      st.phase = 0.0f;
      sign = 1.0f;
    }
    for (int k = 0; k < P; k++) {
      float *o = out.at(k), *t = next.at(k);
      const float *a = point(k), *b = point(P + k);
      for (int i = 0; i < pf; i++) {
        o[i] += sign * a[i];
        t[i] = sign * b[i];
      }
    }
    return;
  }
  st.phase += st.block_step;
  if (st.phase > 2.0 * PI) st.phase -= static_cast<float>(2.0 * PI);
  const double phi = st.phase;
  const int s0 = (V + 1) / 2;
  for (int k = 0; k < F; k++) put_rotated(out.at(k), point(s0 + k), rf, s.fade_in[k], phi, true);
  for (int k = F; k < P; k++) {
    const float w = k <= P / 2 ? s.dewindow[(N - P) / 2 + k] : s.dewindow[N / 2 - (k - P / 2)];
    put_rotated(out.at(k), point(s0 + k), rf, w, phi, false);
  }
  for (int k = 0; k < F; k++) put_rotated(next.at(k), point(s0 + P + k), rf, s.fade_out[k], phi, false);
}

void mix1_afc_fft1() { mix1_pass_fft1(true); }
void mix1_afc_fft2() { mix1_pass_fft2(true); }
void mix1_fixed_fft2() { mix1_pass_fft2(false); }

void mix1_fixed_fft1() { mix1_pass_fft1(false); }

namespace {

// The shifts of one channel's block in cw_work into its region of timf3.
void afc_shift(const mix1_setup &s, int c, mix1_state &st) {
  const bool fft2_on = second_fft_on();
  const int r = fft2_on ? mix1_read_fft2 : mix1_read_fft1;
  const int newest = fft2_on ? fft2_index : fft1_power_index;
  const int64_t ring = static_cast<int64_t>(c) * afc_src_count;
  const mix1_track t{afc_track + ring, afc_slope + ring, afc_accel + ring, mix1_out_freq + ring,
                     afc_src_mask};
  st.prev_ramp = st.ramp;
  st.ramp = mix1_smooth_track(t, r, newest, 0.03f * bb_filter_hz, afc_freq_low, afc_freq_high,
                              afc_bins_per_hz, s.N);
  mix1_block_transform(s, cw_work);
  const region_view v = channel_region(s, c);
  mix1_join_afc(s, cw_work, st, v.region, v.mask, v.pos);
}

void fixed_shift(const mix1_setup &s, int c, mix1_state &st) {
  mix1_block_transform(s, cw_work);
  const region_view v = channel_region(s, c);
  mix1_join_fixed(s, cw_work, st, v.region, v.mask, v.pos);
}

// One channel's shift on its own, with the channel's selection and state.
void shift_channel(int c, void (*shift)(const mix1_setup &, int, mix1_state &)) {
  const mix1_setup s = mix1_setup_now();
  const selection sel = read_selection(c);
  mix1_state st = load_state(c, sel);
  shift(s, c, st);
  store_state(c, st, sel);
}

}  // namespace

void mix1_afc_shift(int c) { shift_channel(c, afc_shift); }
void mix1_fixed_shift(int c) { shift_channel(c, fixed_shift); }

void mix1_clear_channel(int c) {
  float *region = timf3_buf + static_cast<int64_t>(c) * timf3_size;
  const int pos = timf3_write;
  for (int i = 0; i < timf3_block; i++) region[(pos + i) & timf3_mask] = 0.0f;
}

}  // namespace ombrix
