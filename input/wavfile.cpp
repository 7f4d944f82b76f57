// WAV files: the RIFF PCM header, the WAV output of a receive run (key W,
// appended by the audio output thread), the reader that opens a WAV file as
// a recording, and the RAW to WAV converter of the main menu.
//
// A WAV file may come from anywhere: every length in it is checked against
// the file before it is followed, and the chunks are walked forward only.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"

namespace ombrix {

// Three paths share the globals below. In a receive run toggle_wav_output opens the file behind a
// placeholder header, write_wav_buffer appends and counts the bytes, and the stop rewrites the
// header from that count before closing. A replay goes through open_wav_recording, which checks
// the header and leaves raw_file at the first sample. The converter reads raw_file block by block
// and writes to the same output file itself, using toggle_wav_output to open and stop it. The
// header is built from da_channels, genparm[DA_OUTPUT_SPEED] and da_sample_bytes, so these must be
// set before the file is opened and stay unchanged until it is closed.
std::atomic<int> da_channels{1};
std::atomic<int> da_bytes{2};
std::FILE *wav_file = nullptr;
// Taken when the header is first written; the stop seeks back here to write it again with the
// final length.
int64_t wav_header_pos = 0;
// Sample bytes written in full, header excluded. It must not pass 2147483647, so both writers test
// the sum in 64 bits before they add to it.
int32_t wav_data_bytes = 0;
// 0 is off, 1 is writing, -1 means the file could not be created. Any value but 0 makes the next
// toggle_wav_output a stop, which sets it back to 0.
std::atomic<int> wav_output_state{0};

namespace {

// Held by the audio output thread while it appends and by the stop, so that
// the header is rewritten and the file closed only between two writes.
std::mutex wav_write_lock;

// Stops WAV output; the caller holds the lock.
void stop_wav_locked() {
  wav_output_state = 0;
  if (wav_file != nullptr) {
    write_wav_header(wav_data_bytes);
    // What a failed write left behind the counted data goes.
    const off_t end = static_cast<off_t>(wav_header_pos + WAV_HEADER_BYTES + int64_t{wav_data_bytes});
    struct stat st {};
    // The flush comes first because fstat sees only what has left the stdio buffer. With a 44-byte
    // header at position 0 and 8192 counted bytes, end is 8236; a file of 11236 bytes is cut back
    // to that.
    if (std::fflush(wav_file) == 0 && fstat(fileno(wav_file), &st) == 0 && st.st_size > end)
      (void)ftruncate(fileno(wav_file), end);
    std::fclose(wav_file);
  }
  wav_file = nullptr;
  file_sync_hook();
}

bool read_bytes(std::FILE *f, uint8_t *b, int n) {
  return std::fread(b, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
}

// Moves forward by `bytes` when the file holds them.
bool skip_forward(std::FILE *f, int64_t bytes, int64_t file_size) {
  const off_t pos = ftello(f);
  // Seeking past the end of a file succeeds by itself, so the length is tested here. Landing
  // exactly on the end is allowed; the next read then fails.
  if (pos < 0 || bytes < 0 || pos + bytes > file_size) return false;
  return fseeko(f, pos + static_cast<off_t>(bytes), SEEK_SET) == 0;
}

}  // namespace

// Fills 44 bytes, all numbers little-endian. For 2 channels, 48000 Hz and 2 sample bytes the byte
// rate is 192000, the frame size 4 and the bits per sample 16.
void encode_wav_header(uint8_t *out, int channels, int32_t rate, int sample_bytes,
                       int32_t data_bytes) {
  std::memcpy(out, "RIFF", 4);
  // The RIFF length counts everything after its own field: the 44 header bytes less 8, plus the
  // data. The sum is unsigned so that a data length near 2147483647 does not overflow.
  put_le32(out + 4, static_cast<uint32_t>(data_bytes) + 36u);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  put_le32(out + 16, 16);
  put_le16(out + 20, 1);
  put_le16(out + 22, static_cast<uint16_t>(channels));
  put_le32(out + 24, static_cast<uint32_t>(rate));
  put_le32(out + 28, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels * sample_bytes));
  put_le16(out + 32, static_cast<uint16_t>(channels * sample_bytes));
  put_le16(out + 34, static_cast<uint16_t>(8 * sample_bytes));
  std::memcpy(out + 36, "data", 4);
  put_le32(out + 40, static_cast<uint32_t>(data_bytes));
}

// WAV_OPEN_SIZE marks the first call, which records the current position; any other length seeks
// back to that position and overwrites the header. Errors are reported through omberr only, the
// caller is not told. The file is left positioned behind the header, so samples can follow
// directly only after the first call.
void write_wav_header(int32_t data_bytes) {
  if (wav_file == nullptr) return;
  if (data_bytes == WAV_OPEN_SIZE) {
    const off_t pos = ftello(wav_file);
    if (pos < 0) {
      omberr(1114);
      return;
    }
    wav_header_pos = pos;
  } else if (fseeko(wav_file, static_cast<off_t>(wav_header_pos), SEEK_SET) != 0) {
    omberr(1111);
    return;
  }
  uint8_t h[WAV_HEADER_BYTES];
  encode_wav_header(h, da_channels, genparm[DA_OUTPUT_SPEED], da_sample_bytes, data_bytes);
  if (std::fwrite(h, 1, sizeof h, wav_file) != sizeof h) omberr(1112);
}

void close_wav_output() {
  std::lock_guard<std::mutex> lock(wav_write_lock);
  stop_wav_locked();
}

void toggle_wav_output(int row) {
  if (wav_output_state != 0) {
    {
      // The inner scope releases the lock before anything is drawn, so the audio thread is not
      // shut out during screen work.
      std::lock_guard<std::mutex> lock(wav_write_lock);
      stop_wav_locked();
    }
    if (row == 0) draw_recording_indicator(2, " ");
    return;
  }
  output_name_prompt prompt;
  char path[160];
  const int named =
      prompt.ask(row, "Enter name for audio output file", ".wav", path, sizeof path, 1031);
  if (named < 0) return;
  if (named > 0) {
    std::FILE *f = std::fopen(path, "wb");
    if (f != nullptr) {
      std::lock_guard<std::mutex> lock(wav_write_lock);
      // The state becomes 1 only after the file, header and count are ready, because
      // write_wav_buffer looks at the state first, before it takes the lock.
      wav_file = f;
      write_wav_header(WAV_OPEN_SIZE);
      wav_data_bytes = 0;
      std::fflush(wav_file);
      file_sync_hook();
      wav_output_state = 1;
    } else {
      file_create_error(path, row);
      wav_output_state = -1;
    }
  }
  prompt.finish();
  if (row == 0) draw_recording_indicator(2, wav_output_state == 1 ? "W" : " ");
}

// Called with each audio buffer. The state is tested once without the lock and again under it,
// since a stop may come in between. try_to_lock keeps the audio thread from waiting; a buffer that
// meets a held lock is dropped.
void write_wav_buffer(const uint8_t *buffer, int bytes) {
  if (wav_output_state != 1 || buffer == nullptr || bytes <= 0) return;
  std::unique_lock<std::mutex> lock(wav_write_lock, std::try_to_lock);
  // Only a stop takes the lock from another thread; the buffer is then not wanted.
  if (!lock.owns_lock() || wav_output_state != 1 || wav_file == nullptr) return;
  // A count of 2147483000 plus 4096 bytes would pass the limit, so the buffer is not written and
  // the output is stopped with a valid length.
  const bool fits = int64_t{wav_data_bytes} + bytes <= int64_t{2147483647};
  if (fits && std::fwrite(buffer, 1, static_cast<size_t>(bytes), wav_file) ==
                  static_cast<size_t>(bytes)) {
    // Counted only after a complete write, so the stop can cut off the tail of a partial one.
    wav_data_bytes += bytes;
    return;
  }
  stop_wav_locked();
  lock.unlock();
  draw_recording_indicator(2, " ");
}

// Returns 0 with the file at the first sample byte, otherwise a code for the step that failed,
// which the user gets to see. After an error w may be partly filled.
int read_wav_header(std::FILE *f, wav_format &w) {
  const off_t start = ftello(f);
  if (start < 0 || fseeko(f, 0, SEEK_END) != 0) return 1;
  const int64_t file_size = ftello(f);
  if (file_size < 0 || fseeko(f, start, SEEK_SET) != 0) return 1;
  uint8_t b[16];
  if (!read_bytes(f, b, 4) || std::memcmp(b, "RIFF", 4) != 0) return 1;
  if (!read_bytes(f, b, 8) || std::memcmp(b + 4, "WAVE", 4) != 0) return 2;
  if (!read_bytes(f, b, 4) || std::memcmp(b, "fmt ", 4) != 0) return 3;
  if (!read_bytes(f, b, 4)) return 4;
  const int64_t fmt_length = get_le32(b);
  if (!read_bytes(f, b, 2) || get_le16(b) != 1) return 5;
  if (!read_bytes(f, b, 2)) return 6;
  w.channels = get_le16(b);
  if (w.channels != 1 && w.channels != 2) return 6;
  if (!read_bytes(f, b, 4)) return 7;
  w.rate = static_cast<int32_t>(get_le32(b));
  // The rate divides the replay's pacing and time stamps.
  if (w.rate <= 0 || w.rate > UI_AD_SPEED_MAX) return 7;
  if (!read_bytes(f, b, 4)) return 8;
  if (!read_bytes(f, b, 2)) return 9;
  // Derived from the frame size: 4 bytes in 2 channels give 2, 6 bytes give 3.
  w.sample_bytes = get_le16(b) / w.channels;
  if (w.sample_bytes < 1 || w.sample_bytes > 3) return 10;
  // The rest of the fmt chunk (from its bits-per-sample field on) and every
  // chunk before "data", each with the pad byte of an odd length.
  if (fmt_length < 14 || !skip_forward(f, fmt_length - 14 + (fmt_length & 1), file_size))
    return 11;
  // Ends on every file, since each pass consumes at least the 8 bytes of a chunk header. The
  // length of the data chunk itself is not used.
  for (;;) {
    if (!read_bytes(f, b, 8)) return 12;
    if (std::memcmp(b, "data", 4) == 0) return 0;
    const int64_t length = get_le32(b + 4);
    if (!skip_forward(f, length + (length & 1), file_size)) return 11;
  }
}

int open_wav_recording(int select) {
  char name[80];
  if (take_recording_name(1, select, name) != 0) return 1;
  // Done only once a name has been chosen, so giving up the choice leaves the earlier recording as
  // it was.
  close_recording();
  std::FILE *f = std::fopen(name, "rb");
  if (f == nullptr) {
    screen_text(5, 4, "Can not open file");
    screen_text(5, 5, name);
    await_key_refresh();
    return 1;
  }
  wav_format w;
  const int e = read_wav_header(f, w);
  if (e != 0) {
    std::fclose(f);
    if (e == 5) screen_text(5, 3, "Unknown WAVE format. (PCM only accepted)");
    screen_text(5, 5, name);
    char text[48];
    std::snprintf(text, sizeof text, "Error in .wav file header [%d]", e);
    screen_text(5, 4, text);
    await_key_refresh();
    return 1;
  }
  ui.rx_ad_channels = w.channels;
  ui.rx_rf_channels = w.channels;  // the parameter line may make the pair I/Q
  ui.rx_input_mode = w.sample_bytes == 1 ? 8 : w.sample_bytes == 3 ? 9 : 0;
  ui.rx_ad_speed = w.rate;
  // With this state and no usable first line in a parameter file, load_mode_parameters asks the
  // user for the mode and the replay settings.
  file_state = 2;
  recording_first_sample = ftello(f);
  raw_file_cal_flags = 0;
  raw_file_start_time = 0.0;
  fg.freq = 0.0;
  fg.direction = 0;
  rx_direction = 0;
  // From here the open file belongs to the recording globals; on the error paths above it was
  // closed locally.
  raw_file = f;
  return 0;
}

// ---------------------------------------------------------------- the converter

namespace {

// Must stay a multiple of 16: 2048 words of 32 bits come from 2048 packed 18-bit samples, which is
// 8192 * 9 / 16 = 4608 bytes.
constexpr int CONVERTER_BLOCK = 8192;

// Frees both buffers on every return from raw_to_wav. It is handed on by reference only; a copy
// would free them twice.
struct converter_buffers {
  uint8_t *block = nullptr;
  uint8_t *packed = nullptr;
  ~converter_buffers() {
    std::free(block);
    std::free(packed);
  }
};

void converter_title() {
  clear_screen();
  set_text_colour(14);
  screen_text(10, 1, "RAW to WAV file converter.");
  set_text_colour(7);
  screen_text(1, 2, "Input file name:");
}

// One block of the recording: the ring bytes read, the rest of the block
// zeroed.
int read_converter_block(bool words32, converter_buffers &b) {
  int n;
  if (words32) {
    const int packed = CONVERTER_BLOCK * 9 / 16;
    const int got = static_cast<int>(std::fread(b.packed, 1, packed, raw_file));
    std::memset(b.packed + got, 0, static_cast<size_t>(packed - got));
    unpack_raw18_block(b.packed, CONVERTER_BLOCK / 4, b.block);
    n = got == packed ? CONVERTER_BLOCK : static_cast<int>(int64_t{got} * 16 / 9);
  } else {
    n = static_cast<int>(std::fread(b.block, 1, CONVERTER_BLOCK, raw_file));
    std::memset(b.block + n, 0, static_cast<size_t>(CONVERTER_BLOCK - n));
  }
  return n;
}

// The output bytes of one block (in place at the start of the block).
int convert_block(uint8_t *block, bool words32, int out_bytes, int factor, bool swap_iq) {
  const int sample_bytes = words32 ? (out_bytes == CONVERTER_BLOCK * 3 / 4 ? 3 : 2) : 2;
  if (words32) {
    for (int i = 0; i < CONVERTER_BLOCK / 4; i++) {
      uint32_t w = get_le32(block + 4 * i);
      // Unsigned multiplication also gives the right bits for negative samples. 0x08000000 times 4
      // is 0x20000000, of which the upper two bytes are stored as 00 20.
      if (sample_bytes == 2) w *= static_cast<uint32_t>(factor);
      for (int k = 0; k < sample_bytes; k++)
        block[sample_bytes * i + k] = static_cast<uint8_t>(w >> (8 * (4 - sample_bytes + k)));
    }
  }
  if (swap_iq) {
    uint8_t t[3];
    for (int p = 0; p + 2 * sample_bytes <= out_bytes; p += 2 * sample_bytes) {
      std::memcpy(t, block + p, sample_bytes);
      std::memmove(block + p, block + p + sample_bytes, sample_bytes);
      std::memcpy(block + p + sample_bytes, t, sample_bytes);
    }
  }
  return out_bytes;
}

void report_bytes_written() {
  char text[64];
  // 99999 is shown as bytes, 100000 as 100.00 kilobytes and 10000000 as 10.00 megabytes.
  if (wav_data_bytes <= 99999)
    std::snprintf(text, sizeof text, "%d bytes written", wav_data_bytes);
  else if (wav_data_bytes <= 9999999)
    std::snprintf(text, sizeof text, "%.2f kilobytes written", wav_data_bytes * 0.001);
  else
    std::snprintf(text, sizeof text, "%.2f megabytes written", wav_data_bytes * 0.000001);
  screen_text(1, 9, text);
}

}  // namespace

void raw_to_wav() {
  char name[88];
  for (;;) {
    converter_title();
    std::memset(name, 0, sizeof name);
    const int length = edit_file_name(17, 2, name);
    if (kill_all_flag || length <= 0) return;
    if (open_raw_recording(name) == 0) break;
    if (kill_all_flag) return;
  }
  char text[160];
  if (ui.rx_ad_channels != 1 && ui.rx_ad_channels != 2) {
    const int channels = ui.rx_ad_channels;
    close_recording();
    clear_screen();
    screen_text(0, 0, "Can only write 1 or 2 audio channels.");
    std::snprintf(text, sizeof text, "This file has %d channels.", channels);
    screen_text(0, 2, text);
    screen_text(5, 3, "Press any key");
    await_key_refresh();
    return;
  }
  const bool words32 = words32_input();
  da_channels = ui.rx_ad_channels;
  genparm[DA_OUTPUT_SPEED] = ui.rx_ad_speed;
  da_sample_bytes = words32 ? 3 : 2;
  int out_bytes = words32 ? CONVERTER_BLOCK * 3 / 4 : CONVERTER_BLOCK;
  converter_buffers b;
  b.block = static_cast<uint8_t *>(std::malloc(CONVERTER_BLOCK));
  if (b.block == nullptr) {
    close_recording();
    omberr(34214);
    return;
  }
  b.packed = static_cast<uint8_t *>(std::malloc(CONVERTER_BLOCK * 9 / 16));
  if (b.packed == nullptr) {
    close_recording();
    omberr(34124);
    return;
  }
  clear_screen();
  std::snprintf(text, sizeof text, "Input file %s uses %d bits per sample", name, words32 ? 18 : 16);
  screen_text(0, 0, text);
  const bool swap_iq = fg.direction < 0 && iq_input();
  int r = 1;
  if (swap_iq) {
    screen_text(0, 1, "The passband direction flag is set, I and Q will be exchanged");
    r = 2;
  }
  int factor = 1;
  bool failed = false;
  if (words32) {
    // The largest sample decides between 16-bit output (shifted up) and 24 bits.
    screen_text(0, r++, "Scanning file for largest sample.");
    if (skip_raw_cal_blocks() == 0) failed = true;
    int64_t largest = 0;
    double blocks = 0.0;
    for (bool end = failed; !end && !kill_all_flag;) {
      blocks += 1.0;
      end = read_converter_block(true, b) < CONVERTER_BLOCK;
      for (int i = 0; i < CONVERTER_BLOCK / 4; i++) {
        // Widened to 64 bits because -2147483648 has no positive counterpart in 32.
        int64_t v = static_cast<int32_t>(get_le32(b.block + 4 * i));
        if (v < 0) v = -v;
        if (v > largest) largest = v;
      }
      std::snprintf(text, sizeof text, "Blk %.0f  (max ampl 0x%x)", blocks,
                    static_cast<unsigned>(largest));
      screen_text(1, r, text);
    }
    if (kill_all_flag) {
      close_recording();
      return;
    }
    if (!failed) {
      r++;
      // A recording of silence has no largest sample: it gets the largest factor.
      factor = largest > 0 ? static_cast<int>(int64_t{2147483647} / largest) : 4;
      // A sample at the negative full scale leaves no headroom, but a factor 1.
      if (factor < 1) factor = 1;
      std::snprintf(text, sizeof text, "Headroom to saturation is a factor %d", factor);
      screen_text(1, r++, text);
      bool sixteen = true;
      // A largest sample of 0x10000000 gives 7, which is capped to 4, the shift by 2. One of
      // 0x30000000 gives 2, so the user is asked.
      if (factor > 3) {
        factor = 4;
        screen_text(1, r++, "The .WAV file will be written in 16 bit format (left shifted by 2)");
      } else {
        std::snprintf(text, sizeof text, "The input file uses %d significant bits",
                      factor == 1 ? 18 : 17);
        screen_text(1, r++, text);
        screen_text(1, r, "Do you wish to use 24 bit .WAV format (Y/N)?");
        for (;;) {
          await_key_upper();
          if (kill_all_flag) {
            close_recording();
            return;
          }
          // With N the factor of 1 to 3 is still applied to the 16-bit samples; with Y
          // convert_block leaves it out.
          if (current_key == 'N') break;
          if (current_key == 'Y') {
            sixteen = false;
            break;
          }
        }
      }
      // Both values change together: the header uses da_sample_bytes, while convert_block judges
      // by out_bytes.
      if (sixteen) {
        da_sample_bytes = 2;
        out_bytes = CONVERTER_BLOCK / 2;
      }
      // The scan has read the recording to its end, so it is opened afresh for the conversion.
      close_recording();
      if (open_raw_recording(name) != 0) {
        omberr(954362);
        return;
      }
    }
  }
  if (!failed) {
    toggle_wav_output(r + 2);
    if (wav_output_state != 1) {
      // A failed creation left -1, which would turn the next toggle into a stop.
      if (wav_output_state < 0) wav_output_state = 0;
      close_recording();
      return;
    }
    if (skip_raw_cal_blocks() == 0) failed = true;
    double blocks = 0.0;
    for (bool end = failed; !end && !kill_all_flag;) {
      const int n = read_converter_block(words32, b);
      end = n < CONVERTER_BLOCK;
      // A read that found nothing more adds no block of silence.
      if (n <= 0) break;
      blocks += 1.0;
      const int bytes = convert_block(b.block, words32, out_bytes, factor, swap_iq);
      if (int64_t{wav_data_bytes} + bytes > int64_t{2147483647} ||
          std::fwrite(b.block, static_cast<size_t>(bytes), 1, wav_file) != 1) {
        // The state is 1 here, so this stops the output and cuts off what the failed write left.
        toggle_wav_output(1);
        screen_text(1, 7, "ERROR on write. File too big?");
        failed = true;
        break;
      }
      wav_data_bytes += bytes;
      std::snprintf(text, sizeof text, "%.0f ", blocks);
      screen_text(1, 7, text);
    }
    if (!failed && !kill_all_flag) {
      // What the file's buffer still holds must reach the file too.
      const bool flushed = std::fflush(wav_file) == 0 && std::ferror(wav_file) == 0;
      toggle_wav_output(1);
      screen_text(1, 7, flushed ? "Conversion sucessful." : "ERROR on write. File too big?");
    }
  }
  report_bytes_written();
  screen_text(5, 11, "Press any key");
  close_recording();
  // Still open after kill_all_flag or when the calibration blocks could not be skipped. The test
  // is needed because toggling at state 0 would prompt for a new file.
  if (wav_output_state != 0) toggle_wav_output(1);
  await_key_refresh();
}

}  // namespace ombrix
