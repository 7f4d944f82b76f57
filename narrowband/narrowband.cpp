/*
 * Holds the storage for four values that other code shares.
 */
#include "narrowband/narrowband.h"

#include "frame/frame.h"

namespace ombrix {

int da_bytes_per_frame = 0;
std::atomic<int> ag_newest{0};
int ag_ring_size = 0;
int afc_start_threshold = 0;

}  // namespace ombrix
