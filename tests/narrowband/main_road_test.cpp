// The main road on the real binary, as a user walks it: a WAV recording of
// a keyed CW tone in noise (made by the generator of tools/) is replayed in
// Normal CW under a virtual X display, the test clicks the tone in the
// waterfall at the column the wide graph's frequency scale gives for it,
// writes the audio to a WAV file with key W, and measures that file: the
// tone at the BFO offset, keyed with the generator's dots and dashes. The
// sound card (SDL's disk driver) plays into a file, which must hold the
// same audio with no gap. The baseband graph's scale and number boxes are
// read back from the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
constexpr int MODE_NORMAL_CW = 1;
// The recording: I/Q at 48 kHz with the keyed carrier 3 kHz below the tuned
// frequency. The wide graph counts I/Q frequencies from the lowest one, the
// tuned frequency in the middle; 21000 Hz is the centre of a bin of the
// mode's 1024-point first FFT, so the clicked column's bin holds the tone.
constexpr int RATE = 48000;
constexpr double TONE_OFFSET = -3000.0;
constexpr double TONE = RATE / 2 + TONE_OFFSET;
constexpr double WPM = 20.0;
constexpr double DOT_MS = 1200.0 / WPM;
// The recording (two words of PARIS), repeated endlessly, and the seconds
// of audio the test writes and measures: more than the recording, so that
// the audio goes on across a return to the recording's first sample.
constexpr int RECORDING_SECONDS = 6;
constexpr double AUDIO_SECONDS = 9.0;
static_assert(AUDIO_SECONDS > RECORDING_SECONDS);

// ---------------------------------------------------------------- audio
struct wav_audio {
  int channels = 0, rate = 0, bits = 0;
  uint32_t data_bytes = 0;
  std::vector<double> samples;  // the first channel
};

uint32_t le(const std::string &b, size_t at, int bytes) { return test::little_endian(b, at, bytes); }

// A RIFF PCM file with the 44-byte header the audio output writes.
::testing::AssertionResult parse_wav(const std::string &b, wav_audio &w) {
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0 ||
      b.compare(36, 4, "data") != 0 || le(b, 20, 2) != 1)
    return ::testing::AssertionFailure() << "not a PCM WAV file of " << b.size() << " bytes";
  w.channels = static_cast<int>(le(b, 22, 2));
  w.rate = static_cast<int>(le(b, 24, 4));
  w.bits = static_cast<int>(le(b, 34, 2));
  w.data_bytes = le(b, 40, 4);
  if (w.channels < 1 || w.channels > 2 || (w.bits != 8 && w.bits != 16))
    return ::testing::AssertionFailure() << w.channels << " channels of " << w.bits << " bits";
  const size_t frame = static_cast<size_t>(w.channels * w.bits / 8);
  const size_t end = std::min(b.size(), size_t{44} + w.data_bytes);
  for (size_t at = 44; at + frame <= end; at += frame)
    w.samples.push_back(w.bits == 8 ? static_cast<int>(static_cast<uint8_t>(b[at])) - 128.0
                                    : static_cast<int16_t>(le(b, at, 2)));
  return ::testing::AssertionSuccess();
}

// The keying: the RMS of 10 ms blocks, and the runs of blocks above and
// below half the level that most keyed blocks reach.
struct keying_run {
  bool on;
  size_t first_block, blocks;
};
struct keying {
  size_t block = 0;  // samples per block
  std::vector<double> rms;
  std::vector<keying_run> runs;
  double on_level = 0.0, off_level = 0.0;  // medians of the blocks on and off
};

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

keying measure_keying(const std::vector<double> &x, int rate) {
  keying k;
  k.block = static_cast<size_t>(rate / 100);
  for (size_t at = 0; at + k.block <= x.size(); at += k.block) {
    double sum = 0.0;
    for (size_t i = at; i < at + k.block; i++) sum += x[i] * x[i];
    k.rms.push_back(std::sqrt(sum / static_cast<double>(k.block)));
  }
  if (k.rms.empty()) return k;
  std::vector<double> sorted = k.rms;
  std::sort(sorted.begin(), sorted.end());
  const double threshold = 0.5 * sorted[sorted.size() * 9 / 10];
  std::vector<double> on, off;
  for (size_t i = 0; i < k.rms.size(); i++) {
    const bool is_on = k.rms[i] > threshold;
    (is_on ? on : off).push_back(k.rms[i]);
    if (k.runs.empty() || k.runs.back().on != is_on)
      k.runs.push_back({is_on, i, 1});
    else
      k.runs.back().blocks++;
  }
  k.on_level = median(on);
  k.off_level = median(off);
  return k;
}

std::string describe(const keying &k) {
  std::ostringstream s;
  s << "runs (on/off x 10 ms):";
  for (const keying_run &r : k.runs) s << ' ' << (r.on ? '+' : '-') << r.blocks;
  s << "; levels on " << k.on_level << " off " << k.off_level;
  return s.str();
}

// ---------------------------------------------------------------- screen
using test::capture_until;
using test::dominant_frequency;
using test::file_head;
using test::file_size;
using test::scale_fit;
using test::screen_dump;
using test::window_place;

// The display as the test captures it.
bool scale_shown(const test::virtual_display &d, const std::string &record_file, int labels,
                 double seconds, window_place &w, scale_fit &fit) {
  return test::scale_shown(d, WIDTH, HEIGHT, record_file, labels, seconds, w, fit);
}
bool capture_until(const test::virtual_display &d, const std::function<bool()> &done,
                   double seconds) {
  return test::capture_until(d, WIDTH, HEIGHT, done, seconds);
}

TEST(MainRoad, AKeyedCwToneReplayedFromAWavFileIsHeardAtTheBfoOffsetWithItsKeying) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  char cw[64];
  std::snprintf(cw, sizeof cw, "--cw=%.0f:-35:%.0f:PARIS", TONE_OFFSET, WPM);
  // The recording's own parameters: Normal CW with its defaults, repeated
  // endlessly, I/Q, the frequency scale as recorded.
  ASSERT_TRUE(test::keyed_wav_folder(dir, "--format wav16 --rate 48000 --iq --seconds " +
                                              std::to_string(RECORDING_SECONDS) + " " + cw +
                                              " --noise -70"));
  ASSERT_EQ(mkdir(dir.file(DATA_DIRECTORY).c_str(), 0755), 0);
  const std::string audio_file = dir.file(std::string(DATA_DIRECTORY) + "keyed_audio.wav");

  test::real_program p;
  // The output sound card is SDL's disk driver: it plays into a file. The
  // run: the wide graph with its frequency scale.
  window_place wg;
  scale_fit wide;
  ASSERT_TRUE(test::replay_keyed_wav(d, WIDTH, HEIGHT, dir, p, wg, wide));
  ASSERT_GT(wide.hz_per_pixel, 0.0);
  const int column = static_cast<int>(std::lround(wide.column_of(TONE)));
  ASSERT_GT(column, wg.xleft + 2);
  ASSERT_LT(column, wg.xright - 2);
  // A click in the waterfall, on the tone's column.
  const int wf_row = (wg.ytop + text_height + 6 + wg.yborder) / 2;
  ASSERT_TRUE(p.click(d, column, wf_row));

  // The baseband graph follows the signal: its frequency scale appears,
  // centred on the clicked frequency.
  window_place bg;
  scale_fit base;
  ASSERT_TRUE(scale_shown(d, dir.file("par_keyed_bg"), 2, 20, bg, base)) << screen_dump();
  const double middle = (bg.xleft + 4 * text_width + bg.xright - 2 * text_width) / 2.0;
  EXPECT_NEAR(base.at(middle), TONE, 25.0) << "baseband scale " << base.a << " + " << base.hz_per_pixel
                                           << " Hz/pixel";

  // The baseband graph's number boxes hold the record's defaults, which the
  // window record file holds too.
  const std::string bg_record = test::read_file(dir.file("par_keyed_bg"));
  EXPECT_EQ(test::record_field(bg_record, "fft3 avgnum"), "50");
  EXPECT_EQ(test::record_field(bg_record, "coh factor"), "8");
  EXPECT_EQ(test::record_field(bg_record, "delay points"), "4");
  EXPECT_EQ(test::record_field(bg_record, "Waterfall avgnum"), "5");
  const double bfo = std::atof(test::record_field(bg_record, "BFO freq").c_str());
  EXPECT_EQ(bfo, 475.0);
  const int tw = text_width, th = text_height;
  const int upper_text = bg.yborder + 2 + 2, bottom_text = bg.ybottom - 5 * th / 2 - 1 + 2;
  auto row_holds = [&](int y, const std::string &text) {
    int found = 0;
    for (int x = bg.xleft; x + static_cast<int>(text.size()) * tw <= bg.xright; x++)
      if (test::screen_read_px(x, y, static_cast<int>(text.size())) == text) found++;
    return found;
  };
  const bool labels_shown = capture_until(d, [&] { return row_holds(bottom_text, "Rat  8") == 1; }, 10);
  EXPECT_TRUE(labels_shown) << screen_dump();
  EXPECT_EQ(test::screen_read_px(bg.xleft + 2 + tw / 2 - 1, upper_text, 4), "  50");
  EXPECT_EQ(row_holds(upper_text, "Off"), 1) << "AGC off";
  EXPECT_EQ(row_holds(bottom_text, "16"), 1) << "16-bit output";
  EXPECT_EQ(row_holds(bottom_text, "  4"), 1) << "delay points";
  EXPECT_EQ(row_holds(bottom_text, "Off"), 3) << "output mode, coherent mode and Del off";
  const int wf_text = bg.yborder - th - 2 + 2;
  EXPECT_EQ(test::screen_read_px(bg.xleft + 2 + tw / 2 - 1, wf_text, 4), "   5");
  EXPECT_EQ(test::screen_read_px(bg.xright - 11 * tw / 2 - 2 + tw / 2 - 1, wf_text, 5), "20.00");
  EXPECT_EQ(test::screen_read_px(bg.xright - 9 * tw / 2 - 2 + tw / 2 - 1, bg.yborder - 2 * th - 4 + 2, 4),
            "1.00");

  // Key W writes the audio to a WAV file from here on; once it holds
  // AUDIO_SECONDS of audio, W closes it.
  ASSERT_TRUE(p.type(d, "W"));
  ASSERT_TRUE(p.type_text(d, "keyed_audio"));
  ASSERT_TRUE(p.type(d, "Return"));
  wav_audio head;
  const bool written = test::wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!parse_wav(file_head(audio_file), head)) return false;
        const long per_second = static_cast<long>(head.rate) * head.channels * head.bits / 8;
        return file_size(audio_file) >= 44 + static_cast<long>(AUDIO_SECONDS * per_second);
      },
      45);
  test::capture_into_frame_buffer(d, WIDTH, HEIGHT);
  ASSERT_TRUE(written) << "audio file of " << file_size(audio_file) << " bytes\n" << screen_dump();
  ASSERT_TRUE(p.type(d, "W"));
  // The closed file's header gives the length of its data.
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string h = file_head(audio_file);
        return h.size() == 44 && static_cast<long>(le(h, 40, 4)) == file_size(audio_file) - 44;
      },
      10));

  // X ends the run, X again leaves the after-run menu, ESC the program.
  EXPECT_TRUE(test::end_normal_cw_run(p, d, WIDTH, HEIGHT));
  // The output sound card played too.
  EXPECT_GT(file_size(dir.file("played.raw")), 0);

  // The audio: the format of the mode's output settings (Normal CW: mono,
  // 16 bits, "Output sampling speed" 8000 Hz) ...
  wav_audio w;
  ASSERT_TRUE(parse_wav(test::read_file(audio_file), w));
  EXPECT_EQ(w.rate, genparm_defaults[MODE_NORMAL_CW][DA_OUTPUT_SPEED]);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  ASSERT_GE(w.samples.size(), static_cast<size_t>(AUDIO_SECONDS * w.rate * 0.9));

  // The sound card's file, from the start of the audio to the end of the
  // run: no sample at the 16-bit output's clip level; where the program
  // keeps real time, no gap (the card never ran dry, also not where the
  // recording started again) and the WAV's audio in it once and in order
  // (all but the last second, which the end of the run may cut off before
  // the card played it).
  const std::vector<int16_t> played = test::samples16(test::read_file(dir.file("played.raw")));
  const test::played_audio card = test::measure_played(played, 1, 32000);
  EXPECT_EQ(card.loud, 0u);
  if (test::real_time_holds) {
    EXPECT_LT(card.longest_gap, static_cast<size_t>(w.rate / 50))
        << "a gap of " << card.longest_gap << " frames, " << (card.gap_at - card.first) * 1000 / w.rate
        << " ms into the played audio";
    const std::vector<int16_t> wav_audio16(w.samples.begin(), w.samples.end() - w.rate);
    const auto at =
        std::search(played.begin(), played.end(), wav_audio16.begin(), wav_audio16.begin() + 256);
    ASSERT_NE(at, played.end()) << "the start of the WAV audio is not in the played file";
    ASSERT_GE(played.end() - at, static_cast<std::ptrdiff_t>(wav_audio16.size()));
    EXPECT_TRUE(std::equal(wav_audio16.begin(), wav_audio16.end(), at));
  }

  // ... keyed: marks of one and three dots, spaces of one, three and seven
  // dots, within 20 ms (two blocks), and the tone far above the gaps. The
  // first and the last run are cut by the file's ends.
  const keying k = measure_keying(w.samples, w.rate);
  ASSERT_GE(k.runs.size(), 3u) << describe(k);
  EXPECT_GT(k.on_level, 10.0 * k.off_level) << describe(k);
  int dots = 0, dashes = 0, marks = 0, spaces = 0, odd_marks = 0, odd_spaces = 0;
  std::vector<double> dot_ms;
  std::vector<const keying_run *> dash_runs;
  for (size_t i = 1; i + 1 < k.runs.size(); i++) {
    const keying_run &r = k.runs[i];
    const double ms = 10.0 * static_cast<double>(r.blocks);
    auto near = [&](double dots_long) { return std::fabs(ms - dots_long * DOT_MS) <= 20.0; };
    if (r.on) {
      marks++;
      if (near(1)) {
        dots++;
        dot_ms.push_back(ms);
      } else if (near(3)) {
        dashes++;
        dash_runs.push_back(&r);
      } else {
        odd_marks++;
      }
    } else {
      spaces++;
      if (!near(1) && !near(3) && !near(7)) odd_spaces++;
    }
  }
  // About two words of PARIS (ten dots and four dashes each); a run cut by
  // a restart of the audio may not fit.
  EXPECT_GE(dots, 10) << describe(k);
  EXPECT_GE(dashes, 4) << describe(k);
  EXPECT_LE(odd_marks, marks / 10) << describe(k);
  EXPECT_LE(odd_spaces, spaces / 10) << describe(k);
  EXPECT_NEAR(median(dot_ms), DOT_MS, 15.0) << describe(k);

  // The tone of the marks: the BFO offset (the clicked column is the tone's
  // frequency), measured inside each dash away from its edges.
  std::vector<double> heard;
  for (const keying_run *r : dash_runs) {
    const size_t begin = (r->first_block + 2) * k.block, end = (r->first_block + r->blocks - 2) * k.block;
    heard.push_back(dominant_frequency(w.samples, begin, end, w.rate));
  }
  ASSERT_FALSE(heard.empty()) << describe(k);
  std::ostringstream all;
  for (double f : heard) all << ' ' << f;
  EXPECT_NEAR(median(heard), bfo, 8.0) << "dashes at" << all.str() << " Hz; clicked column " << column
                                       << " of the scale " << wide.a << " + " << wide.hz_per_pixel
                                       << " Hz/pixel";
  // Every dash holds the same tone.
  for (double f : heard) EXPECT_NEAR(f, median(heard), 5.0) << all.str();
}

}  // namespace
}  // namespace ombrix
