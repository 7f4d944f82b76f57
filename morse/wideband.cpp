// The wideband dash and dot templates averaged from the elements found,
// every element's complex amplitude in the wideband signal, the dashes'
// signal-to-noise, and the correlation of dot and dash shapes at a place.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "morse/morse.h"

namespace ombrix {

// Builds phase-aligned average shapes of the dashes and dots in the wideband signal, and uses them
// to measure elements already found or places where one might be. An average is rotated by each
// element's present raw, shaped into a template, and then correlated with the elements to renew
// raw, so raw values must exist before the first average. The dash template comes first, because
// the provisional dot template is cut from the average it leaves in cw_in.work. Template, window
// length, centre and span belong together: points outside first .. end are zero, and correlations
// read only that span.
int wb_window_len = 0, wb_centre = 0, wb_dash_first = 0, wb_dash_end = 0;
int dot_window_len = 0, dot_sizhalf = 0, wb_dot_first = 0, wb_dot_end = 0;
float wb_slot_re[5] = {}, wb_slot_im[5] = {}, wb_slot_power[5] = {};
float wb_dash_corr[2] = {}, wb_dash_power = 0.0f, wb_ston_ratio = 0.0f;

namespace {

// Correlation of template points [first, end) with the wideband signal read
// from start on: C = sum t conj(y), and the summed |y|^2.
void correlate(const float *t, int first, int end, float start, float C[2], float &power) {
  // Template point j is compared with ring position start + j, wrapped and interpolated, so start
  // may be fractional or negative. Because y is conjugated, C carries the opposite of the signal's
  // carrier phase.
  C[0] = C[1] = 0.0f;
  power = 0.0f;
  for (int j = first; j < end; j++) {
    float y[2];
    cw_ring_read(cw_in.wide, cw_wrap_pos(start + static_cast<float>(j)), y);
    C[0] += t[2 * j] * y[0] + t[2 * j + 1] * y[1];
    C[1] += t[2 * j + 1] * y[0] - t[2 * j] * y[1];
    power += y[0] * y[0] + y[1] * y[1];
  }
}

// Adds `len` points of the wideband signal around every element of the
// kind, rotated by the unit phasor of its raw; the number added.
int add_elements(uint8_t kind, int len, int centre) {
  // Clears cw_in.work first, so whatever an earlier step left there is lost.
  float *w = cw_in.work;
  std::fill(w, w + 2 * len, 0.0f);
  int n = 0;
  for (int i = 0; i < cw_count; i++) {
    if (cw[i].type != kind) continue;
    const float a = std::hypot(cw[i].raw[0], cw[i].raw[1]);
    // A raw of zero has no phase to align by. Such an element is skipped and not counted, so the
    // result can be smaller than the number of elements of the kind.
    if (!(a > 0.0f)) continue;
    const float ur = cw[i].raw[0] / a, ui = cw[i].raw[1] / a;
    const float start = cw[i].mid - static_cast<float>(centre);
    for (int j = 0; j < len; j++) {
      float y[2];
      cw_ring_read(cw_in.wide, cw_wrap_pos(start + static_cast<float>(j)), y);
      // raw has the conjugate phase of the signal, so multiplying by its phasor turns each element
      // to nearly zero phase. Without this, elements with different carrier phases would cancel in
      // the sum.
      w[2 * j] += y[0] * ur - y[1] * ui;
      w[2 * j + 1] += y[0] * ui + y[1] * ur;
    }
    n++;
  }
  return n;
}

// Steps 3 to 6 of both templates: scale, span, phase fit, and the template
// over the span; false (template unchanged) when the average cannot make one.
bool shape_template(int len, int centre, float half_span, int terms, float *t, int &first, int &end) {
  float *w = cw_in.work;
  // Scaling by the middle three real parts gives them a mean of 1, whatever the number and
  // strength of the elements added. The negated comparison also refuses a NaN sum.
  const float mid3 = w[2 * (len / 2 - 1)] + w[2 * (len / 2)] + w[2 * (len / 2 + 1)];
  if (!(std::fabs(mid3) > 0.0f)) return false;
  const float scale = 3.0f / mid3;
  std::vector<float> pw(len);
  for (int j = 0; j < len; j++) {
    w[2 * j] *= scale;
    w[2 * j + 1] *= scale;
    pw[j] = w[2 * j] * w[2 * j] + w[2 * j + 1] * w[2 * j + 1];
  }
  // The starting span lies well inside the mark. For a dash with cwbit_pts 10, centre 22 and half
  // span 12.75 give a = 9 and b = 35, which is 26 points.
  int a = std::max(0, static_cast<int>(static_cast<float>(centre) - half_span));
  int b = std::min(len, static_cast<int>(static_cast<float>(centre) + half_span + 1.0f));
  // The fit needs more points than terms. With cwbit_pts 2 a dot's span is 3 .. 5, only two points
  // for a fit of two terms, so no template is made.
  if (b - a < terms + 1) return false;
  // A is the mean power of the starting span and stays fixed while the span grows outwards over
  // neighbours stronger than half of it.
  float A = 0.0f;
  for (int j = a; j < b; j++) A += pw[j];
  A /= static_cast<float>(b - a);
  while (a > 0 && pw[a - 1] > A * 0.5f) a--;
  while (b < len && pw[b] > A * 0.5f) b++;
  const int n = b - a;
  std::vector<float> matrix(static_cast<size_t>(n) * terms), rhs(n);
  // The matrix is stored column by column, n rows for each power of x. The imaginary part stands
  // in for the phase here, since the average is nearly real after the rotation.
  for (int j = 0; j < n; j++) {
    const float x = static_cast<float>(a + j);
    matrix[j] = 1.0f;
    matrix[n + j] = x;
    if (terms > 2) matrix[2 * n + j] = x * x;
    rhs[j] = w[2 * (a + j) + 1];
  }
  lsq_rows = n;
  lsq_terms = terms;
  lsq_matrix = matrix.data();
  lsq_rhs = rhs.data();
  const int fit = least_squares_fit();
  // The fit takes its input through shared pointers, which point into local vectors and must not
  // outlive this call.
  lsq_matrix = lsq_rhs = nullptr;
  if (fit != 0) return false;
  std::vector<float> im(n);
  float mean = 0.0f;
  for (int j = 0; j < n; j++) {
    const float x = static_cast<float>(a + j);
    im[j] = lsq_solution[0] + lsq_solution[1] * x + (terms > 2 ? lsq_solution[2] * x * x : 0.0f);
    mean += im[j];
  }
  mean /= static_cast<float>(n);
  const float g = 1.0f / std::sqrt(A) / static_cast<float>(n);
  std::fill(t, t + 2 * len, 0.0f);
  for (int j = 0; j < n; j++) {
    // Removing the mean leaves only the phase's change along the element, and the smoothed values
    // also replace the imaginary part in cw_in.work, where cw_dot_from_dash reads them.
    im[j] -= mean;
    w[2 * (a + j) + 1] = im[j];
    // The real part is chosen so that each point has magnitude 1/n as long as im squared stays
    // below A. A signal of this shape with amplitude c then correlates to conj(c), independent of
    // the span's length.
    t[2 * (a + j)] = std::sqrt(std::max(0.0f, A - im[j] * im[j])) * g;
    t[2 * (a + j) + 1] = im[j] * g;
  }
  first = a;
  end = b;
  return true;
}

// The raw value of every element of the kind from its template.
void set_raw(uint8_t kind, const float *t, int first, int end, int centre) {
  for (int i = 0; i < cw_count; i++) {
    if (cw[i].type != kind) continue;
    float p = 0.0f;
    // Overwrites raw, so the next average of this kind is aligned by these values.
    correlate(t, first, end, cw[i].mid - static_cast<float>(centre), cw[i].raw, p);
  }
}

// Four points is the least for which the middle three used for scaling lie inside the window. The
// length must also fit both the template arrays and cw_in.work.
bool arrays_ready(int len) {
  return cw_in.wide != nullptr && cw_in.work != nullptr && len >= 4 && len <= cw_in.wb_capacity &&
         len <= cw_in.work_points;
}

}  // namespace

// Each early return leaves the previous template, its span and the raw values as they were. The
// window is four dot lengths plus margin, so cwbit_pts 10 gives 44 points centred on 22, and the
// quadratic fit lets the phase curve along the dash.
void cw_wb_dash_template() {
  const int whole = static_cast<int>(4.0f * cwbit_pts + 4.0f);
  const int len = whole & ~1;
  if (!arrays_ready(len)) return;
  if (add_elements(CW_DASH, len, whole / 2) == 0) return;
  int first = 0, end = 0;
  if (!shape_template(len, whole / 2, 1.275f * cwbit_pts, 3, cw_in.wb_dash_template, first, end)) return;
  wb_window_len = len;
  wb_centre = whole / 2;
  wb_dash_first = first;
  wb_dash_end = end;
  set_raw(CW_DASH, cw_in.wb_dash_template, first, end, wb_centre);
}

// Depends on cwbit_pts and must be renewed when that changes; cwbit_pts 10 gives a window of 24
// points with its centre at 12.
void cw_dot_window() {
  dot_window_len = static_cast<int>(2.0f * cwbit_pts + 4.0f) & ~1;
  dot_sizhalf = dot_window_len / 2;
}

// Makes a dot template before enough dots are known, from the leading third of the average dash.
// It must follow a successful cw_wb_dash_template, before anything else writes cw_in.work.
void cw_dot_from_dash() {
  cw_dot_window();
  if (!arrays_ready(dot_window_len) || wb_dash_end <= wb_dash_first) return;
  // The third is rounded up and centred in the dot window: a dash span of 26 points gives a = 9,
  // and with dot_sizhalf 12 the dot covers 7 .. 16.
  const int a = (wb_dash_end - wb_dash_first + 2) / 3;
  const int first = std::max(0, dot_sizhalf - (a + 1) / 2);
  const int end = std::min(dot_window_len, first + a);
  float *t = cw_in.wb_dot_template;
  const float *w = cw_in.work;
  std::fill(t, t + 2 * dot_window_len, 0.0f);
  float E = 0.0f, mr = 0.0f, mi = 0.0f;
  for (int j = first; j < end; j++) {
    const float *x = w + 2 * (wb_dash_first + j - first);
    E += x[0] * x[0] + x[1] * x[1];
    mr += x[0];
    mi += x[1];
  }
  const float ma = std::hypot(mr, mi);
  if (!(E > 0.0f) || !(ma > 0.0f)) return;
  mr /= ma;
  mi /= ma;
  // Makes the summed squared magnitude 1/a, the same normalisation as shape_template, so
  // amplitudes from either dot template are comparable.
  const float g = 1.0f / std::sqrt(E * static_cast<float>(a));
  for (int j = first; j < end; j++) {
    const float *x = w + 2 * (wb_dash_first + j - first);
    // m conj(x)
    t[2 * j] = (mr * x[0] + mi * x[1]) * g;
    t[2 * j + 1] = (mi * x[0] - mr * x[1]) * g;
  }
  wb_dot_first = first;
  wb_dot_end = end;
}

// Replaces the dot template by an average of real dots once at least four are found; otherwise the
// template already there is kept.
void cw_wb_dot_template() {
  cw_dot_window();
  if (!arrays_ready(dot_window_len)) return;
  int dots = 0;
  // Counting before add_elements keeps cw_in.work untouched when there are too few dots. The
  // second test is still needed, because dots with a zero raw are left out of the average.
  for (int i = 0; i < cw_count; i++) dots += cw[i].type == CW_DOT;
  if (dots < 4) return;
  if (add_elements(CW_DOT, dot_window_len, dot_sizhalf) < 4) return;
  int first = 0, end = 0;
  std::vector<float> t(2 * static_cast<size_t>(dot_window_len));
  if (!shape_template(dot_window_len, dot_sizhalf, 0.425f * cwbit_pts, 2, t.data(), first, end)) return;
  std::copy(t.begin(), t.end(), cw_in.wb_dot_template);
  wb_dot_first = first;
  wb_dot_end = end;
  set_raw(CW_DOT, cw_in.wb_dot_template, first, end, dot_sizhalf);
}

// Compares each dash with the template scaled by its own raw, so raw must come from the current
// dash template. P sums the signal power and R what the template leaves unexplained: four dashes
// with P/R = 10 return 20 and set wb_ston_ratio to 0.1.
float collect_wb_ston() {
  const float *t = cw_in.wb_dash_template;
  if (cw_in.wide == nullptr || wb_dash_end <= wb_dash_first) return 0.0f;
  const float L = static_cast<float>(wb_dash_end - wb_dash_first);
  double P = 0.0, R = 0.0;
  int n = 0;
  for (int i = 0; i < cw_count; i++) {
    if (cw[i].type != CW_DASH) continue;
    const float start = cw[i].mid - static_cast<float>(wb_centre);
    // L conj(raw) t is what the template predicts at each point.
    const float cr = L * cw[i].raw[0], ci = -L * cw[i].raw[1];
    for (int j = wb_dash_first; j < wb_dash_end; j++) {
      float y[2];
      cw_ring_read(cw_in.wide, cw_wrap_pos(start + static_cast<float>(j)), y);
      P += y[0] * y[0] + y[1] * y[1];
      const float pr = cr * t[2 * j] - ci * t[2 * j + 1], pi = cr * t[2 * j + 1] + ci * t[2 * j];
      R += (y[0] - pr) * (y[0] - pr) + (y[1] - pi) * (y[1] - pi);
    }
    n++;
    log_printf("\ncollect_wb_ston: %d  %f  %f", n, P * 1e-18, R * 1e-18);
  }
  wb_ston_ratio = P > 0.0 ? static_cast<float>(R / P) : 0.0f;
  cw_average_dash(0, cw_count);
  // Zero is also returned when nothing is left over, so it does not by itself mean a poor signal.
  if (!(R > 0.0) || n == 0) return 0.0f;
  return static_cast<float>(std::sqrt(static_cast<double>(n)) * P / R);
}

// Positive n asks for that many dot slots, at most 5; 5 also measures a dash at the position, and
// -5 measures the dash alone. Results go to the wb_slot and wb_dash values, and those not measured
// in this call keep their earlier contents.
void wb_investigate_region(float position, int n) {
  log_printf("\nwb_investigate_region(%.1f, %d)", static_cast<double>(position), n);
  if (cw_in.wide == nullptr) return;
  if (n != -5 && wb_dot_end > wb_dot_first) {
    const int slots = std::clamp(n, 1, 5);
    const float span = static_cast<float>(wb_dot_end - wb_dot_first);
    for (int i = 0; i < slots; i++) {
      // Slots are one dot length apart and run in time order. Five slots lie at -2 .. 2 dot
      // lengths from position, while an even count leans to the earlier side: two slots lie at -1
      // and 0.
      const float start = position - static_cast<float>(dot_sizhalf) +
                          static_cast<float>(i - slots / 2) * cwbit_pts;
      log_printf("\npos %f dot_sizhalf %d i*cwbit_pts %f", static_cast<double>(position), dot_sizhalf,
                 static_cast<double>(static_cast<float>(i - slots / 2) * cwbit_pts));
      float C[2], p = 0.0f;
      correlate(cw_in.wb_dot_template, wb_dot_first, wb_dot_end, start, C, p);
      wb_slot_re[i] = C[0];
      wb_slot_im[i] = C[1];
      // Mean signal power per point, on the same scale as the squared magnitude of C: the two are
      // equal when the signal matches the template exactly, and C falls short otherwise.
      wb_slot_power[i] = p / span;
      if (cw_display_select == 9 && cw_in.display_template && cw_in.display_signal) {
        for (int j = wb_dot_first; j < wb_dot_end; j++) {
          const float q = cw_wrap_pos(start + static_cast<float>(j));
          const int k = static_cast<int>(q) & cw_in.mask;
          cw_in.display_template[2 * k] = cw_in.wb_dot_template[2 * j] * 1e11f;
          cw_in.display_template[2 * k + 1] = cw_in.wb_dot_template[2 * j + 1] * 1e11f;
          cw_ring_read(cw_in.wide, q, cw_in.display_signal + 2 * k);
        }
      }
      log_printf("\nreg %d pos %f  re %f im %f   pwr %f %f", i,
                 static_cast<double>(position + static_cast<float>(i - slots / 2) * cwbit_pts),
                 static_cast<double>(C[0]), static_cast<double>(C[1]), static_cast<double>(p),
                 static_cast<double>(wb_slot_power[i]));
    }
  }
  if ((n == 5 || n == -5) && wb_dash_end > wb_dash_first) {
    float p = 0.0f;
    correlate(cw_in.wb_dash_template, wb_dash_first, wb_dash_end, position - static_cast<float>(wb_centre),
              wb_dash_corr, p);
    // Divided by the dash span for the same reason as the slot power, so dot and dash results can
    // be compared directly.
    wb_dash_power = p / static_cast<float>(wb_dash_end - wb_dash_first);
    log_printf("\nreg dashpos %f  re %f im %f   pwr %f %f", static_cast<double>(position),
               static_cast<double>(wb_dash_corr[0]), static_cast<double>(wb_dash_corr[1]),
               static_cast<double>(p), static_cast<double>(wb_dash_power));
  }
}

}  // namespace ombrix
