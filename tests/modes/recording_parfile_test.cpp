// A recording's list line that names the mode's own parameter file, on the
// real binary: the program refuses it as a parameter file of a recording,
// says it is left unchanged, and keeps its word through the parameter
// screens of the run and of the after-run menu.
#include <gtest/gtest.h>

#include <string>

#include "params/params.h"
#include "tests/input/input_testing.h"
#include "tests/support/parfile_texts.h"
#include "tests/support/program.h"

namespace ombrix {
namespace {

// 90 % x 80 % of the virtual display, font scale 1.
constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_NORMAL_CW = 1;

TEST(RecordingParameterFile, TheModeFileNamedOnAListLineIsLeftUnchangedThroughEveryScreen) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  std::string printed;
  ASSERT_EQ(test::make_recording("--format wav16 --rate 48000 --iq --seconds 5 --tone 1500:-30 "
                                 "--noise -70 " + dir.file("cw.wav"),
                                 &printed),
            0)
      << printed;
  ui_record u = test::default_ui();
  u.screen_width = 90;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  // The mode file of Normal CW, written for the sound card's 96 kHz: the
  // 48 kHz recording makes the program refuse its parameters.
  const std::string par_cw = test::mode_parameters(MODE_NORMAL_CW, 96000) + test::PARFILE_TRAILER;
  test::write_file(dir.file("par_cw"), par_cw);
  test::write_file(dir.file("adwav"), "cw.wav par_cw\n");

  test::real_program p;
  ASSERT_TRUE(p.start_with_disk_audio(d, dir.path, dir.file("no_capture.raw"), dir.file("played.raw")));
  auto shows = [&](int row, const std::string &text) {
    return test::window_shows(d, WIDTH, HEIGHT, 1, row, text, 20);
  };
  ASSERT_TRUE(shows(0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "2"));
  ASSERT_TRUE(shows(8, "File par_cw is not a parameter file for a recording."));
  EXPECT_TRUE(shows(10, "The file is left unchanged; the mode's own parameters are used."));
  ASSERT_TRUE(p.type(d, "space"));
  // The replay settings: Normal CW, repeated, I/Q, not inverted.
  ASSERT_TRUE(shows(13, "Select Rx mode"));
  ASSERT_TRUE(p.type(d, "b"));
  ASSERT_TRUE(shows(5, "Repeat recording endlessly (Y/N)?"));
  ASSERT_TRUE(p.type(d, "y"));
  ASSERT_TRUE(shows(6, "Stereo recording. Interpret as I/Q data (Y/N) ?"));
  ASSERT_TRUE(p.type(d, "y"));
  ASSERT_TRUE(shows(7, "Invert frequency scale (Y/N) ?"));
  ASSERT_TRUE(p.type(d, "n"));
  ASSERT_TRUE(shows(13, "Input sampling speed changed 48000  (old=96000)"));
  ASSERT_TRUE(p.type(d, "space"));

  // The parameter screens of Normal CW, each left with Enter (CONTINUE):
  // the parameters hold for the run, the file is not written.
  auto pass_screens = [&] {
    for (const char *first_line : {"First FFT bandwidth (Hz)", "Enable AFC/SPUR/DECODE",
                                   "First mixer bandwidth reduction"}) {
      ASSERT_TRUE(shows(3, first_line));
      ASSERT_TRUE(p.type(d, "Return"));
    }
    const bool told = shows(8, "File par_cw is left unchanged.");
    EXPECT_EQ(test::read_file(dir.file("par_cw")), par_cw);
    ASSERT_TRUE(told);
    EXPECT_TRUE(shows(10, "These parameters are used for this run only; they are not saved."));
    ASSERT_TRUE(p.type(d, "space"));
  };
  ASSERT_NO_FATAL_FAILURE(pass_screens());
  // The run; X ends it.
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(shows(3, "B = Back to Normal CW without change"));

  // P in the after-run menu: the screens again, and again no write.
  ASSERT_TRUE(p.type(d, "p"));
  ASSERT_NO_FATAL_FAILURE(pass_screens());
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(shows(3, "B = Back to Normal CW without change"));
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(shows(0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(test::read_file(dir.file("par_cw")), par_cw);
}

}  // namespace
}  // namespace ombrix
