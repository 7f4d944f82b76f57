// The removal of the centre discontinuity on an I/Q correction read from
// its file: the limit of the fit as the limit screen reports it, and a
// correction with a step of 10 % at the centre fitted (C, then A on each
// of the four fit screens) and saved (S): the file read back has no step.
#include <cmath>
#include <complex>
#include <string>

#include "calibration/calibration.h"
#include "tests/support/child.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::planned_run;
using test::run_settings;

// The amplitude of bin k of channel 0 of the correction in force.
double amplitude(int k) {
  return std::abs(std::complex<float>(fft1_filter_corr[point_floats * k], fft1_filter_corr[point_floats * k + 1]));
}

TEST(CentreDiscontinuity, AStepAtTheCentreIsFittedAwayAndSaved) {
  const auto out = test::run_in_child([] {
    sem_create(SEM_KEY);
    run_settings r;  // I/Q input at 96 kHz
    planned_run run(r);
    const int N = fft1_size;
    // A smooth response with its upper half 10 % higher.
    for (int k = 0; k < N; k++) {
      const double a = (1.0 + 0.2 * std::cos(2 * std::numbers::pi * k / N)) * (k >= N / 2 ? 1.1 : 1.0);
      fft1_filter_corr[point_floats * k] = static_cast<float>(a);
      fft1_filter_corr[point_floats * k + 1] = 0.0f;
      fft1_desired_response[k] = 1.0f;
    }
    write_filter_correction(0);
    release_dsp_memory();
    run.plan();
    if ((fft1_corr_state & 1) == 0) return 2;
    const double before = amplitude(N / 2) / amplitude(N / 2 - 1);
    if (std::fabs(before - 1.1) > 0.01) return 3;
    if (!allocate_calmem()) return 4;
    set_up_calibration_tables();
    for (int k : {'c', 'a', 'a', 'a', 'a', 's'}) push_key(k);
    const int result = remove_center_discontinuity();
    test::child_say("fit " + std::to_string(fit_low_bin) + " to " + std::to_string(fit_high_bin) +
                    " result " + std::to_string(result) + " error " +
                    std::to_string(internal_error_code.load()));
    if (result != 1 || internal_error_code != 0) return 5;
    free_calmem(1);
    release_dsp_memory();
    run.plan();
    const double after = amplitude(N / 2) / amplitude(N / 2 - 1);
    test::child_say(" step " + std::to_string(after));
    return std::fabs(after - 1.0) < 0.01 ? 0 : 6;
  });
  EXPECT_EQ(out.exit_status, 0) << out.output;
}

// 96 kHz I/Q at 8192 points: the fit ends 500 Hz below the centre (bin
// 4052) and the limit screen reports 503 Hz; X there leaves.
TEST(CentreDiscontinuity, TheLimitScreenReportsTheBandLeftOut) {
  const auto out = test::run_in_child([] {
    sem_create(SEM_KEY);
    run_settings r;
    r.bandwidth = 25;
    planned_run run(r);
    if (fft1_size != 8192) {
      test::child_say("fft1_size " + std::to_string(fft1_size));
      return 2;
    }
    // A correction in force, as read from a file.
    write_filter_correction(0);
    release_dsp_memory();
    run.plan();
    if (!allocate_calmem()) return 3;
    set_up_calibration_tables();
    push_key('x');
    const int result = remove_center_discontinuity();
    test::child_say(std::to_string(fit_high_bin) + " " + std::to_string(fft1_hz_per_bin) + " " +
                    test::screen_row_text(6));
    return result == 0 && fit_high_bin == 4052 &&
                   test::screen_row_text(6).find("Currently 503 Hz is excluded") != std::string::npos
               ? 0
               : 4;
  });
  EXPECT_EQ(out.exit_status, 0) << out.output;
}

}  // namespace
}  // namespace ombrix
