// What a run and the main menu use of the input (the threads' bodies, the
// menu screens, the keys of a run, the measured rates), and what the input
// asks of the layers above it.
#pragma once

#include <atomic>
#include "input/handoff.h"

namespace ombrix {

// Puts the input's routines into the tables of the frame: the wakes of the
// inputs that wait on their devices' semaphores, the close of a USB
// receiver that holds a stop, the reset of the input's run state. Start-up
// calls it.
void register_input_routines();

// Numbered-thread bodies.
void soundcard_input_thread();   // 0
void rx_file_input_thread();     // 3
void sdr14_input_thread();       // 4
void rx_output_thread();         // 5
void ad_input_test_thread();     // 14
void unit_calibrate_thread();    // 18
void perseus_input_thread();     // 20

// ---------------------------------------------------------------- what a run uses
// The measured input and output rates in frames per second; -1 until
// measured in a run. Written by the input thread (the output thread for
// the output rate), read by the screen thread's delay display.
extern std::atomic<float> measured_ad_speed, measured_da_speed;
// Main-menu screens: the recording lists (choice 0 the first line, 2 choose
// from the list; 0 = ready to replay, 1 = failure), the RAW to WAV
// converter, the sound-card and USB receiver set-up, the parallel-port test.
int open_adfile_recording(int choice);
void raw_to_wav();
void soundcard_setup();
void parport_test();
// Keys S and W of a receive run: a raw recording and the WAV output of the
// audio (row: the text row of the name prompt; 0 in a run).
void toggle_raw_recording();
// Closes the recording being replayed (after a run).
void close_recording();
void toggle_wav_output(int row);
// Ends a WAV output that is being written (header completed, file closed);
// the driver calls it when a run ends.
void close_wav_output();
extern std::atomic<int> wav_output_state;  // 0 off, 1 writing, -1 the last start failed
// The oscilloscope's pause and display flags, shared by the A/D input test
// (bit 0 of scope_display_flags) and the TX TEST oscilloscope; the user
// command thread's keys set them.
extern std::atomic<int> scope_pause;
extern std::atomic<int> scope_display_flags;
// The A/D input test: display gain, shown channel, and the count of keys
// typed, which the test compares to redraw its texts.
extern double ad_test_gain;
extern int ad_test_channel;
extern std::atomic<int> ad_test_key_count;
// The analog hardware tune: the reference level in units of 0.01 dB;
// written by thread 18 when a unit is picked and by the user command thread
// while thread 18 is paused, read by thread 18.
extern float tune_offset;

// ---------------------------------------------------------------- what the input asks of the layers above
// Registered at start-up; a missing routine does nothing: the measurement
// of every stage's delay and the seconds between two of the audio output's
// delay checks (0: no checks), the send routine
// of each network stream (rx_input_block calls it with every full packet)
// and the report of the listening frequencies upstream, and the TX side's
// carrier offset that follows a new transmit band (set_tx_unit_band).
struct input_routines {
  void (*update_delay_times)();
  double (*delay_check_interval)();
  net_send_fn net_send[NET_STREAM_COUNT];
  void (*net_report_freqs)();
  void (*set_tx_phase_step)();
};
extern input_routines input_hooks;

}  // namespace ombrix
