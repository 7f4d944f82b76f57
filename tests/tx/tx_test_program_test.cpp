// TX TEST on the real binary under Xvfb: a transmitter's two-tone signal on
// the input sound card (SDL's disk capture driver reads a generated file)
// shows its spectrum and the analysis points' level curves; F4 turns to
// the oscilloscope, X ends the run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/signal.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int RATE = 96000;

// How many pixels of the colour lie in the rectangle.
int pixels_of(int colour, int x1, int x2, int y1, int y2) {
  int n = 0;
  for (int y = y1; y <= y2; y++)
    for (int x = x1; x <= x2; x++)
      if (test::screen_pixel(x, y) == colour) n++;
  return n;
}

TEST(TxTestProgram, ATwoToneTransmitterShowsItsCurvesThenTheOscilloscope) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  // 40 s of two tones 2500 Hz apart with third-order products at -30 dB.
  const double A = 6000.0, a3 = A * 0.0316;
  test::input_generator gen(RATE, true, false,
                            {test::channel_signal{{{-1250.0, A}, {1250.0, A}, {-3750.0, a3}, {3750.0, a3}}}});
  std::vector<int16_t> samples;
  for (int64_t m = 0; m < int64_t{RATE} * 40; m++)
    for (int w = 0; w < 2; w++) samples.push_back(static_cast<int16_t>(gen.word(m, w)));
  test::write_file(dir.file("card.raw"), test::pcm16(samples));

  ui_record u = test::iq_card_ui(RATE);
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  test::write_file(dir.file("par_txtest"), test::mode_parameters(7, RATE));

  test::real_program p;
  test::set_disk_audio_environment(dir.file("card.raw"), dir.file("played.raw"), 0);
  const bool started = p.start(d, dir.path);
  test::clear_disk_audio_environment();
  ASSERT_TRUE(started);
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "h"));
  // The wide graph with the spectrum line (15), the analysis points'
  // average (12) and peak (10) curves risen above the graph's bottom row.
  test::window_place w;
  ASSERT_TRUE(test::wait_until([&] { return test::read_place(dir.file("par_txtest_wg"), w); }, 20));
  ASSERT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT,
      [&] {
        const int y2 = w.ybottom - 3, y1 = w.yborder + 1;
        return pixels_of(15, w.xleft + 1, w.xright - 1, y1, y2) > 50 &&
               pixels_of(12, w.xleft + 1, w.xright - 1, y1, y2) > 10 &&
               pixels_of(10, w.xleft + 1, w.xright - 1, y1, y2) > 10;
      },
      30))
      << test::screen_dump();
  // F4: the oscilloscope with its help and the amplitude trace.
  ASSERT_TRUE(p.type(d, "F4"));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Press P for PAUSE to view data in memory.", 20));
  const int top = static_cast<int>(0.1 * HEIGHT), base = static_cast<int>(0.8 * HEIGHT);
  EXPECT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT, [&] { return pixels_of(15, 0, WIDTH - 1, top, base - 1) > WIDTH / 2; }, 20));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 2, "Trig mode: Low rise  (M to change)"));
  ASSERT_TRUE(p.type(d, "m"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 2, "Trig mode: Low fall  (M to change)"));
  // X leaves the oscilloscope for the first stage again, X again the run.
  ASSERT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 3, "?         I/Q PHASE NOT CALIBRATED!!"));
  ASSERT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 3, "B = Back to TX TEST"));
  ASSERT_TRUE(p.type(d, "x"));
  EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(10.0));
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace ombrix
