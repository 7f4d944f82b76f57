// The computations on the correction tables that the calibration and the
// chain share: the expansion of the segment form of the I/Q correction into
// bins and the normalisation of a filter correction.
#include <cmath>

#include "fft/fft.h"
#include "frame/frame.h"
#include "wideband/wideband.h"

namespace ombrix {

// Turns compact calibration data into per-bin correction tables. The I/Q segments are zero-padded
// to the first FFT's length and transformed; the filter correction is scaled to unit weighted rms.
// The expansion needs iq_segment_corr and both cal_fft tables set beforehand.
std::atomic<int> iq_segments{8};
int iq_ram_state = -1;
float *iq_segment_corr = nullptr;
float *cal_fft_sincos = nullptr;
uint16_t *cal_fft_permute = nullptr;

void iq_segments_to_bins(float *table, float *work) {
  // The atomic count is read once, so that every index below uses the same S.
  const int N = fft1_size, pf = point_floats, S = iq_segments;
  const int S1 = S < N ? S : N;
  for (int c = 0; c < pf; c += 2) {
    for (int k = 0; k < 2 * N; k++) work[k] = 0.0f;
    // With S = 8 and N = 1024, records 0 to 15 fill points 0 to 15 and records 16 to 31 fill
    // points 1008 to 1023. The second condition keeps the halves from crossing when N is small.
    for (int u = 0; u < 2 * S1 && u <= N - 1 - u; u++) {
      const float *low = iq_segment_corr + pf * u + c;
      const float *high = iq_segment_corr + pf * (4 * S - 1 - u) + c;
      work[2 * u] = low[0];
      work[2 * u + 1] = low[1];
      work[2 * (N - 1 - u)] = high[0];
      work[2 * (N - 1 - u) + 1] = high[1];
    }
    dif_fft_neg(N, fft1_n, work, cal_fft_sincos, cal_fft_permute);
    for (int k = 0; k < N; k++) {
      table[pf * k + c] = work[2 * k];
      table[pf * k + c + 1] = work[2 * k + 1];
    }
  }
}

void normalize_filter_correction(float *dst) {
  const int N = fft1_size, pf = point_floats;
  for (int i = 0; i < pf * N; i++) dst[i] = fft1_filter_corr[i] * 1e9f;
  double D = 0;
  for (int k = 0; k < N; k++) D += static_cast<double>(fft1_desired_response[k]) * fft1_desired_response[k];
  for (int c = 0; c < pf; c += 2) {
    double S = 0;
    for (int k = 0; k < N; k++) {
      const double d = fft1_desired_response[k];
      const double re = dst[pf * k + c], im = dst[pf * k + c + 1];
      S += d * d * (re * re + im * im);
    }
    // An all-zero channel or response has no rms to divide by.
    if (S <= 0 || D <= 0) continue;
    const float scale = static_cast<float>(1.0 / std::sqrt(S / D));
    for (int k = 0; k < N; k++) {
      dst[pf * k + c] *= scale;
      dst[pf * k + c + 1] *= scale;
    }
  }
}

}  // namespace ombrix
