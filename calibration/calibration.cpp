// The shared state of the calibration screens: their scales and plot form.
#include "calibration/calibration.h"

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

cal_scale_record cal_scale = {1.0f, 1.0f};
std::atomic<int> cal_time_domain{0};
float *cal_pulse_average = nullptr;

}  // namespace ombrix
