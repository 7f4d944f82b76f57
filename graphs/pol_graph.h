// The polarisation graph (window type 7, record pg, working copy pg_live):
// its window, the ellipse job, the mouse with its coefficient arithmetic,
// the help, and the set-up screen of the start polarisation.
#pragma once

#include <atomic>

#include "frame/frame.h"
#include "params/params.h"

namespace ombrix {

// ---- graphs/pol_graph.cpp
// The angle of the ellipse last drawn in degrees (0 .. 180): written by the
// screen thread (the ellipse job), read by the EME window's "Tx pol".
extern std::atomic<float> pol_angle;
// The window's boxes (0 to 3 the edges, 4 the circle, 5 the phase bar, 6
// the Adapt/Fixed button, 7 the averaging bar) and its window_table slot.
// Written by the maker (driver thread, or the narrowband thread at a
// remake) with the screen thread paused; read by the screen and
// narrowband threads.
inline constexpr int PG_BOXES = 8;
extern box pg_boxes[PG_BOXES];
extern int pg_win_index;

// The phase between the channels over the phase bar's width: a column
// (cx the bar's centre) gives p = (column - cx) x PG_PHASE_SPAN / width,
// and the marker of p is drawn at the inverse of that mapping.
inline constexpr float PG_PHASE_SPAN = 3.7699113f;
inline constexpr float PG_PHASE_LIMIT = 1.5676547f;
// Whether a record read from the file is accepted (edges are placed later).
bool pg_record_valid(const pg_record &r);
void set_pg_defaults(pg_record &r);
// Scales c1, c2, c3 to length 1 (an accepted record may be 2 % off).
void pg_normalise(pg_record &r);
// The current phase atan2(c3, c2), 0 when c3 is 0.
float pg_phase(const pg_record &r);
// A release at (dx, dy) from the circle's centre: the polarisation of that
// direction, with the channel-1 antenna at `angle` degrees.
void pg_click_circle(pg_record &r, int dx, int dy);
// A release on the phase bar at column offset dx of a bar `width` wide.
void pg_click_phase(pg_record &r, int dx, int width);
// The column offset from the bar's centre of the phase marker of p.
int pg_phase_marker_offset(float p, int width);
// The ellipse angle in degrees (0 .. 180) of the coefficients.
float pg_ellipse_degrees(const pg_record &r);

void make_pol_graph(int redraw);
void pol_ellipse();         // screen job 18
void mouse_on_pol_graph();  // press routine of window type 7
void pol_graph_continue();    // its continue routine
void pol_graph_help();
void register_pol_graph();

}  // namespace ombrix
