// Parameter screens: the mode parameters in groups of lines on the graphics
// screen, each line chosen with the mouse and its new value typed within
// limits that follow the hardware, the chosen FFT implementations and the
// other values; the problem screens of a set-up that failed.
#include <cstdio>
#include <cstring>

#include "params/params.h"
#include "modes/modes.h"
#include "fft/fft.h"
#include "frame/frame.h"
#include "input/input.h"
#include "wideband/wideband.h"

namespace ombrix {

void prompt_parameter_reason(const char *text) {
  clear_screen();
  screen_text(5, 8, "You are prompted to the parameter selection screens");
  screen_text(15, 10, "for the following reason:");
  screen_text(5, 13, text);
  screen_text(20, 16, "Press any key");
  await_key_refresh();
}

void clamp_output_channels() {
  int32_t &mode = genparm[OUTPUT_MODE];
  int c = (mode & 2) != 0 ? 2 : 1;
  if (c < ui.rx_min_da_channels) c = ui.rx_min_da_channels;
  if (c > ui.rx_max_da_channels) c = ui.rx_max_da_channels;
  // One or two channels whatever the device says, so the mode never loses
  // more than its own bit.
  if (c < 1) c = 1;
  if (c > 2) c = 2;
  mode = (mode & ~2) + 2 * c - 2;
}

void show_fft_sizes() {
  clear_screen();
  char text[80];
  std::snprintf(text, sizeof text, "fft1 size %d (Bw=%fHz)", fft1_size, fft1_bin_bandwidth);
  screen_text(1, 1, text);
  std::snprintf(text, sizeof text, "fft2 size %d (Bw=%fHz)", fft2_size, fft2_bin_bandwidth);
  screen_text(1, 2, text);
}

namespace {

bool group_has(int first, int last, int line) { return first <= line && line <= last; }

// The sizes the current parameters give, computed without touching the
// sizes in force or the record; false when the input settings cannot be
// sized at all (the run itself then tells why).
bool sizes_now(dsp_sizes &s) {
  const int outcome = compute_dsp_sizes(dsp_size_inputs_now(), s);
  return outcome == DSP_SIZES_OK || outcome == DSP_SIZES_TOO_LARGE;
}


// The limits offered for line L.
void line_limits(int line, int &min, int &max) {
  min = genparm_min[line];
  max = genparm_max[line];
  switch (line) {
    case FIRST_FFT_VERSION:
      max = fft_highest_version(FFT_STAGE_FFT1, fft1_mode_of(ui.rx_input_mode));
      break;
    case FIRST_BCKFFT_VERSION:
      max = fft_highest_version(FFT_STAGE_FFT1_BACK, ui.rx_rf_channels);
      break;
    case SECOND_FFT_VERSION:
      max = fft_highest_version(FFT_STAGE_FFT2, ui.rx_rf_channels);
      break;
    case DA_OUTPUT_SPEED:
      min = ui.rx_min_da_speed;
      max = ui.rx_max_da_speed;
      break;
    case FIRST_BCKFFT_ATT_N:
    case SECOND_FFT_ATT_N:
    case MIX1_BANDWIDTH_REDUCTION_N:
    case MAX_NO_OF_SPURS: {
      dsp_sizes s;
      const bool sized = sizes_now(s);
      const bool fft2_on = second_fft_on();
      if (line == MAX_NO_OF_SPURS) {
        if (!afc_on())
          max = 0;
        else if (sized)
          max = 2 * (fft2_on ? s.fft2_size : s.fft1_size) / 7;
      } else if (sized) {
        if (line == FIRST_BCKFFT_ATT_N) max = fft1_att_limit(s);
        if (line == SECOND_FFT_ATT_N) max = fft2_att_limit(s);
        if (line == MIX1_BANDWIDTH_REDUCTION_N) max = (fft2_on ? s.fft2_n : s.fft1_n) - 3;
      }
      break;
    }
    case SPUR_TIMECONSTANT:
      max = 5 * (second_fft_on() ? genparm[SECOND_FFT_STORAGE_TIME]
                                                 : genparm[FIRST_FFT_STORAGE_TIME]);
      break;
    default:
      break;
  }
  if (max < min || min < genparm_min[line] || max > genparm_max[line]) {
    min = genparm_min[line];
    max = genparm_max[line];
  }
}

// Draws the group: title, warnings, the lines and CONTINUE.
void draw_genparm_lines(const char *title, int first, int last) {
  const int count = last - first + 1;
  draw_area_hook(0, screen_width, 0, screen_height);
  clear_screen();
  set_text_colour(14);
  screen_text(5, 1, title);
  dsp_sizes s;
  const bool sized = sizes_now(s);
  char text[120];
  const int sizes_col = static_cast<int>(std::strlen(title)) + 8;
  if (first < 2 && last > 0) {
    std::snprintf(text, sizeof text, "fft1 size=%d (Bw=%fHz)", s.fft1_size, s.fft1_bin_bandwidth);
    screen_text(sizes_col, 1, text);
  }
  if (first < 11 && last > 9) {
    std::snprintf(text, sizeof text, "fft2 size=%d (Bw=%fHz)", s.fft2_size, s.fft2_bin_bandwidth);
    screen_text(sizes_col, 1, text);
  }
  if (group_has(first, last, DA_OUTPUT_SPEED)) {
    int32_t &speed = genparm[DA_OUTPUT_SPEED];
    if (speed < ui.rx_min_da_speed) speed = ui.rx_min_da_speed;
    if (speed > ui.rx_max_da_speed) speed = ui.rx_max_da_speed;
    if (speed != ui.rx_ad_speed && file_state != 2 && !net_receiving(ui.network_flag)) {
      set_text_colour(12);
      screen_text(1, 14, "WARNING input and output sampling rate different.");
      screen_text(1, 15, "Some old boards require the same speed setting.");
      screen_text(1, 16, "VIBRA 16C, MAD 16 Pro,......");
    }
  }
  if (group_has(first, last, CW_DECODE_ENABLE)) {
    if (run_mode >= 3) {
      genparm[CW_DECODE_ENABLE] = 0;
    } else if (morse_decode_on()) {
      set_text_colour(12);
      screen_text(1, 14, "WARNING: The Morse decode routines are incomplete.");
      screen_text(1, 15, "They will not produce any useful output and may cause");
      screen_text(1, 16, "a program crasch. Use only for development and perhaps");
      screen_text(1, 17, "for some evaluation of chirp and other keying defects");
      screen_text(1, 18, "with the coherent graph oscilloscope.");
    }
  }
  // The attenuation lines cannot ask for more than the transforms hold;
  // a limit below the static minimum gives the minimum.
  if (sized && group_has(first, last, FIRST_BCKFFT_ATT_N)) {
    int limit = fft1_att_limit(s);
    if (limit < genparm_min[FIRST_BCKFFT_ATT_N]) limit = genparm_min[FIRST_BCKFFT_ATT_N];
    if (genparm[FIRST_BCKFFT_ATT_N] > limit) genparm[FIRST_BCKFFT_ATT_N] = limit;
  }
  if (sized && group_has(first, last, SECOND_FFT_ATT_N)) {
    int limit = fft2_att_limit(s);
    if (limit < genparm_min[SECOND_FFT_ATT_N]) limit = genparm_min[SECOND_FFT_ATT_N];
    if (genparm[SECOND_FFT_ATT_N] > limit) genparm[SECOND_FFT_ATT_N] = limit;
  }
  set_text_colour(7);
  for (int i = first; i <= last; i++) {
    std::snprintf(text, sizeof text, "%s [%d] ", genparm_keys[i], genparm[i]);
    screen_text(1, i - first + 3, text);
  }
  screen_text(1, count + 3, "CONTINUE");
  screen_text(1, count + 5, "Use left mouse button to select line");
  set_text_colour(15);
  mouse_moved_hook();
}

// Asks for the new value of line L.
void edit_genparm_line(int line, int count) {
  clear_screen();
  char text[120];
  std::snprintf(text, sizeof text, "Old value = %d", genparm[line]);
  screen_text(1, count + 8, text);
  screen_text(1, count + 10, "Enter new value for:");
  int min, max;
  line_limits(line, min, max);
  std::snprintf(text, sizeof text, " %s (%d to %d)", genparm_keys[line], min, max);
  screen_text(1, count + 11, text);
  const int value = edit_int(10, count + 13, 8, min, max);
  if (kill_all_flag) return;
  genparm[line] = value;
  if (line == OUTPUT_MODE) clamp_output_channels();
}

}  // namespace

int edit_genparm_lines(const char *title, int first, int last) {
  const int count = last - first + 1;
  // A press counts from here on, also one made and released between two
  // looks at the button.
  uint32_t presses_seen = mouse_left_presses;
  for (;;) {
    draw_genparm_lines(title, first, last);
    bool pressed = false;
    // From the position last read: a move while the group was drawn counts.
    int last_x = mouse_x, last_y = mouse_y;
    int chosen = -1;  // the line to edit
    while (chosen < 0) {
      refresh_screen();
      sleep_us(10000);
      if (kill_all_flag) return 0;
      if (mouse_raw_x != last_x || mouse_raw_y != last_y) {
        last_x = mouse_raw_x;
        last_y = mouse_raw_y;
        read_mouse();
        mouse_moved_hook();
      }
      if (mouse_pressed_since(false, presses_seen)) {
        pressed = true;
      } else if (pressed) {
        pressed = false;
        read_mouse();
        const int row = text_height > 0 ? mouse_y / text_height : -1;
        if (row == count + 3) return 1;
        if (row >= 3 && row < count + 3) chosen = first + row - 3;
        continue;
      }
      poll_key();
      if (kill_all_flag) return 0;
      normalise_key();
      if (kill_all_flag) return 0;
      const int k = current_key;
      if (k == '\n') return 1;
      if (k == 'X') return 0;
      if (k == KEY_F1) {
        const int line = (text_height > 0 ? mouse_y / text_height : -1) - 3;
        help_message(line >= 0 && line < count ? first + line + 201 : 200);
        if (kill_all_flag) return 0;
        break;  // draw the group again
      }
    }
    if (chosen >= 0) {
      edit_genparm_line(chosen, count);
      if (kill_all_flag) return 0;
    }
  }
}

namespace {

// The screen that tells why a set-up stage failed and what was changed.
void show_problem_screen() {
  const int status = run_status;
  if (status == -1) return;
  clear_screen();
  set_text_colour(15);
  if (status == -2) {
    screen_text(7, 7,
                second_fft_on() ? "fft2 storage time too short for spur removal"
                                                : "fft1 storage time too short for spur removal");
    screen_text(7, 8, "Spur removal disabled");
    genparm[MAX_NO_OF_SPURS] = 0;
    run_status = 0;
  } else if (status == 2) {
    screen_text(5, 5, "Out of memory !!!");
    screen_text(10, 10, "Storage times are set to minimum.");
    set_text_colour(14);
    screen_text(10, 13, "Check memory allocations in waterfall window");
    screen_text(10, 14, "to decide how much you may increase storage times.");
    genparm[FIRST_FFT_STORAGE_TIME] = genparm_min[FIRST_FFT_STORAGE_TIME];
    genparm[SECOND_FFT_STORAGE_TIME] = genparm_min[SECOND_FFT_STORAGE_TIME];
    genparm[BASEBAND_STORAGE_TIME] = genparm_min[BASEBAND_STORAGE_TIME];
    // The storage times are at their minimum now: the next memory test
    // decides anew, and a plan that fits does not bring this screen back.
    run_status = 0;
  }
  set_text_colour(7);
  screen_text(10, 17, "Press ESC to quit, any other key to continue");
  await_key_normalised();
}

// Tries the wideband memory plan once and frees it again; run_status tells
// how it went. It is cleared first, so that only this plan's outcome counts.
// False, with nothing tried, when the input settings cannot be sized at all:
// no parameter on these screens mends that, and the run says which set-up
// value is at fault and goes back to the main menu.
bool memory_test() {
  run_status = 0;
  dsp_sizes s;
  if (compute_dsp_sizes(dsp_size_inputs_now(), s) == DSP_SIZES_BAD_INPUT) return false;
  plan_dsp_sizes();
  if (kill_all_flag) return true;
  allocate_fft1_fft2(0);
  memblock_fft1_fft2 = free_and_null(memblock_fft1_fft2);
  return true;
}

}  // namespace

void setup_genparm(const char *mode_name) {
  char title[120];
  std::snprintf(title, sizeof title, "%s: Rx channels=%d", mode_name, ui.rx_rf_channels);
  auto group = [&](int first, int last) {
    edit_genparm_lines(title, first, last);
    return !kill_all_flag && current_key != 'X';
  };
  // The groups that size the memory, each followed by the memory test; a
  // failed test shows its problem screen and starts again at the first group.
  bool problem = run_status < 0;
  for (;;) {
    if (problem) {
      show_problem_screen();
      if (kill_all_flag) return;
    }
    problem = true;
    if (!group(0, 5)) return;
    if (!memory_test() || kill_all_flag) return;
    if (run_status != 0) continue;
    if (genparm[SECOND_FFT_ENABLE] == 1) {
      if (!group(6, 13)) return;
      if (!memory_test() || kill_all_flag) return;
      if (run_status != 0) continue;
    }
    break;
  }
  if (!group(14, 14)) return;
  if (afc_on() && !group(15, 19)) return;
  if (!group(20, 26)) return;
  clear_screen();
}

int fft1_att_limit(const dsp_sizes &s) { return (s.fft1_n - 4) & ~1; }
int fft2_att_limit(const dsp_sizes &s) { return s.fft2_n - 2; }

}  // namespace ombrix
