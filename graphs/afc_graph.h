// The AFC graph (window type 5, record ag): its window, the "afc" plan it
// makes for the AFC, its drawing jobs, its controls and help.
#pragma once

#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// ---- graphs/afc_graph.cpp
// The window's boxes (0 to 3 the edges, 4 and 5 the frequency-range
// arrows, 6 mode, 7 window, 8 "Avg", 9 "Fit", 10 "Del"), its window_table
// slot, the area drawn last and the mode the mode button asks for. Written
// by the maker (driver thread, or the narrowband thread at a remake) with
// the screen thread paused; read by the screen and narrowband threads.
inline constexpr int AG_BOXES = 11;
extern box ag_boxes[AG_BOXES];
extern int ag_win_index;
extern window_edges ag_old_area;
extern int ag_mode_request;
// Layout: the curve area's first column (its width ag_graph_width is the
// AFC's), its top and bottom rows, the top of the level bars and their
// scale, the columns the curves scroll back by, the bar rows, and for
// drawing the frequency at the bottom row and Hz per pixel row, and the
// graph point at column 0 (screen thread).
extern int ag_graph_x, ag_top_row, ag_bottom_row, ag_bar_top;
extern float ag_bar_scale;
extern int ag_scroll;
extern int ag_snr_row, ag_lock_row, ag_search_row;
extern float ag_low_freq, ag_hz_per_pixel;
extern int ag_column_start;

// The record's defaults and the fixes a read record gets.
void set_ag_defaults();
void fix_ag_record();
// The fit and delay limits after a change of fit points, delay or averaging.
void afc_fit_delay_limits();
// The three level bars: the values from the rows, and the rows (on the
// pixel grid) from the values.
void afc_bar_values_from_rows();
void afc_bar_rows_from_values();
// The window (redraw 1 first erases the area drawn last), and its remake
// with a new frame job.
void build_afc_window(int redraw);
void afc_window_redraw();
// The screen jobs: the frame (job 9) with the labels, and the curves (job 10).
void afc_frame();
void afc_curve();
void afc_labels();
// The press routine of window type 5, the continue routine of its boxes,
// and the help topic at a position.
void afc_window_mouse_press();
void afc_window_button();
int afc_help_topic(int x, int y);
void afc_window_help();
// The press, help and drawing routines into their tables; start-up calls it
// through register_graph_windows.
void register_afc_graph();

}  // namespace ombrix
