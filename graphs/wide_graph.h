// The wide graph (window type 1): its layout, buttons and number boxes, the
// drawing of its spectrum, waterfall and scales, and the selection of
// signals in it.
#pragma once

#include <atomic>
#include <cstdint>
#include "frame/frame.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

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
// Screen jobs: the spectrum (job 2; in mode TX TEST wg_txtest_spectrum), one new
// waterfall line, the full waterfall redraw (job 5 and the shift), the
// frequency scale (job 16), the spur marks after each new line.
void wg_spectrum();
// Mode TX TEST: the spectrum as a connected line and the analysis points'
// level curves.
void wg_txtest_spectrum();
// Forgets where the TX TEST curves were drawn (the graph was made anew).
void reset_txtest_curves();
void wg_waterfall_lines();
void wg_waterfall_redraw();
void wg_freq_scale();
void wg_spur_marks();
int wg_spur_column(int x);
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

// ---- graphs/txtest.cpp
// TX TEST's analysis points (mode H), set by init_tx_test_points each time
// the wide graph is made (driver thread, or the TX test thread's remake)
// and read by the TX test thread and the screen thread: their number, the
// fft1 bins from one to the next and the bin of the first, the pixels from
// one to the next and the column of the first; the factor from the
// mixer's power to the level drawn; the weight of a new peak in the
// smoothed peak (the time step of one fft1 transform); the history row
// written next and its offset, and the offset of the row written last (TX
// test thread); the smallest A/D margin warned about so far (3e38 none).
extern int txtest_points;
extern int txtest_bins_per_point;
extern int txtest_first_bin;
extern float txtest_point_pixels;
extern int txtest_first_x;
extern float txtest_level_scale;
extern float txtest_weight;
extern int txtest_history_row, txtest_history_offset, txtest_written_offset;
extern float txtest_min_level;
// The spectrum and the three level curves (average, smoothed peak, peak)
// each keep the screen row they were drawn at in every column.
inline constexpr int TXTEST_CURVES = 4;
enum : int { TXTEST_SPECTRUM = 0, TXTEST_AVERAGE = 1, TXTEST_PEAK_AVG = 2, TXTEST_PEAK = 3 };
int16_t *txtest_curve_rows(int curve);
// Places the analysis points 2400 Hz apart over the fft1 range, sets the
// first mixer to a flat 2400 Hz channel (sel_freq 2400, its taper and
// fades), and resets the curves' rows and the smallest margin. Internal
// error 1159 with as many points as screen columns, 1160 with less than
// a pixel between points.
void init_tx_test_points();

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

// ---- graphs/wide_graph.cpp
// More of the wide graph (window type 1, record row 1): the rectangle an
// edge drag has covered and the window's window_table slot. (The fft2
// waterfall mapping it sets, wf2_points_per_pixel and its companions, is
// declared with the waterfall in wideband/spectra.h.)
extern window_edges drag_rect;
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

}  // namespace ombrix
