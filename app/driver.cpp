// The run driver: a run of the chosen mode from its parameters to the
// after-run handling. It prepares the stages, starts the run's threads in
// the fixed order of the mode, watches the input while the user command
// thread runs, stops the threads in their fixed order, releases everything
// and acts on run_status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "calibration/calibration.h"
#include "params/params.h"
#include "modes/modes.h"
#include "app/app.h"
#include "eme/eme.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "net/net.h"
#include "tx/tx.h"
#include "wideband/wideband.h"

namespace ombrix {


int watchdog_wait_us(float rate) {
  // Below one block per second (or not sized) the wait stays that of one
  // block per second, so that it neither overflows nor divides by zero.
  if (!(rate >= 1.0f)) rate = 1.0f;
  return static_cast<int>(2000000.0f / rate + 50000.0f);
}

void start_tx_threads() {
  // The microphone blocks go from thread 7 to thread 8 through semaphore 6.
  sem_create(SEM_MICROPHONE);
  start_thread(THREAD_TX_INPUT);
  if (kill_all_flag) return;
  start_thread(THREAD_TX_PROCESS);
  if (kill_all_flag) return;
  tx_started_hook();
}

void stop_tx_threads() {
  stop_thread(THREAD_TX_PROCESS);
  stop_tx_input();
}

namespace {

bool killed() { return kill_all_flag != 0; }


// How a run sequence ended.
enum run_end : int {
  END_LEAVE,         // kill_all_flag or an internal error: main_menu returns
  END_AFTER_RUN,     // the after-run handling from its start
  END_AFTER_RUN_KEEP // the after-run handling without closing the network or the recording
};
// What comes after the after-run handling.
enum next_step : int { NEXT_MENU, NEXT_RUN, NEXT_RUN_EDITOR, NEXT_LEAVE };

// After a set-up step: leave on the kill flag, go to the after-run
// handling when the step set run_status.
bool step_failed() { return killed() || run_status != 0; }
run_end failed_end() { return killed() ? END_LEAVE : END_AFTER_RUN; }

// A notice in colour 14 with "Press any key" below it, and a key.
void notice_and_key(int column, int row, const char *text, int key_column, int key_row) {
  set_text_colour(14);
  screen_text(column, row, text);
  set_text_colour(7);
  screen_text(key_column, key_row, "Press any key");
  await_key_normalised();
}

// A replayed recording with less than one block of samples (an empty one,
// say) is refused once the chain is sized, before any thread starts: its
// replay would hand over nothing but zeros. The main menu follows.
bool refuse_short_recording() {
  if (!recording_shorter_than_a_block()) return false;
  clear_screen();
  set_text_colour(14);
  screen_text(5, 12, "It holds less than one block of samples.");
  notice_and_key(10, 10, "Recording too short to replay", 13, 14);
  run_status = 1;  // back to the main menu
  return true;
}

// Starts the threads in the order given; false when the kill flag stops it.
// The threads that wait for the screen thread must see that it comes also
// when they start before it: it is announced first, and withdrawn again
// when the start stops before it.
bool start_threads(std::initializer_list<int> order) {
  bool screen = false;
  for (int n : order) screen = screen || n == THREAD_SCREEN;
  if (screen) announce_thread(THREAD_SCREEN);
  for (int n : order) {
    start_thread(n);
    if (n == THREAD_SCREEN) screen = false;
    if (killed()) {
      if (screen) withdraw_thread(THREAD_SCREEN);
      return false;
    }
  }
  return true;
}

void stop_threads(std::initializer_list<int> order) {
  for (int n : order) stop_thread(n);
}

bool user_commands_running() {
  const uint8_t reply = thread_reply[THREAD_USER_COMMAND];
  return reply == THRR_RUNNING || reply == THRR_CREATED;
}

// One pass of the input watchdog: up to 30 waits while the input block
// count stands at last_seen. True when the input had moved before and has
// stalled; "No input %d" with the pass count is then on the bottom row.
bool watchdog_pass(int wait_us, int last_seen, int passes) {
  for (int i = 0; i < 30 && input_block_count == last_seen && !killed() && usb_input_failed == 0; i++)
    sleep_us(wait_us);
  if (usb_input_failed != 0) return false;
  if (input_block_count != last_seen || last_seen == 0) return false;
  char text[40];
  std::snprintf(text, sizeof text, "No input %d", passes);
  screen_text(0, screen_last_line, text);
  refresh_screen();
  return true;
}

// Watches the live input while thread 11 runs, and once more after it
// ended: a stall then is internal error 1284. Without a block rate (the
// chain was not sized) there is no input to watch.
void input_watchdog() {
  if (!(interrupt_rate > 0.0f)) return;
  const int wait_us = watchdog_wait_us(interrupt_rate);
  int last_seen = 0;
  int passes = 0;
  do {
    watchdog_pass(wait_us, last_seen, passes);
    passes = passes >= 10000 ? 1 : passes + 1;
    last_seen = input_block_count;
  } while (!killed() && user_commands_running() && usb_input_failed == 0);
  if (killed() || usb_input_failed != 0) return;
  if (watchdog_pass(wait_us, last_seen, passes)) omberr(1284);
}

// The threads of a test mode: semaphores 0 to 3 and the threads in their
// start order, then, 50 ms on, a refresh and run_ready; after thread 11
// ended the threads stop in their stop order. False on the kill flag.
bool run_threads(std::initializer_list<int> start_order, std::initializer_list<int> stop_order) {
  create_run_semaphores();
  if (!start_threads(start_order)) return false;
  sleep_us(50000);
  refresh_screen();
  run_ready = 1;
  join_thread(THREAD_USER_COMMAND);
  stop_threads(stop_order);
  close_run_semaphores();
  return !killed();
}

// The threads run: spectra are kept from now on; the network input threads
// wait for run_ready.
void go_live() {
  run_started = 1;
  sleep_us(50000);
  refresh_screen();
  run_ready = 1;
}

// Receive modes 0 to 6.
run_end receive_run() {
  use_bfo = (run_mode == 4 || run_mode == 5) ? 0 : 1;
  work_state = 0;
  const int32_t proc_no = tg.ssbproc_no;
  if (read_tx_proc_params() == 0) ui.tx_enable = 0;
  if (step_failed()) return failed_end();
  if (ui.network_flag != 0) {
    if ((net_sends(ui.network_flag, NET_TIMF2) || net_sends(ui.network_flag, NET_FFT2)) &&
        !second_fft_on()) {
      omberr(1281);
      return END_LEAVE;
    }
    net_start();
    fft1_from_network = net_fft1_receive(ui.network_flag) ? 1 : 0;
  } else {
    plan_dsp_sizes();
    if (step_failed()) return failed_end();
    allocate_fft1_fft2(1);
  }
  if (step_failed() || refuse_short_recording()) return failed_end();

  // The graph windows.
  const bool freq_control = (file_state <= 1 || wav_input == 1) && net_sockets[6] < 0;
  if (freq_control) {
    init_fg_window();
    if (step_failed()) return failed_end();
  }
  fg_apply_direction();
  init_wide_graph();
  if (second_fft_on()) setup_noise_blanker();
  if (step_failed()) return failed_end();
  if (second_fft_on()) {
    init_hires_graph();
    if (step_failed()) return failed_end();
  }
  if (afc_on()) {
    init_afc_window();
    if (step_failed()) return failed_end();
  }
  if (ui.rx_rf_channels == 2) {
    init_pol_graph();
    if (step_failed()) return failed_end();
  }
  init_bg_window();
  if (step_failed()) return failed_end();
  init_cg_window();
  if (step_failed()) return failed_end();
  // The EME window belongs to the runs of the mode files: a replay with a
  // parameter file of its own makes none.
  if (own_info_state != 0 && rec_parfile_name[0] == 0) {
    init_eg_window();
    if (step_failed()) return failed_end();
  }
  if (freq_control) {
    register_fg_window();
    if (step_failed()) return failed_end();
  }
  if (ui.tx_enable != 0) {
    init_tg_window();
    if (read_tx_proc_params() == 0) {
      tg.ssbproc_no = proc_no;
      read_tx_proc_params();
    }
    if (step_failed()) return failed_end();
  }
  run_start_hook();
  if (step_failed()) return failed_end();

  // The threads.
  create_run_semaphores();
  const int input = rx_input_thread_no;
  if (!start_threads({input, THREAD_RX_OUTPUT, THREAD_USER_COMMAND, THREAD_NARROWBAND_DSP,
                      THREAD_WIDEBAND_DSP, THREAD_SCREEN}))
    return END_LEAVE;
  const bool net_send = net_sending(ui.network_flag);
  if (net_send && !start_threads({THREAD_NET_SERVER})) return END_LEAVE;
  // The transmitter runs beside SSB and the CW modes; FM and AM have none.
  bool tx_running = false;
  if (ui.tx_enable != 0 && run_mode != 4 && run_mode != 5) {
    size_tx_input_blocks(run_mode == 3 ? 16 : 8);
    if (killed()) return END_LEAVE;
    open_tx_output();
    if (killed()) return END_LEAVE;
    open_tx_input();
    if (killed()) return END_LEAVE;
    if (run_mode == 3)
      setup_ssb_tx();
    else
      setup_cw_tx();
    if (killed()) return END_LEAVE;
    start_tx_threads();
    if (killed()) return END_LEAVE;
    tx_running = true;
  }
  go_live();
  sleep_us(50000);
  input_block_count = 0;
  if (file_state <= 1) input_watchdog();
  // A USB receiver that could not start or went away ends the run: the
  // user command thread, waiting for a key, is asked to leave and given a
  // key that does nothing.
  if (usb_input_failed != 0) {
    thread_request[THREAD_USER_COMMAND] = THRQ_LEAVE;
    push_key(0);
    stop_thread(THREAD_USER_COMMAND);
  } else {
    join_thread(THREAD_USER_COMMAND);
  }

  stop_threads({THREAD_RX_OUTPUT, input, THREAD_SCREEN, THREAD_NARROWBAND_DSP});
  if (net_send) stop_thread(THREAD_NET_SERVER);
  if (tx_running) stop_tx_threads();
  tx_closed_hook();
  stop_thread(THREAD_WIDEBAND_DSP);
  close_run_semaphores();
  if (killed()) return END_LEAVE;
  if (usb_input_failed != 0) {
    // Why, on a screen of its own; then the main menu.
    clear_screen();
    set_text_colour(14);
    screen_text(5, 12, usb_failure_text);
    notice_and_key(10, 10, "The receiver input failed", 10, 14);
    run_status = 1;
  }
  return END_AFTER_RUN;
}

// The oscilloscope arrays of the second TX TEST stage, outside the plans.
struct scope_arrays {
  void *permute = nullptr, *sincos = nullptr, *power = nullptr, *ring = nullptr;
  void release() {
    permute = free_and_null(permute);
    sincos = free_and_null(sincos);
    power = free_and_null(power);
    ring = free_and_null(ring);
    fft2_permute = nullptr;
    fft2_sincos = nullptr;
    timf2_power = nullptr;
    fft2_ring = nullptr;
  }
};

void *allocate_bytes(int64_t bytes) {
  return bytes < 0 ? nullptr : std::calloc(static_cast<size_t>(bytes > 0 ? bytes : 1), 1);
}

// TX TEST: the first stage analyses the transmitter's signal; F4 asks for
// the second, the oscilloscope.
run_end tx_test_run() {
  work_state = 1;
  if (ui.network_flag != 0 || file_state != 0) {
    omberr(1158);
    return END_LEAVE;
  }
  ui.rx_ad_channels = iq_input() ? 2 : 1;
  ui.rx_input_mode &= ~2;
  ui.rx_rf_channels = 1;
  genparm[AFC_ENABLE] = 0;
  genparm[SECOND_FFT_ENABLE] = 0;
  plan_dsp_sizes();
  if (step_failed()) return failed_end();
  allocate_fft1_fft2(1);
  if (step_failed()) return failed_end();
  init_fg_window();
  init_wide_graph();
  const int64_t history = static_cast<int64_t>(wg.spek_avgnum) * txtest_points;
  if (txtest_history != nullptr && history > 0)
    std::memset(txtest_history, 0, static_cast<size_t>(history) * sizeof(float));
  if (step_failed()) return failed_end();
  register_fg_window();
  run_start_hook();
  show_memory_summary();
  da_state = -1;
  ad_level_monitor = 1;
  create_run_semaphores();
  const int input = rx_input_thread_no;
  if (!start_threads({input, THREAD_USER_COMMAND, THREAD_TX_TEST, THREAD_WIDEBAND_DSP,
                      THREAD_SCREEN}))
    return END_LEAVE;
  run_started = 1;
  refresh_screen();
  run_ready = 1;
  join_thread(THREAD_USER_COMMAND);
  stop_threads({input, THREAD_WIDEBAND_DSP, THREAD_TX_TEST, THREAD_SCREEN});
  close_run_semaphores();
  if (killed()) return END_LEAVE;
  if (run_status != -6) return END_AFTER_RUN_KEEP;

  // The second stage.
  work_state = 2;
  release_dsp_memory();
  clear_screen();
  genparm[SECOND_FFT_ENABLE] = 1;
  genparm[FIRST_BCKFFT_VERSION] = 0;
  genparm[SECOND_FFT_VERSION] = 0;
  genparm[FIRST_FFT_WINDOW] = 2;
  genparm[AFC_ENABLE] = 0;
  plan_dsp_sizes();
  if (killed()) return END_LEAVE;
  allocate_fft1_fft2(1);
  if (killed()) return END_LEAVE;
  if (run_status != -6) return END_AFTER_RUN_KEEP;
  genparm[SECOND_FFT_ENABLE] = 0;
  int ring_points = static_cast<int>(genparm[FIRST_FFT_STORAGE_TIME] * timf1_sampling_speed);
  round_up_pow2(ring_points);
  scope_arrays a;
  a.permute = allocate_bytes(static_cast<int64_t>(fft1_size) * 4);
  a.sincos = allocate_bytes(static_cast<int64_t>(fft1_size) * 8);
  a.power = allocate_bytes(static_cast<int64_t>(ui.rx_rf_channels) * screen_width * 8);
  a.ring = allocate_bytes(static_cast<int64_t>(ring_points) * 8);
  if (a.permute == nullptr || a.sincos == nullptr || a.power == nullptr || a.ring == nullptr) {
    a.release();
    omberr(1187);
    return END_LEAVE;
  }
  fft2_permute = static_cast<uint16_t *>(a.permute);
  fft2_sincos = static_cast<float *>(a.sincos);
  timf2_power = static_cast<float *>(a.power);
  fft2_ring = static_cast<float *>(a.ring);
  fft2_size = fft1_size;
  fft2_ring_transforms = fft1_size > 0 ? ring_points / fft1_size : 0;
  run_started = 0;
  const bool ran = run_threads({input, THREAD_USER_COMMAND, THREAD_TX_SCOPE, THREAD_WIDEBAND_DSP},
                               {THREAD_TX_SCOPE, input, THREAD_WIDEBAND_DSP});
  if (ran) flush_keys();
  a.release();
  // With run_status still -6 the after-run handling starts TX TEST again.
  return ran ? END_AFTER_RUN_KEEP : END_LEAVE;
}

// SOUNDCARD TEST MODE: the A/D input test screen.
run_end soundcard_test_run() {
  work_state = 3;
  genparm[SECOND_FFT_ENABLE] = 0;
  plan_dsp_sizes();
  if (step_failed() || refuse_short_recording()) return failed_end();
  allocate_fft1_fft2(1);
  if (step_failed()) return failed_end();
  const int input = rx_input_thread_no;
  if (!run_threads({input, THREAD_USER_COMMAND, THREAD_AD_INPUT_TEST}, {input, THREAD_AD_INPUT_TEST}))
    return END_LEAVE;
  return END_AFTER_RUN;
}

// ANALOG HARDWARE TUNE: trimming the converter units.
run_end analog_tune_run() {
  work_state = 7;
  genparm[SECOND_FFT_ENABLE] = 0;
  plan_dsp_sizes();
  if (killed()) return END_LEAVE;
  if (refuse_short_recording()) return failed_end();
  clear_screen();
  if (!iq_input() || ui.rx_rf_channels == 1 || ui.rx_ad_speed != 96000) {
    set_text_colour(14);
    screen_text(5, 12, "Set Two Rx channels I/Q data, 96 kHz and 32 bit.");
    notice_and_key(10, 10, "Incorrect soundcard settings", 13, 14);
    run_status = 1;  // back to the main menu
    return failed_end();
  }
  allocate_fft1_fft2(1);
  if (step_failed()) return failed_end();
  tune_buffer_bytes = 2 * fft1_size > 9600 ? 2 * fft1_size : 9600;
  if (timf1_blockbytes > 0)
    tune_buffer_bytes = static_cast<int>(
        (static_cast<int64_t>(tune_buffer_bytes) * bytes_per_fragment / timf1_blockbytes + 1) *
        timf1_blockbytes);
  // Without a filter calibration or an I/Q calibration the units cannot be
  // trimmed.
  const bool filter_calibrated =
      fft1_desired_response != nullptr && !(fft1_desired_response[0] > 0.99f);
  if (!filter_calibrated || (fft1_corr_state & 2) == 0) {
    notice_and_key(3, 10, "Calibrate the RXW7 (Read z_CALIBRATE.txt)", 5, 13);
    return killed() ? END_LEAVE : END_AFTER_RUN;
  }
  current_key = 0;
  const int input = rx_input_thread_no;
  if (!run_threads({input, THREAD_UNIT_CALIBRATE, THREAD_USER_COMMAND},
                   {input, THREAD_UNIT_CALIBRATE}))
    return END_LEAVE;
  return END_AFTER_RUN;
}

// Steps 1 to 4 of a run: the parameters, a clean screen, the mode.
run_end run_once(bool editor_first) {
  calibration_mode = 0;
  genparm_path = nullptr;
  reset_mouse_actions();
  timf1_release_pos = 0;
  if (editor_first)
    load_mode_parameters(1);
  else if (!network_input())
    load_mode_parameters(0);
  if (killed()) return END_LEAVE;
  clear_screen();
  set_text_colour(7);
  run_status = 0;
  run_started = 0;
  run_ready = 0;
  fft1_from_network = net_fft1_receive(ui.network_flag) ? 1 : 0;
  run_end e;
  switch (run_mode) {
    case 7: e = tx_test_run(); break;
    case 8: e = soundcard_test_run(); break;
    case 9: e = analog_tune_run(); break;
    default: e = receive_run(); break;
  }
  fft1_from_network = 0;
  return e;
}

// The after-run menu; returns the key that chose (B, P, C or X).
int after_run_menu() {
  run_started = 0;
  for (;;) {
    clear_screen();
    set_text_colour(12);
    screen_text(25, 1, PROGRAM_VERSION);
    set_text_colour(15);
    char text[160];
    std::snprintf(text, sizeof text, "B = Back to %s without change", mode_names[run_mode]);
    screen_text(12, 3, text);
    screen_text(12, 4, "P = Change parameters");
    screen_text(12, 5, "C = Calibrate");
    if (ui.rx_rf_channels == 2) screen_text(12, 6, "D = Select Pol. default");
    set_text_colour(7);
    std::snprintf(text, sizeof text, "Current parameters (file: %s)",
                  genparm_path != nullptr ? genparm_path : "");
    screen_text(2, 8, text);
    for (int i = 0; i < GENPARM_SIZE - 1 && 9 + i + 1 <= screen_last_line; i++) {
      std::snprintf(text, sizeof text, "%s [%d] ", genparm_keys[i], genparm[i]);
      screen_text(2, 9 + i, text);
    }
    await_key_normalised();
    if (killed()) return 0;
    const int k = current_key;
    if (k == 'B' || k == 'P' || k == 'C' || k == 'X') return k;
    if (k == 'D' && ui.rx_rf_channels == 2) {
      init_pol_setup();
      if (killed()) return 0;
    }
  }
}

next_step after_run(bool close_first) {
  for (;;) {
    if (close_first) {
      net_close_all();
      close_wav_output();
      if ((file_state & 0xe) != 0) {
        file_state = 4;
        close_recording();
      }
    }
    close_first = true;
    release_dsp_memory();
    if (killed()) return NEXT_LEAVE;
    const int status = run_status;
    if (status == 1) return NEXT_MENU;
    if (status > 0) {
      clear_screen();
      screen_text(5, 5, "Out of memory. Try less demanding parameters");
      screen_text(5, 8, "Press any key");
      await_key_refresh();
      if (killed()) return NEXT_LEAVE;
      restore_ui();
      return NEXT_RUN_EDITOR;
    }
    if (status == -4) {
      clear_screen();
      init_pol_setup();
      if (killed()) return NEXT_LEAVE;
      run_status = 0;
      return NEXT_RUN;
    }
    if (status == -6) return NEXT_RUN;
    if (status < 0) {
      restore_ui();
      return NEXT_RUN_EDITOR;
    }
    switch (after_run_menu()) {
      case 'B': return NEXT_RUN;
      case 'P': return NEXT_RUN_EDITOR;
      case 'X': return NEXT_MENU;
      case 'C':
        if (!network_input()) load_mode_parameters(0);
        if (killed()) return NEXT_LEAVE;
        calibration_entry();
        if (killed()) return NEXT_LEAVE;
        run_status = 0;
        break;  // the after-run handling again
      default: return NEXT_LEAVE;
    }
  }
}

}  // namespace

int run_driver(int editor_first) {
  for (;;) {
    const run_end e = run_once(editor_first != 0);
    if (e == END_LEAVE) return 1;
    switch (after_run(e == END_AFTER_RUN)) {
      case NEXT_MENU: return 0;
      case NEXT_RUN: editor_first = 0; break;
      case NEXT_RUN_EDITOR: editor_first = 1; break;
      default: return 1;
    }
  }
}

}  // namespace ombrix
