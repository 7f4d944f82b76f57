// A whole receive run in the test's own thread: a Normal CW run on one
// sound card with the AFC on or off, its windows made as the run driver
// makes them (the set-up of the benchmarks, bench/bench_run.h), and the chain driven block by block as the input, wideband,
// narrowband and output threads drive it, from a generated I/Q signal (a
// tone and Gaussian noise for it are here too).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "narrowband/narrowband.h"

namespace ombrix::test {

// The I/Q value (16-bit units) of input frame m of the run.
using iq_source = std::function<void(int64_t m, double &re, double &im)>;

// The I/Q values of both RF channels of input frame m (two-channel runs).
using iq2_source = std::function<void(int64_t m, double v[4])>;

struct chain_run {
  int rate = 0;
  int rf = 1;         // RF channels: 2 takes its input from source2
  int64_t frame = 0;  // next input frame
  int p = 0;          // the wideband thread's position in timf1
  nb_pass_state nb;
  iq_source source;
  iq2_source source2;
  // Changes genparm after the run's defaults, before the chain is sized
  // (the versions and levels of the second FFT, say); none when empty.
  std::function<void()> parameters;

  // Sets up the run as the chain's benchmark does (false when a step
  // failed): Normal CW at `rate` with one or two RF channels, the AFC on
  // or off, "Enable second FFT" as given, with spurs > 0 that many spurs
  // allowed (the automatic search of the benchmark's set-up), and the
  // Morse decoder on or off (spurs and the decoder turn the AFC on).
  bool start(int rate, bool afc, int rf_channels = 1, int second_fft = 0, int spurs = 0,
             bool morse = false);
  // One input block through the chain; the seconds of input so far.
  void block();
  double seconds() const { return static_cast<double>(frame) / rate; }
  // Runs whole blocks until `seconds` of input passed.
  void run_until(double seconds);
  // A click of the wide graph at the frequency f (Hz of the I/Q baseband),
  // and the narrowband thread's restart on it.
  bool click(double f);
  // Frees the run's plans.
  void stop();
};

// A tone of the run's I/Q input, one frame per call: at f Hz of the I/Q
// frequencies counted from the lowest one (rate / 2 is the middle), with
// the amplitude a in 16-bit units.
struct iq_tone {
  double phase = 0.0;
  void next(double f, int rate, double a, double &re, double &im);
};

// Gaussian noise of the given rms, from a fixed seed.
struct gauss_noise {
  uint64_t state = 88172645463325252ull;
  bool have = false;
  double spare = 0.0;
  double next(double rms);
};

}  // namespace ombrix::test
