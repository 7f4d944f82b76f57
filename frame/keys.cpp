// The key ring and the calls that read keys from it.
#include "frame/frame.h"

namespace ombrix {

int key_ring[KEY_RING_SIZE];
std::atomic<int> key_ring_write{0}, key_ring_read{0};
std::atomic<int> current_key{0};
std::atomic<int> run_memory_allocated{0};

static int ring_fill() {
  return (key_ring_write.load(std::memory_order_acquire) -
          key_ring_read.load(std::memory_order_acquire)) & (KEY_RING_SIZE - 1);
}

void push_key(int code) {
  if (code == 13) code = 10;
  int w = key_ring_write.load(std::memory_order_relaxed);
  int next = (w + 1) & (KEY_RING_SIZE - 1);
  // A full ring (63 codes) drops the new code; the semaphore is released
  // only for a code that was stored, so it never holds fewer units than
  // the ring holds codes.
  if (next == key_ring_read.load(std::memory_order_acquire)) return;
  key_ring[w] = code;
  key_ring_write.store(next, std::memory_order_release);
  sem_post(SEM_KEY);
}

static void take_key() {
  int r = key_ring_read.load(std::memory_order_relaxed);
  current_key = key_ring[r];
  key_ring_read.store((r + 1) & (KEY_RING_SIZE - 1), std::memory_order_release);
}

void await_key() {
  while (ring_fill() == 0) {
    sem_wait(SEM_KEY);
    if (kill_all_flag) return;  // current_key keeps its old value
  }
  take_key();
}

void await_key_refresh() {
  refresh_screen();
  await_key();
}

void poll_key() {
  if (kill_all_flag) return;
  if (ring_fill() != 0) {
    if (counting_sem *s = semaphores[4].load()) s->try_wait();
    take_key();
  } else {
    current_key = 0;
  }
}

// Drops the pending keys up to and including a pending 0 (the code the ESC
// road pushes). It drains the ring even after the kill flag is set, so that
// the shutdown thread's error screen is not ended by keys typed before.
void flush_keys() {
  for (;;) {
    if (ring_fill() == 0) return;
    if (counting_sem *s = semaphores[4].load()) s->try_wait();
    take_key();
    if (current_key == 0) return;
  }
}

void flush_and_await_key() {
  flush_keys();
  if (!kill_all_flag) await_key_refresh();
}

int to_upper(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

void await_key_upper() {
  await_key_refresh();
  current_key = to_upper(current_key);
}

}  // namespace ombrix

namespace ombrix {

// Carriage return to line feed, letters to upper case, and G saves the
// screen as a GIF file. While a run is being prepared or runs (the
// "fft1,fft2" plan is allocated) the G is used up by the dump, unless a text
// field is open, where it is a letter.
void normalise_key() {
  int k = current_key;
  if (k == 13) k = 10;
  k = to_upper(k);
  current_key = k;
  if (k != 'G') return;
  if (run_memory_allocated == 0) {
    save_screen_gif();
    current_key = 'G';
  } else if (number_field_mode != 4) {
    save_screen_gif();
    current_key = 0;
  }
}

void await_key_normalised() {
  await_key_refresh();
  normalise_key();
}

}  // namespace ombrix
