// What the USB receiver tests share: the simulated receivers opened as the
// program opens them (the same shared object, so the test steers the very
// instance the program talks to) and a ring for the input threads.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/input/input_testing.h"

namespace ombrix::test {

// A function of a simulated receiver's shared object.
template <class F>
F sim_function(const char *library, const char *name) {
  void *h = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  return h != nullptr ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

// An input thread's ring: `blocks` blocks of block_bytes, filled with 0xEE.
struct usb_ring {
  std::vector<uint8_t> bytes;
  void make(int blocks, int block_bytes, int frame_bytes, int rate) {
    bytes.assign(static_cast<size_t>(blocks) * block_bytes, 0xEE);
    timf1 = bytes.data();
    reset_input_side(blocks * block_bytes, block_bytes);
    bytes_per_fragment = frame_bytes;
    ad_block_frames = block_bytes / frame_bytes;
    interrupt_rate = static_cast<float>(rate) / ad_block_frames;
    timf1_blockbytes = block_bytes;
    timf1_release_margin = 0;
  }
};

// The run around a lone input thread: the run's semaphores, no wide graph
// and no screen thread; and their end.
inline void begin_input_thread_run() {
  create_run_semaphores();
  wg_open = 0;
  thread_request[THREAD_SCREEN] = THRQ_NONE;
  thread_reply[THREAD_SCREEN] = THRR_NONE;
}
inline void end_input_thread_run() {
  close_run_semaphores();
  timf1 = nullptr;
}

// Waits up to `seconds` for the condition.
template <class F>
bool wait_until(F &&done, double seconds = 10.0) {
  for (double end = now_seconds() + seconds; now_seconds() < end; sleep_us(1000))
    if (done()) return true;
  return done();
}

}  // namespace ombrix::test
