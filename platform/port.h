// Platform layer: the parallel port by register address (Linux ppdev, or a
// simulated chain of converter units for the tests) and serial ports on
// termios.
#pragma once

#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- parallel port (platform/parport_linux.cpp)
// Opens the port whose base (DATA register) address is `base`: the ppdev
// device /dev/parportN whose base address the kernel reports as `base`
// (/proc/sys/dev/parport/parportN/base-addr; without that list 888 is
// parport0, 632 parport1, 956 parport2), claimed for this process. After
// plat_port_simulate the simulated port instead. False when it cannot be
// opened; plat_port_error then says why.
bool plat_port_open(int base);
void plat_port_close();
extern char plat_port_error[160];
// A byte of the register at `address`: base DATA, base + 1 STATUS, base + 2
// CONTROL, as the port hardware holds them (the hardware-inverted bits not
// turned back). Other addresses read 0xff and are not written. Any thread;
// calls from several threads are not ordered by the layer.
int plat_port_in(int address);
void plat_port_out(int address, int value);

// ---------------------------------------------------------------- simulated port (platform/parport_sim.cpp)
// A chain of converter units on a simulated port. The DATA register
// carries a one-hot unit address, CONTROL bit 0 the clock and bit 3 the
// data bit (set for a 0 bit). On every falling edge of CONTROL bit 0 each
// unit shifts the data bit in at the top of its shift register (the words
// go out least significant bit first); while its address bit is on DATA a
// present unit echoes the bit it took last on the echo pin (the pin low for
// a 1 bit); when its address bit rises on DATA it latches its shift
// register. A missing unit echoes nothing (the pin stays high). STATUS bit 4
// (pin 13) is the hand key: low while pressed.
struct plat_sim_unit {
  int bits = 4;          // length of the shift register
  bool present = true;   // in the chain
  uint32_t shift = 0;    // the shift register
  int32_t latched = -1;  // the word last latched; -1 before the first latch
  int latches = 0;       // latches so far
  // Whole words: latches after exactly `bits` clocks with the unit
  // addressed since its address last rose (a transfer cut short, or one
  // clocked without the address, does not count).
  int words = 0;
  int clocked = 0;
};
// From now on plat_port_open opens the simulated port (any base), with the
// units whose addresses are set in `present` (bit n: address 1 << n) and
// their echo on status pin `echo_pin` (10, 11, 12, 13 or 15); every unit
// cleared, the key released, CONTROL and DATA 0. The environment variable
// OMBRIX_SIM_PARPORT ("units=MASK,pin=PIN", numbers in C notation) makes
// the program's start-up call it (plat_port_simulate_from_env: true when
// the variable is set).
void plat_port_simulate(int present, int echo_pin);
bool plat_port_simulate_from_env();
bool plat_port_simulated();
// The unit of address 1 << n (n 0 to 7), a copy taken under the lock.
plat_sim_unit plat_sim_unit_at(int n);
// Sets the shift-register length of unit 1 << n (address 128 has 4 or 5).
void plat_sim_set_bits(int n, int bits);
// The hand key: pressed or released.
void plat_sim_hand_key(bool pressed);
// The registers as the port holds them now, and the CONTROL writes counted.
int plat_sim_data();
int plat_sim_control();
int plat_sim_status();
long plat_sim_control_writes();

// ---------------------------------------------------------------- serial port (platform/serial_linux.cpp)
// Opens the device at `path` for writing (no controlling terminal); the
// descriptor, or -1 (errno says why).
int plat_serial_open(const char *path);
// The device's settings as a copy the caller keeps (opaque bytes, at most
// PLAT_SERIAL_STATE_BYTES); false on failure.
inline constexpr int PLAT_SERIAL_STATE_BYTES = 128;
bool plat_serial_get(int fd, unsigned char *state);
bool plat_serial_set(int fd, const unsigned char *state);
// Puts the speed into a kept state; false for a speed the device has none of.
bool plat_serial_state_speed(unsigned char *state, int baud);
// Raw 8-bit characters without parity, one or two stop bits.
void plat_serial_state_frame(unsigned char *state, bool two_stop_bits);
// Raises RTS. True also on a device without modem control lines (a
// pseudo-terminal), which has no RTS to raise.
bool plat_serial_raise_rts(int fd);
// Clears what waits in the queues (the sizes of the queues are the
// driver's own on Linux).
void plat_serial_flush(int fd);
// Writes all `count` bytes; false when the write failed.
bool plat_serial_write(int fd, const void *bytes, int count);
void plat_serial_close(int fd);

}  // namespace ombrix
