// Sample input, output and receiver hardware: input threads, the input block
// hand-off, recordings, audio output, USB receivers, converter units and the
// A/D input test.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "frame/frame.h"
#include "params/params.h"
#include "platform/platform.h"

namespace ombrix {

// Puts the input's routines into the tables of the frame: the wakes of the
// inputs that wait on their devices' semaphores, the close of a USB
// receiver that holds a stop, the reset of the input's run state. Start-up
// calls it.
void register_input_routines();

// Numbered-thread bodies.
void soundcard_input_thread();   // 0
void rx_file_input_thread();     // 3
void sdr14_input_thread();       // 4
void rx_output_thread();         // 5
void ad_input_test_thread();     // 14
void unit_calibrate_thread();    // 18
void perseus_input_thread();     // 20

// ---------------------------------------------------------------- sound-card input
// One or two sound cards (ui.rx_ad_device_no: 0 to 255 one device, 256 +
// first + 256 x second two) deliver blocks of ad_read_bytes into timf1.
// Each device has a ring of sndin_buffers buffers that it fills in turn;
// its callback stores the filled buffer's header in its sndin_filled ring
// at sndin_cb_index and releases its semaphore (sndin_sem for the first
// device, sndin_sem2 for the second). The semaphores live for the process
// once made (the window procedure releases sndin_sem on ESC).
extern std::atomic<counting_sem *> sndin_sem;
extern std::atomic<counting_sem *> sndin_sem2;
extern std::atomic<int> sndin_open[2];      // 1 while the device is open
extern std::atomic<int> sndin_cb_index[2];  // next slot of sndin_filled the callback writes
extern plat_wave_header **sndin_filled[2];  // sndin_buffers header pointers per device
extern int sndin_buffers;                   // buffers per device: 50 ms of input, at least 4
extern plat_wave_format sndin_format;       // the format the devices were opened with
// Bits per sample the devices deliver: 32 for 32-bit words, 16 for 16-bit
// samples, also when 32-bit words were asked for and the device took only
// 16 bits (the samples are then widened into the 32-bit words of timf1).
extern int sndin_device_bits;
// Fills sndin_format for ui.rx_ad_speed: bits 16 with pcm non-zero plain
// PCM; bits 16 with pcm 0 the extensible form with 16 valid bits; any other
// bits the extensible form of 32-bit words with 24 valid bits.
void make_wave_format(int channels, int bits, int pcm);
// Opens and starts the device(s) for the run's format; failures are
// internal errors and leave nothing open. The close resets and closes them
// and frees the buffers.
void open_soundcard_input();
void close_soundcard_input();
// The device callbacks (first and second device).
void sndin_callback(int message, plat_wave_header *header);
void sndin_callback2(int message, plat_wave_header *header);
// One block from the devices' buffers into timf1 form: `frames` frames,
// each `channels_per_device` samples of the first device's buffer and then
// (devices 2) as many of the second's; samples of device_bits (16 or 32)
// become ring words of 16 bits or, with words32, 32 bits (a 16-bit sample
// goes to the top half of its word).
void sndin_frames_to_ring(const uint8_t *first, const uint8_t *second, int devices, int frames,
                          int channels_per_device, int device_bits, bool words32, uint8_t *out);

// ---------------------------------------------------------------- RX audio output
// The output device: rx_output_state 0 while open, -1 closed; the state the
// device's callback keeps (0 from its open message, -1 from its close
// message; -1 from start-up).
extern std::atomic<int> rx_output_cb_state, rx_output_state;
// (rx_output_bufbytes, the bytes per output buffer, is sized with the
// "fft1,fft2" plan: wideband/wideband.h.)
extern float rx_output_rate;           // output buffers per second
extern std::atomic<int> rx_output_total;     // 128 x rx_output_bufbytes
extern std::atomic<int> rx_output_max_free;  // largest free byte count seen since the reset
extern uint8_t *rx_output_staging;     // the buffer the thread fills before it is written
extern int rx_output_index;            // the next of the 128 headers to write
inline constexpr int RX_OUTPUT_HEADERS = 128;
// The output rate measurement (-1 = start a new one) and the delay watch:
// the reference delay, the previous and the newest average (-1.5 = not
// known yet).
extern int da_sync_free;
extern float delay_ref, delay_prev_avg, delay_avg;
// Sizes the output buffers for `bytes_per_frame` x `rate` bytes per second
// and a block time: 0.75 of a block's audio raised to a power of two, then
// doubled until at most max_dma_rate buffers a second remain.
void size_rx_output(int bytes_per_frame, float block_time, int rate, int max_dma_rate,
                    int &bufbytes, float &buffers_per_second);
void open_rx_output();
void close_rx_output();
// Writes rx_output_staging into the next header (waiting until it is free);
// the device's result.
int write_rx_output();
// Bytes of the 128 buffers not queued in the device (all when closed).
int rx_output_free_bytes();
// Frames still queued in the device; raises rx_output_max_free.
int rx_output_queued_frames();
void reset_rx_output();
void rx_output_callback(int message, plat_wave_header *header);

// ---------------------------------------------------------------- sound-card set-up
// 1 while the sound-card and USB receiver set-up writes its log
// "soundboard_init.log" (setup_log_file).
extern int setup_log_on;
extern std::FILE *setup_log_file;
// Advances row by 2, writes the three lines saying that the hardware cannot
// be queried at column 0 of successive rows, and leaves row 2 below the last.
void hw_query_note(int &row);
// The USB receivers' set-up screens, offered first by soundcard_setup.
int sdr14_setup();
int perseus_setup();

// USB receivers: -1 none open, 1 SDR-14 or SDR-IQ, 0 Perseus.
extern std::atomic<int> usb_device_state;
void close_sdr14();

// Parallel-port converter units.
extern int parport_present;
void parport_detect();
// The converter-unit transfer (0 idle), one step of it, and the hand key
// (1 while pressed), read once per input block.
extern std::atomic<int> unit_send_state;
void unit_send_step();
extern std::atomic<int> hand_key;
void read_parport_key();

// The recording in use besides what params/run_state.h holds (file_state,
// rx_direction, raw_file, raw_file_cal_flags): whether the recording
// replayed is a WAV file, and the start time from a raw header (seconds
// since 1970-01-01 UTC; 0 for an old header or a WAV file).
extern int wav_input;
extern double raw_file_start_time;
// The file position of the first sample of the recording opened for the
// replay (behind the header and the calibration copies).
extern int64_t recording_first_sample;

// ---------------------------------------------------------------- what a run uses
// The measured input and output rates in frames per second; -1 until
// measured in a run.
extern float measured_ad_speed, measured_da_speed;
// Main-menu screens: the recording lists (choice 0 the first line, 2 choose
// from the list; 0 = ready to replay, 1 = failure), the RAW to WAV
// converter, the sound-card and USB receiver set-up, the parallel-port test.
int open_adfile_recording(int choice);
void raw_to_wav();
void soundcard_setup();
void parport_test();
// Keys S and W of a receive run: a raw recording and the WAV output of the
// audio (row: the text row of the name prompt; 0 in a run).
void toggle_raw_recording();
// Closes the recording being replayed (after a run).
void close_recording();
void toggle_wav_output(int row);
// Ends a WAV output that is being written (header completed, file closed);
// the driver calls it when a run ends.
void close_wav_output();
extern std::atomic<int> wav_output_state;  // 0 off, 1 writing, -1 the last start failed
// The oscilloscope's pause and display flags, shared by the A/D input test
// (bit 0 of scope_display_flags) and the TX TEST oscilloscope; the user
// command thread's keys set them.
extern std::atomic<int> scope_pause;
extern std::atomic<int> scope_display_flags;
// The A/D input test: display gain, shown channel, and the count of keys
// typed, which the test compares to redraw its texts.
extern double ad_test_gain;
extern int ad_test_channel;
extern std::atomic<int> ad_test_key_count;
// The analog hardware tune: the reference level in units of 0.01 dB.
extern float tune_offset;

// ================================================================ recordings and the hand-off
// ---------------------------------------------------------------- little-endian fields
// The recording files and the network packets are little-endian whatever
// the host is.
inline void put_le16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_le64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t *p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t get_le64(const uint8_t *p) {
  return get_le32(p) | (uint64_t{get_le32(p + 4)} << 32);
}
void put_le_float(uint8_t *p, float v);
void put_le_double(uint8_t *p, double v);
float get_le_float(const uint8_t *p);
double get_le_double(const uint8_t *p);

// ---------------------------------------------------------------- the input block hand-off
// Every input thread calls rx_input_block once per block, after the block's
// ad_read_bytes bytes are in timf1 at `block` and timf1_write_pos has been
// moved past it: the unit step, the hand key, the time stamp, the network
// report, the raw recording, the network send streams, the A/D peaks and
// the release of semaphore 0 for every transform's worth of input.
void rx_input_block(uint8_t *block);
// The time of day (ms) rx_input_block stamped the last block with.
extern std::atomic<int> input_block_time;
// The time of day of a replayed block: start (seconds since 1970-01-01 UTC,
// or 0) plus the frames delivered at the rate, whole days removed, in ms.
int replay_time_of_day_ms(double start_seconds, double blocks, int block_frames, int ad_speed);
// The A/D peak monitor: per A/D channel the largest sample magnitude since
// the last reset, in 16-bit units (the upper half of 32-bit words).
inline constexpr int AD_CHANNELS_MAX = 4;
extern std::atomic<int32_t> ad_peak[AD_CHANNELS_MAX];
// Raises peak[c] for `frames` frames of `channels` interleaved samples.
void track_ad_peaks(const uint8_t *block, int frames, int channels, bool words32, int32_t *peak);
// The time of the last converter-unit step (now_seconds).
extern double unit_step_time;

// The network packet of every send stream: a 24-byte header (frequency,
// time of day, rate, offset, sequence, channels, direction) and 1392 data
// bytes. rx_input_block fills the packets; the network sends them.
inline constexpr int NET_PACKET_BYTES = 1416;
inline constexpr int NET_HEADER_BYTES = 24;
inline constexpr int NET_DATA_BYTES = 1392;
struct net_packet {
  uint8_t bytes[NET_PACKET_BYTES];
};
// Per stream: data bytes in the packet, the packet counter, the offset the
// next packet carries, and for fft1, timf2 and fft2 the stream's position
// in its source ring (bytes for fft1, values for timf2 and fft2).
struct net_send_state {
  int fill = 0;
  int sequence = 0;
  int next_offset = 0;
  int read_pos = 0;
};
extern net_packet net_raw16_packet, net_raw18_packet, net_raw24_packet, net_fft1_packet,
    net_timf2_packet, net_fft2_packet;
extern net_send_state net_send[NET_STREAM_COUNT];
// The time of day (ms) of the last report of the listening frequencies
// upstream (rx_input_block makes one when the blocks' time moved on by more
// than 1500 ms).
extern int net_last_report;
// Sets the rate to -1.0 and the channels to -1 in the three raw packets.
void reset_net_headers();
// Header fields.
void net_set_block_fields(net_packet &p, int time_ms, double freq, int direction);
void net_set_rate_channels(net_packet &p, float rate, int channels);
// The filling of each stream for one block (the send routine is called for
// every full packet). Raw streams: the block of `bytes` bytes (raw18: the
// packed block).
using net_send_fn = void (*)();
void net_fill_raw16(const uint8_t *block, int bytes, bool words32, net_packet &p,
                    net_send_state &s, net_send_fn send);
void net_fill_raw18(const uint8_t *packed, int bytes, net_packet &p, net_send_state &s,
                    net_send_fn send);
void net_fill_raw24(const uint8_t *block, int bytes, net_packet &p, net_send_state &s,
                    net_send_fn send);
// The fft1 stream from the copies of the transforms: `buf` of buf_bytes (a
// power of two) with the producer at write_pos.
void net_fill_fft1(const uint8_t *buf, int buf_bytes, int write_pos, int ad_read_bytes,
                   float interleave_ratio, bool words32, int fft1_blockbytes, net_packet &p,
                   net_send_state &s, net_send_fn send);

// ---------------------------------------------------------------- raw recordings
// The header as the file holds it: the current form begins with the marker
// -1; the old form begins with the input mode.
struct raw_header {
  bool current = true;     // false: the old form without time, frequency, direction
  double start_time = 0.0; // seconds since 1970-01-01 UTC
  double freq = 0.0;       // MHz
  int32_t direction = 1;
  int32_t input_mode = 0, rf_channels = 1, ad_channels = 1, ad_speed = 0;
  uint8_t cal_flags = 0;
};
inline constexpr int RAW_HEADER_BYTES = 41;      // the current form
inline constexpr int RAW_OLD_HEADER_BYTES = 17;  // the old form
// The header in its file form; returns the bytes written (41 or 17).
int encode_raw_header(const raw_header &h, uint8_t *out);
// Reads a header from the file's current position. 0, or 1 when the file
// ends inside it.
int read_raw_header(std::FILE *f, raw_header &h);
// Null when the header holds only values this system writes, else why not.
const char *raw_header_problem(const raw_header &h);
// Walks the calibration copies the flags announce from the file's current
// position, checking each size against what the calibration writes and
// against the recording's own input before it is used, and each trailer
// against its header. 1 when they are sound, 0 when not; iq_segments_out
// receives the I/Q segment count.
int walk_raw_cal_blocks(std::FILE *f, const raw_header &h, int *iq_segments_out);
// The open, the calibration skip and the packing (key S: toggle_raw_recording).
int open_raw_recording(const char *path);
int skip_raw_cal_blocks();
void pack_raw18(const uint8_t *block);
void unpack_raw18();
// The packed form of `samples` 32-bit samples (a multiple of 4): 9 bytes
// per 4 samples; and back, with bits 13..0 zero.
void pack_raw18_block(const uint8_t *samples32, int samples, uint8_t *packed);
void unpack_raw18_block(const uint8_t *packed, int samples, uint8_t *samples32);
// Writes one block (16-bit samples, or the packed form) to the raw
// recording being written; a failed write stops the recording and says so
// on the screen.
void write_raw_block(const uint8_t *data, int bytes);
// Ends the raw recording being written: the file is closed under the lock
// the writer holds while it writes. 0, or EOF when the close lost data.
int stop_raw_recording();
// The recording indicators of the wide graph: "S" (slot 1) and "W" (slot 2).
void draw_recording_indicator(int slot, const char *c);
// The name prompt of keys S and W and of the converter: with the screen
// thread paused, 48 text columns by 6 rows from text row `row` are saved,
// filled with colour 10 and hold the prompt; ask returns 1 with the data
// path of the typed name, 0 for no name (ENTER at once, or a name too long
// to complete, which is reported), -1 when the kill flag is set or the
// saved area has no memory (internal error memory_error). finish puts the
// area back and resumes the screen thread.
struct output_name_prompt {
  int ask(int row, const char *first_line, const char *extension, char *path, size_t path_size,
          int memory_error);
  void finish();
  ~output_name_prompt();
  uint8_t *saved = nullptr;
  int top = 0, width = 0, height = 0;
  bool paused = false;
};

// ---------------------------------------------------------------- replay
extern std::atomic<double> replay_block_count;  // blocks since the start of the pass or the end
// How the replayed recording stores its samples (by ui.rx_input_mode bits 0 and 3).
enum replay_form_kind : int { REPLAY_16BIT = 0, REPLAY_8BIT, REPLAY_18BIT, REPLAY_24BIT };
int replay_form(int32_t input_mode);
// The 8-bit and 24-bit forms read into the start of a block, expanded in
// place from the last sample down: (u - 128) x 256, and (0, b0, b1, b2).
void expand_wav8(uint8_t *block, int samples);
void expand_wav24(uint8_t *block, int samples);
// Reads one block of the replayed recording into timf1 at the write
// position (which it does not move) and converts it: the ring bytes read,
// ad_read_bytes for a full block.
int replay_read_block(uint8_t *block);

// ---------------------------------------------------------------- WAV files
// Channels of the audio output, 1 or 2. The narrowband chain sets it and the
// audio output thread reads it when it opens its device.
extern std::atomic<int> da_channels;
// Bytes per sample of the audio output (1, 2, or 3 for a conversion): one
// variable, set for a run by the narrowband chain's output settings
// (narrowband thread, or the driver thread at set-up), read by the audio
// output and the WAV writer.
extern std::atomic<int> da_bytes;
inline std::atomic<int> &da_sample_bytes = da_bytes;
extern std::FILE *wav_file;
extern int64_t wav_header_pos;
extern int32_t wav_data_bytes;
inline constexpr int WAV_HEADER_BYTES = 44;
inline constexpr int32_t WAV_OPEN_SIZE = 2147483647;  // the data size while the file is open
void encode_wav_header(uint8_t *out, int channels, int32_t rate, int sample_bytes,
                       int32_t data_bytes);
void write_wav_header(int32_t data_bytes);
// What the reader found in a WAV header: 0 and the format, or the error
// code 1 to 12 (the file is then positioned at the first sample).
struct wav_format {
  int channels = 0;
  int32_t rate = 0;
  int sample_bytes = 0;  // 1, 2 or 3
};
int read_wav_header(std::FILE *f, wav_format &w);
int open_wav_recording(int select);
// The audio output thread's append of one output buffer while WAV output
// runs; a failed write or the 2 GB limit stops WAV output.
void write_wav_buffer(const uint8_t *buffer, int bytes);

// ---------------------------------------------------------------- recording lists
extern int recording_select;  // 0 take the first line, else the user chooses
extern int recording_line;    // the chosen line, -1 not chosen yet
// The recording named by the list ("adwav" for wav 1, else "adfile"; also
// with ".txt"): the first line, or with select non-zero the line the user
// chooses; the name goes to name (80 bytes), the parameter-file word to
// rec_parfile_name. 0, or 1 when there is no list or the line is refused.
int take_recording_name(int wav, int select, char *name);
void select_from_list(std::FILE *list);
// 0, or 1 after an internal error.
int parse_adfile_line(char *buffer);

// ---------------------------------------------------------------- A/D input test
// The word-selection mode of the traces, from the shown channel, the RF
// channels and the input mode.
int ad_pixmode(int channel, int rf_channels, int32_t input_mode);
// The largest and smallest first and second words seen.
struct ad_extremes {
  int32_t max1 = 0, min1 = 0, max2 = 0, min2 = 0;
};
// The two trace values of the frame whose words begin at p (the 16-bit or
// 32-bit view of the ring, words_mask + 1 words), updating the extremes.
void ad_frame_values(int pixmode, const void *ring, bool words32, int p, int words_mask,
                     float &first, float &second, ad_extremes &e);
// The pixel row of a trace value.
int ad_trace_row(float value, double gain, int centre, int half);
void draw_ad_level_bars();

// ---------------------------------------------------------------- the audio ring
// The ring the audio output thread plays from: da_mask + 1 bytes of frames,
// written by the narrowband chain's resampler ahead of the output thread's
// read index da_read_pos (bytes; 0 while it is paused). The array is made
// with the narrowband chain's "baseband" plan (null while not allocated).
extern uint8_t *da_buf;
extern int da_mask;
extern std::atomic<int> da_read_pos;
// The audio start-up state the narrowband thread drives: -1 off, 3 filling,
// 2 trimming, 1 starting the output thread, 0 running. The output thread,
// the screen thread and the delay display read it.
extern std::atomic<int> da_state;
// Output frames per baseband point in force (the narrowband chain sets it;
// the output thread reads it for its drift correction), and the ratio that
// correction asks for (the output thread writes it; the resampler takes it
// over when da_buf wraps).
extern std::atomic<float> resample_ratio;
extern std::atomic<float> resample_step;
// The signal delay of every stage in seconds, and their sum, as the
// narrowband chain's update_delay_times last measured them from the ring
// positions. The output thread has them measured before each delay check
// through input_hooks; the replay reads delay_total after the end of its
// recording.
extern float delay_total, delay_raw, delay_fft1, delay_timf2, delay_fft2, delay_timf3,
    delay_fft3, delay_baseband, delay_buf, delay_da;

// ---------------------------------------------------------------- what the input asks of the layers above
// Registered at start-up; a missing routine does nothing: the measurement
// of every stage's delay and the seconds between two of the audio output's
// delay checks (0: no checks), the send routine
// of each network stream (rx_input_block calls it with every full packet)
// and the report of the listening frequencies upstream.
struct input_routines {
  void (*update_delay_times)();
  double (*delay_check_interval)();
  net_send_fn net_send[NET_STREAM_COUNT];
  void (*net_report_freqs)();
};
extern input_routines input_hooks;

}  // namespace ombrix
