// Platform layer: the window, its view of the 8-bit frame buffer, and the
// events that become window messages. Built on SDL2; its "dummy" video
// driver runs the same code without a display.
#pragma once

#include <atomic>
#include <cstdint>

union SDL_Event;

namespace ombrix {

// Messages the platform layer hands to the window procedure. They carry what
// the key and mouse mapping needs, independent of the window system.
enum msg_kind : int {
  MSG_CREATE = 1, MSG_DESTROY, MSG_SIZE, MSG_PAINT, MSG_KEYDOWN, MSG_KEYUP,
  MSG_CHAR, MSG_MOUSEMOVE, MSG_LBUTTONDOWN, MSG_LBUTTONUP, MSG_RBUTTONDOWN,
  MSG_RBUTTONUP, MSG_MBUTTONDOWN, MSG_MBUTTONUP, MSG_MOUSEWHEEL
};
// Virtual keys of MSG_KEYDOWN and MSG_KEYUP.
enum vkey : int {
  VK_NONE = 0, VK_SHIFT, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT, VK_HOME, VK_END,
  VK_PRIOR, VK_NEXT, VK_INSERT, VK_DELETE, VK_CLEAR,
  VK_F1, VK_F2, VK_F3, VK_F4, VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F10,
  VK_F11, VK_F12,
  VK_NUMPAD0, VK_NUMPAD1, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD4, VK_NUMPAD5,
  VK_NUMPAD6, VK_NUMPAD7, VK_NUMPAD8, VK_NUMPAD9,
  VK_OTHER
};
struct window_msg {
  int kind = 0;
  int vk = VK_NONE;      // key messages
  bool extended = false; // key outside the numeric keypad block (arrows, ...)
  bool alt = false;      // Alt held
  bool released = false; // MSG_KEYUP: the key was released (bit 31)
  int ch = 0;            // MSG_CHAR: the character code
  int x = 0, y = 0;      // mouse messages: client pixels (non-negative)
  int wheel = 0;         // MSG_MOUSEWHEEL: signed delta
};

// Initialises the video system and reads the desktop size. False on failure.
bool plat_video_init(int &desktop_width, int &desktop_height);
// Creates and shows the window with the given outer size and title.
bool plat_create_window(int outer_width, int outer_height, const char *title);
void plat_destroy_window();
void plat_video_quit();

// Any thread: asks the main thread to repaint frame-buffer rows top to
// bottom - 1 (y counted from the top). Never waits for the main thread.
void plat_invalidate_rows(int top, int bottom);
// The rows asked for since the last paint, as one range; -1 when none.
// Tests read it to see what a refresh repaints.
extern std::atomic<int> plat_invalid_top, plat_invalid_bottom;
// The frame buffer the window shows: bottom-up rows of `width` palette
// indexes (`height` rows), and the palette as 8-bit red, green, blue.
struct plat_frame_view {
  const uint8_t *pixels = nullptr;
  int width = 0, height = 0;
  const uint8_t (*palette)[3] = nullptr;
};
// Main thread: copies the rows asked for from the frame buffer through the
// palette to the window.
void plat_paint(const plat_frame_view &frame);

// Main thread: waits for the next event and turns it into window messages,
// at most max_msgs of them. Returns -1 when the message loop must end (quit
// posted), else the number of messages (possibly 0). A display that went
// away (the X server ended) comes once as MSG_DESTROY, as a closed window;
// nothing more is asked of the window system then.
int plat_get_messages(window_msg *msgs, int max_msgs);
// Turns one SDL event into window messages (the key and mouse translation);
// returns the count. Pure: tests feed it events.
int plat_translate_event(const SDL_Event &ev, window_msg *msgs, int max_msgs);
// Ends the message loop (any thread).
void plat_post_quit();

// ---------------------------------------------------------------- wave audio (platform/sdl_audio.cpp)
// Sound-card input and output on SDL2 audio, in the form the input and
// output stages drive a sound card: devices by number, buffers the caller
// owns and hands to the device (a capture device fills them, a playback
// device plays them), and a callback from the audio thread per filled or
// played buffer. Any thread may call these; the callback runs in the audio
// thread (the open and close messages in the caller's thread).
//
// What SDL cannot tell: the capability masks of a device (the sample widths,
// channel counts and rates it supports natively). There is no such list; a
// format is found out only by opening the device with it, which
// plat_wave_query does. The format flags of every device are therefore
// PLAT_WAVE_FORMATS_UNKNOWN.
inline constexpr uint32_t PLAT_WAVE_FORMATS_UNKNOWN = 0;

// Result codes (the numbers of the sound-card interface the callers know).
enum : int {
  PLAT_WAVE_OK = 0, PLAT_WAVE_ERROR = 1, PLAT_WAVE_BAD_DEVICE = 2, PLAT_WAVE_ALLOCATED = 4,
  PLAT_WAVE_NO_DRIVER = 6, PLAT_WAVE_NO_MEMORY = 7, PLAT_WAVE_BAD_FORMAT = 32,
  PLAT_WAVE_STILL_PLAYING = 33, PLAT_WAVE_UNPREPARED = 34
};
// Callback messages: playback open, close, buffer played; capture open,
// close, buffer filled.
enum : int {
  PLAT_WOM_OPEN = 0x3BB, PLAT_WOM_CLOSE = 0x3BC, PLAT_WOM_DONE = 0x3BD,
  PLAT_WIM_OPEN = 0x3BE, PLAT_WIM_CLOSE = 0x3BF, PLAT_WIM_DATA = 0x3C0
};
// Buffer header flags.
enum : uint32_t { PLAT_WHDR_DONE = 1, PLAT_WHDR_PREPARED = 2, PLAT_WHDR_INQUEUE = 16 };
inline constexpr uint16_t PLAT_WAVE_FORMAT_PCM = 1, PLAT_WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The format of a device: PCM or the extensible form. bits_per_sample 8
// (unsigned), 16 or 32 (signed little-endian; 32-bit words carry 24 valid
// bits at the top).
struct plat_wave_format {
  uint16_t format_tag = PLAT_WAVE_FORMAT_PCM;
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  uint16_t extra_size = 0;
  uint16_t valid_bits = 0;
  uint32_t channel_mask = 0;
  uint8_t sub_format[16] = {};
};

// One buffer: `length` bytes at `data`, owned by the caller. While
// PLAT_WHDR_INQUEUE is set the device owns it; PLAT_WHDR_DONE is set when
// it has been filled (capture) or played (playback), or returned by a reset.
struct plat_wave_header {
  uint8_t *data = nullptr;
  int length = 0;
  std::atomic<int> recorded{0};  // capture: bytes filled so far
  std::atomic<uint32_t> flags{0};
};
using plat_wave_callback = void (*)(int message, plat_wave_header *header);

// The number of capture (capture true) or playback devices; 0 when the
// audio system cannot be used.
int plat_wave_device_count(bool capture);
// The name of device `index` into name (size bytes); false when there is
// no such device.
bool plat_wave_device_name(bool capture, int index, char *name, int size);
// Whether the device takes the format directly, without a conversion:
// PLAT_WAVE_OK or the reason. Nothing stays open.
int plat_wave_query(bool capture, int device, const plat_wave_format &f);
// Opens device `device` (-1: the system's default) with the format; the
// audio system converts when the hardware works in another one. The device
// works in periods of period_frames frames (0: the layer chooses). The
// callback gets the open message before this returns, then a message per
// buffer, and the close message from plat_wave_close. A capture device
// records from plat_wave_start on; a playback device plays what is queued
// from the open on and plays silence while nothing is.
int plat_wave_open(bool capture, int device, const plat_wave_format &f, int period_frames,
                   plat_wave_callback callback, int *handle);
// The same for the transmitter's pair (microphone and TX output), a second
// pair beside the receive devices. Under SDL's disk driver this pair reads
// the file named by OMBRIX_TX_DISKAUDIOFILEIN and writes the one named by
// OMBRIX_TX_DISKAUDIOFILE, when they are set, in place of the receive
// pair's files.
int plat_wave_open_tx(bool capture, int device, const plat_wave_format &f, int period_frames,
                      plat_wave_callback callback, int *handle);
int plat_wave_prepare(int handle, plat_wave_header *h);
int plat_wave_unprepare(int handle, plat_wave_header *h);
// Capture: gives an empty buffer to the device to fill. Playback: queues a
// buffer to play after those queued before.
int plat_wave_queue(int handle, plat_wave_header *h);
int plat_wave_start(int handle);
// Stops (capture) or drops what is queued (playback); every queued buffer
// comes back marked done (playback: with its done message).
int plat_wave_reset(int handle);
// Resets and closes the device; the close message follows.
int plat_wave_close(int handle);
// Closes every device and the audio system; the next call opens it again
// (with the driver SDL_AUDIODRIVER names then).
void plat_audio_quit();

}  // namespace ombrix
