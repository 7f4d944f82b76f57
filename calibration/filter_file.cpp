// The writer of the filter-correction file "dsp_<mode>_corr": ten header
// words, the records, the desired response and the header again, in the
// layout that read_filter_calibration reads.
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calibration/calibration.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

static_assert(std::endian::native == std::endian::little,
              "the calibration files are little-endian and written as they lie");

int64_t filter_correction_file_bytes(int records) {
  return 4 * int64_t{2 * CAL_HEADER_WORDS} + int64_t{records} * (8 * ui.rx_rf_channels + 4);
}

namespace {

// The header of a table taken at `size` points with `reduced` records (0
// for a full table). h0 comes from the size itself, so that h1 = 2^h0
// holds whenever the size is a power of two.
void filter_header(int32_t h[CAL_HEADER_WORDS], int size, int reduced) {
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

bool write_all(std::FILE *f, const void *data, size_t words) {
  return std::fwrite(data, 4, words, f) == words;
}

}  // namespace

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
    normalised.assign(static_cast<size_t>(pf) * fft1_size, 0.0f);
    normalize_filter_correction(normalised.data());
    records = normalised.data();
    desired = fft1_desired_response;
  } else {
    R = n;
    filter_header(h, fft1_size, n);
    records = cal_time_data;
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
  const bool ok = write_all(f, h, CAL_HEADER_WORDS) &&
                  write_all(f, records, static_cast<size_t>(pf) * R) &&
                  write_all(f, desired, static_cast<size_t>(R)) &&
                  write_all(f, h, CAL_HEADER_WORDS);
  if (std::fclose(f) != 0 || !ok) {
    // A file cut short would be refused by the reader anyway; none is left.
    std::remove(name);
    omberr(7689);
  }
}

}  // namespace ombrix
