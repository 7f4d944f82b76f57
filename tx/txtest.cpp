// The TX test thread (12) of TX TEST's first stage: each pass mixes every
// analysis point of the newest fft1 transform down into a flat 2400 Hz
// channel and measures its mean and peak power, averaged over the passes.
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "graphs/graphs.h"
#include "narrowband/narrowband.h"
#include "params/params.h"
#include "tx/tx.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

constexpr int SELF = THREAD_TX_TEST;

bool asked_to_run() { return thread_request[SELF] == THRQ_RUN && !kill_all_flag; }

int history_rows() { return std::max(1, static_cast<int>(wg.spek_avgnum)); }

void clear_history() {
  const int64_t n = static_cast<int64_t>(history_rows()) * txtest_points;
  if (txtest_history != nullptr && n > 0)
    std::memset(txtest_history, 0, static_cast<size_t>(n) * sizeof(float));
}

}  // namespace

void tx_test_display_reset() {
  if (txtest_min_level < 0.1f) txtest_min_level = 3e38f;
  if (txtest_peak != nullptr && txtest_peak_avg != nullptr) {
    for (int p = 0; p < txtest_points; p++) {
      shared_store(txtest_peak_avg[p], shared_load(txtest_peak[p]));
      shared_store(txtest_peak[p], 0.0f);
    }
  }
  make_wide_graph(1);
}

namespace {

// Serves a press on a window above type 3: the frequency-control window
// (type 10) is the only one this thread takes.
bool mouse_step() {
  const int owner = mouse_owner;
  if (owner < 0) return true;
  const int type = owner & 0x7F;
  if (type <= 3) return true;
  mouse_button_state();
  if (mouse_action == 0 && type == 10 && window_routine_table[type].press != nullptr)
    window_routine_table[type].press();
  if (kill_all_flag) return false;
  if (mouse_action == 0) {
    omberr(18877);
    return false;
  }
  return mouse_continue_step();
}

// Pause: the wideband thread pauses too and what arrives meanwhile is
// dropped. False when the thread must leave.
bool pause_step() {
  pause_thread(THREAD_WIDEBAND_DSP);
  while (thread_reply[THREAD_WIDEBAND_DSP] != THRR_PAUSED) {
    if (kill_all_flag || thread_request[SELF] == THRQ_LEAVE) return false;
    sleep_us(25000);
  }
  thread_reply[SELF] = THRR_PAUSED;
  while (thread_request[SELF] == THRQ_PAUSE && !kill_all_flag) {
    sleep_us(10000);
    fft1_back_pos = fft1_ready_pos.load();
  }
  resume_thread(THREAD_WIDEBAND_DSP);
  if (kill_all_flag || thread_request[SELF] != THRQ_RUN) return false;
  sleep_us(1000);
  make_wide_graph(1);
  return true;
}

}  // namespace

void average_tx_test_history() {
  if (txtest_history == nullptr || txtest_average == nullptr) return;
  const int rows = history_rows();
  for (int p = 0; p < txtest_points; p++) {
    float sum = 0.0f;
    for (int r = 0; r < rows; r++) sum += txtest_history[static_cast<int64_t>(r) * txtest_points + p];
    shared_store(txtest_average[p], sum / static_cast<float>(rows));
  }
}

float txtest_point_power(float *t3, int size, int overlap, int new_points, const float *dewindow,
                         float &peak) {
  int first = 0, end = new_points + 1;
  if (overlap == new_points) {
    first = size / 4;
    end = 3 * size / 4;
    if (dewindow != nullptr) {
      // The points near the middle, where the overlapping blocks meet, are
      // put back to their level before the window.
      for (int m = 1; size / 2 - m >= size / 5; m++) {
        const float w = dewindow[size / 2 - m];
        for (int q : {size / 2 - m, size / 2 + m}) {
          t3[2 * q] *= w;
          t3[2 * q + 1] *= w;
        }
      }
    }
  } else if (overlap == 0) {
    end = size;
  }
  float sum = 0.0f;
  peak = 0.0f;
  for (int k = first; k < end; k++) {
    const float p = t3[2 * k] * t3[2 * k] + t3[2 * k + 1] * t3[2 * k + 1];
    sum += p;
    peak = std::max(peak, p);
  }
  return end > first ? sum / static_cast<float>(end - first) : 0.0f;
}

bool tx_test_pass() {
  if (txtest_points <= 0) {
    // Nothing to analyse: the transforms are dropped one whole transform at
    // a time, so that the read position stays on a transform's start.
    if (fft1_back_pos != fft1_ready_pos)
      fft1_back_pos = (fft1_back_pos + fft1_block) & fft1_ring_mask;
    return false;
  }
  const int read = mix1_read_fft1, back = fft1_back_pos;
  // The distance counts floats of the fft1 ring, and one transform
  // (fft1_block floats) is more than 2 x mix1_size: a pass is made as soon
  // as a transform waits.
  if (((fft1_ready_pos - back + fft1_ring_mask + 1) & fft1_ring_mask) <= 2 * mix1_size) return false;
  const float scale = txtest_level_scale;
  const float w = txtest_weight;
  float *row = txtest_history + txtest_history_offset;
  int bin = txtest_first_bin;
  for (int p = 0; p < txtest_points; p++, bin += txtest_bins_per_point) {
    mix1_read_fft1 = read;
    fft1_back_pos = back;
    std::fill_n(timf3_buf, 2 * static_cast<int64_t>(timf3_block), 0.0f);
    timf3_write = 0;
    publish_selection(0, 2400.0f, bin, -1, false);
    mix1_fixed_fft1();
    float peak = 0.0f;
    const float mean =
        txtest_point_power(timf3_buf, mix1_size, mix1_overlap, mix1_new_points, mix1_dewindow, peak);
    row[p] = mean * scale;
    const float m = peak * scale;
    shared_store(txtest_peak[p], m);
    shared_store(txtest_peak_avg[p], m * w + shared_load(txtest_peak_avg[p]) * (1.0f - w));
  }
  txtest_written_offset = txtest_history_offset;
  txtest_history_row++;
  txtest_history_offset += txtest_points;
  if (txtest_history_row >= history_rows()) {
    txtest_history_row = 0;
    txtest_history_offset = 0;
  }
  average_tx_test_history();
  request_screen_job(JOB_WG_SPECTRUM);
  sem_post(SEM_SCREEN);
  return true;
}

void tx_test_thread() {
  for (;;) {
    int change = display_change_count;
    clear_history();
    if (!wait_for_screen_thread(SELF)) break;
    thread_reply[SELF] = THRR_RUNNING;
    bool more = false;
    while (asked_to_run()) {
      if (display_change_count != change) {
        change = display_change_count;
        tx_test_display_reset();
        if (!asked_to_run()) break;
      }
      if (!more) {
        thread_reply[SELF] = THRR_SEM_WAIT;
        sem_wait(SEM_TRANSFORMS);
        thread_reply[SELF] = THRR_RUNNING;
        if (!asked_to_run()) break;
      }
      more = tx_test_pass();
      if (!mouse_step()) break;
    }
    if (thread_request[SELF] == THRQ_PAUSE && !kill_all_flag) {
      if (pause_step()) continue;
    }
    break;
  }
  thread_leave(SELF);
}

}  // namespace ombrix
