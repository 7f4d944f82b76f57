// The correction in force at the pulse transform size (cal_new_corr and
// cal_new_desired), from which the filter-correction file is written at
// that size; and the stand-in of the correction editor, not built yet.
#include <cstring>

#include "calibration/calibration.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

void resample_filter_correction() {
  const int N = fft1_size, S = fft2_size, pf = point_floats;
  if (cal_new_corr == nullptr || S < 2 || S > N) return;
  resample_desired_response(N, fft1_desired_response, S, cal_new_desired);
  std::memcpy(cal_new_corr, fft1_filter_corr, sizeof(float) * static_cast<size_t>(pf) * N);
  transform_stored_response(fft1_n, N, cal_new_corr);
  resample_response(1, N, cal_new_corr, fft2_n, S, cal_new_corr);
}

// Not built yet: the screen says so and the run ends with the correction
// in force unchanged.
int compute_filter_correction() {
  show_not_built("The correction editor");
  return 0;
}

}  // namespace ombrix
