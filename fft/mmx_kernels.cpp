// The entry points of the 16-bit fixed-point FFT kernels ("MMX") of the
// second FFT (implementations 17 and 12) and the backward first FFT
// (implementations 12 and 14): the kernels of int16_kernels.h on the SSE2
// block, on sixteen lanes where the vector unit chosen at start-up has AVX2,
// and their portable form.
#include "fft/int16_kernels.h"

namespace ombrix {

namespace unit_sse2 {
// Expands the shared entry definitions with ops_native. The namespace keeps them apart from the
// portable set and from the public functions of the same names defined below.
OMBRIX_MMX_ENTRIES(ops_native)
}  // namespace unit_sse2

namespace portable {
// The same definitions over ops_portable. Both sets must keep identical names and parameters,
// because the dispatch macro only changes the namespace in front of the call.
OMBRIX_MMX_ENTRIES(ops_portable)
}  // namespace portable

// The set of the chosen unit: sixteen lanes from AVX2 up, the portable
// form on the portable unit.
#if defined(__x86_64__) || defined(__i386__)
#define OMBRIX_ON_INT16_UNIT(NAME, ...)                                 \
  if (fft_vector_unit >= VECTOR_AVX2)                                   \
    unit_avx2::NAME(__VA_ARGS__);                                       \
  else if (fft_vector_unit == VECTOR_SSE2)                              \
    unit_sse2::NAME(__VA_ARGS__);                                       \
  else                                                                  \
    portable::NAME(__VA_ARGS__);
#else
// Off x86 the unit variable is not consulted and calls go straight to the portable set. Both forms
// of the macro end in their own semicolon, so the uses below have none; the x86 form is an
// unbraced if/else chain, so each use stands alone as a whole function body.
#define OMBRIX_ON_INT16_UNIT(NAME, ...) portable::NAME(__VA_ARGS__);
#endif

void mmx_fft2_input_1ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                        const int32_t *permute, int16_t *out) {
  // The macro puts a namespace in front of the name. Without that qualification the call would
  // resolve to this very function and recurse without end.
  OMBRIX_ON_INT16_UNIT(mmx_fft2_input_1ch, N, n, timf2, timf2_mask, block_pos, permute, out)
}
// The reversal table has 32-bit entries here, so its indices may exceed 65535, unlike the 16-bit
// table that the backward transforms below take.
void mmx_fft2_input_win_1ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                            const int32_t *permute, const int16_t *window, int16_t *out) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_input_win_1ch, N, n, timf2, timf2_mask, block_pos, permute, window, out)
}
void mmx_fft2_input_2ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                        const int32_t *permute, int16_t *out) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_input_2ch, N, n, timf2, timf2_mask, block_pos, permute, out)
}
void mmx_fft2_input_win_2ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                            const int32_t *permute, const int16_t *window, int16_t *out) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_input_win_2ch, N, n, timf2, timf2_mask, block_pos, permute, window, out)
}
// The stride record is passed on by reference, so whatever the kernel writes to it lands in the
// caller's object. This layer keeps no state between passes: the unit is looked up again on each
// call, and only data and stride carry a transform forward.
void mmx_fft2_pass_early_1ch(int N, int n, int16_t *data, const int16_t *sincos, mmx_pass_stride &stride) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_pass_early_1ch, N, n, data, sincos, stride)
}
void mmx_fft2_pass_turn_1ch(int N, int n, int16_t *data, const int16_t *sincos, mmx_pass_stride &stride) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_pass_turn_1ch, N, n, data, sincos, stride)
}
void mmx_fft2_pass_late_1ch(int N, int n, int16_t *data, const int16_t *sincos, mmx_pass_stride &stride) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_pass_late_1ch, N, n, data, sincos, stride)
}
void mmx_fft2_pass_early_2ch(int N, int n, int16_t *data, const int16_t *sincos, mmx_pass_stride &stride) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_pass_early_2ch, N, n, data, sincos, stride)
}
void mmx_fft2_pass_turn_2ch(int N, int n, int16_t *data, const int16_t *sincos, mmx_pass_stride &stride) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_pass_turn_2ch, N, n, data, sincos, stride)
}
void mmx_fft2_pass_late_2ch(int N, int n, int16_t *data, const int16_t *sincos, mmx_pass_stride &stride) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_pass_late_2ch, N, n, data, sincos, stride)
}
// The last pass takes no stride record, so it depends on N, n and the arrays alone.
void mmx_fft2_last_pass_1ch(int N, int n, int16_t *data, const int16_t *sincos) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_last_pass_1ch, N, n, data, sincos)
}
void mmx_fft2_last_pass_2ch(int N, int n, int16_t *data, const int16_t *sincos) {
  OMBRIX_ON_INT16_UNIT(mmx_fft2_last_pass_2ch, N, n, data, sincos)
}
// The 16-bit reversal table can only name points 0 to 65535. Input is const and separate from
// work, which is the one array here that the kernel may write through.
void mmx_ifft_1ch(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,
                  const int16_t *sincos, int16_t *work) {
  OMBRIX_ON_INT16_UNIT(mmx_ifft_1ch, N, n, att_n, input, permute, sincos, work)
}
void mmx_ifft_2ch(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,
                  const int16_t *sincos, int16_t *work) {
  OMBRIX_ON_INT16_UNIT(mmx_ifft_2ch, N, n, att_n, input, permute, sincos, work)
}

#undef OMBRIX_ON_INT16_UNIT
#undef OMBRIX_MMX_ENTRIES

}  // namespace ombrix
