/*
 * Defines the run state and mode record, all starting at zero.
 */
#include "control/control.h"

namespace ombrix {

std::atomic<int> run_status{0};
std::atomic<int> work_state{0};
// Not atomic, so threads sharing it need other ordering.
int run_mode = 0;
std::atomic<int> display_change_count{0};
int32_t genparm[GENPARM_SIZE] = {};

}  // namespace ombrix

