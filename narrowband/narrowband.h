// Narrowband receive chain: the first mixer into timf3, the third FFT, the
// baseband stage, the resampler into the audio ring, the delays and the
// narrowband thread. The index of the folder:
//   mixer.h     the selected signals and the first mixer
//   fft3.h      the third FFT, its sizes and the "fft3" plan
//   bb_filter.h the baseband filters, rates and sizes, the "baseband" plan
//   baseband.h  the baseband stage
//   output.h    the output settings
//   resample.h  the resampler and the audio ring's write side
//   delay.h     the stage delays and the wanted output delay
//   afc.h       the AFC's shared state
//   thread.h    the narrowband thread
#pragma once

#include "narrowband/afc.h"
#include "narrowband/baseband.h"
#include "narrowband/bb_filter.h"
#include "narrowband/delay.h"
#include "narrowband/fft3.h"
#include "narrowband/mixer.h"
#include "narrowband/output.h"
#include "narrowband/resample.h"
#include "narrowband/thread.h"
