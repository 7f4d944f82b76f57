// Keys E and C on the real binary, as a user tries them: a recording of a
// strong, slowly drifting carrier in noise (made by the generator of
// tools/) is replayed under a virtual X display in Normal CW with "Enable
// AFC/SPUR/DECODE" 1 and spurs allowed. With the mouse on the carrier in
// the wide graph, E takes it into the spur table and it disappears from
// the wide spectrum (read back from the frame buffer); C empties the table
// and it comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "params/params.h"
#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"
#include "tests/support/xscreen.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_NORMAL_CW = 1;
constexpr int RATE = 48000;
constexpr double CARRIER = RATE / 2 + 3000.0;
constexpr const char *RECORDING =
    "--format wav16 --rate 48000 --iq --seconds 40 --drift=3000:-30:0.05 --noise -60";

// Sets "key [old]" of a parameter file's text to the value.
bool set_parameter(std::string &text, int key, int value) {
  const std::string name = std::string(genparm_keys[key]) + " [";
  const size_t at = text.find(name);
  if (at == std::string::npos) return false;
  const size_t end = text.find(']', at);
  text.replace(at + name.size(), end - at - name.size(), std::to_string(value));
  return true;
}

// The height of the wide spectrum's curve (its colour-15 pixel nearest the
// top of the spectrum area) above the area's bottom in column x; -1 when
// the column shows none.
int curve_height(const test::window_place &wg, int x) {
  for (int y = wg.yborder + 1; y < wg.ybottom; y++)
    if (test::screen_pixel(x, y) == 15) return wg.ybottom - y;
  return -1;
}

// How far the curve stands above the noise at the carrier: its highest
// column within 3 of `column` against the median of the columns 40 to 80
// away on both sides.
int carrier_height(const test::window_place &wg, int column) {
  int top = -1;
  for (int x = column - 3; x <= column + 3; x++) top = std::max(top, curve_height(wg, x));
  std::vector<int> floor;
  for (int k = 40; k <= 80; k++) {
    if (column - k > wg.xleft + 2) floor.push_back(curve_height(wg, column - k));
    if (column + k < wg.xright - 2) floor.push_back(curve_height(wg, column + k));
  }
  if (floor.empty() || top < 0) return -1000;
  std::nth_element(floor.begin(), floor.begin() + floor.size() / 2, floor.end());
  return top - floor[floor.size() / 2];
}

TEST(SpurKeys, ECapturesTheCarrierUnderTheMouseAndCBringsItBack) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  std::string printed;
  ASSERT_EQ(test::make_recording(std::string(RECORDING) + " " + dir.file("spur.wav"), &printed), 0)
      << printed;
  ui_record u = test::default_ui();
  u.screen_width = 90;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  // Normal CW, repeated endlessly, I/Q; the capture by the mouse, eight
  // spurs, and two seconds of transforms for the spur time constant.
  std::string parameters = test::recording_parameters(MODE_NORMAL_CW, true, true, false, RATE);
  ASSERT_TRUE(set_parameter(parameters, AFC_ENABLE, 1));
  ASSERT_TRUE(set_parameter(parameters, MAX_NO_OF_SPURS, 8));
  ASSERT_TRUE(set_parameter(parameters, FIRST_FFT_STORAGE_TIME, 2));
  test::write_file(dir.file("par_spur"), parameters);
  test::write_file(dir.file("adwav"), "spur.wav par_spur\n");

  test::real_program p;
  test::window_place wg;
  test::scale_fit wide;
  ASSERT_TRUE(test::replay_wav(d, WIDTH, HEIGHT, dir, "par_spur_wg", p, wg, wide));
  const int column = static_cast<int>(std::lround(wide.column_of(CARRIER)));
  ASSERT_GT(column, wg.xleft + 90);
  ASSERT_LT(column, wg.xright - 90);
  ASSERT_GT(wg.yborder, wg.ytop);

  // The carrier stands high above the noise of the wide spectrum.
  int height = -1000;
  ASSERT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT, [&] { return (height = carrier_height(wg, column)) >= 40; }, 30))
      << "carrier " << height << " rows above the noise";

  // The mouse on the carrier in the spectrum area, and E until it is gone
  // (a capture needs one search spectrum made since the run started).
  ASSERT_EQ(test::run_on_display(d, "xdotool mousemove " + std::to_string(column) + " " +
                                        std::to_string((wg.yborder + wg.ybottom) / 2)),
            0);
  bool gone = false;
  for (int attempt = 0; attempt < 20 && !gone; attempt++) {
    ASSERT_TRUE(p.type(d, "E"));
    gone = test::capture_until(
        d, WIDTH, HEIGHT, [&] { return (height = carrier_height(wg, column)) <= 6; }, 3);
  }
  EXPECT_TRUE(gone) << "carrier still " << height << " rows above the noise";

  // C empties the table: the carrier is back.
  ASSERT_TRUE(p.type(d, "C"));
  EXPECT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT, [&] { return (height = carrier_height(wg, column)) >= 40; }, 30))
      << "carrier " << height << " rows above the noise after C";

  EXPECT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));
}

}  // namespace
}  // namespace ombrix
