// What the graph windows register at start-up, the marks of downstream
// receivers' frequencies, and the coherent graph's level average.
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

int screen_done[SCREEN_JOBS] = {};
std::atomic<int> cg_avg_count{-1};
float cg_avg_sum = 0.0f;

int64_t hires_memsize = 0, afc_memsize = 0;
// Written by the driver thread at the run's start and by the narrowband
// thread when the frequency-control window tunes; read by the screen
// thread's frequency scales.
double rx_band_edge = 0.0;


namespace {
// The wide graph's column of a downstream receiver's frequency, -1 outside
// the graph; a column on one of this instance's own selected signals is
// not marked twice: its own marker is drawn again instead.
int net_column(int millihertz) {
  const float x =
      (millihertz * 0.001f - wg_first_freq) / wg_hz_per_pixel + wg_first_x + 0.5f;
  if (!(x > wg_first_x && x < wg_last_x)) return -1;
  const int column = static_cast<int>(x);
  for (int c = 0; c < mix1_channel_count(); c++)
    if (sel_pixel[c] == column) {
      sel_marker_x[c] = -1;
      return -1;
    }
  return column;
}
bool net_wide_spectrum_drawn() {
  return screen_counts[JOB_WG_SPECTRUM].load() == shared_load(screen_done[JOB_WG_SPECTRUM]);
}
// A new run's plan: the frequency shown is unknown.
void reset_graph_run_state() { rx_freq_shown = -1.0; }
}  // namespace

void register_graph_windows() {
  window_routine_table[WIN_WIDE].press = wg_mouse_press;
  window_routine_table[WIN_WIDE].right_press = wg_toggle_signal;
  window_routine_table[WIN_HIRES].press = mouse_on_hires_graph;
  spur_column_bin[WIN_WIDE] = wg_spur_column;
  spur_column_bin[WIN_HIRES] = hires_spur_column;
  add_run_release(free_hires_plan);
  window_routine_table[WIN_BASEBAND].help = bg_help_position;
  window_routine_table[WIN_BASEBAND].press = bg_press;
  bg_screen_jobs();
  register_afc_graph();
  register_pol_graph();
  register_cg_graph();
  register_mg_graph();
  register_fg_routines();
  register_delay_display();
  wg_message_routine = draw_wg_message;
  bg_window_hooks = {make_bg_window, bg_show_center_marker, bg_erase_center_marker};
  add_run_reset(reset_graph_run_state);
  net_marker_column = net_column;
  net_spectrum_drawn = net_wide_spectrum_drawn;
}
}  // namespace ombrix
