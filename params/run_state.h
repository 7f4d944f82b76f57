// Run state: what the current run is, the settings its keys change, and the recording in use.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace ombrix {

// ---------------------------------------------------------------- the run
extern std::atomic<int> run_status;   // result of a set-up stage or a run
extern std::atomic<int> work_state;   // what the running mode is
extern int run_mode;                  // mode number 0 to 9
extern std::atomic<int> display_change_count;  // advanced by keys that change the display


// Run variables: written by the run driver (driver thread) unless a line
// says otherwise, read by every stage.
extern std::atomic<int> run_started;  // the run's threads were started (spectra are kept)
extern std::atomic<int> run_ready;    // set 50 ms after run_started and a refresh
extern std::atomic<int> input_block_count;  // advanced per semaphore-0 release of the input
extern int rx_input_thread_no;        // the input thread of the next run
extern int use_bfo;                   // 0 for FM and AM, 1 for the other receive modes
extern int calibration_mode;          // 1 while a calibration run is set up or runs
extern int tune_buffer_bytes;         // input bytes the analog tune collects per step
// Settings the keys of a run change (read by the stages without locks).
extern std::atomic<int> ad_level_monitor, delay_display;  // the two diagnostic displays
extern std::atomic<int> fast_mode, replay_pause;          // F3, Shift F3
extern std::atomic<int> spur_add_count, spur_clear_count; // keys E and C


// ---------------------------------------------------------------- the recording in use
// As the input's recording code, the mode parameters and the replay see it
// (written by the driver thread at set-up, by the replay thread at the end
// of its file; read by every stage).
extern std::atomic<int> file_state;  // 0 none, 1 writing raw, 2 replaying, 4 replay at its end, 8 drained
// +1 or -1: passband direction of the receive chain; also written by the
// thread that tunes the front end during a run (the frequency-control
// window's, in the narrowband thread), read by the wideband thread.
extern std::atomic<int> rx_direction;
// The raw recording being written or replayed (null when none is open) and
// its calibration flags: bit 0 a copy of the filter-correction file follows
// the header, bit 1 a copy of the I/Q-balance file. The readers of the
// corrections read those copies from raw_file.
extern std::FILE *raw_file;
extern uint8_t raw_file_cal_flags;
// 1 while the moon position follows the clock in a run (the EME window's
// maker sets it; the narrowband thread ticks the moon display).
extern int moon_tracking;

}  // namespace ombrix
