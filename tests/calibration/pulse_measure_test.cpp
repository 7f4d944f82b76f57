// The filter pulse measurement on the real wideband chain: a pulse train
// through a known filter goes through the first FFT of a calibration run,
// the averaged response of thread 17's step matches the filter's
// amplitude within 0.2 dB and its phase within 2 degrees over the
// passband, the correction computed from it inverts the filter as closely,
// and measuring again through that correction finds the response flat.
// The editor's initial shape and keys follow their rules.
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/pulse_thread.h"
#include "tests/calibration/calibration_testing.h"

namespace ombrix {
namespace {

using cd = std::complex<double>;
using test::planned_run;
using test::run_settings;
using test::calibration_chain;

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

// Levels in dB within 0.2 dB of their mean and phases (unwrapped) within 2
// degrees of a straight line, at the bins x.
void expect_flat(const std::vector<double> &x, const std::vector<double> &db, std::vector<double> phase) {
  for (size_t i = 1; i < phase.size(); i++)
    phase[i] -= 2 * std::numbers::pi * std::round((phase[i] - phase[i - 1]) / (2 * std::numbers::pi));
  double mean_db = 0;
  for (double v : db) mean_db += v / db.size();
  remove_line(x, phase);
  for (size_t i = 0; i < x.size(); i++) {
    ASSERT_LT(std::fabs(db[i] - mean_db), 0.2) << "bin " << x[i];
    ASSERT_LT(std::fabs(phase[i]) * 180 / std::numbers::pi, 2.0) << "bin " << x[i];
  }
}

constexpr int RATE = 48000, PERIOD = 480;  // 100 pulses a second

// The pulse train through the filter as the input writes it into timf1,
// from the positions the wideband thread starts at: it reads each
// transform from timf1_read_pos on, which its step moves on by itself. A
// second measurement goes on with the same train.
struct pulse_train {
  int p = ad_read_bytes;  // the wideband thread's position
  int64_t n = 0;          // samples written
  pulse_train() {
    timf1_write_pos = ad_read_bytes;
    timf1_read_pos = 0;
  }
};

// Three seconds of the pulse train, block by block into timf1, each
// block's transforms made as the wideband thread makes them and the newest
// one measured; the measurement starts afresh.
void measure_pulses(pulse_train &train, pulse_measurement &m) {
  // Real input: one fft1 point stands for two samples. I/Q input: the
  // pulses in I, Q silent.
  const bool iq = iq_input();
  prepare_pulse_transform(iq ? PERIOD : PERIOD / 2.0f);
  start_pulse_measurement(m, iq ? PERIOD : PERIOD / 2.0f);
  cal_pulse_average[0] = -1.0f;
  thread_request[THREAD_FILTER_PULSE] = THRQ_RUN;
  const int frames = ad_read_bytes / bytes_per_fragment;
  int &p = train.p;
  int64_t &n = train.n;
  for (int block = 0; block < 3 * RATE / frames; block++) {
    const int pos = timf1_write_pos;
    for (int i = 0; i < frames; i++, n++) {
      double v = 0;
      for (int t = 0; t < 4; t++)
        if (n - t >= 0 && (n - t) % PERIOD == 0) v += 12000.0 * fir[t];
      const int at = pos + bytes_per_fragment * i;
      timf1_i16[(at & timf1_mask) / 2] = static_cast<int16_t>(std::lround(v));
      if (iq) timf1_i16[((at + 2) & timf1_mask) / 2] = 0;
    }
    timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
    bool any = false;
    while (fft1_step(timf1_write_pos, p)) {
      wideband_spectra_step();
      any = true;
    }
    if (!any) continue;
    fft1_back_pos = (fft1_ready_pos - fft1_block) & fft1_ring_mask;
    ASSERT_EQ(pulse_transform_step(m), PULSE_NEXT_TRANSFORM)
        << test::screen_row_text(9) << " / " << test::screen_row_text(3);
    ASSERT_EQ(internal_error_code, 0);
  }
  thread_request[THREAD_FILTER_PULSE] = THRQ_NONE;
  ASSERT_GT(m.r.counts[PULSE_ACCEPTED], 20)
      << m.r.counts[PULSE_WIDE] << " wide " << m.r.counts[PULSE_WEAK] << " weak "
      << m.r.counts[PULSE_SNR] << " S/N " << m.r.counts[PULSE_SPUR] << " spur "
      << test::screen_row_text(1);
  EXPECT_EQ(m.r.counts[PULSE_SPUR], 0);
  ASSERT_GE(cal_pulse_average[0], 0.0f);
}

// The measured response of bins first .. last - 1 against `want` (bin k
// stands for k / N2 of half the input rate with real input, for k / N2 -
// 1/2 of the rate with I/Q input): the level within 0.2 dB of its mean and the
// phase within 2 degrees of a straight line (a delay and a constant phase
// carry no meaning). The measured phase has the pulse transform's sign,
// the filter's phase negated.
void expect_response(int first, int last, cd (*want)(double)) {
  const int N2 = fft2_size;
  std::vector<double> x, db, phase;
  for (int k = first; k < last; k++) {
    const cd h = want(iq_input() ? static_cast<double>(k) / N2 - 0.5 : 0.5 * k / N2);
    x.push_back(k);
    db.push_back(10 * std::log10(cal_pulse_average[point_floats * k]) - 20 * std::log10(std::abs(h)));
    phase.push_back(cal_pulse_average[point_floats * k + 1] + std::arg(h));
  }
  expect_flat(x, db, phase);
}

// The correction computed from the measurement, with the editor's initial
// shape, put in force.
void accept_measured_correction(filter_shape &f) {
  filter_correction_analysis(f);
  ASSERT_TRUE(filter_correction_initial_shape(f));
  ASSERT_TRUE(filter_desired_shape(f));
  ASSERT_TRUE(accept_filter_correction(f));
  ASSERT_EQ(fft1_corr_state & 1, 1);
}

cd no_filter(double) { return 1.0; }

// Real input at 48 kHz.
run_settings real_48k() {
  run_settings r;
  r.rate = RATE;
  r.iq = false;
  return r;
}

// The measurement, then the correction computed from it (accepted with
// the initial shape): over the flat region of the desired shape the new
// correction in force is the old one divided by the filter (a level and a
// delay aside); it is written at the pulse size and the next run's chain
// reads it.
TEST(PulseMeasurement, AveragedResponseMatchesAKnownFilterAndItsCorrectionInvertsIt) {
  calibration_chain chain(real_48k());
  pulse_train train;
  pulse_measurement m;
  measure_pulses(train, m);
  const int N2 = fft2_size;
  expect_response(N2 / 8, N2 * 7 / 8, fir_response);

  const int N = fft1_size;
  const std::vector<float> old(fft1_filter_corr, fft1_filter_corr + point_floats * N);
  filter_shape f;
  accept_measured_correction(f);
  ASSERT_LT(f.lo, N2 / 4);
  ASSERT_GT(f.hi, 3 * N2 / 4);
  std::vector<double> x, db, phase;
  for (int j = (f.lo + 2) * N / N2; j < (f.hi - 1) * N / N2; j++) {
    const cd ratio = cd(fft1_filter_corr[point_floats * j], fft1_filter_corr[point_floats * j + 1]) /
                     cd(old[point_floats * j], old[point_floats * j + 1]);
    const cd h = fir_response(0.5 * j / N);
    x.push_back(j);
    db.push_back(20 * std::log10(std::abs(ratio * h)));
    phase.push_back(std::arg(ratio) - std::arg(h));
  }
  expect_flat(x, db, phase);

  write_filter_correction(-1);
  ASSERT_EQ(internal_error_code, 0);
  chain.release();
  fft1_corr_state = 0;
  chain.plan();
  EXPECT_EQ(fft1_corr_state & 1, 1) << "the next run reads the correction";
}

// A second measurement through the computed correction (whose impulse
// response spreads each pulse over many points) finds the response flat
// over the flat part of the desired shape, with every pulse accepted;
// with I/Q input on both sides of the centre, and with the calibration's
// parameters forced over themselves (a transform of 8192 points, 34 pulses
// in each).
TEST(PulseMeasurement, MeasuringThroughTheNewCorrectionIsFlat) {
  struct flat_case {
    bool iq;
    int forced, fft1;
  } cases[] = {{false, 1, 2048}, {true, 1, 4096}, {false, 2, 8192}};
  for (const flat_case &c : cases) {
    SCOPED_TRACE(c.iq ? "I/Q input" : "real input");
    SCOPED_TRACE(c.fft1);
    run_settings r = real_48k();
    r.iq = c.iq;
    calibration_chain chain(r, c.forced);
    ASSERT_EQ(fft1_size, c.fft1);
    pulse_train train;
    pulse_measurement m;
    measure_pulses(train, m);
    filter_shape f;
    accept_measured_correction(f);
    measure_pulses(train, m);
    EXPECT_GT(m.r.counts[PULSE_ACCEPTED], 150);
    EXPECT_EQ(m.r.counts[PULSE_SNR] + m.r.counts[PULSE_WEAK] + m.r.counts[PULSE_WIDE], 0);
    const int N2 = fft2_size;
    if (!c.iq) {
      expect_response(f.lo + 1, f.hi, no_filter);
    } else {
      expect_response(f.lo + 1, N2 * 3 / 8, no_filter);
      expect_response(N2 * 5 / 8, f.hi, no_filter);
    }
  }
}

// With I/Q input the measurement covers both sides of the centre, which
// the averaging takes apart.
TEST(PulseMeasurement, IqInputMeasuresBothSidesOfTheCentre) {
  run_settings r = real_48k();
  r.iq = true;
  calibration_chain chain(r);
  pulse_train train;
  pulse_measurement m;
  measure_pulses(train, m);
  const int N2 = fft2_size;
  expect_response(N2 / 8, N2 * 3 / 8, fir_response);
  expect_response(N2 * 5 / 8, N2 * 7 / 8, fir_response);
}

// The initial shape without a correction in force (erfc), and the keys
// E, I and B at their limits.
TEST(CorrectionEditor, InitialShapeAndKeysKeepTheirLimits) {
  fft1_corr_state = 0;
  filter_shape f;
  f.S = 2048;
  f.m = f.S / 128;
  f.a20 = 300;
  f.b20 = 1700;
  ASSERT_TRUE(filter_correction_initial_shape(f));
  EXPECT_EQ(f.w, 524);
  EXPECT_EQ(f.lo, 478);
  EXPECT_EQ(f.hi, 1522);
  struct key_case {
    int S, lo, hi, w, step, key;
    int want_lo, want_hi, want_w, want_step;
  } cases[] = {
      {2048, 500, 1500, 5, 10, 'E', 500, 1500, 1, 10},
      {1024, 300, 700, 20, 7, 'I', 300, 700, 20, 8},
      {1024, 300, 700, 20, 8, 'I', 300, 700, 20, 8},
      {1024, 300, 700, 20, 1, 'K', 300, 700, 20, 1},
      {2048, 950, 1050, 50, 10, 'B', 950, 1050, 50, 10},
      {2048, 3, 2040, 50, 10, 'A', 2, 2045, 50, 10},
  };
  for (const key_case &c : cases) {
    filter_shape g;
    g.S = c.S;
    g.m = c.S / 128;
    g.lo = c.lo;
    g.hi = c.hi;
    g.w = c.w;
    g.step = c.step;
    filter_shape_key(g, c.key);
    EXPECT_EQ(g.lo, c.want_lo) << static_cast<char>(c.key);
    EXPECT_EQ(g.hi, c.want_hi) << static_cast<char>(c.key);
    EXPECT_EQ(g.w, c.want_w) << static_cast<char>(c.key);
    EXPECT_EQ(g.step, c.want_step) << static_cast<char>(c.key);
  }
}

}  // namespace
}  // namespace ombrix
