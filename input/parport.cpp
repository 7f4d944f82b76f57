// The parallel port's registers through the port driver's entry points, the
// choice of the read pin's STATUS bit and the register addresses from ui,
// and the detection of the port at start-up.
#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"

namespace ombrix {

int (*port_in_entry)(int address) = nullptr;
void (*port_out_entry)(int address, int value) = nullptr;
int parport_status_port = 0, parport_control_port = 0;
int parport_pin_mask = 0, parport_pin_invert = 0;
int parport_present = 0;

int parport_pin_setup() {
  if (port_driver_loaded == 0) return 0;
  parport_pin_invert = 0;
  switch (ui.parport_read_pin) {
    case 10: parport_pin_mask = 0x40; break;  // ACK
    case 11:                                  // BUSY, inverted by the port
      parport_pin_mask = 0x80;
      parport_pin_invert = 0x80;
      break;
    case 13: parport_pin_mask = 0x10; break;  // SELECT, also the hand key
    case 15: parport_pin_mask = 0x08; break;  // ERROR
    default: break;
  }
  parport_status_port = ui.parport + 1;
  parport_control_port = ui.parport + 2;
  return 1;
}

int parport_in(int port) {
  if (port_in_entry == nullptr) return 0;
  return static_cast<int8_t>(port_in_entry(port) & 0xff);
}

void parport_out(int value, int port) {
  if (port_out_entry != nullptr) port_out_entry(port, value & 0xff);
}

int parport_detect() {
  parport_present = ui.parport != 0 && parport_pin_setup() == 1 ? 1 : 0;
  return parport_present;
}

}  // namespace ombrix
