// The stand-ins of the transmitter's set-up screens, processor files and TX
// window, which are not built yet: the set-up screens say so.
#include "tx/tx.h"

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

int tx_mode_setup() {
  show_not_built("The TX set-up");
  return 0;
}
// No processor file can be read yet, so every run goes without the
// transmitter ("Tx enable" is cleared for the run).
int read_tx_proc_params() { return 0; }
void init_tg_window() {}

}  // namespace ombrix
