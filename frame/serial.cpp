// The serial port: one of COM1 to COM4 (the devices of serial_device_names)
// opened for writing at one of a fixed set of speeds, written to, and
// restored and closed at exit.
#include <cstring>

#include "frame/frame.h"
#include "platform/port.h"

namespace ombrix {

// COM1 to COM4. Tests put a pseudo-terminal in their place.
const char *serial_device_names[4] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
// The open port (-1 closed) and its settings as found, with the new speed:
// written by the thread that opens or closes it (the driver's), read by the
// writer.
int serial_handle = -1;
unsigned char serial_saved_state[PLAT_SERIAL_STATE_BYTES];

namespace {
void serial_fail(int number) {
  plat_serial_close(serial_handle);
  serial_handle = -1;
  omberr(number);
}
}  // namespace

void serial_open(int com, int baud, int two_stop_bits) {
  if (serial_handle >= 0) return;
  if (com < 1 || com > 4) {
    omberr(1279);
    return;
  }
  serial_handle = plat_serial_open(serial_device_names[com - 1]);
  if (serial_handle < 0) {
    omberr(1244);
    return;
  }
  if (!plat_serial_get(serial_handle, serial_saved_state)) return serial_fail(1277);
  switch (baud) {
    case 110: case 300: case 600: case 1200: case 2400: case 4800: case 9600: case 19200:
    case 38400: case 57600:
      if (plat_serial_state_speed(serial_saved_state, baud)) break;
      [[fallthrough]];
    default: return serial_fail(1280);
  }
  unsigned char state[PLAT_SERIAL_STATE_BYTES];
  std::memcpy(state, serial_saved_state, sizeof state);
  plat_serial_state_frame(state, two_stop_bits != 0);
  if (!plat_serial_set(serial_handle, state)) return serial_fail(1278);
  if (!plat_serial_raise_rts(serial_handle)) return serial_fail(1278);
  plat_serial_flush(serial_handle);
}

int serial_write(const void *bytes, int count) {
  if (serial_handle < 0 || count < 0) return -1;
  return plat_serial_write(serial_handle, bytes, count) ? 0 : -1;
}

void serial_close() {
  if (serial_handle < 0) return;
  const bool restored = plat_serial_set(serial_handle, serial_saved_state);
  plat_serial_close(serial_handle);
  serial_handle = -1;
  if (!restored) omberr(1278);
}

}  // namespace ombrix
