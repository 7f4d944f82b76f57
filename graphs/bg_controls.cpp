// The mouse side of the baseband graph: what a press on each of its 33
// boxes does, the drags in the spectrum area (BFO markers, filter width,
// gain slider), the number entries and what each completed entry changes,
// and the help topic of every place in the window.
//
// Everything here runs in the narrowband thread, the owner of presses on
// window type 6: bg_press chooses the continue routine, which the thread
// calls every 0.05 s while the action lasts. Drawing happens with the
// screen thread paused.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "wideband/wideband.h"

namespace ombrix {

int bg_drag_kind = 0;
int bg_field_box = -1;

namespace {

constexpr int MODE_SSB = 3, MODE_FM = 4, MODE_AM = 5;

bool afc2_boxes_shown() { return (afc_on() && ag.mode != 0) || coh_mode != 0; }
int default_output_channels() { return ((genparm[OUTPUT_MODE] >> 1) & 1) + 1; }

void save_bg() { save_window_record(WINREC_BG); }

// The end of an action that opened no field: the chain is rebuilt with the
// new settings (and the window at once while no audio runs).
void button_done() {
  left_click_state = 0;
  mouse_action = 0;
  if (da_state == -1) make_bg_window(1);
  narrowband_restart_count++;
}

// ---------------------------------------------------------------- number fields

void coh_factor_entered() {
  bg.coh_factor = entered_int;
  bg_coh_limits();
  bg_output_mode_check();
  make_bg_window(1);
}

void delay_points_entered() {
  bg.delay_points = std::clamp(entered_int, 1, 999);
  request_screen_job(JOB_BG_LABELS);
  save_bg();
}

void fft3_avgnum_entered() {
  bg.fft3_avgnum = entered_int;
  bg_avgnum_limits();
  save_bg();
  pause_screen_thread();
  bg_erase_spectrum();
  resume_thread(THREAD_SCREEN);
  bg_output_mode_check();
  make_bg_window(0);
}

void agc_attack_entered() {
  bg.agc_attack = entered_int;
  request_screen_job(JOB_BG_LABELS);
  save_bg();
  bg_agc_constants();
}

void agc_release_entered() {
  bg.agc_release = entered_int;
  dc_decay = static_cast<float>(
      std::pow(0.5, 100.0 / (std::pow(2.0, bg.agc_release) * baseband_sampling_speed)));
  dc_gain = 1.0f - dc_decay;
  request_screen_job(JOB_BG_LABELS);
  save_bg();
  bg_agc_constants();
}

void waterfall_changed() {
  request_screen_job(JOB_BG_LABELS);
  bg_waterfall_scale();
  save_bg();
  request_screen_job(JOB_BG_WATERFALL_REDRAW);
}
void waterfall_zero_entered() {
  bg.waterfall_zero = entered_float;
  waterfall_changed();
}
void waterfall_gain_entered() {
  bg.waterfall_gain = entered_float;
  waterfall_changed();
}

// The waterfall scale divides by this count: a value below 1 is refused and
// the count in force stays (the label shows it again).
void waterfall_avgnum_entered() {
  if (entered_int >= 1) bg.waterfall_avgnum = entered_int;
  save_bg();
  bg_spectrum_scale();
  request_screen_job(JOB_BG_LABELS);
}

// Held within the range a stored record must have, so that the file stays
// readable at the next run.
void afc2_range_entered() {
  bg.afc2_range = std::clamp(entered_int, 0, 99);
  request_screen_job(JOB_BG_LABELS);
  save_bg();
}

void afc2_delay_entered() {
  bg.afc2_delay = std::clamp(entered_int, 0, bg.fft3_avgnum / 2 + 1);
  request_screen_job(JOB_BG_LABELS);
  save_bg();
  if (da_state >= 0) narrowband_restart_count++;
}

struct number_box {
  int box;
  double offset;  // text widths from the box's left end
  int length;     // characters
  int mode;       // 3 integer, 5 float
  mouse_routine done;
};
constexpr number_box NUMBER_BOXES[] = {
    {21, 3.5, 3, 3, coh_factor_entered},      {22, 1.5, 2, 3, delay_points_entered},
    {23, 0.5, 4, 3, fft3_avgnum_entered},     {25, 1.5, 1, 3, agc_attack_entered},
    {26, 1.5, 1, 3, agc_release_entered},     {28, 0.5, 5, 5, waterfall_zero_entered},
    {29, 0.5, 4, 5, waterfall_gain_entered},  {30, 0.5, 4, 3, waterfall_avgnum_entered},
    {31, 4.5, 2, 3, afc2_range_entered},      {32, 4.5, 3, 3, afc2_delay_entered},
};

// The completion of the open field: its own routine, then the field is no
// longer shown in its box.
mouse_routine field_routine = nullptr;
void field_done() {
  const mouse_routine f = field_routine;
  field_routine = nullptr;
  if (f) f();
  bg_field_box = -1;
}

// Opens the number field of box k when it has one; false otherwise.
bool open_number_field(int k) {
  for (const number_box &f : NUMBER_BOXES) {
    if (f.box != k) continue;
    if ((k == 31 || k == 32) && !afc2_boxes_shown()) return false;
    mouse_action = 1;
    bg_field_box = k;
    number_field_x = bg_boxes[k].x1 + static_cast<int>(f.offset * text_width) - 1;
    number_field_y = bg_boxes[k].y1 + 2;
    number_field_len = f.length;
    number_field_mode = f.mode;
    field_routine = f.done;
    number_field_done = field_done;
    start_number_field();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- edges

// Moves the edge of action a (1 to 4, 28 the border) to the mouse.
void drag_edge(int a) {
  const int x = mouse_x, y = mouse_y;
  int32_t *edge;
  int value;
  switch (a) {
    case 1:
      edge = &bg.ytop;
      value = std::min(y, bg.ybottom - BG_MIN_ROWS * text_height);
      break;
    case 2:
      edge = &bg.ybottom;
      value = std::min(std::max(y, bg.yborder + 8 * text_height), screen_height - 1);
      break;
    case 3:
      edge = &bg.xleft;
      value = std::max(std::min(x, bg.xright - BG_MIN_COLUMNS * text_width), 0);
      break;
    case 4:
      edge = &bg.xright;
      value = std::min(std::max(x, bg.xleft + BG_MIN_COLUMNS * text_width), screen_width - 1);
      break;
    default:
      edge = &bg.yborder;
      value = std::clamp(y, bg_yborder_min, std::max(bg_yborder_min, bg_yborder_max));
      break;
  }
  const int mouse = (a == 3 || a == 4) ? x : y;
  if (mouse == *edge) return;
  resize_edge_step(bg, *edge, value, bg_old_area);
}

// ---------------------------------------------------------------- buttons

// Del and X+Y exclude each other and apply only without a coherent mode;
// turning one off goes back to the default output channels.
void toggle_stereo(int &setting, int &other) {
  if (coh_mode != 0) return;
  other = 0;
  setting = setting ? 0 : 1;
  if (!setting) bg_da_channels = default_output_channels();
}

// The action of a released button (actions 5 to 33). False when it opened
// a number field.
bool button_action(int a) {
  switch (a) {
    case 5: bg.yrange *= 0.6666667f; break;
    case 6: bg.yrange *= 1.5f; break;
    case 7: bg.yzero *= 0.6666667f; break;
    case 8: bg.yzero *= 1.5f; break;
    case 9: bg.bandwidth *= 0.5f; break;
    case 10: bg.bandwidth *= 2.0f; break;
    case 11: bg.oscill_on = bg.oscill_on ? 0 : 1; break;
    case 12:
      if (bg.oscill_on) bg.oscill_gain *= 5.0f;
      break;
    case 13:
      if (bg.oscill_on) bg.oscill_gain *= 0.25f;
      break;
    case 14: bg.pixels_per_point = std::min(bg.pixels_per_point + 1, 16); break;
    case 15: bg.pixels_per_point = std::max(bg.pixels_per_point - 1, 1); break;
    case 16: output_mode = (output_mode + 1) % 3; break;
    case 17:
      coh_mode = (coh_mode + 1) % (run_mode == MODE_FM ? 3 : 4);
      if (coh_mode == 0) {
        bg_da_channels = default_output_channels();
        delay_stereo = 0;
        xy_stereo = 0;
        am_limit_level();
      }
      break;
    case 18: toggle_stereo(delay_stereo, xy_stereo); break;
    case 19:
      bg_da_channels = da_channels + 1;
      if (bg_da_channels > ui.rx_max_da_channels) bg_da_channels = ui.rx_min_da_channels;
      break;
    case 20:
      bg_da_bytes = da_bytes + 1;
      if (bg_da_bytes > ui.rx_max_da_bytes) bg_da_bytes = ui.rx_min_da_bytes;
      break;
    case 21: toggle_stereo(xy_stereo, delay_stereo); break;
    case 25:
      if (!morse_decode_on()) bg_agc_request = bg.agc_flag + 1;
      break;
    default:
      if (open_number_field(a - 1)) return false;
      break;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- press and continue

int bg_box_at(int x, int y) {
  for (int k = 0; k < BG_BOXES; ++k)
    if (inside(bg_boxes[k], x, y)) return k;
  return -1;
}

void bg_press() {
  const int x = mouse_x, y = mouse_y;
  const int k = bg_box_at(x, y);
  if (k >= 0) {
    mouse_action = k + 1;
    mouse_continue = bg_button;
    return;
  }
  bg_drag_kind = 0;
  if (y > bg_spectrum_top && y < bg_spectrum_bottom) {
    if (x < bg_first_x) {
      bg_drag_kind = 5;
    } else {
      bg_drag_kind = 4;
      if (use_bfo) {
        if (y <= bg_marker_y1 && std::abs(x - bfo_marker_x[0]) <= 4) bg_drag_kind = 1;
        if (y >= bg_marker_y1 && y <= bg_marker_y2 && std::abs(x - bfo_marker_x[1]) <= 4)
          bg_drag_kind = 2;
        if (y > bg_marker_y2 && std::abs(x - bfo_marker_x[2]) <= 4) bg_drag_kind = 3;
      }
    }
  }
  mouse_action = 1;
  mouse_continue = bg_drag_kind == 0 ? end_action_on_release : bg_drag;
}

void bg_button() {
  const int a = mouse_action;
  const bool edge = (a >= 1 && a <= 4) || a == 28;
  if (edge && left_click_state == 1) {
    drag_edge(a);
    return;
  }
  if (left_click_state != 2) return;
  if (!edge && !button_action(a)) return;
  button_done();
}

void bg_drag() {
  const int x = mouse_x, y = mouse_y;
  const int p = bg_pixels_per_point();
  pause_screen_thread();
  switch (bg_drag_kind) {
    case 1:
    case 2:
    case 3: {
      static const float scale[4] = {0.0f, 1.0f, 10.0f, 100.0f};
      bg_erase_markers();
      bg.bfo_freq = static_cast<float>(bg_first_bin + (x - bg_first_x) / p - fft3_size / 2) *
                    fft3_hz_per_bin * scale[bg_drag_kind];
      bg_bfo_markers();
      break;
    }
    case 4: {
      // The fft3 bin width is 0 until the baseband is sized: no filter yet.
      if (!(fft3_hz_per_bin > 0.0f)) break;
      const float h = fft3_hz_per_bin;
      const int d = std::abs(x - (bg_first_x + bg_last_x) / 2) / p;
      if (std::abs(y - bg_spectrum_bottom) < std::abs(y - bg.yborder)) {
        int skirt = ((d - bb_flat_bins) - bb_curved_bins / 2) * 10;
        if (skirt < 1) skirt = 1;
        bg.filter_curved = skirt * h;
        bb_curved_bins = static_cast<int>(std::lround(bg.filter_curved * 0.1 / h + 1.0));
      } else {
        bg.filter_flat = d * h;
        bb_flat_bins = static_cast<int>(std::lround(bg.filter_flat / h + 1.0));
      }
      bg_filter_design();
      baseband_filter_changed = 1;
      break;
    }
    case 5: {
      const int old = gain_slider_y;
      gain_slider_y = y;
      bg_output_gain();
      if (bg_slider_save)
        draw_bar_segment(bg_slider_x1, bg_slider_x2, bg_spectrum_bottom, gain_slider_y, old, 35,
                         bg_slider_save);
      break;
    }
    default:
      break;
  }
  resume_thread(THREAD_SCREEN);
  if (kill_all_flag) return;
  yield_cpu();
  if (left_click_state == 2) {
    left_click_state = 0;
    save_bg();
    if (bg_drag_kind == 4 && da_state >= 0) narrowband_restart_count++;
    mouse_action = 0;
  }
}

// ---------------------------------------------------------------- output settings

// ---------------------------------------------------------------- help

int bg_help_topic(int x, int y) {
  int topic = -1;
  if (y < bg_spectrum_bottom) {
    if (x < bg_first_x) {
      if (x >= bg_slider_x1 && x <= bg_slider_x2 && y >= bg_spectrum_top) topic = 33;
    } else if (x <= bg.xright - text_width - 7) {
      topic = 34;
    }
  }
  static const int box_topic[BG_BOXES] = {100, 100, 100, 100, 35, 36, 37, 38, 39, 40, 41,
                                          42,  43,  44,  45,  46, 47, 48, 50, 51, 49, 52,
                                          53,  63,  79,  80,  81, 100, 64, 66, 61, 88, 89};
  for (int k = 0; k < BG_BOXES; ++k)
    if (inside(bg_boxes[k], x, y)) topic = box_topic[k];
  return topic;
}

void bg_help_position() { help_message(bg_help_topic(mouse_x, mouse_y)); }


}  // namespace ombrix
