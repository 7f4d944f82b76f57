// The user-interface and hardware record ui and its file "par_userint", with the first-run questions.
#pragma once

#include <cstdint>

namespace ombrix {

inline constexpr int UI_SIZE = 36;
inline constexpr int32_t UI_CHECK = 2220245;
inline constexpr const char *USERINT_FILE_NAME = "par_userint";
// User interface and hardware settings, in the key order of "par_userint".
struct ui_record {
  int32_t vga_mode;
  int32_t screen_width;        // percent of the desktop width
  int32_t screen_height;       // percent of the desktop height
  int32_t font_scale;
  int32_t mouse_speed;
  int32_t max_dma_rate;
  int32_t process_priority;
  int32_t native_alsa;
  int32_t rx_input_mode;
  int32_t rx_rf_channels;
  int32_t rx_ad_channels;
  int32_t rx_ad_speed;
  int32_t rx_ad_device_no;
  int32_t rx_ad_mode;
  int32_t rx_da_device_no;
  int32_t rx_min_da_speed;
  int32_t rx_max_da_speed;
  int32_t rx_max_da_channels;
  int32_t rx_max_da_bytes;
  int32_t rx_min_da_channels;
  int32_t rx_min_da_bytes;
  int32_t parport;
  int32_t parport_read_pin;
  int32_t network_flag;
  int32_t tx_ad_speed;
  int32_t tx_da_speed;
  int32_t tx_ad_device_no;
  int32_t tx_da_device_no;
  int32_t tx_da_channels;
  int32_t tx_ad_channels;
  int32_t tx_da_bytes;
  int32_t tx_ad_bytes;
  int32_t tx_enable;
  int32_t tx_pilot_tone_db;
  int32_t tx_pilot_microsec;
  int32_t check;
};
// The members in slot (file key) order.
inline constexpr int32_t ui_record::*UI_SLOTS[UI_SIZE] = {
  &ui_record::vga_mode, &ui_record::screen_width, &ui_record::screen_height,
  &ui_record::font_scale, &ui_record::mouse_speed, &ui_record::max_dma_rate,
  &ui_record::process_priority, &ui_record::native_alsa, &ui_record::rx_input_mode,
  &ui_record::rx_rf_channels, &ui_record::rx_ad_channels, &ui_record::rx_ad_speed,
  &ui_record::rx_ad_device_no, &ui_record::rx_ad_mode, &ui_record::rx_da_device_no,
  &ui_record::rx_min_da_speed, &ui_record::rx_max_da_speed, &ui_record::rx_max_da_channels,
  &ui_record::rx_max_da_bytes, &ui_record::rx_min_da_channels, &ui_record::rx_min_da_bytes,
  &ui_record::parport, &ui_record::parport_read_pin, &ui_record::network_flag,
  &ui_record::tx_ad_speed, &ui_record::tx_da_speed, &ui_record::tx_ad_device_no,
  &ui_record::tx_da_device_no, &ui_record::tx_da_channels, &ui_record::tx_ad_channels,
  &ui_record::tx_da_bytes, &ui_record::tx_ad_bytes, &ui_record::tx_enable,
  &ui_record::tx_pilot_tone_db, &ui_record::tx_pilot_microsec, &ui_record::check};
inline int32_t &ui_slot(ui_record &r, int slot) { return r.*UI_SLOTS[slot]; }
extern const char *const ui_keys[UI_SIZE];   // the keys of "par_userint" in slot order

extern ui_record ui;           // the settings in use
extern ui_record ui_saved;     // the last state of ui the main menu accepted
extern int ui_not_saved;       // 1 while ui holds changes "par_userint" does not

// Result of read_par_userint.
enum : int {
  UI_READ_OK = 0,        // ui is valid (from the file or from the first-run questions)
  UI_READ_DECLINED = 1   // the user declined the set-up: the caller ends the process, exit code 0
};
// Start-up: fills ui from "par_userint" or through the console dialogue.
int read_par_userint();
// Main menu key W: writes ui to "par_userint" (check set first). Returns 0
// when written; 1 when the file could not be created or written, after
// internal error 1029.
int save_par_userint();
// The first-run questions: form 0 on the console (standard input), form 1 on
// the graphics screen. Changes ui only. Returns 0 when every question was
// answered, 1 when it stopped early (end of console input, kill_all_flag).
int ui_screen_questions(int form);
void save_ui();
void restore_ui();
void ui_setup_kind1_stub(int key);
void ui_setup_kind4_stub(int key);

}  // namespace ombrix
