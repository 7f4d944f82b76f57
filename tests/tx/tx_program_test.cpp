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

TEST(TxProgram, AnSsbRunTransmitsTheMicrophoneWhileItReceives) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  // The receiver's card: 60 s of I/Q noise; the microphone: 60 s of 700 Hz
  // and 1900 Hz at -20 dB each.
  std::vector<int16_t> card(static_cast<size_t>(RX_RATE) * 60 * 2), mic(static_cast<size_t>(TX_RATE) * 60);
  uint32_t seed = 1;
  for (int16_t &v : card) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int>(seed >> 24) - 128);
  }
  for (size_t i = 0; i < mic.size(); i++) {
    const double t = static_cast<double>(i) / TX_RATE;
    mic[i] = static_cast<int16_t>(3277.0 * (std::sin(2 * M_PI * 700 * t) + std::sin(2 * M_PI * 1900 * t)));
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
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  test::write_file(dir.file("par_ssb"), test::mode_parameters(3, RX_RATE));
  test::write_file(dir.file("par_ssbproc00"),
                   "Lowest freq [200]\nHighest freq [2600]\nSlope [0]\nBass [0]\nTreble [0]\n"
                   "Mic gain [40]\nMic out gain [40]\nMic AGC time [50]\nMic F threshold [0]\n"
                   "Mic T threshold [0]\nRF1 gain [10]\nLevel dB [0]\nCheck [5300125]\n" +
                       test::PARFILE_TRAILER);

  test::real_program p;
  p.environment = {{"OMBRIX_TX_DISKAUDIOFILEIN", dir.file("mic.raw")},
                   {"OMBRIX_TX_DISKAUDIOFILE", dir.file("tx.raw")}};
  ASSERT_TRUE(p.start_with_disk_audio(d, dir.path, dir.file("card.raw"), dir.file("rx.raw")));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "d"));
  // The receive side runs: its wide graph is placed and drawn.
  test::window_place w;
  ASSERT_TRUE(test::wait_until([&] { return test::read_place(dir.file("par_ssb_wg"), w); }, 30));
  // The transmitter's output: a second of the tones past the chain's start.
  std::vector<int16_t> tx;
  size_t first = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        tx = test::samples16(test::read_file(dir.file("tx.raw")));
        const test::played_audio a = test::measure_played(tx, 2, 32767);
        first = a.first;
        return a.end > a.first && tx.size() / 2 > a.first + TX_RATE * 3 / 2;
      },
      60))
      << test::read_file(p.stderr_path);
  const size_t b = first + TX_RATE / 2, e = first + TX_RATE * 3 / 2;
  const double tones = power_at(tx, b, e, -700) + power_at(tx, b, e, -1900) +
                       power_at(tx, b, e, 700) + power_at(tx, b, e, 1900);
  double others = 0.0;
  for (double f : {-5000.0, -3500.0, -300.0, 300.0, 3500.0, 5000.0, 1300.0, -1300.0})
    others = std::max(others, power_at(tx, b, e, f));
  EXPECT_GT(tones, 0.01);
  EXPECT_GT(10 * std::log10(tones / others), 40.0);
  // X: the run ends with the TX threads stopped, then the menus and exit 0.
  EXPECT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 3, "B = Back to SSB", 20)) << test::screen_dump();
  EXPECT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45", 20));
  EXPECT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0) << test::read_file(p.stderr_path);
}

}  // namespace
}  // namespace ombrix
