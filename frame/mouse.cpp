// The mouse thread, the graph-window table and the per-press state machine,
// and the mouse state the window procedure writes.
#include "frame/frame.h"

namespace ombrix {

window_routines window_routine_table[WINDOW_TYPES] = {};
std::atomic<int> mouse_raw_x{0}, mouse_raw_y{0};
std::atomic<uint8_t> mouse_left_down{0}, mouse_right_down{0};
std::atomic<uint32_t> mouse_left_presses{0}, mouse_right_presses{0};
std::atomic<int> mouse_middle_down{0};
int shift_down = 0;

std::atomic<int> mouse_x{0}, mouse_y{0};
std::atomic<uint8_t> left_button_prev{0}, right_button_prev{0};
std::atomic<int> left_click_state{0}, right_click_state{0};
std::atomic<int> mouse_owner{-1};
std::atomic<int> mouse_action{0};
std::atomic<mouse_routine> mouse_continue{nullptr};
std::atomic<mouse_routine> number_field_done{nullptr};
std::atomic<uint8_t> mouse_thread_state{0};
window_entry window_table[WINDOW_TABLE_SIZE];
std::atomic<int> window_count{0};

int register_window(int type, int x1, int x2, int y1, int y2) {
  int slot = window_count;
  if (slot >= WINDOW_TABLE_MAX) {
    omberr(89);
    return -1;
  }
  window_table[slot] = {type, x1, x2, y1, y2};
  window_count = slot + 1;
  return slot;
}

// The press counts the mouse thread has taken into account (mouse thread).
static uint32_t left_presses_seen = 0, right_presses_seen = 0;

void mouse_button_event(bool right, bool down) {
  std::atomic<uint8_t> &raw = right ? mouse_right_down : mouse_left_down;
  if (down) {
    // The count goes first: a reader that sees the button down sees its
    // press counted too, and does not take it for a second one later.
    ++(right ? mouse_right_presses : mouse_left_presses);
    raw = 1;
  } else {
    raw = 0;
  }
}

bool mouse_pressed_since(bool right, uint32_t &seen) {
  const bool down = (right ? mouse_right_down : mouse_left_down) != 0;
  const uint32_t presses = right ? mouse_right_presses : mouse_left_presses;
  const bool pressed = down || presses != seen;
  seen = presses;
  return pressed;
}

// An event the mouse thread does not serve: the presses so far are past.
static void forget_presses() {
  mouse_pressed_since(false, left_presses_seen);
  mouse_pressed_since(true, right_presses_seen);
}

void latch_mouse() {
  mouse_x = mouse_raw_x.load();
  mouse_y = mouse_raw_y.load();
}

void read_mouse() { latch_mouse(); }

void find_mouse_window() {
  if (kill_all_flag) return;
  int owner = mouse_owner;
  int type = owner & 0x7f;
  if (owner != -1 && type >= 0 && type <= 3 && fft1_from_network == 0)
    sem_post(SEM_INPUT);
  else
    sem_post(SEM_TRANSFORMS);
  // Every event takes the presses counted so far: one made and released
  // while another press is served is not taken afterwards.
  const bool right_pressed = mouse_pressed_since(true, right_presses_seen);
  const bool left_pressed = mouse_pressed_since(false, left_presses_seen);
  if (owner != -1) return;
  int button;
  if (right_pressed && right_button_prev == 0)
    button = 128;
  else if (left_pressed && left_button_prev == 0)
    button = 0;
  else
    return;
  int x = mouse_x, y = mouse_y;
  int candidate = -1;
  int count = window_count;
  for (int i = 0; i < count && i < WINDOW_TABLE_SIZE; ++i) {
    const window_entry &w = window_table[i];
    if (x >= w.x1 && x <= w.x2 && y >= w.y1 && y <= w.y2) candidate = w.type + button;
  }
  mouse_owner = candidate;
}

void mouse_thread() {
  mouse_thread_state = 2;
  while (mouse_thread_state == 2) {
    sem_wait(SEM_MOUSE);
    if (mouse_thread_state != 2) break;
    uint8_t screen = thread_reply[THREAD_SCREEN];
    if (screen == THRR_RUNNING || screen == THRR_PAUSED || screen == THRR_SEM_WAIT) {
      read_mouse();
      find_mouse_window();
    } else {
      forget_presses();
    }
  }
  mouse_thread_state = 12;
}

void mouse_thread_entry() { mouse_thread(); }

void stop_mouse_thread() {
  if (mouse_thread_state == 0) return;
  mouse_thread_state = 255;
  while (mouse_thread_state != 12) {
    sem_post(SEM_MOUSE);
    sleep_us(1000);
  }
}

bool mouse_continue_step() {
  if (number_field_mode == 0) {
    if (mouse_routine f = mouse_continue) f();
    if (kill_all_flag) return false;
  }
  if ((number_field_mode & 128) != 0) {
    if (mouse_routine f = number_field_done) f();
    if (kill_all_flag) return false;
    number_field_done = nullptr;
    mouse_action = 0;
    number_field_mode = 0;
    left_click_state = 0;
  }
  if (mouse_action == 0) mouse_owner = -1;
  return true;
}

void mouse_button_state() {
  bool right = (mouse_owner & 0x80) != 0;
  std::atomic<uint8_t> &prev = right ? right_button_prev : left_button_prev;
  std::atomic<int> &click = right ? right_click_state : left_click_state;
  uint8_t raw = right ? mouse_right_down.load() : mouse_left_down.load();
  if (prev == 0) {
    if (click == 0) {
      click = 1;
      prev = 1;
    }
  } else if (raw == 0 && click == 1) {
    click = 2;
    prev = 0;
  }
}

void reset_mouse_actions() {
  mouse_owner = -1;
  screen_paused_hook();
  left_click_state = 0;
  right_click_state = 0;
  mouse_action = 0;
}

void clear_mouse_action() { mouse_action = 0; }

void end_action_on_release() {
  if (left_click_state == 2) {
    left_click_state = 0;
    mouse_action = 0;
  }
}

}  // namespace ombrix
