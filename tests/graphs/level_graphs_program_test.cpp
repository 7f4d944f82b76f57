// The coherent graph and the meter graph on the real binary, as a new user
// tries them: a keyed WAV recording (made by the generator of tools/) is
// replayed in Normal CW under a virtual X display; xdotool drags the
// coherent graph by its left edge (the window moves, the program goes on),
// switches the meter graph off with "s" and presses where it was (nothing
// happens there), switches it on again, and the run ends normally.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frame/frame.h"
#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;

// The window record as its file holds it now; false while it is missing.
bool place_now(const test::temp_dir &dir, const char *file, test::window_place &w) {
  return test::read_place(dir.file(file), w);
}

// Waits until the record file holds the line.
bool record_says(const test::temp_dir &dir, const char *file, const std::string &line) {
  return test::wait_until([&] { return test::read_file(dir.file(file)).find(line) != std::string::npos; },
                          20.0);
}

// The pixels of a window's inside on the captured display that are not
// blank, outside the area of another window that may overlap it.
int drawn_pixels(const test::window_place &w, const test::window_place &other) {
  int n = 0;
  for (int y = w.ytop + 3; y < w.ybottom - 2; y++)
    for (int x = w.xleft + 3; x < w.xright - 2; x++)
      if (x < other.xleft || x > other.xright || y < other.ytop || y > other.ybottom)
        n += test::screen_pixel(x, y) != 0;
  return n;
}

TEST(LevelGraphsProgram, TheCoherentGraphMovesByAnEdgeAndTheMeterClosesForGood) {
  test::virtual_display d(1024, 768);
  ASSERT_TRUE(d.ok());
  test::temp_dir dir;
  ASSERT_TRUE(test::keyed_wav_folder(
      dir, "--format wav16 --rate 48000 --iq --seconds 30 --cw=-3000:-30:20:\"CQ CQ DE TEST\" "
           "--noise -70"));
  test::real_program p;
  test::window_place wg, cg, mg;
  test::scale_fit wide;
  ASSERT_TRUE(test::replay_keyed_wav(d, WIDTH, HEIGHT, dir, p, wg, wide));
  ASSERT_TRUE(test::wait_until([&] { return place_now(dir, "par_keyed_cg", cg); }, 20.0));
  ASSERT_TRUE(place_now(dir, "par_keyed_mg", mg));
  ASSERT_TRUE(record_says(dir, "par_keyed_cg", "Meter graph on [1]"));
  const int width = cg.xright - cg.xleft, height = cg.ybottom - cg.ytop;

  // A drag by the left edge, 30 pixels to the left (clear of the meter
  // graph), in steps a user's hand makes; repeated while the first press
  // came too late to see a step.
  const int y = (cg.ytop + cg.ybottom) / 2;
  test::window_place moved = cg;
  for (int attempt = 0; attempt < 4 && moved.xleft == cg.xleft; attempt++) {
    const int x = moved.xleft + 1;
    std::string drag = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                       " mousedown 1";
    for (int step = 1; step <= 6; step++)
      drag += " sleep 0.15 mousemove " + std::to_string(x - 5 * step) + " " + std::to_string(y);
    drag += " sleep 0.3 mouseup 1";
    ASSERT_EQ(test::run_on_display(d, drag), 0);
    test::wait_until([&] { return place_now(dir, "par_keyed_cg", moved) && moved.xleft != cg.xleft; },
                     5.0);
    ASSERT_FALSE(p.wait_exit(0.0)) << "the program ended at the release of the drag";
  }
  EXPECT_LT(moved.xleft, cg.xleft);
  EXPECT_EQ(moved.xright - moved.xleft, width);
  EXPECT_EQ(moved.ybottom - moved.ytop, height);

  // "s" closes the meter graph: its area is cleared, a press there does
  // nothing.
  const int sx = moved.xleft + text_width - 1, sy = moved.ybottom - 5 * (text_height / 2) + 5;
  ASSERT_TRUE(p.click(d, sx, sy));
  ASSERT_TRUE(record_says(dir, "par_keyed_cg", "Meter graph on [0]"))
      << sx << " " << sy << " " << moved.xleft << " " << moved.ybottom << "\n"
      << test::read_file(dir.file("par_keyed_cg"));
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] { return drawn_pixels(mg, moved) == 0; }, 20.0))
      << "the closed meter graph's area is not blank\n" << test::screen_dump();
  // Presses where its "Tracks" and scale-type buttons were: nothing takes
  // them.
  auto meter_settings = [&] {
    const std::string f = test::read_file(dir.file("par_keyed_mg"));
    return f.substr(std::min(f.find("Scale type"), f.size()));
  };
  const std::string meter_before = meter_settings();
  ASSERT_TRUE(p.click(d, mg.xright - 3 * text_width, mg.ytop + text_height / 2 + 2));
  ASSERT_TRUE(p.click(d, mg.xleft + 2 * text_width + 2, mg.ybottom - text_height / 2 - 2));
  ASSERT_TRUE(p.click(d, (mg.xleft + mg.xright) / 2, (mg.ytop + mg.ybottom) / 2));
  ASSERT_FALSE(p.wait_exit(0.0));
  // ...and "s" opens the meter graph again where it was.
  ASSERT_TRUE(p.click(d, sx, sy));
  ASSERT_TRUE(record_says(dir, "par_keyed_cg", "Meter graph on [1]"));
  // (The presses before were served before this one: the meter's settings
  // are as they were; the window is placed beside the moved coherent graph.)
  EXPECT_EQ(meter_settings(), meter_before);
  EXPECT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] { return drawn_pixels(mg, moved) > 100; }, 20.0))
      << "the meter graph is drawn again";
  EXPECT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));
}

}  // namespace
}  // namespace ombrix
