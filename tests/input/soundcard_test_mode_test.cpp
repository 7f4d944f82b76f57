// SOUNDCARD TEST MODE on the real binary: a recording made by the generator
// of tools/ is replayed from "adfile" with a parameter file of its own, and
// the A/D input test screen shows the extremes of its samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/input/input_testing.h"
#include "tests/support/program.h"

namespace ombrix {
namespace {

TEST(SoundcardTestMode, TheRealBinaryShowsTheExtremesOfAReplayedRecording) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  // I/Q at 8000 Hz with a tone of 1000 Hz: every eighth sample of I and of
  // Q is at the tone's peak, so each screen width of frames holds both
  // extremes.
  std::string printed;
  ASSERT_EQ(test::make_recording("--rate 8000 --seconds 2 --iq --tone 1000:-6 " + dir.file("tone.raw"),
                                 &printed),
            0);
  int i_max = 0, i_min = 0, q_max = 0, q_min = 0;
  ASSERT_EQ(std::sscanf(printed.c_str(), "frames %*d channel 0 max %d min %d channel 1 max %d min %d",
                        &i_max, &i_min, &q_max, &q_min),
            4)
      << printed;

  ui_record u = test::default_ui();
  u.screen_width = 90;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  // The recording's own parameters: mode I, repeated endlessly.
  std::string parameters = "I1\n";
  char line[160];
  for (int k = 0; k < GENPARM_SIZE; k++) {
    int32_t v = k < GENPARM_RANGED ? genparm_defaults[8][k] : k == MODE_AD_SPEED ? 8000 : GENPARM_CHECK_VALUE;
    // Attenuations within what the small transforms of an 8 kHz input allow.
    if (k == FIRST_BCKFFT_ATT_N) v = 2;
    if (k == SECOND_FFT_ATT_N) v = 2;
    std::snprintf(line, sizeof line, "%s [%d]\n", genparm_keys[k], v);
    parameters += line;
  }
  test::write_file(dir.file("par_tone"), parameters);
  test::write_file(dir.file("adfile"), "tone.raw par_tone\n");

  test::real_program p;
  ASSERT_TRUE(p.start(d, dir.path));
  const int width = 1024 * 90 / 100 / 4 * 4, height = 768 * 80 / 100;
  ASSERT_TRUE(test::window_shows(d, width, height, 1, 0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "1"));
  ASSERT_TRUE(test::window_shows(d, width, height, 1, 0, "TEST OF A/D INPUT for RX", 20));
  char text[40];
  std::snprintf(text, sizeof text, "AD max = %06d", i_max);
  ASSERT_TRUE(test::window_shows(d, width, height, 1, 9, text));
  EXPECT_EQ(test::screen_text_at(1, 9, 15), text);
  std::snprintf(text, sizeof text, "AD min = %06d", i_min);
  EXPECT_EQ(test::screen_text_at(41, 9, 15), text);
  std::snprintf(text, sizeof text, "%06d", q_max);
  EXPECT_EQ(test::screen_text_at(22, 9, 6), text);
  std::snprintf(text, sizeof text, "%06d", q_min);
  EXPECT_EQ(test::screen_text_at(62, 9, 6), text);
  EXPECT_NE(test::screen_row_text(8).find("pixmode=3"), std::string::npos) << test::screen_row_text(8);
  // X ends the run, X again leaves the after-run menu, ESC the program.
  ASSERT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, width, height, 1, 3, "B = Back to SOUNDCARD TEST MODE"));
  ASSERT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, width, height, 1, 0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(5.0));
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace ombrix
