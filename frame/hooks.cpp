// Points at which a platform may need work of its own (on this platform
// every hook does nothing and the two queries find nothing queued), and the
// lists of routines through which the stages below reach the layers above.
#include "frame/frame.h"

namespace ombrix {

void exit_hook() {}
void run_start_hook() {}
void tx_started_hook() {}
void tx_input_stop_hook() {}
void tx_closed_hook() {}
int tx_output_queued() { return 0; }
int tx_input_queued() { return 0; }
void screen_paused_hook() {}
void mouse_moved_hook() {}
void draw_area_hook(int, int, int, int) {}
void file_sync_hook() {}
void parport_begin_hook() {}
void parport_end_hook() {}
void user_key_q_hook() {}
void user_key_u_hook() {}
void moon_update_hook() {}
void unhandled_command_hook() {}

namespace {

// A short list of routines, filled at start-up before any thread runs and
// only read afterwards.
struct routine_list {
  static constexpr int CAPACITY = 24;
  thread_routine entries[CAPACITY] = {};
  int count = 0;
  void add(thread_routine r) {
    for (int i = 0; i < count; ++i)
      if (entries[i] == r) return;
    if (count < CAPACITY) entries[count++] = r;
  }
  void call() const {
    for (int i = 0; i < count; ++i) entries[i]();
  }
};

routine_list resets, releases;

}  // namespace

void add_run_reset(thread_routine reset) { resets.add(reset); }
void add_run_release(thread_routine release) { releases.add(release); }
void run_resets() { resets.call(); }
void run_releases() { releases.call(); }

void (*wg_message_routine)(const char *text, int rows) = nullptr;

void wg_message(const char *text, int rows) {
  if (wg_message_routine != nullptr) wg_message_routine(text, rows);
}

}  // namespace ombrix
