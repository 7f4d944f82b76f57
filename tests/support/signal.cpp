// Generated receiver input for tests: tones, I/Q imbalance, ring writes.
#include "tests/support/signal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "frame/frame.h"
#include "wideband/wideband.h"

namespace ombrix::test {

// Computes each receiver input word from its frame number and word index, by summing tones or
// looping a recording, and places the words in a byte ring. Both the ring writer and the sample
// reader go through the same word function, so reference values carry the ring's rounding and
// clipping. The feeder derives the frame number from its block count, writes one block, advances
// the shared write position and posts the input semaphore. The ring address follows from the frame
// number alone, so timf1_write_pos must stand at ad_read_bytes before the first block for the two
// to agree.
void iq_imbalance(const channel_signal &c, std::complex<double> &a, std::complex<double> &b) {
  const std::complex<double> i(0, 1);
  a = (1.0 + c.iq_gain * std::exp(i * c.iq_phase_error)) / 2.0;
  b = (1.0 - c.iq_gain * std::exp(-i * c.iq_phase_error)) / 2.0;
}

input_generator::input_generator(int rate, bool iq, bool words32,
                                 std::vector<channel_signal> channels)
    : rate_(rate), iq_(iq), words32_(words32), rf_(static_cast<int>(channels.size())),
      ch_(std::move(channels)) {}

input_generator::input_generator(int rate, bool iq, int rf, std::vector<int16_t> recorded)
    : rate_(rate), iq_(iq), words32_(false), rf_(rf), ch_(static_cast<size_t>(rf)),
      recorded_(std::move(recorded)) {}

std::vector<int16_t> raw_recording_words(const std::string &path) {
  // The raw header: format word, start time, frequency, direction, mode,
  // RF channels, A/D channels, rate and one spare byte.
  constexpr long HEADER = 4 + 8 + 8 + 4 + 16 + 1;
  std::vector<int16_t> words;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return words;
  // Seeking past the end succeeds, so a file shorter than the header yields no words; an odd last
  // byte is dropped because fread counts whole words.
  if (std::fseek(f, HEADER, SEEK_SET) == 0) {
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) words.insert(words.end(), buf, buf + n);
  }
  std::fclose(f);
  return words;
}

int32_t input_generator::word(int64_t m, int w) const {
  // This also keeps m - start_frame from going negative, which would give the modulo below a
  // negative remainder and a wild index.
  if (m < start_frame) return 0;
  if (!recorded_.empty()) {
    // A partial last frame is not played: 7 words at 2 per frame loop as 3 frames.
    const int64_t fw = frame_words(), frames = static_cast<int64_t>(recorded_.size()) / fw;
    if (frames == 0) return 0;
    return recorded_[static_cast<size_t>(((m - start_frame) % frames) * fw + w)];
  }
  // With I/Q input, word 3 is the Q word of channel 1.
  const int c = iq_ ? w / 2 : w;
  const bool q = iq_ && (w & 1) != 0;
  const channel_signal &s = ch_[static_cast<size_t>(c)];
  double v = 0;
  for (const tone &t : s.tones) {
    // The angle reduced in whole turns first, so that long runs keep their
    // precision.
    const double turns = std::fmod(t.freq_hz * static_cast<double>(m) / rate_, 1.0);
    const double a = 2 * std::numbers::pi * turns + t.phase;
    v += q ? s.iq_gain * t.amplitude * std::sin(a + s.iq_phase_error) : t.amplitude * std::cos(a);
  }
  const double limit = words32_ ? 2147483647.0 : 32767.0;
  v = std::round(v);
  // Clipping precedes the cast, which would be undefined out of range; 40000 becomes 32767 in
  // 16-bit form, and -32768 does not occur for tones.
  if (v > limit) v = limit;
  if (v < -limit) v = -limit;
  return static_cast<int32_t>(v);
}

std::complex<double> input_generator::sample(int64_t m, int channel) const {
  if (!iq_) return {static_cast<double>(word(m, channel)), 0.0};
  return {static_cast<double>(word(m, 2 * channel)), static_cast<double>(word(m, 2 * channel + 1))};
}

void input_generator::write(uint8_t *ring, int mask, int64_t first, int count) const {
  const int fw = frame_words();
  const int wb = words32_ ? 4 : 2;
  for (int64_t m = first; m < first + count; m++) {
    for (int w = 0; w < fw; w++) {
      const int64_t pos = (m * fw + w) * wb;
      // The mask acts as a modulo only for a power-of-two ring: byte 1042 with mask 1023 lands at
      // 18.
      uint8_t *p = ring + (pos & mask);
      const int32_t v = word(m, w);
      if (words32_) {
        std::memcpy(p, &v, 4);
      } else {
        const int16_t s = static_cast<int16_t>(v);
        std::memcpy(p, &s, 2);
      }
    }
  }
}

// Only a reference is kept, so the generator must outlive the feeder.
input_feeder::input_feeder(const input_generator &g) : g_(g) {}

void input_feeder::block() {
  const int pos = timf1_write_pos;
  // Frame m lies at absolute byte m x frame_bytes; the first block goes one
  // block ahead of the reader.
  const int64_t frame = (blocks.load() + 1) * ad_read_bytes / g_.frame_bytes();
  g_.write(timf1, timf1_mask, frame, ad_read_bytes / g_.frame_bytes());
  timf1_write_pos = (pos + ad_read_bytes) & timf1_mask;
  // Counted after the write, so a thread that sees the new count finds the block in the ring.
  blocks++;
  const int write = timf1_write_pos;
  // Adding the ring size keeps the distance right after a wrap: in 1024 bytes, write 100 and
  // release 900 are 224 apart.
  while (((write - release_pos_ + timf1_bytes) & timf1_mask) > timf1_release_margin) {
    release_pos_ = (release_pos_ + timf1_blockbytes) & timf1_mask;
    sem_post(SEM_INPUT);
    releases++;
    clock_ = 0.0f;
  }
  clock_ += 10.0f;
  // At an interrupt_rate of 50, a clock starting from 0 posts on the sixth call (60 > 50);
  // release_pos_ stays where it is.
  if (clock_ > interrupt_rate) {
    sem_post(SEM_INPUT);
    releases++;
    clock_ = 0.0f;
  }
}

}  // namespace ombrix::test
