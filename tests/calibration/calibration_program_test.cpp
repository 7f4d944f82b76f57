// The calibration on the real binary, as a new user meets it: a pulse
// train made by the generator of tools/ is replayed, X ends the run, C
// opens the calibration menu and its key starts the pulse level check,
// which shows the pulses' repetition frequency; ENTER then judges the
// pulses: pulses too strong, too far apart or missing are refused with
// their screen, good ones are measured, U and Y compute the correction, S
// writes its file and the next run (B) reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_NORMAL_CW = 1;
constexpr int RATE = 48000;

// The program replaying a looped real recording made with `signal`, at the
// pulse level check of the calibration.
struct pulse_check {
  test::temp_dir dir;
  test::real_program p;

  ::testing::AssertionResult start(const test::virtual_display &d, const std::string &signal) {
    std::string printed;
    if (test::make_recording("--rate 48000 --seconds 3 " + signal + " " + dir.file("pulses.raw"),
                             &printed) != 0)
      return ::testing::AssertionFailure() << "the generator failed: " << printed;
    ui_record u = test::default_ui();
    u.screen_width = 90;
    test::write_file(dir.file("par_userint"), test::userint_file(u));
    test::write_file(dir.file("par_rec"),
                     test::recording_parameters(MODE_NORMAL_CW, true, false, false, RATE));
    test::write_file(dir.file("adfile"), "pulses.raw par_rec\n");
    p.environment = {{"SDL_AUDIODRIVER", "dummy"}};
    if (!p.start(d, dir.path)) return ::testing::AssertionFailure() << "not started";
    auto step = [&](const char *keys, int row, const char *text) -> ::testing::AssertionResult {
      if (keys[0] != 0 && !p.type(d, keys)) return ::testing::AssertionFailure() << keys;
      return test::window_shows(d, WIDTH, HEIGHT, 1, row, text);
    };
    ::testing::AssertionResult r = step("", 0, "Ombrix-02.45");
    if (r) r = step("1", 0, "");  // the run
    if (r) r = step("x", 4, "P = Change parameters");
    if (r) r = step("c", 9, "A=> Calibrate frequency response");
    if (r) r = step("a", 1, "Connect pulse generator to all antenna inputs");
    return r;
  }
};

TEST(CalibrationProgram, PulseLevelCheckShowsThePulsesAndJudgesThemAtEnter) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  struct c {
    const char *signal;
    const char *level_line;  // a text of the level screen's status row
    int row;                 // where ENTER's verdict stands
    const char *verdict;
  } cases[] = {
      {"--impulses 100:-6 --noise -70", "PRF 100.0 Hz", 4, "Wait until curves are stable."},
      {"--impulses 100:-0.2 --noise -70", "PRF 100.0 Hz", 5, "Pulses too strong (above 90%)"},
      {"--impulses 10:-6 --noise -70", "PRF 10.0 Hz", 5, "Pulse repetition frequency too low."},
      {"--noise -30", "", 5, "No pulses found."},
  };
  for (const c &k : cases) {
    SCOPED_TRACE(k.signal);
    pulse_check run;
    ASSERT_TRUE(run.start(d, k.signal));
    if (k.level_line[0] != 0) EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 7, k.level_line));
    ASSERT_TRUE(run.p.type(d, "Return"));
    EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, k.row, k.verdict));
    // A key ends the calibration (X the measurement): the after-run menu
    // again, and X, ESC leave the program.
    if (k.row == 4) {
      // The counters of the measurement: pulses are accepted, none is
      // too wide or a spur.
      int accepted = 0, wide = -1, weak = -1, snr = -1, spur = -1;
      ASSERT_TRUE(test::capture_until(
          d, WIDTH, HEIGHT,
          [&] {
            const std::string row = test::screen_row_text(2);
            return std::sscanf(row.c_str(), "Accepted %d Wide %d Weak %d S/N %d Spur %d",
                               &accepted, &wide, &weak, &snr, &spur) == 5 &&
                   accepted >= 20;
          },
          60.0))
          << test::screen_row_text(2);
      EXPECT_EQ(wide, 0);
      EXPECT_EQ(spur, 0);
      // U opens the editor of the new correction, Y puts it in force and
      // the measurement starts again through it; S writes it at the pulse
      // transform size (512 points: 80 + 512 x 12 bytes).
      ASSERT_TRUE(run.p.type(d, "u"));
      ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 13, "Y=>Accept   X=Skip"));
      ASSERT_TRUE(run.p.type(d, "y"));
      ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 4, "Wait until curves are stable."));
      ASSERT_TRUE(run.p.type(d, "s"));
      const std::string file = run.dir.file("dsp_cw_corr");
      ASSERT_TRUE(test::capture_until(
          d, WIDTH, HEIGHT, [&] { return test::file_size(file) == 80 + 512 * 12; }, 20.0));
      const std::string b = test::read_file(file);
      EXPECT_EQ(test::little_endian(b, 0, 4), 9u);
      EXPECT_EQ(test::little_endian(b, 4, 4), 512u);
      EXPECT_EQ(test::little_endian(b, 28, 4), 0u);
      EXPECT_EQ(b.substr(0, 40), b.substr(b.size() - 40));
    }
    ASSERT_TRUE(run.p.type(d, k.row == 4 ? "x" : "space"));
    EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 4, "P = Change parameters"));
    if (k.row == 4) {
      // The next run (B) reads the new correction and runs; X ends it.
      ASSERT_TRUE(run.p.type(d, "b"));
      ASSERT_TRUE(test::capture_until(
          d, WIDTH, HEIGHT, [] { return test::screen_row_text(4).find("P = Change") == std::string::npos; },
          20.0));
      ASSERT_TRUE(run.p.type(d, "x"));
      EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 4, "P = Change parameters"));
    }
    ASSERT_TRUE(run.p.type(d, "x"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"));
    ASSERT_TRUE(run.p.type(d, "Escape"));
    EXPECT_TRUE(run.p.wait_exit(10.0));
    EXPECT_EQ(run.p.status, 0);
  }
}

}  // namespace
}  // namespace ombrix
