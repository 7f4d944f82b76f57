// The window records of the graph windows (position, size and display
// settings of each, kept per mode in files of their own), their open flags,
// and the calls that read and write the files.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ombrix {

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

// Rows of the window-record table: the argument of the calls below.
enum window_record_row : int {
  WINREC_AG = 0, WINREC_WG, WINREC_BG, WINREC_HG, WINREC_PG, WINREC_CG, WINREC_EG,
  WINREC_FG, WINREC_MG, WINREC_TG, WINREC_ROWS
};
// The file of a row: the per-recording parameter file's name when one is
// named, else the mode file's name, then '_' and the row's tag ("ag", ...).
// Opens it with the mode ("r" or "w"); null when that fails.
std::FILE *open_window_file(int row, const char *mode);
// Fills the row's record from its file. 1 when every key was read, 0 when
// the file is missing or refused (fields read before a refusal may have
// changed; the caller then sets its defaults and compares the check value).
int read_window_record(int row);
// Writes a window record (row of the record table) to its file: 0, or 1
// after internal error 1164 when the file cannot be created.
int save_window_record(int row);

}  // namespace ombrix
