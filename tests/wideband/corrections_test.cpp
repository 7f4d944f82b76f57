// The calibration files: names, a valid filter table read and resampled to
// the fft1 size, the I/Q table, damaged headers refused without a read or
// write outside their arrays, and the copies a replayed recording carries.
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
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

void put_words(std::string &s, const int32_t *w, int n) {
  s.append(reinterpret_cast<const char *>(w), 4 * static_cast<size_t>(n));
}
void put_floats(std::string &s, const std::vector<float> &v) {
  s.append(reinterpret_cast<const char *>(v.data()), 4 * v.size());
}

struct filter_file {
  int32_t h[CAL_HEADER_WORDS];
  std::vector<float> records;  // point_floats per record
  std::vector<float> desired;
  bool damage_trailer = false;
  std::string bytes() const {
    std::string s;
    put_words(s, h, CAL_HEADER_WORDS);
    put_floats(s, records);
    put_floats(s, desired);
    int32_t t[CAL_HEADER_WORDS];
    std::memcpy(t, h, sizeof t);
    if (damage_trailer) t[9] ^= 1;
    put_words(s, t, CAL_HEADER_WORDS);
    return s;
  }
};

// A correction whose time response lasts a few points around t = 0: per bin
// R[k] = sum of h[t] e^(-2 pi i k t / S) over t = -2..3.
cf short_response(int k, int S) {
  const double h[6] = {0.1, -0.2, 1.0, 0.3, -0.15, 0.05};  // t = -2 .. 3
  cf sum = 0;
  for (int t = -2; t <= 3; t++) sum += h[t + 2] * std::exp(cf(0, -2 * std::numbers::pi * k * t / S));
  return sum;
}

filter_file full_table(int S) {
  filter_file f{};
  int n = 0;
  while ((1 << n) < S) n++;
  const int32_t h[CAL_HEADER_WORDS] = {n, S, run_mode, ui.rx_input_mode, 0, ui.rx_ad_speed,
                                       ui.rx_rf_channels, 0, 0, 0};
  std::memcpy(f.h, h, sizeof h);
  for (int k = 0; k < S; k++) {
    for (int c = 0; c < ui.rx_rf_channels; c++) {
      const cf v = short_response(k, S) * (c == 0 ? 1.0 : 0.5);
      f.records.push_back(static_cast<float>(v.real()));
      f.records.push_back(static_cast<float>(v.imag()));
    }
    f.desired.push_back(1.0f);
  }
  return f;
}

void write_corr_file(const std::string &bytes) {
  char name[CORR_FILE_NAME_SIZE];
  make_corr_file_name(name);
  test::write_file(name, bytes);
}

// The correction of bin k divided by what it must be proportional to, for
// channel c; returns the ratio.
cf corr_ratio(int k, int c, cf want) {
  const float *p = fft1_filter_corr + point_floats * k + 2 * c;
  return cf(p[0], p[1]) / want;
}

// Every ratio of the bins listed equals the first to a relative error.
void expect_proportional(const std::vector<std::pair<int, cf>> &bins, int c, double rel) {
  const cf first = corr_ratio(bins[0].first, c, bins[0].second);
  ASSERT_GT(std::abs(first), 0.0);
  for (const auto &[k, want] : bins) {
    ASSERT_LE(std::abs(corr_ratio(k, c, want) - first), rel * std::abs(first)) << "bin " << k;
  }
}

TEST(CalibrationFiles, NamesFollowTheModeFile) {
  char name[CORR_FILE_NAME_SIZE];
  run_mode = 0;
  make_corr_file_name(name);
  EXPECT_STREQ(name, "dsp_wcw_corr");
  make_iqcorr_file_name(name);
  EXPECT_STREQ(name, "dsp_wcw_iqcorr");
  run_mode = 7;
  make_iqcorr_file_name(name);
  EXPECT_STREQ(name, "dsp_txtest_iqcorr");
  EXPECT_EQ(std::strlen(name) + 1, static_cast<size_t>(CORR_FILE_NAME_SIZE));
}

// A full table at the fft1 size, one of a quarter and one of twice the
// size: the stored response is brought to fft1_size points and applied
// with the amplitude scale; a short time response keeps its shape.
TEST(CalibrationFiles, FullTableIsReadAndResampled) {
  for (int rf : {1, 2}) {
    for (int factor4 : {4, 1, 8}) {  // S = N x factor4 / 4
      SCOPED_TRACE(testing::Message() << "rf " << rf << " S = N x " << factor4 << "/4");
      run_settings r;
      r.rf = rf;
      planned_run run(r, false);
      plan_dsp_sizes();
      const int N = fft1_size, S = N * factor4 / 4;
      write_corr_file(full_table(S).bytes());
      allocate_fft1_fft2(1);
      ASSERT_EQ(run_status, 0);
      EXPECT_EQ(fft1_corr_state & 1, 1);
      EXPECT_EQ(filter_cal_size, S);
      EXPECT_EQ(1 << filter_cal_n, S);
      EXPECT_EQ(test::screen_text_at(40, 3, 24), std::string(24, ' '));
      for (int c = 0; c < rf; c++) {
        std::vector<std::pair<int, cf>> bins;
        for (int k = 1; k < N - 8; k += 7) bins.push_back({k, short_response(k, N)});
        expect_proportional(bins, c, 2e-4);
      }
      // The channels keep their ratio; the amplitude scale sets the level:
      // the rms over the passband is the scale.
      double sum = 0;
      int bins_in = 0;
      for (int k = 0; k < N; k++) {
        if (fft1_desired_response[k] < 1.0f) continue;
        sum += std::norm(cf(fft1_filter_corr[point_floats * k], fft1_filter_corr[point_floats * k + 1]));
        bins_in++;
      }
      EXPECT_NEAR(std::sqrt(sum / bins_in) / fft1_amplitude_scale, 1.0, 0.01);
      EXPECT_EQ(fft1_filter_corr[0], 0.0f);  // desired response 0 at bin 0
    }
  }
}

// A reduced table holds the time response itself.
TEST(CalibrationFiles, ReducedTableIsExpandedFromItsTimeResponse) {
  run_settings r;
  planned_run run(r, false);
  plan_dsp_sizes();
  const int N = fft1_size, C = 64;
  filter_file f = full_table(N);
  f.h[7] = C;
  f.records.assign(2 * C, 0.0f);
  f.desired.assign(C, 1.0f);
  const double h[6] = {0.1, -0.2, 1.0, 0.3, -0.15, 0.05};
  for (int t = -2; t <= 3; t++) f.records[2 * ((t + C) % C)] = static_cast<float>(h[t + 2]);
  write_corr_file(f.bytes());
  allocate_fft1_fft2(1);
  ASSERT_EQ(run_status, 0);
  EXPECT_EQ(filter_cal_size, 64);
  EXPECT_EQ(filter_cal_n, 6);
  std::vector<std::pair<int, cf>> bins;
  for (int k = 1; k < N - 64; k += 5) bins.push_back({k, short_response(k, N)});
  expect_proportional(bins, 0, 2e-4);
}

struct damage {
  const char *what;
  std::function<void(filter_file &)> change;
  bool refused;
};

// Each damaged header gives the flat default and a message; nothing is
// read or written outside the arrays (the AddressSanitizer build checks).
TEST(CalibrationFiles, DamagedFilterHeadersAreRefused) {
  const damage cases[] = {
      {"log2 size 30", [](filter_file &f) { f.h[0] = 30; }, true},
      {"log2 size not that of the size", [](filter_file &f) { f.h[0] -= 1; }, true},
      {"size -1", [](filter_file &f) { f.h[1] = -1; }, true},
      {"size 2^20 with its log2", [](filter_file &f) { f.h[0] = 20; f.h[1] = 1 << 20; }, true},
      {"negative record count", [](filter_file &f) { f.h[7] = -5; }, true},
      {"record count 2^30", [](filter_file &f) { f.h[7] = 1 << 30; }, true},
      {"record count not a power of two", [](filter_file &f) { f.h[7] = 100; }, true},
      {"mode number 10", [](filter_file &f) { f.h[2] = 10; }, true},
      {"mode number -1", [](filter_file &f) { f.h[2] = -1; }, true},
      {"another sampling rate", [](filter_file &f) { f.h[5] += 1; }, true},
      {"another RF channel count", [](filter_file &f) { f.h[6] = 2; }, true},
      {"reserved word 8 not zero", [](filter_file &f) { f.h[8] = 1; }, true},
      {"real input file for I/Q input", [](filter_file &f) { f.h[3] &= ~4; }, true},
      {"another mode number of 0..9 is accepted", [](filter_file &f) { f.h[2] = 3; }, false},
      {"another fft1 version is accepted", [](filter_file &f) { f.h[4] = 5; }, false},
  };
  for (const damage &d : cases) {
    SCOPED_TRACE(d.what);
    run_settings r;
    planned_run run(r, false);
    plan_dsp_sizes();
    filter_file f = full_table(fft1_size);
    d.change(f);
    write_corr_file(f.bytes());
    allocate_fft1_fft2(1);
    ASSERT_EQ(run_status, 0);
    EXPECT_EQ((fft1_corr_state & 1) == 0, d.refused);
    EXPECT_EQ(test::screen_text_at(40, 3, 24) == "FILTERS NOT CALIBRATED!!", d.refused);
    EXPECT_EQ(test::screen_row_text(20).find("dsp_cw_corr refused: ") != std::string::npos,
              d.refused);
  }
  // A file shorter than its header.
  run_settings r;
  planned_run run(r, false);
  plan_dsp_sizes();
  write_corr_file(full_table(fft1_size).bytes().substr(0, 20));
  allocate_fft1_fft2(1);
  EXPECT_EQ(fft1_corr_state & 1, 0);
  EXPECT_NE(test::screen_row_text(20).find("file too short"), std::string::npos);
}

// A trailer unlike the header, or data cut short, stop the program with
// internal error 1052; the data are not applied first.
TEST(CalibrationFiles, DamagedFilterTrailerIsAnInternalError) {
  for (bool cut : {false, true}) {
    const auto out = test::run_in_child([cut] {
      run_settings r;
      planned_run run(r, false);
      plan_dsp_sizes();
      filter_file f = full_table(fft1_size);
      f.damage_trailer = !cut;
      std::string b = f.bytes();
      if (cut) b.resize(b.size() / 2);
      write_corr_file(b);
      internal_error_code = 0;
      allocate_fft1_fft2(1);
      return internal_error_code == 1052 && (fft1_corr_state & 1) == 0 ? 0 : 1;
    });
    EXPECT_EQ(out.exit_status, 0) << (cut ? "cut" : "trailer");
  }
}

std::string iq_file(int G, std::vector<float> records, bool damage_trailer = false,
                    std::function<void(int32_t *)> change = {}) {
  int32_t h[CAL_HEADER_WORDS] = {G, ui.rx_input_mode & 4, ui.rx_ad_speed, ui.rx_rf_channels,
                                 IQ_FILE_FORMAT, 0, 0, 0, 0, 0};
  if (change) change(h);
  std::string s;
  put_words(s, h, CAL_HEADER_WORDS);
  put_floats(s, records);
  if (damage_trailer) h[4] ^= 0x100;
  put_words(s, h, CAL_HEADER_WORDS);
  return s;
}

void write_iqcorr_file(const std::string &bytes) {
  char name[CORR_FILE_NAME_SIZE];
  make_iqcorr_file_name(name);
  test::write_file(name, bytes);
}

// Segment 0 alone makes a correction that is the same in every bin.
std::vector<float> constant_segments(int G, float re, float im) {
  std::vector<float> v(4 * 2 * static_cast<size_t>(G), 0.0f);
  v[0] = re;
  v[1] = im;
  return v;
}

TEST(CalibrationFiles, IqTableIsRead) {
  run_settings r;
  planned_run run(r, false);
  plan_dsp_sizes();
  write_iqcorr_file(iq_file(16, constant_segments(16, 0.01f, -0.02f)));
  allocate_fft1_fft2(1);
  ASSERT_EQ(run_status, 0);
  EXPECT_EQ(fft1_corr_state & 2, 2);
  EXPECT_EQ(iq_segments, 16);
  for (int k = 0; k < fft1_size; k += 97) {
    EXPECT_NEAR(fft1_iq_corr[2 * k], 0.01f, 1e-7) << k;
    EXPECT_NEAR(fft1_iq_corr[2 * k + 1], -0.02f, 1e-7) << k;
  }
  EXPECT_EQ(test::screen_text_at(10, 3, 26), std::string(26, ' '));
}

TEST(CalibrationFiles, DamagedIqHeadersAreRefused) {
  struct iq_damage {
    const char *what;
    int G;
    std::function<void(int32_t *)> change;
  };
  const iq_damage cases[] = {
      {"7 segments", 7, {}},
      {"12 segments (not a power of two)", 12, {}},
      {"257 segments", 257, {}},
      {"512 segments", 512, {}},
      {"no segments", 0, {}},
      {"negative segment count", -1, {}},
      {"2^30 segments", 1 << 30, {}},
      {"another format word", 8, [](int32_t *h) { h[4] = 0x3B5F0002; }},
      {"another sampling rate", 8, [](int32_t *h) { h[2] = 48000; }},
      {"real input file", 8, [](int32_t *h) { h[1] = 0; }},
  };
  for (const iq_damage &d : cases) {
    SCOPED_TRACE(d.what);
    run_settings r;
    planned_run run(r, false);
    plan_dsp_sizes();
    write_iqcorr_file(iq_file(d.G, constant_segments(8, 0.5f, 0.5f), false, d.change));
    iq_ram_state = -1;
    allocate_fft1_fft2(1);
    ASSERT_EQ(run_status, 0);
    EXPECT_EQ(fft1_corr_state & 2, 0);
    EXPECT_EQ(iq_ram_state, 1);
    EXPECT_EQ(test::screen_text_at(10, 3, 26), "I/Q PHASE NOT CALIBRATED!!");
    EXPECT_NE(test::screen_row_text(21).find("dsp_cw_iqcorr refused: "), std::string::npos);
    for (int k = 0; k < 2 * fft1_size; k++) ASSERT_EQ(fft1_iq_corr[k], 0.0f);
  }
}

TEST(CalibrationFiles, DamagedIqTrailerIsAnInternalError) {
  const auto out = test::run_in_child([] {
    run_settings r;
    planned_run run(r, false);
    plan_dsp_sizes();
    write_iqcorr_file(iq_file(8, constant_segments(8, 0.5f, 0.5f), true));
    internal_error_code = 0;
    allocate_fft1_fft2(1);
    return internal_error_code == 1053 && (fft1_corr_state & 2) == 0 ? 0 : 1;
  });
  EXPECT_EQ(out.exit_status, 0);
}

// Real input never reads the I/Q file, and neither do the USB receivers; a
// flag left over from an earlier run is cleared either way.
TEST(CalibrationFiles, NoIqFileForRealInputOrUsbReceivers) {
  for (int input : {0, 1}) {
    run_settings r;
    r.iq = input == 1;
    planned_run run(r, false);
    if (input == 1) ui.rx_input_mode |= 32;
    plan_dsp_sizes();
    write_iqcorr_file(iq_file(8, constant_segments(8, 0.5f, 0.5f)));
    fft1_corr_state = 2;
    allocate_fft1_fft2(1);
    EXPECT_EQ(fft1_corr_state & 2, 0) << input;
    EXPECT_EQ(test::screen_text_at(10, 3, 26), std::string(26, ' ')) << input;
  }
}

// A replayed recording carries both files: the filter block is read first,
// then the I/Q block, and the recording is left at its first sample.
TEST(CalibrationFiles, RecordingCopiesAreReadInOrder) {
  run_settings r;
  planned_run run(r, false);
  plan_dsp_sizes();
  const std::string filter = full_table(fft1_size).bytes();
  const std::string iq = iq_file(8, constant_segments(8, 0.25f, 0.0f));
  test::temp_dir d;
  const std::string path = d.file("rec.raw");
  test::write_file(path, filter + iq + std::string(100, 'S'));
  raw_file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(raw_file, nullptr);
  raw_file_cal_flags = 3;
  file_state = 2;
  allocate_fft1_fft2(1);
  EXPECT_EQ(fft1_corr_state, 3);
  EXPECT_EQ(std::ftell(raw_file), static_cast<long>(filter.size() + iq.size()));
  EXPECT_NEAR(fft1_iq_corr[2 * 100], 0.25f, 1e-7);
  std::fclose(raw_file);
  raw_file = nullptr;
  raw_file_cal_flags = 0;
  file_state = 0;
}

// A recording whose filter block does not fit the input stops the program
// (internal error 1059): it cannot be skipped to reach the samples.
TEST(CalibrationFiles, RecordingWithAForeignBlockIsAnInternalError) {
  const auto out = test::run_in_child([] {
    run_settings r;
    planned_run run(r, false);
    plan_dsp_sizes();
    filter_file f = full_table(fft1_size);
    f.h[7] = -1;
    test::write_file("rec.raw", f.bytes());
    raw_file = std::fopen("rec.raw", "rb");
    raw_file_cal_flags = 1;
    file_state = 2;
    internal_error_code = 0;
    allocate_fft1_fft2(1);
    return internal_error_code == 1059 ? 0 : 1;
  });
  EXPECT_EQ(out.exit_status, 0);
}

TEST(CalibrationFiles, ResampleDesiredResponse) {
  // Growing: linear ramps between the source values, the top group from 0.
  const float src[4] = {1.0f, 1.0f, 0.5f, 0.5f};
  float grown[8];
  resample_desired_response(4, src, 8, grown);
  const float want_grown[8] = {0.0f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f, 0.25f, 0.0f};
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(grown[i], want_grown[i]) << i;
  // Shrinking: means of groups.
  const float big[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float shrunk[4];
  resample_desired_response(8, big, 4, shrunk);
  const float want_shrunk[4] = {0.0f, 2.5f, 4.5f, 6.5f};
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(shrunk[i], want_shrunk[i]) << i;
}

}  // namespace
}  // namespace ombrix
