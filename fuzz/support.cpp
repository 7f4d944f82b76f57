// The common frame of the fuzz targets.
#include "fuzz/support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "tests/support/station_ui.h"
#include "params/params.h"
#include "wideband/wideband.h"

// The targets are linked with --wrap for ombrix::sleep_us (fuzz/CMakeLists.txt):
// omberr waits 100 ms there for a shutdown thread, which a fuzz target does
// not have, and the parameter screens poll the keys every 10 ms. Waiting
// would only slow the runs down (an input that reports an internal error
// would cost 100 ms); a yield keeps the order of everything else.
extern "C" void __wrap__ZN6ombrix8sleep_usEi(int) { std::this_thread::yield(); }

namespace ombrix::fuzz {

namespace {

std::string scratch_dir;

void remove_scratch_dir() {
  if (scratch_dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir, ec);
}

}  // namespace

void start() {
  register_subsystems();
  // In memory when the system has a place for it: the targets write and
  // read their files once or more per input.
  const char *tmp = std::getenv("TMPDIR");
  const char *base = tmp != nullptr && *tmp != 0 ? tmp
                     : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                     : "/tmp";
  std::string templ = std::string(base) + "/ombrix_fuzz_XXXXXX";
  if (mkdtemp(templ.data()) == nullptr || chdir(templ.c_str()) != 0) {
    std::perror("ombrix fuzz: scratch directory");
    std::abort();
  }
  scratch_dir = templ;
  std::atexit(remove_scratch_dir);
  if (std::freopen("/dev/null", "r", stdin) == nullptr ||
      std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::perror("ombrix fuzz: /dev/null");
    std::abort();
  }
  screen_kind = 2;
  make_frame_buffer(800, 600);
  convert_palette();
  init_font(1);
  if (semaphores[SEM_KEY].load() == nullptr) sem_create(SEM_KEY);
}

void plan_run(int first_fft_bandwidth) {
  mmx_present = 1;
  simd_present = 1;
  ui = ui_record{};
  ui.max_dma_rate = 1000;
  ui.rx_input_mode = INPUT_IQ | INPUT_TWO_RF;
  ui.rx_rf_channels = 2;
  ui.rx_ad_channels = 4;
  ui.rx_ad_speed = 96000;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_bytes = 1;
  ui.rx_max_da_bytes = 2;
  ui.rx_min_da_speed = 5000;
  ui.rx_max_da_speed = 48000;
  run_mode = 1;
  rec_parfile_name[0] = 0;
  std::memcpy(genparm, genparm_defaults[run_mode], sizeof genparm_defaults[run_mode]);
  genparm[MODE_AD_SPEED] = ui.rx_ad_speed;
  genparm[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
  if (first_fft_bandwidth != 0) genparm[FIRST_FFT_BANDWIDTH] = first_fft_bandwidth;
  file_state = 0;
  rx_direction = 1;
  run_status = 0;
  plan_dsp_sizes();
  allocate_fft1_fft2(1);
  if (run_status != 0 || memblock_fft1_fft2 == nullptr) {
    std::fprintf(stderr, "ombrix fuzz: the run's plan failed (run_status %d)\n", run_status.load());
    std::abort();
  }
  internal_error_code = 0;
}

ui_record station_ui() { return test::station_ui(); }

void size_run_on_recording() {
  std::memcpy(genparm, genparm_defaults[run_mode], sizeof genparm_defaults[run_mode]);
  genparm[MODE_AD_SPEED] = ui.rx_ad_speed;
  genparm[GENPARM_CHECK] = GENPARM_CHECK_VALUE;
  dsp_sizes s;
  compute_dsp_sizes(dsp_size_inputs_now(), s);
}

void begin_input() {
  kill_all_flag = 0;
  internal_error_code = 0;
  flush_keys();
  current_key = 0;
}

void end_input() {
  flush_keys();
  current_key = 0;
  internal_error_code = 0;
  kill_all_flag = 0;
}

void push_keys(const char *keys) {
  for (const char *k = keys; *k != 0; ++k) push_key(static_cast<unsigned char>(*k));
}

void write_file(const char *name, const uint8_t *data, size_t size) {
  std::FILE *f = std::fopen(name, "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(name);
    std::abort();
  }
}

}  // namespace ombrix::fuzz
