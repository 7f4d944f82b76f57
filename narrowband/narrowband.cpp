#include "narrowband/narrowband.h"

#include "frame/frame.h"

namespace ombrix {

// The narrowband chain is not built yet: its thread only follows the protocol.
void narrowband_dsp_thread() { thread_protocol_only(THREAD_NARROWBAND_DSP); }

}  // namespace ombrix
