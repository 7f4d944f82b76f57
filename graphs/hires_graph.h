// The high-resolution graph (window type 2, tag "hg", only with the second
// FFT): the fft2 spectrum around the main signal, its scales and markers,
// the controls of the noise blanker and the selective limiter (mode
// buttons, the level bar with its limit markers, the two S/N sliders) and
// the timf2 oscilloscope on the left half of the screen.
#pragma once

#include <cstdint>
#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// ---- graphs/hires_graph.cpp: window, record, controls, level bar
// Window state, written by the window's maker (driver thread at set-up,
// the wideband thread at a remake) while the screen thread is paused, and
// read by the screen thread's jobs: the spectrum columns (hg_first_x up to
// but not including hg_last_x), the graph's top and bottom rows, the base
// row of the spectrum, the left slider's right column, the level bar's
// columns, the button table (0-3 edges, 4 and 5 the blanker modes, 6 the
// oscilloscope switch, 7 to 12 its controls, 13 the "spek avgnum" box).
inline constexpr int HG_BOXES = 14;
extern int hg_first_x, hg_last_x, hg_graph_top, hg_graph_bottom, hg_spec_base_y;
extern int hg_slider_x, hg_bar_x1, hg_bar_x2;
extern box hg_boxes[HG_BOXES];
// The level bar: value v lies at column ln(v / b) / a from hg_bar_x1; the
// column of the mark for 100; per RF channel the level column drawn (-1
// none); the clever and dumb marker columns (-1 none); the rows of the
// two S/N sliders (fft1, fft2). The wideband thread (drags) and the screen
// thread (job 12) write them, each under the screen pause.
extern float hg_bar_a, hg_bar_b;
extern int hg_mark100_x;
extern int hg_level_x[2];
extern int hg_clever_marker_x, hg_dumb_marker_x;
extern int hg_slider_row[2];
// The "hires" plan's arrays: the spectrum row drawn per column and RF
// channel, one byte per screen row (4 on the dB grid rows), the pixels
// saved under the sliders.
extern int16_t *hg_curve_y;
extern uint8_t *hg_grid_rows;
extern uint8_t *hg_slider_save;

// The level bar's scale for a bar of W columns: b := 1, then four times
// a := ln(1073676288 / b) / (W + 0.5), b := e^a.
void hg_bar_scale(int W, float &a, float &b);
// The column of value v on the bar (not limited).
int hg_bar_column(double v);
// The limit a marker at column x sets: 2 b e^(a x), truncated.
int32_t hg_limit_at_column(int x);
// The automatic factor of a dragged limit: limit / level in integer
// division, at least 0.7; 0.7 while the level is 0 or less (silent input).
float hg_auto_factor(int32_t limit, int level);
// The S/N of a slider at `row` (10^(6 (bottom - row) / H)); a row less
// than 2 above the bottom is moved there.
float hg_sn_from_slider(int &row);

void make_hires_graph(int remake);
// The end of a run: the "hires" plan checked and freed, the window closed.
void free_hires_plan();
// The two S/N sliders at their rows (screen thread paused, or the screen
// thread itself).
void hg_draw_sliders();
// The continue routines of a press on the graph (wideband thread).
void hg_mouse_continue();
void hg_drag_clever_limit();
void hg_drag_dumb_limit();
void hg_drag_fft1_slider();
void hg_drag_fft2_slider();
void hg_spectrum_click();
void hg_spek_avgnum_entered();
void hires_graph_help();
// The fft2 bin under column x of the graph, for the capture of a spur under
// the mouse (key E): one bin per column from hires_first_bin at hg_first_x.
int hires_spur_column(int x);
// Screen job 12: the noise levels, the blanking shares and the markers.
void hires_blanker_graph();

// ---- graphs/hires_draw.cpp: spectrum, scales, sums, oscilloscope
// Hz per fft2 bin, and the frequency at hg_first_x; the main marker's
// column (0 none) and the AFC line's (-1 none); the dB scale.
extern float hires_hz_per_bin;
extern int hires_first_freq;
extern int hires_marker_x, hires_afc_x;
extern float hg_db_per_pixel, hg_spectrum_factor, hg_pixels_per_decade;
// The wide graph's dB gain as its record check accepts it (at least 0.01).
float wg_db_gain_checked();
// The sums from scratch (after a change of "spek avgnum" or a remake; the
// two-channel part is the wideband chain's hires_pol_average).
void hires_average();
// Screen jobs 3, 11, 13, 14 and 22, and the main marker.
void hires_spectrum();
void timf2_scope();
void hires_freq_scale();
void hires_db_scale();
void hires_afc_line();
void hires_marker_line();

}  // namespace ombrix
