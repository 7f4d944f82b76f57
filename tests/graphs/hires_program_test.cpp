// The high-resolution graph on the real binary, as a user meets it: a WAV
// recording of a tone with impulses (made by the generator of tools/) is
// replayed under a virtual X display in Normal CW with "Enable second FFT"
// 1; the window appears below the wide graph with its record saved, a
// click on the dumb blanker's button (the mouse through xdotool, served
// by the wideband thread) steps its mode, which the saved record shows,
// and the clever blanker's button does nothing without a filter
// calibration; with the tone clicked, the dumb blanker's share is shown
// and the spectrum drawn in the window shows the tone above the floor;
// X ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>
#include <cstdlib>
#include <filesystem>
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
// A tone at -80 dBFS under 100 impulses a second at -10 dBFS: in one bin
// of the second FFT (8192 points) the impulses' energy lies above that
// of the tone, the noise (-70 dBFS) some 30 dB below it.
constexpr const char *RECORDING =
    "--format wav16 --rate 48000 --iq --seconds 8 --tone=-3000:-80 --impulses 100:-10 --noise -70";
constexpr double TONE = 48000 / 2 - 3000.0;

// The high-resolution spectrum in the captured frame: the height of the
// curve (colour 15) in each column above the base row; the height at the
// middle column (where the selected tone stands, within 3 columns) over
// the median of the others.
int peak_over_median(const test::window_place &hg) {
  const int th = text_height, tw = text_width;
  const int first = hg.xleft + 2 * tw + 2, last = hg.xright - tw - 3;
  const int base = hg.ybottom - static_cast<int>(1.5 * th);
  const int top = hg.ytop + static_cast<int>(1.5 * th) + th + 1;
  std::vector<int> h;
  for (int x = first; x < last; x++) {
    int y = top;
    while (y < base && test::screen_pixel(x, y) != 15) y++;
    h.push_back(base - y);
  }
  if (h.size() < 20) return -1000;
  const int mid = static_cast<int>(h.size()) / 2;
  int peak = 0;
  for (int i = mid - 3; i <= mid + 3; i++) peak = std::max(peak, h[static_cast<size_t>(i)]);
  std::vector<int> rest(h);
  std::sort(rest.begin(), rest.end());
  return peak - rest[rest.size() / 2];
}

// The value of a key of the record file, -1 while the file or key is missing
// (as it is for a moment while the program writes the file again).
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
  EXPECT_TRUE(test::wait_until([&] { return record_int(hg_file, "mode (clever)") == 0; }, 20));
  test::window_place hg;
  ASSERT_TRUE(test::wait_until([&] { return test::read_place(hg_file, hg); }, 20));
  EXPECT_GE(hg.ytop, wg.ybottom);
  // The dumb blanker's button: "A" (1) becomes "M" (2), then "-" (0).
  const int y = hg.ybottom - text_height / 2 - 2;
  for (const int want : {2, 0}) {
    ASSERT_TRUE(p.click(d, hg.xleft + text_width, y));
    EXPECT_TRUE(test::wait_until([&] { return record_int(hg_file, "mode (dumb)") == want; }, 20))
        << want << ": " << test::read_file(hg_file);
  }
  // The clever blanker's button without a calibration: the window is
  // remade at the release (its record saved again), the mode stays 0.
  const auto saved = std::filesystem::last_write_time(hg_file);
  ASSERT_TRUE(p.click(d, hg.xleft + 3 * text_width, y));
  EXPECT_TRUE(test::wait_until([&] { return std::filesystem::last_write_time(hg_file) != saved; }, 20));
  // Read once the rewrite is whole: the mode is still 0.
  int clever = -1;
  EXPECT_TRUE(test::wait_until([&] { return (clever = record_int(hg_file, "mode (clever)")) >= 0; }, 20));
  EXPECT_EQ(clever, 0);
  ASSERT_TRUE(p.click(d, hg.xleft + text_width, y));
  EXPECT_TRUE(test::wait_until([&] { return record_int(hg_file, "mode (dumb)") == 1; }, 20));

  // The tone clicked in the waterfall: the dumb blanker (automatic limit)
  // takes a share of the samples, shown above the spectrum, and the tone
  // stands above the floor of the spectrum (2 dB per pixel row).
  const int column = static_cast<int>(std::lround(wide.column_of(TONE)));
  ASSERT_TRUE(p.click(d, column, (wg.ytop + text_height + 6 + wg.yborder) / 2));
  const int text_row = hg.ytop + static_cast<int>(1.5 * text_height);
  EXPECT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT,
      [&] { return std::atoi(test::screen_read_px(hg.xleft + 2, text_row, 2).c_str()) >= 1; }, 30))
      << test::screen_dump();
  int on = 0;
  EXPECT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] { return (on = peak_over_median(hg)) >= 10; }, 30))
      << "peak over median " << on;
  // The blanker off again ("M", then "-").
  for (const int want : {2, 0}) {
    ASSERT_TRUE(p.click(d, hg.xleft + text_width, y));
    ASSERT_TRUE(test::wait_until([&] { return record_int(hg_file, "mode (dumb)") == want; }, 20));
  }

  EXPECT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));
}

}  // namespace
}  // namespace ombrix
