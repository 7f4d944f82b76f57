// Narrowband receive chain: AFC, first mixer, third FFT, baseband stage,
// resampler and the narrowband thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

void narrowband_dsp_thread();  // numbered thread 10

// ---------------------------------------------------------------- what a run uses
// Audio output start-up state: -1 off, 3 filling, 2 trimming, 1 starting
// the output thread, 0 running.
extern std::atomic<int> da_state;
// The baseband filter: its flat part in fft3 bins, the fft3 bin width (0
// until the baseband is sized), the baseband ring size in points, and the
// byte that tells the baseband stage the filter changed. bg_filter_design
// turns the baseband graph's filter widths into the filters.
extern int bb_flat_bins;
extern float fft3_hz_per_bin;
extern int bb_size;
extern std::atomic<uint8_t> baseband_filter_changed;
void bg_filter_design();

// ---------------------------------------------------------------- what the wideband chain uses
inline constexpr int MIX1_MAX_CHANNELS = 8;  // "First mixer no of channels" at most
// The frequency of each first-mixer channel's signal in Hz (0 or less: no
// signal) and its pixel in the wide graph (-1: none).
extern float sel_freq[MIX1_MAX_CHANNELS];
extern int sel_pixel[MIX1_MAX_CHANNELS];
// Bytes of one RX audio output frame (channels x sample bytes).
extern int da_bytes_per_frame;
// The AFC graph's newest point, advanced by one per new source transform
// and wrapped by its ring size (0 while the AFC graph is not made), and the
// value the AFC's state 0 starts it at.
extern std::atomic<int> ag_newest;
extern int ag_ring_size;
extern int afc_start_threshold;

// Bytes of the "fft3" and "baseband" plans; 0 while not allocated.
extern int64_t fft3_memsize, baseband_memsize;

}  // namespace ombrix
