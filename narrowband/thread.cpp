// The narrowband thread (numbered thread 10): wakes on semaphore 1 for new
// transforms of the wideband chain, runs the first mixer into timf3, the
// third FFT, the baseband stage and the resampler into the audio ring, and
// announces every whole audio buffer to the audio output thread (5) on
// semaphore 2. It serves the mouse of the windows of types 5 to 12, does a
// little housekeeping while idle and owns every start and restart of the
// audio output: when narrowband_restart_count moves it holds thread 5,
// remakes the "fft3" and "baseband" plans, and brings the audio out again at
// its wanted delay through the start-up states of da_state.
#include <algorithm>
#include <cmath>

#include "frame/frame.h"
#include "input/input.h"
#include "morse/morse.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

bg_window_routines bg_window_hooks = {};

double moon_update_time = 0.0;

int nb_trim_delay(float excess, int output_rate, float bb_rate, int bb_size, bool starting,
                  float &bb_out_pos, float &bb_ahead) {
  if (!(static_cast<float>(output_rate) * excess > 4.0f)) return 1;
  float n = std::trunc(excess * bb_rate);
  if (starting) {
    n = std::min(n, std::trunc(bb_ahead));
  } else if (n > bb_ahead - 1.0f) {
    bb_out_pos += bb_ahead - 1.0f;
    if (bb_out_pos > static_cast<float>(bb_size)) bb_out_pos -= static_cast<float>(bb_size);
    bb_ahead = 1.0f;
    return 0;
  }
  bb_out_pos += n - 1.0f;
  if (bb_out_pos > static_cast<float>(bb_size)) bb_out_pos -= static_cast<float>(bb_size);
  bb_ahead -= n - 1.0f;
  return 1;
}

int nb_output_slack(float buffers_per_second, float bb_rate, int bb_channels) {
  if (!(buffers_per_second > 0.0f)) return 2;
  const double points = 0.3 / buffers_per_second * bb_rate * bb_channels;
  return points > 2.0 ? static_cast<int>(points) : 2;
}

namespace {

constexpr int SELF = THREAD_NARROWBAND_DSP;
constexpr int OUT = THREAD_RX_OUTPUT;
constexpr double MOUSE_STEP_SECONDS = 0.05;
constexpr double FILE_SYNC_SECONDS = 0.2;
constexpr double MOON_UPDATE_SECONDS = 3.0;

using next_step = nb_next;

// The thread's own values for its lifetime, besides those of its passes.
struct nb_private {
  int restart_seen = 0;
  int housekeeping = 0;  // 1 to 5, then 0
  double mouse_time = 0.0, sync_time = 0.0;
  nb_pass_state pass;
};
nb_private nb;

bool asked_to_run() { return thread_request[SELF] == THRQ_RUN && !kill_all_flag; }


// The audio output thread plays from its own device callback: it is
// neither held nor waited for.
bool output_runs_alone() {
  return (ui.rx_input_mode & INPUT_OUTPUT_ALONE) != 0 && rx_output_cb_state != -1;
}

// Waits in steps of `us` microseconds until `done` holds; false when the
// kill flag is set or the thread is asked to leave its run state first.
template <class F>
bool wait_steps(int us, F done) {
  while (!done()) {
    if (!asked_to_run()) return false;
    sleep_us(us);
  }
  return true;
}

// The waits of the audio start that need the other threads: thread 5
// resumed until it waits on semaphore 2 (unless it plays from its own
// callback), and then new input.
bool output_thread_waiting() {
  if (output_runs_alone()) return true;
  resume_thread(OUT);
  yield_cpu();
  return wait_steps(3000, [] { return thread_reply[OUT] == THRR_SEM_WAIT; });
}
bool input_moved_on() {
  const int input = timf1_write_pos;
  return wait_steps(1000, [input] { return timf1_write_pos != input; });
}
const nb_thread_waits thread_waits = {output_thread_waiting, input_moved_on};

// The excess of the total delay over the wanted one, in seconds.
float excess_delay() { return delay_total - output_delay_target - delay_da; }

// ---------------------------------------------------------------- idle work

// One housekeeping step; false when the kill flag is set.
bool housekeeping_step() {
  nb.housekeeping++;
  switch (nb.housekeeping) {
    case 1:
      if (moon_tracking != 0 && last_now_seconds - moon_update_time > MOON_UPDATE_SECONDS) {
        request_screen_job(JOB_MOON_POSITION);
        moon_update_time = last_now_seconds;
      }
      break;
    case 2:
      if (memblock_fft1_fft2 != nullptr) mem_check(198, memplan_fft1_fft2, &memblock_fft1_fft2);
      if (kill_all_flag) return false;
      if (memblock_baseband != nullptr) mem_check(298, memplan_baseband, &memblock_baseband);
      break;
    case 3:
      if (memblock_afc != nullptr) mem_check(398, memplan_afc, &memblock_afc);
      if (kill_all_flag) return false;
      if (memblock_fft3 != nullptr) mem_check(498, memplan_fft3, &memblock_fft3);
      if (kill_all_flag) return false;
      if (memblock_blanker != nullptr) mem_check(598, memplan_blanker, &memblock_blanker);
      break;
    case 4:
      if (memblock_hires != nullptr) mem_check(598, memplan_hires, &memblock_hires);
      if (kill_all_flag) return false;
      // A read of the parallel port's DATA register keeps its driver in use.
      if (parport_present != 0) (void)parport_in(ui.parport);
      break;
    default:
      nb.housekeeping = 0;
      break;
  }
  return !kill_all_flag;
}

// One step of a press on a window of type 5 to 12; false when the kill
// flag is set.
bool mouse_step() {
  nb.mouse_time = last_now_seconds;
  const int owner = mouse_owner;
  const int type = owner & static_cast<int>(0x8000007F);
  if (type <= 3) return true;
  mouse_button_state();
  if ((owner & 0x80) != 0) {
    // Right presses on these windows are not taken.
    right_click_state = 0;
    mouse_owner = -1;
    return true;
  }
  if (mouse_action == 0) {
    if (type < WINDOW_TYPES && window_routine_table[type].press != nullptr)
      window_routine_table[type].press();
    else
      unhandled_command_hook();
    if (kill_all_flag) return false;
    if (mouse_action == 0) omberr(8877);
  }
  return mouse_continue_step();
}

// ---------------------------------------------------------------- restart

// Thread 5 paused with its read index reset, then held until it waits on
// semaphore 2 and paused again. False when this thread must leave.
bool hold_audio_output() {
  yield_cpu();
  const uint8_t reply = thread_reply[OUT];
  if (reply != THRR_RUNNING && reply != THRR_SEM_WAIT) {
    omberr(563291);
    return false;
  }
  pause_thread(OUT);
  thread_request[OUT] = THRQ_HOLD;
  if (!wait_steps(1000, [] { return thread_reply[OUT] == THRR_HELD; })) return false;
  sleep_us(1000);
  thread_request[OUT] = THRQ_PAUSE;
  sleep_us(1000);
  sem_post(SEM_AUDIO);
  return wait_steps(1000, [] { return thread_reply[OUT] == THRR_PAUSED; });
}

next_step restart_check() {
  const int count = narrowband_restart_count;
  if (count == nb.restart_seen) return next_step::go_on;
  nb.restart_seen = count;
  if (da_state == 0 && thread_reply[OUT] != THRR_NONE && !output_runs_alone() &&
      !hold_audio_output())
    return next_step::leave;
  return narrowband_rebuild(nb.pass);
}

// Waits on semaphore 1 until a new transform arrived, serving the mouse
// and the restart requests on every wake.
next_step wait_for_transforms() {
  for (;;) {
    sem_wait(SEM_TRANSFORMS);
    if (!asked_to_run()) return next_step::leave;
    if (last_now_seconds - nb.mouse_time >= MOUSE_STEP_SECONDS && !mouse_step())
      return next_step::leave;
    const next_step r = restart_check();
    if (r != next_step::go_on) return r;
    const int n = newest_transform();
    if (n != nb.pass.newest) {
      nb.pass.newest = n;
      return next_step::go_on;
    }
  }
}

// ---------------------------------------------------------------- stages

// With the AFC the AFC runs one source transform at a time (fft2 with the
// second FFT, else fft1), and the first mixer follows it afc_delay
// transforms behind, on the track it leaves.
next_step afc_mixer_stage(nb_pass_state &st) {
  const bool fft2 = second_fft_on();
  auto mixer_due = [fft2] {
    return afc_lead() > afc_delay && nb_timf3_free() >= timf3_block &&
           (fft2 || fft1_valid_transforms >= afc_start_threshold);
  };
  while (!st.more && afc_read_index() != newest_transform()) {
    if (thread_request[SELF] != THRQ_RUN) return next_step::leave;
    afc_update_channels();
    if (kill_all_flag) return next_step::leave;
    while (mixer_due()) {
      if (thread_request[SELF] != THRQ_RUN) return next_step::leave;
      if (fft2) {
        mix1_afc_fft2();
      } else {
        mix1_afc_fft1();
        yield_cpu();
      }
    }
    if (afc_lead() > afc_delay && nb_timf3_free() >= timf3_block) st.more = true;
  }
  if (ag.mode != 0 && afc_locked != 0) request_screen_job(JOB_AFC_CURVE);
  return next_step::go_on;
}

// With no signal the read positions follow the write positions.
next_step mixer_stage(nb_pass_state &st) {
  if (da_state < 0) {
    if (!second_fft_on()) {
      // The idle mixer must not hold the wideband thread.
      mix1_read_fft1 = fft1_power_index.load();
      afc_read_fft1 = fft1_power_index.load();
      fft1_back_pos = fft1_ready_pos.load();
    }
    st.newest = newest_transform();
    nb_resynchronise();
    return next_step::loop_top;
  }
  // With the AFC on the mixer follows the AFC's track; else the selected
  // frequencies with the fixed form. It reads the fft2 ring with the second
  // FFT, else the fft1 ring.
  if (afc_runs()) return afc_mixer_stage(st);
  const bool fft2 = second_fft_on();
  auto read_index = [fft2] { return fft2 ? mix1_read_fft2.load() : mix1_read_fft1.load(); };
  auto newest = [fft2] { return fft2 ? fft2_index.load() : fft1_power_index.load(); };
  if (read_index() == newest()) return next_step::go_on;
  while (nb_timf3_free() >= timf3_block) {
    if (thread_request[SELF] != THRQ_RUN) return next_step::leave;
    if (fft2) {
      mix1_fixed_fft2();
    } else {
      mix1_fixed_fft1();
      yield_cpu();
    }
    if (read_index() == newest()) break;
  }
  // A mixer that is behind only because timf3 is full can do no more in
  // this thread: the later stages drain timf3 and say so themselves, else
  // the thread waits for the next transform and serves the mouse and the
  // restarts meanwhile instead of spinning.
  if (read_index() != newest() && nb_timf3_free() >= timf3_block) st.more = true;
  return next_step::go_on;
}

void fft3_stage(nb_pass_state &st) {
  auto due = [] { return nb_timf3_filled() >= point_floats * fft3_size && nb_fft3_free() > fft3_block; };
  if (!due()) return;
  fft3_transform();
  if (due()) st.more = true;
}

next_step baseband_stage(nb_pass_state &st) {
  auto due = [] { return nb_fft3_ready() >= fft3_block && nb_baseband_free() > bb_transform_size + 16; };
  if (!due()) return next_step::go_on;
  baseband_process();
  if (kill_all_flag) return next_step::leave;
  if (morse_decode_on() && da_state == 0) {
    cw_decode();
    if (kill_all_flag) return next_step::leave;
  }
  if (da_state == 0 && cg.oscill_on != 0) request_screen_job(JOB_CG_OSCILLOSCOPE);
  if (due()) st.more = true;
  return next_step::go_on;
}

// State 1: thread 5 resumed and waiting on semaphore 2, then the audio
// runs and the rest of the excess is trimmed.
next_step start_audio_output(nb_pass_state &st, const nb_thread_waits &waits) {
  if (waits.output_waiting != nullptr && !waits.output_waiting()) return next_step::leave;
  da_state = 0;
  st.slack = nb_output_slack(rx_output_rate, baseband_sampling_speed, bb_channels);
  screen_counts[JOB_BG_WATERFALL_REDRAW] += 3;
  yield_cpu();
  if (waits.new_input != nullptr && !waits.new_input()) return next_step::leave;
  update_delay_times();
  if (kill_all_flag) return next_step::leave;
  bb_ahead = baseband_points_ahead();
  const float excess = excess_delay();
  if (cg.meter_graph_on != 0) request_screen_job(JOB_MG_SCALE);
  display_change_count++;
  if (network_input() && input_hooks.net_report_freqs != nullptr)
    input_hooks.net_report_freqs();
  float pos = bb_out_pos, ahead = bb_ahead;
  nb_trim_delay(excess, genparm[DA_OUTPUT_SPEED], baseband_sampling_speed, bb_size, true, pos,
                ahead);
  bb_out_pos = pos;
  bb_ahead = ahead;
  return next_step::new_pass;
}

// States 3, 2 and 1, once per pass.
next_step output_start_up(nb_pass_state &st, const nb_thread_waits &waits, int step) {
  st.more = true;
  const int fs = std::max(step, 1);
  bb_ahead = static_cast<float>(
      (bb_write - static_cast<int>(da_write.load() / fs + 1.5 + bb_out_pos) + bb_size) & bb_mask);
  yield_cpu();
  update_delay_times();
  if (kill_all_flag) return next_step::leave;
  bb_ahead = baseband_points_ahead();
  const float excess = excess_delay();
  const int state = da_state;
  if (state == 3) {
    // Filling: the resampler waits, so the rings before it fill up.
    if (excess > 0.0f) da_state = 2;
    return next_step::loop_top;
  }
  if (now_seconds() > st.restart_time + 2.0 * output_delay_target + 2.0) omberr(1058);
  if (state == 2) {
    float pos = bb_out_pos, ahead = bb_ahead;
    const int done = nb_trim_delay(excess, genparm[DA_OUTPUT_SPEED], baseband_sampling_speed,
                                   bb_size, false, pos, ahead);
    bb_out_pos = pos;
    bb_ahead = ahead;
    if (done) da_state = 1;
    return next_step::loop_top;
  }
  return start_audio_output(st, waits);
}

next_step output_stage(nb_pass_state &st, const nb_thread_waits &waits) {
  const int step = nb_frame_step();
  const int state = da_state;
  if (((bb_out_needed - bb_write) & bb_mask) <= st.slack && state <= 0)
    return next_step::loop_top;
  if (state == 0) {
    if (nb_audio_free() > rx_output_bufbytes) {
      baseband_to_output();
      if (kill_all_flag) return next_step::leave;
    }
    announce_audio_buffers();
    if (thread_request[SELF] != THRQ_RUN) return next_step::leave;
    return next_step::loop_top;
  }
  return output_start_up(st, waits, step);
}

}  // namespace

nb_next narrowband_rebuild(nb_pass_state &st) {
  if (sel_freq[0] >= 0.0f) {
    da_state = 3;
    afc_restart_channels();
    bg_output_mode_check();
    if (kill_all_flag) return next_step::leave;
    if (bg_window_hooks.make_window != nullptr) bg_window_hooks.make_window(1);
    if (kill_all_flag) return next_step::leave;
    init_baseband_buffers();
    if (kill_all_flag) return next_step::leave;
    init_output_delay();
    if (kill_all_flag) return next_step::leave;
    // The resampler's reference position belongs to the new baseband ring:
    // two points behind its start, as the coherent graph's buffer reset
    // places it (a position left from a larger ring made the delay negative
    // and the audio start waited for ever).
    bb_ahead = 2.0f;
    bb_out_pos = static_cast<float>((bb_write + bb_size - 2) & bb_mask);
    st.restart_time = now_seconds();
    return next_step::loop_top;
  }
  if (network_input() && input_hooks.net_report_freqs != nullptr)
    input_hooks.net_report_freqs();
  da_state = -1;
  return next_step::go_on;
}

nb_next narrowband_pass(nb_pass_state &st, const nb_thread_waits &waits) {
  for (;;) {
    st.more = false;
    next_step r = mixer_stage(st);
    if (r != next_step::go_on) return r;
    fft3_stage(st);
    if (kill_all_flag) return next_step::leave;
    r = baseband_stage(st);
    if (r != next_step::go_on) return r;
    r = output_stage(st, waits);
    if (r != next_step::new_pass) return r;
  }
}

int newest_transform() { return second_fft_on() ? fft2_index.load() : fft1_power_index.load(); }

int nb_timf3_free() { return (timf3_read - timf3_write + timf3_mask) & timf3_mask; }
int nb_timf3_filled() { return (timf3_write - timf3_read + timf3_size) & timf3_mask; }
int nb_fft3_free() { return (fft3_read - fft3_write + fft3_mask) & fft3_mask; }
int nb_fft3_ready() {
  const int lag = afc2_on != 0 ? bg.afc2_delay * fft3_block / 2 : 0;
  return (fft3_write - fft3_read - lag + fft3_length) & fft3_mask;
}
int nb_baseband_free() { return (static_cast<int>(bb_out_pos) - bb_write + bb_mask) & bb_mask; }
int nb_audio_free() { return (da_read_pos - da_write + da_mask) & da_mask; }
int nb_frame_step() { return static_cast<int>(static_cast<float>(da_bytes_per_frame) * resample_ratio); }

void nb_resynchronise() {
  timf3_read = timf3_write.load();
  fft3_read = fft3_write.load();
  bb_ahead = 2.0f;
  bb_out_pos = static_cast<float>((bb_write + bb_size - 2) & bb_mask);
  bb_out_needed = bb_write;
}

void narrowband_dsp_thread() {
  da_state = -1;
  const double start = now_seconds();
  nb = nb_private{};
  nb.mouse_time = start;
  nb.sync_time = start;
  nb.pass.newest = newest_transform();
  narrowband_restart_count = 0;
  if (!wait_for_screen_thread(SELF)) {
    thread_leave(SELF);
    return;
  }
  // The output settings may change the baseband graph's record, which the
  // screen thread draws from.
  pause_screen_thread();
  bg_output_mode_check();
  resume_thread(THREAD_SCREEN);
  thread_reply[SELF] = THRR_RUNNING;
  for (;;) {
    if (!asked_to_run()) break;
    const double now = now_seconds();
    if (file_state == 1 && now - nb.sync_time > FILE_SYNC_SECONDS) {
      file_sync_hook();
      nb.sync_time = now;
    }
    if (nb.pass.more) {
      yield_cpu();
    } else {
      if (!housekeeping_step()) break;
      thread_reply[SELF] = THRR_SEM_WAIT;
      const next_step r = wait_for_transforms();
      if (r == next_step::leave) break;
      if (r == next_step::loop_top) continue;
      thread_reply[SELF] = THRR_RUNNING;
    }
    if (narrowband_pass(nb.pass, thread_waits) == next_step::leave) break;
  }
  thread_leave(SELF);
}

namespace {
// A new run's plan: no baseband waterfall, no selected signal, the AFC's
// counter from the start.
void reset_narrowband_run_state() {
  bg_waterfall = nullptr;
  const int channels = std::min(genparm[MIX1_NO_OF_CHANNELS], MIX1_MAX_CHANNELS);
  for (int k = 0; k < channels; k++) drop_selection(k);
  afc_start_threshold = 0;
}
}  // namespace

void register_narrowband_routines() {
  input_hooks.update_delay_times = update_delay_times;
  wideband_hooks.main_selection = [](float &freq, int &filter_bins) {
    freq = sel_freq[0].load(std::memory_order_relaxed);
    filter_bins = afc_filter_bins.load(std::memory_order_relaxed);
  };
  wideband_hooks.audio_started = [] { return da_state.load() >= 0; };
  input_hooks.delay_check_interval = delay_check_interval;
  add_run_reset(reset_narrowband_run_state);
  add_run_release(free_fft3_plan);
  add_run_release(free_baseband_plan);
}
}  // namespace ombrix
