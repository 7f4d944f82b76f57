// The writer of the filter-correction file "dsp_<mode>_corr": ten header
// words, the records, the desired response and the header again, in the
// layout that read_filter_calibration reads; and the refinement of the
// correction in force, smoothed and saved as a shorter time response.
#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calibration/calibration.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

static_assert(std::endian::native == std::endian::little,
              "the calibration files are little-endian and written as they lie");

// Two headers plus, for each record, a complex float per channel and one desired value. With ten
// header words, two channels and 1024 records this is 80 + 1024 * 20 = 20560 bytes.
int64_t filter_correction_file_bytes(int records) {
  return 4 * int64_t{2 * CAL_HEADER_WORDS} + int64_t{records} * (8 * ui.rx_rf_channels + 4);
}

namespace {

// The header of a table taken at `size` points with `reduced` records (0
// for a full table). h0 comes from the size itself, so that h1 = 2^h0
// holds whenever the size is a power of two.
void filter_header(int32_t h[CAL_HEADER_WORDS], int size, int reduced) {
  // A size of 65536 gives 16. Zero is handled apart because countr_zero would return 32 for it.
  h[0] = size > 0 ? std::countr_zero(static_cast<uint32_t>(size)) : 0;
  h[1] = size;
  h[2] = run_mode;
  h[3] = ui.rx_input_mode;
  h[4] = genparm[FIRST_FFT_VERSION];
  h[5] = ui.rx_ad_speed;
  h[6] = ui.rx_rf_channels;
  h[7] = reduced;
  h[8] = 0;
  h[9] = 0;
}

}  // namespace

bool write_cal_words(std::FILE *f, const void *data, size_t words) {
  return std::fwrite(data, 4, words, f) == words;
}

// The sign of n picks the source: negative for the new correction at the pulse size, zero for the
// correction in force, positive for a time response that the caller has already reduced to n
// points in cal_time_data. Errors are reported through omberr, not returned.
void write_filter_correction(int n) {
  const int pf = point_floats;
  int32_t h[CAL_HEADER_WORDS];
  const float *records = nullptr, *desired = nullptr;
  int R = 0;
  std::vector<float> normalised;
  if (n < 0) {
    R = fft2_size;
    filter_header(h, fft2_size, 0);
    records = cal_new_corr;
    desired = cal_new_desired;
  } else if (n == 0) {
    R = fft1_size;
    filter_header(h, fft1_size, 0);
    // The scaling goes into a separate buffer, so the table used for reception keeps its values.
    normalised.assign(static_cast<size_t>(pf) * fft1_size, 0.0f);
    normalize_filter_correction(normalised.data());
    records = normalised.data();
    desired = fft1_desired_response;
  } else {
    R = n;
    filter_header(h, fft1_size, n);
    records = cal_time_data;
    // cal_pulse serves as scratch space here and loses its contents. If either table is absent,
    // nothing is resampled.
    if (cal_pulse != nullptr && fft1_desired_response != nullptr)
      resample_desired_response(fft1_size, fft1_desired_response, n, cal_pulse);
    desired = cal_pulse;
  }
  // Every file written must be one the reader takes: a size that breaks
  // its bounds (or tables that are not there) is a fault of the caller.
  const char *problem = filter_header_problem(h);
  if (problem != nullptr || records == nullptr || desired == nullptr) {
    log_printf("filter correction not written: %s\n", problem != nullptr ? problem : "no table");
    omberr(7689);
    return;
  }
  char name[CORR_FILE_NAME_SIZE];
  make_corr_file_name(name);
  std::FILE *f = std::fopen(name, "wb");
  if (f == nullptr) {
    omberr(7689);
    return;
  }
  const bool ok = write_cal_words(f, h, CAL_HEADER_WORDS) &&
                  write_cal_words(f, records, static_cast<size_t>(pf) * R) &&
                  write_cal_words(f, desired, static_cast<size_t>(R)) &&
                  write_cal_words(f, h, CAL_HEADER_WORDS);
  // fclose comes first in the test so that the file is closed even after a failed write, and so
  // that an error in flushing the last buffered data also counts.
  if (std::fclose(f) != 0 || !ok) {
    // A file cut short would be refused by the reader anyway; none is left.
    std::remove(name);
    omberr(7689);
  }
}

namespace {

using cfl = std::complex<float>;

// Steps 2 to 6: the correction in force of each channel scaled to its
// largest value in the passband lo .. hi - 1, and the spikes of its
// magnitude (where the second difference is far rougher than on average)
// replaced by the mean of their surroundings, the phase kept.
void smooth_correction(int lo, int hi) {
  const int N = fft1_size, pf = point_floats, rf = ui.rx_rf_channels;
  auto c_at = [&](int k, int c) { return cfl(fft1_filter_corr[pf * k + 2 * c], fft1_filter_corr[pf * k + 2 * c + 1]); };
  std::vector<float> mag(static_cast<size_t>(N) * rf), phase(static_cast<size_t>(N) * rf);
  std::vector<double> q(static_cast<size_t>(N), 0.0);
  for (int c = 0; c < rf; c++) {
    // The sum of the absolute parts stands in for the magnitude: 0.6 and 0.8 give 1.4 where the
    // magnitude is 1. After the division no passband value has a magnitude above 1.
    float top = 0;
    for (int k = lo; k < hi; k++)
      top = std::max(top, std::fabs(c_at(k, c).real()) + std::fabs(c_at(k, c).imag()));
    if (top > 0)
      for (int k = 0; k < N; k++) {
        fft1_filter_corr[pf * k + 2 * c] /= top;
        fft1_filter_corr[pf * k + 2 * c + 1] /= top;
      }
    for (int k = 0; k < N; k++) {
      const cfl v = c_at(k, c);
      // Magnitude and phase are kept apart so that a spike can be replaced in the one without
      // disturbing the other.
      mag[static_cast<size_t>(c) * N + k] = std::abs(v);
      phase[static_cast<size_t>(c) * N + k] = std::abs(v) > 0 ? std::arg(v) : 0.0f;
    }
    std::vector<double> D(static_cast<size_t>(N), 0.0), S5(static_cast<size_t>(N), 0.0);
    for (int j = 1; j < N - 1; j++) D[j] = std::norm(c_at(j + 1, c) - 2.0f * c_at(j, c) + c_at(j - 1, c));
    double sum = 0;
    // Five neighbouring squared second differences are summed to steady the measure. The caller
    // keeps lo at 5 or more and hi at N - 6 or less, so the passband stays within the bins
    // computed here.
    for (int j = 3; j < N - 3; j++) S5[j] = D[j - 2] + D[j - 1] + D[j] + D[j + 1] + D[j + 2];
    for (int j = lo; j < hi; j++) sum += S5[j];
    const double a = sum / (hi - lo + 1);
    if (a > 0)
      for (int j = lo; j < hi; j++) q[j] += S5[j] / a;
  }
  int k = lo;
  while (k < hi) {
    int s0 = k;
    while (s0 < hi && q[s0] < 100) s0++;
    if (s0 >= hi) break;
    int e0 = s0;
    while (e0 < hi && q[e0] > 20) e0++;
    if (e0 >= hi) break;
    while (s0 > lo && q[s0] > 20) s0--;
    // The surroundings are a quarter of the spike's width plus 4 bins: a width of 12 gives m = 7.
    // An edge moves further out while the roughness still falls by more than a factor of 4 over m
    // bins.
    const int m = (e0 - s0) / 4 + 4;
    if (s0 > lo + m)
      while (s0 > lo + m && q[s0 - m] > 0 && q[s0] / q[s0 - m] > 4) s0--;
    if (e0 < hi - m)
      while (e0 < hi - m && q[e0 + m] > 0 && q[e0] / q[e0 + m] > 4) e0++;
    for (int c = 0; c < rf; c++) {
      float *mc = mag.data() + static_cast<size_t>(c) * N;
      double around = 0;
      // The mean must be formed before the bins are overwritten, because s0 itself is among the 2m
      // values read.
      for (int i = 0; i < m; i++) around += mc[std::max(0, s0 - i)] + mc[std::min(N - 1, e0 + i)];
      for (int i = s0; i < e0; i++) mc[i] = static_cast<float>(around / (2 * m));
    }
    k = e0 + 1;
  }
  // Every bin from 1 up is rebuilt from magnitude and phase; bin 0 is not written here.
  for (int c = 0; c < rf; c++)
    for (int i = 1; i < N; i++) {
      const cfl v = std::polar(mag[static_cast<size_t>(c) * N + i], phase[static_cast<size_t>(c) * N + i]);
      fft1_filter_corr[pf * i + 2 * c] = v.real();
      fft1_filter_corr[pf * i + 2 * c + 1] = v.imag();
    }
}

// Steps 7 to 9: the time response of the correction in cal_time_data and
// the share of its energy outside each range of 2r points; the rows
// written and the share of each (lost[i] for the table size 2^(i+2)).
std::vector<double> energy_table() {
  const int N = fft1_size, pf = point_floats;
  double Sa = 0;
  // One scale factor is shared by all channels, which keeps their relative strength in the energy
  // sums.
  for (int i = 0; i < pf * N; i++) Sa += std::fabs(fft1_filter_corr[i]);
  for (int c = 0; c < ui.rx_rf_channels; c++) {
    for (int k = 0; k < N; k++) {
      cal_fft_work[2 * k] = static_cast<float>(fft1_filter_corr[pf * k + 2 * c] * N / Sa);
      cal_fft_work[2 * k + 1] = static_cast<float>(fft1_filter_corr[pf * k + 2 * c + 1] * N / Sa);
    }
    dif_fft_pos(N, fft1_n, cal_fft_work, fft2_sincos, fft2_permute);
    for (int k = 0; k < N; k++) {
      cal_time_data[pf * k + 2 * c] = cal_fft_work[2 * k] / N;
      cal_time_data[pf * k + 2 * c + 1] = cal_fft_work[2 * k + 1] / N;
    }
  }
  std::vector<double> E(static_cast<size_t>(N));
  double run = 0;
  for (int n = 0; n < N; n++) {
    // The running sum adds the channels together, so a single table size is judged for both.
    for (int f = 0; f < pf; f++) run += double{cal_time_data[pf * n + f]} * cal_time_data[pf * n + f];
    E[n] = run;
  }
  const double base = (E[N / 2 - 8] + E[N / 2 + 8]) / 2;
  for (double &e : E) e -= base;
  screen_text(10, 1, "Part of pulse energy lost outside range.");
  std::vector<double> lost;
  char text[80];
  for (int r = 2, row = 2; r <= N / 2 && row < 21; r *= 2, row++) {
    // The response lies around point 0 and wraps to the end, so the energy lost is that of points
    // r to N - r, scaled up by N / (N - 2r); for N = 1024 and r = 256 the factor is 2. At r = N /
    // 2 nothing is outside and the divisor would be zero, so 0 is set directly.
    const double v = r == N / 2 ? 0.0
                                : ((E[N - r] - E[r - 1]) * N) / ((N - 2.0 * r) * (E[N - 1] - E[0]));
    lost.push_back(v);
    std::snprintf(text, sizeof text, "Range=%d", 2 * r);
    screen_text(12, row, text);
    std::snprintf(text, sizeof text, "Lost=%.25f%%", v);
    screen_text(25, row, text);
  }
  return lost;
}

// Goes back to the full transform size and reloads the correction for it. If the size was never
// changed, nothing is read.
void restore_size(int size, int n) {
  if (fft1_size == size) return;
  fft1_size = size;
  fft1_n = n;
  read_filter_calibration();
}

}  // namespace

bool filter_correction_read() {
  if ((fft1_corr_state & 1) != 0 && filter_cal_size > 0) return true;
  show_calibration_title();
  screen_text(5, 5, "The filters are not calibrated: nothing to refine.");
  screen_text(5, 7, "Press any key");
  await_key_normalised();
  return false;
}

// Works at the size the calibration was saved in, which can be smaller than the transform in use;
// fft1_size and fft1_n are then changed for the duration and put back by restore_size.
void finish_filter_calibration() {
  const int full_size = fft1_size, full_n = fft1_n;
  if (!filter_correction_read()) return;
  if (filter_cal_size < fft1_size) {
    fft1_size = filter_cal_size;
    fft1_n = filter_cal_n;
    read_filter_calibration();
  }
  const int N = fft1_size;
  // energy_table transforms with these tables, so they must match N before it is called.
  init_fft_tables(0, fft1_n, N, fft2_sincos, full_size, fft2_permute, full_size);
  int lo = 5, hi = N - 6;
  while (lo < N - 6 && fft1_desired_response[lo] < 0.5f) lo++;
  while (hi > lo && fft1_desired_response[hi] < 0.5f) hi--;
  // Too narrow a passband is turned away before anything is smoothed.
  if (hi - lo < 16) {
    restore_size(full_size, full_n);
    return;
  }
  // This stays outside the loop, so returning from the help screen doesn't smooth the correction a
  // second time.
  smooth_correction(lo, hi);
  const int rf = ui.rx_rf_channels;
  for (;;) {
    show_calibration_title();
    const std::vector<double> lost = energy_table();
    const int rows = static_cast<int>(lost.size());
    int i = rows - 1;
    // The smallest size losing at most 0.0001 is suggested, with the last row as the fallback. Row
    // 0 is passed over, so 8 points is the least; i = 6 means 256.
    for (int j = 1; j < rows; j++)
      if (lost[j] <= 0.0001) {
        i = j;
        break;
      }
    int y = 2 + rows + 1;
    // Needing one of the two largest sizes suggests energy spread over the whole time range, as
    // noise gives. With N = 1024 there are 9 rows, so the note appears for 512 and 1024.
    if (i > 4 && i >= rows - 2) {
      set_text_colour(14);
      screen_text(5, y, "The calibration function seems noisy.");
      screen_text(5, y + 1, "It could also need all the points.");
      screen_text(5, y + 2, "Make your own judgement!");
      set_text_colour(7);
      y += 4;
    }
    int size = 1 << (i + 2);
    char text[120];
    std::snprintf(text, sizeof text, "Suggested new size for calibration function %d  (old = %d)", size, N);
    screen_text(5, y, text);
    bool again = false;
    for (;;) {
      std::snprintf(text, sizeof text, "Save modified calibration function in %d points? (Y/N,F1)", size);
      screen_text(5, y + 2, text);
      await_key_normalised();
      if (kill_all_flag) return;
      const int k = current_key;
      if (k == 'N') {
        screen_text(5, y + 5, "Enter size to save calibration. 0 to skip.");
        int entered = edit_int(49, y + 5, 5, 0, N);
        if (kill_all_flag) return;
        if (entered == 0) {
          restore_size(full_size, full_n);
          return;
        }
        // The size must be a power of two because its exponent is taken with countr_zero below:
        // 300 becomes 512. The question is then asked again with the new size.
        round_up_pow2(entered);
        size = entered;
        clear_rows(y + 2, y + 5);
        continue;
      }
      if (k == KEY_F1) {
        help_message(310);
        again = true;
        break;
      }
      if (k != 'Y') continue;
      if (size < 16) {
        screen_text(5, y + 4, "Calibration data seems incorrect");
        screen_text(5, y + 5, "Nothing changed");
      } else if (size >= N) {
        screen_text(5, y + 4, "Filter response needs current number of data points");
        screen_text(5, y + 5, "Data will be used without change");
      } else {
        // The time response is shortened in place, and only then can write_filter_correction take
        // its first size records from cal_time_data.
        resample_response(0, N, cal_time_data, std::countr_zero(static_cast<unsigned>(size)), size,
                          cal_time_data);
        write_filter_correction(size);
        if (kill_all_flag) return;
        std::snprintf(text, sizeof text, "Filter correction function saved in %d points", size);
        screen_text(5, y + 4, text);
        // With one channel, going from 1024 to 256 points takes the file from 12368 to 3152 bytes.
        std::snprintf(text, sizeof text, "File size reduced from %d to %d bytes",
                      80 + N * (8 * rf + 4), 80 + size * (8 * rf + 4));
        screen_text(5, y + 5, text);
      }
      screen_text(5, y + 7, "Press any key");
      await_key_normalised();
      restore_size(full_size, full_n);
      return;
    }
    if (!again) return;
  }
}

}  // namespace ombrix
