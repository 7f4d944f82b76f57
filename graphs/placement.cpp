// The placement of a graph window among the open ones: limited to the
// screen and moved off every open window (not the TX window); its edge
// boxes and which of its boxes a press hits.
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "params/params.h"

namespace ombrix {

void check_overlaps_edges(const void *self, window_edges &r) {
  limit_window_size(r);
  auto avoid = [&](const auto &other, int open) {
    if (open && static_cast<const void *>(&other) != self) avoid_overlap_edges(r, edges_of(other));
  };
  avoid(fg, fg_open);
  avoid(wg, wg_open);
  avoid(hg, hg_open);
  avoid(bg, bg_open);
  avoid(ag, ag_open);
  avoid(cg, cg_open);
  avoid(pg_live, pg_open);
  avoid(eg, eg_open);
  avoid(mg, mg_open);
}

void set_edge_boxes(box *boxes, const window_edges &e) {
  boxes[0] = {e.xleft, e.xright, e.ytop, e.ytop + 2};
  boxes[1] = {e.xleft, e.xright, e.ybottom - 2, e.ybottom};
  boxes[2] = {e.xleft, e.xleft + 2, e.ytop, e.ybottom};
  boxes[3] = {e.xright - 2, e.xright, e.ytop, e.ybottom};
}

int first_box_hit(const box *boxes, int n, int x, int y) {
  for (int k = 0; k < n; k++)
    if (inside(boxes[k], x, y)) return k;
  return -1;
}

int last_box_hit(const box *boxes, int n, int x, int y) {
  for (int k = n - 1; k >= 0; k--)
    if (inside(boxes[k], x, y)) return k;
  return -1;
}

bool press_on_boxes(const box *boxes, int n, mouse_routine continue_routine) {
  const int k = first_box_hit(boxes, n, mouse_x, mouse_y);
  mouse_action = k >= 0 ? k + 1 : 1;
  mouse_continue = k >= 0 ? continue_routine : end_action_on_release;
  return k >= 0;
}

}  // namespace ombrix
