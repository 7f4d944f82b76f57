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

// The run: planned as the run driver plans it, with the baseband filter of
// the given flat and skirt widths (Hz).
struct cw_run {
  planned_run run{cw_settings()};
  input_generator gen;
  input_feeder feed;
  std::thread input;
  std::atomic<bool> running{true};

  static double tone_hz() { return CW_TONE_BINS * static_cast<double>(fft1_hz_per_bin); }

  cw_run(std::vector<int16_t> words, float flat_hz, float curved_hz, float fft3_bandwidth)
      : gen(CW_RATE, true, 1, std::move(words)), feed(gen) {
    use_bfo = 1;
    genparm[OUTPUT_MODE] = 1;
    genparm[CW_DECODE_ENABLE] = 1;
    genparm[BASEBAND_STORAGE_TIME] = 30;
    ui.rx_min_da_channels = 1, ui.rx_max_da_channels = 2;
    ui.rx_min_da_bytes = 1, ui.rx_max_da_bytes = 2;
    ui.rx_da_device_no = 0;
    for (int c = 0; c < MIX1_MAX_CHANNELS; c++) {
      sel_freq[c] = SEL_FREQ_NONE;
      sel_pixel[c] = -1;
    }
    window_count = 0;
    wg = {};
    wg.ytop = 0;
    wg.ybottom = 300;
    wg.yborder = 150;
    wg.xleft = 0;
    wg.xright = screen_width - 1;
    wg.pixels_per_xpoint = 1;
    wg.first_xpoint = fft1_size / 4;
    wg.xpoints = fft1_size / 2;
    init_wide_graph();
    hg = {};
    bg = {};
    init_bg_window();
    bg.filter_flat = flat_hz;
    bg.filter_curved = curved_hz;
    bg.bandwidth = fft3_bandwidth;
  }
  bool made() const {
    return run_status == 0 && internal_error_code == 0 && memblock_fft3 != nullptr &&
           wg_hz_per_pixel > 0.0f;
  }
  void start() {
    create_run_semaphores();
    gen.start_frame = ad_block_frames;
    announce_thread(THREAD_SCREEN);
    for (int n : {THREAD_RX_OUTPUT, THREAD_NARROWBAND_DSP, THREAD_WIDEBAND_DSP, THREAD_SCREEN})
      start_thread(n);
    input = std::thread([this] {
      const double start = now_seconds();
      int64_t fed = 0;
      while (running) {
        const int64_t due = static_cast<int64_t>((now_seconds() - start) * interrupt_rate);
        for (; fed < due; fed++) feed.block();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    run_started = 1;
    run_ready = 1;
  }
  void stop() {
    stop_thread(THREAD_RX_OUTPUT);
    running = false;
    input.join();
    stop_thread(THREAD_SCREEN);
    stop_thread(THREAD_NARROWBAND_DSP);
    stop_thread(THREAD_WIDEBAND_DSP);
    close_run_semaphores();
  }
  // The click once the narrowband thread waits for transforms (it counts
  // restarts from 0 when it starts); false when it never got there.
  static bool click_when_ready() {
    if (!wait_until([] { return thread_reply[THREAD_NARROWBAND_DSP] == THRR_SEM_WAIT; }, 60.0)) return false;
    click_tone();
    return true;
  }
  static void click_tone() {
    const int tone_bin = fft1_size / 2 + CW_TONE_BINS;
    mouse_x = wg_first_x + (tone_bin - wg.first_xpoint) * wg.pixels_per_xpoint;
    left_click_state = 2;
    wg_spectrum_click();
  }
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
