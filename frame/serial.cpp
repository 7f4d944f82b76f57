// Serial-port access of the converter units. No serial port is opened by
// this build, so closing has nothing to do.
#include "frame/frame.h"

namespace ombrix {

void serial_close() {}

}  // namespace ombrix
