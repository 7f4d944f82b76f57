// The whole receive run in the test's own thread.
#include "tests/support/chain_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/app.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix::test {

double gauss_noise::next(double rms) {
  if (have) {
    have = false;
    return spare * rms;
  }
  auto uniform = [this] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u = uniform(), v = uniform();
  const double r = std::sqrt(-2.0 * std::log(u));
  spare = r * std::sin(2 * M_PI * v);
  have = true;
  return r * std::cos(2 * M_PI * v) * rms;
}

namespace {
bool failed() { return kill_all_flag || internal_error_code != 0 || run_status != 0; }
}  // namespace

bool chain_run::start(int r, const std::function<void()> &mode) {
  rate = r;
  register_subsystems();
  if (screen_pixels == nullptr) {
    make_frame_buffer(1024, 768);
    convert_palette();
    init_font(1);
  }
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_speed = rate;
  ui.rx_ad_device_no = 0;
  ui.max_dma_rate = 1000;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_bytes = 1;
  ui.rx_max_da_bytes = 2;
  ui.network_flag = 0;
  ui.tx_enable = 0;
  ui.rx_input_mode = 4;
  run_mode = 1;
  screen_kind = 2;
  std::memcpy(genparm, genparm_defaults[run_mode], sizeof genparm_defaults[run_mode]);
  genparm[MODE_AD_SPEED] = rate;
  genparm[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
  if (mode) mode();
  run_status = 0;
  work_state = 0;
  file_state = 0;
  rx_direction = 1;
  use_bfo = 1;
  internal_error_code = 0;
  plan_dsp_sizes();
  if (failed()) return false;
  allocate_fft1_fft2(1);
  if (failed() || memblock_fft1_fft2 == nullptr) return false;
  for (int c = 0; c < MIX1_MAX_CHANNELS; c++) drop_selection(c);
  window_count = 0;
  wg = {};
  hg = {};
  bg = {};
  ag = {};
  init_wide_graph();
  if (failed()) return false;
  if (afc_on()) {
    init_afc_window();
    if (failed() || memblock_afc == nullptr) return false;
  }
  for (int b = 0; b < fft1_size; b++) fft1_power_corr[b] = 1.0f;
  init_bg_window();
  if (failed() || memblock_fft3 == nullptr) return false;
  int bufbytes = 0;
  float per_second = 0.0f;
  size_rx_output(da_bytes_per_frame, dsp_block_time, genparm[DA_OUTPUT_SPEED], ui.max_dma_rate,
                 bufbytes, per_second);
  rx_output_bufbytes = bufbytes;
  rx_output_rate = per_second;
  rx_output_state = -1;
  da_read_pos = 0;
  da_state = -1;
  thread_request[THREAD_NARROWBAND_DSP] = THRQ_RUN;
  run_started = 1;
  run_ready = 1;
  frame = 0;
  p = ad_read_bytes;
  nb = {};
  return true;
}

void chain_run::block() {
  int16_t *to = reinterpret_cast<int16_t *>(timf1 + timf1_write_pos);
  for (int k = 0; k < ad_block_frames; k++, frame++) {
    double re = 0.0, im = 0.0;
    if (source) source(frame, re, im);
    to[2 * k] = static_cast<int16_t>(std::clamp(std::lround(re), -32767l, 32767l));
    to[2 * k + 1] = static_cast<int16_t>(std::clamp(std::lround(im), -32767l, 32767l));
  }
  timf1_write_pos = (timf1_write_pos + ad_read_bytes) & timf1_mask;
  int made = 0;
  while (fft1_step(timf1_write_pos, p)) {
    wideband_spectra_step();
    made++;
  }
  if (made == 0 && !nb.more) return;
  static constexpr nb_thread_waits no_waits = {nullptr, nullptr};
  for (int guard = 0; guard < 1000; guard++) {
    const int state = da_state;
    if (narrowband_pass(nb, no_waits) == nb_next::leave) return;
    if (!nb.more || (da_state > 0 && da_state == state)) break;
  }
  // The output plays whatever was announced.
  if (da_state == 0) da_read_pos = da_posted.load();
}

void chain_run::run_until(double s) {
  while (seconds() < s && !failed()) block();
}

bool chain_run::click(double f) {
  const int column = wg_first_x + static_cast<int>(std::lround((f - wg_first_freq) / wg_hz_per_pixel));
  mouse_x = column;
  left_click_state = 2;
  wg_spectrum_click();
  narrowband_rebuild(nb);
  return !failed() && sel_freq[0] >= 0.0f && memblock_baseband != nullptr;
}

void chain_run::stop() {
  thread_request[THREAD_NARROWBAND_DSP] = THRQ_NONE;
  run_ready = 0;
  run_started = 0;
  da_state = -1;
  for (int c = 0; c < MIX1_MAX_CHANNELS; c++) drop_selection(c);
  free_fft3_plan();
  release_dsp_memory();
  run_status = 0;
}

}  // namespace ombrix::test
