// The frequency-control window and the diagnostic displays on the real
// binary, tried as a new user would under a virtual X display: a WAV
// replay (a live front end as far as the window goes) shows the window;
// xdotool drags it by its top edge and the program goes on with the window
// at its new place; keys T and A show the delay and margin labels; X, X and
// ESC end it with code 0. On the simulated SDR-IQ a frequency typed into
// the window and a gain step reach the receiver during the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "graphs/graphs.h"
#include "params/params.h"
#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;

bool screen_holds(const std::string &text) {
  for (const std::string &l : test::screen_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(FrequencyWindowProgram, AnEdgeDragMovesTheWindowAndTAndAShowTheirLabels) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  ASSERT_TRUE(test::keyed_wav_folder(dir, "--format wav16 --rate 48000 --iq --seconds 20 "
                                          "--tone=-3000:-30 --noise -70"));
  test::real_program p;
  p.stderr_path = dir.file("stderr.txt");
  test::window_place wg;
  test::scale_fit wide;
  ASSERT_TRUE(test::replay_keyed_wav(d, WIDTH, HEIGHT, dir, p, wg, wide));

  // The window and its record: exactly its minimum size.
  const std::string record = dir.file("par_keyed_fg");
  test::window_place fg0;
  ASSERT_TRUE(test::wait_until([&] { return test::read_place(record, fg0) && fg0.yborder > 0; }, 20));
  EXPECT_EQ(fg0.ybottom - fg0.ytop, 3 * text_height);
  EXPECT_EQ(fg0.xright - fg0.xleft, 12 * text_width);
  const bool framed = test::capture_until(
      d, WIDTH, HEIGHT,
      [&] { return test::screen_pixel((fg0.xleft + fg0.xright) / 2, fg0.yborder) == 7; }, 20);
  ASSERT_TRUE(framed) << "no middle line of the window";

  // The drag: the button pressed on the top edge, the pointer moved in
  // steps a user's hand makes, released 60 pixels right and 40 up. The
  // drag starts where the pointer is when the narrowband thread first
  // serves the press; on a loaded machine that can be after the hand has
  // moved, and the window then stays: the drag is made again, as a user
  // would make it.
  const int x0 = (fg0.xleft + fg0.xright) / 2, y0 = fg0.ytop + 1;
  std::string drag = "xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) +
                     " sleep 0.3 mousedown 1 sleep 0.5";
  for (int s = 1; s <= 6; s++)
    drag += " mousemove " + std::to_string(x0 + 10 * s) + " " + std::to_string(y0 - 7 * s) + " sleep 0.3";
  drag += " sleep 0.5 mouseup 1";
  test::window_place fg1;
  bool moved = false;
  for (int attempt = 0; attempt < 4 && !moved; attempt++) {
    ASSERT_EQ(test::run_on_display(d, drag), 0);
    moved = test::wait_until(
        [&] { return test::read_place(record, fg1) && (fg1.xleft != fg0.xleft || fg1.ytop != fg0.ytop); }, 5);
    ASSERT_FALSE(p.wait_exit(0.0)) << "the program ended at the release of the drag";
  }
  moved = moved && fg1.xleft > fg0.xleft && fg1.ytop < fg0.ytop;
  test::capture_into_frame_buffer(d, WIDTH, HEIGHT);
  ASSERT_TRUE(moved) << "the window went from " << fg0.xleft << "," << fg0.ytop << " to " << fg1.xleft
                     << "," << fg1.ytop << "\n" << test::screen_dump();
  EXPECT_LE(fg1.xleft - fg0.xleft, 60);
  EXPECT_GE(fg1.ytop - fg0.ytop, -42);
  EXPECT_EQ(fg1.xright - fg1.xleft, 12 * text_width);
  EXPECT_FALSE(p.wait_exit(0.05)) << "the program ended at the release";
  test::capture_into_frame_buffer(d, WIDTH, HEIGHT);
  EXPECT_FALSE(screen_holds("INTERNAL ERROR")) << test::screen_dump();

  // The program goes on: keys T and A show their displays, one at a time.
  ASSERT_TRUE(p.type(d, "T"));
  EXPECT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [] { return screen_holds("Delay times"); }, 20))
      << test::screen_dump();
  ASSERT_TRUE(p.type(d, "A"));
  EXPECT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT, [] { return screen_holds("Amplitude margins (dB)") && !screen_holds("Delay times"); }, 20))
      << test::screen_dump();
  // The window is drawn at its new place.
  EXPECT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT,
      [&] { return test::screen_pixel((fg1.xleft + fg1.xright) / 2, fg1.yborder) == 7; }, 20));

  EXPECT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));
}

// The lines of the simulated receiver's log that start with `what`.
int log_lines(const std::string &log, const std::string &what) {
  int n = 0;
  for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; at += what.size())
    if (at == 0 || log[at - 1] == '\n') n++;
  return n;
}

TEST(FrequencyWindowProgram, ATypedFrequencyAndAGainStepReachTheSdrIqDuringARun) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  test::sdriq_folder(dir.path, true);
  ASSERT_EQ(std::system(("cp " OMBRIX_SOURCE_DIR "/data/*.omb '" + dir.path + "'").c_str()), 0);
  const std::string log = dir.file("sdr.log");
  test::real_program p;
  p.environment = {{"OMBRIX_FTDI_LIBRARY", OMBRIX_SIM_SDRIQ}, {"OMBRIX_SIM_SDR_LOG", log}};
  ASSERT_TRUE(p.start_with_disk_audio(d, dir.path, dir.file("card.raw"), dir.file("played.raw")));
  test::test_frame(WIDTH, HEIGHT, 1);
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [] { return screen_holds("A=Weak signal CW"); }, 30));
  ASSERT_TRUE(p.type(d, "b"));

  // The run tunes the receiver to the record's frequency (0 at the first
  // start) when the window is made.
  test::window_place fg;
  ASSERT_TRUE(test::wait_until([&] { return test::read_place(dir.file("par_cw_fg"), fg) && fg.yborder > 0; }, 60));
  ASSERT_TRUE(test::wait_until([&] { return log_lines(test::read_file(log), "freq 0\n") >= 1; }, 30))
      << test::read_file(log);
  ASSERT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT, [&] { return test::screen_pixel((fg.xleft + fg.xright) / 2, fg.yborder) == 7; }, 30));

  // A click on the frequency row opens its field; 7.05 and Enter tune it.
  ASSERT_TRUE(p.click(d, (fg.xleft + fg.xright) / 2, fg.yborder - 3));
  ASSERT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT,
      [&] { return test::screen_read_px(fg.xleft + 5 * text_width / 2, fg.yborder - text_height - 1, 1) == "_"; },
      20))
      << "no number field";
  ASSERT_TRUE(p.type_text(d, "7.05"));
  ASSERT_TRUE(p.type(d, "Return"));
  EXPECT_TRUE(test::wait_until([&] { return log_lines(test::read_file(log), "freq 7050000\n") == 1; }, 30))
      << test::read_file(log);
  EXPECT_TRUE(test::wait_until(
      [&] { return std::atof(test::record_field(test::read_file(dir.file("par_cw_fg")), "freq").c_str()) == 7.05; }, 10))
      << test::read_file(dir.file("par_cw_fg"));

  // The gain-down button. The record's step is 0 until the receiver has
  // set it: the first press sets the SDR-IQ's 1 dB step, the second one
  // lowers the gain by it.
  const std::string record = dir.file("par_cw_fg");
  auto record_int = [&](const char *key) { return std::atoi(test::record_field(test::read_file(record), key).c_str()); };
  const int th = text_height, tw = text_width;
  const int gains = log_lines(test::read_file(log), "gain ");
  ASSERT_TRUE(p.click(d, fg.xleft + tw, fg.ybottom - th / 2 - 2));
  ASSERT_TRUE(test::wait_until([&] { return record_int("gain_inc") == 1; }, 20)) << test::read_file(record);
  ASSERT_TRUE(p.click(d, fg.xleft + tw, fg.ybottom - th / 2 - 2));
  EXPECT_TRUE(test::wait_until([&] { return record_int("gain") == -1; }, 20)) << test::read_file(record);
  EXPECT_TRUE(test::wait_until([&] { return log_lines(test::read_file(log), "gain ") >= gains + 2; }, 30))
      << test::read_file(log);
  const std::string sent = test::read_file(log);
  const size_t first = sent.find("gain "), last = sent.rfind("gain ");
  EXPECT_NE(sent.substr(first, sent.find('\n', first) - first), sent.substr(last, sent.find('\n', last) - last))
      << "the receiver's gain changed: " << sent;

  EXPECT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));
}

}  // namespace
}  // namespace ombrix
