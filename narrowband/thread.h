// The narrowband thread (numbered thread 10): its passes over the stages of
// the chain in the order of the signal, the audio start with its wanted
// delay, the restart after every setting change, and the presses it serves.
#pragma once

namespace ombrix {

void narrowband_dsp_thread();  // numbered thread 10

// Puts the chain's routines into the tables of the layers below: the delay
// measurement the audio output calls, the reset of the chain's run state
// and the release of its two plans. Start-up calls it.
void register_narrowband_routines();

// What the narrowband thread asks of the baseband graph, which registers
// the routines at start-up (a missing one does nothing): the window made
// again after a change that resized the chain (redraw 1), and the AFC2
// centre marker drawn over a bin of the graph's top line and erased (the
// baseband stage calls them; they pause the screen thread themselves).
struct bg_window_routines {
  void (*make_window)(int redraw);
  void (*show_center_marker)(int bin);
  void (*erase_center_marker)();
};
extern bg_window_routines bg_window_hooks;

// ---------------------------------------------------------------- the passes
// The thread runs them; the benchmark runs the same in one thread.
// What a pass asks for next: go on with the loop, start the loop again, a
// new pass at once (the audio just started), or leave.
enum class nb_next { go_on, loop_top, new_pass, leave };
// What the passes keep from one to the next (the thread keeps its own copy).
struct nb_pass_state {
  bool more = false;          // a stage found it could do more
  int slack = 128;            // the running output's slack in baseband points
  int newest = 0;             // the newest source transform seen
  double restart_time = 0.0;  // when the chain was last rebuilt
};
// The waits of the audio start that need other threads (null: no wait):
// the audio output thread resumed until it waits on its semaphore, then
// new input. False when the thread must leave meanwhile.
struct nb_thread_waits {
  bool (*output_waiting)();
  bool (*new_input)();
};
// One pass over the stages in the order of the signal: the first mixer,
// the third FFT, the baseband stage, then the running output or the audio
// start (filling, trimming, starting); repeated while the start asks for a
// new pass.
nb_next narrowband_pass(nb_pass_state &st, const nb_thread_waits &waits);
// The chain rebuilt after a restart request: with a main signal the output
// settings, the baseband graph, the "baseband" plan and the output delay,
// and the audio start from filling (loop_top); without one the audio off.
nb_next narrowband_rebuild(nb_pass_state &st);
// The newest source transform: of fft2 with the second FFT, else of fft1.
int newest_transform();

// When the narrowband thread last asked for a moon-window update (seconds).
extern double moon_update_time;
// The trimming of the audio start: with more than 4 output samples of
// excess delay (seconds), moves the resampler's position bb_out_pos forward
// over the excess in baseband points (bb_rate per second) and lowers
// bb_ahead by as much, bb_out_pos wrapped at bb_size. Trimming (starting
// false) takes at most bb_ahead - 1 points: a larger excess leaves the
// position one point behind the writer and returns 0 (trim again); the
// start (starting true) takes at most the whole part of bb_ahead. Returns 1
// when the excess is taken or too small to trim.
int nb_trim_delay(float excess, int output_rate, float bb_rate, int bb_size, bool starting,
                  float &bb_out_pos, float &bb_ahead);
// The output slack of a running output: 0.3 of one output buffer's duration
// in baseband points, at least 2.
int nb_output_slack(float buffers_per_second, float bb_rate, int bb_channels);
// Ring fill levels as the narrowband thread reads them: floats free and
// filled in timf3, floats free in the fft3 ring and ready for the baseband
// stage (beyond the AFC2 lag), baseband points free before the resampler's
// position, audio bytes free before the output's read index, and the audio
// bytes of one baseband point.
int nb_timf3_free();
int nb_timf3_filled();
int nb_fft3_free();
int nb_fft3_ready();
int nb_baseband_free();
int nb_audio_free();
int nb_frame_step();
// With no signal selected: the read positions of timf3, the fft3 ring and
// the baseband ring kept on their write positions.
void nb_resynchronise();

}  // namespace ombrix
