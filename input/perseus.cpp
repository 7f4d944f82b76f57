// The Perseus receiver through its library (opened by name, its functions
// looked up by name): the library calls, the callback that turns its
// 24-bit I/Q records into timf1 words, "par_perseus", the set-up screen and
// the input thread (numbered thread 20).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/frame.h"
#include "input/input.h"
#include "input/usb.h"
#include "params/params.h"
#include "platform/usb.h"
#include "wideband/wideband.h"

namespace ombrix {

const char *const perseus_keys[PERSEUS_FIELDS] = {"Rate no", "Preselector", "Preamp", "Dither",
                                                  "Check"};
perseus_record perseuspar{};
std::atomic<int> perseus_gain_count{0}, perseus_freq_count{0};
int perseus_cb_bytes = 0;
std::atomic<int> perseus_cb_index{0};

int perseus_rate_divisor(int rate_no) {
  static constexpr int DIVISORS[4] = {640, 320, 160, 80};
  return rate_no >= 0 && rate_no < 4 ? DIVISORS[rate_no] : 0;
}

int perseus_band(double freq_mhz) {
  static constexpr double EDGES[10] = {1.7, 2.1, 3.0, 4.2, 6.0, 8.4, 12.0, 17.0, 24.0, 32.0};
  for (int b = 0; b < 10; b++)
    if (freq_mhz <= EDGES[b]) return b;
  return 10;
}

uint8_t perseus_attenuator_byte(int gain_db) {
  // The set-up's steps 0, -10, -20 and -30 dB are the attenuator's steps 0
  // to 3.
  int step = static_cast<int>(std::lround(-gain_db / 10.0));
  if (step < 0) step = 0;
  if (step > 3) step = 3;
  return static_cast<uint8_t>(step);
}

uint32_t perseus_tuning_word(double hz) {
  return static_cast<uint32_t>(hz * 53.6870912);
}

void perseus_sio_block(uint8_t flags, double hz, uint8_t block[5]) {
  block[0] = flags;
  put_le32(block + 1, perseus_tuning_word(hz));
}

bool perseus_convert(const uint8_t *records, int bytes, uint8_t *ring, int ring_bytes, int *index) {
  bool overload = false;
  int at = *index;
  for (int r = 0; r + 6 <= bytes; r += 6) {
    const uint8_t *s = records + r;
    if ((s[0] & 1) == 0 && (s[2] & 0x80) != 0) overload = true;
    uint8_t *o = ring + at;
    o[0] = 0, o[1] = s[0], o[2] = s[1], o[3] = s[2];
    o[4] = 0, o[5] = s[3], o[6] = s[4], o[7] = s[5];
    at = (at + 8) % ring_bytes;
  }
  *index = at;
  return overload;
}

// ---------------------------------------------------------------- "par_perseus"
int read_perseus_file(perseus_record &p) {
  perseus_record r = p;
  int32_t *const v[PERSEUS_FIELDS] = {&r.rate_no, &r.preselector, &r.preamp, &r.dither, &r.check};
  const int res = read_receiver_file("par_perseus", perseus_keys, v, PERSEUS_FIELDS);
  if (res != 0) return res;
  if (r.check != PERSEUS_CHECK || perseus_rate_divisor(r.rate_no) == 0) return 2;
  p = r;
  return 0;
}

bool write_perseus_file(const perseus_record &p) {
  perseus_record r = p;
  int32_t *const v[PERSEUS_FIELDS] = {&r.rate_no, &r.preselector, &r.preamp, &r.dither, &r.check};
  return write_receiver_file("par_perseus", perseus_keys, v, PERSEUS_FIELDS);
}

// ---------------------------------------------------------------- the library
namespace {

constexpr int SELF = THREAD_PERSEUS_INPUT;

// The library's functions, as the receiver's library exports them.
using perseus_cb = void *(*)(void *buffer, void *context);
struct perseus_library {
  int (*GetDLLVersion)();
  int (*Open)();
  int (*Close)();
  const char *(*GetDeviceName)();
  const char *(*GetFriendlyDeviceName)();
  int (*EepromRead)(uint8_t *buffer, int address, int count);
  int (*FirmwareDownload)();
  int (*FpgaConfig)(const char *bitstream, const uint8_t *code);
  int (*SetAttenuator)(uint8_t value);
  int (*SetPreselector)(uint8_t band);
  int (*Sio)(const uint8_t *block, int count);
  int (*StartAsyncInput)(uint32_t buffer_bytes, perseus_cb callback, void *context);
  int (*StopAsyncInput)();
};
// Loaded once and kept for the process (the receiver stays open until it
// stops delivering during a run); written by the set-up screen or thread
// 20, whichever opens it first.
void *perseus_handle = nullptr;
perseus_library lib{};

// The FPGA images, the user's files in the folder "perseus" of the working
// directory, by rate number, each with the code the configuration call
// takes beside it.
constexpr const char *FPGA_IMAGES[4] = {"perseus/perseus125k24v11", "perseus/perseus250k24v11",
                                        "perseus/perseus500k24v11", "perseus/perseus1m24v11"};
constexpr uint8_t FPGA_CODES[4][6] = {{0x12, 0x5A, 0x00, 0x24, 0x01, 0x01},
                                      {0x25, 0x0A, 0x00, 0x24, 0x01, 0x01},
                                      {0x50, 0x0A, 0x00, 0x24, 0x01, 0x01},
                                      {0x10, 0x0B, 0x00, 0x24, 0x01, 0x01}};

// The serial-control flags: bit 0 the data stream, bit 1 dither, bit 2
// the preamplifier. Thread 20's.
uint8_t sio_flags = 0;

template <class F>
bool find(F &slot, const char *name) {
  slot = reinterpret_cast<F>(plat_lib_symbol(perseus_handle, name));
  return slot != nullptr;
}

const char *friendly_name() {
  const char *n = lib.GetFriendlyDeviceName != nullptr ? lib.GetFriendlyDeviceName() : nullptr;
  return n != nullptr ? n : "";
}
const char *device_name() {
  const char *n = lib.GetDeviceName != nullptr ? lib.GetDeviceName() : nullptr;
  return n != nullptr ? n : "";
}

void send_sio() {
  uint8_t block[5];
  perseus_sio_block(sio_flags, fg.freq * 1000000.0 + 0.5, block);
  lib.Sio(block, 5);
}

}  // namespace

void open_perseus() {
  if (usb_device_state != -1) return;
  char line[300];
  if (perseus_handle == nullptr) {
    const char *library = plat_library_name("OMBRIX_PERSEUS_LIBRARY", PLAT_PERSEUS_LIBRARY);
    perseus_handle = plat_lib_open(library);
    if (perseus_handle == nullptr) {
      std::snprintf(line, sizeof line, "\nUnable to load %s", library);
      usb_setup_log(line);
      return;
    }
    std::snprintf(line, sizeof line, "\n%s loaded", library);
    usb_setup_log(line);
    bool all = find(lib.GetDLLVersion, "GetDLLVersion") && find(lib.Open, "Open") &&
               find(lib.GetDeviceName, "GetDeviceName") &&
               find(lib.GetFriendlyDeviceName, "GetFriendlyDeviceName") &&
               find(lib.EepromRead, "EepromRead") && find(lib.FirmwareDownload, "FirmwareDownload") &&
               find(lib.FpgaConfig, "FpgaConfig") && find(lib.SetAttenuator, "SetAttenuator") &&
               find(lib.SetPreselector, "SetPreselector") && find(lib.Sio, "Sio") &&
               find(lib.StartAsyncInput, "StartAsyncInput") && find(lib.StopAsyncInput, "StopAsyncInput");
    find(lib.Close, "Close");
    if (!all) {
      usb_setup_log("\nDLL function(s) missing");
      plat_lib_close(perseus_handle);
      perseus_handle = nullptr;
      lib = {};
      return;
    }
  }
  const int version = lib.GetDLLVersion();
  if (version == 0) {
    usb_setup_log("\nDLLversion failed");
    plat_lib_close(perseus_handle);
    perseus_handle = nullptr;
    lib = {};
    return;
  }
  std::snprintf(line, sizeof line, " vers %d.%d", version >> 16, version & 0xFFFF);
  usb_setup_log(line);
  if (lib.Open() == 0) {
    usb_setup_log("\nPerseus receiver not detected");
    plat_lib_close(perseus_handle);
    perseus_handle = nullptr;
    lib = {};
    return;
  }
  usb_device_state = 0;
}

void *perseus_callback(void *buffer, void *context) {
  uint8_t *ring = timf1;
  if (ring != nullptr && buffer != nullptr && timf1_bytes > 0) {
    int at = perseus_cb_index.load(std::memory_order_relaxed);
    // The library does not wait: when the chain has fallen behind, a
    // buffer that would leave fewer than two blocks between it and the
    // input the wideband thread has not read yet is dropped rather than
    // written over that input.
    const int filled = (at - timf1_read_pos + timf1_bytes) % timf1_bytes;
    if (filled + perseus_cb_bytes / 6 * 8 <= timf1_bytes - 2 * ad_read_bytes) {
      const bool overload =
          perseus_convert(static_cast<const uint8_t *>(buffer), perseus_cb_bytes, ring, timf1_bytes, &at);
      perseus_cb_index.store(at, std::memory_order_release);
      if (overload) ad_peak[0] = ad_peak[1] = 32767;
    }
  }
  if (counting_sem *s = sndin_sem.load()) s->post();
  return context;
}

namespace {

// 0 or the internal error of the failed load.
int load_fpga(int rate_no) {
  const int f = lib.FirmwareDownload();
  if (f != 0) {
    switch (f) {
      case 1: return 1084;
      case 2: return 1083;
      case 3: return 1085;
      case 4: return 1089;
      default: return 1090;
    }
  }
  const int c = lib.FpgaConfig(FPGA_IMAGES[rate_no], FPGA_CODES[rate_no]);
  if (c == 0) return 0;
  return c == 1 ? 1092 : (c == 2 ? 1096 : 1097);
}

void set_attenuator() { lib.SetAttenuator(perseus_attenuator_byte(fg.gain)); }

void set_frequency() {
  const int band = perseuspar.preselector != 0 ? perseus_band(fg.freq) : 10;
  lib.SetPreselector(static_cast<uint8_t>(band));
  if (perseuspar.preamp != 0) sio_flags |= 4;
  if (perseuspar.dither != 0) sio_flags |= 2;
  const double hz = fg.freq * 1000000.0 + 0.5;
  if (!(hz >= 0.0 && hz <= 40000000.0)) {
    omberr(520863);
    return;
  }
  send_sio();
}

// The semaphore of the callback, made once and kept; units left from an
// earlier stream go.
bool start_input() {
  usb_device_state = -1;
  counting_sem *s = sndin_sem.load();
  if (s == nullptr) {
    s = new (std::nothrow) counting_sem(SEM_MAX_COUNT);
    if (s == nullptr) {
      omberr(1223);
      return false;
    }
    sndin_sem = s;
  }
  while (s->try_wait()) {
  }
  perseus_cb_bytes = ad_read_bytes / 1020 * 1020;
  perseus_cb_index = timf1_write_pos.load();
  if (lib.StartAsyncInput(static_cast<uint32_t>(perseus_cb_bytes), perseus_callback, nullptr) == 0) {
    omberr(1098);
    return false;
  }
  sio_flags |= 1;
  send_sio();
  usb_device_state = 0;
  return true;
}

void stop_input() {
  lib.StopAsyncInput();
  sio_flags &= static_cast<uint8_t>(~1u);
  send_sio();
  sleep_us(10000);
}

bool running() { return thread_request[SELF] == THRQ_RUN && kill_all_flag == 0; }

// A receiver whose library has not called back for half a second, or for
// four of its buffers when they are longer, is taken as gone (unplugged).
int silence_ms() {
  const double buffer_ms = ui.rx_ad_speed > 0 ? perseus_cb_bytes / 6 * 1000.0 / ui.rx_ad_speed : 0.0;
  return std::max(500, static_cast<int>(4.0 * buffer_ms));
}
// The slice of a wait on the callback's semaphore, so that a request to
// leave is seen while no buffer comes.
constexpr int WAIT_SLICE_MS = 50;

enum class block_wait { ready, leave, silent };

// Waits until a whole block lies between the write position and the
// callback's: leave when the thread must leave first, silent when the
// library stopped calling back.
block_wait wait_block() {
  const int silence = silence_ms();
  int quiet_ms = 0;
  for (;;) {
    const int have = (perseus_cb_index.load(std::memory_order_acquire) - timf1_write_pos + timf1_bytes) %
                     timf1_bytes;
    if (have >= ad_read_bytes) break;
    const bool called = sndin_sem.load()->wait_ms(WAIT_SLICE_MS);
    if (!running()) return block_wait::leave;
    quiet_ms = called ? 0 : quiet_ms + WAIT_SLICE_MS;
    if (quiet_ms >= silence) return block_wait::silent;
  }
  timf1_write_pos = (timf1_write_pos + ad_read_bytes) & timf1_mask;
  return block_wait::ready;
}

// Steps 3 to 5 of the thread: 0, or the internal error to report.
int configure() {
  if (std::strcmp(friendly_name(), PERSEUS_NAME) != 0) return 1100;
  perseus_record p = perseuspar;
  const int r = read_perseus_file(p);
  if (r == 1) return 1100;
  if (r != 0) return 1080;
  perseuspar = p;
  sio_flags = 0;
  set_frequency();
  const int e = load_fpga(p.rate_no);
  if (e != 0) return e;
  const double rate = 80000000.0 / perseus_rate_divisor(p.rate_no);
  if (!(ui.rx_ad_speed > 0) || std::fabs(ui.rx_ad_speed - rate) / ui.rx_ad_speed > 0.0001) return 1091;
  set_attenuator();
  set_frequency();
  // The run was sized for ui's rate, which the check above holds to the
  // receiver's; it changes only by the rounding.
  const int32_t speed = static_cast<int32_t>(rate);
  if (speed != ui.rx_ad_speed) {
    ui.rx_ad_speed = speed;
    update_interleave();
    fft1_hz_per_bin = static_cast<float>(ui.rx_ad_speed) / fft1_size;
  }
  timf1_release_pos = timf1_write_pos;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- the set-up screen
int perseus_setup() {
  if (!usb_look_for("Looking for a Perseus on the USB port.", open_perseus)) {
    usb_setup_log("open_perseus failed.\n");
    return 0;
  }
  auto leave = [] {
    clear_screen();
    usb_device_state = -1;
    return 0;
  };
  if (!usb_use_question("A Perseus is detected on the USB port.")) return leave();
  char line[200];
  std::snprintf(line, sizeof line, "USB Friendly device Name is: %s", friendly_name());
  screen_text(2, 8, line);
  usb_setup_log("\n");
  usb_setup_log(line);
  if (std::strcmp(friendly_name(), PERSEUS_NAME) != 0) {
    screen_text(5, 12, "Unknown hardware, can not use.");
    screen_text(5, 13, "Press any key");
    await_key_refresh();
    return leave();
  }
  std::snprintf(line, sizeof line, "USB Device Name is: %s", device_name());
  screen_text(2, 9, line);
  usb_setup_log("\n");
  usb_setup_log(line);
  ui.rx_ad_device_no = PERSEUS_DEVICE;
  ui.rx_input_mode = 37;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_mode = 0;
  uint8_t e[12] = {};
  lib.EepromRead(e, 8, 12);
  std::snprintf(line, sizeof line, "Microtelecom product code: 0x%04X", get_le16(e + 2));
  screen_text(2, 10, line);
  usb_setup_log("\n");
  usb_setup_log(line);
  std::snprintf(line, sizeof line, "Serial Number: %05hd-%02hX%02hX-%02hX%02hX-%02hX%02hX",
                static_cast<short>(get_le16(e)), static_cast<unsigned short>(e[11]),
                static_cast<unsigned short>(e[10]), static_cast<unsigned short>(e[9]),
                static_cast<unsigned short>(e[8]), static_cast<unsigned short>(e[7]),
                static_cast<unsigned short>(e[6]));
  screen_text(2, 11, line);
  usb_setup_log("\n");
  usb_setup_log(line);
  std::snprintf(line, sizeof line, "Hardware version/revision: %d.%d", e[5], e[4]);
  screen_text(2, 12, line);
  usb_setup_log("\n");
  usb_setup_log(line);
  screen_text(10, 16, "PRESS ANY KEY");
  await_key_refresh();
  if (kill_all_flag) return leave();

  clear_screen();
  std::snprintf(line, sizeof line, "%s selected for input", device_name());
  screen_text(10, 0, line);
  static constexpr const char *RATES[4] = {"125k", "250k", "500k", "1M"};
  for (int i = 0; i < 4; i++) {
    std::snprintf(line, sizeof line, "%d   %sHz", i, RATES[i]);
    screen_text(5, 2 + i, line);
  }
  perseus_record p{};
  std::snprintf(line, sizeof line, "Set output sampling rate (by number 0 to %d)", 3);
  screen_text(5, 7, line);
  p.rate_no = edit_int(50, 7, 2, 0, 3);
  if (kill_all_flag) return leave();
  ui.rx_ad_speed = 80000000 / perseus_rate_divisor(p.rate_no);
  screen_text(5, 8, "Enable preselector ? (0/1)");
  p.preselector = edit_int(32, 8, 1, 0, 1);
  if (kill_all_flag) return leave();
  screen_text(5, 9, "Enable preamp ? (0/1)");
  p.preamp = edit_int(27, 9, 1, 0, 1);
  if (kill_all_flag) return leave();
  screen_text(5, 10, "Enable dither ? (0/1)");
  p.dither = edit_int(27, 10, 1, 0, 1);
  if (kill_all_flag) return leave();
  p.check = PERSEUS_CHECK;
  if (!write_perseus_file(p)) return leave();
  perseuspar = p;
  usb_device_state = -1;
  return 11;
}

// ---------------------------------------------------------------- thread 20
void perseus_input_thread() {
  if (timf1 == nullptr || ad_read_bytes < 1020 || timf1_bytes < 4 * ad_read_bytes ||
      timf1_bytes % ad_read_bytes != 0 || !(interrupt_rate > 0.0f)) {
    thread_protocol_only(SELF);
    return;
  }
  int gain_seen = perseus_gain_count, freq_seen = perseus_freq_count;
  int error = 0;
  usb_wait_for_receiver(SELF, open_perseus);
  if (usb_device_state != -1 && running()) error = configure();
  if (error == 0 && usb_device_state != -1 && running() && wait_for_screen_thread(SELF) && running() &&
      start_input()) {
    input_block_clock clock;
    clock.start();
    bool lost = false;
    thread_reply[SELF] = THRR_RUNNING;
    while (running()) {
      if (perseus_gain_count != gain_seen) {
        gain_seen = perseus_gain_count;
        set_attenuator();
      }
      if (perseus_freq_count != freq_seen) {
        freq_seen = perseus_freq_count;
        set_frequency();
      }
      clock.step();
      const int pos = timf1_write_pos;
      const block_wait w = wait_block();
      if (w == block_wait::silent) {
        // The receiver went away: the next run opens it again (and waits
        // for it).
        lost = true;
        usb_input_fail("The Perseus stopped delivering samples on the USB port: the run ends.");
        break;
      }
      if (w == block_wait::leave || kill_all_flag) break;
      rx_input_block(timf1 + pos);
    }
    stop_input();
    if (lost) usb_device_state = -1;
  }
  if (error != 0) omberr(error);
  thread_reply[SELF] = THRR_FINISHED;
  while (!kill_all_flag && thread_request[SELF] != THRQ_NONE) sleep_us(1000);
}

}  // namespace ombrix
