// The A/D input test (numbered thread 14, SOUNDCARD TEST MODE): the raw
// input words of timf1 as an oscilloscope across the screen, one frame per
// pixel column and one RF channel at a time, with the largest and smallest
// words about every quarter of a second.
#include <cmath>
#include <cstdio>
#include <vector>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Waits on the input semaphore, turns the new timf1 frames into one or two values per screen
// column and tracks their extremes. When the last column fills, the stored sweep is converted to
// rows and drawn over the previous one. Values are kept apart from rows, so a paused sweep can be
// shown again at another gain. Gain, channel, pause and line mode are shared settings, and the
// thread redraws with them once it sees ad_test_key_count change.
double ad_test_gain = 1.0;
std::atomic<int> scope_pause{0};
std::atomic<int> scope_display_flags{0};
int ad_test_channel = 0;
std::atomic<int> ad_test_key_count{0};

namespace {

constexpr int SELF = THREAD_AD_INPUT_TEST;
// Background of the trace band and also the erasing colour: old traces vanish by being drawn again
// in it.
constexpr int BAND_COLOUR = 33;

// The two trace values of every pixel column and the rows now on the screen.
std::vector<float> ad_trace_values[2];
std::vector<int32_t> ad_trace_rows[2];
int ad_trace_centre = 0, ad_trace_half = 0;

bool killed() { return kill_all_flag != 0; }

// The index counts words, not bytes, and must already be wrapped into the ring. The signed casts
// keep negative samples negative.
int32_t ring_word(const void *ring, bool words32, int index) {
  const uint8_t *b = static_cast<const uint8_t *>(ring);
  return words32 ? static_cast<int32_t>(get_le32(b + 4 * index))
                 : static_cast<int16_t>(get_le16(b + 2 * index));
}

}  // namespace

// Packs the layout into four bits: channel, two RF channels, input mode bit 4, and 16-bit words.
// Channel 1 of two with input_mode 5 gives 8 + 4 + 2 + 0 = 14, which ad_frame_values reads as
// 32-bit words 2 and 3 of the frame.
int ad_pixmode(int channel, int rf_channels, int32_t input_mode) {
  return 8 * channel + 4 * (rf_channels == 2 ? 1 : 0) + 2 * ((input_mode & 4) != 0 ? 1 : 0) +
         ((input_mode & 1) == 0 ? 1 : 0);
}

// Widens e with the raw words, while the returned values are scaled; a value without a word in
// this mode is 0 and leaves its extremes alone.
void ad_frame_values(int pixmode, const void *ring, bool words32, int p, int words_mask,
                     float &first, float &second, ad_extremes &e) {
  // Odd modes show 16-bit words as they are, even ones 32-bit words in
  // units of 2^16.
  const float scale = (pixmode & 1) != 0 ? 1.0f : 1.52587890625e-05f;
  int one = -1, two = -1;  // word offsets in the frame of the first and the second value
  switch (pixmode) {
    case 0: case 1: case 4: case 5: one = 0; break;
    case 2: case 3: case 6: case 7: one = 0; two = 1; break;
    case 12: case 13: one = 1; break;
    case 14: case 15: one = 2; two = 3; break;
    // Modes 8 to 11, channel 1 with a single RF channel, have no such words and yield zeros.
    default: break;
  }
  first = 0.0f;
  second = 0.0f;
  if (one >= 0) {
    const int32_t w = ring_word(ring, words32, (p + one) & words_mask);
    if (w > e.max1) e.max1 = w;
    if (w < e.min1) e.min1 = w;
    first = static_cast<float>(w) * scale;
  }
  if (two >= 0) {
    const int32_t w = ring_word(ring, words32, (p + two) & words_mask);
    if (w > e.max2) e.max2 = w;
    if (w < e.min2) e.min2 = w;
    second = static_cast<float>(w) * scale;
  }
}

// The factor is 1/40000: value 20000 at gain 1 gives 0.5, so with centre 600 and half 100 the row
// is 550. Larger results are clamped to the band's edge, and NaN goes to the bottom.
int ad_trace_row(float value, double gain, int centre, int half) {
  float w = static_cast<float>(value * gain * 0.000025);
  if (std::isnan(w)) w = -1.0f;
  if (w > 1.0f) w = 1.0f;
  if (w < -1.0f) w = -1.0f;
  return static_cast<int>(centre - w * half);
}

// Must erase with the old rows before new_row overwrites them, since they are the sole record of
// what is on the screen. Lines are used only for two-value input with the display flag set. A kill
// request ends line drawing early, without the refresh.
void draw_ad_level_bars() {
  const int width = static_cast<int>(ad_trace_rows[0].size());
  if (width == 0 || static_cast<int>(ad_trace_values[0].size()) < width) return;
  const bool iq = iq_input();
  auto new_row = [&](int k, int x) {
    ad_trace_rows[k][x] = ad_trace_row(ad_trace_values[k][x], ad_test_gain, ad_trace_centre,
                                       ad_trace_half);
    return ad_trace_rows[k][x];
  };
  if (scope_display_flags == 0 || !iq) {
    for (int x = 0; x < width; x++) {
      set_pixel(x, ad_trace_rows[0][x], BAND_COLOUR);
      if (iq) set_pixel(x, ad_trace_rows[1][x], BAND_COLOUR);
      const int r0 = new_row(0, x);
      if (!iq) {
        set_pixel(x, r0, 15);
        continue;
      }
      const int r1 = new_row(1, x);
      if (r0 == r1) {
        set_pixel(x, r0, 15);
      } else {
        set_pixel(x, r0, 14);
        set_pixel(x, r1, 12);
      }
    }
  } else {
    // The whole old trace goes first, because erasing segment by segment would cut into new lines
    // already drawn.
    for (int x = 1; x < width; x++) {
      for (int k = 0; k < 2; k++) {
        draw_line(x - 1, ad_trace_rows[k][x - 1], x, ad_trace_rows[k][x], BAND_COLOUR);
        if (killed()) return;
      }
    }
    for (int x = 1; x < width; x++) {
      new_row(0, x);
      new_row(1, x);
      draw_line(x - 1, ad_trace_rows[0][x - 1], x, ad_trace_rows[0][x], 14);
      if (killed()) return;
      draw_line(x - 1, ad_trace_rows[1][x - 1], x, ad_trace_rows[1][x], 12);
      if (killed()) return;
    }
  }
  refresh_screen();
}

// With text_height 16 this is 176 + 8 + 64 = 248 pixel rows.
int ad_test_min_height(int text_height) {
  // Eleven and a half text rows above the trace band, and a band of four.
  return 11 * text_height + text_height / 2 + 4 * text_height;
}

void ad_input_test_thread() {
  clear_screen();
  set_text_colour(14);
  screen_text(10, 0, "TEST OF A/D INPUT for RX");
  set_text_colour(7);
  screen_text(38, 0, "Make sure frequency and gain are set.");
  screen_text(0, 1, "Press 'X' twice, on a normal receive mode before using this screen.");
  ad_test_gain = 1.0;
  scope_pause = 0;
  ad_test_key_count = 0;
  ad_test_channel = 0;
  scope_display_flags = 0;
  ad_extremes e;
  int frames = 0;
  const int c = screen_height - (11 * text_height + text_height / 2);
  // Checked before the loop, which divides by bytes_per_fragment and reads the ring.
  if (screen_height < ad_test_min_height(text_height) || timf1 == nullptr ||
      bytes_per_fragment <= 0 || timf1_bytes <= 0) {
    omberr(1046);
    thread_leave(SELF);
    return;
  }
  ad_trace_half = c / 2;
  ad_trace_centre = screen_height - 1 - ad_trace_half;
  for (int k = 0; k < 2; k++) {
    ad_trace_values[k].assign(static_cast<size_t>(screen_width), 0.0f);
    ad_trace_rows[k].assign(static_cast<size_t>(screen_width), ad_trace_centre);
  }
  int key_copy = 0;
  int change_copy = display_change_count;
  int x = 0;
  int pixmode = 0;
  char text[96];

  // Starts a fresh sweep at column 0 and drops input still waiting, so no sweep mixes frames taken
  // under two channel settings.
  auto redraw = [&]() {
    thread_reply[SELF] = THRR_RUNNING;
    fill_box(0, ad_trace_centre - ad_trace_half, screen_width - 1, 2 * ad_trace_half, BAND_COLOUR);
    if (ui.rx_rf_channels == 2) {
      std::snprintf(text, sizeof text, "Channel = %d   'C' to toggle channel.", ad_test_channel);
      screen_text(3, 3, text);
    }
    if (scope_pause == 1) {
      screen_text(3, 4, "'R' to resume.");
      draw_ad_level_bars();
    } else {
      screen_text(3, 4, "'P' to pause.");
    }
    screen_text(3, 5, "'W' to toggle line/pixels.");
    screen_text(3, 6, "+/- to change scale.");
    x = 0;
    timf1_read_pos = timf1_write_pos.load();
    pixmode = ad_pixmode(ad_test_channel, ui.rx_rf_channels, ui.rx_input_mode);
    set_text_colour(15);
    std::snprintf(text, sizeof text, "pixmode=%d      scale=%3.3fdB (%f) ", pixmode,
                  20 * std::log10(ad_test_gain), ad_test_gain);
    screen_text(1, 8, text);
  };

  redraw();
  while (!killed()) {
    const uint8_t rq = thread_request[SELF];
    if (rq == THRQ_PAUSE) {
      // False ends the thread; otherwise the screen is set up again after the pause.
      if (!pause_passing_input(SELF, timf1_blockbytes)) break;
      redraw();
      continue;
    }
    if (rq != THRQ_RUN) break;
    if (display_change_count != change_copy) {
      e = ad_extremes{};
      frames = 0;
      change_copy = display_change_count;
    }
    sem_wait(SEM_INPUT);
    // While paused the read position follows the writer, so input is discarded instead of piling
    // up.
    if (scope_pause != 0) timf1_read_pos = timf1_write_pos.load();
    const int w = timf1_write_pos;
    int read_pos = timf1_read_pos;
    if (read_pos != w) {
      const int bpf = bytes_per_fragment;
      // Masking handles the wrap and needs a power-of-two ring size. With 65536 bytes, w 1024 and
      // read_pos 64512, 2048 bytes are waiting, or 512 frames of 4 bytes.
      int n = ((w - read_pos + timf1_bytes) & timf1_mask) / bpf;
      if (n > screen_width) {
        // Input older than one screen width is passed over.
        n = screen_width;
        read_pos = (w - screen_width * bpf + timf1_bytes) & timf1_mask;
      }
      // The walk begins ad_read_bytes behind read_pos and so also ends that far behind w.
      const int start = (read_pos - ad_read_bytes + timf1_bytes) & timf1_mask;
      const bool words32 = words32_input();
      const int word_bytes = words32 ? 4 : 2;
      const int inc = bpf / word_bytes;
      const int words_mask = timf1_bytes / word_bytes - 1;
      int p = start / word_bytes;
      frames += n;
      // At 96000 frames per second this passes after 24000. The extremes printed come from earlier
      // batches, as the current one is scanned below.
      if (frames > static_cast<int>(ui.rx_ad_speed / 4)) {
        // 32-bit words are shown in units of 2^11 here, unlike the trace's 2^16.
        const int32_t d = words32 ? 2048 : 1;
        std::snprintf(text, sizeof text, "AD max = %06d   ", e.max1 / d);
        screen_text(1, 9, text);
        std::snprintf(text, sizeof text, "AD min = %06d   ", e.min1 / d);
        screen_text(41, 9, text);
        if (iq_input()) {
          std::snprintf(text, sizeof text, "%06d   ", e.max2 / d);
          screen_text(22, 9, text);
          std::snprintf(text, sizeof text, "%06d   ", e.min2 / d);
          screen_text(62, 9, text);
        }
        refresh_screen();
        e = ad_extremes{};
        frames = 0;
      }
      std::snprintf(text, sizeof text, "N=%d inc=%d ", n, inc);
      screen_text(60, 8, text);
      bool drawn = false;
      for (int i = 0; i < n; i++) {
        float v1, v2;
        ad_frame_values(pixmode, timf1, words32, p, words_mask, v1, v2, e);
        ad_trace_values[0][x] = v1;
        ad_trace_values[1][x] = v2;
        p = (p + inc) & words_mask;
        // x carries over between batches, so a sweep may be built from several; n is at most
        // screen_width, so one batch completes no more than one.
        if (++x >= screen_width) {
          x = 0;
          if (!drawn) {
            drawn = true;
            draw_ad_level_bars();
            if (killed()) break;
          }
        }
      }
      // Only now are the frames read: until here the input may not write
      // over them.
      timf1_read_pos = w;
    }
    if (ad_test_key_count != key_copy) {
      // Copied before the redraw, so that a key arriving during it causes another.
      key_copy = ad_test_key_count;
      redraw();
    }
  }
  thread_leave(SELF);
}

}  // namespace ombrix
