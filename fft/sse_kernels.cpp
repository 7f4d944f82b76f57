// The radix-4 decimation-in-time kernels of the first FFT: the portable passes
// of one and two channels ("Radix 4 DIT C", "Twin Radix 4 DIT C") and the SSE
// kernels of the two-channel I/Q first FFT ("Twin Radix 4 DIT SIMD"), with the
// portable and SSE2 kernel sets of float_kernels.h; the resumable radix-4
// passes of the float second FFT; and the first and last stages of the
// radix-2 first FFT and the first stage of the float backward transform on
// four lanes.
//
// The passes run on the vector unit chosen at start-up: a vector holds points
// of two channels {re1, im1, re2, im2} or neighbouring points of one channel;
// the portable form keeps it in plain floats with the same operations (which
// the compiler may vectorise), so every unit gives the same results up to
// float rounding (the wider units form products and sums with fused
// multiply-adds).
#include "fft/float_kernels.h"

namespace ombrix {

namespace unit_portable {
OMBRIX_VECTOR_KERNEL_DEFS(lanes_portable)
}  // namespace unit_portable

namespace unit_sse2 {
OMBRIX_VECTOR_KERNEL_DEFS(lanes_four)
}  // namespace unit_sse2

#define OMBRIX_SSE_ENTRIES(LANES, PASSES)                                                      \
  void sse_fft1_input_16(int N, int n, const int16_t *timf1, int word_mask, int block_start,   \
                         const uint16_t *permute, float *out) {                                \
    input_stage<LANES>(N, n, timf1, word_mask, block_start, permute, nullptr, out);            \
  }                                                                                            \
  void sse_fft1_input_32(int N, int n, const int32_t *timf1, int word_mask, int block_start,   \
                         const uint16_t *permute, float *out) {                                \
    input_stage<LANES>(N, n, timf1, word_mask, block_start, permute, nullptr, out);            \
  }                                                                                            \
  void sse_fft1_input_win_16(int N, int n, const int16_t *timf1, int word_mask,                \
                             int block_start, const uint16_t *permute, const float *window,    \
                             float *out) {                                                     \
    input_stage<LANES>(N, n, timf1, word_mask, block_start, permute, window, out);             \
  }                                                                                            \
  void sse_fft1_input_win_32(int N, int n, const int32_t *timf1, int word_mask,                \
                             int block_start, const uint16_t *permute, const float *window,    \
                             float *out) {                                                     \
    input_stage<LANES>(N, n, timf1, word_mask, block_start, permute, window, out);             \
  }                                                                                            \
  void sse_twin_radix4_passes(int N, int n, float *data, const float *sincos) {                \
    if (!fft_kernel_size_ok(N, n, 5, FFT_KERNEL_MAX_N)) return;                                \
    PASSES(radix4_passes_2ch(N, n, data, sincos));                                             \
  }

#define OMBRIX_PORTABLE_UNIT(CALL) unit_portable::CALL

OMBRIX_SSE_ENTRIES(lanes_four, OMBRIX_ON_VECTOR_UNIT)

namespace portable {
OMBRIX_SSE_ENTRIES(lanes_portable, OMBRIX_PORTABLE_UNIT)
}  // namespace portable

#undef OMBRIX_SSE_ENTRIES
#undef OMBRIX_PORTABLE_UNIT

namespace {

template <class W>
void radix2_input(int N, const W *words, int word_mask, int first_word, int frame_words,
                  const float *window, const float *sincos, float *work, int stride) {
  if (N < 4 || (N & (N - 1)) != 0 || N > (1 << FFT_KERNEL_MAX_N)) {
    omberr(FFT_ERR_KERNEL_SIZE);
    return;
  }
  const unsigned mask = static_cast<unsigned>(word_mask), first = static_cast<unsigned>(first_word);
  const unsigned fw = static_cast<unsigned>(frame_words);
  if (stride == 4) {
    if (window) radix2_first_stage<lanes_four, W, 4, true>(N, words, mask, first, fw, window, sincos, work);
    else radix2_first_stage<lanes_four, W, 4, false>(N, words, mask, first, fw, window, sincos, work);
  } else {
    if (window) radix2_first_stage<lanes_four, W, 2, true>(N, words, mask, first, fw, window, sincos, work);
    else radix2_first_stage<lanes_four, W, 2, false>(N, words, mask, first, fw, window, sincos, work);
  }
}

// Groups of four values of every point into arrays of their own (4 N floats
// each), through the first radix-4 stage.
template <class L, class W>
void back_input_groups(int N, int n, const W *in, int point_values, const uint16_t *permute,
                       float *out) {
  if (!fft_kernel_size_ok(N, n, 2, 16)) return;
  const unsigned mask = static_cast<unsigned>(point_values * N - 1);
  if (point_values == 4) {
    input_tiles<L, W, false, 4>(N, n, in, mask, 0, permute, nullptr, out);
  } else if (point_values == 8) {
    input_tiles<L, W, false, 8, 2>(N, n, in, mask, 0, permute, nullptr, out);
  } else {
    omberr(FFT_ERR_KERNEL_SIZE);
  }
}

template <class W>
void back_input(int N, int n, const W *in, int point_values, const uint16_t *permute, float *out) {
  if (fft_vector_unit == VECTOR_PORTABLE)
    back_input_groups<lanes_portable>(N, n, in, point_values, permute, out);
  else
    back_input_groups<lanes_four>(N, n, in, point_values, permute, out);
}

}  // namespace

void back_radix4_input(int N, int n, const float *in, int point_values, const uint16_t *permute,
                       float *out) {
  back_input(N, n, in, point_values, permute, out);
}

void back_radix4_input_16(int N, int n, const int16_t *in, int point_values,
                          const uint16_t *permute, float *out) {
  back_input(N, n, in, point_values, permute, out);
}

void radix2_fft1_input_16(int N, const int16_t *words, int word_mask, int first_word,
                          int frame_words, const float *window, const float *sincos, float *work,
                          int stride) {
  radix2_input(N, words, word_mask, first_word, frame_words, window, sincos, work, stride);
}

void radix2_fft1_input_32(int N, const int32_t *words, int word_mask, int first_word,
                          int frame_words, const float *window, const float *sincos, float *work,
                          int stride) {
  radix2_input(N, words, word_mask, first_word, frame_words, window, sincos, work, stride);
}

void radix2_fft1_output(int N, int n, const float *work, int stride, const uint16_t *permute,
                        float *slot, int slot_stride) {
  if (!fft_kernel_size_ok(N, n, 1, 16)) return;
  if (stride == 4) {
    if (slot_stride == 4) radix2_last_stage<lanes_four, 4, 4>(N, n, work, permute, slot);
    else radix2_last_stage<lanes_four, 4, 2>(N, n, work, permute, slot);
  } else {
    if (slot_stride == 4) radix2_last_stage<lanes_four, 2, 4>(N, n, work, permute, slot);
    else radix2_last_stage<lanes_four, 2, 2>(N, n, work, permute, slot);
  }
}

void radix4_dit_passes(int N, int n, float *data, const float *sincos) {
  if (!fft_kernel_size_ok(N, n, 3, FFT_KERNEL_MAX_N)) return;
  OMBRIX_ON_VECTOR_UNIT(radix4_passes_1ch(N, n, data, sincos));
}

void fft2_radix4_pass(int N, int n, float *data, const float *sincos, int channels, int span) {
  if (!fft_kernel_size_ok(N, n, 3, FFT_KERNEL_MAX_N)) return;
  if ((channels != 1 && channels != 2) || span < 4 || 4 * span > N || (span & (span - 1)) != 0) {
    omberr(FFT_ERR_KERNEL_SIZE);
    return;
  }
  OMBRIX_ON_VECTOR_UNIT(radix4_span_pass(N, data, sincos, span, channels));
}

void fft2_radix4_last_pass(int N, int n, float *data, const float *sincos, int channels) {
  if (!fft_kernel_size_ok(N, n, 3, FFT_KERNEL_MAX_N)) return;
  if (channels != 1 && channels != 2) {
    omberr(FFT_ERR_KERNEL_SIZE);
    return;
  }
  OMBRIX_ON_VECTOR_UNIT(radix4_last_in_place(N, n, data, sincos, channels));
}

void twin_radix4_dit_passes(int N, int n, float *data, const float *sincos) {
  if (!fft_kernel_size_ok(N, n, 3, FFT_KERNEL_MAX_N)) return;
  OMBRIX_ON_VECTOR_UNIT(radix4_passes_2ch(N, n, data, sincos));
}

}  // namespace ombrix
