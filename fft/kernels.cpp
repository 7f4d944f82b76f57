// Portable floating-point FFT kernels: the complete radix-2 transforms, the
// radix-2 passes of the first FFT and of its x87 implementations (whose
// differences and products are formed in double precision), the real
// split-radix transform. The float kernels are those of float_kernels.h on
// the vector unit chosen at start-up; the radix-4 passes are with the SSE
// kernels, which share their code.
//
// Twiddle tables hold {sin, cos} pairs; entry k of the table for N points is
// the angle 2 pi k / N. "neg" kernels multiply by cos - i sin (forward DFT),
// "pos" kernels by cos + i sin.
#include <cstring>
#include <type_traits>

#include "fft/fft.h"
#include "fft/float_kernels.h"
#include "frame/frame.h"

namespace ombrix {

bool fft_kernel_size_ok(int N, int n, int n_min, int n_max) {
  if (n < n_min || n > n_max || N != (1 << n)) {
    omberr(FFT_ERR_KERNEL_SIZE);
    return false;
  }
  return true;
}

namespace {

// The radix-2 decimation-in-frequency passes of the double transforms, spans
// N/2 down to 1. For a = x[g + k], b = x[g + k + s]: a := a + b,
// b := (a - b) x T with T entry k x N/(2s).
template <bool POS>
void double_dif_passes(int N, double *x, const double *table) {
  for (int s = N / 2; s >= 1; s >>= 1) {
    const int entry_step = 2 * (N / (2 * s));
    for (int g = 0; g < N; g += 2 * s) {
      double *a = x + 2 * g;
      double *b = a + 2 * s;
      const double *t = table;
      for (int k = 0; k < s; k++) {
        const double sn = POS ? t[0] : -t[0];
        const double cs = t[1];
        const double dre = a[0] - b[0];
        const double dim = a[1] - b[1];
        a[0] = a[0] + b[0];
        a[1] = a[1] + b[1];
        b[0] = dre * cs - dim * sn;
        b[1] = dre * sn + dim * cs;
        t += entry_step;
        a += 2;
        b += 2;
      }
    }
  }
}

// All n passes, the bit-reversal swap and, for the double inverse, 1/N. The
// float passes run on the chosen vector unit; the swap walks the table in
// reversal tiles, so that both partners of each exchange stay in the cache.
template <class T, bool POS, int CH>
void dif_complete(int N, int n, T *x, const T *table, const uint16_t *permute, bool scale) {
  if (!fft_kernel_size_ok(N, n, 0, 16)) return;
  constexpr int PF = 2 * CH;
  if constexpr (std::is_same_v<T, float>) {
    OMBRIX_ON_VECTOR_UNIT(dif_spans(N, x, table, N / 2, 1, POS, CH, false));
  } else {
    double_dif_passes<POS>(N, x, table);
  }
  for_each_in_reversal_tiles(n, 1, [&](int j) {
    const int r = permute[j] & (N - 1);
    if (r < j) {
      // Whole points, which the compiler moves as vectors.
      T a[PF], b[PF];
      std::memcpy(a, x + j * PF, sizeof a);
      std::memcpy(b, x + r * PF, sizeof b);
      std::memcpy(x + j * PF, b, sizeof b);
      std::memcpy(x + r * PF, a, sizeof a);
    }
  });
  if (scale) {
    const T f = T(1) / T(N);
    for (int i = 0; i < PF * N; i++) x[i] *= f;
  }
}

}  // namespace

void dif_fft_neg(int N, int n, float *data, const float *sincos, const uint16_t *permute) {
  dif_complete<float, false, 1>(N, n, data, sincos, permute, false);
}

void dif_fft_pos(int N, int n, float *data, const float *sincos, const uint16_t *permute) {
  dif_complete<float, true, 1>(N, n, data, sincos, permute, false);
}

void dif_fft_twin_neg(int N, int n, float *data, const float *sincos, const uint16_t *permute) {
  dif_complete<float, false, 2>(N, n, data, sincos, permute, false);
}

void dif_fft_twin_pos(int N, int n, float *data, const float *sincos, const uint16_t *permute) {
  dif_complete<float, true, 2>(N, n, data, sincos, permute, false);
}

void dif_fft_neg_d(int N, int n, double *data, const double *sincos, const uint16_t *permute) {
  dif_complete<double, false, 1>(N, n, data, sincos, permute, false);
}

void dif_fft_pos_d(int N, int n, double *data, const double *sincos, const uint16_t *permute) {
  dif_complete<double, true, 1>(N, n, data, sincos, permute, true);
}

void radix2_dif_passes(int N, int n, float *data, const float *sincos) {
  if (!fft_kernel_size_ok(N, n, 0, FFT_KERNEL_MAX_N)) return;
  if (n <= 2) return;
  OMBRIX_ON_VECTOR_UNIT(dif_spans(N, data, sincos, N / 4, 2, true, 1, false));
}

void radix2_dif_passes_asm(int N, int n, float *data, const float *sincos) {
  if (!fft_kernel_size_ok(N, n, 3, FFT_KERNEL_MAX_N)) return;
  OMBRIX_ON_VECTOR_UNIT(dif_spans(N, data, sincos, N / 4, 2, true, 1, true));
}

void twin_radix2_dif_passes_asm(int N, int n, float *data, const float *sincos) {
  if (!fft_kernel_size_ok(N, n, 3, FFT_KERNEL_MAX_N)) return;
  OMBRIX_ON_VECTOR_UNIT(dif_spans(N, data, sincos, N / 4, 2, true, 2, true));
}

void swap_complex_halves(int N, float *data) {
  // Raw 32-bit words, so that every bit pattern survives the exchange.
  const int h = N / 2;
  for (int i = 0; i < 2 * h; i++) {
    uint32_t a, b;
    std::memcpy(&a, data + i, 4);
    std::memcpy(&b, data + 2 * h + i, 4);
    std::memcpy(data + i, &b, 4);
    std::memcpy(data + 2 * h + i, &a, 4);
  }
}

// Split-radix real FFT (Sorensen, Jones, Heideman and Burrus) for input in
// bit-reversed order, on the chosen vector unit.
void real_split_radix_fft(float *data, int count, int n, const float *sincos) {
  if (!fft_kernel_size_ok(count, n + 1, 2, 16)) return;
  OMBRIX_ON_VECTOR_UNIT(real_split_radix(data, count, sincos));
}

}  // namespace ombrix
