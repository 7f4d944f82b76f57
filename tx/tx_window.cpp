// The TX window of a receive run: its record and layout, the drag of its
// edges, the frequency buttons and the typed frequency and processor file
// number, its help and the values the screen thread draws.
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "params/params.h"
#include "tx/tx.h"

namespace ombrix {

box tg_boxes[TG_BOXES] = {};
std::atomic<float> tx_phase_step{0.0f};
std::atomic<float> tx_passband_offset_hz{0.0f};

namespace {

constexpr int HELP_EDGES = 101;
constexpr int HELP_BY_BOX[TG_BOXES] = {HELP_EDGES, HELP_EDGES, HELP_EDGES, HELP_EDGES,
                                       104,        103,        106,        105};

int tg_slot = 0;
window_edges tg_old_rect = {};
drag_position tg_drag;

void tg_defaults() {
  tg.xright = screen_width - text_width;
  tg.xleft = tg.xright - 16 * text_width;
  tg.ybottom = screen_height - 4 * text_height;
  tg.ytop = tg.ybottom - 4 * text_height;
}

void end_tg_action() {
  left_click_state = 0;
  mouse_action = 0;
  make_tg_window(1);
  tg_drag = {};
}

// The whole window follows the mouse while the button is held on an edge.
void drag_tg_window(int edge) {
  if (left_click_state == 2) {
    end_tg_action();
    return;
  }
  drag_window_step(tg, edge, tg_drag, limit_tg_window);
}

void open_tg_field(int box_index, int length, int mode, mouse_routine done) {
  const box &b = tg_boxes[box_index];
  number_field_x = box_index == 6 ? b.x1 + 5 * text_width + 3 : b.x1 + 3;
  number_field_y = b.y2 - text_height + 1;
  number_field_len = length;
  start_number_field();
  number_field_done = done;
  number_field_mode = mode;
}

// The frequency (MHz) as the window shows it: rounded to the sixth decimal,
// at least three places before the point, right-aligned, and every digit
// before the point however many (1296.1 MHz is "1296.100000").
void tg_freq_text(double freq, char *out, int size) {
  char text[64];
  std::snprintf(text, sizeof text, "         %.12f", freq + 5e-07);
  const char *point = std::strchr(text + 1, '.');
  if (point == nullptr || point - text > 40) {
    std::snprintf(out, static_cast<size_t>(size), "%s", "?");
    return;
  }
  const char *start = point - 3;
  while (start > text && start[-1] != ' ') start--;
  std::snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(point + 7 - start), start);
}

void save_tg() { save_window_record(WINREC_TG); }

}  // namespace

void limit_tg_window() {
  win_min_height = 4 * text_height;
  win_min_width = 16 * text_width;
  check_overlaps(tg);
  set_min_window_size(tg);
}

void make_tg_window(int erase_old) {
  pause_thread(THREAD_SCREEN);
  const int tw = text_width, th = text_height;
  if (erase_old) erase_window_area(tg_old_rect);
  limit_tg_window();
  draw_area_hook(tg.xleft, tg.xright, tg.ytop, tg.ybottom);
  set_window_place(tg_slot, WIN_TX, tg, tg_boxes);
  draw_window_frame(tg, 7);
  set_text_colour(7);
  const int button_y = tg.ybottom - th / 2 - 2;
  draw_button(tg.xleft + tw, button_y, tg_boxes, 5, 25);
  box &f = tg_boxes[7];
  f.x1 = static_cast<int>(0.5 * tw + tg_boxes[5].x2 - 2);
  f.x2 = f.x1 + 12 * tw;
  f.y1 = tg.ybottom - th - 3;
  f.y2 = tg.ybottom - 2;
  draw_button(f.x2 + tw, button_y, tg_boxes, 4, 24);
  box &p = tg_boxes[6];
  p.x1 = tg.xleft + 2;
  p.x2 = static_cast<int>(7.5 * tw + p.x1);
  p.y1 = static_cast<int>(tg.ybottom - (th + 2) * 2.5);
  p.y2 = p.y1 + 1 + th;
  resume_thread(THREAD_SCREEN);
  request_screen_job(JOB_TG_VALUES);
  save_tg();
}

void init_tg_window() {
  if (read_window_record(WINREC_TG) != 1) tg_defaults();
  if (tg.ssbproc_no < 0) tg.ssbproc_no = 0;
  if (tg.ssbproc_no > 15) tg.ssbproc_no = 15;
  tg_slot = window_count;
  make_tg_window(0);
  if (kill_all_flag) return;
  if (register_window(WIN_TX, tg.xleft, tg.xright, tg.ytop, tg.ybottom) < 0) return;
  set_tx_unit_band();
}

void tg_mouse_press() {
  if (press_on_boxes(tg_boxes, TG_BOXES, tg_mouse_continue)) tg_old_rect = edges_of(tg);
}

void tg_mouse_continue() {
  const int k = mouse_action - 1;
  if (k >= 0 && k <= 3) {
    drag_tg_window(k);
    return;
  }
  if (k < 4 || k >= TG_BOXES) {
    omberr(872);
    return;
  }
  if (left_click_state != 2) return;
  if (ui.network_flag != 2) {
    switch (k) {
      case 4:
      case 5:
        if (unit_send_state == 0) {
          pause_screen_thread();
          tg.freq += k == 4 ? tg.fq_inc : -tg.fq_inc;
          set_tx_unit_band();
          resume_thread(THREAD_SCREEN);
        }
        break;
      case 6:
        if (unit_send_state != 0) return;
        open_tg_field(6, 2, 3, tg_proc_no_entered);
        return;
      default:
        if (unit_send_state != 0) return;
        open_tg_field(7, 10, 5, tg_freq_entered);
        return;
    }
  }
  end_tg_action();
}

// A number whose file is missing or refused gives the old number back,
// and its file is read again.
// The screen thread, which draws the window's values from tg, is paused
// while they change.
void tg_proc_no_entered() {
  pause_screen_thread();
  const int32_t old = tg.ssbproc_no;
  tg.ssbproc_no = entered_int;
  if (tg.ssbproc_no < 0 || tg.ssbproc_no > 15 || read_tx_proc_params() == 0) {
    tg.ssbproc_no = old;
    read_tx_proc_params();
  }
  resume_thread(THREAD_SCREEN);
  request_screen_job(JOB_TG_VALUES);
  save_tg();
}

// The typed text is read again in double precision: a float keeps only
// about seven digits, which a frequency of 1296.1 MHz already needs before
// the point (it would come back as 1296.099976).
void tg_freq_entered() {
  double typed = 0.0;
  pause_screen_thread();
  tg.freq = std::sscanf(number_field_text, "%lf", &typed) == 1 ? typed : entered_float;
  float f = static_cast<float>(tg.freq * 1e6);
  if (f < -46000.0f) f = -46000.0f;
  if (f > 46000.0f) f = 46000.0f;
  if (ui.tx_da_speed > 0)
    tx_phase_step = (f + tx_passband_offset_hz.load()) * 6.2831855f /
                    static_cast<float>(ui.tx_da_speed);
  set_tx_unit_band();
  resume_thread(THREAD_SCREEN);
  request_screen_job(JOB_TG_VALUES);
  save_tg();
}

void tg_help() {
  int topic = -1;
  for (int i = 0; i < TG_BOXES; i++)
    if (inside(tg_boxes[i], mouse_x, mouse_y)) topic = HELP_BY_BOX[i];
  help_message(topic);
}

void tg_show_values() {
  if (file_state >= 2 || net_sockets[6] >= 0) return;
  char text[32];
  tg_freq_text(tg.freq, text, sizeof text);
  draw_area_hook(tg.xleft, tg.xright, tg.ytop, tg.ybottom);
  box_colour = 7;
  draw_labelled_box(tg_boxes[7], text);
  std::snprintf(text, sizeof text, "Proc %02d", tg.ssbproc_no);
  draw_labelled_box(tg_boxes[6], text);
}

void register_tx_routines() {
  window_routine_table[WIN_TX].help = tg_help;
  window_routine_table[WIN_TX].press = tg_mouse_press;
  screen_routines.tg_show_values = tg_show_values;
}

}  // namespace ombrix
