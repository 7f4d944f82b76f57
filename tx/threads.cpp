// The TX threads 7 and 8, the microphone input and the TX output device,
// the sample formats, the output conversion and the resampling-ratio
// correction from the measured delay.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "input/run.h"
#include "input/units.h"
#include "params/params.h"
#include "platform/platform.h"
#include "tx/tx.h"
#include "tx/txchain.h"

namespace ombrix {

// Written by the set-ups (driver, or the TX set-up screens), read by
// threads 7 and 8.
int tx_chain = TX_CHAIN_NONE;
tx_input_setup tx_in{};
int16_t *tx_in_ring16 = nullptr;
int32_t *tx_in_ring32 = nullptr;
std::atomic<int> tx_in_write{0}, tx_in_read{0};
std::atomic<float> tx_mic_peak{0.0f};

int tx_in_format = 0, tx_in_frame_bytes = 2, tx_out_format = 0, tx_out_frame_bytes = 2,
    tx_out_block_bytes = 0;
float *tx_out_float = nullptr;
int tx_out_points = 0;
float tx_resample_ratio = 1.0f, tx_ratio_target = 1.0f;
int tx_upsample = 1, tx_decimation = 1, tx_delay_samples = 0;
double tx_phase = 0.0;
float tx_out_level = 1.0f;
std::atomic<long> tx_output_blocks{0};
int tx_device_buffer_bytes = 0;

// Written by the driver's thread (open and close), read by threads 7 and 8.
int tx_input_fd = -1, tx_output_fd = -1;
int tx_block_bytes = 0;
uint8_t *tx_output_buffer = nullptr;
void *txmem_block = nullptr;

namespace {

constexpr int TX_OUT_BUFFERS = 16;
constexpr int TX_IN_BUFFERS = 8;

// The output device (opened once by the driver's thread, kept for the life
// of the process); its buffers filled and queued by thread 8.
int tx_out_handle = -1;
plat_wave_header tx_out_headers[TX_OUT_BUFFERS];
uint8_t *tx_out_memory = nullptr;
int tx_out_index = 0;  // the device buffer being filled (thread 8)
int tx_out_fill = 0;   // bytes in it so far
int tx_out_held = 0;   // full buffers not yet queued, those before tx_out_index
// A device whose queue ran dry (at the start, or after thread 8 fell
// behind) gets its next buffers only when this many are full: the
// producer, paced by the microphone, then stays that far ahead and the
// device does not play silence between every two buffers.
constexpr int TX_OUT_PRIME = 4;

bool tx_output_playing() {
  for (const plat_wave_header &h : tx_out_headers)
    if ((h.flags & PLAT_WHDR_INQUEUE) != 0) return true;
  return false;
}

// The microphone device of a run (opened and closed by the driver's
// thread, read by thread 7).
int tx_in_handle = -1;
plat_wave_header tx_in_headers[TX_IN_BUFFERS];
uint8_t *tx_in_memory = nullptr;
int tx_in_index = 0;  // the next buffer to be filled (thread 7)

// The delay correction (thread 8; cleared by the set-ups).
float delay_sum = 0.0f, delay_ref = 0.0f, previous_error = 0.0f;
int delay_count = 0;

// The callback runs in the caller's thread for open and close and in the
// audio thread for the buffers; the buffers' flags say when they are done.
void tx_output_callback(int message, plat_wave_header *) {
  if (message == PLAT_WOM_OPEN) tx_output_fd = 0;
  if (message == PLAT_WOM_CLOSE) tx_output_fd = -1;
}
void tx_input_callback(int, plat_wave_header *) {}

plat_wave_format tx_format(int channels, int rate, int bytes) {
  plat_wave_format f;
  f.format_tag = PLAT_WAVE_FORMAT_EXTENSIBLE;
  f.channels = static_cast<uint16_t>(channels);
  f.samples_per_sec = static_cast<uint32_t>(rate);
  f.bits_per_sample = static_cast<uint16_t>(bytes == 2 ? 16 : 32);
  f.valid_bits = static_cast<uint16_t>(bytes == 2 ? 16 : 24);
  f.block_align = static_cast<uint16_t>(channels * f.bits_per_sample / 8);
  f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
  f.extra_size = 22;
  f.channel_mask = 7;
  f.sub_format[0] = 1;  // PCM
  return f;
}

// True when thread n is to stop waiting for its device.
bool leaving(int n) {
  return kill_all_flag != 0 || thread_request[n] == THRQ_LEAVE;
}

// One microphone block of read_bytes bytes into `to`: 1 when read, 0 when
// the thread was asked to leave meanwhile, -1 when the device failed.
int read_tx_input(uint8_t *to) {
  if (tx_in_handle < 0 || tx_in_memory == nullptr) return -1;
  plat_wave_header &h = tx_in_headers[tx_in_index];
  while ((h.flags & PLAT_WHDR_DONE) == 0) {
    if (leaving(THREAD_TX_INPUT) || thread_request[THREAD_TX_INPUT] != THRQ_RUN) return 0;
    sleep_us(1000);
  }
  if (h.recorded != tx_in.read_bytes) return -1;
  std::memcpy(to, h.data, static_cast<size_t>(tx_in.read_bytes));
  if (plat_wave_queue(tx_in_handle, &h) != PLAT_WAVE_OK) return -1;
  tx_in_index = (tx_in_index + 1) % TX_IN_BUFFERS;
  return 1;
}

// The device's headers over consecutive buffers of `bytes` at memory,
// prepared (and for a capture device queued to be filled); false when the
// device refused one.
bool prepare_headers(int handle, plat_wave_header *headers, int count, uint8_t *memory, int bytes,
                     bool queue) {
  for (int j = 0; j < count; j++) {
    plat_wave_header &h = headers[j];
    h.data = memory + static_cast<size_t>(j) * bytes;
    h.length = bytes;
    h.flags = 0;
    if (plat_wave_prepare(handle, &h) != PLAT_WAVE_OK) return false;
    if (queue && plat_wave_queue(handle, &h) != PLAT_WAVE_OK) return false;
  }
  return true;
}

// Waits until the stop of thread n is asked for and the request is taken
// back.
void wait_for_release(int n) {
  while (thread_request[n] != THRQ_NONE && kill_all_flag == 0) sleep_us(1000);
}

}  // namespace

// ---------------------------------------------------------------- sizes and formats
void size_tx_input_blocks(int n) {
  int block = static_cast<int>(static_cast<float>(ui.tx_ad_speed) * 0.01f);
  int p = 1;
  while (p < block) p *= 2;
  tx_in.block = p;
  tx_in.block_log2 = 0;
  for (int b = p; b > 1; b /= 2) tx_in.block_log2++;
  tx_in.channels = ui.tx_ad_channels == 2 ? 2 : 1;
  tx_in.bytes = ui.tx_ad_bytes == 4 ? 4 : 2;
  tx_in.block_words = tx_in.block * tx_in.channels;
  tx_in.ring_words = n * tx_in.block_words;
  tx_in.mask = tx_in.ring_words - 1;
  tx_in.read_bytes = tx_in.bytes * tx_in.block_words;
}

void select_tx_formats() {
  tx_in_format = (ui.tx_ad_bytes == 4 ? 2 : 0) + (ui.tx_ad_channels == 2 ? 1 : 0);
  tx_in_frame_bytes = (ui.tx_ad_bytes == 4 ? 4 : 2) * (ui.tx_ad_channels == 2 ? 2 : 1);
  tx_out_format = (ui.tx_da_bytes == 4 ? 2 : 0) + (ui.tx_da_channels == 2 ? 1 : 0);
  tx_out_frame_bytes = (ui.tx_da_bytes == 4 ? 4 : 2) * (ui.tx_da_channels == 2 ? 2 : 1);
  tx_out_block_bytes = tx_out_points * tx_out_frame_bytes;
}

float tx_in_sample(int w) {
  w &= tx_in.mask;
  return tx_in.bytes == 2 ? static_cast<float>(tx_in_ring16[w]) : static_cast<float>(tx_in_ring32[w]);
}

void set_tx_phase_step() {
  const float hz = static_cast<float>(tx_band_offset * 1000000.0) + tx_passband_offset_hz;
  const float rate = ui.tx_da_speed > 0 ? static_cast<float>(ui.tx_da_speed) : 1.0f;
  tx_phase_step = hz * 6.2831855f / rate;
}

void register_tx_chain_routines() { input_hooks.set_tx_phase_step = set_tx_phase_step; }

// ---------------------------------------------------------------- the "txmem" plan
namespace {
constexpr int TXMEM_ARRAYS = 30;
mem_plan_record txmem_plan[TXMEM_ARRAYS];
}  // namespace

void txmem_begin() {
  txmem_block = free_and_null(txmem_block);
  mem_begin(txmem_plan, TXMEM_ARRAYS);
  if (tx_in.bytes == 2)
    mem_declare(7301, &tx_in_ring16, int64_t{tx_in.ring_words} * 2, 0);
  else
    mem_declare(7301, &tx_in_ring32, int64_t{tx_in.ring_words} * 4, 0);
}

void txmem_declare_output_buffer(int n3) {
  const int channels = ui.tx_da_channels == 2 ? 2 : 1;
  mem_declare(7302, &tx_output_buffer, int64_t{channels} * n3 * 2, 0);
}

bool txmem_allocate() {
  if (mem_allocate(&txmem_block, "txmem") == 0 || txmem_block == nullptr) {
    txmem_block = nullptr;
    omberr(1261);
    return false;
  }
  return true;
}

void txmem_check(int call_no) { mem_check(call_no, txmem_plan, &txmem_block); }

// ---------------------------------------------------------------- devices
void open_tx_output() {
  if (tx_output_fd != -1) return;
  const int channels = ui.tx_da_channels == 2 ? 2 : 1;
  const int bytes = ui.tx_da_bytes == 4 ? 4 : 2;
  const plat_wave_format f = tx_format(channels, ui.tx_da_speed, bytes);
  // Device buffers of about 20 ms (at least tx_block_bytes): the device
  // plays in periods of that length, and 16 of them keep it fed while
  // thread 8 makes the next block.
  int frames = 64;
  while (frames * 2 <= ui.tx_da_speed / 50) frames *= 2;
  tx_device_buffer_bytes = std::max(frames * f.block_align, tx_block_bytes);
  if (plat_wave_open_tx(false, ui.tx_da_device_no, f, frames, tx_output_callback, &tx_out_handle) !=
      PLAT_WAVE_OK) {
    tx_out_handle = -1;
    tx_output_fd = -1;
    omberr(1234);
    return;
  }
  const size_t all = static_cast<size_t>(TX_OUT_BUFFERS + 1) * tx_device_buffer_bytes;
  // The buffers of a device the audio system closed meanwhile (its close
  // message set tx_output_fd to -1) go first.
  std::free(tx_out_memory);
  tx_out_memory = static_cast<uint8_t *>(std::calloc(all, 1));
  if (tx_out_memory == nullptr || !prepare_headers(tx_out_handle, tx_out_headers, TX_OUT_BUFFERS,
                                                   tx_out_memory, tx_device_buffer_bytes, false)) {
    plat_wave_close(tx_out_handle);
    tx_out_handle = -1;
    std::free(tx_out_memory);
    tx_out_memory = nullptr;
    tx_output_fd = -1;
    omberr(1237);
    return;
  }
  tx_out_index = 0;
  tx_out_fill = 0;
  tx_out_held = 0;
  tx_output_fd = 0;
}

void open_tx_input() {
  if (tx_input_fd >= 0) return;
  const plat_wave_format f = tx_format(tx_in.channels, ui.tx_ad_speed, tx_in.bytes);
  int handle = -1;
  if (tx_in.read_bytes <= 0 ||
      plat_wave_open_tx(true, ui.tx_ad_device_no, f, tx_in.block, tx_input_callback, &handle) !=
          PLAT_WAVE_OK) {
    omberr(1283);
    return;
  }
  tx_in_memory = static_cast<uint8_t *>(
      std::calloc(static_cast<size_t>(TX_IN_BUFFERS) * tx_in.read_bytes, 1));
  if (tx_in_memory == nullptr ||
      !prepare_headers(handle, tx_in_headers, TX_IN_BUFFERS, tx_in_memory, tx_in.read_bytes, true) ||
      plat_wave_start(handle) != PLAT_WAVE_OK) {
    plat_wave_close(handle);
    std::free(tx_in_memory);
    tx_in_memory = nullptr;
    omberr(1283);
    return;
  }
  tx_in_index = 0;
  tx_in_handle = handle;
  tx_input_fd = handle;
}

void stop_tx_input() {
  stop_thread(THREAD_TX_INPUT);
  tx_input_stop_hook();
  close_tx_input();
  txmem_block = free_and_null(txmem_block);
  sem_close(SEM_MICROPHONE);
}

void close_tx_input() {
  if (tx_in_handle >= 0) {
    if (plat_wave_close(tx_in_handle) != PLAT_WAVE_OK) omberr(231037);
  }
  std::free(tx_in_memory);
  tx_in_memory = nullptr;
  tx_in_handle = -1;
  tx_input_fd = -1;
}

// ---------------------------------------------------------------- output
void convert_tx_output(const float *points, int count, int format, uint8_t *out) {
  // The scales leave headroom below full scale; a point beyond it (up to
  // the clipper's overshoot) is clamped, not wrapped.
  constexpr double S16 = 31783.99, S32 = 2082995568.64;
  auto to16 = [](double v) {
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  };
  auto to32 = [](double v) {
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  auto *o16 = reinterpret_cast<int16_t *>(out);
  auto *o32 = reinterpret_cast<int32_t *>(out);
  for (int i = 0; i < count; i++) {
    const double re = points[2 * i], im = points[2 * i + 1];
    switch (format) {
      case 0: o16[i] = to16(re * S16); break;
      case 1: o16[2 * i] = to16(im * S16), o16[2 * i + 1] = to16(re * S16); break;
      case 2: o32[i] = to32(re * S32); break;
      default: o32[2 * i] = to32(im * S32), o32[2 * i + 1] = to32(re * S32); break;
    }
  }
}

void tx_delay_correction(int d) {
  delay_sum += static_cast<float>(d) / static_cast<float>(ui.tx_ad_speed);
  if (++delay_count < 100) return;
  const float average = delay_sum * 0.01f;
  if (delay_ref != 0.0f) {
    const float error = average - delay_ref;
    tx_ratio_target =
        tx_resample_ratio *
        (1.0f - static_cast<float>(ui.tx_da_speed) * (0.2f * error + (error - previous_error)) * 0.5f /
                    static_cast<float>(tx_out_points * 100));
    previous_error = error;
  } else {
    delay_ref = average;
    previous_error = 0.0f;
  }
  delay_sum = 0.0f;
  delay_count = 0;
}

void restart_tx_output() {
  tx_out_fill = 0;
  tx_out_held = 0;
}

void clear_tx_delay_correction() {
  delay_sum = delay_ref = previous_error = 0.0f;
  delay_count = 0;
}

void write_tx_output() {
  if (tx_output_buffer == nullptr || tx_out_float == nullptr) return;
  convert_tx_output(tx_out_float, tx_out_points, tx_out_format, tx_output_buffer);
  // The block into the device buffers in order, each queued when full.
  int done = 0;
  while (done < tx_out_block_bytes && tx_out_memory != nullptr && tx_output_fd == 0) {
    plat_wave_header &h = tx_out_headers[tx_out_index];
    while ((h.flags & PLAT_WHDR_INQUEUE) != 0) {
      if (leaving(THREAD_TX_PROCESS)) return;
      sleep_us(1000);
    }
    const int n = std::min(tx_out_block_bytes - done, tx_device_buffer_bytes - tx_out_fill);
    std::memcpy(h.data + tx_out_fill, tx_output_buffer + done, static_cast<size_t>(n));
    done += n;
    tx_out_fill += n;
    if (tx_out_fill == tx_device_buffer_bytes) {
      tx_out_fill = 0;
      tx_out_index = (tx_out_index + 1) % TX_OUT_BUFFERS;
      tx_out_held++;
      const bool playing = tx_output_playing();
      if (playing || tx_out_held >= TX_OUT_PRIME) {
        for (int k = tx_out_held; k > 0; k--)
          plat_wave_queue(tx_out_handle,
                          &tx_out_headers[(tx_out_index - k + TX_OUT_BUFFERS) % TX_OUT_BUFFERS]);
        tx_out_held = 0;
      }
    }
  }
  tx_output_blocks++;
  const float queued = static_cast<float>(tx_output_queued()) /
                       (static_cast<float>(tx_upsample) * tx_resample_ratio);
  tx_delay_samples = static_cast<int>(static_cast<float>(tx_delay_samples) + queued);
  tx_delay_correction(tx_delay_samples);
}

// ---------------------------------------------------------------- threads
void tx_input_thread() {
  thread_reply[THREAD_TX_INPUT] = THRR_RUNNING;
  // A set-up that left the chain off (rates it cannot serve) made no ring
  // to read into: the thread then only waits to be asked to leave.
  while (tx_chain == TX_CHAIN_NONE && thread_sleep_us(THREAD_TX_INPUT, 100000)) {
  }
  while (tx_chain != TX_CHAIN_NONE && thread_request[THREAD_TX_INPUT] == THRQ_RUN &&
         kill_all_flag == 0) {
    const int w = tx_in_write;
    uint8_t *to = tx_in.bytes == 2 ? reinterpret_cast<uint8_t *>(tx_in_ring16 + w)
                                   : reinterpret_cast<uint8_t *>(tx_in_ring32 + w);
    const int r = read_tx_input(to);
    if (r == 0) break;
    if (r < 0) {
      omberr(1283);
      break;
    }
    tx_in_write = (w + tx_in.block_words) & tx_in.mask;
    if (tx_chain == TX_CHAIN_SSB)
      ssb_input_transform();
    else if (tx_chain == TX_CHAIN_CW)
      cw_tone_levels();
    sem_post(SEM_MICROPHONE);
    yield_cpu();
  }
  thread_reply[THREAD_TX_INPUT] = THRR_FINISHED;
  sem_post(SEM_MICROPHONE);
  wait_for_release(THREAD_TX_INPUT);
}

void tx_process_thread() {
  tx_setup_screen = 0;
  clear_cw_key_state();
  thread_reply[THREAD_TX_PROCESS] = THRR_RUNNING;
  auto running = [] {
    return thread_request[THREAD_TX_PROCESS] == THRQ_RUN && kill_all_flag == 0;
  };
  if (tx_chain != TX_CHAIN_NONE) {
    // The first four microphone blocks are not processed.
    for (int i = 0; i < 4 && running(); i++) sem_wait(SEM_MICROPHONE);
    if (tx_chain == TX_CHAIN_SSB) ssbp_st.spectrum_read = ssbp_st.spectrum_write;
    while (running()) {
      sem_wait(SEM_MICROPHONE);
      if (!running()) break;
      if (tx_chain == TX_CHAIN_SSB)
        ssb_process_step();
      else
        cw_keying_block();
    }
  }
  thread_reply[THREAD_TX_PROCESS] = THRR_FINISHED;
  wait_for_release(THREAD_TX_PROCESS);
}

}  // namespace ombrix
