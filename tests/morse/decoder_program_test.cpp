// The Morse decoder on the real binary, as a new user tries it: the README's
// CW recording (20 WPM, made by the generator of tools/) replayed in Normal
// CW under a virtual X display with "Enable Morse decoding" on and the
// baseband filter some 20 Hz wide; the test clicks the keyed carrier in the
// waterfall. While the pass works the top row shows its element count and
// the "WIDE OK" counter; when it has ended, the cyan band stands in the
// middle of the screen, and the diagnostic log holds the decoder's lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// 90 % x 80 % of the virtual display, font scale 1.
constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr double TONE = 48000 / 2 - 3000.0;  // on the I/Q frequency scale
constexpr int BAND_COLOUR = 3;

// A field of a parameter file set to `value` (the text between the brackets).
::testing::AssertionResult set_field(const std::string &file, const std::string &key,
                                     const std::string &value) {
  std::string text = test::read_file(file);
  const size_t at = text.find(key + " [");
  if (at == std::string::npos) return ::testing::AssertionFailure() << "no " << key << " in " << file;
  const size_t open = at + key.size() + 2, close = text.find(']', open);
  if (close == std::string::npos) return ::testing::AssertionFailure() << "no ] after " << key;
  text.replace(open, close - open, value);
  test::write_file(file, text);
  return ::testing::AssertionSuccess();
}

// The element count on the top row (at pixel 514), -1 while it shows none.
int element_count() {
  const std::string t = test::screen_read_px(514, 0, 4);
  const size_t digit = t.find_first_not_of(' ');
  if (digit == std::string::npos) return -1;
  for (size_t i = digit; i < t.size(); i++)
    if (t[i] < '0' || t[i] > '9') return -1;
  return std::atoi(t.c_str());
}

// The rows of the band's middle column in the band's colour.
int band_rows() {
  int n = 0;
  for (int y = 0; y < HEIGHT - 1; y++) n += test::screen_pixel(WIDTH / 2 + 25, y) == BAND_COLOUR;
  return n;
}

TEST(DecoderProgram, AClickedCwSignalShowsTheElementCountThenTheEndBandAndTheLogLines) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  // The README's recording.
  ASSERT_TRUE(test::keyed_wav_folder(
      dir, "--format wav16 --rate 48000 --iq --seconds 30 '--cw=-3000:-30:20:CQ CQ DE TEST' --noise -70"));
  ASSERT_TRUE(set_field(dir.file("par_keyed"), "Enable AFC/SPUR/DECODE (2=auto spur)", "1"));
  ASSERT_TRUE(set_field(dir.file("par_keyed"), "Enable Morse decoding", "1"));
  const std::string log = dir.file("ombrix.log");

  test::real_program p;
  p.environment = {{"OMBRIX_LOG", log}};
  test::window_place wg;
  test::scale_fit wide;
  // A first run writes the baseband graph's record; the user narrows its
  // filter for 20 WPM (the keying-speed search takes dot lengths of one to
  // three inverse filter widths) and starts the run again.
  ASSERT_TRUE(test::replay_keyed_wav(d, WIDTH, HEIGHT, dir, p, wg, wide));
  const std::string bg_file = dir.file("par_keyed_bg");
  ASSERT_TRUE(test::wait_until([&] { return test::file_size(bg_file) > 0; }, 30.0));
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 3, "B = Back to Normal CW", 20));
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45", 20));
  ASSERT_TRUE(set_field(bg_file, "filter flat", "8"));
  ASSERT_TRUE(set_field(bg_file, "filter curved", "8"));
  ASSERT_TRUE(set_field(bg_file, "bandwidth", "1.5"));
  ASSERT_TRUE(p.type(d, "2"));
  ASSERT_TRUE(test::scale_shown(d, WIDTH, HEIGHT, dir.file("par_keyed_wg"), 3, 30, wg, wide))
      << test::screen_dump();
  EXPECT_EQ(test::record_field(test::read_file(bg_file), "filter flat").substr(0, 1), "8");

  // No pass before the click: no element count, no band.
  ASSERT_TRUE(test::capture_into_frame_buffer(d, WIDTH, HEIGHT));
  EXPECT_EQ(element_count(), -1) << test::screen_dump();
  EXPECT_LT(band_rows(), HEIGHT / 2);

  // The click on the carrier, in the waterfall.
  const int column = static_cast<int>(std::lround(wide.column_of(TONE)));
  const int wf_row = (wg.ytop + text_height + 6 + wg.yborder) / 2;
  ASSERT_TRUE(p.click(d, column, wf_row));

  // While the pass works: the counter and an element count above zero on
  // the top row.
  int count = -1;
  ASSERT_TRUE(test::capture_until(
      d, WIDTH, HEIGHT,
      [&] {
        count = element_count();
        return count > 0 && test::screen_text_at(25, 0, 7) == "WIDE OK";
      },
      120))
      << test::screen_dump();
  // The pass ends: the band covers most of its column, top to bottom.
  ASSERT_TRUE(test::capture_until(d, WIDTH, HEIGHT, [&] { return band_rows() > HEIGHT * 3 / 4; }, 120))
      << band_rows() << " rows of the band\n" << test::screen_dump();
  const int final_count = element_count();
  EXPECT_GE(final_count, 5) << test::screen_dump();
  EXPECT_GE(final_count, count);

  // The log: the dot length before and after its estimate from the
  // elements, then the end of the pass.
  ASSERT_TRUE(test::wait_until([&] { return test::read_file(log).find("no more!!") != std::string::npos; }, 20));
  const std::string lines = test::read_file(log);
  const size_t a = lines.find("\nA cwbit_pts "), b = lines.find("\nB cwbit_pts "), end = lines.find("no more!!");
  ASSERT_NE(a, std::string::npos) << lines.substr(0, 2000);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, end);
  // The dot length from the speed search and the one from the elements'
  // gaps agree on clean keying; the array checks after each step found no
  // inconsistent element.
  const double dot_a = std::atof(lines.c_str() + a + 13), dot_b = std::atof(lines.c_str() + b + 13);
  EXPECT_GT(dot_a, 0.0) << lines.substr(a, 40);
  EXPECT_NEAR(dot_b, dot_a, 0.05 * dot_a) << lines.substr(a, b - a + 40);
  EXPECT_EQ(lines.find("\nERROR["), std::string::npos) << lines.substr(lines.find("\nERROR["), 400);
  std::printf("[ on the screen ] %d elements; the log's dot lengths %.2f and %.2f points\n", final_count, dot_a,
              dot_b);

  ASSERT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));
}

}  // namespace
}  // namespace ombrix
