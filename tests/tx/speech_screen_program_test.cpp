// The speech-processor screen (key V, then C) on the real binary under a
// virtual display, the microphone a capture file of SDL's disk driver: the
// stage rows' figures and bars for a tone of known level, the input
// spectrum's peak at the tone's column and its scale under Up and Down, a
// command key that stops and restarts the chain with the new value shown,
// the mute and the ratios of a silent microphone, and the ways out (X to
// the main menu, ESC on the live screen).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "params/params.h"
#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/parfile_texts.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"
#include "tests/support/xscreen.h"
#include "tx/tx.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int RATE = 48000;
// The figures stand at column 256 / text width + 18, the ratios 10 further.
constexpr int FIGURE_COLUMN = 256 / 8 + 18, RATIO_COLUMN = FIGURE_COLUMN + 10;
enum stage_row : int { SOUNDCARD = 9, MUTE = 11, MIC_AGC = 13, RF1_AGC = 15, RF_CLIP = 17, ALC = 19 };

struct SpeechScreenProgram : ::testing::Test {
  test::virtual_display d{1024, 768};
  test::temp_dir dir;
  test::real_program p;
  // The program with the microphone `mic` and "par_ssbproc00", on the
  // speech-processor screen.
  ::testing::AssertionResult open_screen(const std::vector<int16_t> &mic) {
    ui_record u = test::default_ui();
    u.screen_width = 90;
    u.tx_ad_device_no = 0, u.tx_da_device_no = 0;
    u.tx_ad_speed = RATE, u.tx_da_speed = RATE;
    u.tx_ad_channels = 1, u.tx_da_channels = 2;
    u.tx_ad_bytes = 2, u.tx_da_bytes = 2;
    test::write_file(dir.file("par_userint"), test::userint_file(u));
    test::write_file(dir.file("card.raw"), std::string(1 << 16, '\0'));
    test::write_file(dir.file("mic.raw"), test::pcm16(mic));
    test::write_file(dir.file("par_ssbproc00"),
                     std::string("Lowest freq [200]\nHighest freq [2600]\nSlope [0]\nBass [0]\n"
                                 "Treble [0]\nMic gain [20]\nMic out gain [40]\nMic AGC time [50]\n"
                                 "Mic F threshold [20]\nMic T threshold [0]\nRF1 gain [10]\n"
                                 "Level dB [0]\nCheck [5300125]\n") +
                         test::PARFILE_TRAILER);
    p.environment = {{"OMBRIX_TX_DISKAUDIOFILEIN", dir.file("mic.raw")},
                     {"OMBRIX_TX_DISKAUDIOFILE", dir.file("tx.raw")}};
    if (!p.start_with_disk_audio(d, dir.path, dir.file("card.raw"), dir.file("played.raw")))
      return ::testing::AssertionFailure() << "not started";
    if (auto r = shows(0, PROGRAM_VERSION); !r) return r;
    if (!p.type(d, "v")) return ::testing::AssertionFailure() << "V not typed";
    if (auto r = shows(7, "C=Speech processor setup."); !r) return r;
    if (!p.type(d, "c")) return ::testing::AssertionFailure() << "C not typed";
    return shows(7, "Press 'S' to save par_ssbproc00, 'R' to read.");
  }
  ::testing::AssertionResult shows(int row, const std::string &text) {
    return test::window_shows(d, WIDTH, HEIGHT, 1, row, text, 30);
  }
  // Captures until `done` holds of the screen read back.
  bool screen_until(const std::function<bool()> &done) {
    return test::capture_until(d, WIDTH, HEIGHT, done, 30);
  }
  // X back to the main menu, ESC: the program ends with code 0.
  ::testing::AssertionResult leave() {
    if (!p.type(d, "x")) return ::testing::AssertionFailure() << "X not typed";
    if (auto r = shows(0, PROGRAM_VERSION); !r) return r;
    if (!p.type(d, "Escape")) return ::testing::AssertionFailure() << "ESC not typed";
    if (!p.wait_exit(20.0)) return ::testing::AssertionFailure() << "the program did not end";
    if (p.status != 0) return ::testing::AssertionFailure() << "exit code " << p.status;
    return ::testing::AssertionSuccess();
  }
};

// The number a stage figure ("-6.2dB") or ratio ("[13.0]") shows; NAN when
// there is none.
double shown_number(int column, int row) {
  std::string t = test::screen_text_at(column, row, 9);
  t.erase(std::remove(t.begin(), t.end(), '['), t.end());
  char *end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  return end == t.c_str() ? NAN : v;
}

// The length of the bar of a stage row: its pixels of colour 12 from the
// bar's left end on the middle pixel row.
int bar_length(int row) {
  const int x = 16 * text_width, y = row * text_height + 1 + (text_height - 2) / 2;
  int n = 0;
  while (n <= 256 && test::screen_pixel(x + n, y) == 12) n++;
  return n;
}

// The input spectrum (curve 0, colours 15 and 12) below text row 21: the
// column of its highest point and that point's pixel row.
struct curve_peak {
  int column = -1, y = -1;
};
curve_peak input_spectrum_peak() {
  curve_peak best;
  const int top = 22 * text_height - 1;
  for (int x = 0; x < screen_width; x++)
    for (int y = top; y < screen_height; y++) {
      const int c = test::screen_pixel(x, y);
      if (c != 15 && c != 12) continue;
      if (best.y < 0 || y < best.y) best = {x, y};
      break;
    }
  return best;
}

TEST_F(SpeechScreenProgram, ShowsTheLevelsAndTheSpectrumOfAToneAndRestartsOnACommandKey) {
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  // 60 s of 1500 Hz (bin 32 of 46.875 Hz) at amplitude 16000.
  std::vector<int16_t> mic(static_cast<size_t>(RATE) * 60);
  for (size_t i = 0; i < mic.size(); i++)
    mic[i] = static_cast<int16_t>(16000.0 * std::sin(2 * M_PI * 1500.0 * static_cast<double>(i) / RATE));
  int peak = 0;
  for (int16_t v : mic) peak = std::max(peak, std::abs(static_cast<int>(v)));
  const double peak_db = 20 * std::log10(peak / 32768.0);
  ASSERT_TRUE(open_screen(mic));

  // The Soundcard row: the tone's peak in dB and a bar of peak / 128.
  auto soundcard_shows_the_tone = [&] {
    return screen_until([&] {
      return std::fabs(shown_number(FIGURE_COLUMN, SOUNDCARD) - peak_db) < 0.06 &&
             bar_length(SOUNDCARD) == peak / 128;
    });
  };
  ASSERT_TRUE(soundcard_shows_the_tone())
      << test::screen_dump() << " bar " << bar_length(SOUNDCARD) << " want " << peak / 128;
  // The tone is kept: a few bins around it pass the mute.
  ASSERT_TRUE(screen_until([&] {
    const int bar = bar_length(MUTE);
    for (int kept = 1; kept <= 8; kept++)
      if (bar == kept * 256 / 52 && test::screen_text_at(FIGURE_COLUMN, MUTE, 5) == "     ") return true;
    return false;
  })) << test::screen_dump() << " mute bar " << bar_length(MUTE);
  // The MIC AGC bar is -256 log10 of the gain its figure shows in dB, the
  // RF1 AGC bar 256 log10 of the amplitude, the RF clip bar 85.33 log10
  // of the peak power (figures of the last 32 blocks: the tone is steady).
  ASSERT_TRUE(screen_until([&] {
    const double agc = shown_number(FIGURE_COLUMN, MIC_AGC), rf1 = shown_number(FIGURE_COLUMN, RF1_AGC),
                 clip = shown_number(FIGURE_COLUMN, RF_CLIP);
    if (std::isnan(agc) || std::isnan(rf1) || std::isnan(clip) || agc >= 0.0 || clip <= 0.0) return false;
    auto pixels = [](double length) { return static_cast<int>(std::clamp(length, 0.0, 256.0)); };
    return std::abs(bar_length(MIC_AGC) - pixels(-12.8 * agc)) <= 1 &&
           std::abs(bar_length(RF1_AGC) - pixels(12.8 * rf1)) <= 2 &&
           std::abs(bar_length(RF_CLIP) - pixels(8.5333 * clip)) <= 2;
  })) << test::screen_dump() << " bars " << bar_length(MIC_AGC) << " " << bar_length(RF1_AGC) << " "
      << bar_length(RF_CLIP);
  // Every stage's ratio stands in brackets.
  for (int row : {MIC_AGC, RF_CLIP, ALC})
    EXPECT_TRUE(screen_until([&] { return !std::isnan(shown_number(RATIO_COLUMN, row)); })) << row;

  // The input spectrum's peak stands at the tone's passband position, one
  // pixel per point of the baseband transform.
  const ssb_tx_sizes z = size_ssb_tx(RATE, RATE, 2, 200, 2600);
  const int index = 32 - z.lo_bin;
  const int position = z.passband_start + index < z.base_size ? z.passband_start + index
                                                                : index - (z.base_size - z.passband_start);
  const int step = (WIDTH - 1) / z.base_size;
  curve_peak at;
  ASSERT_TRUE(screen_until([&] {
    at = input_spectrum_peak();
    return std::abs(at.column - position * step) <= 1;
  })) << "peak at " << at.column << " want " << position * step;
  // Up raises it by 0.07 x screen height x log10(1.33) rows, Down lowers it
  // by 0.07 x screen height x log10(1 / 0.8).
  ASSERT_GT(at.y, 22 * text_height);  // not at the top of the curves' range
  // A key moves the peak up by `rows` (down when negative).
  auto moves = [&](const char *key, const curve_peak &from, double rows, curve_peak &to) {
    return p.type(d, key) && screen_until([&] {
             to = input_spectrum_peak();
             return std::fabs(from.y - to.y - rows) <= 1.0;
           });
  };
  curve_peak raised, lowered;
  EXPECT_TRUE(moves("Up", at, 0.07 * HEIGHT * std::log10(1.33), raised)) << at.y << " to " << raised.y;
  EXPECT_TRUE(moves("Down", raised, 0.07 * HEIGHT * std::log10(0.8), lowered))
      << raised.y << " to " << lowered.y;

  // L stops the chain for its entry; the chain runs again with the new
  // lowest frequency (300 Hz: bin 6 of 46.875 Hz) in the page text.
  ASSERT_TRUE(p.type(d, "l"));
  ASSERT_TRUE(shows(21, "Low:"));
  ASSERT_TRUE(p.type(d, "3 0 0 Return"));
  ASSERT_TRUE(shows(5, "Low 281 Hz  High 2578 Hz"));
  EXPECT_TRUE(soundcard_shows_the_tone());
  EXPECT_TRUE(leave());
}

TEST_F(SpeechScreenProgram, ASilentMicrophoneIsMutedWithoutARatio) {
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(open_screen(std::vector<int16_t>(static_cast<size_t>(RATE) * 60, 0)));
  EXPECT_TRUE(shows(MUTE, "MUTED"));
  EXPECT_EQ(test::screen_cell_colour(FIGURE_COLUMN, MUTE), 15);
  // One unit of 16 bits, no bars, and no ratio once the means of the
  // last 32 blocks are 0.
  EXPECT_TRUE(shows(SOUNDCARD, "-90.3dB"));
  for (int row : {MIC_AGC, RF_CLIP, ALC}) EXPECT_TRUE(shows(row, "[99.0]")) << row;
  EXPECT_TRUE(screen_until([&] {
    for (int row : {SOUNDCARD, MUTE, MIC_AGC, RF1_AGC, RF_CLIP, ALC})
      if (bar_length(row) != 0) return false;
    return true;
  })) << test::screen_dump();
  // ESC on the live screen: the shutdown stops thread 7 under the chain,
  // and the program ends with code 0.
  ASSERT_TRUE(p.type(d, "Escape"));
  EXPECT_TRUE(p.wait_exit(20.0));
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace ombrix
