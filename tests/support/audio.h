// SDL's disk audio driver for the tests of the sound-card code: capture
// reads the samples of a file, playback writes what it plays to a file, so
// the real audio path runs without a sound card; and the measures of the
// audio played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::test {

// While the object lives the audio system runs on the disk driver: one
// capture device reading `capture_file`, one playback device writing
// `playback_file`. delay_ms > 0 sets the driver's wait per period (its own
// pacing is one period of audio in whole milliseconds); 0 keeps that pacing.
// The audio system is closed at both ends, so that the next user opens it
// with the driver in force then.
struct disk_audio {
  disk_audio(const std::string &capture_file, const std::string &playback_file, int delay_ms = 0);
  ~disk_audio();
  disk_audio(const disk_audio &) = delete;
  disk_audio &operator=(const disk_audio &) = delete;
};
// Sets the environment of the disk driver for a program started after it
// (see disk_audio); clear_disk_audio_environment puts back what was there.
void set_disk_audio_environment(const std::string &capture_file, const std::string &playback_file,
                                int delay_ms);
void clear_disk_audio_environment();

// Little-endian sample files.
std::string pcm16(const std::vector<int16_t> &samples);
std::string pcm32(const std::vector<int32_t> &samples);
std::vector<int16_t> samples16(const std::string &bytes);

// 16-bit audio as a sound card played it: the stretch from its first to
// its last frame that is not silent (a frame of zero samples), the longest
// run of silent frames inside it (a gap: the card had nothing to play), and
// the samples whose size reaches `level` (clipped at the output's limit, or
// bytes that are no samples of it).
struct played_audio {
  size_t first = 0, end = 0;  // frames [first, end); both 0 when all is silent
  size_t longest_gap = 0;     // frames
  size_t gap_at = 0;          // the frame where that gap begins
  size_t loud = 0;            // samples v with |v| >= level
};
played_audio measure_played(const std::vector<int16_t> &samples, int channels, int level);

// The power of frequency f (Hz) in x[begin, end) at `rate` samples per
// second (Goertzel), and the strongest frequency there between 100 Hz and
// just below half the rate: a coarse search in 5 Hz steps, then 0.25 Hz
// steps around it.
double goertzel(const std::vector<double> &x, size_t begin, size_t end, double f, double rate);
double dominant_frequency(const std::vector<double> &x, size_t begin, size_t end, double rate);

}  // namespace ombrix::test
