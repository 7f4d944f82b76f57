#include "tx/tx.h"

#include "frame/frame.h"

namespace ombrix {

int tx_input_fd = -1, tx_output_fd = -1;
int tx_block_bytes = 0;
uint8_t *tx_output_buffer = nullptr;

// The transmitter is not built yet: its threads only follow the protocol.
void tx_input_thread() { thread_protocol_only(THREAD_TX_INPUT); }
void tx_process_thread() { thread_protocol_only(THREAD_TX_PROCESS); }
void tx_test_thread() { thread_protocol_only(THREAD_TX_TEST); }
void tx_scope_thread() { thread_protocol_only(THREAD_TX_SCOPE); }

}  // namespace ombrix
