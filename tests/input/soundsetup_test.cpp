// The sound-card set-up screen driven by typed keys, on SDL's disk audio
// driver (one capture and one playback device): what it stores in ui and
// what it writes to "soundboard_init.log".
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/input/input_testing.h"
#include "tests/support/audio.h"

namespace ombrix {
namespace {

class SoundSetup : public test::input_fixture {
 protected:
  void SetUp() override {
    input_fixture::SetUp();
    ui = test::default_ui();
    usb_device_state = -1;
    test::write_file("card.raw", std::string(65536, '\0'));
  }
};

TEST_F(SoundSetup, KeysChooseTheDevicesRateWidthAndInterfaceIntoUiAndTheLog) {
  struct choice {
    const char *name;
    int32_t network_flag;
    const char *keys;
    int32_t device, speed, input_mode, rf_channels, ad_channels, dma_rate;
    const char *input_log;  // "" when no input is chosen
  };
  const choice choices[] = {
      {"24 bits, two I/Q channels", 0, "48000\n24\n4100\nx", 0, 48000, 7, 2, 4, 100,
       "Rx input first device 0 (System audio capture device): 48000 Hz, 4 channels, 32 bits\n"},
      // A width other than 16 or 24 is asked again, a key naming no
      // interface is passed over.
      {"16 bits asked twice, normal audio", 0, "96000\n20\n16\n71250\nx", 0, 96000, 0, 1, 1, 250,
       "Rx input first device 0 (System audio capture device): 96000 Hz, 1 channels, 16 bits\n"},
      {"I/Q on one channel pair", 0, "8000\n16\n2999\nx", 0, 8000, 4, 1, 2, 999,
       "Rx input first device 0 (System audio capture device): 8000 Hz, 2 channels, 16 bits\n"},
      // With a network receive format only the output is asked for.
      {"network input", 0x10000, "50\nx", -1, 96000, 0, 1, 1, 50, ""},
  };
  for (const choice &c : choices) {
    SCOPED_TRACE(c.name);
    test::disk_audio audio(wd.file("card.raw"), wd.file("out.raw"));
    ui = test::default_ui();
    ui.network_flag = c.network_flag;
    ui.rx_da_device_no = 7;
    keys(c.keys);
    soundcard_setup();
    EXPECT_EQ(ui.rx_ad_device_no, c.device);
    EXPECT_EQ(ui.rx_ad_speed, c.speed);
    EXPECT_EQ(ui.rx_input_mode, c.input_mode);
    EXPECT_EQ(ui.rx_rf_channels, c.rf_channels);
    EXPECT_EQ(ui.rx_ad_channels, c.ad_channels);
    EXPECT_EQ(ui.rx_da_device_no, 0);
    EXPECT_EQ(ui.max_dma_rate, c.dma_rate);
    // SDL tells no sample widths of a device: both are allowed.
    EXPECT_EQ(ui.rx_max_da_channels, 2);
    EXPECT_EQ(ui.rx_min_da_channels, 1);
    EXPECT_EQ(ui.rx_max_da_bytes, 2);
    EXPECT_EQ(ui.rx_min_da_bytes, 1);
    EXPECT_EQ(ui.rx_min_da_speed, 5000);
    EXPECT_EQ(ui.rx_max_da_speed, 96000);
    // The test-opened input is closed again, so is the log.
    EXPECT_EQ(sndin_open[0].load(), 0);
    EXPECT_EQ(setup_log_on, 0);
    EXPECT_EQ(test::read_file("soundboard_init.log"),
              std::string(c.input_log) + "Rx output device 0 (System audio output device)\n");
    EXPECT_TRUE(screen_has("System audio output device selected for Rx audio output."));
    EXPECT_TRUE(screen_has("Set max DMA rate in Hz (10-999) >"));
    EXPECT_EQ(current_key.load(), 'x');
  }
}

TEST_F(SoundSetup, TheInputQuestionsShowTheDeviceListAndTheQueryNote) {
  test::disk_audio audio(wd.file("card.raw"), wd.file("out.raw"));
  ui.network_flag = 0;
  keys("48000\n16\n");
  // The screen is read while the set-up waits for the radio interface.
  auto r = test::run_in_child([] {
    std::thread reader([] {
      // The last row of the question is written after the question itself.
      for (int i = 0; i < 5000 && test::screen_row_text(15).find("Two rx channels") == std::string::npos; i++)
        sleep_us(1000);
      std::string rows;
      for (int row : {0, 2, 4, 5, 6, 8, 12, 15}) rows += test::screen_row_text(row) + "|";
      test::child_say(rows);
      for (char c : std::string("150\nx")) push_key(c);
    });
    soundcard_setup();
    reader.join();
    return 0;
  });
  const std::string expected[] = {
      std::string(20, ' ') + "Available soundcards.",
      std::string(10, ' ') + "0  System audio capture device",
      "The audio layer does not report the formats a sound card supports.",
      "Make sure you enter data that is compatible with",
      "the native capabilities of your hardware.",
      "Sampling speed (Hz):",
      "     1: One rx channel (normal audio)",
      "     4: Two rx channels I/Q",
  };
  std::string rows = r.output;
  for (const std::string &e : expected) {
    const size_t bar = rows.find('|');
    ASSERT_NE(bar, std::string::npos) << r.output;
    EXPECT_NE(rows.substr(0, bar).find(e), std::string::npos) << rows.substr(0, bar);
    rows = rows.substr(bar + 1);
  }
}

}  // namespace
}  // namespace ombrix
