// The stand-in of the TX set-up screens, which are not built yet: key V
// says so.
#include "tx/tx.h"

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

int tx_mode_setup() {
  show_not_built("The TX set-up");
  return 0;
}

}  // namespace ombrix
