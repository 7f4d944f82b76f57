// The transmitter on the real binary under Xvfb: an SSB run with "Tx
// enable" on receives from one sound card (SDL's disk driver, the receive
// pair's files) and transmits the microphone's tones (the TX pair's capture
// file) into the TX pair's playback file; X ends the run with every thread
// stopped, the after-run menu follows and the program ends cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "params/params.h"
#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/parfile_texts.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int RX_RATE = 48000, TX_RATE = 48000;
constexpr double FULL = 31783.99;

// The power of I + iQ (Q first in each frame) at f Hz over [begin, end).
double power_at(const std::vector<int16_t> &s, size_t begin, size_t end, double f) {
  std::complex<double> sum = 0.0;
  for (size_t i = begin; i < end; i++)
    sum += std::complex<double>(s[2 * i + 1], s[2 * i]) / FULL *
           std::polar(1.0, -2 * M_PI * f * static_cast<double>(i) / TX_RATE);
  const double n = static_cast<double>(end - begin);
  return std::norm(sum) / (n * n);
}

// The program in a fresh folder on the disk driver: the receiver's card
// (60 s of I/Q noise), the microphone (`mic`), the TX settings of
// "par_userint" with "Tx enable" on, the mode's parameters and its
// processor file; started, the main menu shown, the mode's key typed.
struct TxProgram : ::testing::Test {
  test::virtual_display d{1024, 768};
  test::temp_dir dir;
  test::real_program p;
  ::testing::AssertionResult run(const std::vector<int16_t> &mic, int mode, const char *mode_file,
                                 const char *proc_file, const std::string &proc_lines,
                                 const char *key) {
    std::vector<int16_t> card(static_cast<size_t>(RX_RATE) * 60 * 2);
    uint32_t seed = 1;
    for (int16_t &v : card) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<int16_t>(static_cast<int>(seed >> 24) - 128);
    }
    test::write_file(dir.file("card.raw"), test::pcm16(card));
    test::write_file(dir.file("mic.raw"), test::pcm16(mic));
    ui_record u = test::default_ui();
    u.screen_width = 90;
    u.rx_ad_device_no = 0;
    u.rx_ad_speed = RX_RATE;
    u.rx_ad_channels = 2;
    u.rx_rf_channels = 1;
    u.rx_input_mode = 4;  // I/Q, 16-bit samples
    u.rx_da_device_no = -1;
    u.tx_enable = 1;
    u.tx_ad_speed = TX_RATE, u.tx_da_speed = TX_RATE;
    u.tx_ad_device_no = 0, u.tx_da_device_no = 0;
    u.tx_ad_channels = 1, u.tx_ad_bytes = 2;
    u.tx_da_channels = 2, u.tx_da_bytes = 2;
    u.tx_pilot_microsec = 1000, u.tx_pilot_tone_db = 20;
    test::write_file(dir.file("par_userint"), test::userint_file(u));
    test::write_file(dir.file(mode_file), test::mode_parameters(mode, RX_RATE));
    test::write_file(dir.file(proc_file), proc_lines + test::PARFILE_TRAILER);
    p.environment = {{"OMBRIX_TX_DISKAUDIOFILEIN", dir.file("mic.raw")},
                     {"OMBRIX_TX_DISKAUDIOFILE", dir.file("tx.raw")}};
    if (!p.start_with_disk_audio(d, dir.path, dir.file("card.raw"), dir.file("rx.raw")))
      return ::testing::AssertionFailure() << "not started";
    if (auto r = test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"); !r) return r;
    if (!p.type(d, key)) return ::testing::AssertionFailure() << "key not typed";
    // The receive side runs: its wide graph is placed and drawn.
    test::window_place w;
    if (!test::wait_until([&] { return test::read_place(dir.file(std::string(mode_file) + "_wg"), w); }, 30))
      return ::testing::AssertionFailure() << "no wide graph";
    return ::testing::AssertionSuccess();
  }
  // The TX output file once it holds `seconds` past its first sound.
  ::testing::AssertionResult transmitted(double seconds, std::vector<int16_t> &tx, size_t &first) {
    const bool ok = test::wait_until(
        [&] {
          tx = test::samples16(test::read_file(dir.file("tx.raw")));
          const test::played_audio a = test::measure_played(tx, 2, 32767);
          first = a.first;
          return a.end > a.first && tx.size() / 2 > a.first + static_cast<size_t>(seconds * TX_RATE);
        },
        60);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << test::read_file(p.stderr_path);
  }
  // X ends the run with the TX threads stopped; the menus, then exit 0.
  ::testing::AssertionResult end_run(const std::string &mode_name) {
    if (!p.type(d, "x")) return ::testing::AssertionFailure() << "X not typed";
    if (auto r = test::window_shows(d, WIDTH, HEIGHT, 1, 3, "B = Back to " + mode_name, 20); !r)
      return r << test::screen_dump();
    if (!p.type(d, "x")) return ::testing::AssertionFailure() << "X not typed";
    if (auto r = test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45", 20); !r) return r;
    if (!p.type(d, "Escape")) return ::testing::AssertionFailure() << "ESC not typed";
    if (!p.wait_exit(20.0)) return ::testing::AssertionFailure() << "the program did not end";
    if (p.status != 0) return ::testing::AssertionFailure() << "exit code " << p.status << test::read_file(p.stderr_path);
    return ::testing::AssertionSuccess();
  }
};

TEST_F(TxProgram, AnSsbRunTransmitsTheMicrophoneWhileItReceives) {
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  // The microphone: 60 s of 700 Hz and 1900 Hz at -20 dB each.
  std::vector<int16_t> mic(static_cast<size_t>(TX_RATE) * 60);
  for (size_t i = 0; i < mic.size(); i++) {
    const double t = static_cast<double>(i) / TX_RATE;
    mic[i] = static_cast<int16_t>(3277.0 * (std::sin(2 * M_PI * 700 * t) + std::sin(2 * M_PI * 1900 * t)));
  }
  ASSERT_TRUE(run(mic, 3, "par_ssb", "par_ssbproc00",
                  "Lowest freq [200]\nHighest freq [2600]\nSlope [0]\nBass [0]\nTreble [0]\n"
                  "Mic gain [40]\nMic out gain [40]\nMic AGC time [50]\nMic F threshold [0]\n"
                  "Mic T threshold [0]\nRF1 gain [10]\nLevel dB [0]\nCheck [5300125]\n",
                  "d"));
  // A second of the tones past the chain's start.
  std::vector<int16_t> tx;
  size_t first = 0;
  ASSERT_TRUE(transmitted(1.5, tx, first));
  const size_t b = first + TX_RATE / 2, e = first + TX_RATE * 3 / 2;
  const double tones = power_at(tx, b, e, -700) + power_at(tx, b, e, -1900) +
                       power_at(tx, b, e, 700) + power_at(tx, b, e, 1900);
  double others = 0.0;
  for (double f : {-5000.0, -3500.0, -300.0, 300.0, 3500.0, 5000.0, 1300.0, -1300.0})
    others = std::max(others, power_at(tx, b, e, f));
  EXPECT_GT(tones, 0.01);
  // Gaps in the output (a chain slower than real time, under
  // ThreadSanitizer) spread the spectrum.
  if (test::real_time_holds) EXPECT_GT(10 * std::log10(tones / others), 40.0);
  EXPECT_TRUE(end_run("SSB"));
}

// Normal CW keyed by a tone in the microphone ("Tone key"): bursts of 6 kHz
// of 200 ms, 200 ms apart. The carrier at 0 Hz makes I + Q the envelope and
// -Q the pilot at half the output rate.
TEST_F(TxProgram, ACwRunKeysTheCarrierFromTheMicrophoneTone) {
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  std::vector<int16_t> mic(static_cast<size_t>(TX_RATE) * 60);
  for (size_t i = 0; i < mic.size(); i++)
    if ((i / (TX_RATE / 5)) % 2 == 1) mic[i] = static_cast<int16_t>(20000.0 * std::sin(M_PI * (i % 8) / 4.0));
  ASSERT_TRUE(run(mic, 1, "par_cw", "par_cwproc00",
                  "Rise time [5000]\nLevel dB [0]\nHand key [0]\nTone key [1]\nASCII input [0]\nCheck [0]\n",
                  "b"));
  std::vector<int16_t> tx;
  size_t first = 0;
  ASSERT_TRUE(transmitted(1.0, tx, first));
  std::vector<double> env, pilot;
  for (size_t i = first; i < tx.size() / 2; i++) {
    env.push_back((tx[2 * i + 1] + tx[2 * i]) / FULL);
    pilot.push_back(-tx[2 * i] / FULL);
  }
  // The first sound is the pilot lead, 20 dB below the carrier: 48 points
  // (1 ms) before the 240-point erfc rise (5 ms) begins.
  EXPECT_NEAR(std::fabs(pilot[1]), 0.1, 0.002);
  EXPECT_LT(pilot[1] * pilot[2], 0.0);
  auto crossing = [&](size_t from, double level, bool rising) {
    for (size_t p = from; p < env.size(); p++)
      if (rising ? env[p] >= level : env[p] <= level) return p;
    return env.size();
  };
  const size_t r10 = crossing(0, 0.1, true), r50 = crossing(0, 0.5, true), r90 = crossing(0, 0.9, true);
  EXPECT_NEAR(static_cast<double>(r90 - r10), 0.275 * 240, 3.0);
  EXPECT_NEAR(static_cast<double>(r50), 48 + 120, 3.0);
  // Held for the burst (200 ms, to a block of tone levels), then the fall.
  // (Under ThreadSanitizer the output may have gaps by then.)
  const size_t f50 = crossing(r90, 0.5, false), f10 = crossing(r90, 0.1, false);
  ASSERT_LT(f10, env.size());
  if (test::real_time_holds) {
    EXPECT_NEAR(static_cast<double>(f50 - r50) / TX_RATE, 0.2, 0.01);
    EXPECT_NEAR(static_cast<double>(f10 - crossing(r90, 0.9, false)), 0.275 * 240, 3.0);
  }
  EXPECT_TRUE(end_run("Normal CW"));
}

}  // namespace
}  // namespace ombrix
