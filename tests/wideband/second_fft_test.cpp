// The second FFT path: the backward transform's round trip from the input
// of the first FFT into timf2 (float and 16-bit, one and two RF channels)
// and the 16-bit split's conversion; the strong-signal map on a small
// synthetic spectrum (factors, flanks, skirts, hold, the rise per update,
// a full list of quiet segments, the share of strong bins); the second FFT
// of a tone for every version and its resumable steps; its power rows,
// waterfall lines and the high-resolution average.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/support/signal.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using cd = std::complex<double>;
using test::channel_signal;
using test::input_generator;
using test::planned_run;
using test::run_settings;

run_settings second_fft_settings(int rf, int back_version, int fft2_version) {
  run_settings r;
  r.rate = 48000;
  r.rf = rf;
  r.fft2 = 1;
  r.back_version = back_version;
  r.fft2_version = fft2_version;
  return r;
}

// Weak plus strong value of channel c at timf2 point j.
cd timf2_point(int j, int c) {
  const int rf = ui.rx_rf_channels, V = 4 * rf;
  const int base = V * (j & timf2_point_mask) + 2 * c;
  if (timf2_float)
    return {timf2[base] + double{timf2[base + 2 * rf]}, timf2[base + 1] + double{timf2[base + 2 * rf + 1]}};
  return {static_cast<double>(timf2_i16[base]) + timf2_i16[base + 2 * rf],
          static_cast<double>(timf2_i16[base + 1]) + timf2_i16[base + 2 * rf + 1]};
}

// Runs body once on each vector unit of this processor (the kernels of
// every unit must give the same results within float rounding), then
// goes back to the widest.
template <class F>
void on_every_vector_unit(F body) {
  const int widest = widest_vector_unit(cpu_vector_features());
  for (int unit = VECTOR_PORTABLE; unit <= widest; unit++) {
    SCOPED_TRACE(testing::Message() << "vector unit " << unit);
    select_vector_unit(~((2 << unit) - 1));
    body();
  }
  select_vector_unit(0);
}

// ---------------------------------------------------------------- round trip

struct round_trip_case {
  const char *name;
  int rf, back_version, fft2_version;
  double amplitude;  // of the strongest tone
  double tolerance;  // residual power relative to timf2's power
};

// With the limiter off (every map value 0) timf2 holds the input of the
// first FFT conjugated, turned by half the sampling rate and scaled:
// timf2[j] = c x conj(x[j + d]) x (-1)^j for one complex c and one delay d
// over every complete point, in every form and channel alike.
void check_round_trip(const round_trip_case &k) {
  SCOPED_TRACE(k.name);
  planned_run run(second_fft_settings(k.rf, k.back_version, k.fft2_version));
  ASSERT_EQ(run_status, 0);
  test::show_whole_transform();
  const double a = k.amplitude;
  std::vector<channel_signal> ch(static_cast<size_t>(k.rf));
  ch[0].tones = {{1234.5, a, 0.2}, {-5678.9, 0.6 * a, 1.0}, {9876.1, 0.3 * a, -2.0}};
  if (k.rf == 2) ch[1].tones = {{-777.7, 0.8 * a, 0.5}, {3333.3, 0.5 * a, 2.5}};
  input_generator gen(ui.rx_ad_speed, true, false, ch);
  const int N = fft1_size;
  int64_t next = 0;
  for (int t = 0; t < 16; t++) {
    gen.write(timf1, timf1_mask, next, fft1_new_points);
    next += fft1_new_points;
    fft1_transform();
    const float *slot = fft1_float + ((fft1_write_pos - fft1_block) & fft1_ring_mask);
    float top = 0;
    for (int i = 0; i < fft1_block; i++) top = std::max(top, std::fabs(slot[i]));
    // The 16-bit forms need the transform within the 16-bit range.
    if (!timf2_float) {
      ASSERT_LT(top, 32767.0f);
    }
    fft1_back();
  }
  ASSERT_EQ(internal_error_code, 0);
  EXPECT_EQ(sellim_weak_bins, N);
  EXPECT_EQ(timf2_write_pos, (16 * timf2_block) & timf2_mask);
  const int j1 = timf2_write_pos / (4 * k.rf), j0 = j1 - 3 * N;
  ASSERT_GT(j0, 0);
  // The input conjugated and turned by half the sampling rate.
  std::vector<cd> y[2];
  for (int c = 0; c < k.rf; c++)
    for (int64_t f = 0; f < next; f++) y[c].push_back(std::conj(gen.sample(f, c)) * ((f & 1) ? -1.0 : 1.0));
  double best = 1e300;
  int best_d = 0;
  cd best_c;
  for (int d = -j0; j1 + d < next; d++) {
    double res = 0, power = 0;
    cd c_of[2];
    for (int c = 0; c < k.rf; c++) {
      cd num = 0;
      double den = 0;
      for (int j = j0; j < j1; j += 7) {
        const cd x = y[c][static_cast<size_t>(j + d)];
        num += timf2_point(j, c) * std::conj(x);
        den += std::norm(x);
      }
      c_of[c] = den > 0 ? num / den : 0.0;
      for (int j = j0; j < j1; j += 7) {
        const cd x = y[c][static_cast<size_t>(j + d)];
        res += std::norm(timf2_point(j, c) - c_of[c] * x);
        power += std::norm(timf2_point(j, c));
      }
    }
    if (power > 0 && res / power < best) {
      best = res / power;
      best_d = d;
      best_c = c_of[0];
    }
  }
  // Every point, not only the sampled ones, at the delay found.
  double res = 0, power = 0;
  for (int c = 0; c < k.rf; c++) {
    for (int j = j0; j < j1; j++) {
      const cd x = y[c][static_cast<size_t>(j + best_d)];
      res += std::norm(timf2_point(j, c) - best_c * x);
      power += std::norm(timf2_point(j, c));
    }
  }
  EXPECT_LT(res / power, k.tolerance) << "delay " << best_d << " gain " << best_c;
  // The delay: the backward transform works one slot behind the first
  // FFT (the slot its power spectra took), and a point is complete once
  // the overlap of the next transform was added (half overlap), or comes
  // from the middle of the transform (other overlaps).
  const int I = interleave_points, P = fft1_new_points;
  const int delay = I == 0 ? P : (I == N / 2 ? P + I : P + I / 2);
  EXPECT_EQ(best_d, -delay);
}

TEST(BackwardTransform, TimeFunctionReproducesTheInputOfTheFirstFft) {
  const round_trip_case cases[] = {
      {"float, one RF channel", 1, 0, 0, 3000.0, 1e-10},
      {"float, two RF channels", 2, 0, 1, 3000.0, 1e-10},
      {"16-bit timf2 through the float kernel, one channel", 1, 0, 2, 30.0, 1e-4},
      {"16-bit MMX kernel, one RF channel", 1, 1, 2, 30.0, 1e-3},
      {"16-bit MMX kernel, two RF channels", 2, 1, 2, 30.0, 1e-3},
  };
  on_every_vector_unit([&] {
    for (const round_trip_case &c : cases) check_round_trip(c);
  });
}

// The 16-bit split rounds to nearest and does not clip: a value beyond the
// 16-bit range, positive or negative, and a value that is no number
// become -32768 (the processor's conversion, which the 16-bit kernels and
// the stored data expect); the float split passes it unchanged.
TEST(BackwardTransform, SixteenBitSplitTurnsAnOverloadIntoMinus32768) {
  const struct {
    float in;
    int out;
  } table[] = {{0.4f, 0},          {1.5f, 2},          {2.5f, 2},           {-1.5f, -2},
               {32767.4f, 32767},  {32767.5f, -32768}, {40000.0f, -32768},  {-32768.4f, -32768},
               {-32768.6f, -32768}, {-40000.0f, -32768}, {std::nanf(""), -32768}};
  for (const auto &t : table) EXPECT_EQ(split_to_i16(t.in), t.out) << t.in;

  // Through the split of a transform: bin 5 overloaded, bin 6 with the
  // factor 0.5 (the 16-bit form halves it on its way into the strong
  // part), bin 7 marked strong.
  for (int form = 0; form < 2; form++) {
    planned_run run(second_fft_settings(1, form, form == 0 ? 0 : 2));
    test::show_whole_transform();
    std::fill_n(fft1_float, fft1_block, 0.0f);
    float *b = fft1_float;
    b[10] = 40000.0f, b[11] = -100.0f;  // bin 5
    b[12] = 30000.0f, b[13] = 20000.0f;  // bin 6
    b[14] = 1000.0f, b[15] = -1000.0f;   // bin 7
    sellim_map[6] = 0.5f;
    sellim_map[7] = -1.0f;
    fft1_back_pos = 0;
    fft1_back();
    EXPECT_EQ(sellim_weak_bins, fft1_size - 2);
    EXPECT_NEAR(sellim_fraction, 0.98f * 0.75f + 0.02f * (fft1_size - 2.0f) / fft1_size, 1e-6);
    if (form == 0) {
      const float *in = fft1_back_input;
      EXPECT_EQ(in[4 * 5], 40000.0f);
      EXPECT_EQ(in[4 * 6 + 2], 30000.0f);  // strong, unchanged
      EXPECT_EQ(in[4 * 6], 0.0f);
      EXPECT_EQ(in[4 * 7 + 3], -1000.0f);
    } else {
      const int16_t *in = fft1_back_input_i16;
      EXPECT_EQ(in[4 * 5], -32768);
      EXPECT_EQ(in[4 * 5 + 1], -100);
      EXPECT_EQ(in[4 * 6 + 2], 15000);  // strong, halved
      EXPECT_EQ(in[4 * 6 + 3], 10000);
      EXPECT_EQ(in[4 * 6], 0);
      EXPECT_EQ(in[4 * 7 + 2], 1000);
      EXPECT_EQ(in[4 * 7 + 1], 0);
    }
  }
}

// ---------------------------------------------------------------- strong-signal map

// One RF channel, the map's inputs set by hand: power sums and the
// averaged spectrum alike, a correction of 1, the spectrum average full
// after one update.
struct map_run {
  planned_run run{second_fft_settings(1, 0, 0)};
  float o = 0;
  map_run() {
    test::show_whole_transform();
    wg.avg1num = 1;
    wg.spek_avgnum = 1;
    wg.waterfall_avgnum = 1;
    hg.sellim_fft1_sn = 30.0f;
    hg.sellim_fft2_sn = 10.0f;
    std::fill_n(fft1_power_corr, fft1_size, 1.0f);
    const float m = static_cast<float>(genparm[SELLIM_MAXLEVEL]);
    o = m * m * fft1_size / static_cast<float>(fft2_size);
  }
  // P (in units of o) in the newest power sum and the averaged spectrum.
  void spectrum(const std::vector<std::pair<int, float>> &bins, float noise) {
    float *P = fft1_power_sums + fft1_power_sums_pos;
    for (int k = 0; k < fft1_size; k++) P[k] = fft1_spectrum_avg[k] = noise * o;
    for (auto [k, v] : bins) P[k] = fft1_spectrum_avg[k] = v * o;
  }
};

TEST(StrongSignalMap, CarrierGetsItsFactorAndAModerateSignalItsSkirts) {
  map_run m;
  const int N = fft1_size;
  const std::vector<std::pair<int, float>> carrier = {{400, 100}, {401, 400}, {402, 100}};
  const std::vector<std::pair<int, float>> moderate = {
      {600, 0.5f}, {601, 0.1f}, {602, 0.03f}, {603, 0.012f}};
  auto both = carrier;
  both.insert(both.end(), moderate.begin(), moderate.end());
  m.spectrum(both, 0.001f);
  fft1_strong_map();
  // The factor sqrt(o / peak) over the run and its steep flanks (one
  // bin each side, where the flat noise lies below 0.3 of its neighbour).
  for (int k = 399; k <= 403; k++) EXPECT_FLOAT_EQ(sellim_map[k], 0.05f) << k;
  EXPECT_EQ(sellim_map[398], 0.0f);
  EXPECT_EQ(sellim_map[404], 0.0f);
  // The moderate signal (below o, above the marking threshold) is marked
  // with its skirts down to where the spectrum stops falling by 2 per bin.
  for (int k = 599; k <= 604; k++) EXPECT_EQ(sellim_map[k], -1.0f) << k;
  EXPECT_EQ(sellim_map[598], 0.0f);
  EXPECT_EQ(sellim_map[605], 0.0f);
  EXPECT_EQ(sellim_map[0], -1.0f);
  EXPECT_EQ(sellim_map[1], -1.0f);
  EXPECT_EQ(sellim_map[N - 1], -1.0f);
  EXPECT_NEAR(sellim_bin_ratio, static_cast<float>(N) / (N - 14), 1e-6);
  EXPECT_GT(sellim_noise_level, 0.0f);

  // The moderate signal goes away: its marks are held for h1 - 1 further
  // updates, then released. The carrier weakens to a quarter: its factor
  // doubles, but rises by at most 15 % per update.
  const int h1 = static_cast<int>(1.0 / fft1_transform_time + 1.0);
  ASSERT_GT(h1, 2);
  ASSERT_LT(h1, 255);
  const std::vector<std::pair<int, float>> weaker = {{400, 25}, {401, 100}, {402, 25}};
  float factor = 0.05f;
  for (int u = 1; u <= h1; u++) {
    m.spectrum(weaker, 0.001f);
    fft1_strong_map();
    factor = std::min(0.1f, 1.15f * factor);
    EXPECT_FLOAT_EQ(sellim_map[401], factor) << "update " << u;
    EXPECT_EQ(sellim_map[601], u < h1 ? -1.0f : 0.0f) << "update " << u;
  }
  // A stronger carrier takes its smaller factor at once.
  m.spectrum({{400, 400}, {401, 1600}, {402, 400}}, 0.001f);
  fft1_strong_map();
  EXPECT_FLOAT_EQ(sellim_map[401], 0.025f);
}

// The share of strong bins: b / (b - count), 0 above 2, and 0 when every
// pass-band bin is strong (where b - count is 0).
TEST(StrongSignalMap, BinRatioOfThePassBand) {
  map_run m;
  const int N = fft1_size;
  const struct {
    int strong;
    float ratio;
  } table[] = {{0, 1.0f}, {N / 4, 4.0f / 3.0f}, {N / 2, 2.0f}, {N / 2 + 1, 0.0f}, {N, 0.0f}};
  for (const auto &t : table) {
    std::fill_n(sellim_map, N, 0.0f);
    std::fill_n(sellim_map, t.strong, -1.0f);
    finish_strong_map();
    EXPECT_FLOAT_EQ(sellim_bin_ratio, t.ratio) << t.strong << " strong bins";
    EXPECT_TRUE(std::equal(sellim_map, sellim_map + N, sellim_map_previous));
  }
}

// fft2_strong_map on 32 runs of weak bins between gain-limited ones: the
// first run adds one quiet segment, the others two each (a spike in the
// middle is marked), so the list holds 61 entries before the last run
// adds two more: 63 at once, which the list must hold before it is
// reduced. One run lies on a floor far above the others: its bins become
// strong. The spikes are marked, every other bin stays weak.
TEST(StrongSignalMap, FullListOfQuietSegments) {
  map_run m;
  const int N = fft1_size, R = fft2_fft1_ratio;
  ASSERT_GE(R, 1);
  std::fill_n(sellim_map, N, 0.0f);
  std::fill_n(fft2_power_sum, fft2_size, 1.0f);
  constexpr int RUN = 13, RUNS = 32, FIRST = 10, HIGH = 5;
  ASSERT_LT(FIRST + RUNS * RUN + 1, N);
  for (int r = 0; r < RUNS; r++) {
    const int sep = FIRST + r * RUN;
    sellim_map[sep] = 0.5f;
    if (r == HIGH)
      for (int c = sep + 1; c < sep + RUN; c++) std::fill_n(fft2_power_sum + c * R, R, 10000.0f);
    if (r > 0) std::fill_n(fft2_power_sum + (sep + 7) * R, R, 1e9f);
  }
  sellim_map[FIRST + RUNS * RUN] = 0.5f;
  for (int k = FIRST + RUNS * RUN + 1; k < N; k++) sellim_map[k] = 0.5f;
  fft2_strong_map();
  for (int r = 0; r < RUNS; r++) {
    const int sep = FIRST + r * RUN;
    for (int c = sep + 1; c < sep + RUN - 1; c++) {
      const float want = (r == HIGH || (r > 0 && c == sep + 7)) ? -1.0f : 0.0f;
      ASSERT_EQ(sellim_map[c], want) << "run " << r << " bin " << c;
    }
  }
}

// ---------------------------------------------------------------- second FFT

struct fft2_case {
  const char *name;
  int rf, version;
};

// timf2 filled with a tone of channel c at fft2 bin k_c (weak part 3/4,
// strong part 1/4 of it): x[m] = A e^(-2 pi i k m / N).
void fill_tone(const int bins[2], const double amps[2]) {
  const int rf = ui.rx_rf_channels, V = 4 * rf, N = fft2_size;
  for (int j = 0; j < timf2_size; j++) {
    for (int c = 0; c < rf; c++) {
      const double ph = -2 * std::numbers::pi * static_cast<double>((int64_t{bins[c]} * j) % N) / N;
      const double re = amps[c] * std::cos(ph), im = amps[c] * std::sin(ph);
      const int w = V * j + 2 * c, s = w + 2 * rf;
      if (timf2_float) {
        timf2[w] = static_cast<float>(0.75 * re), timf2[w + 1] = static_cast<float>(0.75 * im);
        timf2[s] = static_cast<float>(0.25 * re), timf2[s + 1] = static_cast<float>(0.25 * im);
      } else {
        timf2_i16[w] = static_cast<int16_t>(std::lround(0.75 * re));
        timf2_i16[w + 1] = static_cast<int16_t>(std::lround(0.75 * im));
        timf2_i16[s] = static_cast<int16_t>(std::lround(0.25 * re));
        timf2_i16[s + 1] = static_cast<int16_t>(std::lround(0.25 * im));
      }
    }
  }
}

// One fft2 transform of what timf2 holds; the number of fft2_step calls.
int one_transform() {
  fft2_state = 0;
  int calls = 0;
  do {
    fft2_step();
    calls++;
  } while (fft2_state != -1 && calls < 1000);
  return calls;
}

// Value i of the slot just finished, as float.
double slot_value(int64_t i) {
  const int t = (fft2_index - 1) & fft2_transform_mask;
  const int64_t at = static_cast<int64_t>(point_floats) * t * fft2_size + i;
  return fft2_mmx ? static_cast<double>(fft2_ring_i16[at]) : static_cast<double>(fft2_ring[at]);
}

TEST(SecondFft, ToneLandsInItsBinWithItsPowerForEveryVersion) {
  const fft2_case cases[] = {{"Radix 2 DIF C", 1, 0},       {"Radix 4 DIT C", 1, 1},
                             {"Radix 4 DIT MMX", 1, 2},     {"Radix 2 DIF C, two channels", 2, 0},
                             {"Twin Radix 4 DIT C", 2, 1},  {"Twin Radix 4 DIT MMX", 2, 2}};
  on_every_vector_unit([&] {
    for (const fft2_case &k : cases) {
      SCOPED_TRACE(k.name);
      run_settings r = second_fft_settings(k.rf, 0, k.version);
      r.fft2_window = 0;
      planned_run run(r);
      ASSERT_EQ(run_status, 0);
      const int N = fft2_size, rf = k.rf;
      EXPECT_EQ(fft2_mmx, k.version == 2 ? 1 : 0);
      // Within the 16-bit range after the 16-bit kernels' scaling by 1/2^h.
      const int h = k.version == 2 ? std::min(genparm[SECOND_FFT_ATT_N], fft2_n - 2) : 0;
      const double gain = k.version == 2 ? -std::ldexp(1.0, -h) : 1.0;
      const double top = std::min(8000.0, 20000.0 / (N * std::fabs(gain)));
      const int bins[2] = {N / 2 + 37, N / 2 - 1000};
      const double amps[2] = {top, 0.5 * top};
      fill_tone(bins, amps);
      timf2_blanked_pos = (4 * rf * N + 4 * rf * 64) & timf2_mask;
      timf2_fft2_pos = 0;
      ASSERT_TRUE(fft2_transform_due());
      wg.waterfall_avgnum = 1000;
      one_transform();
      ASSERT_EQ(internal_error_code, 0);
      EXPECT_EQ(fft2_index, 1);
      EXPECT_EQ(fft2_valid_transforms, 1);
      EXPECT_EQ(timf2_fft2_pos, timf2_fft2_block);
      const int pf = 2 * rf;
      for (int c = 0; c < rf; c++) {
        const double want = amps[c] * N * gain;
        int peak = 0;
        double peak_power = 0, rest = 0;
        for (int b = 0; b < N; b++) {
          const double p = std::norm(cd(slot_value(pf * b + 2 * c), slot_value(pf * b + 2 * c + 1)));
          if (p > peak_power) {
            rest += peak_power;
            peak_power = p;
            peak = b;
          } else {
            rest += p;
          }
        }
        EXPECT_EQ(peak, bins[c]) << "channel " << c;
        EXPECT_NEAR(slot_value(pf * bins[c] + 2 * c) / want, 1.0, 0.01) << "channel " << c;
        EXPECT_LT(rest / peak_power, 1e-3) << "channel " << c;
        // The power row of the slot.
        const float *row = fft2_power + static_cast<int64_t>(rf == 1 ? 1 : 4) * 0 * N;
        EXPECT_NEAR(row[rf == 1 ? bins[0] : 4 * bins[c] + c] / peak_power, 1.0, 1e-5);
      }
    }
  });
}

// A transform stopped after every step (the fewest passes per call, with
// other work between the calls) equals the transform made with all passes
// in one call, bit for bit.
TEST(SecondFft, ResumedStepsGiveTheSameTransform) {
  for (int version : {1, 2}) {
    for (int rf : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", RF channels " << rf);
      planned_run run(second_fft_settings(rf, 0, version));
      const int N = fft2_size;
      const int bins[2] = {N / 3, N / 2 + 5};
      const double amps[2] = {300.0, 700.0};
      fill_tone(bins, amps);
      wg.waterfall_avgnum = 1000;
      timf2_blanked_pos = (8 * rf * N) & timf2_mask;
      fft2_step_passes = 2;
      const int calls = one_transform();
      EXPECT_GE(calls, fft2_n / 2);
      const int64_t values = int64_t{2} * rf * N;
      std::vector<double> stepped(static_cast<size_t>(values));
      for (int64_t i = 0; i < values; i++) stepped[static_cast<size_t>(i)] = slot_value(i);
      fft2_index = 0;
      fft2_ring_pos = 0;
      timf2_fft2_pos = 0;
      fft2_step_passes = fft2_n + 2;
      one_transform();
      for (int64_t i = 0; i < values; i++) ASSERT_EQ(slot_value(i), stepped[static_cast<size_t>(i)]) << i;
    }
  }
}

// ---------------------------------------------------------------- power, waterfall, average

// A waterfall line every transform (wg "waterfall avgnum" 1) from its own
// power row, and with four columns per fft2 bin the columns between two
// bins interpolated: after a bin of 50.x units, a bin of 54.y units gives
// its four columns 51, 52, 53 and 54.
TEST(SecondFftPower, WaterfallLinesFromThePowerSum) {
  planned_run run(second_fft_settings(1, 0, 0));
  test::show_whole_transform();
  test::make_waterfall(64, 4);
  const int N = fft2_size;
  wg.waterfall_avgnum = 1;
  wg.xpoints_per_pixel = 0;
  wg.pixels_per_xpoint = 1;
  wg.first_xpoint = 0;
  wf2_points_per_pixel = 1;
  wf2_pixels_per_point = 0;
  wf2_first_point = 100;
  fft2_state = 104;  // the power step of a slot written by hand
  for (int k = 0; k < N; k++) fft2_ring[2 * k] = fft2_ring[2 * k + 1] = 0.0f;
  fft2_ring[2 * 103] = 1000.0f;  // power 1e6: 600 units
  fft2_step();
  EXPECT_EQ(fft2_state, 1001);
  EXPECT_EQ(wf_sum_count, 1);
  const int line = waterfall_line;  // where the line goes
  fft2_step();
  EXPECT_EQ(fft2_state, 103);
  EXPECT_EQ(wf_sum_count, 0);
  EXPECT_EQ(waterfall[line + 3], 600);
  EXPECT_EQ(waterfall[line + 2], -32767);  // a power of 0
  // Interpolated columns.
  wf2_points_per_pixel = 0;
  wf2_pixels_per_point = 4;
  wg.xpoints_per_pixel = 0;
  wg.pixels_per_xpoint = 4;
  fft2_power_sum[100] = std::pow(10.0f, 0.503f);  // 50.3 units
  fft2_power_sum[101] = std::pow(10.0f, 0.5404f);  // 54.04 units
  wf_sum_count = 1;
  fft2_state = 1001;
  const int l2 = waterfall_line;
  fft2_step();
  EXPECT_EQ(waterfall[l2 + 0], 50);
  EXPECT_EQ(waterfall[l2 + 1], 51);
  EXPECT_EQ(waterfall[l2 + 2], 52);
  EXPECT_EQ(waterfall[l2 + 3], 53);
  EXPECT_EQ(waterfall[l2 + 4], 54);
}

// The high-resolution average with a selected signal and the audio
// running: with hg "spek avgnum" A >= 3 the sliding sum with its slice
// summed afresh equals the sum of the newest A power rows over the range,
// transform after transform; without a selection it stands still.
TEST(SecondFftPower, HighResolutionAverageIsTheSumOfTheNewestRows) {
  planned_run run(second_fft_settings(1, 0, 0));
  test::show_whole_transform();
  const int N = fft2_size;
  static float freq = 1000.0f;
  static bool audio = true;
  const wideband_hook_table saved = wideband_hooks;
  wideband_hooks.main_selection = [](float &f, int &bins) {
    f = freq;
    bins = 10;
  };
  wideband_hooks.audio_started = [] { return audio; };
  hg.spek_avgnum = 5;
  wg.waterfall_avgnum = 1000;
  hires_first_bin = N / 2 - 50;
  hires_end_bin = N / 2 + 50;
  hires_points = 100;
  hires_slice_width = 7;
  hires_slice_pos = hires_first_bin;
  hires_oldest_row = (fft2_index - hg.spek_avgnum) & fft2_transform_mask;
  std::fill_n(hires_avg, 100, 0.0f);
  unsigned seed = 1;
  auto noise = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f;
  };
  for (int t = 0; t < 40; t++) {
    // Random power in the slot's range, written as the slot's values.
    const int slot = fft2_index;
    for (int k = 0; k < N; k++) {
      fft2_ring[2 * (int64_t{slot} * N + k)] = noise();
      fft2_ring[2 * (int64_t{slot} * N + k) + 1] = noise();
    }
    fft2_state = 104;
    while (fft2_state != -1) fft2_step();
    // Once every bin has been summed afresh: the newest five rows.
    if (t >= 5 + 100 / 7 + 1) {
      for (int i = 0; i < 100; i++) {
        double s = 0;
        for (int r = 0; r < 5; r++) {
          const int row = (fft2_index - 1 - r) & fft2_transform_mask;
          s += fft2_power[int64_t{row} * N + hires_first_bin + i];
        }
        ASSERT_NEAR(hires_avg[i], s, 1e-4 * s) << "transform " << t << " bin " << i;
      }
    }
  }
  freq = -1.0f;
  const std::vector<float> before(hires_avg, hires_avg + 100);
  const int count = hires_row_count;
  fft2_state = 104;
  while (fft2_state != -1) fft2_step();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), hires_avg));
  EXPECT_EQ(hires_row_count, count);
  wideband_hooks = saved;
  freq = 1000.0f;
}

// ---------------------------------------------------------------- network streams

std::vector<std::string> timf2_sent, fft2_sent;

// The timf2 and fft2 send streams of a run with the second FFT: the timf2
// packets carry, point after point, the sum of the weak and the strong
// part of every value of timf2 (float, or 16-bit), the fft2 packets the
// transforms as the ring holds them, with the rate and channels in the
// packets of even sequence and the window and log2 size in the others.
TEST(SecondFftStreams, Timf2AndFft2PacketsCarryTheRings) {
  for (int sixteen = 0; sixteen < 2; sixteen++) {
    SCOPED_TRACE(sixteen ? "16-bit" : "float");
    run_settings r = second_fft_settings(1, sixteen, sixteen ? 2 : 0);
    r.network = (1 << NET_TIMF2) | (1 << NET_FFT2);
    planned_run run(r);
    ASSERT_EQ(run_status, 0);
    test::show_whole_transform();
    wg.avg1num = 1;
    wg.spek_avgnum = 4;
    wg.waterfall_avgnum = 1000;
    const input_generator gen(ui.rx_ad_speed, true, false,
                              {channel_signal{{{1500.0, sixteen ? 20.0 : 3000.0, 0.0}}}});
    test::input_feeder feed(gen);
    const input_routines saved = input_hooks;
    input_hooks.net_send[NET_TIMF2] = [] {
      timf2_sent.emplace_back(reinterpret_cast<const char *>(net_timf2_packet.bytes), NET_PACKET_BYTES);
    };
    input_hooks.net_send[NET_FFT2] = [] {
      fft2_sent.emplace_back(reinterpret_cast<const char *>(net_fft2_packet.bytes), NET_PACKET_BYTES);
    };
    net_send[NET_TIMF2] = {};
    net_send[NET_FFT2] = {};
    timf2_sent.clear();
    fft2_sent.clear();
    int p = ad_read_bytes;
    for (int b = 0; b < 400 && fft2_valid_transforms < 3; b++) {
      const int at = timf1_write_pos;
      feed.block();
      while (fft1_step(timf1_write_pos, p)) {
        wideband_spectra_step();
        second_fft_step();
      }
      rx_input_block(timf1 + at);
    }
    input_hooks = saved;
    ASSERT_EQ(internal_error_code, 0);
    ASSERT_GE(fft2_valid_transforms, 3);
    ASSERT_LT(fft2_valid_transforms, fft2_ring_transforms);
    ASSERT_FALSE(timf2_sent.empty());
    ASSERT_FALSE(fft2_sent.empty());
    auto data = [](const std::vector<std::string> &packets) {
      std::string d;
      for (const std::string &q : packets) d += q.substr(NET_HEADER_BYTES);
      return d;
    };
    // timf2: from its first point on, weak plus strong of each value.
    const std::string t = data(timf2_sent);
    auto nonzero = [](const std::string &d) { return std::count(d.begin(), d.end(), '\0') < static_cast<long>(d.size()); };
    EXPECT_TRUE(nonzero(t));
    EXPECT_TRUE(nonzero(data(fft2_sent)));
    const int value_bytes = sixteen ? 2 : 4;
    for (size_t i = 0; i < t.size() / value_bytes; i++) {
      const int point = static_cast<int>(i) / 2, v = static_cast<int>(i) % 2;
      const uint8_t *q = reinterpret_cast<const uint8_t *>(t.data()) + value_bytes * i;
      if (sixteen) {
        const int16_t want = static_cast<int16_t>(timf2_i16[4 * point + v] + timf2_i16[4 * point + v + 2]);
        ASSERT_EQ(static_cast<int16_t>(get_le16(q)), want) << "value " << i;
      } else {
        ASSERT_EQ(get_le_float(q), timf2[4 * point + v] + timf2[4 * point + v + 2]) << "value " << i;
      }
    }
    for (const std::string &q : timf2_sent) {
      const uint8_t *h = reinterpret_cast<const uint8_t *>(q.data());
      EXPECT_EQ(get_le_float(h + 12), timf1_sampling_speed);
      EXPECT_EQ(static_cast<int8_t>(q[22]), sixteen ? 1 : -1);
    }
    // fft2: the ring from its first slot on.
    const std::string f = data(fft2_sent);
    for (size_t i = 0; i < f.size() / value_bytes; i++) {
      const uint8_t *q = reinterpret_cast<const uint8_t *>(f.data()) + value_bytes * i;
      if (sixteen)
        ASSERT_EQ(static_cast<int16_t>(get_le16(q)), fft2_ring_i16[i]) << "value " << i;
      else
        ASSERT_EQ(get_le_float(q), fft2_ring[i]) << "value " << i;
    }
    for (const std::string &q : fft2_sent) {
      const uint8_t *h = reinterpret_cast<const uint8_t *>(q.data());
      const int sequence = get_le16(h + 20);
      if (sequence % 2 == 0) {
        EXPECT_EQ(get_le_float(h + 12), timf1_sampling_speed) << sequence;
        EXPECT_EQ(static_cast<int8_t>(q[22]), sixteen ? 1 : -1) << sequence;
      } else {
        EXPECT_EQ(get_le_float(h + 12), static_cast<float>(genparm[SECOND_FFT_WINDOW])) << sequence;
        EXPECT_EQ(static_cast<int8_t>(q[22]), fft2_n) << sequence;
      }
    }
  }
}

// The timf2 stream takes only points that the noise blanker has passed,
// however many wait (the amount it would take by the backlog alone may be
// larger), and a read position that an earlier run with a larger ring left
// behind reads this run's ring, not past its end.
TEST(SecondFftStreams, Timf2StreamReadsOnlyTheBlankersOutputWithinTheRing) {
  run_settings r = second_fft_settings(1, 0, 0);
  r.network = 1 << NET_TIMF2;
  planned_run run(r);
  ASSERT_EQ(run_status, 0);
  ASSERT_NE(timf2_float, 0);
  // Every value tells its position: the point sums are 2 x (position) + 2.
  for (int i = 0; i < timf2_values; i++) timf2[i] = static_cast<float>((i % 4) < 2 ? i : i - 2) + 1.0f;
  const input_routines saved = input_hooks;
  input_hooks.net_send[NET_TIMF2] = [] {
    timf2_sent.emplace_back(reinterpret_cast<const char *>(net_timf2_packet.bytes), NET_PACKET_BYTES);
  };
  const int a = ad_read_bytes;
  // Waiting values (whole points) below, between and above the backlog's
  // thresholds.
  for (int waiting : {a / 2 + 4, a, 2 * a - 4, 3 * a, 5 * a}) {
    SCOPED_TRACE(waiting);
    net_send[NET_TIMF2] = {};
    timf2_blanked_pos = waiting;
    rx_input_block(timf1);
    const int read = net_send[NET_TIMF2].read_pos;
    EXPECT_GT(read, 0);
    EXPECT_LE(read, waiting);
  }
  // A read position beyond this run's ring, one point short of a full packet.
  timf2_sent.clear();
  net_send[NET_TIMF2] = {};
  net_send[NET_TIMF2].read_pos = timf2_values + 8;
  net_send[NET_TIMF2].fill = NET_DATA_BYTES - 8;
  timf2_blanked_pos = 8 + a;
  rx_input_block(timf1);
  input_hooks = saved;
  EXPECT_LT(net_send[NET_TIMF2].read_pos, timf2_values);
  ASSERT_FALSE(timf2_sent.empty());
  const uint8_t *last = reinterpret_cast<const uint8_t *>(timf2_sent[0].data()) + NET_PACKET_BYTES - 8;
  EXPECT_EQ(get_le_float(last), 2.0f * 8 + 2.0f);
  EXPECT_EQ(get_le_float(last + 4), 2.0f * 9 + 2.0f);
}

}  // namespace
}  // namespace ombrix
