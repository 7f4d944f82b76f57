// Graph windows and screen updating: the screen thread and its change
// counters, the graph windows and their records.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/frame.h"
#include "net/net.h"

namespace ombrix {

void screen_thread();  // numbered thread 6

// Change counters of the screen jobs, incremented by producers in any
// thread; the screen thread keeps its own copies in screen_done.
inline constexpr int SCREEN_JOBS = 29;
extern std::atomic<int> screen_counts[SCREEN_JOBS];
extern int screen_done[SCREEN_JOBS];

// Baseband graph record (window record row 2): 18 integers, then 14 floats.
struct bg_record {
  int32_t ytop, ybottom, xleft, xright, yborder, fft3_avgnum, pixels_per_point,
      coh_factor, delay_points, agc_flag, agc_attack, agc_release, waterfall_avgnum,
      afc2_range, afc2_delay, mouse_wheel_step, oscill_on, check;
  float filter_flat, filter_curved, yzero, yrange, db_per_pixel, yfac_pwr, yfac_log,
      bandwidth, first_freq, bfo_freq, output_gain, waterfall_gain, waterfall_zero,
      oscill_gain;
};
extern bg_record bg;

// The other window records (rows of the window-record table), integers then
// reals in the order of their files.
struct ag_record {  // AFC graph, row 0: 10 integers, 4 floats
  int32_t ytop, ybottom, xleft, xright, mode, avgnum, window, fit_points, delay, check;
  float min_sn, search_range, lock_range, freq_range;
};
struct wg_record {  // wide graph, row 1: 14 integers, 4 floats
  int32_t ytop, ybottom, xleft, xright, yborder, xpoints_per_pixel, pixels_per_xpoint,
      first_xpoint, xpoints, avg1num, spek_avgnum, waterfall_avgnum, spur_inhibit, check;
  float yzero, yrange, wat_db_zero, wat_db_gain;
};
struct hg_record {  // high-resolution graph, row 3: 13 integers, 6 floats
  int32_t ytop, ybottom, xleft, xright, mode_dumb, mode_clever, timf2_display,
      timf2_display_lines, timf2_display_hold, spek_avgnum, limit_dumb, limit_clever, check;
  float factor_dumb, factor_clever, sellim_fft1_sn, sellim_fft2_sn, timf2_display_gain_wk,
      timf2_display_gain_st;
};
struct pg_record {  // polarisation graph, row 4: 7 integers, 4 floats
  int32_t ytop, ybottom, xleft, xright, adapt, avg, check;
  float angle, c1, c2, c3;
};
struct cg_record {  // coherent graph, row 5: 6 integers
  int32_t ytop, ybottom, xleft, xright, meter_graph_on, oscill_on;
};
struct eg_record {  // EME window, row 6: 5 integers
  int32_t ytop, ybottom, xleft, xright, minim;
};
struct fg_record {  // frequency-control window, row 7: 8 integers, 2 doubles
  int32_t ytop, ybottom, xleft, xright, yborder, direction, gain, gain_inc;
  double fq_inc, freq;
};
struct mg_record {  // meter graph, row 8: 8 integers, 4 floats
  int32_t ytop, ybottom, xleft, xright, scale_type, avgnum, tracks, check;
  float ygain, yzero, cal_dbm, cal_s_units;
};
struct tg_record {  // TX window, row 9: 6 integers, 3 doubles
  int32_t ytop, ybottom, xleft, xright, ssbproc_no, direction;
  double freq, fq_inc, band_fq;
};
extern ag_record ag;
extern wg_record wg;
extern hg_record hg;
extern pg_record pg;
extern pg_record pg_live;  // the polarisation graph's working copy of pg
extern cg_record cg;
extern eg_record eg;
extern fg_record fg;
extern mg_record mg;
extern tg_record tg;
// 1 while the window is open; set by the window's maker, cleared at run set-up.
extern int fg_open, wg_open, hg_open, bg_open, ag_open, cg_open, pg_open, eg_open, mg_open;
// Check values the windows store in their records before saving and compare
// after reading (cg, eg, fg and tg have none).
inline constexpr int32_t AG_CHECK = 5550024, WG_CHECK = 6660024, BG_CHECK = 8880235,
                         HG_CHECK = 7770050, PG_CHECK = 9990024, MG_CHECK = 1290024;

// Waterfall rings of the wide and the baseband graph; null while not made.
extern int16_t *waterfall;
extern int16_t *bg_waterfall;

// ---- graphs/selection.cpp
// The selected signals, one entry per first-mixer channel ("First mixer no
// of channels", at most MIX1_MAX_CHANNELS); channel 0 is the main signal.
// sel_freq is the frequency in Hz in the baseband of fft1: a negative value
// means the channel is not in use (SEL_FREQ_NONE is written when a channel
// is dropped), 0 and above is a selected frequency, 0 Hz included. sel_bin
// is its bin in the transform the first mixer reads (fft1, or fft2 with the
// second FFT on), sel_pixel its column in the wide graph (-1 none). Written
// by the wideband thread (mouse), the user command thread (arrow keys) and
// the window procedure (wheel); the narrowband chain reads them.
inline constexpr int MIX1_MAX_CHANNELS = 8;
inline constexpr float SEL_FREQ_NONE = -3.0e38f;
extern std::atomic<float> sel_freq[MIX1_MAX_CHANNELS];
extern std::atomic<int> sel_bin[MIX1_MAX_CHANNELS];
extern std::atomic<int> sel_pixel[MIX1_MAX_CHANNELS];
// The frequency under the mouse (mouse_x inside the graph, the result
// inside afc_freq_low..afc_freq_high); drops every channel from `first` on
// that lies within 3 pixels of it. With first 0 and a channel dropped the
// result is SEL_FREQ_NONE.
float mouse_frequency(int first);
// A left press (and drag) in the spectrum or waterfall moves the main
// signal; the narrowband chain restarts at the release.
void wg_spectrum_click();
// Sets a channel's frequency, its bin, its mixer phase step and its column.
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
// The mixer's phase advance per pass for a bin: 2 pi x (((bin mod M) x P)
// mod M) / M for blocks of M points with P new points.
float mix1_bin_step(int bin, int m_size, int new_points);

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
// The waterfall power scale per fft1 bin (array 17 of the "fft1,fft2"
// plan), filled by wg_spectrum_scale and applied by the waterfall-line maker
// and the selective limiter; the wideband code calls it fft1_power_corr.
extern float *waterfall_bin_scale;
inline float *&fft1_power_corr = waterfall_bin_scale;
// The row of the spectrum pixel now shown in each screen column (array 15
// of the "fft1,fft2" plan); the wideband plan calls it wg_spectrum_row.
extern int16_t *wg_curve_y;
inline int16_t *&wg_spectrum_row = wg_curve_y;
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
// last text row; the text repeated down the middle of the screen over the
// wide graph's height; a framed box with a text, erased first.
void wg_message(const char *text, int n);
void wg_warning_text(const char *text);
void caption_box(const box &b, const char *text);

// ---- graphs/graphs.cpp (frequency control)
// The low edge of the input band in units of 100 kHz, from fg "freq"; 0
// while no front-end frequency is known. Frequency scales add it.
extern double rx_band_edge;

// ---- graphs/wide_graph.cpp
// The wide graph's columns (first and last of spectrum and waterfall), the
// frequency at wg_first_x and the Hz per column, the range in which signals
// may be selected, and its boxes (0 to 3 edges, 4 the border, 5 to 13
// buttons, 14 to 17 number boxes, 18 the spur button).
extern int wg_first_x, wg_last_x;
extern float wg_hz_per_pixel, wg_first_freq;
extern float afc_freq_low, afc_freq_high;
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
// The coherent graph's oscilloscope while Morse decoding is on: its step in
// baseband points and a move of its start by n points; its level average
// (count -1 while off) and sum.
extern int cg_scroll_step;
void cg_step_oscilloscope(int n);
extern std::atomic<int> cg_avg_count;
extern float cg_avg_sum;

// ---------------------------------------------------------------- what the wideband chain uses
// The wide graph's waterfall ring (waterfall_size int16 values, allocated
// with std::malloc by the wide graph and freed by release_dsp_memory), the
// offset of its newest line, the pixel columns of its spectrum and
// waterfall area, and its waterfall height (-1: no waterfall area).
extern int waterfall_size;
extern std::atomic<int> waterfall_line;
extern int wf_width, wf_height;
// Power-sum slots in the wide spectrum average, set by the wide graph's
// wg_average_counts; spectrum_avg_slots is the wideband chain's name for it.
extern int wg_spectrum_slots;
inline int &spectrum_avg_slots = wg_spectrum_slots;
// The signal delay of every stage in seconds, and their sum.
extern float delay_total, delay_raw, delay_fft1, delay_timf2, delay_fft2, delay_timf3,
    delay_fft3, delay_baseband, delay_buf, delay_da;
// Computes every stage's delay and delay_total (the audio output's delay
// watch calls it before each check). With no main signal only the input
// and the wideband rings count, and the audio delays are 0.
void update_delay_times();
// The rows of update_delay_times that the audio start also needs alone:
// delay_raw, and delay_timf2 with delay_fft2.
void raw_buffer_delay();
void timf2_fft2_delay();
// Zeroes the peaks the amplitude-margin display shows.
void clear_level_maxima();
// Presses on the wide graph (left button, right button) and on the
// high-resolution graph, served by the wideband thread: each chooses
// mouse_action and mouse_continue, or leaves mouse_action 0.
void wg_mouse_press();
void wg_toggle_signal();
void mouse_on_hires_graph();

// Bytes of the "hires" and "afc" plans, made with their windows; 0 while
// not allocated.
extern int64_t hires_memsize, afc_memsize;
// The AFC's delay in source transforms (the AFC graph's "delay" within the
// limits of its fit and averaging lengths).
extern int afc_delay;

// ---- graphs/bg_window.cpp
// Pixel columns per spectrum point of the baseband graph (1 while the record
// holds none).
inline int bg_pixels_per_point() { return bg.pixels_per_point > 0 ? bg.pixels_per_point : 1; }
// The baseband graph (window type 6, record bg): its layout, its box table,
// the fft3 sizes and the "fft3" plan, remade by make_bg_window. Everything
// below changes only inside a make, with the screen thread paused.
inline constexpr int BG_BOXES = 33;
extern box bg_boxes[BG_BOXES];
// Output settings from "Default output mode" (bit 0 bytes - 1, bit 1
// channels - 1, bits 2-3 output mode, bits 4-5 coherent mode, bit 6 Del,
// bit 7 X+Y), and the AGC flag asked for.
extern int bg_da_bytes, bg_da_channels, output_mode, coh_mode, delay_stereo, xy_stereo;
extern int bg_agc_request;
// The window's window_table slot and the area drawn last (erased by a remake).
extern int bg_win_index;
extern window_edges bg_old_area;
// Rows (pixels from the top).
extern int bg_yborder_min, bg_yborder_max;  // the range yborder is held in
extern int bg_spectrum_top, bg_spectrum_bottom;
extern int bg_marker_y1, bg_marker_y2;      // the three BFO marker bands end here
// Columns.
extern int bg_first_x, bg_last_x;           // the spectrum and waterfall columns
extern int bg_wf_width;                     // bg_last_x - bg_first_x + 1
extern int bg_points;                       // spectrum points shown
extern int bg_slider_x1, bg_slider_x2;      // the gain slider
extern int bg_level_x, bg_level_y;          // the output level mark
// The baseband waterfall: rows from bg_wf_top, new lines enter at
// bg_wf_start; the ring holds bg_wf_size values, the first bg_wf_gap_values
// of a full redraw lie in the gap; bg_stamp_count time stamps.
extern int bg_wf_height, bg_wf_top, bg_wf_start, bg_wf_gap, bg_wf_size, bg_wf_gap_values;
extern int bg_stamp_count;
// The listening-frequency box in the upper row: columns x1 .. x2, text row y.
extern int bg_freq_x1, bg_freq_x2, bg_freq_y;
// fft3 sizes: points and log2, floats per ring slot (eight first-mixer
// channels), seconds of timf3 between transforms, Hz per bin, the bin of
// the first graph point, the ring in floats and its mask, the power-history
// length in floats per RF channel.
extern int fft3_size, fft3_n, fft3_block;
extern float fft3_interval;
extern float fft3_hz_per_bin;
extern int bg_first_bin;
extern int fft3_length, fft3_mask, fft3_hist_length;
extern std::atomic<int> fft3_write, fft3_read;
// Output constants: the largest output sample, the expander's constants and
// the output peak the level bar shows (set by the output, reset by the bar).
extern int output_clip;
extern float expander_k, expander_scale;
extern std::atomic<float> output_peak;
// Scale factors of the spectrum, the waterfall and the AM limiter.
extern float bg_power_scale, bg_wf_scale, bg_wf_gain, bg_wf_zero, am_limit;
// A time stamp of the baseband waterfall: its row and text.
struct bg_stamp {
  int32_t row;
  char text[12];
};
// Arrays of the "fft3" plan; null while it is not allocated. bb_filter,
// coh_filter and center_marker_save, also in the plan, are the baseband's.
extern float *fft3_buf;            // the fft3 ring, fft3_length floats
extern float *fft3_window;         // fft3_size floats
extern float *bb_work;             // (2 x RF + 2) x fft3_size floats
extern float *fft3_sincos;         // fft3_size floats
extern uint16_t *fft3_permute;     // fft3_size entries
extern float *fft3_power_corr;     // fft3_size floats
extern float *fft3_power_hist;     // RF x fft3_hist_length floats
extern float *fft3_power_avg;      // RF x bg_points floats
extern int16_t *bg_spectrum_rows;  // RF x screen_width rows of the drawn spectrum
extern uint8_t *bg_row_colour;     // screen_height grid colours
extern int16_t *bg_filter_rows;    // screen_width rows of the drawn filter curve
extern uint8_t *bg_slider_save;    // pixels under the gain slider
extern int16_t *bg_coh_filter_rows;  // screen_width rows of the carrier filter curve
extern float *bg_wf_sum;           // bg_points floats
extern bg_stamp *bg_stamps;        // bg_stamp_count stamps
extern void *memblock_fft3;
inline constexpr int FFT3_PLAN_ARRAYS = 30;
extern mem_plan_record memplan_fft3[FFT3_PLAN_ARRAYS + 1];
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
// The output settings from a "Default output mode" value, and the value
// they make.
void bg_output_settings(int32_t default_output_mode);
int bg_output_mode_number();
// The rows, columns and waterfall geometry from bg and the text size (puts
// yborder in range first); the number-box rows (FM: no AGC boxes; boxes
// that do not apply lie beyond the screen).
void set_bg_layout();
void place_bg_edge_boxes();
void place_bg_upper_row(bool fm);
void place_bg_bottom_row(bool bfo, bool two_channels);
// The fft3 size before the ring is sized: from the bandwidth, at least the
// graph's points, at most 2^15, and halved while timf3 or the baseband
// storage time cannot hold it; limits tells which rule cut it.
struct fft3_size_inputs {
  float timf3_sampling_speed = 0.0f;
  float bandwidth = 0.0f;  // bg "bandwidth"
  int bg_points = 0;
  int timf3_block = 0, timf3_size = 0;
  int rf_channels = 1;
  float storage_time = 0.0f;  // "Baseband storage time (s)"
};
enum : int { FFT3_LIMIT_MAX_N = 1, FFT3_LIMIT_STORAGE = 2, FFT3_LIMIT_BASEBAND = 4 };
int fft3_first_size(const fft3_size_inputs &in, int &limits);
// Slots of the fft3 ring: fft3 avgnum + 2, or more when the wideband
// transforms (new points at a rate) are long; at least 4, a power of two.
int fft3_ring_slots(int avgnum, int wideband_new_points, float wideband_rate, float hz_per_bin);
// The sizes that follow from fft3_size (and the stored "bandwidth").
void set_fft3_sizes(int size);
// A transform of fewer points than the graph's columns hold: the graph
// shows only those points (bg_points, bg_last_x and the waterfall width
// shrink), so that every point is a bin of the transform.
void fit_bg_columns(int points);
// Sizes the ring and allocates the "fft3" plan, smaller while memory is
// short; false after internal error 1056.
bool size_fft3_and_allocate();
// Checks the guards of the "fft3" plan and frees it.
void free_fft3_plan();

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

// ---- graphs/bg_draw.cpp
// Drawing of the baseband graph. The waterfall's drawing state: the ring
// offset of the next line to draw (lines wait while it differs from
// bg_wf_line), the row it goes to, the ring offset shown at bg_wf_start
// after a full redraw, the lines since the last time stamp and the row from
// which on no stamp is drawn. The timf3 float offset the oscilloscope reads
// next, and the gain slider's row (-1 while it is not drawn).
extern int bg_wf_drawn, bg_wf_row, bg_wf_redraw_pos, bg_wf_line_count, bg_wf_stamp_limit;
extern std::atomic<int> bg_scope_pos;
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
// What the output settings decide: the output sample bytes, the baseband
// output channels, the frames of one output buffer, the AFC2 centring.
extern std::atomic<int> da_bytes;
extern int bb_channels;
extern int da_block_frames;
extern int afc2_on;
// The press routine of window type 6, the continue routines of box actions
// and of drags, the completions of the number fields, the output-settings
// rule and the help of the window (window_help_table's entry from start-up).
void bg_press();
void bg_button();
void bg_drag();
void bg_output_mode_check();
void bg_help_position();
// The help topic of a place in the window (-1 none), and the box a press at
// (x, y) acts on (-1 none).
int bg_help_topic(int x, int y);
int bg_box_at(int x, int y);

}  // namespace ombrix
