// SOUNDCARD TEST MODE on the real binary: the A/D input test screen shows
// the extremes of the samples of a recording replayed from "adfile" (made by
// the generator of tools/), and of a live sound card, for which SDL's disk
// capture driver reads a file of known samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/input/input_testing.h"
#include "tests/support/audio.h"
#include "tests/support/program.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;

// The genparm lines of mode I for an 8 kHz input.
std::string mode_i_parameters() {
  std::string parameters;
  char line[160];
  for (int k = 0; k < GENPARM_SIZE; k++) {
    int32_t v = k < GENPARM_RANGED ? genparm_defaults[8][k] : k == MODE_AD_SPEED ? 8000 : GENPARM_CHECK_VALUE;
    // Attenuations within what the small transforms of an 8 kHz input allow.
    if (k == FIRST_BCKFFT_ATT_N) v = 2;
    if (k == SECOND_FFT_ATT_N) v = 2;
    std::snprintf(line, sizeof line, "%s [%d]\n", genparm_keys[k], v);
    parameters += line;
  }
  return parameters;
}

// After `key` starts the mode: the test screen with the extremes of I and Q.
void expect_extremes(test::real_program &p, const test::virtual_display &d, const char *key,
                     int i_max, int i_min, int q_max, int q_min) {
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, key));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "TEST OF A/D INPUT for RX", 20));
  char text[40];
  std::snprintf(text, sizeof text, "AD max = %06d", i_max);
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 9, text));
  EXPECT_EQ(test::screen_text_at(1, 9, 15), text);
  std::snprintf(text, sizeof text, "AD min = %06d", i_min);
  EXPECT_EQ(test::screen_text_at(41, 9, 15), text);
  std::snprintf(text, sizeof text, "%06d", q_max);
  EXPECT_EQ(test::screen_text_at(22, 9, 6), text);
  std::snprintf(text, sizeof text, "%06d", q_min);
  EXPECT_EQ(test::screen_text_at(62, 9, 6), text);
  EXPECT_NE(test::screen_row_text(8).find("pixmode=3"), std::string::npos) << test::screen_row_text(8);
}

// X ends the run, X again leaves the after-run menu, ESC the program.
void leave_program(test::real_program &p, const test::virtual_display &d) {
  ASSERT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 3, "B = Back to SOUNDCARD TEST MODE"));
  ASSERT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(5.0));
  EXPECT_EQ(p.status, 0);
}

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
  test::write_file(dir.file("par_tone"), "I1\n" + mode_i_parameters());
  test::write_file(dir.file("adfile"), "tone.raw par_tone\n");

  test::real_program p;
  ASSERT_TRUE(p.start(d, dir.path));
  expect_extremes(p, d, "1", i_max, i_min, q_max, q_min);
  leave_program(p, d);
}

TEST(SoundcardTestMode, TheRealBinaryShowsTheExtremesOfALiveSoundCard) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  // I/Q at 8000 Hz, 30 s: I and Q run through five values each, so every
  // screen width of frames holds both extremes of both.
  const int i_values[5] = {0, 12345, 5000, -23456, -100};
  const int q_values[5] = {20001, -15000, 300, 0, 7};
  std::vector<int16_t> samples;
  for (int k = 0; k < 8000 * 30; k++) {
    samples.push_back(static_cast<int16_t>(i_values[k % 5]));
    samples.push_back(static_cast<int16_t>(q_values[k % 5]));
  }
  test::write_file(dir.file("card.raw"), test::pcm16(samples));

  ui_record u = test::default_ui();
  u.screen_width = 90;
  u.rx_ad_device_no = 0;
  u.rx_ad_speed = 8000;
  u.rx_ad_channels = 2;
  u.rx_rf_channels = 1;
  u.rx_input_mode = 4;  // I/Q, 16-bit samples
  u.rx_da_device_no = 0;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  // The mode file of SOUNDCARD TEST MODE for this card.
  test::write_file(dir.file("par_test"), mode_i_parameters());

  test::real_program p;
  test::set_disk_audio_environment(dir.file("card.raw"), dir.file("played.raw"), 0);
  const bool started = p.start(d, dir.path);
  test::clear_disk_audio_environment();
  ASSERT_TRUE(started);
  expect_extremes(p, d, "i", 12345, -23456, 20001, -15000);
  leave_program(p, d);
}

}  // namespace
}  // namespace ombrix
