// The baseband graph's set-up of the narrowband chain: the filters designed
// from the graph's widths and drawn, the coherent factor's limits from the
// drawn filter, the output gain from the gain slider, the BFO markers, and
// the AFC2 centre marker on the graph's top line.
#include <algorithm>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

int bfo_marker_x[3] = {-1, -1, -1};
std::atomic<int> center_marker_x{-1};
uint8_t *center_marker_save = nullptr;

namespace {
// The marker's pixels are on the screen (bg_erase_center_marker takes them
// away without forgetting the column).
bool center_marker_drawn = false;
}  // namespace

void bg_filter_design() {
  if (fft3_size < 8 || bb_filter == nullptr || coh_filter == nullptr ||
      fft3_hz_per_bin <= 0.0f)
    return;
  bb_filter_inputs in;
  in.fft3_size = fft3_size;
  in.fft3_hz_per_bin = fft3_hz_per_bin;
  in.timf3_sampling_speed = timf3_sampling_speed;
  in.output_rate = genparm[DA_OUTPUT_SPEED];
  in.use_bfo = use_bfo;
  in.afc2_on = afc2_on;
  in.morse = genparm[CW_DECODE_ENABLE];
  in.bg_wf_width = bg_wf_width;
  in.pixels_per_point = bg.pixels_per_point;
  in.coh_factor = bg.coh_factor;
  in.bb_transform_size = bb_transform_size;
  in.baseband_sampling_speed = baseband_sampling_speed;
  bb_filter_design_result r =
      design_bb_filters(in, bg.filter_flat, bg.filter_curved, bb_filter, coh_filter);
  bb_flat_bins = r.flat_bins;
  bb_curved_bins = r.curved_bins;
  if (r.outcome == 1163) {
    omberr(1163);
    return;
  }
  if (kill_all_flag) return;
  bb_transform_size = r.transform_size;
  baseband_sampling_speed = r.baseband_sampling_speed;
  if (r.size_changed) {
    if (run_ready == 0)
      init_baseband_buffers();
    else
      narrowband_restart_count++;
  }
  if (r.outcome == 88888) {
    omberr(88888);
    return;
  }
  bg_draw_filter(fft3_size / 2);
  if (baseband_sampling_speed > 0.0f)
    resample_ratio = static_cast<float>(genparm[DA_OUTPUT_SPEED]) / baseband_sampling_speed;
  bg_resample_factor();
  upsample_factor = upsample_request;
  bg_bfo_markers();
  bb_filter_hz = 2.0f * static_cast<float>(bb_flat_bins + bb_curved_bins) * fft3_hz_per_bin;
  afc_filter_bins = static_cast<int>(bb_filter_hz * afc_bins_per_hz);
}

void bg_coh_limits() {
  bg.coh_factor = coh_factor_limit(bg.coh_factor, use_bfo, bg_filter_rows, bg_first_x, bg_last_x,
                                   bg.pixels_per_point, bg.yborder + text_height,
                                   (bg_marker_y1 + bg_marker_y2) / 2);
}

void bg_output_gain() {
  output_gain_inputs in;
  in.top = bg_spectrum_top;
  in.bottom = bg_spectrum_bottom;
  in.fm = run_mode == 4 ? 1 : 0;
  in.fft3_size = std::max(1, fft3_size);
  in.fft2_on = second_fft_on() ? 1 : 0;
  in.fft2_size = std::max(1, fft2_size);
  in.back_att_n = genparm[FIRST_BCKFFT_ATT_N];
  in.fft2_att_n = genparm[SECOND_FFT_ATT_N];
  in.fft2_16bit = fft2_mmx;
  in.fft1_size = std::max(1, fft1_size);
  in.fft1_window = genparm[FIRST_FFT_WINDOW];
  in.sample_bytes = da_bytes;
  output_gain_factor = output_gain_for(in, gain_slider_y, bg.output_gain);
}

void bg_bfo_markers() {
  if (run_mode == 3) request_screen_job(JOB_RX_FREQUENCY);
  if (use_bfo == 0) {
    bfo_phasor = bfo_rotation{};
    for (int &x : bfo_marker_x) x = -1;
    return;
  }
  // Where the old markers crossed the drawn filter curves, the curves come
  // back.
  for (int x : bfo_marker_x) {
    if (x < 0 || x >= screen_width) continue;
    if (bg_filter_rows != nullptr && bg_filter_rows[x] > 0) set_pixel(x, bg_filter_rows[x], 14);
    if (bg_coh_filter_rows != nullptr && bg_coh_filter_rows[x] > 0)
      set_pixel(x, bg_coh_filter_rows[x], 14);
  }
  bg_resample_factor();
  bfo_step_for(upsample_request, upsample_factor, bg.bfo_freq, genparm[DA_OUTPUT_SPEED],
               bfo_phasor);
  if (fft3_hz_per_bin <= 0.0f || bg_last_x < bg_first_x) return;
  const float ppp = static_cast<float>(bg.pixels_per_point);
  const float x0 = static_cast<float>(fft3_size / 2 - bg_first_bin) * ppp +
                   static_cast<float>(bg_first_x) + 0.5f;
  const float d = ppp * bg.bfo_freq / fft3_hz_per_bin;
  const float scale[3] = {1.0f, 0.1f, 0.01f};
  // Held to the spectrum's columns before it becomes a column: a BFO offset
  // read from the record may lie any distance off the band.
  for (int i = 0; i < 3; i++) {
    const float x = x0 + scale[i] * d;
    bfo_marker_x[i] = !(x >= static_cast<float>(bg_first_x)) ? bg_first_x
                      : x > static_cast<float>(bg_last_x)    ? bg_last_x
                                                             : static_cast<int>(x);
  }
  if (kill_all_flag) return;
  draw_line(bfo_marker_x[2], bg_spectrum_bottom, bfo_marker_x[2], bg_marker_y2, 12);
  if (kill_all_flag) return;
  draw_line(bfo_marker_x[1], bg_marker_y2 - 1, bfo_marker_x[1], bg_marker_y1, 12);
  if (kill_all_flag) return;
  draw_line(bfo_marker_x[0], bg_marker_y1 - 1, bfo_marker_x[0], bg_spectrum_top, 12);
}

// Drawn from the narrowband thread, so under a pause of the screen thread;
// the marker is redrawn only when it moves (a pause per baseband call would
// hold the narrowband chain behind every screen job).
void bg_show_center_marker(int bin) {
  if (!center_marker_save || bg.pixels_per_point < 1 || text_height < 1) return;
  int x = (bin - bg_first_bin) * bg.pixels_per_point + bg_first_x;
  x = std::max(bg_first_x, std::min(x, bg_last_x - 3));
  if (x == center_marker_x && center_marker_drawn) return;
  const int y = bg.ytop + 1;
  pause_screen_thread();
  if (center_marker_x != -1 && center_marker_drawn)
    put_box(center_marker_x, y, 3, text_height, center_marker_save);
  center_marker_x = x;
  get_box(x, y, 3, text_height, center_marker_save);
  fill_box(x, y, 3, text_height, 10);
  center_marker_drawn = true;
  resume_thread(THREAD_SCREEN);
}

// The caller (the AFC graph's maker) has the screen thread paused.
void bg_erase_center_marker() {
  if (center_marker_x == -1 || !center_marker_save || !center_marker_drawn) return;
  put_box(center_marker_x, bg.ytop + 1, 3, text_height, center_marker_save);
  center_marker_drawn = false;
}

}  // namespace ombrix
