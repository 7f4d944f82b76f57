// The blocks of the wideband chain's memory plans, and what the second FFT
// path (a later stage of this chain) provides until it is built.
#include "wideband/wideband.h"

#include "frame/frame.h"

namespace ombrix {

void *memblock_fft1_fft2 = nullptr;
void *memblock_blanker = nullptr;
int spur_search_first = 0, spur_search_end = 0, spur_search_pos = 0;

// The noise blanker belongs to the second FFT path, which is not built yet;
// allocate_fft1_fft2 refuses a run with the second FFT, so there is nothing
// to set up.
void setup_noise_blanker() {}

}  // namespace ombrix
