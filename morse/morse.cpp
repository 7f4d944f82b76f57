// The Morse decoder's element array and the values the baseband stage
// shares with it (the decoder itself is not built yet).
#include "morse/morse.h"

namespace ombrix {

cw_element *cw = nullptr;
int cw_span_max = 0;
int32_t cw_block_count = 0;
float keying_smooth = 0.0f;

}  // namespace ombrix
