// The TX set-up of main-menu key V: the choice between the TX output's
// sound-card set-up and the speech processor's set-up, and both screens;
// the speech processor's screen runs the SSB chain live on the microphone
// and shows every stage's level, bar and ratio and the spectra around the
// clipper.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "platform/platform.h"
#include "tx/tx.h"
#include "tx/txchain.h"

namespace ombrix {

std::atomic<int> tx_setup_screen{0};
int tx_display_tick = 1;

namespace {

constexpr int MAX_LISTED = 32;
constexpr const char *PRESS_ANY_KEY = "Press any key";

bool killed() { return kill_all_flag.load() != 0; }

// The passband the rate test of the sound-card screen uses: the record's
// when it holds a usable one, else the defaults (no file read yet).
void passband_for_rates(int &lowest, int &highest) {
  lowest = txssb.lowest_freq;
  highest = txssb.highest_freq;
  if (lowest < 50 || highest > 8000 || lowest >= highest) {
    lowest = 200;
    highest = 2600;
  }
}

// Without a microphone speed yet (it comes from "par_userint") there is no
// chain to test.
const char *rates_refusal(int da_speed, int da_channels, int lowest, int highest) {
  if (ui.tx_ad_speed <= 0) return nullptr;
  return ssb_tx_sizes_refusal(
      size_ssb_tx(ui.tx_ad_speed, da_speed, da_channels, lowest, highest));
}

// A refusal in colour 13 at the row, with the key that goes on.
void show_refusal(int row, const char *why) {
  set_text_colour(13);
  screen_text(0, row, why);
  screen_text(0, row + 1, PRESS_ANY_KEY);
  set_text_colour(7);
  await_key_refresh();
}

// The sound-card set-up of the TX output. False when the kill flag ended it.
bool soundcard_setup_for_tx() {
  clear_screen();
  set_text_colour(15);
  screen_text(25, 2, "TX mode set-up");
  set_text_colour(14);
  screen_text(10, 4, "Available soundcards for tx output");
  set_text_colour(7);
  int devices = plat_wave_device_count(false);
  if (devices > MAX_LISTED) devices = MAX_LISTED;
  int listed = 0;
  for (int i = 0; i < devices; i++) {
    char name[128];
    if (!plat_wave_device_name(false, i, name, sizeof name)) continue;
    char line[160];
    std::snprintf(line, sizeof line, "%d  %s", i, name);
    screen_text(10, 5 + listed, line);
    listed++;
  }
  if (listed == 0) {
    screen_text(5, 2, "No soundcard detected (while rx active).");
    screen_text(5, 3, PRESS_ANY_KEY);
    await_key_refresh();
    return !killed();
  }
  int row = 5 + listed + 2;
  if (listed == 1) {
    ui.tx_da_device_no = 0;
  } else {
    screen_text(0, row, "Select device for Tx output by line number:");
    ui.tx_da_device_no = edit_int(51, row, 2, 0, listed - 1);
    if (killed()) return false;
  }
  int lowest, highest;
  passband_for_rates(lowest, highest);
  const int first_row = row;
  for (;;) {
    row = first_row;
    hw_query_note(row);
    screen_text(10, row, "Sampling speed (Hz):");
    const int speed = edit_int(31, row, 6, 5000, 999999);
    if (killed()) return false;
    int bits;
    do {
      screen_text(40, row, "No of bits (16/24):");
      bits = edit_int(60, row, 2, 16, 24);
      if (killed()) return false;
    } while (bits != 16 && bits != 24);
    screen_text(10, row + 2, "Select Tx output mode:");
    screen_text(10, row + 3, "1: One channel (real data)");
    screen_text(10, row + 4, "2: Two channels (I/Q complex data)");
    screen_text(10, row + 5, "=>");
    const int channels = edit_int(13, row + 5, 1, 1, 2);
    if (killed()) return false;
    // The SSB chain cannot run every legal pair of rates with the
    // passband: such a pair is asked again instead of being taken.
    const char *why = rates_refusal(speed, channels, lowest, highest);
    if (why == nullptr) {
      ui.tx_da_speed = speed;
      ui.tx_da_bytes = bits == 16 ? 2 : 4;
      ui.tx_da_channels = channels;
      break;
    }
    show_refusal(row + 7, why);
    if (killed()) return false;
    clear_rows(row, row + 8);
  }
  clear_screen();
  open_tx_output();
  return !killed();
}

// ---------------------------------------------------------------- speech processor

// The screen's state, all of it written and read by the driver thread
// (draw_tx_spectrum runs there too, from the screen and from
// clip_filter_block while the screen runs the chain).
int spectrum_page = 0;
float spectrum_scale = 0.1f;  // Up multiplies by 1.33, Down by 0.8
int curve_floor = 0;          // the curves' height: rows screen height - floor - 1 to the bottom
int16_t *curve_rows = nullptr;  // 3 curves of curve_length stored rows
int curve_length = 0;
// Whether semaphore 6 is made and thread 7 may run: the live chain.
bool live_chain = false;

// The stage rows; the bars start at column 16.
enum stage_no : int { SOUNDCARD, MUTE, MIC_AGC, RF1_AGC, RF_CLIP, ALC, STAGES };
constexpr int STAGE_ROW[STAGES] = {9, 11, 13, 15, 17, 19};
constexpr int BAR_COLUMN = 16;
int bar_length[STAGES];  // as last drawn

// The last 32 blocks (index advancing by 1 modulo 32).
struct speech_histories {
  int index = 0;
  float mic_peak[TX_HISTORY], rf1[TX_HISTORY];
  float clip_mean[TX_HISTORY], clip_peak[TX_HISTORY];
  float over_mean[TX_HISTORY], over_peak[TX_HISTORY];
  float alc_mean[TX_HISTORY], alc_peak[TX_HISTORY];
};
speech_histories hist;

void limit_field(std::atomic<int32_t> &f, int32_t lo, int32_t hi) {
  if (f < lo) f = lo;
  if (f > hi) f = hi;
}

void limit_ssb_record() {
  limit_field(txssb.lowest_freq, 50, 3000);
  limit_field(txssb.highest_freq, 1000, 8000);
  limit_field(txssb.slope, -50, 50);
  limit_field(txssb.bass, -50, 50);
  limit_field(txssb.treble, -50, 50);
  limit_field(txssb.mic_f_threshold, 0, 120);
  limit_field(txssb.mic_t_threshold, 0, 120);
  limit_field(txssb.mic_gain, 0, 120);
  limit_field(txssb.mic_agc_time, 0, 1000);
  limit_field(txssb.mic_out_gain, 0, 80);
  limit_field(txssb.rf1_gain, -50, 120);
}

void text_line(int row, const char *format, ...) __attribute__((format(printf, 2, 3)));
void text_line(int row, const char *format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  screen_text(0, row, text);
}

void show_page() {
  set_text_colour(7);
  switch (spectrum_page) {
    case 0: {
      screen_text(0, 0, "Verify AF clip level, (some device drivers give too few bits)");
      screen_text(0, 1, "Use mixer program to set volume for the AF to never reach");
      screen_text(0, 2, "its maximum during normal operation.");
      screen_text(0, 3, "Press 'L' or 'H' to change cut-off frequencies,'F','B' or 'T'");
      screen_text(0, 4, "for slope, bass or treble to change frequency response.");
      const ssb_tx_sizes s = size_ssb_tx(ui.tx_ad_speed, ui.tx_da_speed, ui.tx_da_channels,
                                         txssb.lowest_freq, txssb.highest_freq);
      text_line(5, "Low %.0f Hz  High %.0f Hz   Slope %d dB/kHz   Bass %d dB  Treble %d dB",
                s.lo_bin * s.bin_hz, s.hi_bin * s.bin_hz, txssb.slope.load(), txssb.bass.load(),
                txssb.treble.load());
      break;
    }
    case 1:
      screen_text(0, 0, "Press 'F' to set frequency domain threshold or");
      screen_text(0, 1, "Press 'T' to set time domain threshold for signal");
      screen_text(0, 2, "to become muted when only background noise is present.");
      text_line(3, "Thresholds:  F=%d dB   T=%d dB", txssb.mic_f_threshold.load(),
                txssb.mic_t_threshold.load());
      break;
    case 2:
      screen_text(0, 0, "Press 'V' to set mic volume for suitable AGC action");
      screen_text(0, 1, "or 'T' to set decay time constant");
      text_line(2, "Vol=%d dB   T=%.2f sek", txssb.mic_gain.load(), txssb.mic_agc_time * 0.01);
      break;
    case 3:
      screen_text(0, 0, "Press 'B' to set gain for some AGC action");
      text_line(2, "Gain=%d dB", txssb.mic_out_gain.load());
      break;
    default:
      screen_text(0, 0, "Press 'B' to set RF1 gain for desired clip level.");
      screen_text(0, 1, "Bar range is 0 to 30 dB");
      text_line(2, "RF1 gain=%d dB", txssb.rf1_gain.load());
      break;
  }
}

void show_speech_screen() {
  clear_screen();
  char name[32];
  tx_proc_file_name(name, sizeof name);
  set_text_colour(14);
  text_line(7, "Press 'S' to save %s, 'R' to read.  '+' or '-' to change file no.", name);
  screen_text(0, 8, "Arrow up/down to change spectrum scale.");
  const char *page_keys[] = {"'M' =", "'Q' =", "'A' =", "'D' =", "'C' ="};
  for (int i = 0; i < 5; i++) screen_text(0, 9 + 2 * i, page_keys[i]);
  set_text_colour(7);
  const char *stages[STAGES] = {"Soundcard", "Mute", "MIC AGC", "RF1 AGC", "RF clip", "ALC"};
  for (int i = 0; i < STAGES; i++) {
    screen_text(6, STAGE_ROW[i], stages[i]);
    draw_level_bar(BAR_COLUMN, STAGE_ROW[i], -1, -1);
    bar_length[i] = 0;
  }
  show_page();
}

// An entry at row 21 after its prompt; false when the kill flag ended it.
bool entry(const char *prompt, int column, int width, int lo, int hi, int &value) {
  screen_text(0, 21, prompt);
  value = edit_int(column, 21, width, lo, hi);
  return !killed();
}

// A new passband edge is taken only when the chain can run with it.
void set_passband_edge(bool low, int value) {
  const int lowest = low ? value : txssb.lowest_freq.load();
  const int highest = low ? txssb.highest_freq.load() : value;
  const char *why = lowest >= highest
                        ? "The lowest frequency must lie below the highest frequency."
                        : rates_refusal(ui.tx_da_speed, ui.tx_da_channels, lowest, highest);
  if (why != nullptr) {
    show_refusal(21, why);
    return;
  }
  (low ? txssb.lowest_freq : txssb.highest_freq) = value;
}

// One command key of the speech-processor screen (the table of its keys
// by page); false when the kill flag was set.
bool speech_command(int key) {
  int v = 0;
  switch (key) {
    case 'S':
      clear_screen();
      save_tx_proc_params(1);
      return !killed();
    case 'R':
      clear_screen();
      read_tx_proc_params();
      return true;
    case 'A': spectrum_page = 2; return true;
    case 'M': spectrum_page = 0; return true;
    case 'Q': spectrum_page = 1; return true;
    case 'D': spectrum_page = 3; return true;
    case 'C': spectrum_page = 4; return true;
    case '+':
      if (tg.ssbproc_no < 15) tg.ssbproc_no++;
      return true;
    case '-':
      if (tg.ssbproc_no > 0) tg.ssbproc_no--;
      return true;
    default: break;
  }
  if (key < 0 || key >= 256) return true;
  switch (spectrum_page * 256 + key) {
    case 0 * 256 + 'L':
      if (!entry("Low:", 5, 4, 1, 3000, v)) return false;
      set_passband_edge(true, v);
      break;
    case 0 * 256 + 'H':
      if (!entry("High:", 6, 5, 1000, ui.tx_ad_speed / 2 > 1000 ? ui.tx_ad_speed / 2 : 1000, v))
        return false;
      set_passband_edge(false, v);
      break;
    case 0 * 256 + 'F':
      if (!entry("Slope:", 7, 4, -50, 50, v)) return false;
      txssb.slope = v;
      break;
    case 0 * 256 + 'B':
      if (!entry("Bass:", 6, 4, -50, 50, v)) return false;
      txssb.bass = v;
      break;
    case 0 * 256 + 'T':
      if (!entry("Treble:", 8, 4, -50, 50, v)) return false;
      txssb.treble = v;
      break;
    case 1 * 256 + 'F':
      if (!entry("Freq domain:", 13, 3, 0, 120, v)) return false;
      txssb.mic_f_threshold = v;
      break;
    case 1 * 256 + 'T':
      if (!entry("Time domain:", 13, 3, 0, 120, v)) return false;
      txssb.mic_t_threshold = v;
      break;
    case 2 * 256 + 'V':
      if (!entry("Volume:", 8, 3, 0, 120, v)) return false;
      txssb.mic_gain = v;
      break;
    case 2 * 256 + 'T': {
      screen_text(0, 21, "Time constant:");
      const float seconds = edit_float(15, 21, 6, 0.0f, 1000.0f);
      if (killed()) return false;
      txssb.mic_agc_time = static_cast<int32_t>(seconds * 100.0f);
      break;
    }
    case 3 * 256 + 'B':
      if (!entry("Gain:", 15, 2, 0, 80, v)) return false;
      txssb.mic_out_gain = v;
      break;
    case 4 * 256 + 'B':
      if (!entry("Clipper gain:", 15, 3, -50, 120, v)) return false;
      txssb.rf1_gain = v;
      break;
    default: break;
  }
  return !killed();
}

// ---------------------------------------------------------------- the live chain

float largest(const float *h) { return *std::max_element(h, h + TX_HISTORY); }

int bar_pixels(float length) {
  if (!(length > 0.0f)) return 0;
  return length >= 256.0f ? 256 : static_cast<int>(length);
}

void set_bar(int stage, int length) {
  draw_level_bar(BAR_COLUMN, STAGE_ROW[stage], bar_length[stage], length);
  bar_length[stage] = length;
}

// A stage's figure and its ratio, right of the bars.
void stage_text(int column_after_bar, int row, const char *format, float value) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<double>(value));
  screen_text(256 / text_width + column_after_bar, row, text);
}
void figure(int row, float db) { stage_text(18, row, "%.1fdB  ", db); }
void ratio(int row, float db) { stage_text(28, row, "[%.1f]  ", db); }

// The microphone side as a run starts it, for the SSB chain without thread
// 8: false when the kill flag was set meanwhile.
bool start_live_chain() {
  sem_create(SEM_MICROPHONE);
  live_chain = true;
  size_tx_input_blocks(8);
  open_tx_output();
  if (killed()) return false;
  open_tx_input();
  if (killed()) return false;
  setup_ssb_tx();
  if (killed()) return false;
  curve_length = tx_in.block;
  if (tx_chain == TX_CHAIN_SSB) curve_length = std::max({curve_length, ssbp.n2, ssbp.n3});
  curve_rows = static_cast<int16_t *>(std::malloc(sizeof(int16_t) * 3 * curve_length));
  if (curve_rows == nullptr) {
    omberr(778543);
    return false;
  }
  std::fill(curve_rows, curve_rows + 3 * curve_length, static_cast<int16_t>(screen_height - 1));
  tx_started_hook();
  spectrum_scale = 0.1f;
  curve_floor = screen_height - 22 * text_height;
  sleep_us(50000);
  start_thread(THREAD_TX_INPUT);
  hist = speech_histories{};
  for (int i = 0; i < TX_HISTORY; i++) {
    hist.mic_peak[i] = hist.rf1[i] = hist.clip_peak[i] = hist.over_peak[i] = hist.alc_peak[i] = 0.0f;
    hist.clip_mean[i] = hist.over_mean[i] = hist.alc_mean[i] = 90.0f;
  }
  tx_mic_peak = 0.0f;
  return !killed();
}

void stop_live_chain() {
  if (!live_chain) return;
  live_chain = false;
  stop_tx_input();
  tx_closed_hook();
  std::free(curve_rows);
  curve_rows = nullptr;
  curve_length = 0;
}

// One microphone block of the live chain: every stage once, with its
// figure, bar and ratio.
void live_block() {
  if (tx_display_tick > 7) tx_display_tick = 0;
  tx_display_tick++;
  const int i = hist.index = (hist.index + 1) % TX_HISTORY;
  float m = tx_mic_peak.load();
  if (tx_in.bytes == 4) m /= 65536.0f;
  hist.mic_peak[i] = m;
  figure(STAGE_ROW[SOUNDCARD], mic_level_db(hist.mic_peak));
  set_bar(SOUNDCARD, mic_bar(m));
  tx_mic_peak = std::trunc(tx_mic_peak.load() * 0.95f);

  sem_wait(SEM_MICROPHONE);
  // The first block of the chain makes no transform yet.
  if (killed() || !ssb_transform_waiting()) {
    refresh_screen();
    return;
  }
  ssb_agc_recovery(true);
  if (tx_display_tick > 7)
    draw_tx_spectrum(ssbp.spectrum_ring + ssbp_st.spectrum_read, ssbp_st.f_threshold, 0, ssbp.n1);
  ssb_step_levels lv;
  ssb_stages(true, lv);

  set_text_colour(15);
  screen_text(256 / text_width + 18, STAGE_ROW[MUTE], lv.kept == 0 ? "MUTED" : "     ");
  set_text_colour(7);
  set_bar(MUTE, mute_bar(lv.kept, ssbp.hi_bin - ssbp.lo_bin + 1));

  figure(STAGE_ROW[MIC_AGC], 20.0f * std::log10(lv.agc_gain));
  set_bar(MIC_AGC, agc_bar(std::max(lv.agc_gain, 0.1f)));

  const float a = lv.block_peak > 1e-09f ? std::sqrt(lv.block_peak) : 0.0f;
  hist.rf1[i] = a;
  set_bar(RF1_AGC, rf1_bar(a));
  figure(STAGE_ROW[RF1_AGC], rf1_level_db(hist.rf1));

  hist.clip_mean[i] = lv.clip_sum / static_cast<float>(ssbp.n1 / 2);
  hist.clip_peak[i] = lv.clip_peak;
  ratio(STAGE_ROW[MIC_AGC], peak_mean_ratio_db(hist.clip_mean, hist.clip_peak));
  set_bar(RF_CLIP, clip_bar(lv.clip_peak));
  figure(STAGE_ROW[RF_CLIP], clip_level_db(hist.clip_peak));

  if (lv.upsampled != 0) {
    hist.over_mean[i] = lv.over_sum / static_cast<float>(ssbp.n2 / 2);
    hist.over_peak[i] = lv.over_peak;
    ratio(STAGE_ROW[RF_CLIP], peak_mean_ratio_db(hist.over_mean, hist.over_peak));
    set_bar(ALC, alc_bar(lv.over_peak));
  }
  if (lv.limited != 0) {
    hist.alc_mean[i] = lv.alc_sum / static_cast<float>(ssbp.n2 / 2);
    hist.alc_peak[i] = lv.alc_peak;
    ratio(STAGE_ROW[ALC], peak_mean_ratio_db(hist.alc_mean, hist.alc_peak));
  }
  refresh_screen();
}

// The live loop until a key other than Up and Down: that key, 0 when the
// kill flag ended it. Without a chain (rates and passband it cannot serve,
// from a processor file read with R) the screen says why and waits.
int live_loop() {
  if (tx_chain != TX_CHAIN_SSB) {
    set_text_colour(13);
    const char *why = ssb_tx_rates_refusal();
    screen_text(0, 23, why != nullptr ? why : "The speech processor cannot run on these settings.");
    set_text_colour(7);
    for (;;) {
      await_key_upper();
      if (killed()) return 0;
      const int key = current_key;
      if (key != KEY_UP && key != KEY_DOWN) return key;
    }
  }
  for (;;) {
    live_block();
    if (killed()) return 0;
    poll_key();
    const int key = to_upper(current_key);
    if (key == 0) continue;
    if (key == KEY_UP) {
      spectrum_scale *= 1.33f;
    } else if (key == KEY_DOWN) {
      spectrum_scale *= 0.8f;
    } else {
      return key;
    }
  }
}

}  // namespace

float mic_level_db(const float *peaks) {
  return 20.0f * std::log10(std::max(largest(peaks), 1.0f) * 3.0517578e-05f);
}

float rf1_level_db(const float *amplitudes) {
  const float a = largest(amplitudes);
  return a > 0.0f ? 20.0f * std::log10(a) : 0.0f;
}

float clip_level_db(const float *peaks) {
  const float p = largest(peaks);
  return p > 1.0f ? 10.0f * std::log10(p) : 0.0f;
}

float peak_mean_ratio_db(const float *means, const float *peaks) {
  const float peak = largest(peaks);
  double sum = 0.0;
  for (int i = 0; i < TX_HISTORY; i++) sum += means[i];
  const float mean = static_cast<float>(sum / TX_HISTORY);
  if (mean <= 1e-09f || mean >= peak) return 99.0f;
  return 10.0f * std::log10(peak / mean);
}

int mic_bar(float peak) { return bar_pixels(peak / 128.0f); }
int mute_bar(int kept, int bins) { return bins > 0 ? bar_pixels(static_cast<float>(kept * 256 / bins)) : 0; }
int agc_bar(float gain) { return bar_pixels(-256.0f * std::log10(gain)); }
int rf1_bar(float amplitude) {
  return amplitude > 0.0f ? bar_pixels(256.0f * std::log10(std::min(amplitude, 10.0f))) : 0;
}
int clip_bar(float peak) {
  return peak > 1.0f ? bar_pixels(85.33333333333333f * std::log10(std::min(peak, 1000.0f))) : 0;
}
int alc_bar(float peak) {
  return peak > 1.0f ? bar_pixels(256.0f * std::min(2.0f * std::log10(peak), 1.0f)) : 0;
}

void draw_tx_spectrum(const float *points, float threshold, int curve, int count) {
  if (curve < 0 || curve > 2) {
    omberr(762319);
    return;
  }
  if (curve_rows == nullptr || count <= 0) return;
  int n = count, per_pixel = 1;
  int step = (screen_width - 1) / n;
  while (step == 0 && n > 1) {
    n /= 2;
    per_pixel *= 2;
    step = (screen_width - 1) / n;
  }
  n = std::min(n, curve_length);
  int16_t *rows = curve_rows + curve * curve_length;
  for (int i = 1; i < n; i++) draw_line((i - 1) * step, rows[i - 1], i * step, rows[i], 0);
  yield_cpu();
  const int floor = curve_floor;
  float previous = 0.0f;
  for (int i = 0; i < n; i++) {
    double sum = 0.0;
    for (int j = 0; j < per_pixel; j++) {
      const float *z = points + 2 * (i * per_pixel + j);
      sum += static_cast<double>(z[0]) * z[0] + static_cast<double>(z[1]) * z[1];
    }
    const float mean = static_cast<float>(sum / per_pixel);
    const double level = -0.07 * screen_height * std::log10((mean + 1e-13) * spectrum_scale);
    const int y = level > floor ? floor : (level > 0.0 ? static_cast<int>(level) : 0);
    rows[i] = static_cast<int16_t>(screen_height + y - floor - 1);
    if (i > 0) {
      const int colour = curve == 0 ? (previous > threshold ? 15 : 12) : curve == 1 ? 10 : 11;
      draw_line((i - 1) * step, rows[i - 1], i * step, rows[i], colour);
    }
    previous = mean;
  }
  yield_cpu();
}

void draw_level_bar(int column, int row, int old_len, int new_len) {
  const int x = column * text_width, y = row * text_height + 1, h = text_height - 2;
  if (h <= 0) return;
  if (old_len == new_len && old_len < 0) {
    const box b{x, x + 256, y, y + h - 1};
    const uint8_t keep = box_colour;
    box_colour = 7;
    draw_labelled_box(b, nullptr);
    box_colour = keep;
  } else if (old_len < new_len) {
    fill_box(x + old_len, y, new_len - old_len, h, 12);
  } else if (old_len > new_len) {
    fill_box(x + new_len, y, old_len - new_len, h, 7);
  }
}

void speech_processor_setup() {
  run_mode = 3;
  set_tx_unit_band();
  const int32_t entry_no = tg.ssbproc_no;
  tx_setup_screen = 1;
  spectrum_page = 0;
  if (read_tx_proc_params() == 0) default_ssb_params();
  while (!killed()) {
    tx_display_tick = 0;
    limit_ssb_record();
    if (!start_live_chain()) break;
    show_speech_screen();
    const int key = live_loop();
    // Any key but Up and Down stops the chain; the command runs without
    // it, and the loop top starts it anew on the changed record.
    stop_live_chain();
    if (killed() || key == 'X') break;
    if (!speech_command(key)) break;
  }
  stop_live_chain();
  tx_setup_screen = 0;
  tg.ssbproc_no = entry_no;
}

int tx_mode_setup() {
  void *work = std::calloc(1, 4096);
  if (work == nullptr) {
    omberr(1030);
    return 0;
  }
  std::free(work);
  tx_block_bytes = 256;
  // With usable TX sound settings the choice is offered even when the
  // processor file cannot be read yet: the speech-processor screen starts
  // from the defaults then, and its key S writes the first file.
  if (check_tx_sound_params() != 0) {
    clear_screen();
    set_text_colour(7);
    screen_text(5, 6, "B=Soundcard setup for Tx.");
    screen_text(5, 7, "C=Speech processor setup.");
    screen_text(5, 8, "X=Return to main menu");
    for (;;) {
      await_key_upper();
      if (killed()) return 0;
      const int key = current_key;
      if (key == 'X') return 0;
      if (key == 'C') {
        speech_processor_setup();
        return 0;
      }
      if (key == 'B') break;
    }
  }
  soundcard_setup_for_tx();
  return 0;
}

}  // namespace ombrix
