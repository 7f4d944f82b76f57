// The filter pulse measurement on the real wideband chain: a pulse train
// through a known filter goes through the first FFT of a calibration run,
// and the averaged response of thread 17's step matches the filter's
// amplitude within 0.2 dB and its phase within 2 degrees over the passband.
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/pulse_thread.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using cd = std::complex<double>;
using test::planned_run;
using test::run_settings;

// The receiver's "filter": a short FIR of uneven phase at the input rate.
const double fir[4] = {1.0, 0.45, -0.2, 0.1};
cd fir_response(double cycles_per_sample) {
  cd sum = 0;
  for (int t = 0; t < 4; t++)
    sum += fir[t] * std::exp(cd(0, -2 * std::numbers::pi * cycles_per_sample * t));
  return sum;
}

// The least-squares line through (x, y) taken out of y.
void remove_line(const std::vector<double> &x, std::vector<double> &y) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); i++) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx), a = (sy - b * sx) / n;
  for (size_t i = 0; i < x.size(); i++) y[i] -= a + b * x[i];
}

TEST(PulseMeasurement, AveragedResponseMatchesAKnownFilter) {
  constexpr int RATE = 48000, PERIOD = 480;  // 100 pulses a second
  run_settings r;
  r.rate = RATE;
  r.iq = false;
  planned_run run(r, false);
  calibration_mode = 1;
  force_calibration_genparm();
  run.plan();
  ASSERT_EQ(internal_error_code, 0);
  test::show_whole_transform();
  ASSERT_TRUE(allocate_calmem());
  set_up_calibration_tables();
  // Real input: one fft1 point stands for two samples.
  pulse_measurement m;
  start_pulse_measurement(m, PERIOD / 2.0f);
  thread_request[THREAD_FILTER_PULSE] = THRQ_RUN;
  // The pulse train through the filter, block by block into timf1, each
  // block's transforms taken as the wideband thread takes them and the
  // newest one measured.
  const int frames = ad_read_bytes / bytes_per_fragment;
  int p = ad_read_bytes;
  int64_t n = 0;
  for (int block = 0; block < 3 * RATE / frames; block++) {
    const int pos = timf1_write_pos;
    for (int i = 0; i < frames; i++, n++) {
      double v = 0;
      for (int t = 0; t < 4; t++)
        if ((n - t) % PERIOD == 0 && n - t >= 0) v += 12000.0 * fir[t];
      timf1_i16[(pos + 2 * i) / 2 & (timf1_mask / 2)] = static_cast<int16_t>(std::lround(v));
    }
    timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
    timf1_read_pos = (timf1_write_pos - ad_read_bytes) & timf1_mask;
    bool any = false;
    while (fft1_step(timf1_write_pos, p)) {
      wideband_spectra_step();
      any = true;
    }
    if (!any) continue;
    fft1_back_pos = (fft1_ready_pos - fft1_block) & fft1_ring_mask;
    ASSERT_NE(pulse_transform_step(m), PULSE_FAILED);
    ASSERT_EQ(internal_error_code, 0);
  }
  thread_request[THREAD_FILTER_PULSE] = THRQ_NONE;
  ASSERT_GT(m.r.counts[PULSE_ACCEPTED], 20);
  EXPECT_EQ(m.r.counts[PULSE_SPUR], 0);
  ASSERT_GE(cal_pulse_average[0], 0.0f);
  // Bin k of the pulse transform stands for k / N2 of half the input rate;
  // the measured phase is that of the pulse transform's sign, the filter's
  // phase negated (the correction subtracts it again).
  const int N2 = fft2_size;
  std::vector<double> x, db, phase;
  for (int k = N2 / 8; k < N2 * 7 / 8; k++) {
    const cd h = fir_response(0.5 * k / N2);
    x.push_back(k);
    db.push_back(10 * std::log10(cal_pulse_average[point_floats * k]) - 20 * std::log10(std::abs(h)));
    phase.push_back(cal_pulse_average[point_floats * k + 1] + std::arg(h));
  }
  // The phase difference unwrapped; a constant level and a delay carry no
  // meaning.
  for (size_t i = 1; i < phase.size(); i++)
    phase[i] -= 2 * std::numbers::pi * std::round((phase[i] - phase[i - 1]) / (2 * std::numbers::pi));
  double mean_db = 0;
  for (double v : db) mean_db += v / db.size();
  remove_line(x, phase);
  for (size_t i = 0; i < x.size(); i++) {
    ASSERT_LT(std::fabs(db[i] - mean_db), 0.2) << "bin " << x[i];
    ASSERT_LT(std::fabs(phase[i]) * 180 / std::numbers::pi, 2.0) << "bin " << x[i];
  }
  free_calmem(1);
  calibration_mode = 0;
}

}  // namespace
}  // namespace ombrix
