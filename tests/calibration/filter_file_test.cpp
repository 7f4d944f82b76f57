// The filter-correction file as the calibration writes it: every form read
// back byte for byte by an independent reader and then by the wideband
// chain's own reader, which must take the correction; files damaged by
// hand are refused, and a size the reader would refuse is never written.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "tests/support/child.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using cf = std::complex<double>;
using test::planned_run;
using test::run_settings;

// A correction with a short time response around t = 0 (t = -2 .. 3), of
// bin k of an S-point transform; channel 2 is half of channel 1.
const double taps[6] = {0.1, -0.2, 1.0, 0.3, -0.15, 0.05};
cf short_response(int k, int S, int c) {
  cf sum = 0;
  for (int t = -2; t <= 3; t++)
    sum += taps[t + 2] * std::exp(cf(0, -2 * std::numbers::pi * k * t / S));
  return sum * (c == 0 ? 1.0 : 0.5);
}

int32_t word(const std::string &b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float flt(const std::string &b, size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::string corr_file_name() {
  char name[CORR_FILE_NAME_SIZE];
  make_corr_file_name(name);
  return name;
}

// How the file of each form is made.
enum form : int { PULSE_SIZE = -1, IN_FORCE = 0, REDUCED = 256 };

// Fills the tables the form writes from, with the short response, and
// returns the records it must write (point_floats per record) and the
// number of records.
std::vector<float> fill_tables(int f, int &records) {
  const int pf = point_floats, rf = ui.rx_rf_channels;
  std::vector<float> want;
  if (f == PULSE_SIZE) {
    fft2_size = 2048;
    fft2_n = 11;
    records = fft2_size;
    for (int k = 0; k < records; k++) {
      for (int c = 0; c < rf; c++) {
        const cf v = short_response(k, records, c);
        cal_new_corr[pf * k + 2 * c] = static_cast<float>(v.real());
        cal_new_corr[pf * k + 2 * c + 1] = static_cast<float>(v.imag());
      }
      cal_new_desired[k] = k < 20 || k >= records - 20 ? 0.0f : 1.0f;
    }
    want.assign(cal_new_corr, cal_new_corr + pf * records);
  } else if (f == IN_FORCE) {
    records = fft1_size;
    for (int k = 0; k < records; k++) {
      for (int c = 0; c < rf; c++) {
        const cf v = short_response(k, records, c) * 3.0;
        fft1_filter_corr[pf * k + 2 * c] = static_cast<float>(v.real());
        fft1_filter_corr[pf * k + 2 * c + 1] = static_cast<float>(v.imag());
      }
      fft1_desired_response[k] = 1.0f;
    }
    want.assign(static_cast<size_t>(pf) * records, 0.0f);
    normalize_filter_correction(want.data());
  } else {
    records = f;
    std::memset(cal_time_data, 0, sizeof(float) * pf * records);
    for (int t = -2; t <= 3; t++)
      for (int c = 0; c < rf; c++)
        cal_time_data[pf * ((t + records) % records) + 2 * c] =
            static_cast<float>(taps[t + 2] * (c == 0 ? 1.0 : 0.5));
    for (int k = 0; k < fft1_size; k++) fft1_desired_response[k] = 1.0f;
    want.assign(cal_time_data, cal_time_data + pf * records);
  }
  return want;
}

// The header, the records, the desired response and the trailer of each
// form, for one and two RF channels; then the chain's reader takes the
// file and applies the short response at its own size.
TEST(FilterCorrectionFile, EveryFormIsWrittenByteForByteAndTakenByTheReader) {
  for (int rf : {1, 2}) {
    for (int f : {PULSE_SIZE, IN_FORCE, REDUCED}) {
      SCOPED_TRACE("rf " + std::to_string(rf) + " form " + std::to_string(f));
      run_settings r;
      r.rf = rf;
      planned_run run(r);
      ASSERT_EQ(internal_error_code, 0);
      ASSERT_TRUE(allocate_calmem());
      int R = 0;
      const std::vector<float> want = fill_tables(f, R);
      write_filter_correction(f == REDUCED ? R : f);
      ASSERT_EQ(internal_error_code, 0);
      const std::string b = test::read_file(corr_file_name());
      const int pf = point_floats;
      ASSERT_EQ(static_cast<int64_t>(b.size()), 80 + int64_t{R} * (8 * rf + 4));
      ASSERT_EQ(filter_correction_file_bytes(R), static_cast<int64_t>(b.size()));
      const int size = f == PULSE_SIZE ? 2048 : fft1_size;
      const int32_t header[CAL_HEADER_WORDS] = {
          std::countr_zero(static_cast<unsigned>(size)), size, run_mode, ui.rx_input_mode,
          genparm[FIRST_FFT_VERSION], ui.rx_ad_speed, rf, f == REDUCED ? R : 0, 0, 0};
      for (int i = 0; i < CAL_HEADER_WORDS; i++) {
        EXPECT_EQ(word(b, 4 * i), header[i]) << "header word " << i;
        EXPECT_EQ(word(b, b.size() - 40 + 4 * i), header[i]) << "trailer word " << i;
      }
      EXPECT_EQ(1 << word(b, 0), word(b, 4));
      for (int i = 0; i < pf * R; i++) ASSERT_EQ(flt(b, 40 + 4 * i), want[i]) << "record float " << i;
      const size_t desired_at = 40 + 4 * static_cast<size_t>(pf) * R;
      for (int k = 0; k < R; k++) {
        const float d = f == PULSE_SIZE ? cal_new_desired[k] : f == IN_FORCE ? 1.0f : cal_pulse[k];
        ASSERT_EQ(flt(b, desired_at + 4 * k), d) << "desired " << k;
      }
      free_calmem(1);
      // The chain's reader: the correction in force is the short response
      // at the fft1 size (one complex scale per channel).
      release_dsp_memory();
      fft1_corr_state = 0;
      run.plan();
      ASSERT_EQ(internal_error_code, 0);
      ASSERT_EQ(fft1_corr_state & 1, 1);
      const int N = fft1_size;
      for (int c = 0; c < rf; c++) {
        const int k0 = N / 4;
        const cf p0(fft1_filter_corr[pf * k0 + 2 * c], fft1_filter_corr[pf * k0 + 2 * c + 1]);
        const cf scale = p0 / short_response(k0, N, c);
        for (int k = N / 8; k < N - N / 8; k += N / 64) {
          const cf p(fft1_filter_corr[pf * k + 2 * c], fft1_filter_corr[pf * k + 2 * c + 1]);
          ASSERT_LT(std::abs(p - scale * short_response(k, N, c)), 1e-3 * std::abs(scale))
              << "channel " << c << " bin " << k;
        }
      }
    }
  }
}

// Damage done by hand to a written file: the reader refuses a header
// that does not fit (flat default and a line on the screen) and a trailer
// that differs from the header or is cut short (internal error 1052).
TEST(FilterCorrectionFile, AFileDamagedByHandIsRefusedByTheReader) {
  struct damage {
    const char *what;
    size_t at;        // byte changed, from the start (>= 0) or the end (< 0)
    bool from_end;
    int32_t value;    // the word written there
    bool cut;         // the file cut in half instead
    bool real_input;  // read back with real input
    int error;        // internal error expected, 0 for a refusal on the screen
  } cases[] = {
      {"size not 2^h0", 4, false, 3000, false, false, 0},
      {"log2 size too large", 0, false, 17, false, false, 0},
      {"record count not a power of two", 28, false, 100, false, false, 0},
      {"reserved word", 32, false, 1, false, false, 0},
      {"rf channels", 24, false, 2, false, false, 0},
      {"trailer word", 4, true, 7, false, false, 1052},
      {"cut short", 0, false, 0, true, false, 1052},
      {"written for I/Q input, read with real", 0, false, 0, false, true, 0},
  };
  for (const damage &d : cases) {
    const auto out = test::run_in_child([&d] {
      run_settings r;
      planned_run run(r);
      if (!allocate_calmem()) return 2;
      int R = 0;
      fill_tables(PULSE_SIZE, R);
      write_filter_correction(-1);
      free_calmem(1);
      std::string b = test::read_file(corr_file_name());
      if (d.cut) {
        b.resize(b.size() / 2);
      } else if (!d.real_input) {
        const size_t at = d.from_end ? b.size() - 40 + d.at : d.at;
        std::memcpy(b.data() + at, &d.value, 4);
      }
      test::write_file(corr_file_name(), b);
      release_dsp_memory();
      if (d.real_input) {
        r.iq = false;
        test::set_run(r);
      }
      fft1_corr_state = 0;
      clear_screen();
      run.plan();
      if (d.error != 0) return internal_error_code == d.error && (fft1_corr_state & 1) == 0 ? 0 : 3;
      const bool shown = test::screen_row_text(20).find(corr_file_name() + " refused: ") !=
                         std::string::npos;
      return internal_error_code == 0 && (fft1_corr_state & 1) == 0 && shown ? 0 : 4;
    });
    EXPECT_EQ(out.exit_status, 0) << d.what;
  }
}

// A size the reader would refuse is not written: no file, internal error
// 7689 (a pulse transform that is no power of two, a reduced table that
// is none or too small).
TEST(FilterCorrectionFile, ASizeTheReaderWouldRefuseIsNeverWritten) {
  struct bad {
    const char *what;
    int fft2, count;
  } cases[] = {{"pulse size 3000", 3000, -1}, {"pulse size 0", 0, -1},
               {"reduced to 100", 2048, 100}, {"reduced to 1", 2048, 1}};
  for (const bad &c : cases) {
    const auto out = test::run_in_child([&c] {
      run_settings r;
      planned_run run(r);
      if (!allocate_calmem()) return 2;
      int R = 0;
      fill_tables(PULSE_SIZE, R);
      fft2_size = c.fft2;
      write_filter_correction(c.count);
      std::FILE *f = std::fopen(corr_file_name().c_str(), "rb");
      if (f != nullptr) std::fclose(f);
      return internal_error_code == 7689 && f == nullptr ? 0 : 1;
    });
    EXPECT_EQ(out.exit_status, 0) << c.what;
  }
}

// The refinement of a correction read from its file: the suggested size
// of a response of six points (8) is too small to save, so N and a size
// of 20 typed (rounded up to 32) and Y save a reduced table, which the
// reader expands back to the same correction.
TEST(FilterCorrectionFile, RefinementSavesAShortResponseAsAReducedTable) {
  const auto out = test::run_in_child([] {
    sem_create(SEM_KEY);
    run_settings r;
    planned_run run(r);
    if (!allocate_calmem()) return 2;
    int R = 0;
    fill_tables(IN_FORCE, R);
    write_filter_correction(0);
    free_calmem(1);
    release_dsp_memory();
    run.plan();
    if ((fft1_corr_state & 1) == 0 || !allocate_calmem()) return 3;
    const int N = fft1_size;
    for (int k : {'n', '2', '0', '\n', 'y', ' '}) push_key(k);
    finish_filter_calibration();
    if (internal_error_code != 0 || fft1_size != N) return 4;
    const std::string b = test::read_file(corr_file_name());
    const int reduced = word(b, 28);
    test::child_say(std::to_string(reduced) + " " + std::to_string(word(b, 4) == N));
    if (reduced != 32) return 5;
    free_calmem(1);
    release_dsp_memory();
    run.plan();
    if ((fft1_corr_state & 1) == 0) return 6;
    const int pf = point_floats;
    const cf p0(fft1_filter_corr[pf * (N / 4)], fft1_filter_corr[pf * (N / 4) + 1]);
    const cf scale = p0 / short_response(N / 4, N, 0);
    for (int k = N / 8; k < N - N / 8; k += N / 64) {
      const cf p(fft1_filter_corr[pf * k], fft1_filter_corr[pf * k + 1]);
      if (std::abs(p - scale * short_response(k, N, 0)) > 1e-3 * std::abs(scale)) return 7;
    }
    return 0;
  });
  EXPECT_EQ(out.exit_status, 0) << out.output;
}

}  // namespace
}  // namespace ombrix
