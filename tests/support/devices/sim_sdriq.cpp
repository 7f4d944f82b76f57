// A simulated SDR-IQ (or SDR-14) behind the libftdi1 functions the FTDI
// channel uses, built as a shared object that the program opens in place
// of libftdi1. It answers the control items (name, serial number, versions,
// receiver state, frequency, gain), takes register writes and data
// acknowledges, and while running sends data blocks (header 0x8000 and 2048
// I/Q pairs of 16-bit samples) of a tone, paced at the rate the decimation
// registers give. The tests steer it through the sim_sdr_* functions:
// unplugging it makes every read and write fail.
//
// Environment, read when the library is first used: OMBRIX_SIM_SDR_NAME
// (the name it reports, "SDR-IQ"), OMBRIX_SIM_SDR_TONE ("offset Hz:peak",
// the tone's offset from the tuned frequency and its peak in sample units,
// "1000:3000"), OMBRIX_SIM_SDR_UNPLUG_AFTER (unplugged once the host has
// read that many data blocks; never when unset), OMBRIX_SIM_SDR_LOG (a
// file that gets one line for every frequency the host sets, "freq HZ",
// and every gain, "gain C G").
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct sim_event {
  std::vector<uint8_t> bytes;  // one message as the host wrote it
  long blocks_before;          // data blocks handed to the host before it
};

struct sim_state {
  std::mutex lock;
  bool configured = false;
  std::string name = "SDR-IQ";
  double tone_hz = 1000.0, tone_peak = 3000.0;
  bool unplugged = false;
  long unplug_after = -1;
  std::string log_path;
  bool open = false;
  bool running = false;
  double run_origin = 0.0;   // seconds
  long blocks_made = 0;      // blocks queued since the run began
  long frames = 0;           // frames of the tone so far (its phase)
  long blocks_sent = 0;      // blocks whose last byte the host read
  long block_bytes_left = 0; // bytes of the block being read
  std::deque<uint8_t> out;   // bytes towards the host
  std::deque<long> block_ends;  // out positions (counted from the front) where blocks end
  std::vector<uint8_t> in;   // host bytes not yet a whole message
  std::vector<sim_event> events;
  uint32_t regs[0x400] = {};
  uint32_t freq = 0;
  uint8_t state_byte = 0, gain_c = 0, gain_g = 0;
};
sim_state sim;

double seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void configure() {
  if (sim.configured) return;
  sim.configured = true;
  if (const char *n = std::getenv("OMBRIX_SIM_SDR_NAME")) sim.name = n;
  if (const char *t = std::getenv("OMBRIX_SIM_SDR_TONE")) {
    double hz = 0.0, peak = 0.0;
    if (std::sscanf(t, "%lf:%lf", &hz, &peak) == 2) sim.tone_hz = hz, sim.tone_peak = peak;
  }
  if (const char *u = std::getenv("OMBRIX_SIM_SDR_UNPLUG_AFTER")) sim.unplug_after = std::atol(u);
  if (const char *l = std::getenv("OMBRIX_SIM_SDR_LOG")) sim.log_path = l;
}

// One line to the log file, when there is one.
void log_line(const char *format, unsigned a, unsigned b) {
  if (sim.log_path.empty()) return;
  std::FILE *f = std::fopen(sim.log_path.c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, format, a, b);
  std::fclose(f);
}

// The output rate the decimation registers give (133333 Hz before any).
double rate() {
  const double m2 = sim.regs[0x306] + 1.0, m5 = sim.regs[0x308] + 1.0, mr = sim.regs[0x30A] + 1.0;
  if (sim.regs[0x306] == 0 || sim.regs[0x308] == 0 || sim.regs[0x30A] == 0) return 133333.0;
  return 66666666.6 / (m2 * m5 * mr);
}

void put(const uint8_t *p, size_t n) { sim.out.insert(sim.out.end(), p, p + n); }

void reply(uint16_t item, const uint8_t *body, int n) {
  const int len = 4 + n;
  const uint8_t head[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                           static_cast<uint8_t>(item), static_cast<uint8_t>(item >> 8)};
  put(head, 4);
  put(body, static_cast<size_t>(n));
}

void queue_block() {
  uint8_t b[2 + 8192];
  b[0] = 0x00, b[1] = 0x80;
  const double fs = rate();
  for (int k = 0; k < 2048; k++) {
    const double ph = 2.0 * M_PI * sim.tone_hz * static_cast<double>(sim.frames + k) / fs;
    const auto i = static_cast<int16_t>(std::lrint(sim.tone_peak * std::cos(ph)));
    const auto q = static_cast<int16_t>(std::lrint(sim.tone_peak * std::sin(ph)));
    b[2 + 4 * k] = static_cast<uint8_t>(i), b[3 + 4 * k] = static_cast<uint8_t>(i >> 8);
    b[4 + 4 * k] = static_cast<uint8_t>(q), b[5 + 4 * k] = static_cast<uint8_t>(q >> 8);
  }
  sim.frames += 2048;
  put(b, sizeof b);
  sim.block_ends.push_back(static_cast<long>(sim.out.size()));
  sim.blocks_made++;
}

void message(const uint8_t *m, int len) {
  sim.events.push_back({std::vector<uint8_t>(m, m + len), sim.blocks_sent});
  const int type = m[1] >> 5;
  const uint16_t item = len >= 4 ? static_cast<uint16_t>(m[2] | (m[3] << 8)) : 0;
  if (type == 1) {  // request an item
    uint8_t body[40] = {};
    int n = 0;
    switch (item) {
      case 1: n = static_cast<int>(sim.name.size()) + 1, std::memcpy(body, sim.name.c_str(), n); break;
      case 2: n = 9, std::memcpy(body, "SIM00042", 9); break;
      case 3: n = 1, body[0] = 123; break;
      case 4: n = 1, body[0] = len >= 5 && m[4] == 1 ? 105 : 103; break;
      default: return;
    }
    reply(item, body, n);
  } else if (type == 0 && len >= 4) {  // set an item: the reply echoes it
    if (item == 0x18 && len >= 6) {
      sim.state_byte = m[4];
      const bool run = m[5] == 2;
      if (run && !sim.running) {
        sim.run_origin = seconds();
        sim.blocks_made = 0;
      }
      sim.running = run;
    } else if (item == 0x20 && len >= 9) {
      sim.freq = m[5] | (m[6] << 8) | (m[7] << 16) | (static_cast<uint32_t>(m[8]) << 24);
      log_line("freq %u\n", sim.freq, 0);
    } else if (item == 0x38 && len >= 6) {
      sim.gain_c = m[4], sim.gain_g = m[5];
      log_line("gain %u %u\n", sim.gain_c, sim.gain_g);
    }
    put(m, static_cast<size_t>(len));
  } else if (type == 5 && len == 9) {  // register write
    const int reg = m[2] | (m[3] << 8);
    if (reg >= 0 && reg < 0x400)
      sim.regs[reg] = m[4] | (m[5] << 8) | (m[6] << 16) | (static_cast<uint32_t>(m[7]) << 24);
  }
  // Type 3 is the data acknowledge: nothing comes back.
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- the libftdi1 functions
__attribute__((visibility("default"))) void *ftdi_new() {
  std::lock_guard<std::mutex> g(sim.lock);
  configure();
  return new int(1);
}
__attribute__((visibility("default"))) void ftdi_free(void *c) { delete static_cast<int *>(c); }

__attribute__((visibility("default"))) int ftdi_usb_open_desc(void *, int vendor, int product,
                                                              const char *description, const char *) {
  std::lock_guard<std::mutex> g(sim.lock);
  if (sim.unplugged || sim.open || vendor != 0x0403 || product != 0x6001) return -3;
  if (description == nullptr || sim.name != description) return -3;
  sim.open = true;
  sim.running = false;
  sim.out.clear();
  sim.block_ends.clear();
  sim.in.clear();
  sim.block_bytes_left = 0;
  return 0;
}

__attribute__((visibility("default"))) int ftdi_usb_close(void *) {
  std::lock_guard<std::mutex> g(sim.lock);
  sim.open = false;
  sim.running = false;
  return 0;
}

__attribute__((visibility("default"))) int ftdi_set_latency_timer(void *, unsigned char) { return 0; }

__attribute__((visibility("default"))) int ftdi_write_data(void *, const unsigned char *p, int n) {
  std::lock_guard<std::mutex> g(sim.lock);
  if (sim.unplugged || !sim.open) return -666;
  sim.in.insert(sim.in.end(), p, p + n);
  for (;;) {
    if (sim.in.size() < 2) break;
    int len = (sim.in[0] | (sim.in[1] << 8)) & 0x1FFF;
    if (len < 2) len = 2;
    if (sim.in.size() < static_cast<size_t>(len)) break;
    message(sim.in.data(), len);
    sim.in.erase(sim.in.begin(), sim.in.begin() + len);
  }
  return n;
}

__attribute__((visibility("default"))) int ftdi_read_data(void *, unsigned char *p, int n) {
  std::unique_lock<std::mutex> g(sim.lock);
  if (sim.unplug_after >= 0 && sim.blocks_sent >= sim.unplug_after) sim.unplugged = true;
  if (sim.unplugged || !sim.open) return -666;
  if (sim.out.empty() && sim.running) {
    const double due = (seconds() - sim.run_origin) * rate() / 2048.0;
    if (sim.blocks_made < static_cast<long>(due) + 1) queue_block();
  }
  if (sim.out.empty()) {
    g.unlock();
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
    return 0;
  }
  int k = 0;
  while (k < n && !sim.out.empty()) {
    p[k++] = sim.out.front();
    sim.out.pop_front();
    for (long &e : sim.block_ends) e--;
    while (!sim.block_ends.empty() && sim.block_ends.front() <= 0) {
      sim.block_ends.pop_front();
      sim.blocks_sent++;
    }
  }
  return k;
}

// ---------------------------------------------------------------- what the tests steer and read
__attribute__((visibility("default"))) void sim_sdr_unplug() {
  std::lock_guard<std::mutex> g(sim.lock);
  sim.unplugged = true;
}
// A fresh device: plugged in, idle, nothing logged, registers zero.
__attribute__((visibility("default"))) void sim_sdr_reset(const char *name) {
  std::lock_guard<std::mutex> g(sim.lock);
  configure();
  if (name != nullptr) sim.name = name;
  sim.unplugged = false;
  sim.running = false;
  sim.out.clear();
  sim.block_ends.clear();
  sim.in.clear();
  sim.events.clear();
  sim.blocks_sent = 0;
  sim.frames = 0;
  std::memset(sim.regs, 0, sizeof sim.regs);
}
__attribute__((visibility("default"))) int sim_sdr_event_count() {
  std::lock_guard<std::mutex> g(sim.lock);
  return static_cast<int>(sim.events.size());
}
// Message i as written (up to max bytes; its length returned) and the data
// blocks the host had read before it.
__attribute__((visibility("default"))) int sim_sdr_event(int i, uint8_t *bytes, int max, long *blocks_before) {
  std::lock_guard<std::mutex> g(sim.lock);
  if (i < 0 || i >= static_cast<int>(sim.events.size())) return -1;
  const sim_event &e = sim.events[static_cast<size_t>(i)];
  const int n = static_cast<int>(e.bytes.size()) < max ? static_cast<int>(e.bytes.size()) : max;
  std::memcpy(bytes, e.bytes.data(), static_cast<size_t>(n));
  if (blocks_before != nullptr) *blocks_before = e.blocks_before;
  return static_cast<int>(e.bytes.size());
}
__attribute__((visibility("default"))) long sim_sdr_blocks_sent() {
  std::lock_guard<std::mutex> g(sim.lock);
  return sim.blocks_sent;
}
__attribute__((visibility("default"))) uint32_t sim_sdr_register(int reg) {
  std::lock_guard<std::mutex> g(sim.lock);
  return reg >= 0 && reg < 0x400 ? sim.regs[reg] : 0;
}
__attribute__((visibility("default"))) int sim_sdr_running() {
  std::lock_guard<std::mutex> g(sim.lock);
  return sim.running ? 1 : 0;
}

}  // extern "C"
