// The window records as the graph windows take them (graphs/wide_graph.cpp,
// graphs/bg_window.cpp): each input is the wide graph's record file and the
// baseband graph's record file of a run, which init_wide_graph and
// init_bg_window read and check, lay their windows out from and write back,
// as the run driver makes the windows. The windows are made on the run
// planned at start (fuzz::plan_run); the other graph windows are not built
// yet.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frame/frame.h"
#include "fuzz/support.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

using namespace ombrix;

namespace {

void write_record(int row, const uint8_t *data, size_t size) {
  std::FILE *f = open_window_file(row, "wb");
  if (f == nullptr) __builtin_trap();  // the scratch directory is writable
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::start();
  fuzz::plan_run();
  use_bfo = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::begin_input();
  // A fresh run: nothing in the window table, no waterfall, no fft3 plan,
  // no signal selected.
  std::free(waterfall);
  waterfall = nullptr;
  free_fft3_plan();
  window_count = 0;
  wg_open = bg_open = 0;
  for (auto &f : sel_freq) f = -1.0f;
  run_status = 0;
  wg = {};
  bg = {};
  write_record(WINREC_WG, data, size);
  write_record(WINREC_BG, data, size);
  init_wide_graph();
  if (internal_error_code == 0 && run_status == 0) init_bg_window();
  fuzz::end_input();
  return 0;
}
