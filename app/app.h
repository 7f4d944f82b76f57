// The top of the program: start-up and the window procedure, the table of
// the numbered threads' bodies, the main menu, the run driver and the user
// command thread.
#pragma once

#include "platform/platform.h"

namespace ombrix {

// ---------------------------------------------------------------- start-up
// The process entry: brings the system up, runs the message loop on the
// calling (main) thread and returns the exit code (internal_error_code).
int win_main();
void init_globals();
// The screen share a frame buffer of width x height pixels leaves too small
// for the program's screens with the font scale (the baseband graph's
// smallest width, the A/D input test's height): the "par_userint" slot of
// "Screen width (%)" or "Screen height (%)", -1 when both fit.
int screen_share_refused(int width, int height, int font_scale);
// Returns 0 when the message is consumed, 1 for "default handling".
int window_proc(const window_msg &m);
// Key mapping of MSG_KEYDOWN: the key code to push, 0 for none. Updates
// shift_down for VK_SHIFT.
int map_keydown(const window_msg &m);
// Fills the tables through which the lower layers reach the ones above:
// the numbered threads' bodies, the window routines, the hooks of the
// stages. Start-up calls it before any thread starts.
void register_subsystems();
// The driver thread: main_menu.
void driver_thread();

// ---------------------------------------------------------------- main menu, driver
// The driver thread's body: the main menu, the set-up screens it offers and
// every run; returns when kill_all_flag is set.
void main_menu();
// Thread 11: the keys of a running mode; its end ends the run.
void user_command_thread();

// A run of run_mode (with the parameter editor first when editor_first is
// 1) and what the after-run handling asks for after it: 0 when the main
// menu follows, 1 when main_menu must return (kill_all_flag or an internal
// error).
int run_driver(int editor_first);

// The watchdog's wait in microseconds: 2000000 / rate + 50000, in single
// precision and truncated. A rate below 1 block per second counts as 1.
int watchdog_wait_us(float rate);

// The TX threads of a receive run: semaphore 6, threads 7 and 8 and the
// hook; and after the run threads 8 and 7, the microphone input closed, the
// "txmem" block freed and semaphore 6 closed.
void start_tx_threads();
void stop_tx_threads();

}  // namespace ombrix
