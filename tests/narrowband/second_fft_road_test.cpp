// The second FFT on the real binary, as a user tries it: a WAV recording of
// a weak tone in noise (made by the generator of tools/), too weak for the
// resolution of the first FFT alone, is replayed under a virtual X display
// in Normal CW with "Enable second FFT" 1. The run starts, the test clicks
// the tone in the waterfall, and the sound card (SDL's disk driver) plays
// it at the BFO offset; X ends the run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "params/params.h"
#include "tests/input/input_testing.h"
#include "tests/support/audio.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_NORMAL_CW = 1;
constexpr int RATE = 48000;
constexpr double TONE_OFFSET = -3000.0;
constexpr double TONE = RATE / 2 + TONE_OFFSET;
// Noise at -50 dBFS over the 48 kHz band puts about -80 dBFS into one bin
// of the mode's 1024-point first FFT; the tone at -86 dBFS lies 6 dB under
// that, and far above the noise of one bin of the second FFT.
constexpr const char *RECORDING = "--format wav16 --rate 48000 --iq --seconds 8 --tone=-3000:-86 --noise -50";
constexpr double LISTEN_SECONDS = 5.0;

// The power of the audio at frequency f (Hz) over the samples.
double power_at(const std::vector<int16_t> &x, size_t first, size_t count, int rate, double f) {
  std::complex<double> s = 0;
  const double w = 2 * std::numbers::pi * f / rate;
  for (size_t i = 0; i < count; i++) s += static_cast<double>(x[first + i]) * std::polar(1.0, -w * static_cast<double>(i));
  return std::norm(s);
}

TEST(SecondFftRoad, AWeakToneIsHeardAtTheBfoOffsetInARunWithTheSecondFft) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  std::string printed;
  ASSERT_EQ(test::make_recording(std::string(RECORDING) + " " + dir.file("weak.wav"), &printed), 0) << printed;
  ui_record u = test::default_ui();
  u.screen_width = 90;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  // The recording's own parameters: Normal CW with its defaults and the
  // second FFT enabled, repeated endlessly, I/Q.
  std::string parameters = test::recording_parameters(MODE_NORMAL_CW, true, true, false, RATE);
  ASSERT_TRUE(test::set_record_field(parameters, genparm_keys[SECOND_FFT_ENABLE], "1"));
  test::write_file(dir.file("par_weak"), parameters);
  test::write_file(dir.file("adwav"), "weak.wav par_weak\n");

  test::real_program p;
  test::set_disk_audio_environment(dir.file("no_capture.raw"), dir.file("played.raw"), 0);
  const bool started = p.start(d, dir.path);
  test::clear_disk_audio_environment();
  ASSERT_TRUE(started);
  test::test_frame(WIDTH, HEIGHT, 1);
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45", 20));
  ASSERT_TRUE(p.type(d, "2"));

  // The run starts: the wide graph with its frequency scale.
  test::window_place wg;
  test::scale_fit wide;
  ASSERT_TRUE(test::scale_shown(d, WIDTH, HEIGHT, dir.file("par_weak_wg"), 3, 30, wg, wide))
      << test::screen_dump();
  const int column = static_cast<int>(std::lround(wide.column_of(TONE)));
  ASSERT_GT(column, wg.xleft + 2);
  ASSERT_LT(column, wg.xright - 2);
  const int wf_row = (wg.ytop + text_height + 6 + wg.yborder) / 2;
  ASSERT_TRUE(p.click(d, column, wf_row));
  // The baseband graph follows the signal.
  test::window_place bg;
  test::scale_fit base;
  ASSERT_TRUE(test::scale_shown(d, WIDTH, HEIGHT, dir.file("par_weak_bg"), 2, 20, bg, base))
      << test::screen_dump();
  const std::string bg_record = test::read_file(dir.file("par_weak_bg"));
  const double bfo = std::atof(test::record_field(bg_record, "BFO freq").c_str());
  ASSERT_GT(bfo, 0.0);

  // The sound card plays: wait for LISTEN_SECONDS of audio beyond what it
  // had played when the baseband graph appeared.
  const int rate = genparm_defaults[MODE_NORMAL_CW][DA_OUTPUT_SPEED];
  const long start_bytes = test::file_size(dir.file("played.raw"));
  const long want = start_bytes + static_cast<long>(2 * rate * (LISTEN_SECONDS + 1.0));
  const bool played = test::wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return test::file_size(dir.file("played.raw")) >= want;
      },
      60);
  ASSERT_TRUE(played) << test::file_size(dir.file("played.raw")) << " bytes played";

  // X ends the run, X again leaves the after-run menu, ESC the program.
  EXPECT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));

  // The last LISTEN_SECONDS before `want`: the strongest frequency of the
  // audio within 200 Hz of the BFO offset is the offset, far above the
  // noise around it.
  const std::vector<int16_t> x = test::samples16(test::read_file(dir.file("played.raw")));
  const size_t count = static_cast<size_t>(LISTEN_SECONDS * rate);
  ASSERT_GE(x.size(), static_cast<size_t>(want / 2));
  const size_t first = static_cast<size_t>(want / 2) - count;
  const double step = 1.0 / LISTEN_SECONDS;
  double peak_f = 0, peak = 0;
  std::vector<double> powers;
  for (double f = bfo - 200; f <= bfo + 200; f += step) {
    const double pw = power_at(x, first, count, rate, f);
    powers.push_back(pw);
    if (pw > peak) {
      peak = pw;
      peak_f = f;
    }
  }
  std::sort(powers.begin(), powers.end());
  const double median = powers[powers.size() / 2];
  EXPECT_NEAR(peak_f, bfo, std::max(8.0, wide.hz_per_pixel / 2 + 2)) << "clicked column " << column;
  EXPECT_GT(peak, 30 * median) << "peak " << peak << " median " << median;
}

}  // namespace
}  // namespace ombrix
