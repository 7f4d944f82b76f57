// The corrections of the first FFT: the filter correction with its desired
// passband response, and for I/Q input the image correction, read from the
// mode's calibration files (or from the copies a replayed recording
// carries), or flat defaults with a warning on the screen.
//
// Both files are outside input (they also arrive inside recordings from
// other stations): every header word that sizes an allocation or a loop is
// checked before use, and a file that fails is treated as absent.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Builds the first FFT's correction tables from stored calibration data. Each reader opens its
// source, checks the header, reads the data and confirms them with the trailer before changing any
// table. Filter data are resampled to the FFT size, normalised and scaled; I/Q segments are
// expanded into bins through temporarily published globals. Bits 0 and 1 of fft1_corr_state are
// set after their tables are filled, and the fallbacks clear them. A reader working from a
// recording consumes it from the current file position, so it must be called when its block comes
// next.
static_assert(std::endian::native == std::endian::little,
              "the calibration files are little-endian and read as they lie");

std::atomic<int> fft1_corr_state{0};
float fft1_amplitude_scale = 1.0f;
int filter_corr_direction = 1;
int filter_cal_n = 0, filter_cal_size = 0;

namespace {

bool is_pow2(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Reads n 32-bit words; false when the file ends first.
bool read_words(std::FILE *f, void *words, size_t n) {
  return std::fread(words, 4, n, f) == n;
}

// A warning line of the corrections, on the screen and in the log.
void corrections_warning(int column, int row, const char *text) {
  set_text_colour(8);
  screen_text(column, row, text);
  set_text_colour(7);
  log_printf("%s\n", text);
}

void refusal_warning(int row, const char *file, const char *why) {
  char line[100];
  std::snprintf(line, sizeof line, "%s refused: %s", file, why);
  corrections_warning(10, row, line);
}

// The file a correction is read from: the replayed recording when it
// carries the block (flag_bit of raw_file_cal_flags), else the named file.
struct cal_source {
  std::FILE *file = nullptr;
  bool recording = false;
  cal_source(const char *name, int flag_bit) {
    // Nothing here seeks: a recording's block is read from where raw_file already stands.
    if (file_state == 2 && (raw_file_cal_flags & flag_bit) != 0 && raw_file != nullptr) {
      file = raw_file;
      recording = true;
    } else {
      file = std::fopen(name, "rb");
    }
  }
  // A recording stays open for its samples; only a file opened here is closed. Copying is deleted
  // because two owners would close the same file twice.
  ~cal_source() {
    if (file != nullptr && !recording) std::fclose(file);
  }
  cal_source(const cal_source &) = delete;
  cal_source &operator=(const cal_source &) = delete;
};

// The header of a calibration file. A header that fails its checks stops
// the program while the file is a replayed recording's copy (it cannot be
// skipped to reach the samples: internal error `recording_error`);
// otherwise the correction is left to `fallback` and the reason shown on
// text row `row`. Returns true when the header fits.
bool read_cal_header(const cal_source &src, const char *name, int32_t h[CAL_HEADER_WORDS],
                     const char *(*problem_of)(const int32_t *), int recording_error,
                     void (*fallback)(), int row) {
  // On success h stays filled, because the caller compares the trailer with it.
  const char *problem = read_words(src.file, h, CAL_HEADER_WORDS) ? problem_of(h) : "file too short";
  if (problem == nullptr) return true;
  if (src.recording) {
    omberr(recording_error);
    return false;
  }
  // The fallback writes its warnings on rows 3 to 19; the reason goes on the caller's row below
  // them.
  fallback();
  refusal_warning(row, name, problem);
  return false;
}

// The data (n 32-bit words) and the trailer, which must repeat the header.
bool read_data_and_trailer(std::FILE *f, void *data, size_t n, const int32_t h[CAL_HEADER_WORDS]) {
  int32_t trailer[CAL_HEADER_WORDS];
  // The order matters: data first, then trailer, so a short file fails before the comparison.
  return read_words(f, data, n) && read_words(f, trailer, CAL_HEADER_WORDS) &&
         std::memcmp(trailer, h, sizeof trailer) == 0;
}

// Double-precision transform tables for count points, or an internal error.
struct double_tables {
  std::vector<double> sincos;
  std::vector<uint16_t> permute;
  bool ok = false;
  // On failure ok stays false, and the caller must return without using the tables.
  double_tables(int n, int count, int error) {
    try {
      sincos.resize(static_cast<size_t>(sincos_table_size(0, count)));
      permute.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
      omberr(error);
      return;
    }
    init_fft_tables_d(0, n, count, sincos.data(), static_cast<int>(sincos.size()), permute.data(),
                      count);
    ok = true;
  }
};

}  // namespace

// Writes the mode's name and an underscore without a terminating zero and returns the next free
// position. A run_mode out of range takes the name of mode 0.
int copy_mode_file_name(char *buffer) {
  const int mode = run_mode >= 0 && run_mode < MODE_COUNT ? run_mode : 0;
  const char *name = mode_parfile_names[mode];
  int n = 0;
  while (name[n] != 0) {
    buffer[n] = name[n];
    n++;
  }
  buffer[n++] = '_';
  return n;
}

void put_corr_suffix(char *buffer, int position) {
  // Five bytes include the terminating zero. The first three characters of the name are then
  // replaced: "abc_x_" becomes "abc_x_corr" and finally "dsp_x_corr".
  std::memcpy(buffer + position, "corr", 5);
  std::memcpy(buffer, "dsp", 3);
}

void make_corr_file_name(char *buffer) { put_corr_suffix(buffer, copy_mode_file_name(buffer)); }

void make_iqcorr_file_name(char *buffer) {
  const int n = copy_mode_file_name(buffer);
  buffer[n] = 'i';
  buffer[n + 1] = 'q';
  put_corr_suffix(buffer, n + 2);
}

const char *filter_header_problem(const int32_t h[CAL_HEADER_WORDS]) {
  // The unsigned cast makes a negative number large, so one comparison rejects both ends.
  if (static_cast<uint32_t>(h[2]) > 9) return "mode number out of range";
  if (input_iq(h[3]) != iq_input()) return "written for another input kind";
  if (h[5] != ui.rx_ad_speed) return "written for another sampling rate";
  if (h[6] != ui.rx_rf_channels) return "written for another RF channel count";
  if (h[8] != 0 || h[9] != 0) return "reserved words not zero";
  // The range of h[0] is tested first, which keeps the shift defined. For example, h[0] = 10
  // requires h[1] = 1024.
  if (h[0] < 2 || h[0] > FILTER_CAL_MAX_N || h[1] != (1 << h[0])) return "table size out of range";
  // Zero is allowed and selects the form with h[1] records that still need a transform; any other
  // value is itself the record count.
  if (h[7] != 0 && (h[7] < 2 || h[7] > (1 << FILTER_CAL_MAX_N) || !is_pow2(h[7])))
    return "record count out of range";
  return nullptr;
}

const char *iq_header_problem(const int32_t h[CAL_HEADER_WORDS]) {
  if (h[1] != (ui.rx_input_mode & 4) || h[2] != ui.rx_ad_speed || h[3] != ui.rx_rf_channels ||
      h[4] != IQ_FILE_FORMAT)
    return "written for another input";
  // This bound also limits the allocation and the read made from h[0] in read_iq_calibration.
  if (!iq_segment_count_valid(h[0])) return "segment count out of range";
  return nullptr;
}

void compute_fft1_amplitude_scale() {
  const float N = static_cast<float>(fft1_size);
  // This is 150 times N to the power 0.6: N = 1024 gives 150 * 64 = 9600. A longer transform
  // therefore gets a smaller scale.
  float x = 150.0f * N * std::pow(N, -0.4f);
  if (words32_input()) {
    x *= 4096.0f;
    const int impl = fft_version_implementation(FFT_STAGE_FFT1, fft1mode, genparm[FIRST_FFT_VERSION]);
    // The test for a negative impl must come first, since impl indexes the table.
    if (impl >= 0 && fft_implementations[impl].permute_type == 2)
      x *= 16.0f;
    else if (iq_input())
      x *= 12.0f;
  }
  fft1_amplitude_scale = static_cast<float>(genparm[FIRST_FFT_AMPLITUDE]) / x;
}

void default_filter_correction() {
  fft1_corr_state &= ~1;
  for (int row = 3; row <= 19; row++) corrections_warning(40, row, "FILTERS NOT CALIBRATED!!");
  // The scale must be current before the loops below write it into the table.
  compute_fft1_amplitude_scale();
  const int N = fft1_size, pf = point_floats;
  for (int b = 0; b < N; b++) {
    fft1_desired_response[b] = 1.0f;
    for (int c = 0; c < pf; c += 2) {
      fft1_filter_corr[pf * b + c] = fft1_amplitude_scale;
      fft1_filter_corr[pf * b + c + 1] = 0.0f;
    }
  }
  // The angle starts just below -pi/8 and rises by pi/8 per bin, so it is still negative at the
  // second bin. From each edge inwards the weights are 0, 0, about 0.15, 0.5, 0.85 and 1. The
  // imaginary parts are already zero from the loop above.
  long double angle = -0.39279909f;
  for (int s = 0; s < 6 && s < N / 2; s++) {
    const long double sn = std::sin(angle);
    const float v = angle < 0 ? 0.0f : static_cast<float>(sn * sn);
    for (int b : {s, N - 1 - s}) {
      fft1_desired_response[b] = v;
      for (int c = 0; c < pf; c += 2) fft1_filter_corr[pf * b + c] = v * fft1_amplitude_scale;
    }
    angle += std::numbers::pi_v<long double> / 8;
  }
}

void clear_iq_correction() {
  // Column 10 leaves room for the filter warning, which uses column 40 of the same rows.
  for (int row = 3; row <= 19; row++) corrections_warning(10, row, "I/Q PHASE NOT CALIBRATED!!");
  if (fft1_iq_corr != nullptr)
    std::memset(fft1_iq_corr, 0, sizeof(float) * static_cast<size_t>(fft1_size) * point_floats);
  fft1_corr_state &= ~2;
  iq_ram_state = 1;
}

// Changes the length of a response from count to size points, channel by channel, working in
// double precision. A nonzero flag then transforms the result into bins; with zero the resampled
// sequence itself is delivered. Failed allocations leave destination untouched.
void resample_response(int flag, int count, const float *source, int n, int size,
                       float *destination) {
  const int L = size, pf = point_floats;
  std::vector<double> y;
  try {
    y.assign(2 * static_cast<size_t>(L), 0.0);
  } catch (const std::bad_alloc &) {
    omberr(1141);
    return;
  }
  double_tables tables(n, L, 1141);
  if (!tables.ok) return;
  for (int c = 0; c < pf; c += 2) {
    auto x_re = [&](int k) { return static_cast<double>(source[pf * k + c]); };
    auto x_im = [&](int k) { return static_cast<double>(source[pf * k + c + 1]); };
    std::fill(y.begin(), y.end(), 0.0);
    if (L > count) {
      // Zeros inserted in the middle, the joins tapered with sin^2 and cos^2.
      for (int k = 0; k < count / 2; k++) {
        y[2 * k] = x_re(k);
        y[2 * k + 1] = x_im(k);
      }
      for (int k = count / 2; k < count; k++) {
        y[2 * (L - count + k)] = x_re(k);
        y[2 * (L - count + k) + 1] = x_im(k);
      }
      // l and u walk from the cut towards the two ends of the data while j and m walk into the
      // zeros. With count = 8 and L = 16 they start at 3, 12, 4 and 11.
      int l = count / 2 - 1, u = L - count / 2, j = count / 2, m = L - count / 2 - 1;
      float a = static_cast<float>(std::numbers::pi / 4);
      // From pi/4 this step reaches zero after about count / 10 points, which sets the taper's
      // length.
      const float step = static_cast<float>(2.5 * std::numbers::pi / count);
      while (a > 0 && l >= 0 && j < m) {
        const float f = std::sin(a) * std::sin(a), cc = std::cos(a) * std::cos(a);
        for (int part = 0; part < 2; part++) {
          // Both values are saved first because the lines below overwrite their places. f starts
          // at one half and falls to zero, so the mixing fades out away from the cut.
          const double r = y[2 * l + part], s = y[2 * u + part];
          y[2 * j + part] = s * f;
          y[2 * m + part] = r * f;
          y[2 * l + part] = s * f + r * cc;
          y[2 * u + part] = r * f + s * cc;
        }
        j++;
        l--;
        u++;
        m--;
        a -= step;
      }
    } else {
      // Shortened: the first and the last L/2 points, the step at the cut and
      // any linear trend removed so that the sequence closes on itself.
      for (int k = 0; k < L / 2; k++) {
        y[2 * k] = x_re(k);
        y[2 * k + 1] = x_im(k);
      }
      for (int k = L / 2; k < L; k++) {
        y[2 * k] = x_re(count - L + k);
        y[2 * k + 1] = x_im(count - L + k);
      }
      for (int part = 0; part < 2; part++) {
        // Going round the circle from L/2, each point becomes its difference to the next one,
        // which is still unmodified when read. The walk stops before L/2 - 1, whose difference
        // would span the cut.
        int k = L / 2;
        for (int i = 0; i < L - 1; i++) {
          const int next = (k + 1) % L;
          y[2 * k + part] -= y[2 * next + part];
          k = next;
        }
        // A zero difference here removes the step at the cut.
        y[2 * (L / 2 - 1) + part] = 0;
        double mean = 0;
        for (int i = 0; i < L; i++) mean += y[2 * i + part];
        // Subtracting the mean makes the differences sum to zero, so the running sum below ends at
        // zero and the circle closes. With L = 4, the values 5, 3, 1, 4 give differences 2, 0, -3,
        // -1 with mean -0.5, and the sum taken backwards from point 1 rebuilds 3, 0.5, 0, 2.5.
        mean /= L;
        double s = 0;
        k = L / 2 - 1;
        for (int i = 0; i < L; i++) {
          s += y[2 * k + part] - mean;
          y[2 * k + part] = s;
          k = (k - 1 + L) % L;
        }
      }
    }
    if (flag != 0) dif_fft_neg_d(L, n, y.data(), tables.sincos.data(), tables.permute.data());
    for (int k = 0; k < L; k++) {
      destination[pf * k + c] = static_cast<float>(y[2 * k]);
      destination[pf * k + c + 1] = static_cast<float>(y[2 * k + 1]);
    }
  }
}

// Interpolates linearly when the size grows and averages groups of points when it shrinks. The
// ratio is an integer because both lengths are powers of two.
void resample_desired_response(int count, const float *source, int size, float *destination) {
  const int L = size;
  if (L > count) {
    const int r = L / count;
    float prev = 0.0f;
    // Works down from the top with an assumed zero beyond the last point. Source values 4, 8
    // stretched to eight points give 5, 6, 7, 8, 6, 4, 2, 0, before point 0 is cleared.
    for (int d = count; d >= 1; d--) {
      const float v = source[d - 1];
      for (int c = 0; c < r; c++) destination[r * d - 1 - c] = prev + c * (v - prev) / r;
      prev = v;
    }
  } else {
    const int r = count / L;
    for (int d = 1; d < L; d++) {
      // The group is centred on the new bin's place: with r = 4, bin 1 averages source points 2 to
      // 5.
      const int start = r / 2 + (d - 1) * r;
      float sum = 0.0f;
      for (int i = 0; i < r; i++) sum += source[start + i];
      destination[d] = sum / r;
    }
  }
  // Bin 0 is zero in both cases, so make_filter_correction also blanks its filter correction.
  destination[0] = 0.0f;
}

// Replaces the records in place by their transform, using the opposite sign to the one in
// resample_response. This brings them to the form in which make_filter_correction can change their
// length. If memory runs out they are left as they were.
void transform_stored_response(int n, int count, float *records) {
  const int pf = point_floats;
  std::vector<double> y;
  try {
    y.resize(2 * static_cast<size_t>(count));
  } catch (const std::bad_alloc &) {
    omberr(1142);
    return;
  }
  double_tables tables(n, count, 1142);
  if (!tables.ok) return;
  for (int c = 0; c < pf; c += 2) {
    for (int k = 0; k < count; k++) {
      y[2 * k] = records[pf * k + c];
      y[2 * k + 1] = records[pf * k + c + 1];
    }
    dif_fft_pos_d(count, n, y.data(), tables.sincos.data(), tables.permute.data());
    for (int k = 0; k < count; k++) {
      records[pf * k + c] = static_cast<float>(y[2 * k]);
      records[pf * k + c + 1] = static_cast<float>(y[2 * k + 1]);
    }
  }
}

// Expects records already in the transformed domain, as resample_response returns them to bins.
// Desired holds one value per record.
void make_filter_correction(int count, float *records, float *desired) {
  const int N = fft1_size, pf = point_floats;
  resample_response(1, count, records, fft1_n, N, fft1_filter_corr);
  resample_desired_response(count, desired, N, fft1_desired_response);
  int first = 0;
  // Edge bins outside the passband get no gain at all. The bound on first also ends the loop for
  // an all-zero response, which then fails the width test below.
  while (first < N && fft1_desired_response[first] == 0.0f) {
    for (int c = 0; c < pf; c++) fft1_filter_corr[pf * first + c] = 0.0f;
    first++;
  }
  int last = N - 1;
  while (last >= 0 && fft1_desired_response[last] == 0.0f) {
    for (int c = 0; c < pf; c++) fft1_filter_corr[pf * last + c] = 0.0f;
    last--;
  }
  // A passband that is too narrow is refused: with N = 1024, last - first must be at least 80.
  if (last - first < N / 16 + 16) {
    omberr(1259);
    return;
  }
  // Normalising first gives each channel unit weighted rms, so that the level is then set by
  // fft1_amplitude_scale alone, whatever the scale of the stored data.
  normalize_filter_correction(fft1_filter_corr);
  compute_fft1_amplitude_scale();
  for (int i = 0; i < pf * N; i++) fft1_filter_corr[i] *= fft1_amplitude_scale;
  for (int b = 0; b < N; b++) wf_power_sums[b] = 1e-5f;
  // Set last, when the table is complete.
  fft1_corr_state |= 1;
}

void make_filter_correction_from_pulse(int n, int count, float *records, float *desired) {
  transform_stored_response(n, count, records);
  // After a failed allocation the records are still untransformed, so they must not go on while
  // the program is stopping.
  if (kill_all_flag) return;
  make_filter_correction(count, records, desired);
}

void read_filter_calibration() {
  filter_corr_direction = 1;
  char name[CORR_FILE_NAME_SIZE];
  make_corr_file_name(name);
  cal_source src(name, 1);
  if (src.file == nullptr) {
    default_filter_correction();
    return;
  }
  int32_t h[CAL_HEADER_WORDS];
  if (!read_cal_header(src, name, h, filter_header_problem, 1059, default_filter_correction, 20))
    return;
  const int S = h[1], C = h[7];
  const int count = C > 0 ? C : S;
  // Each point has point_floats correction values and one desired value, stored as two consecutive
  // arrays. With point_floats = 4 and count = 1024 that is 5120 floats, and desired begins at
  // float 4096.
  const size_t floats = static_cast<size_t>(point_floats + 1) * count;
  float *buffer = static_cast<float *>(std::malloc(4 * floats));
  if (buffer == nullptr) {
    omberr(C > 0 ? 1292 : 1143);
    return;
  }
  float *records = buffer;
  float *desired = buffer + static_cast<size_t>(point_floats) * count;
  // Past a good header, a short read or a differing trailer raises an internal error for either
  // source; the flat default is not used.
  if (!read_data_and_trailer(src.file, buffer, floats, h)) {
    // The data are not used: the trailer must confirm them first.
    std::free(buffer);
    omberr(src.recording ? 1198 : 1052);
    return;
  }
  if (C == 0) {
    filter_cal_n = h[0];
    filter_cal_size = S;
    make_filter_correction_from_pulse(h[0], S, records, desired);
  } else {
    filter_cal_size = C;
    // C is a power of two by the header check, so its trailing zeros are its log2: 1024 gives 10.
    filter_cal_n = std::countr_zero(static_cast<uint32_t>(C));
    make_filter_correction(C, records, desired);
  }
  // Both paths write their results into the fft1 tables, so nothing refers to the buffer any
  // longer.
  std::free(buffer);
}

// Expects iq_segment_corr and iq_segments to describe the same data. The transform tables exist
// only for this call, and fft1_work is overwritten as scratch.
void load_iq_correction_table() {
  const int N = fft1_size;
  float *sincos = static_cast<float *>(std::malloc(sizeof(float) * static_cast<size_t>(N)));
  uint16_t *permute = static_cast<uint16_t *>(std::malloc(sizeof(uint16_t) * static_cast<size_t>(N)));
  if (sincos == nullptr || permute == nullptr) {
    // Either pointer may be null here, which free accepts.
    std::free(sincos);
    std::free(permute);
    omberr(1110);
    return;
  }
  init_fft_tables(0, fft1_n, N, sincos, N, permute, N);
  cal_fft_sincos = sincos;
  cal_fft_permute = permute;
  iq_segments_to_bins(fft1_iq_corr, fft1_work);
  // The globals are cleared before the memory is freed, so they never point at released tables.
  cal_fft_sincos = nullptr;
  cal_fft_permute = nullptr;
  std::free(sincos);
  std::free(permute);
  fft1_corr_state |= 2;
}

void read_iq_calibration() {
  // Other inputs leave the I/Q table and its state bit as they are.
  if (!iq_input() || (ui.rx_input_mode & INPUT_USB) != 0) return;
  char name[CORR_FILE_NAME_SIZE];
  make_iqcorr_file_name(name);
  cal_source src(name, 2);
  if (src.file == nullptr) {
    clear_iq_correction();
    return;
  }
  int32_t h[CAL_HEADER_WORDS];
  if (!read_cal_header(src, name, h, iq_header_problem, 1060, clear_iq_correction, 21)) return;
  // Four records per segment: 8 segments with point_floats = 4 make 128 floats, or 512 bytes.
  const size_t floats = 4 * static_cast<size_t>(point_floats) * h[0];
  float *segments = static_cast<float *>(std::malloc(4 * floats));
  if (segments == nullptr) {
    omberr(1171);
    return;
  }
  if (!read_data_and_trailer(src.file, segments, floats, h)) {
    std::free(segments);
    omberr(1053);
    return;
  }
  // The global count changes only after the trailer has confirmed the data. Count and pointer must
  // both be set before the expansion, which takes them from the globals.
  iq_segments = h[0];
  iq_segment_corr = segments;
  load_iq_correction_table();
  // The segments are needed only for the expansion, so the pointer is withdrawn before its memory
  // goes.
  iq_segment_corr = nullptr;
  std::free(segments);
}

}  // namespace ombrix
