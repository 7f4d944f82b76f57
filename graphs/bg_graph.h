// The baseband graph (window type 6): its layout and the "fft3" plan it
// makes, its set-up of the narrowband chain, its drawing and its controls.
#pragma once

#include <atomic>
#include <cstdint>
#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// ---- graphs/bg_window.cpp
// Pixel columns per spectrum point of the baseband graph (1 while the record
// holds none).
inline int bg_pixels_per_point() { return bg.pixels_per_point > 0 ? bg.pixels_per_point : 1; }
// The baseband graph (window type 6, record bg): its layout, its box table,
// the fft3 sizes and the "fft3" plan, remade by make_bg_window. Everything
// below changes only inside a make, with the screen thread paused.
inline constexpr int BG_BOXES = 33;
// The smallest baseband graph, in text cells: the widest demand of any
// window of a run on the screen.
inline constexpr int BG_MIN_COLUMNS = 36, BG_MIN_ROWS = 8;
extern box bg_boxes[BG_BOXES];
// The window's window_table slot and the area drawn last (erased by a remake).
extern int bg_win_index;
extern window_edges bg_old_area;
// Rows (pixels from the top).
extern int bg_yborder_min, bg_yborder_max;  // the range yborder is held in
extern int bg_spectrum_top, bg_spectrum_bottom;
extern int bg_marker_y1, bg_marker_y2;      // the three BFO marker bands end here
// Columns.
extern int bg_first_x, bg_last_x;           // the spectrum and waterfall columns
// (bg_wf_width = bg_last_x - bg_first_x + 1 and bg_points, the spectrum
// points shown, are in narrowband/fft3.h: the third FFT works in them.)
extern int bg_slider_x1, bg_slider_x2;      // the gain slider
extern int bg_level_x, bg_level_y;          // the output level mark
// The baseband waterfall: rows from bg_wf_top, new lines enter at
// bg_wf_start; the first bg_wf_gap_values of a full redraw lie in the gap;
// bg_stamp_count time stamps (its height and ring size are in
// narrowband/fft3.h).
extern int bg_wf_top, bg_wf_start, bg_wf_gap, bg_wf_gap_values;
extern int bg_stamp_count;
// The listening-frequency box in the upper row: columns x1 .. x2, text row y.
extern int bg_freq_x1, bg_freq_x2, bg_freq_y;
// Scale factors of the waterfall colours (bg_power_scale, bg_wf_scale and
// am_limit, which the chain applies, are in narrowband/).
extern float bg_wf_gain, bg_wf_zero;
// A time stamp of the baseband waterfall: its row and text.
struct bg_stamp {
  int32_t row;
  char text[12];
};
// The window's arrays of the "fft3" plan (the chain's are declared in
// narrowband/fft3.h); null while it is not allocated.
extern int16_t *bg_spectrum_rows;  // RF x screen_width rows of the drawn spectrum
extern uint8_t *bg_row_colour;     // screen_height grid colours
extern int16_t *bg_filter_rows;    // screen_width rows of the drawn filter curve
extern uint8_t *bg_slider_save;    // pixels under the gain slider
extern int16_t *bg_coh_filter_rows;  // screen_width rows of the carrier filter curve
extern bg_stamp *bg_stamps;        // bg_stamp_count stamps
extern uint8_t *center_marker_save;  // 3 x text_height pixels under the AFC2 centre marker
// The window: init_bg_window once per run (driver thread), make_bg_window at
// every remake (redraw 1 first erases bg_old_area).
void make_bg_window(int redraw);
// "LIMIT" and the reason on every text row of the spectrum area.
void bg_limit_text(const char *reason);
void bg_spectrum_scale();
void bg_waterfall_scale();
void am_limit_level();
// The record: every default, the checks a read record must pass, and the
// read of init_bg_window (a record that fails is replaced by the defaults;
// a wheel step outside -30..30 becomes 0).
void set_bg_defaults();
bool bg_record_valid();
void read_bg_record();
// The rows, columns and waterfall geometry from bg and the text size (puts
// yborder in range first); the number-box rows (FM: no AGC boxes; boxes
// that do not apply lie beyond the screen).
void set_bg_layout();
void place_bg_edge_boxes();
void place_bg_upper_row(bool fm);
void place_bg_bottom_row(bool bfo, bool two_channels);
// A transform of fewer points than the graph's columns hold: the graph
// shows only those points (bg_points, bg_last_x and the waterfall width
// shrink), so that every point is a bin of the transform.
void fit_bg_columns(int points);
// Sizes the ring and allocates the "fft3" plan, smaller while memory is
// short; false after internal error 1056.
bool size_fft3_and_allocate();

// ---- graphs/bg_chain.cpp
// The baseband graph's set-up of the narrowband chain. bg_filter_design
// turns the graph's filter widths into the filters, rates and sizes and
// draws the filter (a new size rebuilds the "baseband" plan before the run
// is ready, else asks for a restart); bg_coh_limits holds "coh factor" to
// what the drawn filter allows; bg_output_gain takes the gain from the
// slider's row; bg_bfo_markers sets the BFO rotation and draws its markers.
void bg_filter_design();
void bg_coh_limits();
void bg_output_gain();
void bg_bfo_markers();
// The BFO marker columns (x1, x0.1, x0.01; -1 none), and the AFC2 centre
// marker's column (-1 none), drawn from the narrowband thread under a
// pause of the screen thread and erased by the AFC graph's maker (which
// has the screen thread paused); the screen thread's frequency scale
// forgets the column, so it is atomic.
extern int bfo_marker_x[3];
extern std::atomic<int> center_marker_x;
void bg_show_center_marker(int bin);
void bg_erase_center_marker();

// ---- graphs/bg_draw.cpp
// Drawing of the baseband graph. The waterfall's drawing state: the ring
// offset of the next line to draw (lines wait while it differs from
// bg_wf_line), the row it goes to, the ring offset shown at bg_wf_start
// after a full redraw, the lines since the last time stamp and the row from
// which on no stamp is drawn; and the gain slider's row (-1 while it is
// not drawn). The oscilloscope's read position in timf3 is the mixer's
// bg_scope_pos.
extern int bg_wf_drawn, bg_wf_row, bg_wf_redraw_pos, bg_wf_line_count, bg_wf_stamp_limit;
extern int gain_slider_y;
// Screen jobs of the baseband graph (screen thread): the spectrum (job 4),
// one waterfall line, the whole waterfall (job 6), its reset after a remake
// (job 1), the frequency scale (job 15), the labels (job 17 with full 1,
// 0 after a redraw: only the waterfall boxes), the keying row (job 25), the
// wheel step (job 28), the level bar (every 0.05 s) and the timf3
// oscilloscope. bg_screen_jobs puts them into screen_routines (done at
// start-up).
void bg_spectrum();
bool bg_lines_pending();
void bg_waterfall_lines();
void bg_waterfall_redraw();
void bg_waterfall_reset();
void bg_freq_scale();
void bg_labels(int full);
void bg_keying_row();
void bg_wheel_step_number();
void bg_level_bar();
bool bg_scope_due();
void bg_scope();
void bg_screen_jobs();
// Drawn by other threads while the screen thread is paused: the filter
// curves about a centre bin, the BFO marker lines erased, the gain slider
// moved to "Output gain", and the spectrum curves erased (kept rows back to
// bg_spectrum_bottom).
void bg_draw_filter(int centre_bin);
void bg_erase_markers();
void bg_gain_slider();
void bg_erase_spectrum();
// The computations behind the drawing. A level in pixels above the bottom
// row of a power ("yfac log" x log10, within +-BG_LEVEL_FLOOR); the row of a
// level (never above top_limit, never below base_row); the row of a filter
// response (bottom + 1 for 0 or below the spectrum); the waterfall ramp
// index (0 .. 22) of a line value; the keying row's scale and the ramp index
// of a value; the slider row of an output gain; the level bar's row and
// colour; the two lines of the wheel step; the frequency of the first point.
inline constexpr double BG_LEVEL_FLOOR = 1e6;
double bg_spectrum_level(float yfac_log, double power);
int bg_spectrum_row(double level, int base_row, int top_limit);
int bg_filter_curve_row(float r, float yfac_log, int top, int bottom);
int bg_waterfall_colour_index(int value, float zero, float gain);
struct bg_keying_scale {
  bool draw = false;      // false: no keying row
  float b = 0.0f;         // the value at colour index 0
  float log_range = 0.0f; // ln(largest / b)
};
bg_keying_scale bg_keying_scale_of(const float *spectrum, int n);
int bg_keying_colour_index(float value, const bg_keying_scale &k);
int bg_gain_slider_row(float output_gain, int top, int bottom);
int bg_level_bar_row(float peak, float clip, int top, int bottom, int &colour);
void bg_wheel_step_lines(int step, int afc_enabled, char line1[3], char line2[3]);
double bg_first_point_freq(double sel, int first_bin, int size, float hz_per_bin);

// ---- graphs/bg_controls.cpp
// The mouse side of the baseband graph (narrowband thread). The drag in
// progress (0 none, 1 x1, 2 x0.1, 3 x0.01 BFO marker, 4 filter width,
// 5 gain slider) and the box whose number field is open (-1 none).
extern int bg_drag_kind;
extern int bg_field_box;
// The press routine of window type 6, the continue routines of box actions
// and of drags, and the help of the window (window_routine_table's entries
// from start-up).
void bg_press();
void bg_button();
void bg_drag();
void bg_help_position();
// The help topic of a place in the window (-1 none), and the box a press at
// (x, y) acts on (-1 none).
int bg_help_topic(int x, int y);
int bg_box_at(int x, int y);

}  // namespace ombrix
