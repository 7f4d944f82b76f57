// Sound cards on SDL2 audio. SDL hands the audio to a callback in its own
// thread, chunk by chunk; this layer turns that into the buffer model the
// input and output stages use: the caller queues buffers it owns, the
// device fills (capture) or plays (playback) them in order, and each buffer
// that is done comes back with a message. A capture device with no empty
// buffer queued loses what it records, as a sound card does when its
// buffers are not given back in time; a playback device with nothing
// queued plays silence.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>

#include "platform/platform.h"

namespace ombrix {

namespace {

constexpr int DEVICES = 8;
constexpr int QUEUE = 1024;  // buffers queued per device at most (a power of two)

struct wave_device {
  SDL_AudioDeviceID id = 0;  // 0: the slot is free
  bool capture = false;
  plat_wave_callback callback = nullptr;
  uint8_t silence = 0;
  // The queued buffers, oldest at head; changed only under the device's
  // SDL lock, which SDL also holds while it runs the audio callback.
  plat_wave_header *queue[QUEUE] = {};
  int head = 0, tail = 0;
  int played = 0;  // playback: bytes of queue[head] already played
};

wave_device devices[DEVICES];
std::mutex table_lock;  // the audio system's start and the device table
bool audio_up = false;

bool audio_ready_locked() {
  if (!audio_up) audio_up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  return audio_up;
}

bool audio_ready() {
  std::lock_guard<std::mutex> lock(table_lock);
  return audio_ready_locked();
}

wave_device *device_of(int handle) {
  if (handle < 0 || handle >= DEVICES || devices[handle].id == 0) return nullptr;
  return &devices[handle];
}

// The header leaves the queue as done; the queue's head has moved past it.
void finish_buffer(wave_device &d, plat_wave_header *h, int message) {
  h->flags = (h->flags.load() & ~PLAT_WHDR_INQUEUE) | PLAT_WHDR_DONE;
  if (d.callback != nullptr) d.callback(message, h);
}

// Recorded audio into the queued buffers, in order.
void capture_chunk(wave_device &d, const uint8_t *in, int len) {
  while (len > 0 && d.head != d.tail) {
    plat_wave_header *h = d.queue[d.head];
    const int got = h->recorded;
    const int n = std::min(len, h->length - got);
    std::memcpy(h->data + got, in, static_cast<size_t>(n));
    in += n;
    len -= n;
    h->recorded = got + n;
    if (got + n >= h->length) {
      d.head = (d.head + 1) & (QUEUE - 1);
      finish_buffer(d, h, PLAT_WIM_DATA);
    }
  }
}

// The queued buffers into the device's chunk, silence when they run out.
void playback_chunk(wave_device &d, uint8_t *out, int len) {
  while (len > 0 && d.head != d.tail) {
    plat_wave_header *h = d.queue[d.head];
    const int n = std::min(len, h->length - d.played);
    std::memcpy(out, h->data + d.played, static_cast<size_t>(n));
    out += n;
    len -= n;
    d.played += n;
    if (d.played >= h->length) {
      d.played = 0;
      d.head = (d.head + 1) & (QUEUE - 1);
      finish_buffer(d, h, PLAT_WOM_DONE);
    }
  }
  if (len > 0) std::memset(out, d.silence, static_cast<size_t>(len));
}

void sdl_callback(void *user, Uint8 *stream, int len) {
  wave_device &d = *static_cast<wave_device *>(user);
  if (d.capture)
    capture_chunk(d, stream, len);
  else
    playback_chunk(d, stream, len);
}

// Every queued buffer back as done; the caller holds the device's lock.
void drop_queue(wave_device &d) {
  while (d.head != d.tail) {
    plat_wave_header *h = d.queue[d.head];
    d.head = (d.head + 1) & (QUEUE - 1);
    if (d.capture)
      h->flags = (h->flags.load() & ~PLAT_WHDR_INQUEUE) | PLAT_WHDR_DONE;
    else
      finish_buffer(d, h, PLAT_WOM_DONE);
  }
  d.played = 0;
}

// The SDL form of a format; false for a width SDL has no form for.
bool sdl_spec(const plat_wave_format &f, int period_frames, SDL_AudioSpec &s) {
  SDL_zero(s);
  switch (f.bits_per_sample) {
    case 8: s.format = AUDIO_U8; break;
    case 16: s.format = AUDIO_S16LSB; break;
    case 32: s.format = AUDIO_S32LSB; break;
    default: return false;
  }
  if (f.channels < 1 || f.channels > 8 || f.samples_per_sec < 1 || f.samples_per_sec > 1000000)
    return false;
  s.channels = static_cast<Uint8>(f.channels);
  s.freq = static_cast<int>(f.samples_per_sec);
  if (period_frames <= 0) {
    // About 20 ms, a power of two.
    period_frames = 64;
    while (period_frames * 2 <= s.freq / 50) period_frames *= 2;
  }
  s.samples = static_cast<Uint16>(std::min(period_frames, 32768));
  return true;
}

// The device's name for SDL (null: the default device); false when there
// is no device of that number.
bool device_name(bool capture, int device, char *name, int size, bool &by_default) {
  by_default = device < 0;
  if (by_default) return true;
  if (device >= SDL_GetNumAudioDevices(capture ? 1 : 0)) return false;
  const char *n = SDL_GetAudioDeviceName(device, capture ? 1 : 0);
  if (n == nullptr) return false;
  std::snprintf(name, static_cast<size_t>(size), "%s", n);
  return true;
}

}  // namespace

int plat_wave_device_count(bool capture) {
  if (!audio_ready()) return 0;
  return std::max(0, SDL_GetNumAudioDevices(capture ? 1 : 0));
}

bool plat_wave_device_name(bool capture, int index, char *name, int size) {
  if (name == nullptr || size < 1 || index < 0 || !audio_ready()) return false;
  bool by_default = false;
  return device_name(capture, index, name, size, by_default);
}

int plat_wave_query(bool capture, int device, const plat_wave_format &f) {
  if (!audio_ready()) return PLAT_WAVE_NO_DRIVER;
  SDL_AudioSpec want, have;
  if (!sdl_spec(f, 0, want)) return PLAT_WAVE_BAD_FORMAT;
  char name[256];
  bool by_default = false;
  if (!device_name(capture, device, name, sizeof name, by_default)) return PLAT_WAVE_BAD_DEVICE;
  // What the device makes of the format when it may change everything
  // shows whether it works in that format itself.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(by_default ? nullptr : name, capture ? 1 : 0,
                                                   &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (id == 0) return PLAT_WAVE_ERROR;
  SDL_CloseAudioDevice(id);
  if (have.format != want.format || have.channels != want.channels || have.freq != want.freq)
    return PLAT_WAVE_BAD_FORMAT;
  return PLAT_WAVE_OK;
}

namespace {

// SDL's disk driver takes its file names from the environment when it opens
// a device. For the TX pair the names of OMBRIX_TX_DISKAUDIOFILEIN and
// OMBRIX_TX_DISKAUDIOFILE stand in for those of SDL_DISKAUDIOFILEIN and
// SDL_DISKAUDIOFILE while the device opens (under table_lock, which every
// open holds), so that the receive and the transmit pair do not read or
// write the same file. Other drivers are not affected.
struct tx_disk_files {
  const char *sdl_name = nullptr;
  std::string saved;
  bool had = false, swapped = false;
  explicit tx_disk_files(bool tx, bool capture) {
    if (!tx) return;
    const char *driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "disk") != 0) return;
    const char *ours = std::getenv(capture ? "OMBRIX_TX_DISKAUDIOFILEIN" : "OMBRIX_TX_DISKAUDIOFILE");
    if (ours == nullptr) return;
    sdl_name = capture ? "SDL_DISKAUDIOFILEIN" : "SDL_DISKAUDIOFILE";
    const char *old = std::getenv(sdl_name);
    had = old != nullptr;
    if (had) saved = old;
    const std::string value = ours;
    setenv(sdl_name, value.c_str(), 1);
    swapped = true;
  }
  ~tx_disk_files() {
    if (!swapped) return;
    if (had)
      setenv(sdl_name, saved.c_str(), 1);
    else
      unsetenv(sdl_name);
  }
  tx_disk_files(const tx_disk_files &) = delete;
  tx_disk_files &operator=(const tx_disk_files &) = delete;
};

int open_device(bool tx, bool capture, int device, const plat_wave_format &f, int period_frames,
                plat_wave_callback callback, int *handle) {
  if (handle != nullptr) *handle = -1;
  std::unique_lock<std::mutex> lock(table_lock);
  if (!audio_ready_locked()) return PLAT_WAVE_NO_DRIVER;
  SDL_AudioSpec want, have;
  if (!sdl_spec(f, period_frames, want)) return PLAT_WAVE_BAD_FORMAT;
  char name[256];
  bool by_default = false;
  if (!device_name(capture, device, name, sizeof name, by_default)) return PLAT_WAVE_BAD_DEVICE;
  int slot = 0;
  while (slot < DEVICES && devices[slot].id != 0) slot++;
  if (slot == DEVICES) return PLAT_WAVE_NO_MEMORY;
  wave_device &d = devices[slot];
  d = wave_device{};
  d.capture = capture;
  d.callback = callback;
  want.callback = sdl_callback;
  want.userdata = &d;
  // No changes allowed: SDL converts between this format and the device's.
  SDL_AudioDeviceID id = 0;
  {
    const tx_disk_files files(tx, capture);
    id = SDL_OpenAudioDevice(by_default ? nullptr : name, capture ? 1 : 0, &want, &have, 0);
  }
  if (id == 0) return PLAT_WAVE_ERROR;
  d.silence = have.silence;
  d.id = id;
  lock.unlock();
  if (callback != nullptr) callback(capture ? PLAT_WIM_OPEN : PLAT_WOM_OPEN, nullptr);
  // Playback runs from the open on.
  if (!capture) SDL_PauseAudioDevice(id, 0);
  if (handle != nullptr) *handle = slot;
  return PLAT_WAVE_OK;
}

}  // namespace

int plat_wave_open(bool capture, int device, const plat_wave_format &f, int period_frames,
                   plat_wave_callback callback, int *handle) {
  return open_device(false, capture, device, f, period_frames, callback, handle);
}

int plat_wave_open_tx(bool capture, int device, const plat_wave_format &f, int period_frames,
                      plat_wave_callback callback, int *handle) {
  return open_device(true, capture, device, f, period_frames, callback, handle);
}

int plat_wave_prepare(int handle, plat_wave_header *h) {
  if (device_of(handle) == nullptr) return PLAT_WAVE_BAD_DEVICE;
  if (h == nullptr || h->data == nullptr || h->length <= 0) return PLAT_WAVE_ERROR;
  h->flags = h->flags.load() | PLAT_WHDR_PREPARED;
  return PLAT_WAVE_OK;
}

int plat_wave_unprepare(int handle, plat_wave_header *h) {
  if (device_of(handle) == nullptr) return PLAT_WAVE_BAD_DEVICE;
  if (h == nullptr) return PLAT_WAVE_ERROR;
  if ((h->flags & PLAT_WHDR_INQUEUE) != 0) return PLAT_WAVE_STILL_PLAYING;
  h->flags = h->flags.load() & ~PLAT_WHDR_PREPARED;
  return PLAT_WAVE_OK;
}

int plat_wave_queue(int handle, plat_wave_header *h) {
  wave_device *d = device_of(handle);
  if (d == nullptr) return PLAT_WAVE_BAD_DEVICE;
  if (h == nullptr || (h->flags & PLAT_WHDR_PREPARED) == 0) return PLAT_WAVE_UNPREPARED;
  if ((h->flags & PLAT_WHDR_INQUEUE) != 0) return PLAT_WAVE_STILL_PLAYING;
  SDL_LockAudioDevice(d->id);
  int r = PLAT_WAVE_OK;
  if (((d->tail + 1) & (QUEUE - 1)) == d->head) {
    r = PLAT_WAVE_NO_MEMORY;
  } else {
    h->recorded = 0;
    h->flags = (h->flags.load() & ~PLAT_WHDR_DONE) | PLAT_WHDR_INQUEUE;
    d->queue[d->tail] = h;
    d->tail = (d->tail + 1) & (QUEUE - 1);
  }
  SDL_UnlockAudioDevice(d->id);
  return r;
}

int plat_wave_start(int handle) {
  wave_device *d = device_of(handle);
  if (d == nullptr) return PLAT_WAVE_BAD_DEVICE;
  SDL_PauseAudioDevice(d->id, 0);
  return PLAT_WAVE_OK;
}

int plat_wave_reset(int handle) {
  wave_device *d = device_of(handle);
  if (d == nullptr) return PLAT_WAVE_BAD_DEVICE;
  if (d->capture) SDL_PauseAudioDevice(d->id, 1);
  SDL_LockAudioDevice(d->id);
  drop_queue(*d);
  SDL_UnlockAudioDevice(d->id);
  return PLAT_WAVE_OK;
}

int plat_wave_close(int handle) {
  std::unique_lock<std::mutex> lock(table_lock);
  wave_device *d = device_of(handle);
  if (d == nullptr) return PLAT_WAVE_BAD_DEVICE;
  // The audio thread has ended when the close returns.
  SDL_CloseAudioDevice(d->id);
  drop_queue(*d);
  const plat_wave_callback callback = d->callback;
  const bool capture = d->capture;
  d->id = 0;
  lock.unlock();
  if (callback != nullptr) callback(capture ? PLAT_WIM_CLOSE : PLAT_WOM_CLOSE, nullptr);
  return PLAT_WAVE_OK;
}

void plat_audio_quit() {
  for (int h = 0; h < DEVICES; h++) plat_wave_close(h);
  std::lock_guard<std::mutex> lock(table_lock);
  if (audio_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio_up = false;
}

}  // namespace ombrix
