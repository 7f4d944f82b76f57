// The SSB speech processor as a run makes it: threads 7 and 8 on SDL's disk
// driver, a generated microphone recording (two tones, a loud tone, speech-
// like noise) in, the I/Q output file read back: the spectrum stays in the
// passband, the clipper and the envelope limiter hold the level whatever
// the input level, no sample wraps; and the output conversion's clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/units.h"
#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/support.h"
#include "tx/tx.h"
#include "tx/txchain.h"

namespace ombrix {
namespace {

constexpr int RATE = 48000;
constexpr double FULL = 31783.99;  // the output scale of magnitude 1

// The output conversion: every format, points beyond the scale's range
// clamped to the largest sample instead of wrapping.
TEST(TxOutput, ConversionClampsAndOrdersQFirst) {
  const float points[] = {0.5f, -0.25f, 1.2f, -1.2f, -1.5f, 1.04f};
  struct format_case {
    int format;
    std::vector<int64_t> want;
  };
  const format_case cases[] = {
      {0, {15891, 32767, -32768}},
      {1, {-7945, 15891, -32768, 32767, 32767, -32768}},
      {2, {1041497784, 2147483647, -2147483648LL}},
      {3, {-520748892, 1041497784, -2147483648LL, 2147483647, 2147483647, -2147483648LL}},
  };
  for (const format_case &c : cases) {
    uint8_t out[64] = {};
    convert_tx_output(points, 3, c.format, out);
    for (size_t i = 0; i < c.want.size(); i++) {
      const int64_t got = c.format < 2 ? reinterpret_cast<int16_t *>(out)[i]
                                       : reinterpret_cast<int32_t *>(out)[i];
      EXPECT_EQ(got, c.want[i]) << "format " << c.format << " sample " << i;
    }
  }
}

// The ratio correction: nothing for the first 100 blocks (their mean delay
// becomes the reference), then the ratio steered against the delay's drift.
TEST(TxOutput, RatioCorrectionFollowsTheDelayFromItsFirstAverage) {
  ui.tx_ad_speed = 48000, ui.tx_da_speed = 48000;
  tx_out_points = 512;
  tx_resample_ratio = 1.0f, tx_ratio_target = 1.0f;
  clear_tx_delay_correction();
  for (int k = 0; k < 100; k++) tx_delay_correction(1000);
  EXPECT_EQ(tx_ratio_target, 1.0f);
  // 480 samples more (10 ms): 1 - 48000 (0.2 x 0.01 + 0.01) x 0.5 / 51200.
  for (int k = 0; k < 100; k++) tx_delay_correction(1480);
  EXPECT_NEAR(tx_ratio_target, 1.0 - 48000 * 0.012 * 0.5 / 51200, 1e-6);
  // Back to the reference: the error's change pulls the other way.
  for (int k = 0; k < 100; k++) tx_delay_correction(1000);
  EXPECT_NEAR(tx_ratio_target, 1.0 + 48000 * 0.01 * 0.5 / 51200, 1e-6);
}

// The spectrum stages on one transform of the set-up chain: the response
// without slope, bass and treble, the mute by bin and by block, and the
// microphone AGC's fall, floor and recovery.
TEST(SsbStages, ResponseMuteAndMicrophoneAgc) {
  internal_error_code = 0;
  ui.tx_ad_speed = 48000, ui.tx_da_speed = 48000;
  ui.tx_ad_channels = 1, ui.tx_ad_bytes = 2, ui.tx_da_channels = 2, ui.tx_da_bytes = 2;
  take_ssb_proc(ssb_proc_values{{200, 2600, 0, 0, 0, 40, 40, 50, 20, 10, 10, 0, SSB_PROC_CHECK}});
  size_tx_input_blocks(16);
  setup_ssb_tx();
  ASSERT_EQ(tx_chain, TX_CHAIN_SSB);
  const int lo = ssbp.lo_bin, hi = ssbp.hi_bin, n = hi - lo + 1;
  for (int k = lo + 1; k < hi; k++) ASSERT_NEAR(ssbp.response[k], ssbp.response[lo + 1], 1e-6) << k;
  EXPECT_NEAR(ssbp.response[lo], 0.5f * ssbp.response[lo + 1], 1e-6);
  EXPECT_NEAR(ssbp.response[hi], 0.5f * ssbp.response[hi - 1], 1e-6);
  // Every passband position of the slot at the read position at power p.
  float *slot = ssbp.spectrum_ring + ssbp_st.spectrum_read;
  auto fill = [&](float power) {
    int count = 0;
    for (int p = 0; p < ssbp.n1; p++) {
      const bool in = p >= ssbp.passband_start || p <= ssbp.passband_end;
      slot[2 * p] = in ? std::sqrt(power) : 0.0f;
      slot[2 * p + 1] = 0.0f;
      count += in ? 1 : 0;
    }
    return count;
  };
  ssbp_st.f_threshold = 1e-6f, ssbp_st.t_threshold = 1e-3f;
  float sum = 0.0f;
  ASSERT_EQ(fill(1e-4f), n);
  EXPECT_EQ(mute_spectrum(sum), n);  // above both thresholds
  EXPECT_NEAR(sum, n * 1e-4f, 1e-6f);
  fill(1e-7f);
  EXPECT_EQ(mute_spectrum(sum), 0);  // every bin at or below the bin threshold
  fill(1e-5f);
  EXPECT_EQ(mute_spectrum(sum), 0);  // kept bins, but the block below the time threshold
  for (int p = 0; p < ssbp.n1; p++) ASSERT_EQ(slot[2 * p], 0.0f) << p;
  // A loud block lowers the gain at once to 1 / (s g); 10^(40/20) = 100.
  ssbp_st.mic_agc_gain = 1.0f;
  const ssb_gains g = current_ssb_gains();
  fill(1e-2f);
  apply_mic_agc(n * 1e-2f, g);
  EXPECT_NEAR(ssbp_st.mic_agc_gain, 1.0f / (std::sqrt(n * 1e-2f) * 100.0f), 1e-6);
  // The block runs with the gain it set: each bin of 0.1 times the output
  // gain 10^((40 - 60) / 20) x n x agc x g = 0.1 n / s = sqrt(n).
  EXPECT_NEAR(slot[2 * ssbp.passband_start], 0.1f * std::sqrt(static_cast<float>(n)), 1e-4);
  // The recovery per block from "Mic AGC time" 50 at 46.875 Hz per bin.
  EXPECT_NEAR(ssbp.agc_recovery, std::pow(2.718, -100.0 / (50 * 46.875)), 1e-6);
  txmem_block = free_and_null(txmem_block);
}

// The microphone recording: 0.3 s silence, 1.2 s of 700 Hz and 1900 Hz at
// -20 dB each, 0.3 s silence, 1.2 s of 1200 Hz at -3 dB, 0.3 s silence,
// 1.5 s of speech-like noise (random-phase components from 300 to 3000 Hz,
// syllables at 4 per second, peaks near full scale), silence to the end.
struct mic_part {
  double from, to;  // seconds
};
constexpr mic_part TWO_TONES{0.3, 1.5}, LOUD_TONE{1.8, 3.0}, SPEECH{3.3, 4.8};
constexpr double MIC_SECONDS = 5.5;

std::vector<int16_t> microphone() {
  std::vector<int16_t> v(static_cast<size_t>(MIC_SECONDS * RATE), 0);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> phase(0.0, 2 * M_PI);
  std::vector<double> phases;
  for (int f = 300; f <= 3000; f += 50) phases.push_back(phase(random));
  for (size_t i = 0; i < v.size(); i++) {
    const double t = static_cast<double>(i) / RATE;
    double x = 0.0;
    if (t >= TWO_TONES.from && t < TWO_TONES.to)
      x = 3277.0 * (std::sin(2 * M_PI * 700 * t) + std::sin(2 * M_PI * 1900 * t));
    else if (t >= LOUD_TONE.from && t < LOUD_TONE.to)
      x = 23197.0 * std::sin(2 * M_PI * 1200 * t);
    else if (t >= SPEECH.from && t < SPEECH.to) {
      double s = 0.0;
      for (size_t k = 0; k < phases.size(); k++)
        s += std::sin(2 * M_PI * (300 + 50.0 * k) * t + phases[k]);
      x = 3000.0 * s * std::fabs(std::sin(2 * M_PI * 2.0 * (t - SPEECH.from)));
    }
    v[i] = static_cast<int16_t>(std::clamp(x, -32767.0, 32767.0));
  }
  return v;
}

// The power of the complex signal z at f Hz over [begin, end) (a Hann
// window against the leakage of the stretch's edges).
double power_at(const std::vector<std::complex<double>> &z, size_t begin, size_t end, double f) {
  std::complex<double> s = 0.0;
  const double n = static_cast<double>(end - begin);
  for (size_t i = begin; i < end; i++) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i - begin) / n);
    s += w * z[i] * std::polar(1.0, -2 * M_PI * f * static_cast<double>(i) / RATE);
  }
  return std::norm(s) / (n * n);
}

class SsbChain : public ::testing::Test {
 protected:
  test::temp_dir tmp;
  std::string dir = tmp.path;
  void SetUp() override {
    test::test_frame(800, 600, 1);
    internal_error_code = 0;
    kill_all_flag = 0;
    thread_entries[THREAD_TX_INPUT] = tx_input_thread;
    thread_entries[THREAD_TX_PROCESS] = tx_process_thread;
    ui.tx_ad_speed = RATE, ui.tx_da_speed = RATE;
    ui.tx_ad_channels = 1, ui.tx_ad_bytes = 2;
    ui.tx_da_channels = 2, ui.tx_da_bytes = 2;
    ui.tx_ad_device_no = 0, ui.tx_da_device_no = 0;
    tx_band_offset = 0.0;
    txssb.lowest_freq = 200, txssb.highest_freq = 2600;
    txssb.slope = 0, txssb.bass = 0, txssb.treble = 0;
    txssb.mic_gain = 40, txssb.mic_out_gain = 40, txssb.mic_agc_time = 50;
    txssb.mic_f_threshold = 0, txssb.mic_t_threshold = 0;
    txssb.rf1_gain = 10, txssb.level_db = 0, txssb.check = SSB_PROC_CHECK;
  }
};

// The output as complex points (I + iQ over the scale of magnitude 1).
std::vector<std::complex<double>> points_of(const std::vector<int16_t> &s) {
  std::vector<std::complex<double>> z(s.size() / 2);
  for (size_t i = 0; i < z.size(); i++) z[i] = {s[2 * i + 1] / FULL, s[2 * i] / FULL};
  return z;
}

// Rates and passbands the chain cannot serve (an output transform smaller
// than the oversampled one) reach a run only through a processor file the
// set-up screen did not see: the transmitter then stays off for the run,
// without an internal error.
TEST_F(SsbChain, ACombinationTheChainCannotServeLeavesItOff) {
  struct rate_case {
    int ad, da, highest;
    bool runs;
  };
  for (const rate_case c : {rate_case{48000, 24000, 8000, false}, rate_case{48000, 24000, 2600, true},
                            rate_case{48000, 48000, 8000, true}}) {
    ui.tx_ad_speed = c.ad, ui.tx_da_speed = c.da;
    txssb.highest_freq = c.highest;
    size_tx_input_blocks(16);
    setup_ssb_tx();
    EXPECT_EQ(internal_error_code.load(), 0) << c.da << " " << c.highest;
    EXPECT_EQ(tx_chain == TX_CHAIN_SSB, c.runs) << c.da << " " << c.highest;
    EXPECT_EQ(txmem_block != nullptr, c.runs) << c.da << " " << c.highest;
    if (!c.runs) {
      // The driver starts and stops the threads all the same: they idle.
      sem_create(SEM_MICROPHONE);
      start_thread(THREAD_TX_INPUT);
      start_thread(THREAD_TX_PROCESS);
      stop_thread(THREAD_TX_PROCESS);
      stop_thread(THREAD_TX_INPUT);
      sem_close(SEM_MICROPHONE);
      EXPECT_EQ(internal_error_code.load(), 0);
    }
    txmem_block = free_and_null(txmem_block);
  }
}

TEST_F(SsbChain, MicrophoneToOutputFileThroughThreads7And8) {
  const std::string mic = dir + "/mic.raw", out = dir + "/tx.raw";
  test::write_file(mic, test::pcm16(microphone()));
  std::vector<int16_t> played;
  {
    test::disk_audio audio(mic, out);
    size_tx_input_blocks(16);
    open_tx_output();
    open_tx_input();
    setup_ssb_tx();
    ASSERT_EQ(internal_error_code.load(), 0);
    ASSERT_EQ(tx_chain, TX_CHAIN_SSB);
    // 48 kHz: B 512, bins 4 to 55 of 46.875 Hz.
    EXPECT_EQ(tx_in.block, 512);
    EXPECT_EQ(ssbp.lo_bin, 4);
    EXPECT_EQ(ssbp.hi_bin, 55);
    const long base = tx_output_blocks;
    sem_create(SEM_MICROPHONE);
    start_thread(THREAD_TX_INPUT);
    start_thread(THREAD_TX_PROCESS);
    // The whole recording and a little more through the chain.
    const long blocks = static_cast<long>((MIC_SECONDS + 0.3) * RATE / tx_out_points);
    EXPECT_TRUE(test::wait_until([&] { return tx_output_blocks >= base + blocks; }, 120.0));
    stop_thread(THREAD_TX_PROCESS);
    stop_thread(THREAD_TX_INPUT);
    close_tx_input();
    txmem_block = free_and_null(txmem_block);
    sem_close(SEM_MICROPHONE);
    EXPECT_EQ(internal_error_code.load(), 0);
  }
  played = test::samples16(test::read_file(out));
  const std::vector<std::complex<double>> z = points_of(played);
  ASSERT_GT(z.size(), static_cast<size_t>(MIC_SECONDS * RATE));

  // The output starts with the chain's delay after the device's silence:
  // find the first tone's start and place the parts from there.
  size_t start = 0;
  while (start < z.size() && std::abs(z[start]) < 0.01) start++;
  ASSERT_LT(start, z.size());
  // A part: the longest stretch of sound where it is due (the output device
  // may have played a gap of silence where the chain fell behind a loaded
  // machine, and its pace differs a little from the microphone's), less
  // 0.1 s at either end for the fades.
  auto span = [&](const mic_part &p, size_t &b, size_t &e) {
    const size_t from = start + static_cast<size_t>((p.from - TWO_TONES.from) * RATE);
    const size_t to = std::min(z.size(), start + static_cast<size_t>((p.to - TWO_TONES.from + 0.3) * RATE));
    b = e = from;
    for (size_t i = from, run = from; i < to; i++) {
      if (z[i] == std::complex<double>(0.0, 0.0)) {
        run = i + 1;
      } else if (i + 1 - run > e - b) {
        b = run;
        e = i + 1;
      }
    }
    b += RATE / 10;
    e -= RATE / 10;
    ASSERT_GT(e, b + RATE / 5) << p.from;
  };

  // Under ThreadSanitizer the chain need not keep real time: the output may
  // have gaps, which spread its spectrum and shift its parts; only the
  // level bounds below hold there.
  if (test::real_time_holds) {
  // The sideband: the audio tones at the same side of the carrier, the
  // other side and everything beyond the passband suppressed.
  size_t b = 0, e = 0;
  span(TWO_TONES, b, e);
  const double up = power_at(z, b, e, 700) + power_at(z, b, e, 1900);
  const double down = power_at(z, b, e, -700) + power_at(z, b, e, -1900);
  const double side = up > down ? 1.0 : -1.0;
  const double wanted = std::max(up, down);
  EXPECT_GT(10 * std::log10(wanted / std::min(up, down)), 60.0);
  for (const mic_part &part : {TWO_TONES, LOUD_TONE, SPEECH}) {
    span(part, b, e);
    double in = 0.0, out_of_band = 0.0;
    for (double f = -RATE / 2 + 50; f < RATE / 2; f += 50) {
      const double p = power_at(z, b, e, f);
      const double audio = side * f;
      if (audio >= 150 && audio <= 2700)
        in += p;
      else if (audio < -300 || audio > 3200)
        out_of_band = std::max(out_of_band, p);
    }
    EXPECT_GT(10 * std::log10(in / out_of_band), 60.0) << part.from;
  }

  // The level: held by the clipper and the limiter for a tone 17 dB weaker
  // as for a loud one. The synthesis after the limiter overshoots a little
  // (beyond the 1.031 that the 16-bit scale leaves): the clamp takes it.
  auto rms = [&](const mic_part &p) {
    size_t pb = 0, pe = 0;
    span(p, pb, pe);
    double s = 0.0;
    for (size_t i = pb; i < pe; i++) s += std::norm(z[i]);
    return std::sqrt(s / static_cast<double>(pe - pb));
  };
  const double quiet = rms(TWO_TONES), loud = rms(LOUD_TONE);
  EXPECT_NEAR(20 * std::log10(loud / quiet), 0.0, 3.0);
  EXPECT_GT(loud, 0.3);
  }
  double most = 0.0;
  for (const auto &p : z) most = std::max(most, std::abs(p));
  EXPECT_LT(most, 1.2);
  // No wrap: neighbouring samples of one channel never jump by half the range.
  int jump = 0;
  for (size_t i = 2; i < played.size(); i++) jump = std::max(jump, std::abs(played[i] - played[i - 2]));
  EXPECT_LT(jump, 40000);
}

}  // namespace
}  // namespace ombrix
