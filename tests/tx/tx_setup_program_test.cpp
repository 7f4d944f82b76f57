// Key V on the real binary under a virtual display, with SDL's disk driver
// for the sound cards, as a new user meets it: the speech-processor screen
// writes the first processor file, and the TX output's sound-card set-up
// lists the device, refuses a pair of rates the SSB chain cannot run with
// the passband of that file, and takes the next answer, opening the TX
// output on the TX pair's file; W saves the answers.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.h"
#include "params/params.h"
#include "tests/support/child.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"
#include "tests/support/xscreen.h"

namespace ombrix {
namespace {

TEST(TxSetupProgram, KeyVWritesTheProcessorFileAndSetsUpTheTxOutput) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
  ui_record u = test::default_ui();
  u.screen_width = 90;
  u.tx_ad_device_no = 0;
  u.tx_da_device_no = 0;
  u.tx_ad_speed = 48000;
  u.tx_da_speed = 48000;
  u.tx_ad_channels = 1;
  u.tx_da_channels = 2;
  u.tx_ad_bytes = 2;
  u.tx_da_bytes = 2;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  test::write_file(dir.file("card.raw"), std::string(1 << 16, '\0'));
  // The speech-processor screen runs the chain on the microphone: 60 s of
  // silence.
  test::write_file(dir.file("mic.raw"), std::string(48000 * 2 * 60, '\0'));

  test::real_program p;
  p.environment = {{"OMBRIX_TX_DISKAUDIOFILE", dir.file("tx_played.raw")},
                   {"OMBRIX_TX_DISKAUDIOFILEIN", dir.file("mic.raw")}};
  ASSERT_TRUE(p.start_with_disk_audio(d, dir.path, dir.file("card.raw"), dir.file("played.raw")));
  auto shows = [&](int row, const std::string &text) {
    return test::window_shows(d, WIDTH, HEIGHT, 1, row, text, 20);
  };
  ASSERT_TRUE(shows(0, PROGRAM_VERSION));

  // No processor file yet: the speech processor starts from the defaults.
  ASSERT_TRUE(p.type(d, "v"));
  ASSERT_TRUE(shows(7, "C=Speech processor setup."));
  ASSERT_TRUE(p.type(d, "c"));
  ASSERT_TRUE(shows(7, "Press 'S' to save par_ssbproc00, 'R' to read."));
  EXPECT_TRUE(shows(5, "Slope 6 dB/kHz   Bass -8 dB  Treble 0 dB"));
  // A lower edge above the upper one is refused on the screen.
  ASSERT_TRUE(p.type(d, "h"));
  ASSERT_TRUE(shows(21, "High:"));
  ASSERT_TRUE(p.type(d, "1 0 0 0 Return"));
  ASSERT_TRUE(shows(5, "High 984 Hz"));
  ASSERT_TRUE(p.type(d, "l"));
  ASSERT_TRUE(shows(21, "Low:"));
  ASSERT_TRUE(p.type(d, "3 0 0 0 Return"));
  ASSERT_TRUE(shows(21, "The lowest frequency must lie below the highest frequency."));
  ASSERT_TRUE(p.type(d, "space"));
  ASSERT_TRUE(shows(5, "Low 188 Hz  High 984 Hz"));
  ASSERT_TRUE(p.type(d, "h"));
  ASSERT_TRUE(shows(21, "High:"));
  ASSERT_TRUE(p.type(d, "8 0 0 0 Return"));
  ASSERT_TRUE(shows(5, "High 7969 Hz"));
  ASSERT_TRUE(p.type(d, "s"));
  ASSERT_TRUE(shows(20, "Parameters saved to par_ssbproc00.   Press any key"));
  EXPECT_TRUE(shows(5, "Highest freq [8000]"));
  ASSERT_TRUE(p.type(d, "space"));
  ASSERT_TRUE(shows(7, "Press 'S' to save par_ssbproc00"));
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(shows(0, PROGRAM_VERSION));
  const std::string proc = test::read_file(dir.file("par_ssbproc00"));
  EXPECT_EQ(test::record_field(proc, "Lowest freq"), "200");
  EXPECT_EQ(test::record_field(proc, "Highest freq"), "8000");
  EXPECT_EQ(test::record_field(proc, "Check"), "5300125");

  // The sound-card set-up of the TX output.
  ASSERT_TRUE(p.type(d, "v"));
  ASSERT_TRUE(shows(6, "B=Soundcard setup for Tx."));
  ASSERT_TRUE(p.type(d, "b"));
  ASSERT_TRUE(shows(2, "TX mode set-up"));
  EXPECT_TRUE(shows(4, "Available soundcards for tx output"));
  EXPECT_TRUE(shows(5, "0  "));
  ASSERT_TRUE(shows(14, "Sampling speed (Hz):"));
  ASSERT_TRUE(p.type(d, "2 4 0 0 0 Return"));
  ASSERT_TRUE(shows(14, "No of bits (16/24):"));
  ASSERT_TRUE(p.type(d, "2 0 Return"));  // asked again
  ASSERT_TRUE(p.type(d, "1 6 Return"));
  ASSERT_TRUE(shows(19, "=>"));
  ASSERT_TRUE(p.type(d, "2 Return"));
  // Microphone 48 kHz, output 24 kHz and a passband up to 8000 Hz.
  ASSERT_TRUE(shows(21, "The TX output speed is too low for this microphone speed and passband."));
  ASSERT_TRUE(p.type(d, "space"));
  ASSERT_TRUE(shows(14, "Sampling speed (Hz):"));
  ASSERT_TRUE(p.type(d, "9 6 0 0 0 Return 1 6 Return"));
  ASSERT_TRUE(shows(19, "=>"));
  ASSERT_TRUE(p.type(d, "1 Return"));
  ASSERT_TRUE(shows(0, PROGRAM_VERSION));
  // The TX output opened on the disk driver's file of the TX pair, not on
  // the receive pair's.
  EXPECT_TRUE(test::wait_until([&] { return test::file_size(dir.file("tx_played.raw")) >= 0; }));
  EXPECT_FALSE(p.wait_exit(0.0));
  ASSERT_TRUE(p.type(d, "w"));
  const std::string userint = dir.file("par_userint");
  EXPECT_TRUE(test::wait_until(
      [&] { return test::record_field(test::read_file(userint), "Tx da speed") == "96000"; }));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
  const std::string saved = test::read_file(userint);
  EXPECT_EQ(test::record_field(saved, "Tx da device no"), "0");
  EXPECT_EQ(test::record_field(saved, "Tx da channels"), "1");
  EXPECT_EQ(test::record_field(saved, "Tx da bytes"), "2");
}

}  // namespace
}  // namespace ombrix
