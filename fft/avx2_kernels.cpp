// The float kernel set of float_kernels.h on AVX2 lanes with fused
// multiply-adds and the 16-bit kernels of int16_kernels.h on sixteen lanes;
// this file alone is compiled for AVX2 and FMA.
#include "fft/float_kernels.h"
#include "fft/int16_kernels.h"

namespace ombrix::unit_avx2 {
#if defined(__AVX2__) && defined(__FMA__)
OMBRIX_VECTOR_KERNEL_DEFS(lanes_avx2)
OMBRIX_MMX_ENTRIES(ops_avx2)
#else
OMBRIX_VECTOR_KERNEL_DEFS(lanes_four)
OMBRIX_MMX_ENTRIES(ops_native)
#endif
}  // namespace ombrix::unit_avx2
