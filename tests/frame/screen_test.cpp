// Frame buffer and drawing primitives: palette, dirty range and refresh,
// boxes, lines, bounds refusals, cleared rows, labelled boxes and bars.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "platform/platform.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

using test::screen_pixel;

// Visible rows run from 0 to H - 1, but the buffer holds one more, row H. Pixels and horizontal
// lines may use row H, while boxes that reach it are refused, so the cases below keep the two
// limits apart.
constexpr int W = 640, H = 480;

// Gives each test a black frame at font scale 1. The helpers look at the result from two sides:
// the pixels in the buffer, and the row range that a refresh passes to the platform.
class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(W, H, 1);
    plat_invalid_top = -1;
    plat_invalid_bottom = -1;
  }
  // Refreshes and returns the rows asked for: {top, bottom limit}.
  static std::pair<int, int> refreshed_rows() {
    // Reset first, so that {-1, -1} afterwards means the refresh asked for no repaint rather than
    // showing rows left from an earlier one.
    plat_invalid_top = -1;
    plat_invalid_bottom = -1;
    refresh_screen();
    return {plat_invalid_top.load(), plat_invalid_bottom.load()};
  }
  static int count_colour(int colour) {
    int n = 0;
    // Goes through the whole buffer, including the extra row H, so counts of a colour can hold W
    // pixels that lie on no visible row.
    for (int i = 0; i < screen_size; ++i) n += screen_pixels[i] == colour;
    return n;
  }
  // The pixels of a colour, as (x, y) pairs.
  static std::set<std::pair<int, int>> pixels_of(int colour) {
    std::set<std::pair<int, int>> s;
    // The limit is inclusive so that stray pixels on the extra row are found too.
    for (int y = 0; y <= screen_height; ++y)
      for (int x = 0; x < screen_width; ++x)
        if (screen_pixel(x, y) == colour) s.insert({x, y});
    return s;
  }
  static bool untouched() {
    for (int i = 0; i < screen_size; ++i)
      if (screen_pixels[i] != 0) return false;
    // An empty dirty range has its maximum below its minimum. Checking it as well as the pixels
    // catches a call that marks rows and then refuses to draw.
    return dirty_max.load() < dirty_min.load();
  }
};

TEST_F(Screen, FrameBufferGeometry) {
  // A width of 643 is cut to 640, while the height is kept and one row is added to the buffer.
  make_frame_buffer(643, 200);
  EXPECT_EQ(screen_width, 640);
  EXPECT_EQ(screen_height, 200);
  EXPECT_EQ(screen_size, 201 * 640);
  set_pixel(3, 0, 9);  // the top row is the last row of the bottom-up bitmap
  EXPECT_EQ(screen_pixels[200 * 640 + 3], 9);
  // The offset is (200 - y) * 640 + x, so y = 200 lands in the first stored row, at offset 5.
  set_pixel(5, 200, 9);
  EXPECT_EQ(screen_pixels[5], 9);
}

TEST_F(Screen, PaletteConvertedOnceToRedGreenBlue) {
  convert_palette();  // a second conversion changes nothing
  // Components run from 0 to 63. The last case shows that the low byte of the number counts: 256 +
  // 4 gives the same entry as colour 4.
  struct { int colour, r, g, b; } cases[] = {
      {0, 0, 0, 0},     {1, 0, 0, 42},    {4, 42, 0, 0},    {6, 42, 21, 0},   {7, 42, 42, 42},
      {12, 63, 21, 21}, {15, 63, 63, 63}, {31, 26, 24, 8},  {35, 23, 0, 0},   {39, 0, 10, 26},
      {47, 37, 35, 0},  {55, 63, 43, 43}, {56, 34, 41, 14}, {57, 0, 18, 18},  {58, 0, 0, 0},
      {255, 0, 0, 0},   {256 + 4, 42, 0, 0}};
  for (const auto &c : cases) {
    int r = -1, g = -1, b = -1;
    palette_entry(c.colour, r, g, b);
    EXPECT_EQ(r, c.r) << "colour " << c.colour;
    EXPECT_EQ(g, c.g) << "colour " << c.colour;
    EXPECT_EQ(b, c.b) << "colour " << c.colour;
    // The stored bytes are four times the component, so 63 becomes 252 and 42 becomes 168.
    const uint8_t *rgb = palette[c.colour & 255];
    EXPECT_EQ(rgb[0], 4 * c.r);
    EXPECT_EQ(rgb[2], 4 * c.b);
  }
  EXPECT_EQ(waterfall_ramp[0], 0);
  // Levels 1 to 20 map to the consecutive colours 36 to 55; the ends of the ramp use 0 and 15
  // instead.
  for (int level = 1; level <= 20; ++level) EXPECT_EQ(waterfall_ramp[level], 35 + level);
  EXPECT_EQ(waterfall_ramp[21], 15);
  EXPECT_EQ(waterfall_ramp[22], 15);
}

TEST_F(Screen, RefreshRepaintsExactlyTheDirtyRows) {
  EXPECT_EQ(refreshed_rows(), std::make_pair(-1, -1));  // nothing drawn
  set_pixel(17, 123, 5);
  // The second number is a limit, one past the last dirty row, so a single pixel on row 123 gives
  // 123 and 124.
  EXPECT_EQ(refreshed_rows(), std::make_pair(123, 124));
  EXPECT_EQ(refreshed_rows(), std::make_pair(-1, -1));  // the range was emptied
  fill_box(600, 40, 40, 10, 3);  // ends at the right edge
  EXPECT_EQ(refreshed_rows(), std::make_pair(40, 50));
  hline(0, H, W - 1, 2);  // the lowest bitmap row is accepted
  set_pixel(0, 0, 2);
  // The dirty rows are kept as one range, not a list: drawing on rows 480 and 0 alone asks for
  // everything from 0 up to the limit 481.
  EXPECT_EQ(refreshed_rows(), std::make_pair(0, H + 1));
  uint8_t copy[100];
  get_box(0, 100, 10, 10, copy);  // reading marks nothing
  EXPECT_EQ(refreshed_rows(), std::make_pair(-1, -1));
}

TEST_F(Screen, ClearScreenBlackensVisibleRowsAndStaysInsideTheBuffer) {
  fill_box(0, 0, W, H, 9);
  // A second colour on row H lets the counts below tell that row from the visible ones.
  hline(0, H, W - 1, 4);
  refreshed_rows();
  clear_screen();  // refreshes by itself
  EXPECT_EQ(plat_invalid_top.load(), 0);
  EXPECT_EQ(plat_invalid_bottom.load(), H + 1);
  EXPECT_EQ(count_colour(9), 0);
  EXPECT_EQ(count_colour(4), W);  // the lowest bitmap row is not a visible row
  EXPECT_EQ(refreshed_rows(), std::make_pair(-1, -1));
}

TEST_F(Screen, BoxesCopyRowsTopToBottom) {
  uint8_t pattern[3 * 4];
  // Twelve different values, so a flipped or transposed copy shows. Pixel (11, 22) is row 2,
  // column 1 of the box and must be 100 + 2 * 4 + 1 = 109.
  for (int i = 0; i < 12; ++i) pattern[i] = static_cast<uint8_t>(100 + i);
  put_box(10, 20, 4, 3, pattern);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) EXPECT_EQ(screen_pixel(10 + col, 20 + row), 100 + row * 4 + col);
  EXPECT_EQ(screen_pixel(9, 20), 0);
  EXPECT_EQ(screen_pixel(14, 20), 0);
  EXPECT_EQ(screen_pixel(10, 23), 0);
  uint8_t back[12] = {};
  get_box(10, 20, 4, 3, back);
  EXPECT_EQ(std::memcmp(back, pattern, 12), 0);

  fill_box(0, H - 2, 3, 2, 6);  // the lowest visible rows
  EXPECT_EQ(pixels_of(6), (std::set<std::pair<int, int>>{
                              {0, H - 2}, {1, H - 2}, {2, H - 2}, {0, H - 1}, {1, H - 1}, {2, H - 1}}));
  fill_box(5, 5, 0, 10, 8);  // empty boxes draw nothing and refuse nothing
  fill_box(5, 5, 10, -1, 8);
  // The row is far out of range, yet the width of 0 decides: an empty box is accepted before its
  // position matters.
  put_box(5, INT_MIN, 0, 3, pattern);
  EXPECT_EQ(count_colour(8), 0);
  EXPECT_EQ(internal_error_code.load(), 0);
}

TEST_F(Screen, LinesCoverBothEndPointsInEitherDirection) {
  struct { int x1, y1, x2, y2; } lines[] = {
      {0, 100, 10, 90}, {3, 5, 20, 9}, {50, 10, 47, 40}, {5, 10, 5, 20}, {30, 30, 30, 30},
      {100, 50, 90, 50}, {0, 0, 4, 2}};
  for (const auto &l : lines) {
    // A line has one pixel for each step along its longer axis, plus the starting one. From (50,
    // 10) to (47, 40) that is 30 steps and 31 pixels; a line from a point to itself is one pixel.
    const int major = std::max(std::abs(l.x2 - l.x1), std::abs(l.y2 - l.y1));
    std::set<std::pair<int, int>> drawn[2];
    for (int backwards = 0; backwards < 2; ++backwards) {
      // A new frame for each direction, or the pixels and dirty rows of the first pass would hide
      // gaps in the second.
      test::test_frame(W, H, 1);
      if (backwards)
        draw_line(l.x2, l.y2, l.x1, l.y1, 1);
      else
        draw_line(l.x1, l.y1, l.x2, l.y2, 1);
      drawn[backwards] = pixels_of(1);
      EXPECT_EQ(static_cast<int>(drawn[backwards].size()), major + 1)
          << l.x1 << "," << l.y1 << " to " << l.x2 << "," << l.y2 << " backwards " << backwards;
      EXPECT_TRUE(drawn[backwards].count({l.x1, l.y1}));
      EXPECT_TRUE(drawn[backwards].count({l.x2, l.y2}));
      const int top = std::min(l.y1, l.y2), bottom = std::max(l.y1, l.y2) + 1;
      EXPECT_EQ(refreshed_rows(), std::make_pair(top, bottom));
    }
  }
  // Halves round away from zero: 0, 0.5, 1, 1.5, 2 become 0, 1, 1, 2, 2.
  test::test_frame(W, H, 1);
  draw_line(0, 0, 4, 2, 1);
  EXPECT_EQ(pixels_of(1), (std::set<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
}

TEST_F(Screen, ClearRowsLeavesTheLastColumn) {
  fill_box(0, 0, W, H, 3);
  // The higher text row is passed first: rows 2 to 5 are cleared, both included.
  clear_rows(5, 2);  // text rows of 10 pixels: y 20 to 59
  // One row on either side of each border, to catch a range that is off by one.
  for (int y : {19, 20, 59, 60}) {
    const bool cleared = y >= 20 && y <= 59;
    EXPECT_EQ(screen_pixel(0, y), cleared ? 0 : 3) << y;
    EXPECT_EQ(screen_pixel(W - 2, y), cleared ? 0 : 3) << y;
    EXPECT_EQ(screen_pixel(W - 1, y), 3) << y;
  }
  // The fill left row H at 0, so the total is 639 * 40 + 640 = 26200.
  EXPECT_EQ(count_colour(0), (W - 1) * 40 + W);  // plus the lowest bitmap row
}

TEST_F(Screen, BarSegmentsGrowAndShrinkAroundGridPixels) {
  uint8_t scratch[4 * 200];
  // These two pixels must survive both the growth and the shrinking of the bar, although they lie
  // inside its columns.
  set_pixel(21, 150, 7);  // a grid line through the bar
  set_pixel(21, 180, 7);
  // The arguments after the columns are the base row, the new top and the previous top, where -1
  // stands for no bar.
  draw_bar_segment(20, 23, 199, 140, -1, 12, scratch);  // no bar yet: from the base
  for (int y : {139, 140, 150, 180, 199, 200}) {
    for (int x = 19; x <= 24; ++x) {
      int want = (x >= 20 && x <= 23 && y >= 140 && y <= 199) ? 12 : 0;
      if (x == 21 && (y == 150 || y == 180)) want = 7;
      EXPECT_EQ(screen_pixel(x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(refreshed_rows(), std::make_pair(140, 200));
  draw_bar_segment(20, 23, 199, 170, 140, 12, scratch);  // shrinks: rows 140 to 170 cleared
  EXPECT_EQ(screen_pixel(22, 140), 0);
  EXPECT_EQ(screen_pixel(22, 170), 0);
  // Shrinking clears the new top row as well, so the bar now starts at 171, whereas growing
  // coloured its top row 140.
  EXPECT_EQ(screen_pixel(22, 171), 12);
  EXPECT_EQ(screen_pixel(21, 150), 7);
  EXPECT_EQ(screen_pixel(21, 180), 7);
  // Empties the dirty range, so that the next refresh reports the following call alone.
  refreshed_rows();
  draw_bar_segment(20, 23, 199, 170, 170, 12, scratch);  // unchanged top: nothing
  EXPECT_EQ(refreshed_rows(), std::make_pair(-1, -1));
}

TEST_F(Screen, LabelledBoxEdgesAndLabel) {
  box_colour = 14;
  // The box is given as left, right, top, bottom, and its edges lie on those coordinates. The
  // colour comes from the global box_colour.
  draw_labelled_box({100, 200, 50, 90}, "Hz");
  for (int x : {100, 150, 200}) {
    EXPECT_EQ(screen_pixel(x, 50), 14);
    EXPECT_EQ(screen_pixel(x, 90), 14);
  }
  for (int y : {50, 70, 90}) {
    EXPECT_EQ(screen_pixel(100, y), 14);
    EXPECT_EQ(screen_pixel(200, y), 14);
  }
  // With 8-pixel text the label starts at x = 100 + 4 - 1 = 103, two rows below the upper edge.
  EXPECT_EQ(test::screen_read_px(100 + text_width / 2 - 1, 52, 2), "Hz");

  test::test_frame(W, H, 1);
  draw_labelled_box({100, 200, 50, H}, "Hz");  // lower edge on row screen_height
  draw_labelled_box({-1, 200, 50, 90}, "Hz");
  EXPECT_TRUE(untouched());
}

// Out of the buffer: the internal error and nothing written. Each case runs
// in a child process since omberr stops the program.
TEST_F(Screen, RefusalsReportTheirNumberAndDrawNothing) {
  // In this style GoogleTest starts the test program again for the child instead of only forking,
  // so SetUp and the lines before the statement run there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t buf[64] = {};
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(fill_box(0, H - 1, 4, 2, 5), 1213, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(fill_box(W - 2, -1, 4, 2, 5), 1213, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(fill_box(0, INT_MIN, 4, 2, 5), 1213, untouched());
  // Here x + width does not fit in an int, and neither does y + height in the next case. A check
  // that simply added them could overflow and accept the box.
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(fill_box(INT_MAX, 100, INT_MAX, 1, 5), 1213, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(fill_box(0, 10, 4, INT_MAX, 5), 1213, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(get_box(0, H, 4, 1, buf), 1212, buf[0] == 0);
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(put_box(0, H - 1, 4, 2, buf), 1211, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(hline(0, H + 1, 3, 5), 1214, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(hline(W - 4, -1, W - 1, 5), 1214, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(set_pixel(0, H + 1, 5), 1210, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(set_pixel(0, -1, 5), 1210, untouched());
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(set_pixel(INT_MIN, INT_MIN, 5), 1210, untouched());
  // A line stops at its first pixel outside the buffer; the pixels before stay.
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(draw_line(5, 3, 5, -3, 5), 10007,
                                  count_colour(5) == 4 && screen_pixel(5, 0) == 5);
  // Leaving through the bottom has its own number, 10008, against 10007 for the top.
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(draw_line(3, H - 1, 10, H + 2, 5), 10008,
                                  count_colour(5) > 0 && screen_pixel(3, H - 1) == 5);
  // The distance to INT_MIN has no positive int counterpart, so the line's arithmetic needs a
  // wider type or equal care. The second pixel is already above row 0, which leaves one drawn.
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(draw_line(0, 0, 5, INT_MIN, 5), 10007, count_colour(5) == 1);
  // 1212 is the number get_box reports above: the segment reads the screen before it writes, so
  // the refusal comes before a pixel changes.
  OMBRIX_EXPECT_INTERNAL_ERROR_IF(draw_bar_segment(0, 3, H + 5, H - 10, -1, 12, buf), 1212,
                                  untouched());
}

}  // namespace
}  // namespace ombrix
