// The hand-off counters that carry no data: the screen jobs' change
// counters and the narrowband chain's restart counter.
#include "frame/frame.h"

namespace ombrix {

std::atomic<int> screen_counts[SCREEN_JOBS] = {};
std::atomic<int> narrowband_restart_count{0};

}  // namespace ombrix
