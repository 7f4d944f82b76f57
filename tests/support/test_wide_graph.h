// The wide graph's layout the tests give it: the screen's whole width, the
// spectrum in the top half of 300 rows and the waterfall below, and the
// shown bins with their zoom.
#pragma once

#include "frame/frame.h"
#include "graphs/graphs.h"

namespace ombrix::test {

inline void place_test_wide_graph(int pixels_per_xpoint, int first_xpoint, int xpoints) {
  wg.ytop = 0;
  wg.ybottom = 300;
  wg.yborder = 150;
  wg.xleft = 0;
  wg.xright = screen_width - 1;
  wg.xpoints_per_pixel = 0;
  wg.pixels_per_xpoint = pixels_per_xpoint;
  wg.first_xpoint = first_xpoint;
  wg.xpoints = xpoints;
}

}  // namespace ombrix::test
