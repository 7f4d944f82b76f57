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
// ---------------------------------------------------------------- TX TEST
// tx/txtest.cpp, the first stage (thread 12): the analysis points that the
// wide graph places (graphs/wide_graph.h) measured at every pass.
// txtest_average from the history rows (rows not written yet count as 0).
void average_tx_test_history();
// The mean power of one analysis point's 2400 Hz channel in timf3 (size
// points of 2 floats, channel 0), over the points the mixer's overlap
// leaves whole; its largest point power in peak. With an overlap of half
// the block the points near the middle are first divided by the source
// window again (dewindow, size/2 + 1 entries).
float txtest_point_power(float *t3, int size, int overlap, int new_points, const float *dewindow,
                         float &peak);
// A display reset (key Z): the peaks of the last pass become the smoothed
// peaks, the peaks start again from 0, and the wide graph is made anew.
void tx_test_display_reset();
// One pass over every analysis point of the transform at mix1_read_fft1 /
// fft1_back_pos, when one waits; true when a pass was made. Without any
// analysis point the waiting transform is dropped.
bool tx_test_pass();
// tx/tx_scope.cpp, the second stage (thread 13). The oscilloscope's gains
// and time scale, written by the user command thread (keys) and read by
// thread 13 (scope_pause and scope_display_flags, which the A/D input test
// shares, are in input/run.h). The ring lies in fft2_ring (timf2_mask its
// mask, timf2_write_pos the next point, timf2_blanked_pos the trigger).
extern float scope_gain, scope_gain2;
extern std::atomic<int> scope_time_scale, scope_trigger_mode;
// The stage's start: the picture's rows and scales, the gains and modes
// at their start values, the ring empty, the transform tables for fft1_size.
void tx_scope_setup();
// One fft1 transform at fft1_back_pos into half a transform of ring points
// (amplitude and phase step per point and channel).
void tx_scope_collect();
// The trigger point of the points that came since the last search.
int tx_scope_trigger();
void show_tx_scope_help();
void draw_tx_scope();

}  // namespace ombrix
