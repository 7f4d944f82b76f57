// The sound-card and USB receiver set-up screen (main menu key U): the
// receive input device or devices with their rate, sample width and radio
// interface, then the audio output device and the largest buffer rate. The
// choice goes into ui; the set-up writes its log "soundboard_init.log".
#include <cstdio>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

int setup_log_on = 0;
std::FILE *setup_log_file = nullptr;

namespace {

constexpr int LISTED_DEVICES = 32;

// The radio interfaces: text, input mode bits, RF channels, A/D channels.
struct radio_interface {
  const char *text;
  int mode_bits, rf_channels, ad_channels;
};
constexpr radio_interface INTERFACES[4] = {
    {"One rx channel (normal audio)", 0, 1, 1},
    {"One rx channel I/Q (direct conversion rx)", 4, 1, 2},
    {"Two rx channels (adaptive polarisation/phasing)", 2, 2, 2},
    {"Two rx channels I/Q", 6, 2, 4},
};

bool killed() { return kill_all_flag != 0; }

void close_setup_log() {
  if (setup_log_file != nullptr) std::fclose(setup_log_file);
  setup_log_file = nullptr;
  setup_log_on = 0;
}

// The test-opened input and the log go; the set-up ends.
void end_setup() {
  close_soundcard_input();
  close_setup_log();
}

void title(int column, const char *text) {
  set_text_colour(14);
  screen_text(column, 0, text);
  set_text_colour(7);
}

// Lists the first devices whose names can be read, "%d  %s" at column 10
// from row 2; the row of the last line (1 when none).
int list_devices(bool capture, int count) {
  int row = 1;
  char name[200], line[240];
  for (int i = 0; i < count && i < LISTED_DEVICES; i++) {
    if (!plat_wave_device_name(capture, i, name, sizeof name)) continue;
    std::snprintf(line, sizeof line, "%d  %s", i, name);
    screen_text(10, ++row, line);
  }
  return row;
}

// Y or N; 0 on the kill flag.
int yes_or_no() {
  for (;;) {
    await_key_upper();
    if (killed()) return 0;
    if (current_key == 'Y' || current_key == 'N') return current_key;
  }
}

// What a refused format query says of the device.
const char *refusal_reason(int result) {
  switch (result) {
    case PLAT_WAVE_ALLOCATED: return "The input sound card is in use.";
    case PLAT_WAVE_BAD_DEVICE: return "The input sound card number is not valid.";
    case PLAT_WAVE_NO_DRIVER: return "The input sound card has no driver.";
    case PLAT_WAVE_NO_MEMORY: return "No memory for the input sound card.";
    case PLAT_WAVE_BAD_FORMAT: return "The input sound card works with another rate or channel count.";
    default: return "The input sound card could not be opened.";
  }
}

// The first device takes neither 4 nor 2 channels at the rate asked: the
// user is told why below the question and answers it again, or leaves the
// set-up with X. True to ask again.
bool refused_format(int row, int result) {
  char line[120];
  std::snprintf(line, sizeof line, "ERROR  The input sound card refused %d Hz with 4 or 2 channels.",
                ui.rx_ad_speed);
  screen_text(0, row + 2, line);
  screen_text(0, row + 3, refusal_reason(result));
  screen_text(0, row + 4, "Press any key to answer again, X to leave the set-up.");
  await_key_upper();
  if (killed() || current_key == 'X') return false;
  clear_screen();
  return true;
}

// The input device(s), rate, width and interface, and the test open.
// False when the set-up ends here; `entry` is ui as it was before the
// set-up, which a user who leaves at a refused format gets back.
bool choose_soundcard_input(const ui_record &entry) {
  title(20, "Available soundcards.");
  const int count = plat_wave_device_count(true);
  if (count <= 0) {
    screen_text(5, 2, "No soundcard detected.");
    screen_text(5, 3, "Press any key");
    await_key_refresh();
    return false;
  }
  const int devices = count < LISTED_DEVICES ? count : LISTED_DEVICES;
  int row = list_devices(true, devices);
  int first = 0, second = -1;
  if (devices == 1) {
    ui.rx_ad_device_no = 0;
  } else {
    row += 2;
    screen_text(0, row, "Select (first) device for Rx input by line number:");
    first = edit_int(51, row, 2, 0, devices - 1);
    if (killed()) return false;
    ui.rx_ad_device_no = first;
    screen_text(0, ++row, "Do you need more channels from the same soundcard ? (Y/N)");
    const int answer = yes_or_no();
    if (killed()) return false;
    if (answer == 'Y') {
      screen_text(0, ++row, "Select a second device for Rx input:");
      do {
        second = edit_int(37, row, 2, 0, devices - 1);
        if (killed()) return false;
      } while (second == first);
      ui.rx_ad_device_no = 256 + first + 256 * second;
    }
  }
  hw_query_note(row);
  int probed = 0;
  for (;;) {
    screen_text(10, row, "Sampling speed (Hz):");
    ui.rx_ad_speed = edit_int(31, row, 6, 5000, 999999);
    if (killed()) return false;
    screen_text(40, row, "No of bits (16/24):");
    int bits = 0;
    while (bits != 16 && bits != 24) {
      bits = edit_int(60, row, 2, 0, 99);
      if (killed()) return false;
    }
    ui.rx_input_mode = bits == 24 ? 1 : 0;
    // How many channels the first device takes.
    probed = 4;
    make_wave_format(4, 16, 0);
    int r = plat_wave_query(true, first, sndin_format);
    if (r != PLAT_WAVE_OK) {
      probed = 2;
      make_wave_format(2, 16, 0);
      r = plat_wave_query(true, first, sndin_format);
    }
    if (r != PLAT_WAVE_OK) {
      if (refused_format(row, r)) continue;
      if (!killed()) ui = entry;
      return false;
    }
    if (second < 0 || plat_wave_query(true, second, sndin_format) == PLAT_WAVE_OK) break;
    screen_text(0, row + 2, "ERROR  Format not supported by second device. (Press any key)");
    await_key_refresh();
    if (killed()) return false;
    clear_screen();
  }
  if (ui.rx_input_mode == 1) {
    make_wave_format(probed, 24, 0);
    if (plat_wave_query(true, second >= 0 ? second : first, sndin_format) != PLAT_WAVE_OK) {
      screen_text(5, 5, "Can not use 24 bit A/D. Will use 16 bits instead.");
      screen_text(5, 7, "Press any key");
      await_key_refresh();
      if (killed()) return false;
      ui.rx_input_mode = 0;
    }
  }
  screen_text(0, 10, "Select radio interface:");
  const int offered = probed == 4 ? 4 : 3;
  char line[80];
  for (int k = 0; k < offered; k++) {
    std::snprintf(line, sizeof line, "%d: %s", k + 1, INTERFACES[k].text);
    screen_text(5, 12 + k, line);
  }
  int choice = 0;
  while (choice < 1 || choice > offered) {
    await_key_refresh();
    if (killed()) return false;
    choice = current_key - '0';
  }
  const radio_interface &i = INTERFACES[choice - 1];
  ui.rx_input_mode |= i.mode_bits;
  ui.rx_rf_channels = i.rf_channels;
  ui.rx_ad_channels = i.ad_channels;
  open_soundcard_input();
  return !killed();
}

}  // namespace

void hw_query_note(int &row) {
  row += 2;
  // SDL opens a card in any format and converts; which formats the card
  // itself takes, it does not say.
  screen_text(0, row, "The audio layer does not report the formats a sound card supports.");
  screen_text(0, row + 1, "Make sure you enter data that is compatible with");
  screen_text(0, row + 2, "the native capabilities of your hardware.");
  row += 4;
}

void soundcard_setup() {
  if (usb_device_state != -1) return;
  const ui_record entry = ui;
  setup_log_file = std::fopen("soundboard_init.log", "w");
  if (setup_log_file == nullptr) {
    omberr(1016);
    return;
  }
  setup_log_on = 1;
  ad_read_bytes = 4096;
  ui.rx_ad_device_no = -1;
  ui.rx_da_device_no = -1;
  clear_screen();
  if (!net_receiving(ui.network_flag)) {
    sdr14_setup();
    if (killed()) return end_setup();
    if (ui.rx_ad_device_no == -1) perseus_setup();
    if (killed()) return end_setup();
    if (ui.rx_ad_device_no == -1 && !choose_soundcard_input(entry)) return end_setup();
  }

  // The output device.
  clear_screen();
  const int count = plat_wave_device_count(false);
  if (count <= 0) {
    screen_text(5, 2, "No output device detected");
    if (ui.rx_ad_device_no <= 9998) screen_text(5, 28, "while input is open.");
    screen_text(5, 3, "PRESS ANY KEY");
    await_key_refresh();
    return end_setup();
  }
  title(10, "Select device for Rx output");
  const int devices = count < LISTED_DEVICES ? count : LISTED_DEVICES;
  int row = list_devices(false, devices) + 2;
  if (devices == 1) {
    ui.rx_da_device_no = 0;
  } else {
    screen_text(0, row, "Select device for Rx output by line number:");
    ui.rx_da_device_no = edit_int(44, row, 2, 0, devices - 1);
    if (killed()) return end_setup();
    row += 2;
  }
  // The sample widths the device takes, as far as they can be told.
  const uint32_t formats = PLAT_WAVE_FORMATS_UNKNOWN;
  set_output_device_limits(ui, (formats & 0x333) != 0, (formats & 0xCCC) != 0);
  char name[200] = "";
  plat_wave_device_name(false, ui.rx_da_device_no, name, sizeof name);
  std::fprintf(setup_log_file, "Rx output device %d (%s)\n", ui.rx_da_device_no, name);
  end_setup();

  char line[260];
  std::snprintf(line, sizeof line, "%s selected for Rx audio output.", name);
  screen_text(10, row, line);
  screen_text(10, row + 1, "Set max DMA rate in Hz (10-999) >");
  ui.max_dma_rate = edit_int(44, row + 1, 3, 10, 999);
  if (killed()) return;
  screen_text(10, row + 2, "(Do not forget to save with W on the main menu)");
  screen_text(10, row + 3, "Press any key");
  await_key_refresh();
}

}  // namespace ombrix
