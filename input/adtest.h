// The A/D input test: the traces of the raw input and their extremes.
#pragma once

#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- A/D input test
// The word-selection mode of the traces, from the shown channel, the RF
// channels and the input mode.
int ad_pixmode(int channel, int rf_channels, int32_t input_mode);
// The largest and smallest first and second words seen.
struct ad_extremes {
  int32_t max1 = 0, min1 = 0, max2 = 0, min2 = 0;
};
// The two trace values of the frame whose words begin at p (the 16-bit or
// 32-bit view of the ring, words_mask + 1 words), updating the extremes.
void ad_frame_values(int pixmode, const void *ring, bool words32, int p, int words_mask,
                     float &first, float &second, ad_extremes &e);
// The pixel row of a trace value.
int ad_trace_row(float value, double gain, int centre, int half);
// The lowest screen (pixels) the test's rows and trace band fit, with text
// rows of text_height pixels; a lower one is internal error 1046.
int ad_test_min_height(int text_height);
void draw_ad_level_bars();

}  // namespace ombrix
