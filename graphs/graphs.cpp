#include "graphs/graphs.h"

#include "control/control.h"
#include "frame/frame.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<int> screen_counts[SCREEN_JOBS] = {};
int screen_done[SCREEN_JOBS] = {};
bg_record bg = {};
int16_t *waterfall = nullptr;
int16_t *bg_waterfall = nullptr;
int cg_scroll_step = 1;
std::atomic<int> cg_avg_count{-1};
float cg_avg_sum = 0.0f;

// The screen thread is not built yet: it only follows the thread protocol.
void screen_thread() { thread_protocol_only(THREAD_SCREEN); }

// No signal can be selected before the graph windows exist.
void step_frequency_up() {}
void step_frequency_down() {}

// The graph windows are not built yet: a run goes on without them.
void init_fg_window() {}
void fg_apply_direction() {}
void init_wide_graph() {}
void init_hires_graph() {}
void init_afc_window() {}
void init_pol_graph() {}
void init_bg_window() {}
void init_cg_window() {}
void register_fg_window() {}
void show_amplitude_margin_labels() {}
void show_delay_time_labels() {}
void cg_step_oscilloscope(int) {}

void init_pol_setup() { show_not_built("The polarisation set-up"); }

int waterfall_size = 0;
std::atomic<int> waterfall_line{0};
int wf_width = 0, wf_height = -1;
int spectrum_avg_slots = 1;
double rx_freq_shown = -1.0;
float delay_total = 0, delay_raw = 0, delay_fft1 = 0, delay_timf2 = 0, delay_fft2 = 0,
      delay_timf3 = 0, delay_fft3 = 0, delay_baseband = 0, delay_buf = 0, delay_da = 0;

void clear_level_maxima() {
  for (int &v : fft1_back_peak) v = 0;
  for (int &v : timf2_peak_amplitude) v = 0;
  for (int &v : fft2_peak) v = 0;
}

// Without the wide and the high-resolution graph no press lands on them;
// a press that did would end when the button is released.
void wg_mouse_press() {
  mouse_action = 1;
  mouse_continue = end_action_on_release;
}
void wg_toggle_signal() { right_click_state = 0; }
void mouse_on_hires_graph() { wg_mouse_press(); }

int64_t hires_memsize = 0, afc_memsize = 0;

}  // namespace ombrix
