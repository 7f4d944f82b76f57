// Transmitter: TX devices, microphone input, speech processor, CW keying,
// TX window and TX TEST.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/screen.h"

namespace ombrix {

void tx_input_thread();    // numbered thread 7
void tx_process_thread();  // 8
void tx_test_thread();     // 12
void tx_scope_thread();    // 13

extern int tx_input_fd, tx_output_fd;  // -1 while closed
extern int tx_block_bytes;
extern uint8_t *tx_output_buffer;       // null while not allocated

// ---------------------------------------------------------------- what a run uses
// Main-menu key V: the TX set-up screens. They change the TX fields of ui.
int tx_mode_setup();
// 1 when the processor file of the mode and tg "ssbproc no" was read and
// valid, else 0.
int read_tx_proc_params();
void init_tg_window();
// The TX side of a receive run, in the order the driver calls them: blocks
// per channel in the microphone ring (16 SSB, 8 CW), the output device, the
// microphone input, the SSB or CW set-up (which makes the "txmem" plan);
// after the TX threads stopped, the microphone input is closed and the
// plan's block (txmem_block) freed.
void size_tx_input_blocks(int n);
void open_tx_output();
void open_tx_input();
void setup_ssb_tx();
void setup_cw_tx();
void close_tx_input();
extern void *txmem_block;
// The microphone side's stop (after thread 8, when it runs): thread 7,
// the input, the "txmem" plan and semaphore 6, which the caller made
// before it started thread 7.
void stop_tx_input();
// ---------------------------------------------------------------- processor files (tx/procfile.cpp)
// The speech processor (SSB, run_mode 3) and the CW keying (run_modes 0, 1,
// 2 and 6) keep their settings in numbered files: "par_ssbproc" or
// "par_cwproc" followed by tg "ssbproc no" as two digits, one line
// "<key> [<value>]" per field in the order below, then the common trailer.
inline constexpr int SSB_PROC_KEYS = 13, CW_PROC_KEYS = 6;
inline constexpr int32_t SSB_PROC_CHECK = 5300125;  // "Check" of every SSB file
// One key of a processor file: its name, and the range its value must lie
// in when `tested` (the file is refused otherwise).
struct tx_proc_key {
  const char *name;
  int32_t lo, hi;
  bool tested;
};
// The SSB keys in file order, with their ranges: "Lowest freq" 50..3000,
// "Highest freq" 1000..8000, "Slope", "Bass", "Treble" -50..50, "Mic gain"
// 0..120, "Mic out gain" 0..80, "Mic AGC time" 0..1000, "Mic F threshold"
// and "Mic T threshold" 0..120, "RF1 gain" -50..120, "Level dB" 0 and up,
// "Check" exactly 5300125. Besides, "Lowest freq" must lie below "Highest
// freq". The CW keys: "Rise time" 1000..100000 (microseconds), "Level dB" 0
// and up, "Hand key", "Tone key", "ASCII input", "Check" (not tested).
extern const tx_proc_key ssb_proc_keys[SSB_PROC_KEYS];
extern const tx_proc_key cw_proc_keys[CW_PROC_KEYS];
// The live records the TX chain runs on. Every field is a single 32-bit
// store, so the stages may read "Mic gain", "Mic out gain", "RF1 gain" and
// "Level dB" afresh at every block while another thread takes a new file.
// Written by the driver thread (run start, set-up screens) and the
// narrowband thread (the TX window's file number); read by threads 7 and 8
// and the set-up screens.
struct ssb_proc_record {
  std::atomic<int32_t> lowest_freq, highest_freq, slope, bass, treble, mic_gain, mic_out_gain,
      mic_agc_time, mic_f_threshold, mic_t_threshold, rf1_gain, level_db, check;
};
struct cw_proc_record {
  std::atomic<int32_t> rise_time, level_db, hand_key, tone_key, ascii_input, check;
};
extern ssb_proc_record txssb;
extern cw_proc_record txcw;
// A file's values in file order, as parsed, before they are taken.
struct ssb_proc_values { int32_t v[SSB_PROC_KEYS]; };
struct cw_proc_values { int32_t v[CW_PROC_KEYS]; };
// The record's values in file order, and the values into the record.
ssb_proc_values ssb_proc_now();
cw_proc_values cw_proc_now();
void take_ssb_proc(const ssb_proc_values &p);
void take_cw_proc(const cw_proc_values &p);
// Whether parsed values may be taken: every tested field in its range, the
// SSB "Check" right and "Lowest freq" below "Highest freq".
bool ssb_proc_valid(const ssb_proc_values &p);
bool cw_proc_valid(const cw_proc_values &p);
// The file name of the running mode and tg "ssbproc no" into name (size
// bytes); false for a mode without a processor file (FM, AM, TX TEST...).
bool tx_proc_file_name(char *name, int size);
// 1 when the TX sound settings of ui can be used: "Tx ad device no" and
// "Tx da device no" 0 to 64, "Tx da channels" 1 or 2, "Tx da bytes" and
// "Tx ad bytes" 2 or 4; else 0.
int check_tx_sound_params();
// Parses a processor file's text for the running mode into p; false when a
// key is missing or out of order, or a value is refused. Nothing live
// changes.
bool parse_ssb_proc(const char *text, ssb_proc_values &p);
bool parse_cw_proc(const char *text, cw_proc_values &p);
// Writes the record of the running mode to its file; with show not 0 it
// also lists the lines on the screen and waits for a key.
void save_tx_proc_params(int show);
// "Lowest freq" 200, "Highest freq" 2600, "Slope" 6, "Bass" -8, "Treble" 0,
// "Mic F threshold" 15 into txssb; the other fields stay.
void default_ssb_params();

// ---------------------------------------------------------------- SSB sizes (tx/procfile.cpp)
// Frames per microphone block for a rate: rate x 0.01 raised to a power of
// two (at least 1).
int tx_block_frames(int ad_speed);
// The transform sizes of the SSB chain for the microphone rate, the output
// rate and channels, and the passband edges (Hz). B = tx_block_frames.
struct ssb_tx_sizes {
  int block;                        // B: microphone block, B bins of bin_hz
  float bin_hz;                     // tx_bin_hz
  int lo_bin, hi_bin;               // tx_lo_bin, tx_hi_bin (widened)
  int base_size, base_n;            // N1 = tx_base_size and its log2
  int q, passband_start, passband_end;
  float passband_offset_hz;         // tx_passband_offset_hz
  int decimation, clip_size, clip_n;  // tx_decimation, N2 = tx_clip_size, log2
  int upsample, out_size, out_n;    // tx_upsample, N3 = tx_out_size, log2
  float ratio;                      // tx_ratio_target at the start
};
ssb_tx_sizes size_ssb_tx(int ad_speed, int da_speed, int da_channels, int lowest, int highest);
// Whether the SSB chain can run on these sizes: a passband of at least one
// position after the shift (else the clipper's oversampling divides by
// zero) and an output transform not smaller than the oversampled one (the
// synthesis cannot drop points). The guard of the SSB set-up and of the
// set-up screens; the text says why not (null when usable).
const char *ssb_tx_sizes_refusal(const ssb_tx_sizes &s);
// The same for ui and txssb as they are now.
const char *ssb_tx_rates_refusal();

// ---------------------------------------------------------------- TX window (tx/tx_window.cpp)
// Window type 12: tg (params/records.h) holds its place, "ssbproc no",
// "freq" (MHz), "fq inc", "band fq" and "direction".
// tg_boxes: 0 to 3 the edges, 4 up button, 5 down button, 6 processor
// number, 7 frequency. Written by the narrowband thread (window made at run
// start by the driver thread), read by F1 help.
inline constexpr int TG_BOXES = 8;
extern box tg_boxes[TG_BOXES];
// The carrier's phase step, radians per output sample: written by the TX
// window (narrowband thread), set_tx_phase_step and the set-ups; read by
// thread 8 at every output point. Defined in tx/tx_window.cpp.
extern std::atomic<float> tx_phase_step;
// The shift of the SSB passband to zero frequency, Hz (0 for CW): written
// by the SSB set-up (driver thread), read by the TX window and
// set_tx_phase_step. Defined in tx/tx_window.cpp.
extern std::atomic<float> tx_passband_offset_hz;
void make_tg_window(int erase_old);
void limit_tg_window();
void tg_mouse_press();
void tg_mouse_continue();
void tg_help();
void tg_proc_no_entered();
void tg_freq_entered();
void tg_show_values();  // screen job 27
// The TX window's press, help and screen job into the tables of the
// layers below (start-up).
void register_tx_routines();

// ---------------------------------------------------------------- TX set-up (tx/tx_setup.cpp)
// 1 while the speech-processor screen runs the chain: clip_filter_block
// then draws the clipped spectrum. Set by that screen (driver thread),
// cleared when thread 8 starts; read by the stage in thread 7/8's chain.
extern std::atomic<int> tx_setup_screen;
// The speech-processor screen's display tick, 1 to 8: its spectra are
// drawn when it is above 7. Written by the screen (driver thread) and read
// there, also by clip_filter_block while tx_setup_screen is set.
extern int tx_display_tick;
void speech_processor_setup();
// A level bar at (column, row) of the character grid: an empty bar of 256
// pixels in colour 7 when old and new are the same negative length, else
// the part between old and new filled, in colour 12 as it grows and in
// colour 7 as it shrinks.
void draw_level_bar(int column, int row, int old_len, int new_len);
// Curve 0, 1 or 2 of the speech-processor screen's spectra (internal error
// 762319 for any other): `count` complex points, their mean power per
// pixel point in dB below the curve floor at the spectrum scale; curve 0
// in colour 15 where the previous point lies above `threshold`, else 12,
// curve 1 in colour 10, curve 2 in colour 11. The curve drawn last is
// erased first. Nothing is drawn while the screen holds no curve memory.
void draw_tx_spectrum(const float *points, float threshold, int curve, int count);
// The screen's figures from its histories of the last 32 blocks (one entry
// per block, the newest at any index).
inline constexpr int TX_HISTORY = 32;
// "Soundcard": 20 log10 of the largest microphone peak in full-scale
// units of 16 bits (a history of silence counts as one unit).
float mic_level_db(const float *peaks);
// "RF1 AGC": 20 log10 of the largest amplitude, 0 when all are 0.
float rf1_level_db(const float *amplitudes);
// "RF clip": 10 log10 of the largest peak power when above 1, else 0.
float clip_level_db(const float *peaks);
// The peak-to-mean ratio of a stage: 10 log10(largest peak / mean of the
// means), 99.0 when that mean is at most 1e-09 or not below the largest
// peak.
float peak_mean_ratio_db(const float *means, const float *peaks);
// The bar lengths of the stage rows, 0 to 256 pixels.
int mic_bar(float peak);                  // peak / 128
int mute_bar(int kept, int bins);         // kept x 256 / bins
int agc_bar(float gain);                  // -256 log10 gain
int rf1_bar(float amplitude);             // 256 log10(min(a, 10)), 0 below 1
int clip_bar(float peak);                 // 85.33 log10(min(p, 1000)) above 1, else 0
int alc_bar(float peak);                  // 256 min(2 log10 p, 1) above 1, else 0

// ---------------------------------------------------------------- TX TEST
// tx/txtest.cpp, the first stage (thread 12): the analysis points that the
// wide graph places (graphs/wide_graph.h) measured at every pass.
// txtest_average from the history rows (rows not written yet count as 0).
void average_tx_test_history();
// The mean power of one analysis point's 2400 Hz channel in timf3 (size
// points of 2 floats, channel 0), over the points the mixer's overlap
// leaves whole; its largest point power in peak. With an overlap of half
// the block the points near the middle are first divided by the source
// window again (dewindow, size/2 + 1 entries).
float txtest_point_power(float *t3, int size, int overlap, int new_points, const float *dewindow,
                         float &peak);
// A display reset (key Z): the peaks of the last pass become the smoothed
// peaks, the peaks start again from 0, and the wide graph is made anew.
void tx_test_display_reset();
// One pass over every analysis point of the transform at mix1_read_fft1 /
// fft1_back_pos, when one waits; true when a pass was made. Without any
// analysis point the waiting transform is dropped.
bool tx_test_pass();
// tx/tx_scope.cpp, the second stage (thread 13). The oscilloscope's gains
// and time scale, written by the user command thread (keys) and read by
// thread 13 (scope_pause and scope_display_flags, which the A/D input test
// shares, are in input/run.h). The ring lies in fft2_ring (timf2_mask its
// mask, timf2_write_pos the next point, timf2_blanked_pos the trigger).
extern float scope_gain, scope_gain2;
extern std::atomic<int> scope_time_scale, scope_trigger_mode;
// The stage's start: the picture's rows and scales, the gains and modes
// at their start values, the ring empty, the transform tables for fft1_size.
void tx_scope_setup();
// One fft1 transform at fft1_back_pos into half a transform of ring points
// (amplitude and phase step per point and channel).
void tx_scope_collect();
// The trigger point of the points that came since the last search.
int tx_scope_trigger();
void show_tx_scope_help();
void draw_tx_scope();

}  // namespace ombrix
