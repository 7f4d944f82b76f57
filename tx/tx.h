// Transmitter: TX devices, microphone input, speech processor, CW keying,
// TX window and TX TEST.
#pragma once

#include <cstdint>

namespace ombrix {

void tx_input_thread();    // numbered thread 7
void tx_process_thread();  // 8
void tx_test_thread();     // 12
void tx_scope_thread();    // 13

extern int tx_input_fd, tx_output_fd;  // -1 while closed
extern int tx_block_bytes;
extern uint8_t *tx_output_buffer;       // null while not allocated

}  // namespace ombrix
