// Generated receiver input for tests: tones in real or I/Q form, I/Q with a
// known amplitude and phase imbalance, written frame by frame into a byte
// ring of 16- or 32-bit words the way an input thread fills timf1.
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::test {

struct tone {
  double freq_hz;    // I/Q: offset from the tuned frequency, may be negative
  double amplitude;  // in input word units
  double phase = 0.0;
};

// One RF channel: its tones and, for I/Q input, the imbalance of its Q
// branch: Q = gain x A sin(wt + p + phase_error).
struct channel_signal {
  std::vector<tone> tones;
  double iq_gain = 1.0;
  double iq_phase_error = 0.0;
};

// The imbalance as x = a s + b conj(s) for the ideal signal s = e^(i wt):
// a = (1 + g e^(i phi)) / 2, b = (1 - g e^(-i phi)) / 2.
void iq_imbalance(const channel_signal &c, std::complex<double> &a, std::complex<double> &b);

class input_generator {
 public:
  // rate: frames per second; frame layout of timf1: I/Q {re, im} per RF
  // channel, real one word per RF channel.
  input_generator(int rate, bool iq, bool words32, std::vector<channel_signal> channels);
  // The 16-bit words of a recording (frames of frame_words() words), played
  // from frame start_frame on and repeated endlessly.
  input_generator(int rate, bool iq, int rf, std::vector<int16_t> recorded);
  int frame_words() const { return iq_ ? 2 * rf_ : rf_; }
  int frame_bytes() const { return frame_words() * (words32_ ? 4 : 2); }
  // Word w of frame m, rounded to the word type as it is stored; frames
  // before start_frame are 0 (the ring's cleared start).
  int32_t word(int64_t m, int w) const;
  // The sample of frame m of one channel as stored (I/Q: re + i im).
  std::complex<double> sample(int64_t m, int channel) const;
  // Writes frames first .. first + count - 1 into the byte ring (mask + 1
  // bytes) with frame m at byte m x frame_bytes (wrapped).
  void write(uint8_t *ring, int mask, int64_t first, int count) const;
  int64_t start_frame = 0;

 private:
  int rate_;
  bool iq_, words32_;
  int rf_;
  std::vector<channel_signal> ch_;
  std::vector<int16_t> recorded_;
};

// The 16-bit words of a raw recording made by tools/make_recording.py (its
// header skipped); empty when the file cannot be read.
std::vector<int16_t> raw_recording_words(const std::string &path);

// The input side of a run in a test: one block of ad_read_bytes per call
// written into timf1 at timf1_write_pos, which then advances, and
// semaphore 0 released as the input-block hand-off does it (once per
// timf1_blockbytes while one whole transform of input lies beyond the
// released position, and once more after 0.1 s of blocks without one).
class input_feeder {
 public:
  explicit input_feeder(const input_generator &g);
  void block();
  std::atomic<int64_t> blocks{0};  // read by other threads of a test
  int releases = 0;

 private:
  const input_generator &g_;
  int release_pos_ = 0;
  float clock_ = 0.0f;
};

}  // namespace ombrix::test
