// The narrowband thread in a run of real threads: the input fed at its real
// rate into timf1, the wideband thread, the screen thread, the audio output
// thread on SDL's disk playback driver and the narrowband thread. A click on
// the tone in the wide graph restarts the chain: the audio output is held,
// the "fft3" and "baseband" plans are made again and the audio starts
// through the states 3, 2, 1 to 0. A stop while the audio start waits for
// the output thread or for input still ends the thread, and a chain backed
// up behind an output that does not play still serves a click. Each run is
// a child process, so a thread that never stops fails the test instead of
// hanging it. Also the trimming rules of the audio start as a table.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "input/input.h"
#include "narrowband/narrowband.h"
#include "tests/support/audio.h"
#include "tests/support/receive_run.h"
#include "tests/support/signal.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix {
namespace {

using test::channel_signal;
using test::child_say;
using test::wait_until;

constexpr int TONE_BINS = 20;  // above the tuned frequency

// ---------------------------------------------------------------- trimming rules

TEST(NarrowbandTrim, ExcessDelayIsTakenFromTheBasebandRing) {
  struct row {
    const char *what;
    float excess;      // seconds
    bool starting;
    float pos, ahead;  // before
    int done;
    float pos_after, ahead_after;
  };
  // 8000 Hz output, 1000 baseband points a second, a ring of 4096 points.
  const row rows[] = {
      {"4 output samples are not trimmed", 0.0005f, false, 100, 300, 1, 100, 300},
      {"a negative excess is not trimmed", -0.2f, false, 100, 300, 1, 100, 300},
      {"100 points of 300 ahead", 0.1f, false, 100, 300, 1, 199, 201},
      {"more than ahead - 1: one point behind the writer, trim again", 0.5f, false, 100, 300, 0,
       399, 1},
      {"the move wraps at the ring size", 0.1f, false, 4050, 300, 1, 53, 201},
      {"the start takes at most the whole of ahead", 0.5f, true, 100, 300.5f, 1, 399, 1.5f},
      {"the start takes the excess when it fits", 0.05f, true, 100, 300, 1, 149, 251},
  };
  for (const row &r : rows) {
    float pos = r.pos, ahead = r.ahead;
    EXPECT_EQ(nb_trim_delay(r.excess, 8000, 1000.0f, 4096, r.starting, pos, ahead), r.done)
        << r.what;
    EXPECT_FLOAT_EQ(pos, r.pos_after) << r.what;
    EXPECT_FLOAT_EQ(ahead, r.ahead_after) << r.what;
  }
}

TEST(NarrowbandTrim, OutputSlackIsAThirdOfABufferAndNeverBelowTwoPoints) {
  EXPECT_EQ(nb_output_slack(10.0f, 1000.0f, 1), 30);  // 0.1 s buffers
  EXPECT_EQ(nb_output_slack(10.0f, 1000.0f, 2), 60);
  EXPECT_EQ(nb_output_slack(500.0f, 1000.0f, 1), 2);  // 0.6 points
  EXPECT_EQ(nb_output_slack(0.0f, 1000.0f, 1), 2);    // output not sized
}

// ---------------------------------------------------------------- runs

test::run_settings settings() {
  test::run_settings r;
  r.rate = 48000;
  r.mode = 1;  // Normal CW
  return r;
}

// Records every change of da_state and of thread 5's reply (its running
// reply 2 left out, so that a running output reads as one 7). It spins, so
// that a state of a few milliseconds is seen.
struct recorder {
  std::vector<int> states, replies;
  std::atomic<bool> on{false};
  std::thread t;
  recorder() { start(); }
  ~recorder() { stop(); }
  void note() {
    const int s = da_state, r = thread_reply[THREAD_RX_OUTPUT];
    if (s != states.back()) states.push_back(s);
    if (r != THRR_RUNNING && r != replies.back()) replies.push_back(r);
  }
  void start() {
    states = {da_state};
    replies = {thread_reply[THREAD_RX_OUTPUT]};
    on = true;
    t = std::thread([this] {
      while (on) note();
    });
  }
  void stop() {
    on = false;
    if (t.joinable()) t.join();
    note();
  }
  // The changes since the start, and a fresh record from now on.
  std::pair<std::vector<int>, std::vector<int>> take() {
    stop();
    auto out = std::make_pair(states, replies);
    start();
    return out;
  }
};

std::string text(const std::vector<int> &v) {
  std::string out;
  for (int x : v) out += (out.empty() ? "" : " ") + std::to_string(x);
  return out;
}

// Thread 5's replies through a restart while it plays: 7 4 11 4 7, or 7 4
// 7 where no look fell into the held reply between the two pauses.
bool held_in_order(const std::vector<int> &seen) {
  const std::vector<int> all = {THRR_SEM_WAIT, THRR_PAUSED, THRR_HELD, THRR_PAUSED, THRR_SEM_WAIT};
  const std::vector<int> unseen_hold = {THRR_SEM_WAIT, THRR_PAUSED, THRR_SEM_WAIT};
  return seen == all || seen == unseen_hold;
}

// The start-up states as they were seen: `from`, 3, then 2 and 1 where a
// look fell into their passes, and 0 in the end.
bool start_up_states(const std::vector<int> &seen, int from) {
  const std::vector<int> all = {from, 3, 2, 1, 0};
  size_t k = 0;
  for (int s : seen) {
    while (k < all.size() && all[k] != s) k++;
    if (k == all.size()) return false;
  }
  return seen.size() >= 3 && seen[1] == 3 && seen.back() == 0 && seen.front() == from;
}

// A receive run as the run driver makes it: a Normal CW run on one I/Q
// channel at 48 kHz with a tone TONE_BINS bins above the tuned frequency,
// the wide graph over the middle half of the transform at one column per
// bin, the baseband graph, and the threads 5, 10, 9 and 6 in the driver's
// start order; the input arrives at its real rate.
struct nb_run : test::receive_run {
  static double tone_hz() { return TONE_BINS * static_cast<double>(fft1_hz_per_bin); }
  // Short rings: a backed-up chain fills soon.
  nb_run()
      : receive_run(
            settings(),
            [] { return test::input_generator(48000, true, false, {channel_signal{{{tone_hz(), 8000.0, 0.3}}}}); },
            1, false) {}
  static void click_tone() { click_bin(TONE_BINS); }
};

// Runs `script` on a made run in a child; its report lines, or what went
// wrong in the set-up.
std::string in_run(const std::function<void(nb_run &)> &script, thread_body output = nullptr,
                   double timeout = 60.0) {
  return test::run_in_child(
             [&script, output] {
               if (output != nullptr) thread_entries[THREAD_RX_OUTPUT] = output;
               test::temp_dir audio_dir;
               test::disk_audio audio(audio_dir.file("in.raw"), audio_dir.file("played.raw"));
               nb_run r;
               if (!r.made()) {
                 child_say("no run: status " + std::to_string(run_status) + " error " +
                           std::to_string(internal_error_code) + "\n");
                 return 1;
               }
               r.start();
               script(r);
               r.stop();
               child_say("stopped\n");
               const std::string played = test::read_file(audio_dir.file("played.raw"));
               int loud = 0;
               for (int16_t v : test::samples16(played))
                 if (std::abs(v) > 100) loud++;
               child_say(std::string("audio ") + (loud > 1000 ? "played" : "silent") + "\n");
               return 0;
             },
             timeout)
      .output;
}

void say(const std::string &what, bool ok) { child_say(what + (ok ? " yes\n" : " NO\n")); }
void say_states(const std::vector<int> &states, int from) {
  const bool ok = start_up_states(states, from);
  say(ok ? "states in order" : "states " + text(states) + " in order", ok);
}

TEST(NarrowbandThread, AClickRestartsTheChainAndTheAudioStartsThroughItsStates) {
  const std::string out = in_run([](nb_run &) {
    // Idle: no signal, the read positions follow the writers and the
    // wideband thread is never held.
    say("waits on semaphore 1",
        wait_until([] { return thread_reply[THREAD_NARROWBAND_DSP] == THRR_SEM_WAIT; }));
    const int start_index = fft1_write_index;
    say("wideband runs past its ring", wait_until([&] {
          return ((fft1_write_index - start_index + fft1_ring_transforms) %
                  fft1_ring_transforms) == fft1_ring_transforms - 1;
        }));
    say("idle mixer keeps up", wait_until([] {
          return ((fft1_write_pos - fft1_back_pos) & fft1_ring_mask) <= 2 * fft1_block &&
                 timf3_read == timf3_write;
        }));
    say("output thread paused", wait_until([] { return thread_reply[THREAD_RX_OUTPUT] == THRR_PAUSED; }));
    const int remakes = screen_counts[JOB_BG_LABELS];
    recorder rec;

    nb_run::click_tone();
    say("restart counted", narrowband_restart_count == 1);
    say("audio running", wait_until([] { return da_state == 0; }, 20.0));
    auto [states, replies] = rec.take();
    say_states(states, -1);
    child_say("replies " + text(replies) + "\n");
    say("plans made again", screen_counts[JOB_BG_LABELS] > remakes && memblock_baseband != nullptr);
    // Thread 5 plays one buffer per unit of semaphore 2.
    const int bufbytes = rx_output_bufbytes;
    say("buffers played", wait_until([] { return da_read_pos > 4 * rx_output_bufbytes; }));
    say("whole buffers announced", da_posted % bufbytes == 0 && da_read_pos % bufbytes == 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    say("still running", da_state == 0 && narrowband_restart_count == 1);

    // A second click while the audio runs: thread 5 is held (paused, held
    // on semaphore 2, paused again) before the plans are made again.
    const int remade = screen_counts[JOB_BG_LABELS];
    rec.take();
    nb_run::click_tone();
    say("restart counted", narrowband_restart_count == 2);
    say("audio held", wait_until([] { return da_state != 0; }));
    say("running again", wait_until([] { return da_state == 0; }, 20.0));
    std::tie(states, replies) = rec.take();
    say_states(states, 0);
    // The held reply lasts a few milliseconds: on a loaded machine the
    // recorder may not be running just then and sees one long pause. The
    // narrowband thread goes on only after it saw thread 5 held.
    say("paused, held, paused again and resumed", held_in_order(replies));
    say("plans made again", screen_counts[JOB_BG_LABELS] > remade);
    say("buffers played", wait_until([] { return da_read_pos > 4 * rx_output_bufbytes; }));
  });
  EXPECT_EQ(out,
            "waits on semaphore 1 yes\n"
            "wideband runs past its ring yes\n"
            "idle mixer keeps up yes\n"
            "output thread paused yes\n"
            "restart counted yes\n"
            "audio running yes\n"
            // Thread 5 paused from its start, resumed once the delay is
            // met, then waiting on semaphore 2 between buffers.
            "states in order yes\n"
            "replies 4 7\n"
            "plans made again yes\n"
            "buffers played yes\n"
            "whole buffers announced yes\n"
            "still running yes\n"
            "restart counted yes\n"
            "audio held yes\n"
            "running again yes\n"
            // Paused, held on semaphore 2, paused again (its read index
            // reset), and resumed after the new start.
            "states in order yes\n"
            "paused, held, paused again and resumed yes\n"
            "plans made again yes\n"
            "buffers played yes\n"
            "stopped\n"
            "audio played\n");
}

// An audio output thread that runs but never waits on semaphore 2.
void output_never_waiting() { thread_protocol_only(THREAD_RX_OUTPUT); }

// The audio start waits for the output thread to block on semaphore 2 and
// then for the next input block. A run stopped in either wait (key X ends
// thread 11, and the run driver stops the threads) still ends: the waits
// leave when the thread is asked to leave.
TEST(NarrowbandThread, AStopWhileTheAudioStartWaitsForTheOutputThreadEndsTheRun) {
  const std::string out = in_run(
      [](nb_run &) {
        say("idle", wait_until([] { return thread_reply[THREAD_NARROWBAND_DSP] == THRR_SEM_WAIT; }));
        nb_run::click_tone();
        say("starting", wait_until([] { return da_state == 1; }, 20.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        say("waits for the output thread",
            da_state == 1 && thread_reply[THREAD_NARROWBAND_DSP] == THRR_RUNNING);
      },
      output_never_waiting, 30.0);
  EXPECT_EQ(out,
            "idle yes\n"
            "starting yes\n"
            "waits for the output thread yes\n"
            "stopped\n"
            "audio silent\n");
}

// An audio output thread that starts paused and, once resumed, waits on
// semaphore 2 only after the test let it.
std::atomic<bool> output_may_wait{false};
void gated_output() {
  const int n = THREAD_RX_OUTPUT;
  thread_request[n] = THRQ_PAUSE;
  thread_reply[n] = THRR_PAUSED;
  while (thread_request[n] == THRQ_PAUSE) sleep_us(1000);
  while (!output_may_wait && thread_request[n] == THRQ_RUN) sleep_us(1000);
  while (thread_request[n] == THRQ_RUN) {
    thread_reply[n] = THRR_SEM_WAIT;
    sem_wait(SEM_AUDIO);
  }
  thread_leave(n);
}

TEST(NarrowbandThread, AStopWhileTheAudioStartWaitsForInputEndsTheRun) {
  const std::string out = in_run(
      [](nb_run &r) {
        say("idle", wait_until([] { return thread_reply[THREAD_NARROWBAND_DSP] == THRR_SEM_WAIT; }));
        nb_run::click_tone();
        // The input ends while the start waits for the output thread.
        say("starting", wait_until([] { return da_state == 1; }, 20.0));
        r.feeding = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int input = timf1_write_pos;
        output_may_wait = true;
        say("output started", wait_until([] { return da_state == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        say("waits for input", timf1_write_pos == input &&
                                   thread_reply[THREAD_NARROWBAND_DSP] == THRR_RUNNING &&
                                   thread_reply[THREAD_RX_OUTPUT] == THRR_SEM_WAIT);
      },
      gated_output, 30.0);
  EXPECT_EQ(out,
            "idle yes\n"
            "starting yes\n"
            "output started yes\n"
            "waits for input yes\n"
            "stopped\n"
            "audio silent\n");
}

// An audio output thread whose device never plays: it follows the pause
// and the hold and takes the units of semaphore 2, but its read index
// stays, so the audio ring fills and the whole chain backs up behind it.
void stalled_output() {
  const int n = THREAD_RX_OUTPUT;
  thread_request[n] = THRQ_PAUSE;
  for (;;) {
    const uint8_t rq = thread_request[n];
    if (rq == THRQ_PAUSE) {
      da_read_pos = 0;
      thread_reply[n] = THRR_PAUSED;
      sleep_us(1000);
    } else if (rq == THRQ_RUN || rq == THRQ_HOLD) {
      thread_reply[n] = rq == THRQ_RUN ? THRR_SEM_WAIT : THRR_HELD;
      sem_wait(SEM_AUDIO);
    } else {
      break;
    }
  }
  thread_leave(n);
}

// With the whole chain backed up behind an output that does not play (the
// audio ring, the baseband and fft3 rings and timf3 full, the wideband
// thread held by the mixer), the thread still waits for transforms between
// passes instead of spinning on a mixer that cannot go on, so a click is
// served at once.
TEST(NarrowbandThread, AClickIsServedWhileTheChainIsBackedUp) {
  const std::string out = in_run(
      [](nb_run &) {
        say("idle", wait_until([] { return thread_reply[THREAD_NARROWBAND_DSP] == THRR_SEM_WAIT; }));
        nb_run::click_tone();
        say("audio running", wait_until([] { return da_state == 0; }, 20.0));
        say("backed up", wait_until([] {
              return ((timf3_read - timf3_write + timf3_mask) & timf3_mask) < timf3_block;
            }, 40.0));
        say("wideband held", wait_until([] {
              return ((fft1_write_pos + fft1_block) & fft1_ring_mask) == fft1_back_pos;
            }, 20.0));
        nb_run::click_tone();
        say("restart served", wait_until([] { return da_state != 0; }, 2.0));
      },
      stalled_output, 60.0);
  EXPECT_EQ(out,
            "idle yes\n"
            "audio running yes\n"
            "backed up yes\n"
            "wideband held yes\n"
            "restart served yes\n"
            "stopped\n"
            "audio silent\n");
}

}  // namespace
}  // namespace ombrix
