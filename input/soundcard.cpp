// Sound-card input (numbered thread 0): one or two capture devices fill a
// ring of buffers each; the thread takes them in order, writes each block
// (two devices interleaved frame by frame) into timf1, gives the buffers
// back and hands the block to rx_input_block. It also ticks the screen
// thread and measures the real input rate.
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Each device is a producer and the thread the consumer: a callback puts the finished header in
// the device's sndin_filled ring and posts its semaphore, and soundcard_input_thread waits for
// that unit before it reads the slot. The thread keeps its own consumer index, while
// sndin_cb_index is advanced by the callbacks, so comparing the two shows an overrun. Opening goes
// device, semaphore, memory, queued buffers, start; closing must stop the devices before the
// memory they fill is freed. A failure once the first device is open unwinds through open_failed.
std::atomic<counting_sem *> sndin_sem{nullptr};
std::atomic<counting_sem *> sndin_sem2{nullptr};
std::atomic<int> sndin_open[2] = {0, 0};
// The slot the next finished buffer of each device goes to, counted modulo sndin_buffers.
std::atomic<int> sndin_cb_index[2] = {0, 0};
std::atomic<plat_wave_header *> *sndin_filled[2] = {nullptr, nullptr};
int sndin_buffers = 0;
plat_wave_format sndin_format;
// Width of a sample as the device delivers it, 16 or 32; it can be narrower than the words of
// timf1 when the open fell back to 16 bits.
int sndin_device_bits = 16;
// Stays at -1 until the thread has timed its first full round of blocks.
std::atomic<float> measured_ad_speed{-1.0f};

namespace {

constexpr int SELF = THREAD_SOUNDCARD_INPUT;

int sndin_handle[2] = {-1, -1};
int sndin_devices = 0;             // 1 or 2 while open
// The pointer as allocated, kept for free(); the buffers themselves may start a few bytes later,
// at an aligned address.
uint8_t *sndin_buffer_memory = nullptr;
void *sndin_header_memory = nullptr;
plat_wave_header *sndin_headers[2] = {nullptr, nullptr};

// The PCM sub-format identifier of the extensible form.
constexpr uint8_t PCM_SUBTYPE[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool two_devices(int32_t device_code) { return device_code >= 256; }

// Runs in the callback, before the semaphore is posted, so the woken thread finds the header in
// its slot. With sndin_buffers at 0 or no ring yet, nothing is stored and the index stays at 0.
void store_header(int device, plat_wave_header *header) {
  const int slot = sndin_cb_index[device];
  if (sndin_filled[device] != nullptr && slot >= 0 && slot < sndin_buffers)
    sndin_filled[device][slot] = header;
  sndin_cb_index[device] = sndin_buffers > 0 ? (slot + 1) % sndin_buffers : 0;
}

void device_message(int device, int message, plat_wave_header *header) {
  if (message == PLAT_WIM_DATA) {
    store_header(device, header);
    // The device is opened before its semaphore is first made, so the pointer can still be null
    // here.
    if (counting_sem *s = (device == 0 ? sndin_sem : sndin_sem2).load()) s->post();
  } else if (message == PLAT_WIM_CLOSE) {
    // close_devices waits for this flag to fall before it lets the memory go.
    sndin_open[device] = 0;
  }
}

// The semaphore of a device, made once and kept; units left from an earlier
// open (or from a wake-up) are taken away.
counting_sem *fresh_semaphore(std::atomic<counting_sem *> &sem) {
  counting_sem *s = sem.load();
  if (s == nullptr) {
    s = new (std::nothrow) counting_sem(SEM_MAX_COUNT);
    if (s == nullptr) return nullptr;
    sem = s;
  }
  // Draining here loses no real block: the buffers are queued only later in the open.
  while (s->try_wait()) {
  }
  return s;
}

void free_memory() {
  for (int d = 0; d < 2; d++) {
    // The headers were built with placement new in calloc memory, so they are destroyed by hand
    // before the free. The count comes from sndin_buffers, which must not change between the open
    // and this point.
    if (sndin_headers[d] != nullptr)
      for (int j = 0; j < sndin_buffers; j++) sndin_headers[d][j].~plat_wave_header();
    sndin_headers[d] = nullptr;
    sndin_filled[d] = nullptr;
  }
  std::free(sndin_header_memory);
  sndin_header_memory = nullptr;
  std::free(sndin_buffer_memory);
  sndin_buffer_memory = nullptr;
}

void close_devices() {
  for (int d = 1; d >= 0; d--) {
    if (sndin_handle[d] < 0) continue;
    plat_wave_reset(sndin_handle[d]);
    plat_wave_close(sndin_handle[d]);
    sndin_handle[d] = -1;
  }
  // The close messages clear the flags (the close above waits for them).
  while ((sndin_open[0] != 0 || sndin_open[1] != 0) && !kill_all_flag) sleep_us(1000);
  // Needed when kill_all_flag ended the wait before the close messages came.
  sndin_open[0] = 0;
  sndin_open[1] = 0;
  sndin_devices = 0;
}

// A failure after the first device opened: everything goes, then the
// error. The devices close first: until then they may hold the buffers.
void open_failed(int error) {
  close_devices();
  free_memory();
  omberr(error);
}

void log_device(int device_no, const char *what) {
  if (setup_log_on == 0 || setup_log_file == nullptr) return;
  char name[256] = "";
  plat_wave_device_name(true, device_no, name, sizeof name);
  std::fprintf(setup_log_file, "Rx input %s device %d (%s): %u Hz, %u channels, %d bits\n", what,
               device_no, name, sndin_format.samples_per_sec, sndin_format.channels,
               sndin_device_bits);
  std::fflush(setup_log_file);
}

// Bytes a device's buffer holds for one block.
int device_buffer_bytes() {
  // sndin_devices must already be 1 or 2. Example: a block of 8192 bytes from two devices is 4096
  // bytes each; if timf1 holds 32-bit words but the cards deliver 16 bits, each buffer is 2048
  // bytes and grows to 4096 when copied.
  const bool words32 = words32_input();
  int bytes = ad_read_bytes / sndin_devices;
  if (words32 && sndin_device_bits == 16) bytes /= 2;
  return bytes;
}

}  // namespace

// The plain PCM form is used only for 16 bits with pcm set. Any other width than 16 becomes 24
// valid bits in a 32-bit container, so two such channels give a block_align of 2 * 32 / 8 = 8
// bytes.
void make_wave_format(int channels, int bits, int pcm) {
  plat_wave_format &f = sndin_format;
  f = plat_wave_format{};
  f.channels = static_cast<uint16_t>(channels);
  f.samples_per_sec = static_cast<uint32_t>(ui.rx_ad_speed);
  if (bits == 16 && pcm != 0) {
    f.format_tag = PLAT_WAVE_FORMAT_PCM;
    f.bits_per_sample = 16;
    f.extra_size = 0;
  } else {
    f.format_tag = PLAT_WAVE_FORMAT_EXTENSIBLE;
    f.bits_per_sample = bits == 16 ? 16 : 32;
    f.valid_bits = bits == 16 ? 16 : 24;
    f.extra_size = 22;
    std::memcpy(f.sub_format, PCM_SUBTYPE, sizeof PCM_SUBTYPE);
  }
  f.channel_mask = 7;
  f.block_align = static_cast<uint16_t>(channels * f.bits_per_sample / 8);
  f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
}

void sndin_callback(int message, plat_wave_header *header) { device_message(0, message, header); }
void sndin_callback2(int message, plat_wave_header *header) { device_message(1, message, header); }

void sndin_frames_to_ring(const uint8_t *first, const uint8_t *second, int devices, int frames,
                          int channels_per_device, int device_bits, bool words32, uint8_t *out) {
  // Input and output steps differ when the card's width is not that of timf1. A 16-bit sample
  // 0x1234 becomes 0x12340000, so full scale stays full scale; the other way the low 16 bits are
  // dropped. With two stereo devices a frame comes out as first's two samples, then second's two.
  // With one device, second is not read and may be null.
  const int in_step = device_bits == 32 ? 4 : 2;
  const int out_step = words32 ? 4 : 2;
  const uint8_t *in[2] = {first, second};
  for (int f = 0; f < frames; f++) {
    for (int d = 0; d < devices; d++) {
      const uint8_t *p = in[d] + static_cast<size_t>(f) * channels_per_device * in_step;
      for (int c = 0; c < channels_per_device; c++, p += in_step, out += out_step) {
        if (in_step == out_step)
          std::memcpy(out, p, static_cast<size_t>(in_step));
        else if (words32)
          put_le32(out, static_cast<uint32_t>(get_le16(p)) << 16);  // to the top of the word
        else
          std::memcpy(out, p + 2, 2);  // the top half of the word
      }
    }
  }
}

void open_soundcard_input() {
  if (sndin_open[0] != 0) {
    omberr(869233);
    return;
  }
  const int32_t code = ui.rx_ad_device_no;
  const bool two = two_devices(code);
  // Two devices share one code: the low byte is the first, the rest is the second plus one. Code
  // 514 gives first 514 & 255 = 2 and second 514 / 256 - 1 = 1.
  const int first = two ? (code & 255) : code;
  const int second = two ? code / 256 - 1 : -1;
  const int channels = two ? ui.rx_ad_channels / 2 : ui.rx_ad_channels;
  const bool words32 = words32_input();
  sndin_devices = two ? 2 : 1;
  // One period of the device is one buffer.
  const int frame_bytes = (words32 ? 4 : 2) * ui.rx_ad_channels;
  // Counted in frames over all channels of both devices, so it holds for either device: 8192 bytes
  // of four 32-bit channels are 8192 / 16 = 512 frames.
  const int period = frame_bytes > 0 ? ad_read_bytes / frame_bytes : 0;

  make_wave_format(channels, words32 ? 24 : 16, 1);
  sndin_device_bits = sndin_format.bits_per_sample;
  int r = plat_wave_open(true, first, sndin_format, period, sndin_callback, &sndin_handle[0]);
  if (r != PLAT_WAVE_OK) {
    // A card without 32-bit words delivers 16-bit samples.
    make_wave_format(channels, 16, 1);
    // The second device is opened with whatever format the first one settled on; it has no
    // fallback of its own.
    sndin_device_bits = 16;
    r = plat_wave_open(true, first, sndin_format, period, sndin_callback, &sndin_handle[0]);
  }
  if (r != PLAT_WAVE_OK) {
    sndin_devices = 0;
    omberr(r == PLAT_WAVE_ALLOCATED ? 1192 : 1227);
    return;
  }
  sndin_open[0] = 1;
  if (fresh_semaphore(sndin_sem) == nullptr) return open_failed(1223);
  log_device(first, "first");
  if (two) {
    if (plat_wave_open(true, second, sndin_format, period, sndin_callback2, &sndin_handle[1]) !=
        PLAT_WAVE_OK)
      return open_failed(1228);
    sndin_open[1] = 1;
    if (fresh_semaphore(sndin_sem2) == nullptr) return open_failed(1229);
    log_device(second, "second");
  }

  // The ring holds 0.05 s at ui.rx_ad_speed * bytes_per_fragment bytes per second, rounded down,
  // with a floor of 4. At 192000 * 8 bytes per second and blocks of 8192 bytes that is 76800 /
  // 8192, so 9 buffers; at 96000 it is 4.
  sndin_buffers = 0;
  if (ad_read_bytes > 0)
    sndin_buffers = static_cast<int>(static_cast<double>(ui.rx_ad_speed) * bytes_per_fragment *
                                     0.05 / ad_read_bytes);
  if (sndin_buffers < 4) sndin_buffers = 4;
  const int align = sndin_format.block_align > 0 ? sndin_format.block_align : 1;
  if (ad_read_bytes <= 0) return open_failed(1236);
  // The extra align bytes leave room to move the start up to a frame boundary, which takes at most
  // align - 1.
  sndin_buffer_memory = static_cast<uint8_t *>(
      std::calloc(static_cast<size_t>(sndin_buffers) * ad_read_bytes + align, 1));
  // One allocation serves both: the headers of all devices first, then their rings of pointers.
  const size_t headers = sizeof(plat_wave_header) * sndin_buffers * sndin_devices;
  const size_t rings = sizeof(std::atomic<plat_wave_header *>) * sndin_buffers * sndin_devices;
  sndin_header_memory = std::calloc(headers + rings, 1);
  if (sndin_buffer_memory == nullptr || sndin_header_memory == nullptr) return open_failed(1236);
  auto *header_base = static_cast<plat_wave_header *>(sndin_header_memory);
  auto *ring_base = reinterpret_cast<std::atomic<plat_wave_header *> *>(
      static_cast<uint8_t *>(sndin_header_memory) + headers);
  for (int d = 0; d < sndin_devices; d++) {
    sndin_headers[d] = header_base + static_cast<size_t>(d) * sndin_buffers;
    for (int j = 0; j < sndin_buffers; j++) new (&sndin_headers[d][j]) plat_wave_header();
    sndin_filled[d] = ring_base + static_cast<size_t>(d) * sndin_buffers;
    for (int j = 0; j < sndin_buffers; j++) new (&sndin_filled[d][j]) std::atomic<plat_wave_header *>(nullptr);
  }
  // The buffers start at the first frame boundary of the block.
  uint8_t *base = sndin_buffer_memory;
  // With align 8 and an address that leaves 4, the base moves up 4 bytes.
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(base) % static_cast<uintptr_t>(align);
  if (misalign != 0) base += align - misalign;

  // Must match the thread's consumer indices, which start at 0, and be done before any buffer is
  // queued.
  sndin_cb_index[0] = 0;
  sndin_cb_index[1] = 0;
  const int length = device_buffer_bytes();
  const int half = ad_read_bytes / 2;
  for (int j = 0; j < sndin_buffers; j++) {
    for (int d = 0; d < sndin_devices; d++) {
      plat_wave_header &h = sndin_headers[d][j];
      // With two devices the half blocks alternate: buffer j = 1 of device 1 starts at (2 * 1 + 1)
      // * half. A device's length never exceeds half, so neighbours do not overlap.
      h.data = sndin_devices == 1 ? base + static_cast<size_t>(j) * ad_read_bytes
                                  : base + static_cast<size_t>(2 * j + d) * half;
      h.length = length;
      h.flags = 0;
      if (plat_wave_prepare(sndin_handle[d], &h) != PLAT_WAVE_OK) return open_failed(1245);
      if (plat_wave_queue(sndin_handle[d], &h) != PLAT_WAVE_OK) return open_failed(1247);
    }
  }
  // Started only when all buffers of both devices are queued, and back to back, to keep the offset
  // between the two streams small.
  for (int d = 0; d < sndin_devices; d++) plat_wave_start(sndin_handle[d]);
}

void close_soundcard_input() {
  // The thread calls this on every way out after the open attempt, including a failed open that
  // has already cleaned up; then there is nothing to do.
  if (sndin_open[0] == 0 && sndin_handle[0] < 0) return;
  close_devices();
  free_memory();
}

namespace {

bool running() { return thread_request[SELF] == THRQ_RUN && !kill_all_flag; }

// The header a unit of the device's semaphore announced. A unit that no
// filled buffer stands behind (the wake-up of ESC) is waited out until the
// run stops; null then.
plat_wave_header *announced(int device, int slot, int not_done_error) {
  // Polls for up to 100 sleeps of 1 ms. A stop during that time returns null quietly; if the run
  // is still on afterwards, the error is reported and null makes the thread leave its loop.
  plat_wave_header *h = sndin_filled[device][slot];
  for (int i = 0; i < 100; i++) {
    if (!running()) return nullptr;
    if (h != nullptr && (h->flags & PLAT_WHDR_DONE) != 0) return h;
    sleep_us(1000);
    h = sndin_filled[device][slot];
  }
  if (!running()) return nullptr;
  omberr(not_done_error);
  return nullptr;
}

}  // namespace

void soundcard_input_thread() {
  // timf1 must hold a whole number of blocks, at least two, so that a block written at
  // timf1_write_pos never runs past the end.
  if (timf1 == nullptr || ad_read_bytes <= 0 || timf1_bytes < 2 * ad_read_bytes ||
      timf1_bytes % ad_read_bytes != 0 || !(interrupt_rate > 0.0f)) {
    // Nothing to read into: the thread only follows the protocol.
    thread_protocol_only(SELF);
    return;
  }
  open_soundcard_input();
  if (!kill_all_flag && sndin_open[0] != 0) {
    set_thread_highest_priority();
    thread_reply[SELF] = THRR_RUNNING;
    const bool words32 = words32_input();
    const int devices = sndin_devices;
    const int channels = devices == 2 ? ui.rx_ad_channels / 2 : ui.rx_ad_channels;
    const int frames = channels > 0 ? ad_read_bytes / ((words32 ? 4 : 2) * channels * devices) : 0;
    int consumer[2] = {0, 0};  // the callbacks' indices at the start
    const int per_second = static_cast<int>(interrupt_rate) > 0 ? static_cast<int>(interrupt_rate) : 1;
    // All countdowns are in blocks. At 93.75 blocks per second the screen is first ticked on pass
    // 93 and then every 9 passes, about ten times a second.
    int tick = static_cast<int>(0.1f * interrupt_rate);
    if (tick < 1) tick = 1;
    int tick_countdown = static_cast<int>(interrupt_rate);
    // The first 2.5 seconds or so are left out of the rate measurement, so start-up delays do not
    // distort it; at 93.75 blocks per second that is 232 passes.
    int rate_countdown = static_cast<int>(static_cast<int>(interrupt_rate) * 2.5);
    bool rate_started = false;
    double rate_origin = 0.0, rate_blocks = 0.0;
    // Wait for the screen thread when it is part of the run.
    bool leave = !wait_for_screen_thread(SELF);
    while (!leave && running()) {
      if (--rate_countdown <= 0) {
        rate_countdown = per_second;
        if (!rate_started) {
          rate_started = true;
          rate_origin = now_seconds();
          rate_blocks = 0.0;
        } else {
          // The average runs from the fixed origin, so it steadies as the run goes on. One round
          // of 93 blocks of 1024 frames in 0.992 s gives 95232 / 0.992 = 96000 Hz.
          rate_blocks += per_second;
          const double elapsed = now_seconds() - rate_origin;
          if (elapsed > 0.0) measured_ad_speed = static_cast<float>(ad_block_frames * rate_blocks / elapsed);
        }
      }
      if (--tick_countdown <= 0) {
        tick_countdown = tick;
        sem_post(SEM_SCREEN);
      }
      sndin_sem.load()->wait();
      plat_wave_header *h1 = announced(0, consumer[0], 1225);
      if (h1 == nullptr) break;
      plat_wave_header *h2 = nullptr;
      if (devices == 2) {
        // Both devices must have delivered before anything is copied, since their samples share
        // each frame.
        sndin_sem2.load()->wait();
        h2 = announced(1, consumer[1], 1231);
        if (h2 == nullptr) break;
      }
      const int pos = timf1_write_pos;
      sndin_frames_to_ring(h1->data, h2 != nullptr ? h2->data : nullptr, devices, frames, channels,
                           sndin_device_bits, words32, timf1 + pos);
      // Every buffer was full when the device came round to the one taken.
      bool overrun = false;
      // Tested before the consumer index moves on. With 4 buffers and consumer 0, one finished
      // buffer puts the callback index at 1; four bring it back to 0, and none was left for the
      // device. The block is still used, only the message is shown.
      for (int d = 0; d < devices; d++)
        if (consumer[d] == sndin_cb_index[d]) overrun = true;
      if (overrun && wg_open != 0) wg_message("OVERRUN_ERROR", 4);
      for (int d = 0; d < devices; d++) consumer[d] = (consumer[d] + 1) % sndin_buffers;
      // Handed back only after the copy, because the device may overwrite it from here on, and
      // before rx_input_block, so that slow processing does not keep the buffer from the device.
      if (plat_wave_queue(sndin_handle[0], h1) != PLAT_WAVE_OK) {
        omberr(devices == 2 ? 1232 : 1226);
        break;
      }
      if (h2 != nullptr && plat_wave_queue(sndin_handle[1], h2) != PLAT_WAVE_OK) {
        omberr(1233);
        break;
      }
      // The position moves on before the block is processed, so rx_input_block gets the old pos
      // explicitly. The mask wraps it to 0 at the end of the ring.
      timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
      rx_input_block(timf1 + pos);
      if (kill_all_flag) break;
    }
  }
  close_soundcard_input();
  // Reported only after the devices are closed and their memory freed; the thread then stays until
  // its request is withdrawn.
  thread_reply[SELF] = THRR_FINISHED;
  while (!kill_all_flag && thread_request[SELF] != THRQ_NONE) sleep_us(1000);
}

}  // namespace ombrix
