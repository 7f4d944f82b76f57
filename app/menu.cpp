// The main menu: the ten modes, the recordings, the set-up screens, saving
// "par_userint", help and the emergency light. The body of the driver
// thread.
#include <cstdio>

#include "params/params.h"
#include "app/app.h"
#include "eme/eme.h"
#include "frame/frame.h"
#include "input/input.h"
#include "net/net.h"
#include "tx/tx.h"
#include "wideband/wideband.h"

namespace ombrix {

namespace {

bool killed() { return kill_all_flag != 0; }


// The row of "ESC=Quit program" in the menu last drawn.
int esc_row = 0;

const char *network_input_format() {
  switch (static_cast<uint32_t>(ui.network_flag) & 0xffff0000u) {
    case 0x10000: return "RAW16";
    case 0x20000: return "RAW18";
    case 0x40000: return "RAW24";
    case 0x80000: return "FFT1";
    default: return "ERROR";
  }
}

void draw_main_menu() {
  restore_ui();
  clear_screen();
  set_text_colour(12);
  char port[60] = "";
  if (network_input())
    std::snprintf(port, sizeof port, "NETWORK RX INPUT %s", network_input_format());
  else if (parport_present != 0)
    std::snprintf(port, sizeof port, "Parport %d:%d", ui.parport, ui.parport_read_pin);
  const char *device = " ";
  if (!network_input() && ui.rx_ad_device_no == 10000) device = "SDR-14";
  if (!network_input() && ui.rx_ad_device_no == 10001) device = "SDR-IQ";
  char header[160];
  std::snprintf(header, sizeof header, "%s   %s    %s", PROGRAM_VERSION, port, device);
  screen_text(14, 0, header);
  if (net_sending(ui.network_flag)) screen_text(0, 0, "NETSEND");
  refresh_screen();

  set_text_colour(7);
  box_colour = 7;
  char line[80];
  for (int i = 0; i < MODE_COUNT; i++) {
    std::snprintf(line, sizeof line, "%c=%s", 'A' + i, mode_names[i]);
    screen_text(0, 2 + i, line);
  }
  if (!network_input()) {
    screen_text(30, 2, "1=Process first file named in 'adfile'");
    screen_text(30, 3, "2=Process first file named in 'adwav'");
    screen_text(30, 4, "3=Select file from 'adfile'");
    screen_text(30, 5, "4=Select file from 'adwav'");
    screen_text(30, 6, "5=File converter .raw to .wav");
  }
  screen_text(30, 7, "R=Toggle network input");
  screen_text(30, 8, "T=Toggle network output");

  set_text_colour(3);
  int row = 14;
  auto next_line = [&row](const char *text) { screen_text(0, row++, text); };
  next_line("M=Init moon tracking and EME database");
  next_line("N=Network set up");
  next_line("S=Global parms set up");
  next_line("U=A/D and D/A set up for RX");
  next_line("V=TX mode set up");
  next_line("W=Save current parameters in par_userint");
  if (!network_input()) next_line("Z=Hardware interface test");
  next_line("F1=Show keyboard commands");
  next_line("F9=Emergency light");
  esc_row = row;
  next_line("ESC=Quit program");
  if (ui_not_saved == 1) {
    set_text_colour(15);
    screen_text(5, esc_row + 2, "PARAMETERS NOT SAVED Press W to save");
  }
  set_text_colour(7);
}

// Key W: "par_userint" is written and the values are listed beside the
// menu. 1 when it could not be written (internal error 1029).
int save_userint_and_show() {
  if (save_par_userint() != 0) return 1;
  set_text_colour(15);
  clear_rows(esc_row + 2, esc_row + 2);
  const int first = esc_row + 1;
  screen_text(0, first, "User interface setup saved");
  char line[120];
  for (int i = 0; i < UI_SIZE - 1 && first + i <= screen_last_line; i++) {
    std::snprintf(line, sizeof line, "%s [%d] ", ui_keys[i], ui_slot(ui, i));
    screen_text(29, first + i, line);
  }
  set_text_colour(7);
  return 0;
}

// What every main-menu key starts from.
void reset_before_key() {
  rec_parfile_name[0] = 0;
  calibration_mode = 0;
  file_state = 0;
  wav_iq = 0;
  wav_invert = 0;
  rx_input_thread_no = THREAD_SOUNDCARD_INPUT;
  if (ui.rx_ad_device_no == 10000 || ui.rx_ad_device_no == 10001)
    rx_input_thread_no = THREAD_SDR14_INPUT;
  if (ui.rx_ad_device_no == 10002) rx_input_thread_no = THREAD_PERSEUS_INPUT;
  genparm_path = nullptr;
  run_status = 0;
}

// A set-up screen that changes ui: its changes are kept for the next menu.
void keep_ui_changes() {
  save_ui();
  ui_not_saved = 1;
}

void global_parameters_setup() {
  switch (screen_kind) {
    case 1: ui_setup_kind1_stub(1); break;
    case 2: ui_screen_questions(1); break;
    case 4: ui_setup_kind4_stub(1); break;
    default: break;
  }
}

// Acts on one main-menu key; 1 when main_menu must return.
int act_on_key(int key) {
  switch (key) {
    case '1':
    case '2':
    case '3':
    case '4':
      wav_input = (key == '2' || key == '4') ? 1 : 0;
      rx_input_thread_no = THREAD_FILE_INPUT;
      if (open_adfile_recording(key <= '2' ? 0 : 2) == 0) return run_driver(0);
      break;
    case '5':
      wav_input = 0;
      raw_to_wav();
      break;
    case 'M': setup_eme_database(); break;
    case 'N':
      net_enable(0);
      keep_ui_changes();
      break;
    case 'R':
      net_enable(-65536);
      keep_ui_changes();
      break;
    case 'T':
      net_enable(65535);
      keep_ui_changes();
      break;
    case 'S':
      global_parameters_setup();
      keep_ui_changes();
      break;
    case 'U':
      soundcard_setup();
      keep_ui_changes();
      break;
    case 'V':
      // The TX set-up changes the TX fields of ui: they are kept like the
      // changes of every other set-up screen.
      tx_mode_setup();
      keep_ui_changes();
      break;
    case 'Z': parport_test(); break;
    case KEY_F1: help_message(1); break;
    case KEY_F9:
      fill_box(0, 0, screen_width, screen_height, 15);
      await_key_refresh();
      break;
    default:
      if (key < 'A' || key > 'J') break;
      run_mode = key - 'A';
      if ((!network_input() && ui.rx_input_mode < 0) || ui.rx_max_da_channels == 0) {
        // No input device set up yet: its set-up comes first.
        soundcard_setup();
        keep_ui_changes();
        break;
      }
      return run_driver(0);
  }
  return killed() ? 1 : 0;
}

}  // namespace

void main_menu() {
  own_info_state = 0;
  read_own_info();
  save_ui();
  int draws = 4;  // the first menu is drawn four times before a key is read
  while (!killed()) {
    for (int i = 0; i < draws; i++) draw_main_menu();
    draws = 1;
    await_key_upper();
    int key = current_key;
    bool leave = false;
    for (;;) {
      if (killed()) break;
      reset_before_key();
      if (key != 'W') break;
      // After W the next key acts at once, on the menu as it stands.
      if (save_userint_and_show() != 0) {
        leave = true;
        break;
      }
      await_key_normalised();
      ui_not_saved = 0;
      key = current_key;
    }
    if (leave || killed() || act_on_key(key) != 0) break;
  }
  clear_mouse_action();
  release_dsp_memory();
  net_close_all();
}

}  // namespace ombrix
