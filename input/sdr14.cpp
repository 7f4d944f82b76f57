// The SDR-14 and SDR-IQ receivers over the FTDI channel: their control
// messages, the read, write, send, reply and query helpers, the stop, the
// RCF filter design, "par_sdr14", the set-up screen and the input thread
// (numbered thread 4) that programs the receiver and writes its data
// blocks into timf1.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fft/fft.h"
#include "frame/frame.h"
#include "input/input.h"
#include "input/usb.h"
#include "params/params.h"
#include "platform/usb.h"
#include "wideband/wideband.h"

namespace ombrix {

std::atomic<int> rx_gain_count{0}, rx_freq_count{0};
const char *const sdr14_keys[SDR14_FIELDS] = {"M_CIC2", "M_CIC5", "M_RCF", "OL_RCF",
                                              "Att",    "Inp.sel", "Check"};
sdr14_record sdr14par{};

// ---------------------------------------------------------------- control messages
namespace {

int header(uint8_t *m, int length, int type) {
  put_le16(m, static_cast<uint16_t>((length & 0x1FFF) | (type << 13)));
  return length;
}

}  // namespace

int sdr14_msg_request(uint8_t *m, int item) {
  header(m, 4, 1);
  put_le16(m + 2, static_cast<uint16_t>(item));
  return 4;
}

int sdr14_msg_request_version(uint8_t *m, int which) {
  header(m, 5, 1);
  put_le16(m + 2, 4);
  m[4] = static_cast<uint8_t>(which);
  return 5;
}

int sdr14_msg_state(uint8_t *m, int run, int sdr14_direct_input) {
  header(m, 8, 0);
  put_le16(m + 2, 0x18);
  m[4] = sdr14_direct_input != 0 ? 0x80 : 0x81;
  m[5] = run != 0 ? 2 : 1;
  m[6] = m[7] = 0;
  return 8;
}

int sdr14_msg_frequency(uint8_t *m, uint32_t hz) {
  header(m, 10, 0);
  put_le16(m + 2, 0x20);
  m[4] = 0;
  put_le32(m + 5, hz);
  m[9] = 1;
  return 10;
}

int sdr14_msg_gain(uint8_t *m, int device, int gain_db, int inp_sel) {
  header(m, 6, 0);
  put_le16(m + 2, 0x38);
  if (device == SDR14_DEVICE) {
    m[4] = 0;
    m[5] = static_cast<uint8_t>(gain_db);
    return 6;
  }
  m[4] = 1;
  // The level byte in single precision; below -inp_sel dB the 10 dB
  // attenuator takes 10 dB of it.
  if (gain_db > -inp_sel) {
    const float p = std::pow(10.0f, -0.05f * static_cast<float>(gain_db));
    m[5] = static_cast<uint8_t>(static_cast<int>(127.0f / p + 0.5f) & 0x7F);
  } else {
    const float p = std::pow(10.0f, -0.05f * static_cast<float>(gain_db + 10));
    m[5] = static_cast<uint8_t>((static_cast<int>(127.0f / p + 0.5f) & 0x7F) | 0x80);
  }
  return 6;
}

int sdr14_msg_register(uint8_t *m, int reg, uint32_t value) {
  header(m, 9, 5);
  put_le16(m + 2, static_cast<uint16_t>(reg));
  put_le32(m + 4, value);
  m[8] = 0;
  return 9;
}

int sdr14_msg_data_ack(uint8_t *m) {
  header(m, 3, 3);
  m[2] = 0;
  return 3;
}

uint32_t sdr14_frequency_hz(double freq_mhz) {
  const double hz = freq_mhz * 1000000.0 + 0.5;
  if (!(hz > 0.0)) return 0;
  if (hz >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(hz);
}

namespace {
int bit_length(uint64_t v) {
  int n = 0;
  while (v != 0) n++, v >>= 1;
  return n;
}
}  // namespace

int sdr14_cic2_scale(int m) {
  const uint64_t h = static_cast<uint64_t>(m > 0 ? m / 2 : 0);
  const int n = bit_length(h * h);
  return n > 6 ? 6 : n;
}

int sdr14_cic5_scale(int m) {
  const uint64_t h = static_cast<uint64_t>(m > 0 ? m / 2 : 0);
  const int n = bit_length(h * h * h * h * h);
  return n > 20 ? 20 : n;
}

// ---------------------------------------------------------------- RCF filter
namespace {

constexpr int RCF_POINTS = 256;
// The design's working array: 256 complex values (real, imaginary) and the
// tables of a 256-point transform. Used by the thread that designs.
struct rcf_work {
  double c[2 * RCF_POINTS];
  double sincos[2 * RCF_POINTS];
  uint16_t permute[RCF_POINTS];
};

void symmetrise(double *c) {
  for (int i = 1; i < RCF_POINTS / 2; i++) {
    const double mean = 0.5 * (c[2 * i] + c[2 * (RCF_POINTS - i)]);
    c[2 * i] = c[2 * (RCF_POINTS - i)] = mean;
  }
  for (int i = 0; i < RCF_POINTS; i++) c[2 * i + 1] = 0.0;
}

void swap_halves(double *c) {
  for (int i = 0; i < RCF_POINTS / 2; i++) {
    std::swap(c[2 * i], c[2 * (i + RCF_POINTS / 2)]);
    std::swap(c[2 * i + 1], c[2 * (i + RCF_POINTS / 2) + 1]);
  }
}

void zero_small(double *c, double limit) {
  for (int i = 0; i < RCF_POINTS; i++)
    if (std::fabs(c[2 * i]) < limit) c[2 * i] = 0.0;
}

void round_large(double *c, double limit) {
  for (int i = 0; i < RCF_POINTS; i++)
    if (std::fabs(c[2 * i]) > limit) c[2 * i] = std::round(c[2 * i]);
}

// Steps 1 to 4 of the design: the Gaussian response, transformed; the
// index m where it fell to 0.3162 of its peak, and the width h.
int design_response(rcf_work &w, int m2, int m5, int mr) {
  const int d = sdr14_rcf_taps(m2, m5, mr);
  const float f = 0.5f * std::sqrt(1.0000004768371582f / static_cast<float>(d));
  std::memset(w.c, 0, sizeof w.c);
  w.c[0] = 1.0;
  for (int m = 1; m < RCF_POINTS / 2; m++) {
    const double x = static_cast<double>(f) * m;
    w.c[2 * m] = w.c[2 * (RCF_POINTS - m)] = std::exp(-(x * x));
  }
  init_fft_tables_d(0, 8, RCF_POINTS, w.sincos, 2 * RCF_POINTS, w.permute, RCF_POINTS);
  symmetrise(w.c);
  dif_fft_pos_d(RCF_POINTS, 8, w.c, w.sincos, w.permute);
  symmetrise(w.c);
  zero_small(w.c, 1e-6);
  int m = 0;
  if (w.c[0] > 0.0) {
    m = 1;
    while (m < RCF_POINTS && w.c[2 * m] > 0.3162 * w.c[0]) m++;
  }
  return static_cast<int>(128.0f / static_cast<float>(mr) - static_cast<float>(m));
}

}  // namespace

int sdr14_rcf_taps(int m2, int m5, int mr) {
  const long d = static_cast<long>(m2) * m5 * mr / 2;
  return d > RCF_POINTS ? RCF_POINTS : (d < 1 ? 1 : static_cast<int>(d));
}

bool sdr14_rcf_possible(int m2, int m5, int mr) {
  if (mr < 1) return false;
  static thread_local rcf_work w;
  return design_response(w, m2, m5, mr) >= 0;
}

void sdr14_design_rcf(int m2, int m5, int mr, int32_t coeffs[256]) {
  static thread_local rcf_work w;
  if (mr < 1) mr = 1;
  int h = design_response(w, m2, m5, mr);
  // A width below zero would sum outside the array: the set-up refuses such
  // decimations, and the design never uses one.
  if (h < 0) h = 0;
  swap_halves(w.c);
  if (h < RCF_POINTS - h) {
    for (int o = h; o <= RCF_POINTS - 1 - h; o++) {
      float sum = 0.0f;
      for (int k = o - h; k <= o + h; k++) sum += static_cast<float>(w.c[2 * k]);
      w.c[2 * o + 1] = sum;
    }
    for (int i = 0; i < RCF_POINTS; i++) w.c[2 * i] = w.c[2 * i + 1];
  }
  swap_halves(w.c);
  symmetrise(w.c);
  dif_fft_neg_d(RCF_POINTS, 8, w.c, w.sincos, w.permute);
  symmetrise(w.c);
  const float scale = w.c[0] != 0.0 ? static_cast<float>(524287.0 / w.c[0]) : 0.0f;
  for (int i = 0; i < RCF_POINTS; i++) w.c[2 * i] *= scale;
  round_large(w.c, 4.0);
  swap_halves(w.c);
  for (int i = 0; i < RCF_POINTS; i++) coeffs[i] = static_cast<int32_t>(w.c[2 * i]);
}

// ---------------------------------------------------------------- "par_sdr14"
namespace {

bool in_range(int32_t v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

int read_sdr14_file(sdr14_record &p) {
  sdr14_record r = p;
  int32_t *const v[SDR14_FIELDS] = {&r.m_cic2, &r.m_cic5, &r.m_rcf, &r.ol_rcf, &r.att, &r.inp_sel, &r.check};
  const int res = read_receiver_file("par_sdr14", sdr14_keys, v, SDR14_FIELDS);
  if (res != 0) return res;
  if (r.check != SDR14_CHECK || !in_range(r.m_cic2, 2, 16) || !in_range(r.m_cic5, 2, 32) ||
      !in_range(r.m_rcf, 2, 32) || !in_range(r.ol_rcf, 0, 7))
    return 2;
  p = r;
  return 0;
}

bool write_sdr14_file(const sdr14_record &p) {
  sdr14_record r = p;
  int32_t *const v[SDR14_FIELDS] = {&r.m_cic2, &r.m_cic5, &r.m_rcf, &r.ol_rcf, &r.att, &r.inp_sel, &r.check};
  return write_receiver_file("par_sdr14", sdr14_keys, v, SDR14_FIELDS);
}

// ---------------------------------------------------------------- the receiver
namespace {

constexpr int SELF = THREAD_SDR14_INPUT;
constexpr int DATA_BYTES = 8192;

// The open receiver: touched only by the thread that opened it (the set-up
// screen, or thread 4 during a run).
plat_ft_device *sdr14_handle = nullptr;
// Data blocks and bodies met outside the stream's own reads go here, never
// into timf1 (which is freed between runs).
uint8_t sdr14_scratch[DATA_BYTES];
// Set by the driver's stop when thread 4 does not finish in time; thread 4
// leaves at its next read and closes the receiver itself.
std::atomic<int> sdr14_close_asked{0};
// True in thread 4: its reads give up when it is asked to leave.
thread_local bool in_input_thread = false;

bool abandoned() {
  if (kill_all_flag != 0) return true;
  return in_input_thread && (thread_request[SELF] != THRQ_RUN || sdr14_close_asked != 0);
}

// Reads exactly count bytes, repeating partial reads; false on a read
// error, or when the reading thread must give up.
bool read_exact(void *buffer, int count, int pause_us = 0) {
  auto *p = static_cast<uint8_t *>(buffer);
  int got = 0;
  while (got < count) {
    const int n = sdr14_read(p + got, count - got);
    if (n < 0) return false;
    got += n;
    if (got < count) {
      if (abandoned()) return false;
      if (pause_us > 0) sleep_us(pause_us);
      else yield_cpu();
    }
  }
  return true;
}

// The message buffer: one message is built in it and sent.
uint8_t msg[16];

void release_device() {
  if (sdr14_handle != nullptr) plat_ft_close(sdr14_handle);
  sdr14_handle = nullptr;
  plat_ft_unload();
  usb_device_state = -1;
}

}  // namespace

void open_sdr14() {
  if (usb_device_state != -1) return;
  char line[300];
  const char *library = plat_library_name("OMBRIX_FTDI_LIBRARY", PLAT_FTDI_LIBRARY);
  if (!plat_ft_load()) {
    std::snprintf(line, sizeof line, "Failed to load %s\n", library);
    usb_setup_log(line);
    usb_setup_log("open_sdr14() returned an error.\n");
    return;
  }
  std::snprintf(line, sizeof line, "File %s loaded.\n", library);
  usb_setup_log(line);
  plat_ft_device *h = nullptr;
  for (const char *name : {"SDR-14", "SDR-IQ"}) {
    if (plat_ft_open_ex(name, PLAT_FT_OPEN_BY_DESCRIPTION, &h) == PLAT_FT_OK) {
      std::snprintf(line, sizeof line, "%s open OK\n", name);
      usb_setup_log(line);
      break;
    }
    std::snprintf(line, sizeof line, "Could not open %s\n", name);
    usb_setup_log(line);
  }
  if (h == nullptr || plat_ft_set_timeouts(h, 500, 500) != PLAT_FT_OK) {
    if (h != nullptr) plat_ft_close(h);
    plat_ft_unload();
    usb_setup_log("open_sdr14() returned an error.\n");
    return;
  }
  sdr14_handle = h;
  usb_device_state = 1;
  usb_setup_log("open_sdr14() sucessful.\n");
}

void close_sdr14() {
  if (usb_device_state == -1 || sdr14_handle == nullptr) {
    usb_device_state = -1;
    return;
  }
  sdr14_stop();
  release_device();
}

int sdr14_write(const void *buffer, int count) {
  uint32_t done = 0;
  return plat_ft_write(sdr14_handle, buffer, static_cast<uint32_t>(count), &done);
}

int sdr14_read(void *buffer, int count) {
  uint32_t done = 0;
  if (plat_ft_read(sdr14_handle, buffer, static_cast<uint32_t>(count), &done) != PLAT_FT_OK) return -1;
  return static_cast<int>(done);
}

void sdr14_send(const uint8_t *m) { sdr14_write(m, get_le16(m) & 0x1FFF); }

int sdr14_read_reply(char *text) {
  text[0] = 0;
  uint8_t h[2];
  if (!read_exact(h, 2)) return 0;
  const int head = get_le16(h);
  if (head == 0x8000) {
    if (!read_exact(sdr14_scratch, DATA_BYTES)) return 0;
    return -DATA_BYTES;
  }
  // Any other message is as long as its header says.
  const int length = head & 0x1FFF;
  if (length < 4) {
    if (length > 2 && !read_exact(sdr14_scratch, length - 2)) return 0;
    return -(length > 2 ? length - 2 : 0);
  }
  uint8_t item[2];
  if (!read_exact(item, 2)) return 0;
  const int body = length - 4;
  if (body > 0) {
    if (!read_exact(sdr14_scratch, body)) return 0;
    // A body longer than the text holds is read and dropped.
    if (body <= 69) {
      std::memcpy(text, sdr14_scratch, static_cast<size_t>(body));
      text[body] = 0;
    }
  }
  return get_le16(item);
}

namespace {

// Sends the message of m and reads replies until the one of `item`; false
// on a read error or when the reading thread must give up.
bool send_and_await(int item, char *text) {
  sdr14_send(msg);
  for (;;) {
    const int r = sdr14_read_reply(text);
    if (r == item) return true;
    if (r == 0 || abandoned()) return false;
  }
}

// Item 1 to 3, or 4 with which = 1 firmware, 0 boot: the reply's item.
int query(int item, int which, char *text) {
  if (item == 4)
    sdr14_msg_request_version(msg, which);
  else
    sdr14_msg_request(msg, item);
  sdr14_send(msg);
  return sdr14_read_reply(text);
}

// The name, asked up to 4 times until the reply is item 1.
bool query_name(char *text) {
  for (int i = 0; i < 4; i++)
    if (query(1, 0, text) == 1) return true;
  return false;
}

// A version reply's first byte v (signed) shown as v / 100 and v % 100.
void show_version(int row, const char *format, const char *text) {
  const int v = static_cast<int8_t>(text[0]);
  char line[80];
  std::snprintf(line, sizeof line, format, v / 100, v % 100);
  screen_text(5, row, line);
}

void set_frequency() {
  sdr14_msg_frequency(msg, sdr14_frequency_hz(fg.freq));
  sdr14_send(msg);
}

void set_gain(int device) {
  sdr14_msg_gain(msg, device, fg.gain, sdr14par.inp_sel);
  sdr14_send(msg);
}

void write_register(int reg, uint32_t value) {
  sdr14_msg_register(msg, reg, value);
  sdr14_send(msg);
}

}  // namespace

void sdr14_stop() {
  if (sdr14_handle == nullptr) return;
  sdr14_msg_state(msg, 0, ui.rx_ad_device_no == SDR14_DEVICE ? sdr14par.inp_sel : 0);
  sdr14_send(msg);
  const double start = now_seconds();
  uint8_t h[2];
  for (;;) {
    if (now_seconds() - start > 0.2) {
      // No reply to the stop: the receiver is given up.
      release_device();
      return;
    }
    int n = sdr14_read(h, 1);
    if (n < 0) return release_device();
    if (n == 0) {
      sleep_us(2000);
      continue;
    }
    while ((n = sdr14_read(h + 1, 1)) == 0) {
      if (now_seconds() - start > 0.2) break;
      sleep_us(2000);
    }
    if (n < 0) return release_device();
    if (n == 0) continue;
    const int head = get_le16(h);
    int length = head == 0x8000 ? DATA_BYTES + 2 : head & 0x1FFF;
    if (length < 2) length = 2;
    if (length - 2 > 0 && !read_exact(sdr14_scratch, length - 2, 2000)) return release_device();
    if (head != 0x8000 && length >= 4 && get_le16(sdr14_scratch) == 0x18) return;
  }
}

// ---------------------------------------------------------------- the set-up screen
int sdr14_setup() {
  if (!usb_look_for("Looking for an SDR on the USB port.", open_sdr14)) {
    usb_setup_log("open_sdr14 USB failed.\n");
    return 0;
  }
  usb_setup_log("open_sdr14 sucessful.\n");
  auto leave = [] {
    clear_screen();
    close_sdr14();
    return 0;
  };
  if (!usb_use_question("An SDR is detected on the USB port.")) return leave();
  char name[80] = "", line[160];
  query_name(name);
  std::snprintf(line, sizeof line, "Target name: %s", name);
  screen_text(5, 10, line);
  usb_setup_log(line);
  usb_setup_log("\n");
  int device;
  if (std::strcmp(name, "SDR-14") == 0) {
    device = SDR14_DEVICE;
  } else if (std::strcmp(name, "SDR-IQ") == 0) {
    device = SDRIQ_DEVICE;
  } else {
    screen_text(5, 12, "Unknown hardware, can not use.");
    screen_text(5, 13, "Press any key");
    await_key_refresh();
    return leave();
  }
  ui.rx_ad_device_no = device;
  ui.rx_input_mode = 36;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_mode = 0;
  char text[80] = "";
  query(2, 0, text);
  std::snprintf(line, sizeof line, "Serial no: %s", text);
  screen_text(5, 11, line);
  query(3, 0, text);
  show_version(12, "Interface version: %d.%02d", text);
  query(4, 0, text);
  show_version(13, "PIC boot version: %d.%02d", text);
  query(4, 1, text);
  show_version(14, "PIC firmware version: %d.%02d", text);
  screen_text(10, 16, "PRESS ANY KEY");
  await_key_refresh();
  if (kill_all_flag) return leave();

  sdr14_record p = sdr14par;
  if (read_sdr14_file(p) != 0) p = sdr14_record{10, 10, 5, 0, 0, 0, SDR14_CHECK};
  for (;;) {
    clear_screen();
    std::snprintf(line, sizeof line, "%s selected for input", name);
    screen_text(10, 0, line);
    // The three decimations, each with the clock that results.
    struct decimation {
      const char *prompt;
      int maximum;
      int32_t *value;
      const char *clock_format;
      double clock_scale;
    };
    const decimation steps[3] = {
        {"Set CIC2 decimation (2 - 16)", 16, &p.m_cic2, "clk=%.2f MHz", 1.0},
        {"Set CIC5 decimation (2 - 32)", 32, &p.m_cic5, "clk=%.4f MHz", 1.0},
        {"Set RCF decimation (2 - 32)", 32, &p.m_rcf, "clk=%.2f kHz", 1000.0},
    };
    double clk = 66.6666666;
    for (int row = 1; row <= 3; row++) {
      const decimation &d = steps[row - 1];
      screen_text(5, row, d.prompt);
      *d.value = edit_int(35, row, 2, 2, d.maximum);
      if (kill_all_flag) return leave();
      clk /= *d.value;
      std::snprintf(line, sizeof line, d.clock_format, clk * d.clock_scale);
      screen_text(39, row, line);
    }
    if (sdr14_rcf_possible(p.m_cic2, p.m_cic5, p.m_rcf)) {
      ui.rx_ad_speed = static_cast<int32_t>(clk * 1000000.0);
      break;
    }
    // The filter's width would come out below zero.
    set_text_colour(14);
    screen_text(5, 5, "The RCF filter can not be made for these decimations:");
    screen_text(5, 6, "use a larger CIC2 or CIC5 decimation or a smaller RCF decimation.");
    set_text_colour(7);
    screen_text(5, 8, "Press any key");
    await_key_refresh();
    if (kill_all_flag) return leave();
  }
  screen_text(5, 4, "Set RCF output shift (0 - 7)");
  p.ol_rcf = edit_int(35, 4, 1, 0, 7);
  if (kill_all_flag) return leave();
  if (device == SDR14_DEVICE) {
    screen_text(5, 5, "Select direct input (0 - 1)");
    p.inp_sel = edit_int(35, 5, 1, 0, 1);
  } else {
    screen_text(5, 5, "Attenuation below which to use 10dB (10 - 25)");
    p.inp_sel = edit_int(52, 5, 2, 10, 25);
  }
  if (kill_all_flag) return leave();
  p.check = SDR14_CHECK;
  if (!write_sdr14_file(p)) {
    omberr(381264);
    return leave();
  }
  sdr14par = p;
  close_sdr14();
  usb_device_state = -1;
  return 5;
}

// ---------------------------------------------------------------- thread 4
namespace {

// Thread 4 goes on while it is asked to run and the driver's stop has not
// asked it to close the receiver.
bool running() { return thread_request[SELF] == THRQ_RUN && kill_all_flag == 0 && sdr14_close_asked == 0; }

const char *device_name(int code) { return code == SDR14_DEVICE ? "SDR-14" : "SDR-IQ"; }

// Steps 3 to 8: the receiver checked and programmed. False when the run
// cannot go on (the reason is given, or the thread was asked to leave).
bool program_receiver(int device) {
  char text[80] = "";
  if (!query_name(text)) {
    if (running()) usb_input_fail("%s on the USB port does not answer.", device_name(device));
    return false;
  }
  if (std::strcmp(text, device_name(device)) != 0) {
    usb_input_fail("The USB receiver is \"%.20s\", the set-up chose %s: press U.", text,
                   device_name(device));
    return false;
  }
  sdr14_msg_state(msg, 0, 0);
  if (!send_and_await(0x18, text)) return false;
  sdr14_record p = sdr14par;
  const int r = read_sdr14_file(p);
  if (r == 1) {
    usb_input_fail("\"par_sdr14\" is missing: press U to set up the %s.", device_name(device));
    return false;
  }
  if (r != 0) {
    usb_input_fail("\"par_sdr14\" is not valid: press U to set up the %s again.", device_name(device));
    return false;
  }
  const double rate = SDR14_CLOCK_HZ / (static_cast<double>(p.m_cic2) * p.m_cic5 * p.m_rcf);
  if (!(ui.rx_ad_speed > 0) || std::fabs(ui.rx_ad_speed - rate) / ui.rx_ad_speed > 0.0001) {
    usb_input_fail("%d Hz does not match the decimations of \"par_sdr14\": press U.", ui.rx_ad_speed);
    return false;
  }
  sdr14par = p;
  sdr14_msg_gain(msg, device, fg.gain, p.inp_sel);
  if (!send_and_await(0x38, text)) return false;
  sdr14_msg_frequency(msg, sdr14_frequency_hz(fg.freq));
  if (!send_and_await(0x20, text)) return false;

  write_register(0x300, 1);
  write_register(0x30D, 0);
  int32_t coeffs[256];
  sdr14_design_rcf(p.m_cic2, p.m_cic5, p.m_rcf, coeffs);
  for (int i = 0; i < 256; i++) write_register(i, static_cast<uint32_t>(coeffs[i]));
  const int d = sdr14_rcf_taps(p.m_cic2, p.m_cic5, p.m_rcf);
  write_register(0x30C, static_cast<uint32_t>(d - 1));
  write_register(0x30B, static_cast<uint32_t>((128 - d / 2) & 0xFF));
  write_register(0x301, 0);
  write_register(0x305, static_cast<uint32_t>(sdr14_cic2_scale(p.m_cic2)));
  write_register(0x306, static_cast<uint32_t>(p.m_cic2 - 1));
  write_register(0x307, static_cast<uint32_t>(sdr14_cic5_scale(p.m_cic5)));
  write_register(0x308, static_cast<uint32_t>(p.m_cic5 - 1));
  write_register(0x30A, static_cast<uint32_t>(p.m_rcf - 1));
  write_register(0x309, static_cast<uint32_t>(p.ol_rcf));

  // The run was sized for ui's rate; it changes only when the set-up's
  // rounding differs from the receiver's own.
  const int32_t speed = static_cast<int32_t>(rate);
  if (speed != ui.rx_ad_speed) {
    ui.rx_ad_speed = speed;
    update_interleave();
    fft1_hz_per_bin = static_cast<float>(ui.rx_ad_speed) / fft1_size;
    interrupt_rate = static_cast<float>(ui.rx_ad_speed) / 2048.0f;
  }
  write_register(0x300, 0);
  sdr14_msg_state(msg, 1, device == SDR14_DEVICE ? p.inp_sel : 0);
  sdr14_send(msg);
  timf1_release_pos = timf1_write_pos;
  return true;
}

// The blocks of the run until the thread is asked to leave; false after a
// read error (the receiver is then not stopped).
bool stream(int device, int &gain_seen, int &freq_seen) {
  input_block_clock clock;
  clock.start();
  uint8_t h[2];
  while (running()) {
    if (rx_gain_count != gain_seen) {
      gain_seen = rx_gain_count;
      set_gain(device);
    }
    if (rx_freq_count != freq_seen) {
      freq_seen = rx_freq_count;
      set_frequency();
    }
    if (!read_exact(h, 2)) return running() ? false : true;
    const int head = get_le16(h);
    if (head != 0x8000) {
      int body = (head & 0x1FFF) - 2;
      if (body > 0 && !read_exact(sdr14_scratch, body)) return running() ? false : true;
      continue;
    }
    // The acknowledge goes with each rate measurement.
    if (clock.step()) {
      sdr14_msg_data_ack(msg);
      sdr14_send(msg);
    }
    const int pos = timf1_write_pos;
    if (!read_exact(timf1 + pos, DATA_BYTES)) return running() ? false : true;
    timf1_write_pos = (pos + DATA_BYTES) & timf1_mask;
    if (kill_all_flag) break;
    rx_input_block(timf1 + pos);
  }
  return true;
}

}  // namespace

void sdr14_input_thread() {
  if (timf1 == nullptr || timf1_bytes < 2 * DATA_BYTES || timf1_bytes % DATA_BYTES != 0) {
    thread_protocol_only(SELF);
    return;
  }
  in_input_thread = true;
  sdr14_close_asked = 0;
  int gain_seen = rx_gain_count, freq_seen = rx_freq_count;
  const int device = ui.rx_ad_device_no;
  bool stop = false;
  usb_wait_for_receiver(SELF, open_sdr14);
  if (usb_device_state != -1 && running()) {
    stop = true;
    bool lost = false;
    if (program_receiver(device)) {
      if (wait_for_screen_thread(SELF) && running()) {
        thread_reply[SELF] = THRR_RUNNING;
        lost = !stream(device, gain_seen, freq_seen);
      }
    } else {
      lost = running() && usb_input_failed == 0;
    }
    if (lost) {
      // The receiver went away: it cannot be stopped any more.
      stop = false;
      release_device();
      usb_input_fail("%s stopped answering on the USB port: the run ends.", device_name(device));
    }
  }
  // The stop reads on whatever the thread was asked; a stop the driver had
  // to force closes the receiver afterwards, in this thread.
  in_input_thread = false;
  const bool forced = sdr14_close_asked != 0;
  if (stop) sdr14_stop();
  if (forced) release_device();
  thread_reply[SELF] = THRR_FINISHED;
  while (!kill_all_flag && thread_request[SELF] != THRQ_NONE) sleep_us(1000);
}

void sdr14_stalled_stop() { sdr14_close_asked = 1; }

}  // namespace ombrix
