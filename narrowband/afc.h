// The automatic frequency control's state that the chain and its graph
// share. The AFC itself is not built yet: a run with it enabled follows the
// selected frequency.
#pragma once

namespace ombrix {

// The AFC's delay in source transforms (the AFC graph's "delay" within the
// limits of its fit and averaging lengths), and the value the AFC's state 0
// starts the AFC graph's point counter at.
extern int afc_delay;
extern int afc_start_threshold;

}  // namespace ombrix
