// The wideband thread (numbered thread 9), the steps it runs for each
// transform, which the benchmarks run as well, and the pause of any other
// reader of timf1.
#pragma once


namespace ombrix {

void wideband_dsp_thread();  // numbered thread 9

// ================================================================ wideband thread
// The new-transform test of the thread: timf1 holds one more transform
// beyond the one-block margin (write_pos - p >= blockbytes) and the fft1
// ring has a free slot that is not among the `kept` slots behind back_pos.
bool fft1_transform_due(int write_pos, int p, int timf1_mask, int blockbytes, int fft1_write,
                        int fft1_block_floats, int ring_mask, int back_pos, int kept = 0);
// The thread's steps, which the benchmarks run as well: the next fft1
// transform when timf1 (written up to write_pos) holds it beyond the
// thread's position p, which moves on (false when none is due); and the
// work on each new transform (or one from the network): its power spectra
// and, once the run has started, the spectrum average and the waterfall
// line (the waterfall only without the second FFT); with the second FFT
// the rest of a transform's work: the backward transform, the blanker's
// pass and the fft2 transforms that timf2 then holds.
bool fft1_step(int write_pos, int &p);
void wideband_spectra_step();
void second_fft_step();

// The pause of a thread that reads timf1 in place of the first FFT (the A/D
// test, the unit calibration, the pulse level check): replies paused and,
// while the request stays a pause, takes each unit of semaphore 0 and
// passes `step` bytes of timf1 over, so that the input never waits on it.
// True when the thread is asked to run on.
bool pause_passing_input(int thread, int step);

}  // namespace ombrix
