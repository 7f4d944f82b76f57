// The coherent graph (window type 8, record cg) with its baseband
// oscilloscope, and the meter graph (window type 11, record mg) that it
// opens and closes.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/frame.h"
#include "graphs/windows.h"
#include "params/params.h"

namespace ombrix {

// ---- graphs/cg_graph.cpp
// The coherent graph's boxes (0 to 3 the edges, 4 "o", 5 "s") and its
// window_table slots (its own and the meter graph's). Written by the
// maker with the screen thread paused; read by the narrowband and screen
// threads.
inline constexpr int CG_BOXES = 6;
extern box cg_boxes[CG_BOXES];
extern int cg_win_index, mg_win_index;
// The record's size for the picture size in force.
int cg_width();
int cg_height();
void set_cg_defaults();
void make_cg_window(int redraw);
void cg_reset_buffers();
void cg_picture();          // screen job 21
void cg_oscilloscope();     // screen job 7: one block, then the read position steps
void cg_mouse_press();      // press routine of window type 8
void cg_mouse_continue();
void cg_help();
// The oscilloscope's first baseband point shown: stepped by the screen
// thread (and the user command thread's key step with the screen thread
// paused), set to the newest point by cg_reset_buffers (narrowband thread).
extern std::atomic<int> cg_scope_read;
void register_cg_graph();

// ---- graphs/meter_graph.cpp
// The meter graph's boxes (0 to 3 the edges, 4 to 9 the arrows, 10 the
// calibration, 11 the scale type, 12 "Tracks"); out of reach (x -1) while
// the graph is closed. Written by its maker and toggle_mg_window with the
// screen thread paused; read by the narrowband and screen threads.
inline constexpr int MG_BOXES = 13;
extern box mg_boxes[MG_BOXES];
// The level offset of the scale type in dB (0 dB; S-units and dBm take the
// front end's gain and their calibration).
float mg_level_offset(const mg_record &r);
// The row of a level v (dB) and the level of a meter entry (log10 of a
// power) in dB.
int mg_level_row(const mg_record &r, float v);
float mg_entry_db(float log_power);
bool mg_record_valid(const mg_record &r);
void set_mg_defaults();
// The "Tracks" character shown for 0, 1, 2.
char mg_tracks_char(int tracks);
void init_mg_window();
void make_mg_window(int redraw);
void toggle_mg_window();
void mg_scale();            // screen job 23
void mg_traces();           // screen job 24
void mg_mouse_press();      // press routine of window type 11
void mg_mouse_continue();
void mg_help();
void register_mg_graph();

}  // namespace ombrix
