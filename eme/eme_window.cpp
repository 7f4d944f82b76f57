// The EME window of a receive run: its record, layout and boxes, the press
// and drag of its edges and button, the locator and call fields with the
// call search in the station table, and its help.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eme/eme.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "params/params.h"

namespace ombrix {

box eg_boxes[EG_BOXES] = {};
int eg_shows_buttons = 0;
int eg_slot = 0;
int eg_dragging = 0;
int dx_selected = 0;
float dx_lat = 0.0f, dx_lon = 0.0f, dx_cos_lat = 1.0f, dx_sin_lat = 0.0f;
float dx_distance = 0.0f, dx_bearing = 0.0f;
char dx_locator[8] = {};
char dx_call[13] = "            ";
int dx_matches[6] = {};
int dx_match_count = 0;
float own_cos_lat = 1.0f, own_sin_lat = 0.0f;

namespace {

constexpr double RAD = 0.017453292519943295;
constexpr int HELP_WINDOW_EDGES = 101;
constexpr int MATCH_LINE = 17;  // characters of each match line

window_edges eg_old_rect = {};
drag_position eg_drag;
int eg_min_width = 0, eg_min_height = 0;

bool large_window() { return eg.minim == 0 && own_info_state == 2; }

// The window's place by default: between the high-resolution graph and the
// frequency control. A run without one of them has no place of it (its
// record is not read): the wide graph's bottom and the screen's bottom
// stand in, so that the window does not land on the wide graph, which
// would draw over it.
void eg_defaults() {
  eg.xleft = 15 * text_width;
  eg.xright = 17 * text_width;
  const int above = hg_open ? hg.ybottom : wg.ybottom;
  const int below = fg_open ? fg.ytop : screen_height - 1;
  eg.ybottom = (above + below) / 2;
  eg.ytop = static_cast<int>(eg.ybottom - 1.5 * text_height);
  eg.minim = 1;
}

void place_eg_window() {
  win_min_width = eg_min_width;
  win_min_height = eg_min_height;
  check_overlaps(eg);
  set_min_window_size(eg);
}

// Text of at most `width` characters at (x, y), from a printf result.
void text_cut(int x, int y, const char *text, int width) {
  char cut[32];
  std::snprintf(cut, sizeof cut, "%.*s", width, text);
  screen_text_px(x, y, cut);
}

int field_row_y() { return eg_boxes[5].y1 + 2; }

// The locator row: bearing, locator and distance of the DX station (blank
// fields for a station whose position is unknown).
void show_locator_row(bool known) {
  const int tw = text_width;
  set_text_colour(10);
  char text[32];
  if (known)
    std::snprintf(text, sizeof text, "%d   ", static_cast<int>(dx_bearing * 57.29578f));
  else
    std::snprintf(text, sizeof text, "   ");
  text_cut(tw / 2 + eg.xleft, field_row_y(), text, 3);
  std::snprintf(text, sizeof text, "%-6.6s", known ? dx_locator : "");
  text_cut(tw / 2 + eg_boxes[5].x1, field_row_y(), text, 6);
  if (known)
    std::snprintf(text, sizeof text, "%d     ", static_cast<int>(dx_distance));
  else
    std::snprintf(text, sizeof text, "      ");
  text_cut(tw / 2 + eg_boxes[5].x2, field_row_y(), text, 6);
  set_text_colour(7);
}

void clear_below_call_field() {
  const box &b = eg_boxes[6];
  fill_box(eg.xleft + 1, b.y1 + text_height + 3, eg.xright - eg.xleft - 1,
           eg.ybottom - b.y1 - text_height - 3, 0);
}

void show_call_area() {
  clear_below_call_field();
  set_text_colour(10);
  screen_text_px(text_width / 2 + eg_boxes[6].x1, eg_boxes[6].y1 + 2, dx_call);
  set_text_colour(7);
}

// The DX moon line and "Tx pol" are blanked when no DX station is selected,
// so that no figure of an earlier station stays on the screen.
void clear_dx_moon_line() {
  char blank[18];
  std::memset(blank, ' ', 17);
  blank[17] = 0;
  screen_text_px(text_width / 2 + eg.xleft, eg.ytop + text_height + 1, blank);
}

void deselect() {
  std::memset(dx_call, ' ', 12);
  dx_selected = 0;
  clear_dx_moon_line();
  show_call_area();
}

// A DX station at the centre of the six characters of `locator`.
void select_locator(const char *locator) {
  std::memcpy(locator_text, locator, 6);
  locator_text[6] = 0;
  locator_to_position();
  std::memcpy(dx_locator, locator_text, 7);
  dx_lat = locator_lat;
  dx_lon = locator_lon;
  dx_selected = 1;
  dx_selection_changed();
  dx_cos_lat = static_cast<float>(std::cos(dx_lat * RAD));
  dx_sin_lat = static_cast<float>(std::sin(dx_lat * RAD));
  distance_bearing(dx_distance, dx_bearing, own_info.latitude, own_info.longitude, dx_lat, dx_lon);
  dx_match_count = 1;
  show_locator_row(true);
  show_call_area();
}

// A station of the table whose position is missing: its call is shown with
// "position unknown", and no distance, bearing or moon data.
void select_unknown_station() {
  dx_selected = 0;
  dx_match_count = 1;
  clear_dx_moon_line();
  show_locator_row(false);
  show_call_area();
  set_text_colour(13);
  screen_text_px(text_width / 2 + eg.xleft, eg_boxes[6].y1 + 3 + text_height, "position unknown");
  set_text_colour(7);
}

// The frame of a field box in colour 7.
void draw_box_frame(const box &b) { draw_window_frame(window_edges{b.y1, b.y2, b.x1, b.x2}, 7); }

void open_eg_field(int box_index, int length, mouse_routine done) {
  const box &b = eg_boxes[box_index];
  mouse_action = 1;
  number_field_x = text_width / 2 + b.x1;
  number_field_y = b.y1 + 2;
  number_field_len = length;
  start_number_field();
  number_field_done = done;
  number_field_mode = 4;
}

void end_eg_action() {
  left_click_state = 0;
  mouse_action = 0;
  make_eg_window(1);
  if (eg.minim == 0) {
    pause_screen_thread();
    update_moon_position();
    resume_thread(THREAD_SCREEN);
  }
  eg_drag = {};
}

void drag_eg_window(int edge) {
  if (left_click_state == 2) {
    end_eg_action();
    return;
  }
  drag_window_step(eg, edge, eg_drag, place_eg_window, DRAG_OFF_EDGE_LINE, [] { eg_dragging = 1; });
}

void outline_eg_buttons() {
  if (eg_shows_buttons) {
    for (int i = 4; i < EG_BOXES; i++) {
      const box &b = eg_boxes[i];
      draw_window_outlines(b.x1, b.y1, b.x2, b.y2);
    }
  } else {
    draw_window_outlines(eg.xleft + 3, eg.ytop + 3, eg.xright - 3, eg.ybottom - 3);
  }
}

// Whether the call matches the segments of the pattern after a '*' (from
// p on), the first segment looked for from place `from` of the call. Each
// segment's first character is looked for onward from the place of the
// previous segment's last character; the rest of the segment follows it
// directly ('?' any character). A pattern ending in a segment needs the
// call to end right after it.
bool segments_match(const char *call, const char *p, int plen, int from) {
  if (plen == 0) return true;
  int seg_end = 0;
  while (seg_end < plen && p[seg_end] != '*') seg_end++;
  const bool last = seg_end == plen;
  for (int start = from; start < 12; start++) {
    if (call[start] != p[0]) continue;
    int k = 1;
    while (k < seg_end && start + k < 12 && (p[k] == '?' || p[k] == call[start + k])) k++;
    if (k < seg_end) continue;
    const int end = start + seg_end;  // the place after the segment
    if (last) {
      if (end == 12 || call[end] == ' ') return true;
      continue;
    }
    if (segments_match(call, p + seg_end + 1, plen - seg_end - 1, end - 1)) return true;
  }
  return false;
}

bool call_matches(const char *call, const char *p, int plen) {
  const char *star = static_cast<const char *>(std::memchr(p, '*', static_cast<size_t>(plen)));
  const int head = star == nullptr ? plen : static_cast<int>(star - p);
  if (head > 12) return false;
  for (int i = 0; i < head; i++)
    if (p[i] != '?' && p[i] != call[i]) return false;
  if (star == nullptr) return head == 12 || call[head] == ' ';
  return segments_match(call, star + 1, plen - head - 1, 0);
}

}  // namespace

int simplify_call_pattern(char *p, int length) {
  int out = 0;
  for (int i = 0; i < length;) {
    if (p[i] != '*' && p[i] != '?') {
      p[out++] = p[i++];
      continue;
    }
    int j = i;
    bool star = false;
    while (j < length && (p[j] == '*' || p[j] == '?')) star |= p[j++] == '*';
    if (star) {
      p[out++] = '*';
    } else {
      while (i < j) p[out++] = p[i++];
    }
    i = j;
  }
  return out;
}

int find_dx_matches(const char *pattern, int length, int *found, int room) {
  int n = 0;
  for (int i = 0; i < dx_count && n < room; i++)
    if (call_matches(dx_table[i].call, pattern, length)) found[n++] = i;
  return n;
}

void dx_selection_changed() { moon_update_time = 0.0; }

void make_eg_window(int erase) {
  pause_thread(THREAD_SCREEN);
  const int tw = text_width, th = text_height;
  if (erase) erase_window_area(eg_old_rect);
  eg_dragging = 0;
  if (large_window()) {
    eg_min_width = 18 * tw;
    eg_min_height = 6 * th + 3;
    moon_tracking = 1;
    own_cos_lat = static_cast<float>(std::cos(own_info.latitude * RAD));
    own_sin_lat = static_cast<float>(std::sin(own_info.latitude * RAD));
  } else {
    eg_min_width = 2 * tw - 1;
    eg_min_height = static_cast<int>(1.5 * th - 1);
    moon_tracking = 0;
  }
  eg_open = 1;
  place_eg_window();
  draw_area_hook(eg.xleft, eg.xright, eg.ytop, eg.ybottom);
  set_window_place(eg_slot, WIN_EME, eg, eg_boxes);
  draw_window_frame(eg, 7);
  eg_drag = {};
  set_text_colour(7);
  int button_y;
  if (large_window()) {
    box &b5 = eg_boxes[5];
    b5.x1 = static_cast<int>(3.5 * tw + eg.xleft + tw - 1);
    b5.x2 = static_cast<int>(6.5 * tw + b5.x1);
    b5.y1 = eg.ytop + 2 * th;
    b5.y2 = b5.y1 + th;
    draw_box_frame(b5);
    if (kill_all_flag) return;
    box &b6 = eg_boxes[6];
    b6.x1 = b5.x1 - 2 * tw;
    b6.x2 = static_cast<int>(12.5 * tw + b6.x1);
    b6.y1 = b5.y2 + 2;
    b6.y2 = b6.y1 + th;
    if (dx_selected) {
      show_locator_row(true);
      show_call_area();
    }
    draw_box_frame(b6);
    if (kill_all_flag) return;
    button_y = b6.y1 + th / 2;
    eg_shows_buttons = 1;
  } else {
    eg_boxes[5] = eg_boxes[6] = {-1, -1, -1, -1};
    button_y = eg.ybottom - th / 2 - 1;
    eg_shows_buttons = 0;
  }
  draw_button(eg.xleft + tw - 1, button_y, eg_boxes, 4, 'X');
  resume_thread(THREAD_SCREEN);
  save_window_record(WINREC_EG);
}

void init_eg_window() {
  if (rec_parfile_name[0] != 0) return;
  if (read_window_record(WINREC_EG) != 1) eg_defaults();
  if (eg.minim != 0) eg.minim = 1;
  dx_selected = 0;
  dx_match_count = 0;
  std::memset(dx_call, ' ', 12);
  if (own_info_state == 2 && !load_station_table()) return;
  eg_slot = window_count;
  make_eg_window(0);
  if (kill_all_flag) return;
  register_window(WIN_EME, eg.xleft, eg.xright, eg.ytop, eg.ybottom);
}

void eg_mouse_press() {
  if (press_on_boxes(eg_boxes, EG_BOXES, eg_mouse_continue)) eg_old_rect = edges_of(eg);
}

void eg_mouse_continue() {
  const int k = mouse_action - 1;
  switch (k) {
    case 0:
    case 1:
    case 2:
    case 3: drag_eg_window(k); return;
    case 4:
      if (left_click_state != 2) return;
      eg.minim = eg.minim != 0 ? 0 : 1;
      end_eg_action();
      return;
    case 5:
      if (left_click_state != 2) return;
      std::memset(dx_call, ' ', 12);
      open_eg_field(5, 6, eg_locator_entered);
      return;
    case 6:
      if (left_click_state != 2) return;
      open_eg_field(6, 12, eg_call_entered);
      return;
    default: omberr(872); return;
  }
}

void eg_locator_entered() {
  pause_screen_thread();
  select_locator(number_field_text);
  resume_thread(THREAD_SCREEN);
}

void eg_call_entered() {
  pause_screen_thread();
  draw_area_hook(eg.xleft, eg.xright, eg.ytop, eg.ybottom);
  dx_match_count = 0;
  int length = number_field_pos;
  if (length < 0) length = 0;
  if (length > 12) length = 12;
  char pattern[13] = {};
  std::memcpy(pattern, number_field_text, static_cast<size_t>(length));
  length = simplify_call_pattern(pattern, length);
  if (length < 3) {
    deselect();
  } else {
    dx_match_count = find_dx_matches(pattern, length, dx_matches, 6);
    eg_show_matches();
  }
  resume_thread(THREAD_SCREEN);
}

void eg_show_matches() {
  if (dx_match_count == 0) {
    deselect();
    return;
  }
  if (dx_match_count == 1) {
    const dx_station &s = dx_table[dx_matches[0]];
    std::memcpy(dx_call, s.call, 12);
    if (s.lon == DX_MISSING || s.lat == DX_MISSING) {
      select_unknown_station();
      return;
    }
    make_locator(-s.lon, s.lat);
    char typed[6];
    std::memcpy(typed, locator_text, 6);
    select_locator(typed);
    return;
  }
  std::memset(dx_call, ' ', 12);
  char lines[2][MATCH_LINE + 1] = {};
  int used[2] = {0, 0};
  int colour = 7, line = 0;
  for (int i = 0; i < dx_match_count; i++) {
    const char *call = dx_table[dx_matches[i]].call;
    int n = 0;
    while (n < 12 && call[n] != ' ') n++;
    // A call that does not fit on the first line starts the second; one
    // that fits on neither ends the list, which is then shown in colour 13.
    if (used[line] + (used[line] > 0 ? 1 : 0) + n > MATCH_LINE) {
      if (line == 1 || n > MATCH_LINE) {
        colour = 13;
        break;
      }
      line = 1;
    }
    if (used[line] > 0) lines[line][used[line]++] = ' ';
    std::memcpy(lines[line] + used[line], call, static_cast<size_t>(n));
    used[line] += n;
  }
  show_call_area();
  set_text_colour(colour);
  const int x = text_width / 2 + eg.xleft;
  screen_text_px(x, eg_boxes[6].y1 + 3 + text_height, lines[0]);
  screen_text_px(x, eg_boxes[6].y1 + 3 + 2 * text_height, lines[1]);
  set_text_colour(7);
}

void eg_help() { help_message(inside(eg_boxes[0], mouse_x, mouse_y) ? HELP_WINDOW_EDGES : -1); }

void register_eme_window() {
  window_routine_table[WIN_EME].help = eg_help;
  window_routine_table[WIN_EME].outline_buttons = outline_eg_buttons;
  window_routine_table[WIN_EME].press = eg_mouse_press;
  screen_routines.update_moon_position = update_moon_position;
}

}  // namespace ombrix
