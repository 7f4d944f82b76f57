// The frequency-control window (window type 10, record fg): its record and
// the receive direction applied to the chain, the layout, the presses that
// move it, type a frequency or a gain or step them, the front end tuned
// through the converter units or the USB receiver, the help topics, and
// its screen jobs (the frequency shown in the window, the received
// frequency in the baseband graph).
//
// The driver thread makes the window; presses run in the narrowband
// thread; the screen thread draws jobs 19 and 20. fg "freq" is read by the
// input, network and unit code of other threads without a lock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "graphs/fg_window.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

box fg_boxes[FG_BOXES] = {};
int fg_slot = 0;

namespace {

constexpr int RUN_MODE_SSB = 3, RUN_MODE_TX_TEST = 7;
// A gain or step beyond any receiver's: a value read from the file is
// held within it, so that a step never overflows.
constexpr int GAIN_LIMIT = 1000;

// The rectangle saved at the press and the mouse position of a drag's
// last step (narrowband thread).
window_edges old_rect = {};
drag_position drag;

int half_tw(int n) { return n * text_width / 2; }
int field_x() { return fg.xleft + half_tw(5); }

void fg_defaults() {
  fg.ybottom = screen_height - 4 * text_height;
  fg.ytop = fg.ybottom - 3 * text_height;
  fg.xleft = 0;
  fg.xright = 12 * text_width;
  fg.direction = 1;
  fg.gain = 0;
  fg.gain_inc = 0;
  fg.freq = 0.0;
}

// The record comes from a file: a frequency or step that is no number is
// 0, the direction is a sign, the gains stay within GAIN_LIMIT.
void fix_fg_record() {
  if (!std::isfinite(fg.freq)) fg.freq = 0.0;
  if (!std::isfinite(fg.fq_inc)) fg.fq_inc = 0.0;
  fg.direction = fg.direction < 0 ? -1 : 1;
  fg.gain = std::clamp(fg.gain, -GAIN_LIMIT, GAIN_LIMIT);
  fg.gain_inc = std::clamp(fg.gain_inc, -GAIN_LIMIT, GAIN_LIMIT);
}

bool replaying() { return file_state > 1; }
bool network_slave() { return ui.network_flag == 2; }

// The complex factors of bins i and j exchanged, real and imaginary parts
// swapped, for every RF channel; the wanted responses of i and j exchanged.
void mirror_calibration() {
  const int N = fft1_size, pf = point_floats;
  if (fft1_filter_corr != nullptr)
    for (int i = 0; i < N / 2; i++) {
      const int j = N - 1 - i;
      for (int c = 0; c < pf; c += 2) {
        float *a = fft1_filter_corr + pf * i + c, *b = fft1_filter_corr + pf * j + c;
        const float ar = a[0], ai = a[1];
        a[0] = b[1], a[1] = b[0];
        b[0] = ai, b[1] = ar;
      }
    }
  if (fft1_desired_response != nullptr)
    for (int i = 0; i < N / 2; i++) std::swap(fft1_desired_response[i], fft1_desired_response[N - 1 - i]);
  if (fft1_spectrum_avg != nullptr) std::fill_n(fft1_spectrum_avg, N, 0.0f);
  if (fft1_power_sums != nullptr) std::fill_n(fft1_power_sums, fft1_power_sums_size, 0.0f);
}

// A new frequency for the front end, made legal for the hardware. The
// screen thread, whose scales read the frequency and the band edge, is
// paused meanwhile.
void tune(double freq) {
  pause_screen_thread();
  fg.freq = freq;
  fg_apply_direction();
  set_rx_unit_band();
  resume_thread(THREAD_SCREEN);
}

// A button step of the frequency or the gain; the hardware makes the
// result legal.
void step_frequency(double by) { tune(fg.freq + by); }
void step_gain(int by) {
  fg.gain = std::clamp(fg.gain + by, -GAIN_LIMIT, GAIN_LIMIT);
  set_rx_rf_gain();
}

void end_fg_action() {
  left_click_state = 0;
  mouse_action = 0;
  make_fg_window(1);
  drag = {};
}

// One step of an edge drag, which moves the whole window; its middle line
// follows.
void drag_fg_window(int edge) {
  drag_window_step(fg, edge, drag, [] {
    fg_sizes();
    fg.yborder = (fg.ytop + fg.ybottom) / 2;
  });
}

void open_field(int mode, int y, int length, mouse_routine done) {
  mouse_action = 1;
  number_field_x = field_x();
  number_field_y = y;
  number_field_len = length;
  number_field_mode = mode;
  number_field_done = done;
  start_number_field();
}

}  // namespace

// ---------------------------------------------------------------- record and direction

bool fg_window_exists() { return (file_state <= 1 || wav_input == 1) && net_sockets[6] < 0; }

void init_fg_window() {
  if (read_window_record(WINREC_FG) != 1) {
    fg_defaults();
    save_window_record(WINREC_FG);
  }
  fix_fg_record();
  if (replaying()) fg.direction = rx_direction < 0 ? -1 : 1;
  rx_direction = fg.direction;
  fg_apply_direction();
}

void fg_apply_direction() {
  const int sign = rx_direction < 0 ? -1 : 1;
  if (sign != filter_corr_direction) {
    filter_corr_direction = sign;
    mirror_calibration();
  }
  rx_band_edge = fg.freq == 0.0 ? 0.0 : fg.freq * 10.0 - timf1_sampling_speed * 5.0e-6f;
}

// ---------------------------------------------------------------- the window

void fg_sizes() {
  win_min_height = 3 * text_height;
  win_min_width = 12 * text_width;
  check_overlaps(fg);
  set_min_window_size(fg);
}

void fg_show_gain() {
  char text[16];
  std::snprintf(text, sizeof text, "%3d dB", fg.gain);
  screen_text_px(field_x(), fg.ybottom - text_height, text);
}

void make_fg_window(int remake) {
  const int tw = text_width, th = text_height;
  pause_screen_thread();
  if (remake) erase_window_area(old_rect);
  fg_open = 1;
  fg_sizes();
  fg.yborder = (fg.ytop + fg.ybottom) / 2;
  set_window_place(fg_slot, WIN_FREQ_CONTROL, fg, fg_boxes);
  draw_frame_with_yborder(fg, 7);
  drag = {};
  set_text_colour(7);
  const int freq_row = fg.yborder - th / 2 - 2, gain_row = fg.ybottom - th / 2 - 2;
  draw_button(fg.xleft + tw, freq_row, fg_boxes, 5, 25);
  draw_button(fg.xright - tw, freq_row, fg_boxes, 4, 24);
  draw_button(fg.xleft + tw, gain_row, fg_boxes, 7, 25);
  draw_button(fg.xright - tw, gain_row, fg_boxes, 6, 24);
  fg_show_gain();
  old_rect = edges_of(fg);
  resume_thread(THREAD_SCREEN);
  request_screen_job(JOB_FG_DRAW);
  save_window_record(WINREC_FG);
}

void register_fg_window() {
  init_unit_table();
  fg_slot = window_count;
  make_fg_window(0);
  if (kill_all_flag) return;
  if (register_window(WIN_FREQ_CONTROL, fg.xleft, fg.xright, fg.ytop, fg.ybottom) < 0) return;
  fg_apply_direction();
  set_rx_unit_band();
}

// ---------------------------------------------------------------- mouse (narrowband thread)

void fg_mouse_press() {
  const int x = mouse_x, y = mouse_y;
  for (int k = 0; k < FG_BOXES; k++)
    if (inside(fg_boxes[k], x, y)) {
      mouse_action = k + 1;
      mouse_continue = fg_mouse_continue;
      old_rect = edges_of(fg);
      return;
    }
  mouse_action = 1;
  mouse_continue = end_action_on_release;
  if (network_slave() || unit_send_state != 0) return;
  if (y < fg.yborder)
    open_field(5, fg.yborder - text_height - 1, 7, fg_freq_entered);
  else if (!replaying())
    open_field(3, fg.ybottom - text_height, 4, fg_gain_entered);
}

void fg_mouse_continue() {
  const int a = mouse_action;
  if (left_click_state != 2) {
    if (a >= 1 && a <= 4) drag_fg_window(a - 1);
    return;
  }
  // The release. An edge drag (actions 1 to 4) ends with the remake below.
  if (a < 1 || a > 8) {
    omberr(872);
    return;
  }
  if (a >= 5 && !network_slave() && unit_send_state == 0) {
    switch (a) {
      case 5: step_frequency(fg.fq_inc); break;
      case 6: step_frequency(-fg.fq_inc); break;
      case 7: step_gain(fg.gain_inc); break;
      default: step_gain(-fg.gain_inc); break;
    }
  }
  end_fg_action();
}

void fg_freq_entered() {
  // The typed digits themselves (the field's text ends at its length): a
  // float would round a frequency in the GHz range to some hundred Hz.
  char *end = nullptr;
  const double typed = std::strtod(number_field_text, &end);
  tune(end != number_field_text && std::isfinite(typed) ? typed : static_cast<double>(entered_float));
  request_screen_job(JOB_FG_DRAW);
  save_window_record(WINREC_FG);
}

void fg_gain_entered() {
  fg.gain = std::clamp(entered_int, -GAIN_LIMIT, GAIN_LIMIT);
  set_rx_rf_gain();
  pause_screen_thread();
  fg_show_gain();
  resume_thread(THREAD_SCREEN);
  save_window_record(WINREC_FG);
}

void fg_help() {
  const int x = mouse_x, y = mouse_y;
  int topic = y <= fg.yborder ? 84 : 87;
  static constexpr int box_topic[FG_BOXES] = {101, 101, 101, 101, 83, 82, 85, 86};
  for (int k = 0; k < FG_BOXES; k++)
    if (inside(fg_boxes[k], x, y)) topic = box_topic[k];
  help_message(topic);
}

// ---------------------------------------------------------------- drawing (screen thread)

void fg_freq_text(double mhz, char text[8]) {
  char full[64];
  std::snprintf(full, sizeof full, "         %.12f", mhz + 0.0005);
  const char *point = std::strchr(full, '.');
  if (point == nullptr || point - full < 3) {
    std::snprintf(text, 8, "%s", "       ");
    return;
  }
  std::memcpy(text, point - 3, 7);
  text[7] = 0;
}

void fg_draw() {
  const int th = text_height;
  if (fg_open && fg_window_exists()) {
    const int y = fg.yborder - th - 1;
    draw_area_hook(field_x(), fg.xright - half_tw(5), y, fg.ybottom);
    char text[8];
    fg_freq_text(fg.freq, text);
    set_text_colour(7);
    screen_text_px(field_x(), y, text);
  }
  const screen_routine_table &r = screen_routines;
  if (r.wg_freq_scale != nullptr) r.wg_freq_scale();
  if (kill_all_flag) return;
  if (hg_open && r.hires_freq_scale != nullptr) r.hires_freq_scale();
  if (kill_all_flag) return;
  if (bg_open && r.bg_freq_scale != nullptr) r.bg_freq_scale();
  if (kill_all_flag) return;
  show_rx_frequency();
}

void show_rx_frequency() {
  if (run_mode == RUN_MODE_TX_TEST || !bg_open) return;
  const int tw = text_width, th = text_height;
  const int x1 = bg_freq_x1, x2 = bg_freq_x2, y = bg_freq_y;
  if (x2 <= x1 || tw <= 0) return;
  draw_area_hook(x1, x2, y, y + th + 2);
  if (sel_freq[0] < 0.0f) {
    fill_box(x1 + 1, y + 1, x2 - x1 - 1, th + 1, 0);
    return;
  }
  float f = sel_freq[0];
  if (afc_on() && ag.mode != 0 && afc_state[0] != 0) {
    const float track = afc_newest_track;
    if (track >= 0.0f) f = track;
  }
  if (run_mode == RUN_MODE_SSB) f += bg.bfo_freq;
  char text[64];
  std::snprintf(text, sizeof text, "%.4f     ", rx_band_edge * 100.0 + f * 0.001);
  const int n = std::min((x2 - x1) / tw, static_cast<int>(sizeof text) - 1);
  const char *point = std::strchr(text, '.');
  if (n <= 0 || point == nullptr || point - text > n) return;
  fill_box(x1 + 1, y + 1, x2 - x1 - 1, th + 1, 0);
  text[n] = 0;
  const int length = static_cast<int>(std::strlen(text));
  set_text_colour(7);
  screen_text_px(x1 + (n - length) * tw / 2, y + 2, text);
}

void register_fg_routines() {
  window_routine_table[WIN_FREQ_CONTROL].press = fg_mouse_press;
  window_routine_table[WIN_FREQ_CONTROL].help = fg_help;
  screen_routines.fg_draw = fg_draw;
  screen_routines.show_rx_frequency = show_rx_frequency;
}

}  // namespace ombrix
