// The first FFT: one transform of the raw input ring into the fft1 ring,
// with the I/Q image correction.
#pragma once

#include <cstdint>

namespace ombrix {

// ================================================================ first FFT
// What one first-FFT transform needs: the implementation, the sizes, the
// tables and the corrections. fft1_setup_now fills it from the plan.
struct fft1_setup {
  int impl = -1;           // number in fft_implementations
  int n = 0, N = 0;        // log2 size and size (complex points per RF channel)
  int rf = 1;              // RF channels
  int iq = 1;              // I/Q input; else real
  int words32 = 0;         // 32-bit input words
  int frame_words = 2;     // input words per frame (all A/D channels)
  int interleave_points = 0;
  int direction = 1;       // rx_direction
  int first_bin = 0, last_bin = 0;  // real input: the bins written
  int iq_corr_on = 0;      // apply iq_corr; else mirror for direction -1
  int mirror_margin = 1;   // first bin of the corrected or mirrored range
  const float *window = nullptr;  // null: no window
  const float *sincos = nullptr;
  const uint16_t *permute = nullptr;
  const float *iq_corr = nullptr;
};
fft1_setup fft1_setup_now();
// One transform: the N frames (2N samples for real input) of the byte ring
// `ring` (mask + 1 bytes) whose new part begins at byte read_pos, into
// `slot` (N points of all channels); `work` holds 4N floats. Implementation
// numbers outside the version tables leave the slot unwritten.
void fft1_transform_block(const fft1_setup &s, const uint8_t *ring, int mask, int read_pos,
                          float *slot, float *work);
// The I/Q image correction, or the mirror for direction -1, on a slot.
void fft1_iq_correct(const fft1_setup &s, float *slot);
// The next transform from timf1 into the slot at fft1_write_pos, with the
// network copy and the index steps.
void fft1_transform();

}  // namespace ombrix
