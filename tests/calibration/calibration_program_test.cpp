// The calibration on the real binary, as a new user meets it: a pulse
// train made by the generator of tools/ is replayed, X ends the run, C
// opens the calibration menu and its key starts the pulse level check,
// which shows the pulses' repetition frequency; ENTER then judges the
// pulses: pulses too strong, too far apart or missing are refused with
// their screen, good ones (through a filter of the generator) are
// measured, U and Y compute the correction, S writes its file and the
// next run (B) reads it and shows the spectrum flat. With I/Q input a
// stepped generator through a receiver of known imbalance is calibrated
// the same way (key A), and the next run's wide spectrum shows no image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/input/input_testing.h"
#include "tests/support/program.h"
#include "tests/support/run_screen.h"
#include "tests/support/support.h"
#include "tests/support/xscreen.h"

namespace ombrix {
namespace {

constexpr int WIDTH = 1024 * 90 / 100 / 4 * 4, HEIGHT = 768 * 80 / 100;
constexpr int MODE_NORMAL_CW = 1;
constexpr int RATE = 48000;

// The program started in `dir` with a looped Normal CW replay of
// `recording`, made by the generator with `arguments` (real or I/Q input)
// and named alone in "adfile".
::testing::AssertionResult start_replay(const test::virtual_display &d, const test::temp_dir &dir,
                                        test::real_program &p, const std::string &recording,
                                        const std::string &arguments, bool iq) {
  std::string printed;
  if (test::make_recording("--rate 48000 " + arguments + " " + dir.file(recording), &printed) != 0)
    return ::testing::AssertionFailure() << "the generator failed: " << printed;
  ui_record u = test::default_ui();
  u.screen_width = 90;
  test::write_file(dir.file("par_userint"), test::userint_file(u));
  test::write_file(dir.file("par_rec"), test::recording_parameters(MODE_NORMAL_CW, true, iq, false, RATE));
  test::write_file(dir.file("adfile"), recording + " par_rec\n");
  p.environment = {{"SDL_AUDIODRIVER", "dummy"}};
  if (!p.start(d, dir.path)) return ::testing::AssertionFailure() << "not started";
  return ::testing::AssertionSuccess();
}

// The wide spectrum as the frame buffer holds it: per column of the graph
// the height of its spectrum pixel (white or red) above the graph's
// bottom, -1 where there is none.
std::vector<int> spectrum_heights(const test::window_place &wg) {
  std::vector<int> h(static_cast<size_t>(wg.xright + 1), -1);
  for (int x = wg.xleft + 1; x < wg.xright; x++)
    for (int y = wg.yborder + 1; y < wg.ybottom; y++) {
      const int c = test::screen_pixel(x, y);
      if (c == 15 || c == 12) {
        h[static_cast<size_t>(x)] = wg.ybottom - y;
        break;
      }
    }
  return h;
}

// The running replay's wide graph (record "par_rec_wg") with three labels
// of its frequency scale: its place and the scale's fit.
::testing::AssertionResult wide_graph_shown(const test::virtual_display &d, const test::temp_dir &dir,
                                            test::window_place &wg, test::scale_fit &fit) {
  if (test::scale_shown(d, WIDTH, HEIGHT, dir.file("par_rec_wg"), 3, 60, wg, fit))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no wide graph\n" << test::screen_dump();
}

// The ripple of the wide spectrum of a running replay of pulses through
// the filter 1 + 0.6 z^-2 (9 dB lower at 12 kHz than at 6 kHz), in pixel
// rows: the pulses' lines stand 100 Hz apart, so the top of each group of
// eight columns follows the response; the median of those tops between 11
// and 13 kHz less the median between 5 and 7 kHz.
::testing::AssertionResult read_spectrum_ripple(const test::virtual_display &d,
                                                const test::temp_dir &dir, int &ripple) {
  test::window_place wg;
  test::scale_fit fit;
  if (auto r = wide_graph_shown(d, dir, wg, fit); !r) return r;
  auto median_top = [&](const std::vector<int> &h, double from_hz, double to_hz) {
    const int a = std::max(static_cast<int>(fit.column_of(from_hz)), wg.xleft + 1);
    const int b = std::min(static_cast<int>(fit.column_of(to_hz)), wg.xright - 1);
    std::vector<int> tops;
    for (int x = a; x + 8 <= b; x += 8) {
      int top = -1;
      for (int i = x; i < x + 8; i++) top = std::max(top, h[static_cast<size_t>(i)]);
      if (top < 0) return -1;
      tops.push_back(top);
    }
    if (tops.size() < 5) return -1;
    std::nth_element(tops.begin(), tops.begin() + tops.size() / 2, tops.end());
    return tops[tops.size() / 2];
  };
  int low = -1, high = -1;
  const bool shown = test::capture_until(
      d, WIDTH, HEIGHT,
      [&] {
        const std::vector<int> h = spectrum_heights(wg);
        low = median_top(h, 5000, 7000);
        high = median_top(h, 11000, 13000);
        return low > 0 && high > 0;
      },
      60);
  if (!shown)
    return ::testing::AssertionFailure() << "no spectrum (" << low << ", " << high << ")\n"
                                         << test::screen_dump();
  ripple = high - low;
  return ::testing::AssertionSuccess();
}

// The counters of the filter pulse measurement on its screen, read once
// 20 pulses are accepted.
struct measurement_counters {
  int accepted = 0, wide = -1, weak = -1, snr = -1, spur = -1;
};
::testing::AssertionResult read_counters(const test::virtual_display &d, measurement_counters &n) {
  const bool counted = test::capture_until(
      d, WIDTH, HEIGHT,
      [&] {
        const std::string row = test::screen_row_text(2);
        return std::sscanf(row.c_str(), "Accepted %d Wide %d Weak %d S/N %d Spur %d", &n.accepted,
                           &n.wide, &n.weak, &n.snr, &n.spur) == 5 &&
               n.accepted >= 20;
      },
      60.0);
  if (counted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << test::screen_row_text(2);
}

// The program replaying a looped real recording made with `signal`, at the
// pulse level check of the calibration; `ripple`, when given, takes the
// ripple of the spectrum of the run before the calibration.
struct pulse_check {
  test::temp_dir dir;
  test::real_program p;

  ::testing::AssertionResult start(const test::virtual_display &d, const std::string &signal,
                                   int *ripple = nullptr) {
    if (auto r = start_replay(d, dir, p, "pulses.raw", "--seconds 3 " + signal, false); !r) return r;
    auto step = [&](const char *keys, int row, const char *text) -> ::testing::AssertionResult {
      if (keys[0] != 0 && !p.type(d, keys)) return ::testing::AssertionFailure() << keys;
      return test::window_shows(d, WIDTH, HEIGHT, 1, row, text);
    };
    ::testing::AssertionResult r = step("", 0, "Ombrix-02.45");
    if (r) r = step("1", 0, "");  // the run
    if (r && ripple != nullptr) r = read_spectrum_ripple(d, dir, *ripple);
    if (r) r = step("x", 4, "P = Change parameters");
    if (r) r = step("c", 9, "A=> Calibrate frequency response");
    if (r) r = step("a", 1, "Connect pulse generator to all antenna inputs");
    return r;
  }
};

TEST(CalibrationProgram, PulseLevelCheckShowsThePulsesAndJudgesThemAtEnter) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  struct c {
    const char *signal;
    const char *level_line;  // a text of the level screen's status row
    int row;                 // where ENTER's verdict stands
    const char *verdict;
  } cases[] = {
      // A clean generator (no noise) through a receiver filter.
      {"--impulses 100:-6 --filter 1,0,0.6", "PRF 100.0 Hz", 4, "Wait until curves are stable."},
      {"--impulses 100:-0.2 --noise -70", "PRF 100.0 Hz", 5, "Pulses too strong (above 90%)"},
      {"--impulses 10:-6 --noise -70", "PRF 10.0 Hz", 5, "Pulse repetition frequency too low."},
      {"--noise -30", "", 5, "No pulses found."},
  };
  for (const c &k : cases) {
    SCOPED_TRACE(k.signal);
    pulse_check run;
    int before = 0;
    ASSERT_TRUE(run.start(d, k.signal, k.row == 4 ? &before : nullptr));
    if (k.level_line[0] != 0) {
      EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 7, k.level_line));
    }
    ASSERT_TRUE(run.p.type(d, "Return"));
    EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, k.row, k.verdict));
    // A key ends the calibration (X the measurement): the after-run menu
    // again, and X, ESC leave the program.
    if (k.row == 4) {
      // The counters of the measurement: pulses are accepted, none is
      // too wide or a spur.
      measurement_counters first;
      ASSERT_TRUE(read_counters(d, first));
      EXPECT_EQ(first.wide, 0);
      EXPECT_EQ(first.spur, 0);
      // U opens the editor of the new correction, Y puts it in force and
      // the measurement starts again through it; S writes it at the pulse
      // transform size (512 points: 80 + 512 x 12 bytes).
      ASSERT_TRUE(run.p.type(d, "u"));
      ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 13, "Y=>Accept   X=Skip"));
      ASSERT_TRUE(run.p.type(d, "y"));
      ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 4, "Wait until curves are stable."));
      // Through the new correction the pulses are accepted as before.
      measurement_counters again;
      ASSERT_TRUE(read_counters(d, again));
      EXPECT_EQ(again.wide + again.weak + again.snr + again.spur, 0);
      ASSERT_TRUE(run.p.type(d, "s"));
      const std::string file = run.dir.file("dsp_cw_corr");
      ASSERT_TRUE(test::capture_until(
          d, WIDTH, HEIGHT, [&] { return test::file_size(file) == 80 + 512 * 12; }, 20.0));
      const std::string b = test::read_file(file);
      EXPECT_EQ(test::little_endian(b, 0, 4), 9u);
      EXPECT_EQ(test::little_endian(b, 4, 4), 512u);
      EXPECT_EQ(test::little_endian(b, 28, 4), 0u);
      EXPECT_EQ(b.substr(0, 40), b.substr(b.size() - 40));
    }
    ASSERT_TRUE(run.p.type(d, k.row == 4 ? "x" : "space"));
    EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 4, "P = Change parameters"));
    if (k.row == 4) {
      // The next run (B) reads the new correction and runs: its spectrum
      // is flat where the filter's dip stood. X ends it.
      ASSERT_TRUE(run.p.type(d, "b"));
      ASSERT_TRUE(test::capture_until(
          d, WIDTH, HEIGHT, [] { return test::screen_row_text(4).find("P = Change") == std::string::npos; },
          20.0));
      int after = 0;
      ASSERT_TRUE(read_spectrum_ripple(d, run.dir, after));
      EXPECT_LE(before, -6) << "the filter's dip before the calibration";
      EXPECT_LE(std::abs(after), 2) << "the corrected spectrum, " << before << " rows before";
      ASSERT_TRUE(run.p.type(d, "x"));
      EXPECT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 4, "P = Change parameters"));
    }
    ASSERT_TRUE(run.p.type(d, "x"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"));
    ASSERT_TRUE(run.p.type(d, "Escape"));
    EXPECT_TRUE(run.p.wait_exit(10.0));
    EXPECT_EQ(run.p.status, 0);
  }
}

// ---------------------------------------------------------------- I/Q balance

// The receiver's imbalance in both recordings: 0.5 dB and 3 degrees.
constexpr const char *IQ_ERROR = "--iq-error 0.5:3 --noise -40";
constexpr int TONE_HZ = -6000;  // the test tone, below the middle

// The program in a folder whose "adfile" names `recording` (made with
// `signal`), Normal CW on I/Q input, started at its main menu.
struct iq_session {
  test::temp_dir &dir;
  test::real_program p;
  iq_session(test::temp_dir &folder) : dir(folder) {}
  ::testing::AssertionResult start(const test::virtual_display &d, const std::string &recording,
                                   const std::string &signal) {
    const std::string arguments = "--iq " + signal + " " + IQ_ERROR;
    if (auto r = start_replay(d, dir, p, recording, arguments, true); !r) return r;
    return test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45");
  }
  // X, X and ESC: the program ends with code 0.
  ::testing::AssertionResult leave(const test::virtual_display &d) {
    if (!p.type(d, "x")) return ::testing::AssertionFailure() << "X";
    if (auto r = test::window_shows(d, WIDTH, HEIGHT, 1, 4, "P = Change parameters"); !r) return r;
    if (!p.type(d, "x")) return ::testing::AssertionFailure() << "X";
    if (auto r = test::window_shows(d, WIDTH, HEIGHT, 1, 0, "Ombrix-02.45"); !r) return r;
    if (!p.type(d, "Escape")) return ::testing::AssertionFailure() << "ESC";
    if (!p.wait_exit(10.0) || p.status != 0) return ::testing::AssertionFailure() << "exit " << p.status;
    return ::testing::AssertionSuccess();
  }
};

// The tone and its image in the running Normal CW replay: how far each
// stands above the spectrum's floor (the median height), in pixel rows,
// once the tone stands 25 rows above it.
struct tone_and_image {
  int tone = 0, image = 0;
};
::testing::AssertionResult read_tone_and_image(const test::virtual_display &d,
                                               const test::temp_dir &dir, tone_and_image &t) {
  test::window_place wg;
  test::scale_fit fit;
  if (auto r = wide_graph_shown(d, dir, wg, fit); !r) return r;
  // The I/Q frequencies count from the lowest one.
  const int tone_x = static_cast<int>(fit.column_of(RATE / 2 + TONE_HZ) + 0.5);
  const int image_x = static_cast<int>(fit.column_of(RATE / 2 - TONE_HZ) + 0.5);
  auto highest = [](const std::vector<int> &h, int x) {
    int top = -1;
    for (int i = std::max(x - 3, 0); i <= x + 3 && i < static_cast<int>(h.size()); i++)
      top = std::max(top, h[static_cast<size_t>(i)]);
    return top;
  };
  const bool shown = test::capture_until(
      d, WIDTH, HEIGHT,
      [&] {
        std::vector<int> h = spectrum_heights(wg);
        std::vector<int> drawn;
        for (int v : h)
          if (v >= 0) drawn.push_back(v);
        if (drawn.size() < 100) return false;
        std::nth_element(drawn.begin(), drawn.begin() + drawn.size() / 2, drawn.end());
        const int floor = drawn[drawn.size() / 2];
        t.tone = highest(h, tone_x) - floor;
        t.image = highest(h, image_x) - floor;
        return t.tone >= 25;
      },
      60);
  if (!shown) return ::testing::AssertionFailure() << "tone " << t.tone << " rows\n" << test::screen_dump();
  return ::testing::AssertionSuccess();
}

// Whether the I/Q calibration's plot shows segment s (of 8, 512 columns)
// green: its pixel in the column of the segment's middle.
bool segment_green(int s) {
  const int x = 64 * s;
  for (int y = HEIGHT / 5; y < HEIGHT * 4 / 5; y++)
    if (test::screen_pixel(x, y) == 10) return true;
  return false;
}

// Captures until the segments 1 to 7 all show green.
::testing::AssertionResult segments_complete(const test::virtual_display &d) {
  const bool green = test::capture_until(
      d, WIDTH, HEIGHT,
      [] {
        for (int seg = 1; seg < 8; seg++)
          if (!segment_green(seg)) return false;
        return true;
      },
      120);
  if (green) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << test::screen_dump();
}

TEST(CalibrationProgram, IqBalanceFromASteppedGeneratorRemovesTheImageOfTheNextRun) {
  test::virtual_display d(1024, 768);
  if (!d.ok()) GTEST_SKIP() << "Xvfb is not installed";
  test::temp_dir dir;
  const std::string tone = "--seconds 4 --tone=" + std::to_string(TONE_HZ) + ":-10";

  // Before: the tone's image stands out of the floor.
  tone_and_image before;
  {
    iq_session s(dir);
    ASSERT_TRUE(s.start(d, "tone.raw", tone));
    ASSERT_TRUE(s.p.type(d, "1"));
    ASSERT_TRUE(read_tone_and_image(d, dir, before));
    EXPECT_GE(before.image, 15) << "tone " << before.tone;
    ASSERT_TRUE(s.leave(d));
  }

  // The calibration: the generator stands a second in the middle of each
  // of the segments 1 to 7 of 8 (the centre one 300 Hz above the middle).
  {
    iq_session s(dir);
    ASSERT_TRUE(s.start(d, "steps.raw", "--seconds 7 --steps=-17700:18300:6000:-10:1"));
    ASSERT_TRUE(s.p.type(d, "1"));
    ASSERT_TRUE(s.p.type(d, "x"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 4, "P = Change parameters"));
    ASSERT_TRUE(s.p.type(d, "c"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 9, "A=> Calibrate I/Q phase and amplitude."));
    ASSERT_TRUE(s.p.type(d, "a"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 1, "Connect signal generator to antenna input(s)."));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 2, "The frequency range is split in 32 segments."));
    ASSERT_TRUE(s.p.type(d, "minus"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 2, "The frequency range is split in 16 segments."));
    ASSERT_TRUE(s.p.type(d, "minus"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 2, "The frequency range is split in 8 segments."));
    ASSERT_TRUE(segments_complete(d));
    EXPECT_FALSE(segment_green(0)) << "segment 0 is never reached";
    // S before U has nothing to write.
    ASSERT_TRUE(s.p.type(d, "s"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 5, "Nothing to write to disk."));
    ASSERT_TRUE(s.p.type(d, "space"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 2, "The frequency range is split in 8 segments."));
    EXPECT_EQ(test::file_size(dir.file("dsp_cw_iqcorr")), -1);
    // The segments were cleared by the key: green again, then U and S.
    ASSERT_TRUE(segments_complete(d));
    ASSERT_TRUE(s.p.type(d, "u"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 7,
                                   "Press + or - to change scale, any other key to exit.)"));
    ASSERT_TRUE(s.p.type(d, "space"));
    ASSERT_TRUE(test::window_shows(d, WIDTH, HEIGHT, 1, 2, "The frequency range is split in 8 segments."));
    ASSERT_TRUE(s.p.type(d, "s"));
    const std::string file = dir.file("dsp_cw_iqcorr");
    ASSERT_TRUE(test::capture_until(
        d, WIDTH, HEIGHT, [&] { return test::file_size(file) == 80 + 16 * 8 * 2; }, 20.0));
    const std::string b = test::read_file(file);
    const uint32_t header[10] = {8, 4, RATE, 1, 0x3B5F0001u, 0, 0, 0, 0, 0};
    for (int w = 0; w < 10; w++) EXPECT_EQ(test::little_endian(b, 4 * w, 4), header[w]) << w;
    EXPECT_EQ(b.substr(0, 40), b.substr(b.size() - 40));
    ASSERT_TRUE(s.leave(d));
  }

  // The next run reads the file: the image is gone into the floor.
  tone_and_image after;
  {
    iq_session s(dir);
    ASSERT_TRUE(s.start(d, "tone.raw", tone));
    ASSERT_TRUE(s.p.type(d, "1"));
    ASSERT_TRUE(read_tone_and_image(d, dir, after));
    EXPECT_LE(after.image, 3) << "tone " << after.tone << ", image before " << before.image;
    ASSERT_TRUE(s.leave(d));
  }
}

}  // namespace
}  // namespace ombrix
