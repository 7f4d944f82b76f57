// Drawing of the baseband graph: the averaged fft3 spectrum, the filter
// curves, the BFO marker columns, the baseband waterfall with its time
// stamps, the labels of the number boxes, the Morse keying row, the
// frequency scale, the gain slider, the output level bar, the mouse-wheel
// step and the timf3 oscilloscope.
//
// Everything but bg_draw_filter, bg_erase_markers and bg_gain_slider runs in
// the screen thread. Those three run in the narrowband or the driver thread
// while the screen thread is paused. Curves are moved pixel by pixel: the
// pixel under an old point is restored from the grid colours and the kept
// rows of the filter curves and markers, never by clearing the area.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "wideband/wideband.h"

namespace ombrix {

// The narrowband thread adds lines to the waterfall ring and this thread follows it: bg_wf_drawn
// is the ring offset of the next line to paint, and it moves down by one line width at a time.
// bg_wf_row is the screen row for that line, bg_wf_redraw_pos is the ring offset at which a full
// redraw starts, and bg_wf_line_count counts lines since the last time stamp.
int bg_wf_drawn = 0, bg_wf_row = 0, bg_wf_redraw_pos = 0, bg_wf_line_count = 0,
    bg_wf_stamp_limit = 0;
// The row of the slider, shared with bg_drag, which sets it from the mouse. The old value must be
// kept until draw_bar_segment has been told where the bar was.
int gain_slider_y = -1;

// ---------------------------------------------------------------- computations

double bg_spectrum_level(float yfac_log, double power) {
  // The negated test also catches NaN, so a zero, negative or undefined power gives the floor
  // instead of reaching the logarithm.
  if (!(power > 0.0)) return -BG_LEVEL_FLOOR;
  const double v = yfac_log * std::log10(power);
  // An infinite result goes to the limit of its own sign; NaN fails the comparison and goes to the
  // lower limit.
  if (!std::isfinite(v)) return v > 0 ? BG_LEVEL_FLOOR : -BG_LEVEL_FLOOR;
  return std::clamp(v, -BG_LEVEL_FLOOR, BG_LEVEL_FLOOR);
}

// Rows grow downwards, so a level is subtracted from the base row. With base row 400, a level of
// 37.6 gives 362.4 and row 362; levels at or below zero, and NaN, lie on the base row, and high
// ones stop at top_limit.
int bg_spectrum_row(double level, int base_row, int top_limit) {
  const double v = level > 0.0 ? level : 0.0;
  const double row = base_row - v;
  if (row < top_limit) return top_limit;
  return static_cast<int>(row);
}

// The factor 2 turns an amplitude response into power, so the curve falls on the same scale as the
// spectrum. With yfac_log 20 and top 100, a response of 0.1 lands on 99 + 40 = row 139. The result
// bottom + 1 marks a response too small for the area, zero or NaN.
int bg_filter_curve_row(float r, float yfac_log, int top, int bottom) {
  if (!(r > 0.0f)) return bottom + 1;
  const double row = top - 1 + 2.0 * yfac_log * std::log10(1.0 / r);
  if (!(row <= bottom)) return bottom + 1;  // also catches NaN
  if (row < top - 1) return top - 1;        // a response above 1 stays on the top row
  return static_cast<int>(std::lround(row));
}

// Gives an index from 0 to 22 into waterfall_ramp. With zero 100 and gain 0.1, a value of 150
// gives 5, while 400 would give 30 and is held at 22.
int bg_waterfall_colour_index(int value, float zero, float gain) {
  const double x = (static_cast<double>(value) - zero) * gain;
  if (!(x > 0.0)) return 0;
  if (x >= 22.0) return 22;
  return static_cast<int>(std::lround(x));
}

// Finds the range over which the keying colours are spread. The lowest tenth of the bins is left
// out of the search, so for 64 bins it starts at bin 7; those bins are still drawn, with their
// colours limited to the ends of the ramp.
bg_keying_scale bg_keying_scale_of(const float *s, int n) {
  bg_keying_scale k;
  const int first = n / 10 + 1;
  if (s == nullptr || first >= n) return k;  // nothing to search
  float a = s[first], b = 3e38f;
  for (int i = first; i < n; ++i) {
    if (s[i] > a) a = s[i];
    if (s[i] < b) b = s[i];
  }
  // A logarithmic range needs a positive lower end, so a smallest value of zero or less leaves the
  // scale as it was constructed.
  if (!(b > 0.0f)) return k;
  // The range is held to 100 to 1 by raising the lower end: a largest value of 500 and a smallest
  // of 1 give a floor of 5.
  if (a / b > 100.0f) b = a * 0.01f;
  k.draw = true;
  k.b = b;
  k.log_range = std::log(a / b);
  return k;
}

// Spreads the values logarithmically over the indexes 0 to 22. With a floor of 1 and a largest
// value of 100, a value of 10 lies halfway and gives 11.
int bg_keying_colour_index(float s, const bg_keying_scale &k) {
  if (!(s > 0.0f)) return 0;
  const double x = std::log(s / k.b);
  // A flat spectrum (largest equal to smallest) has no range to spread over:
  // values at or below the floor take the first colour, higher ones the last.
  if (!(k.log_range > 0.0f)) return x > 0.0 ? 22 : 0;
  const double idx = x * 22.0 / k.log_range;
  if (!(idx > 0.0)) return 0;
  if (idx >= 22.0) return 22;
  return static_cast<int>(std::lround(idx));
}

// A gain of 10 sits in the middle and the full height covers seven decades. With 140 rows between
// top and bottom, a gain of 100 is one decade up, hence 20 rows above the middle.
int bg_gain_slider_row(float output_gain, int top, int bottom) {
  const int mid = (bottom + top) / 2;
  if (!(output_gain > 0.0f)) return bottom;
  const double row = mid - (bottom - top) * std::log10(output_gain * 0.1) / 7.0;
  // Extreme and NaN rows are settled here, because rounding them to an integer would not give a
  // usable row.
  if (!(row > -1e6) || !(row < 1e6)) return row > 0 ? bottom : top;
  return static_cast<int>(std::lround(row));
}

// The bar height is the peak as a share of the clip level. With top 100 and bottom 200, a peak at
// half the clip level gives a height of 49 and row 150. Without a positive clip level the height
// is zero, which also avoids the division.
int bg_level_bar_row(float peak, float clip, int top, int bottom, int &colour) {
  double h = clip > 0.0f ? (bottom - top - 2) * static_cast<double>(peak) / clip : 0.0;
  if (!std::isfinite(h)) h = 0.0;
  int row = static_cast<int>(std::lround(bottom - h - 1));
  // The mark stays inside the spectrum rows whatever the peak.
  row = std::clamp(row, top, bottom - 1);
  // The colour depends on the height before clamping for the lowest case and on the clamped row
  // for the highest: 10 below one row, 12 within three rows of the top, 7 between them.
  if (h < 1.0)
    colour = 10;
  else if (row <= top + 3)
    colour = 12;
  else
    colour = 7;
  return row;
}

// Splits the number into tens and units for two stacked lines, both carrying the sign. A step of
// -5 without AFC becomes -4 and gives "-0" and "-4"; with AFC it becomes 26 and gives " 2" and "
// 6". Hundreds are dropped, since the buffers hold just two characters and the terminator.
void bg_wheel_step_lines(int step, int afc_enabled, char line1[3], char line2[3]) {
  const int w = step + (afc_enabled ? 31 : 1);
  const char sign = w < 0 ? '-' : ' ';
  const int a = w < 0 ? -w : w;
  line1[0] = sign;
  line1[1] = static_cast<char>('0' + (a / 10) % 10);
  line1[2] = 0;
  line2[0] = sign;
  line2[1] = static_cast<char>('0' + a % 10);
  line2[2] = 0;
}

// The middle bin of the transform corresponds to sel. With size 1024, first bin 412 and 2 Hz per
// bin, the first point lies 200 Hz below it.
double bg_first_point_freq(double sel, int first_bin, int size, float hz_per_bin) {
  return sel + static_cast<double>(first_bin - size / 2) * hz_per_bin;
}

namespace {

constexpr int BG_CHANNEL_COLOUR[2] = {10, 13};

// This count is also the interleaving of fft3_power_avg and bg_spectrum_rows, so code that indexes
// them must use the same value.
int rf_channels() { return ui.rx_rf_channels > 1 ? 2 : 1; }

// The colour under a pixel of the spectrum area: a filter curve's kept row,
// a BFO marker line in its band, or the grid.
int restore_colour(int x, int y) {
  // The order decides what lies on top: filter curves first, then markers, then the grid. The
  // column is checked first because it indexes the kept rows.
  if (bg_filter_rows && bg_coh_filter_rows && x >= 0 && x < screen_width &&
      (y == bg_filter_rows[x] || y == bg_coh_filter_rows[x]))
    return 14;
  // The three markers share the height in bands from top to bottom, split at bg_marker_y1 and
  // bg_marker_y2. bg_press uses the same limits to tell which one was grabbed.
  if (x == bfo_marker_x[0] && y < bg_marker_y1) return 12;
  if (x == bfo_marker_x[1] && y >= bg_marker_y1 && y < bg_marker_y2) return 12;
  if (x == bfo_marker_x[2] && y >= bg_marker_y2) return 12;
  return bg_row_colour ? bg_row_colour[y] : 0;
}

void restore_pixel(int x, int y) { set_pixel(x, y, restore_colour(x, y)); }

// Paints the bare grid, ignoring curves and markers. It serves the code that removes those very
// items, where restore_pixel could paint them back.
void grid_pixel(int x, int y) { set_pixel(x, y, bg_row_colour ? bg_row_colour[y] : 0); }

// The time of the waterfall line now drawn, in whole seconds: the clock
// with live input, the recording's own time while one is replayed.
int waterfall_line_seconds() {
  // Replay time follows the blocks read, not the clock. With a start time of 3600, 10 blocks of
  // 48000 frames at a speed of 96000 give 3605.
  if (file_state.load() >= 2 && ui.rx_ad_speed > 0) {
    const double t = raw_file_start_time +
                     replay_block_count.load() * ad_block_frames / static_cast<double>(ui.rx_ad_speed);
    return static_cast<int>(std::llround(t));
  }
  return utc_seconds();
}

// One waterfall line of the ring at `offset` on row y.
void paint_waterfall_line(int offset, int y) {
  // The line is cut at the right screen edge, so a ring wider than the visible part causes no
  // drawing outside the screen.
  const int last = std::min(bg_wf_width, screen_width - bg_first_x);
  for (int i = 0; i < last; ++i) {
    const int idx = bg_waterfall_colour_index(shared_load(bg_waterfall[offset + i]), bg_wf_zero, bg_wf_gain);
    set_pixel(bg_first_x + i, y, waterfall_ramp[idx]);
  }
}

bool box_on_screen(const box &b) {
  return b.x1 >= 0 && b.x2 < screen_width && b.y1 >= 0 && b.y2 < screen_height;
}

// A number box in the colour given.
void label(int k, int colour, const char *text) {
  if (kill_all_flag) return;
  if (!box_on_screen(bg_boxes[k])) return;
  set_text_colour(colour);
  draw_labelled_box(bg_boxes[k], text);
}
// An on/off box: colour 56 and the text while on, colour 1 and "Off" while off.
void label_on_off(int k, bool on, const char *text) {
  label(k, on ? 56 : 1, on ? text : "Off");
}

// A waterfall box: its value, or the text being typed while its field is open.
void waterfall_box(int k, const char *value) {
  // bg_field_box is set when a number field opens and cleared by field_done, so a waterfall redraw
  // in the meantime shows the typed text instead of painting the old value over it.
  if (kill_all_flag) return;
  if (!box_on_screen(bg_boxes[k])) return;
  if (number_field_mode != 0 && bg_field_box == k) {
    char typed[NUMBER_FIELD_SIZE];
    // The length is limited so that the copied characters and the added terminator fit in the
    // local buffer.
    const int n = std::clamp(number_field_len, 0, NUMBER_FIELD_SIZE - 1);
    std::memcpy(typed, number_field_text, static_cast<size_t>(n));
    typed[n] = 0;
    set_text_colour(15);
    caption_box(bg_boxes[k], typed);
  } else {
    set_text_colour(7);
    caption_box(bg_boxes[k], value);
  }
}

// The oscilloscope's kept traces: one row per column and float.
std::vector<int> scope_rows;
// The layout for which scope_rows was allocated; bg_scope allocates it anew when either number
// changes.
int scope_columns = 0, scope_traces = 0;

}  // namespace

// ---------------------------------------------------------------- spectrum

void bg_spectrum() {
  // Moves the trace by touching just the columns whose row changed: the pixel under the old point
  // is restored, the new one set and its row kept. Levels are interpolated between neighbouring
  // points when a point covers several pixels.
  if (kill_all_flag || !fft3_power_avg || !bg_spectrum_rows || fft3_avg_count < 1) return;
  const int top_limit = bg_spectrum_top - (morse_decode_on() ? 3 : 0);
  // The stored powers are divided by the averaging count, so the height of the trace doesn't
  // depend on how many transforms were averaged.
  const double factor = static_cast<double>(bg.yfac_pwr) / fft3_avg_count;
  const int p = bg_pixels_per_point();
  const int last_col = bg_last_x - p / 2;
  const int rf = rf_channels();
  draw_area_hook(bg_first_x, bg_last_x, top_limit, bg_spectrum_bottom);
  auto level = [&](int k, int ch) {
    return bg_spectrum_level(bg.yfac_log, factor * shared_load(fft3_power_avg[rf * k + ch]));
  };
  if (rf == 1) {
    for (int k = 0; k + 1 < bg_points; ++k) {
      const double v0 = level(k, 0), v1 = level(k + 1, 0);
      for (int m = 0; m < p; ++m) {
        const int x = bg_first_x + k * p + m;
        if (x >= last_col) return;
        // The step m + 1 makes the last pixel of a point reach the next level: with 4 pixels per
        // point, levels 10 and 18 give 12, 14, 16 and 18.
        const int y = bg_spectrum_row(v0 + (m + 1) * (v1 - v0) / p, bg_spectrum_bottom, top_limit);
        const int old = bg_spectrum_rows[x];
        if (y != old) {
          restore_pixel(x, old);
          set_pixel(x, y, 15);
          bg_spectrum_rows[x] = static_cast<int16_t>(y);
        }
      }
      if (kill_all_flag) return;
    }
    return;
  }
  for (int k = 0; k + 1 < bg_points; ++k) {
    double v0[2], v1[2];
    for (int ch = 0; ch < 2; ++ch) v0[ch] = level(k, ch), v1[ch] = level(k + 1, ch);
    for (int m = 0; m < p; ++m) {
      const int x = bg_first_x + k * p + m;
      if (x >= last_col - 1) return;
      int y[2];
      // The first channel has its base one row higher, so two channels with no level show as two
      // separate lines.
      for (int ch = 0; ch < 2; ++ch)
        y[ch] = bg_spectrum_row(v0[ch] + m * (v1[ch] - v0[ch]) / p,
                                bg_spectrum_bottom - (ch == 0 ? 1 : 0), top_limit);
      int16_t *kept = bg_spectrum_rows + 2 * x;
      // Where both channels fall on one row, a single pixel in colour 15 stands for both, and both
      // kept rows are set to it.
      if (y[0] == y[1]) {
        if (kept[0] != y[0] || kept[1] != y[1]) {
          restore_pixel(x, kept[0]);
          restore_pixel(x, kept[1]);
          set_pixel(x, y[0], 15);
          kept[0] = kept[1] = static_cast<int16_t>(y[0]);
        }
        continue;
      }
      for (int ch = 0; ch < 2; ++ch) {
        if (kept[ch] == y[ch]) continue;
        restore_pixel(x, kept[ch]);
        set_pixel(x, y[ch], BG_CHANNEL_COLOUR[ch]);
        kept[ch] = static_cast<int16_t>(y[ch]);
      }
    }
    if (kill_all_flag) return;
  }
}

// Returns the trace to the base row, both on the screen and in the kept rows, so the next
// bg_spectrum starts from a consistent state. fft3_avgnum_entered calls it from outside the screen
// thread and must pause that thread first.
void bg_erase_spectrum() {
  if (!bg_spectrum_rows) return;
  const int rf = rf_channels();
  for (int x = bg_first_x; x <= bg_last_x && x < screen_width; ++x) {
    for (int ch = 0; ch < rf; ++ch) {
      int16_t &kept = bg_spectrum_rows[rf * x + ch];
      if (kept != bg_spectrum_bottom) grid_pixel(x, kept);
      kept = static_cast<int16_t>(bg_spectrum_bottom);
    }
  }
}

// ---------------------------------------------------------------- filter curves, markers

void bg_draw_filter(int centre_bin) {
  // Works in three passes: the old curves are erased from their kept rows, the kept rows are
  // cleared, and the new curves are drawn. The erasing must come first, because the kept rows are
  // the sole record of where the old curves are.
  if (kill_all_flag || !bg_filter_rows || !bg_coh_filter_rows) return;
  const int p = bg_pixels_per_point();
  const int ybottom = bg.ybottom;
  for (int x = bg_first_x; x <= bg_last_x; x += p) {
    for (int16_t *rows : {bg_filter_rows, bg_coh_filter_rows}) {
      const int y = rows[x];
      // Skips columns whose kept row is -1, and rows at or below the bottom edge of the window.
      // The highest row a curve can have, one above the spectrum top, still passes.
      if (y > bg_spectrum_top - 2 && y < ybottom) grid_pixel(x, y);
    }
  }
  // With -1 in a column, restore_colour finds no curve there; values left behind would make it
  // paint points of a curve that is gone.
  for (int x = 0; x < screen_width; ++x) bg_filter_rows[x] = bg_coh_filter_rows[x] = -1;
  if (kill_all_flag) return;
  const int first_bin = centre_bin - fft3_size / 2 + bg_first_bin;
  const float *filters[2] = {bb_filter, coh_filter};
  int16_t *kept[2] = {bg_filter_rows, bg_coh_filter_rows};
  for (int f = 0; f < 2; ++f) {
    if (!filters[f]) continue;
    for (int k = 0, x = bg_first_x; x <= bg_last_x; ++k, x += p) {
      // The filters are read shifted by centre_bin. With size 1024, centre 512 and first visible
      // bin 400, the first column shows bin 400. Columns that would fall outside the transform
      // repeat the end bin.
      const int bin = std::clamp(first_bin + k, 0, fft3_size - 1);
      const int y = bg_filter_curve_row(filters[f][bin], bg.yfac_log, bg_spectrum_top,
                                        bg_spectrum_bottom);
      kept[f][x] = static_cast<int16_t>(y);
      set_pixel(x, y, 14);
    }
    if (kill_all_flag) return;
  }
}

// Must run while bfo_marker_x still holds the old columns; bg_drag therefore calls it before
// bg_bfo_markers. A first marker at column 0 or less means there is nothing to erase.
void bg_erase_markers() {
  if (kill_all_flag || bfo_marker_x[0] <= 0) return;
  auto erase = [](int x, int y1, int y2) {
    if (x < 0 || x >= screen_width) return;
    for (int y = y1; y <= y2; ++y) grid_pixel(x, y);
  };
  erase(bfo_marker_x[2], bg_marker_y2, bg_spectrum_bottom);
  erase(bfo_marker_x[1], bg_marker_y1, bg_marker_y2 - 1);
  erase(bfo_marker_x[0], bg_spectrum_top, bg_marker_y1 - 1);
}

// ---------------------------------------------------------------- waterfall

// The ring itself is made empty by the window's make; the narrowband thread
// writes its lines while this thread draws, so this thread never writes it.
void bg_waterfall_reset() {
  // Puts the reading side back to the start of the ring and the lowest row that new lines use.
  bg_wf_drawn = 0;
  bg_wf_row = bg_wf_start;
  bg_wf_redraw_pos = 0;
  bg_wf_stamp_limit = bg.yborder;
}

// Equal offsets mean that the screen has caught up with the ring.
bool bg_lines_pending() { return bg_waterfall && bg_wf_drawn != bg_wf_line; }

// Paints one line per call, each one row above the last. When the rows above the image are used
// up, the whole image is redrawn lower down and the freed rows are cleared for the next lines.
void bg_waterfall_lines() {
  if (kill_all_flag || !bg_waterfall || bg_wf_width <= 0 || bg_wf_size <= 0) return;
  paint_waterfall_line(bg_wf_drawn, bg_wf_row);
  if (kill_all_flag) return;
  bg_wf_row--;
  bg_wf_line_count++;
  // With a text height of 16, a stamp comes with the 33rd line, so stamps can't overlap.
  if (bg_wf_line_count > 2 * text_height) {
    if (bg_stamps && bg_stamp_count > 0) {
      // Entry 0 is the newest stamp; the others move up one place and the oldest is lost.
      for (int i = bg_stamp_count - 1; i > 0; --i) bg_stamps[i] = bg_stamps[i - 1];
      const int t = waterfall_line_seconds();
      // The doubled remainder keeps the result from 0 to 3599 even for a negative time. 3725
      // seconds gives 125 and the text "02.05", minutes and seconds.
      const int in_hour = ((t % 3600) + 3600) % 3600;
      std::snprintf(bg_stamps[0].text, sizeof bg_stamps[0].text, "%02d.%02d", in_hour / 60,
                    in_hour % 60);
      bg_stamps[0].row = bg_wf_row + text_height / 2;
      set_text_colour(7);
      screen_text_px(bg.xleft + 2, bg_stamps[0].row, bg_stamps[0].text);
    }
    bg_wf_line_count = 0;
  }
  // Newer lines lie at lower offsets, so going forward in time means stepping down and wrapping to
  // the end of the ring.
  bg_wf_drawn -= bg_wf_width;
  if (bg_wf_drawn < 0) bg_wf_drawn += bg_wf_size;
  if (bg_wf_row < bg_wf_top) {
    // The stamps move down with the image, and the redraw start moves back by the same number of
    // lines. Both must be done before the redraw, which uses them.
    for (int i = 0; bg_stamps && i < bg_stamp_count; ++i) bg_stamps[i].row += bg_wf_gap;
    bg_wf_redraw_pos -= bg_wf_gap * bg_wf_width;
    while (bg_wf_redraw_pos < 0) bg_wf_redraw_pos += bg_wf_size;
    bg_wf_row = bg_wf_start;
    bg_waterfall_redraw();
    if (kill_all_flag) return;
    // Clearing follows the redraw because the redraw begins at bg_wf_start, a row that must be
    // blank again for the next incoming line.
    fill_box(bg.xleft + 1, bg_wf_top, bg_last_x - bg.xleft, bg_wf_start - bg_wf_top + 1, 0);
  }
}

// Repaints from bg_wf_row downwards, going from newer to older lines in the ring. It serves both
// the scroll step and a change of zero or gain, so the scale is recomputed first.
void bg_waterfall_redraw() {
  if (kill_all_flag || !bg_waterfall || bg_wf_width <= 0 || bg_wf_size < bg_wf_width) return;
  bg_waterfall_scale();
  const int last_row = bg_wf_row + bg_wf_height - bg_wf_gap - 1;
  const int yield_rows = wf_redraw_yield > 0 ? wf_redraw_yield : 200;
  int offset = bg_wf_redraw_pos;
  int rows = 0;
  for (int y = bg_wf_row; y <= last_row; ++y) {
    // The margin left of the lines holds the time stamps; it is blanked row by row so that stamps
    // at their old places vanish.
    if (bg_first_x - 1 >= bg.xleft + 1) hline(bg.xleft + 1, y, bg_first_x - 1, 0);
    paint_waterfall_line(offset, y);
    if (kill_all_flag) return;
    offset += bg_wf_width;
    // Wraps before a line could run past the end of the ring.
    if (offset > bg_wf_size - bg_wf_width) offset = 0;
    if (++rows >= yield_rows) {
      rows = 0;
      // A full redraw is long, so pause and leave requests are answered inside it; otherwise
      // another thread asking for a pause would have to wait for the last row.
      const uint8_t request = thread_request[THREAD_SCREEN];
      if (request == THRQ_LEAVE) return;
      if (request == THRQ_PAUSE) {
        // The reply tells the requester that drawing has stopped. The wait is a loop because a
        // semaphore signal alone doesn't prove that the pause has ended, and RUNNING is reported
        // only after the request has changed to something other than leave.
        thread_reply[THREAD_SCREEN] = THRR_PAUSED;
        while (thread_request[THREAD_SCREEN] == THRQ_PAUSE && !kill_all_flag) sem_wait(SEM_SCREEN);
        if (thread_request[THREAD_SCREEN] == THRQ_LEAVE || kill_all_flag) return;
        thread_reply[THREAD_SCREEN] = THRR_RUNNING;
      } else {
        yield_cpu();
      }
    }
  }
  set_text_colour(7);
  for (int i = 0; bg_stamps && i < bg_stamp_count; ++i) {
    // Stamps are ordered from newest to oldest and so from top to bottom; the first one too low
    // ends the loop.
    if (bg_stamps[i].row >= bg_wf_stamp_limit - 2 * text_height) break;
    screen_text_px(bg.xleft + 2, bg_stamps[i].row, bg_stamps[i].text);
    if (kill_all_flag) return;
  }
  // The waterfall boxes lie over the image, so they are drawn again after it.
  bg_labels(0);
}

// ---------------------------------------------------------------- labels

void bg_labels(int full) {
  // With full set, all the number and switch boxes are renewed; otherwise just the three waterfall
  // boxes are, which is what a redraw of the image needs.
  if (kill_all_flag) return;
  char text[32];
  if (full) {
    std::snprintf(text, sizeof text, "%4d", bg.fft3_avgnum);
    label(23, 7, text);
    label(19, 7, bg_da_bytes == 2 ? "16" : " 8");
    std::snprintf(text, sizeof text, "Rat%3d", bg.coh_factor);
    label(21, 7, text);
    // Mode 4 is FM, which shows neither the AGC boxes nor the output mode; mode 5, AM, leaves out
    // the output mode alone.
    if (run_mode != 4) {
      static const char *const agc_text[3] = {"Off", "AGC", "COH"};
      label_on_off(24, bg.agc_flag != 0, agc_text[std::clamp(bg.agc_flag, 0, 2)]);
      if (bg.agc_flag != 0) {
        std::snprintf(text, sizeof text, "A%d", bg.agc_attack);
        label(25, 7, text);
        std::snprintf(text, sizeof text, "R%d", bg.agc_release);
        label(26, 7, text);
      }
      if (run_mode != 5) {
        static const char *const mode_text[3] = {"Off", "Exp", "Lim"};
        label_on_off(15, output_mode != 0, mode_text[std::clamp(output_mode, 0, 2)]);
      }
    }
    // The same condition as afc2_boxes_shown, which decides whether these two fields open. The two
    // must change together, or a blank box would accept input.
    if ((afc_on() && ag.mode != 0) || coh_mode != 0) {
      const int colour = bg.afc2_range != 0 ? 56 : 1;
      std::snprintf(text, sizeof text, "Rng%3d", bg.afc2_range);
      label(31, colour, text);
      std::snprintf(text, sizeof text, "Del%4d", bg.afc2_delay);
      label(32, colour, text);
    } else {
      label(31, 0, "      ");
      label(32, 0, "      ");
    }
    std::snprintf(text, sizeof text, "Coh%d", coh_mode);
    label_on_off(16, coh_mode != 0, text);
    label_on_off(17, delay_stereo != 0, "Del");
    std::snprintf(text, sizeof text, "%3d", bg.delay_points);
    label(22, 7, text);
    label_on_off(20, xy_stereo != 0, "X+Y");
    set_text_colour(7);
  }
  const int height = bg.yborder - bg.ytop;
  // The boxes need room above the border: with a text height of 16, more than 42 rows for these
  // two and more than 58 for the gain box.
  if (height > 2.5 * text_height + 2) {
    std::snprintf(text, sizeof text, "%4d", bg.waterfall_avgnum);
    waterfall_box(30, text);
    std::snprintf(text, sizeof text, "%f", bg.waterfall_zero);
    // Cuts the text to the length of the number field: 12.5 prints as "12.500000" and shows as
    // "12.50". The gain below is cut to four characters in the same way.
    text[5] = 0;
    waterfall_box(28, text);
  }
  if (height > 3.5 * text_height + 2) {
    std::snprintf(text, sizeof text, "%f", bg.waterfall_gain);
    text[4] = 0;
    waterfall_box(29, text);
  }
  set_text_colour(7);
}

// ---------------------------------------------------------------- keying row

void bg_keying_row() {
  // Draws the keying spectrum mirrored about the centre: bin 0 once, then the others on both
  // sides. With 2 pixels per point, bin 5 lies 10 columns to the left and to the right. The loop
  // ends at the right edge or at the last bin.
  if (kill_all_flag || !keying_spectrum) return;
  const int n = keying_spectrum_size;
  const bg_keying_scale k = bg_keying_scale_of(keying_spectrum, n);
  if (!k.draw) return;
  const int p = bg_pixels_per_point();
  const int c0 = (bg_first_x + bg_last_x) / 2 + 1 + p / 2;
  fill_box(c0, bg_spectrum_top, p, 3, waterfall_ramp[bg_keying_colour_index(keying_spectrum[0], k)]);
  for (int i = 1; i < n && c0 + i * p < bg_last_x; ++i) {
    const int colour = waterfall_ramp[bg_keying_colour_index(keying_spectrum[i], k)];
    fill_box(c0 - i * p, bg_spectrum_top, p, 3, colour);
    fill_box(c0 + i * p, bg_spectrum_top, p, 3, colour);
    if (kill_all_flag) return;
  }
}

// ---------------------------------------------------------------- scale, slider, level, wheel

void bg_freq_scale() {
  // A negative frequency means that none is selected, so there is no scale to draw.
  if (kill_all_flag || sel_freq[0] < 0) return;
  center_marker_x = -1;
  freq_scale(bg_boxes[13].x2, bg_boxes[8].x1, bg.ytop, bg_first_x,
             bg_first_point_freq(sel_freq[0], bg_first_bin, fft3_size, fft3_hz_per_bin),
             fft3_hz_per_bin / bg_pixels_per_point());
}

// Turns the stored gain into a row and then calls bg_output_gain, the same order as in bg_drag,
// where the row comes from the mouse.
void bg_gain_slider() {
  if (kill_all_flag) return;
  const int old = gain_slider_y;
  gain_slider_y = bg_gain_slider_row(bg.output_gain, bg_spectrum_top, bg_spectrum_bottom);
  bg_output_gain();
  if (bg_slider_save)
    draw_bar_segment(bg_slider_x1, bg_slider_x2, bg_spectrum_bottom, gain_slider_y, old, 35,
                     bg_slider_save);
}

void bg_level_bar() {
  if (kill_all_flag) return;
  // The old mark is erased at its kept row before that row is replaced.
  fill_box(bg_level_x, bg_level_y, text_width / 2, 3, 0);
  int colour = 7;
  bg_level_y = bg_level_bar_row(output_peak, static_cast<float>(output_clip), bg_spectrum_top,
                                bg_spectrum_bottom, colour);
  fill_box(bg_level_x, bg_level_y, text_width / 2, 3, colour);
  // Clearing the peak makes the next bar show the largest output since this one.
  output_peak = 0.0f;
}

void bg_wheel_step_number() {
  if (kill_all_flag) return;
  char line1[3], line2[3];
  bg_wheel_step_lines(bg.mouse_wheel_step, afc_on(), line1, line2);
  const int x = bg.xright - 2 * text_width - 2;
  set_text_colour(7);
  screen_text_px(x, bg.ytop + 2 + static_cast<int>(std::lround(1.5 * text_height)), line1);
  screen_text_px(x, bg.ytop + 2 + static_cast<int>(std::lround(2.5 * text_height)), line2);
}

// ---------------------------------------------------------------- timf3 oscilloscope

bool bg_scope_due() {
  return da_state >= 0 && bg.oscill_on != 0 && timf3_buf != nullptr &&
         ((timf3_write - bg_scope_pos) & timf3_mask) > scope_timf3_span;
}

void bg_scope() {
  // Looks for the strongest point in one step of the buffer and draws the traces around it, which
  // holds the picture steady on a repeating signal. The read position moves on by one step even
  // when nothing is drawn.
  if (kill_all_flag || !timf3_buf || timf3_mask <= 0) return;
  const int q = std::clamp(point_floats, 1, 8);
  const int step = scope_timf3_step > 0 ? scope_timf3_step : q;
  const int pos = bg_scope_pos & timf3_mask;
  // The first point of largest energy in one step from the read position.
  int peak = -1;
  double peak_energy = 0.0;
  for (int i = 0; i + q <= step; i += q) {
    double e = 0.0;
    for (int j = 0; j < q; ++j) {
      const double v = timf3_buf[(pos + i + j) & timf3_mask];
      e += v * v;
    }
    if (e > peak_energy) {
      peak_energy = e;
      peak = (pos + i) & timf3_mask;
    }
  }
  // In a step of pure zeros no peak is found, and the previous traces stay on the screen.
  if (peak >= 0) {
    const int columns = screen_width / 2;
    // Starts ahead of the peak so that what led up to it is visible. With a screen 1600 wide, one
    // channel and 2 floats per point, that is 400 floats, or 200 columns.
    int start = (peak - rf_channels() * screen_width / 4) & timf3_mask;
    // Aligns the start to a whole point, so that a given float of the point stays on its own
    // trace.
    start -= start % q;
    if (scope_columns != columns || scope_traces != q) {
      // The value -1 marks a column not drawn yet, which the erasing loop skips.
      scope_rows.assign(static_cast<size_t>(columns) * q, -1);
      scope_columns = columns;
      scope_traces = q;
    }
    auto kept = [&](int c, int j) -> int & { return scope_rows[static_cast<size_t>(c) * q + j]; };
    // The old traces are drawn over in colour 0 while their rows are still kept; the next loop
    // overwrites those rows.
    for (int j = 0; j < q; ++j)
      for (int c = 1; c < columns; ++c)
        if (kept(c - 1, j) >= 0 && kept(c, j) >= 0) draw_line(c - 1, kept(c - 1, j), c, kept(c, j), 0);
    if (kill_all_flag) return;
    for (int c = 0; c < columns; ++c) {
      for (int j = 0; j < q; ++j) {
        const float v = timf3_buf[(start + c * q + j) & timf3_mask];
        const double row = scope_trace_y[std::clamp(q - j, 0, 7)] - static_cast<double>(v) * bg.oscill_gain;
        // Large samples are held at the screen edges and undefined ones go to row 0, so the line
        // drawing gets valid rows.
        kept(c, j) = std::isfinite(row)
                         ? static_cast<int>(std::clamp(row, 0.0, static_cast<double>(screen_height - 1)))
                         : 0;
      }
    }
    for (int j = 0; j < q; ++j) {
      for (int c = 1; c < columns; ++c) draw_line(c - 1, kept(c - 1, j), c, kept(c, j), j % 2 == 0 ? 10 : 13);
      if (kill_all_flag) return;
    }
  }
  bg_scope_pos = (pos + step) & timf3_mask;
}

// ---------------------------------------------------------------- screen-thread entries

namespace {
void bg_labels_full() { bg_labels(1); }
// A peak of exactly zero leaves the last bar in place, without a redraw.
void bg_level_bar_if_set() {
  if (output_peak != 0.0f) bg_level_bar();
}
void bg_scope_if_due() {
  if (bg_scope_due()) bg_scope();
}
}  // namespace

// Fills the table through which the screen thread reaches this graph. Labels, level bar and
// oscilloscope go through small wrappers that supply the argument or test whether there is
// anything to draw.
void bg_screen_jobs() {
  screen_routines.bg_waterfall_reset = bg_waterfall_reset;
  screen_routines.bg_lines_pending = bg_lines_pending;
  screen_routines.bg_waterfall_lines = bg_waterfall_lines;
  screen_routines.bg_spectrum = bg_spectrum;
  screen_routines.bg_waterfall_redraw = bg_waterfall_redraw;
  screen_routines.bg_freq_scale = bg_freq_scale;
  screen_routines.bg_labels = bg_labels_full;
  screen_routines.bg_keying_row = bg_keying_row;
  screen_routines.bg_wheel_step_number = bg_wheel_step_number;
  screen_routines.bg_level_bar = bg_level_bar_if_set;
  screen_routines.bg_scope = bg_scope_if_due;
}


}  // namespace ombrix
