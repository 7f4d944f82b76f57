// ANALOG HARDWARE TUNE on the real binary, as a new user tries it: the
// simulated converter units on the parallel port, a two-channel 96 kHz I/Q
// recording of pulses made by the generator, and the mode's calibration
// files. The mode walks RXK1 through its positions (the unit echoes every
// bit, so no error shows), + and - move the reference level, X ends the
// run, and the program leaves cleanly afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/tune_files.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_ANALOG_TUNE = 9;

// The station's files in `dir`: the recording, the settings with the port
// at 888 and the echo on pin 10, the recording's parameters (the mode,
// repeated endlessly, I/Q) and the calibration files.
void tune_station(const test::temp_dir &dir) {
  std::string printed;
  ASSERT_EQ(test::make_recording("--rate 96000 --iq --rf 2 --seconds 3 --impulses 50:-6 "
                                 "--noise -70 " + dir.file("tune.raw"), &printed), 0)
      << printed;
  ui_record u = test::default_ui();
  u.screen_width = 90;
  u.parport = 888;
  u.parport_read_pin = 10;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  test::write_file(dir.file("par_rec"),
                   test::recording_parameters(MODE_ANALOG_TUNE, true, true, false, 96000));
  test::write_file(dir.file("adfile"), "tune.raw par_rec\n");
  test::write_tune_calibration(dir.path, 6);
}

// The program started on the station with the simulated units of `units`
// (a C number of the address bits), the port found (the main menu's header
// names it), and the recording replayed in the mode: its selection screen.
::testing::AssertionResult start_tune(test::real_program &p, const test::virtual_display &d,
                                      const test::temp_dir &dir, const std::string &units) {
  tune_station(dir);
  p.environment = {{"SDL_AUDIODRIVER", "dummy"}, {"OMBRIX_SIM_PARPORT", "units=" + units + ",pin=10"}};
  if (!p.start(d, dir.path)) return ::testing::AssertionFailure() << "not started";
  if (auto r = test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Parport 888:10"); !r) return r;
  if (!p.type(d, "1")) return ::testing::AssertionFailure() << "key 1 not typed";
  return test::window_shows(d, WIDTH, HEIGHT, 1, 5, "Select unit");
}

TEST(AnalogTuneProgram, WalksTheUnitMovesTheLevelAndEndsWithX) {
  test::virtual_display d;
  ASSERT_TRUE(d.ok());
  test::temp_dir dir;
  test::real_program p;
  ASSERT_TRUE(start_tune(p, d, dir, "0xff"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 7, "A=RXK1"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 11, "X=Exit (calibrate)"));
  ASSERT_TRUE(p.type(d, "a"));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Connect pulse generator to RX"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "K1"));
  // The first steps are measured: the level of RXK1 shows, and every bit
  // echoed.
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 1, "37.0 dB"));
  EXPECT_EQ(test::screen_row_text(1).find("No response"), std::string::npos);
  ASSERT_TRUE(p.type(d, "plus"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 1, "36.0 dB"));
  ASSERT_TRUE(p.type(d, "minus"));
  ASSERT_TRUE(p.type(d, "minus"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 1, "38.0 dB"));
  // Markers stand on the screen: channel 0 in colour 10 from x = 30, channel
  // 1 in colour 13 from x = 60 + 12 x 14.
  bool green = false, magenta = false;
  for (int y = 30; y < HEIGHT && !(green && magenta); y++) {
    green = green || test::screen_pixel(32, y) == 10;
    magenta = magenta || test::screen_pixel(60 + 12 * 14 + 2, y) == 13;
  }
  EXPECT_TRUE(green);
  EXPECT_TRUE(magenta);
  // X ends the run: the threads stop and the after-run menu follows.
  ASSERT_TRUE(p.type(d, "x"));
  // The stop of the threads and the release of the run's memory take long
  // on a loaded machine under the sanitizers.
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 3,
                                 "B = Back to ANALOG HARDWARE TUNE without change", 90.0));
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Parport 888:10"));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
}


// RXK2 needs RXK1 preset first; without RXK1 in the chain the preset finds
// no echo and says so, and X ends the run.
TEST(AnalogTuneProgram, AMissingUnitBeforeThePickedOneIsNamed) {
  test::virtual_display d;
  ASSERT_TRUE(d.ok());
  test::temp_dir dir;
  test::real_program p;
  ASSERT_TRUE(start_tune(p, d, dir, "0xef"));
  ASSERT_TRUE(p.type(d, "b"));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 12, "No response from RXK1"));
  EXPECT_EQ(test::screen_cell_colour(10, 12), 12);
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 15, "Press X"));
  ASSERT_TRUE(p.type(d, "x"));
  // The stop of the threads and the release of the run's memory take long
  // on a loaded machine under the sanitizers.
  const bool menu = test::window_shows(d, WIDTH, HEIGHT, 1, 3,
                                       "B = Back to ANALOG HARDWARE TUNE without change", 90.0);
  if (!menu)
    for (const std::string &line : test::screen_lines()) std::fprintf(stderr, "| %s\n", line.c_str());
  ASSERT_TRUE(menu);
  ASSERT_TRUE(p.type(d, "x Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace ombrix
