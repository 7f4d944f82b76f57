// The parallel port of the tests: the simulated chain of converter units
// opened as start-up opens a real port.
#pragma once

#include <gtest/gtest.h>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "platform/port.h"

namespace ombrix::test {

// The parallel port as start-up loads it, on a simulated chain at 888: the
// units whose address bits are set in `present`, their echo on status pin
// `pin`; the port detected. close_simulated_port takes it all back.
inline void simulated_port(int present, int pin) {
  plat_port_simulate(present, pin);
  ASSERT_TRUE(plat_port_open(888));
  port_in_entry = plat_port_in;
  port_out_entry = plat_port_out;
  port_driver_loaded = 1;
  ui.parport = 888;
  ui.parport_read_pin = pin;
  ASSERT_EQ(parport_detect(), 1);
}
inline void close_simulated_port() {
  plat_port_close();
  port_in_entry = nullptr;
  port_out_entry = nullptr;
  port_driver_loaded = 0;
  parport_present = 0;
  ui.parport = 0;
  ui.parport_read_pin = 0;
}

}  // namespace ombrix::test
