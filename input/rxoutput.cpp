// RX audio output (numbered thread 5): one buffer of the audio ring per
// unit of semaphore 2 goes to the output device through a ring of 128
// headers, and to the WAV file while one is written. The thread measures
// the real output rate and watches the total signal delay: a drift of more
// than 0.5 s restarts the output through the narrowband chain, a smaller
// one corrects the resampler's ratio.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<int> da_read_pos{0};
uint8_t *da_buf = nullptr;
int da_mask = 0;
std::atomic<int> da_state{-1};
std::atomic<float> resample_ratio{1.0f};
std::atomic<float> resample_step{1.0f};
std::atomic<float> delay_total{0}, delay_raw{0}, delay_fft1{0}, delay_timf2{0}, delay_fft2{0},
    delay_timf3{0}, delay_fft3{0}, delay_baseband{0}, delay_buf{0}, delay_da{0};

input_routines input_hooks = {};
std::atomic<int> rx_output_cb_state{-1}, rx_output_state{-1};
std::atomic<float> rx_output_rate{0.0f};
std::atomic<int> rx_output_total{0};
std::atomic<int> rx_output_max_free{0};
uint8_t *rx_output_staging = nullptr;
int rx_output_index = 0;
std::atomic<float> measured_da_speed{-1.0f};
int da_sync_free = -1;
float delay_ref = -1.5f, delay_prev_avg = -1.5f, delay_avg = -1.5f;

namespace {

constexpr int SELF = THREAD_RX_OUTPUT;

int rx_output_handle = -1;
uint8_t *rx_output_memory = nullptr;
// The headers stay in place for the process: the fill queries of other
// threads read their flags while the device opens and closes.
plat_wave_header rx_output_headers[RX_OUTPUT_HEADERS];

int frame_bytes() { return da_channels * da_sample_bytes; }

// The measurement of the output rate: its start, the buffers written since.
struct rate_measurement {
  double start = 0.0;
  double buffers = 0.0;
  double next = 0.0;  // the time of the next measurement
};
rate_measurement rate_state;

// The delay watch: the samples of delay_total summed since the last
// average, the time of that average and of the last check.
struct delay_watch {
  double sum = 0.0;
  int count = 0;
  double last_average = 0.0;
  double last_check = 0.0;
};
delay_watch watch;

void free_output_memory() {
  std::free(rx_output_memory);
  rx_output_memory = nullptr;
  rx_output_staging = nullptr;
}

// Silence of the output format in the staging buffer: 8-bit samples are
// unsigned, their silence is 128.
void stage_silence() {
  std::memset(rx_output_staging, da_sample_bytes == 1 ? 128 : 0,
              static_cast<size_t>(rx_output_bufbytes));
}

// One buffer of the audio ring from da_read_pos into the staging buffer.
void stage_ring_buffer() {
  const int n = rx_output_bufbytes;
  if (da_buf == nullptr || da_mask < n - 1) {
    stage_silence();
    return;
  }
  const int pos = da_read_pos & da_mask;
  const int first = std::min(n, da_mask + 1 - pos);
  std::memcpy(rx_output_staging, da_buf + pos, static_cast<size_t>(first));
  std::memcpy(rx_output_staging + first, da_buf, static_cast<size_t>(n - first));
  da_read_pos = (pos + n) & da_mask;
}

void reset_delay_watch(double now) {
  watch = delay_watch{};
  delay_ref = delay_prev_avg = delay_avg = -1.5f;
  watch.last_average = now;
  watch.last_check = now;
  rate_state.next = now + 1.0;
}

// One sample of the delay watch; true on a sync error.
bool check_delay(double now, int &sync_errors) {
  watch.last_check = now;
  yield_cpu();
  if (input_hooks.update_delay_times != nullptr) input_hooks.update_delay_times();
  if (delay_display != 0) {
    char text[48];
    std::snprintf(text, sizeof text, "sync:%f ", static_cast<double>(delay_total - delay_ref));
    screen_text(26, screen_last_line - 7, text);
  }
  if (delay_ref >= 0.0f && std::fabs(delay_total - delay_ref) > 0.5f) {
    sync_errors++;
    char text[40];
    std::snprintf(text, sizeof text, "DA SYNC ERRORS %d", sync_errors);
    if (wg_open != 0) wg_message(text, 1);
    narrowband_restart_count++;
    da_sync_free = -1;
    return true;
  }
  watch.sum += delay_total;
  if (++watch.count < 15) return false;
  delay_avg = static_cast<float>(watch.sum / 15.0);
  watch.sum = 0.0;
  watch.count = 0;
  const double dt = now - watch.last_average;
  watch.last_average = now;
  if (delay_prev_avg > 0.0f) {
    if (dt > 0.0)
      resample_step = static_cast<float>(
          resample_ratio *
          (dt + 0.5 * (delay_prev_avg - delay_avg) + 0.2 * (delay_ref - delay_avg)) / dt);
    delay_prev_avg = delay_avg;
  } else if (delay_ref >= 0.0f) {
    delay_prev_avg = delay_avg;  // the second average
  } else {
    delay_ref = delay_avg;  // the first average
  }
  return false;
}

// The rate measurement once a second.
void measure_rate(double now) {
  if (now <= rate_state.next) return;
  rate_state.next += 1.0;
  const int free_bytes = rx_output_free_bytes();
  if (da_sync_free == -1) {
    rate_state.start = now;
    rate_state.buffers = 0.0;
    da_sync_free = free_bytes;
    rx_output_max_free = 0;
    return;
  }
  const double seconds = now - rate_state.start;
  if (seconds > 0.0 && frame_bytes() > 0)
    measured_da_speed = static_cast<float>(
        (rx_output_bufbytes * rate_state.buffers + free_bytes - da_sync_free) /
        (frame_bytes() * seconds));
}

bool keep_running() { return thread_request[SELF] == THRQ_RUN && !kill_all_flag; }

// Running: one buffer per unit of semaphore 2 until the request changes.
void run_output(int &sync_errors) {
  for (;;) {
    if (da_sync_free == -1) reset_delay_watch(now_seconds());
    const double interval =
        input_hooks.delay_check_interval != nullptr ? input_hooks.delay_check_interval() : 0.0;
    rx_output_max_free = 0;
    int display_seen = display_change_count;
    thread_reply[SELF] = THRR_RUNNING;
    const int per_second = std::max(1, static_cast<int>(rx_output_rate));
    int countdown = per_second;
    bool resync = false;
    while (keep_running()) {
      if (--countdown <= 0) {
        countdown = per_second;
        if (display_change_count != display_seen) {
          rx_output_max_free = 0;
          display_seen = display_change_count;
        }
      }
      const double now = now_seconds();
      measure_rate(now);
      if (file_state != 2 && da_state == 0 && now - watch.last_check > interval &&
          check_delay(now, sync_errors)) {
        resync = true;
        break;
      }
      thread_reply[SELF] = THRR_SEM_WAIT;
      sem_wait(SEM_AUDIO);
      if (!keep_running()) break;
      thread_reply[SELF] = THRR_RUNNING;
      stage_ring_buffer();
      if (fast_mode == 0 && rx_output_state == 0) write_rx_output();
      if (wav_output_state != 0) write_wav_buffer(rx_output_staging, rx_output_bufbytes);
      if (kill_all_flag) return;
      rate_state.buffers += 1.0;
    }
    if (!resync) return;
  }
}

// Units of semaphore 2 left from before a pause stand for no buffer: the
// narrowband chain announces buffers only after this thread runs again.
void drop_stale_units() {
  if (counting_sem *s = semaphores[2].load())
    while (s->try_wait()) {
    }
}

}  // namespace

void size_rx_output(int bytes_per_frame, float block_time, int rate, int max_dma_rate,
                    int &bufbytes, float &buffers_per_second) {
  int n = static_cast<int>(static_cast<double>(bytes_per_frame) * block_time * rate * 0.75);
  if (n < 1) n = 1;
  round_up_pow2(n);
  buffers_per_second = static_cast<float>(static_cast<double>(rate) * bytes_per_frame / n);
  while (buffers_per_second > max_dma_rate && n <= (1 << 29)) {
    buffers_per_second /= 2.0f;
    n *= 2;
  }
  bufbytes = n;
}

void rx_output_callback(int message, plat_wave_header *) {
  // The device's own open and close messages.
  if (message == PLAT_WOM_OPEN) rx_output_cb_state = 0;
  if (message == PLAT_WOM_CLOSE) rx_output_cb_state = -1;
}

void open_rx_output() {
  if (rx_output_state == 0) return;
  const int bpf = frame_bytes();
  const int rate = genparm[DA_OUTPUT_SPEED];
  int bufbytes = 0;
  float per_second = 0.0f;
  size_rx_output(bpf, dsp_block_time, rate, ui.max_dma_rate, bufbytes, per_second);
  rx_output_bufbytes = bufbytes;
  rx_output_rate = per_second;
  rx_output_total = RX_OUTPUT_HEADERS * rx_output_bufbytes;
  plat_wave_format f;
  f.format_tag = PLAT_WAVE_FORMAT_PCM;
  f.channels = static_cast<uint16_t>(da_channels);
  f.samples_per_sec = static_cast<uint32_t>(rate);
  f.bits_per_sample = static_cast<uint16_t>(8 * da_sample_bytes);
  f.block_align = static_cast<uint16_t>(da_channels * f.bits_per_sample / 8);
  f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
  const int period = bpf > 0 ? rx_output_bufbytes / bpf : 0;
  if (plat_wave_open(false, ui.rx_da_device_no, f, period, rx_output_callback,
                     &rx_output_handle) != PLAT_WAVE_OK) {
    rx_output_handle = -1;
    omberr(1234);
    return;
  }
  const int align = f.block_align > 0 ? f.block_align : 1;
  const size_t buffers = static_cast<size_t>(RX_OUTPUT_HEADERS) * rx_output_bufbytes;
  rx_output_memory = static_cast<uint8_t *>(
      std::calloc(buffers + align + static_cast<size_t>(rx_output_bufbytes), 1));
  bool prepared = rx_output_memory != nullptr;
  if (prepared) {
    rx_output_staging = rx_output_memory + buffers + align;
    for (int j = 0; j < RX_OUTPUT_HEADERS && prepared; j++) {
      plat_wave_header &h = rx_output_headers[j];
      h.data = rx_output_memory + static_cast<size_t>(j) * rx_output_bufbytes;
      h.length = rx_output_bufbytes;
      h.flags = 0;
      prepared = plat_wave_prepare(rx_output_handle, &h) == PLAT_WAVE_OK;
    }
  }
  if (!prepared) {
    plat_wave_close(rx_output_handle);
    rx_output_handle = -1;
    free_output_memory();
    rx_output_state = -1;
    omberr(1237);
    return;
  }
  rx_output_index = 0;
  rx_output_state = 0;
  log_printf("\nRXout interrupt_rate %f\n", static_cast<double>(rx_output_rate.load()));
}

void close_rx_output() {
  if (rx_output_state != 0) return;
  if (plat_wave_reset(rx_output_handle) != PLAT_WAVE_OK) omberr(25344);
  for (plat_wave_header &h : rx_output_headers) {
    while ((h.flags & PLAT_WHDR_INQUEUE) != 0 && !kill_all_flag) sleep_us(3000);
    if (plat_wave_unprepare(rx_output_handle, &h) != PLAT_WAVE_OK) omberr(25144);
  }
  if (plat_wave_close(rx_output_handle) != PLAT_WAVE_OK) omberr(25344);
  rx_output_handle = -1;
  rx_output_state = -1;
  free_output_memory();
}

int write_rx_output() {
  plat_wave_header &h = rx_output_headers[rx_output_index];
  // A buffer frees once the device has played it (up to a fifth of a
  // second); a stop or a pause asked meanwhile drops this buffer, so that a
  // device that has stopped taking buffers cannot hold either.
  while ((h.flags & PLAT_WHDR_INQUEUE) != 0) {
    if (kill_all_flag || thread_request[SELF] != THRQ_RUN) return PLAT_WAVE_ERROR;
    sleep_us(10000);
  }
  std::memcpy(h.data, rx_output_staging, static_cast<size_t>(rx_output_bufbytes));
  const int r = plat_wave_queue(rx_output_handle, &h);
  rx_output_index = (rx_output_index + 1) % RX_OUTPUT_HEADERS;
  return r;
}

int rx_output_free_bytes() {
  if (rx_output_state != 0) return RX_OUTPUT_HEADERS * rx_output_bufbytes;
  int free_buffers = 0;
  for (const plat_wave_header &h : rx_output_headers)
    if ((h.flags & PLAT_WHDR_INQUEUE) == 0) free_buffers++;
  return free_buffers * rx_output_bufbytes;
}

int rx_output_queued_frames() {
  rx_output_total = RX_OUTPUT_HEADERS * rx_output_bufbytes;
  const int free_bytes = rx_output_free_bytes();
  if (free_bytes > rx_output_max_free) rx_output_max_free = free_bytes;
  const int bpf = frame_bytes();
  return bpf > 0 ? (rx_output_total - free_bytes) / bpf : 0;
}

void reset_rx_output() {
  if (rx_output_state != 0) {
    omberr(745251);
    return;
  }
  plat_wave_reset(rx_output_handle);
}

void rx_output_thread() {
  // The thread starts paused; the narrowband chain resumes it. A stop asked
  // for before the thread got here stays.
  uint8_t run = THRQ_RUN;
  thread_request[SELF].compare_exchange_strong(run, THRQ_PAUSE);
  int channels = da_channels, sample_bytes = da_sample_bytes;
  open_rx_output();
  if (!kill_all_flag) {
    if (fast_mode == 0 && rx_output_state == 0) {
      stage_silence();
      write_rx_output();
      write_rx_output();
    }
    da_sync_free = -1;
    int sync_errors = 0;
    bool paused = true;
    for (;;) {
      if (paused) {
        do {
          da_read_pos = 0;
          thread_reply[SELF] = THRR_PAUSED;
          sleep_us(5000);
        } while (thread_request[SELF] == THRQ_PAUSE && !kill_all_flag);
        if (thread_request[SELF] != THRQ_RUN || kill_all_flag) break;
      }
      if (da_channels != channels || da_sample_bytes != sample_bytes) {
        close_rx_output();
        channels = da_channels;
        sample_bytes = da_sample_bytes;
        open_rx_output();
        da_sync_free = -1;
      }
      drop_stale_units();
      run_output(sync_errors);
      if (kill_all_flag || thread_request[SELF] != THRQ_PAUSE) break;
      // Paused: the device drops what it holds; a hold waits on semaphore 2.
      if (rx_output_state == 0) reset_rx_output();
      thread_reply[SELF] = THRR_PAUSED;
      sleep_us(10000);
      while (thread_request[SELF] == THRQ_PAUSE && !kill_all_flag) sleep_us(5000);
      while (thread_request[SELF] == THRQ_HOLD && !kill_all_flag) {
        thread_reply[SELF] = THRR_HELD;
        sem_wait(SEM_AUDIO);
      }
      if (kill_all_flag) break;
      if (thread_request[SELF] == THRQ_PAUSE) {
        paused = true;
      } else if (thread_request[SELF] == THRQ_RUN) {
        paused = false;
      } else {
        break;
      }
    }
  }
  close_rx_output();
  thread_leave(SELF);
}

}  // namespace ombrix
