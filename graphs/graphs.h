// Graph windows and screen updating: the screen thread and its change
// counters, the graph windows and their records.
#pragma once

#include <atomic>
#include <cstdint>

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

// Move the first selected frequency by one wheel step.
void step_frequency_up();
void step_frequency_down();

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
// Power-sum slots in the wide spectrum average (set by the wide graph).
extern int spectrum_avg_slots;
// The frequency shown by the frequency control; -1 forces a redraw.
extern double rx_freq_shown;
// The signal delay of every stage in seconds, and their sum.
extern float delay_total, delay_raw, delay_fft1, delay_timf2, delay_fft2, delay_timf3,
    delay_fft3, delay_baseband, delay_buf, delay_da;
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

}  // namespace ombrix
