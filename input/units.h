// The parallel port and what hangs on it: the register access through the
// port driver's entry points, the chain of converter units with their send
// queue, the hand key, the TX control line, the hardware interface test and
// the unit calibration of ANALOG HARDWARE TUNE.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- port access (input/parport.cpp)
// The port driver's entry points (a register address; the byte read, or the
// value written), set by start-up before any thread runs, with
// port_driver_loaded (frame) 1.
extern int (*port_in_entry)(int address);
extern void (*port_out_entry)(int address, int value);
// STATUS and CONTROL at ui "parport" + 1 and + 2 (DATA at ui "parport"), the
// STATUS bit of the read pin and its active value (0x80 for the inverted
// pin 11); set by parport_pin_setup at start-up, read by every port user.
extern int parport_status_port, parport_control_port;
extern int parport_pin_mask, parport_pin_invert;
// 0 without the port driver; else sets the mask by "parport read pin" (10,
// 11, 13 or 15; any other pin leaves it) and the addresses, and returns 1.
int parport_pin_setup();
// The byte of a port register as a signed 8-bit value; the low byte of
// value written to a register (value first).
int parport_in(int port);
void parport_out(int value, int port);
// 1 when ui "parport" is set and the read-pin set-up answered 1 (start-up).
extern int parport_present;
int parport_detect();

// ---------------------------------------------------------------- converter units (input/units.cpp)
// Unit state by address (1 to 128, one-hot): the names shown, the word last
// queued (-1 none yet) and its bit count. The queue of addresses is a stack
// of at most UNIT_QUEUE_SIZE; every push, the pop and the changes of
// unit_send_state go under one lock, taken by the tuning threads (the
// frequency window, the TX side) and the input thread; the transfer itself
// runs in the input thread (rx_input_block) or the thread of parport_test.
inline constexpr int UNIT_QUEUE_SIZE = 128;
extern const char *unit_names[256];
extern int32_t unit_words[256];
extern int8_t unit_bits[256];
// 0 idle, 1 to 5 the steps of a transfer (written under the lock, read
// without it by rx_input_block).
extern std::atomic<int> unit_send_state;
// Wrong echoes: set by unit_send_step (1 after a bit that never echoed) and
// counted by the unit calibration; 0 none.
extern std::atomic<uint8_t> unit_error;
// 1 from init_unit_table until a queue was sent or found empty; 0 with a
// USB receiver.
extern std::atomic<int> units_pending;
// The last CONTROL value written (1 when idle), under the control lock:
// the unit transfer and set_tx_control_pin both change it.
extern int parport_control_value;
// The units queued now (tests, and the hardware interface test).
int units_queued();
void init_unit_table();
// One step of the transfer of the queued words (rx_input_block, at least
// 5 ms apart).
void unit_send_step();
// hand_key := 1 while the hand key (STATUS bit 4, pin 13) is pressed. Not
// read when pin 13 is the converter units' read pin: hand_key stays 0.
// Written by the input thread (once per block) and the TX keying, read by
// the TX keying.
extern std::atomic<int> hand_key;
void read_parport_key();
// The TX control line (CONTROL bit 1, pin 14): cleared for on = 1, set
// otherwise.
void set_tx_control_pin(int on);
// The receiver's band and gain from fg "freq" and fg "gain", the
// transmitter's from tg "freq": the frequency made legal for the hardware,
// the direction and step set, the changed unit words queued. With the
// SDR-14, SDR-IQ or Perseus their change counters move instead.
void set_rx_unit_band();
void set_rx_rf_gain();
void set_tx_unit_band();
// The TX carrier offset within the band (MHz) set_tx_unit_band leaves;
// written and read by the thread that tunes the transmitter.
extern double tx_band_offset;
// The change counters of the USB receivers' frequency and gain (defined
// with the receivers, usb.h): advanced by the thread that tunes, read by
// the USB input threads (they compare them with copies of their own).
extern std::atomic<int> rx_freq_count, rx_gain_count, perseus_freq_count, perseus_gain_count;
// The receive band row last applied (-1 after init_unit_table); written
// and read by the thread that tunes the receiver.
extern int rx_unit_row;

// ---------------------------------------------------------------- the band table
struct unit_band_row {
  double step, first, last;
  int direction, chain_type;
};
inline constexpr int UNIT_BAND_ROWS = 10;
extern const unit_band_row unit_band_table[UNIT_BAND_ROWS];

}  // namespace ombrix
