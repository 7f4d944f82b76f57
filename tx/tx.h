// Transmitter: TX devices, microphone input, speech processor, CW keying,
// TX window and TX TEST.
#pragma once

#include <atomic>
#include <cstdint>

namespace ombrix {

void tx_input_thread();    // numbered thread 7
void tx_process_thread();  // 8
void tx_test_thread();     // 12
void tx_scope_thread();    // 13

extern int tx_input_fd, tx_output_fd;  // -1 while closed
extern int tx_block_bytes;
extern uint8_t *tx_output_buffer;       // null while not allocated

// ---------------------------------------------------------------- what a run uses
// Main-menu key V: the TX set-up screens. They change the TX fields of ui.
int tx_mode_setup();
// 1 when the processor file of the mode and tg "ssbproc no" was read and
// valid, else 0.
int read_tx_proc_params();
void init_tg_window();
// The TX side of a receive run, in the order the driver calls them: blocks
// per channel in the microphone ring (16 SSB, 8 CW), the output device, the
// microphone input, the SSB or CW set-up (which makes the "txmem" plan);
// after the TX threads stopped, the microphone input is closed and the
// plan's block (txmem_block) freed.
void size_tx_input_blocks(int n);
void open_tx_output();
void open_tx_input();
void setup_ssb_tx();
void setup_cw_tx();
void close_tx_input();
extern void *txmem_block;
// TX TEST: the analysis points (their history txtest_history and the peaks
// txtest_peak are arrays of the "fft1,fft2" plan, wideband/wideband.h).
extern int txtest_points;
// The oscilloscope of the second TX TEST stage, also used by the A/D input
// test (scope_pause, bit 0 of scope_display_flags).
extern float scope_gain, scope_gain2;
extern std::atomic<int> scope_time_scale, scope_trigger_mode;
// (scope_pause and scope_display_flags, which the A/D input test shares,
// are in input/input.h.)
void show_tx_scope_help();
void draw_tx_scope();

}  // namespace ombrix
