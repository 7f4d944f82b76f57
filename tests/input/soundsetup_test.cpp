// The sound-card set-up screen driven by typed keys, on SDL's disk audio
// driver (one capture and one playback device): what it stores in ui and
// what it writes to "soundboard_init.log", and a capture device that
// refuses the format, also on the real binary.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/input/input_testing.h"
#include "tests/support/audio.h"
#include "tests/support/program.h"

namespace ombrix {
namespace {

class SoundSetup : public test::input_fixture {
 protected:
  void SetUp() override {
    input_fixture::SetUp();
    ui = test::default_ui();
    usb_device_state = -1;
    test::write_file("card.raw", std::string(65536, '\0'));
    // No USB receiver library: the set-up goes on to the sound cards.
    setenv("OMBRIX_FTDI_LIBRARY", "missing-libftdi.so", 1);
    setenv("OMBRIX_PERSEUS_LIBRARY", "missing-perseus.so", 1);
  }
  void TearDown() override {
    unsetenv("OMBRIX_FTDI_LIBRARY");
    unsetenv("OMBRIX_PERSEUS_LIBRARY");
    input_fixture::TearDown();
  }
};
// The log of the USB receivers looked for in vain.
const std::string USB_SEARCH_LOG =
    "\nLooking for an SDR on the USB port.Failed to load missing-libftdi.so\n"
    "open_sdr14() returned an error.\nopen_sdr14 USB failed.\n"
    "\nLooking for a Perseus on the USB port.\nUnable to load missing-perseus.so"
    "open_perseus failed.\n";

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
              (c.network_flag != 0 ? "" : USB_SEARCH_LOG) + c.input_log +
                  "Rx output device 0 (System audio output device)\n");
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

// The disk driver without its capture file refuses every format of the
// capture device. The set-up says so under the question and asks it again;
// X leaves the set-up with ui as it was.
TEST_F(SoundSetup, ARefusedFormatIsSaidAndTheQuestionAskedAgain) {
  struct choice {
    const char *name;
    bool card_appears;  // the capture file is there when the question comes again
    const char *keys;   // after the first refusal
    const char *ui_after;
  };
  const choice choices[] = {
      {"answered again", true, "k48000\n16\n1150\nx",
       "device 0 speed 48000 mode 0 rf 1 ad 1 output 0 dma 150"},
      {"left with X", false, "x", "device 5 speed 96000 mode 4 rf 1 ad 2 output 7 dma 500"},
  };
  for (const choice &c : choices) {
    SCOPED_TRACE(c.name);
    const std::string card = wd.file("late.raw");
    std::remove(card.c_str());
    test::disk_audio audio(card, wd.file("out.raw"));
    auto r = test::run_in_child([&] {
      ui = test::default_ui();
      ui.network_flag = 0;
      ui.rx_ad_device_no = 5;
      ui.rx_input_mode = 4;
      ui.rx_ad_channels = 2;
      ui.rx_da_device_no = 7;
      for (char k : std::string("48000\n16\n")) push_key(k);
      std::thread user([&] {
        auto row_has = [](int row, const char *text) {
          return test::screen_row_text(row).find(text) != std::string::npos;
        };
        // The refusal stands under the question, its last line written last.
        if (!test::wait_until([&] { return row_has(12, "X to leave the set-up."); })) return;
        std::string rows;
        for (int row : {10, 11, 12}) rows += test::screen_row_text(row) + "|";
        test::child_say(rows + "\n");
        if (c.card_appears) test::write_file(card, std::string(65536, '\0'));
        push_key(static_cast<unsigned char>(c.keys[0]));
        if (c.keys[1] == 0) return;
        // The screen is cleared and the question comes again.
        if (!test::wait_until([&] { return !row_has(10, "ERROR") && row_has(8, "Sampling speed (Hz):"); }))
          return;
        test::child_say("asked again\n");
        for (const char *k = c.keys + 1; *k != 0; k++) push_key(static_cast<unsigned char>(*k));
      });
      soundcard_setup();
      user.join();
      char line[200];
      std::snprintf(line, sizeof line, "device %d speed %d mode %d rf %d ad %d output %d dma %d",
                    ui.rx_ad_device_no, ui.rx_ad_speed, ui.rx_input_mode, ui.rx_rf_channels,
                    ui.rx_ad_channels, ui.rx_da_device_no, ui.max_dma_rate);
      test::child_say(line);
      return kill_all_flag != 0 || sndin_open[0] != 0 || setup_log_on != 0 ? 1 : 0;
    });
    EXPECT_EQ(r.exit_status, 0) << r.output;
    const std::string refusal =
        "ERROR  The input sound card refused 48000 Hz with 4 or 2 channels."
        "|The input sound card could not be opened."
        "|Press any key to answer again, X to leave the set-up.|\n";
    EXPECT_EQ(r.output, refusal + (c.card_appears ? "asked again\n" : "") + c.ui_after);
  }
}

// Key U on the real binary with a capture device that refuses the format
// (the disk driver before its capture file exists): the refusal is a
// message, the program goes on, and the answers given once the card takes
// the format are saved with W.
TEST(SoundSetupProgram, ARefusedFormatLeavesTheProgramRunningAndTheQuestionOpen) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
  ui_record u = test::default_ui();
  u.screen_width = 90;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  const std::string card = dir.file("card.raw");

  test::real_program p;
  ASSERT_TRUE(p.start_with_disk_audio(d, dir.path, card, dir.file("played.raw")));
  auto shows = [&](int row, const std::string &text) {
    return test::window_shows(d, WIDTH, HEIGHT, 1, row, text, 20);
  };
  ASSERT_TRUE(shows(0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "u"));
  ASSERT_TRUE(shows(8, "Sampling speed (Hz):"));
  ASSERT_TRUE(p.type(d, "4 8 0 0 0 Return 1 6 Return"));
  ASSERT_TRUE(shows(10, "ERROR  The input sound card refused 48000 Hz with 4 or 2 channels."));
  EXPECT_TRUE(shows(12, "Press any key to answer again, X to leave the set-up."));
  // The card takes the format from now on.
  test::write_file(card, std::string(1 << 20, '\0'));
  ASSERT_TRUE(p.type(d, "space"));
  ASSERT_TRUE(shows(8, "Sampling speed (Hz):"));
  ASSERT_TRUE(p.type(d, "4 8 0 0 0 Return 1 6 Return"));
  ASSERT_TRUE(shows(10, "Select radio interface:"));
  ASSERT_TRUE(p.type(d, "2"));
  ASSERT_TRUE(shows(4, "System audio output device selected for Rx audio output."));
  ASSERT_TRUE(p.type(d, "1 5 0 Return"));
  ASSERT_TRUE(shows(7, "Press any key"));
  ASSERT_TRUE(p.type(d, "space"));
  ASSERT_TRUE(shows(0, "Ombrix-02.45"));
  EXPECT_FALSE(p.wait_exit(0.0));
  ASSERT_TRUE(p.type(d, "w"));
  const std::string userint = dir.file("par_userint");
  EXPECT_TRUE(test::wait_until([&] { return test::record_field(test::read_file(userint), "Rx ad speed") == "48000"; }));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
  const std::string saved = test::read_file(userint);
  EXPECT_EQ(test::record_field(saved, "Rx ad device no"), "0");
  EXPECT_EQ(test::record_field(saved, "Rx input mode"), "4");  // I/Q, 16 bits
  EXPECT_EQ(test::record_field(saved, "Rx ad channels"), "2");
  EXPECT_EQ(test::record_field(saved, "Max DMA rate"), "150");
}

}  // namespace
}  // namespace ombrix
