// SDL's disk audio driver for the tests, sample files, the measure of played audio.
#include "tests/support/audio.h"

#include <cmath>
#include <cstdlib>

#include "platform/platform.h"

namespace ombrix::test {

namespace {

// The order matters: saved[i] belongs to DISK_VARIABLES[i].
constexpr const char *DISK_VARIABLES[4] = {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILEIN",
                                           "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY"};
// The values the variables had before the disk driver's were set.
struct saved_variable {
  // Tells a variable that was unset from one set to an empty string; value is empty in both cases.
  bool set = false;
  std::string value;
};
saved_variable saved[4];
// True from the first set call until the clear, so that later set calls do not save the disk
// driver's own values as the originals.
bool saved_taken = false;

void set_or_unset(const char *name, const std::string &value, bool set) {
  if (set)
    setenv(name, value.c_str(), 1);
  else
    unsetenv(name);
}

}  // namespace

// Saves the four variables once, then points SDL at the disk driver and the two files. It may be
// called again with other files before a clear.
void set_disk_audio_environment(const std::string &capture_file, const std::string &playback_file,
                                int delay_ms) {
  if (!saved_taken) {
    for (int i = 0; i < 4; i++) {
      const char *v = getenv(DISK_VARIABLES[i]);
      // The text is copied into a std::string because a later setenv may invalidate getenv's
      // pointer; the test avoids building a string from null.
      saved[i] = {v != nullptr, v != nullptr ? v : ""};
    }
    saved_taken = true;
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", capture_file.c_str(), 1);
  setenv("SDL_DISKAUDIOFILE", playback_file.c_str(), 1);
  // With a delay of 0 the variable is removed, so a value inherited from outside cannot change the
  // pacing.
  set_or_unset("SDL_DISKAUDIODELAY", std::to_string(delay_ms), delay_ms > 0);
}

void clear_disk_audio_environment() {
  // Without a snapshot every entry reads as unset, and going on would remove the user's own
  // variables.
  if (!saved_taken) return;
  for (int i = 0; i < 4; i++) set_or_unset(DISK_VARIABLES[i], saved[i].value, saved[i].set);
  // Lets the next set call take a fresh snapshot.
  saved_taken = false;
}

disk_audio::disk_audio(const std::string &capture_file, const std::string &playback_file,
                       int delay_ms) {
  plat_audio_quit();
  set_disk_audio_environment(capture_file, playback_file, delay_ms);
}

disk_audio::~disk_audio() {
  // The devices are closed before the variables change back, the reverse of the constructor's last
  // step.
  plat_audio_quit();
  clear_disk_audio_environment();
}

std::string pcm16(const std::vector<int16_t> &samples) {
  std::string s;
  s.reserve(samples.size() * 2);
  for (int16_t v : samples) {
    // Going through unsigned gives the two's complement bits: -2 becomes 0xFFFE, written as FE FF.
    const auto u = static_cast<uint16_t>(v);
    s += static_cast<char>(u & 0xff);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

std::string pcm32(const std::vector<int32_t> &samples) {
  std::string s;
  s.reserve(samples.size() * 4);
  for (int32_t v : samples) {
    const auto u = static_cast<uint32_t>(v);
    // The lowest byte goes first whatever the machine's byte order: 0x01020304 is written 04 03 02
    // 01.
    for (int i = 0; i < 4; i++) s += static_cast<char>((u >> (8 * i)) & 0xff);
  }
  return s;
}

// The inverse of pcm16. An odd last byte is dropped, so 5 bytes give 2 samples. The uint8_t casts
// prevent sign extension of the low byte into the high one.
std::vector<int16_t> samples16(const std::string &bytes) {
  std::vector<int16_t> v(bytes.size() / 2);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return v;
}

played_audio measure_played(const std::vector<int16_t> &samples, int channels, int level) {
  played_audio a;
  // All fields stay 0, and the division below is never reached with 0 channels.
  if (channels < 1) return a;
  // An incomplete last frame is not counted.
  const size_t frames = samples.size() / static_cast<size_t>(channels);
  auto silent = [&](size_t f) {
    for (int c = 0; c < channels; c++)
      if (samples[f * channels + c] != 0) return false;
    return true;
  };
  size_t first = 0;
  while (first < frames && silent(first)) first++;
  if (first == frames) return a;
  // The backward loop needs no bound, because frame `first` is known not to be silent.
  size_t end = frames;
  while (silent(end - 1)) end--;
  a.first = first;
  a.end = end;
  size_t run = 0;
  for (size_t f = first; f < end; f++) {
    // For the mono samples 5 0 0 7 the run reaches 2 at f = 2, so gap_at = 2 + 1 - 2 = 1. Of
    // equally long gaps the first is kept, as only a longer run replaces it.
    run = silent(f) ? run + 1 : 0;
    if (run > a.longest_gap) {
      a.longest_gap = run;
      a.gap_at = f + 1 - run;
    }
  }
  // Counts samples, not frames, so one stereo frame can add two.
  for (size_t i = first * channels; i < end * channels; i++)
    if (std::abs(static_cast<int>(samples[i])) >= level) a.loud++;
  return a;
}

}  // namespace ombrix::test

// SDL keeps a block of per-thread state for every thread that calls it and
// frees it only for the threads it started itself; the sound-card threads
// are not SDL's, so their blocks stay behind when they end.
extern "C" const char *__lsan_default_suppressions() { return "leak:libSDL2-2.0.so\n"; }

namespace ombrix::test {

// Runs a two-term recurrence over the samples and takes the power from its last two states. The
// result is not scaled by length, so compare powers only over equal stretches: 1, 0, -1, 0 at rate
// / 4 gives 4. `end` must not exceed x.size().
double goertzel(const std::vector<double> &x, size_t begin, size_t end, double f, double rate) {
  const double c = 2.0 * std::cos(2.0 * M_PI * f / rate);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = begin; i < end; i++) {
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double dominant_frequency(const std::vector<double> &x, size_t begin, size_t end, double rate) {
  // Starting below zero lets the first candidate win even with zero power, so pure silence returns
  // 100.
  double best = 100.0, best_power = -1.0;
  for (double f = 100.0; f < rate / 2 - 100.0; f += 5.0) {
    const double p = goertzel(x, begin, end, f, rate);
    if (p > best_power) best_power = p, best = f;
  }
  // The centre is kept apart because `best` changes while the fine loop still uses its limits.
  const double coarse = best;
  for (double f = coarse - 5.0; f <= coarse + 5.0; f += 0.25) {
    const double p = goertzel(x, begin, end, f, rate);
    if (p > best_power) best_power = p, best = f;
  }
  return best;
}

}  // namespace ombrix::test
