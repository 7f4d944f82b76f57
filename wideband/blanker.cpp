// The noise blanker: the pulse model built once per run from the filter
// calibration ("blanker" plan), and the pass over the weak part of timf2
// after every backward transform: the clever blanker that fits the
// calibrated pulse to each burst and subtracts it, the dumb blanker that
// zeroes what lies above its limit, the noise level and period statistics
// the limits follow, and the position the timf2 oscilloscope shows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

mem_plan_record memplan_blanker[BLANKER_PLAN_ARRAYS + 1] = {};
int blanker_pulsewidth = 0, pulse_width_last = 0, pulse_template_size = 0, pulse_template_n = 0;
// Points held back before the write position in each pass. 48 and the range of 32 are the values
// without a pulse model; setup replaces both when the calibration gives one.
int blanker_margin = 48;
int blanker_diag_range = 32;
pulse_width_record pulse_width_table[PULSE_WIDTHS] = {};
float *pulse_templates = nullptr;
float *pulse_carrier = nullptr;
int32_t *pulse_shift_table = nullptr;
float *pulse_work = nullptr;
uint8_t *blanker_mask = nullptr;
int16_t *timf2_scope_pixels = nullptr;
// Unit vector (a, b, c) set by polarisation() for the latest two-channel burst. The pulse is read
// as a x channel 1 + (b + ic) x channel 2, and subtracted with the conjugate weights.
float pulse_pol[3] = {1.0f, 0.0f, 0.0f};
int timf2_scope_centre[16] = {}, timf2_scope_top[16] = {}, timf2_scope_bottom[16] = {};

int blanker_pass_start = 0, blanker_pass_end = 0;
int blanker_period_count = 0, blanker_removed_count = 0, blanker_blanked_count = 0;
int blanker_scanned_count = 0, blanker_percent_a = 0, blanker_percent_b = 0;
int blanker_display_passes = 2;
float blanker_peak_power = 0.0f;
uint32_t blanker_peak_power_i = 0;
float blanker_peak_amplitude = 0.0f;
int32_t blanker_peak_amplitude_i = 0;
int blanker_peak_pos = 0;
// Point of the strongest burst of the last display scan. It is stored negated when two scans in a
// row give the same point, and a negative value asks for no redraw of the scope.
int blanker_pulse_pos = -1;
int blanker_scan_count = 0;
int blanker_overflow_count = 0;

namespace {

// ---------------------------------------------------------------- the pulse model
// One complex float as two floats.
struct cf {
  // The order and the lack of padding matter: the transforms and the plan's float arrays are read
  // through this type as interleaved real and imaginary parts.
  float re, im;
};

// The fit's sub-sample slot of three samples left, centre, right: the
// signed square root of the parabola's offset, as a slot 0..255.
int shift_slot(float d) {
  // Offsets from -0.5 to 0.5 spread over the slots: -0.5 gives 0, 0 gives 128, and 0.5 gives 256,
  // which the clamp brings down to 255.
  int k = static_cast<int>((d + 0.5f) * 256.0f + 0.5f);
  return std::clamp(k, 0, 255);
}
float signed_root(float i) {
  // Computes sqrt(|i| / 2) with the sign of i, so 0.5 stays 0.5 while 0.02 becomes 0.1. Small
  // offsets are thus spread over more slots. The table builder and fit() must use the same
  // mapping, or the slots no longer match the templates.
  return i >= 0.0f ? static_cast<float>(std::sqrt(i) * 0.7071067811865476)
                   : static_cast<float>(-std::sqrt(-i) * 0.7071067811865476);
}

// The runs of -1 in the shift table: from the entries on both sides.
void fill_shift_gaps(int32_t *t) {
  int i = 0;
  while (i < 256) {
    if (t[i] != -1) {
      i++;
      continue;
    }
    int j = i;
    while (j < 256 && t[j] == -1) j++;
    const int n = j - i;
    // A gap at the low end takes template 0 and one at the high end template 255. An inner gap is
    // split between its neighbours: with 10 at slot 4, 20 at slot 10 and five empty slots between,
    // slots 5 and 6 get 10 and slots 7 to 9 get 20. A table with no entry at all becomes all 0.
    for (int k = 0; k < n; k++) {
      if (i == 0)
        t[i + k] = 0;
      else if (j == 256)
        t[i + k] = 255;
      else
        t[i + k] = k < n / 2 ? t[i - 1] : t[j];
    }
    i = j;
  }
}

// The tables of one transform size.
struct fft_set {
  std::vector<float> sincos;
  std::vector<uint16_t> permute;
  int n = 0, N = 0;
  fft_set(int log2, int size) : n(log2), N(size) {
    sincos.resize(static_cast<size_t>(sincos_table_size(0, N)));
    permute.resize(static_cast<size_t>(permute_table_size(0, N)));
    init_fft_tables(0, n, N, sincos.data(), static_cast<int>(sincos.size()), permute.data(),
                    static_cast<int>(permute.size()));
  }
  // Both transforms work in place on N complex values, so x must hold at least N.
  void neg(cf *x) const { dif_fft_neg(N, n, &x->re, sincos.data(), permute.data()); }
  void pos(cf *x) const { dif_fft_pos(N, n, &x->re, sincos.data(), permute.data()); }
};

// Steps 3 to 6: the energy profile, the width table and the half-width.
// False when the profile gives no usable model.
bool pulse_profile(const fft_set &big, const float *D) {
  // Writes the global widths and sizes as it goes, even when it returns false;
  // setup_noise_blanker() clears the sizes in that case.
  const int N = big.N;
  std::vector<cf> X(static_cast<size_t>(N));
  std::vector<double> t(static_cast<size_t>(N / 2), 0.0);
  for (int l = 0; l < 8; l++) {
    // A phase ramp over the bins moves the pulse by (l - 3.75) / 8 of a sample, from -0.47 to
    // +0.41. Adding the energy of the eight positions makes the profile depend little on where a
    // pulse falls between two samples.
    const double inc = static_cast<float>((l - 3.75) * (std::numbers::pi / 4) / N);
    double angle = 0.0;
    for (int m = 0; m < N; m++) {
      X[m] = {static_cast<float>(D[m] * std::cos(angle)), static_cast<float>(D[m] * std::sin(angle))};
      angle += inc;
    }
    big.neg(X.data());
    // Transform output is circular, so point N - v lies v samples before the centre. Both sides
    // are folded into t[v], while the centre has no partner and counts once.
    t[0] += double{X[0].re} * X[0].re + double{X[0].im} * X[0].im;
    for (int v = 1; v < N / 2; v++)
      t[v] += double{X[v].re} * X[v].re + double{X[v].im} * X[v].im +
              double{X[N - v].re} * X[N - v].re + double{X[N - v].im} * X[N - v].im;
  }
  // Every ratio below divides by t[0]; written this way the test also turns away a NaN.
  if (!(t[0] > 0.0)) return false;
  // Distances beyond the profile count as zero energy. Widths larger than the transform therefore
  // get a tail ratio of 0 and are dropped below, which keeps the template size at N or less.
  auto at = [&](int v) { return v >= 0 && v < N / 2 ? t[v] : 0.0; };
  for (int m = 0; m < PULSE_WIDTHS; m++) {
    const int w = 1 << (m + 2);
    // Widths run 4, 8, 16 and on. The tail ratio is the mean energy of the two distances at the
    // edge of the width against the centre; the spread limit grows as 4, 32, 144.
    pulse_width_table[m] = {m + 2, w, static_cast<float>((at(w / 2) + at(w / 2 - 1)) * 0.5 / t[0]),
                            static_cast<float>((m + 1) * (m + 1) * w)};
  }
  int m = PULSE_WIDTHS - 1;
  // Drops widths from the top while the pulse has practically no energy left at their edge. The
  // widest one kept sets the template size, and the narrowest stays whatever its ratio.
  while (m > 0 && pulse_width_table[m].tail_ratio < 1e-9f) {
    pulse_width_table[m].tail_ratio = 0.0f;
    m--;
  }
  pulse_width_last = m;
  pulse_template_size = pulse_width_table[m].width;
  pulse_template_n = pulse_width_table[m].log2_width;
  // The half-width is the first distance, from 2 up, where the folded energy is no more than 3.3 %
  // of the centre's.
  int w = 2;
  while (w < N / 2 && at(w) > 0.033 * t[0]) w++;
  blanker_pulsewidth = w;
  // The fit reads 2 pw + 1 points around the centre of a template.
  return 2 * blanker_pulsewidth + 2 <= pulse_template_size;
}

// Steps 8 to 11: templates, carrier and shift table.
void pulse_templates_from(const fft_set &big, const float *D) {
  // Needs pulse_template_size and pulse_template_n from pulse_profile(), and the plan's arrays
  // already allocated. The pulse is cut to W points in time, tapered, and taken back to W bins,
  // from which the shifted templates are made.
  const int N = big.N, W = pulse_template_size;
  std::vector<cf> X(static_cast<size_t>(N));
  for (int m = 0; m < N; m++) X[m] = {D[m], 0.0f};
  big.neg(X.data());
  const fft_set small(pulse_template_n, W);
  // The half before the centre sits at the end of the N points. Moved next to the first W / 2
  // points it gives the same circular layout at size W, with the centre still at index 0.
  for (int k = 0; k < W / 2; k++) X[W / 2 + k] = X[N - W / 2 + k];
  const float s = static_cast<float>(8 * std::numbers::pi / W);
  // Index W / 2 is the point farthest from the centre, where the cut was made. A sine rising over
  // W / 16 points on both sides softens that edge; for W of 16 or less the loop does nothing.
  for (int A = 0; (A + 1) * s < std::numbers::pi / 2; A++) {
    const float f = std::sin((A + 1) * s);
    for (int j : {W / 2 - A, W / 2 + A}) {
      X[j].re *= f;
      X[j].im *= f;
    }
  }
  X.resize(static_cast<size_t>(W));
  small.pos(X.data());
  std::memset(pulse_templates, 0, sizeof(float) * 512 * static_cast<size_t>(W));
  std::vector<cf> Y(static_cast<size_t>(W));
  // B goes from pi / 2 down in steps of pi / 256. The ramp below has a slope of 2B / W per bin, a
  // shift of B / pi samples, so the 256 templates cover one sample, from half a sample on one side
  // to just under half on the other.
  float B = 1.5707964f;
  for (int c = 0; c < 256; c++) {
    double a = B;
    for (int j = 0; j < W; j++) {
      Y[j] = {static_cast<float>(X[j].re * std::cos(a)), static_cast<float>(X[j].re * std::sin(a))};
      a -= B / (W / 2);
    }
    small.neg(Y.data());
    // Dividing by the value at the centre makes each template exactly 1 there, in amplitude and
    // phase. fit() relies on this: it scales a template by the centre value it measured. The
    // rotation by W / 2 puts the centre at index W / 2.
    const cf y0 = Y[0];
    const double q = double{y0.re} * y0.re + double{y0.im} * y0.im;
    cf *tc = reinterpret_cast<cf *>(pulse_templates) + static_cast<size_t>(c) * W;
    for (int j = 0; j < W; j++) {
      const cf v = Y[(j + W / 2) % W];
      tc[j] = q > 0 ? cf{static_cast<float>((v.re * y0.re + v.im * y0.im) / q),
                         static_cast<float>((v.im * y0.re - v.re * y0.im) / q)}
                    : cf{0.0f, 0.0f};
    }
    B -= 0.012271847f;
  }
  float num = 0.0f, den = 0.0f;
  for (int k = 0; k < N; k++) {
    num += static_cast<float>(k) * D[k] * D[k];
    den += D[k] * D[k];
  }
  // Phase step per sample of the pulse's mean frequency, the centroid of the bins weighted by
  // energy. With N = 1024 and a centroid at bin 256 it is -pi / 2. The carrier built from it is 1
  // at index W / 2.
  const double phi = den > 0 ? -2 * std::numbers::pi * num / (static_cast<double>(N) * den) : 0.0;
  cf *carrier = reinterpret_cast<cf *>(pulse_carrier);
  for (int j = 0; j < W; j++)
    carrier[j] = {static_cast<float>(std::cos((j - W / 2) * phi)),
                  static_cast<float>(std::sin((j - W / 2) * phi))};
  // The table is the inverse of the estimator: each template goes through the same three-point
  // parabola as a real burst, and its number is stored in the slot it lands in. When two templates
  // share a slot, the later one stays.
  for (int i = 0; i < 256; i++) pulse_shift_table[i] = -1;
  for (int c = 0; c < 256; c++) {
    const cf *tc = reinterpret_cast<const cf *>(pulse_templates) + static_cast<size_t>(c) * W;
    float y[3];
    for (int i = 0; i < 3; i++) {
      const cf v = tc[W / 2 - 1 + i], u = carrier[W / 2 - 1 + i];
      y[i] = v.re * u.re + v.im * u.im;
    }
    const float den2 = 2 * (y[0] + y[2] - 2 * y[1]);
    // Three points on a straight line have no vertex, so such a template gets no slot.
    if (den2 == 0.0f) continue;
    pulse_shift_table[shift_slot(signed_root((y[0] - y[2]) / den2))] = c;
  }
  fill_shift_gaps(pulse_shift_table);
}

}  // namespace

// The order is fixed: pulse_profile() finds the sizes, the arrays are declared from them and
// allocated, and only then are the templates written. Without a usable model just the
// oscilloscope's array is allocated, and the clever blanker stays off while the dumb one still
// works.
void setup_noise_blanker() {
  sellim_bin_ratio = 1.0f;
  const int RF = ui.rx_rf_channels;
  mem_begin(memplan_blanker, BLANKER_PLAN_ARRAYS + 1);
  const int64_t scope_bytes =
      ((int64_t{screen_width} + 1) * (2 * point_floats + 2) * 2 + 15) & ~int64_t{15};
  mem_declare(5, &timf2_scope_pixels, scope_bytes, 0);
  const float *D = fft1_desired_response;
  // The model needs bit 0 of the correction state, a response to build from, and a transform of 16
  // to 65536 points.
  bool model = (fft1_corr_state & 1) != 0 && D != nullptr && fft1_n >= 4 && fft1_n <= 16;
  if (model) {
    const fft_set big(fft1_n, fft1_size);
    model = pulse_profile(big, D);
    if (model) {
      const int64_t W = pulse_template_size;
      // 256 templates of W complex floats, 8 bytes each, make W x 2048 bytes. The size must follow
      // any change in the number of shifts.
      mem_declare(1, &pulse_templates, W * 2048, 0);
      mem_declare(2, &pulse_carrier, W * 8, 0);
      mem_declare(3, &pulse_shift_table, 1024, 0);
      mem_declare(4, &pulse_work, 4 * int64_t{point_floats} * W, 0);
      mem_declare(6, &blanker_mask, ((int64_t{RF} * timf2_mask / 4 + 16) + 15) & ~int64_t{15}, 0);
    }
    if (mem_allocate(&memblock_blanker, "blanker") == 0 || run_status == 4) {
      omberr(1061);
      return;
    }
    if (model) {
      pulse_templates_from(big, D);
      // A template reaches W / 2 points to each side of its peak, so the pass must stop at least
      // that far from the write position; the half-width is added on top.
      blanker_margin = pulse_width_table[pulse_width_last].width / 2 + blanker_pulsewidth;
      blanker_diag_range = std::max(blanker_margin / 4, 3 * blanker_pulsewidth);
      log_printf("blanker_pulsewidth %d range %d\n", blanker_pulsewidth, blanker_diag_range);
      mem_check(20598, memplan_blanker, &memblock_blanker);
    }
  } else if (mem_allocate(&memblock_blanker, "blanker") == 0 || run_status == 4) {
    omberr(1061);
    return;
  }
  // pulse_profile() may have set the sizes before it gave up, and the pointers may still be those
  // of an earlier run. run() tests the template size and the mask before it starts the clever
  // blanker.
  if (!model) {
    blanker_pulsewidth = pulse_template_size = pulse_template_n = pulse_width_last = 0;
    blanker_margin = 48;
    blanker_diag_range = 32;
    blanker_mask = nullptr;
    pulse_templates = pulse_carrier = pulse_work = nullptr;
    pulse_shift_table = nullptr;
  }
  mem_check(21598, memplan_blanker, &memblock_blanker);
  // The screen is divided in steps of v, with centres counted up from the bottom. With a height of
  // 900 and two channels v is 50 and the centres go from 850 to 100; the first bottom, 900, is
  // held at 899.
  const int v = screen_height / (8 * RF + 2);
  for (int u = 0; u < 16; u++) {
    timf2_scope_centre[u] = screen_height - (u + 1) * v;
    timf2_scope_bottom[u] = std::min(timf2_scope_centre[u] + v, screen_height - 1);
    timf2_scope_top[u] = timf2_scope_centre[u] - v;
  }
  for (int64_t i = 0; i < scope_bytes / 2; i++)
    timf2_scope_pixels[i] = static_cast<int16_t>(timf2_scope_centre[0]);
  // The pass and its statistics start afresh with the run.
  blanker_pulse_pos = -1;
  blanker_scan_count = 0;
  blanker_pass_start = blanker_pass_end = 0;
  blanker_period_count = blanker_removed_count = blanker_blanked_count = 0;
  blanker_scanned_count = 0;
  shared_store(blanker_percent_a, 0);
  shared_store(blanker_percent_b, 0);
  blanker_peak_power = 0.0f;
  blanker_peak_power_i = 0;
  shared_store(blanker_peak_amplitude, 0.0f);
  shared_store(blanker_peak_amplitude_i, int32_t{0});
  blanker_peak_pos = 0;
  shared_store(blanker_overflow_count, 0);
  // A display scan lasts about a tenth of a second of transforms, but at least two passes, because
  // run() asks for the scope on the second pass of a scan.
  blanker_display_passes = std::max(2, fft1_transform_rate / 10);
  mem_check(22, memplan_blanker, &memblock_blanker);
}

// ---------------------------------------------------------------- the pass
namespace {

// The pass over one form of timf2: V the type of its numbers, P that of
// its power (float, or unsigned 32 bits for the 16-bit form).
template <class V, class P>
struct blanker_pass {
  // One point takes stride = 4 x rf numbers: the weak part of the channels in the first 2 x rf,
  // the other part after it. The power array and the mask have one entry per point.
  V *t;
  P *power;
  int rf, stride, mask_points;
  // The peaks are references to globals because a display scan runs over several passes, while
  // this object lives for one.
  float &peak_power_f;
  uint32_t &peak_power_u;

  static constexpr bool is_float = std::is_same_v<V, float>;

  // With a mask of a power of two less one this also folds negative positions, so p - 1 at point 0
  // is the last point. Applied to a difference it gives the distance forward round the ring.
  int wrap(int p) const { return p & mask_points; }
  V *weak(int p) const { return t + static_cast<int64_t>(stride) * wrap(p); }
  P pw(int p) const { return power[wrap(p)]; }
  bool marked(int p) const {
    // 66 is a burst that was removed and 65 one that was left in place. The 1 written during the
    // peak search does not count as marked.
    const uint8_t m = blanker_mask[wrap(p)];
    return m == 65 || m == 66;
  }
  P peak_power() const {
    if constexpr (is_float)
      return peak_power_f;
    else
      return peak_power_u;
  }
  void set_peak_power(P v) {
    if constexpr (is_float)
      peak_power_f = v;
    else
      peak_power_u = v;
  }
  // Largest absolute weak component of point p.
  float abs_weak(int p) const {
    const V *x = weak(p);
    float a = 0;
    for (int i = 0; i < 2 * rf; i++) a = std::max(a, std::fabs(static_cast<float>(x[i])));
    return a;
  }
  void raise_amplitude(float a) {
    if constexpr (is_float) {
      if (a > blanker_peak_amplitude) shared_store(blanker_peak_amplitude, a);
    } else {
      const int32_t v = static_cast<int32_t>(a);
      if (v > blanker_peak_amplitude_i) shared_store(blanker_peak_amplitude_i, v);
    }
  }
  float amplitude() const {
    if constexpr (is_float)
      return blanker_peak_amplitude;
    else
      return static_cast<float>(blanker_peak_amplitude_i);
  }
  static V store(double v) {
    if constexpr (is_float)
      return static_cast<V>(v);
    else
      return static_cast<V>(std::clamp(std::trunc(v), -32768.0, 32767.0));
  }
  // The power of point p from its weak values, in the form the backward
  // transform writes it.
  P point_power(int p) const {
    const V *x = weak(p);
    if constexpr (is_float) {
      float s = 0;
      for (int i = 0; i < 2 * rf; i++) s += x[i] * x[i];
      return s;
    } else {
      uint32_t s = 0;
      for (int c = 0; c < rf; c++) {
        // With two channels each gives half its power, with the odd bit dropped: (3, 4) and (0, 5)
        // are 25 each, and the result is 12 + 12 = 24.
        const uint32_t q = static_cast<uint32_t>(int32_t{x[2 * c]} * x[2 * c] +
                                                 int32_t{x[2 * c + 1]} * x[2 * c + 1]);
        s += rf == 2 ? q / 2 : q;
      }
      return s;
    }
  }
  void zero_point(int p) {
    V *x = weak(p);
    for (int i = 0; i < 2 * rf; i++) x[i] = 0;
    // The power has to go with the values, since the limits and the level look at it alone.
    power[wrap(p)] = 0;
  }

  const cf &tmpl(int c, int j) const {
    return reinterpret_cast<const cf *>(pulse_templates)[static_cast<size_t>(c) * pulse_template_size + j];
  }
  const cf &carrier(int j) const { return reinterpret_cast<const cf *>(pulse_carrier)[j]; }

  // Subtracts (sign 1) or adds back (sign -1) a x template c over the n
  // points around pos, with the channel weights w1 and w2 (= b - ic);
  // returns the power before and after.
  void apply_template(int pos, int n, int c, cf a, cf w1, cf w2, double sign, double &before,
                      double &after) {
    const int W = pulse_template_size;
    before = after = 0;
    for (int p = pos - n / 2; p < pos + n / 2; p++) {
      before += static_cast<double>(pw(p));
      // The peak uses index W / 2, so n may not exceed W. Each point's power is recomputed
      // straight away, as the next peak search reads it.
      const cf tv = tmpl(c, W / 2 + (p - pos));
      const double sr = double{a.re} * tv.re - double{a.im} * tv.im;
      const double si = double{a.re} * tv.im + double{a.im} * tv.re;
      V *x = weak(p);
      const cf w[2] = {w1, w2};
      for (int ch = 0; ch < rf; ch++) {
        const double vr = double{w[ch].re} * sr - double{w[ch].im} * si;
        const double vi = double{w[ch].re} * si + double{w[ch].im} * sr;
        x[2 * ch] = store(x[2 * ch] - sign * vr);
        x[2 * ch + 1] = store(x[2 * ch + 1] - sign * vi);
      }
      power[wrap(p)] = point_power(p);
      after += static_cast<double>(pw(p));
    }
  }

  // The fit of one burst at pos over n points from the 2 pw + 1 values
  // z (already at the burst's channel combination); two_ch selects the
  // two-channel thresholds and weights.
  float fit(int pos, int n, cf *z, bool two_ch) {
    // Overwrites z. Returns the share of the power left, 0 to 0.5, when the pulse was removed. A
    // negative result means the burst is still there: turned down before any change, or subtracted
    // and added back.
    const int pwid = blanker_pulsewidth, W = pulse_template_size;
    for (int k = 0; k <= 2 * pwid; k++) {
      // Multiplying by the conjugate carrier takes out the pulse's mean frequency, so that its
      // points share nearly one phase.
      const cf u = carrier(W / 2 - pwid + k);
      z[k] = {z[k].re * u.re + z[k].im * u.im, z[k].im * u.re - z[k].re * u.im};
    }
    double Sr = 0, Si = 0;
    // The phase comes from the three centre points, each weighted by its magnitude so the
    // strongest decides. As the carrier is 1 at the centre, u is also the phase of the untouched
    // value at pos.
    for (int k = pwid - 1; k <= pwid + 1; k++) {
      const double m = std::hypot(double{z[k].re}, double{z[k].im});
      Sr += m * z[k].re;
      Si += m * z[k].im;
    }
    const double S2 = Sr * Sr + Si * Si;
    if (two_ch ? std::sqrt(S2) < 4 : S2 < 32) return -1.0f;
    const double s = std::sqrt(S2);
    const cf u = {static_cast<float>(Sr / s), static_cast<float>(Si / s)};
    double Ere = 0, Eim = 0;
    for (int k = 0; k <= 2 * pwid; k++) {
      z[k] = {z[k].re * u.re + z[k].im * u.im, z[k].im * u.re - z[k].re * u.im};
      Ere += double{z[k].re} * z[k].re;
      Eim += double{z[k].im} * z[k].im;
    }
    // After the rotation a true pulse lies in the real part. More than a quarter as much energy in
    // the imaginary part means another shape or several pulses overlapping.
    if (Eim > 0.25 * Ere) return -1.0f;
    const float yl = z[pwid - 1].re, yc = z[pwid].re, yr = z[pwid + 1].re;
    const float Q = 2 * (yl + yr - 2 * yc);
    if (Q == 0.0f) return -2.0f;
    const int c = pulse_shift_table[shift_slot(signed_root((yl - yr) / Q))];
    // The template is 1 at its centre, so the measured centre value with its phase put back is the
    // whole scale factor.
    const cf a = {yc * sellim_bin_ratio * u.re, yc * sellim_bin_ratio * u.im};
    cf w1 = {1, 0}, w2 = {0, 0};
    if (two_ch) {
      w1 = {pulse_pol[0], 0};
      w2 = {pulse_pol[1], -pulse_pol[2]};
    }
    double before = 0, after = 0;
    apply_template(pos, n, c, a, w1, w2, 1.0, before, after);
    // The subtraction stands only if it took away at least half the power over the n points. From
    // 1000 to 400 is kept; from 1000 to 600 the same template is added back. The first test also
    // keeps a zero out of the division.
    if (!(before > 0) || after / before > 0.5) {
      double b2 = 0, a2 = 0;
      apply_template(pos, n, c, a, w1, w2, -1.0, b2, a2);
      return -5.0f;
    }
    return static_cast<float>(after / before);
  }

  float fit_1ch(int pos, int n) {
    // The values are copied because fit() turns them in place, while the subtraction has to work
    // on the originals.
    cf *z = reinterpret_cast<cf *>(pulse_work);
    for (int k = 0; k <= 2 * blanker_pulsewidth; k++) {
      const V *x = weak(pos - blanker_pulsewidth + k);
      z[k] = {static_cast<float>(x[0]), static_cast<float>(x[1])};
    }
    return fit(pos, n, z, false);
  }

  int polarisation(int pos) {
    // Sums the power of each channel and the product of channel 1 with the conjugate of channel 2
    // over the burst. On success pulse_pol is set for project() and fit(), so this must run before
    // both; on -1 it keeps its old value.
    double P1 = 0, P2 = 0, Cr = 0, Ci = 0;
    for (int p = pos - blanker_pulsewidth; p <= pos + blanker_pulsewidth; p++) {
      const V *x = weak(p);
      const double r1 = x[0], i1 = x[1], r2 = x[2], i2 = x[3];
      P1 += r1 * r1 + i1 * i1;
      P2 += r2 * r2 + i2 * i2;
      Cr += r1 * r2 + i1 * i2;
      Ci += i1 * r2 - r1 * i2;
    }
    if (!(P1 + P2 > 0)) return -1;
    const double s = 1 / (P1 + P2);
    const double p1 = P1 * s, p2 = P2 * s, cr = Cr * s, ci = Ci * s, c2 = cr * cr + ci * ci;
    // With the total power scaled to 1, this is 0 when both channels carry one signal and 0.25 for
    // equal, unrelated ones. Above 0.15 no single polarisation describes the burst.
    const double det = p1 * p2 - c2;
    if (det > 0.15) return -1;
    // For a small determinant its value is close to the power of the unpolarised part, which is
    // taken off each channel. Equal channels in phase give det = 0 and the vector (0.707, 0.707,
    // 0).
    double a = p1 - det, b = p2 - det;
    double pol[3];
    if (a <= 0) {
      pol[0] = 0, pol[1] = 1, pol[2] = 0;
    } else {
      a = std::sqrt(a);
      if (b <= 0 || c2 <= 0) {
        pol[0] = 1, pol[1] = 0, pol[2] = 0;
      } else {
        b = std::sqrt(b);
        const double c = std::sqrt(c2);
        pol[0] = a, pol[1] = b * cr / c, pol[2] = b * ci / c;
      }
    }
    const double len = std::sqrt(pol[0] * pol[0] + pol[1] * pol[1] + pol[2] * pol[2]);
    for (int i = 0; i < 3; i++) pulse_pol[i] = static_cast<float>(pol[i] / len);
    return 1;
  }

  void project(int pos) {
    cf *z = reinterpret_cast<cf *>(pulse_work);
    const float a = pulse_pol[0], b = pulse_pol[1], c = pulse_pol[2];
    for (int k = 0; k <= 2 * blanker_pulsewidth; k++) {
      const V *x = weak(pos - blanker_pulsewidth + k);
      const float r1 = x[0], i1 = x[1], r2 = x[2], i2 = x[3];
      // Channel 2 is turned by b + ic into the phase of channel 1, so the pulse adds up in both.
      // fit() then reads the sum from pulse_work.
      z[k] = {a * r1 + b * r2 - c * i2, a * i1 + b * i2 + c * r2};
    }
  }

  float fit_2ch(int pos, int n) { return fit(pos, n, reinterpret_cast<cf *>(pulse_work), true); }

  // Distance of q after the pass start, and of the pass end after q.
  int after_start(int q) const { return wrap(q - blanker_pass_start); }

  void mark(uint8_t value, int pos) {
    const int pwid = blanker_pulsewidth, half = mask_points / 2;
    // Covers the half-width on both sides whatever the powers are, then goes outward downhill. The
    // first local minimum on each side is marked too, and the walk stops there, so the slopes of
    // this burst are not taken for new ones.
    for (int i = 0; i <= pwid; i++) {
      blanker_mask[wrap(pos + i)] = value;
      blanker_mask[wrap(pos - i)] = value;
    }
    int q = pos - pwid - 1;
    // The distance test sees a point before the pass start as nearly a full ring away, which keeps
    // the walk inside the pass. The other side does the same with the pass end.
    if (after_start(q) < half && wrap(q) != blanker_pass_start && pw(q) < pw(pos - pwid)) {
      do {
        blanker_mask[wrap(q)] = value;
        if (pw(q) <= pw(q - 1)) break;
        q--;
      } while (wrap(q) != blanker_pass_start);
    }
    q = pos + pwid + 1;
    if (wrap(blanker_pass_end - q) < half && wrap(q) != blanker_pass_end && pw(q) < pw(pos + pwid)) {
      do {
        blanker_mask[wrap(q)] = value;
        if (pw(q) <= pw(q + 1)) break;
        q++;
      } while (wrap(q) != blanker_pass_end);
    }
  }

  // Step 3: the clever blanker; returns the point where its scan stopped
  // and the bursts removed.
  int clever(int start, int end, int &removed) {
    // Marks of an earlier pass over the same points would hide bursts, as marked points are
    // skipped. The end point is included.
    for (int p = start;; p = wrap(p + 1)) {
      blanker_mask[p] = 0;
      if (p == end) break;
    }
    const P T = static_cast<P>(static_cast<uint32_t>(hg.limit_clever));
    // A three-hundredth of the noise level: the parts of a pulse weaker than this are not worth a
    // wider template.
    const float L = static_cast<float>(blanker_noise_level * 0.0033333333333333335);
    removed = 0;
    int q = start;
    float spread[PULSE_WIDTHS];
    for (;;) {
      while (q != end && (pw(q) <= T || marked(q))) q = wrap(q + 1);
      if (q == end) return q;
      // The highest unmarked point counts as the peak once blanker_margin points have passed
      // without a higher one; each new maximum restarts the count.
      int peak = q, r = wrap(q - 1), count = blanker_margin;
      P best = 10;
      do {
        r = wrap(r + 1);
        if (pw(r) > best && !marked(r)) {
          blanker_mask[r] = 1;
          best = pw(r);
          peak = r;
          count = blanker_margin;
        }
        count--;
      } while (count > 0 && r != end);
      // The pass ended before the peak was certain. Returning q lets the next pass begin at this
      // burst, when more points have arrived.
      if (count > 0) return q;
      bool walk = false;
      // A maximum touching a marked point is the shoulder of a burst already dealt with. It is not
      // fitted; the walk below steps past it.
      if (marked(peak - 1)) {
        q = peak;
        walk = true;
      } else if (wrap(peak + 1) == end) {
        return q;
      } else if (marked(peak + 1)) {
        walk = true;
      }
      if (!walk) {
        // The display values must be taken here, before a successful fit changes the point.
        raise_amplitude(abs_weak(peak));
        if (pw(peak) > peak_power()) {
          set_peak_power(pw(peak));
          blanker_peak_pos = peak;
        }
        const double top = static_cast<double>(pw(peak));
        // d carries on from one width to the next, so each round adds only the new points: 1 for
        // width 4, then 2 and 3 for width 8. spread[m] is the power beside the peak out to that
        // width, relative to the peak. Widths whose expected tail is under L are not tried, and
        // one with too much power beside the peak falls back to a narrower one.
        int d = 1, mstar = -1;
        for (int m = 0; m <= pulse_width_last; m++) {
          if (top * pulse_width_table[m].tail_ratio < L) break;
          double sum = 0;
          for (; 2 * d < pulse_width_table[m].width; d++)
            sum += static_cast<double>(pw(peak - d)) + static_cast<double>(pw(peak + d));
          spread[m] = static_cast<float>(sum / top);
          mstar = m;
        }
        while (mstar >= 0 && spread[mstar] > pulse_width_table[mstar].spread_limit) mstar--;
        float result = -1.0f;
        if (mstar >= 0) {
          const int n = pulse_width_table[mstar].width;
          if (rf == 2) {
            if (polarisation(peak) >= 0) {
              project(peak);
              result = fit_2ch(peak, n);
            }
          } else {
            result = fit_1ch(peak, n);
          }
        }
        // Both outcomes mark the burst. That is what moves the scan on: q is unchanged, but this
        // peak cannot be chosen again.
        if (result >= 0) {
          removed++;
          mark(66, peak);
        } else {
          mark(65, peak);
        }
        continue;
      }
      // Goes on while the power does not rise or the point is marked; the search starts again
      // where it climbs.
      P prev = best;
      while (q != end && (pw(q) <= prev || marked(q))) {
        prev = pw(q);
        q = wrap(q + 1);
      }
      if (q == end) return q;
    }
  }

  // Step 4: the dumb blanker; returns the points zeroed.
  int dumb(int start, int end, bool blanked) {
    const P T = static_cast<P>(static_cast<uint32_t>(hg.limit_dumb));
    const float R = static_cast<float>(rf) * static_cast<float>(blanker_noise_level);
    const int before = (blanker_pulsewidth + 1) / 2, after = blanker_pulsewidth + 1;
    int run = 0, zeroed = 0, first = 0;
    P runmax = 0;
    // Starts from the scan's value so far, as the amplitude is only written back once, after the
    // loop.
    float a = amplitude();
    for (int p = wrap(start + 1);; p = wrap(p + 1)) {
      if (pw(p) > T) {
        if (run == 0) first = p;
        runmax = std::max(runmax, pw(p));
        run++;
        if (!blanked) {
          if (pw(p) > peak_power()) {
            set_peak_power(pw(p));
            blanker_peak_pos = p;
          }
          // Must come before zero_point(), which wipes the values it reads.
          a = std::max(a, abs_weak(p));
        }
        zero_point(p);
        zeroed++;
      } else if (run > 0) {
        run = 0;
        const float x = R > 0 ? static_cast<float>(runmax) / R : 0.0f;
        runmax = 0;
        if (x > 4) {
          // A strong run is widened in proportion to its amplitude over the noise, fully from a
          // power ratio of 10000. With a half-width of 5 the most is 3 points before and 6 after;
          // at a ratio of 900 the factor is 0.3 and gives 1 and 2. These points then have zero
          // power and start no new run.
          const float f = std::sqrt(std::min(x, 10000.0f)) * 0.01f;
          const int nb = static_cast<int>(before * f + 0.5f), na = static_cast<int>(after * f + 0.5f);
          for (int i = 1; i <= nb; i++, zeroed++) zero_point(first - i);
          for (int i = 0; i < na; i++, zeroed++) zero_point(p + i);
        }
      }
      if (p == end) break;
    }
    if (zeroed > 0 && !blanked) raise_amplitude(a);
    return zeroed;
  }

  // Step 5: the display peaks of a pass without blanking.
  void quiet_peaks(int start, int end) {
    // Points down to a third of the peak power are looked at, since a weaker point can hold the
    // larger component: (10, 10) has power 200, (11, 0) only 121. Every fourth point is enough for
    // the display.
    P lim = peak_power() / 3;
    const int span = wrap(end - start);
    for (int d = 4; d <= span; d += 4) {
      const int p = wrap(start + d);
      if (pw(p) > lim) {
        raise_amplitude(abs_weak(p));
        if (pw(p) > peak_power()) {
          set_peak_power(pw(p));
          blanker_peak_pos = p;
          lim = pw(p) / 3;
        }
      }
    }
  }

  // Step 8: the pass's noise level per channel into the period sums;
  // returns the total.
  float pass_level(int start, int stop, int passed, int zeroed, int removed) {
    // Zeroed points add nothing to the sums, so the divisor leaves them out, but is kept at 1/25
    // of the pass or more. It is then divided by 4 because every fourth point is summed: 4000
    // passed, 400 zeroed and 10 removed give 3590, then 898.
    int k = std::max(passed - zeroed - removed, passed / 25);
    k = std::max((k + 2) / 4, 1);
    double s[2] = {0, 0};
    const int span = wrap(stop - start);
    for (int d = 4; d <= span; d += 4) {
      const int p = wrap(start + d);
      if (rf == 2) {
        const V *x = weak(p);
        s[0] += static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1];
        s[1] += static_cast<double>(x[2]) * x[2] + static_cast<double>(x[3]) * x[3];
      } else {
        s[0] += static_cast<double>(pw(p));
      }
    }
    float total = 0;
    for (int c = 0; c < rf; c++) {
      const float L = std::max(static_cast<float>(s[c] / k), 10.0f);
      blanker_level_sum[c] += L;
      total += L;
    }
    return total;
  }

  void run() {
    const int V4 = stride;
    const int start = timf2_blanker_pos;
    // The write position counts numbers and the blanker's positions count points, hence the
    // division. The end is rounded down to a multiple of 4.
    const int end = wrap(timf2_write_pos / V4 - blanker_margin) & ~3;
    blanker_pass_start = start;
    blanker_pass_end = end;
    const int span = wrap(end - start);
    // Too little new data for one block: nothing moves, and a later call covers these points as
    // well.
    if (static_cast<float>(span) < static_cast<float>(ui.rx_ad_speed) * dsp_block_time) return;
    if (ad_level_monitor != 0) {
      for (int p = wrap(start + 1);; p = wrap(p + 1)) {
        const V *x = weak(p);
        for (int c = 0; c < rf; c++) {
          for (int part = 0; part < 2; part++) {
            // Slots 0 and 1 hold the weak part of the two channels, 2 and 3 the other part. This
            // has to run before the blankers change the weak values.
            const V *y = x + part * 2 * rf + 2 * c;
            const float v = std::min(32767.0f, std::max(std::fabs(static_cast<float>(y[0])),
                                                        std::fabs(static_cast<float>(y[1]))));
            int &slot = timf2_peak_amplitude[part * 2 + c];
            if (static_cast<int>(v) > slot) shared_store(slot, static_cast<int>(v));
          }
        }
        if (p == end) break;
      }
    }
    int removed = 0, q = end;
    bool blanked = false;
    const bool clever_on = hg.mode_clever != 0 && pulse_template_size > 0 && blanker_mask != nullptr;
    if (clever_on) {
      q = clever(start, end, removed);
      // A burst that was only marked does not count as blanking; the dumb blanker then also
      // updates the display peak.
      blanked = removed > 0;
    }
    int zeroed = 0;
    if (hg.mode_dumb != 0) {
      zeroed = dumb(start, end, blanked);
      blanked = blanked || zeroed > 0;
    }
    if (!blanked) quiet_peaks(start, end);
    if (hg.timf2_display == 1) {
      blanker_scan_count++;
      if (blanker_scan_count == 2 && blanker_pulse_pos >= 0) screen_counts[JOB_TIMF2_SCOPE]++;
      if (blanker_scan_count >= blanker_display_passes) {
        // A scan whose weak part reached the 16-bit limit: the backward
        // transform overflowed (the peak power passes 65530 long before).
        if constexpr (!is_float)
          if (blanker_peak_amplitude_i >= 32767) {
            shared_store(blanker_overflow_count, blanker_overflow_count + 1);
            screen_counts[JOB_HIRES_BLANKER]++;
          }
        const int x = peak_power() > 0 ? blanker_peak_pos : 0;
        // With the same point 500 in each scan the value goes 500, then -500, and stays there, so
        // an unmoving peak does not keep redrawing the scope. A different point is stored as it
        // is.
        if (x == blanker_pulse_pos)
          shared_store(blanker_pulse_pos, -x);
        else if (x != -blanker_pulse_pos)
          shared_store(blanker_pulse_pos, x);
        set_peak_power(0);
        if constexpr (is_float)
          shared_store(blanker_peak_amplitude, 0.0f);
        else
          shared_store(blanker_peak_amplitude_i, int32_t{0});
        blanker_scan_count = 0;
      }
    }
    // A scan that stopped on a burst at the end of the pass starts the next
    // pass 16 points before it, but never before this pass's start.
    int next = end;
    if (clever_on) {
      next = wrap(q - 16) & ~3;
      // A start that fell before this pass's start wraps to a distance larger than the span: from
      // q = start + 5 it would be some 11 points too early.
      if (wrap(next - start) > span) next = start;
    }
    timf2_blanker_pos = next;
    timf2_blanked_pos = V4 * end;
    const int passed = wrap(next - start);
    blanker_removed_count += removed;
    blanker_blanked_count += zeroed;
    blanker_scanned_count += passed;
    // The period's percentages divide by this count.
    if (blanker_scanned_count == 0) return;
    const float total = pass_level(start, next, passed, zeroed, removed);
    period_end(total);
  }

  void period_end(float total) {
    if (++blanker_period_count < blanker_period_passes) return;
    if (sellim_fraction < 0.1f) {
      // Takes the count back, so the next pass comes here again and the period closes as soon as
      // the fraction is large enough.
      blanker_period_count--;
      show_sellim_error();
      return;
    }
    // Turns the sums into a mean per pass and scales it up for the share of bins that were weak:
    // at a fraction of 0.5 the level doubles.
    const float g = 1.0f / (static_cast<float>(blanker_period_passes) * sellim_fraction);
    for (int c = 0; c < 2; c++) shared_store(blanker_channel_level[c], g * blanker_level_sum[c]);
    const int sc = blanker_scanned_count;
    shared_store(blanker_percent_a, std::min(99, static_cast<int>(100LL * blanker_removed_count / sc)));
    shared_store(blanker_percent_b, std::min(99, static_cast<int>(100LL * blanker_blanked_count / sc)));
    int level = static_cast<int>((blanker_channel_level[0] + blanker_channel_level[1]) / rf);
    if (hg.mode_dumb == 1) {
      const int rate = std::max(1, fft1_transform_rate);
      if (blanker_percent_b < 21) {
        // With little zeroed, the last pass's total enters with weight 1 / rate, which makes the
        // limit follow slowly.
        level = static_cast<int>((static_cast<double>(rate - 1) * level + total) / rate);
      } else {
        // With most points zeroed (from 75 %, where the raise reaches its
        // cap) the period's own level tells little: the points left lie
        // below the limit, or are the zeros before the first signal, and
        // the level floors at 10 per pass. Raised from that alone the
        // limit can stay below noise that all lies above it, and the
        // blanker zeroes the whole weak signal for good; so it climbs from
        // the level that set the limit when that is larger, by the same
        // factor each period, until the noise passes it.
        if (blanker_percent_b >= 75) level = std::max(level, blanker_noise_level);
        level = std::max(level, 30);
        const double d = blanker_percent_b - 20;
        // The raise grows with the square of the excess over 20 %: at 40 % e is 4 and the level is
        // multiplied by 5; at 75 % it reaches the cap, a factor of 31.
        const double e = std::min(0.01 * d * d, 30.0);
        level = static_cast<int>(std::min((1 + e) * level, 2147483647.0));
      }
      // Only mode 1 lets the limit follow the noise; in other modes it is left alone. The product
      // is formed in double and capped so that it fits 32 bits.
      shared_store(hg.limit_dumb, static_cast<int32_t>(std::min(level * double{hg.factor_dumb}, 2147483647.0)));
    }
    if (hg.mode_clever == 1)
      shared_store(hg.limit_clever, static_cast<int32_t>(std::min(level * double{hg.factor_clever}, 2147483647.0)));
    // Stored after the raise, so the raised level is also the base for the next period and for the
    // thresholds in clever() and dumb().
    shared_store(blanker_noise_level, level);
    screen_counts[JOB_HIRES_BLANKER]++;
    blanker_period_count = 0;
    blanker_level_sum[0] = blanker_level_sum[1] = 1.0f;
    blanker_removed_count = blanker_blanked_count = blanker_scanned_count = 0;
  }

  // The limiter marked too few bins weak for a level: said in the
  // high-resolution graph, drawn while the screen thread is paused.
  static void show_sellim_error() {
    // The checks come before the pause, so every path that pauses the screen thread also resumes
    // it.
    if (screen_pixels == nullptr) return;
    const int x = hg.xleft + 5 * text_width, y = hg.ybottom - text_height - 1;
    if (x < 0 || y < 0 || x + 12 * text_width > screen_width || y + text_height > screen_height) return;
    pause_screen_thread();
    screen_text_px(x, y, "SELLIM ERROR");
    resume_thread(THREAD_SCREEN);
  }
};

}  // namespace

void timf2_blanker() {
  const int rf = ui.rx_rf_channels;
  if (timf2_float) {
    blanker_pass<float, float> pass{timf2, timf2_power, rf, 4 * rf, timf2_point_mask,
                                    blanker_peak_power, blanker_peak_power_i};
    pass.run();
  } else {
    // The 16-bit form's powers are read as unsigned, so a value with the top bit set compares as
    // large and not as negative.
    blanker_pass<int16_t, uint32_t> pass{timf2_i16, reinterpret_cast<uint32_t *>(timf2_power_i32),
                                         rf, 4 * rf, timf2_point_mask, blanker_peak_power,
                                         blanker_peak_power_i};
    pass.run();
  }
}

// Starts a new display scan in both number forms. The peak position may keep its old value, as it
// is read only when the peak power is above zero.
void reset_blanker_display() {
  blanker_scan_count = 0;
  blanker_peak_power = 0.0f;
  blanker_peak_power_i = 0;
  shared_store(blanker_peak_amplitude, 0.0f);
  shared_store(blanker_peak_amplitude_i, int32_t{0});
  shared_store(blanker_pulse_pos, -1);
}

}  // namespace ombrix
