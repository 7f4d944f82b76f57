// The high-resolution graph's window: its record "hg" with its checks and
// defaults, the layout and the "hires" plan, the buttons, the limit and
// slider drags, the click that moves the main signal, the help topics and
// the level bar of the noise blanker (screen job 12). The maker runs in
// the driver thread at set-up and in the wideband thread at a remake; the
// press and continue routines run in the wideband thread, which serves
// the mouse of window type 2.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Lays out the high-resolution graph and turns mouse actions on it into changes of the record hg.
// init_hires_graph repairs the record and calls make_hires_graph, which computes the shared
// geometry, allocates the plan once and asks for the screen jobs. A press stores the box number
// plus one in mouse_action and a routine in mouse_continue, which then follows the drag or acts at
// the release. Button and edge changes end in a remake of the whole graph, while sliders and
// limits are redrawn in place. Code that changes what the screen thread draws pauses that thread
// first, so each path out must resume it.
int hg_first_x = 0, hg_last_x = 0, hg_graph_top = 0, hg_graph_bottom = 0, hg_spec_base_y = 0;
int hg_slider_x = 0, hg_bar_x1 = 0, hg_bar_x2 = 0;
box hg_boxes[HG_BOXES] = {};
float hg_bar_a = 1.0f, hg_bar_b = 1.0f;
int hg_mark100_x = 0;
// Columns relative to hg_bar_x1 as last drawn; -1 means that nothing has been drawn yet. The
// markers below follow the same rule.
int hg_level_x[2] = {-1, -1};
int hg_clever_marker_x = -1, hg_dumb_marker_x = -1;
int hg_slider_row[2] = {0, 0};
int16_t *hg_curve_y = nullptr;
uint8_t *hg_grid_rows = nullptr;
uint8_t *hg_slider_save = nullptr;

namespace {

int hg_window_slot = 0;
// The window's edges saved at a press on a box. The remake erases this area before it draws the
// window at its new place.
window_edges hg_drag_rect = {};
constexpr int32_t BAR_TOP_VALUE = 1073676288;

int clamp_int(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }
int min_height() { return 4 * text_height + 5; }
int min_width() { return 4 * text_width; }
// Asked both when the record is read and when the button is pressed, so mode_clever stays 0
// without a calibration bit and a pulse template.
bool clever_allowed() { return (fft1_corr_state & 1) != 0 && pulse_template_size > 0; }

void hg_defaults() {
  const int th = text_height;
  hg.ytop = wg.ybottom + 2;
  hg.ybottom = hg.ytop + static_cast<int>(screen_height * 0.3);
  // Too little room under the wide graph puts the window six text heights high at the bottom: with
  // a screen of 1000, a text height of 16 and a top of 802, the bottom 1102 becomes 983 and the
  // top 887.
  if (hg.ybottom > screen_height - th - 1) {
    hg.ybottom = screen_height - th - 1;
    hg.ytop = hg.ybottom - 6 * th;
  }
  hg.xleft = 0;
  hg.xright = static_cast<int>(screen_width * 0.4);
  hg.mode_dumb = 1;
  hg.mode_clever = 1;
  hg.timf2_display = 0;
  hg.timf2_display_lines = 1;
  hg.timf2_display_hold = 0;
  hg.limit_dumb = 5 * blanker_noise_level;
  hg.limit_clever = 10 * blanker_noise_level;
  hg.check = HG_CHECK;
  hg.factor_dumb = 5.0f;
  hg.factor_clever = 10.0f;
  hg.sellim_fft1_sn = 30.0f;
  hg.sellim_fft2_sn = 30.0f;
  hg.timf2_display_gain_wk = 1.0f;
  hg.timf2_display_gain_st = 1.0f;
}

// The record's checks; the factors as floats may be NaN in a file.
bool hg_edges_fit() {
  // The differences are taken in 64 bits, since edges read from a file could overflow an int.
  return hg.check == HG_CHECK && hg.xleft >= 0 && hg.xright <= screen_width - 1 &&
         int64_t{hg.xright} - hg.xleft >= min_width() && hg.ytop >= 0 &&
         hg.ybottom <= screen_height - 1 && int64_t{hg.ybottom} - hg.ytop >= min_height();
}
// NaN fails both comparisons and is refused.
bool factor_ok(float f) { return f >= 0.7f && f <= 1000.0f; }
bool hg_settings_fit() {
  return hg.mode_dumb >= 0 && hg.mode_dumb <= 2 && hg.mode_clever >= 0 && hg.mode_clever <= 2 &&
         factor_ok(hg.factor_dumb) && factor_ok(hg.factor_clever);
}

void clamp_spek_avgnum() {
  // The same bounds as in hires_average, so the number shown is the number of transforms summed.
  hg.spek_avgnum = clamp_int(hg.spek_avgnum, 1, std::max(1, fft2_ring_transforms - 1));
}

float gain_step(float g, bool up) {
  if (up) return std::min(2 * g, 256.0f);
  // Halving stops at 3.0517578e-05: half of that is below 2e-5 and is lifted back. This is also
  // the least gain that init_hires_graph accepts.
  g *= 0.5f;
  return g < 2e-5f ? 3.0517578e-05f : g;
}

void save_hg() {
  hg.check = HG_CHECK;
  save_window_record(WINREC_HG);
}

const char *mode_label(int mode) { return mode == 0 ? "-" : mode == 1 ? "A" : "M"; }

// A gain as "%f" cut to 7 characters without trailing zeros.
void gain_text(float g, char *text, size_t size) {
  // 0.5 prints as 0.500000, is cut to 0.50000 and ends as 0.5; 256 is cut to 256.000 and loses its
  // zeros and then its point.
  std::snprintf(text, size, "%f", static_cast<double>(g));
  text[std::min<size_t>(7, size - 1)] = 0;
  size_t n = std::strlen(text);
  while (n > 1 && text[n - 1] == '0') text[--n] = 0;
  if (n > 1 && text[n - 1] == '.') text[--n] = 0;
}

// The "hires" plan, made once per run at the first make: its sizes do not
// depend on the window's place (the slider save covers the screen's
// height), so a remake in the wideband thread keeps the block that the
// narrowband thread's housekeeping checks.
void make_hires_memory() {
  if (memblock_hires != nullptr) return;
  mem_begin(memplan_hires, HIRES_PLAN_ARRAYS + 1);
  const int RF = ui.rx_rf_channels;
  // Two bytes per column and channel, rounded up to a multiple of 16: two channels on 1366 columns
  // need 5464 bytes and get 5472.
  mem_declare(1, &hg_curve_y, ((2 * int64_t{RF} * screen_width) + 15) & ~int64_t{15}, 0);
  mem_declare(2, &hg_grid_rows, (int64_t{screen_height} + 15) & ~int64_t{15}, 0);
  mem_declare(3, &hg_slider_save, ((int64_t{screen_height} * (text_width + 1)) + 15) & ~int64_t{15}, 0);
  hires_memsize = mem_allocate(&memblock_hires, "hires");
  // The null pointers make make_hires_graph stop early and hires_ready refuse the drawing jobs.
  if (hires_memsize == 0) {
    hg_curve_y = nullptr;
    hg_grid_rows = nullptr;
    hg_slider_save = nullptr;
    omberr(1066);
  }
}

void show_spek_avgnum() {
  char text[16];
  std::snprintf(text, sizeof text, "%4d", hg.spek_avgnum);
  box_colour = 14;
  draw_labelled_box(hg_boxes[13], text);
}

void draw_mode_buttons() {
  const int th = text_height, tw = text_width;
  const int y = hg.ybottom - th / 2 - 2;
  set_text_colour(14);
  // The box index is the later mouse action less one, so box 4 is action 5 in hg_mouse_continue.
  // The order of hg_boxes must match that switch and the help table.
  draw_button(hg.xleft + tw, y, hg_boxes, 4, mode_label(hg.mode_dumb)[0]);
  set_text_colour(11);
  draw_button(hg.xleft + 3 * tw, y, hg_boxes, 5, mode_label(hg.mode_clever)[0]);
  set_text_colour(7);
  draw_button(hg.xright - tw, y, hg_boxes, 6, 'o');
}

void draw_scope_buttons() {
  const int th = text_height, tw = text_width;
  const int y = hg.ybottom - th / 2 - 2 - static_cast<int>(1.5 * th);
  set_text_colour(7);
  draw_button(hg.xright - tw, y, hg_boxes, 7, '+');
  draw_button(hg.xright - 3 * tw, y, hg_boxes, 8, '-');
  const int x0 = hg.xleft + static_cast<int>(3.5 * tw);
  draw_button(x0, y, hg_boxes, 11, (hg.timf2_display_lines & 1) == 0 ? 'L' : 'P');
  draw_button(x0 + 2 * tw, y, hg_boxes, 12, (hg.timf2_display_hold & 1) == 0 ? 'C' : 'H');
  draw_button(x0 + 4 * tw, y, hg_boxes, 10, '-');
  draw_button(x0 + 6 * tw, y, hg_boxes, 9, '+');
  char text[16];
  const int ty = hg.ybottom - 2 * th - th - 2;
  gain_text(hg.timf2_display_gain_st, text, sizeof text);
  // The gain texts are placed from boxes 9 and 8, so the buttons must be drawn before them.
  screen_text_px(hg_boxes[9].x2 + 2, ty, text);
  gain_text(hg.timf2_display_gain_wk, text, sizeof text);
  screen_text_px(hg_boxes[8].x1 - 2 - static_cast<int>(std::strlen(text)) * tw, ty, text);
  // The oscilloscope's area: the left half of the screen over its traces.
  const int top = std::max(0, timf2_scope_top[std::min(15, 4 * ui.rx_rf_channels)]);
  fill_box(0, top, screen_width / 2, screen_height - top, 0);
}

// The level bar's rows of channel ch: one band of a text height with one
// channel, two of half a text height with two (channel 1 above).
void bar_rows(int ch, int &y1, int &height) {
  const int th = text_height;
  const int top = hg.ybottom - th - 2;
  if (ui.rx_rf_channels == 1) {
    y1 = top;
    height = th;
  } else {
    height = th / 2;
    // ch counts from 0: with a text height of 16, channel 0 takes the first eight rows and channel
    // 1 the eight below.
    y1 = top + ch * height;
  }
}

void draw_mark100() {
  int y1, h;
  bar_rows(0, y1, h);
  const int x = hg_bar_x1 + hg_mark100_x;
  if (x >= hg_bar_x1 && x <= hg_bar_x2) draw_line(x, y1, x, y1 + text_height - 1, 12);
}

// Erases a marker column on every band: the channel's colour where its
// level reaches that far, else the bar's colour 8; the 100 mark again.
void erase_marker(int column) {
  if (column < 0) return;
  const int x = hg_bar_x1 + column;
  if (x < hg_bar_x1 || x > hg_bar_x2) return;
  for (int ch = 0; ch < ui.rx_rf_channels; ch++) {
    int y1, h;
    bar_rows(ch, y1, h);
    // A channel whose level reaches the column gets its own colour back, so removing a marker
    // leaves no gap in the bar.
    const int colour = hg_level_x[ch] >= column ? (ch == 0 ? 2 : 4) : 8;
    draw_line(x, y1, x, y1 + h - 1, colour);
  }
  if (column == hg_mark100_x) draw_mark100();
}

void draw_marker(int column, int colour) {
  const int x = hg_bar_x1 + column;
  if (x < hg_bar_x1 || x > hg_bar_x2) return;
  int y1, h;
  bar_rows(0, y1, h);
  draw_line(x, y1, x, y1 + text_height - 1, colour);
}

int limit_column(int32_t limit) {
  const int w = hg_bar_x2 - hg_bar_x1;
  // The limit is halved because hg_limit_at_column doubles the bar's value. Raising it to at least
  // 2 keeps the logarithm's argument at 1 or more.
  return clamp_int(hg_bar_column(0.5 * std::max<int32_t>(limit, 2)), 0, w);
}

// The two limit markers at their limits (each while its mode is not 0).
void hg_limit_markers() {
  int clever = -1, dumb = -1;
  // The limits: the blanker rewrites them in the wideband thread.
  if (hg.mode_clever != 0) clever = limit_column(shared_load(hg.limit_clever));
  if (hg.mode_dumb != 0) {
    dumb = limit_column(shared_load(hg.limit_dumb));
    // When both markers fall on one column the second moves one to the right, so that both stay
    // visible, except at the bar's end.
    if (dumb == clever && dumb < hg_bar_x2 - hg_bar_x1) dumb++;
  }
  if (clever != hg_clever_marker_x) erase_marker(hg_clever_marker_x);
  if (dumb != hg_dumb_marker_x) erase_marker(hg_dumb_marker_x);
  hg_clever_marker_x = clever;
  hg_dumb_marker_x = dumb;
  // Both are drawn after both erasures, even if unmoved, because erasing one may have painted over
  // the other.
  if (clever >= 0) draw_marker(clever, 11);
  if (dumb >= 0) draw_marker(dumb, 14);
}

void draw_slider(int which) {
  const int x1 = which == 0 ? hg.xleft + 1 : hg_first_x - text_width;
  const int x2 = which == 0 ? hg_slider_x : hg_first_x - 1;
  if (hg_slider_save == nullptr || x2 < x1) return;
  // The whole column from the graph top down, then the bar up to the row.
  fill_box(x1, hg_graph_top, x2 - x1 + 1, hg_graph_bottom - hg_graph_top + 1, 0);
  draw_bar_segment(x1, x2, hg_graph_bottom, hg_slider_row[which], hg_graph_bottom,
                   which == 0 ? 34 : 35, hg_slider_save);
}

void slider_rows() {
  const int H = hg_graph_bottom - hg.ytop - 2 * text_height;
  for (int which = 0; which < 2; which++) {
    float &sn = which == 0 ? hg.sellim_fft1_sn : hg.sellim_fft2_sn;
    // Six decades span the height H: a ratio of 1000 with H 300 puts the row 150 above the bottom.
    // Ratios up to 1 and NaN count as zero decades.
    const double l = sn > 1.0f ? std::log10(static_cast<double>(sn)) : 0.0;
    hg_slider_row[which] = hg_graph_bottom - static_cast<int>(l * H / 6);
    // The ratio is taken back from the whole row, so the stored setting agrees with the bar that
    // is drawn.
    sn = hg_sn_from_slider(hg_slider_row[which]);
  }
}

void end_release() {
  left_click_state = 0;
  mouse_action = 0;
}

// The release of a button or an edge: the graph made anew.
void remake_after_release() {
  end_release();
  hires_average();
  make_hires_graph(1);
}

// Actions 1 to 4: an edge follows the mouse, held where the record's check
// accepts it at the next run.
void drag_edge(int action) {
  const int th = text_height, tw = text_width;
  const int x = mouse_x, y = mouse_y;
  int32_t *edge = nullptr;
  int target = 0;
  switch (action) {
    case 1:
      edge = &hg.ytop;
      target = clamp_int(y, 0, hg.ybottom - std::max(2 * th, min_height()));
      break;
    case 2:
      edge = &hg.ybottom;
      // The bottom edge also stays at or below the graph's top row as computed by the last make.
      target = clamp_int(y, std::max(hg_graph_top, hg.ytop + min_height()), screen_height - 1);
      break;
    case 3:
      edge = &hg.xleft;
      target = clamp_int(x, 0, hg.xright - std::max(6 * tw + 32, min_width()));
      break;
    default:
      edge = &hg.xright;
      target = clamp_int(x, hg.xleft + std::max(6 * tw + 32, min_width()), screen_width - 1);
      break;
  }
  // Nothing is redrawn while the mouse rests. The layout inside the frame is recomputed only by
  // the remake at the release.
  if (*edge != target) resize_edge_step(hg, *edge, target, hg_drag_rect);
  if (left_click_state == 2) remake_after_release();
}

void drag_limit(int32_t &limit, float &factor, int mode) {
  const int x = mouse_x, y = mouse_y;
  int y1, h;
  bar_rows(0, y1, h);
  const bool on_bar = x >= hg_bar_x1 && x <= hg_bar_x2 && y >= y1 - 2 && y <= y1 + text_height + 2;
  if (on_bar) {
    pause_screen_thread();
    limit = hg_limit_at_column(x - hg_bar_x1);
    // In mode 1 the limit is also kept as a multiple of the noise level.
    if (mode == 1) factor = hg_auto_factor(limit, blanker_noise_level);
    hg_limit_markers();
    resume_thread(THREAD_SCREEN);
  }
  if (left_click_state == 2) {
    if (on_bar) save_hg();
    end_release();
  }
}

void drag_slider(int which) {
  // The lowest row is two above the bottom, the same bound that hg_sn_from_slider applies.
  const int row = clamp_int(mouse_y, hg_graph_top, hg_graph_bottom - 2);
  if (row != hg_slider_row[which]) {
    pause_screen_thread();
    hg_slider_row[which] = row;
    (which == 0 ? hg.sellim_fft1_sn : hg.sellim_fft2_sn) = hg_sn_from_slider(hg_slider_row[which]);
    draw_slider(which);
    resume_thread(THREAD_SCREEN);
  }
  if (left_click_state == 2) {
    save_hg();
    end_release();
  }
}

void outline_hg_buttons() {
  for (int i = 4; i < HG_BOXES; i++) {
    const box &b = hg_boxes[i];
    // Absent buttons have coordinates of -1 and are passed over; the edge boxes 0 to 3 are left
    // out by the loop's start.
    if (b.x1 > 0 && b.x2 > b.x1) draw_window_outlines(b.x1, b.y1, b.x2, b.y2);
  }
  draw_window_outlines(hg.xleft + 1, hg_graph_top, hg_slider_x, hg_graph_bottom);
  draw_window_outlines(hg_slider_x + 1, hg_graph_top, hg_first_x - 1, hg_graph_bottom);
  draw_window_outlines(hg_bar_x1, hg_graph_bottom + 1, hg_bar_x2, hg.ybottom - 2);
}

}  // namespace

void hg_draw_sliders() {
  draw_slider(0);
  draw_slider(1);
}

// ---------------------------------------------------------------- level bar
void hg_bar_scale(int W, float &a, float &b) {
  // Solves for a logarithmic scale in which b = exp(a) and BAR_TOP_VALUE falls at W + 0.5 columns.
  // Each depends on the other, so four rounds refine them: W 200 starts with a near 0.1037 and
  // settles near 0.1032, with b about 1.109.
  double bb = 1.0, aa = 0.0;
  for (int i = 0; i < 4; i++) {
    aa = std::log(BAR_TOP_VALUE / bb) / (W + 0.5);
    bb = std::exp(aa);
  }
  a = static_cast<float>(aa);
  b = static_cast<float>(bb);
}

int hg_bar_column(double v) {
  // Zero, negative and NaN values give column 0. A value well below hg_bar_b gives a negative
  // column, which callers must clamp. On a bar of 200 columns the value 100 falls in column 43.
  if (!(v > 0.0) || !(hg_bar_a > 0.0f)) return 0;
  return static_cast<int>(std::log(v / hg_bar_b) / hg_bar_a);
}

int32_t hg_limit_at_column(int x) {
  const double v = 2.0 * hg_bar_b * std::exp(static_cast<double>(hg_bar_a) * x);
  // Capped before the conversion, since a double beyond the range of int32_t has no defined
  // result.
  return static_cast<int32_t>(std::min(v, 2147483647.0));
}

float hg_auto_factor(int32_t limit, int level) {
  if (level <= 0) return 0.7f;
  // Both operands are integers, so the quotient loses its fraction: 270 over a level of 50 gives
  // 5. The floor of 0.7 is the least factor that factor_ok accepts at the next run.
  return std::max(0.7f, static_cast<float>(limit / level));
}

float hg_sn_from_slider(int &row) {
  const int H = hg_graph_bottom - hg.ytop - 2 * text_height;
  // The caller's row is corrected as well, so that bar and value agree. This comes before the test
  // of H and so holds in a window too low for a scale.
  if (hg_graph_bottom - row < 2) row = hg_graph_bottom - 2;
  if (H <= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, 6.0 * (hg_graph_bottom - row) / H));
}

// ---------------------------------------------------------------- the window
void free_hires_plan() {
  // Cleared first, so that the drawing jobs refuse to run before their arrays go. The null block
  // pointer left at the end lets the next run allocate again.
  hg_open = 0;
  if (memblock_hires == nullptr) return;
  mem_check(1067, memplan_hires, &memblock_hires);
  memblock_hires = free_and_null(memblock_hires);
  hires_memsize = 0;
  hg_curve_y = nullptr;
  hg_grid_rows = nullptr;
  hg_slider_save = nullptr;
}

void init_hires_graph() {
  if (read_window_record(WINREC_HG) == 0 || !hg_edges_fit()) hg_defaults();
  if (!clever_allowed()) hg.mode_clever = 0;
  if (!hg_settings_fit()) {
    hg_defaults();
    // hg_defaults turns mode_clever on, so the permission must be applied again after it.
    if (!clever_allowed()) hg.mode_clever = 0;
  }
  // hg_defaults does not touch spek_avgnum, so this clamp also gives a default record a valid
  // count.
  clamp_spek_avgnum();
  // NaN passes the first comparison as false; the negated second one catches it.
  if (hg.sellim_fft1_sn < 1.5f || !(hg.sellim_fft1_sn <= 1e6f)) hg.sellim_fft1_sn = 20.0f;
  if (hg.sellim_fft2_sn < 5.0f || !(hg.sellim_fft2_sn <= 1e6f)) hg.sellim_fft2_sn = 30.0f;
  for (float *g : {&hg.timf2_display_gain_wk, &hg.timf2_display_gain_st})
    if (!(*g >= 3.0517578e-05f && *g <= 256.0f)) *g = 1.0f;
  hg_window_slot = window_count;
  // Checked before the make, which writes the window_table entry of this slot.
  if (hg_window_slot > WINDOW_TABLE_MAX) {
    omberr(89);
    return;
  }
  make_hires_graph(0);
  if (kill_all_flag) return;
  if (window_count + 1 > WINDOW_TABLE_MAX) {
    omberr(89);
    return;
  }
  window_count++;
}

void make_hires_graph(int remake) {
  // The screen thread stays paused until geometry, curve rows and markers agree again; the early
  // return below has to resume it as well.
  pause_thread(THREAD_SCREEN);
  const int th = text_height, tw = text_width;
  if (remake != 0) {
    erase_window_area(hg_drag_rect);
  }
  win_min_height = std::max(static_cast<int>(3.5 * th), min_height());
  win_min_width = 25 * tw;
  check_overlaps(hg);
  hg_first_x = hg.xleft + 2 * tw + 2;
  hg_last_x = hg.xright - tw - 3;
  hires_points = std::max(0, hg_last_x - hg_first_x);
  // There can be no more columns than bins. The surplus is taken off at the left, so the right
  // edge stays put and hg.xleft moves in.
  if (hires_points > fft2_size) {
    hires_points = fft2_size;
    hg_first_x = hg_last_x - fft2_size;
    hg.xleft = hg_first_x - 2 * tw - 2;
  }
  window_table[hg_window_slot] = {WIN_HIRES, hg.xleft, hg.xright, hg.ytop, hg.ybottom};
  hg_boxes[0] = {hg.xleft, hg.xright, hg.ytop, hg.ytop + 2};
  hg_boxes[1] = {hg.xleft, hg.xright, hg.ybottom - 2, hg.ybottom};
  hg_boxes[2] = {hg.xleft, hg.xleft + 2, hg.ytop, hg.ybottom};
  hg_boxes[3] = {hg.xright - 2, hg.xright, hg.ytop, hg.ybottom};
  draw_window_frame(hg, 7);
  window_routine_table[WIN_HIRES].help = hires_graph_help;
  window_routine_table[WIN_HIRES].outline_buttons = outline_hg_buttons;
  screen_routines.hires_spectrum = hires_spectrum;
  screen_routines.timf2_scope = timf2_scope;
  screen_routines.hires_blanker_graph = hires_blanker_graph;
  screen_routines.hires_freq_scale = hires_freq_scale;
  screen_routines.hires_db_scale = hires_db_scale;
  screen_routines.hires_afc_line = hires_afc_line;
  draw_mode_buttons();
  // For example 96000 Hz over 4096 points gives 23.4375 Hz per bin.
  hires_hz_per_bin = fft2_size > 0 ? timf1_sampling_speed / static_cast<float>(fft2_size) : 0.0f;
  hg_slider_x = hg.xleft + tw;
  const int text_row = hg.ytop + static_cast<int>(1.5 * th);
  hg_graph_top = text_row + th + 1;
  hg_graph_bottom = hg.ybottom - static_cast<int>(1.5 * th) - 1;
  make_hires_memory();
  if (kill_all_flag || hg_curve_y == nullptr) {
    resume_thread(THREAD_SCREEN);
    return;
  }
  // hg_draw_sliders, the scales and the curves depend on this row; the oscilloscope's buttons need
  // a further 1.5 text heights and push it up.
  hg_spec_base_y = hg.ybottom - static_cast<int>(1.5 * th);
  if (hg.timf2_display == 1) {
    hg_spec_base_y -= static_cast<int>(1.5 * th);
    draw_scope_buttons();
  } else {
    for (int k = 7; k <= 12; k++) hg_boxes[k] = {-1, -1, -1, -1};
  }
  for (int i = 0; i < ui.rx_rf_channels * screen_width; i++)
    hg_curve_y[i] = static_cast<int16_t>(hg_spec_base_y);
  hline(hg_first_x, hg_spec_base_y, hg_last_x, 15);
  const float T = timf1_sampling_speed > 0 ? fft2_new_points / timf1_sampling_speed : 0.0f;
  // The width is shared out over the averaging time, taken as at least 2 s: with T 0.05 s and 10
  // transforms, 600 points give 600 * 0.05 / 2 = 30000 / 2000 = 15 columns.
  const float avg = std::max(2.0f, hg.spek_avgnum * T);
  hires_slice_width = avg > 0 ? static_cast<int>(hires_points * T / avg) : 0;
  hg_bar_x1 = hg.xleft + static_cast<int>(4.5 * tw);
  hg_bar_x2 = hg.xright - 2 * tw - 2;
  // The scale has to be set before hg_bar_column is used for the 100 mark and the limits.
  hg_bar_scale(hg_bar_x2 - hg_bar_x1, hg_bar_a, hg_bar_b);
  for (int ch = 0; ch < ui.rx_rf_channels; ch++) {
    int y1, h;
    bar_rows(ch, y1, h);
    if (hg_bar_x2 > hg_bar_x1) fill_box(hg_bar_x1, y1, hg_bar_x2 - hg_bar_x1 + 1, h, 8);
    hg_level_x[ch] = -1;
  }
  hg_mark100_x = hg_bar_column(100.0);
  draw_mark100();
  hg_clever_marker_x = hg_dumb_marker_x = -1;
  hg_boxes[13] = {hg.xleft + 2, hg.xleft + 2 + static_cast<int>(4.5 * tw), hg.ytop + 2,
                  hg.ytop + th + 2};
  show_spek_avgnum();
  save_hg();
  // Set only after the arrays exist and the layout is complete, since hires_ready lets the drawing
  // jobs in on it.
  hg_open = 1;
  hires_oldest_row = (fft2_index - hg.spek_avgnum) & fft2_transform_mask;
  slider_rows();
  hg_draw_sliders();
  // Old columns belong to the former layout; forgetting them keeps the next drawing from restoring
  // a column at the wrong place.
  hires_marker_x = 0;
  hires_afc_x = -1;
  resume_thread(THREAD_SCREEN);
  request_screen_job(JOB_HIRES_DB_SCALE);
  request_screen_job(JOB_HIRES_BLANKER);
  request_screen_job(JOB_HIRES_FREQ_SCALE);
  if (genparm[AFC_ENABLE] != 0) request_screen_job(JOB_HIRES_AFC_LINE);
}

// ---------------------------------------------------------------- mouse
void mouse_on_hires_graph() {
  const int x = mouse_x, y = mouse_y;
  for (int k = 0; k < HG_BOXES; k++) {
    if (inside(hg_boxes[k], x, y)) {
      hg_drag_rect = edges_of(hg);
      mouse_action = k + 1;
      mouse_continue = hg_mouse_continue;
      return;
    }
  }
  // Action 1 here is not the top edge: the routine chosen below, not hg_mouse_continue, handles
  // the rest of the press.
  mouse_action = 1;
  if (y < hg_graph_bottom) {
    if (x < hg_first_x && y > hg_graph_top)
      mouse_continue = x > hg_slider_x ? hg_drag_fft2_slider : hg_drag_fft1_slider;
    else
      mouse_continue = hg_spectrum_click;
    return;
  }
  // The level bar: the nearer limit marker within a text width; a blanker
  // that is off counts as a screen width further.
  const int col = x - hg_bar_x1;
  const int dc = std::abs(col - hg_clever_marker_x) + (hg.mode_clever == 0 ? screen_width : 0);
  const int dd = std::abs(col - hg_dumb_marker_x) + (hg.mode_dumb == 0 ? screen_width : 0);
  // On equal distances the marker of mode_dumb is taken. A press a text width or more from both
  // only waits for its release.
  if (dd <= dc && dd < text_width)
    mouse_continue = hg_drag_dumb_limit;
  else if (dc < dd && dc < text_width)
    mouse_continue = hg_drag_clever_limit;
  else
    mouse_continue = end_action_on_release;
}

void hg_mouse_continue() {
  const int action = mouse_action;
  if (action >= 1 && action <= 4) {
    drag_edge(action);
    return;
  }
  // Buttons act at the release; edges were handled above because they follow the mouse all the
  // time.
  if (left_click_state != 2) return;
  // The record's fields change while the screen thread, which draws from
  // them, is paused.
  pause_screen_thread();
  switch (action) {
    // Each press steps the mode 0, 1, 2 and back to 0, shown on the button as -, A and M.
    case 5: hg.mode_dumb = hg.mode_dumb >= 2 ? 0 : hg.mode_dumb + 1; break;
    case 6:
      if (clever_allowed()) hg.mode_clever = hg.mode_clever >= 2 ? 0 : hg.mode_clever + 1;
      break;
    case 7:
      hg.timf2_display = hg.timf2_display == 1 ? 0 : 1;
      reset_blanker_display();
      break;
    case 8: hg.timf2_display_gain_wk = gain_step(hg.timf2_display_gain_wk, true); break;
    case 9: hg.timf2_display_gain_wk = gain_step(hg.timf2_display_gain_wk, false); break;
    case 10: hg.timf2_display_gain_st = gain_step(hg.timf2_display_gain_st, true); break;
    case 11: hg.timf2_display_gain_st = gain_step(hg.timf2_display_gain_st, false); break;
    case 12: hg.timf2_display_lines ^= 1; break;
    case 13: hg.timf2_display_hold ^= 1; break;
    case 14: {
      resume_thread(THREAD_SCREEN);  // the field pauses the screen thread itself
      const box &b = hg_boxes[13];
      number_field_x = b.x1 + text_width / 2 - 1;
      number_field_y = b.y1 + 2;
      number_field_len = 4;
      start_number_field();
      number_field_done = hg_spek_avgnum_entered;
      number_field_mode = 3;
      // The press goes on as a number field, so neither the remake nor end_release runs here;
      // hg_spek_avgnum_entered finishes the change.
      mouse_action = 1;
      return;
    }
    default:
      // The pause above is already in force, so this way out must lift it too.
      resume_thread(THREAD_SCREEN);
      end_release();
      return;
  }
  resume_thread(THREAD_SCREEN);
  remake_after_release();
}

void hg_drag_clever_limit() { drag_limit(hg.limit_clever, hg.factor_clever, hg.mode_clever); }
void hg_drag_dumb_limit() { drag_limit(hg.limit_dumb, hg.factor_dumb, hg.mode_dumb); }
void hg_drag_fft1_slider() { drag_slider(0); }
void hg_drag_fft2_slider() { drag_slider(1); }

void hg_spectrum_click() {
  if (left_click_state != 2) return;
  // Column 200 at 10 Hz per bin with a first frequency of 8001 gives 10001 Hz, then held within
  // the AFC's range.
  float f = (mouse_x - hg_first_x) * hires_hz_per_bin + static_cast<float>(shared_load(hires_first_freq));
  f = std::clamp(f, afc_freq_low, afc_freq_high);
  sel_pixel[0] = -1;
  // Other channels closer than three columns of the wide graph are deselected before channel 0
  // moves there, so that no two sit on one signal.
  for (int c = 1; c < mix1_channel_count(); c++)
    if (std::fabs(sel_freq[c] - f) < 3 * wg_hz_per_pixel) {
      sel_freq[c] = SEL_FREQ_NONE;
      sel_pixel[c] = -1;
    }
  set_sel_freq(0, f);
  request_screen_job(JOB_RX_FREQUENCY);
  request_screen_job(JOB_HIRES_FREQ_SCALE);
  request_screen_job(JOB_BG_FREQ_SCALE);
  narrowband_restart_count++;
  left_click_state = 0;
  mouse_action = 0;
}

void hg_spek_avgnum_entered() {
  pause_screen_thread();
  hg.spek_avgnum = entered_int;
  clamp_spek_avgnum();
  save_hg();
  show_spek_avgnum();
  resume_thread(THREAD_SCREEN);
  hires_average();
  // The factor from power to rows contains the number of transforms, so the dB scale must be
  // redone along with the sums.
  request_screen_job(JOB_HIRES_DB_SCALE);
  request_screen_job(JOB_HIRES_FREQ_SCALE);
}

int hires_spur_column(int x) { return x - hg_first_x + shared_load(hires_first_bin); }

void hires_graph_help() {
  const int x = mouse_x, y = mouse_y;
  int topic = 13;
  if (y < hg_graph_bottom) {
    if (x < hg_first_x && y > hg_graph_top) topic = x > hg_slider_x ? 16 : 15;
  } else {
    // Beside the bar the topic is -1 unless a box is hit; the loop below lets a box override the
    // area's topic.
    topic = x >= hg_bar_x1 && x <= hg_bar_x2 ? 14 : -1;
  }
  static const int box_topics[HG_BOXES] = {100, 100, 100, 100, 17, 18, 19, 75, 76, 73, 74, 77, 78, 62};
  for (int k = 0; k < HG_BOXES; k++) {
    if (!inside(hg_boxes[k], x, y)) continue;
    topic = box_topics[k];
    if (k == 6 && ui.rx_rf_channels == 2) topic = 20;
  }
  help_message(topic);
}

// ---------------------------------------------------------------- screen job 12
void hires_blanker_graph() {
  if (hg_open == 0 || hg_bar_x2 <= hg_bar_x1) return;
  const int W = hg_bar_x2 - hg_bar_x1;
  const int th = text_height, tw = text_width;
  bool filled[2] = {false, false};
  for (int ch = 0; ch < ui.rx_rf_channels; ch++) {
    const float level = shared_load(blanker_channel_level[ch]);
    const int col = clamp_int(hg_bar_column(level), 0, W);
    // A level not yet drawn counts as 0. Only the difference is then painted: from 40 to 55 fills
    // columns 40 to 55 in the channel's colour, and going back fills them with 8.
    const int old = hg_level_x[ch] < 0 ? 0 : hg_level_x[ch];
    if (col == hg_level_x[ch]) continue;
    int y1, h;
    bar_rows(ch, y1, h);
    const int lo = std::min(old, col), hi = std::max(old, col);
    fill_box(hg_bar_x1 + lo, y1, hi - lo + 1, h, col > old ? (ch == 0 ? 2 : 4) : 8);
    // A first level of 0 is no rise and was filled with 8, so its single column is coloured here.
    if (hg_level_x[ch] < 0 && col == 0) fill_box(hg_bar_x1, y1, 1, h, ch == 0 ? 2 : 4);
    hg_level_x[ch] = col;
    filled[ch] = true;
    if (hg_mark100_x >= lo && hg_mark100_x <= hi) draw_mark100();
  }
  const int text_row = hg.ytop + static_cast<int>(1.5 * th);
  char text[16];
  if (hg.mode_clever != 0) {
    const int p = shared_load(blanker_percent_a);
    std::snprintf(text, sizeof text, "%02d", p);
    // 5 prints as 05 and becomes a blank and 5, so the text keeps two characters and covers an
    // earlier two-digit number.
    if (text[0] == '0') text[0] = ' ';
    set_text_colour(11);
    screen_text_px(hg.xright - 2 * tw - 2, text_row, text);
  }
  if (hg.mode_dumb != 0) {
    const int p = shared_load(blanker_percent_b);
    std::snprintf(text, sizeof text, "%02d", p);
    if (text[0] == '0') text[0] = ' ';
    set_text_colour(14);
    screen_text_px(hg.xleft + 2, text_row, text);
  }
  // Markers cut by a fill are drawn again.
  if (filled[0] || filled[1]) hg_clever_marker_x = hg_dumb_marker_x = -1;
  hg_limit_markers();
  const int ovfl = shared_load(blanker_overflow_count);
  if (ovfl != 0) {
    std::snprintf(text, sizeof text, "OVFL %d", ovfl);
    set_text_colour(12);
    screen_text_px(hg_bar_x2 - static_cast<int>(std::strlen(text)) * tw, hg.ybottom - 2 * th - 2,
                   text);
  }
  set_text_colour(7);
}

}  // namespace ombrix
