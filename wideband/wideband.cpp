#include "wideband/wideband.h"

#include "frame/frame.h"

namespace ombrix {

void *memblock_fft1_fft2 = nullptr;
void *memblock_blanker = nullptr;

// The wideband chain is not built yet: its thread only follows the protocol.
void wideband_dsp_thread() { thread_protocol_only(THREAD_WIDEBAND_DSP); }

}  // namespace ombrix
