// The polarisation graph (window type 7): the record pg and its working
// copy pg_live, the window with its circle, phase bar, Adapt/Fixed button
// and averaging bar, the ellipse of the polarisation in use (screen job
// 18), the mouse that picks a polarisation, and the set-up screen that
// gives the start values when the record is missing or refused.
//
// The driver thread makes the window; presses run in the narrowband
// thread, which leaves the high-resolution average in a new polarisation
// to the wideband thread; the ellipse is drawn by the screen thread. pg_live's c1, c2, c3
// are also written by the baseband stage's adaptation (narrowband thread)
// and read by the chain without a lock, one float at a time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<float> pol_angle{0.0f};
box pg_boxes[PG_BOXES] = {};
int pg_win_index = 0;

namespace {

constexpr float PI = std::numbers::pi_v<float>;
// The area drawn last (noted again at a press; blanked when the window is
// made again) and the mouse position of a drag's previous step
// (narrowband thread, and the maker).
window_edges old_area = {};
drag_position drag = {};

int nearest(double v) { return static_cast<int>(std::lround(std::clamp(v, -2.0e9, 2.0e9))); }

// Brings an angle into 0 .. pi.
float into_half_turn(float a) {
  if (!std::isfinite(a)) return 0.0f;
  while (a < 0.0f) a += PI;
  while (a > PI) a -= PI;
  return a;
}

void pol_sizes() {
  win_min_width = 7 * text_width;
  win_min_height = nearest(3.5 * text_height + 7 * text_width);
  check_overlaps(pg_live);
  set_min_window_size(pg_live);
}

void place_boxes() {
  const int th = text_height, tw = text_width;
  const pg_record &p = pg_live;
  set_edge_boxes(pg_boxes, edges_of(p));
  const int cx = (p.xleft + p.xright) / 2;
  const int r = std::min(p.xright - p.xleft - 2, p.ybottom - p.ytop - 3 * th) / 2;
  const int cy = p.ytop + 2 + r;
  pg_boxes[4] = {cx - r, cx + r, cy - r, cy + r};
  pg_boxes[5] = {cx - r, cx + r, cy + r + th / 2, cy + r + th};
  const int bx = p.xleft + tw / 2 + 1;
  pg_boxes[6] = {bx, bx + 5 * tw + tw / 2 + 1, p.ybottom - 2 - tw - (tw / 2 + 1), p.ybottom - 2};
  pg_boxes[7] = {cx + 1, cx + r, pg_boxes[5].y2 + 1, pg_boxes[5].y2 - 2 + th};
}

int circle_cx() { return (pg_boxes[4].x1 + pg_boxes[4].x2) / 2; }
int circle_cy() { return (pg_boxes[4].y1 + pg_boxes[4].y2) / 2; }
int bar_width() { return pg_boxes[5].x2 - pg_boxes[5].x1; }

}  // namespace

// ---------------------------------------------------------------- record

void set_pg_defaults(pg_record &r) {
  const int th = text_height, tw = text_width;
  r.ybottom = screen_height - 6 * th;
  r.ytop = r.ybottom - nearest(3.5 * th + 7 * tw);
  r.xleft = 27 * tw;
  r.xright = 34 * tw;
  r.adapt = 0;
  r.avg = 8;
  r.check = PG_CHECK;
  r.angle = 0.0f;
  r.c1 = 1.0f;
  r.c2 = 0.0f;
  r.c3 = 0.0f;
}

bool pg_record_valid(const pg_record &r) {
  if (r.adapt != 0 && r.adapt != 1) return false;
  if (r.avg < 1 || r.avg > 999) return false;
  if (r.check != PG_CHECK) return false;
  // The set-up screen stores the angle plus 180 for a reversed channel 2
  // (up to 270): such a record is accepted.
  if (!(r.angle >= 0.0f && r.angle <= 360.00002f)) return false;
  const double sum = static_cast<double>(r.c1) * r.c1 + static_cast<double>(r.c2) * r.c2 +
                     static_cast<double>(r.c3) * r.c3;
  return sum >= 0.98 && sum <= 1.02;
}

void pg_normalise(pg_record &r) {
  const double len = std::sqrt(static_cast<double>(r.c1) * r.c1 +
                               static_cast<double>(r.c2) * r.c2 +
                               static_cast<double>(r.c3) * r.c3);
  if (!(len > 0.0)) {
    r.c1 = 1.0f;
    r.c2 = r.c3 = 0.0f;
    return;
  }
  r.c1 = static_cast<float>(r.c1 / len);
  r.c2 = static_cast<float>(r.c2 / len);
  r.c3 = static_cast<float>(r.c3 / len);
}

// ---------------------------------------------------------------- coefficients

float pg_phase(const pg_record &r) { return r.c3 == 0.0f ? 0.0f : std::atan2(r.c3, r.c2); }

void pg_click_circle(pg_record &r, int dx, int dy) {
  const float p = pg_phase(r);
  float t = 0.0f;
  if (dx != 0 || dy != 0)
    t = into_half_turn(std::atan2(static_cast<float>(-dy), static_cast<float>(dx)) +
                       r.angle * PI / 180.0f);
  r.c1 = std::cos(t);
  r.c2 = std::cos(p) * std::sin(t);
  r.c3 = std::sin(p) * std::sin(t);
}

void pg_click_phase(pg_record &r, int dx, int width) {
  float p = width > 0 ? static_cast<float>(dx) * PG_PHASE_SPAN / static_cast<float>(width) : 0.0f;
  p = std::clamp(p, -PG_PHASE_LIMIT, PG_PHASE_LIMIT);
  if (r.c1 == 0.0f) r.c1 = 0.0001f;
  float s = std::sqrt(std::max(0.0f, 1.0f - r.c1 * r.c1));
  if (r.c2 < 0.0f) s = -s;
  if (s == 0.0f) s = 0.0001f;
  r.c2 = std::cos(p) * s;
  r.c3 = std::sin(p) * s;
}

int pg_phase_marker_offset(float p, int width) {
  return nearest(static_cast<double>(width) * p / PG_PHASE_SPAN);
}

float pg_ellipse_degrees(const pg_record &r) {
  const float t = std::acos(std::clamp(r.c1, -1.0f, 1.0f));
  return into_half_turn(t - r.angle * PI / 180.0f) * 180.0f / PI;
}

// ---------------------------------------------------------------- the window

void make_pol_graph(int redraw) {
  const int tw = text_width;
  pause_screen_thread();
  if (kill_all_flag) return;
  if (redraw) erase_window_area(old_area);
  pol_sizes();
  const pg_record &p = pg_live;
  if (pg_win_index >= 0 && pg_win_index < WINDOW_TABLE_SIZE)
    window_table[pg_win_index] = {WIN_POL, p.xleft, p.xright, p.ytop, p.ybottom};
  place_boxes();
  draw_window_frame(p, 7);
  const box &b = pg_boxes[6];
  set_text_colour(7);
  screen_text_px(b.x1 + tw / 2 + 1, b.y1 + (tw / 2 + 1) / 2, p.adapt == 0 ? "Adapt" : "Fixed");
  draw_window_frame(window_edges{b.y1, b.y2, b.x1, b.x2}, 7);
  if (kill_all_flag) return;
  if (p.adapt == 0) {
    const box &a = pg_boxes[7];
    const int w = a.x2 - a.x1;
    if (w > 1) pg_live.avg = std::clamp(pg_live.avg, 1, w - 1);
    fill_box(a.x1, a.y1, w + 1, a.y2 - a.y1 + 1, 43);
    draw_line(a.x1 + pg_live.avg, a.y1, a.x1 + pg_live.avg, a.y2, 15);
  }
  store_edges(pg, edges_of(pg_live));
  save_window_record(WINREC_PG);
  old_area = edges_of(pg_live);
  resume_thread(THREAD_SCREEN);
  request_screen_job(JOB_POL_ELLIPSE);
}

void init_pol_graph() {
  if (read_window_record(WINREC_PG) != 1 || !pg_record_valid(pg)) {
    set_pg_defaults(pg);
    run_status = -4;
    return;
  }
  // The record is accepted up to 2 % off length 1; the chain and the
  // ellipse work with the coefficients made exact.
  pg_normalise(pg);
  pg_live = pg;
  drag = {};
  pg_open = 1;
  pg_win_index = register_window(WIN_POL, pg.xleft, pg.xright, pg.ytop, pg.ybottom);
  if (pg_win_index < 0) return;
  make_pol_graph(0);
}

// ---------------------------------------------------------------- drawing (screen thread)

void pol_ellipse() {
  if (!pg_open) return;
  const box &c = pg_boxes[4];
  const int d = c.x2 - c.x1;
  if (d < 2) return;
  const int cx = circle_cx(), cy = circle_cy();
  fill_box(c.x1, c.y1, d + 1, c.y2 - c.y1 + 1, 38);
  // One consistent set of the live coefficients (the chain may renew them
  // meanwhile), made exact before use.
  pg_record p = {};
  p.angle = pg_live.angle;
  p.c1 = shared_load(pg_live.c1);
  p.c2 = shared_load(pg_live.c2);
  p.c3 = shared_load(pg_live.c3);
  pg_normalise(p);
  const float R = 0.45f * static_cast<float>(d);
  const float t = std::acos(std::clamp(p.c1, -1.0f, 1.0f));
  const float ph = pg_phase(p);
  const float a = into_half_turn(t - p.angle * PI / 180.0f);
  const float s2t = std::sin(2.0f * t);
  const float b = R * (1.0f - std::cos(2.0f * ph)) * s2t * s2t * 0.5f;
  int n = nearest(std::sqrt(std::fabs(b / R)) * nearest(2.0 * R / PI)) + 1;
  n = std::max(2, (n + 1) & ~1);
  int px = 0, py = 0;
  for (int k = 0; k <= n; k++) {
    const float s = 2.0f * PI * static_cast<float>(k) / static_cast<float>(n);
    const float u = R * std::cos(s), v = b * std::sin(s);
    const int x = nearest(cx + std::cos(a) * u + std::sin(a) * v);
    const int y = nearest(cy + std::cos(a) * v - std::sin(a) * u);
    if (k > 0) draw_line(px, py, x, y, 7);
    px = x;
    py = y;
  }
  const float degrees = a * 180.0f / PI;
  pol_angle = degrees;
  const box &bar = pg_boxes[5];
  char text[16];
  std::snprintf(text, sizeof text, "%3d", nearest(degrees) % 1000);
  set_text_colour(7);
  screen_text_px(bar.x1 + text_width / 2, bar.y2 + 1, text);
  fill_box(bar.x1, bar.y1, bar.x2 - bar.x1 + 1, bar.y2 - bar.y1 + 1, 43);
  const float sense = ph * (t < PI / 2 ? 1.0f : -1.0f);
  screen_text_px(cx - text_width / 4, cy - text_height / 3, sense > 0.0f ? "R" : "L");
  const int mx = cx + pg_phase_marker_offset(ph, bar_width());
  draw_line(mx, bar.y1, mx, bar.y2, 15);
}

// ---------------------------------------------------------------- mouse (narrowband thread)

void mouse_on_pol_graph() {
  if (press_on_boxes(pg_boxes, PG_BOXES, pol_graph_continue)) old_area = edges_of(pg_live);
}

void pol_graph_continue() {
  const int a = mouse_action;
  if (a >= 1 && a <= 4 && left_click_state == 1) {
    drag_window_step(pg_live, a - 1, drag, pol_sizes, DRAG_ON_MOVEMENT);
    return;
  }
  if (left_click_state != 2) return;
  const int x = mouse_x, y = mouse_y;
  pg_record p = pg_live;
  if (a == 5) pg_click_circle(p, x - circle_cx(), y - circle_cy());
  if (a == 6) pg_click_phase(p, x - circle_cx(), bar_width());
  // The screen thread reads the coefficients as they are stored.
  shared_store(pg_live.c1, p.c1);
  shared_store(pg_live.c2, p.c2);
  shared_store(pg_live.c3, p.c3);
  if (a == 7) pg_live.adapt ^= 1;
  if (a == 8) pg_live.avg = std::clamp(x - circle_cx(), 1, 999);
  left_click_state = 0;
  mouse_action = 0;
  make_pol_graph(1);
  // The high-resolution average in the new polarisation: the wideband
  // thread, which keeps it as a sliding sum, makes it afresh.
  if ((a == 5 || a == 6) && second_fft_on()) hires_pol_change_count++;
  drag = {};
}

void pol_graph_help() {
  static const int topic[PG_BOXES] = {101, 101, 101, 101, 55, 56, 54, 57};
  const int k = last_box_hit(pg_boxes, PG_BOXES, mouse_x, mouse_y);
  help_message(k < 0 ? -1 : topic[k]);
}

// ---------------------------------------------------------------- set-up screen (driver thread)

void init_pol_setup() {
  if (read_window_record(WINREC_PG) != 1 || !pg_record_valid(pg)) set_pg_defaults(pg);
  int angle = nearest(pg.angle);
  bool minus = false;
  if (angle > 135) {
    angle -= 180;
    minus = true;
  }
  bool manual = pg.adapt == 1;
  const float direction = std::atan2(pg.c2, pg.c1) * 180.0f / PI;
  float diff = std::fmod(std::fabs(direction - pg.angle), 360.0f);
  bool vertical = diff > 45.0f && diff < 315.0f;
  for (;;) {
    clear_screen();
    char text[96];
    set_text_colour(14);
    screen_text(5, 5, "INIT POLARISATION PARAMETERS FOR TWO CHANNEL RADIO");
    set_text_colour(7);
    std::snprintf(text, sizeof text, "A => Angle for channel 1 (0=Hor, 90=vert)  %d", angle);
    screen_text(5, 8, text);
    std::snprintf(text, sizeof text, "B => Toggle sign for channel 2             %c", minus ? '-' : '+');
    screen_text(5, 9, text);
    std::snprintf(text, sizeof text, "C => Toggle mode                           %s", manual ? "Man" : "Auto");
    screen_text(5, 10, text);
    std::snprintf(text, sizeof text, "D => Toggle start polarisation             %c", vertical ? 'V' : 'H');
    screen_text(5, 11, text);
    screen_text(5, 13, "S => Save to disk and exit");
    await_key_upper();
    if (kill_all_flag) return;
    switch (current_key.load()) {
      case 'A':
        screen_text(10, 16, "Angle:");
        angle = edit_int(16, 16, 4, 0, 90);
        if (kill_all_flag) return;
        break;
      case 'B': minus = !minus; break;
      case 'C': manual = !manual; break;
      case 'D': vertical = !vertical; break;
      case 'S': {
        pg.angle = static_cast<float>(angle + (minus ? 180 : 0));
        const float t = (static_cast<float>(angle) + (vertical ? 90.0f : 0.0f)) * PI / 180.0f;
        pg.c1 = std::cos(t);
        pg.c2 = std::sin(t);
        pg.c3 = 0.0f;
        pg.check = PG_CHECK;
        pg.adapt = manual ? 1 : 0;
        save_window_record(WINREC_PG);
        return;
      }
      default: break;
    }
  }
}

namespace {
// A new run draws no ellipse until its polarisation graph is made.
void reset_pol_run_state() {
  pol_angle = 0.0f;
  drag = {};
}
}  // namespace

void register_pol_graph() {
  add_run_reset(reset_pol_run_state);
  window_routine_table[WIN_POL].press = mouse_on_pol_graph;
  window_routine_table[WIN_POL].help = pol_graph_help;
  screen_routines.pol_ellipse = pol_ellipse;
}

}  // namespace ombrix
