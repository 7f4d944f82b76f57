// Morse decoder.
#pragma once

#include <cstdint>

namespace ombrix {

// ---- morse/morse.cpp
// One element of the decoder's element array: its kind (252 DASH, 253 DOT,
// 254 SPACE, 255 WORDSEP), the gap count to the element before, the length
// class, the ring position of its centre and the distance to the element
// before, the complex amplitudes of the dash-template and the wideband fit,
// and a spare value (-1.0 when the array is made).
struct cw_element {
  uint8_t type, unk;
  int32_t l;
  float mid, sep;
  float coh[2], raw[2];
  float tmp;
};
static_assert(sizeof(cw_element) == 36);
// The element array (cw_capacity records, "baseband" plan; null while it is
// not allocated) and the longest span behind the newest baseband point the
// decoder looks at (bb_size x 7 / 8).
extern cw_element *cw;
extern int cw_span_max;
// Baseband blocks since the last keying-speed estimate (the baseband stage
// adds one per block while Morse decoding is on), and the smoothing factor
// of the keying spectrum (set with the coherent graph's buffers).
extern int32_t cw_block_count;
extern float keying_smooth;

}  // namespace ombrix
