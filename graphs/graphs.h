// Graph windows and screen updating: the screen thread and its change
// counters, the graph windows and their records.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

void screen_thread();  // numbered thread 6

// Puts the graph windows' routines into the tables of the layers below: the
// press and help routines of each window type, the screen jobs, the wide
// graph's message, the baseband graph's routines that the narrowband
// thread calls, and the reset of the graphs' run state. Start-up calls it.
void register_graph_windows();

// The screen thread's copies of the change counters screen_counts (frame).
extern int screen_done[SCREEN_JOBS];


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


// ---- graphs/selection.cpp
// The selection of signals in the wide graph; the selected signals
// themselves belong to the first mixer (narrowband/mixer.h), which they are
// published to.
// The frequency under the mouse (mouse_x inside the graph, the result
// inside afc_freq_low..afc_freq_high); drops every channel from `first` on
// that lies within 3 pixels of it. With first 0 and a channel dropped the
// result is SEL_FREQ_NONE.
float mouse_frequency(int first);
// A left press (and drag) in the spectrum or waterfall moves the main
// signal; the narrowband chain restarts at the release.
void wg_spectrum_click();
// Publishes a channel's frequency with its bin and column; the mixer starts
// the channel's shift at phase 0.
void set_sel_freq(int channel, float frequency);
// The column of a channel's frequency into its sel_pixel (internal error
// 1087 outside the graph).
void sel_freq_to_pixel(int channel);
// Move the main signal by 2^(bg "Mouse wheel step") bins (mouse wheel and
// the arrow keys).
void step_frequency_up();
void step_frequency_down();
// The bin of frequency f in the transform the first mixer reads, through
// the wide graph's zoom (pure form: Hz per pixel, the zoom of the record
// and the size ratio of the mixer's transform to fft1).
int sel_bin_of(float f, float hz_per_pixel, int xpoints_per_pixel, int pixels_per_xpoint,
               float size_ratio);

// ---- graphs/wide_draw.cpp
// The wide waterfall ring (waterfall_size int16 values in 0.1 dB, 0x8000 no
// data, lines of wf_width values; the newest line at waterfall_line, offsets
// grow with the age of a line) and the rest of the block make_wide_graph
// allocates with it: wg_grid_rows (one byte per screen row, 1 on the rows of
// the spectrum's dB grid: the colour that restores a spectrum pixel) and
// wf_stamps (wf_stamp_count time stamps, newest first; a row of
// WF_STAMP_EMPTY marks a record not filled yet and ends every scan).
inline constexpr int16_t WATERFALL_NO_DATA = INT16_MIN;  // 0x8000
inline constexpr int32_t WF_STAMP_EMPTY = 10000;
struct wf_stamp_record {
  int32_t row;
  char text[12];
};
extern uint8_t *wg_grid_rows;
extern wf_stamp_record *wf_stamps;
extern int wf_stamp_count;
// Drawing positions of the waterfall (screen thread): the ring offset of the
// next line to draw, the band in which new lines appear (wf_top_row up to
// wf_start_row, new lines at wf_next_y moving up), how far the picture moves
// down when the band is full (rows and ring values), the offset of the line
// that belongs at wf_start_row, lines since the last stamp, and "yborder" at
// the last reset (stamps are drawn only above it).
extern int waterfall_drawn;
extern int wf_top_row, wf_start_row, wf_next_y, wf_shift_rows, wf_shift_values;
extern int wf_redraw_offset, wf_stamp_spacing, wf_yborder_copy;
// The waterfall colour scale: a value v shows ramp entry
// trunc((v - wf_colour_zero) x wf_colour_gain), clamped into 0..22.
extern float wf_colour_gain, wf_colour_zero;
// The spectrum scale: power factor, dB per pixel row, pixel rows per decade.
extern float wg_spectrum_factor, wg_db_per_pixel, wg_pixels_per_decade;
// The wide graph's names of two arrays of the "fft1,fft2" plan
// (wideband/spectra.h): the waterfall power scale per fft1 bin, which
// wg_spectrum_scale fills, and the row of the spectrum pixel now shown in
// each screen column; and of the power-sum slots in the spectrum average,
// which wg_average_counts sets.
inline float *&waterfall_bin_scale = fft1_power_corr;
inline int16_t *&wg_curve_y = wg_spectrum_row;
inline int &wg_spectrum_slots = spectrum_avg_slots;
// Columns where the marker lines of the selected signals and of the network
// receivers are drawn, -1 none.
extern int sel_marker_x[MIX1_MAX_CHANNELS];
extern int net_marker_x[NET_FREQ_SLOTS];
// The colour of waterfall value v on the ramp: a palette index.
int waterfall_colour(int16_t v, float zero, float gain);
// The spectrum level (pixel rows above the base line) of a power.
int spectrum_level(float power, float factor, float pixels_per_decade);
// The spectrum and waterfall scale factors from wg; the waterfall colour
// scale from wg.
void wg_spectrum_scale();
void wg_waterfall_colour();
// The spectrum's dB scale and grid (labels, wg_grid_rows, grid lines),
// drawn by make_wide_graph.
void wg_db_scale();
// Screen jobs: the spectrum (job 2; not drawn in mode TX TEST), one new
// waterfall line, the full waterfall redraw (job 5 and the shift), the
// frequency scale (job 16), the spur marks after each new line.
void wg_spectrum();
void wg_waterfall_lines();
void wg_waterfall_redraw();
void wg_freq_scale();
void wg_spur_marks();
// A frequency scale in the text row below pixel row y between columns x1
// and x2, with frequency F (Hz) at column X and H Hz per pixel; labels are
// the last digits of the received frequency (rx_band_edge added).
void freq_scale(int x1, int x2, int y, int X, double F, float H);
// Text in colour 15 right-aligned in the wide graph, n text rows above its
// last text row (the routine behind frame's wg_message); the text repeated
// down the middle of the screen over the wide graph's height; a framed box
// with a text, erased first.
void draw_wg_message(const char *text, int n);
void wg_warning_text(const char *text);
void caption_box(const box &b, const char *text);

// ---- graphs/graphs.cpp (frequency control)
// The low edge of the input band in units of 100 kHz, from fg "freq"; 0
// while no front-end frequency is known. Frequency scales add it.
extern double rx_band_edge;

// ---- graphs/wide_graph.cpp
// The wide graph's columns (first and last of spectrum and waterfall), the
// frequency at wg_first_x and the Hz per column, and its boxes (0 to 3
// edges, 4 the border, 5 to 13 buttons, 14 to 17 number boxes, 18 the spur
// button). The range in which signals may be selected, which it sets, is
// the mixer's afc_freq_low .. afc_freq_high.
extern int wg_first_x, wg_last_x;
extern float wg_hz_per_pixel, wg_first_freq;
inline constexpr int WG_BOXES = 19;
extern box wg_boxes[WG_BOXES];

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

// ---- graphs/bg_window.cpp
// Pixel columns per spectrum point of the baseband graph (1 while the record
// holds none).
inline int bg_pixels_per_point() { return bg.pixels_per_point > 0 ? bg.pixels_per_point : 1; }
// The baseband graph (window type 6, record bg): its layout, its box table,
// the fft3 sizes and the "fft3" plan, remade by make_bg_window. Everything
// below changes only inside a make, with the screen thread paused.
inline constexpr int BG_BOXES = 33;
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

// ---- graphs/screen_thread.cpp
// The frequency the frequency-control window last showed (fg "freq");
// -1 forces a redraw.
extern double rx_freq_shown;
// Waterfall rows a full redraw draws before it looks at its request byte.
extern int wf_redraw_yield;
// The drawing routines the screen thread runs for the jobs of the other
// graph windows. Each drawing Part fills its entries (at start-up or when
// its window is made); a null entry draws nothing, so a job whose window
// is not built yet only has its counter copied. Where the screen thread's
// decision rests on another window's own state, the entry carries it: the
// baseband waterfall's reset and its pending-line test, the coherent
// graph's read-position step after each block, the level bar's non-zero
// test and the oscilloscope's test for a full trace of timf3 data.
struct screen_routine_table {
  // The heavy items.
  void (*wg_waterfall_lines)();   // one new line of the wide waterfall
  void (*wg_spur_marks)();
  void (*bg_waterfall_reset)();   // job 1: the baseband waterfall starts empty
  bool (*bg_lines_pending)();     // baseband waterfall lines wait to be drawn
  void (*bg_waterfall_lines)();   // one of them
  void (*wg_spectrum)();          // job 2
  void (*hires_spectrum)();       // job 3
  void (*bg_spectrum)();          // job 4
  // The light items, by job.
  void (*wg_waterfall_redraw)();  // 5
  void (*bg_waterfall_redraw)();  // 6
  void (*cg_oscilloscope)();      // 7: one block, then the read position steps
  void (*afc_frame)();            // 9
  void (*afc_curve)();            // 10
  void (*timf2_scope)();          // 11
  void (*hires_blanker_graph)();  // 12
  void (*hires_freq_scale)();     // 13
  void (*hires_db_scale)();       // 14
  void (*bg_freq_scale)();        // 15
  void (*wg_freq_scale)();        // 16
  void (*bg_labels)();            // 17: all labels (flag 1)
  void (*pol_ellipse)();          // 18
  void (*show_rx_frequency)();    // 19
  void (*fg_draw)();              // 20
  void (*cg_picture)();           // 21
  void (*hires_afc_line)();       // 22
  void (*mg_scale)();             // 23
  void (*mg_traces)();            // 24
  void (*bg_keying_row)();        // 25
  void (*update_moon_position)(); // 26
  void (*tg_show_values)();       // 27
  void (*bg_wheel_step_number)(); // 28
  // Timed and conditional items.
  void (*bg_level_bar)();         // every 0.05 s; draws while its value is non-zero
  void (*show_ad_margin)();       // TX TEST, every 0.3 s
  void (*show_amplitude_margins)();
  void (*show_delay_times)();
  void (*bg_scope)();             // audio running and "Oscill ON": draws a full trace of timf3
  // At the start of the thread.
  void (*afc_labels)();           // with AFC on, outside SSB
  void (*cg_clear_text_flag)();
};
extern screen_routine_table screen_routines;
// The CPU load in percent of all processors from the CPU seconds and the
// elapsed seconds (times the processor count) since the reference point;
// -1 when no time elapsed.
double screen_cpu_load(double cpu_seconds, double elapsed_seconds);

// ---- graphs/wide_graph.cpp
// More of the wide graph (window type 1, record row 1): the fft2 waterfall
// mapping (fft2 bins per column, columns per fft2 bin, 0 where not used;
// the first fft2 bin shown), the rectangle an edge drag has covered and
// the window's window_table slot.
extern int wf2_points_per_pixel, wf2_pixels_per_point, wf2_first_point;
extern box drag_rect;  // {xleft, xright, ytop, ybottom}
extern int wg_window_slot;
// The record's defaults: the floats, check and averaging counts; the
// columns and the rows.
void wg_defaults();
void wg_default_columns();
void wg_default_rows();
// Lays out and draws the window (remake 1: the old rectangle drag_rect is
// blanked first). Pauses the screen thread while it works.
void make_wide_graph(int remake);
// The memory line in the wide graph: the bytes of every plan of the run.
void show_memory_summary();
// Press and continue routines (wideband thread), F1 help, the number boxes
// (flag 1 from screen job 8, 0 after a waterfall redraw), the completions
// of typed numbers, and the averaging and zoom rules.
void wg_mouse_continue();
void wg_help();
void wg_buttons(int flag);
void wg_spek_avgnum_entered();
void wg_waterfall_avgnum_entered();
void wg_wat_zero_entered();
void wg_wat_gain_entered();
void wg_average_counts();
void wg_zoom_in();
void wg_zoom_out();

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
// has the screen thread paused).
extern int bfo_marker_x[3];
extern int center_marker_x;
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
