// The removal of the centre discontinuity of a direct-conversion
// receiver's filter correction: the correction split into a symmetric and
// an antisymmetric part about the centre, each curve replaced by a
// weighted polynomial fitted outside a band around the centre (shown on
// its own screen), the correction rebuilt and, on S, saved.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calibration/calibration.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Both limits lie in the lower half of the transform; the upper half follows by mirroring bin i to
// fft1_size - 1 - i. The low limit comes from the weights and is never below fft1_size / 4, the
// high one from the width in Hz excluded at the centre. The high limit must be set before the step
// calls lower_fit_limit, since their distance gives the number of equations.
int fit_low_bin = 0, fit_high_bin = 0;

namespace {

// The correction tables hold point_floats floats per bin, a pair for each channel c. In the split
// tables the same pair holds an amplitude (or amplitude ratio) and a phase in radians, not a real
// and an imaginary part.
float &re(float *a, int k, int c) { return a[point_floats * k + 2 * c]; }
float &im(float *a, int k, int c) { return a[point_floats * k + 2 * c + 1]; }

int clamp_x(double x) { return std::clamp(static_cast<int>(x), 0, screen_width - 1); }
int clamp_y(double y) { return std::clamp(static_cast<int>(y), 0, screen_height - 1); }

void vertical_line(double x, int colour) {
  draw_line(clamp_x(x), clamp_y((cal_trace_base + 0.29) * screen_height), clamp_x(x),
            clamp_y((cal_trace_base - 0.29) * screen_height), colour);
}

// The least-squares buffers of the step, freed on every way out.
struct lsq_buffers {
  bool ok = false;
  explicit lsq_buffers(int N) {
    lsq_matrix = static_cast<float *>(std::calloc(static_cast<size_t>(N) * 5, sizeof(float)));
    lsq_rhs = static_cast<float *>(std::calloc(static_cast<size_t>(N), sizeof(float)));
    ok = lsq_matrix != nullptr && lsq_rhs != nullptr;
  }
  // Runs on the early returns too, and clears the globals so that no later fit can reach freed
  // memory.
  ~lsq_buffers() {
    std::free(lsq_matrix);
    std::free(lsq_rhs);
    lsq_matrix = nullptr;
    lsq_rhs = nullptr;
  }
};

double distance_power(double u, int p) {
  double v = 1;
  for (int i = 0; i < p; i++) v *= u;
  return v;
}

}  // namespace

// The fit screens spread bins N/4 to N/2 over the whole width, hence the factor 4 and the -1: a
// limit at 0.45 N lands at 0.8 of the width.
void draw_fit_limits() { vertical_line(screen_width * (4.0 * fit_high_bin / fft1_size - 1), 2); }

// Fits one curve of the lower half and leaves it in cal_time_data, with its coefficients in
// lsq_solution. `first` 1 adds a constant term; `even` selects the powers 2, 4, 6... instead of 1,
// 3, 5... The caller sets lsq_terms, which counts the constant: first 1, even 1 and 3 terms give a
// constant, u^2 and u^4. After a failed solve cal_time_data keeps its earlier contents.
void fit_response_polynomial(int first, int even, const float *data, float offset) {
  const int N = fft1_size, pf = point_floats, rf = ui.rx_rf_channels;
  const double half = (N - 1) * 0.5;
  const int p = even != 0 ? 2 : 1;
  const int rows = fit_high_bin - fit_low_bin;
  lsq_rows = rows;
  for (int i = fit_low_bin; i < fit_high_bin; i++) {
    const int r = i - fit_low_bin;
    // u is the distance from the centre, 1 at bin 0 and close to 0 at bin N / 2. Both sides of
    // each equation are multiplied by the weight g, so bins with a small correction amplitude
    // count for more.
    const double g = cal_pulse_sum[i], u = 1 - i / half;
    int col = 0;
    if (first == 1) lsq_matrix[r] = static_cast<float>(g), col = 1;
    for (int power = p; col < lsq_terms; col++, power += 2)
      lsq_matrix[static_cast<size_t>(col) * rows + r] = static_cast<float>(g * distance_power(u, power));
    lsq_rhs[2 * r] = static_cast<float>((data[pf * i] - offset) * g);
    // The second channel travels as the imaginary part of the right-hand side. The matrix is real,
    // so one solve fits both channels independently; with a single channel this half is zero.
    lsq_rhs[2 * r + 1] = rf == 2 ? static_cast<float>((data[pf * i + 2] - offset) * g) : 0.0f;
  }
  if (least_squares_fit_complex() != 0) {
    omberr(1050);
    return;
  }
  // The curve is evaluated up to the centre, beyond the fitted bins: this extrapolation is what
  // replaces the data in the excluded band.
  for (int i = 0; i <= N / 2; i++) {
    const double u = 1 - i / half;
    for (int c = 0; c < rf; c++) {
      double v = offset + (first == 1 ? lsq_solution[c] : 0.0);
      for (int t = first, power = p; t < lsq_terms; t++, power += 2)
        v += lsq_solution[2 * t + c] * distance_power(u, power);
      cal_time_data[pf * i + 2 * c] = static_cast<float>(v);
    }
  }
}

// Shows the raw curve and its difference from the fit, and returns what to do next: 1 to 9 a new
// number of terms, 0 go on with the raw data, -2 go on with the fit copied into `data`, -1 leave,
// -3 go back to the limit screen. `data` is changed only by key A.
int curve_fit_screen(float *data, float offset, const char *title) {
  const int N = fft1_size, pf = point_floats, rf = ui.rx_rf_channels, W = screen_width;
  float border = 0.4f;
  char text[120];
  for (;;) {
    show_calibration_title();
    screen_text(0, 1, "Curve fitting to response of direct conversion receiver.");
    screen_text(0, 2, title);
    for (int k = 0; k < rf; k++) {
      std::snprintf(text, sizeof text, "Ch%d", k);
      screen_text(0, k + 3, text);
      for (int t = 0; t < lsq_terms; t++) {
        const float v = lsq_solution[2 * t + k];
        std::snprintf(text, sizeof text, std::fabs(v) < 1000 ? "%.4f" : "%.0f", v);
        screen_text(4 + 11 * t, k + 3, text);
      }
    }
    screen_text(2, 6, " +- => Change Y-scale");
    screen_text(50, 6, "L,R => Border left, right");
    screen_text(2, 7, "  0 => Use raw data without curve fit");
    screen_text(2, 8, "1-9 => Fit with new number of terms");
    screen_text(50, 7, "  B => Back, set low freq limit");
    screen_text(2, 9, "  A => Use curve fitted with current no of terms");
    set_text_colour(14);
    screen_text(0, 10, "Raw data.");
    set_text_colour(12);
    screen_text(16, 10, "Difference raw to fitted.");
    set_text_colour(7);
    bool redraw_all = false;
    while (!redraw_all) {
      vertical_line((4 * border - 1) * W, 1);
      draw_fit_limits();
      std::snprintf(text, sizeof text, "Y-gain = %f     No of terms = %d    ",
                    static_cast<double>(cal_scale.y), lsq_terms);
      screen_text(0, 5, text);
      hline(0, clamp_y(cal_trace_base * screen_height), W - 1, 1);
      hline(0, clamp_y((cal_trace_base + 0.29) * screen_height), W - 1, 1);
      for (int x = 0; x < W; x++) {
        // 64-bit arithmetic keeps x * N from overflowing with large transforms.
        const int bin = std::min(N / 2, static_cast<int>(int64_t{x} * N / (4 * W)) + N / 4);
        for (int c = 0; c < rf; c++) {
          const float raw = data[pf * bin + 2 * c], fit = cal_time_data[pf * bin + 2 * c];
          const float v[2] = {(raw - offset) * cal_scale.y * 0.1f, (fit - raw) * cal_scale.y * 0.1f};
          for (int t = 0; t < 2; t++) {
            // The stored row is that of the last drawing, so the old pixel is blanked before the
            // new one is set. Row 4 * c + t of the table belongs to channel c, with t 0 for the
            // raw curve and 1 for the difference.
            int16_t &y = cal_trace_points[static_cast<size_t>(4 * c + t) * W + x];
            set_pixel(x, y, 0);
            const float u = std::clamp(v[t], -cal_trace_limit, cal_trace_limit) - (c == 1 ? 0.29f : 0.0f);
            y = static_cast<int16_t>(clamp_y((cal_trace_base - u) * screen_height));
            set_pixel(x, y, t == 0 ? 14 : 12);
          }
        }
      }
      refresh_screen();
      await_key_normalised();
      if (kill_all_flag) return -1;
      const int k = current_key;
      if (k == 'X') return -1;
      if (k == 'B') return -3;
      if (k >= '0' && k <= '9') return k - '0';
      if (k == KEY_F1) {
        help_message(300);
        redraw_all = true;
        continue;
      }
      if (k == 'A') {
        // Only bins from the border to the centre take the fitted values; farther out the measured
        // curve stays. With the initial border of 0.4 and N = 1024 that is bins 409 to 512.
        for (int i = static_cast<int>(N * border); i <= N / 2; i++)
          for (int c = 0; c < rf; c++) data[pf * i + 2 * c] = cal_time_data[pf * i + 2 * c];
        return -2;
      }
      if (k == '+') cal_scale.y = cal_scale.y * 2.0f;
      if (k == '-') cal_scale.y = cal_scale.y * 0.5f;
      // The border line is erased at its old place before L or R moves it; the next pass draws it
      // again. The step of 0.005 N is 2 % of the screen width.
      vertical_line((4 * border - 1) * W, 0);
      if (k == 'L') border -= 0.005f;
      if (k == 'R') border += 0.005f;
      border = std::clamp(border, 0.3f, 0.49f);
    }
  }
}

namespace {

// Step 4: the symmetric and antisymmetric parts and the fit weights.
void split_correction() {
  const int N = fft1_size, rf = ui.rx_rf_channels;
  for (int i = 0; i < N / 2; i++) {
    float largest = 0;
    bool any = false;
    for (int c = 0; c < rf; c++) {
      const std::complex<float> z1(re(fft1_filter_corr, i, c), im(fft1_filter_corr, i, c));
      const std::complex<float> z2(re(fft1_filter_corr, N - 1 - i, c), im(fft1_filter_corr, N - 1 - i, c));
      float a1 = std::abs(z1), a2 = std::abs(z2);
      const float p1 = std::arg(z1);
      float p2 = std::arg(z2);
      if (a1 > 0 && a2 == 0) {
        a2 = 0.00001f * a1;
        p2 = 0;
      } else if (a1 == 0 && a2 > 0) {
        // The twin case: the missing amplitude is 0.00001 of the other.
        a1 = 0.00001f * a2;
      }
      if (a1 > 0 && a2 > 0) {
        re(cal_pulse_noise, i, c) = a1 / a2;
        im(cal_pulse_noise, i, c) = (p1 - p2) / 2;
        re(cal_pulse_smooth, i, c) = std::sqrt(a1 * a2);
        im(cal_pulse_smooth, i, c) = (p1 + p2) / 2;
        // Pairs completed with a substitute amplitude do not count towards the weight.
        if (std::abs(z1) > 0 && std::abs(z2) > 0) {
          largest = std::max(largest, re(cal_pulse_smooth, i, c));
          any = true;
        }
      } else {
        re(cal_pulse_noise, i, c) = im(cal_pulse_noise, i, c) = 0;
        re(cal_pulse_smooth, i, c) = im(cal_pulse_smooth, i, c) = 0;
      }
    }
    // The weight is the inverse of the larger channel's mean amplitude. A bin without a usable
    // pair gets a huge value, which ends the search in lower_fit_limit.
    cal_pulse_sum[i] = any && largest > 0 ? 1.0f / largest : 3e38f;
  }
}

// Step 5: the lower fit limit where the weight starts to rise.
int lower_fit_limit() {
  const int N = fft1_size;
  int i = static_cast<int>(0.4 * N);
  const float h = cal_pulse_sum[i] / 2;
  while (i > 0 && cal_pulse_sum[i] > h) i--;
  float r = 1.1f * h;
  while (i > 0 && cal_pulse_sum[i] < r) {
    if (cal_pulse_sum[i] < h) r = 1.1f * cal_pulse_sum[i];
    i--;
  }
  // The floor of N / 4 is also the leftmost bin the fit screens show, and it bounds the rows of
  // the least-squares matrix.
  return std::max(i, N / 4);
}

// Returns true on C and false when the step is to be left. The limit is kept as a bin: with N =
// 1024 and 10 Hz per bin, 500 Hz gives bin 511 - 50 = 461, shown as (512 - 461 - 1) * 10 = 500.
bool limit_screen(double hz_per_bin) {
  const int N = fft1_size;
  char text[100];
  for (;;) {
    show_calibration_title();
    screen_text(5, 5, "Remove center discontinuity");
    std::snprintf(text, sizeof text, "Currently %d Hz is excluded from polynomial fit",
                  static_cast<int>((N / 2 - fit_high_bin - 1) * hz_per_bin));
    screen_text(5, 6, text);
    screen_text(5, 7, "as indicated by the green line.");
    screen_text(5, 9, "L=Change limit");
    screen_text(5, 10, "C=Continue with current value");
    draw_fit_limits();
    refresh_screen();
    await_key_normalised();
    if (kill_all_flag) return false;
    const int k = current_key;
    if (k == 'X') return false;
    if (k == 'C') return true;
    if (k == KEY_F1) help_message(308);
    if (k == 'L') {
      screen_text(5, 13, "New limit (Hz):");
      const int v = edit_int(22, 13, 6, 0, 99999);
      if (kill_all_flag) return false;
      // An entry of 0 keeps the current limit.
      if (v != 0) fit_high_bin = static_cast<int>((N / 2 - 1) - v / hz_per_bin);
      if (fit_high_bin < 0.3 * N) fit_high_bin = static_cast<int>(0.31 * N);
    }
  }
}

// Steps 10 to 12: the rebuilt response; true on S.
bool result_screen() {
  const int N = fft1_size, rf = ui.rx_rf_channels, W = screen_width;
  float px_per_bin = static_cast<float>(W) / N, centre = N / 2.0f;
  cal_scale.y = 1.0f;
  std::vector<int16_t> xs, ys[4];
  for (;;) {
    show_calibration_title();
    screen_text(4, 2, "+/- => Y-scale");
    screen_text(4, 3, "E,C => Expand,Contract x-scale");
    screen_text(4, 4, "R,L => Right/Left x-scale");
    screen_text(4, 5, "X  => Exit without saving");
    screen_text(4, 6, "S  => Update RAM and save to disk");
    xs.clear();
    for (auto &y : ys) y.clear();
    float pos = 0;
    int last_x = -1;
    for (;;) {
      while (static_cast<int>(pos) <= last_x) pos += px_per_bin;
      const int x = static_cast<int>(pos);
      if (x > screen_last_x) break;
      int bin = static_cast<int>((pos - W / 2.0f) / px_per_bin + centre);
      // The double remainder wraps bins below 0 as well, since % keeps the sign: -3 with N = 1024
      // becomes 1021. Scrolling past either end therefore shows the other end of the transform.
      bin = ((bin % N) + N) % N;
      xs.push_back(static_cast<int16_t>(x));
      for (int c = 0; c < rf; c++) {
        const float shift = c == 1 ? 0.29f : 0.0f;
        const float a = std::clamp(re(cal_pulse_smooth, bin, c) * cal_scale.y * 0.1f, -cal_trace_limit, cal_trace_limit) - shift;
        const float p = std::clamp(im(cal_pulse_smooth, bin, c) * cal_scale.y * 0.03f, -cal_trace_limit, cal_trace_limit) - shift;
        ys[2 * c].push_back(static_cast<int16_t>(clamp_y(screen_height * (cal_trace_base - a))));
        ys[2 * c + 1].push_back(static_cast<int16_t>(clamp_y(screen_height * (cal_trace_base - p))));
      }
      last_x = x;
    }
    for (size_t j = 1; j < xs.size(); j++)
      for (int t = 0; t < 2 * rf; t++)
        draw_line(xs[j - 1], ys[t][j - 1], xs[j], ys[t][j], (t & 1) == 0 ? 13 : 10);
    refresh_screen();
    await_key_normalised();
    if (kill_all_flag) return false;
    const int k = current_key;
    if (k == 'S') return true;
    if (k == 'X') return false;
    if (k == 'L') centre += W * 0.25f / px_per_bin;
    if (k == 'R') centre -= W * 0.25f / px_per_bin;
    if (k == '+') cal_scale.y = cal_scale.y * 2.0f;
    if (k == '-') cal_scale.y = cal_scale.y * 0.5f;
    if (k == 'E') px_per_bin *= 2.0f;
    // The stepping needs a pixel position that moves: not below 1/1024.
    if (k == 'C') px_per_bin = std::max(px_per_bin * 0.5f, 1.0f / 1024);
    if (k == KEY_F1) help_message(309);
  }
}

}  // namespace

// Works on copies of the correction in the calibration arrays and touches fft1_filter_corr only
// after S on the result screen. Returns 1 after such a save, otherwise 0.
int remove_center_discontinuity() {
  const int full_size = fft1_size, full_n = fft1_n;
  const float full_hz = fft1_hz_per_bin;
  if (!filter_correction_read()) return 0;
  // The sizes are put back before the correction is read again, so that the table in force fits
  // the full transform; after S this picks up the saved correction.
  auto restore = [&] {
    if (fft1_size == full_size) return;
    fft1_hz_per_bin = full_hz;
    fft1_size = full_size;
    fft1_n = full_n;
    read_filter_calibration();
  };
  // A correction stored with fewer points is processed at its own size instead of interpolated.
  // The bin width grows to match: 4096 points of 10 Hz become 1024 points of 40 Hz, so limits in
  // Hz keep their meaning.
  if (filter_cal_size < fft1_size) {
    fft1_size = filter_cal_size;
    fft1_n = filter_cal_n;
    read_filter_calibration();
    fft1_hz_per_bin = full_hz * full_size / fft1_size;
  }
  const int N = fft1_size, rf = ui.rx_rf_channels;
  int result = 0;
  {
    lsq_buffers buffers(N);
    if (!buffers.ok) {
      omberr(1048);
      restore();
      return 0;
    }
    fit_high_bin = static_cast<int>((N / 2 - 1) - 500 / fft1_hz_per_bin);
    std::fill(cal_trace_points, cal_trace_points + 8 * screen_width, int16_t{0});
    bool done = false;
    while (!done) {
      if (!limit_screen(fft1_hz_per_bin)) break;
      split_correction();
      fit_low_bin = lower_fit_limit();
      lsq_rows = fit_high_bin - fit_low_bin;
      // With the low limit at its floor of N / 4, the high limit must reach about 0.417 N; for N =
      // 1024 that is 170 rows, up to bin 426.
      if (lsq_rows < N / 6) {
        omberr(1137);
        break;
      }
      float wmax = 0;
      for (int i = fit_low_bin; i < fit_high_bin; i++) wmax = std::max(wmax, cal_pulse_sum[i]);
      // Scales the mean amplitude by the largest weight in the band, which brings the fitted curve
      // to the order of 1 for the plots. The division by wmax before the save undoes it.
      for (int i = 0; i < N / 2; i++)
        for (int c = 0; c < rf; c++) re(cal_pulse_smooth, i, c) *= wmax;
      struct fit {
        float *data;
        float offset;
        int first, even, terms;
        // The order matters, as the phase constant of the second fit is used before the third. The
        // amplitude ratio is fitted as offset 1 plus odd powers without a constant, so the curve
        // passes through 1 at the centre and both halves meet there.
        const char *title;
      } fits[4] = {{&cal_pulse_noise[0], 1.0f, 0, 0, 3, "Antisymmetric power (RF)"},
                   {&cal_pulse_noise[1], 0.0f, 1, 0, 5, "Antisymmetric phase (AF)"},
                   {&cal_pulse_smooth[0], 0.0f, 1, 1, 6, "Symmetric power (AF)"},
                   {&cal_pulse_smooth[1], 0.0f, 1, 1, 3, "Symmetric phase (RF)"}};
      cal_scale.y = 1.0f;
      int outcome = 0;
      for (int f = 0; f < 4 && outcome >= 0; f++) {
        // The constant of the antisymmetric phase is the jump itself: 0.2 rad means +0.2 on one
        // side and -0.2 on the other, a step of 0.4 at the centre. It is subtracted here, while
        // lsq_solution still holds the second fit.
        if (f == 2) {
          for (int i = 0; i <= N / 2; i++)
            for (int c = 0; c < rf; c++) im(cal_pulse_noise, i, c) -= lsq_solution[c];
        }
        lsq_terms = fits[f].terms;
        for (;;) {
          lsq_rows = fit_high_bin - fit_low_bin;
          fit_response_polynomial(fits[f].first, fits[f].even, fits[f].data, fits[f].offset);
          if (kill_all_flag) return 0;
          const int k = curve_fit_screen(fits[f].data, fits[f].offset, fits[f].title);
          // A digit fits the same data again with that many terms; the raw curve has not been
          // overwritten at this point.
          if (k >= 1 && k <= 9) {
            lsq_terms = k;
            continue;
          }
          outcome = k == 0 || k == -2 ? 0 : k;
          break;
        }
      }
      // Back to the limit screen: the next pass splits the untouched correction again, which drops
      // all curves accepted so far.
      if (outcome == -3) continue;
      if (outcome == -1) break;
      // Step 9: the correction rebuilt from the fitted parts.
      for (int i = 1; i < N / 2; i++) {
        const int j = N - 1 - i;
        for (int c = 0; c < rf; c++) {
          // The parts are copied to locals first because bin i of cal_pulse_smooth is both input
          // and output. The mirror bin j is at least N / 2 and so never an input of a later pass.
          const float s = re(cal_pulse_smooth, i, c), ratio = re(cal_pulse_noise, i, c);
          const float q = ratio > 0 ? std::sqrt(ratio) : 0.0f;
          const float sp = im(cal_pulse_smooth, i, c), ap = im(cal_pulse_noise, i, c);
          // A fitted curve can reach zero or below, where no amplitude can be formed; both bins of
          // the pair are then set to zero. The negated tests catch NaN too.
          if (!(s > 0) || !(q > 0)) {
            re(cal_pulse_smooth, i, c) = im(cal_pulse_smooth, i, c) = 0;
            re(cal_pulse_smooth, j, c) = im(cal_pulse_smooth, j, c) = 0;
            continue;
          }
          re(cal_pulse_smooth, j, c) = s / q;
          im(cal_pulse_smooth, j, c) = sp - ap;
          re(cal_pulse_smooth, i, c) = s * q;
          im(cal_pulse_smooth, i, c) = sp + ap;
        }
      }
      // The last bin, which has no partner in the loop, takes its neighbour's value.
      for (int c = 0; c < rf; c++) {
        re(cal_pulse_smooth, N - 1, c) = re(cal_pulse_smooth, N - 2, c);
        im(cal_pulse_smooth, N - 1, c) = im(cal_pulse_smooth, N - 2, c);
      }
      if (!result_screen()) break;
      for (int i = 0; i < N; i++)
        for (int c = 0; c < rf; c++) {
          // Amplitude and phase become a complex value only here, after the result screen has
          // plotted them as separate curves.
          const std::complex<float> v =
              std::polar(re(cal_pulse_smooth, i, c) / wmax, im(cal_pulse_smooth, i, c));
          re(fft1_filter_corr, i, c) = v.real();
          im(fft1_filter_corr, i, c) = v.imag();
        }
      write_filter_correction(0);
      result = 1;
      done = true;
    }
  }
  restore();
  return result;
}

}  // namespace ombrix
