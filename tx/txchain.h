// The transmit chain's shared state: microphone ring, formats, output
// conversion, the SSB speech-processor stages and the CW keying generator.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- what the chain is set up for
// Set by setup_ssb_tx / setup_cw_tx before the TX threads start, read by
// threads 7 and 8 (TX_CHAIN_NONE until a set-up).
enum tx_chain_kind : int { TX_CHAIN_NONE = 0, TX_CHAIN_SSB = 1, TX_CHAIN_CW = 2 };
extern int tx_chain;

// ---------------------------------------------------------------- microphone ring (threads.cpp)
// Sized by size_tx_input_blocks (driver, before the threads start); the
// ring itself lies in the "txmem" plan. Indices count words.
struct tx_input_setup {
  int block;          // frames per microphone block (tx_in_block), a power of two
  int block_log2;
  int block_words;    // block x "Tx ad channels"
  int ring_words;     // blocks x block words
  int mask;           // ring words - 1
  int read_bytes;     // "Tx ad bytes" x block words
  int channels;       // "Tx ad channels" (1 or 2)
  int bytes;          // "Tx ad bytes" (2 or 4)
};
extern tx_input_setup tx_in;
extern int16_t *tx_in_ring16;  // the ring when "Tx ad bytes" is 2
extern int32_t *tx_in_ring32;  // and when it is 4
// Thread 7 writes tx_in_write; the consumer stage in thread 7 (the SSB
// transform or the tone levels) moves tx_in_read; thread 8 reads both for
// the delay estimate.
extern std::atomic<int> tx_in_write, tx_in_read;
// The largest absolute microphone sample seen (thread 7 writes, the set-up
// screens read).
extern std::atomic<float> tx_mic_peak;
// Sample i of the first channel at word index w (wrapped), as a float.
float tx_in_sample(int w);

// ---------------------------------------------------------------- formats and output (threads.cpp)
// Format codes: 0 16-bit one channel, 1 16-bit two channels (Q first),
// 2 32-bit one channel, 3 32-bit two channels. Written by the set-ups
// before the threads start, read by threads 7 and 8.
extern int tx_in_format, tx_in_frame_bytes, tx_out_format, tx_out_frame_bytes, tx_out_block_bytes;
// The output block of the producer (written by thread 8): tx_out_points
// {I, Q} pairs; the count set by the set-ups.
extern float *tx_out_float;
extern int tx_out_points;  // tx_out_size / 2
// Written by the set-ups and thread 8 (write_tx_output), read by thread 8.
extern float tx_resample_ratio, tx_ratio_target;
extern int tx_upsample, tx_decimation, tx_delay_samples;
// The carrier phase (thread 8; the set-ups start it at 0) and the output
// level from "Level dB" (set-ups, read by thread 8).
extern double tx_phase;
extern float tx_out_level;
// Sets tx_in_format, tx_out_format and the byte counts from ui and
// tx_out_points.
void select_tx_formats();
// The delay correction back to its start (both set-ups).
void clear_tx_delay_correction();
// A new chain's output begins on a fresh device buffer: what an earlier run
// left unqueued is dropped (both set-ups).
void restart_tx_output();
// Converts one output block to the output format into `out` (16-bit
// samples clamped to the largest the scale gives, 32-bit words likewise),
// as write_tx_output hands it to the device.
void convert_tx_output(const float *points, int count, int format, uint8_t *out);
// Converts tx_out_float, hands it to the TX output device (blocking while
// its queue is full) and runs the ratio correction.
void write_tx_output();
// The ratio correction of one block of delay d (microphone samples); every
// 100 blocks it steers tx_ratio_target (shared by write_tx_output and tests).
void tx_delay_correction(int d);
// The blocks the output writer delivered since the process started
// (written by thread 8, read by tests).
extern std::atomic<long> tx_output_blocks;
// The output device's buffers (open_tx_output): each carries this many bytes.
extern int tx_device_buffer_bytes;
// tx_phase_step from tx_band_offset and tx_passband_offset_hz.
void set_tx_phase_step();
// Start-up: set_tx_unit_band moves the carrier through set_tx_phase_step.
void register_tx_chain_routines();
// The "txmem" plan: begin with the microphone ring, declare the stage's
// arrays, then the output buffer and allocate (internal error 1261 and
// false when it cannot be made).
void txmem_begin();
void txmem_declare_output_buffer(int n3);
bool txmem_allocate();
void txmem_check(int call_no);

// ---------------------------------------------------------------- SSB (ssbp.cpp, clipper.cpp)
// The sizes and tables setup_ssb_tx makes; read by threads 7 and 8.
struct ssb_tx_setup {
  float bin_hz;
  int lo_bin, hi_bin;
  int n1, n1_log2, n2, n2_log2, n3, n3_log2;  // tx_base_size, tx_clip_size, tx_out_size
  int q, passband_start, passband_end;
  float agc_recovery;      // per block
  float mute_f_level, mute_t_level;
  float envelope_decay;    // per oversampled point
  float clip_window_scale;  // N1 x 1.62
  // Arrays of the "txmem" plan.
  float *spectrum_ring;    // 32 N1 floats: 16 transforms
  float *clip_ring;        // 32 N1 floats
  float *in_fft;           // 2B floats
  float *in_table;         // real-transform table
  uint16_t *in_permute;    // 2B entries
  float *in_window;        // B + 1
  float *response;         // B: the frequency response per bin
  float *n1_table;
  uint16_t *n1_permute;
  float *n1_window;        // N1/2 + 1
  float *over_spectrum;    // 16 N2 floats: 8 slots of 2 N2
  float *over_time;        // 16 N2 floats
  float *envelope_forward, *envelope_both;  // 8 N2 each, one per oversampled point
  float *work;             // 2 N3 floats
  float *resample_overlap;  // N2 floats
  uint16_t *n2_permute;
  float *n2_table;
  float *n2_window;        // N2/2 + 1
  uint16_t *n3_permute;
  float *n3_table;
  float *out_overlap;      // N3 floats
  uint8_t *clip_silent;    // 32
  uint8_t *spectrum_silent;  // 8
  uint8_t *time_silent;    // 16
};
extern ssb_tx_setup ssbp;
// Positions (floats) and the state of the stages. The spectrum write
// position is written by thread 7, all the rest by thread 8.
struct ssb_tx_state {
  std::atomic<int> spectrum_write{0};
  int spectrum_read = 0;
  float mic_agc_gain = 1.0f;
  float f_threshold = 0.0f, t_threshold = 0.0f;  // this block's
  int clip_write = 0, clip_read = 0;
  int clip_sign = 1;
  int over_spectrum_write = 0, over_spectrum_read = 0;
  int time_write = 0, limiter = 0;
  float envelope = 0.0f;
  float resample_pos = 0.0f;
  int resample_k = 0;
  int resampler_started = 0;
  float batch_peak = 1.0f, previous_peak = 1.0f;
};
extern ssb_tx_state ssbp_st;
// The SSB processor's values as thread 8 uses them: read afresh at every
// block (the TX window may read another processor file meanwhile).
struct ssb_gains {
  float mic_gain_db, mic_out_gain_db, rf1_gain_db;
};
ssb_gains current_ssb_gains();
// The stages, in the order thread 8 runs them (thread 7 runs the input
// transform). Each returns what the next one needs.
void ssb_input_transform();           // thread 7: while two blocks wait
int mute_spectrum(float &sum);        // the transform at the read position
float apply_mic_agc(float sum, const ssb_gains &g);
// The slot at the read position turned into the block's time function and
// its peak power (0, the slot unchanged, when the mute kept no bin).
float ssb_block_peak(int kept);
void rf_clip_block(float scale, float &peak, float &sum, const ssb_gains &g);
void clip_filter_block();
float upsample_envelope_block(float &sum);
float envelope_clip_block(float &sum);
void start_tx_resampler();
void tx_resample();
void tx_output_block(float scale);
// What one pass of the stages measured, for the speech-processor screen's
// figures: the bins the mute kept, the AGC gain it left (before its floor),
// the block's peak power, the clipper's peak and sum, and the last of the
// oversampled and limited slots of the pass (their counts 0 when none
// waited).
struct ssb_step_levels {
  int kept = 0;
  float agc_gain = 1.0f;
  float block_peak = 0.0f;
  float clip_peak = 0.0f, clip_sum = 0.0f;
  int upsampled = 0;
  float over_peak = 0.0f, over_sum = 0.0f;
  int limited = 0;
  float alc_peak = 0.0f, alc_sum = 0.0f;
};
// True when a transform waits at the spectrum read position.
bool ssb_transform_waiting();
// The AGC recovery and this block's mute thresholds. The speech-processor
// screen (setup_screen) keeps the time threshold at its set-up level.
void ssb_agc_recovery(bool setup_screen);
// Every stage once from the mute on, then the later stages while their
// input waits. The speech-processor screen limits the block scale to
// 10 / the AGC gain.
void ssb_stages(bool setup_screen, ssb_step_levels &levels);
// One semaphore-6 unit of thread 8: the recovery and the stages.
void ssb_process_step();
// The microphone/output rate pair the SSB chain cannot serve: an output
// transform smaller than the oversampled one. Reported as internal error
// 77676 by tx_output_block when it was not refused before.
inline constexpr int TX_ERR_OUTPUT_SIZE = 77676;

// ---------------------------------------------------------------- CW (cw_keying.cpp)
struct cw_tx_setup {
  int tone_block;      // block words / tx_decimation
  int tone_size;       // 16 tone blocks
  int n3;              // tx_out_size
  int key_table_size;
  int key_length;
  int pilot_samples, rise_samples;
  float *tone_ring;
  float *key_table;
};
extern cw_tx_setup cwk;
struct cw_tx_state {
  std::atomic<int> tone_write{0};  // thread 7
  int tone_read = 0;
  float last_sample = 0.0f;        // thread 7: the sample before the next group
  int key_position = 0;
  int key_down = 0;
  int tone_on = 0;
  float fraction = 1.0f;  // use of the tone entry last read, (0, 1]
  int out_index = 0;
  float pilot_amplitude = 0.0f;
  int ptt_on = 0;
  int key_active = 0;
  int ptt_hang = 0;
};
extern cw_tx_state cwk_st;
// The CW processor's flags as the generator reads them at every call.
struct cw_keys {
  int hand_key, tone_key;
};
cw_keys current_cw_keys();
void make_key_envelope(float rise_time_us);
void cw_tone_levels();   // thread 7: every new decimation group
void cw_keying_block();  // thread 8: one semaphore-6 unit
// Clears the key state (thread 8's start).
void clear_cw_key_state();

}  // namespace ombrix
