// The high-resolution graph on the real binary, as a user meets it: a WAV
// recording of a tone with impulses (made by the generator of tools/) is
// replayed under a virtual X display in Normal CW with "Enable second FFT"
// 1; the window appears below the wide graph with its record saved, a
// click on the dumb blanker's button (the mouse through xdotool, served
// by the wideband thread) steps its mode, which the saved record shows,
// and the clever blanker's button does nothing without a filter
// calibration; X ends the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "params/params.h"
#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr const char *RECORDING =
    "--format wav16 --rate 48000 --iq --seconds 8 --tone=-3000:-60 --impulses 50:-10 --noise -70";

// The value of a key of the record file, -1 while the file or key is missing.
int record_int(const std::string &file, const char *key) {
  const std::string text = test::read_file(file);
  const std::string v = test::record_field(text, key);
  return v.empty() ? -1 : std::atoi(v.c_str());
}

TEST(HiresProgram, BlankerButtonsOfTheHighResolutionGraphOnARecordingWithImpulses) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  ASSERT_TRUE(test::keyed_wav_folder(dir, RECORDING, true));
  // The run starts with the wide graph; the high-resolution graph's record
  // is saved when it is made, with the blankers' defaults (no filter
  // calibration: the clever blanker off).
  test::real_program p;
  test::window_place wg;
  test::scale_fit wide;
  ASSERT_TRUE(test::replay_keyed_wav(d, WIDTH, HEIGHT, dir, p, wg, wide));
  const std::string hg_file = dir.file("par_keyed_hg");
  ASSERT_TRUE(test::wait_until([&] { return record_int(hg_file, "mode (dumb)") == 1; }, 20));
  EXPECT_EQ(record_int(hg_file, "mode (clever)"), 0);
  test::window_place hg;
  ASSERT_TRUE(test::read_place(hg_file, hg));
  EXPECT_GE(hg.ytop, wg.ybottom);
  // The dumb blanker's button: "A" (1) becomes "M" (2), then "-" (0).
  const int y = hg.ybottom - text_height / 2 - 2;
  for (const int want : {2, 0}) {
    ASSERT_TRUE(p.click(d, hg.xleft + text_width, y));
    EXPECT_TRUE(test::wait_until([&] { return record_int(hg_file, "mode (dumb)") == want; }, 20))
        << want << ": " << test::read_file(hg_file);
  }
  // The clever blanker's button without a calibration: the mode stays 0
  // (the window is remade at every button release and saves its record).
  ASSERT_TRUE(p.click(d, hg.xleft + 3 * text_width, y));
  ASSERT_TRUE(p.click(d, hg.xleft + text_width, y));
  EXPECT_TRUE(test::wait_until([&] { return record_int(hg_file, "mode (dumb)") == 1; }, 20));
  EXPECT_EQ(record_int(hg_file, "mode (clever)"), 0);

  EXPECT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));
}

}  // namespace
}  // namespace ombrix
