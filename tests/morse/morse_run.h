// A receive run of real threads for the Morse decoder's tests: a recording
// made by tools/make_recording.py (keyed CW in noise, I/Q at 48 kHz) fed
// into timf1 at its real rate, the wideband, narrowband, screen and audio
// output threads, Morse decoding on, and a click on the keyed carrier. Also
// a test-only reader that turns the element array into text.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"
#include "morse/morse.h"
#include "narrowband/narrowband.h"
#include "tests/support/audio.h"
#include "tests/support/child.h"
#include "tests/support/receive_run.h"
#include "tests/support/signal.h"
#include "tests/wideband/wideband_testing.h"

namespace ombrix::test {

constexpr int CW_RATE = 48000;
constexpr int CW_TONE_BINS = 20;  // above the tuned frequency

inline run_settings cw_settings() {
  run_settings r;
  r.rate = CW_RATE;
  r.mode = 1;  // Normal CW
  r.afc = 1;   // Morse decoding asks for it
  return r;
}

// The recording: `text` keyed at wpm, the carrier at `dbfs` CW_TONE_BINS
// bins above the tuned frequency, noise at noise_dbfs (RMS per component).
inline std::vector<int16_t> make_cw_recording(const std::string &dir, double tone_hz, double wpm,
                                              const std::string &text, double dbfs,
                                              double noise_dbfs, double seconds) {
  const std::string path = dir + "/cw.raw";
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "python3 %s/tools/make_recording.py --rate %d --iq --seconds %g "
                "'--cw=%.6f:%g:%g:%s' --noise %g %s > /dev/null",
                OMBRIX_SOURCE_DIR, CW_RATE, seconds, tone_hz, dbfs, wpm, text.c_str(), noise_dbfs,
                path.c_str());
  if (std::system(cmd) != 0) return {};
  return raw_recording_words(path);
}

// The run, with Morse decoding on and the baseband filter of the given
// flat and skirt widths (Hz) and fft3 bandwidth; the input is silence until
// a recording is put into gen.
struct cw_run : receive_run {
  static double tone_hz() { return CW_TONE_BINS * static_cast<double>(fft1_hz_per_bin); }

  cw_run(float flat_hz, float curved_hz, float fft3_bandwidth)
      : receive_run(cw_settings(), [] { return input_generator(CW_RATE, true, 1, {0, 0}); }, 30, true) {
    bg.filter_flat = flat_hz;
    bg.filter_curved = curved_hz;
    bg.bandwidth = fft3_bandwidth;
  }
  // The click once the narrowband thread waits for transforms (it counts
  // restarts from 0 when it starts); false when it never got there.
  static bool click_when_ready() {
    if (!wait_until([] { return thread_reply[THREAD_NARROWBAND_DSP] == THRR_SEM_WAIT; }, 60.0)) return false;
    click_tone();
    return true;
  }
  static void click_tone() { click_bin(CW_TONE_BINS); }
};

// The element array as text: marks joined while their gap count is 0, a
// character ended by a gap count of 2 or more or by a SPACE, a word by a
// gap count of 6 or more or a WORDSEP; characters the Morse table does not
// know as '#'. Read with the test's own table of codes.
inline constexpr const char *MORSE_CODES[][2] = {
      {"A", ".-"},    {"B", "-..."},  {"C", "-.-."},  {"D", "-.."},   {"E", "."},     {"F", "..-."},
      {"G", "--."},   {"H", "...."},  {"I", ".."},    {"J", ".---"},  {"K", "-.-"},   {"L", ".-.."},
      {"M", "--"},    {"N", "-."},    {"O", "---"},   {"P", ".--."},  {"Q", "--.-"},  {"R", ".-."},
      {"S", "..."},   {"T", "-"},     {"U", "..-"},   {"V", "...-"},  {"W", ".--"},   {"X", "-..-"},
      {"Y", "-.--"},  {"Z", "--.."},  {"0", "-----"}, {"1", ".----"}, {"2", "..---"}, {"3", "...--"},
      {"4", "....-"}, {"5", "....."}, {"6", "-...."}, {"7", "--..."}, {"8", "---.."}, {"9", "----."}};

inline const char *morse_code_of(char ch) {
  for (auto &k : MORSE_CODES)
    if (k[0][0] == ch) return k[1];
  return nullptr;
}

// The keyed marks of the text as the recording generator keys it (in dot
// units: an element gap of 1, a character gap of 3, a word gap of 7), and
// the length of one repetition.
struct keyed_mark {
  double start, end;
  bool dash;
};
inline std::vector<keyed_mark> keyed_marks(const std::string &text, double &period) {
  std::vector<keyed_mark> marks;
  double t = 0.0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') i++;
    if (i >= text.size()) break;
    for (; i < text.size() && text[i] != ' '; i++) {
      const char *code = morse_code_of(text[i]);
      if (code == nullptr) continue;
      for (const char *c = code; *c; c++) {
        const double n = *c == '.' ? 1.0 : 3.0;
        marks.push_back({t, t + n, *c == '-'});
        t += n + 1.0;
      }
      t += 2.0;
    }
    t += 4.0;
  }
  period = std::max(t, 1.0);
  return marks;
}

inline std::string elements_as_text(const cw_element *e, int count) {
  const auto &codes = MORSE_CODES;
  std::string out, code;
  auto flush = [&] {
    if (code.empty()) return;
    char c = '#';
    for (auto &k : codes)
      if (code == k[1]) c = k[0][0];
    out += c;
    code.clear();
  };
  for (int i = 0; i < count; i++) {
    const int gap = e[i].unk;
    if (i > 0 && gap >= 2 && gap < 128) {
      flush();
      if (gap >= 6 && !out.empty() && out.back() != ' ') out += ' ';
    }
    if (e[i].type == CW_DASH) code += '-';
    else if (e[i].type == CW_DOT) code += '.';
    else {
      flush();
      if (e[i].type == CW_WORDSEP && !out.empty() && out.back() != ' ') out += ' ';
    }
  }
  flush();
  return out;
}

}  // namespace ombrix::test
