// The calibration run of the after-run menu: the calibration parameter
// set, the sizing and the "calmem" plan, the one-pass menu, the runs of the
// pulse level check, the filter pulse calibration and the I/Q balance
// calibration with their threads,
// and the release of everything at the end.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>

#include "calibration/calibration.h"
#include "calibration/pulse_thread.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

void *calmem_block = nullptr;
mem_plan_record calmem_plan[CALMEM_PLAN_ARRAYS];
int16_t *cal_trace_points = nullptr;
float *cal_window = nullptr;
float *cal_fft_work = nullptr, *cal_time_data = nullptr, *cal_pulse = nullptr,
      *cal_pulse_smooth = nullptr, *cal_pulse_sum = nullptr, *cal_pulse_noise = nullptr,
      *cal_time_power = nullptr, *cal_new_corr = nullptr, *cal_new_desired = nullptr;
int32_t *iq_segment_status = nullptr;
float *iq_meas_bin = nullptr, *iq_meas_phase = nullptr, *iq_meas_amplitude = nullptr;
float cal_trace_limit = 0.25f, cal_trace_base = 0.65f;

namespace {

bool killed() { return kill_all_flag != 0; }

// The resolution of a power-p sine window relative to its bandwidth.
float window_width(int p) {
  const float half_power = static_cast<float>(std::pow(0.5, 1.0 / p));
  return static_cast<float>(1.0 - (2.0 / std::numbers::pi) * std::asin(half_power));
}

// A refusal in the calibration: the lines, "Press any key" and a key.
void refusal_screen(std::initializer_list<const char *> lines, int key_row) {
  clear_screen();
  int row = 5;
  for (const char *line : lines) screen_text(5, row++, line);
  screen_text(5, key_row, "Press any key");
  await_key_normalised();
}

// The rings of the chain from their start, as a run begins.
void reset_rings() {
  fft1_write_pos = fft1_block;
  fft1_write_index = 1;
  fft1_ready_pos = 0;
  fft1_back_pos = 0;
  mix1_read_fft1 = 0;
  timf1_write_pos = ad_read_bytes;
  timf1_read_pos = 0;
}

// Semaphores 0 to 3, the threads in their order, then thread 11 is waited
// for and the threads stop in their order. A kill flag right after the
// input thread started closes the semaphores at once; later it only
// leaves the remaining threads unstarted.
void calibration_run(std::initializer_list<int> start_order,
                     std::initializer_list<int> stop_order) {
  // The input hand-off releases semaphore 0 from the ring's start again.
  timf1_release_pos = 0;
  timf1_release_clock = 0.0f;
  create_run_semaphores();
  bool first = true;
  for (int n : start_order) {
    start_thread(n);
    if (killed()) {
      if (first) {
        close_run_semaphores();
        return;
      }
      break;
    }
    first = false;
  }
  if (!killed()) {
    sleep_us(50000);
    refresh_screen();
    run_ready = 1;
    join_thread(THREAD_USER_COMMAND);
  }
  for (int n : stop_order) stop_thread(n);
  close_run_semaphores();
  run_ready = 0;
}

// The filter calibration: the pulse level check, then, after ENTER with
// pulses that suit the transform, the filter pulse calibration.
void filter_calibration() {
  timf1_write_pos = 0;
  work_state = 5;
  ad_level_monitor = 1;
  const int input = rx_input_thread_no;
  calibration_run({input, THREAD_USER_COMMAND, THREAD_PULSE_LEVEL}, {input, THREAD_PULSE_LEVEL});
  if (killed()) return;
  clear_screen();
  refresh_screen();
  if (work_state != 6) return;
  if (!iq_input()) pulse_period = pulse_period * 0.5f;
  switch (pulse_refusal(pulse_period, pulse_peak_level, fft1_size)) {
    case PULSES_SUIT: break;
    case PULSES_TOO_FAR_APART:
      refusal_screen({"Pulse repetition frequency too low.",
                      "Increase PRF or set fft1 bandwidth lower to", "increase transform size."},
                     10);
      return;
    case PULSES_TOO_STRONG: refusal_screen({"Pulses too strong (above 90%)"}, 10); return;
    default: refusal_screen({"No pulses found."}, 10); return;
  }
  // The wideband thread takes its first transform one input block behind
  // the input's first block, as in every run.
  timf1_write_pos = ad_read_bytes;
  timf1_read_pos = 0;
  prepare_pulse_transform(pulse_period);
  // Thread 17 comes before the wideband thread, so that the fft1 ring is
  // released from the first transform on (a replay that finds timf1 full
  // would wait for a wideband thread that waits for thread 17).
  calibration_run({input, THREAD_FILTER_PULSE, THREAD_WIDEBAND_DSP, THREAD_USER_COMMAND},
                  {input, THREAD_FILTER_PULSE, THREAD_WIDEBAND_DSP});
}

// The I/Q balance calibration: thread 15 measures the newest transforms of
// the wideband thread until X.
void iq_calibration() {
  work_state = 4;
  ad_level_monitor = 1;
  // The image is measured through a flat filter correction.
  default_filter_correction();
  timf1_write_pos = ad_read_bytes;
  timf1_read_pos = 0;
  const int input = rx_input_thread_no;
  // Thread 15 before the wideband thread, which it releases from the first
  // transform on.
  calibration_run({input, THREAD_IQ_BALANCE, THREAD_WIDEBAND_DSP, THREAD_USER_COMMAND},
                  {input, THREAD_IQ_BALANCE, THREAD_WIDEBAND_DSP});
}

// The menu: one key, one action.
void calibration_menu() {
  show_calibration_title();
  const bool iq = iq_input();
  const bool usb = (ui.rx_input_mode & 32) != 0;
  if (iq) {
    if (!usb) {
      screen_text(0, 5, "Running in IQ mode (direct conversion receiver)");
      screen_text(0, 6, "The I/Q phase and amplitude should be calibrated before");
      screen_text(0, 7, "the total amplitude and phase response is calibrated");
      screen_text(5, 9, "A=> Calibrate I/Q phase and amplitude.");
    }
    screen_text(5, 10, "B=> Calibrate total amplitude and phase");
    screen_text(5, 11, "C=> Remove center discontinuity");
    screen_text(5, 12, "D=> Refine amplitude and phase correction");
  } else {
    screen_text(5, 9, "A=> Calibrate frequency response");
    screen_text(5, 10, "B=> Refine amplitude and phase correction");
  }
  await_key_normalised();
  if (killed()) return;
  const int k = current_key;
  if (k == KEY_F1) {
    help_message(iq ? 302 : 303);
    return;
  }
  if (iq) {
    switch (k) {
      case 'A':
        if (usb) return;
        if ((fft1_corr_state & 1) != 0) {
          char name[CORR_FILE_NAME_SIZE];
          make_corr_file_name(name);
          char line[80];
          std::snprintf(line, sizeof line, "Exit from Ombrix and remove the file %s", name);
          clear_screen();
          screen_text(5, 5, "The amplitudes are already calibrated.");
          screen_text(1, 6, line);
          screen_text(5, 8, "Press any key");
          await_key_normalised();
          return;
        }
        iq_calibration();
        return;
      case 'B': filter_calibration(); return;
      case 'C': remove_center_discontinuity(); return;
      case 'D': finish_filter_calibration(); return;
      default: return;
    }
  }
  if (k == 'A') filter_calibration();
  if (k == 'B') finish_filter_calibration();
}

}  // namespace

int calibration_bandwidth(int bandwidth, int window_power) {
  const float narrowed = static_cast<float>(window_width(window_power) * (bandwidth / 4));
  const float b = narrowed / window_width(4);
  int v = static_cast<int>(b + 0.5f);
  if (v < genparm_min[FIRST_FFT_BANDWIDTH]) v = genparm_min[FIRST_FFT_BANDWIDTH];
  return v;
}

void force_calibration_genparm() {
  const int bw = genparm[FIRST_FFT_BANDWIDTH], n = genparm[FIRST_FFT_WINDOW];
  for (int i = 0; i < GENPARM_RANGED; i++)
    if (i != FIRST_FFT_VERSION) genparm[i] = genparm_min[i];
  genparm[FIRST_FFT_WINDOW] = 4;
  genparm[FIRST_FFT_BANDWIDTH] = calibration_bandwidth(bw, n > 0 ? n : 1);
}

int cal_trace_y(float v) {
  if (v > cal_trace_limit) v = cal_trace_limit;
  if (v < -cal_trace_limit) v = -cal_trace_limit;
  int y = static_cast<int>(screen_height * (cal_trace_base - v));
  if (y < 0) y = 0;
  if (y > screen_height - 1) y = screen_height - 1;
  return y;
}

void show_calibration_title() {
  clear_screen();
  if (cal_trace_points != nullptr)
    for (int i = 0; i < 8 * screen_width; i++)
      cal_trace_points[i] = static_cast<int16_t>(screen_height - 1);
  char line[120];
  const int mode = run_mode >= 0 && run_mode < MODE_COUNT ? run_mode : 0;
  std::snprintf(line, sizeof line, "Calibration routine for %s. Press F1 for info.",
                mode_names[mode]);
  set_text_colour(14);
  screen_text(10, 0, line);
  set_text_colour(7);
  refresh_screen();
}

bool allocate_calmem() {
  const int64_t N = fft1_size, pf = point_floats, rf = ui.rx_rf_channels;
  const int64_t complex_bytes = pf * N * 4;
  mem_begin(calmem_plan, CALMEM_PLAN_ARRAYS);
  mem_declare(1, &cal_trace_points, int64_t{screen_width} * 16, 0);
  mem_declare(2, &cal_fft_sincos, N * 4, 0);
  mem_declare(3, &cal_fft_permute, N * 2, 0);
  mem_declare(22, &fft2_sincos, N * 4, 0);
  mem_declare(23, &fft2_permute, N * 2, 0);
  mem_declare(4, &cal_window, (N / 2) * 4 + 4, 0);
  mem_declare(5, &cal_fft_work, complex_bytes, 0);
  mem_declare(6, &cal_time_data, complex_bytes, 0);
  mem_declare(7, &iq_segment_status, 1028, 0);
  mem_declare(8, &iq_meas_bin, rf * 15420, 0);
  mem_declare(9, &iq_meas_phase, rf * 15420, 0);
  mem_declare(10, &iq_meas_amplitude, rf * 15420, 0);
  mem_declare(11, &iq_segment_corr, rf * 8224, 0);
  mem_declare(12, &cal_pulse, complex_bytes, 0);
  mem_declare(13, &cal_pulse_smooth, complex_bytes, 0);
  mem_declare(14, &cal_pulse_average, complex_bytes, 0);
  mem_declare(15, &cal_pulse_sum, complex_bytes, 0);
  mem_declare(16, &cal_pulse_noise, complex_bytes, 0);
  mem_declare(17, &cal_time_power, complex_bytes, 0);
  mem_declare(47, &cal_new_corr, complex_bytes, 0);
  mem_declare(48, &cal_new_desired, N * 4, 0);
  if (mem_allocate(&calmem_block, "calmem") == 0 || calmem_block == nullptr) {
    calmem_block = nullptr;
    omberr(1188);
    return false;
  }
  // Nothing averaged yet, and no trace drawn.
  cal_pulse_average[0] = -1.0f;
  for (int i = 0; i < 8 * screen_width; i++) cal_trace_points[i] = static_cast<int16_t>(screen_height - 1);
  return true;
}

void free_calmem(int call_no) {
  if (calmem_block == nullptr) return;
  mem_check(call_no, calmem_plan, &calmem_block);
  calmem_block = free_and_null(calmem_block);
  cal_trace_points = nullptr;
  cal_fft_sincos = nullptr;
  cal_fft_permute = nullptr;
  fft2_sincos = nullptr;
  fft2_permute = nullptr;
  cal_window = cal_fft_work = cal_time_data = nullptr;
  iq_segment_status = nullptr;
  iq_meas_bin = iq_meas_phase = iq_meas_amplitude = nullptr;
  iq_segment_corr = nullptr;
  cal_pulse = cal_pulse_smooth = cal_pulse_average = cal_pulse_sum = nullptr;
  cal_pulse_noise = cal_time_power = cal_new_corr = cal_new_desired = nullptr;
}

void set_up_calibration_tables() {
  const bool two = ui.rx_rf_channels == 2;
  cal_trace_limit = two ? 0.15f : 0.25f;
  cal_trace_base = two ? 0.5f : 0.65f;
  init_fft_tables(0, fft1_n, fft1_size, cal_fft_sincos, fft1_size, cal_fft_permute, fft1_size);
  make_window(2, fft1_size / 2, 4, cal_window, fft1_size / 2 + 1);
}

void calibration_entry() {
  calibration_mode = 1;
  rx_direction = 1;
  force_calibration_genparm();
  clear_screen();
  plan_dsp_sizes();
  if (killed()) return;
  allocate_fft1_fft2(1);
  if (killed() || run_status != 0) return;
  wg.first_xpoint = 0;
  wg.xpoints = fft1_size;
  set_fft1_bin_range();
  if (!allocate_calmem()) return;
  set_up_calibration_tables();
  reset_rings();
  if (!killed()) calibration_menu();
  free_calmem(199);
  release_dsp_memory();
}

}  // namespace ombrix
