// The mouse state the window procedure writes, the mouse thread that
// latches it and hands each press to the thread serving the window under
// it, the graph-window registry and the routines of each window type.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// Input state written by the window procedure (main thread).
extern std::atomic<int> mouse_raw_x, mouse_raw_y;
extern std::atomic<uint8_t> mouse_left_down, mouse_right_down;
// The presses of each button so far, counted by the window procedure (main
// thread) before it sets the button down; read by the mouse thread and the
// parameter screens. A press released before a reader looked at the button
// is still in the count, so a click, however short, is seen once.
extern std::atomic<uint32_t> mouse_left_presses, mouse_right_presses;
extern std::atomic<int> mouse_middle_down;
extern int shift_down;

// ---------------------------------------------------------------- mouse
extern std::atomic<int> mouse_x, mouse_y;
extern std::atomic<uint8_t> left_button_prev, right_button_prev;
extern std::atomic<int> left_click_state, right_click_state;
extern std::atomic<int> mouse_owner;
extern std::atomic<int> mouse_action;
using mouse_routine = void (*)();
extern std::atomic<mouse_routine> mouse_continue;
extern std::atomic<mouse_routine> number_field_done;
extern std::atomic<uint8_t> mouse_thread_state;
inline constexpr int WINDOW_TABLE_SIZE = 50;
inline constexpr int WINDOW_TABLE_MAX = 49;
enum window_type : int {
  WIN_WIDE = 1, WIN_HIRES = 2, WIN_AFC = 5, WIN_BASEBAND = 6, WIN_POL = 7,
  WIN_COHERENT = 8, WIN_EME = 9, WIN_FREQ_CONTROL = 10, WIN_METER = 11, WIN_TX = 12
};
struct window_entry { int type, x1, x2, y1, y2; };
extern window_entry window_table[WINDOW_TABLE_SIZE];
extern std::atomic<int> window_count;
// Registers a window at index window_count and returns that slot; internal
// error 89 (and -1) when the table would pass 49 entries.
int register_window(int type, int x1, int x2, int y1, int y2);
// The routines of each window type (window_table types 1 to 12), filled by
// each window's code at start-up or when it is made; an empty entry does
// nothing. For F1 (window_help): the window's help routine, which picks a
// topic from the button under the mouse and calls help_message (or does
// nothing for a negative topic), and the routine that outlines its buttons
// and help areas with draw_window_outlines. For a press that the mouse
// thread hands to the thread serving the window: the left-press and the
// right-press routine, each of which chooses mouse_action and
// mouse_continue or leaves mouse_action 0.
inline constexpr int WINDOW_TYPES = 13;
struct window_routines {
  void (*help)();
  void (*outline_buttons)();
  void (*press)();
  void (*right_press)();
};
extern window_routines window_routine_table[WINDOW_TYPES];

// Window thread: a button message (the left or the right button, down or
// up): the raw state, and a press counted.
void mouse_button_event(bool right, bool down);
// Whether the button is down or was pressed since the count `seen` that the
// caller kept; `seen` takes the count. Each reader keeps its own count, so
// that every press reaches each of them once however soon it was released.
bool mouse_pressed_since(bool right, uint32_t &seen);

void mouse_thread();
void stop_mouse_thread();
void read_mouse();
void latch_mouse();
void find_mouse_window();
void mouse_button_state();
// The rest of a mouse service once a press routine chose its action: the
// continue routine (unless a number is being typed), a completed typed
// number, and the owner given up when no action is left. False when the kill
// flag was set by one of the routines.
bool mouse_continue_step();
void reset_mouse_actions();
void clear_mouse_action();
void end_action_on_release();

}  // namespace ombrix
