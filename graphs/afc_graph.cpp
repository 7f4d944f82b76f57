// The AFC graph (window type 5, record ag): the AFC's parameters and the
// values derived from them, the window's layout and the "afc" plan, the
// frame with its frequency and S/N grids, the four curves over time, the
// three level bars, the buttons and number boxes, and the help topics.
//
// The driver thread makes the window; presses run in the narrowband
// thread; the frame and curves are drawn by the screen thread. Every
// layout change happens with the screen thread paused.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Indexed by box number; a press on box k becomes mouse action k + 1, so afc_window_button,
// afc_help_topic and the labels all depend on this order.
box ag_boxes[AG_BOXES] = {};
int ag_win_index = 0;
window_edges ag_old_area = {};
int ag_mode_request = 0;
int ag_graph_x = 0, ag_top_row = 0, ag_bottom_row = 0, ag_bar_top = 0;
// Rows per unit of bar value. It starts at 1 and build_afc_window keeps it at 1 or more, because
// the bar conversions divide by it.
float ag_bar_scale = 1.0f;
int ag_scroll = 0;
int ag_snr_row = 0, ag_lock_row = 0, ag_search_row = 0;
// Both are set by afc_frame, and only when there is a track. freq_row converts with the same pair,
// so curves and grid lines share one scale until the next frame.
float ag_low_freq = 0.0f, ag_hz_per_pixel = 1.0f;
int ag_column_start = 0;

namespace {

constexpr int RUN_MODE_SSB = 3;
constexpr int BAR_COLOURS[3] = {34, 35, 16};

// What the last "afc" plan was made for: -1 forces a new plan.
int alloc_width = -1, alloc_height = 0, alloc_fit = 0;
// The delay the running output was started with.
int delay_in_use = -1;
// Which bar a drag moves (0 min S/N, 1 lock range, 2 search range).
int drag_bar = 0;
// The columns drawn last (the old pixels up to there are restored).
int drawn_columns = 0;

// Rounds to an int but holds the value to plus or minus 2000000000 first, as lround followed by
// the cast has no usable result outside int. The first test is written negated so that NaN, which
// fails every comparison, also takes the low limit.
int nearest(double v) {
  if (!(v > -2.0e9)) return -2000000000;
  if (v > 2.0e9) return 2000000000;
  return static_cast<int>(std::lround(v));
}
int half_tw(int n) { return n * text_width / 2; }

void set_box(int k, int x1, int x2, int y1, int y2) { ag_boxes[k] = {x1, x2, y1, y2}; }

// The columns of bar k (0 min S/N, 1 lock range, 2 search range).
int bar_x1(int k) { return ag.xleft + 2 + k * (text_width + 2); }
// The last column is included. With a text width of 8 the bars cover xleft + 2 to + 9, + 12 to +
// 19 and + 22 to + 29, which leaves two free columns between them.
int bar_x2(int k) { return bar_x1(k) + text_width - 1; }
// Returns a reference, so bar_drag can write the row of whichever bar is held.
int &bar_row(int k) { return k == 0 ? ag_snr_row : k == 1 ? ag_lock_row : ag_search_row; }

bool finite_positive(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

// ---------------------------------------------------------------- record

void set_ag_defaults() {
  // The default place is the bottom right corner, 30 % of the screen each way. The edges are
  // worked out from the screen's last row and column inward, and lock_range comes last because it
  // is half of the freq_range set just before it.
  ag.ybottom = screen_height - 1;
  ag.ytop = ag.ybottom - static_cast<int>(0.3 * screen_height);
  ag.xright = screen_last_x;
  ag.xleft = screen_last_x - static_cast<int>(0.3 * screen_width);
  ag.mode = 2;
  ag.avgnum = 11;
  ag.window = 1;
  ag.fit_points = 25;
  ag.delay = 17;
  ag.check = AG_CHECK;
  ag.min_sn = 1.5f;
  ag.search_range = 1.0f;
  ag.freq_range = static_cast<float>(genparm[AFC_LOCK_RANGE] / 5);
  ag.lock_range = ag.freq_range * 0.5f;
}

// Brings a record read from file into the ranges the rest relies on. freq_range is repaired before
// lock_range, whose fallback is half of it. Mode 1 is not kept: it becomes 2, so that only 0 and 2
// remain.
void fix_ag_record() {
  ag.window &= 1;
  if (ag.avgnum >= 1000 || ag.avgnum < 0) ag.avgnum = 5;
  if (!std::isfinite(ag.freq_range)) ag.freq_range = static_cast<float>(genparm[AFC_LOCK_RANGE] / 5);
  ag.freq_range = std::clamp(ag.freq_range, 0.01f, 5000.0f);
  if (ag.mode > 2 || ag.mode < 0 || ag.mode == 1) ag.mode = 2;
  // The levels come from a file: a value that is no number takes its
  // default, as every use of it divides or compares by it.
  if (!finite_positive(ag.min_sn)) ag.min_sn = 1.5f;
  // Zero is allowed here, unlike for min_sn: these two are only scaled into rows, while the row of
  // min_sn is found through its logarithm.
  if (!std::isfinite(ag.search_range) || ag.search_range < 0.0f) ag.search_range = 1.0f;
  if (!std::isfinite(ag.lock_range) || ag.lock_range < 0.0f) ag.lock_range = ag.freq_range * 0.5f;
}

// ---------------------------------------------------------------- limits

void afc_fit_delay_limits() {
  // The fit can use no more points than the history holds, nor more than the averages that
  // afc_src_count values give: 100 values averaged by 11 leave 90. The lower limit comes last, so
  // 1 wins even when the others fall to 0 or below. afc_avgnum and afc_half_avg must be up to date
  // before this call.
  ag.fit_points = std::min(ag.fit_points, afc_history_len);
  ag.fit_points = std::min(ag.fit_points, afc_src_count - afc_avgnum + 1);
  ag.fit_points = std::max(ag.fit_points, 1);
  // The largest useful delay is half the fit plus half the average; ag.delay may shorten it but
  // not exceed it. With 25 fit points and a half average of 5 the limit is 12 + 5 = 17, so an
  // entered 30 becomes 17 and an entered 4 is used as 4.
  afc_delay = ag.fit_points / 2 + afc_half_avg;
  ag.delay = std::clamp(ag.delay, 0, afc_delay);
  afc_delay = std::min(afc_delay, ag.delay);
  // A changed delay counts a restart of the narrowband chain only while da_state is 0.
  // delay_in_use is noted either way, so a second call with the same delay counts nothing.
  if (da_state == 0 && afc_delay != delay_in_use) narrowband_restart_count++;
  delay_in_use = afc_delay;
  afc_start_threshold = ag.fit_points + afc_half_avg;
  afc_keep_source_rows();
}

// ---------------------------------------------------------------- bars

void afc_bar_values_from_rows() {
  const float scale = ag_bar_scale;
  ag_snr_row = std::min(ag_snr_row, ag_bottom_row - 2);
  // The S/N bar is logarithmic, the other two linear. With a scale of 150, a bar 50 rows high
  // gives 10^0.5, about 3.16. The same 50 rows give a lock range of one sixth of freq_range and a
  // search range of one third.
  ag.min_sn = static_cast<float>(std::pow(10.0, (ag_bottom_row - ag_snr_row) * 1.5 / scale));
  // The level is not let down to 1. At a scale of 150 the floor of 1.1 lies 4 rows above the
  // bottom, and the row is moved there so that bar and value agree.
  if (ag.min_sn < 1.1f) {
    ag.min_sn = 1.1f;
    ag_snr_row = nearest(ag_bottom_row - std::log10(ag.min_sn) * scale * 2.0 / 3.0);
  }
  ag.lock_range = std::max(0.0f, (ag_bottom_row - ag_lock_row) * ag.freq_range * 0.5f / scale);
  ag.search_range = std::max(0.0f, (ag_bottom_row - ag_search_row) / scale);
}

// Needs ag_bottom_row, ag_bar_top and the scale of the present layout. Values too large for the
// bars are cut at ag_bar_top.
void afc_bar_rows_from_values() {
  const float scale = ag_bar_scale;
  ag_snr_row = nearest(ag_bottom_row - std::log10(ag.min_sn) * scale * 2.0 / 3.0);
  if (ag_snr_row < ag_bar_top) {
    ag_snr_row = ag_bar_top;
    ag.min_sn = static_cast<float>(std::pow(10.0, (ag_bottom_row - ag_bar_top) * 1.5 / scale));
  }
  ag_lock_row = std::max(ag_bar_top, nearest(ag_bottom_row - 2.0 * ag.lock_range * scale / ag.freq_range));
  ag_search_row = std::max(ag_bar_top, nearest(ag_bottom_row - ag.search_range * scale));
  // The way back puts the values on the pixel grid, so what is stored is what the bars show. A
  // search range of 1.0 at scale 150 would need 150 rows; with only 124 rows below ag_bar_top it
  // becomes 124 / 150, about 0.83.
  afc_bar_values_from_rows();
}

// ---------------------------------------------------------------- the window

namespace {

void declare_afc_plan() {
  // The sizes are in bytes and are worked out in 64 bits, since products such as span times bins
  // could pass the range of int. Everything they depend on (fit points, span, ring size, graph
  // width, window height) must be set before this is called.
  const int64_t fit = ag.fit_points, span = ag_fit_span, bins = afc_search_bins;
  const int64_t ring = ag_ring_size;
  const int64_t h = ag.ybottom - ag.ytop;
  mem_begin(memplan_afc, AFC_PLAN_ARRAYS + 1);  // the arrays and the end record
  mem_declare(1, &afc_search_grid, 4 * std::max({(fit + 2) * fit + 16, span * bins,
                                                 int64_t{afc_src_count}}), 0);
  if (ui.rx_rf_channels == 2) mem_declare(2, &afc_search_pol, span * bins * 16, 0);
  else afc_search_pol = nullptr;
  mem_declare(3, &afc_group_sums, (bins * 4 + 4) / 2, 0);
  mem_declare(4, &ag_track_ring, ring * 32, 0);
  mem_declare(5, &ag_meas_ring, ring * 32, 0);
  mem_declare(6, &ag_snr_ring, ring * 32, 0);
  mem_declare(7, &afc_avg_weights, int64_t{afc_history_len} * 4, 0);
  mem_declare(8, &ag_fit_ring, ring * 32, 0);
  // Four int16_t rows per column, one for each curve, and one spare column: the same 4 * width + 4
  // entries that the fills write.
  mem_declare(9, &ag_curve_rows, int64_t{ag_graph_width} * 8 + 8, 0);
  mem_declare(10, &ag_row_colour, int64_t{screen_height}, 0);
  for (int k = 0; k < 3; k++) mem_declare(11 + k, &ag_bar_save[k], (text_width + 1) * h, 0);
}

// Checks the block's borders through mem_check before giving it back, then clears each pointer
// into it, as the drawing code tests some of them for null. A second call finds no block and
// returns, so run reset and run release can both use it.
void free_afc_plan() {
  if (memblock_afc == nullptr) return;
  mem_check(399, memplan_afc, &memblock_afc);
  memblock_afc = free_and_null(memblock_afc);
  afc_memsize = 0;
  afc_search_grid = afc_search_pol = afc_group_sums = nullptr;
  ag_track_ring = ag_meas_ring = ag_snr_ring = ag_fit_ring = nullptr;
  afc_avg_weights = nullptr;
  ag_curve_rows = nullptr;
  ag_row_colour = nullptr;
  for (auto &b : ag_bar_save) b = nullptr;
}

// A window narrower than the curves need is widened about its centre.
void widen_window() {
  const int tw = text_width;
  const int w = nearest(1.1 * (ag.xright - ag.xleft - 6 * tw));
  // The curves need 20 columns more than the fit has points, and at least 24 characters. With a
  // text width of 8 and 25 fit points the least is 192, so half is (192 + 2 + 48) / 2 = 121 and
  // the window becomes 242 wide.
  if (w < ag.fit_points + 20 || w < 24 * tw) {
    const int half = (std::max(ag.fit_points + 20, 24 * tw) + 2 + 6 * tw) / 2;
    const int centre = (ag.xleft + ag.xright) / 2;
    ag.xleft = centre - half;
    ag.xright = centre + half;
    // A window pushed over one screen edge is shifted back whole; only when it is wider than the
    // screen does it lose width, at the left limit of 0.
    if (ag.xleft < 0) {
      ag.xright -= ag.xleft;
      ag.xleft = 0;
    }
    if (ag.xright > screen_last_x) {
      ag.xleft -= ag.xright - screen_last_x;
      ag.xright = screen_last_x;
      ag.xleft = std::max(ag.xleft, 0);
    }
  }
  int ring = std::max(1, nearest(1.1 * (ag.xright - ag.xleft - 6 * tw)));
  // The ring length must be a power of two because graph points are wrapped with the mask
  // ag_ring_size - 1. The 242 wide window above gives 1.1 * 194, about 213, and so a ring of 256.
  round_up_pow2(ring);
  ag_ring_size = ring;
}

void place_bottom_boxes() {
  const int th = text_height;
  const int y1 = ag.ybottom - th - 3, y2 = ag.ybottom - 2;
  int x = ag.xleft + 2;
  // 3 halves hold one letter with a margin, 13 halves the six characters of a text such as "Avg
  // 11". With a text width of 8 that is 12 and 52 pixels.
  const int widths[5] = {3, 3, 13, 13, 13};  // half text widths
  for (int k = 0; k < 5; k++) {
    set_box(6 + k, x, x + half_tw(widths[k]), y1, y2);
    x = ag_boxes[6 + k].x2 + 2;
  }
}

void reset_graph_positions() {
  ag_drawn = 0;
  ag_fit_first = 0;
  ag_fit_end = 0;
  ag_column_start = 0;
  drawn_columns = 0;
}

}  // namespace

// Makes or remakes the window from ag with the screen thread paused throughout. Each way out must
// resume that thread, the failed allocation included. The order matters: fit span and window width
// give the plan's sizes, the layout gives the bar scale, and the averaging is set before the fit
// and delay limits that read it.
void build_afc_window(int redraw) {
  const int th = text_height, tw = text_width;
  pause_screen_thread();
  if (redraw) erase_window_area(ag_old_area);
  win_min_height = 4 * th;
  win_min_width = 8 * tw;
  check_overlaps(ag);
  if (ag.fit_points < 2) {
    ag.fit_points = 1;
    ag_fit_span = 1;
  } else {
    ag.fit_points = std::min(ag.fit_points, std::max(afc_src_count - 3, 1));
    // The span is the drift, in bins, that the fit must cover, with a third to spare. 25 points at
    // a drift step of 0.5 give 16.67, rounded to 17.
    ag_fit_span = nearest(ag.fit_points * afc_drift_step * 4.0 / 3.0);
  }
  // Setting the lowest bit makes the span odd, so that it has a middle entry for zero drift: a
  // span of 17 has its centre at 8, with 8 entries on either side.
  ag_fit_span = std::max(ag_fit_span, 1) | 1;
  afc_drift_centre = ag_fit_span / 2;
  afc_rate_step = 3.0f / ag.fit_points;
  widen_window();
  ag_top_row = ag.ytop + 2 + th;
  ag_bottom_row = ag.ybottom - th - 4;
  ag_bar_top = ag.ytop + 2 + th * 3 / 2;
  ag_bar_scale = static_cast<float>(std::max(ag_bottom_row - ag.ytop, 1));
  set_window_place(ag_win_index, WIN_AFC, ag, ag_boxes);
  draw_window_frame(ag, 7);
  draw_button(ag.xleft + tw, ag.ytop + th / 2 + 3, ag_boxes, 4, 24);
  draw_button(ag.xleft + 3 * tw, ag.ytop + th / 2 + 3, ag_boxes, 5, 25);
  ag_graph_x = ag.xleft + half_tw(13);
  const int width = ag.xright - ag_graph_x - 1;
  const int height = ag.ybottom - ag.ytop;
  // A changed width always needs a new plan, as the rings and the curve rows depend on it; a
  // window that only became lower keeps the arrays it has.
  if (width != alloc_width || height > alloc_height || ag.fit_points > alloc_fit ||
      memblock_afc == nullptr) {
    ag_graph_width = width;
    ag_scroll = nearest(0.7 * width);
    afc_state[0] = 0;
    free_afc_plan();
    declare_afc_plan();
    afc_memsize = mem_allocate(&memblock_afc, "afc");
    // Without the block the window stays unregistered: init_afc_window sees the null pointer and
    // stops there.
    if (afc_memsize == 0) {
      memblock_afc = nullptr;
      omberr(1106);
      resume_thread(THREAD_SCREEN);
      return;
    }
    alloc_width = width;
    alloc_height = height;
    std::fill_n(afc_search_grid, std::max<int64_t>(ag_fit_span * int64_t{afc_search_bins},
                                                   (ag.fit_points + 2) * ag.fit_points + 16),
                0.0f);
    // -1 stands for no value in the frequency rings, and freq_row turns it into a row that plot
    // refuses. An S/N of 0 lands on the bottom row, which plot refuses too, so an empty ring draws
    // nothing.
    std::fill_n(ag_track_ring, ag_ring_size.load(), -1.0f);
    std::fill_n(ag_meas_ring, ag_ring_size.load(), -1.0f);
    std::fill_n(ag_fit_ring, ag_ring_size.load(), -1.0f);
    std::fill_n(ag_snr_ring, ag_ring_size.load(), 0.0f);
  }
  ag_graph_width = width;
  std::fill_n(ag_curve_rows, 4 * static_cast<size_t>(width) + 4, int16_t{-1});
  std::fill_n(ag_row_colour, screen_height, uint8_t{0});
  place_bottom_boxes();
  afc_bar_rows_from_values();
  // afc_fit_delay_limits reads afc_avgnum and afc_half_avg, so it follows set_afc_average. The
  // record is saved after both, with the limited values in it.
  afc_delay = ag.delay;
  afc_avgnum = 0;
  set_afc_average(ag.avgnum);
  afc_fit_delay_limits();
  save_window_record(WINREC_AG);
  alloc_fit = std::max(alloc_fit, ag.fit_points);
  ag_open = 1;
  reset_graph_positions();
  afc_newest_track = -1.0f;
  // The mode button asks for the present mode plus one, and this turns it into a switch between
  // two modes: from 0 the request 1 becomes 2, from 2 the request 3 becomes 0. The change is made
  // here because the screen thread is paused.
  if (!kill_all_flag && ag.mode != ag_mode_request) {
    int m = ag_mode_request;
    if (m == 1) m = 2;
    if (m > 2) m = 0;
    ag.mode = m;
    ag_mode_request = m;
    if (m == 0) {
      // The erase comes before the column is forgotten, as bg_erase_center_marker does nothing
      // once center_marker_x is -1.
      if (bg_window_hooks.erase_center_marker != nullptr) bg_window_hooks.erase_center_marker();
      center_marker_x = -1;
    }
    save_window_record(WINREC_AG);
    request_screen_job(JOB_BG_LABELS);
    narrowband_restart_count++;
  }
  // Kept for the next remake, which erases this area before it draws.
  ag_old_area = edges_of(ag);
  resume_thread(THREAD_SCREEN);
}

void afc_window_redraw() {
  build_afc_window(1);
  request_screen_job(JOB_AFC_FRAME);
}

// Sets the AFC's derived values from the parameters, then makes and registers the window. In SSB
// the AFC is off and no window is made. The derived values come first because the plan's sizes are
// computed from them.
void init_afc_window() {
  if (run_mode == RUN_MODE_SSB) {
    ag.mode = 0;
    return;
  }
  if (read_window_record(WINREC_AG) != 1 || ag.check != AG_CHECK) set_ag_defaults();
  fix_ag_record();
  afc_locked = 0;
  afc_lock_bins = static_cast<int>(genparm[AFC_LOCK_RANGE] * afc_bins_per_hz + 1);
  const float transform_time = second_fft_on() ? fft2_transform_time : fft1_transform_time;
  // The permitted drift is divided by 60 to go from minutes to seconds, one bin per second is
  // added, and the sum is scaled to one transform. A drift of 60 at 1 bin per Hz with a transform
  // time of 0.25 gives 0.5 bins per transform.
  afc_drift_step = (genparm[AFC_MAX_DRIFT] * afc_bins_per_hz / 60.0f + 1.0f) * transform_time;
  afc_history_len = std::clamp(afc_src_count - 2, 1, std::max(1, screen_width * 3 / 4));
  // A tenth more than the lock range, but at least 20 bins more: 100 lock bins give 120, 300 give
  // 330.
  afc_search_bins = std::max(nearest(1.1 * afc_lock_bins), afc_lock_bins + 20);
  // Equal to the record's mode, so the first build does not take it for a press of the mode
  // button.
  ag_mode_request = ag.mode;
  alloc_width = -1;
  alloc_height = 0;
  alloc_fit = 0;
  delay_in_use = -1;
  // Taken before register_window, as build_afc_window already uses the slot number to place the
  // window.
  ag_win_index = window_count;
  build_afc_window(0);
  if (memblock_afc == nullptr) return;
  if (register_window(WIN_AFC, ag.xleft, ag.xright, ag.ytop, ag.ybottom) < 0) return;
  request_screen_job(JOB_AFC_FRAME);
}

// ---------------------------------------------------------------- drawing (screen thread)

void afc_labels() {
  if (!ag_open || memblock_afc == nullptr) return;
  char text[16];
  set_text_colour(7);
  auto label = [&](int k, const char *s) {
    // A box that runs past the right edge of the screen gets no text.
    if (ag_boxes[k].x2 > screen_last_x) return;
    screen_text_px(ag_boxes[k].x1 + text_width / 2 - 1, ag_boxes[k].y1 + 2, s);
  };
  const char mode_text[2] = {"-AM"[std::clamp(ag.mode, 0, 2)], 0};
  label(6, mode_text);
  label(7, ag.window == 1 ? "W" : "-");
  if (ag.mode == 2) {
    std::snprintf(text, sizeof text, "Avg%3d", afc_avgnum);
    label(8, text);
    std::snprintf(text, sizeof text, "Fit%3d", ag.fit_points);
    label(9, text);
    std::snprintf(text, sizeof text, "Del%3d", ag.delay);
    label(10, text);
  }
  // The bottom row is passed as the old row, so each bar is drawn from its foot; afc_frame has
  // cleared the area before this.
  for (int k = 0; k < 3; k++)
    if (ag_bar_save[k] != nullptr)
      draw_bar_segment(bar_x1(k), bar_x2(k), ag_bottom_row, bar_row(k), ag_bottom_row,
                       BAR_COLOURS[k], ag_bar_save[k]);
}

namespace {
// The newest track value of channel 0 (Hz), -1 when there is none.
float newest_track() { return afc_track != nullptr ? afc_newest_track.load() : -1.0f; }
}  // namespace

// Clears the window's inside, draws both grids and sets the curves back to be drawn anew. The
// colour of every grid line is noted in ag_row_colour, from which restore_column later puts the
// background back under an old curve pixel.
void afc_frame() {
  if (!ag_open || memblock_afc == nullptr) return;
  const int th = text_height, tw = text_width;
  const int y4 = ag_boxes[4].y2 + 1;
  fill_box(ag.xleft + 3, y4, ag.xright - ag.xleft - 5, ag.ybottom - 2 - y4, 0);
  fill_box(ag.xleft + half_tw(9), ag.ytop + 3, ag.xright - 1 - (ag.xleft + half_tw(9)),
           th * 3 / 2 - 1, 0);
  std::fill_n(ag_row_colour, screen_height, uint8_t{0});
  std::fill_n(ag_curve_rows, 4 * static_cast<size_t>(ag_graph_width) + 4, int16_t{-1});
  const float f = newest_track();
  if (f >= 0.0f) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f kHz", rx_band_edge * 100.0 + f * 0.001);
    const int room = (ag.xright - (ag.xleft + half_tw(9))) / tw - 1;
    if (room > 0) {
      text[std::min<int>(room, static_cast<int>(sizeof text) - 1)] = 0;
      screen_text_px(ag.xleft + half_tw(9), ag.ytop + 2, text);
    }
    // The newest track sits in the middle of the scale. A track of 500 Hz with a range of 100 Hz
    // starts the bottom row at 450 Hz, and 200 rows make 0.5 Hz per row.
    ag_low_freq = f - ag.freq_range / 2;
    ag_hz_per_pixel = ag.freq_range / std::max(ag_bottom_row - ag_top_row, 1);
    // Grid lines are about a text height or more apart, at a round step. In the example 18 rows
    // are 9 Hz, so a step of 10 Hz puts the first line at 10 * lround(45.5) = 460 Hz, 20 rows
    // above the bottom.
    double s = (th + 2) * static_cast<double>(ag_hz_per_pixel);
    round_to_125(s);
    int k = 0;
    // Counts how many digits before the decimal point are shown, more for a wider range: 100 Hz
    // gives 5. Of 14000460.000000 the label then shows "00460.", as the leading digits would not
    // fit beside the bars.
    for (double r = ag.freq_range; r > 0.003 && k < 12; r /= 10) k++;
    double v = s * std::lround(ag_low_freq / s + 0.5);
    double row = ag_bottom_row + (ag_low_freq - v) / ag_hz_per_pixel;
    const double step_rows = s / ag_hz_per_pixel;
    // The second condition ends the loop when the step is too small to move the row sensibly.
    while (row > ag_top_row + th / 2 && step_rows > 0.5) {
      if (row < ag_bottom_row - th / 2) {
        char number[64];
        std::snprintf(number, sizeof number, "%f", rx_band_edge * 1.0e5 + v);
        const char *point = std::strchr(number, '.');
        const int at = point != nullptr ? static_cast<int>(point - number) : 0;
        const int from = std::max(0, at - k);
        char shown[8] = {};
        std::snprintf(shown, sizeof shown, "%.6s", number + from);
        const int y = nearest(row);
        screen_text_px(ag.xleft + 2 + 3 * (tw + 2), y - th / 2 + 2, shown);
        hline(ag_graph_x, y, ag.xright - 1, 8);
        if (y >= 0 && y < screen_height) ag_row_colour[y] = 8;
      }
      row -= step_rows;
      v += s;
      if (kill_all_flag) return;
    }
  }
  set_text_colour(31);
  for (int L = 0; L <= 30; L += 5) {
    // The expression comes to half a text height per dB, so 10 dB at a text height of 16 is 80
    // rows. draw_column uses the same factor of 5 text heights per decade; the two must change
    // together.
    const int row = nearest(ag_bottom_row - th * 5 * std::log10(std::pow(10.0, L / 10.0)));
    if (row <= ag.ytop + th) break;
    char text[8];
    std::snprintf(text, sizeof text, "%2d", L);
    screen_text_px(ag.xright - 2 * tw - 2, row - th / 2 + 2, text);
    hline(ag_graph_x, row, ag.xright - 2 * tw - 4, 31);
    if (row >= 0 && row < screen_height) ag_row_colour[row] = 31;
  }
  set_text_colour(7);
  // Going back to the point at column 0 makes the next afc_curve draw all columns again on the
  // cleared area.
  ag_drawn = ag_column_start;
  drawn_columns = 0;
  afc_labels();
}

namespace {

int freq_row(float v) {
  if (!(v >= 0.0f)) return -1;
  return nearest(ag_bottom_row - (v - ag_low_freq) / ag_hz_per_pixel);
}

// Takes the four curve pixels of a column away by writing the grid or background colour of their
// rows, then marks them as gone.
void restore_column(int col) {
  const int x = ag_graph_x + col;
  for (int k = 0; k < 4; k++) {
    int16_t &r = ag_curve_rows[4 * col + k];
    if (r >= 0) set_pixel(x, r, ag_row_colour[r]);
    r = -1;
  }
}

void plot(int col, int k, int row, int colour) {
  // Rows on or outside the borders are dropped, which also catches the -1 of a missing value. Only
  // a pixel really set is noted, so the stored row is a valid index into ag_row_colour.
  if (row <= ag_top_row || row >= ag_bottom_row) return;
  set_pixel(ag_graph_x + col, row, colour);
  ag_curve_rows[4 * col + k] = static_cast<int16_t>(row);
}

// One column of the curves for graph point p.
void draw_column(int col, int p, bool &toggle) {
  restore_column(col);
  plot(col, 0, freq_row(ag_ring_load(ag_fit_ring, p)), 12);
  plot(col, 1, nearest(ag_bottom_row - text_height * 5 * ag_ring_load(ag_snr_ring, p)), 14);
  const int track = freq_row(ag_ring_load(ag_track_ring, p));
  plot(col, 2, track, 15);
  int meas = freq_row(ag_ring_load(ag_meas_ring, p));
  // A measured point on the same row as the track would hide it, as it is drawn later. It is moved
  // one row, alternately up and down, so that both stay visible.
  if (meas >= 0 && meas == track) {
    meas += toggle ? -1 : 1;
    toggle = !toggle;
  }
  plot(col, 3, meas, 10);
}

}  // namespace

void afc_curve() {
  // The baseband graph's listening frequency follows the track first.
  show_rx_frequency();
  if (!ag_open || memblock_afc == nullptr || ag_ring_size <= 0) return;
  const int mask = ag_ring_size - 1;
  // The last half average of points is left out. The mask wraps negative differences: in a ring of
  // 256, point 3 less 5 is 254.
  const int end = (ag_newest - afc_half_avg) & mask;
  const int limit = std::max(ag_graph_width - 2 * text_width, 1);
  int from = ag_drawn;
  // The two rightmost characters belong to the dB labels. With 200 columns and a text width of 8
  // the limit is 184; on reaching it the curves are redrawn with their last 140 points.
  if (((end - ag_column_start) & mask) >= limit) {
    // The curves start again at column 0, ag_scroll columns before the end.
    ag_column_start = (end - ag_scroll) & mask;
    from = ag_column_start;
  }
  bool toggle = false;
  int col = (from - ag_column_start) & mask;
  for (int p = from; p != end && col < ag_graph_width; p = (p + 1) & mask, col++)
    draw_column(col, p, toggle);
  // After a jump back the new curves are shorter than the old ones, so the old pixels to their
  // right are removed.
  for (int c = col; c < drawn_columns && c < ag_graph_width; c++) restore_column(c);
  drawn_columns = std::max(col, from == ag_drawn ? drawn_columns : col);
  ag_drawn = end;
}

// ---------------------------------------------------------------- mouse (narrowband thread)

namespace {

// Takes back the count that set_afc_average settled on, then limits fit and delay to it. The
// averaging does not enter the layout, so a new frame is enough and the window is not remade.
void field_entered_avgnum() {
  ag.avgnum = entered_int;
  afc_avgnum = 0;
  set_afc_average(std::max(ag.avgnum, 1));
  if (kill_all_flag) return;
  ag.avgnum = afc_avgnum;
  afc_fit_delay_limits();
  save_window_record(WINREC_AG);
  request_screen_job(JOB_AFC_FRAME);
}
void field_entered_fit() {
  ag.fit_points = entered_int;
  // Limited before the remake, since the fit points decide the window's least width and the plan's
  // sizes.
  afc_fit_delay_limits();
  afc_window_redraw();
}
void field_entered_delay() {
  ag.delay = entered_int;
  afc_fit_delay_limits();
  afc_window_redraw();
}

void open_field(int k, mouse_routine done) {
  mouse_action = 1;
  // Three and a half characters less one pixel is where the digits of "Avg", "Fit" and "Del"
  // begin, as the label itself starts half a character less one pixel into the box.
  number_field_x = ag_boxes[k].x1 + half_tw(7) - 1;
  number_field_y = ag_boxes[k].y1 + 2;
  number_field_len = 3;
  number_field_mode = 3;
  number_field_done = done;
  start_number_field();
}

// Actions 1 to 4: one edge follows the mouse, the window kept at its least
// size and on the screen.
void drag_edge(int a) {
  const int x = mouse_x, y = mouse_y;
  const int th = text_height, tw = text_width;
  int32_t *edge = &ag.xright;
  int to = 0;
  switch (a) {
    case 1: edge = &ag.ytop, to = std::max(0, std::min(y, ag.ybottom - 2 * th)); break;
    case 2: edge = &ag.ybottom, to = std::min(screen_height - 1, std::max(y, ag.ytop + 2 * th)); break;
    case 3: edge = &ag.xleft, to = std::max(0, std::min(x, ag.xright - 6 * tw - 32)); break;
    default: to = std::min(screen_last_x, std::max(x, ag.xleft + 6 * tw + 32)); break;
  }
  resize_edge_step(ag, *edge, to, ag_old_area);
}

// Runs for each mouse step while a bar is held. The record is saved only on release, so that a
// drag does not write the file at every row.
void bar_drag() {
  const int k = drag_bar;
  const int row = std::clamp<int>(mouse_y, ag_bar_top, ag_bottom_row - 2);
  if (row != bar_row(k)) {
    pause_screen_thread();
    const int old = bar_row(k);
    bar_row(k) = row;
    afc_bar_values_from_rows();
    // The row is read again here, because afc_bar_values_from_rows may have raised the S/N bar to
    // its floor: 2 rows at a scale of 150 give 1.05, which becomes 1.1 and 4 rows.
    if (ag_bar_save[k] != nullptr)
      draw_bar_segment(bar_x1(k), bar_x2(k), ag_bottom_row, bar_row(k), old, BAR_COLOURS[k],
                       ag_bar_save[k]);
    resume_thread(THREAD_SCREEN);
  }
  if (left_click_state == 2) {
    left_click_state = 0;
    save_window_record(WINREC_AG);
    mouse_action = 0;
  }
}

}  // namespace

// An edge follows the mouse while the button is down; everything else acts on release. Apart from
// the number boxes, each release ends the action and remakes the window, which also fits the plan
// to a dragged size.
void afc_window_button() {
  const int a = mouse_action;
  if (a >= 1 && a <= 4) {
    if (left_click_state == 1) {
      drag_edge(a);
      return;
    }
  }
  if (left_click_state != 2) return;
  switch (a) {
    // The two factors are not inverses, so presses of both arrows reach values in between: 100
    // goes to 50 and then to 80.
    case 5: ag.freq_range = std::max(ag.freq_range * 0.5f, 0.01f); break;
    case 6: ag.freq_range = std::min(ag.freq_range * 1.6f, 5000.0f); break;
    case 7: ag_mode_request = ag.mode + 1; break;
    case 8:
      ag.window ^= 1;
      set_afc_average(afc_avgnum);
      break;
    case 9:
    case 10:
    case 11:
      if (ag.mode == 2) {
        static constexpr mouse_routine done[3] = {field_entered_avgnum, field_entered_fit,
                                                  field_entered_delay};
        open_field(a - 1, done[a - 9]);
        // Returns without ending the action, as the number field now has the mouse; its done
        // routine redraws.
        return;
      }
      break;
    default: break;
  }
  left_click_state = 0;
  mouse_action = 0;
  afc_window_redraw();
}

void afc_window_mouse_press() {
  const int x = mouse_x, y = mouse_y;
  // The first box that holds the point wins, so the edges go before the buttons and the boxes
  // before the bars. The area is noted now because a drag moves the edges in ag itself.
  for (int k = 0; k < AG_BOXES; k++)
    if (inside(ag_boxes[k], x, y)) {
      mouse_action = k + 1;
      ag_old_area = edges_of(ag);
      mouse_continue = afc_window_button;
      return;
    }
  // Any value other than 0 marks an action in progress; bar_drag sets it back to 0 on release.
  mouse_action = 1;
  if (y >= ag_bar_top && y <= ag_bottom_row && x < ag_graph_x) {
    for (int k = 0; k < 3; k++)
      if (x >= bar_x1(k) && x <= bar_x2(k)) {
        drag_bar = k;
        mouse_continue = bar_drag;
        return;
      }
  }
  mouse_continue = end_action_on_release;
}

// Later matches replace earlier ones, so a box wins over a bar. The S/N bar and the "Avg" box have
// different texts with and without the second FFT. Outside them all the topic is -1.
int afc_help_topic(int x, int y) {
  int topic = -1;
  if (y >= ag_bar_top && y <= ag_bottom_row) {
    if (x >= bar_x1(0) && x <= bar_x2(0)) topic = second_fft_on() ? 22 : 21;
    if (x >= bar_x1(1) && x <= bar_x2(1)) topic = 23;
    if (x >= bar_x1(2) && x <= bar_x2(2)) topic = 24;
  }
  static const int box_topic[AG_BOXES] = {100, 100, 100, 100, 25, 26, 27, 28, 30, 32, 31};
  for (int k = 0; k < AG_BOXES; k++)
    if (inside(ag_boxes[k], x, y)) topic = k == 8 && !second_fft_on() ? 29 : box_topic[k];
  return topic;
}

void afc_window_help() { help_message(afc_help_topic(mouse_x, mouse_y)); }

namespace {
// Rewrites only the three digits of the "Avg" box, at the place open_field uses, under the
// conditions in which afc_labels writes that box.
void write_avg_label() {
  if (!ag_open || ag.mode != 2 || ag_boxes[8].x2 > screen_last_x) return;
  char text[8];
  std::snprintf(text, sizeof text, "%3d", afc_avgnum);
  screen_text_px(ag_boxes[8].x1 + half_tw(7) - 1, ag_boxes[8].y1 + 2, text);
}
// A new run's plan: no graph ring yet for the wideband thread to step, and
// a new "afc" plan at the window's make.
void reset_afc_graph_run_state() {
  // Set to 0 before the arrays are freed; afc_curve also returns on a ring size of 0.
  ag_ring_size = 0;
  ag_newest = 0;
  free_afc_plan();
  alloc_width = -1;
}
}  // namespace

void register_afc_graph() {
  window_routine_table[WIN_AFC].press = afc_window_mouse_press;
  window_routine_table[WIN_AFC].help = afc_window_help;
  screen_routines.afc_frame = afc_frame;
  screen_routines.afc_curve = afc_curve;
  screen_routines.afc_labels = afc_labels;
  afc_avg_label_hook = write_avg_label;
  add_run_reset(reset_afc_graph_run_state);
  add_run_release(free_afc_plan);
}

}  // namespace ombrix
