// The placement of a graph window among the open ones: limited to the
// screen and moved off every open window (not the TX window).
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

}  // namespace ombrix
