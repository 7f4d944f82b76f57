// The AFC on the real binary, as a new user tries it: a WAV recording of a
// tone drifting 3 Hz a second (made by the generator of tools/) is replayed
// in Normal CW under a virtual X display, once with "Enable AFC/SPUR/DECODE"
// on and once off, and once more on with the second FFT; the test clicks
// beside the tone in the waterfall. With the AFC the AFC graph shows its
// labels and the curves of the lock, and the sound card (SDL's disk driver)
// plays the tone at the BFO offset all the while; without it the played
// tone drifts with the recording.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "params/params.h"
#include "tests/input/input_testing.h"
#include "tests/support/audio.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"

namespace ombrix {
namespace {

// 90 % x 80 % of the virtual display, font scale 1.
constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int RATE = 48000;
constexpr double TONE_OFFSET = -3000.0, DRIFT = 3.0;
constexpr double TONE = RATE / 2 + TONE_OFFSET;  // at the recording's start
constexpr int RECORDING_SECONDS = 60;
// Seconds of played audio the test measures after the click, and the
// seconds at its start it leaves to the acquisition.
constexpr double PLAYED_SECONDS = 12.0, SETTLE_SECONDS = 3.0;
constexpr int OUTPUT_RATE = 8000;  // Normal CW's "Output sampling speed"
constexpr double BFO = 475.0;

struct run_result {
  std::vector<double> pitch;  // the played tone, one value per second
  bool graph_labels = false, graph_curves = false;
  std::string screen;
};

// The colour-15 pixels of the AFC graph's curve area (the AFC frequency).
int track_pixels(const test::window_place &ag) {
  int n = 0;
  for (int y = ag.ytop + 3 + text_height; y < ag.ybottom - text_height - 4; y++)
    for (int x = ag.xleft + 13 * text_width / 2 + 1; x < ag.xright - 2; x++)
      n += test::screen_pixel(x, y) == 15;
  return n;
}

void replay(bool afc, run_result &out, bool second_fft = false) {
  test::virtual_display d(1024, 768);
  ASSERT_TRUE(d.ok());
  test::temp_dir dir;
  char drift[64];
  std::snprintf(drift, sizeof drift, "--drift=%.0f:-40:%.1f", TONE_OFFSET, DRIFT);
  ASSERT_TRUE(test::keyed_wav_folder(dir, "--format wav16 --rate 48000 --iq --seconds " +
                                              std::to_string(RECORDING_SECONDS) + " " + drift +
                                              " --noise -70"));
  // The recording's parameters with the AFC on or off.
  std::string par = test::read_file(dir.file("par_keyed"));
  const std::string key = "Enable AFC/SPUR/DECODE (2=auto spur) [";
  const size_t at = par.find(key);
  ASSERT_NE(at, std::string::npos);
  par[at + key.size()] = afc ? '1' : '0';
  if (second_fft) {
    // With the second FFT the AFC follows the signal in the fft2 transforms.
    const std::string fft2_key = "Enable second FFT [";
    const size_t f2 = par.find(fft2_key);
    ASSERT_NE(f2, std::string::npos);
    par[f2 + fft2_key.size()] = '1';
  }
  test::write_file(dir.file("par_keyed"), par);

  test::real_program p;
  test::window_place wg;
  test::scale_fit wide;
  ASSERT_TRUE(test::replay_keyed_wav(d, WIDTH, HEIGHT, dir, p, wg, wide));
  // A click beside the tone, in the waterfall, inside the AFC's search:
  // 60 Hz above it; with the second FFT, whose bins are four times
  // narrower, the search spans fewer Hz and the click is 30 Hz above.
  const double beside = second_fft ? 30.0 : 60.0;
  const int column = static_cast<int>(std::lround(wide.column_of(TONE + beside)));
  const int wf_row = (wg.ytop + text_height + 6 + wg.yborder) / 2;
  if (second_fft) {
    // The acquisition searches the fft2 transforms before the click, which
    // span about two seconds: the click waits until the audio has played
    // three seconds of the recording.
    ASSERT_TRUE(test::wait_until(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return test::file_size(dir.file("played.raw")) >= 3L * OUTPUT_RATE * 2;
        },
        60));
  }
  const long played_before = std::max(0L, test::file_size(dir.file("played.raw")));
  ASSERT_TRUE(p.click(d, column, wf_row));

  test::window_place ag;
  if (afc) {
    // The AFC graph's place from its record (it has no border row).
    const std::string record = test::read_file(dir.file("par_keyed_ag"));
    ASSERT_FALSE(test::record_field(record, "xright").empty()) << record;
    ag.ytop = std::atoi(test::record_field(record, "ytop").c_str());
    ag.ybottom = std::atoi(test::record_field(record, "ybottom").c_str());
    ag.xleft = std::atoi(test::record_field(record, "xleft").c_str());
    ag.xright = std::atoi(test::record_field(record, "xright").c_str());
    const int label_x = ag.xleft + 2 + 2 * (3 * text_width / 2 + 2) + text_width / 2 - 1;
    const int label_y = ag.ybottom - text_height - 3 + 2;
    out.graph_labels = test::capture_until(
        d, WIDTH, HEIGHT, [&] { return test::screen_read_px(label_x, label_y, 6) == "Avg 11"; }, 20);
    out.graph_curves =
        test::capture_until(d, WIDTH, HEIGHT, [&] { return track_pixels(ag) > 50; }, 20);
    out.screen = test::screen_dump();
  }
  // The played audio after the click.
  const long needed = played_before + static_cast<long>((PLAYED_SECONDS + 6.0) * OUTPUT_RATE * 2);
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return test::file_size(dir.file("played.raw")) >= needed;
      },
      60));
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 3, "B = Back to Normal CW", 20));
  ASSERT_TRUE(p.type(d, "x"));
  ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45", 20));
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));

  const std::vector<int16_t> played = test::samples16(test::read_file(dir.file("played.raw")));
  const test::played_audio card = test::measure_played(played, 1, 32767);
  std::vector<double> x(played.begin(), played.end());
  const size_t from = std::max<size_t>(card.first, played_before / 2) +
                      static_cast<size_t>(SETTLE_SECONDS * OUTPUT_RATE);
  for (size_t s = from; s + OUTPUT_RATE <= x.size() &&
                        s < from + static_cast<size_t>(PLAYED_SECONDS * OUTPUT_RATE);
       s += OUTPUT_RATE)
    out.pitch.push_back(test::dominant_frequency(x, s, s + OUTPUT_RATE, OUTPUT_RATE));
}

std::string seconds_of(const std::vector<double> &v) {
  std::ostringstream s;
  for (double f : v) s << ' ' << f;
  return s.str();
}

TEST(AfcRoad, ADriftingToneStaysAtTheBfoOffsetWithTheAfcAndDriftsAwayWithout) {
  {
    test::virtual_display probe(1024, 768);
    if (!probe.ok()) GTEST_SKIP() << "Xvfb is not installed";
  }
  run_result with, without;
  replay(true, with);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(with.graph_labels) << with.screen;
  EXPECT_TRUE(with.graph_curves) << "no track drawn in the AFC graph\n" << with.screen;
  ASSERT_GE(with.pitch.size(), static_cast<size_t>(PLAYED_SECONDS) - 2);
  for (double f : with.pitch) EXPECT_NEAR(f, BFO, 8.0) << "played, each second:" << seconds_of(with.pitch);

  replay(false, without);
  if (HasFatalFailure()) return;
  ASSERT_GE(without.pitch.size(), static_cast<size_t>(PLAYED_SECONDS) - 2);
  // Without the AFC the tone moves with the recording, DRIFT Hz a second
  // (down in the audio: the BFO lies above the signal).
  const double moved = std::fabs(without.pitch.back() - without.pitch.front());
  EXPECT_NEAR(moved, DRIFT * (without.pitch.size() - 1), 6.0)
      << "played, each second:" << seconds_of(without.pitch);
}

// The same road with "Enable second FFT" on: the first mixer takes the
// signal from the fft2 transforms and the AFC tracks it there.
TEST(AfcRoad, WithTheSecondFftTheAfcKeepsTheDriftingToneAtTheBfoOffset) {
  {
    test::virtual_display probe(1024, 768);
    if (!probe.ok()) GTEST_SKIP() << "Xvfb is not installed";
  }
  run_result with;
  replay(true, with, true);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(with.graph_labels) << with.screen;
  EXPECT_TRUE(with.graph_curves) << "no track drawn in the AFC graph\n" << with.screen;
  ASSERT_GE(with.pitch.size(), static_cast<size_t>(PLAYED_SECONDS) - 2);
  for (double f : with.pitch) EXPECT_NEAR(f, BFO, 8.0) << "played, each second:" << seconds_of(with.pitch);
}

}  // namespace
}  // namespace ombrix
