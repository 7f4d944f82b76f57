// Every size, rate and ring length of the chain, computed before the run's
// plan is made, and the ring indexes through which the stages hand each
// other their data.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include "params/params.h"

namespace ombrix {

// ================================================================ sizing
// Every size, rate and ring length of the chain, computed by plan_dsp_sizes
// (driver thread, or the network start) before the "fft1,fft2" plan is made
// and read without locks by every stage while a run goes on; only the USB
// input threads change the interleave values after a rate change. The two lists name each size once: they make the
// process-wide variables, the fields of the dsp_sizes record that the pure
// sizing fills, and the copy from one to the other.
#define OMBRIX_DSP_INT_SIZES(X)                                                          \
  X(fft1mode)               /* (rx_input_mode & 6) >> 1: row of the fft1 version table */ \
  X(rx_da_bytes)            /* output sample bytes, 1 or 2 */                            \
  X(rx_da_channels)         /* output channels, 1 or 2 */                                \
  X(point_floats)           /* floats per point of all RF channels: 2 x RF */            \
  X(fft1_n) X(fft1_size)    /* log2 and size of the first FFT */                         \
  X(fft1_block)             /* floats of one transform of all channels */               \
  X(fft1_blockbytes)        /* 4 x fft1_block */                                         \
  X(fft1_sincos_size) X(fft1_permute_size) X(fft1_window_size) /* table entries */       \
  X(bytes_per_fragment)     /* bytes of one input frame */                               \
  X(interleave_points)      /* overlap of successive fft1 transforms, even */            \
  X(fft1_new_points)        /* new input points per transform */                         \
  X(mix1_n) X(mix1_size) X(mix1_overlap) X(mix1_new_points) /* first mixer */            \
  X(fft2_n) X(fft2_size)    /* second FFT; fft2_size 0 while it is off */                \
  X(fft2_interleave_points) X(fft2_new_points)                                          \
  X(timf2_size)             /* points of timf2 */                                        \
  X(timf2_values)           /* numbers in timf2: 4 x RF x timf2_size */                  \
  X(timf2_mask)             /* timf2_values - 1 */                                       \
  X(timf2_point_mask)       /* timf2_size - 1 */                                         \
  X(timf2_block)            /* numbers one backward transform writes */                  \
  X(timf2_fft2_block)       /* numbers one fft2 transform consumes */                    \
  X(fft2_ring_transforms) X(fft2_transform_mask)                                         \
  X(fft2_block) X(fft2_ring_floats) X(fft2_ring_mask)                                    \
  X(ad_block_frames)        /* frames per input block */                                 \
  X(ad_read_bytes)          /* bytes per input block */                                  \
  X(raw18_block_bytes)      /* bytes of one block in a raw recording */                  \
  X(timf1_blockbytes)       /* timf1 bytes consumed per fft1 transform */               \
  X(timf1_release_margin)   /* timf1 bytes of one whole transform */                     \
  X(timf1_bytes) X(timf1_mask) /* the timf1 ring */                                      \
  X(timf3_size) X(timf3_mask) X(timf3_total) X(timf3_block) /* floats of timf3 */        \
  X(scope_timf3_step) X(scope_timf3_span) /* oscilloscope floats of timf3 */             \
  X(fft1_ring_transforms) X(fft1_transform_mask)                                         \
  X(fft1_ring_mask)         /* floats in the fft1 ring - 1 */                            \
  X(fft1_bytes)             /* bytes of the fft1 ring */                                 \
  X(max_fft1_sumsq)         /* slots of the power-sum ring, stored as slots - 1 */       \
  X(fft1_power_sums_size) X(fft1_power_sums_mask)                                        \
  X(afc_from_fft1)          /* the power spectra keep a per-transform power ring */      \
  X(afc_src_size) X(afc_src_count) /* the ring that AFC and spurs read */                \
  X(fft2_fft1_ratio) X(fft2_att_pass)                                                    \
  X(sigmap_groups) X(sigmap_group_bins) /* strong-signal map groups */                   \
  X(fft1_scratch_bytes) X(mix1_scratch_bytes) /* the shared work blocks */               \
  X(fft1_transform_rate)    /* fft1 transforms per second (second FFT on) */             \
  X(blanker_period_passes)  /* blanker passes per measuring period */                    \
  X(blanker_noise_level)    /* the level the blanker limits follow */

#define OMBRIX_DSP_FLOAT_SIZES(X)                                                        \
  X(interleave_ratio)       /* fft1 overlap as a fraction of fft1_size */                \
  X(timf1_sampling_speed)   /* complex points per second entering fft1 */                \
  X(fft1_transform_time)    /* seconds of input per fft1 transform */                    \
  X(fft1_bin_bandwidth) X(fft1_hz_per_bin)                                               \
  X(fft2_interleave_ratio) X(fft2_bin_bandwidth) X(fft2_transform_time)                  \
  X(last_transform_time)    /* fft2_transform_time with fft2, else fft1_transform_time */\
  X(new_points_fraction)    /* new points / size of the transform AFC and spurs read */  \
  X(timf3_sampling_speed)   /* complex points per second of timf3 */                     \
  X(dsp_block_time)         /* seconds per input block, at most 0.1 */                   \
  X(interrupt_rate)         /* input blocks per second */                                \
  X(afc_bins_per_hz)        /* bins per Hz of the transform AFC reads */                 \
  X(sellim_fraction)        /* running share of weak fft1 bins */

struct dsp_sizes {
#define OMBRIX_FIELD(name) int name = 0;
  OMBRIX_DSP_INT_SIZES(OMBRIX_FIELD)
#undef OMBRIX_FIELD
#define OMBRIX_FIELD(name) float name = 0.0f;
  OMBRIX_DSP_FLOAT_SIZES(OMBRIX_FIELD)
#undef OMBRIX_FIELD
  int scope_trace_y[8] = {};            // oscilloscope trace rows
  float blanker_channel_level[2] = {};  // per RF channel noise level of the blanker
  float blanker_level_sum[2] = {};
  // The mode parameters the sizing itself changes: "First mixer bandwidth
  // reduction in powers of 2" (TX TEST) and "Max no of spurs to cancel".
  int32_t mix1_bandwidth_reduction = 0;
  int32_t max_spurs = 0;
};

#define OMBRIX_EXTERN(name) extern int name;
OMBRIX_DSP_INT_SIZES(OMBRIX_EXTERN)
#undef OMBRIX_EXTERN
#define OMBRIX_EXTERN(name) extern float name;
OMBRIX_DSP_FLOAT_SIZES(OMBRIX_EXTERN)
#undef OMBRIX_EXTERN
extern int scope_trace_y[8];
extern float blanker_channel_level[2];
extern float blanker_level_sum[2];

// What the sizing reads: ui fields, the mode record and the run state.
struct dsp_size_inputs {
  int32_t rx_input_mode = 0, rx_rf_channels = 1, rx_ad_channels = 1, rx_ad_speed = 0;
  int32_t rx_ad_device_no = 0, max_dma_rate = 0, rx_min_da_channels = 0;
  int32_t network_flag = 0, tx_enable = 0;
  int32_t genparm[GENPARM_SIZE] = {};
  int mode = 0;              // 0 to 9 for the modes A to J
  int calibration_mode = 0;  // allows fft1_n above 15 with the second FFT
  int file_state = 0;        // 2 while a recording is replayed
  int screen_kind = 2, screen_width = 0, screen_height = 0;
  int net_fft1_n = 0;          // fft1 transforms from the network: the sender's log2 size
  int net_ad_read_bytes = 0;   // network input: the sender's block size
  int scope_timf3_step = 0;    // real input keeps the value it has
};
// Outcomes of the sizing.
enum dsp_sizes_outcome : int {
  DSP_SIZES_OK = 0,
  DSP_SIZES_SCREEN_KIND,  // a screen kind other than 1, 2 or 4 (internal error 89231)
  DSP_SIZES_TOO_LARGE,    // a ring would pass 2^31 - 1 bytes: does not fit
  DSP_SIZES_BAD_INPUT,    // sampling rate, channels or DMA rate unusable
  DSP_SIZES_MIX1_SPAN     // TX TEST: no first-mixer span of 2550 to 5300 Hz
};
// The sizing as a pure computation. Returns a dsp_sizes_outcome; `out` holds
// every size for DSP_SIZES_OK and DSP_SIZES_TOO_LARGE.
int compute_dsp_sizes(const dsp_size_inputs &in, dsp_sizes &out);
// Why compute_dsp_sizes refuses the inputs as DSP_SIZES_BAD_INPUT: the key
// and the value it cannot use and what sets that value, as one line of text;
// empty when the inputs can be sized.
void unusable_input_reason(const dsp_size_inputs &in, char *text, size_t size);
// The inputs as they stand: ui, genparm, run_mode, calibration_mode,
// file_state, the screen, and the network sender's sizes.
dsp_size_inputs dsp_size_inputs_now();
// The four values that follow from interleave_points, fft1_size and the
// rate: interleave_ratio, fft1_new_points, timf1_sampling_speed,
// fft1_transform_time. The first form works on a record, the second on the
// sizes in force (the USB input threads call it after a rate change).
void update_interleave(dsp_sizes &s, int32_t rx_ad_speed, int32_t rx_input_mode);
void update_interleave();
// Makes the record the sizes in force.
void apply_dsp_sizes(const dsp_sizes &s);
// The audio output's sizes the plan works with: the bytes of one output
// frame (channels x sample bytes; set by the output settings) and of one
// output buffer (a power of two: computed by allocate_fft1_fft2 at set-up
// and again by the audio output thread when it opens its device; the
// narrowband chain reads it).
extern int da_bytes_per_frame;
extern std::atomic<int> rx_output_bufbytes;
// The AFC's transform counter: the AFC graph's newest point, advanced by one
// per new source transform by the power spectra (without the second FFT)
// or the second FFT, and wrapped by the AFC graph's ring size (0 while the
// AFC graph is not made; the AFC graph's maker writes it, the wideband
// thread reads it).
extern std::atomic<int> ag_newest;
extern std::atomic<int> ag_ring_size;
// 1 after plan_dsp_sizes refused the parameters (run_status tells why);
// allocate_fft1_fft2 then allocates nothing.
extern int dsp_plan_refused;
// The screen that tells why a run or its parameters were refused: two lines
// in colour 14, then "Press any key" and a key.
void show_dsp_refusal(const char *line1, const char *line2);

// ================================================================ ring indexes
// Written by one thread each (named on the line), read by the others with
// acquire after the writer's release; the run's set-up zeroes them.
// The input hand-off's release of semaphore 0: the timf1 position up to
// which it has been released (zeroed by the run driver before a run), and a
// clock advanced by 10 per input block and reset at every release (the
// sizing resets it). Written by the input threads' hand-off.
extern int timf1_release_pos;
extern float timf1_release_clock;
// timf1 in bytes: written up to here by the input thread, read up to here
// by the wideband thread (the input's overrun test and the delays read it).
extern std::atomic<int> timf1_write_pos;
extern std::atomic<int> timf1_read_pos;
// The fft1 ring, written by the wideband thread (or the network fft1
// input): the slot written next in floats and as an index, the slots that
// have power spectra, the transforms made; the narrowband thread's slowest
// consumer (floats), which the wideband thread must not overrun; the slot
// the power spectra work on next.
extern std::atomic<int> fft1_write_pos;
extern std::atomic<int> fft1_write_index;
extern std::atomic<int> fft1_ready_pos;
extern std::atomic<int> fft1_valid_transforms;
extern std::atomic<int> fft1_back_pos;     // narrowband thread
// Transforms behind fft1_back_pos that the AFC still reads (its fit and
// average reach back past the first mixer): the wideband thread leaves
// them alone as well. Written by the narrowband thread (the AFC's set-up
// and average changes) and the run's reset; read by the wideband thread.
extern std::atomic<int> fft1_kept_behind;
extern std::atomic<int> fft1_power_index;
// The AFC's and the first mixer's read slots in the fft1 and fft2 rings
// (narrowband thread; the delays read them).
extern std::atomic<int> afc_read_fft1, mix1_read_fft1, afc_read_fft2, mix1_read_fft2;
// Bytes into net_fft1_buf (wideband thread; the input hand-off reads it).
extern std::atomic<int> net_fft1_pos;
// timf2 and the fft2 ring (wideband thread; the narrowband thread, the
// network senders and the high-resolution graph read them).
extern std::atomic<int> timf2_write_pos, timf2_scope_pos, timf2_blanker_pos, timf2_fft2_pos;
extern std::atomic<int> timf2_blanked_pos;  // up to where the noise blanker has worked
extern std::atomic<int> fft2_ring_pos, fft2_index, fft2_valid_transforms;
extern std::atomic<int> hires_oldest_row;
// timf3 in floats: written by the first mixer, read by the third FFT (both
// the narrowband thread; the oscilloscope and the delays read them).
extern std::atomic<int> timf3_write, timf3_read;

}  // namespace ombrix
