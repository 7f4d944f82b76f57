// Spur removal on a planned run: the helpers and the shape table, the fit
// of a synthetic carrier, the capture from the search spectrum, the
// tracking with its loss and deletion, and the search at zero-power and
// edge bins.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "tests/support/child.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::planned_run;
using test::run_settings;
using cf = std::complex<float>;

constexpr float PI = 3.14159265f;

float wrap_pi(float x) {
  while (x > PI) x -= 2 * PI;
  while (x < -PI) x += 2 * PI;
  return x;
}

// The run of these tests: one or two RF channels, the AFC on ("Enable
// AFC/SPUR/DECODE" = mode), eight spurs, a transform ring long enough for
// four spur time constants.
run_settings spur_settings(int rf = 1, int mode = 2) {
  run_settings r;
  r.rf = rf;
  r.afc = mode;
  r.spurs = 8;
  r.storage = 2;
  return r;
}

// A carrier written into the AFC-source ring, transform by transform, the
// way a stable carrier between two bins appears in it: its shape over the
// bins from the shape table, its phase advancing by `advance` (which with
// the frequency follows the alias rule) plus `drift` more each transform,
// with complex Gaussian noise of rms `noise` in every bin. With two RF
// channels the carrier is in channel 1 only.
struct carrier_ring {
  float freq = 0, ampl = 0, phase = 0, advance = 0, drift = 0, noise = 0;
  bool on = true;
  std::mt19937 rng{12345};

  void set(float f, float a, float d) {
    freq = f;
    ampl = a;
    // The advance of a carrier at f: the alias rule gives f back from it.
    advance = wrap_pi(-2 * PI * (f * new_points_fraction - std::floor(f * new_points_fraction)));
    drift = d;
  }
  // Point (t, b) of channel c: in the float ring, or in the 16-bit fft2
  // ring (rounded) when the second FFT keeps its transforms so.
  static int64_t at(int t, int b, int c) {
    return (static_cast<int64_t>(t & afc_src_mask) * afc_src_size + b) * point_floats + 2 * c;
  }
  static cf get(int t, int b, int c = 0) {
    const int64_t i = at(t, b, c);
    if (fft2_mmx) return cf(fft2_ring_i16[i], fft2_ring_i16[i + 1]);
    return cf(afc_src_transforms[i], afc_src_transforms[i + 1]);
  }
  static void put(int t, int b, int c, cf v) {
    const int64_t i = at(t, b, c);
    if (fft2_mmx) {
      fft2_ring_i16[i] = static_cast<int16_t>(std::lround(v.real()));
      fft2_ring_i16[i + 1] = static_cast<int16_t>(std::lround(v.imag()));
    } else {
      afc_src_transforms[i] = v.real();
      afc_src_transforms[i + 1] = v.imag();
    }
  }
  // Transform slot t: noise everywhere, the carrier, the power row.
  void write(int t) {
    std::normal_distribution<float> g(0.0f, noise / std::sqrt(2.0f));
    const int S = afc_src_size;
    std::vector<cf> x(static_cast<size_t>(S) * 2);
    for (int b = 0; b < S; b++)
      for (int c = 0; c < point_floats / 2; c++) x[2 * b + c] = cf(g(rng), g(rng));
    if (on) {
      const int L = static_cast<int>(freq) - 3;
      const spur_shape_pick pk = spur_shape_of(freq, L);
      const cf B = ampl * std::polar(1.0f, phase);
      for (int m = 0; m < 7; m++)
        if (L + m >= 0 && L + m < S) x[2 * (L + m)] += pk.p * spur_shape[pk.s + m] * B;
    }
    for (int b = 0; b < S; b++)
      for (int c = 0; c < point_floats / 2; c++) put(t, b, c, x[2 * b + c]);
    power_row(t);
    phase = wrap_pi(phase + advance);
    advance += drift;
    freq = spur_alias(freq, advance);
  }
  void power_row(int t) {
    const int S = afc_src_size;
    for (int b = 0; b < S; b++) {
      const int64_t row = static_cast<int64_t>(t & afc_src_mask) * S + b;
      if (one_rf_channel) {
        afc_src_power[row] = std::norm(get(t, b));
      } else {
        const cf x1 = get(t, b, 0), x2 = get(t, b, 1);
        const cf x = x1 * std::conj(x2);
        float *r = afc_src_power2 + 4 * row;
        r[0] = std::norm(x1);
        r[1] = std::norm(x2);
        r[2] = x.imag();
        r[3] = x.real();
      }
    }
  }
  const float *power(int t) const {
    const int64_t row = static_cast<int64_t>(t & afc_src_mask) * afc_src_size;
    return one_rf_channel ? afc_src_power + row : afc_src_power2 + 4 * row;
  }
  float window_power(int t, int L) {
    float p = 0;
    for (int m = 0; m < 7; m++)
      for (int c = 0; c < point_floats / 2; c++) p += std::norm(get(t, L + m, c));
    return p;
  }
};

// ---------------------------------------------------------------- helpers

TEST(SpurHelpers, UnwrapSlopeBoxcarAliasAndShapeRules) {
  planned_run run(spur_settings());
  ASSERT_EQ(run_status, 0);
  {  // A jump down by more than pi is taken as a turn up, and the offset stays.
    float a[4] = {0.0f, 3.0f, -3.0f, 0.0f};
    phase_unwrap(a, 4);
    EXPECT_FLOAT_EQ(a[2], -3.0f + 2 * PI);
    EXPECT_NEAR(a[3], 2 * PI, 1e-5);
    float b[3] = {0.0f, -3.0f, 3.0f};
    phase_unwrap(b, 3);
    EXPECT_NEAR(b[2], 3.0f - 2 * PI, 1e-5);
  }
  {  // The mean slope of a ramp, also of odd length (the last value left out).
    float ramp[9];
    for (int i = 0; i < 9; i++) ramp[i] = 0.25f * i - 1.0f;
    EXPECT_FLOAT_EQ(phase_slope(ramp, 8), 0.25f);
    EXPECT_FLOAT_EQ(phase_slope(ramp, 9), 0.25f);
  }
  struct boxcar_case {
    int len, n;
    std::vector<float> want;  // real parts; the imaginary parts are -2 x them
  };
  const boxcar_case cases[] = {
      {1, 5, {0, 1, 2, 3, 4}},              // length 1 copies
      {3, 8, {1, 1, 2, 3, 4, 5, 6, 6}},     // the ends take the first and last mean
      {4, 8, {1, 1, 2, 3, 4, 5, 6, 6}},     // even, n / 4 < 5: length 3
      {4, 20, {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17, 17}},  // 5
  };
  for (const auto &c : cases) {
    std::vector<float> src(2 * c.n), dst(2 * c.n, -99.0f);
    for (int k = 0; k < c.n; k++) {
      src[2 * k] = static_cast<float>(k);
      src[2 * k + 1] = -2.0f * k;
    }
    complex_boxcar(src.data(), dst.data(), c.len, c.n);
    for (int k = 0; k < c.n; k++) {
      EXPECT_FLOAT_EQ(dst[2 * k], c.want[k]) << "len " << c.len << " n " << c.n << " k " << k;
      EXPECT_FLOAT_EQ(dst[2 * k + 1], -2.0f * c.want[k]) << "len " << c.len << " k " << k;
    }
  }
  // The alias rule keeps the whole cycles per transform nearest to the
  // reference and takes the fraction from the advance.
  const float q = new_points_fraction;
  for (float f : {100.0f, 100.37f, 357.81f, 512.5f}) {
    const float a = wrap_pi(-2 * PI * (f * q - std::floor(f * q)));
    EXPECT_NEAR(spur_alias(f + 0.3f, a), f, 2e-3) << f;
    EXPECT_NEAR(spur_alias(f, a + 2 * PI * 0.01f), f - 0.01f / q, 2e-3) << f;
  }
  struct shape_case {
    float f;
    int L, s;
    float p;
    bool inside;
  };
  const shape_case shapes[] = {
      {102.5f, 100, 1 + 8 * 128, -1.0f, true},   // u = 1, even start
      {103.25f, 100, 8 * 64, 1.0f, true},        // u = 0
      {103.25f, 101, 1 + 8 * 64, 1.0f, true},    // 2 above an odd start: u = 1
      {104.999f, 101, 8 * 255, -1.0f, true},     // 3 above, odd start
      {101.5f, 100, 1 + 8 * 128, -1.0f, false},  // 1 above
      {104.5f, 100, 8 * 128, 1.0f, false},       // 4 above
  };
  for (const auto &c : shapes) {
    const spur_shape_pick pk = spur_shape_of(c.f, c.L);
    EXPECT_EQ(pk.s, c.s) << c.f << " " << c.L;
    EXPECT_EQ(pk.p, c.p) << c.f << " " << c.L;
    EXPECT_EQ(pk.inside, c.inside) << c.f << " " << c.L;
  }
  // Every row of the shape table has unit energy and its peak in window bin
  // 3 or 4, moving from 3 to 4 as the carrier moves up through the bin.
  for (int r = 0; r < 256; r++) {
    const float *row = spur_shape + 8 * r;
    float e = 0;
    int peak = 0;
    for (int j = 0; j < 8; j++) {
      e += row[j] * row[j];
      if (std::fabs(row[j]) > std::fabs(row[peak])) peak = j;
    }
    EXPECT_NEAR(e, 1.0f, 1e-5) << "row " << r;
    EXPECT_EQ(peak, r < 128 ? 3 : 4) << "row " << r;
  }
}

TEST(SpurHelpers, BoxcarOfNoLengthIsAnInternalError) {
  float src[4] = {1, 2, 3, 4}, dst[4] = {};
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(complex_boxcar(src, dst, 0, 2), 1105, dst[0] == 0.0f);
}

// ---------------------------------------------------------------- the fit

// A carrier of known amplitude, phase, advance and drift in noise: the fit
// recovers them from the list z alone.
TEST(SpurFit, RecoversPhaseAdvanceDriftAndAmplitude) {
  planned_run run(spur_settings());
  ASSERT_EQ(run_status, 0);
  const int N = spur_avgnum;
  ASSERT_GE(N, 8);
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, 0.03f);
  struct fit_case {
    float ampl, phase, advance, drift;
  };
  const fit_case cases[] = {
      {1.0f, 0.5f, 0.3f, 0.0f},
      {20.0f, -2.0f, -1.1f, 0.0f},
      {1.0f, 3.0f, 0.05f, 0.2f * spur_drift_limit},
      {5.0f, -0.7f, 2.9f, -0.3f * spur_drift_limit},
  };
  for (const auto &c : cases) {
    // Newest point N - 1 has phase `phase`; the step into point k is
    // advance - drift x (N - 1 - k).
    std::vector<float> ph(N);
    ph[N - 1] = c.phase;
    for (int k = N - 1; k >= 1; k--) ph[k - 1] = ph[k] - (c.advance - c.drift * (N - 1 - k));
    for (int k = 0; k < N; k++) {
      const cf z = c.ampl * std::polar(1.0f, ph[k]) + c.ampl * cf(g(rng), g(rng));
      spur_z[2 * k] = z.real();
      spur_z[2 * k + 1] = z.imag();
    }
    spur_index = 0;
    spur_d2[0] = 0;
    spur_d2_avg[0] = 0;
    spur_ampl[0] = 1.0f;
    spur_noise[0] = 0.001f;
    spur_pll_update();
    EXPECT_NEAR(spur_ampl[0], c.ampl, 0.03f * c.ampl) << c.ampl;
    EXPECT_LT(spur_noise[0], 0.1f * c.ampl) << c.ampl;
    EXPECT_NEAR(wrap_pi(spur_dd1 - c.advance), 0.0f, 0.01f) << c.advance;
    EXPECT_NEAR(wrap_pi(spur_dd0 + spur_dd1 - c.phase), 0.0f, 0.05f) << c.phase;
    EXPECT_NEAR(spur_dd2, c.drift, 0.25f * spur_drift_limit) << c.drift;
  }
}

// The capture path on a ring holding a carrier: the profile, the first
// estimate and the refinement accept it with the right frequency and
// amplitude, and its model leaves the noise; the same ring without the
// carrier is refused.
TEST(SpurFit, CarrierInNoiseIsAcceptedAndPureNoiseRefused) {
  planned_run run(spur_settings());
  ASSERT_EQ(run_status, 0);
  const int N = spur_avgnum;
  for (bool with_carrier : {true, false}) {
    carrier_ring ring;
    ring.set(300.4f, 100.0f, 0.0f);
    ring.noise = 2.0f;
    ring.on = with_carrier;
    const int T0 = 2 * N;
    for (int t = T0 - N; t < T0; t++) ring.write(t);
    spur_transform = T0;
    spur_index = 0;
    spur_ampl[0] = 1.0f;
    spur_noise[0] = 0.001f;
    spur_d2_avg[0] = 0.0f;
    spur_pol[0] = 1.0f;
    const int L = 297;
    const int stored = store_spur(L);
    const int tested = stored == 0 ? spur_noise_test(T0) : -1;
    if (!with_carrier) {
      EXPECT_NE(tested, 0) << "noise accepted as a spur";
      continue;
    }
    ASSERT_EQ(stored, 0);
    ASSERT_EQ(tested, 0);
    EXPECT_NEAR(spur_freq[0], 300.4f, 0.05f);
    EXPECT_NEAR(spur_ampl[0], 100.0f, 5.0f);
    const float before = ring.window_power(T0 - 1, L);
    spur_model();
    const float after = ring.window_power(T0 - 1, L);
    EXPECT_LT(after, before / 100.0f) << "not 20 dB removed";
    EXPECT_LT(after, 7 * 4.0f * 4) << "more than the noise left";
  }
}

// ---------------------------------------------------------------- search, capture, tracking

// Writes transforms t, t + 1, ... of the ring and runs the search sums on
// them until the first search spectrum is made.
void feed_search(carrier_ring &ring, int &t) {
  for (int i = 0; i < 3 * spur_avgnum + 2; i++, t++) {
    ring.write(t);
    spur_search_sums(ring.power(t));
  }
}

// The automatic walk over the search spectrum, as the wideband thread's
// turn calls it, on the transforms before slot t.
void walk(int t) {
  afc_src_valid = afc_src_mask;
  spur_transform = t;
  for (int i = 0; i < 512 && spur_search_pos < spur_search_end; i++) find_next_spur();
}

// A search range 100 bins in from both ends of the transform, the first
// search spectrum of the ring's carrier and the walk over it.
void search_and_capture(carrier_ring &ring, int &t) {
  spur_search_first = 100;
  spur_search_end = afc_src_size - 100;
  spur_search_pos = spur_search_end;
  feed_search(ring, t);
  ASSERT_EQ(spur_search_pos, spur_search_first + 4) << "no search spectrum made";
  walk(t);
}

// Tracks spur 0 over n more transforms of the ring; the share of the power
// of its window that the removal leaves, or 1 when the spur got lost.
float tracked_power_left(carrier_ring &ring, int &t, int n) {
  float before = 0, after = 0;
  for (int i = 0; i < n; i++, t++) {
    ring.write(t);
    const int L = spur_loc[0];
    before += ring.window_power(t, L);
    spur_transform = t;
    remove_spurs();
    after += ring.window_power(t, L);
    if (spur_lost[0] != 0) return 1.0f;
  }
  return after / before;
}

// Captures a carrier of 300 drifting slowly, tracks it over six time
// constants, then stops it until the spur is gone.
void track_drifting_carrier() {
  const int N = spur_avgnum;
  carrier_ring ring;
  ring.set(400.3f, 300.0f, 0.02f * spur_drift_limit);
  ring.noise = 1.0f;
  int t = 1;
  search_and_capture(ring, t);
  ASSERT_EQ(spur_count, 1);
  EXPECT_NEAR(spur_freq[0], ring.freq, 0.1f);
  // Tracked over many time constants.
  EXPECT_LT(tracked_power_left(ring, t, 6 * N), 0.01f);
  EXPECT_NEAR(spur_freq[0], ring.freq, 0.1f);
  // The carrier stops: lost, then deleted at a retry.
  ring.on = false;
  bool lost = false;
  for (int i = 0; i < 20 * N && spur_count > 0; i++, t++) {
    ring.write(t);
    spur_transform = t;
    remove_spurs();
    lost = lost || spur_lost[0] != 0;
  }
  EXPECT_TRUE(lost);
  EXPECT_EQ(spur_count, 0);
}

// The automatic walk finds a slowly drifting carrier in the search
// spectrum and captures it; the tracking removes it from each transform;
// when the carrier stops the spur is lost and, in automatic mode, deleted.
// On the fft1 ring with one and two RF channels, and on the float and the
// 16-bit fft2 ring.
TEST(SpurTracking, DriftingCarrierIsCapturedRemovedLostAndDropped) {
  struct ring_case {
    const char *name;
    int rf, fft2, fft2_version, sixteen;
  };
  const ring_case cases[] = {{"fft1, one channel", 1, 0, 0, 0},
                             {"fft1, two channels", 2, 0, 0, 0},
                             {"float fft2, one channel", 1, 1, 0, 0},
                             {"16-bit fft2, one channel", 1, 1, 2, 1},
                             {"16-bit fft2, two channels", 2, 1, 2, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    run_settings r = spur_settings(c.rf);
    if (c.fft2 != 0) {
      r.rate = 48000;
      r.fft2 = 1;
      r.fft2_storage = 2;
      r.fft2_version = c.fft2_version;
    }
    planned_run run(r);
    ASSERT_EQ(run_status, 0);
    ASSERT_EQ(fft2_mmx, c.sixteen);
    ASSERT_EQ(afc_src_size, c.fft2 != 0 ? fft2_size : fft1_size);
    track_drifting_carrier();
  }
}

// A steady carrier of 300 at bin 400.3 in noise of rms `noise`, captured.
void capture_steady_carrier(carrier_ring &ring, int &t, float noise) {
  ring.set(400.3f, 300.0f, 0.0f);
  ring.noise = noise;
  search_and_capture(ring, t);
}

// Without the automatic search ("Enable AFC/SPUR/DECODE" 1) a spur whose
// carrier stops stays in the table, lost, and is retried; when the carrier
// comes back it is found again and removed as before.
TEST(SpurTracking, LostSpurIsFoundAgainWhenTheCarrierReturns) {
  planned_run run(spur_settings());
  ASSERT_EQ(run_status, 0);
  const int N = spur_avgnum;
  carrier_ring ring;
  int t = 1;
  capture_steady_carrier(ring, t, 1.0f);
  ASSERT_EQ(spur_count, 1);
  genparm[AFC_ENABLE] = 1;
  auto step = [&] {
    ring.write(t);
    spur_transform = t;
    remove_spurs();
    t++;
  };
  for (int i = 0; i < 2 * N; i++) step();
  ASSERT_EQ(spur_lost[0], 0);
  ring.on = false;
  for (int i = 0; i < 4 * N && spur_lost[0] == 0; i++) step();
  ASSERT_NE(spur_lost[0], 0) << "not lost";
  for (int i = 0; i < 4 * N; i++) step();
  EXPECT_EQ(spur_count, 1) << "a lost spur deleted without the automatic search";
  ring.on = true;
  for (int i = 0; i < 10 * N && spur_lost[0] != 0; i++) step();
  ASSERT_EQ(spur_lost[0], 0) << "not found again";
  EXPECT_NEAR(spur_freq[0], ring.freq, 0.1f);
  EXPECT_LT(tracked_power_left(ring, t, 2 * N), 0.01f);
}

// A weak tone two bins from a tracked carrier keeps its power.
TEST(SpurTracking, WeakToneBesideTheCarrierIsKept) {
  planned_run run(spur_settings());
  ASSERT_EQ(run_status, 0);
  const int N = spur_avgnum;
  carrier_ring ring;
  int t = 1;
  capture_steady_carrier(ring, t, 0.0f);
  ASSERT_EQ(spur_count, 1);
  // The weak tone (a carrier of its own, 30 dB down, at an unrelated
  // frequency) is added after the spur's transform is written.
  carrier_ring tone;
  tone.set(402.7f, 300.0f * 0.0316f, 0.0f);
  float tone_in = 0, tone_out = 0;
  for (int i = 0; i < 4 * N; i++, t++) {
    ring.write(t);
    const int L = static_cast<int>(tone.freq) - 3;
    const spur_shape_pick pk = spur_shape_of(tone.freq, L);
    const cf B = tone.ampl * std::polar(1.0f, tone.phase);
    std::vector<cf> added(7);
    for (int m = 0; m < 7; m++) {
      added[m] = pk.p * spur_shape[pk.s + m] * B;
      carrier_ring::put(t, L + m, 0, carrier_ring::get(t, L + m) + added[m]);
    }
    tone.phase = wrap_pi(tone.phase + tone.advance);
    spur_transform = t;
    remove_spurs();
    // The tone's own projection on its shape before and after.
    cf in = 0, out = 0;
    for (int m = 0; m < 7; m++) {
      const float w = pk.p * spur_shape[pk.s + m];
      in += w * added[m];
      out += w * carrier_ring::get(t, L + m);
    }
    if (i >= N) {
      tone_in += std::norm(in);
      tone_out += std::norm(out);
    }
  }
  EXPECT_NEAR(10 * std::log10(tone_out / tone_in), 0.0, 1.0);
}

// Two RF channels: the window and the filter correction zero some bins of
// the transform; the search spectrum stays a number there and the walk
// still finds and captures the carrier.
TEST(SpurSearch, TwoChannelsWithZeroPowerBinsStillFindTheCarrier) {
  planned_run run(spur_settings(2));
  ASSERT_EQ(run_status, 0);
  const int N = spur_avgnum, S = afc_src_size;
  spur_search_first = 0;
  spur_search_end = S - 1;
  spur_search_pos = spur_search_end;
  carrier_ring ring;
  ring.set(500.6f, 200.0f, 0.0f);
  ring.noise = 1.0f;
  int t = 1;
  for (int i = 0; i < 3 * N + 2; i++, t++) {
    ring.write(t);
    for (int b : {0, 1, S - 2, S - 1, 50, 51, 52})
      for (int c = 0; c < 2; c++) carrier_ring::put(t, b, c, 0);
    ring.power_row(t);
    spur_search_sums(ring.power(t));
  }
  ASSERT_EQ(spur_search_pos, 4);
  EXPECT_TRUE(std::isfinite(spur_threshold));
  EXPECT_GT(spur_threshold, 0.0f);
  for (int b = 0; b < S; b++) ASSERT_FALSE(std::isnan(spur_spectrum[b])) << b;
  walk(t);
  ASSERT_EQ(spur_count, 1);
  EXPECT_NEAR(spur_freq[0], 500.6f, 0.1f);
}

// A carrier at the first or the last bin of the search range: the search
// spectrum and the capture must not depend on what lies below the range
// (two runs with different values there give the same result), and a
// carrier whose window leaves the range is not taken. The range's first
// bin is also the transform's first bin once (no bin before it).
TEST(SpurSearch, CarriersAtTheEdgesOfTheRangeReadNothingOutsideIt) {
  planned_run run(spur_settings());
  ASSERT_EQ(run_status, 0);
  const int N = spur_avgnum, S = afc_src_size;
  struct edge_case {
    int first, end;
    float freq;
  };
  const edge_case cases[] = {
      {200, 800, 200.2f}, {200, 800, 801.2f}, {200, 800, 204.5f}, {200, 800, 797.5f},
      {200, 800, 799.6f}, {0, 600, 2.4f},     {0, 600, 3.2f},     {0, S - 1, 5.5f},
  };
  for (const auto &c : cases) {
    std::vector<float> spectrum[2];
    std::vector<int> locs[2];
    for (int pass = 0; pass < 2; pass++) {
      spur_count = 0;
      spur_sum_count = 0;
      // Outside the range (which the sums never write): a value too large
      // for any carrier, or the carrier's own power sum there, which would
      // make the peak look whole to a search that read it.
      std::vector<float> sums(S, 0.0f);
      {
        carrier_ring dry;
        dry.set(c.freq, 300.0f, 0.0f);
        dry.noise = 1.0f;
        for (int t = 1; t < 3 * N + 3; t++) {
          dry.write(t);
          for (int b = 0; b < S; b++) sums[b] += dry.power(t)[b];
        }
      }
      // Above the range the bins stay 0: the last block of the floor's
      // minima reaches past the range end and takes them as they are.
      for (int b = 0; b < S; b++)
        spur_spectrum[b] = b >= c.first ? 0.0f : pass == 0 ? 1e30f : sums[b];
      spur_search_first = c.first;
      spur_search_end = c.end;
      spur_search_pos = c.end;
      carrier_ring ring;
      ring.set(c.freq, 300.0f, 0.0f);
      ring.noise = 1.0f;
      int t = 1;
      feed_search(ring, t);
      spectrum[pass].assign(spur_spectrum + c.first, spur_spectrum + c.end + 1);
      walk(t);
      for (int n = 0; n < spur_count; n++) {
        locs[pass].push_back(spur_loc[n]);
        EXPECT_GE(spur_loc[n] - 1, c.first) << c.freq;
        EXPECT_LE(spur_loc[n] + 8, c.end) << c.freq;
      }
      if (c.freq < c.first + 3 || c.freq > c.end - 5) {
        EXPECT_EQ(spur_count, 0) << c.freq;
      }
    }
    EXPECT_EQ(spectrum[0], spectrum[1]) << c.freq;
    EXPECT_EQ(locs[0], locs[1]) << c.freq;
  }
}

}  // namespace
}  // namespace ombrix
