// The I/Q balance calibration on the real wideband chain: a generated I/Q
// recording with a known amplitude and phase error and a carrier stepped
// across the band goes through the first FFT of a calibration run and
// thread 15's measurement; the imbalance found in each segment matches the
// error, a segment never reached stays out of the middle segment, key U's
// correction written by key S reads back through the chain's reader, and
// the next run's images are gone.
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "tests/calibration/calibration_testing.h"
#include "tests/input/input_testing.h"
#include "tests/support/run_screen.h"
#include "tests/support/signal.h"

namespace ombrix {
namespace {

using cd = std::complex<double>;
using test::calibration_chain;
using test::run_settings;

constexpr int RATE = 48000, S = 32;
constexpr double ERROR_DB = 0.5, ERROR_DEGREES = 3.0;
constexpr double SEGMENT_HZ = RATE / S;
constexpr int UNREACHED = S / 2 - 1;  // the middle segment's lower neighbour

run_settings iq_48k() {
  run_settings r;
  r.rate = RATE;
  r.iq = true;
  return r;
}

// The generator tuned 300 Hz above the middle of every segment from 1 to
// S - 1 but UNREACHED, half a second each, through a receiver with the
// known imbalance.
std::vector<int16_t> stepped_recording(const test::temp_dir &dir) {
  char steps[200];
  std::snprintf(steps, sizeof steps,
                "--steps=%.0f:%.0f:%.0f:-10:0.5 --steps=%.0f:%.0f:%.0f:-10:0.5",
                (1 - S / 2) * SEGMENT_HZ + 300, (UNREACHED - 1 - S / 2) * SEGMENT_HZ + 300,
                SEGMENT_HZ, 300.0, (S / 2 - 1) * SEGMENT_HZ + 300, SEGMENT_HZ);
  char error[40];
  std::snprintf(error, sizeof error, "--iq-error %.1f:%.1f", ERROR_DB, ERROR_DEGREES);
  const std::string file = dir.file("stepped.raw");
  // A little more than the steps: the last one whole, then the first again.
  const double seconds = 0.5 * (S - 2) + 0.25;
  std::string printed;
  EXPECT_EQ(test::make_recording("--rate 48000 --iq --seconds " + std::to_string(seconds) + " " +
                                     steps + " " + error + " --noise -90 " + file,
                                 &printed),
            0)
      << printed;
  return test::raw_recording_words(file);
}

// The recording block by block into timf1, each block's transforms made
// as the wideband thread makes them and each one handed to `each` at
// fft1_back_pos (which it must move past).
template <class F>
void replay(const std::vector<int16_t> &words, F each) {
  test::input_generator g(RATE, true, 1, words);
  const int frames = ad_read_bytes / bytes_per_fragment;
  const int64_t total = static_cast<int64_t>(words.size()) / 2;
  // The input's first block one block ahead of the wideband thread, as a
  // run starts.
  timf1_write_pos = ad_read_bytes;
  timf1_read_pos = 0;
  g.start_frame = ad_read_bytes / bytes_per_fragment;
  int p = ad_read_bytes;
  for (int64_t n = g.start_frame; n < g.start_frame + total; n += frames) {
    const int pos = timf1_write_pos;
    g.write(timf1, timf1_mask, n, frames);
    timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
    while (fft1_step(timf1_write_pos, p)) {
      wideband_spectra_step();
      fft1_back_pos = (fft1_ready_pos - fft1_block) & fft1_ring_mask;
      each();
      ASSERT_EQ(internal_error_code, 0);
    }
  }
}

// The imbalance of the receiver from a correction coefficient: the
// transform holds conjugated spectra, so that the coefficient that removes
// the image is conj(b) / a = (1 - w) / (1 + w) with w = g e^(i phi), g the
// gain and phi the phase error of Q against I.
void expect_imbalance(cd c, int segment) {
  const cd w = (1.0 - c) / (1.0 + c);
  EXPECT_NEAR(20 * std::log10(std::abs(w)), ERROR_DB, 0.1) << "segment " << segment;
  EXPECT_NEAR(std::arg(w) * 180 / std::numbers::pi, ERROR_DEGREES, 1.0) << "segment " << segment;
}

// The image of the strongest signal against the signal: the largest power
// ratio over the transforms whose signal stands still, away from the
// middle, where a signal is its own image. A transform takes in three
// steps of the ring: the three before and after it show the same bin.
double worst_image(const std::vector<int16_t> &words) {
  const int N = fft1_size;
  std::vector<int> bins;
  std::vector<double> ratios;
  replay(words, [&] {
    const float *X = fft1_float + fft1_back_pos;
    auto power = [X](int i) { return X[2 * i] * X[2 * i] + X[2 * i + 1] * X[2 * i + 1]; };
    int k = 0;
    for (int i = 0; i < N; i++)
      if (power(i) > power(k)) k = i;
    bins.push_back(k);
    ratios.push_back(power(N - k) / power(k));
    fft1_back_pos = (fft1_back_pos + fft1_block) & fft1_ring_mask;
  });
  double worst = 0;
  for (size_t t = 3; t + 3 < bins.size(); t++) {
    bool still = std::abs(bins[t] - N / 2) > N / S;
    for (size_t u = t - 3; u <= t + 3; u++) still = still && bins[u] == bins[t];
    if (still) worst = std::max(worst, ratios[t]);
  }
  return worst;
}

TEST(IqBalance, SteppedCarrierMeasuresTheImbalanceAndTheNextRunHasNoImage) {
  calibration_chain chain(iq_48k());
  const std::vector<int16_t> words = stepped_recording(chain.run.dir.dir);
  ASSERT_FALSE(words.empty());
  const double image_before = worst_image(words);

  // Thread 15's start, then every transform of the recording measured.
  iq_segments = S;
  limit_iq_segments();
  ASSERT_EQ(iq_segments, S);
  iq_ram_state = -1;
  std::memset(iq_segment_status, 0, 4 * (S + 1));
  // A measurement left from an earlier segment count in the slot of the
  // segment that is never reached: it must not enter the middle segment.
  iq_meas_bin[UNREACHED] = 3.0f;
  iq_meas_phase[UNREACHED] = 2.0f;
  iq_meas_amplitude[UNREACHED] = 0.9f;
  replay(words, [] { iq_measure_transform(true); });
  for (int s = 1; s < S; s++)
    EXPECT_EQ(iq_segment_status[s], s == UNREACHED ? 0 : IQ_MEASUREMENTS) << "segment " << s;

  ASSERT_TRUE(iq_average_measurements());
  for (int s = 1; s < S; s++) {
    if (s == UNREACHED) continue;
    const cd c = std::polar(static_cast<double>(iq_meas_amplitude[s]),
                            static_cast<double>(iq_meas_phase[s]));
    expect_imbalance(c, s);
    if (s != S / 2) EXPECT_NEAR(iq_meas_bin[s], s * fft1_size / S + 300 / fft1_hz_per_bin, 1.0) << s;
  }
  // The middle segment takes its one measured neighbour.
  EXPECT_EQ(iq_meas_bin[S / 2], iq_meas_bin[S / 2 + 1]);
  EXPECT_EQ(iq_meas_phase[S / 2], iq_meas_phase[S / 2 + 1]);
  EXPECT_EQ(iq_meas_amplitude[S / 2], iq_meas_amplitude[S / 2 + 1]);

  // Key U from the averages again (the measurement is kept as it was) and
  // a key to leave its screen; the increment is in force at once.
  std::memset(iq_segment_status, 0, 4 * (S + 1));
  replay(words, [] { iq_measure_transform(true); });
  push_key(' ');
  compute_iq_balance();
  EXPECT_EQ(fft1_corr_state & 2, 2);
  EXPECT_EQ(iq_ram_state, 0);
  EXPECT_EQ(test::screen_row_text(3), "Complex amplitude of spur frequency to add to signal.");
  for (int k = fft1_size / S; k < fft1_size - fft1_size / S; k += fft1_size / 64)
    if (std::abs(k - fft1_size / 2) > fft1_size / S)
      expect_imbalance(cd(fft1_iq_corr[2 * k], fft1_iq_corr[2 * k + 1]), k * S / fft1_size);

  // Key S: header, the segment form of the correction in force, header.
  write_iq_balance();
  EXPECT_EQ(iq_ram_state, -1);
  const std::string b = test::read_file(chain.run.dir.dir.file("dsp_cw_iqcorr"));
  const int pf = point_floats;
  ASSERT_EQ(b.size(), 80u + 16u * S * pf);
  const uint32_t header[10] = {S, 4, RATE, 1, 0x3B5F0001u, 0, 0, 0, 0, 0};
  for (int w = 0; w < 10; w++) EXPECT_EQ(test::little_endian(b, 4 * w, 4), header[w]) << w;
  EXPECT_EQ(b.substr(0, 40), b.substr(b.size() - 40));
  EXPECT_EQ(std::memcmp(b.data() + 40, iq_segment_corr, 16 * S * pf), 0);
  const std::vector<float> in_force(fft1_iq_corr, fft1_iq_corr + pf * fft1_size);

  // The next run reads it with the chain's reader: the same correction
  // (within 3 % of its size: the file holds it reduced, with bin N/2, its
  // own mirror, which keeps 0 and is never applied, smoothed into its
  // neighbours), and the images of the stepped
  // carrier are gone.
  chain.release();
  fft1_corr_state = 0;
  iq_segments = 8;
  chain.plan();
  ASSERT_EQ(fft1_corr_state & 2, 2);
  EXPECT_EQ(iq_segments, S);
  for (int k = 0; k < pf * fft1_size; k++) ASSERT_NEAR(fft1_iq_corr[k], in_force[k], 2e-4) << k;
  const double image_after = worst_image(words);
  EXPECT_GT(image_before, 1e-3);
  EXPECT_LT(image_after, image_before * 1e-3)
      << 10 * std::log10(image_before) << " dB before, " << 10 * std::log10(image_after) << " dB after";
}

// Key S writes a correction computed at once, a cleared one after Y
// (records all 0), and nothing when there is nothing new or after N (the
// old file stays).
TEST(IqBalance, KeySWritesWhatIsNewAndAsksFirstForACorrectionCleared) {
  calibration_chain chain(iq_48k());
  const std::string file = chain.run.dir.dir.file("dsp_cw_iqcorr");
  struct key_s_case {
    const char *what;
    int ram_state, key;
    bool written;
    const char *row5;
  } cases[] = {
      {"nothing new", -1, ' ', false, "Nothing to write to disk."},
      {"cleared, then N", 1, 'n', false, "RAM cleared."},
      {"cleared, then Y", 1, 'y', true, "RAM cleared."},
      {"computed", 0, 0, true, nullptr},
  };
  for (const key_s_case &c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(file, "old");
    clear_iq_correction();
    iq_ram_state = c.ram_state;
    iq_segments = 8;
    flush_keys();
    if (c.key != 0) push_key(c.key);
    write_iq_balance();
    EXPECT_EQ(internal_error_code, 0);
    if (c.row5 != nullptr) EXPECT_EQ(test::screen_row_text(5), c.row5);
    const std::string b = test::read_file(file);
    if (!c.written) {
      EXPECT_EQ(b, "old");
      EXPECT_EQ(iq_ram_state, c.ram_state);
      continue;
    }
    EXPECT_EQ(iq_ram_state, -1);
    ASSERT_EQ(b.size(), 80u + 16u * 8 * point_floats);
    EXPECT_EQ(b.substr(40, b.size() - 80), std::string(b.size() - 80, '\0'));
  }
}

// The segment count thread 15 and the keys U and S work with: 8 to 256, and
// at most a quarter of the transform.
TEST(IqBalance, SegmentCountIsKeptWithinItsLimits) {
  const int old_size = fft1_size;
  struct limit_case {
    int N, S, want;
  } cases[] = {{64, 32, 16}, {4096, 4, 8}, {4096, 512, 256}, {4096, 64, 64}, {16, 8, 8}};
  for (const limit_case &c : cases) {
    fft1_size = c.N;
    iq_segments = c.S;
    limit_iq_segments();
    EXPECT_EQ(iq_segments, c.want) << c.N << " points, " << c.S << " segments";
  }
  fft1_size = old_size;
}

}  // namespace
}  // namespace ombrix
