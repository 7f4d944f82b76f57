// Parameters and run control: the parameter files and their records (ui,
// genparm, the window records), the main menu and run driver, the parameter
// screens and the user command thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace ombrix {

// ---------------------------------------------------------------- run state
extern std::atomic<int> run_status;   // result of a set-up stage or a run
extern std::atomic<int> work_state;   // what the running mode is
extern int run_mode;                  // mode number 0 to 9
extern std::atomic<int> display_change_count;  // advanced by keys that change the display

// ---------------------------------------------------------------- main menu, driver
// The driver thread's body: the main menu, the set-up screens it offers and
// every run; returns when kill_all_flag is set.
void main_menu();
// Thread 11: the keys of a running mode; its end ends the run.
void user_command_thread();

// Run variables of the driver.
extern std::atomic<int> run_started;  // the run's threads were started (spectra are kept)
extern std::atomic<int> run_ready;    // set 50 ms after run_started and a refresh
extern std::atomic<int> input_block_count;  // advanced per semaphore-0 release of the input
extern int rx_input_thread_no;        // the input thread of the next run
extern int use_bfo;                   // 0 for FM and AM, 1 for the other receive modes
extern int calibration_mode;          // 1 while a calibration run is set up or runs
extern int tune_buffer_bytes;         // input bytes the analog tune collects per step
// Settings the keys of a run change (read by the stages without locks).
extern std::atomic<int> ad_level_monitor, delay_display;  // the two diagnostic displays
extern std::atomic<int> fast_mode, replay_pause;          // F3, Shift F3
extern std::atomic<int> spur_add_count, spur_clear_count; // keys E and C

// A run of run_mode (with the parameter editor first when editor_first is
// 1) and what the after-run handling asks for after it: 0 when the main
// menu follows, 1 when main_menu must return (kill_all_flag or an internal
// error).
int run_driver(int editor_first);
// A screen for something the menu offers that is not built yet: "%s is not
// built yet." and "Press any key", then a key.
void show_not_built(const char *what);

// The watchdog's wait in microseconds: 2000000 / rate + 50000, in single
// precision and truncated. A rate below 1 block per second counts as 1.
int watchdog_wait_us(float rate);

// The TX threads of a receive run: semaphore 6, threads 7 and 8 and the
// hook; and after the run threads 8 and 7, the microphone input closed, the
// "txmem" block freed and semaphore 6 closed.
void start_tx_threads();
void stop_tx_threads();

// ---------------------------------------------------------------- genparm
// The mode record: 29 signed 32-bit integers in the key order of the mode file.
inline constexpr int GENPARM_SIZE = 29;
enum genparm_index : int {
  FIRST_FFT_BANDWIDTH = 0, FIRST_FFT_WINDOW, FIRST_FFT_VERSION, FIRST_FFT_STORAGE_TIME,
  FIRST_FFT_AMPLITUDE, SECOND_FFT_ENABLE, FIRST_BCKFFT_VERSION, SELLIM_MAXLEVEL,
  FIRST_BCKFFT_ATT_N, SECOND_FFT_NINC, SECOND_FFT_WINDOW, SECOND_FFT_VERSION,
  SECOND_FFT_ATT_N, SECOND_FFT_STORAGE_TIME, AFC_ENABLE, AFC_LOCK_RANGE, AFC_MAX_DRIFT,
  CW_DECODE_ENABLE, MAX_NO_OF_SPURS, SPUR_TIMECONSTANT, MIX1_BANDWIDTH_REDUCTION_N,
  MIX1_NO_OF_CHANNELS, BASEBAND_STORAGE_TIME, OUTPUT_DELAY_MARGIN, DA_OUTPUT_SPEED,
  OUTPUT_MODE, AMPLITUDE_EXPAND_EXPONENT, MODE_AD_SPEED, GENPARM_CHECK
};
extern int32_t genparm[GENPARM_SIZE];

// ---------------------------------------------------------------- window records
// Rows of the window-record table: the argument of the calls below. Each
// row's record lives with its window (graphs/graphs.h).
enum window_record_row : int {
  WINREC_AG = 0, WINREC_WG, WINREC_BG, WINREC_HG, WINREC_PG, WINREC_CG, WINREC_EG,
  WINREC_FG, WINREC_MG, WINREC_TG, WINREC_ROWS
};
// The file of a row: the per-recording parameter file's name when one is
// named, else the mode file's name, then '_' and the row's tag ("ag", ...).
// Opens it with the mode ("r" or "w"); null when that fails.
std::FILE *open_window_file(int row, const char *mode);
// Fills the row's record from its file. 1 when every key was read, 0 when
// the file is missing or refused (fields read before a refusal may have
// changed; the caller then sets its defaults and compares the check value).
int read_window_record(int row);
// Writes a window record (row of the record table) to its file: 0, or 1
// after internal error 1164 when the file cannot be created.
int save_window_record(int row);

// ---------------------------------------------------------------- parameter files
// A parameter file holds one line per record field, "key [value]", in the
// fixed order of the record's key table, followed by the common trailer.
// Readers describe the record as a table of fields; parse_parfile and
// read_parfile fill it and tell how far they got.
inline constexpr int PARFILE_BUFFER_SIZE = 4096;  // files of 4095 bytes or more are refused
enum parfile_kind : int { PARFILE_INT = 0, PARFILE_FLOAT = 1, PARFILE_DOUBLE = 2 };
struct parfile_field {
  const char *key;  // the key text, written and matched byte for byte
  int kind;         // parfile_kind
  void *value;      // int32_t *, float * or double * by kind
};
inline parfile_field parfile_int(const char *key, int32_t *v) { return {key, PARFILE_INT, v}; }
inline parfile_field parfile_float(const char *key, float *v) { return {key, PARFILE_FLOAT, v}; }
inline parfile_field parfile_double(const char *key, double *v) { return {key, PARFILE_DOUBLE, v}; }

enum parfile_outcome : int {
  PARFILE_ACCEPTED = 0,     // every key matched and every bracket found
  PARFILE_MISSING,          // the file cannot be opened
  PARFILE_TOO_LARGE,        // 4095 bytes or more
  PARFILE_END_OF_DATA,      // the data ended before key `key`
  PARFILE_REFUSED_AT_KEY    // key `key` did not match, or no bracket followed it
};
struct parfile_result {
  int outcome;  // parfile_outcome
  int key;      // index of the key for PARFILE_END_OF_DATA and PARFILE_REFUSED_AT_KEY, else -1
};
// Reads the fields from the first `length` bytes of `data` (never beyond).
// Fields before a refusal keep what was read; a bracket without a number
// leaves its field unchanged.
parfile_result parse_parfile(const char *data, int length, const parfile_field *fields,
                             int count);
// Reads the whole file and parses it. Mode "rb" hands carriage returns to the
// parser as they are; mode "r" reads "\r\n" as "\n", as a text-mode read of
// a file written on a CR LF system does.
parfile_result read_parfile(const char *path, const char *mode, const parfile_field *fields,
                            int count);
// Writes one line per field: "%s [%d]\n", "%s [%.15f]\n" or "%s [%.30f]\n".
void write_parfile_fields(std::FILE *file, const parfile_field *fields, int count);
// Writes the common trailer and closes the file. Returns 0 when everything
// written to the file reached it, EOF when a write or the close failed.
int write_parfile_trailer(std::FILE *file);

// ---------------------------------------------------------------- ui record, "par_userint"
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

// ---------------------------------------------------------------- mode parameters
inline constexpr int MODE_COUNT = 10;
inline constexpr int32_t GENPARM_CHECK_VALUE = 221;
inline constexpr int GENPARM_RANGED = 27;  // indexes with a range and defaults
extern const char *const genparm_keys[GENPARM_SIZE];
extern const int32_t genparm_min[GENPARM_RANGED];
extern const int32_t genparm_max[GENPARM_RANGED];
extern const int32_t genparm_defaults[MODE_COUNT][GENPARM_RANGED];
extern const char *const mode_names[MODE_COUNT];
extern const char *const mode_parfile_names[MODE_COUNT];
// The parameter file named on the chosen line of a recording list (at most
// 39 characters), empty when none; set by the recording list reader.
inline constexpr int REC_PARFILE_NAME_SIZE = 40;
extern char rec_parfile_name[REC_PARFILE_NAME_SIZE];
extern const char *genparm_path;  // the file genparm was read from and goes to
extern int replay_loop;           // the replay starts again at the end of the recording
extern int wav_iq, wav_invert;    // a replayed two-channel WAV file: I/Q data, inverted scale
// Loads genparm for run_mode (edit 0) or goes straight to the parameter
// screens with the values in use (edit 1); a refused file is replaced
// through the screens and written again.
void load_mode_parameters(int edit);
// Writes genparm to genparm_path (the per-recording file with its first
// line when one is named). 0, or 1 when the file could not be created.
int write_mode_parameters();

// ---------------------------------------------------------------- parameter screens
// Clears the screen, says why the parameter screens follow and waits for a key.
void prompt_parameter_reason(const char *text);
// Bit 1 of "Default output mode" (two output channels) as far as the output
// device allows it.
void clamp_output_channels();
// The editor of genparm lines first to last: 1 after CONTINUE or Enter, 0
// after X (current_key stays 'X') or when kill_all_flag is set.
int edit_genparm_lines(const char *title, int first, int last);
// The groups of the mode parameters in turn, after the problem screen of a
// set-up stage that failed (run_status 2 or negative).
void setup_genparm(const char *mode_name);
// The first and second FFT sizes in force with their bin bandwidths, on a
// cleared screen.
void show_fft_sizes();

// ---------------------------------------------------------------- attenuation limits
struct dsp_sizes;
// The largest "First backward FFT att. N" and "Second forward FFT att. N"
// the transform sizes allow.
int fft1_att_limit(const dsp_sizes &s);
int fft2_att_limit(const dsp_sizes &s);

}  // namespace ombrix
