#include "morse/morse.h"

namespace ombrix {

cw_element *cw = nullptr;
int cw_span_max = 0;
int32_t cw_block_count = 0;
float keying_smooth = 0.0f;

}  // namespace ombrix
