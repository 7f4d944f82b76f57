#include "graphs/graphs.h"

#include "frame/frame.h"

namespace ombrix {

std::atomic<int> screen_counts[SCREEN_JOBS] = {};
int screen_done[SCREEN_JOBS] = {};
bg_record bg = {};
int16_t *waterfall = nullptr;
int16_t *bg_waterfall = nullptr;

// The screen thread is not built yet: it only follows the thread protocol.
void screen_thread() { thread_protocol_only(THREAD_SCREEN); }

// No signal can be selected before the graph windows exist.
void step_frequency_up() {}
void step_frequency_down() {}

}  // namespace ombrix
