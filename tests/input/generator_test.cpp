// The recording generator of tools/: Morse keyed at the speed asked for,
// a tone drifting at its rate and stepping at its time, noise and
// impulses at their levels, impulses through a receiver filter, read back
// through the raw reader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/input/input_testing.h"

namespace ombrix {
namespace {

class Generator : public test::input_fixture {
 protected:
  // The 16-bit samples of a generated one-channel raw recording.
  std::vector<int16_t> samples(const std::string &arguments) {
    EXPECT_EQ(test::make_recording(arguments + " gen.raw"), 0);
    EXPECT_EQ(open_raw_recording("gen.raw"), 0);
    EXPECT_EQ(ui.rx_ad_channels, 1);
    std::vector<int16_t> s;
    ad_read_bytes = 512;
    std::vector<uint8_t> block(512);
    for (int n; (n = replay_read_block(block.data())) > 0;)
      for (int i = 0; i + 1 < n; i += 2) s.push_back(static_cast<int16_t>(get_le16(block.data() + i)));
    close_recording();
    return s;
  }
};

TEST_F(Generator, MorseIsKeyedAtTheGivenSpeed) {
  // PARIS at 12 words per minute: a dot of 100 ms.
  const std::vector<int16_t> s = samples("--rate 8000 --seconds 5 --cw 1000:-6:12:PARIS");
  ASSERT_EQ(s.size(), 40000u);
  // The carrier's envelope over one cycle (8 samples); marks are where it
  // passes half the amplitude.
  std::vector<double> marks;
  int start = -1;
  for (size_t i = 8; i < s.size(); i++) {
    int peak = 0;
    for (size_t k = i - 8; k < i; k++) peak = std::max(peak, std::abs(static_cast<int>(s[k])));
    const bool on = peak > 16422 / 2;
    if (on && start < 0) start = static_cast<int>(i);
    if (!on && start >= 0) {
      marks.push_back((static_cast<int>(i) - start) / 8000.0);
      start = -1;
    }
  }
  // P .--.  A .-  R .-.  I ..  S ...
  const int dots[] = {1, 3, 3, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1};
  ASSERT_GE(marks.size(), std::size(dots));
  for (size_t k = 0; k < std::size(dots); k++) EXPECT_NEAR(marks[k], 0.1 * dots[k], 0.01) << "mark " << k;
}

TEST_F(Generator, ADriftingToneMovesAtItsRateAndSteps) {
  // 1000 Hz, 50 Hz/s, and 200 Hz more from 2 s on.
  const std::vector<int16_t> s = samples("--rate 8000 --seconds 4 --drift 1000:-6:50:200@2");
  ASSERT_EQ(s.size(), 32000u);
  // The frequency from the zero crossings of 0.2 s around each time.
  auto freq_at = [&s](double t) {
    const int from = static_cast<int>((t - 0.1) * 8000), to = static_cast<int>((t + 0.1) * 8000);
    int crossings = 0;
    for (int i = from + 1; i < to; i++) crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / 0.2;
  };
  const struct {
    double t, hz;
  } rows[] = {{0.5, 1025}, {1.5, 1075}, {2.5, 1325}, {3.5, 1375}};
  for (const auto &r : rows) EXPECT_NEAR(freq_at(r.t), r.hz, 10.0) << "at " << r.t << " s";
}

TEST_F(Generator, NoiseAndImpulsesHaveTheirLevels) {
  const std::vector<int16_t> noise = samples("--rate 8000 --seconds 2 --noise -20");
  double sum = 0;
  for (int16_t v : noise) sum += static_cast<double>(v) * v;
  EXPECT_NEAR(std::sqrt(sum / noise.size()) / 32767.0, 0.1, 0.005);
  const std::vector<int16_t> pulses = samples("--rate 8000 --seconds 2 --impulses 10:-6");
  int count = 0;
  for (int16_t v : pulses) {
    if (v == 0) continue;
    EXPECT_EQ(v, 16422);
    count++;
  }
  EXPECT_EQ(count, 20);
  // Through the receiver filter 1 + 0.6 z^-2 each pulse has its echo two
  // samples later.
  const std::vector<int16_t> filtered = samples("--rate 8000 --seconds 2 --impulses 10:-6 --filter 1,0,0.6");
  ASSERT_EQ(filtered.size(), pulses.size());
  for (size_t i = 0; i < pulses.size(); i++) {
    const int echo = i >= 2 && pulses[i - 2] != 0 ? 9853 : 0;
    ASSERT_EQ(filtered[i], pulses[i] + echo) << i;
  }
}

}  // namespace
}  // namespace ombrix
