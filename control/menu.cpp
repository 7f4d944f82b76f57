// The main menu and the user command thread.
#include "control/control.h"
#include "frame/frame.h"

namespace ombrix {

// The first screen: the program's name, and keys are read until the
// shut-down begins (ESC). The modes and runs are not offered yet.
void main_menu() {
  clear_screen();
  set_text_colour(15);
  screen_text(0, 0, PROGRAM_VERSION);
  set_text_colour(7);
  screen_text(0, 2, "Press ESC to quit");
  refresh_screen();
  while (!kill_all_flag) await_key_upper();
}

// Runs are not offered yet: the thread only follows the protocol.
void user_command_thread() { thread_protocol_only(THREAD_USER_COMMAND); }

}  // namespace ombrix
