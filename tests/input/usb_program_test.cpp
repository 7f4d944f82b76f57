// The USB receivers on the real binary, as a new user meets them: the
// simulated SDR-IQ stands behind the FTDI channel (the program opens it in
// place of libftdi1), the simulated Perseus library in place of the
// receiver's. Key U finds the receiver and sets it up, a Normal CW run
// shows the simulator's tone in the waterfall, X ends the run; a receiver
// unplugged during a run ends the run with the reason on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "graphs/wide_graph.h"
#include "tests/support/run_screen.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;

struct sdr_session {
  test::temp_dir dir;
  test::virtual_display d{1024, 768};
  test::real_program p;

  // A working folder with "par_userint" (90 % of the screen), the Normal CW
  // parameters for 133333 Hz and the receiver's own settings when given.
  void prepare(bool configured) {
    test::sdriq_folder(dir.path, configured);
    p.environment = {{"OMBRIX_FTDI_LIBRARY", OMBRIX_SIM_SDRIQ}, {"OMBRIX_SIM_SDR_TONE", "-10000:8000"}};
  }
  // The Perseus at 125 kHz, with its FPGA image of that rate (the user's
  // file) in the folder "perseus"; no FTDI library is found.
  void prepare_perseus(bool configured) {
    test::usb_receiver_folder(dir.path, configured, PERSEUS_DEVICE, 37, 125000, "par_perseus",
                              "Rate no [0]\nPreselector [1]\nPreamp [0]\nDither [0]\nCheck [245]\n");
    mkdir(dir.file("perseus").c_str(), 0755);
    test::write_file(dir.file("perseus/perseus125k24v11"), "image");
    p.environment = {{"OMBRIX_FTDI_LIBRARY", dir.file("no-libftdi.so")},
                     {"OMBRIX_PERSEUS_LIBRARY", OMBRIX_SIM_PERSEUS},
                     {"OMBRIX_SIM_PERSEUS_TONE", "-10000:2000000"}};
  }
  bool start() {
    if (std::system(("cp " OMBRIX_SOURCE_DIR "/data/*.omb '" + dir.path + "'").c_str()) != 0) return false;
    if (!p.start_with_disk_audio(d, dir.path, dir.file("card.raw"), dir.file("played.raw"))) return false;
    test::test_frame(WIDTH, HEIGHT, 1);
    return true;
  }
  // Captures until a row holds the text.
  ::testing::AssertionResult shows(const std::string &text, double seconds = 30.0) {
    const bool ok = test::capture_until(
        d, WIDTH, HEIGHT,
        [&] {
          for (const std::string &l : test::screen_lines())
            if (l.find(text) != std::string::npos) return true;
          return false;
        },
        seconds);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" on\n" << test::screen_dump();
  }
  // The screen shows `screen`; then the text (when any) and the keys.
  ::testing::AssertionResult answer(const char *screen, const char *keys, const char *text = nullptr) {
    if (::testing::AssertionResult r = shows(screen); !r) return r;
    if ((text != nullptr && !p.type_text(d, text)) || !p.type(d, keys))
      return ::testing::AssertionFailure() << "xdotool failed at \"" << screen << "\"";
    return ::testing::AssertionSuccess();
  }
};

// The column of the waterfall's strongest signal: the most pixels of the
// waterfall's colour ramp above its lowest colour (the empty waterfall,
// and the texts written over it, have none).
struct strongest_column {
  int x = -1, pixels = 0;
};
strongest_column find_strongest(const test::window_place &wg) {
  const int top = wg.ytop + text_height + 6, bottom = wg.yborder - 2;
  std::set<int> ramp;
  for (int v = 1; v < 32767; v += 7) ramp.insert(waterfall_colour(static_cast<int16_t>(v), 0.0f, 1.0f));
  ramp.erase(waterfall_colour(0, 0.0f, 1.0f));
  strongest_column s;
  for (int x = wg.xleft + 2; x < wg.xright - 2; x++) {
    int n = 0;
    for (int y = top; y < bottom; y++) n += ramp.count(test::screen_pixel(x, y)) != 0;
    if (n > s.pixels) s.pixels = n, s.x = x;
  }
  return s;
}

// Key B: the Normal CW run from the receiver delivering at `rate`. Its
// tone, 10 kHz below the middle, stands out of the waterfall at its
// frequency on the scale (the I/Q frequencies counted from the lowest
// one); X ends the run, X the after-run menu, ESC the program.
void normal_cw_run_shows_the_tone(sdr_session &s, double rate) {
  ASSERT_TRUE(s.p.type(s.d, "b"));
  const std::string wg_file = s.dir.file("par_cw_wg");
  test::window_place wg;
  test::scale_fit wide;
  ASSERT_TRUE(test::scale_shown(s.d, WIDTH, HEIGHT, wg_file, 3, 60, wg, wide)) << test::screen_dump();
  // A waterfall line comes every few seconds.
  strongest_column c;
  const bool tone = test::capture_until(
      s.d, WIDTH, HEIGHT,
      [&] {
        c = find_strongest(wg);
        return c.pixels >= 2;
      },
      90);
  ASSERT_TRUE(tone) << test::screen_dump();
  const double tone_hz = rate / 2.0 - 10000.0;
  // Within 8 pixels of the scale's least-squares line (the offset from
  // the middle is some 150 pixels).
  EXPECT_NEAR(wide.at(c.x), tone_hz, 8.0 * wide.hz_per_pixel)
      << wide.a << " + " << wide.hz_per_pixel << " Hz/pixel, column " << c.x;

  ASSERT_TRUE(s.p.type(s.d, "x"));
  ASSERT_TRUE(s.shows("B = Back to Normal CW without change"));
  ASSERT_TRUE(s.p.type(s.d, "x"));
  ASSERT_TRUE(s.shows("A=Weak signal CW"));
  ASSERT_TRUE(s.p.type(s.d, "Escape"));
  EXPECT_TRUE(s.p.wait_exit(30));
  EXPECT_EQ(s.p.status, 0);
}

// The rest of key U after a receiver's questions: the output card, then W
// saves the choice, which "par_userint" holds.
void output_card_and_save(sdr_session &s, const char *device, const char *speed, const char *input_mode) {
  ASSERT_TRUE(s.answer("selected for Rx audio output.", "Return", "100"));
  ASSERT_TRUE(s.answer("(Do not forget to save with W on the main menu)", "space"));
  ASSERT_TRUE(s.answer("PARAMETERS NOT SAVED Press W to save", "w"));
  ASSERT_TRUE(s.shows("User interface setup saved"));
  const std::string userint = test::read_file(s.dir.file("par_userint"));
  EXPECT_EQ(test::record_field(userint, "Rx ad device no"), device);
  EXPECT_EQ(test::record_field(userint, "Rx ad speed"), speed);
  EXPECT_EQ(test::record_field(userint, "Rx input mode"), input_mode);
}

// One screen of a receiver's dialogue after key U: the text waited for,
// then the text typed there and the key pressed (no key: the screen is
// only read).
struct dialogue_step {
  const char *screen;
  const char *keys = nullptr;
  const char *text = nullptr;
};

// Key U from the main menu: the receiver's dialogue, then the output card
// and W, which "par_userint" holds as the receiver `device` at `speed`
// with `input_mode`; the receiver's own settings file begins with
// `settings`, and a Normal CW run from it shows its tone.
void key_u_sets_up_the_receiver(sdr_session &s, const std::vector<dialogue_step> &dialogue,
                                const char *device, const char *speed, const char *input_mode,
                                const char *settings_file, const std::string &settings, double rate) {
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.shows("A=Weak signal CW"));
  ASSERT_TRUE(s.p.type(s.d, "u"));
  for (const dialogue_step &step : dialogue) {
    if (step.keys == nullptr) {
      ASSERT_TRUE(s.shows(step.screen));
    } else {
      ASSERT_TRUE(s.answer(step.screen, step.keys, step.text));
    }
  }
  ASSERT_NO_FATAL_FAILURE(output_card_and_save(s, device, speed, input_mode));
  EXPECT_EQ(test::read_file(s.dir.file(settings_file)).substr(0, settings.size()), settings);
  // Normal CW from the receiver: the tone, 10 kHz below the middle, stands
  // out of the waterfall at its frequency on the scale.
  normal_cw_run_shows_the_tone(s, rate);
}

TEST(SdrIqProgram, KeyUFindsTheReceiverAndANormalCwRunShowsItsTone) {
  sdr_session s;
  if (!s.d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  s.prepare(false);
  key_u_sets_up_the_receiver(s,
                             {{"Do you want to use it for RX input (Y/N)?", "y"},
                              {"Target name: SDR-IQ"},
                              {"PIC firmware version: 1.05"},
                              {"PRESS ANY KEY", "space"},
                              {"Set CIC2 decimation (2 - 16)", "Return", "10"},
                              {"Set CIC5 decimation (2 - 32)", "Return", "10"},
                              {"Set RCF decimation (2 - 32)", "Return", "5"},
                              {"clk=133.33 kHz"},
                              {"Set RCF output shift (0 - 7)", "Return", "0"},
                              {"Attenuation below which to use 10dB (10 - 25)", "Return", "20"}},
                             "10001", "133333", "36", "par_sdr14", "M_CIC2 [10]\n", 133333.3);
}

TEST(PerseusProgram, KeyUFindsTheReceiverAndANormalCwRunShowsItsTone) {
  sdr_session s;
  if (!s.d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  s.prepare_perseus(false);
  key_u_sets_up_the_receiver(s,
                             {{"A Perseus is detected on the USB port.", "y"},
                              {"USB Friendly device Name is: Perseus HF Receiver - Microtelecom s.r.l."},
                              {"Serial Number: 01234-A5A4-A3A2-A1A0"},
                              {"PRESS ANY KEY", "space"},
                              {"Set output sampling rate (by number 0 to 3)", "Return", "0"},
                              {"Enable preselector ? (0/1)", "Return", "1"},
                              {"Enable preamp ? (0/1)", "Return", "0"},
                              {"Enable dither ? (0/1)", "Return", "0"}},
                             "10002", "125000", "37", "par_perseus", "Rate no [0]\nPreselector [1]\nPr",
                             125000.0);
}

// Key B starts a Normal CW run from the configured receiver, which goes
// away during it: the run ends with the reason on the screen, a key leads
// back to the main menu.
void an_unplug_ends_the_run(sdr_session &s, const char *reason) {
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.shows("A=Weak signal CW"));
  ASSERT_TRUE(s.p.type(s.d, "b"));
  ASSERT_TRUE(s.shows("The receiver input failed", 60));
  ASSERT_TRUE(s.shows(reason));
  ASSERT_TRUE(s.answer("Press any key", "space"));
  ASSERT_TRUE(s.shows("A=Weak signal CW"));
  ASSERT_TRUE(s.p.type(s.d, "Escape"));
  EXPECT_TRUE(s.p.wait_exit(30));
  EXPECT_EQ(s.p.status, 0);
}

TEST(SdrIqProgram, AReceiverUnpluggedDuringARunEndsItWithTheReason) {
  sdr_session s;
  if (!s.d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  s.prepare(true);
  // About 3 s of blocks, then the receiver goes away.
  s.p.environment.push_back({"OMBRIX_SIM_SDR_UNPLUG_AFTER", "200"});
  an_unplug_ends_the_run(s, "SDR-IQ stopped answering on the USB port: the run ends.");
}

TEST(PerseusProgram, AReceiverUnpluggedDuringARunEndsItWithTheReason) {
  sdr_session s;
  if (!s.d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  s.prepare_perseus(true);
  // Some seconds of buffers, then the receiver goes away.
  s.p.environment.push_back({"OMBRIX_SIM_PERSEUS_UNPLUG_AFTER", "300"});
  an_unplug_ends_the_run(s, "The Perseus stopped delivering samples on the USB port: the run ends.");
}

}  // namespace
}  // namespace ombrix
