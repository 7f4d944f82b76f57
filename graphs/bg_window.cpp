// The baseband graph window: its record with defaults and checks, its
// layout and box table, the sizing of the third FFT and the "fft3" plan,
// and the scale factors of its spectrum, waterfall and AM limiter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "params/params.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "wideband/wideband.h"

namespace ombrix {

// Builds the baseband graph from its record: the record is read or defaulted, the layout is
// derived from it, and the third FFT is sized to fit both that layout and the memory.
// init_bg_window runs the first make, and make_bg_window repeats the sequence of layout,
// allocation, clearing, drawing and scale factors. The steps share the bg record and the bg_
// geometry variables, so their order matters: sizing may shrink the columns, and the dB grid sets
// the resolution that the scale factors divide by. If no plan can be allocated, the make ends
// early and init_bg_window finds a null memblock_fft3.
box bg_boxes[BG_BOXES] = {};
int bg_win_index = 0;
window_edges bg_old_area = {};
int bg_yborder_min = 0, bg_yborder_max = 0;
int bg_spectrum_top = 0, bg_spectrum_bottom = 0;
int bg_marker_y1 = 0, bg_marker_y2 = 0;
int bg_first_x = 0, bg_last_x = 0;
int bg_slider_x1 = 0, bg_slider_x2 = 0;
int bg_level_x = 0, bg_level_y = 0;
int bg_wf_top = 0, bg_wf_start = 0, bg_wf_gap = 0, bg_wf_gap_values = 0;
int bg_stamp_count = 0;
int bg_freq_x1 = 0, bg_freq_x2 = 0, bg_freq_y = 0;
float bg_wf_gain = 0.0f, bg_wf_zero = 0.0f;


int16_t *bg_spectrum_rows = nullptr;
uint8_t *bg_row_colour = nullptr;
int16_t *bg_filter_rows = nullptr;
uint8_t *bg_slider_save = nullptr;
int16_t *bg_coh_filter_rows = nullptr;
bg_stamp *bg_stamps = nullptr;

namespace {

constexpr int RUN_MODE_FM = 4, RUN_MODE_AM = 5;
// Counted in bytes, so the waterfall array holds 2500 int16 values more than its pixels.
// clear_fft3_arrays fills that tail too, so both places must use this constant.
constexpr int BG_WATERFALL_EXTRA_BYTES = 5000;
constexpr int64_t FFT3_RING_MAX_BYTES = INT64_C(1) << 30;

// n x text_width / 2: the widths in half text widths, truncated.
int half_tw(int n) { return n * text_width / 2; }
int half_th(int n) { return n * text_height / 2; }

// Rounds halves away from zero and holds the result in the int range. The negated comparison also
// catches NaN, which gives -2000000000 instead of reaching lround.
int nearest(double v) {
  if (!(v > -2.0e9)) return -2000000000;
  if (v > 2.0e9) return 2000000000;
  return static_cast<int>(std::lround(v));
}

void set_box(int index, int x1, int x2, int y1, int y2) { bg_boxes[index] = {x1, x2, y1, y2}; }
// A box that no press and no help lookup can reach.
void hide_box(int index, int width, int y1, int y2) {
  // The left edge already lies past the last screen column, so no mouse position falls inside. The
  // width is kept, so x2 - x1 stays that of the shown box.
  set_box(index, screen_width + 1, screen_width + 1 + width, y1, y2);
}

}  // namespace

// ---------------------------------------------------------------- record

void set_bg_defaults() {
  // The window goes just below wg and to the right of hg, so those two records must be filled in
  // first. With wg.ybottom 600 and a screen 1000 rows high, ytop is 602, yborder 702 and ybottom
  // 902. The fields db_per_pixel, yfac_pwr and yfac_log get no default, as bg_db_grid and
  // bg_spectrum_scale compute them in a make.
  bg.ytop = wg.ybottom + 2;
  bg.yborder = bg.ytop + static_cast<int>(0.1 * screen_height);
  bg.ybottom = bg.yborder + static_cast<int>(0.2 * screen_height);
  if (bg.ybottom > screen_height - text_height - 1) bg.ybottom = screen_height - text_height - 1;
  bg.xleft = hg.xright + 2;
  bg.xright = bg.xleft + static_cast<int>(0.5 * screen_width);
  if (bg.xright > screen_width) {  // the window is placed inside the screen later
    bg.xright = screen_width - 1;
    // The width falls back to the narrowest one that bg_record_valid accepts.
    bg.xleft = bg.xright - BG_MIN_COLUMNS * text_width;
  }
  bg.fft3_avgnum = 50;
  bg.pixels_per_point = 1;
  bg.coh_factor = 8;
  bg.delay_points = 4;
  bg.agc_flag = 0;
  bg.agc_attack = 2;
  bg.agc_release = 4;
  bg.waterfall_avgnum = 5;
  bg.afc2_range = 99;
  bg.afc2_delay = 0;
  bg.mouse_wheel_step = 0;
  bg.oscill_on = 0;
  bg.check = BG_CHECK;
  bg.filter_flat = 150.0f;
  bg.filter_curved = 250.0f;
  bg.yzero = 1.0f;
  bg.yrange = 4096.0f;
  // 1/256 of the timf3 rate, so that rate must be known by now: 96000 Hz gives 375 Hz.
  bg.bandwidth = timf3_sampling_speed * 0.00390625f;
  bg.bfo_freq = 475.0f;
  bg.output_gain = 0.05f;
  bg.waterfall_gain = 1.0f;
  bg.waterfall_zero = 20.0f;
  bg.oscill_gain = 0.1f;
}

// Tests the record against the present screen and text size, so a record saved with another screen
// can fail. yborder is not tested because set_bg_layout brings it into range, and the wheel step
// is left to read_bg_record, which resets it without giving up the rest of the record.
bool bg_record_valid() {
  const bg_record &r = bg;
  auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  // The floats, read from a file, hold numbers (not NaN or infinity), as
  // every use of them assumes.
  for (const float f : {r.filter_flat, r.filter_curved, r.yzero, r.yrange, r.db_per_pixel,
                        r.yfac_pwr, r.yfac_log, r.bandwidth, r.first_freq, r.bfo_freq,
                        r.output_gain, r.waterfall_gain, r.waterfall_zero, r.oscill_gain})
    if (!std::isfinite(f)) return false;
  // The longest AFC2 delay follows the averaging: fft3_avgnum 50 allows delays from 0 to 26.
  const int delay_limit = r.fft3_avgnum / 2 + 1;
  return within(r.ytop, 0, screen_height - 1) && within(r.ybottom, 0, screen_height - 1) &&
         r.ybottom - r.ytop >= 6 * text_height && within(r.xleft, 0, screen_last_x) &&
         within(r.xright, 0, screen_last_x) && r.xright - r.xleft >= BG_MIN_COLUMNS * text_width &&
         within(r.pixels_per_point, 1, 16) && within(r.coh_factor, 1, 999) &&
         within(r.delay_points, 0, 999) && within(r.agc_flag, 0, 2) &&
         r.waterfall_avgnum >= 1 && within(r.afc2_range, 0, 99) &&
         within(r.afc2_delay, 0, delay_limit) && r.check == BG_CHECK;
}

// A record whose check value differs from BG_CHECK is not examined field by field but replaced at
// once. The wheel step is corrected last, so a bad step alone costs none of the other settings.
void read_bg_record() {
  const bool read = read_window_record(WINREC_BG) == 1;
  if (read && bg.check == BG_CHECK) {
    if (!bg_record_valid()) set_bg_defaults();
  } else {
    set_bg_defaults();
    if (!bg_record_valid()) set_bg_defaults();
  }
  if (bg.mouse_wheel_step < -30 || bg.mouse_wheel_step > 30) bg.mouse_wheel_step = 0;
}

// ---------------------------------------------------------------- layout

void set_bg_layout() {
  // Everything here derives from bg and the text size, so it must be run again after either
  // changes. It also gives the columns their full width back, which fit_bg_columns may then reduce
  // for a short transform.
  const int th = text_height, tw = text_width;
  // The lower limit leaves the waterfall a few rows: with 16-pixel text yborder is at least ytop +
  // 27, which makes bg_wf_height 7. The upper limit leaves the spectrum room: at yborder = ybottom
  // - 96 it runs from ybottom - 76 to ybottom - 48.
  bg_yborder_min = bg.ytop + 3 + half_th(3);
  bg_yborder_max = bg.ybottom - 6 * th;
  if (bg.yborder < bg_yborder_min || bg.yborder > bg_yborder_max)
    bg.yborder = (bg_yborder_min + bg_yborder_max) / 2;
  bg_spectrum_top = bg.yborder + th + 4;
  bg_spectrum_bottom = bg.ybottom - 3 * th;
  bg_marker_y1 = (bg_spectrum_bottom + 2 * bg_spectrum_top) / 3;
  bg_marker_y2 = (bg_spectrum_top + 2 * bg_spectrum_bottom) / 3;
  bg_first_x = bg.xleft + 4 * tw;
  bg_last_x = bg.xright - 2 * tw;
  bg_wf_width = bg_last_x - bg_first_x + 1;
  // Columns 100 to 599 at 4 pixels per point give 499 / 4 + 2 = 126 points. The division
  // truncates, and the added 2 covers the first point and one at or beyond the right edge.
  // fit_bg_columns inverts this formula, so the two must change together.
  bg_points = (bg_last_x - bg_first_x) / bg.pixels_per_point + 2;
  bg_slider_x1 = bg.xleft + tw;
  bg_slider_x2 = bg_slider_x1 + half_tw(5);
  bg_level_x = bg.xleft + 2;
  bg_wf_height = bg.yborder - bg.ytop - th - 4;
  bg_wf_top = bg.ytop + 5 + th;
  // The gap above the entry row is about a twentieth of the waterfall: a height of 100 puts the
  // start 7 rows below bg_wf_top and makes the gap 8 rows. The next line keeps the start inside
  // the waterfall and above the border line when the height is small.
  bg_wf_start = bg_wf_top + bg_wf_height / 20 + 2;
  bg_wf_start = std::min({bg_wf_start, bg_wf_top + bg_wf_height - 1, bg.yborder - 1});
  bg_wf_gap = bg_wf_start - bg_wf_top + 1;
  bg_wf_size = bg_wf_width * bg_wf_height;
  // One stamp per two text heights plus two spare: 100 rows with 16-pixel text give 5.125, so 5
  // stamps.
  bg_stamp_count = nearest(bg_wf_height * 0.5 / th + 2);
  bg_wf_gap_values = bg_wf_gap * bg_wf_width;
}

// The frame's sides and the yborder line become strips three pixels thick, so that the mouse need
// not hit a single pixel line.
void place_bg_edge_boxes() {
  const bg_record &r = bg;
  set_box(0, r.xleft, r.xright, r.ytop, r.ytop + 2);
  set_box(1, r.xleft, r.xright, r.ybottom - 2, r.ybottom);
  set_box(2, r.xleft, r.xleft + 2, r.ytop, r.ybottom);
  set_box(3, r.xright - 2, r.xright, r.ytop, r.ybottom);
  set_box(27, r.xleft, r.xright, r.yborder - 1, r.yborder + 1);
}

// The upper row of number boxes, the waterfall boxes 28 to 30 and the
// listening-frequency box between them. In FM the AGC boxes are out of
// reach (AGC is off there).
void place_bg_upper_row(bool fm) {
  // Reads bg.agc_flag, so make_bg_window clears the flag for FM before it calls this. The
  // listening-frequency box takes whatever lies between the last shown AGC box and box 31.
  const int tw = text_width, th = text_height;
  const bg_record &r = bg;
  const int y1 = r.yborder + 2, y2 = r.yborder + 2 + th;
  set_box(23, r.xleft + 2, r.xleft + 2 + half_tw(9), y1, y2);
  int freq_x1;
  const int x24 = r.xleft + half_tw(9) + 4;
  if (fm) {
    for (int k = 24; k <= 26; k++) hide_box(k, 0, y1, y2);
    freq_x1 = x24;
  } else {
    set_box(24, x24, x24 + half_tw(7), y1, y2);
    const int x25 = bg_boxes[24].x2 + 2;
    set_box(25, x25, x25 + half_tw(5), y1, y2);
    const int x26 = bg_boxes[25].x2 + 2;
    set_box(26, x26, x26 + half_tw(5), y1, y2);
    if (r.agc_flag != 0) {
      freq_x1 = bg_boxes[26].x2 + tw;
    } else {
      // With AGC off, boxes 25 and 26 give up their place and the frequency box starts where box
      // 25 would stand. That is why x25 is computed before the flag is looked at.
      freq_x1 = x25 + 2;
      hide_box(25, half_tw(5), y1, y2);
      hide_box(26, half_tw(5), y1, y2);
    }
  }
  // Boxes 31 and 32 are placed from the right edge: widths of 13 and 15 half characters and the
  // gaps leave box 32 ending 6 pixels or so inside xright.
  const int x31 = r.xright - half_tw(29) - 4;
  set_box(31, x31, x31 + half_tw(13), y1, y2);
  const int x32 = bg_boxes[31].x2 + 2;
  set_box(32, x32, x32 + half_tw(15), y1, y2);
  bg_freq_x1 = freq_x1;
  bg_freq_x2 = x31 - tw;
  bg_freq_y = y1;
  set_box(28, r.xright - half_tw(11) - 2, r.xright - 2, r.yborder - th - 2, r.yborder - 2);
  set_box(29, r.xright - half_tw(9) - 2, r.xright - 2, r.yborder - 2 * th - 4,
          r.yborder - th - 4);
  set_box(30, r.xleft + 2, r.xleft + 2 + half_tw(9), r.yborder - th - 2, r.yborder - 2);
}

// The bottom row: box 19 first, then each box 2 pixels after the one
// before; the BFO box 15 and the X+Y box 20 only where they apply.
void place_bg_bottom_row(bool bfo, bool two_channels) {
  const bg_record &r = bg;
  const int y1 = r.ybottom - half_th(5) - 1, y2 = r.ybottom - half_th(3);
  int x = r.xleft + half_tw(3) + 4;
  // A hidden box leaves x unchanged, so the boxes after it close up. With 8-pixel characters box
  // 19 covers xleft + 16 to xleft + 36; box 16 then starts at xleft + 38 without the BFO box and
  // at xleft + 68 with it. The order of the calls below is the order on the screen.
  auto next = [&](int index, int halves, bool shown = true) {
    if (!shown) {
      hide_box(index, half_tw(halves), y1, y2);
      return;
    }
    set_box(index, x, x + half_tw(halves), y1, y2);
    x = bg_boxes[index].x2 + 2;
  };
  next(19, 5);
  next(15, 7, bfo);
  next(16, 9);
  next(21, 13);
  next(17, 7);
  next(22, 7);
  next(20, 7, two_channels);
}

// ---------------------------------------------------------------- fft3 sizes

void bg_limit_text(const char *reason) {
  set_text_colour(15);
  for (int y = bg.yborder; y < bg.ybottom - text_height; y += text_height) {
    screen_text_px(bg.xleft + 5 * text_width, y, "LIMIT");
    screen_text_px(bg.xleft + 12 * text_width, y, reason);
    if (kill_all_flag) break;
  }
  set_text_colour(7);
}

namespace {

// limits is a set of bits, so several reasons can apply at once. They are written to the same rows
// in this order.
void show_size_limits(int limits) {
  if (limits & FFT3_LIMIT_MAX_N) bg_limit_text("Max N = 15");
  if (limits & FFT3_LIMIT_STORAGE)
    bg_limit_text(second_fft_on() ? "fft2 storage time" : "fft1 storage time");
  if (limits & FFT3_LIMIT_BASEBAND) bg_limit_text("baseband storage time");
}

// The sizes are in bytes and are taken from the current globals, so fft3_size, fft3_length,
// fft3_hist_length and bg_points must be final before the call. The plan receives the addresses of
// the pointers, so code should read the globals afresh after a make rather than keep copies of
// them.
void declare_fft3_plan() {
  const int64_t N = fft3_size, rf = ui.rx_rf_channels;
  const int64_t sw = screen_width;
  mem_begin(memplan_fft3, FFT3_PLAN_ARRAYS);
  mem_declare(1, &fft3_buf, static_cast<int64_t>(fft3_length) * 4, 0);
  mem_declare(2, &fft3_window, N * 4, 0);
  mem_declare(3, &bb_work, (8 * rf + 8) * N, 0);
  mem_declare(4, &fft3_sincos, N * 4, 0);
  mem_declare(5, &fft3_permute, N * 2, 0);
  mem_declare(6, &fft3_power_corr, N * 4, 0);
  mem_declare(7, &fft3_power_hist, rf * fft3_hist_length * 4, 0);
  mem_declare(8, &fft3_power_avg, rf * bg_points * 4, 0);
  mem_declare(9, &bg_spectrum_rows, rf * sw * 2, 0);
  mem_declare(10, &bg_row_colour, screen_height, 0);
  mem_declare(11, &bb_filter, N * 4, 0);
  mem_declare(12, &bg_filter_rows, sw * 2, 0);
  // One row and one column more than the slider area counted with both its ends.
  mem_declare(13, &bg_slider_save,
              static_cast<int64_t>(bg_spectrum_bottom - bg_spectrum_top + 2) *
                  (bg_slider_x2 - bg_slider_x1 + 2),
              0);
  mem_declare(14, &center_marker_save, static_cast<int64_t>(text_height) * 3, 0);
  mem_declare(15, &coh_filter, N * 4, 0);
  mem_declare(16, &bg_coh_filter_rows, sw * 2, 0);
  mem_declare(17, &bg_wf_sum, static_cast<int64_t>(bg_points) * 4, 0);
  mem_declare(18, &bg_waterfall, 2 * static_cast<int64_t>(bg_wf_size) + BG_WATERFALL_EXTRA_BYTES,
              0);
  // 16 is the size of a bg_stamp, a 4-byte row and 12 characters; it must follow any change to the
  // struct.
  mem_declare(19, &bg_stamps, static_cast<int64_t>(bg_stamp_count) * 16, 0);
}

}  // namespace

// Inverts the point formula of set_bg_layout: 126 points at 4 pixels each from column 100 end at
// column 596, which gives 126 points again. It only shrinks, so calling it once per halved size in
// the sizing loop is harmless. The max keeps at least one column when fewer than two points
// remain.
void fit_bg_columns(int points) {
  if (points >= bg_points) return;
  bg_points = points;
  bg_last_x = std::max(bg_first_x, bg_first_x + (points - 2) * bg.pixels_per_point);
  bg_wf_width = bg_last_x - bg_first_x + 1;
  bg_wf_size = bg_wf_width * bg_wf_height;
  bg_wf_gap_values = bg_wf_gap * bg_wf_width;
}

bool size_fft3_and_allocate() {
  // The point count before any shrinking is kept, because the tests below compare a halved size
  // with what the layout wanted and not with the reduced bg_points.
  const int layout_points = bg_points;
  const fft3_size_inputs in = {timf3_sampling_speed, bg.bandwidth, bg_points, timf3_block,
                               timf3_size, ui.rx_rf_channels,
                               static_cast<float>(genparm[BASEBAND_STORAGE_TIME])};
  int limits = 0;
  int size = fft3_first_size(in, limits);
  show_size_limits(limits);
  const bool second_fft = second_fft_on();
  const int wideband_new_points = second_fft ? fft2_new_points : fft1_new_points;
  // Each pass derives everything again from the current size. The columns are fitted first because
  // the history length and the plan use bg_points, and the averaging limits come before the slot
  // count, which depends on fft3_avgnum.
  for (;;) {
    fit_bg_columns(size);
    set_fft3_sizes(size);
    bg_avgnum_limits();
    const int slots = fft3_ring_slots(bg.fft3_avgnum, wideband_new_points, timf1_sampling_speed,
                                      fft3_hz_per_bin);
    // The product is taken in 64 bits so that an oversized ring is detected before fft3_length, an
    // int product, is formed.
    if (static_cast<int64_t>(fft3_block) * slots * 4 > FFT3_RING_MAX_BYTES) {
      if (size <= 1) {
        free_fft3_plan();  // its arrays have the sizes of the make before
        omberr(1056);
        return false;
      }
      size /= 2;
      bg_limit_text("RAM memory");
      // Once the transform is shorter than the layout asked for, the averaging count is halved as
      // well, since a smaller size alone may not bring the ring under the limit.
      if (size < layout_points) bg.fft3_avgnum /= 2;
      continue;
    }
    fft3_length = fft3_block * slots;
    // Masking with length - 1 wraps a ring index only if the length is a power of two, so block
    // and slot count must keep their product one.
    fft3_mask = fft3_length - 1;
    fft3_hist_length = bg.fft3_avgnum * bg_points;
    // The line written and the line drawn start out equal, so no waterfall line counts as waiting.
    // The screen thread is paused here and handles the reset job after it resumes.
    bg_wf_line = 0;
    bg_wf_drawn = 0;
    request_screen_job(JOB_BG_WATERFALL_RESET);
    free_fft3_plan();
    declare_fft3_plan();
    fft3_memsize = mem_allocate(&memblock_fft3, "fft3");
    if (fft3_memsize != 0) return true;
    // init_bg_window tests this pointer to learn that the make failed.
    memblock_fft3 = nullptr;
    size /= 2;
    bg_limit_text("RAM memory");
    // A failed allocation gives up sooner than an oversized ring does. With 501 points laid out
    // and a first size of 2048, the sizes 2048, 1024 and 512 are tried; 256 is below 501 and ends
    // in the error.
    if (size < layout_points || size < 1) {
      omberr(1056);
      return false;
    }
  }
}

// ---------------------------------------------------------------- scale factors

void bg_spectrum_scale() {
  // Needs the final fft3_size and the db_per_pixel set by bg_db_grid. With the second FFT off, p
  // depends only on the channel count: two channels give 2 x 2 x 1.5 = 6. With it on, the
  // attenuation parameters enter as powers of two, and p is squared to turn an amplitude factor
  // into power.
  double p;
  if (!second_fft_on()) {
    p = static_cast<double>(ui.rx_rf_channels) * ui.rx_rf_channels * 1.5;
  } else {
    p = std::pow(2.0, genparm[FIRST_BCKFFT_ATT_N]) * 0.4 / fft2_size;
    if (fft2_mmx) p *= std::pow(2.0, genparm[SECOND_FFT_ATT_N]) * 1.4;
    p = std::pow(2.0, genparm[MIX1_BANDWIDTH_REDUCTION_N]) * p * p;
  }
  const double f = p / fft3_size / fft1_size * (1.0 / (genparm[FIRST_FFT_WINDOW] + 0.5) + 1.0);
  bg_power_scale = static_cast<float>(10.0 * f / fft3_size);
  bg_wf_scale = 20.0f * bg_power_scale / bg.waterfall_avgnum;
  bg.yfac_pwr = static_cast<float>(f / (static_cast<double>(bg.yzero) * bg.yzero));
  // Ten times log10 of a power is its level in dB, so this is pixels per decade of power: 0.5 dB
  // per pixel gives 20.
  bg.yfac_log = 10.0f / bg.db_per_pixel;
}

void bg_waterfall_scale() {
  bg_wf_gain = bg.waterfall_gain * 0.1f;
  bg_wf_zero = bg.waterfall_zero * 10.0f;
}

// Uses output_clip and coh_mode, so it must run after both are settled. With output_clip 32000 the
// limit is 5760; AM raises it to 6912, and a non-zero coh_mode in AM brings it to 5184.
void am_limit_level() {
  am_limit = output_clip * 0.18f;
  if (run_mode == RUN_MODE_AM) {
    am_limit *= 1.2f;
    if (coh_mode != 0) am_limit *= 0.75f;
  }
}

// ---------------------------------------------------------------- the window

namespace {

void set_output_constants() {
  output_clip = bg_da_bytes == 1 ? 126 : 32000;
  const double a = genparm[AMPLITUDE_EXPAND_EXPONENT];
  // The two constants belong together: expander_scale x (exp(expander_k x v) - 1) is 0 at v = 0
  // and output_clip at v = output_clip, so full scale is kept. The exponent must not be 0, since
  // it also forms the divisor.
  expander_k = static_cast<float>(a / output_clip);
  expander_scale = static_cast<float>(output_clip / (std::exp(a) - 1.0));
  output_peak = 0.0f;
  bg_level_y = bg_spectrum_bottom - 3;
}

void clear_fft3_arrays() {
  const int rf = ui.rx_rf_channels;
  // Clears 32 floats per point and channel from the start of the ring, not its whole length.
  std::fill_n(fft3_buf, static_cast<size_t>(rf) * fft3_size * 32, 0.0f);
  std::fill_n(fft3_power_avg, static_cast<size_t>(rf) * bg_points, 0.0f);
  std::fill_n(fft3_power_hist, static_cast<size_t>(rf) * fft3_hist_length, 0.0f);
  std::fill_n(bg_wf_sum, bg_points, 0.0f);
  for (int k = 0; k < bg_stamp_count; k++) {
    bg_stamps[k].row = 5;
    std::memset(bg_stamps[k].text, 0, sizeof bg_stamps[k].text);
  }
  // The count is the declared byte size divided by two, (2 x bg_wf_size + 5000) / 2, so it ends
  // exactly at the end of the array.
  std::fill_n(bg_waterfall, bg_wf_size + BG_WATERFALL_EXTRA_BYTES / 2, INT16_MIN);
  std::fill_n(bg_filter_rows, screen_width, int16_t{-1});
  std::fill_n(bg_coh_filter_rows, screen_width, int16_t{-1});
}

// Puts the remembered curve of every channel flat on the bottom row, the state of a spectrum area
// with no curve drawn.
void fill_spectrum_rows() {
  std::fill_n(bg_spectrum_rows, static_cast<size_t>(ui.rx_rf_channels) * screen_width,
              static_cast<int16_t>(bg_spectrum_bottom));
}

void bg_size_texts() {
  char text[24];
  std::snprintf(text, sizeof text, "%2d", fft3_n);
  screen_text_px(bg.xright - 2 * text_width, bg.yborder + nearest(1.5 * text_height), text);
  if (kill_all_flag) return;
  // Twelve columns are kept free, so a window 30 characters wide shows the first 18 letters of the
  // text. The cap of 20 is its full length and fits the buffer with its terminator.
  const int n = (bg.xright - bg.xleft) / text_width - 12;
  if (n > 0) {
    char cut[24];
    std::snprintf(cut, sizeof cut, "%.*s", std::min(n, 20), "Reserved for blanker");
    screen_text_px(bg.xleft + 6 * text_width, bg.ybottom - text_height - 2, cut);
  }
}

// Must follow the allocation, because the tables are arrays of the plan, and must use the size
// that was left after any halving.
void build_fft3_tables() {
  init_fft_tables(1, fft3_n, fft3_size, fft3_sincos, fft3_size, fft3_permute, fft3_size);
  make_window(1, fft3_size, 2, fft3_window, fft3_size);
  make_window(6, fft3_size, 4, fft3_power_corr, fft3_size);
}

// The dB grid of the spectrum: labels every s dB (1, 2 or 5 times a power
// of ten), grid rows in colour 2 noted in bg_row_colour.
void bg_db_grid() {
  std::fill_n(bg_row_colour, screen_height, uint8_t{0});
  const int height = bg_spectrum_bottom - bg_spectrum_top + 1;
  const int th = text_height;
  // yrange is an amplitude ratio, hence 20 x log10: the default 4096 is about 72.2 dB, which over
  // 144 rows makes about 0.5 dB per pixel.
  bg.db_per_pixel = static_cast<float>(20.0 * std::log10(bg.yrange) / height);
  // The step must be at least 1.3 text heights so that labels do not run into each other: 16-pixel
  // text at 0.5 dB per pixel asks for 10.4 dB before rounding.
  double s = th * static_cast<double>(bg.db_per_pixel) * 1.3;
  if (std::isfinite(s)) round_to_125(s);
  if (!(s >= 1.0)) {  // below 1 dB, also a range that gives no finite step
    s = 1.0;
    // One dB now takes two text heights, and yrange is recomputed to agree with the new
    // resolution. With 16-pixel text and 144 rows that is 0.03125 dB per pixel and a yrange of
    // about 1.69.
    bg.db_per_pixel = 0.5f / th;
    bg.yrange = static_cast<float>(std::pow(10.0, (height + 1) * bg.db_per_pixel * 0.05));
  }
  const double dbpp = bg.db_per_pixel;
  const double z = 20.0 * std::log10(bg.yzero);
  // Starts at a multiple of the step near the level of the bottom row. With a step of 10 dB, a
  // bottom level of 7 dB starts at 10, and 3 dB starts at 0. The latter lies below the spectrum,
  // where the two tests in the loop draw nothing.
  double v = s * std::trunc((s / 2 + z) / s);
  double y = (z - v) / dbpp + bg_spectrum_bottom;
  char text[16];
  while (y > bg_spectrum_top) {
    const int row = nearest(y);
    if (y + th / 2 + 1 < bg_spectrum_bottom) {
      std::snprintf(text, sizeof text, "%3d", nearest(v));
      screen_text_px(bg.xleft + text_width / 2, row - th / 2 + 2, text);
    }
    if (y + 1 < bg_spectrum_bottom) {
      bg_row_colour[row] = 2;
      hline(bg_first_x, row, bg_last_x, 2);
    }
    if (kill_all_flag) return;
    y -= s / dbpp;
    v += s;
  }
}

void bg_buttons() {
  const bg_record &r = bg;
  const int tw = text_width, th = text_height;
  const int ym = (r.ybottom + r.yborder) / 2;
  const int y_low = r.ybottom - th / 2 - 2, y_high = r.ytop + th / 2 + 3;
  const struct {
    int x, y, c;
  } buttons[] = {
      {r.xleft + tw, y_low, 24},          {r.xleft + 3 * tw, y_low, 25},
      {r.xright - tw, ym - th / 2 - 2, 24}, {r.xright - tw, ym + th / 2 + 2, 25},
      {r.xright - 3 * tw, y_high, 26},    {r.xright - tw, y_high, 27},
      {r.xright - tw, y_low, 'o'},        {r.xright - 3 * tw, y_low, '+'},
      {r.xright - 5 * tw, y_low, '-'},    {r.xleft + 3 * tw, y_high, 27},
      {r.xleft + tw, y_high, 26}};
  // Button k gets box 4 + k, so the order of the table fixes the box numbers: 'o' is box 10, '+'
  // box 11 and '-' box 12. Moving an entry would give its place on the screen another box number.
  for (int k = 0; k < 11; k++) {
    draw_button(buttons[k].x, buttons[k].y, bg_boxes, 4 + k, buttons[k].c);
    if (kill_all_flag) return;
  }
}

}  // namespace

// The screen thread stays paused while the layout and the arrays it draws from are replaced. Jobs
// requested meanwhile are served after it resumes. The bg record is an input and also an output:
// the checks, the sizing and the grid adjust it before it is saved.
void make_bg_window(int redraw) {
  pause_thread(THREAD_SCREEN);
  const bool fm = run_mode == RUN_MODE_FM;
  // The old area must be erased before the layout changes; bg_old_area still holds the edges of
  // the previous complete make.
  if (redraw) erase_window_area(bg_old_area);
  bg_agc_constants();
  win_min_height = BG_MIN_ROWS * text_height;
  win_min_width = BG_MIN_COLUMNS * text_width;
  check_overlaps(bg);
  set_bg_layout();
  bg_spectrum_tick = 0;
  if (bg_win_index >= 0 && bg_win_index < WINDOW_TABLE_SIZE)
    window_table[bg_win_index] = {WIN_BASEBAND, bg.xleft, bg.xright, bg.ytop, bg.ybottom};
  place_bg_edge_boxes();
  draw_frame_with_yborder(bg, 7);
  set_output_constants();
  // On failure neither bg_open nor the saved record is touched, and the drawing steps that need
  // the arrays are skipped.
  if (!size_fft3_and_allocate()) {
    resume_thread(THREAD_SCREEN);
    return;
  }
  clear_fft3_arrays();
  bg_size_texts();
  fft3_write = 0;
  fft3_read = 0;
  build_fft3_tables();
  if (kill_all_flag) return;
  bg_db_grid();
  if (kill_all_flag) return;
  fill_spectrum_rows();
  fft3_hist_pos = 0;
  fft3_refresh_pos = 0;
  bg_buttons();
  if (kill_all_flag) return;
  // Cleared before the upper row is placed and the record is saved, so the saved record holds AGC
  // off too.
  if (fm) bg.agc_flag = 0;
  place_bg_upper_row(fm);
  // Comes after bg_db_grid, which may have changed db_per_pixel.
  bg_spectrum_scale();
  bg_filter_design();
  if (kill_all_flag) return;
  save_window_record(WINREC_BG);
  bg_open = 1;
  // Marks the slider as not drawn before it is drawn: the array for the pixels under it is newly
  // allocated and holds nothing to put back.
  gain_slider_y = -1;
  bg_gain_slider();
  draw_button(bg.xleft + text_width, bg.ybottom - 2 * text_height, bg_boxes, 18,
              '0' + bg_da_channels);
  place_bg_bottom_row(use_bfo != 0, ui.rx_rf_channels == 2);
  char number[16];
  std::snprintf(number, sizeof number, "%3d", bg_output_mode_number());
  screen_text_px(bg.xright - half_tw(7), bg.ybottom - half_th(5) + 1, number);
  bg_level_bar();
  // Done before bg_coh_limits and am_limit_level, so that both work with the corrected mode.
  if (fm && coh_mode > 2) coh_mode = 0;
  bg_coh_limits();
  am_limit_level();
  bg_waterfall_scale();
  if (!afc_on() || run_mode > 2) request_screen_job(JOB_BG_WHEEL_STEP);
  bg_old_area = edges_of(bg);
  resume_thread(THREAD_SCREEN);
  request_screen_job(JOB_BG_FREQ_SCALE);
  request_screen_job(JOB_BG_LABELS);
  if (sel_freq[0] >= 0.0f) request_screen_job(JOB_RX_FREQUENCY);  // a selected main signal, 0 Hz included
}

// The state that a make reads is set first. The window takes slot window_count before it is
// registered, because make_bg_window already writes its edges into that slot.
void init_bg_window() {
  read_bg_record();
  bg_agc_request = bg.agc_flag;
  bg_drag_kind = 0;
  // No real transform has this size, so the first one designed counts as new.
  bb_transform_size = -1;
  bg_output_settings(genparm[OUTPUT_MODE]);
  bb_channels = 0;
  baseband_sampling_speed = 0.0f;
  bg_win_index = window_count;
  bfo_marker_x[0] = -1;
  bg_output_mode_check();
  make_bg_window(0);
  if (memblock_fft3 == nullptr) return;  // after internal error 1056
  if (register_window(WIN_BASEBAND, bg.xleft, bg.xright, bg.ytop, bg.ybottom) < 0) return;
  fill_spectrum_rows();
  bg_wf_line_count = 0;
}

}  // namespace ombrix
