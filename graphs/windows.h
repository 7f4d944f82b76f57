// The window makers of a run in the driver's order, the placement of a
// window among the open ones and the boxes of its presses, the erase of a
// window's old area, the drag of a whole window by an edge, and the
// frequency control's band edge.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// ---- graphs/placement.cpp
// Limits the window and moves it off every open graph window (not the TX
// window); self is the record being placed, which is never tested.
void check_overlaps_edges(const void *self, window_edges &r);
template <class R>
void check_overlaps(R &r) {
  window_edges e = edges_of(r);
  check_overlaps_edges(&r, e);
  store_edges(r, e);
}

// The four edge boxes of a window (0 top, 1 bottom, 2 left, 3 right, each
// three pixels deep) into boxes[0..3].
void set_edge_boxes(box *boxes, const window_edges &e);
// The first of n boxes that holds (x, y), or the last one (help topics
// let the last hit win); -1 when none does.
int first_box_hit(const box *boxes, int n, int x, int y);
int last_box_hit(const box *boxes, int n, int x, int y);
// A press on a window's boxes: the first hit k gives mouse_action k + 1
// and the continue routine; elsewhere the press ends at its release.
// True when a box was hit.
bool press_on_boxes(const box *boxes, int n, mouse_routine continue_routine);
// The rectangle a window left, blanked to colour 0.
inline void erase_window_area(const window_edges &o) {
  draw_area_hook(o.xleft, o.xright, o.ytop, o.ybottom);
  fill_box(o.xleft, o.ytop, o.xright - o.xleft + 1, o.ybottom - o.ytop + 1, 0);
}
// The smallest area holding both: the area a window's edge drag swept.
inline window_edges union_of(const window_edges &a, const window_edges &b) {
  return {std::min(a.ytop, b.ytop), std::max(a.ybottom, b.ybottom), std::min(a.xleft, b.xleft),
          std::max(a.xright, b.xright)};
}

// A record's frame in `colour`, with its border line when the record has
// one.
template <class R>
void draw_record_frame(const R &r, int colour) {
  if constexpr (requires { r.yborder; })
    draw_frame_with_yborder(edges_of(r), r.yborder, colour);
  else
    draw_window_frame(edges_of(r), colour);
}

// One step of an edge drag that resizes a window: with the screen thread
// paused the frame is erased, the edge (a field of r) takes `to` and the
// frame is drawn in colour 15; `swept` widens to hold the new area, which
// the window's remake blanks.
template <class R>
void resize_edge_step(R &r, int32_t &edge, int to, window_edges &swept) {
  pause_screen_thread();
  draw_record_frame(r, 0);
  edge = to;
  draw_record_frame(r, 15);
  resume_thread(THREAD_SCREEN);
  swept = union_of(swept, edges_of(r));
}

// A small window's place taken: its window_table slot (when the slot is
// valid) and its four edge boxes edges[0] to edges[3] (top, bottom, left,
// right, three pixels deep).
template <class R>
void set_window_place(int slot, int type, const R &r, box *edges) {
  if (slot >= 0 && slot < WINDOW_TABLE_SIZE)
    window_table[slot] = {type, r.xleft, r.xright, r.ytop, r.ybottom};
  set_edge_boxes(edges, edges_of(r));
}

// The drag of a whole window by one of its edges (0 top, 1 bottom, 2 left,
// 3 right), one step per call while the button is held. A step comes,
// by `gate`, once the mouse has left the edge's line (every such call,
// the first one included) or only when the mouse moved since the last
// call (the first call then only takes the position). A step erases the
// frame (with its border line, for a record that has one), moves the
// four edges by the mouse's movement since the last step (the first
// step only takes the position), lets place() limit the window, and
// draws the frame in colour 15, all with the screen thread paused, in
// which paused() runs first. `from` keeps the last position (x
// NO_DRAG_POSITION: none). False without a step.
inline constexpr int NO_DRAG_POSITION = -10000;
struct drag_position {
  int x = NO_DRAG_POSITION, y = 0;
};
enum drag_gate { DRAG_OFF_EDGE_LINE, DRAG_ON_MOVEMENT };
template <class R, class F, class P = void (*)()>
bool drag_window_step(R &r, int edge, drag_position &from, F place, drag_gate gate = DRAG_OFF_EDGE_LINE,
                      P paused = [] {}) {
  const int mx = mouse_x, my = mouse_y;
  const bool first = from.x == NO_DRAG_POSITION;
  if (gate == DRAG_ON_MOVEMENT) {
    if (first || (mx == from.x && my == from.y)) {
      from = {mx, my};
      return false;
    }
  } else {
    const int across = edge <= 1 ? my : mx;
    const int at = edge == 0 ? r.ytop : edge == 1 ? r.ybottom : edge == 2 ? r.xleft : r.xright;
    if (across == at) return false;
  }
  pause_screen_thread();
  paused();
  draw_record_frame(r, 0);
  if (!first) {
    const int dx = mx - from.x, dy = my - from.y;
    r.xleft += dx;
    r.xright += dx;
    r.ytop += dy;
    r.ybottom += dy;
    place();
  }
  from = {mx, my};
  draw_window_frame(edges_of(r), 15);
  resume_thread(THREAD_SCREEN);
  return true;
}

// ---- graphs/graphs.cpp (frequency control)
// The low edge of the input band in units of 100 kHz, from fg "freq"; 0
// while no front-end frequency is known. Frequency scales add it.
extern double rx_band_edge;

// ---------------------------------------------------------------- what a run uses
// The window makers of a run, called by the run driver in its fixed order.
// A maker that cannot place its window sets run_status (-3 wide graph,
// -4 polarisation graph).
void init_fg_window();       // frequency control
void fg_apply_direction();   // the frequency control's direction into the chain
void init_wide_graph();
void init_hires_graph();
void init_afc_window();
void init_pol_graph();
void init_bg_window();
void init_cg_window();       // coherent graph, and the meter graph with it
void register_fg_window();   // the frequency control's window_table entry
void init_pol_setup();       // the polarisation default set-up screen
// The label columns of the amplitude-margin and delay-time displays, drawn
// while the screen thread is paused.
void show_amplitude_margin_labels();
void show_delay_time_labels();
// The coherent graph's oscilloscope while Morse decoding is on: a move of
// its start by n points (its step, cg_scroll_step, is sized with the
// "baseband" plan); its level average (count -1 while off) and sum.
void cg_step_oscilloscope(int n);
extern std::atomic<int> cg_avg_count;
extern float cg_avg_sum;

// Presses on the wide graph (left button, right button) and on the
// high-resolution graph, served by the wideband thread through
// window_routine_table: each chooses mouse_action and mouse_continue, or
// leaves mouse_action 0.
void wg_mouse_press();
void wg_toggle_signal();
void mouse_on_hires_graph();

// Bytes of the "hires" and "afc" plans, made with their windows; 0 while
// not allocated.
extern int64_t hires_memsize, afc_memsize;

}  // namespace ombrix
