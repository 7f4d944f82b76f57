// The blocks of the wideband chain's memory plans (the "hires" plan's table
// too, which the high-resolution graph fills) and the spur search range;
// the noise blanker's set-up and its plan are in blanker.cpp.
#include "wideband/wideband.h"

#include "frame/frame.h"

namespace ombrix {

void *memblock_fft1_fft2 = nullptr;
void *memblock_blanker = nullptr;
void *memblock_hires = nullptr;
mem_plan_record memplan_hires[HIRES_PLAN_ARRAYS + 1] = {};
int spur_search_first = 0, spur_search_end = 0, spur_search_pos = 0;

}  // namespace ombrix
