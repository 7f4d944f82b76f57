// The first mixer: generated tones through the real first FFT into the fft1
// ring, mixed into timf3 with a fixed bin or an AFC track, checked against
// the shifted tone; the collection of bins at the band edges; the smoothing
// of an AFC jump.
#include <cmath>
#include <atomic>
#include <complex>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "narrowband/narrowband.h"
#include "tests/narrowband/mix1_testing.h"

namespace ombrix {
namespace {

using cd = std::complex<double>;
using test::channel_signal;
using test::mixer_run;
using test::run_settings;

struct tone_case {
  const char *name;
  int window;       // "First FFT window (power of sin)": 2 half overlap, 4 other, 0 none
  int afc;          // AFC pass with a constant track at the tone, else the fixed bin
  int rf;
  int bin_offset;   // selected bin relative to the band centre
  double tone_bins; // tone frequency relative to the selected bin, in fft1 bins
  int fft2 = 0;     // the second FFT on: 1 float, 2 its 16-bit (MMX) form
  int afc_edge = 0; // AFC range ending at the track: -1 low edge, +1 high edge
};

// timf3 of every RF channel must be K x conj(s(t)) e^(i c): the tone s,
// shifted down by the mixing frequency, at the mixer's rate, with one
// constant phase c over all blocks and the amplitude K = A x fft1_size x
// the first FFT's amplitude scale x the peak of its window (the joined
// blocks undo the window). The chain carries the spectrum of fft1, which
// holds the conjugate transform, so timf3 holds the conjugate time function.
// With the second FFT the bins are those of fft2 and the amplitude that of
// the whole chain: the first block's, which every later one must keep.
void check_tone(const tone_case &c) {
  SCOPED_TRACE(c.name);
  run_settings r;
  r.window = c.window;
  r.rf = c.rf;
  r.afc = c.afc;
  r.fft2 = c.fft2 != 0 ? 1 : 0;
  r.fft2_version = c.fft2 == 2 ? 2 : 0;
  const double scale = c.fft2 == 2 ? 0.0035 : 1.0;  // the 16-bit form's range
  const double A[2] = {9000.0 * scale, 5000.0 * scale}, phase0[2] = {0.3, -1.1};
  mixer_run m(r);
  const int N1 = c.fft2 ? fft2_size : fft1_size;
  const double hz = c.fft2 ? timf1_sampling_speed / fft2_size : fft1_hz_per_bin;
  const int bin = N1 / 2 + c.bin_offset;
  const double f_mix = c.afc ? (bin + c.tone_bins) * hz : bin * hz;
  const double f_tone = (bin + c.tone_bins) * hz;  // from the band's low edge
  std::vector<channel_signal> ch(static_cast<size_t>(c.rf));
  for (int k = 0; k < c.rf; k++) ch[k].tones.push_back({f_tone - N1 / 2 * hz, A[k], phase0[k]});
  m.start(ch);
  m.select(0, static_cast<float>(f_mix), bin);
  if (c.afc) m.constant_track(0, static_cast<float>(f_mix));
  // A track at the edge of the AFC range passes.
  if (c.afc_edge < 0) afc_freq_low = static_cast<float>(f_mix);
  if (c.afc_edge > 0) afc_freq_high = static_cast<float>(f_mix);
  internal_error_code = 0;
  const int passes = 48;
  const int start = timf3_size - 5 * timf3_block;  // the output wraps round the region
  timf3_write = start;
  for (int p = 0; p < passes; p++) {
    // With the second FFT several first-FFT transforms make one pass.
    const int before = m.mixed;
    while (m.mixed == before) {
      m.transform_and_mix(c.afc != 0, c.fft2 == 2);
      ASSERT_EQ(internal_error_code, 0);
    }
    ASSERT_EQ(m.mixed, before + 1);
    const float ph = mix1_phase[0];
    if (c.afc) {
      // Within 3 pi after the frequency step, plus the advance over the
      // block's new points (at most half a turn of the fraction).
      ASSERT_LE(std::fabs(ph), 4 * std::numbers::pi + 1e-4) << "pass " << p;
    } else {
      ASSERT_GE(ph, 0.0f);
      ASSERT_LE(ph, 2 * std::numbers::pi + 1e-4) << "pass " << p;
    }
  }
  const int P = mix1_new_points, pf = point_floats;
  EXPECT_EQ(timf3_write, (start + passes * timf3_block) & timf3_mask);
  if (c.fft2) {
    EXPECT_EQ(mix1_read_fft2, m.mixed & fft2_transform_mask);
  } else {
    EXPECT_EQ(mix1_read_fft1, m.mixed & fft1_transform_mask);
    EXPECT_EQ(fft1_back_pos, (m.mixed * fft1_block) & fft1_ring_mask);
  }
  const double rate = timf3_sampling_speed;
  // The AFC track is in float Hz: the mixer shifts by the bin and the
  // fraction it makes of that float.
  const float x = static_cast<float>(f_mix) * (c.fft2 ? afc_bins_per_hz : 1.0f / fft1_hz_per_bin);
  const double shift = c.afc ? (bin + static_cast<double>(x - bin)) * hz : f_mix;
  const double residual = f_tone - shift;
  const double window_peak = test::fft1_window_peak();
  for (int k = 0; k < c.rf; k++) {
    SCOPED_TRACE(testing::Message() << "RF channel " << k);
    double K = A[k] * fft1_size * fft1_amplitude_scale * window_peak;
    // The first blocks still hold the zeros before the input began.
    const int first = 4 * P, last = (passes - 1) * P;
    cd ref;
    double worst = 0;
    for (int j = first; j < last; j++) {
      const float *x = timf3_buf + ((start + j * pf) & timf3_mask) + 2 * k;
      const double a = 2 * std::numbers::pi * residual * j / rate;
      const cd z = cd(x[0], x[1]) / std::conj(std::polar(1.0, a));
      if (j == first) {
        ref = z;
        if (c.fft2)
          K = std::abs(z);
        else
          EXPECT_NEAR(std::abs(z) / K, 1.0, 2e-3);
      }
      worst = std::max(worst, std::abs(z - ref) / K);
    }
    // The 16-bit form within its quantisation (a tone of a few units of
    // input); a break of phase between blocks would show as a deviation
    // of the order of 1.
    EXPECT_LT(worst, c.fft2 == 2 ? 6e-2 : 3e-3);
  }
}

TEST(FirstMixer, ToneComesOutShiftedAtTheMixerRateWithContinuousPhase) {
  const tone_case cases[] = {
      {"half overlap, even bin", 2, 0, 1, 40, 2.37},
      {"half overlap, odd bin", 2, 0, 1, 41, -3.1},
      {"half overlap, two RF channels", 2, 0, 2, 41, 1.6},
      {"other overlap, fixed", 4, 0, 1, -77, 2.2},
      {"no overlap, fixed, tone on a bin", 0, 0, 1, 13, 3.0},
      {"half overlap, AFC", 2, 1, 1, 41, 0.31},
      {"other overlap, AFC", 4, 1, 1, -77, -0.45},
      {"other overlap, AFC, two RF channels", 4, 1, 2, 9, 0.2},
      {"no overlap, AFC", 0, 1, 1, 13, 0.0},
      {"second FFT, fixed, even bin", 2, 0, 1, 400, 2.37, 1},
      {"second FFT, fixed, odd bin, two RF channels", 2, 0, 2, -301, -3.1, 1},
      {"second FFT in 16 bits, fixed", 2, 0, 1, 403, 1.6, 2},
      {"second FFT, AFC, track at the low edge of the AFC range", 2, 1, 1, 250, 0.31, 1, -1},
      {"second FFT, AFC, track at the high edge of the AFC range", 2, 1, 1, -250, -0.45, 1, 1},
  };
  for (const tone_case &c : cases) {
    check_tone(c);
    if (HasFatalFailure()) return;
  }
}

// A channel whose frequency is negative gets zeros for the pass and keeps
// its state; the other channel is mixed as usual.
TEST(FirstMixer, ChannelNotInUseGetsZerosAndKeepsItsState) {
  run_settings r;
  r.mix1_channels = 2;
  mixer_run m(r);
  m.start({channel_signal{{{500.0, 8000.0, 0.0}}}});
  m.select(0, static_cast<float>((fft1_size / 2 + 5) * fft1_hz_per_bin), fft1_size / 2 + 5);
  sel_freq[1] = -1.0f;
  sel_bin[1] = 123;
  mix1_phase[1] = 1.5f;
  mix1_block_step[1] = 0.25f;
  float *region1 = timf3_buf + timf3_size;
  for (int i = 0; i < timf3_size; i++) region1[i] = std::numeric_limits<float>::quiet_NaN();
  for (int p = 0; p < 6; p++) m.transform_and_mix(false);
  for (int i = 0; i < 6 * timf3_block; i++) ASSERT_EQ(region1[i], 0.0f) << "float " << i;
  EXPECT_TRUE(std::isnan(region1[6 * timf3_block]));
  EXPECT_EQ(sel_bin[1], 123);
  EXPECT_EQ(mix1_phase[1], 1.5f);
  EXPECT_EQ(mix1_block_step[1], 0.25f);
  double power = 0;
  for (int i = 2 * timf3_block; i < 6 * timf3_block; i++) power += timf3_buf[i] * timf3_buf[i];
  EXPECT_GT(power, 0.0);
}

// Work point j holds source bin b + j, point N/2 + j bin b - N/2 + j; bins
// outside the processed range are zeros; point N/2 is zero in the AFC form.
TEST(FirstMixer, BinsOutsideTheProcessedRangeEnterAsZeros) {
  mix1_setup s;
  s.N = 16;
  s.rf = 2;
  const int pf = 4, bins = 64, first = 10, end = 50;
  std::vector<float> transform(pf * bins), work(pf * s.N);
  for (int i = 0; i < pf * bins; i++) transform[i] = static_cast<float>(i + 1);
  struct edge_case {
    int bin;
    bool afc;
  };
  for (const edge_case e : {edge_case{12, false}, edge_case{12, true}, edge_case{45, false},
                            edge_case{30, true}, edge_case{2, false}}) {
    SCOPED_TRACE(testing::Message() << "bin " << e.bin << (e.afc ? " AFC" : " fixed"));
    mix1_collect_bins(s, transform.data(), e.bin, first, end, e.afc, work.data());
    for (int j = 0; j < s.N; j++) {
      const int source = j < s.N / 2 ? e.bin + j : e.bin - s.N + j;
      const bool zero = source < first || source >= end || (e.afc && j == s.N / 2);
      for (int i = 0; i < pf; i++) {
        const float want = zero ? 0.0f : transform[pf * source + i];
        ASSERT_EQ(work[pf * j + i], want) << "point " << j;
      }
    }
  }
}

// One channel's AFC rings of 16 transforms: the track at 1000 Hz up to the
// read index r = 4 and `after` from r + 1 on, no step so far.
struct track_fixture {
  static constexpr int size = 16, r = 4;
  std::vector<float> T = std::vector<float>(size, 1000.0f), D = std::vector<float>(size, 0.0f),
                     S = std::vector<float>(size, 0.0f), O = std::vector<float>(size, 1000.0f);
  explicit track_fixture(std::initializer_list<float> after) {
    int t = r + 1;
    for (float v : after) T[t++] = v;
    while (t < size) {
      T[t] = T[t - 1];
      t++;
    }
  }
  mix1_track rings() { return {T.data(), D.data(), S.data(), O.data(), size - 1}; }
};

TEST(FirstMixerSmoothing, SmallStepsFollowTheTrack) {
  track_fixture f({1002.0f, 1004.0f});
  const float h = mix1_smooth_track(f.rings(), f.r, 12, 10.0f, 0.0f, 5000.0f, 0.5f, 64);
  EXPECT_EQ(f.D[f.r], 2.0f);
  EXPECT_EQ(f.S[f.r], 2.0f);
  EXPECT_EQ(f.T[f.r + 1], 1002.0f);
  EXPECT_FLOAT_EQ(f.O[f.r + 1], 1000.0f + 1.0f + 0.5f);
  EXPECT_FLOAT_EQ(h, 1.5f * 0.5f * 2 * std::numbers::pi / 64);
}

// A jump of 100 Hz with L = 10 Hz: the step grows by L per transform up to
// half the gap, then shrinks by L, so the track moves 10, 20, 30, 20, 10
// and 0 Hz per transform.
TEST(FirstMixerSmoothing, AJumpIsSpreadWithLimitedAcceleration) {
  track_fixture f({1100.0f});
  mix1_smooth_track(f.rings(), f.r, 12, 10.0f, 0.0f, 5000.0f, 1.0f, 64);
  const float T[] = {1010, 1030, 1060, 1080, 1090, 1090};
  const float D[] = {10, 20, 30, 20, 10, 0};
  const float S[] = {10, 10, 10, -10, -10, -10};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(f.T[f.r + 1 + i], T[i]) << i;
    EXPECT_EQ(f.D[f.r + i], D[i]) << i;
    EXPECT_EQ(f.S[f.r + i], S[i]) << i;
  }
  EXPECT_EQ(f.T[f.r + 7], 1100.0f);  // beyond the move the track is left alone
  EXPECT_FLOAT_EQ(f.O[f.r + 1], 1000.0f + 5.0f + 2.5f);
}

// The move stops as soon as the rewritten track passes the old one; the
// value written then lies beyond it, and with the old track at the upper
// end of the AFC range it would lie outside the range, which the mixer
// takes for an internal error. Every rewritten value is held in the range.
TEST(FirstMixerSmoothing, RewrittenTrackStaysInsideTheAfcRange) {
  const float high = 1100.0f;
  track_fixture f({1100.0f});
  mix1_smooth_track(f.rings(), f.r, 12, 30.0f, 900.0f, high, 1.0f, 64);
  EXPECT_EQ(f.T[f.r + 1], 1030.0f);
  EXPECT_EQ(f.T[f.r + 2], 1090.0f);
  EXPECT_EQ(f.T[f.r + 3], high);  // 1120 unclamped
  for (int t = 0; t < f.size; t++) {
    EXPECT_GE(f.T[t], 900.0f) << t;
    EXPECT_LE(f.T[t], high) << t;
  }
  track_fixture down({900.0f});
  mix1_smooth_track(down.rings(), down.r, 12, 30.0f, 900.0f, high, 1.0f, 64);
  for (int t = 0; t < down.size; t++) EXPECT_GE(down.T[t], 900.0f) << t;
}

// The move never passes the newest transform.
TEST(FirstMixerSmoothing, TheMoveEndsAtTheNewestTransform) {
  track_fixture f({1100.0f});
  mix1_smooth_track(f.rings(), f.r, f.r + 2, 10.0f, 0.0f, 5000.0f, 1.0f, 64);
  EXPECT_EQ(f.T[f.r + 1], 1010.0f);
  EXPECT_EQ(f.T[f.r + 2], 1030.0f);
  EXPECT_EQ(f.T[f.r + 3], 1100.0f);
}


// ---------------------------------------------------------------- the selection
// The selection of a channel is published whole: a reader in another
// thread sees every change either entirely or not at all, never a new
// frequency with an old bin or block step, however often it changes.
TEST(Selection, AReaderNeverSeesATornSelection) {
  mix1_size = 256;
  mix1_new_points = 192;
  constexpr int CHANGES = 200000;
  std::atomic<bool> done{false}, reading{false};
  std::atomic<int> torn{0}, seen{0};
  std::thread reader([&] {
    int last = -1;
    reading = true;
    while (!done) {
      const selection s = read_selection(3);
      if (s.freq < 0.0f) continue;
      const int k = s.bin;
      if (s.freq != 10.0f * k || s.block_step != mix1_bin_step(k, 256, 192) ||
          s.phase_generation % 2 != static_cast<unsigned>(k % 2))
        torn++;
      if (k != last) seen++;
      last = k;
    }
  });
  publish_selection(3, 0.0f, 0, 7, false);
  const unsigned g0 = read_selection(3).phase_generation;
  ASSERT_EQ(g0 % 2, 0u);
  while (!reading) std::this_thread::yield();
  // At least CHANGES changes, and on until the reader has seen many of them.
  int k = 0;
  while (k < CHANGES || (seen < 1000 && k < 100 * CHANGES))
    ++k, publish_selection(3, 10.0f * k, k, 7, true);  // one generation more per change
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(seen.load(), 1000);
  const selection last = read_selection(3);
  EXPECT_EQ(last.bin, k);
  EXPECT_EQ(last.phase_generation, g0 + static_cast<unsigned>(k));
  drop_selection(3);
  EXPECT_LT(read_selection(3).freq, 0.0f);
  EXPECT_EQ(sel_pixel[3].load(), -1);
}

// The AFC's move of a bin counts only for the selection it was computed
// from: after a new click it is dropped, so the click is never undone.
TEST(Selection, AnAfcMoveOfAnOldSelectionIsDropped) {
  mix1_size = 256;
  mix1_new_points = 192;
  publish_selection(2, 1000.0f, 40, 5, true);
  const selection before = read_selection(2);
  move_selected_bin(2, before.phase_generation, 41, 0.5f);
  EXPECT_EQ(read_selection(2).bin, 41);
  EXPECT_EQ(read_selection(2).block_step, 0.5f);
  publish_selection(2, 2000.0f, 80, 9, true);
  move_selected_bin(2, before.phase_generation, 42, 0.25f);
  const selection after = read_selection(2);
  EXPECT_EQ(after.bin, 80);
  EXPECT_EQ(after.block_step, mix1_bin_step(80, 256, 192));
  EXPECT_EQ(after.freq, 2000.0f);
  drop_selection(2);
}

}  // namespace
}  // namespace ombrix
