// The TX test oscilloscope (thread 13, TX TEST's second stage): every fft1
// transform is turned back into the band-limited time signal, whose
// amplitude and phase step per point fill a ring that is drawn over the
// whole screen, triggered on the amplitude.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fft/fft.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "params/params.h"
#include "tx/tx.h"
#include "wideband/wideband.h"

namespace ombrix {

// Turns waiting fft1 transforms into ring points, finds a trigger among them and redraws the
// picture from the ring. The thread runs the set-up once, since every other step relies on the row
// layout, ring mask and cleared buffers it leaves. Within a wake, collecting comes first and moves
// timf2_write_pos, the trigger search then sets timf2_blanked_pos, and drawing reads both. The
// ring lives in fft2_ring and the last drawn rows in timf2_power, so a redraw can erase the old
// traces without keeping a copy of the screen.
float scope_gain = 1.0f, scope_gain2 = 500.0f;
std::atomic<int> scope_time_scale{1}, scope_trigger_mode{0};

namespace {

constexpr int SELF = THREAD_TX_SCOPE;
constexpr float PI_F = 3.1415927f, TWO_PI_F = 6.2831855f;

// Indexed by scope_trigger_mode: the first two modes use a threshold of 10 percent of the maximum,
// the last two 95 percent.
const char *const trigger_names[4] = {"Low rise", "Low fall", "High rise", "High fall"};

// Fixed for a stage (set by thread 13 at its start, read by it and by the
// user command thread's redraws after a key): the rows of the picture and
// the amplitude's scale.
struct scope_setup {
  int rf = 1;
  int base_row = 0, top_row = 0, middle_row = 0, grid_step = 0;
  float amplitude_scale = 0.0f;
  float rate = 0.0f;  // points per second of the ring
};
scope_setup scope;

// What thread 13 keeps between its wakes (the user command thread's
// trigger moves go through timf2_blanked_pos).
struct scope_state {
  // Write position at the last search or skipped picture. The next search starts one screen span
  // before it, so successive searches join without a gap.
  int last_search_end = 0;
  std::vector<float> work;
};
scope_state kept;

bool asked_to_run() { return thread_request[SELF] == THRQ_RUN && !kill_all_flag; }

int ring_points() { return timf2_mask + 1; }

// Floats of ring point n (its channel c): {amplitude or raw re, phase step,
// angle or raw im}.
float *slot(int n, int c) {
  // The mask wraps n at both ends, so callers may pass write + i or a position just below zero: -1
  // becomes the last point.
  return fft2_ring + 2 * (static_cast<int64_t>(n & timf2_mask) * scope.rf + c);
}

// The drawn rows of column x: amplitude and phase of every channel.
int32_t *stored_rows(int x) {
  // Each column holds 2 * rf integers, amplitude row then phase row for each channel, so scope.rf
  // must be set before this is used.
  return reinterpret_cast<int32_t *>(timf2_power) + static_cast<int64_t>(x) * 2 * scope.rf;
}

// Rows grow downwards, so top_row is the smaller limit. The negated comparison also sends a NaN to
// top_row instead of converting it to int.
int clamp_row(float row) {
  if (!(row > static_cast<float>(scope.top_row))) return scope.top_row;
  if (row > static_cast<float>(scope.base_row)) return scope.base_row;
  return static_cast<int>(row);
}

// Summing the channels gives them one common trigger, so their traces stay aligned in time.
float amplitude_value(int n) {
  float a = 0.0f;
  for (int c = 0; c < scope.rf; c++) a += slot(n, c)[0];
  return a;
}

}  // namespace

// Order matters: slot() and stored_rows() need scope.rf, and ring_points() needs timf2_mask, so
// both are set before the buffers are cleared. A screen 1000 rows high gives base 800, top 100,
// middle 500 and a grid step of 70.
void tx_scope_setup() {
  scope.rf = std::max(1, static_cast<int>(ui.rx_rf_channels));
  scope.base_row = static_cast<int>(0.8 * screen_height);
  scope.top_row = static_cast<int>(0.1 * screen_height);
  scope.middle_row = static_cast<int>(0.5 * screen_height);
  scope.grid_step = (scope.base_row - scope.top_row) / 10;
  scope.amplitude_scale =
      static_cast<float>(0.2 * screen_height / (std::sqrt(static_cast<double>(fft1_size)) * 65536.0));
  scope.rate = timf1_sampling_speed;
  // Used as a bit mask, so the point count must be a power of two.
  timf2_mask = (fft2_ring_transforms * fft2_size) / 2 - 1;
  timf2_write_pos = 0;
  kept.last_search_end = 0;
  // A negative position means no trigger yet, and draw_tx_scope then returns at once.
  timf2_blanked_pos = -1;
  scope_gain = 1.0f;
  scope_gain2 = 500.0f;
  scope_time_scale = 1;
  scope_trigger_mode = 0;
  scope_display_flags = 0;
  scope_pause = 0;
  kept.work.assign(2 * static_cast<size_t>(fft1_size), 0.0f);
  init_fft_tables(0, fft1_n, fft1_size, fft2_sincos, sincos_table_size(0, fft1_size), fft2_permute,
                  permute_table_size(0, fft1_size));
  // The first transform adds its first half to what the ring holds, so it has to start from zeros.
  std::fill_n(fft2_ring, 2 * static_cast<int64_t>(ring_points()) * scope.rf, 0.0f);
  for (int x = 0; x < screen_width; x++)
    for (int k = 0; k < 2 * scope.rf; k++) stored_rows(x)[k] = scope.base_row;
  hline(0, scope.base_row, screen_width - 1, 15);
}

// Overlap-add: consecutive transforms overlap by half, so each call finishes N/2 points by adding
// its first half to the second half saved by the call before. The new second half is parked raw in
// the ring beyond the new write position.
void tx_scope_collect() {
  const int N = fft1_size, half = N / 2;
  const int pf = 2 * scope.rf;
  const float *transform = fft1_float + fft1_back_pos;
  float *w = kept.work.data();
  const int write = timf2_write_pos;
  for (int c = 0; c < scope.rf; c++) {
    // The transform works in place, so w still holds the previous channel's signal. Clearing it
    // also leaves the bins outside the passband at zero.
    std::fill(kept.work.begin(), kept.work.end(), 0.0f);
    for (int b = std::max(fft1_first_bin, 0); b <= fft1_last_bin && b < N; b++) {
      // Channels are interleaved within a bin: with two channels, bin 3 of channel 1 starts at
      // float 3 * 4 + 2 = 14.
      w[2 * b] = transform[static_cast<int64_t>(b) * pf + 2 * c];
      w[2 * b + 1] = transform[static_cast<int64_t>(b) * pf + 2 * c + 1];
    }
    if (iq_input()) swap_complex_halves(N, w);
    dif_fft_neg(N, fft1_n, w, fft2_sincos, fft2_permute);
    for (int i = 0; i < half; i++) {
      const int n = (write + i) & timf2_mask, p = (n - 1) & timf2_mask;
      // Results go one slot back: slot n must keep its angle until point n + 1 has taken the
      // difference. At i = 0 the slot before holds the angle left by the previous call.
      float *at = slot(n, c), *before = slot(p, c);
      const float re = at[0] + w[2 * i], im = at[1] + w[2 * i + 1];
      const float angle = at[0] == 0.0f ? 0.0f : std::atan2(im, re);
      float step = angle - before[1];
      // Folds the difference into -pi to pi: going from 3.0 to -3.0 rad gives -6.0, which becomes
      // about 0.28.
      if (step > PI_F) step -= TWO_PI_F;
      if (step < -PI_F) step += TWO_PI_F;
      before[0] = std::sqrt(re * re + im * im) * scope.amplitude_scale;
      before[1] = step;
      at[1] = angle;
    }
    for (int i = half; i < N; i++) {
      float *at = slot(write + i, c);
      at[0] = w[2 * i];
      at[1] = w[2 * i + 1];
    }
  }
  fft1_back_pos = (fft1_back_pos + fft1_block) & fft1_ring_mask;
  timf2_write_pos = (write + half) & timf2_mask;
}

// Finds the largest summed amplitude in the new stretch, then with two channels moves from it to
// the chosen edge. With a span of 1000, a last end of 5000 and a write position of 6000, it
// searches 4000 to 4999, so a full span follows every candidate.
int tx_scope_trigger() {
  const int mask = timf2_mask;
  const int w = screen_width * scope_time_scale;
  const int u = (kept.last_search_end - w) & mask;
  const int end = (timf2_write_pos - w) & mask;
  // Limit for walking back, one span before the search window; without it a steady signal would
  // never end the walk.
  const int low = (u - w) & mask;
  int trigger = u;
  float m = -1.0f;
  for (int i = u; i != end; i = (i + 1) & mask) {
    const float v = amplitude_value(i);
    if (v > m) {
      m = v;
      trigger = i;
    }
  }
  if (scope.rf == 2) {
    const int mode = scope_trigger_mode;
    // With a maximum of 100, mode 0 has a threshold of 10: for amplitudes 5, 12, 60, 100 the walk
    // back stops at 12, the first point of the rise.
    const float t = (mode < 2 ? 0.1f : 0.95f) * m;
    if (mode == 0 || mode == 2) {
      while (trigger != low && amplitude_value((trigger - 1) & mask) >= t) trigger = (trigger - 1) & mask;
    } else {
      while (trigger != end && amplitude_value(trigger) >= t) trigger = (trigger + 1) & mask;
      if (trigger != end) trigger = (trigger + 1) & mask;
    }
  }
  timf2_blanked_pos = trigger;
  kept.last_search_end = timf2_write_pos;
  return 1;
}

// Erases the old traces before drawing the grid, because erasing in colour 0 also wipes grid
// pixels. Rows are stored as they are drawn, for the next erase and for the line to the next
// column.
void draw_tx_scope() {
  const int trigger = timf2_blanked_pos;
  if (trigger < 0 || fft2_ring == nullptr || timf2_power == nullptr) return;
  const int rf = scope.rf, th = text_height;
  // The previous traces in colour 0.
  const bool lines = (scope_display_flags & 4) != 0;
  for (int x = 0; x < screen_width; x++) {
    for (int k = 0; k < 2 * rf; k++) {
      const int r = stored_rows(x)[k];
      if (lines && x > 0)
        draw_line(x - 1, stored_rows(x - 1)[k], x, r, 0);
      else
        set_pixel(x, r, 0);
    }
  }
  // Bit 4 records that the picture on screen was drawn with lines. It is separate from bit 2, the
  // mode wanted now, so a picture is erased the way it was drawn even after a toggle.
  scope_display_flags &= ~4;
  // The grid.
  if (scope.grid_step > 0)
    for (int y = scope.base_row - scope.grid_step; y > scope.top_row; y -= scope.grid_step)
      hline(0, y, screen_width - 1, 3);
  hline(0, scope.base_row, screen_width - 1, 7);
  if (scope.grid_step > 0)
    for (int x = 0; x < screen_width; x += scope.grid_step)
      for (int y = scope.base_row; y < scope.base_row + th / 2 && y < screen_height; y++)
        set_pixel(x, y, 15);
  // Two entries per table, so scope.rf must not exceed 2.
  const int amp_colour[2] = {15, 14}, phase_colour[2] = {12, 10};
  float reference[2] = {0.0f, 0.0f};
  for (int c = 0; c < rf; c++) {
    reference[c] = slot(trigger, c)[1];
    char text[64];
    // Radians per point times points per second over 2000 pi gives kHz: a step of -0.1 at 96000
    // points per second shows about 1.53 kHz.
    std::snprintf(text, sizeof text, "%f kHz   ",
                  -reference[c] * scope.rate * 0.00015915494309189535f);
    set_text_colour(phase_colour[c]);
    screen_text_px(screen_width / 2, scope.base_row + (c + 1) * th, text);
  }
  set_text_colour(7);
  const int ts = scope_time_scale;
  // Puts the trigger a quarter of the way across: with 1000 columns and time scale 2, start lies
  // 500 points earlier, which is column 250.
  const int start = (trigger - ts * screen_width / 4) & timf2_mask;
  const int available = (timf2_write_pos - start) & timf2_mask;
  const bool line_mode = (scope_display_flags & 2) != 0;
  const bool log_mode = (scope_display_flags & 1) != 0;
  for (int x = 0; x < screen_width && static_cast<int64_t>(x) * ts < available; x++) {
    const int n = (start + x * ts) & timf2_mask;
    int32_t *rows = stored_rows(x);
    for (int c = 0; c < rf; c++) {
      float a = slot(n, c)[0] * scope_gain;
      // Two grid steps per decade, with 0.1 on the base row: 1 lies two steps up and 10 four. The
      // lower bound keeps log10 away from zero.
      if (log_mode) a = (std::log10(std::max(a, 1e-10f)) + 1.0f) * 2.0f * scope.grid_step;
      const int ar = clamp_row(static_cast<float>(scope.base_row) - a);
      // Plotted relative to the step at the trigger, so the phase trace crosses the middle row
      // there and shows frequency deviation.
      const int pr = clamp_row(static_cast<float>(scope.middle_row) -
                               (slot(n, c)[1] - reference[c]) * scope_gain2);
      if (line_mode && x > 0) {
        scope_display_flags |= 4;
        draw_line(x - 1, stored_rows(x - 1)[2 * c], x, ar, amp_colour[c]);
        draw_line(x - 1, stored_rows(x - 1)[2 * c + 1], x, pr, phase_colour[c]);
      } else {
        set_pixel(x, ar, amp_colour[c]);
        set_pixel(x, pr, phase_colour[c]);
      }
      rows[2 * c] = ar;
      rows[2 * c + 1] = pr;
    }
  }
  refresh_screen();
}

// The scale figures are per grid step. At 96000 points per second, a 70-row step and the starting
// gain of 500, a step is 0.14 rad per point, or about 2.14 kHz.
void show_tx_scope_help() {
  const int tw = text_width, th = text_height;
  if (scope_pause == 0) {
    set_text_colour(7);
    screen_text(10, 0, "Press P for PAUSE to view data in memory.");
  } else {
    clear_rows(0, 0);
    set_text_colour(14);
    screen_text(10, 0, "Press R to restart sampling.");
  }
  set_text_colour(7);
  char text[96];
  std::snprintf(text, sizeof text, "Trig mode: %s  (M to change)  ",
                trigger_names[std::clamp(scope_trigger_mode.load(), 0, 3)]);
  screen_text(20, 2, text);
  std::snprintf(text, sizeof text, "Display mode: %s  (L to change)  ",
                (scope_display_flags & 1) != 0 ? "Log" : "Lin");
  screen_text(20, 3, text);
  screen_text(20, 4, "W to toggle between line or pixels");
  const float rate = scope.rate > 0.0f ? scope.rate : 1.0f;
  std::snprintf(text, sizeof text, "+/-: Amplitude scale %f     ", scope_gain);
  screen_text_px(5 * tw, scope.base_row + th, text);
  std::snprintf(text, sizeof text, "I/D: Time scale %f ms ",
                static_cast<double>(scope.grid_step) * scope_time_scale * 1000.0 / rate);
  screen_text_px(5 * tw, scope.base_row + 2 * th, text);
  std::snprintf(text, sizeof text, "%c/%c: Frequency scale %f kHz ", 24, 25,
                scope.grid_step * rate * 0.0005 / (scope_gain2 * 3.1415927));
  screen_text_px(5 * tw, scope.base_row + 3 * th, text);
}

void tx_scope_thread() {
  ad_level_monitor = 1;
  if (fft2_ring == nullptr || timf2_power == nullptr || fft2_permute == nullptr ||
      fft2_sincos == nullptr || fft1_size <= 0 || fft2_ring_transforms <= 0) {
    thread_protocol_only(SELF);
    return;
  }
  tx_scope_setup();
  for (;;) {
    thread_reply[SELF] = THRR_RUNNING;
    // Drops the backlog, so a start or a resume begins with current transforms.
    fft1_back_pos = fft1_ready_pos.load();
    timf2_fft2_pos = timf2_write_pos.load();
    show_tx_scope_help();
    while (asked_to_run()) {
      thread_reply[SELF] = THRR_SEM_WAIT;
      sem_wait(SEM_TRANSFORMS);
      thread_reply[SELF] = THRR_RUNNING;
      // The request may have changed during the wait, so it is tested again before any work.
      if (!asked_to_run()) break;
      // Transforms are discarded while paused: the ring stays still for viewing and no backlog
      // builds up.
      if (scope_pause != 0) {
        fft1_back_pos = fft1_ready_pos.load();
        continue;
      }
      // Stops with at most one block waiting, which is left for a later wake.
      while (((fft1_ready_pos - fft1_back_pos + fft1_ring_mask + 1) & fft1_ring_mask) > fft1_block)
        tx_scope_collect();
      const int fresh = (timf2_write_pos - kept.last_search_end) & timf2_mask;
      // At 96000 and two channels the limit is 3840, so fewer than 15360 fresh points are
      // searched.
      if (fresh / (2 * scope.rf) < ui.rx_ad_speed / 25) {
        tx_scope_trigger();
        draw_tx_scope();
        if (memblock_fft1_fft2 != nullptr) mem_check(1482002, memplan_fft1_fft2, &memblock_fft1_fft2);
      } else {
        // Too much at once to search: this picture is skipped, and the
        // next wake searches the points that arrive after it.
        kept.last_search_end = timf2_write_pos;
      }
    }
    if (thread_request[SELF] == THRQ_PAUSE && !kill_all_flag) {
      thread_reply[SELF] = THRR_PAUSED;
      while (thread_request[SELF] == THRQ_PAUSE && !kill_all_flag) {
        sem_wait(SEM_TRANSFORMS);
        fft1_back_pos = fft1_ready_pos.load();
      }
      // Resuming skips the set-up, so gains, time scale and trigger mode survive a thread pause.
      if (thread_request[SELF] == THRQ_RUN && !kill_all_flag) continue;
    }
    break;
  }
  thread_leave(SELF);
}

}  // namespace ombrix
