// Baseband filter design and the "baseband" memory plan: the main and the
// carrier filter over fft3 bins, the decimation and the baseband rate, the
// sizes of the baseband rings and the audio ring, and the AGC constants.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fft/fft.h"
#include "frame/frame.h"
#include "input/input.h"
#include "morse/morse.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

float *bb_filter = nullptr, *coh_filter = nullptr;
int bb_flat_bins = 0;
int bb_curved_bins = 0;
int bb_transform_size = -1, bb_transform_n = 0;
float baseband_sampling_speed = 0.0f;
float bb_filter_hz = 0.0f;
std::atomic<int> afc_filter_bins{0};
float bb_filter_time = 0.0f;
std::atomic<uint8_t> baseband_filter_changed{0};

int da_ring_frames = 0;
int bb_size = 0, bb_mask = 0, bb_half_ring = 0;
int bb_blocks = 0, bb_block_mask = 0;
int cg_picture_size = 0, cg_scope_points = 0, cg_block_span = 0, cg_tick_limit = 0;
int cg_scroll_step = 1;
int cw_template_len = 0, cw_capacity = 0, cw_wb_template_len = 0;
float cw_dot_max = 0.0f;
int keying_spectrum_size = 0;
float bb_peak_decay = 0.0f, dc_decay = 0.0f, dc_gain = 0.0f;
float agc_attack_factor = 0.0f, agc_attack_gain = 0.0f, agc_release_factor = 0.0f;

uint16_t *bb_permute = nullptr;
float *bb_sincos = nullptr;
float *cg_cells = nullptr;
uint8_t *cg_scope_buf = nullptr;
void (*cg_reset_hook)() = nullptr;
int16_t *cw_runlength = nullptr;
float *cw_ring19 = nullptr, *cw_ring23 = nullptr, *cw_ring28 = nullptr, *cw_ring281 = nullptr,
      *cw_ring282 = nullptr;
float *dash_template = nullptr, *wb_dash_template = nullptr, *wb_dot_template = nullptr;
float *keying_window = nullptr, *keying_work = nullptr, *cw_work_n = nullptr;
float *keying_spectrum = nullptr, *cw_reserved_ring = nullptr;
mem_plan_record memplan_baseband[BASEBAND_PLAN_ARRAYS + 1];
void *memblock_baseband = nullptr;
int64_t baseband_memsize = 0;

// ================================================================ filter design

namespace {

// A width in bins worked out from a width of the record, which a file may
// have given any value: its integer part, held to 1e8 bins either way (far
// beyond any transform, and small enough that the sums of the design stay
// inside int); NaN counts as too wide, so that the design cuts it to the
// limit and writes a usable width back.
int whole_bins(double v) {
  constexpr double limit = 1.0e8;
  if (!(v <= limit)) return static_cast<int>(limit);
  if (v < -limit) return static_cast<int>(-limit);
  return static_cast<int>(v);
}

// The skirt width in bins from "filter curved", which counts tenths of a
// hertz.
int curved_bins_of(float filter_curved, float h) {
  return whole_bins(static_cast<double>(filter_curved) * 0.1 / h + 1.0);
}

int pow2_at_least(int n) {
  round_up_pow2(n);
  return n;
}

// Steps 1 to 8 of one design pass: the widths, both filter halves and the
// decimation. Returns false when the skirt reaches the middle of the band.
struct design_pass {
  int f = 0, s = 0, end = 0, decimation = 1;
  float rate = 0.0f;  // the decimated rate R
};

bool run_design_pass(const bb_filter_inputs &in, float &filter_flat, float &filter_curved,
                     float *bb_filter, design_pass &d) {
  const int size = in.fft3_size;
  const int M = size / 2;
  const float h = in.fft3_hz_per_bin;
  std::fill(bb_filter, bb_filter + size, 0.0f);
  int L = M - 4;
  if (in.use_bfo != 0) L = std::min(L, static_cast<int>(in.output_rate * 0.35f / h));
  int f = whole_bins(filter_flat / h + 1.0f);
  int s = curved_bins_of(filter_curved, h);
  // A filter that does not fit is cut to the limit, and the widths that
  // were used are written back; the skirt read back from them is one bin
  // wider, which is the skirt the design uses.
  bool cut = false;
  if (in.afc2_on == 0 && in.morse == 0) {
    int e = f + s - L;
    if (e > 0) {
      cut = true;
      f = std::max(1, f - e / 2);
      s = L - f - 1;
      if (s < 1) {
        f = L;
        s = 1;
      }
    }
  } else {
    int ppp = std::max(1, in.pixels_per_point);
    L = std::min(L, in.bg_wf_width / (2 * ppp) - 17);
    int e = f + 2 * s - L;
    if (e > 0) {
      cut = true;
      e /= 2;
      f = std::max(1, f - e);
      s = (L - f - 1) / 2;
      if (s < 1) {
        f = f + 2 * s + 1;
        s = 1;
      }
    }
  }
  // However small the limit, one flat and one skirt bin stay, inside the
  // band.
  f = std::clamp(f, 1, M - 3);
  s = std::max(s, 1);
  if (cut) {
    filter_flat = static_cast<float>(f - 1) * h;
    filter_curved = static_cast<float>(s) * h * 10.0f;
    s = curved_bins_of(filter_curved, h);
  }

  for (int i = 1; i <= f; i++) bb_filter[M + i - 1] = bb_filter[M - i] = 1.0f;
  // The skirt steps by 0.5 / s per bin; x is formed from the bin count so
  // that the last bin (x = 1) comes out exactly.
  int i = f + 1;
  for (;;) {
    const float x = static_cast<float>(i - f) / static_cast<float>(2 * s);
    if (!(1.0f - x * x > 0.0f && i < M - 2)) break;
    bb_filter[M + i - 1] = bb_filter[M - i] = 1.0f - x * x;
    i++;
  }
  d.f = f;
  d.s = s;
  d.end = i;
  if (i >= M) return false;
  int D = pow2_at_least(2 * (i + size) / i);
  if (in.morse != 0) D /= 2;
  D = std::max(1, D / 8);
  d.decimation = D;
  d.rate = in.timf3_sampling_speed / static_cast<float>(D);
  return true;
}

}  // namespace

bb_filter_design_result design_bb_filters(const bb_filter_inputs &in, float &filter_flat,
                                          float &filter_curved, float *bb_filter,
                                          float *coh_filter) {
  bb_filter_design_result r;
  const int size = in.fft3_size;
  const int M = size / 2;
  design_pass d;
  // A filter wider than the output can carry is narrowed by a quarter per
  // pass until its decimated rate fits, or until nothing is left to narrow.
  for (int pass = 0;; pass++) {
    if (!run_design_pass(in, filter_flat, filter_curved, bb_filter, d)) {
      r.outcome = 1163;
      r.flat_bins = d.f;
      r.curved_bins = d.s;
      r.end_bin = d.end;
      return r;
    }
    if (d.rate <= 0.5f * static_cast<float>(in.output_rate)) break;
    if ((d.f <= 1 && d.s <= 2) || pass >= 200) break;
    filter_flat *= 0.75f;
    filter_curved *= 0.75f;
  }
  r.flat_bins = d.f;
  r.curved_bins = d.s;
  r.end_bin = d.end;
  r.decimation = d.decimation;
  r.transform_size = in.bb_transform_size;
  r.baseband_sampling_speed = in.baseband_sampling_speed;
  if (d.decimation >= 3) {
    r.baseband_sampling_speed = 2.0f * d.rate;
    r.transform_size = 2 * size / d.decimation;
    r.size_changed = r.transform_size != in.bb_transform_size;
  } else if (in.bb_transform_size != size || in.baseband_sampling_speed == 0.0f) {
    r.baseband_sampling_speed = in.timf3_sampling_speed;
    r.transform_size = size;
    r.size_changed = true;
  }
  for (int i = d.end; i <= M; i++) {
    bb_filter[M + i - 1] = 0.0f;
    bb_filter[M - i] = 0.0f;
  }
  if (r.transform_size > size) {
    r.outcome = 88888;
    return r;
  }
  // The carrier filter: 1.0 on the centre bin and its two neighbours, then
  // 1 - (k g)^2 outward. The upper side ends at the last bin of the array.
  std::fill(coh_filter, coh_filter + size, 0.0f);
  coh_filter[M] = 1.0f;
  const float g = static_cast<float>(in.coh_factor) / static_cast<float>(d.f + 2 * d.s);
  for (int i = 1; i <= M; i++) {
    float k = static_cast<float>(i - 1) * g;
    float v = 1.0f - k * k;
    if (v <= 0.0f) break;
    coh_filter[M - i] = v;
    if (M + i <= size - 1) coh_filter[M + i] = v;
  }
  return r;
}

// ================================================================ the "baseband" plan

baseband_sizes compute_baseband_sizes(const baseband_size_inputs &in, int bb_size_limit) {
  baseband_sizes z;
  const int N = std::max(2, in.transform_size);
  const int bufbytes = std::max(1, in.rx_output_bufbytes);
  const float rate = static_cast<float>(std::max(1, in.output_rate));
  int buffers = static_cast<int>(static_cast<float>(in.output_rate) *
                                 static_cast<float>(in.da_bytes_per_frame) * 0.2f) /
                bufbytes;
  buffers = pow2_at_least(std::max(4, buffers));
  z.da_ring_frames = buffers * bufbytes;
  z.da_mask = z.da_ring_frames * in.da_bytes_per_frame - 1;
  z.cg_picture_size = ((in.text_width * 7) / 3 + 2) & ~1;
  z.bb_filter_time = static_cast<float>(N) * 0.5f /
                     static_cast<float>(std::max(1, in.flat_bins + 2 * in.curved_bins));
  z.bb_peak_decay = std::pow(0.5f, 0.2f / z.bb_filter_time);
  z.cw_template_len = static_cast<int>(14.0f * z.bb_filter_time);
  z.cg_scope_points = static_cast<int>(50.0f * z.bb_filter_time) + N;
  if (bb_size_limit > 0) {
    z.bb_size = bb_size_limit;
  } else {
    float seconds = std::max(static_cast<float>(z.da_ring_frames) * 1.5f / rate, in.storage_time);
    double points = static_cast<double>(seconds) * in.baseband_sampling_speed;
    z.bb_size = pow2_at_least(static_cast<int>(std::min(points, double{1 << 30})));
    while (z.bb_size < 4 * z.cg_scope_points && z.bb_size < (1 << 30)) z.bb_size *= 2;
  }
  z.cg_scope_points = std::min(z.cg_scope_points, z.bb_size / 4);
  z.cg_scroll_step = z.cg_scope_points / 2;
  z.cw_capacity = static_cast<int>(static_cast<float>(z.bb_size) * 0.25f / z.bb_filter_time);
  z.bb_mask = z.bb_size - 1;
  z.cw_span_max = static_cast<int>(int64_t{z.bb_size} * 7 / 8);
  z.bb_half_ring = z.bb_size / 2;
  z.bb_blocks = std::max(1, 2 * z.bb_size / N);
  z.bb_block_mask = z.bb_blocks - 1;
  z.cg_block_span = static_cast<int>(5.0f * static_cast<float>(z.bb_blocks) *
                                     in.baseband_sampling_speed / static_cast<float>(z.bb_size));
  z.cg_block_span = std::min(std::max(z.cg_block_span, 3), z.bb_block_mask);
  z.cg_tick_limit = z.cg_block_span / 20;
  z.keying_spectrum_size = std::min(
      static_cast<int>(2.0f * (static_cast<float>(in.flat_bins) + 1.5f * static_cast<float>(in.curved_bins))),
      N / 2);
  // The wideband templates hold the windows of the longest dot length the
  // keying-speed estimate can give.
  z.cw_dot_max = cw_longest_dot(N, z.keying_spectrum_size);
  z.cw_wb_template_len = cw_wideband_template_points(z.cw_dot_max);
  z.dc_decay = static_cast<float>(
      std::pow(0.5, 100.0 / (std::ldexp(1.0, in.agc_release) * in.baseband_sampling_speed)));
  z.dc_gain = 1.0f - z.dc_decay;
  return z;
}

namespace {

// Declares the "baseband" plan for the sizes in force.
void declare_baseband_plan(int N, int agc_flag, bool morse) {
  const int64_t S = bb_size;
  mem_begin(memplan_baseband, BASEBAND_PLAN_ARRAYS + 1);
  mem_declare(1, &bb_out_ring, S * std::max(1, bb_channels) * 8, 0);
  mem_declare(2, &bb_carrier, S * 8, 0);
  mem_declare(3, &bb_raw, S * 8, 0);
  mem_declare(4, &bb_raw_orth, S * 8, 0);
  mem_declare(5, &bb_coherent, S * 8, 0);
  mem_declare(6, &bb_power, S * 4, 0);
  mem_declare(7, &bb_carrier_amp, S * 4, 0);
  mem_declare(8, &bb_permute, int64_t{N} * 2, 0);
  mem_declare(9, &bb_sincos, int64_t{N} * 4, 0);
  mem_declare(10, &da_buf, int64_t{da_ring_frames} * da_bytes_per_frame, 0);
  mem_declare(11, &cg_cells, int64_t{cg_picture_size} * cg_picture_size * 4, 0);
  mem_declare(13, &cg_scope_buf, CG_SCOPE_BUF_BYTES, 0);
  mem_declare(16, &bb_block_peak, int64_t{bb_blocks} * 4, 0);
  // The meter entries: twice a screen width of entries per rf channel, of
  // which a screen width may wait to be drawn.
  int entries = std::max(screen_width, 256);
  round_up_pow2(entries);
  meter_new_max = entries;
  meter_mask = 2 * entries - 1;
  const int64_t rf = ui.rx_rf_channels == 2 ? 2 : 1;
  mem_declare(32, &meter_avg, 2 * entries * rf * 4, 0);
  mem_declare(33, &meter_peak, 2 * entries * rf * 4, 0);
  mem_declare(17, &bb_block_mean, int64_t{bb_blocks} * 4, 0);
  bb_agc_amp = nullptr;
  bb_peak_fwd = nullptr;
  cw_threshold = nullptr;
  if (agc_flag != 0) mem_declare(18, &bb_agc_amp, agc_flag * S * 4, 0);
  if (agc_flag != 0 || morse) {
    int64_t per_point = morse ? 1 : agc_flag;
    mem_declare(14, &bb_peak_fwd, per_point * S * 4, 0);
    mem_declare(15, &cw_threshold, per_point * S * 4, 0);
  }
  cw_runlength = nullptr;
  cw_ring19 = cw_ring23 = cw_ring28 = cw_ring281 = cw_ring282 = nullptr;
  dash_template = wb_dash_template = wb_dot_template = nullptr;
  keying_window = keying_work = cw_work_n = keying_spectrum = cw_reserved_ring = nullptr;
  bb_wide = nullptr;
  cw = nullptr;
  if (morse) {
    mem_declare(27, &cw_runlength, S * 2, 0);
    mem_declare(19, &cw_ring19, S * 8, 0);
    mem_declare(23, &cw_ring23, S * 8, 0);
    mem_declare(28, &cw_ring28, S * 8, 0);
    mem_declare(281, &cw_ring281, S * 8, 0);
    mem_declare(282, &cw_ring282, S * 8, 0);
    mem_declare(21, &dash_template, int64_t{cw_template_len} * 8, 0);
    mem_declare(215, &wb_dash_template, int64_t{cw_wb_template_len} * 8, 0);
    mem_declare(225, &wb_dot_template, int64_t{cw_wb_template_len} * 8, 0);
    mem_declare(24, &keying_window, int64_t{N} * 4, 0);
    mem_declare(25, &keying_work, int64_t{N} * 8, 0);
    mem_declare(26, &cw_work_n, int64_t{N} * 8, 0);
    mem_declare(283, &bb_wide, S * 8, 0);
    mem_declare(30, &cw, int64_t{cw_capacity} * static_cast<int64_t>(sizeof(cw_element)), 0);
    mem_declare(31, &keying_spectrum, int64_t{keying_spectrum_size} * 4, 0);
    mem_declare(285, &cw_reserved_ring, S * 4, 0);
  }
}

void apply_baseband_sizes(const baseband_sizes &z) {
  da_ring_frames = z.da_ring_frames;
  da_mask = z.da_mask;
  bb_size = z.bb_size;
  bb_mask = z.bb_mask;
  bb_half_ring = z.bb_half_ring;
  cg_picture_size = z.cg_picture_size;
  bb_filter_time = z.bb_filter_time;
  bb_peak_decay = z.bb_peak_decay;
  cw_template_len = z.cw_template_len;
  cg_scope_points = z.cg_scope_points;
  cg_scroll_step = z.cg_scroll_step;
  cw_capacity = z.cw_capacity;
  cw_span_max = z.cw_span_max;
  bb_blocks = z.bb_blocks;
  bb_block_mask = z.bb_block_mask;
  cg_block_span = z.cg_block_span;
  cg_tick_limit = z.cg_tick_limit;
  keying_spectrum_size = z.keying_spectrum_size;
  cw_dot_max = z.cw_dot_max;
  cw_wb_template_len = z.cw_wb_template_len;
}

// The decoder's view of the plan's arrays and sizes.
void set_decoder_view() {
  cw_rings v;
  v.size = bb_size;
  v.mask = bb_mask;
  v.transform_size = bb_transform_size;
  v.transform_n = bb_transform_n;
  v.sincos = bb_sincos;
  v.permute = bb_permute;
  v.filter = bb_filter;
  v.filter_centre = fft3_size / 2;
  v.filter_bins = fft3_size;
  v.filter_time = bb_filter_time;
  v.sampling_speed = baseband_sampling_speed;
  v.power = bb_power;
  v.threshold = cw_threshold;
  v.coherent = bb_coherent;
  v.wide = bb_wide;
  v.raw = bb_raw;
  v.runlength = cw_runlength;
  v.keying_spectrum = keying_spectrum;
  v.keying_size = keying_spectrum_size;
  v.dash_template = dash_template;
  v.dash_capacity = cw_template_len;
  v.wb_dash_template = wb_dash_template;
  v.wb_dot_template = wb_dot_template;
  v.wb_capacity = cw_wb_template_len;
  v.transform_work = cw_work_n;
  v.work = cw_work;
  v.work_points = static_cast<int>(mix1_scratch_bytes / 8);
  v.display_template = cw_ring281;
  v.display_signal = cw_ring282;
  v.capacity = cw == nullptr ? 0 : cw_capacity;
  v.dot_max = cw_dot_max;
  v.write = bb_write;
  v.detect_limit = cw_detect_limit;
  cw_in = v;
}

template <class T>
void clear_n(T *p, int64_t n) {
  if (p != nullptr && n > 0) std::fill(p, p + n, T{});
}

}  // namespace

void free_baseband_plan() {
  if (memblock_baseband == nullptr) return;
  if (!kill_all_flag) mem_check(299, memplan_baseband, &memblock_baseband);
  memblock_baseband = free_and_null(memblock_baseband);
  baseband_memsize = 0;
  cw_in = cw_rings{};
  // No array of the plan may be used after this.
  for (const mem_plan_record *r = memplan_baseband; r->size >= 0; r++) r->store(r->where, nullptr);
}

void init_baseband_buffers() {
  yield_cpu();
  if ((cg.oscill_on & 2) != 0) cg.oscill_on = 1;
  if (run_ready != 0) {
    int waits = 0;
    for (;;) {
      uint8_t reply = thread_reply[THREAD_RX_OUTPUT];
      if (reply == THRR_NONE || reply == THRR_PAUSED) break;
      if (++waits > 11) {
        omberr(946253);
        return;
      }
      sleep_us(50000);
      if (kill_all_flag) return;
    }
  }
  free_baseband_plan();
  if (kill_all_flag) return;
  const int N = bb_transform_size;
  if (N < 2 || baseband_sampling_speed <= 0.0f) return;
  const bool morse = morse_decode_on();
  const int agc_flag = std::clamp(bg.agc_flag, 0, 2);
  baseband_size_inputs in;
  in.output_rate = genparm[DA_OUTPUT_SPEED];
  in.da_bytes_per_frame = std::max(1, da_bytes_per_frame);
  in.rx_output_bufbytes = rx_output_bufbytes;
  in.storage_time = static_cast<float>(genparm[BASEBAND_STORAGE_TIME]);
  in.baseband_sampling_speed = baseband_sampling_speed;
  in.transform_size = N;
  in.flat_bins = bb_flat_bins;
  in.curved_bins = bb_curved_bins;
  in.text_width = text_width;
  in.agc_release = bg.agc_release;
  baseband_sizes z = compute_baseband_sizes(in, 0);
  // The baseband ring must hold at least a few transforms and the
  // resampler's span behind them; below that a short memory is not cured by
  // halving.
  const int smallest = 4 * N;
  for (;;) {
    apply_baseband_sizes(z);
    cg_tick = 0;
    bg_agc_constants();
    declare_baseband_plan(N, agc_flag, morse);
    baseband_memsize = mem_allocate(&memblock_baseband, "baseband");
    if (baseband_memsize != 0) break;
    memblock_baseband = nullptr;
    if (kill_all_flag || internal_error_code != 0) return;
    if (z.bb_size / 2 < smallest) {
      run_status = 2;
      return;
    }
    z = compute_baseband_sizes(in, z.bb_size / 2);
    pause_screen_thread();
    set_text_colour(7);
    screen_text_px(bg.xleft + text_width, bg.ybottom - 4 * text_height, "BUFFERS REDUCED");
    resume_thread(THREAD_SCREEN);
  }
  int n = fft3_n;
  for (int size = fft3_size; size > N && n > 0; size /= 2) n--;
  bb_transform_n = n;
  init_fft_tables(0, n, N, bb_sincos, N, bb_permute, N);
  if (morse) make_window(9, N, 2, keying_window, N);

  clear_n(bb_block_peak, bb_blocks);
  clear_n(bb_block_mean, bb_blocks);
  const int64_t c = std::min(4 * N, bb_size);
  clear_n(bb_raw, 2 * c);
  clear_n(bb_raw_orth, 2 * c);
  clear_n(bb_carrier, 2 * c);
  clear_n(bb_coherent, 2 * c);
  clear_n(bb_power, c);
  clear_n(bb_carrier_amp, c);
  clear_n(bb_agc_amp, c * agc_flag);
  const int64_t per_point = morse ? 1 : agc_flag;
  clear_n(bb_peak_fwd, c * per_point);
  clear_n(cw_threshold, c * per_point);
  if (morse) {
    clear_n(cw_runlength, c);
    for (float *ring : {cw_ring19, cw_ring23, cw_ring28, cw_ring281, cw_ring282})
      clear_n(ring, 2 * c);
    for (int i = 0; i < cw_capacity; i++) {
      cw[i].tmp = -1.0f;
      cw[i].unk = 255;
    }
  }
  clear_n(bb_out_ring, 2 * c * std::max(1, bb_channels));
  bb_write = 0;
  cw_detect_limit = 0;
  meter_write = 0;
  meter_new = 0;
  meter_read = 0;
  if (morse) set_decoder_view();
  // A new decoding pass over the new rings, and the coherent graph's
  // readers from the new start; without the coherent graph's reset (a
  // chain without graph windows) the decoder restarts over the whole ring.
  if (cg_reset_hook != nullptr)
    cg_reset_hook();
  else if (morse)
    cw_restart(bb_size);
  bfo_phasor.re = 1.0;
  bfo_phasor.im = 0.0;
  if (kill_all_flag) return;
  demod_state_a = 0.0f;
  demod_state_b = 0.0f;
  dc_decay = z.dc_decay;
  dc_gain = z.dc_gain;
  log_printf("\nbaseband_sampling_speed=%f", static_cast<double>(baseband_sampling_speed));
}

// ================================================================ limits and constants

void bg_agc_constants() {
  for (agc_state &a : bb_agc_state) a = agc_state{};
  if (baseband_sampling_speed <= 0.0f) return;
  const double rate = baseband_sampling_speed;
  agc_attack_factor =
      static_cast<float>(std::pow(0.5, 1000.0 / (std::ldexp(1.0, bg.agc_attack) * rate)));
  agc_release_factor =
      static_cast<float>(std::pow(0.5, 100.0 / (std::ldexp(1.0, bg.agc_release) * rate)));
  agc_attack_gain = 1.0f - agc_attack_factor;
}

void bg_avgnum_limits() {
  const float storage = static_cast<float>(genparm[BASEBAND_STORAGE_TIME]);
  if (fft3_interval > 0.0f && static_cast<float>(bg.fft3_avgnum) * fft3_interval > storage)
    bg.fft3_avgnum = static_cast<int>(storage / fft3_interval);
  bg.fft3_avgnum = std::clamp(bg.fft3_avgnum, 1, 9999);
  bg.afc2_delay = std::min(bg.afc2_delay, bg.fft3_avgnum / 2 + 1);
}

int coh_factor_limit(int coh_factor, int use_bfo, const int16_t *filter_rows, int first_x,
                     int last_x, int step, int row_low, int row_high) {
  coh_factor = std::max(coh_factor, use_bfo != 0 ? 3 : 1);
  int count = 0;
  if (filter_rows != nullptr) {
    for (int x = first_x; x <= last_x; x += std::max(1, step))
      if (filter_rows[x] > row_low && filter_rows[x] < row_high) count++;
  }
  return std::max(1, std::min({coh_factor, count / 2, 999}));
}

}  // namespace ombrix
