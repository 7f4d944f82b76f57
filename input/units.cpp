// The converter units on the parallel port: their table and send queue, the
// bit-by-bit transfer, the receive and transmit band and gain words, the
// hand key, the TX control line and the hardware interface test.
#include <cmath>
#include <cstdio>
#include <mutex>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"

namespace ombrix {

const char *unit_names[256];
int32_t unit_words[256];
int8_t unit_bits[256];
std::atomic<int> unit_send_state{0};
std::atomic<uint8_t> unit_error{0};
std::atomic<int> units_pending{0};
std::atomic<int> hand_key{0};
int parport_control_value = 1;
double tx_band_offset = 0.0;
int rx_unit_row = -1;

const unit_band_row unit_band_table[UNIT_BAND_ROWS] = {
    {0.0, 0.0, 0.0, +1, 0},         {0.025, 1.675, 2.15, -1, 5},
    {0.025, 2.5, 2.5, +1, 1},       {0.025, 3.475, 3.95, -1, 6},
    {0.025, 6.975, 7.45, -1, 7},    {0.025, 9.975, 10.45, -1, 8},
    {0.025, 10.675, 10.75, -1, 2},  {0.025, 13.975, 14.45, -1, 9},
    {0.025, 69.975, 70.45, -1, 3},  {0.025, 143.975, 145.95, -1, 4},
};

namespace {

// Unit addresses.
enum : int {
  UNIT_GAIN = 1, UNIT_RXK4 = 2, UNIT_TXK1 = 4, UNIT_RXK3 = 8, UNIT_RXK1 = 16, UNIT_RXK2 = 32,
  UNIT_TXK2 = 64, UNIT_TXK34 = 128
};
// The gain words of -15, -10, -5, 0, +5 and +10 dB.
constexpr int32_t GAIN_WORDS[6] = {6, 14, 3, 11, 5, 13};

// The queue, the words and bit counts, and the changes of unit_send_state:
// pushed by the tuning threads, popped by the sending thread.
std::mutex unit_lock;
int unit_queue[UNIT_QUEUE_SIZE];
int unit_queue_top = -1;

// parport_control_value with its write to the port: the unit transfer and
// the TX side both change it.
std::mutex control_lock;

// The unit being sent: the sending thread's own.
struct unit_transfer {
  int address = 0;
  uint32_t word = 0;
  int bits = 0;
  int attempts = 0;
};
unit_transfer sending;

bool usb_receiver() { return ui.rx_ad_device_no >= 10000 && ui.rx_ad_device_no <= 10002; }
bool units_on_port() { return ui.parport != 0 && parport_present != 0; }

// CONTROL := value with the TX control line (bit 1) kept as the TX side
// set it, between the platform hooks.
void control_write(int value) {
  std::lock_guard<std::mutex> hold(control_lock);
  parport_begin_hook();
  parport_control_value = (value & ~2) | (parport_control_value & 2);
  parport_out(parport_control_value, parport_control_port);
  parport_end_hook();
}
// CONTROL with the clock (bit 0) set and the data bit, inverted, on bit 3.
void control_bit(uint32_t word) { control_write((word & 1u) != 0 ? 1 : 9); }

// Stores a unit's word and queues the unit when the word differs from the
// one queued last; a full queue is internal error full_error. True when the
// unit was queued.
bool queue_word(int address, int32_t word, int bits, int full_error) {
  {
    std::lock_guard<std::mutex> hold(unit_lock);
    if (unit_words[address] == word) return false;
    if (unit_queue_top < UNIT_QUEUE_SIZE - 1) {
      unit_words[address] = word;
      unit_bits[address] = static_cast<int8_t>(bits);
      unit_queue[++unit_queue_top] = address;
      return true;
    }
  }
  omberr(full_error);
  return false;
}

// After words were queued: a transfer starts unless one runs (it takes the
// new units when its unit is done).
void start_transfer() {
  std::lock_guard<std::mutex> hold(unit_lock);
  if (unit_queue_top < 0 || unit_send_state != 0) return;
  unit_step_time = now_seconds();
  unit_send_state = 1;
}

// Takes the unit at the top of the queue; false when the queue is empty.
bool pop_unit(unit_transfer &t) {
  std::lock_guard<std::mutex> hold(unit_lock);
  if (unit_queue_top < 0) return false;
  t.address = unit_queue[unit_queue_top--];
  t.word = static_cast<uint32_t>(unit_words[t.address]);
  t.bits = unit_bits[t.address];
  return true;
}

// The band row of a frequency: the first whose last is at or above it (row
// 9 above row 8), or the row below when the frequency lies below the row's
// first by more than `margin` and below the middle of the gap.
int band_row(double find, double below_first, double f) {
  int row = UNIT_BAND_ROWS - 1;
  for (int r = 0; r < UNIT_BAND_ROWS - 1; r++)
    if (unit_band_table[r].last >= find) {
      row = r;
      break;
    }
  if (row > 0 && below_first < unit_band_table[row].first) {
    const float mean = static_cast<float>((unit_band_table[row].first + unit_band_table[row - 1].last) * 0.5);
    if (f < mean) row--;
  }
  return row;
}

// The channel number of a position x in a row: trunc(x + round) steps from
// the first, at least 0 and at most one past the row's last (row 0 has no
// steps: 0).
int channel_number(const unit_band_row &b, float x, float round) {
  if (!(b.step > 0.0)) return 0;
  const float q = (x - static_cast<float>(b.first)) / static_cast<float>(b.step) + round;
  const float top = static_cast<float>((b.last - b.first) / b.step) + 2.0f;
  if (!(q > 0.0f)) return 0;
  return static_cast<int>(q < top ? q : top);
}

// The units of a chain type: the band word unit and the channel units, the
// receive or the transmit side.
bool queue_chain(int chain_type, int n, bool tx, int full_error) {
  bool queued = false;
  const auto k1 = [&](int m) { queued |= queue_word(tx ? UNIT_TXK1 : UNIT_RXK1, 8 >> m, 4, full_error); };
  const auto k2 = [&](int m) {
    queued |= queue_word(tx ? UNIT_TXK2 : UNIT_RXK2, 16 >> (m / 4), 5, full_error);
    k1(m % 4);
  };
  switch (chain_type) {
    case 2: k1(n); break;
    case 3: k2(n); break;
    case 4:
      queued |= queue_word(tx ? UNIT_TXK34 : UNIT_RXK3, 8 >> (n / 20), 4, full_error);
      k2(n % 20);
      break;
    case 5: case 6: case 7: case 8: case 9:
      queued |= queue_word(tx ? UNIT_TXK34 : UNIT_RXK4, 16 >> (chain_type - 5), 5, full_error);
      k2(n);
      break;
    default: break;
  }
  return queued;
}

void usb_gain(int step, int lowest, std::atomic<int> &count) {
  fg.gain_inc = step;
  int g = fg.gain / step * step;
  fg.gain = g < lowest ? lowest : g > 0 ? 0 : g;
  if (units_pending == 0) count++;
}

}  // namespace

int units_queued() {
  std::lock_guard<std::mutex> hold(unit_lock);
  return unit_queue_top + 1;
}

namespace {
// Every address named, with no word queued yet.
void name_units() {
  for (int a = 0; a < 256; a++) {
    unit_names[a] = "Undef";
    unit_words[a] = -1;
    unit_bits[a] = 0;
  }
  unit_names[UNIT_GAIN] = "Gain(RXK4)";
  unit_names[UNIT_RXK4] = "RXK4";
  unit_names[UNIT_TXK1] = "TXK1";
  unit_names[UNIT_RXK3] = "RXK3";
  unit_names[UNIT_RXK1] = "RXK1";
  unit_names[UNIT_RXK2] = "RXK2";
  unit_names[UNIT_TXK2] = "TXK2";
  unit_names[UNIT_TXK34] = "TXK3 or TXK4";
}
// From start-up on, as after init_unit_table: a unit transfer never finds a
// name missing.
[[maybe_unused]] const bool units_named = (name_units(), true);
}  // namespace

void init_unit_table() {
  std::lock_guard<std::mutex> hold(unit_lock);
  name_units();
  units_pending = usb_receiver() ? 0 : 1;
  unit_queue_top = -1;
  unit_send_state = 0;
  unit_step_time = now_seconds();
  rx_unit_row = -1;
}

void unit_send_step() {
  unit_transfer &t = sending;
  switch (unit_send_state.load()) {
    case 1:
      if (!pop_unit(t)) {
        omberr(988342);
        return;
      }
      unit_error = 0;
      parport_out(t.address, ui.parport);
      control_bit(t.word);
      unit_send_state = 2;
      break;
    case 2: {
      int value;
      {
        std::lock_guard<std::mutex> hold(control_lock);
        value = parport_control_value ^ 1;
      }
      control_write(value);
      t.attempts = 0;
      unit_send_state = 3;
      break;
    }
    case 3: {
      const int echo = parport_in(parport_status_port) & parport_pin_mask;
      if ((echo == parport_pin_invert) != ((t.word & 1u) != 0)) {
        if (++t.attempts < 4) return;  // read again at the next step
        unit_error = 1;
      }
      if (--t.bits <= 0) {
        parport_out(0, ui.parport);
        unit_send_state = 4;
      } else {
        t.word >>= 1;
        control_bit(t.word);
        unit_send_state = 2;
      }
      break;
    }
    case 4:
      parport_out(t.address, ui.parport);
      unit_send_state = 5;
      break;
    case 5: {
      parport_out(0, ui.parport);
      {
        std::lock_guard<std::mutex> hold(unit_lock);
        unit_send_state = unit_queue_top >= 0 ? 1 : 0;
        if (unit_queue_top < 0) units_pending = 0;
      }
      control_write(1);
      if (unit_error != 0) {
        char text[40];
        std::snprintf(text, sizeof text, "ERROR: %s", unit_names[t.address]);
        wg_message(text, 5);
      }
      break;
    }
    default: break;
  }
}

void read_parport_key() {
  if (parport_present == 0) return;
  if (ui.parport_read_pin == 13) {  // pin 13 carries the units' echo
    hand_key = 0;
    return;
  }
  hand_key = (parport_in(parport_status_port) & 0x10) == 0 ? 1 : 0;
}

void set_tx_control_pin(int on) {
  if (parport_present == 0) return;
  std::lock_guard<std::mutex> hold(control_lock);
  parport_begin_hook();
  if (on == 1)
    parport_control_value &= ~2;
  else
    parport_control_value |= 2;
  parport_out(parport_control_value, parport_control_port);
  parport_end_hook();
}

void set_rx_rf_gain() {
  if (file_state > 1) return;
  switch (ui.rx_ad_device_no) {
    case 10000: usb_gain(10, -30, rx_gain_count); return;
    case 10001: usb_gain(1, -36, rx_gain_count); return;
    case 10002: usb_gain(10, -30, perseus_gain_count); return;
    default: break;
  }
  if (!units_on_port() || rx_unit_row < 0) return;
  const int type = unit_band_table[rx_unit_row].chain_type;
  if (type < 5) return;
  fg.gain_inc = 5;
  int g = fg.gain / 5 * 5;
  g = g < -15 ? -15 : g > 10 ? 10 : g;
  fg.gain = g;
  if (queue_word(UNIT_GAIN, GAIN_WORDS[(g + 15) / 5], 4, 213767)) start_transfer();
}

void set_rx_unit_band() {
  if (file_state > 1) {
    request_screen_job(JOB_WG_FREQ_SCALE);
    return;
  }
  const int device = ui.rx_ad_device_no;
  if (device == 10000 || device == 10001) {
    float f = static_cast<float>(fg.freq);
    if (f > 66.6666666f) f -= std::trunc(f * 0.015000000015f) * 66.6666666f;
    fg.direction = f > 33.3333333f ? -1 : 1;
    rx_direction = fg.direction;
    fg.fq_inc = 0.1;
    if (units_pending == 0) rx_freq_count++;
    return;
  }
  if (device == 10002) {
    fg.direction = rx_direction = 1;
    fg.fq_inc = 0.1;
    if (units_pending == 0) perseus_freq_count++;
    return;
  }
  if (!units_on_port()) return;
  const int row = band_row(fg.freq, fg.freq, static_cast<float>(fg.freq));
  const unit_band_row &b = unit_band_table[row];
  if (row != rx_unit_row) {
    // The gain word belongs to the new band: the row is remembered first.
    rx_unit_row = row;
    set_rx_rf_gain();
  }
  int n = channel_number(b, static_cast<float>(fg.freq), 0.5f);
  for (;;) {
    fg.freq = n * b.step + b.first;
    if (!(fg.freq > b.last + 0.0000001) || n == 0) break;
    n--;
  }
  fg.fq_inc = b.step;
  fg.direction = rx_direction = b.direction;
  request_screen_job(JOB_WG_FREQ_SCALE);
  if (queue_chain(b.chain_type, n, false, 213768))
    start_transfer();
  else
    units_pending = 0;
}

void set_tx_unit_band() {
  if (!units_on_port()) return;
  const double F = tg.freq;
  const int row = band_row(F + 0.013, F + 0.038, static_cast<float>(F));
  const unit_band_row &b = unit_band_table[row];
  float x = static_cast<float>(F - 0.0125);
  if (x < 0.0f) x = 0.0f;
  int n = channel_number(b, x, 0.0f);
  double band = n * b.step + b.first;
  while (band > b.last + 0.001 && n > 0) band = --n * b.step + b.first;
  tg.band_fq = band;
  double offset = F - band;
  offset = offset < 0.013 ? 0.013 : offset > 0.038 ? 0.038 : offset;
  tx_band_offset = offset;
  tg.freq = band + offset;
  tg.fq_inc = b.step;
  tg.direction = b.direction;
  if (input_hooks.set_tx_phase_step != nullptr) input_hooks.set_tx_phase_step();
  if (queue_chain(b.chain_type, n, true, 213766)) start_transfer();
}

// ---------------------------------------------------------------- the hardware interface test

namespace {
void show_bit(int column, int row, const char *format, int value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  screen_text(column, row, text);
}
}  // namespace

void parport_test() {
  clear_screen();
  if (parport_present == 0) {
    omberr(1064);
    return;
  }
  init_unit_table();
  int d = 0, c = 0;
  screen_text(3, 4, "DATA PORT (address, output only)");
  screen_text(2, 6, "Enter 0 to 7 for bit to toggle");
  screen_text(5, 8, "Bit:");
  screen_text(2, 9, "Status:");
  screen_text(5, 10, "Pin:");
  screen_text(3, 22, "CONTROL PORT input pins");
  screen_text(5, 25, "Bit:");
  screen_text(2, 26, "Status:");
  screen_text(5, 27, "Pin:");
  screen_text(5, 14, "Enter D to toggle data (pin 17)");
  screen_text(5, 15, "Enter C to toggle clock (pin 1)");
  if (ui.parport_read_pin == 13) screen_text(5, 19, "Read pin 13 is also the hand key: the hand key is not read");
  static const int status_pins[5] = {15, 13, 12, 10, 11};  // STATUS bits 3 to 7
  for (;;) {
    for (int bit = 0; bit < 8; bit++) {
      show_bit(11 + 3 * bit, 8, "%1d", bit);
      show_bit(11 + 3 * bit, 9, "%1d", (d >> bit) & 1);
      show_bit(11 + 3 * bit, 10, "%1d", bit + 2);
    }
    screen_text(40, 9, "                    ");
    screen_text(40, 9, unit_names[d]);
    screen_text(3, 17, "Data=");
    screen_text(8, 17, (c & 8) == 0 ? "H" : "L");
    screen_text(23, 17, "Clock=");
    screen_text(29, 17, (c & 1) != 0 ? "L" : "H");
    parport_out(d, ui.parport);
    parport_out(c, parport_control_port);
    for (;;) {
      const int s = parport_in(parport_status_port);
      for (int i = 0; i < 5; i++) {
        const int bit = 3 + i, column = 12 + 3 * i;
        set_text_colour(status_pins[i] == ui.parport_read_pin ? 12 : 7);
        show_bit(column, 25, "%1d", bit);
        show_bit(column, 26, "%1d", (s >> bit) & 1);
        show_bit(column - 1, 27, "%2d", status_pins[i]);
      }
      set_text_colour(7);
      refresh_screen();
      poll_key();
      if (kill_all_flag) return;
      if (current_key != 0) break;
      sleep_us(10000);
    }
    const int k = to_upper(current_key);
    if (k == 'X') return;
    if (k >= '0' && k <= '7') d ^= 1 << (k - '0');
    if (k == 'D') c ^= 8;
    if (k == 'C') c ^= 1;
  }
}

}  // namespace ombrix
