// The run the baseband graph's tests make it in.
#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "tests/support/support.h"
#include "wideband/wideband.h"

namespace ombrix::test {

// Writes the globals directly instead of reading parameter files: frame, Normal CW parameters,
// channel limits, buffer sizes and rates, with every window marked closed. Call it before opening
// the graph under test.
void baseband_graph_run() {
  test_frame(800, 600, 1);
  rec_parfile_name[0] = 0;
  run_mode = 1;
  use_bfo = 1;
  // Row 1 matches run_mode 1. The single settings must follow this loop, or the defaults could
  // overwrite them.
  for (int k = 0; k < GENPARM_RANGED; k++) genparm[k] = genparm_defaults[1][k];
  genparm[OUTPUT_MODE] = 0;
  genparm[SECOND_FFT_ENABLE] = 0;
  genparm[AFC_ENABLE] = 0;
  genparm[CW_DECODE_ENABLE] = 0;
  genparm[BASEBAND_STORAGE_TIME] = 20;
  ui.rx_rf_channels = 1;
  ui.rx_min_da_channels = 1, ui.rx_max_da_channels = 2;
  ui.rx_min_da_bytes = 1, ui.rx_max_da_bytes = 2;
  timf3_sampling_speed = 6000.0f;
  timf3_size = 1 << 18;
  timf3_block = 2 * 1024;
  timf1_sampling_speed = 96000.0f;
  fft1_size = 8192;
  fft1_new_points = 4096;
  wg = {};
  wg.ybottom = 200;
  hg = {};
  hg.xright = 98;
  fg_open = wg_open = hg_open = bg_open = ag_open = cg_open = pg_open = eg_open = mg_open = 0;
  window_count = 0;
  bg = {};
  // A negative frequency marks a channel as unselected.
  for (auto &f : sel_freq) f = -1.0f;
}

}  // namespace ombrix::test
