// The SDR-IQ on the real binary, as a new user meets it: the simulated
// receiver stands behind the FTDI channel (the program opens it in place
// of libftdi1). Key U finds it and sets it up, a Normal CW run shows the
// simulator's tone in the waterfall, X ends the run; a receiver unplugged
// during a run ends the run with the reason on the screen.
#include <gtest/gtest.h>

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

TEST(SdrIqProgram, KeyUFindsTheReceiverAndANormalCwRunShowsItsTone) {
  sdr_session s;
  if (!s.d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  s.prepare(false);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.shows("A=Weak signal CW"));
  ASSERT_TRUE(s.p.type(s.d, "u"));
  ASSERT_TRUE(s.answer("Do you want to use it for RX input (Y/N)?", "y"));
  ASSERT_TRUE(s.shows("Target name: SDR-IQ"));
  ASSERT_TRUE(s.shows("PIC firmware version: 1.05"));
  ASSERT_TRUE(s.answer("PRESS ANY KEY", "space"));
  ASSERT_TRUE(s.answer("Set CIC2 decimation (2 - 16)", "Return", "10"));
  ASSERT_TRUE(s.answer("Set CIC5 decimation (2 - 32)", "Return", "10"));
  ASSERT_TRUE(s.answer("Set RCF decimation (2 - 32)", "Return", "5"));
  ASSERT_TRUE(s.shows("clk=133.33 kHz"));
  ASSERT_TRUE(s.answer("Set RCF output shift (0 - 7)", "Return", "0"));
  ASSERT_TRUE(s.answer("Attenuation below which to use 10dB (10 - 25)", "Return", "20"));
  ASSERT_TRUE(s.answer("selected for Rx audio output.", "Return", "100"));
  ASSERT_TRUE(s.answer("(Do not forget to save with W on the main menu)", "space"));
  ASSERT_TRUE(s.answer("PARAMETERS NOT SAVED Press W to save", "w"));
  ASSERT_TRUE(s.shows("User interface setup saved"));
  const std::string userint = test::read_file(s.dir.file("par_userint"));
  EXPECT_EQ(test::record_field(userint, "Rx ad device no"), "10001");
  EXPECT_EQ(test::record_field(userint, "Rx ad speed"), "133333");
  EXPECT_EQ(test::record_field(userint, "Rx input mode"), "36");
  EXPECT_EQ(test::read_file(s.dir.file("par_sdr14")).substr(0, 12), "M_CIC2 [10]\n");

  // Normal CW from the receiver: the tone, 10 kHz below the middle, stands
  // out of the waterfall at its frequency on the scale (the I/Q
  // frequencies counted from the lowest one).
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
  const double tone_hz = 133333.3 / 2.0 - 10000.0;
  // Within 8 pixels of the scale's least-squares line (the offset from
  // the middle is 150 pixels).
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

TEST(SdrIqProgram, AReceiverUnpluggedDuringARunEndsItWithTheReason) {
  sdr_session s;
  if (!s.d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  s.prepare(true);
  // About 3 s of blocks, then the receiver goes away.
  s.p.environment.push_back({"OMBRIX_SIM_SDR_UNPLUG_AFTER", "200"});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.shows("A=Weak signal CW"));
  ASSERT_TRUE(s.p.type(s.d, "b"));
  ASSERT_TRUE(s.shows("The receiver input failed", 60));
  ASSERT_TRUE(s.shows("SDR-IQ stopped answering on the USB port: the run ends."));
  ASSERT_TRUE(s.answer("Press any key", "space"));
  ASSERT_TRUE(s.shows("A=Weak signal CW"));
  ASSERT_TRUE(s.p.type(s.d, "Escape"));
  EXPECT_TRUE(s.p.wait_exit(30));
  EXPECT_EQ(s.p.status, 0);
}

}  // namespace
}  // namespace ombrix
