// The parallel port by register address: Linux ppdev, or the simulated
// chain of converter units that the tests and OMBRIX_SIM_PARPORT use.
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include "platform/port.h"

namespace ombrix {

// Cleared at the start of plat_port_open and filled by ppdev_open, so it describes the latest
// attempt only. Long messages are cut to fit.
char plat_port_error[160] = "";

namespace {

// ---------------------------------------------------------------- ppdev
// The open device and its base address; -1 while none is open. Written by
// the start-up thread before any other thread uses the port.
int ppdev_fd = -1;
// Atomic because plat_port_in and plat_port_out read it without taking sim_lock.
std::atomic<int> port_base{0};

// The number N of the /dev/parportN whose base address is `base`; -1 when
// the kernel names none.
int ppdev_number(int base) {
  // Tells a kernel that lists its ports, none of them at this address, from one without any list.
  // Only the second may fall back on the usual addresses.
  bool listed = false;
  for (int n = 0; n < 8; n++) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/sys/dev/parport/parport%d/base-addr", n);
    FILE *f = std::fopen(path, "r");
    // Port numbers can have gaps, so a missing entry does not end the search.
    if (f == nullptr) continue;
    listed = true;
    long value = -1;
    const int got = std::fscanf(f, "%ld", &value);
    std::fclose(f);
    if (got == 1 && value == base) return n;
  }
  if (listed) return -1;
  switch (base) {  // the usual addresses of LPT1 to LPT3
    case 888: return 0;
    case 632: return 1;
    case 956: return 2;
    default: return -1;
  }
}

// ppdev_fd is set only after the claim succeeds, so the register functions never see a descriptor
// that is open but unclaimed.
bool ppdev_open(int base) {
  const int n = ppdev_number(base);
  if (n < 0) {
    std::snprintf(plat_port_error, sizeof plat_port_error,
                  "No parallel port at address %d", base);
    return false;
  }
  char path[32];
  std::snprintf(path, sizeof path, "/dev/parport%d", n);
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because the calls that build the message may change errno.
    const int e = errno;
    std::snprintf(plat_port_error, sizeof plat_port_error, "%s: %s%s", path, std::strerror(e),
                  e == EACCES ? " (add the user to the group lp)" : "");
    return false;
  }
  if (::ioctl(fd, PPCLAIM) != 0) {
    std::snprintf(plat_port_error, sizeof plat_port_error, "%s: cannot claim the port: %s", path,
                  std::strerror(errno));
    ::close(fd);
    return false;
  }
  ppdev_fd = fd;
  return true;
}

// A failed request gives 0xff, the same value as an address outside the port, so a caller cannot
// tell it from a register with all bits set.
int ppdev_in(int reg) {
  unsigned char b = 0xff;
  const unsigned long request = reg == 0 ? PPRDATA : reg == 1 ? PPRSTATUS : PPRCONTROL;
  if (::ioctl(ppdev_fd, request, &b) != 0) return 0xff;
  return b;
}

void ppdev_out(int reg, int value) {
  unsigned char b = static_cast<unsigned char>(value);
  if (reg == 0) (void)::ioctl(ppdev_fd, PPWDATA, &b);
  if (reg == 2) (void)::ioctl(ppdev_fd, PPWCONTROL, &b);
}

// ---------------------------------------------------------------- the simulated units
// Everything under sim_lock: the input thread, the unit calibration, the TX
// side and the tests reach the registers at once.
std::mutex sim_lock;
// Stays set through plat_port_close, so a later open gets the simulated port again; sim_open alone
// follows open and close.
bool sim_on = false;    // plat_port_simulate was called
bool sim_open = false;  // and plat_port_open opened it
plat_sim_unit sim_units[8];
int sim_echo_mask = 0x40, sim_echo_invert = 0;  // the echo pin's STATUS bit
int sim_data = 0, sim_control = 0;
bool sim_key = false;
long sim_control_count = 0;

// Computed afresh on each read from DATA, the key and the shift registers. The caller holds
// sim_lock.
int sim_status() {
  // Pins high: bits 3 to 6 set, bit 7 (BUSY, inverted by the port) clear.
  int s = 0x78;
  if (sim_key) s &= ~0x10;
  for (int n = 0; n < 8; n++) {
    if ((sim_data & (1 << n)) == 0 || !sim_units[n].present) continue;
    const int top = sim_units[n].bits - 1;
    // Bits enter at the top, so the top bit is the one taken last.
    const bool one = ((sim_units[n].shift >> top) & 1u) != 0;
    // On pin 10 a 1 bit turns 0x78 into 0x38. On pin 11, which the port inverts, the low pin reads
    // as a set bit: 0x78 becomes 0xf8.
    if (one) s = (s & ~sim_echo_mask) | sim_echo_invert;  // the pin pulled low
  }
  return s;
}

void sim_write(int reg, int value) {
  value &= 0xff;
  if (reg == 0) {
    // Only bits going from 0 to 1 latch: DATA 0x01 followed by 0x03 latches unit 1 alone, and
    // repeating a value latches nothing.
    const int rising = value & ~sim_data;
    for (int n = 0; n < 8; n++)
      if ((rising & (1 << n)) != 0 && sim_units[n].present) {
        plat_sim_unit &u = sim_units[n];
        u.latched = static_cast<int32_t>(u.shift);
        u.latches++;
        if (u.clocked == u.bits) u.words++;
        u.clocked = 0;
      }
    sim_data = value;
  } else if (reg == 2) {
    // Compares the old CONTROL value with the new one, so sim_control may be updated only after
    // this test.
    if ((sim_control & 1) != 0 && (value & 1) == 0) {  // the clock's falling edge
      const uint32_t bit = (value & 8) != 0 ? 0u : 1u;
      for (int n = 0; n < 8; n++) {
        plat_sim_unit &u = sim_units[n];
        const uint32_t mask = (1u << u.bits) - 1u;
        // With 4 bits, the word 5 arrives as 1, 0, 1, 0 and the register goes 1000, 0100, 1010,
        // 0101. Units not addressed shift too, but do not count the clock.
        u.shift = ((u.shift >> 1) | (bit << (u.bits - 1))) & mask;
        if ((sim_data & (1 << n)) != 0) u.clocked++;
      }
    }
    sim_control = value;
    sim_control_count++;
  }
}

}  // namespace

// Resets the simulation but does not open it; register access reaches it only after
// plat_port_open.
void plat_port_simulate(int present, int echo_pin) {
  std::lock_guard<std::mutex> hold(sim_lock);
  sim_on = true;
  for (int n = 0; n < 8; n++) {
    sim_units[n] = plat_sim_unit{};
    sim_units[n].bits = (n == 1 || n == 5 || n == 6) ? 5 : 4;  // RXK4, RXK2, TXK2
    sim_units[n].present = (present & (1 << n)) != 0;
  }
  sim_echo_invert = 0;
  switch (echo_pin) {
    case 11: sim_echo_mask = 0x80; sim_echo_invert = 0x80; break;
    case 12: sim_echo_mask = 0x20; break;
    case 13: sim_echo_mask = 0x10; break;
    case 15: sim_echo_mask = 0x08; break;
    default: sim_echo_mask = 0x40; break;
  }
  sim_data = sim_control = 0;
  sim_key = false;
  sim_control_count = 0;
}

bool plat_port_simulate_from_env() {
  const char *spec = std::getenv("OMBRIX_SIM_PARPORT");
  if (spec == nullptr) return false;
  // Parts left out of the variable keep these defaults: all eight units, echo on pin 10.
  // "units=0x03,pin=11" gives units 0 and 1 with their echo on pin 11.
  long units = 0xff, pin = 10;
  const char *u = std::strstr(spec, "units=");
  const char *p = std::strstr(spec, "pin=");
  if (u != nullptr) units = std::strtol(u + 6, nullptr, 0);
  if (p != nullptr) pin = std::strtol(p + 4, nullptr, 0);
  plat_port_simulate(static_cast<int>(units & 0xff), static_cast<int>(pin));
  return true;
}

bool plat_port_simulated() {
  std::lock_guard<std::mutex> hold(sim_lock);
  return sim_on;
}

plat_sim_unit plat_sim_unit_at(int n) {
  std::lock_guard<std::mutex> hold(sim_lock);
  // An index outside 0 to 7 gives a default unit, recognisable only by its untouched values, such
  // as latched -1.
  return n >= 0 && n < 8 ? sim_units[n] : plat_sim_unit{};
}

void plat_sim_set_bits(int n, int bits) {
  std::lock_guard<std::mutex> hold(sim_lock);
  // Other lengths are ignored; at least 1 keeps the shift by bits - 1 valid in sim_status and
  // sim_write.
  if (n >= 0 && n < 8 && bits >= 1 && bits <= 16) sim_units[n].bits = bits;
}

void plat_sim_hand_key(bool pressed) {
  std::lock_guard<std::mutex> hold(sim_lock);
  sim_key = pressed;
}

int plat_sim_data() {
  std::lock_guard<std::mutex> hold(sim_lock);
  return sim_data;
}
int plat_sim_control() {
  std::lock_guard<std::mutex> hold(sim_lock);
  return sim_control;
}
int plat_sim_status() {
  std::lock_guard<std::mutex> hold(sim_lock);
  return sim_status();
}
long plat_sim_control_writes() {
  std::lock_guard<std::mutex> hold(sim_lock);
  return sim_control_count;
}

bool plat_port_open(int base) {
  // Must come before sim_lock is taken: plat_port_close locks it too, and the mutex is not
  // recursive.
  plat_port_close();
  plat_port_error[0] = 0;
  port_base = base;
  {
    std::lock_guard<std::mutex> hold(sim_lock);
    if (sim_on) {
      sim_open = true;
      return true;
    }
  }
  return ppdev_open(base);
}

void plat_port_close() {
  {
    std::lock_guard<std::mutex> hold(sim_lock);
    sim_open = false;
  }
  if (ppdev_fd >= 0) {
    (void)::ioctl(ppdev_fd, PPRELEASE);
    ::close(ppdev_fd);
    ppdev_fd = -1;
  }
}

int plat_port_in(int address) {
  const int reg = address - port_base;
  if (reg < 0 || reg > 2) return 0xff;
  {
    std::lock_guard<std::mutex> hold(sim_lock);
    // STATUS is derived from the units at this moment, while DATA and CONTROL return the last byte
    // written.
    if (sim_open) return reg == 0 ? sim_data : reg == 1 ? sim_status() : sim_control;
  }
  return ppdev_fd >= 0 ? ppdev_in(reg) : 0xff;
}

void plat_port_out(int address, int value) {
  const int reg = address - port_base;
  // STATUS is an input register, so writes to it are dropped.
  if (reg != 0 && reg != 2) return;
  {
    std::lock_guard<std::mutex> hold(sim_lock);
    if (sim_open) {
      sim_write(reg, value);
      return;
    }
  }
  if (ppdev_fd >= 0) ppdev_out(reg, value);
}

}  // namespace ombrix
