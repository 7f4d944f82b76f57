// Wideband receive chain: the sizing of every ring of the chain, the
// "fft1,fft2" memory plan, the corrections from the calibration files, the
// first FFT, the power spectra and waterfall lines, the spur removal, and
// the wideband thread. The index of the folder:
//   sizing.h       every size and rate of the chain, and the ring indexes
//   plan.h         the "fft1,fft2" plan: its arrays, its set-up and release
//   corrections.h  the filter and I/Q corrections and their files
//   fft1.h         the first FFT
//   spectra.h      the power spectra, the spectrum average, the waterfall
//   second_fft.h   the selective limiter, the backward transform into
//                  timf2, the noise blanker's pass and the second FFT
//   spurs.h        the spur table, search, capture, tracking and removal
//   thread.h       the wideband thread and its steps
#pragma once

#include "wideband/corrections.h"
#include "wideband/fft1.h"
#include "wideband/plan.h"
#include "wideband/second_fft.h"
#include "wideband/sizing.h"
#include "wideband/spectra.h"
#include "wideband/spurs.h"
#include "wideband/thread.h"
