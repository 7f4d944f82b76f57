// The screen thread (numbered thread 6): the change counters it serves, the
// drawing routines of the windows' jobs, the CPU load.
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

}  // namespace ombrix
