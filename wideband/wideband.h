// Wideband receive chain: sizing and memory plan, first FFT, corrections,
// spectra and waterfall, selective limiter, backward transform, noise
// blanker, second FFT, spur removal, and the wideband thread.
#pragma once

#include <cstdint>

namespace ombrix {

void wideband_dsp_thread();  // numbered thread 9

// Blocks of the memory plans; null while not allocated.
extern void *memblock_fft1_fft2;
extern void *memblock_blanker;

}  // namespace ombrix
