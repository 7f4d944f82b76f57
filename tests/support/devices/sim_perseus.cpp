// A simulated Perseus library, built as a shared object that the program
// opens by name in place of the receiver's library. It exports the
// library's functions; once the asynchronous input is started, a thread of
// its own calls the callback with buffers of 6-byte records (I then Q,
// 24-bit little-endian) counting up: record n holds I = n and Q = -n (24
// bits), paced at the rate of the FPGA image configured; with
// OMBRIX_SIM_PERSEUS_TONE ("offset Hz:peak", the peak in 24-bit units) they
// hold that tone instead. Unplugged (sim_perseus_unplug, or
// OMBRIX_SIM_PERSEUS_UNPLUG_AFTER buffers into a stream) it calls back no
// more and is not found by Open. The tests read what was set
// (serial-control blocks, attenuator, preselector, the image) through the
// sim_perseus_* functions.
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct sim_state {
  std::mutex lock;
  std::string friendly = "Perseus HF Receiver - Microtelecom s.r.l.";
  bool open = false;
  std::vector<std::string> events;  // "sio F W", "att N", "presel B", "fpga NAME"
  double rate = 125000.0;
  std::thread feeder;
  std::atomic<int> feeding{0};
  std::atomic<long> buffers{0};
  std::atomic<int> unplugged{0};
  long records = 0;  // records delivered so far
};
sim_state sim;

void note(const std::string &e) {
  std::lock_guard<std::mutex> g(sim.lock);
  sim.events.push_back(e);
}

double seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

using callback = void *(*)(void *, void *);

void put24(uint8_t *o, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v) & 0xFFFFFF;
  o[0] = static_cast<uint8_t>(u), o[1] = static_cast<uint8_t>(u >> 8), o[2] = static_cast<uint8_t>(u >> 16);
}

void feed(uint32_t bytes, callback cb, void *context) {
  std::vector<uint8_t> buffer(bytes);
  const int per_buffer = static_cast<int>(bytes / 6);
  double tone_hz = 0.0, tone_peak = 0.0;
  const char *tone = std::getenv("OMBRIX_SIM_PERSEUS_TONE");
  const bool toned = tone != nullptr && std::sscanf(tone, "%lf:%lf", &tone_hz, &tone_peak) == 2;
  long unplug_after = -1;
  if (const char *u = std::getenv("OMBRIX_SIM_PERSEUS_UNPLUG_AFTER")) unplug_after = std::atol(u);
  const double start = seconds();
  long delivered = 0;
  while (sim.feeding.load()) {
    if (unplug_after >= 0 && delivered >= unplug_after) sim.unplugged = 1;
    if (sim.unplugged.load()) {
      timespec ts{0, 5000000};
      nanosleep(&ts, nullptr);
      continue;
    }
    const double due = start + delivered * static_cast<double>(per_buffer) / sim.rate;
    const double wait = due - seconds();
    if (wait > 0) {
      timespec ts{0, static_cast<long>((wait > 0.01 ? 0.01 : wait) * 1e9)};
      nanosleep(&ts, nullptr);
      continue;
    }
    for (int r = 0; r < per_buffer; r++) {
      uint8_t *o = buffer.data() + 6 * r;
      if (toned) {
        const double ph = 2.0 * M_PI * tone_hz * static_cast<double>(sim.records + r) / sim.rate;
        put24(o, static_cast<int32_t>(std::lrint(tone_peak * std::cos(ph))));
        put24(o + 3, static_cast<int32_t>(std::lrint(tone_peak * std::sin(ph))));
      } else {
        const long n = (sim.records + r) & 0x7FFFFF;
        put24(o, static_cast<int32_t>(n));
        put24(o + 3, static_cast<int32_t>(-n));
      }
    }
    sim.records += per_buffer;
    cb(buffer.data(), context);
    delivered++;
    sim.buffers++;
  }
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int GetDLLVersion() { return (4 << 16) | 1; }
EXPORT int Open() {
  std::lock_guard<std::mutex> g(sim.lock);
  if (sim.unplugged.load()) return 0;
  sim.open = true;
  return 1;
}
EXPORT int Close() { return 1; }
EXPORT const char *GetDeviceName() { return "Perseus"; }
EXPORT const char *GetFriendlyDeviceName() { return sim.friendly.c_str(); }
EXPORT int EepromRead(uint8_t *buffer, int address, int count) {
  // Serial number 1234, product code 0x8014, revision 2, version 1, then
  // the further serial bytes 0xA0 to 0xA5.
  static const uint8_t record[12] = {0xD2, 0x04, 0x14, 0x80, 2, 1, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  if (address != 8 || count > 12) return 0;
  std::memcpy(buffer, record, static_cast<size_t>(count));
  return 1;
}
EXPORT int FirmwareDownload() { return 0; }
EXPORT int FpgaConfig(const char *bitstream, const uint8_t *) {
  std::string name = bitstream != nullptr ? bitstream : "";
  note("fpga " + name);
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return 1;
  std::fclose(f);
  double r = 125000.0;
  if (name.find("250k") != std::string::npos) r = 250000.0;
  if (name.find("500k") != std::string::npos) r = 500000.0;
  if (name.find("1m") != std::string::npos) r = 1000000.0;
  sim.rate = r;
  return 0;
}
EXPORT int SetAttenuator(uint8_t v) {
  note("att " + std::to_string(v));
  return 1;
}
EXPORT int SetPreselector(uint8_t b) {
  note("presel " + std::to_string(b));
  return 1;
}
EXPORT int Sio(const uint8_t *block, int count) {
  if (count != 5) return 0;
  const uint32_t w = block[1] | (block[2] << 8) | (block[3] << 16) | (static_cast<uint32_t>(block[4]) << 24);
  note("sio " + std::to_string(block[0]) + " " + std::to_string(w) + " after " +
       std::to_string(sim.buffers.load()));
  return 1;
}
EXPORT int StartAsyncInput(uint32_t bytes, callback cb, void *context) {
  if (sim.feeding.load() || bytes < 6) return 0;
  sim.feeding = 1;
  sim.feeder = std::thread(feed, bytes, cb, context);
  return 1;
}
EXPORT int StopAsyncInput() {
  sim.feeding = 0;
  if (sim.feeder.joinable()) sim.feeder.join();
  return 1;
}

// ---------------------------------------------------------------- what the tests steer and read
EXPORT void sim_perseus_reset(const char *friendly) {
  StopAsyncInput();
  std::lock_guard<std::mutex> g(sim.lock);
  if (friendly != nullptr) sim.friendly = friendly;
  sim.events.clear();
  sim.records = 0;
  sim.buffers = 0;
  sim.unplugged = 0;
}
// The receiver goes away: no more callbacks, and Open fails.
EXPORT void sim_perseus_unplug() { sim.unplugged = 1; }
EXPORT int sim_perseus_event_count() {
  std::lock_guard<std::mutex> g(sim.lock);
  return static_cast<int>(sim.events.size());
}
// Event i into text (size bytes); false when there is none.
EXPORT int sim_perseus_event(int i, char *text, int size) {
  std::lock_guard<std::mutex> g(sim.lock);
  if (i < 0 || i >= static_cast<int>(sim.events.size())) return 0;
  std::snprintf(text, static_cast<size_t>(size), "%s", sim.events[static_cast<size_t>(i)].c_str());
  return 1;
}
EXPORT long sim_perseus_buffers() { return sim.buffers.load(); }
EXPORT int sim_perseus_feeding() { return sim.feeding.load(); }
