// The blocks of the wideband chain's memory plans, the spur search range,
// and the noise blanker's set-up as far as it is built (no pulse model).
#include "wideband/wideband.h"

#include "frame/frame.h"

namespace ombrix {

void *memblock_fft1_fft2 = nullptr;
void *memblock_blanker = nullptr;
int spur_search_first = 0, spur_search_end = 0, spur_search_pos = 0;

// The blankers themselves are not built: their pass only moves over timf2
// (timf2_blanker), so the set-up gives it the margin of a run without a
// pulse model and the limiter's ratio its start value.
void setup_noise_blanker() {
  blanker_margin = 48;
  sellim_bin_ratio = 1.0f;
}

}  // namespace ombrix
