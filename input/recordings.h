// Recordings: the raw recording format, writing and replaying it, WAV files
// read and written, and the recording lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace ombrix {

// The recording in use besides what params/run_state.h holds (file_state,
// rx_direction, raw_file, raw_file_cal_flags): whether the recording
// replayed is a WAV file, and the start time from a raw header (seconds
// since 1970-01-01 UTC; 0 for an old header or a WAV file).
extern int wav_input;
extern double raw_file_start_time;
// The file position of the first sample of the recording opened for the
// replay (behind the header and the calibration copies).
extern int64_t recording_first_sample;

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
// The bytes of the recording that one replay block takes, in its stored form.
int replay_stored_block_bytes();
// Reads one block of the replayed recording into timf1 at the write
// position (which it does not move) and converts it: the ring bytes read,
// ad_read_bytes for a full block.
int replay_read_block(uint8_t *block);
// True when the recording opened for the replay (file_state 2) holds less
// than one block of samples once the chain is sized: such a recording is
// refused before the run, since its replay would hand over nothing but
// zeros, block after block.
bool recording_shorter_than_a_block();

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

}  // namespace ombrix
