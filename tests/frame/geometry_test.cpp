// Graph-window geometry: rounding helpers, buttons, frames and placement.
#include <gtest/gtest.h>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "tests/support/support.h"

namespace ombrix {

void PrintTo(const window_edges &e, std::ostream *os) {
  *os << "{ytop " << e.ytop << ", ybottom " << e.ybottom << ", xleft " << e.xleft << ", xright "
      << e.xright << "}";
}

namespace {

struct step_case {
  double in, out;
  int digit;
};

class RoundTo125 : public ::testing::TestWithParam<step_case> {};

TEST_P(RoundTo125, RaisesToTheSeries) {
  double s = GetParam().in;
  EXPECT_EQ(round_to_125(s), GetParam().digit) << GetParam().in;
  EXPECT_DOUBLE_EQ(s, GetParam().out) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    RoundTo125Steps, RoundTo125,
    ::testing::Values(step_case{0.7, 1, 1}, step_case{1, 2, 2}, step_case{2, 2, 2},
                      step_case{2.1, 5, 5}, step_case{5, 5, 5}, step_case{7, 10, 1},
                      step_case{0.033, 0.05, 5}, step_case{250, 500, 5},
                      step_case{5.0001, 10, 1}, step_case{19.9, 20, 2},
                      step_case{1e-9, 2e-5, 2},
                      // Exact powers of ten: 10^n with n >= 1 stays, 10^n
                      // with n <= 0 becomes 2 x 10^n, whatever n.
                      step_case{10, 10, 1}, step_case{100, 100, 1}, step_case{1000, 1000, 1},
                      step_case{1e6, 1e6, 1}, step_case{1e12, 1e12, 1},
                      step_case{0.1, 0.2, 2}, step_case{0.01, 0.02, 2},
                      step_case{0.001, 0.002, 2}, step_case{1e-5, 2e-5, 2}));

TEST(RoundUpPow2, GivesPowerAndExponent) {
  struct c { int in, out, k; };
  for (c t : {c{1, 1, 0}, c{2, 2, 1}, c{3, 4, 2}, c{5, 8, 3}, c{1024, 1024, 10},
              c{1025, 2048, 11}, c{0, 1, 0}, c{-7, 1, 0}, c{1 << 30, 1 << 30, 30}}) {
    int n = t.in;
    EXPECT_EQ(round_up_pow2(n), t.k) << t.in;
    EXPECT_EQ(n, t.out) << t.in;
  }
  int big = (1 << 30) + 1;
  EXPECT_EQ(round_up_pow2(big), -1);
  EXPECT_EQ(big, (1 << 30) + 1);
}

class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    test::test_frame(800, 600, 1);
    fg_open = wg_open = hg_open = bg_open = ag_open = cg_open = pg_open = eg_open = mg_open = 0;
  }
  void TearDown() override {
    fg_open = wg_open = hg_open = bg_open = ag_open = cg_open = pg_open = eg_open = mg_open = 0;
  }
  static window_edges w(int ytop, int ybottom, int xleft, int xright) {
    return {ytop, ybottom, xleft, xright};
  }
};


TEST_F(Placement, SetMinWindowSize) {
  win_min_width = 200;
  win_min_height = 100;
  struct c { window_edges in, out; };
  for (c t : {
           // Past the right edge: moved left so that xright is screen_last_x.
           c{w(10, 110, 700, 900), w(10, 110, 599, 799)},
           // Larger than the minimum: shrunk about the centre.
           c{w(100, 300, 100, 500), w(150, 250, 200, 400)},
           // Past the left and top edges.
           c{w(-50, 10, -300, -250), w(0, 100, 0, 200)},
           // Past the bottom.
           c{w(580, 620, 10, 210), w(499, 599, 10, 210)},
       }) {
    window_edges e = t.in;
    set_min_window_size(e);
    EXPECT_EQ(e, t.out);
  }
}

TEST_F(Placement, LimitWindowSize) {
  win_min_width = 100;
  win_min_height = 50;
  struct c { window_edges in, out; };
  for (c t : {
           c{w(10, 300, 10, 500), w(10, 300, 10, 500)},  // big enough: unchanged
           c{w(100, 120, 200, 240), w(85, 135, 170, 270)},  // grown about the centre
           c{w(-5, 40, -20, 300), w(0, 50, 0, 300)},
           c{w(500, 700, 700, 850), w(500, 599, 699, 799)},
           c{w(570, 700, 750, 850), w(549, 599, 699, 799)},
       }) {
    window_edges e = t.in;
    limit_window_size(e);
    EXPECT_EQ(e, t.out);
  }
}

TEST_F(Placement, AvoidOverlapMovesTheCheapestEdge) {
  win_min_width = 10;
  win_min_height = 10;
  const window_edges b = w(100, 300, 300, 600);
  struct c { const char *what; window_edges a, out; };
  for (c t : {
           // A covers the left third of B: its right edge moves left of B.
           c{"left third", w(100, 300, 200, 400), w(100, 300, 200, 299)},
           // A touches B's right edge exactly with its left edge.
           c{"touching left side", w(150, 250, 600, 700), w(150, 250, 601, 700)},
           // Starting one pixel right of B's right edge counts as touching:
           // the left edge is set to just right of B, where it already is.
           c{"one pixel right of B", w(150, 250, 601, 700), w(150, 250, 601, 700)},
           // A hangs below B: its top moves under B.
           c{"below", w(280, 400, 250, 650), w(301, 400, 250, 650)},
           // Apart: nothing moves.
           c{"apart", w(400, 500, 0, 100), w(400, 500, 0, 100)},
       }) {
    window_edges a = t.a;
    avoid_overlap_edges(a, b);
    EXPECT_EQ(a, t.out) << t.what;
  }
  // B starting one pixel right of A's right edge does not overlap A.
  window_edges a = w(150, 250, 100, 299);
  avoid_overlap_edges(a, b);
  EXPECT_EQ(a, w(150, 250, 100, 299));
}

TEST_F(Placement, AvoidOverlapOfARecordWithItselfDoesNothing) {
  win_min_width = 10;
  win_min_height = 10;
  wg = {};
  wg.ytop = 10, wg.ybottom = 100, wg.xleft = 10, wg.xright = 200;
  avoid_overlap(wg, wg);
  EXPECT_EQ(edges_of(wg), w(10, 100, 10, 200));
}

TEST_F(Placement, CheckOverlapsTestsOnlyOpenWindowsOtherThanItself) {
  win_min_width = 50;
  win_min_height = 50;
  wg = {};
  store_edges(wg, w(0, 299, 0, 799));
  hg = {};
  store_edges(hg, w(300, 399, 0, 399));
  bg = {};
  store_edges(bg, w(350, 599, 200, 799));
  wg_open = 1;
  hg_open = 0;  // closed: ignored
  bg_open = 1;
  // A new AFC graph in the lower left quarter overlaps wg at its top (one
  // row) and bg on its right.
  ag = {};
  store_edges(ag, w(299, 599, 0, 250));
  ag_open = 1;  // being placed: its own flag is set, but it is not tested
  check_overlaps(ag);
  EXPECT_EQ(edges_of(ag), w(300, 599, 0, 199));
}

TEST_F(Placement, ButtonsAndFrames) {
  box boxes[6] = {};
  draw_button(100, 50, boxes, 5, 24);
  const box &b = boxes[5];
  EXPECT_EQ(b.x1, 100 - text_width / 2 - 2);
  EXPECT_EQ(b.x2, 100 + text_width / 2 + 2);
  EXPECT_EQ(b.y1, 50 - text_height / 2 - 1);
  EXPECT_EQ(b.y2, 50 + text_height / 2);
  for (int x = b.x1; x <= b.x2; x++) {
    EXPECT_EQ(test::screen_pixel(x, b.y1), 7);
    EXPECT_EQ(test::screen_pixel(x, b.y2), 7);
  }
  for (int y = b.y1; y <= b.y2; y++) {
    EXPECT_EQ(test::screen_pixel(b.x1, y), 7);
    EXPECT_EQ(test::screen_pixel(b.x2, y), 7);
  }
  fg = {};
  store_edges(fg, w(200, 260, 300, 500));
  fg.yborder = 240;
  draw_frame_with_yborder(fg, 12);
  for (int x = 300; x <= 500; x++) {
    EXPECT_EQ(test::screen_pixel(x, 200), 12);
    EXPECT_EQ(test::screen_pixel(x, 240), 12);
    EXPECT_EQ(test::screen_pixel(x, 260), 12);
  }
  for (int y = 200; y <= 260; y++) {
    EXPECT_EQ(test::screen_pixel(300, y), 12);
    EXPECT_EQ(test::screen_pixel(500, y), 12);
  }
  EXPECT_EQ(test::screen_pixel(400, 220), 0);
}

}  // namespace
}  // namespace ombrix
