// Helpers the graph windows share: rounding of sizes and scale steps,
// one-character buttons, the placement rules that keep a window at least
// its minimum size, inside the screen and off the other open windows, and
// the drawing of a window's frame.
#include <climits>
#include <cstdint>

#include "frame/frame.h"

namespace ombrix {

// Computes rounded sizes and scale steps, fits window rectangles to the screen and draws buttons
// and frames. The placement routines edit a caller's edges in place and read the two minimum sizes
// below, which must be set beforehand. Avoiding another window ends in the general size and screen
// limits. The drawing routines test kill_all_flag between lines, so a stop can leave a shape half
// drawn.
int win_min_width = 0;
// Both minimums are differences between edges, not pixel counts: a minimum of 100 gives edges such
// as 0 and 100.
int win_min_height = 0;

// Returns the exponent and leaves the power in n; above 2^30 it returns -1 with n unchanged.
int round_up_pow2(int &n) {
  if (n < 1) {
    n = 1;
    return 0;
  }
  if (n > (1 << 30)) return -1;  // no int power of two at or above it
  // The highest set bit of 2n - 1 is the wanted power: 5 gives 9 and so 8, while 8 gives 15 and
  // stays 8.
  int64_t v = 2 * static_cast<int64_t>(n) - 1;
  int k = -1;
  while (v != 0) {
    v >>= 1;
    k++;
  }
  n = 1 << k;
  return k;
}

// Rounds up to 2, 5 or 10 times a power of ten and returns the leading digit: 0.03 is scaled to 3,
// becomes 5 and ends as 0.05.
int round_to_125(double &step) {
  double s = step;
  int n = 0;
  // Division and multiplication by 10 (not by 0.1) keep exact powers of ten
  // exact, so 10, 100, ... stay and 1, 0.1, ... become 2, 0.2, ...
  while (s > 10) {
    s /= 10;
    n++;
  }
  // Zero or a negative step would never reach 1 in the loop below.
  if (s < 0.00001) s = 0.00001;
  while (s < 1) {
    s *= 10;
    n--;
  }
  int digit;
  if (s <= 2) {
    s = 2;
    digit = 2;
  } else if (s <= 5) {
    s = 5;
    digit = 5;
  } else {
    s = 10;
    digit = 1;
  }
  for (; n > 0; n--) s *= 10;
  for (; n < 0; n++) s /= 10;
  step = s;
  return digit;
}

void draw_button(int x, int y, box *table, int index, int c) {
  const char text[2] = {static_cast<char>(c), 0};
  screen_text_px(x - text_width / 2 + 1, y - text_height / 2 + 1, text);
  // The rectangle is stored before the border is drawn, so it is complete even if a stop cuts the
  // drawing short.
  box &b = table[index];
  b.x1 = x - text_width / 2 - 2;
  b.x2 = x + text_width / 2 + 2;
  b.y1 = y - text_height / 2 - 1;
  b.y2 = y + text_height / 2;
  hline(b.x1, b.y1, b.x2, 7);
  if (kill_all_flag) return;
  hline(b.x1, b.y2, b.x2, 7);
  if (kill_all_flag) return;
  draw_line(b.x1, b.y1, b.x1, b.y2, 7);
  if (kill_all_flag) return;
  draw_line(b.x2, b.y1, b.x2, b.y2, 7);
}

// Forces exactly the minimum size, shrinking larger windows too, about the old centre: with a
// minimum of 100, edges 100 and 300 become 150 and 250.
void set_min_window_size(window_edges &r) {
  if (r.xright - r.xleft != win_min_width) {
    r.xleft = (r.xleft + r.xright - win_min_width) / 2;
    r.xright = r.xleft + win_min_width;
  }
  if (r.xright > screen_last_x) {
    r.xright = screen_last_x;
    r.xleft = r.xright - win_min_width;
  }
  if (r.xleft < 0) {
    r.xleft = 0;
    r.xright = win_min_width;
  }
  if (r.ybottom - r.ytop != win_min_height) {
    r.ybottom = (r.ytop + r.ybottom + win_min_height) / 2;
    r.ytop = r.ybottom - win_min_height;
  }
  if (r.ybottom >= screen_height) {
    r.ybottom = screen_height - 1;
    r.ytop = screen_height - win_min_height - 1;
  }
  if (r.ytop < 0) {
    r.ytop = 0;
    r.ybottom = win_min_height;
  }
}

namespace {

// Plain division rounds towards zero; this rounds down for negative sums too, so -3 gives -2.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

// Only enlarges; a window above the minimum keeps its size unless a screen edge cuts it. The
// opposite edge moves only when the cut would leave less than the minimum.
void limit_window_size(window_edges &r) {
  if (r.ybottom - r.ytop < win_min_height) {
    r.ybottom = floor_half(r.ytop + r.ybottom + win_min_height);
    r.ytop = r.ybottom - win_min_height;
  }
  if (r.xright - r.xleft < win_min_width) {
    r.xright = floor_half(r.xleft + r.xright + win_min_width);
    r.xleft = r.xright - win_min_width;
  }
  if (r.xleft < 0) {
    r.xleft = 0;
    if (r.xright < win_min_width) r.xright = win_min_width;
  }
  if (r.ytop < 0) {
    r.ytop = 0;
    if (r.ybottom < win_min_height) r.ybottom = win_min_height;
  }
  if (r.xright > screen_last_x) {
    r.xright = screen_last_x;
    if (r.xright - r.xleft < win_min_width) r.xleft = r.xright - win_min_width;
  }
  if (r.ybottom > screen_height - 1) {
    r.ybottom = screen_height - 1;
    if (r.ybottom - r.ytop < win_min_height) r.ytop = r.ybottom - win_min_height;
  }
}

void avoid_overlap_edges(window_edges &a, const window_edges &b) {
  // Products of two screen distances: 64-bit, so large screens cannot wrap.
  const int64_t horizontal =
      static_cast<int64_t>(b.xright - a.xleft + 1) * (b.xleft - a.xright + 1);
  const int64_t vertical = static_cast<int64_t>(b.ybottom - a.ytop + 1) * (b.ytop - a.ybottom + 1);
  // Both products are zero or negative when b reaches into a in x and in y. Each cost is the area
  // a loses by pulling back one edge.
  if (horizontal <= 0 && vertical <= 0) {
    const int64_t h = a.ybottom - a.ytop, w = a.xright - a.xleft;
    const int64_t left = static_cast<int64_t>(b.xright - a.xleft + 1) * h;
    const int64_t right = static_cast<int64_t>(a.ytop - a.ybottom) * (b.xleft - a.xright + 1);
    const int64_t top = w * (b.ybottom - a.ytop + 1);
    const int64_t bottom = static_cast<int64_t>(a.xleft - a.xright) * (b.ytop - a.ybottom + 1);
    const bool use_left = left < right, use_top = top < bottom;
    const int64_t h_cost = use_left ? left : right, v_cost = use_top ? top : bottom;
    // The cheapest edge moves, and a tie goes to the vertical move. With a at 0 to 100 both ways
    // and b at x 80 to 200, y 50 to 200, right costs 1900 and bottom 4900, so a.xright becomes 79.
    if (h_cost >= v_cost) {
      if (use_top)
        a.ytop = b.ybottom + 1;
      else
        a.ybottom = b.ytop - 1;
    } else {
      if (use_left)
        a.xleft = b.xright + 1;
      else
        a.xright = b.xleft - 1;
    }
  }
  // The minimum size has the last word: growing a again here can carry it back over b.
  limit_window_size(a);
}

void draw_window_frame(const window_edges &r, int colour) {
  hline(r.xleft, r.ytop, r.xright, colour);
  if (kill_all_flag) return;
  hline(r.xleft, r.ybottom, r.xright, colour);
  if (kill_all_flag) return;
  draw_line(r.xleft, r.ytop, r.xleft, r.ybottom, colour);
  if (kill_all_flag) return;
  draw_line(r.xright, r.ytop, r.xright, r.ybottom, colour);
}

void draw_frame_with_yborder(const window_edges &r, int yborder, int colour) {
  draw_window_frame(r, colour);
  // The frame routine returns nothing on an early stop, so the flag is tested again.
  if (kill_all_flag) return;
  hline(r.xleft, yborder, r.xright, colour);
}

}  // namespace ombrix
