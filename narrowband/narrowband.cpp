#include "narrowband/narrowband.h"

#include "frame/frame.h"

namespace ombrix {

std::atomic<int> da_state{-1};
int bb_flat_bins = 0;
float fft3_hz_per_bin = 0.0f;
int bb_size = 0;
std::atomic<uint8_t> baseband_filter_changed{0};

// The narrowband chain is not built yet: its thread only follows the protocol.
void narrowband_dsp_thread() { thread_protocol_only(THREAD_NARROWBAND_DSP); }

// No baseband exists yet, so there is no filter to design.
void bg_filter_design() {}

float sel_freq[MIX1_MAX_CHANNELS] = {};
int sel_pixel[MIX1_MAX_CHANNELS] = {};
int da_bytes_per_frame = 0;
std::atomic<int> ag_newest{0};
int ag_ring_size = 0;
int afc_start_threshold = 0;

int64_t fft3_memsize = 0, baseband_memsize = 0;

}  // namespace ombrix
