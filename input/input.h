// Sample input, output and receiver hardware: input threads, the input block
// hand-off, recordings, audio output, USB receivers, converter units and the
// A/D input test.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/frame.h"

namespace ombrix {

// Numbered-thread bodies.
void soundcard_input_thread();   // 0
void rx_file_input_thread();     // 3
void sdr14_input_thread();       // 4
void rx_output_thread();         // 5
void ad_input_test_thread();     // 14
void unit_calibrate_thread();    // 18
void perseus_input_thread();     // 20

// Sound-card input: its own semaphore, released once per filled buffer, and
// the open flags of the two input devices.
extern std::atomic<counting_sem *> sndin_sem;
extern std::atomic<int> sndin_open[2];

// RX audio output state.
extern std::atomic<int> rx_output_cb_state, rx_output_state;
extern int rx_output_bufbytes;
extern uint8_t *rx_output_staging;

// 1 while the sound-card and USB receiver set-up writes its log.
extern int setup_log_on;

// USB receivers: -1 none open, 1 SDR-14 or SDR-IQ, 0 Perseus.
extern std::atomic<int> usb_device_state;
void close_sdr14();

// Parallel-port converter units.
extern int parport_present;
void parport_detect();

// The recording in use, as the mode parameters and the replay see it.
extern std::atomic<int> file_state;  // 0 none, 1 writing raw, 2 replaying, 4 replay at its end, 8 drained
extern int wav_input;                // the recording replayed is a WAV file
extern int rx_direction;             // +1 or -1: passband direction of the receive chain

}  // namespace ombrix
