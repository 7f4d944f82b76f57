// The change counters of the screen jobs and the narrowband restart, the
// platform hooks (empty here), and the run hooks through which the stages
// below reach the layers above at fixed points of a run.
#pragma once

#include <atomic>
#include "frame/threads.h"

namespace ombrix {

// ---------------------------------------------------------------- screen jobs
// The change counters of the screen jobs: a producer in any thread
// increments the counter of the job it wants drawn (and releases semaphore
// SEM_SCREEN); the screen thread compares each with its own copy and runs
// the job's drawing routine when it moved.
enum screen_job : int {
  JOB_WG_REMADE = 0,          // the wide graph was remade: its waterfall starts again
  JOB_BG_WATERFALL_RESET,     // the baseband waterfall starts empty
  JOB_WG_SPECTRUM,            // the wide spectrum
  JOB_HIRES_SPECTRUM,         // the high-resolution spectrum
  JOB_BG_SPECTRUM,            // the baseband spectrum
  JOB_WG_WATERFALL_REDRAW,    // the whole wide waterfall
  JOB_BG_WATERFALL_REDRAW,    // the whole baseband waterfall
  JOB_CG_OSCILLOSCOPE,        // one block of the coherent graph's oscilloscope
  JOB_WG_BUTTONS,             // the wide graph's number boxes
  JOB_AFC_FRAME,              // the AFC graph's frame
  JOB_AFC_CURVE,              // the AFC graph's curves
  JOB_TIMF2_SCOPE,            // the timf2 oscilloscope
  JOB_HIRES_BLANKER,          // the blanker graph of the high-resolution window
  JOB_HIRES_FREQ_SCALE,       // the high-resolution frequency scale
  JOB_HIRES_DB_SCALE,         // the high-resolution dB scale
  JOB_BG_FREQ_SCALE,          // the baseband frequency scale
  JOB_WG_FREQ_SCALE,          // the wide frequency scale
  JOB_BG_LABELS,              // the baseband graph's labels
  JOB_POL_ELLIPSE,            // the polarisation ellipse
  JOB_RX_FREQUENCY,           // the receive frequency
  JOB_FG_DRAW,                // the frequency-control window
  JOB_CG_PICTURE,             // the coherent graph's picture
  JOB_HIRES_AFC_LINE,         // the AFC line in the high-resolution graph
  JOB_MG_SCALE,               // the meter graph's scale
  JOB_MG_TRACES,              // the meter graph's traces
  JOB_BG_KEYING_ROW,          // the baseband graph's keying row
  JOB_MOON_POSITION,          // the moon position of the EME window
  JOB_TG_VALUES,              // the TX window's values
  JOB_BG_WHEEL_STEP,          // the baseband graph's wheel step
  SCREEN_JOBS
};
extern std::atomic<int> screen_counts[SCREEN_JOBS];
// A new value of a job's counter: the screen thread draws it at its next
// pass.
// The counter moves after the data the job draws, with release: the screen
// thread loads it with acquire before it reads them.
inline void request_screen_job(int job) { screen_counts[job].fetch_add(1, std::memory_order_release); }
// Advanced by every change that needs the narrowband chain rebuilt (a new
// main signal, a remade wide graph, an output resynchronisation) in any
// thread; the narrowband thread compares it with its own copy.
extern std::atomic<int> narrowband_restart_count;

// ---------------------------------------------------------------- platform hooks
// Points at which a platform may need work of its own; here they do nothing.
void exit_hook();
void run_start_hook();
void tx_started_hook();
void tx_input_stop_hook();
void tx_closed_hook();
int tx_output_queued();
int tx_input_queued();
void screen_paused_hook();
void mouse_moved_hook();
void draw_area_hook(int left, int right, int top, int bottom);
void file_sync_hook();
void parport_begin_hook();
void parport_end_hook();
void user_key_q_hook();
void user_key_u_hook();
void moon_update_hook();
void unhandled_command_hook();

// ---------------------------------------------------------------- run hooks
// Routines of the layers above that the stages below call at fixed points
// of a run, added at start-up (an added routine is not added twice) and
// called in the order they were added: the resets of every subsystem's run
// state when the run's "fft1,fft2" plan is made, and the release of every
// memory plan besides that one (each checks its guards and frees its plan)
// when the run's memory is released.
void add_run_reset(thread_routine reset);
void add_run_release(thread_routine release);
void run_resets();
void run_releases();
// A message in the wide graph for the stages below the graph windows: the
// text in colour 15, right-aligned in the wide graph, `rows` text rows above
// its last text row. The graph windows register the routine that draws it;
// without one nothing is drawn.
void wg_message(const char *text, int rows);
extern void (*wg_message_routine)(const char *text, int rows);

}  // namespace ombrix
