// Points at which a platform may need work of its own; on this platform
// every hook does nothing and the two queries find nothing queued.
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

}  // namespace ombrix
