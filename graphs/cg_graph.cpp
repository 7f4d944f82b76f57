// The coherent graph (window type 8, record cg): the phase-plane picture of
// the baseband signal with its carrier-phase marker and level readouts
// (screen job 21), the reset of the baseband readers and of the Morse
// decoder, the baseband oscilloscope in the left half of the screen (screen
// job 7) with its key step, the "o" and "s" buttons, the whole-window drag
// and the help. It reserves the window_table slot after its own for the
// meter graph (graphs/meter_graph.cpp).
//
// The driver thread makes the window; presses run in the narrowband
// thread; the picture and the oscilloscope run in the screen thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "morse/morse.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

box cg_boxes[CG_BOXES] = {};
int cg_win_index = 0, mg_win_index = 0;
std::atomic<int> cg_scope_read{0};

namespace {

// The area drawn last (blanked when the window is made again, after a
// drag), the drag's previous position (narrowband thread and the maker),
// the picture's centre and bottom line (screen thread reads).
window_edges old_area = {};
drag_position drag = {};
int centre_x = 0, centre_y = 0, bottom_row = 0;
// The highest peak shown so far (screen thread; the reset clears it
// through the flag), and whether the average rows are on the screen.
float peak_held = 0.0f;
std::atomic<bool> peak_reset{false};
bool average_shown = false;

// ---- the oscilloscope's state (screen thread; the maker and the buttons
// clear it with the screen thread paused)
constexpr int SCOPE_TRACES = 24, SCOPE_COLUMNS = 512;
int16_t *scope_rows(int t) {
  return reinterpret_cast<int16_t *>(cg_scope_buf) + static_cast<ptrdiff_t>(t) * SCOPE_COLUMNS;
}
int trace_colour[SCOPE_TRACES] = {}, trace_base[SCOPE_TRACES] = {};
int traces_kept = 0;     // traces of the last pass (their rows are on the screen)
int trace_count = 0;     // traces of the pass being made
int highest_slot = 0;    // the highest slot in use
int step_passes = 0;     // passes of a key step still to come (their drawing waits)
// The drawing state besides "Oscill on" bit 0 (which the record keeps):
// bit 1 the traces were drawn once, bit 2 the oscilloscope runs (0 while
// just switched on: a pass then only learns the slots in use).
int scope_state = 0;
// Set by the reset of the baseband readers (any thread): the next pass
// starts the oscilloscope afresh.
std::atomic<bool> scope_reset{false};

int scope_width() { return std::clamp(screen_width / 2, 0, SCOPE_COLUMNS); }
int scope_points() { return std::clamp(bb_transform_size / 2, 0, scope_width()); }
int slot_height() { return std::max(1, screen_height / (highest_slot + 1)); }

void cg_sizes() {
  win_min_width = cg_width();
  win_min_height = cg_height();
  check_overlaps(cg);
  set_min_window_size(cg);
}

void erase_traces() {
  if (cg_scope_buf == nullptr) return;
  const int w = scope_width();
  for (int t = 0; t < traces_kept; t++) {
    const int16_t *r = scope_rows(t);
    for (int c = 1; c < w; c++) draw_line(c - 1, r[c - 1], c, r[c], 0);
  }
}

// The whole oscilloscope area taken off the screen and its traces forgotten.
void clear_oscilloscope() {
  if ((scope_state & 2) != 0) erase_traces();
  traces_kept = 0;
  trace_count = 0;
  scope_state = 0;
}

}  // namespace

int cg_width() { return 3 * cg_picture_size + 2; }
int cg_height() { return 5 * text_height + 4 + 3 * cg_picture_size + 2; }

void set_cg_defaults() {
  cg.ybottom = bg.ybottom;
  cg.ytop = cg.ybottom - cg_height();
  cg.xright = screen_width - 1;
  cg.xleft = cg.xright - cg_width();
  cg.meter_graph_on = 1;
  cg.oscill_on = 0;
}

// ---------------------------------------------------------------- reset

void cg_reset_buffers() {
  // The screen thread decays the cells meanwhile.
  if (cg_cells != nullptr)
    for (int k = 0; k < cg_picture_size * cg_picture_size; k++) shared_store(cg_cells[k], 0.0f);
  const bool morse = morse_decode_on();
  const int w = bb_write, mask = bb_mask;
  const int span = std::clamp(cg_scope_points + bb_transform_size / 2, 0, bb_size);
  if (morse) scope_reset = true;
  if (morse && cw_in.size != 0) {
    cw_in.write = w;
    cw_restart(span);
  }
  const int agc = std::clamp(bg.agc_flag, 0, 2);
  auto clear = [&](float *ring, int per_point) {
    if (ring == nullptr) return;
    for (int k = 1; k <= span; k++)
      std::fill_n(ring + static_cast<ptrdiff_t>(per_point) * ((w - k) & mask), per_point, 0.0f);
  };
  if (mask > 0) {
    for (float *ring : {bb_raw, bb_coherent, bb_raw_orth, bb_carrier}) clear(ring, 2);
    clear(bb_carrier_amp, 1);
    clear(cw_threshold, morse ? 1 : std::max(agc, 1));
    if (agc != 0) clear(bb_agc_amp, agc);
    if (morse)
      for (float *ring : {cw_ring19, cw_ring23, cw_ring28, cw_ring281, cw_ring282}) clear(ring, 2);
  }
  cg_scope_read = w;
  meter_read = w;
  cw_phase_marker = NAN;
  // The peak held and a running average start again with the next picture
  // (the screen thread keeps them).
  peak_reset = true;
  yield_cpu();
}

// ---------------------------------------------------------------- the window

void make_cg_window(int redraw) {
  const int th = text_height, tw = text_width;
  pause_screen_thread();
  if (kill_all_flag) return;
  clear_oscilloscope();
  if (redraw) erase_window_area(old_area);
  cg_sizes();
  set_window_place(cg_win_index, WIN_COHERENT, cg, cg_boxes);
  draw_window_frame(cg, 7);
  draw_button(cg.xleft + tw - 1, cg.ybottom - th / 2 - 1, cg_boxes, 4, 'o');
  draw_button(cg.xleft + tw - 1, cg.ybottom - 5 * (th / 2) + 5, cg_boxes, 5, 's');
  drag = {};
  set_text_colour(7);
  centre_x = (cg.xleft + cg.xright) / 2;
  centre_y = (cg.xright - cg.xleft) / 2 + cg.ytop + 1;
  bottom_row = centre_y + (cg.xright - cg.xleft) / 2;
  hline(cg.xleft, bottom_row, cg.xright, 7);
  if (kill_all_flag) return;
  cg_reset_buffers();
  old_area = edges_of(cg);
  toggle_mg_window();
  resume_thread(THREAD_SCREEN);
  save_window_record(WINREC_CG);
}

void init_cg_window() {
  if (read_window_record(WINREC_CG) != 1 || cg.ybottom - cg.ytop != cg_height() ||
      cg.xright - cg.xleft != cg_width())
    set_cg_defaults();
  cg_open = 1;
  traces_kept = trace_count = highest_slot = step_passes = scope_state = 0;
  cg.oscill_on &= 1;
  if (window_count + 2 > WINDOW_TABLE_MAX) {
    omberr(89);
    return;
  }
  cg_win_index = register_window(WIN_COHERENT, cg.xleft, cg.xright, cg.ytop, cg.ybottom);
  // The meter graph's slot, out of reach while the meter graph is closed.
  mg_win_index = register_window(WIN_METER, -1, -1, -1, -1);
  make_cg_window(0);
}

// ---------------------------------------------------------------- picture (screen thread)

namespace {
// The level correction of the 16-bit second-FFT path at the main signal.
float level_correction() {
  if (!second_fft_on() || timf2_float != 0 || sellim_map == nullptr || fft2_fft1_ratio <= 0)
    return 1.0f;
  const int bin = static_cast<int>(sel_freq[0].load() * afc_bins_per_hz) / fft2_fft1_ratio;
  if (bin < 0 || bin >= fft1_size) return 1.0f;
  const float v = shared_load(sellim_map[bin]);
  return v > 0.0f ? 1.0f / (v * v) : 1.0f;
}

void write_cut(int x, int y, const char *format, double v, int n) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  text[std::min<int>(n, static_cast<int>(sizeof text) - 1)] = 0;
  screen_text_px(x, y, text);
}
}  // namespace

void cg_picture() {
  if (!cg_open || cg_cells == nullptr || cg_picture_size < 2) return;
  const int a = cg_picture_size, th = text_height, tw = text_width;
  const float g = level_correction();
  for (int row = 0; row < a; row++)
    for (int col = 0; col < a; col++) {
      float &cell = cg_cells[row * a + col];
      const float v = shared_load(cell);
      const int k = std::clamp(static_cast<int>(std::lround(std::isfinite(v) ? v + 1.0f : 0.0f)), 0, 22);
      fill_box(cg.xleft + 1 + 3 * col, cg.ytop + 1 + 3 * row, 3, 3, waterfall_ramp[k]);
      shared_store(cell, v * 0.8f);
    }
  if (kill_all_flag) return;
  draw_line(centre_x, cg.ytop + 1, centre_x, bottom_row - 1, 8);
  hline(cg.xleft + 1, centre_y, cg.xright - 1, 8);
  const float m = cw_phase_marker;
  if (std::isfinite(m)) {
    // The decoder's carrier phase, 1.5 times the picture's half side in
    // cells from the centre.
    const float len = 1.5f * static_cast<float>(a / 2);
    const int x = centre_x - static_cast<int>(std::lround(len * std::cos(m)));
    const int y = centre_y - static_cast<int>(std::lround(len * std::sin(m)));
    draw_line(centre_x, centre_y, x, y, 14);
  }
  // The levels of the newest block of the baseband stage.
  if (bb_block_mean == nullptr || bb_block_peak == nullptr || bb_block_mask <= 0) return;
  const int e = (bb_block_index - 1) & bb_block_mask;
  const float mean = shared_load(bb_block_mean[e]), top = shared_load(bb_block_peak[e]);
  set_text_colour(7);
  const int x = cg.xleft + 2 * tw;
  if (peak_reset.exchange(false)) {
    peak_held = 0.0f;
    if (cg_avg_count > 0) {
      cg_avg_count = 0;
      cg_avg_sum = 0.0f;
    }
  }
  if (mean > 0.0f) write_cut(x, cg.ybottom - th, "%f  ", 10.0 * std::log10(mean * bg_power_scale * g), 5);
  const float p = top * bg_power_scale * g;
  if (p > 0.0f) {
    write_cut(x, cg.ybottom - 2 * th, "%.2f  ", 10.0 * std::log10(p), 5);
    if (p > peak_held) {
      peak_held = p;
      write_cut(x, cg.ybottom - 3 * th, "%.2f  ", 10.0 * std::log10(p), 5);
    }
  }
  const int n = cg_avg_count;
  if (n >= 0) {
    cg_avg_count = n + 1;
    cg_avg_sum += mean;
    const double avg = cg_avg_sum / (n + 1) * bg_power_scale;
    if (avg > 0.0) write_cut(cg.xleft + 1, cg.ybottom - 4 * th, "%f", 10.0 * std::log10(avg), 7);
    char text[16];
    std::snprintf(text, sizeof text, "%3d ", (n + 1) % 1000);
    screen_text_px(cg.xleft + 1, cg.ybottom - 5 * th, text);
    average_shown = true;
  } else if (average_shown) {
    fill_box(cg.xleft + 1, cg.ybottom - 5 * th, 8 * tw, 2 * th, 0);
    average_shown = false;
  }
}

// ---------------------------------------------------------------- oscilloscope (screen thread)

namespace {

enum trace_kind { AMP_PHASE = 1, POWER = 2, RUNLENGTH = 3, RE_IM = 4, TWO_GAINS = 5,
                  PHASE = 8, REAL = 9, AMP_PHASE_FULL = 11 };

// A trace of the pass: its colour and base row; false when the table is full.
bool new_trace(int colour, int base) {
  if (trace_count >= SCOPE_TRACES) {
    omberr(887722);
    return false;
  }
  trace_colour[trace_count] = colour;
  trace_base[trace_count] = base;
  trace_count++;
  return true;
}

void cg_trace(int kind, const char *label, const void *source, int slot, int offset) {
  highest_slot = std::max(highest_slot, slot);
  if (source == nullptr || (scope_state & 4) == 0 || cg_scope_buf == nullptr) return;
  const int sh = slot_height();
  const int base = sh / 2 + slot * sh + offset;
  const int h = std::max(1, sh / 2 - 4);
  const int w = scope_width(), n = scope_points(), kept = std::max(w - n, 0);
  const bool stepping = step_passes > 0;
  set_text_colour(7);
  if (!stepping && label != nullptr) {
    screen_text_px(0, base - text_height + 2, label);
    char text[64];
    const int first_point = cg_scope_read;
    std::snprintf(text, sizeof text, "%6d to %6d  inc=%d  ", first_point,
                  (first_point + n - 1) & bb_mask, cg_scroll_step);
    screen_text(33, screen_last_line, text);
  }
  const float clip = output_clip != 0 ? static_cast<float>(output_clip) : 1.0f;
  const float k = output_gain_factor * 0.5f / clip;
  const float *f = static_cast<const float *>(source);
  const int16_t *i16 = static_cast<const int16_t *>(source);
  const int first = trace_count;
  int colours[2] = {15, 12};
  int traces = 2;
  switch (kind) {
    case POWER: colours[0] = 14; traces = 1; break;
    case RUNLENGTH: colours[0] = 10; traces = 1; break;
    case RE_IM: colours[0] = 10, colours[1] = 13; break;
    case TWO_GAINS: colours[0] = colours[1] = 14; break;
    case PHASE: colours[0] = 12; traces = 1; break;
    case REAL: colours[0] = 15; traces = 1; break;
    default: break;
  }
  for (int t = 0; t < traces; t++)
    if (!new_trace(colours[t], base)) return;
  if (!stepping && (kind == AMP_PHASE || kind == AMP_PHASE_FULL || kind == RE_IM)) {
    set_text_colour(kind == RE_IM ? 10 : 4);
    screen_text_px(0, base + 2, kind == RE_IM ? "Re" : "pha");
    set_text_colour(kind == RE_IM ? 13 : 7);
    screen_text_px(2 * text_width, base + 2, kind == RE_IM ? "Im" : "amp");
    set_text_colour(7);
  }
  const float two_pi = 6.2831853f;
  const int first_point = cg_scope_read;
  for (int c = kept; c < w; c++) {
    const int u = (first_point + c - kept) & bb_mask;
    float v[2] = {0.0f, 0.0f};
    switch (kind) {
      case AMP_PHASE:
      case AMP_PHASE_FULL: {
        const float re = f[2 * u], im = f[2 * u + 1];
        const float kk = kind == AMP_PHASE ? k : 2.0f * k;
        v[0] = std::sqrt(re * re + im * im) * kk * 80.0f;
        v[1] = std::atan2(im, re) * static_cast<float>(h) / two_pi;
        break;
      }
      case POWER: v[0] = std::sqrt(std::max(f[u], 0.0f)) * k * 80.0f; break;
      case RUNLENGTH: v[0] = static_cast<float>(i16[u]); break;
      case RE_IM: v[0] = f[2 * u] * k * 80.0f, v[1] = f[2 * u + 1] * k * 80.0f; break;
      case TWO_GAINS: v[0] = f[2 * u] * k * 160.0f, v[1] = -f[2 * u + 1] * k * 160.0f; break;
      case PHASE: v[0] = std::atan2(f[2 * u + 1], f[2 * u]) * static_cast<float>(h) / two_pi; break;
      case REAL: v[0] = f[u] * 2.0f * k * 80.0f; break;
      default: break;
    }
    for (int t = 0; t < traces; t++) {
      const float x = std::isfinite(v[t]) ? std::clamp(v[t], -static_cast<float>(h), static_cast<float>(h)) : 0.0f;
      scope_rows(first + t)[c] = static_cast<int16_t>(base - static_cast<int>(x));
    }
  }
}

void cg_scroll_oscilloscope() {
  const int w = scope_width(), n = scope_points(), kept = std::max(w - n, 0);
  if ((scope_state & 2) != 0 && step_passes <= 1 && cg_scope_buf != nullptr) {
    erase_traces();
    for (int t = 0; t < traces_kept; t++)
      std::memmove(scope_rows(t), scope_rows(t) + n, static_cast<size_t>(kept) * sizeof(int16_t));
  }
  trace_count = 0;
}

void cg_redraw_oscilloscope() {
  if (cg_scope_buf == nullptr) return;
  const int w = scope_width();
  if ((scope_state & 6) == 4) {
    scope_state |= 2;
    for (int t = 0; t < trace_count; t++) std::fill_n(scope_rows(t), w, static_cast<int16_t>(trace_base[t]));
    traces_kept = trace_count;
    return;
  }
  const int sh = slot_height();
  for (int s = 0; s <= highest_slot; s++) hline(0, sh / 2 + s * sh, w - 1, 8);
  for (int t = 0; t < trace_count; t++) {
    const int16_t *r = scope_rows(t);
    for (int c = 1; c < w; c++) draw_line(c - 1, r[c - 1], c, r[c], trace_colour[t]);
  }
  traces_kept = trace_count;
}

}  // namespace

void cg_oscilloscope() {
  if (!cg_open || (cg.oscill_on & 1) == 0 || bb_raw == nullptr || bb_mask <= 0) return;
  if (scope_reset.exchange(false)) clear_oscilloscope();
  cg_scroll_oscilloscope();
  const bool morse = morse_decode_on();
  const int agc = std::clamp(bg.agc_flag, 0, 2);
  cg_trace(AMP_PHASE, "Raw", bb_raw, 0, 0);
  cg_trace(RE_IM, "Raw", bb_raw, 1, 0);
  cg_trace(AMP_PHASE, "Coh1", bb_coherent, 2, 0);
  cg_trace(RE_IM, "Coh1", bb_coherent, 3, 0);
  if (agc == 1) cg_trace(POWER, nullptr, bb_agc_amp, 0, 0);
  if (agc == 2) cg_trace(TWO_GAINS, nullptr, bb_agc_amp, 3, 0);
  if (morse) {
    cg_trace(RUNLENGTH, nullptr, cw_runlength, 2, 0);
    cg_trace(AMP_PHASE, "Det", cw_ring19, 4, -text_height);
    cg_trace(AMP_PHASE_FULL, "Env", cw_ring23, 5, 0);
    cg_trace(AMP_PHASE, "SH1", cw_ring281, 6, 0);
    cg_trace(RE_IM, "SH2", cw_ring282, 7, 0);
    cg_trace(RE_IM, "Wide", cw_ring28, 9, 0);
  }
  cg_trace(PHASE, "Carr", bb_carrier, 8, 0);
  cg_trace(REAL, nullptr, bb_carrier_amp, 8, 0);
  set_text_colour(7);
  if ((scope_state & 4) == 0) {
    // Just switched on: the slots are known now, the drawing starts with
    // the next pass.
    scope_state |= 4;
    return;
  }
  if (step_passes == 0) cg_redraw_oscilloscope();
}

namespace {
// Job 7's step after each block: the next half transform.
void cg_oscilloscope_block() {
  cg_oscilloscope();
  cg_scope_read = (cg_scope_read + bb_transform_size / 2) & bb_mask;
}
}  // namespace

void cg_step_oscilloscope(int n) {
  if (!cg_open || (cg.oscill_on & 1) == 0 || bb_mask <= 0 || bb_transform_size < 2) return;
  pause_screen_thread();
  if (kill_all_flag) return;
  const int half = bb_transform_size / 2;
  const int m = (scope_width() + half - 1) / half;
  cg_scope_read = (cg_scope_read + n - m * half) & bb_mask;
  for (int k = 0; k < m; k++) {
    step_passes = m - 1 - k;
    cg_oscilloscope_block();
  }
  step_passes = 0;
  resume_thread(THREAD_SCREEN);
}

// ---------------------------------------------------------------- mouse (narrowband thread)

void cg_mouse_press() { press_on_boxes(cg_boxes, CG_BOXES, cg_mouse_continue); }

void cg_mouse_continue() {
  const int a = mouse_action;
  if (left_click_state == 1) {
    if (a >= 1 && a <= 4) drag_window_step(cg, a - 1, drag, cg_sizes, DRAG_ON_MOVEMENT);
    return;
  }
  if (left_click_state != 2) return;
  // An edge drag ends at the release: the window is made where it was
  // dragged to.
  if (a == 5) {
    pause_screen_thread();
    clear_oscilloscope();
    cg.oscill_on ^= 1;
    resume_thread(THREAD_SCREEN);
  } else if (a == 6) {
    pause_screen_thread();
    cg.meter_graph_on = cg.meter_graph_on != 0 ? 0 : 1;
    toggle_mg_window();
    resume_thread(THREAD_SCREEN);
  }
  left_click_state = 0;
  mouse_action = 0;
  make_cg_window(1);
}

void cg_help() {
  const int k = last_box_hit(cg_boxes, CG_BOXES, mouse_x, mouse_y);
  help_message(k < 0 ? 68 : k == 4 ? 69 : k == 5 ? 99 : 101);
}

namespace {
// A new run: the oscilloscope keeps no traces and reads from the start.
void reset_cg_run_state() {
  traces_kept = trace_count = highest_slot = step_passes = scope_state = 0;
  cg_scope_read = 0;
}
}  // namespace

void register_cg_graph() {
  window_routine_table[WIN_COHERENT].press = cg_mouse_press;
  window_routine_table[WIN_COHERENT].help = cg_help;
  screen_routines.cg_oscilloscope = cg_oscilloscope_block;
  screen_routines.cg_picture = cg_picture;
  cg_reset_hook = cg_reset_buffers;
  add_run_reset(reset_cg_run_state);
}

}  // namespace ombrix
