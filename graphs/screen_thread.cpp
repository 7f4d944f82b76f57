// The screen thread (numbered thread 6): wakes on semaphore 3, compares
// every change counter in screen_counts with its copy in screen_done and
// runs the drawing job of each counter that moved, at most one heavy item
// (a wide waterfall line, baseband waterfall lines, the wide, the
// high-resolution or the baseband spectrum) per wake, the rest only when
// none of those is pending; then the timed displays and the repaint of the
// rows that changed. It computes no signal data: it reads what the
// producing stages left and keeps only its drawing positions.
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

double rx_freq_shown = -1.0;
int wf_redraw_yield = 200;
screen_routine_table screen_routines = {};

namespace {

constexpr int N_THREAD = THREAD_SCREEN;

bool pending(int job) { return screen_counts[job].load(std::memory_order_acquire) != screen_done[job]; }
// Stored whole: the network's server (thread 19) reads the wide spectrum's.
void take(int job) { shared_store(screen_done[job], screen_counts[job].load(std::memory_order_acquire)); }
void call(void (*routine)()) {
  if (routine != nullptr) routine();
}

// A job whose routine runs after its copy was taken.
void serve(int job, void (*routine)()) {
  if (!pending(job)) return;
  take(job);
  call(routine);
}

// The thread's own times and the reference point of the CPU load.
struct screen_clock {
  double last_load = 0, ref_cpu = 0, ref_elapsed = 0;
  int change_count = 0;
  double last_sleep = 0, last_diagnostics = 0, last_step = 0;
};

void show_cpu_load(screen_clock &c, double t) {
  if (t - c.last_load <= 1.0) return;
  c.last_load = t;
  double cpu = 0, elapsed = 0;
  process_cpu_time(cpu, elapsed);
  const double load = screen_cpu_load(cpu - c.ref_cpu, elapsed - c.ref_elapsed);
  char text[32];
  if (load > 0)
    std::snprintf(text, sizeof text, "%2.2f%% ", load);
  else
    std::snprintf(text, sizeof text, "Unkn%%");
  screen_text(0, screen_last_line, text);
  if (display_change_count != c.change_count) {
    c.ref_cpu = cpu;
    c.ref_elapsed = elapsed;
    c.change_count = display_change_count;
  }
}

// Job 0: a remade wide graph restarts its waterfall from an empty picture.
// The ring itself is the wide graph maker's, made empty with the graph: the
// wideband thread writes into it while this thread draws, so this thread
// never writes it.
void reset_wide_waterfall() {
  take(JOB_WG_REMADE);
  waterfall_drawn = 0;
  wf_next_y = wf_start_row;
  wf_redraw_offset = 0;
  wf_yborder_copy = wg.yborder;
}

// The heavy items in their order of priority; true when one was served.
// A waterfall without its line routine has nothing that could be drawn.
bool heavy_item() {
  const screen_routine_table &r = screen_routines;
  if (waterfall_drawn != waterfall_line && r.wg_waterfall_lines != nullptr) {
    r.wg_waterfall_lines();
    if (!kill_all_flag && genparm[MAX_NO_OF_SPURS] != 0) call(r.wg_spur_marks);
    return true;
  }
  serve(JOB_BG_WATERFALL_RESET, r.bg_waterfall_reset);
  if (kill_all_flag) return true;
  if (r.bg_lines_pending != nullptr && r.bg_lines_pending() && r.bg_waterfall_lines != nullptr) {
    r.bg_waterfall_lines();
    return true;
  }
  if (pending(JOB_WG_SPECTRUM)) {
    call(r.wg_spectrum);
    take(JOB_WG_SPECTRUM);
    return true;
  }
  if (pending(JOB_HIRES_SPECTRUM) && !pending(JOB_HIRES_DB_SCALE)) {
    serve(JOB_HIRES_SPECTRUM, r.hires_spectrum);
    return true;
  }
  if (pending(JOB_BG_SPECTRUM)) {
    serve(JOB_BG_SPECTRUM, r.bg_spectrum);
    return true;
  }
  return false;
}

bool mouse_moved() { return mouse_raw_x != mouse_x || mouse_raw_y != mouse_y; }

using job_routine = std::pair<int, void (*)()>;

// Jobs served in the order given, each after a test of the kill flag;
// false when the flag is set.
bool serve_in_order(std::initializer_list<job_routine> jobs) {
  for (const job_routine &j : jobs) {
    if (kill_all_flag) return false;
    serve(j.first, j.second);
  }
  return !kill_all_flag;
}

// The light items, all in this order; false when the kill flag ends the
// thread.
bool light_items(screen_clock &c, double t) {
  const screen_routine_table &r = screen_routines;
  const bool fft2 = second_fft_on();
  if (kill_all_flag) return false;
  if (mouse_moved()) read_mouse();
  if (!serve_in_order({{JOB_BG_KEYING_ROW, r.bg_keying_row}})) return false;
  if (pending(JOB_WG_WATERFALL_REDRAW)) {
    take(JOB_WG_WATERFALL_REDRAW);
    call(r.wg_waterfall_redraw);
    if (fft2 && !kill_all_flag) {
      call(r.hires_db_scale);
      call(r.hires_freq_scale);
    }
  }
  if (!serve_in_order({{JOB_HIRES_FREQ_SCALE, fft2 ? r.hires_freq_scale : nullptr},
                       {JOB_BG_FREQ_SCALE, r.bg_freq_scale},
                       {JOB_WG_FREQ_SCALE, r.wg_freq_scale},
                       {JOB_HIRES_DB_SCALE, fft2 ? r.hires_db_scale : nullptr},
                       {JOB_BG_WATERFALL_REDRAW, r.bg_waterfall_redraw}}))
    return false;
  // One baseband block per pass: a backlog is worked off block by block.
  if (pending(JOB_CG_OSCILLOSCOPE)) {
    screen_done[JOB_CG_OSCILLOSCOPE]++;
    call(r.cg_oscilloscope);
  }
  if (kill_all_flag) return false;
  if (pending(JOB_WG_BUTTONS)) {
    take(JOB_WG_BUTTONS);
    if (wg_open) wg_buttons(1);
  }
  if (!serve_in_order({{JOB_BG_LABELS, r.bg_labels}, {JOB_AFC_FRAME, r.afc_frame}})) return false;
  if (pending(JOB_AFC_CURVE)) {
    take(JOB_AFC_CURVE);
    if (!pending(JOB_AFC_FRAME)) call(r.afc_curve);
  }
  if (!serve_in_order({{JOB_HIRES_AFC_LINE, r.hires_afc_line},
                       {JOB_POL_ELLIPSE, r.pol_ellipse},
                       {JOB_RX_FREQUENCY, r.show_rx_frequency},
                       {JOB_FG_DRAW, r.fg_draw}}))
    return false;
  if (fg.freq != rx_freq_shown) {
    call(r.fg_draw);
    take(JOB_FG_DRAW);
    rx_freq_shown = fg.freq;
  }
  if (kill_all_flag) return false;
  if (t - c.last_step > 0.05) {
    c.last_step = t;
    call(r.bg_level_bar);
  }
  if (kill_all_flag) return false;
  if (run_mode == 7) {
    if (t - c.last_diagnostics > 0.3) {
      call(r.show_ad_margin);
      c.last_diagnostics = t;
    }
  } else {
    if (ad_level_monitor != 0 && t - c.last_diagnostics > 0.3) {
      call(r.show_amplitude_margins);
      c.last_diagnostics = t;
    }
    if (kill_all_flag) return false;
    if (delay_display != 0 && t - c.last_diagnostics > 0.2) {
      call(r.show_delay_times);
      c.last_diagnostics = t;
    }
  }
  if (kill_all_flag) return false;
  if (da_state >= 0 && bg.oscill_on != 0) call(r.bg_scope);
  if (!serve_in_order({{JOB_TIMF2_SCOPE, r.timf2_scope},
                       {JOB_HIRES_BLANKER, r.hires_blanker_graph},
                       {JOB_CG_PICTURE, r.cg_picture},
                       {JOB_MG_TRACES, r.mg_traces}}))
    return false;
  serve(JOB_MG_SCALE, r.mg_scale);
  serve(JOB_MOON_POSITION, r.update_moon_position);
  serve(JOB_TG_VALUES, r.tg_show_values);
  serve(JOB_BG_WHEEL_STEP, bg.yborder - bg.ytop > 5.5 * text_height + 4 ? r.bg_wheel_step_number : nullptr);
  return true;
}

// One pass between two wakes; false when the kill flag ends the thread.
bool screen_pass(screen_clock &c) {
  const double t = now_seconds();
  show_cpu_load(c, t);
  if (kill_all_flag) return false;
  if (pending(JOB_WG_REMADE)) reset_wide_waterfall();
  const bool heavy = heavy_item();
  if (kill_all_flag) return false;
  if (!heavy && !light_items(c, t)) return false;
  if (number_field_mode == 0) mouse_moved_hook();
  if (t - c.last_sleep > 0.3) {
    sleep_us(30000);
    c.last_sleep = t;
    if (mouse_moved()) read_mouse();
  } else {
    yield_cpu();
  }
  return !kill_all_flag;
}

void start_pass_state(screen_clock &c) {
  for (int &d : screen_done) d = 0;
  screen_done[JOB_WG_BUTTONS] = -1;
  c.last_load = cpu_load_start_time();
  process_cpu_time(c.ref_cpu, c.ref_elapsed);
  c.change_count = display_change_count;
  wf_yborder_copy = wg.yborder;
  if (afc_on() && run_mode != 3) call(screen_routines.afc_labels);
  const double t = now_seconds();
  c.last_sleep = c.last_diagnostics = c.last_step = t;
  wf_redraw_yield = 200;
  call(screen_routines.cg_clear_text_flag);
}

}  // namespace

double screen_cpu_load(double cpu_seconds, double elapsed_seconds) {
  if (!(elapsed_seconds > 0)) return -1.0;
  return cpu_seconds * 100.0 / elapsed_seconds;
}

void screen_thread() {
  thread_reply[N_THREAD] = THRR_RUNNING;
  screen_clock c;
  start_pass_state(c);
  for (;;) {
    const uint8_t rq = thread_request[N_THREAD];
    if (rq == THRQ_PAUSE) {
      thread_reply[N_THREAD] = THRR_PAUSED;
      while (thread_request[N_THREAD] == THRQ_PAUSE && !kill_all_flag) sleep_us(3000);
      if (thread_request[N_THREAD] != THRQ_RUN || kill_all_flag) break;
      thread_reply[N_THREAD] = THRR_RUNNING;
      continue;
    }
    if (rq != THRQ_RUN || kill_all_flag) break;
    if (!screen_pass(c)) break;
    thread_reply[N_THREAD] = THRR_SEM_WAIT;
    sem_wait(SEM_SCREEN);
    thread_reply[N_THREAD] = THRR_RUNNING;
    refresh_screen();
  }
  thread_leave(N_THREAD);
}

}  // namespace ombrix
