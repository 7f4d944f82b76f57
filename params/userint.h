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
// Slots named by the checks of the file and of the screen it gives.
inline constexpr int UI_SLOT_SCREEN_WIDTH = 1, UI_SLOT_SCREEN_HEIGHT = 2, UI_SLOT_FONT_SCALE = 3;
// The highest input sampling rate any input of this system has (cards, USB
// receivers, recordings), and the highest code of two sound cards
// (256 + first + 256 x second).
inline constexpr int32_t UI_AD_SPEED_MAX = 10000000;
inline constexpr int32_t UI_TWO_CARDS_MAX = 256 + 255 + 256 * 255;

extern ui_record ui;           // the settings in use

// The bits of "Rx input mode" (a negative value: no input set up yet):
// 32-bit input words, two RF channels, I/Q data, narrow file samples, the
// audio output runs without the narrowband thread's hold, a USB receiver.
enum : int32_t {
  INPUT_WORDS32 = 1, INPUT_TWO_RF = 2, INPUT_IQ = 4, INPUT_NARROW_FILE = 8,
  INPUT_OUTPUT_ALONE = 16, INPUT_USB = 32
};
inline bool input_words32(int32_t mode) { return (mode & INPUT_WORDS32) != 0; }
inline bool input_iq(int32_t mode) { return (mode & INPUT_IQ) != 0; }
// The row of the fft1 version table for an input mode (bits 1 and 2).
inline int fft1_mode_of(int32_t mode) { return (mode & 6) >> 1; }
inline bool words32_input() { return input_words32(ui.rx_input_mode); }
inline bool iq_input() { return input_iq(ui.rx_input_mode); }
// The bits of "network flag": the low 16 the send streams (bit n sends
// stream n: raw16, raw18, raw24, fft1, timf2, fft2), the high 16 the
// receive format (bit 19: fft1 transforms).
enum net_stream_no : int {
  NET_RAW16 = 0, NET_RAW18, NET_RAW24, NET_FFT1, NET_TIMF2, NET_FFT2, NET_STREAM_COUNT
};
inline constexpr int32_t NET_RECEIVE_FFT1 = 0x80000;
inline bool net_receiving(int32_t flag) { return (static_cast<uint32_t>(flag) >> 16) != 0; }
inline bool net_sending(int32_t flag) { return (flag & 0xffff) != 0; }
inline bool net_sends(int32_t flag, int stream) { return (flag & (1 << stream)) != 0; }
inline bool net_fft1_receive(int32_t flag) { return (flag & NET_RECEIVE_FFT1) != 0; }
// The same for ui: network input of any format, and of fft1 transforms.
inline bool network_input() { return net_receiving(ui.network_flag); }
inline bool network_fft1_input() { return net_fft1_receive(ui.network_flag); }
extern ui_record ui_saved;     // the last state of ui the main menu accepted
extern int ui_not_saved;       // 1 while ui holds changes "par_userint" does not

// Result of read_par_userint.
enum : int {
  UI_READ_OK = 0,        // ui is valid (from the file or from the first-run questions)
  UI_READ_DECLINED = 1   // the user declined the set-up: the caller ends the process, exit code 0
};
// Start-up: fills ui from "par_userint" or through the console dialogue.
// A file with a value outside what the set-up gives that key is refused:
// the console names the key, and the dialogue follows. After the first-run
// questions the output device is the first one, with the limits of
// set_output_device_limits and "Max DMA rate" FIRST_RUN_MAX_DMA_RATE, so
// that a recording can be replayed before the sound-card set-up (main menu
// key U) was made.
int read_par_userint();
inline constexpr int32_t FIRST_RUN_MAX_DMA_RATE = 100;
// The limits of the output device that the sound-card set-up sets for every
// device: one or two channels, 5000 to 96000 Hz, and the sample widths the
// device says it takes (both 8 and 16 bits when it says neither or both).
void set_output_device_limits(ui_record &u, bool eight_bit, bool sixteen_bit);
// The first slot of r whose value "par_userint" may not hold, in key order;
// -1 when every value is accepted.
int ui_refused_slot(const ui_record &r);
// Whether the value of `slot` in r is one "par_userint" may not hold.
bool ui_value_refused(const ui_record &r, int slot);
// The refusal of "par_userint" at the key of `slot` (its value in ui is
// named on the console), then the first-run dialogue: UI_READ_OK with ui
// from the questions, or UI_READ_DECLINED.
int refuse_par_userint(int slot);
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
