// Narrowband receive chain: AFC, first mixer, third FFT, baseband stage,
// resampler and the narrowband thread.
#pragma once

namespace ombrix {

void narrowband_dsp_thread();  // numbered thread 10

}  // namespace ombrix
