// The chain of a calibration run for the calibration tests: the mode's
// parameters with the calibration's set over them, planned with the
// "calmem" plan in a working directory of its own.
#pragma once

#include "calibration/calibration.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix::test {

struct calibration_chain {
  run_settings settings;
  planned_run run;
  int forced;  // times the calibration's set is forced over the parameters
  explicit calibration_chain(const run_settings &r, int forced_times = 1)
      : settings(r), run(r, false), forced(forced_times) {
    plan();
  }
  // The mode's parameters, then the calibration's set over them (over
  // itself when forced again, as a second calibration of a run from the
  // network does).
  void plan() {
    set_run(settings);
    calibration_mode = 1;
    for (int i = 0; i < forced; i++) force_calibration_genparm();
    run.plan();
    ASSERT_EQ(internal_error_code, 0);
    show_whole_transform();
    ASSERT_TRUE(allocate_calmem());
    set_up_calibration_tables();
  }
  void release() {
    free_calmem(1);
    release_dsp_memory();
  }
  ~calibration_chain() {
    free_calmem(1);
    calibration_mode = 0;
  }
};

}  // namespace ombrix::test
