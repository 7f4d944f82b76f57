// The wideband thread (numbered thread 9): wakes on semaphore 0, serves the
// presses on the wide and the high-resolution graph and the spur search
// (the automatic walk, keys E and C), and whenever timf1
// holds the input of one more fft1 transform and the fft1 ring has room,
// makes the transform, its power spectra and the spectrum average; then
// either the waterfall line and a release of semaphore 1 to the narrowband
// thread (second FFT off), or the backward transform into timf2, the
// blanker's pass and every fft2 transform timf2 then holds, each released
// to the narrowband thread (second FFT on). While no transform can be made
// it still releases semaphore 1 once per 0.1 s of new input.
#include <algorithm>

#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

bool fft1_transform_due(int write_pos, int p, int timf1_mask, int blockbytes, int fft1_write,
                        int fft1_block_floats, int ring_mask, int back_pos, int kept) {
  if (((write_pos - p) & timf1_mask) < blockbytes) return false;
  if (fft1_block_floats <= 0) return false;
  // Slots written and not yet released, of a ring that keeps one slot
  // free; the kept ones count as not released.
  const int slots = (ring_mask + 1) / fft1_block_floats;
  const int unreleased = ((fft1_write - back_pos) & ring_mask) / fft1_block_floats;
  return unreleased + std::max(kept, 0) < slots - 1;
}

namespace {

constexpr int N_THREAD = THREAD_WIDEBAND_DSP;
constexpr double MOUSE_STEP_SECONDS = 0.05;

// One step of a press on the wide graph (type 1) or the high-resolution
// graph (type 2). Returns false when the kill flag is set.
bool mouse_step() {
  const int owner = mouse_owner;
  if (owner == -1) return true;
  const int type = owner & static_cast<int>(0x8000007F);
  if (type != WIN_WIDE && type != WIN_HIRES) return true;
  mouse_button_state();
  if (mouse_action == 0) {
    const window_routines &w = window_routine_table[type == WIN_WIDE ? WIN_WIDE : WIN_HIRES];
    if (type == WIN_WIDE && (owner & 0x80) != 0) {
      if (w.right_press != nullptr) w.right_press();
      if (right_click_state == 0) {
        mouse_owner = -1;
        return true;
      }
    } else if (w.press != nullptr) {
      w.press();
    }
    if (mouse_action == 0) {
      omberr(28877);
      return true;
    }
  }
  return mouse_continue_step();
}

// The per-transform work and the release to the narrowband thread; with
// the second FFT its transforms release the narrowband thread themselves.
void spectra_and_release(int &w, bool from_network) {
  wideband_spectra_step();
  if (second_fft_on() && !from_network)
    second_fft_step();
  else
    sem_post(SEM_TRANSFORMS);
  w = timf1_write_pos;
}

// Request 4: input keeps being consumed, one transform's worth per unit of
// semaphore 0 while the input holds it, so that the thread's own position
// and timf1_read_pos stay one block apart and resume where the input is.
void paused(int &p) {
  thread_reply[N_THREAD] = THRR_PAUSED;
  while (thread_request[N_THREAD] == THRQ_PAUSE && !kill_all_flag) {
    sem_wait(SEM_INPUT);
    if (((timf1_write_pos - p) & timf1_mask) >= timf1_blockbytes) {
      p = (p + timf1_blockbytes) & timf1_mask;
      timf1_read_pos = (timf1_read_pos + timf1_blockbytes) & timf1_mask;
    }
  }
}

}  // namespace

bool pause_passing_input(int thread, int step) {
  thread_reply[thread] = THRR_PAUSED;
  while (thread_request[thread] == THRQ_PAUSE && !kill_all_flag) {
    sem_wait(SEM_INPUT);
    if (kill_all_flag) break;
    timf1_read_pos = (timf1_read_pos + step) & timf1_mask;
  }
  return thread_request[thread] == THRQ_RUN && !kill_all_flag;
}

bool fft1_step(int write_pos, int &p) {
  if (!fft1_transform_due(write_pos, p, timf1_mask, timf1_blockbytes, fft1_write_pos, fft1_block,
                          fft1_ring_mask, fft1_back_pos, fft1_kept_behind))
    return false;
  p = (p + timf1_blockbytes) & timf1_mask;
  fft1_transform();
  return true;
}

void wideband_spectra_step() {
  fft1_power_spectra();
  if (run_started) {
    while (fft1_spectrum_pos != fft1_power_sums_pos) update_spectrum_average();
    if (!second_fft_on()) fft1_waterfall_line();
  }
}

void second_fft_step() {
  if (fft1_size > 16384) yield_cpu();
  fft1_back();
  timf2_blanker();
  if (fft1_size > 8192) yield_cpu();
  fft2_transforms();
}

void wideband_dsp_thread() {
  int p = ad_read_bytes;
  int w = timf1_write_pos;
  const int tick = static_cast<int>(ad_read_bytes * interrupt_rate * 0.1f);
  int display_copy = display_change_count;
  int add_copy = spur_add_count;
  int clear_copy = spur_clear_count;
  spectrum_shown_pos = fft1_spectrum_pos;
  if (!wait_for_screen_thread(N_THREAD)) {
    thread_leave(N_THREAD);
    return;
  }
  double mouse_time = now_seconds();
  thread_reply[N_THREAD] = THRR_RUNNING;
  for (;;) {
    if (thread_request[N_THREAD] == THRQ_RUN) {
      if (ad_level_monitor && display_change_count != display_copy) {
        display_copy = display_change_count;
        clear_level_maxima();
      }
      // The automatic spur search, key E (one capture) and key C (the
      // table emptied).
      const int adds = spur_add_count, clears = spur_clear_count;
      spur_search_turn(adds != add_copy, clears != clear_copy);
      add_copy = adds;
      clear_copy = clears;
      sem_wait(SEM_INPUT);
    }
    if (thread_request[N_THREAD] == THRQ_PAUSE && !kill_all_flag) {
      paused(p);
      if (thread_request[N_THREAD] == THRQ_RUN) {
        mouse_time = now_seconds();
        thread_reply[N_THREAD] = THRR_RUNNING;
      }
      continue;
    }
    if (thread_request[N_THREAD] != THRQ_RUN || kill_all_flag) break;
    if (last_now_seconds - mouse_time >= MOUSE_STEP_SECONDS) {
      mouse_time = now_seconds();
      if (!mouse_step()) break;
    }
    if (kill_all_flag) break;
    if (net_fft1_receive(ui.network_flag)) {
      spectra_and_release(w, true);
      continue;
    }
    const int write_pos = timf1_write_pos;
    if (fft1_step(write_pos, p)) {
      spectra_and_release(w, false);
    } else if (((write_pos - w) & timf1_mask) > tick) {
      w = write_pos;
      sem_post(SEM_TRANSFORMS);
    }
  }
  thread_leave(N_THREAD);
}

}  // namespace ombrix
