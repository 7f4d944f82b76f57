// The meter graph (window type 11, record mg): the signal level of the
// baseband stage's meter entries as a scrolling plot against a scale in
// S-units, dB or dBm (screen jobs 23 and 24), its buttons for averaging,
// gain, offset, calibration, scale type and traces, and its help. The
// coherent graph's "s" button opens and closes it in the window_table slot
// the coherent graph keeps for it.
//
// Made from the coherent graph's code (driver or narrowband thread) with
// the screen thread paused; drawn by the screen thread; the entries are
// written by the baseband stage (narrowband thread).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "params/params.h"

namespace ombrix {

box mg_boxes[MG_BOXES] = {};

namespace {

constexpr int GRID_COLOUR = 57;
constexpr int TRACES = 4;  // mean of channel 1 and 2, peak of channel 1 and 2

// Layout of the window made last (maker, read by the screen thread).
int bottom = 0, top_limit = 0, first_column = 0, last_column = 0;
double scale_step = 1.0, first_value = 0.0;
float reference_level = 0.0f;
bool buttons = false;
window_edges old_area = {};
std::vector<uint8_t> row_colour;  // the grid colour of each screen row, 0 none
// The traces (screen thread; the maker resets them with the screen thread
// paused): the column drawn next, the entry drawn next, the row of each
// trace at each column, and whether the next scale is a fresh start.
int column = 0;
int entry = 0;
int fresh_entry = 0;  // the first entry after the fresh start
std::vector<int16_t> rows;  // TRACES per column from first_column
std::atomic<bool> fresh{true};
bool scale_drawn = false;

int nearest(double v) { return static_cast<int>(std::lround(std::clamp(v, -2.0e9, 2.0e9))); }
int16_t &row_at(int col, int t) {
  return rows[static_cast<size_t>(col - first_column) * TRACES + t];
}
int rf_channels() { return ui.rx_rf_channels == 2 ? 2 : 1; }
void hide_boxes(int from) {
  for (int k = from; k < MG_BOXES; k++) mg_boxes[k] = {-1, -1, -1, -1};
}

}  // namespace

// ---------------------------------------------------------------- record

float mg_level_offset(const mg_record &r) {
  if (r.scale_type == 0) return static_cast<float>(fg.gain) + 6.0f + r.cal_s_units;
  if (r.scale_type == 2) return static_cast<float>(fg.gain) + 106.0f + r.cal_dbm;
  return 0.0f;
}

int mg_level_row(const mg_record &r, float v) {
  const int mg_bottom = r.ybottom - text_height - 5;
  return nearest(mg_bottom - (v + mg_level_offset(r)) * r.ygain * 0.1 - r.yzero);
}

float mg_entry_db(float log_power) { return 10.0f * log_power; }

bool mg_record_valid(const mg_record &r) {
  const double most = static_cast<double>(baseband_sampling_speed) * 3600.0;
  return r.scale_type >= 0 && r.scale_type <= 2 && r.avgnum >= 1 && r.avgnum <= most &&
         r.tracks >= 0 && r.tracks <= 2 && r.check == MG_CHECK && r.ygain > 0.0f &&
         r.ygain >= 0.01f && r.ygain <= 100000.0f && std::isfinite(r.yzero) &&
         std::fabs(r.cal_dbm) <= 1000.0f && std::fabs(r.cal_s_units) <= 100.0f;
}

void set_mg_defaults() {
  const int th = text_height, tw = text_width;
  mg.ytop = wg.ybottom + 1;
  mg.ybottom = mg.ytop + 22 * th;
  mg.xright = screen_width - 1;
  mg.xleft = mg.xright - 14 * tw;
  mg.scale_type = 0;
  int n = std::max(1, nearest(baseband_sampling_speed * 0.05));
  round_up_pow2(n);
  mg.avgnum = n;
  mg.tracks = 0;
  mg.check = MG_CHECK;
  mg.ygain = 2.21f * static_cast<float>(th);
  mg.yzero = -26.0f;
  mg.cal_dbm = 0.0f;
  mg.cal_s_units = 0.0f;
}

char mg_tracks_char(int tracks) { return "2PM"[std::clamp(tracks, 0, 2)]; }

// ---------------------------------------------------------------- the window

void make_mg_window(int redraw) {
  const int th = text_height, tw = text_width;
  if (redraw) {
    pause_screen_thread();
    erase_window_area(old_area);
  }
  if (kill_all_flag) return;
  win_min_height = 8 * th;
  win_min_width = nearest(5.5 * tw);
  check_overlaps(mg);
  set_window_place(mg_win_index, WIN_METER, mg, mg_boxes);
  buttons = mg.xright - mg.xleft >= nearest(12.5 * tw);
  hide_boxes(4);
  if (buttons) {
    // The button boxes; their characters are written by the scale job.
    auto button = [&](int k, int x, int y) {
      mg_boxes[k] = {x - tw / 2 - 2, x + tw / 2 + 2, y - th / 2 - 1, y + th / 2};
    };
    const int low = mg.ybottom - th / 2 - 2, high = mg.ytop + th / 2 + 2;
    button(4, mg.xright - 3 * tw, low);
    button(5, mg.xright - 5 * tw, low);
    button(6, mg.xleft + tw, high);
    button(7, mg.xleft + tw, low);
    button(8, mg.xright - tw, low);
    button(9, mg.xright - tw, high);
    button(12, mg.xright - 3 * tw, high);
    if (mg.scale_type != 1)
      mg_boxes[10] = {mg.xleft + 2 * tw, mg.xleft + nearest(8.5 * tw), mg.ytop + 1, mg.ytop + th + 2};
    const double right[3] = {3.5, 4.5, 5.5};
    mg_boxes[11] = {mg.xleft + 2 * tw, mg.xleft + nearest(right[std::clamp(mg.scale_type, 0, 2)] * tw),
                    mg.ybottom - th - 3, mg.ybottom - 2};
  }
  first_column = mg.xleft + 7 * tw;
  last_column = mg.xright - 1;
  first_column = std::min(first_column, last_column);
  double s = 12.0 * th / mg.ygain;
  if (mg.scale_type == 0)
    s = 6.0 * std::lround(s / 6.0 + 1.0);
  else
    round_to_125(s);
  scale_step = std::max(s, 1e-6);
  const float offset = mg_level_offset(mg);
  first_value = scale_step * std::lround((-10.0 * mg.yzero / mg.ygain - offset) / scale_step);
  row_colour.assign(static_cast<size_t>(std::max(screen_height, 1)), 0);
  bottom = mg.ybottom - th - 5;
  top_limit = mg.ytop + th + 3;
  double last = first_value;
  for (double v = first_value;; v += scale_step) {
    const int row = mg_level_row(mg, static_cast<float>(v));
    if (row <= top_limit) break;
    last = v;
    if (row >= 0 && row < screen_height) row_colour[static_cast<size_t>(row)] = GRID_COLOUR;
  }
  reference_level = static_cast<float>(((last + first_value - scale_step) * 0.5 + offset) * 0.1);
  save_window_record(WINREC_MG);
  rows.assign(static_cast<size_t>(last_column - first_column + 1) * TRACES, static_cast<int16_t>(bottom));
  column = first_column;
  old_area = edges_of(mg);
  request_screen_job(JOB_MG_SCALE);
  if (redraw) resume_thread(THREAD_SCREEN);
}

void init_mg_window() {
  if (read_window_record(WINREC_MG) != 1 || !mg_record_valid(mg)) set_mg_defaults();
  make_mg_window(0);
  meter_read = bb_write;
  fresh = true;
  mg_open = 1;
}

void toggle_mg_window() {
  // A traces job still pending is for the graph as it was.
  screen_done[JOB_MG_TRACES] = screen_counts[JOB_MG_TRACES].load();
  if (cg.meter_graph_on == 1 && !mg_open) {
    fresh = true;
    init_mg_window();
  } else if (cg.meter_graph_on == 0 && mg_open) {
    mg_open = 0;
    fill_box(mg.xleft, mg.ytop, mg.xright - mg.xleft + 1, mg.ybottom - mg.ytop + 1, 0);
    hide_boxes(0);
    // The slot stays the meter graph's, out of reach until it opens again.
    if (mg_win_index >= 0 && mg_win_index < WINDOW_TABLE_SIZE)
      window_table[mg_win_index] = {WIN_METER, -1, -1, -1, -1};
  }
}

// ---------------------------------------------------------------- drawing (screen thread)

namespace {

void write_label(int x, int y, const char *text) {
  const int room = std::max(0, (mg.xright - mg.xleft - 3) / std::max(text_width, 1));
  char cut[32];
  std::snprintf(cut, sizeof cut, "%.*s", std::min(room, 31), text);
  screen_text_px(x, y, cut);
}

void button_char(int k, const char *text) {
  const box &b = mg_boxes[k];
  if (b.x1 < 0) return;
  screen_text_px(b.x1 + 2, b.y1 + 1, text);
  draw_window_frame(window_edges{b.y1, b.y2, b.x1, b.x2}, 7);
}

// The entries waiting to be drawn.
int entries_waiting() {
  if (meter_avg == nullptr || meter_mask <= 0) return 0;
  return std::min((meter_write.load() - entry) & meter_mask, meter_new_max);
}

int entry_row(float x) {
  if (!std::isfinite(x)) return bottom;
  return std::clamp(nearest(bottom - (mg.ygain * x + mg.yzero)), top_limit, bottom);
}

// The traces drawn from column `from` to the current column taken away,
// the grid rows between restored.
void erase_traces(int from) {
  int low = bottom, high = top_limit;
  for (int c = std::max(from, first_column + 1); c < column; c++)
    for (int t = 0; t < TRACES; t++) {
      const int a = row_at(c - 1, t), b = row_at(c, t);
      draw_line(c - 1, a, c, b, 0);
      low = std::min({low, a, b});
      high = std::max({high, a, b});
    }
  for (int r = low; r <= high && r < static_cast<int>(row_colour.size()); r++)
    if (r >= 0 && row_colour[static_cast<size_t>(r)] != 0)
      hline(first_column, r, column, row_colour[static_cast<size_t>(r)]);
}

}  // namespace

void mg_scale() {
  if (!mg_open) return;
  const int th = text_height, tw = text_width;
  fill_box(mg.xleft, mg.ytop, mg.xright - mg.xleft + 1, mg.ybottom - mg.ytop + 1, 0);
  draw_window_frame(mg, 7);
  set_text_colour(7);
  double s = scale_step, v = first_value;
  for (int guard = 0; guard < 1000; guard++, v += s) {
    if (mg.scale_type == 0 && v > 54.111 && s < 10.0) {
      s = 5.0 * std::lround(s * 0.2 + 1.0);
      v = 54.0 + s;
    }
    const int row = mg_level_row(mg, static_cast<float>(v));
    if (row <= top_limit) break;
    if (row > bottom) continue;
    char label[32] = "";
    if (mg.scale_type != 0)
      std::snprintf(label, sizeof label, "%f", v);
    else if (v >= 57.0)
      std::snprintf(label, sizeof label, "S9+%d", nearest(v - 54.0));
    else if (v > -3.0)
      std::snprintf(label, sizeof label, "   S%d", nearest(v / 6.0));
    if (buttons) hline(first_column, row, last_column, GRID_COLOUR);
    if (row - th / 2 > mg.ytop + th / 2 && row + th / 2 < mg.ybottom - th / 2)
      write_label(mg.xleft + 2, row - th / 2, label);
  }
  column = first_column;
  const int newest = meter_write.load() & std::max(meter_mask, 0);
  if (fresh.exchange(false) || !scale_drawn) {
    entry = fresh_entry = newest;
  } else if (meter_mask > 0) {
    // The entries since the fresh start are drawn again, at most 4/5 of
    // the width.
    const int known = std::min((newest - fresh_entry) & meter_mask, meter_new_max);
    entry = (newest - std::min(known, (last_column - first_column) * 4 / 5)) & meter_mask;
  }
  scale_drawn = true;
  std::fill(rows.begin(), rows.end(), static_cast<int16_t>(bottom));
  if (buttons) {
    char text[32];
    const box &b = mg_boxes[11];
    std::snprintf(text, sizeof text, "%d ", mg.avgnum);
    screen_text_px(b.x2 + tw, b.y1 + 2, text);
    const char tracks[2] = {mg_tracks_char(mg.tracks), 0};
    button_char(12, tracks);
    const char arrows[6] = {27, 26, 24, 25, 25, 24};
    for (int k = 4; k <= 9; k++) {
      const char a[2] = {arrows[k - 4], 0};
      button_char(k, a);
    }
    if (mg.scale_type != 1) {
      std::snprintf(text, sizeof text, "%f", mg.scale_type == 2 ? mg.cal_dbm : mg.cal_s_units);
      text[6] = 0;
      screen_text_px(mg_boxes[10].x1 + tw / 2 - 1, mg_boxes[10].y1 + 2, text);
    }
    static const char *const names[3] = {"S", "dB", "dBm"};
    screen_text_px(b.x1 + 2, b.y1 + 2, names[std::clamp(mg.scale_type, 0, 2)]);
  }
}

void mg_traces() {
  if (!mg_open || !scale_drawn || meter_avg == nullptr || meter_peak == nullptr || rows.empty())
    return;
  const int rf = rf_channels();
  int n = entries_waiting();
  if (n <= 0) return;
  const int width = last_column - first_column;
  if (width < 2) {
    entry = (entry + n) & meter_mask;
    return;
  }
  if (column + n > last_column) {
    // The plot starts again at the left with the newest part kept.
    erase_traces(first_column);
    int over = column + n - last_column;
    over = std::max(over, width / 5);
    if (over >= width) over = width * 4 / 5;
    const int keep = std::min(n, width - over);
    entry = (entry + n - keep) & meter_mask;
    n = keep;
    column = first_column;
  }
  static const int colours[2][TRACES] = {{14, 14, 15, 15}, {11, 12, 10, 13}};
  int peak_top = bottom;
  for (int i = 0; i < n && column <= last_column; i++) {
    const int e = entry & meter_mask;
    for (int c = 0; c < rf; c++) {
      const int r_avg = entry_row(meter_avg[e * rf + c]);
      const int r_peak = entry_row(meter_peak[e * rf + c]);
      peak_top = std::min(peak_top, r_peak);
      const int t_avg = c, t_peak = 2 + c;
      if (column > first_column) {
        if ((mg.tracks & 1) == 0) draw_line(column - 1, row_at(column - 1, t_avg), column, r_avg, colours[rf - 1][t_avg]);
        if ((mg.tracks & 2) == 0) draw_line(column - 1, row_at(column - 1, t_peak), column, r_peak, colours[rf - 1][t_peak]);
      }
      row_at(column, t_avg) = static_cast<int16_t>((mg.tracks & 1) == 0 ? r_avg : bottom);
      row_at(column, t_peak) = static_cast<int16_t>((mg.tracks & 2) == 0 ? r_peak : bottom);
    }
    entry = (entry + 1) & meter_mask;
    column++;
  }
  if (!buttons) {
    const int x1 = mg.xleft + 2 * text_width, x2 = mg.xleft + 5 * text_width;
    fill_box(x1, top_limit, x2 - x1 + 1, mg.ybottom - top_limit, 0);
    fill_box(x1, peak_top, x2 - x1 + 1, mg.ybottom - peak_top, 52);
  }
}

// ---------------------------------------------------------------- mouse (narrowband thread)

namespace {

void cal_entered() {
  // The screen thread draws from the record: it changes while that waits.
  pause_screen_thread();
  if (mg.scale_type == 2 && std::fabs(entered_float) <= 1000.0f) mg.cal_dbm = entered_float;
  if (mg.scale_type == 0 && std::fabs(entered_float) <= 100.0f) mg.cal_s_units = entered_float;
  resume_thread(THREAD_SCREEN);
  make_mg_window(1);
}

// A gain change that keeps the reference level on its row.
void set_gain(float factor) {
  const float row_before = mg.ygain * reference_level + mg.yzero;
  mg.ygain = std::clamp(mg.ygain * factor, 0.01f, 100000.0f);
  mg.yzero = row_before - mg.ygain * reference_level;
}

// Actions 1 to 4: one edge follows the mouse, the window kept at its least
// size and on the screen.
void drag_edge(int a) {
  const int x = mouse_x, y = mouse_y, th = text_height;
  const int w = nearest(5.5 * text_width);
  int32_t *edge = &mg.xright;
  int to = 0;
  switch (a) {
    case 1: edge = &mg.ytop, to = std::clamp(y, 0, mg.ybottom - 8 * th); break;
    case 2: edge = &mg.ybottom, to = std::clamp(y, mg.ytop + 8 * th, screen_height - 1); break;
    case 3: edge = &mg.xleft, to = std::clamp(x, 0, mg.xright - w); break;
    default: to = std::clamp(x, mg.xleft + w, screen_width - 1); break;
  }
  resize_edge_step(mg, *edge, to, old_area);
}

}  // namespace

void mg_mouse_press() {
  // A closed meter graph's boxes are out of reach.
  if (press_on_boxes(mg_boxes, MG_BOXES, mg_mouse_continue)) old_area = edges_of(mg);
}

void mg_mouse_continue() {
  const int a = mouse_action;
  if (left_click_state == 1) {
    if (a >= 1 && a <= 4) drag_edge(a);
    return;
  }
  if (left_click_state != 2) return;
  if (a == 11) {
    mouse_action = 1;
    number_field_x = mg_boxes[10].x1 + text_width / 2 - 1;
    number_field_y = mg_boxes[10].y1 + 2;
    number_field_len = 6;
    number_field_mode = 5;
    number_field_done = cal_entered;
    start_number_field();
    return;
  }
  // The screen thread draws from the record: it changes while that waits.
  pause_screen_thread();
  switch (a) {
    case 5: mg.avgnum = static_cast<int>(std::min<int64_t>(int64_t{mg.avgnum} * 2, 1 << 30)); break;
    case 6: mg.avgnum = std::max(mg.avgnum / 2, 1); break;
    case 7: set_gain(1.3f); break;
    case 8: set_gain(0.71428573f); break;
    case 9: mg.yzero -= static_cast<float>(mg.ybottom - mg.ytop) * 0.09f; break;
    case 10: mg.yzero += static_cast<float>(mg.ybottom - mg.ytop) * 0.1f; break;
    case 12: mg.scale_type = (mg.scale_type + 1) % 3; break;
    case 13: mg.tracks = (mg.tracks + 1) % 3; break;
    default: break;
  }
  resume_thread(THREAD_SCREEN);
  left_click_state = 0;
  mouse_action = 0;
  make_mg_window(1);
}

void mg_help() {
  static const int topic[MG_BOXES] = {102, 102, 102, 102, 92, 93, 94, 95, 96, 97, 90, 91, 98};
  const int k = last_box_hit(mg_boxes, MG_BOXES, mouse_x, mouse_y);
  help_message(k < 0 ? 312 : topic[k]);
}

namespace {
void reset_mg_run_state() {
  scale_drawn = false;
  fresh = true;
  entry = 0;
}
}  // namespace

void register_mg_graph() {
  window_routine_table[WIN_METER].press = mg_mouse_press;
  window_routine_table[WIN_METER].help = mg_help;
  screen_routines.mg_scale = mg_scale;
  screen_routines.mg_traces = mg_traces;
  add_run_reset(reset_mg_run_state);
}

}  // namespace ombrix
