// The stand-ins of the TX threads, devices and transmit set-ups, which are
// not built yet: the threads only follow the protocol.
#include "tx/tx.h"

#include "params/params.h"
#include "frame/frame.h"

namespace ombrix {

int tx_input_fd = -1, tx_output_fd = -1;
int tx_block_bytes = 0;
uint8_t *tx_output_buffer = nullptr;

// The transmitter is not built yet: its threads only follow the protocol.
void tx_input_thread() { thread_protocol_only(THREAD_TX_INPUT); }
void tx_process_thread() { thread_protocol_only(THREAD_TX_PROCESS); }

void *txmem_block = nullptr;

void size_tx_input_blocks(int) {}
void open_tx_output() {}
void open_tx_input() {}
void setup_ssb_tx() {}
void setup_cw_tx() {}
void close_tx_input() {}

}  // namespace ombrix
