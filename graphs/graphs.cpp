#include "graphs/graphs.h"

#include "control/control.h"
#include "frame/frame.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<int> screen_counts[SCREEN_JOBS] = {};
int screen_done[SCREEN_JOBS] = {};
int cg_scroll_step = 1;
std::atomic<int> cg_avg_count{-1};
float cg_avg_sum = 0.0f;

// The graph windows are not built yet: a run goes on without them.
void init_fg_window() {}
void fg_apply_direction() {}
void init_hires_graph() {}
// The AFC and its graph are not built yet: a run with the AFC enabled goes
// on with the first mixer following the selected frequency, and says so in
// the wide graph.
void init_afc_window() {
  if (wg_open != 0) wg_message("AFC is not available yet.", 3);
}
void init_pol_graph() {}
void init_cg_window() {}
void register_fg_window() {}
void show_amplitude_margin_labels() {}
void show_delay_time_labels() {}
void cg_step_oscilloscope(int) {}

void init_pol_setup() { show_not_built("The polarisation set-up"); }

std::atomic<int> waterfall_line{0};

void clear_level_maxima() {
  for (int &v : fft1_back_peak) v = 0;
  for (int &v : timf2_peak_amplitude) v = 0;
  for (int &v : fft2_peak) v = 0;
}

// Without the high-resolution graph no press lands on it; a press that did
// would end when the button is released.
void mouse_on_hires_graph() {
  mouse_action = 1;
  mouse_continue = end_action_on_release;
}

int64_t hires_memsize = 0, afc_memsize = 0;
double rx_band_edge = 0.0;
int afc_delay = 0;

}  // namespace ombrix
