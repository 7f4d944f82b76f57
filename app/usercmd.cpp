// The user command thread (numbered thread 11): during a run it takes every
// key and turns it into a command on the running mode, by work_state. Its
// end ends the run.
#include <cstdio>

#include "calibration/calibration.h"
#include "params/params.h"
#include "app/app.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "narrowband/narrowband.h"
#include "tx/tx.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

constexpr int SELF = THREAD_USER_COMMAND;

// What a key does to the run.
enum key_result : int { KEY_GO_ON = 0, KEY_ENDS_RUN = 1 };

bool morse_on() { return morse_decode_on(); }

// Up and Down with Morse decoding off: the flat part of the baseband filter
// becomes `bins` fft3 bins wide and the filter is designed anew. Nothing
// while the baseband has no bin width yet.
void set_flat_filter_bins(int bins) {
  if (fft3_hz_per_bin <= 0.0f) return;
  bg.filter_flat = static_cast<float>(bins) * fft3_hz_per_bin;
  bb_flat_bins = 1 + static_cast<int>(bg.filter_flat / fft3_hz_per_bin);
  bg_filter_design();
  baseband_filter_changed = 1;
}

void toggle_with_box(std::atomic<int> &flag, int x, int colour) {
  flag = flag != 0 ? 0 : 1;
  fill_box(x, 0, 6, 6, flag != 0 ? colour : 0);
}

// work_state 0: a receive mode.
key_result receive_key(int k) {
  switch (k) {
    case 'A':
      pause_screen_thread();
      ad_level_monitor = ad_level_monitor != 0 ? 0 : 1;
      show_amplitude_margin_labels();
      delay_display = 0;
      resume_thread(THREAD_SCREEN);
      ++display_change_count;
      break;
    case 'T':
      delay_display = delay_display != 0 ? 0 : 1;
      pause_screen_thread();
      show_delay_time_labels();
      resume_thread(THREAD_SCREEN);
      ++display_change_count;
      break;
    case '+':
      if (bg.mouse_wheel_step < 30) ++bg.mouse_wheel_step;
      request_screen_job(JOB_BG_WHEEL_STEP);
      break;
    case '-': {
      int step = bg.mouse_wheel_step;
      if (step > -30) --step;
      if (step < 0 && !afc_on()) step = 0;
      bg.mouse_wheel_step = step;
      request_screen_job(JOB_BG_WHEEL_STEP);
      break;
    }
    case 'E': ++spur_add_count; break;
    case 'C': ++spur_clear_count; break;
    case 'S':
      if (file_state <= 1) toggle_raw_recording();
      break;
    case 'W':
      toggle_wav_output(0);
      if (wav_output_state < 0) wav_output_state = 0;
      break;
    case 'Q': user_key_q_hook(); break;
    case 'U': user_key_u_hook(); break;
    case KEY_F1: window_help(); break;
    case KEY_F2:
      if (cg_avg_count < 0) {
        cg_avg_sum = 0.0f;
        cg_avg_count = 0;
      } else {
        cg_avg_count = -1;
      }
      break;
    case KEY_F3: toggle_with_box(fast_mode, 0, 12); break;
    case KEY_SHIFT_F3: toggle_with_box(replay_pause, 8, 14); break;
    case KEY_UP:
      if (morse_on()) {
        const int old = cg_scroll_step;
        int step = static_cast<int>(old * 1.3);
        if (step <= old) step = old + 1;
        if (step > 8 * bb_size) step = 8 * bb_size;
        cg_scroll_step = step;
        cg_step_oscilloscope(0);
      } else {
        set_flat_filter_bins(bb_flat_bins + 1);
      }
      break;
    case KEY_DOWN:
      if (morse_on()) {
        int step = static_cast<int>(cg_scroll_step * 0.7692307692307692);
        if (step == 0) step = 1;
        cg_scroll_step = step;
        cg_step_oscilloscope(0);
      } else if (bb_flat_bins > 3) {
        set_flat_filter_bins(bb_flat_bins - 2);
      }
      break;
    case KEY_RIGHT:
      if (morse_on())
        cg_step_oscilloscope(cg_scroll_step);
      else if (!afc_on())
        step_frequency_up();
      break;
    case KEY_LEFT:
      if (morse_on())
        cg_step_oscilloscope(-cg_scroll_step);
      else if (!afc_on())
        step_frequency_down();
      break;
    default: break;
  }
  return KEY_GO_ON;
}

// work_state 2: the oscilloscope of the second TX TEST stage.
void tx_scope_key(int k) {
  switch (k) {
    case '+': scope_gain *= 2.0f; break;
    case '-': scope_gain *= 0.5555555555555556f; break;
    case KEY_UP: scope_gain2 *= 2.0f; break;
    case KEY_DOWN: scope_gain2 *= 0.5555555555555556f; break;
    case 'I':
      if (scope_time_scale <= 4)
        ++scope_time_scale;
      else
        scope_time_scale = scope_time_scale * 2;
      break;
    case 'D':
      if (scope_time_scale <= 4)
        --scope_time_scale;
      else
        scope_time_scale = static_cast<int>(scope_time_scale * 0.6666666666666666);
      if (scope_time_scale < 1) scope_time_scale = 1;
      break;
    case 'M': scope_trigger_mode = scope_trigger_mode >= 3 ? 0 : scope_trigger_mode + 1; break;
    case 'L': scope_display_flags ^= 1; break;
    case 'W': scope_display_flags ^= 2; break;
    case 'P': scope_pause = 1; break;
    case 'R': scope_pause = 0; break;
    case KEY_RIGHT:
      timf2_blanked_pos = (timf2_blanked_pos - screen_width * scope_time_scale / 4) & timf2_mask;
      break;
    case KEY_LEFT:
      timf2_blanked_pos = (timf2_blanked_pos + screen_width * scope_time_scale / 5) & timf2_mask;
      break;
    default: break;
  }
  show_tx_scope_help();
  if (scope_pause == 1) draw_tx_scope();
}

// work_state 3: the A/D input test.
void ad_test_key(int k) {
  ++ad_test_key_count;
  switch (k) {
    case '+':
      if (ad_test_gain < 3e38) ad_test_gain *= 2;
      break;
    case '-':
      if (ad_test_gain > 3.3333333333333334e-39) ad_test_gain *= 0.5;
      break;
    case 'C':
      if (ui.rx_rf_channels == 2) ad_test_channel = ad_test_channel == 0 ? 1 : 0;
      break;
    case 'P': scope_pause = 1; break;
    case 'R': scope_pause = 0; break;
    case 'W': scope_display_flags ^= 1; break;
    default: break;
  }
}

// work_state 4: the I/Q balance calibration, with thread 15 paused.
void iq_calibration_key(int k) {
  pause_thread(THREAD_IQ_BALANCE);
  iqcal_redraw = 1;
  switch (k) {
    case '+': iq_segments = iq_segments * 2; break;
    case '-': iq_segments = iq_segments / 2; break;
    case 'S': write_iq_balance(); break;
    case 'U': compute_iq_balance(); break;
    case 'C':
      // The wideband thread applies the table to every transform: it waits.
      pause_thread(THREAD_WIDEBAND_DSP);
      clear_iq_correction();
      resume_thread(THREAD_WIDEBAND_DSP);
      break;
    case KEY_F1:
      help_message(311);
      iqcal_redraw = 0;
      break;
    default: iqcal_redraw = 0; break;
  }
  flush_keys();
  resume_thread(THREAD_IQ_BALANCE);
}

// The level scale (y) and the time or frequency scale (x) of the pulse
// screens: + and - the level, E and C the time axis.
bool cal_scale_key(int k) {
  switch (k) {
    case '+': cal_scale.y = cal_scale.y * 2.0f; return true;
    case '-': cal_scale.y = cal_scale.y * 0.5f; return true;
    case 'E': cal_scale.x = cal_scale.x * 2.0f; return true;
    case 'C': cal_scale.x = cal_scale.x * 0.5f; return true;
    default: return false;
  }
}

// work_state 5: the pulse level check, with thread 16 paused. Enter goes on
// to the filter calibration.
key_result pulse_level_key(int k) {
  pause_thread(THREAD_PULSE_LEVEL);
  if (!cal_scale_key(k)) {
    if (k == KEY_F1) {
      help_message(304);
    } else if (k == '\n') {
      log_printf("\nENTER Pressed");
      work_state = 6;
      return KEY_ENDS_RUN;
    }
  }
  flush_keys();
  resume_thread(THREAD_PULSE_LEVEL);
  return KEY_GO_ON;
}

// work_state 6: the filter calibration. Thread 17 is held while the key
// acts and then runs on (2) or starts its measurement over (5).
key_result filter_calibration_key(int k) {
  if (thread_request[THREAD_FILTER_PULSE] == THRQ_RUN) pause_thread(THREAD_FILTER_PULSE);
  uint8_t give_back = THRQ_RUN;
  if (!cal_scale_key(k)) {
    switch (k) {
      case 'A':
        default_filter_correction();
        resample_filter_correction();
        give_back = THRQ_RESTART;
        break;
      case 'S': write_filter_correction(-1); break;
      case 'T': cal_time_domain = cal_time_domain != 0 ? 0 : 1; break;
      case 'U':
        if (cal_pulse_average != nullptr && cal_pulse_average[0] >= 0.0f) {
          if (compute_filter_correction() == 0) {
            stop_thread(THREAD_FILTER_PULSE);
            return KEY_ENDS_RUN;
          }
          give_back = THRQ_RESTART;
        }
        break;
      case KEY_F1:
        help_message(305);
        give_back = THRQ_RESTART;
        break;
      default: break;
    }
  }
  thread_request[THREAD_FILTER_PULSE] = give_back;
  while (thread_reply[THREAD_FILTER_PULSE] != THRR_RUNNING && !kill_all_flag) sleep_us(20000);
  return KEY_GO_ON;
}

// work_state 7: the analog hardware tune; thread 18 is held while the
// reference level moves.
void analog_tune_key(int k) {
  constexpr int n = THREAD_UNIT_CALIBRATE;
  if (thread_request[n] != THRQ_RUN) return;
  pause_thread(n);
  if (k == '+') tune_offset -= 100.0f;
  if (k == '-') tune_offset += 100.0f;
  resume_thread(n);
  // A thread 18 that left meanwhile (a unit did not answer) never runs
  // again: the keys, X among them, go on.
  while (thread_reply[n] != THRR_RUNNING && thread_reply[n] != THRR_FINISHED &&
         thread_request[n] == THRQ_RUN && !kill_all_flag)
    sleep_us(5000);
}

key_result dispatch_key(int k) {
  switch (work_state.load()) {
    case 0: return receive_key(k);
    case 1:
      if (k != KEY_F4) return KEY_GO_ON;
      run_status = -6;
      return KEY_ENDS_RUN;
    case 2: tx_scope_key(k); return KEY_GO_ON;
    case 3: ad_test_key(k); return KEY_GO_ON;
    case 4: iq_calibration_key(k); return KEY_GO_ON;
    case 5: return pulse_level_key(k);
    case 6: return filter_calibration_key(k);
    case 7: analog_tune_key(k); return KEY_GO_ON;
    default: return KEY_GO_ON;
  }
}

// The run goes on after the shut-down began only until the stop.
void leave_on_kill() {
  if (dump_file != nullptr) std::fflush(dump_file);
  thread_leave(SELF);
}

}  // namespace

void user_command_thread() {
  thread_reply[SELF] = THRR_RUNNING;
  for (;;) {
    if (kill_all_flag) {
      leave_on_kill();
      return;
    }
    if (thread_request[SELF] != THRQ_RUN) break;
    // In a receive run the screen thread refreshes the screen.
    if (work_state != 0) refresh_screen();
    await_key();
    if (kill_all_flag) {
      leave_on_kill();
      return;
    }
    normalise_key();
    if (kill_all_flag) {
      leave_on_kill();
      return;
    }
    const int k = current_key;
    // An open text field takes X and Z as letters.
    if (number_field_mode != 4) {
      if (k == 'X') {
        log_printf("\n'X' Pressed");
        break;
      }
      if (k == 'Z') {
        ++display_change_count;
        continue;
      }
    }
    if (number_field_mode != 0) {
      edit_number_field();
      continue;
    }
    if (dispatch_key(k) == KEY_ENDS_RUN) break;
  }
  // The thread that ends the run ends at once; the driver joins it.
  thread_reply[SELF] = THRR_FINISHED;
}

}  // namespace ombrix
