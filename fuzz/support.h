// The common frame of the fuzz targets: the process as the program's
// start-up leaves it for the parsers (start-up tables, a frame buffer with
// its font, the key ring), a scratch working directory for the files the
// readers open by name, and the reset between two inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "params/params.h"

namespace ombrix::fuzz {

// Once per process (from LLVMFuzzerInitialize): fills the start-up tables
// as the program does (register_subsystems), makes a scratch working
// directory (removed at exit) and goes into it, puts standard input and
// output on /dev/null (the console questions of a refused "par_userint"
// then meet the end of their input, and the console texts go nowhere),
// makes an 800 x 600 frame buffer with the font of scale 1 and the key
// semaphore, as for a window of the program's own (screen_kind 2).
void start();

// A run's memory as the run driver makes it before a run (plan_dsp_sizes,
// allocate_fft1_fft2): Normal CW with the mode's default parameters, I/Q
// input on two RF channels at 96 kHz, no calibration files; a first FFT
// bandwidth other than 0 replaces the mode's (a wider one gives a smaller
// fft1). For the readers that work on the run's tables; aborts when the
// plan fails.
void plan_run(int first_fft_bandwidth = 0);

// The ui of a set-up station, as its "par_userint" holds it: one sound card
// at 96 kHz with real samples on one channel, output 5000 to 48000 Hz on
// one or two channels of one or two bytes, a DMA rate of 500.
ui_record station_ui();

// The sizing of a run on the input a recording just opened set up (its
// rate and channels in ui): the mode's defaults with that rate, as the
// parameter screens leave them after "Input sampling speed changed", sized
// by compute_dsp_sizes as plan_dsp_sizes sizes them.
void size_run_on_recording();

// Before each input: no internal error, no kill flag, an empty key ring.
void begin_input();
// After each input: an internal error that the input made the program
// report (omberr) is an outcome like any other refusal, not a fault of the
// program: the error code is cleared (and the kill flag, should anything
// have set it), so that the next input starts clean. The keys the input
// did not use are dropped.
void end_input();

// Queues keys for the blocking screens a refused input leads to (a reason
// screen waits for any key, the parameter screens leave on 'X').
void push_keys(const char *keys);

// Writes the bytes to the file of that name in the working directory.
void write_file(const char *name, const uint8_t *data, size_t size);
inline void write_file(const std::string &name, const uint8_t *data, size_t size) {
  write_file(name.c_str(), data, size);
}

}  // namespace ombrix::fuzz
