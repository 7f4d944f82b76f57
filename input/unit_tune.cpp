// The unit calibration of ANALOG HARDWARE TUNE (thread 18): a single 1 bit
// walked through a converter unit's shift register, the corrected first-FFT
// power measured in equal segments after every clock, and one marker per
// segment and RF channel drawn around the reference level tune_offset.
#include <cmath>
#include <cstdio>

#include "frame/frame.h"
#include "input/input.h"
#include "input/unit_tune.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

float tune_offset = 0.0f;

const tune_unit tune_units[4] = {
    {'A', "RXK1", 16, 4, 8, 2, 14, 3700.0f, "K1"},
    {'B', "RXK2", 32, 5, 4, 1, 4, 4200.0f, "K2"},
    {'C', "RXK3", 8, 4, 4, 1, 4, 5400.0f, "K3"},
    {'D', "RXK4", 2, 4, 8, 2, 14, 3700.0f, "K4"},
};

const tune_unit *tune_unit_for_key(int key) {
  for (const tune_unit &u : tune_units)
    if (u.key == key) return &u;
  return nullptr;
}

void parport_control_write(int value) {
  parport_out(value & 0xff, parport_control_port);
  sleep_us(1000);
}

void unit_clock_bit(int bit) {
  const int value = bit != 0 ? 1 : 9;
  parport_control_write(value);
  parport_out(value & ~1, parport_control_port);
  sleep_us(1000);
}

void unit_echo_test(int address, int bit) {
  parport_out(address, ui.parport);
  sleep_us(1000);
  const int echo = parport_in(parport_status_port) & parport_pin_mask;
  if ((echo == parport_pin_invert) != (bit != 0)) unit_error.fetch_add(1);
}

void unit_word_send(int address, int word, int bits) {
  for (int i = 0; i < bits; i++) {
    const int bit = (word >> i) & 1;
    parport_out(0, ui.parport);
    unit_clock_bit(bit);
    unit_echo_test(address, bit);
  }
  parport_out(0, ui.parport);
}

int tune_level_row(float sum, float offset, int height) {
  // A sum of 0 (nothing measured yet) has no level: its marker stands at
  // the bottom.
  double row = height - 9;
  if (sum > 0.0f && std::isfinite(sum)) {
    const double level = std::trunc(1000.0 * std::log10(static_cast<double>(sum)) - offset);
    row = height - level;
  }
  if (row <= 29) row = 30;
  if (row > height - 9) row = height - 9;
  return static_cast<int>(row);
}

void tune_init(unit_tune_state &t) {
  for (auto &s : t.sums) s[0] = s[1] = 0.0f;
  for (int &r : t.rows) r = screen_height / 2;
  t.unit = nullptr;
  t.pos = t.base = 0;
}

void tune_rxk1_composite(unit_tune_state &t) {
  const tune_unit &u = *t.unit;
  auto &s = t.sums;
  for (int e = 0; e < u.stride; e++)
    for (int c = 0; c < 2; c++)
      for (int k = 1; k <= 3; k++) s[e + k * u.shift][c] += s[e + k * u.stride][c];
  // Each slot divided by the number of positions that cover it.
  for (int i = 0, j = u.stride - 1, pair = 0; i <= j; i++, j--, pair++) {
    const float f = 1.0f / static_cast<float>(1 + pair / u.shift);
    for (int c = 0; c < 2; c++) {
      s[i][c] *= f;
      if (j != i) s[j][c] *= f;
    }
  }
}

bool tune_draw_cycle(unit_tune_state &t) {
  const tune_unit &u = *t.unit;
  auto &s = t.sums;
  int slots = 0, n = 0, x2 = 0, cleared = 0;
  switch (u.address) {
    case 16:  // RXK1: the composite of the positions, each slot averaged
      tune_rxk1_composite(t);
      slots = n = u.stride;
      x2 = 3 * u.stride * 8 + 120;
      cleared = 4 * u.stride;
      break;
    case 32: slots = n = cleared = 5 * u.stride; x2 = 15 * u.stride * 8 + 120; break;
    case 8:
      slots = cleared = 4 * u.stride;
      n = 5 * u.stride;
      x2 = 15 * u.stride * 8 + 120;
      break;
    default: return !kill_all_flag;  // RXK4: nothing is drawn
  }
  for (int e = 0; e < slots; e++) {
    fill_box(30 + 12 * e, t.rows[e], 8, 8, 0);
    t.rows[e] = tune_level_row(s[e][0], tune_offset, screen_height);
    fill_box(30 + 12 * e, t.rows[e], 8, 8, 10);
    fill_box(60 + 12 * (e + n), t.rows[e + n], 8, 8, 0);
    t.rows[e + n] = tune_level_row(s[e][1], tune_offset, screen_height);
    fill_box(60 + 12 * (e + n), t.rows[e + n], 8, 8, 13);
  }
  for (int line : {0, -100, 100}) {
    hline(0, screen_height / 2 + line, x2, 7);
    if (kill_all_flag) return false;
  }
  for (int e = 0; e < cleared; e++) s[e][0] = s[e][1] = 0.0f;
  return true;
}

void tune_add_transform(unit_tune_state &t, const float *slot, const float *weight,
                        const float *filter_corr, int size) {
  const int segments = t.unit->segments;
  const int L = size / segments;
  for (int sgm = 0; sgm < segments; sgm++)
    for (int j = 0; j < L; j++) {
      const int b = sgm * L + j;
      const int u = size - 1 - b;
      if (!(weight[u] < 0.1f)) continue;
      for (int c = 0; c < 2; c++) {
        const float xr = slot[4 * b + 2 * c], xi = slot[4 * b + 2 * c + 1];
        const float cr = filter_corr[4 * u + 2 * c], ci = filter_corr[4 * u + 2 * c + 1];
        const float pr = xr * cr - xi * ci, pi = xr * ci + xi * cr;
        t.sums[t.base + sgm][c] += weight[u] * (pr * pr + pi * pi);
      }
    }
}

namespace {

constexpr int SELF = THREAD_UNIT_CALIBRATE;

bool must_leave() { return kill_all_flag != 0 || thread_request[SELF] == THRQ_LEAVE; }

// The input passed over while nothing is measured: every unit of semaphore
// 0 taken and the ring marked read, so that an input that waits for room
// (a replayed recording) keeps coming.
void pass_over_input() {
  if (counting_sem *s = semaphores[SEM_INPUT].load())
    while (s->try_wait()) {
    }
  timf1_read_pos = timf1_write_pos.load();
}

// One unit of semaphore 0; false when the thread is asked to leave.
bool take_input() {
  sem_wait(SEM_INPUT);
  return thread_request[SELF] != THRQ_LEAVE && !kill_all_flag;
}

// The selection screen until a unit is picked; null when the thread must
// leave.
const tune_unit *select_unit() {
  clear_screen();
  screen_text(5, 5, "Select unit");
  screen_text(8, 7, "A=RXK1");
  screen_text(8, 8, "B=RXK2");
  screen_text(8, 9, "C=RXK3");
  screen_text(8, 10, "D=RXK4");
  screen_text(8, 11, "X=Exit (calibrate)");
  refresh_screen();
  for (;;) {
    sleep_us(20000);
    pass_over_input();
    if (must_leave()) return nullptr;
    if (thread_request[SELF] == THRQ_PAUSE) {
      thread_reply[SELF] = THRR_PAUSED;
      while (thread_request[SELF] == THRQ_PAUSE && !must_leave()) {
        sleep_us(20000);
        pass_over_input();
      }
      if (thread_request[SELF] != THRQ_RUN) return nullptr;
      thread_reply[SELF] = THRR_RUNNING;
      continue;
    }
    if (const tune_unit *u = tune_unit_for_key(to_upper(current_key))) return u;
  }
}

// The preset words of RXK2 and RXK3: false (the message shown) when a unit
// did not answer.
bool preset_units(const tune_unit &u) {
  if (u.address != 32 && u.address != 8) return true;
  unit_error = 0;
  struct preset {
    int address, bits;
    const char *suffix;
  };
  const preset k1{16, 4, "K1"}, k2{32, 5, "K2"};
  for (const preset &p : {k1, k2}) {
    if (p.address == 32 && u.address != 8) break;
    unit_word_send(p.address, 4, p.bits);
    if (unit_error != 0) {
      char text[40];
      std::snprintf(text, sizeof text, "No response from RX%s", p.suffix);
      set_text_colour(12);
      screen_text(10, 12, text);
      set_text_colour(7);
      screen_text(15, 15, "Press X");
      refresh_screen();
      return false;
    }
  }
  return true;
}

// Waits `bytes` of input (units of semaphore 0), passing it over.
bool settle(int bytes) {
  while (bytes > 0) {
    if (!take_input()) return false;
    timf1_read_pos = timf1_write_pos.load();
    bytes -= timf1_blockbytes;
  }
  return true;
}

// One step of the measurement; false when the thread must leave.
bool measure_step(unit_tune_state &t, const float *weight) {
  const tune_unit &u = *t.unit;
  parport_out(0, ui.parport);
  if (++t.pos >= u.bits) t.pos = 0;
  t.base += u.stride;
  int bit = 0;
  if (t.pos == u.bits - 1) {
    t.base = 0;
    if (!tune_draw_cycle(t)) return false;
    refresh_screen();
    bit = 1;
  }
  unit_clock_bit(bit);
  unit_echo_test(u.address, bit);

  if (input_hooks.update_delay_times != nullptr) input_hooks.update_delay_times();
  const float d = delay_fft1 + delay_raw + 0.01f;
  const int bpf = bytes_per_fragment > 0 ? bytes_per_fragment : 1;
  const int m = static_cast<int>(d * 384000.0f / static_cast<float>(bpf) + 1.0f);
  if (!settle(m * bpf + ad_read_bytes)) return false;
  for (int twice = 0; twice < 2; twice++) {
    const int seen = timf1_write_pos;
    while (timf1_write_pos == seen)
      if (!take_input()) return false;
  }
  timf1_read_pos = (timf1_write_pos - timf1_release_margin - 2 * ad_read_bytes + timf1_bytes) &
                   timf1_mask;
  for (int got = 0; got < tune_buffer_bytes;) {
    if (!take_input()) return false;
    got += timf1_blockbytes;
    fft1_write_pos = 0;
    fft1_transform();
    tune_add_transform(t, fft1_float, weight, fft1_filter_corr, fft1_size);
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.1f dB  ", tune_offset * 0.01);
  screen_text(1, 1, text);
  if (unit_error != 0) {
    set_text_colour(12);
    screen_text(20, 1, "No response from parallel port");
  } else {
    screen_text(20, 1, "                                ");
  }
  unit_error = 0;
  set_text_colour(7);
  refresh_screen();
  return true;
}

// A pause between two steps: the input passed over until the request
// changes. False when the thread must leave.
bool tune_pause() {
  if (!pause_passing_input(SELF, timf1_blockbytes)) return false;
  thread_reply[SELF] = THRR_RUNNING;
  return true;
}

unit_tune_state tune;

void unit_calibrate() {
  thread_reply[SELF] = THRR_RUNNING;
  tune_offset = 0.0f;
  tune_init(tune);
  const tune_unit *u = select_unit();
  if (u == nullptr || !preset_units(*u)) return;
  tune.unit = u;
  tune_offset = u->offset;

  iq_ram_state = 0;
  genparm[AFC_ENABLE] = 0;
  genparm[SECOND_FFT_ENABLE] = 0;
  if (run_status != 0) return;
  clear_screen();
  float *weight = fft1_desired_response;
  if (weight == nullptr || fft1_filter_corr == nullptr || fft1_float == nullptr) return;
  for (int i = 0; i < fft1_size; i++)
    weight[i] = 0.001f / (fft1_desired_response[i] * fft1_desired_response[i]);
  rx_direction = -1;
  screen_text(1, 0, "Connect pulse generator to RX");
  screen_text(30, 0, u->suffix);
  for (int i = 0; i < u->bits - 1; i++) unit_clock_bit(0);
  tune.pos = u->bits - 2;
  tune.base = 0;
  refresh_screen();
  thread_reply[SELF] = THRR_RUNNING;
  for (;;) {
    if (!measure_step(tune, weight)) return;
    const uint8_t rq = thread_request[SELF];
    if (rq == THRQ_RUN) continue;
    if (rq != THRQ_PAUSE || !tune_pause()) return;
  }
}

}  // namespace

void unit_calibrate_thread() {
  unit_calibrate();
  thread_leave(SELF);
}

}  // namespace ombrix
