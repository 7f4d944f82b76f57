// The float kernel set of float_kernels.h on AVX2 lanes with fused
// multiply-adds; this file alone is compiled for AVX2 and FMA.
#include "fft/float_kernels.h"

namespace ombrix::unit_avx2 {
#if defined(__AVX2__) && defined(__FMA__)
OMBRIX_VECTOR_KERNEL_DEFS(lanes_avx2)
#else
OMBRIX_VECTOR_KERNEL_DEFS(lanes_four)
#endif
}  // namespace ombrix::unit_avx2
