// The wide graph (window type 1, tag "wg"): the fft1 spectrum below the
// border and the waterfall above it over the same columns. Its record, its
// layout, its buttons and number boxes, its edge drags and its help. The
// press and continue routines run in the wideband thread, which owns the
// mouse for this window; make_wide_graph also runs in the driver thread
// while a run is set up.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "wideband/wideband.h"

namespace ombrix {

// Turns the window record wg into a screen layout and back: make_wide_graph clamps the rows,
// derives the columns, allocates the waterfall block, places the boxes, saves the adjusted record
// and queues the screen jobs. A press stores the box index plus one in mouse_action, and
// wg_mouse_continue changes wg from that number. Drags, zooms and scale buttons then rebuild the
// whole layout with make_wide_graph(1), while number fields and the spur button save the record
// themselves and ask for a redraw. The globals here are results of the layout, so a change to wg
// shows in them after the next rebuild.
int wg_first_x = 0, wg_last_x = 0;
float wg_hz_per_pixel = 0.0f, wg_first_freq = 0.0f;
// The index is a contract: 0 to 3 are the edges, 4 the border, 5 to 13 the buttons, 14 to 17 the
// number boxes and 18 the spur button. Moving an entry also changes its mouse action and its help
// topic.
box wg_boxes[WG_BOXES] = {};
// Window edges as they were at the press. make_wide_graph erases this rectangle on a remake, so it
// has to be taken before wg changes.
window_edges drag_rect = {};
int wg_window_slot = 0;

namespace {

// The number box whose field is open (14 to 17), -1 none.
int wg_field_box = -1;


// The fft1 bin spacing in Hz; 0 while the chain is not sized.
float bin_width() {
  return fft1_size > 0 ? timf1_sampling_speed / static_cast<float>(fft1_size) : 0.0f;
}

// Four text widths of margin on the left and two on the right are used up by the scales, so a
// window of this width still leaves 33 graph columns.
int min_width() { return 6 * text_width + 32; }

// The smallest height the record's own check accepts: "ytop" at most
// "ybottom" - 50 and room for the border between them.
int min_height() {
  // With a text height of 16 the result is 56; with 10 the sum is 38 and the floor of 50 applies.
  const int h = 3 * text_height + 8;
  return h > 50 ? h : 50;
}

// The lower bound is applied last, so it wins if the bounds cross: 5 held between 10 and 3 gives
// 10.
int clamp_int(int v, int lo, int hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}

// Frames a one-character button with a label in colour c (the spur button).
void spur_button_frame(int colour) {
  box_colour = static_cast<uint8_t>(colour);
  draw_labelled_box(wg_boxes[18], "c");
}

// Place and length are set before start_number_field, the completion routine and mode after it.
// wg_mouse_continue returns straight after this call, so neither end_button nor a remake runs.
// While wg_field_box names the box, wg_buttons draws the typed text there instead of the stored
// value.
void open_field(int box_index, int length, int mode, mouse_routine done) {
  const box &b = wg_boxes[box_index];
  number_field_x = b.x1 + text_width / 2 - 1;
  number_field_y = b.y1 + 2;
  number_field_len = length;
  wg_field_box = box_index;
  start_number_field();
  number_field_done = done;
  number_field_mode = mode;
  mouse_action = 1;
}

void end_button() {
  left_click_state = 0;
  mouse_action = 0;
}

// Nearest whole number of "avg1num" slots in n transforms (n as a record
// may hold it), no more than keep the slots' transforms inside int.
int whole_slots(int n, int avg1) {
  // Adding half of avg1 rounds to the nearest: with avg1 3, n = 10 gives 3 slots and n = 11 gives
  // 4. The sum is made in 64 bits because n may be near the int limit. avg1 must not be zero.
  const int64_t slots = (int64_t{avg1} / 2 + n) / avg1;
  return static_cast<int>(std::min<int64_t>(slots, INT32_MAX / avg1));
}

void outline_wg_buttons() {
  for (int i = 4; i < WG_BOXES; i++) {
    const box &b = wg_boxes[i];
    // The spur box is set to -1 on all sides when that button is not in use, which gives it no
    // width and skips it here.
    if (b.x2 > b.x1) draw_window_outlines(b.x1, b.y1, b.x2, b.y2);
  }
}

}  // namespace

// The transform bin under column x of the wide graph, for the spur capture
// of key E (the wideband thread calls it).
int wg_spur_column(int x) {
  // Undoes the zoom first, in fft1 bins, then adds the first shown bin. At 4 pixels per bin,
  // column offset 6 becomes (6 + 2) / 4 = 2; at 3 bins per pixel, offset 10 becomes 30. If either
  // zoom value is 1, offset and bin agree.
  int b = x - wg_first_x;
  if (wg.xpoints_per_pixel != 1 && wg.pixels_per_xpoint != 1) {
    if (wg.xpoints_per_pixel == 0)
      b = (b + wg.pixels_per_xpoint / 2) / std::max(wg.pixels_per_xpoint, 1);
    else
      b *= wg.xpoints_per_pixel;
  }
  b += wg.first_xpoint;
  // The ratio comes last because first_xpoint counts fft1 bins; with the second fft on, the result
  // is an fft2 bin.
  if (second_fft_on() && fft2_fft1_ratio > 0) b *= fft2_fft1_ratio;
  return b;
}

// ---------------------------------------------------------------- record defaults
void wg_average_counts() {
  // Clamping avg1num first keeps a zero from a record out of the division in whole_slots. The
  // spectrum count is then made a whole multiple of it: 10 with avg1num 3 becomes 3 slots and a
  // count of 9.
  wg.avg1num = clamp_int(wg.avg1num, 1, 5);
  if (wg.spek_avgnum < wg.avg1num) wg.spek_avgnum = wg.avg1num;
  int slots = whole_slots(wg.spek_avgnum, wg.avg1num);
  // The slots stay below max_fft1_sumsq; where that limit is 1 this gives 0, which the next line
  // lifts to 1.
  if (max_fft1_sumsq > 0 && slots >= max_fft1_sumsq) slots = max_fft1_sumsq - 1;
  if (slots < 1) slots = 1;
  wg_spectrum_slots = slots;
  wg.spek_avgnum = wg.avg1num * slots;
  // With the second fft on, the waterfall counts fft2 transforms, so it need not be a multiple of
  // avg1num.
  if (!second_fft_on()) {
    if (wg.waterfall_avgnum < wg.avg1num) wg.waterfall_avgnum = wg.avg1num;
    wg.waterfall_avgnum = wg.avg1num * whole_slots(wg.waterfall_avgnum, wg.avg1num);
  }
}

// Sets scales and averages but not the geometry, which init_wide_graph judges separately. For an
// fft1 transform time of 0.25 the spectrum count is 2 / 0.25 + 1 = 9, avg1num is 3 and, without
// the second fft, the waterfall count is 18.
void wg_defaults() {
  wg.check = WG_CHECK;
  wg.yzero = 1.0f;
  wg.yrange = 32768.0f;
  wg.wat_db_zero = 20.0f;
  wg.wat_db_gain = 0.25f;
  wg.spek_avgnum = fft1_transform_time > 0.0f ? static_cast<int>(2.0f / fft1_transform_time + 1.0f) : 1;
  wg.avg1num = wg.spek_avgnum / 3;
  if (!second_fft_on())
    wg.waterfall_avgnum = 2 * wg.spek_avgnum;
  else
    wg.waterfall_avgnum =
        fft2_transform_time > 0.0f ? static_cast<int>(5.0f / fft2_transform_time + 1.0f) : 1;
  wg_average_counts();
}

// Aims to show about half of the transform. With 4096 bins and 1000 columns r is 2.048, so each
// column takes 2 bins, 2000 bins are shown and the first is (4096 - 2000) / 3 = 698.
void wg_default_columns() {
  wg.xleft = 0;
  wg.xright = fft1_size - 1 + 6 * text_width;
  if (wg.xright > screen_width - 1) wg.xright = screen_width - 1;
  wg_first_x = 4 * text_width;
  wg_last_x = wg.xright - 2 * text_width;
  int c = wg_last_x - wg_first_x + 1;
  if (c < 1) c = 1;
  const float r = 0.5f * static_cast<float>(fft1_size) / static_cast<float>(c);
  if (r > 1.0f) {
    wg.xpoints_per_pixel = static_cast<int>(r + 0.5f);
    wg.xpoints = wg.xpoints_per_pixel * c;
    wg.pixels_per_xpoint = 0;
  } else {
    // The factor 1.01 keeps float rounding from losing a step: with 512 bins in 512 columns r is
    // 0.5 and 1.01 / 0.5 is cut to 2 pixels per bin.
    wg.pixels_per_xpoint = r > 0.0f ? static_cast<int>(1.01f / r) : 1;
    if (wg.pixels_per_xpoint < 1) wg.pixels_per_xpoint = 1;
    wg.xpoints = c / wg.pixels_per_xpoint;
    wg.xpoints_per_pixel = 0;
  }
  wg.first_xpoint = (fft1_size - wg.xpoints) / 3;
  if (wg.first_xpoint < 0) {
    omberr(314);
    wg.first_xpoint = 0;
  }
}

void wg_default_rows() {
  wg.ytop = 0;
  wg.ybottom = static_cast<int>(screen_height * 0.35);
  wg.yborder = static_cast<int>(screen_height * 0.2);
}

// ---------------------------------------------------------------- making the window
namespace {

// The columns of a record read from its file, which may hold any values
// (a refused file leaves the fields read before the refusal): one zoom
// value in use, neither negative, no more bins per pixel than the transform
// has (the waterfall keeps a column), the shown bins inside the transform,
// the edges on the screen. Worked out in 64 bits, so that no value
// overflows the test.
bool record_columns_fit(const wg_record &r) {
  const int64_t xpp = r.xpoints_per_pixel, ppx = r.pixels_per_xpoint;
  // The product test lets both zoom values be nonzero only when both are 1. Both zero also passes;
  // layout_columns then gets 0 bins and falls into its four-bin minimum, which sets a zoom.
  if (xpp < 0 || ppx < 0 || xpp > fft1_size || xpp * ppx > 1) return false;
  if (r.first_xpoint < 0 || int64_t{r.first_xpoint} + r.xpoints > fft1_size) return false;
  return r.xleft >= 0 && int64_t{r.xleft} <= int64_t{r.xright} - min_width() &&
         r.xright < screen_width;
}

bool record_rows_fit(const wg_record &r) {
  // These are the limits drag_edge holds the edges to, so a dragged window is accepted when its
  // record is read again.
  const int64_t top = r.ytop, bottom = r.ybottom, border = r.yborder;
  return top >= 0 && top <= bottom - 50 && bottom < screen_height &&
         border >= top + text_height + 8 && border <= bottom - 2 * text_height;
}

}  // namespace

// Columns and rows are tested apart, so a bad value in one direction leaves the other as saved.
// The repairs come before make_wide_graph, which works from wg and writes it back to the file.
void init_wide_graph() {
  if (read_window_record(WINREC_WG) == 0 || wg.check != WG_CHECK) wg_defaults();
  if (!record_columns_fit(wg)) wg_default_columns();
  if (!record_rows_fit(wg)) wg_default_rows();
  wg.spur_inhibit &= 1;
  if (second_fft_on() && wg.pixels_per_xpoint > 2) round_up_pow2(wg.pixels_per_xpoint);
  wg_average_counts();
  // make_wide_graph writes window_table at this index, so the slot is chosen first. window_count
  // moves on only after the window has been made.
  wg_window_slot = window_count;
  if (wg_window_slot > WINDOW_TABLE_MAX) {
    omberr(89);
    return;
  }
  if (fft1_size < 32) {
    run_status = -3;
    return;
  }
  make_wide_graph(0);
  if (kill_all_flag) return;
  if (window_count + 1 > WINDOW_TABLE_MAX) {
    omberr(89);
    return;
  }
  window_count++;
}

namespace {

// Steps 5 to 8 of the layout: the columns, the zoom and the shown range.
void layout_columns() {
  // Starts from the window edges and one zoom value, and settles the shown bins, the waterfall
  // width and the final right edge. The width is cut to whole bins: 1000 columns at 3 pixels per
  // bin show 333 bins in 999 columns.
  const float bw = bin_width();
  wg_first_x = wg.xleft + 4 * text_width;
  wg_last_x = wg.xright - 2 * text_width;
  int c = wg_last_x - wg_first_x + 1;
  if (c < 1) c = 1;
  if (wg.pixels_per_xpoint > 0)
    wg.xpoints = c / wg.pixels_per_xpoint;
  else
    wg.xpoints = wg.xpoints_per_pixel * c;
  // This is what stops zooming in, as wg_zoom_in has no limit of its own. With 33 columns the zoom
  // becomes 33 / 4 = 8 pixels per bin.
  if (wg.xpoints < 4) {
    wg.xpoints = 4;
    wg.pixels_per_xpoint = c / 4;
    if (wg.pixels_per_xpoint < 1) wg.pixels_per_xpoint = 1;
    wg.xpoints_per_pixel = 0;
  }
  if (wg.first_xpoint < 0) wg.first_xpoint = 0;
  wf_width = c;
  // Zoomed out past the whole transform, the graph gets narrower instead: 1000 columns at 4 bins
  // each ask for 4000, but 2048 bins fill just 512 columns.
  if (wg.xpoints > fft1_size) {
    wg.xpoints = fft1_size;
    wf_width = wg.xpoints_per_pixel > 0 ? fft1_size / wg.xpoints_per_pixel
                                        : fft1_size * wg.pixels_per_xpoint;
  }
  // Slides the range left until it ends inside the transform: 2000 bins from 3000 in a transform
  // of 4096 start at 2096. It relies on xpoints having been cut above, or the start could become
  // negative.
  if (wg.first_xpoint + wg.xpoints >= fft1_size) wg.first_xpoint = fft1_size - wg.xpoints;
  if (!second_fft_on()) {
    if (wg.xpoints_per_pixel > 0) {
      wf_width = wg.xpoints / wg.xpoints_per_pixel;
      wg_hz_per_pixel = wg.xpoints_per_pixel * bw;
    } else {
      wf_width = wg.xpoints * wg.pixels_per_xpoint;
      wg_hz_per_pixel = bw / wg.pixels_per_xpoint;
    }
    wf2_points_per_pixel = 0;
    wf2_pixels_per_point = 0;
  } else {
    const int ratio = fft2_fft1_ratio > 0 ? fft2_fft1_ratio : 1;
    const int m = wg.xpoints * ratio;
    if (wf_width < 1) wf_width = 1;
    // Every fft2 bin gets at least one column. With ratio 4, 100 fft1 bins and 1000 columns, m is
    // 400, so an fft2 bin takes 2 columns, an fft1 bin 8, and the width falls to 800.
    if (m <= wf_width) {
      wf2_points_per_pixel = 0;
      wf2_pixels_per_point = wf_width / m;
      wg.pixels_per_xpoint = ratio * wf2_pixels_per_point;
      wf_width = wg.xpoints * wg.pixels_per_xpoint;
      wg.xpoints = wf_width / wg.pixels_per_xpoint;
      wg_hz_per_pixel = bw / wg.pixels_per_xpoint;
      wg.xpoints_per_pixel = 0;
    } else {
      // Several fft2 bins share a column. With ratio 4 and 2000 fft1 bins in 1000 columns, m is
      // 8000, giving 8 fft2 bins or 2 fft1 bins per column.
      wf2_points_per_pixel = m / wf_width;
      wf2_pixels_per_point = 0;
      wg.xpoints_per_pixel = wf2_points_per_pixel / ratio;
      if (wg.xpoints_per_pixel < 1) {
        // Several columns per fft1 bin, fewer fft2 bins per column than
        // the ratio: the zoom is a power of two so that the waterfall line
        // maker's fft2 bins per column are a whole number, and the sizes
        // follow the rounded zoom.
        wg.pixels_per_xpoint = ratio / wf2_points_per_pixel;
        round_up_pow2(wg.pixels_per_xpoint);
        // A larger zoom can make the graph wider than the window, so whole bins are taken off the
        // right. For ratio 8 and 333 bins in 999 columns the zoom becomes 4, the width 1332 is
        // reduced to 996, and 249 bins remain.
        wf_width = wg.xpoints * wg.pixels_per_xpoint;
        while (wf_width > c && wf_width > wg.pixels_per_xpoint) wf_width -= wg.pixels_per_xpoint;
        wg.xpoints = wf_width / wg.pixels_per_xpoint;
        wg_hz_per_pixel = bw / wg.pixels_per_xpoint;
        wf2_points_per_pixel = ratio / wg.pixels_per_xpoint;
        // Rounding up can take the zoom past the ratio. With ratio 3 and one fft2 bin per column
        // the zoom becomes 4, 3 / 4 gives 0, and the layout changes to one column per fft2 bin.
        if (wf2_points_per_pixel < 1) {
          wf2_pixels_per_point = wg.pixels_per_xpoint / ratio;
          wf2_points_per_pixel = 0;
        }
      } else {
        wf2_points_per_pixel = wg.xpoints_per_pixel * ratio;
        wf_width = m / wf2_points_per_pixel;
        wg.xpoints = wg.xpoints_per_pixel * wf_width;
        // At one bin per column both zoom values are 1, the one case where record_columns_fit
        // accepts two nonzero values.
        wg.pixels_per_xpoint = wg.xpoints_per_pixel == 1 ? 1 : 0;
        wg_hz_per_pixel = wg.xpoints_per_pixel * bw;
      }
    }
    wf2_first_point = wg.first_xpoint * ratio;
  }
  if (wf_width < 1) wf_width = 1;
  wg_last_x = wg_first_x + wf_width - 1;
  // The window shrinks to the graph, but never below the width its own
  // check accepts at the next run.
  wg.xright = wg_last_x + 2 * text_width;
  if (wg.xright < wg.xleft + min_width()) wg.xright = wg.xleft + min_width();
  if (wg.xright > screen_width - 1) wg.xright = screen_width - 1;
  wg_first_freq = wg.first_xpoint * bw;
  set_fft1_bin_range();
  // The range for selected signals is the overlap of the shown bins and the fft1 bins, kept one
  // bin inside the latter. check_selected_signals drops signals outside it.
  float lo = (fft1_first_bin + 1) * bw;
  if (lo < wg.first_xpoint * bw) lo = wg.first_xpoint * bw;
  float hi = (fft1_last_bin - 1) * bw;
  if (hi > wf_last_bin * bw) hi = wf_last_bin * bw;
  afc_freq_low = lo;
  afc_freq_high = hi;
}

// Step 10: the waterfall block: the ring, the time stamps and the grid rows.
void make_waterfall_memory() {
  // One allocation holds the ring, the stamps and the grid rows, and waterfall owns it. wf_stamps
  // and wg_grid_rows point into the block, must not be freed on their own and go stale as soon as
  // it is freed here.
  waterfall = static_cast<int16_t *>(free_and_null(waterfall));
  waterfall_size = wf_width * (wf_height > 0 ? wf_height : 0);
  const int rows = wf_height > 0 ? wf_height : 0;
  // One stamp for every two text heights, plus two: 200 rows at text height 16 give 8.
  wf_stamp_count = text_height > 0 ? static_cast<int>(rows * 0.5 / text_height + 2) : 2;
  waterfall_line = 0;
  // The stamps start on an 8-byte boundary after the ring.
  const size_t ring_bytes = (2 * static_cast<size_t>(waterfall_size) + 7) & ~static_cast<size_t>(7);
  const size_t stamp_bytes = sizeof(wf_stamp_record) * static_cast<size_t>(wf_stamp_count);
  const size_t total = ring_bytes + stamp_bytes + static_cast<size_t>(screen_height) + 8;
  uint8_t *block = static_cast<uint8_t *>(std::malloc(total));
  // Nothing is left pointing into the old block; make_wide_graph sees the null waterfall and
  // stops.
  if (block == nullptr) {
    wf_stamps = nullptr;
    wg_grid_rows = nullptr;
    waterfall_size = 0;
    omberr(1036);
    return;
  }
  waterfall = reinterpret_cast<int16_t *>(block);
  for (int i = 0; i < waterfall_size; i++) waterfall[i] = WATERFALL_NO_DATA;
  wf_stamps = reinterpret_cast<wf_stamp_record *>(block + ring_bytes);
  for (int i = 0; i < wf_stamp_count; i++) {
    wf_stamps[i].row = WF_STAMP_EMPTY;
    wf_stamps[i].text[0] = 0;
  }
  wg_grid_rows = block + ring_bytes + stamp_bytes;
  std::memset(wg_grid_rows, 0, static_cast<size_t>(screen_height));
}

// The index passed with each button decides its action: box 5 becomes action 6, which lowers
// yrange. A button moved to another index needs its case in wg_mouse_continue moved too.
void make_buttons() {
  const int tw = text_width, th = text_height;
  const int yb = (wg.ybottom + wg.yborder) / 2;
  draw_button(wg.xleft + tw, wg.ybottom - th / 2 - 2, wg_boxes, 5, 24);
  draw_button(wg.xleft + 3 * tw, wg.ybottom - th / 2 - 2, wg_boxes, 6, 25);
  draw_button(wg.xright - tw, yb - th / 2 - 2, wg_boxes, 7, 24);
  draw_button(wg.xright - tw, yb + th / 2 + 2, wg_boxes, 8, 25);
  draw_button(wg.xleft + tw, wg.ytop + th / 2 + 3, wg_boxes, 9, 26);
  draw_button(wg.xleft + 3 * tw, wg.ytop + th / 2 + 3, wg_boxes, 10, 27);
  draw_button(wg.xright - 3 * tw, wg.ytop + th / 2 + 3, wg_boxes, 11, 26);
  draw_button(wg.xright - tw, wg.ytop + th / 2 + 3, wg_boxes, 12, 27);
  draw_button(wg.xright - tw, wg.ybottom - th / 2 - 2, wg_boxes, 13, '0' + wg.avg1num);
  if (genparm[AFC_ENABLE] == 2) {
    const int colour = wg.spur_inhibit == 0 ? 14 : 3;
    set_text_colour(colour);
    draw_button(wg.xright - tw, wg.ytop + 3 * th + 3, wg_boxes, 18, 'c');
    spur_button_frame(colour);
    set_text_colour(7);
  } else {
    wg_boxes[18] = {-1, -1, -1, -1};
  }
}

void make_number_boxes() {
  const int tw = text_width, th = text_height;
  const int x0 = wg.xleft + 2;
  wg_boxes[14] = {x0, x0 + static_cast<int>(4.5 * tw), wg.yborder + 2, wg.yborder + 2 + th};
  wg_boxes[15] = {x0, x0 + static_cast<int>(4.5 * tw), wg.yborder - th - 2, wg.yborder - 2};
  wg_boxes[16] = {wg.xright - static_cast<int>(5.5 * tw) - 2, wg.xright - 2, wg.yborder - th - 2,
                  wg.yborder - 2};
  wg_boxes[17] = {wg.xright - static_cast<int>(4.5 * tw) - 2, wg.xright - 2,
                  wg.yborder - 2 * th - 4, wg.yborder - th - 4};
}

// Step 16: the selected signals against the new range.
void check_selected_signals() {
  int channels = genparm[MIX1_NO_OF_CHANNELS];
  channels = clamp_int(channels, 1, MIX1_MAX_CHANNELS);
  for (int ch = 0; ch < channels; ch++) {
    sel_marker_x[ch] = -1;
    const float f = sel_freq[ch];
    // Written as a negated test so that a NaN frequency is dropped as well.
    if (!(f > afc_freq_low && f < afc_freq_high)) {
      sel_freq[ch] = SEL_FREQ_NONE;
      sel_pixel[ch] = -1;
      continue;
    }
    sel_freq_to_pixel(ch);
    if (afc_on() && afc_track != nullptr && afc_src_count > 0) {
      float *track = afc_track + static_cast<int64_t>(ch) * afc_src_count;
      for (int i = 0; i < afc_src_count; i++) {
        // A signal that stays selected may still have track values outside the new range, so these
        // are pulled to its ends.
        if (track[i] < afc_freq_low) track[i] = afc_freq_low;
        if (track[i] > afc_freq_high) track[i] = afc_freq_high;
      }
    }
  }
}

}  // namespace

// The screen thread stays paused while the waterfall block and the layout are replaced, and each
// way out has to resume it. The steps depend on their order: rows give the waterfall height,
// columns its width, and the two together size the memory.
void make_wide_graph(int remake) {
  pause_screen_thread();
  const int th = text_height;
  if (remake != 0) {
    erase_window_area(drag_rect);
  }
  win_min_height = min_height();
  win_min_width = min_width();
  check_overlaps(wg);
  // In a window this low the border limits would cross: with text height 16 and 50 rows the lowest
  // allowed is ytop + 24 and the highest ytop + 18. The middle is used instead.
  if (wg.ybottom - wg.ytop < 3 * th + 8)
    wg.yborder = (wg.ybottom + wg.ytop) / 2;
  else
    wg.yborder = clamp_int(wg.yborder, wg.ytop + th + 8, wg.ybottom - 2 * th);
  // With ytop 0, yborder 200 and text height 16 the waterfall has 180 rows from row 21, starts at
  // row 21 + 11 + 2 = 34 and has 14 rows to shift.
  wf_height = wg.yborder - wg.ytop - th - 4;
  wf_top_row = wg.ytop + 5 + th;
  wf_start_row = wf_top_row + wf_height / 16 + 2;
  if (wf_start_row > wf_top_row + wf_height - 1) wf_start_row = wf_top_row + wf_height - 1;
  wf_next_y = wf_start_row;
  if (wf_start_row > wg.yborder - 1) wf_start_row = wg.yborder - 1;
  wf_shift_rows = wf_start_row - wf_top_row + 1;
  layout_columns();
  if (wg.ybottom > screen_height - 1) wg.ybottom = screen_height - 1;
  // layout_columns may have moved the right edge, so the table entry, the edge boxes and the frame
  // are made after it.
  window_table[wg_window_slot] = {WIN_WIDE, wg.xleft, wg.xright, wg.ytop, wg.ybottom};
  wg_boxes[0] = {wg.xleft, wg.xright, wg.ytop, wg.ytop + 2};
  wg_boxes[1] = {wg.xleft, wg.xright, wg.ybottom - 2, wg.ybottom};
  wg_boxes[2] = {wg.xleft, wg.xleft + 2, wg.ytop, wg.ybottom};
  wg_boxes[3] = {wg.xright - 2, wg.xright, wg.ytop, wg.ybottom};
  wg_boxes[4] = {wg.xleft, wg.xright, wg.yborder - 1, wg.yborder + 1};
  draw_frame_with_yborder(wg, 7);
  window_routine_table[WIN_WIDE].help = wg_help;
  window_routine_table[WIN_WIDE].outline_buttons = outline_wg_buttons;
  screen_routines.wg_waterfall_lines = wg_waterfall_lines;
  screen_routines.wg_spur_marks = wg_spur_marks;
  screen_routines.wg_spectrum = wg_spectrum;
  screen_routines.wg_waterfall_redraw = wg_waterfall_redraw;
  screen_routines.wg_freq_scale = wg_freq_scale;
  make_waterfall_memory();
  if (kill_all_flag || waterfall == nullptr) {
    resume_thread(THREAD_SCREEN);
    return;
  }
  wg_db_scale();
  if (wg_curve_y != nullptr)
    for (int x = 0; x < screen_width; x++) wg_curve_y[x] = static_cast<int16_t>(wg.ybottom - 1);
  hline(wg_first_x, wg.ybottom - 1, wg_last_x, 15);
  if (fft1_spectrum_avg != nullptr && fft1_power_sums != nullptr)
    sum_fft1_power_range(fft1_first_bin, fft1_last_bin);
  make_buttons();
  const int ratio = second_fft_on() && fft2_fft1_ratio > 0 ? fft2_fft1_ratio : 1;
  // The search limits are fft2 bins when the second fft is on: fft1 bins 100 to 200 with ratio 4
  // become 400 to 800.
  spur_search_first = wf_first_bin * ratio;
  spur_search_end = wf_last_bin * ratio;
  spur_search_pos = spur_search_end;
  make_number_boxes();
  wg_spectrum_scale();
  // The mark is what init_wide_graph looks for on reading. Saving this late stores the zoom and
  // edges as the layout corrected them.
  wg.check = WG_CHECK;
  save_window_record(WINREC_WG);
  wg_open = 1;
  wf_shift_values = wf_shift_rows * wf_width;
  wg_waterfall_colour();
  if (run_mode != 7) check_selected_signals();
  if (net_sending(ui.network_flag))
    for (int &x : net_marker_x) x = -1;
  wf_stamp_spacing = 0;
  narrowband_restart_count++;
  if (run_mode == 7) init_tx_test_points();
  resume_thread(THREAD_SCREEN);
  request_screen_job(JOB_WG_REMADE);
  request_screen_job(JOB_WG_BUTTONS);
  request_screen_job(JOB_WG_FREQ_SCALE);
}

// ---------------------------------------------------------------- mouse
void wg_mouse_press() {
  const int x = mouse_x, y = mouse_y;
  // The first match wins, so where an edge and a button overlap the press takes the edge.
  for (int k = 0; k < WG_BOXES; k++) {
    if (inside(wg_boxes[k], x, y)) {
      drag_rect = edges_of(wg);
      mouse_action = k + 1;
      mouse_continue = wg_mouse_continue;
      return;
    }
  }
  // Action 1 does not mean the top edge here, because mouse_continue is not wg_mouse_continue and
  // drag_edge is never reached from it.
  mouse_action = 1;
  mouse_continue = run_mode == 7 ? end_action_on_release : wg_spectrum_click;
}

namespace {

// Actions 1 to 5: one edge follows the mouse, held where the record's check
// accepts it at the next run.
void drag_edge(int action) {
  const int th = text_height;
  const int x = mouse_x, y = mouse_y;
  int32_t *edge = nullptr;
  int target = 0;
  switch (action) {
    case 1:
      edge = &wg.ytop;
      // Both neighbours limit the edge: with yborder 200, ybottom 350 and text height 16 the top
      // can go down to row 176, not 300.
      target = clamp_int(y, 0, std::min(wg.yborder - th - 8, wg.ybottom - 50));
      break;
    case 2:
      edge = &wg.ybottom;
      target = clamp_int(y, std::max(wg.yborder + 2 * th, wg.ytop + 50), screen_height - 1);
      break;
    case 3:
      edge = &wg.xleft;
      target = clamp_int(x, 0, wg.xright - min_width());
      break;
    case 4:
      edge = &wg.xright;
      target = clamp_int(x, wg.xleft + min_width(), screen_width - 1);
      break;
    default:
      edge = &wg.yborder;
      target = clamp_int(y, wg.ytop + th + 8, wg.ybottom - 2 * th);
      break;
  }
  if (*edge != target) resize_edge_step(wg, *edge, target, drag_rect);
  // The drag moves just the outline; the costly rebuild waits for click state 2.
  if (left_click_state == 2) {
    end_button();
    make_wide_graph(1);
  }
}

void zoom_keep_right(void (*zoom)()) {
  // Moves the start by the change in shown bins so that the right end stays put: 1000 bins from
  // 3000 become 2000 bins from 2000, both ending at 4000. A start below zero is corrected by
  // layout_columns.
  const int before = wg.xpoints;
  zoom();
  wg.first_xpoint -= wg.xpoints - before;
}

}  // namespace

void wg_mouse_continue() {
  const int action = mouse_action;
  if (action >= 1 && action <= 5) {
    drag_edge(action);
    return;
  }
  if (left_click_state != 2) return;
  switch (action) {
    // The range changes by a power, so the step grows with it: 32768 goes to 4096. The exponent
    // 1.18 in the next case is not the exact inverse.
    case 6: wg.yrange = std::pow(wg.yrange, 0.8f); break;
    case 7: wg.yrange = std::pow(wg.yrange, 1.18f); break;
    // The step follows the current range: at yrange 32768 the factor is 1/8.
    case 8: wg.yzero *= std::pow(wg.yrange, -0.2f); break;
    case 9: wg.yzero *= std::pow(wg.yrange, 0.18f); break;
    case 10: zoom_keep_right(wg_zoom_out); break;
    case 11: zoom_keep_right(wg_zoom_in); break;
    case 12: wg_zoom_in(); break;
    case 13: wg_zoom_out(); break;
    case 14:
      wg.avg1num = wg.avg1num >= 5 ? 1 : wg.avg1num + 1;
      wg_average_counts();
      request_screen_job(JOB_WG_BUTTONS);
      break;
    case 15: open_field(14, 4, 3, wg_spek_avgnum_entered); return;
    case 16: open_field(15, 4, 3, wg_waterfall_avgnum_entered); return;
    case 17: open_field(16, 5, 5, wg_wat_zero_entered); return;
    case 18: open_field(17, 4, 5, wg_wat_gain_entered); return;
    case 19:
      // The layout is unchanged, so this saves the record and redraws the waterfall without a
      // remake, which would empty the ring.
      wg.spur_inhibit ^= 1;
      if (wg.spur_inhibit == 1) spur_clear_count++;
      end_button();
      wg.check = WG_CHECK;
      save_window_record(WINREC_WG);
      request_screen_job(JOB_WG_WATERFALL_REDRAW);
      return;
    default:
      end_button();
      return;
  }
  end_button();
  make_wide_graph(1);
}

void wg_zoom_out() {
  // Below 128 columns zooming out is refused. Halving 1 pixel per bin gives 0, which is the change
  // to 2 bins per pixel; after that the step is a doubling with the second fft on and one bin more
  // without it.
  if (wf_width < 128) return;
  if (wg.pixels_per_xpoint > 0) {
    wg.pixels_per_xpoint /= 2;
    if (wg.pixels_per_xpoint == 0) {
      wg.xpoints_per_pixel = 2;
      wg.xpoints = 2 * wf_width;
    } else {
      wg.xpoints_per_pixel = 0;
      wg.xpoints = wf_width / wg.pixels_per_xpoint;
    }
    return;
  }
  wg.xpoints_per_pixel = second_fft_on() ? 2 * wg.xpoints_per_pixel : wg.xpoints_per_pixel + 1;
  if (wg.xpoints_per_pixel < 2) wg.xpoints_per_pixel = 2;
  wg.xpoints = wg.xpoints_per_pixel * wf_width;
}

void wg_zoom_in() {
  if (wg.pixels_per_xpoint > 0) {
    // One zoom value at a time: a doubled "pixels per xpoint" with "xpoints
    // per pixel" 1 left in place would fail the record's check next run.
    wg.pixels_per_xpoint *= 2;
    wg.xpoints_per_pixel = 0;
    wg.xpoints = wf_width / wg.pixels_per_xpoint;
    return;
  }
  // Going from 2 bins per pixel to 1 changes over to the other zoom value, so that later steps
  // double it.
  wg.xpoints_per_pixel -= 1;
  wg.xpoints = wg.xpoints_per_pixel * wf_width;
  if (wg.xpoints_per_pixel < 2) {
    wg.xpoints_per_pixel = 0;
    wg.pixels_per_xpoint = 1;
    wg.xpoints = wf_width;
  }
}

// ---------------------------------------------------------------- typed numbers
namespace {
void field_closed() {
  wg_field_box = -1;
  wg.check = WG_CHECK;
  save_window_record(WINREC_WG);
}
}  // namespace

void wg_spek_avgnum_entered() {
  // The typed number may be anything, since wg_average_counts brings it into range. That has to
  // come before the sums and the scale, which follow the new count.
  wg.spek_avgnum = entered_int;
  wg_average_counts();
  if (fft1_spectrum_avg != nullptr && fft1_power_sums != nullptr)
    sum_fft1_power_range(wf_first_bin, wf_last_bin);
  wg_spectrum_scale();
  field_closed();
  request_screen_job(JOB_WG_BUTTONS);
}

void wg_waterfall_avgnum_entered() {
  // The floor of 1 is needed here because wg_average_counts leaves this count alone when the
  // second fft is on.
  wg.waterfall_avgnum = entered_int < 1 ? 1 : entered_int;
  if (!second_fft_on()) wg_average_counts();
  wg_spectrum_scale();
  field_closed();
  request_screen_job(JOB_WG_BUTTONS);
}

void wg_wat_zero_entered() {
  wg.wat_db_zero = entered_float;
  field_closed();
  request_screen_job(JOB_WG_WATERFALL_REDRAW);
}

void wg_wat_gain_entered() {
  // The floor keeps a typed zero or negative gain from being stored.
  wg.wat_db_gain = entered_float < 0.01f ? 0.01f : entered_float;
  field_closed();
  request_screen_job(JOB_WG_WATERFALL_REDRAW);
}

// ---------------------------------------------------------------- help and number boxes
void wg_help() {
  static const int button_topics[8] = {3, 4, 5, 6, 7, 8, 9, 10};
  const bool fft2 = second_fft_on();
  int topic = 2;
  const int x = mouse_x, y = mouse_y;
  for (int k = 0; k < WG_BOXES; k++) {
    // The search does not stop at a match, so the last box wins: over an edge and a button
    // together the help is the button's, unlike the press.
    if (!inside(wg_boxes[k], x, y)) continue;
    if (k <= 4)
      topic = 100;
    else if (k <= 12)
      topic = button_topics[k - 5];
    else if (k == 13)
      topic = fft2 ? 12 : 11;
    else if (k == 14)
      topic = fft2 ? 59 : 58;
    else if (k == 15)
      topic = fft2 ? 61 : 60;
    else if (k == 16)
      topic = fft2 ? 65 : 64;
    else if (k == 17)
      topic = fft2 ? 67 : 66;
    else
      topic = 316;
  }
  help_message(topic);
}

void wg_buttons(int flag) {
  draw_area_hook(wg.xleft, wg.xright, wg.yborder, wg.ybottom);
  char text[32];
  if (flag == 1) {
    std::snprintf(text, sizeof text, "%4d", wg.spek_avgnum);
    box_colour = 14;
    draw_labelled_box(wg_boxes[14], text);
  }
  if (kill_all_flag) return;
  if (genparm[AFC_ENABLE] == 2) {
    spur_button_frame(wg.spur_inhibit == 0 ? 14 : 3);
    set_text_colour(7);
  }
  box_colour = 14;
  for (int k = 15; k <= 17; k++) {
    if (kill_all_flag) return;
    const box &b = wg_boxes[k];
    // In a low waterfall the boxes above the border would run into the top row of buttons, so they
    // are left out.
    if (!(b.y1 > wg.ytop + 1.5 * text_height)) continue;
    if (k == wg_field_box && number_field_mode != 0) {
      set_text_colour(15);
      screen_text_px(number_field_x, number_field_y, number_field_text);
      continue;
    }
    if (k == 15)
      std::snprintf(text, sizeof text, "%4d", wg.waterfall_avgnum);
    else
      std::snprintf(text, sizeof text, "%f", k == 16 ? wg.wat_db_zero : wg.wat_db_gain);
    // Cuts the six decimals to the width of the box: 20 shows as 20.00 here, and a gain of 0.25 as
    // 0.25 below.
    if (k == 16) text[5] = 0;
    if (k == 17) text[4] = 0;
    caption_box(b, text);
  }
  set_text_colour(7);
}

void show_memory_summary() {
  if (wg.yborder - 3.5 * text_height < wg.ytop) return;  // too little room
  const float sizes[5] = {static_cast<float>(fft1_memsize * 0.000001),
                          static_cast<float>(hires_memsize * 0.000001),
                          static_cast<float>(fft3_memsize * 0.000001),
                          static_cast<float>(afc_memsize * 0.000001),
                          static_cast<float>(baseband_memsize * 0.000001)};
  const float total = sizes[0] + sizes[1] + sizes[2] + sizes[3] + sizes[4];
  char text[200];
  std::snprintf(text, sizeof text,
                "%s %.1f Mbytes. fft1,fft2=%.1f  hires %.1f  fft3=%.1f  afc=%.1f  bas=%.1f)",
                PROGRAM_VERSION, total, sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]);
  // The text is cut to the window less six characters: 800 pixels at text width 8 allow 94. The
  // cap of 120 and the floor of 0 keep the cut inside the buffer.
  int length = (wg.xright - wg.xleft) / text_width - 6;
  if (length > 120) length = 120;
  if (length < 0) length = 0;
  if (length < static_cast<int>(std::strlen(text))) text[length] = 0;
  set_text_colour(15);
  screen_text_px(wg.xleft + 4 * text_width, wg.yborder - 2 * text_height, text);
  set_text_colour(7);
}

}  // namespace ombrix
