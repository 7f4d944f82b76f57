// The float kernel set of float_kernels.h on AVX-512 lanes (AVX2 lanes for
// spans below a 16-float vector); this file alone is compiled for AVX-512.
// GCC 12 takes the deliberately undefined source operand of the unmasked
// AVX-512 shuffles for an uninitialised value; nothing here reads one.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "fft/float_kernels.h"

namespace ombrix::unit_avx512 {
#if defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX2__) && defined(__FMA__)
OMBRIX_VECTOR_KERNEL_DEFS(lanes_avx512)
#else
OMBRIX_VECTOR_KERNEL_DEFS(lanes_four)
#endif
}  // namespace ombrix::unit_avx512
