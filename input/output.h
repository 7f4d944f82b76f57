// The RX audio output: the output thread and its device, the ring it plays
// from, the output's rate correction and the stage delays it watches.
#pragma once

#include <atomic>
#include <cstdint>
#include "platform/platform.h"

namespace ombrix {

// ---------------------------------------------------------------- RX audio output
// The output device: rx_output_state 0 while open, -1 closed; the state the
// device's callback keeps (0 from its open message, -1 from its close
// message; -1 from start-up).
extern std::atomic<int> rx_output_cb_state, rx_output_state;
// (rx_output_bufbytes, the bytes per output buffer, is sized with the
// "fft1,fft2" plan: wideband/wideband.h.)
extern std::atomic<float> rx_output_rate;  // output buffers per second (output thread)
extern std::atomic<int> rx_output_total;     // 128 x rx_output_bufbytes
extern std::atomic<int> rx_output_max_free;  // largest free byte count seen since the reset
extern uint8_t *rx_output_staging;     // the buffer the thread fills before it is written
extern int rx_output_index;            // the next of the 128 headers to write
inline constexpr int RX_OUTPUT_HEADERS = 128;
// The output rate measurement (-1 = start a new one) and the delay watch:
// the reference delay, the previous and the newest average (-1.5 = not
// known yet).
extern int da_sync_free;
extern float delay_ref, delay_prev_avg, delay_avg;
// Sizes the output buffers for `bytes_per_frame` x `rate` bytes per second
// and a block time: 0.75 of a block's audio raised to a power of two, then
// doubled until at most max_dma_rate buffers a second remain.
void size_rx_output(int bytes_per_frame, float block_time, int rate, int max_dma_rate,
                    int &bufbytes, float &buffers_per_second);
void open_rx_output();
void close_rx_output();
// Writes rx_output_staging into the next header (waiting until it is free);
// the device's result.
int write_rx_output();
// Bytes of the 128 buffers not queued in the device (all when closed).
int rx_output_free_bytes();
// Frames still queued in the device; raises rx_output_max_free.
int rx_output_queued_frames();
void reset_rx_output();
void rx_output_callback(int message, plat_wave_header *header);

// ---------------------------------------------------------------- the audio ring
// The ring the audio output thread plays from: da_mask + 1 bytes of frames,
// written by the narrowband chain's resampler ahead of the output thread's
// read index da_read_pos (bytes; 0 while it is paused). The array is made
// with the narrowband chain's "baseband" plan (null while not allocated).
extern uint8_t *da_buf;
extern int da_mask;
extern std::atomic<int> da_read_pos;
// The audio start-up state the narrowband thread drives: -1 off, 3 filling,
// 2 trimming, 1 starting the output thread, 0 running. The output thread,
// the screen thread and the delay display read it.
extern std::atomic<int> da_state;
// Output frames per baseband point in force (the narrowband chain sets it;
// the output thread reads it for its drift correction), and the ratio that
// correction asks for (the output thread writes it; the resampler takes it
// over when da_buf wraps).
extern std::atomic<float> resample_ratio;
extern std::atomic<float> resample_step;
// The signal delay of every stage in seconds, and their sum, as the
// narrowband chain's update_delay_times last measured them from the ring
// positions. The output thread has them measured before each delay check
// through input_hooks; the replay reads delay_total after the end of its
// recording. Each figure is stored whole (the output thread and the
// narrowband thread both measure); delay_total is stored once per
// measurement, after its parts.
extern std::atomic<float> delay_total, delay_raw, delay_fft1, delay_timf2, delay_fft2,
    delay_timf3, delay_fft3, delay_baseband, delay_buf, delay_da;

}  // namespace ombrix
