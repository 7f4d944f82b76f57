// Raw recordings: the header, the copies of the calibration files, 16-bit
// frames and the packed 18-bit form of 32-bit input; starting and stopping a
// recording during a run, and opening one for the replay.
//
// A recording may come from another station, so every value of its header
// and of its calibration copies is checked against what this system writes
// before it is used.
#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "frame/frame.h"
#include "input/input.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

double raw_file_start_time = 0.0;
int64_t recording_first_sample = 0;
int wav_input = 0;

namespace {

// Held by the writer while it writes a block and by whoever closes the file
// being written, so that a close never meets a write in progress.
std::mutex raw_write_lock;

constexpr int32_t RAW_MARKER = -1;

double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads n little-endian 32-bit words; false when the file ends first.
bool read_words(std::FILE *f, int32_t *w, int n) {
  uint8_t b[4 * CAL_HEADER_WORDS];
  if (n > CAL_HEADER_WORDS || std::fread(b, 4, static_cast<size_t>(n), f) != static_cast<size_t>(n))
    return false;
  for (int i = 0; i < n; i++) w[i] = static_cast<int32_t>(get_le32(b + 4 * i));
  return true;
}

// Reads past `bytes` bytes; false when the file ends first.
bool read_past(std::FILE *f, int64_t bytes) {
  uint8_t scratch[4096];
  while (bytes > 0) {
    const size_t n = bytes > static_cast<int64_t>(sizeof scratch) ? sizeof scratch
                                                                 : static_cast<size_t>(bytes);
    if (std::fread(scratch, 1, n, f) != n) return false;
    bytes -= static_cast<int64_t>(n);
  }
  return true;
}

// The bytes of one calibration copy's data, checked against what the
// calibration writes for this recording's input; -1 when its header is not
// such a header.
int64_t filter_block_bytes(const int32_t *h, const raw_header &r) {
  if (h[0] < 1 || h[0] > FILTER_CAL_MAX_N || h[1] != (1 << h[0])) return -1;
  if (static_cast<uint32_t>(h[2]) >= static_cast<uint32_t>(MODE_COUNT)) return -1;
  if ((h[3] & 4) != (r.input_mode & 4) || h[5] != r.ad_speed || h[6] != r.rf_channels) return -1;
  if (h[7] < 0 || h[7] > h[1] || h[8] != 0 || h[9] != 0) return -1;
  const int64_t records = h[7] != 0 ? h[7] : h[1];
  return records * (2 * h[6] + 1) * 4;
}

int64_t iq_block_bytes(const int32_t *h, const raw_header &r) {
  if (!iq_segment_count_valid(h[0])) return -1;
  if (h[1] != (r.input_mode & 4) || h[1] == 0 || h[2] != r.ad_speed || h[3] != r.rf_channels ||
      h[4] != IQ_FILE_FORMAT)
    return -1;
  return int64_t{h[0]} * h[3] * 32;
}

// One copy: the header, its data and the same header again.
bool walk_block(std::FILE *f, const raw_header &r, bool iq, int32_t *h) {
  int32_t trailer[CAL_HEADER_WORDS];
  if (!read_words(f, h, CAL_HEADER_WORDS)) return false;
  const int64_t bytes = iq ? iq_block_bytes(h, r) : filter_block_bytes(h, r);
  if (bytes < 0 || !read_past(f, bytes)) return false;
  if (!read_words(f, trailer, CAL_HEADER_WORDS)) return false;
  return std::memcmp(h, trailer, sizeof trailer) == 0;
}

// The input fields of a header: those of the input in force, which for an
// open recording are the ones read from it.
raw_header input_header() {
  raw_header r;
  r.input_mode = ui.rx_input_mode;
  r.rf_channels = ui.rx_rf_channels;
  r.ad_channels = ui.rx_ad_channels;
  r.ad_speed = ui.rx_ad_speed;
  return r;
}

void raw_write_failed() {
  wg_message("RAW FILE WRITE ERROR. Recording stopped.", 3);
  draw_recording_indicator(1, " ");
}

// Closes the raw file; the caller holds the lock.
int close_raw_file_locked() {
  int r = 0;
  if (raw_file != nullptr) r = std::fclose(raw_file);
  raw_file = nullptr;
  file_sync_hook();
  return r;
}

// Appends a whole file to the recording; false when it could not be read
// or written completely.
bool copy_file_into(const char *name, std::FILE *out) {
  std::FILE *in = std::fopen(name, "rb");
  if (in == nullptr) return false;
  uint8_t buf[4096];
  bool ok = true;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  return ok;
}

void show_open_failure(const char *path) {
  screen_text(5, 4, "Can not open file (Corrupted?)");
  screen_text(5, 5, path);
  await_key_refresh();
}

}  // namespace

// ---------------------------------------------------------------- header

int encode_raw_header(const raw_header &h, uint8_t *out) {
  int p = 0;
  if (h.current) {
    put_le32(out, static_cast<uint32_t>(RAW_MARKER));
    put_le_double(out + 4, h.start_time);
    put_le_double(out + 12, h.freq);
    put_le32(out + 20, static_cast<uint32_t>(h.direction));
    p = 24;
  }
  put_le32(out + p, static_cast<uint32_t>(h.input_mode));
  put_le32(out + p + 4, static_cast<uint32_t>(h.rf_channels));
  put_le32(out + p + 8, static_cast<uint32_t>(h.ad_channels));
  put_le32(out + p + 12, static_cast<uint32_t>(h.ad_speed));
  out[p + 16] = h.cal_flags;
  return p + 17;
}

int read_raw_header(std::FILE *f, raw_header &h) {
  uint8_t b[RAW_HEADER_BYTES];
  if (std::fread(b, 4, 1, f) != 1) return 1;
  int p = 0;
  const int32_t first = static_cast<int32_t>(get_le32(b));
  h.current = first < 0;
  if (h.current) {
    if (std::fread(b + 4, RAW_HEADER_BYTES - 4, 1, f) != 1) return 1;
    h.start_time = get_le_double(b + 4);
    h.freq = get_le_double(b + 12);
    h.direction = static_cast<int32_t>(get_le32(b + 20));
    p = 24;
  } else {
    if (std::fread(b + 4, RAW_OLD_HEADER_BYTES - 4, 1, f) != 1) return 1;
    h.start_time = 0.0;
    h.freq = 0.0;
    h.direction = 1;
  }
  h.input_mode = static_cast<int32_t>(get_le32(b + p));
  h.rf_channels = static_cast<int32_t>(get_le32(b + p + 4));
  h.ad_channels = static_cast<int32_t>(get_le32(b + p + 8));
  h.ad_speed = static_cast<int32_t>(get_le32(b + p + 12));
  h.cal_flags = b[p + 16];
  return 0;
}

const char *raw_header_problem(const raw_header &h) {
  if (h.current && h.direction != 1 && h.direction != -1) return "direction";
  if (!std::isfinite(h.start_time) || h.start_time < 0.0) return "start time";
  if (!std::isfinite(h.freq)) return "frequency";
  if (h.input_mode < 0 || h.input_mode >= 64) return "input mode";
  if (h.rf_channels != 1 && h.rf_channels != 2) return "rf channels";
  // Bit 1 says two RF channels; bit 2 I/Q, two A/D channels per RF channel.
  if (((h.input_mode & 2) != 0) != (h.rf_channels == 2)) return "rf channels";
  if (h.ad_channels != h.rf_channels * ((h.input_mode & 4) != 0 ? 2 : 1)) return "A/D channels";
  if (h.ad_speed <= 0 || h.ad_speed > UI_AD_SPEED_MAX) return "A/D speed";
  if ((h.cal_flags & ~3) != 0 || ((h.cal_flags & 2) != 0 && (h.input_mode & 4) == 0))
    return "calibration flags";
  return nullptr;
}

int walk_raw_cal_blocks(std::FILE *f, const raw_header &h, int *iq_segments_out) {
  int32_t w[CAL_HEADER_WORDS];
  if ((h.cal_flags & 1) != 0 && !walk_block(f, h, false, w)) return 0;
  if ((h.cal_flags & 2) != 0) {
    if (!walk_block(f, h, true, w)) return 0;
    if (iq_segments_out != nullptr) *iq_segments_out = w[0];
  }
  return 1;
}

namespace {

// The recording state of the header just read, in ui and fg.
void apply_raw_header(const raw_header &h) {
  ui.rx_input_mode = h.input_mode;
  ui.rx_rf_channels = h.rf_channels;
  ui.rx_ad_channels = h.ad_channels;
  ui.rx_ad_speed = h.ad_speed;
  raw_file_start_time = h.start_time;
  fg.freq = h.freq;
  fg.direction = h.direction;
  rx_direction = h.direction;
  raw_file_cal_flags = h.cal_flags;
}

}  // namespace

// ---------------------------------------------------------------- 18-bit packing

void pack_raw18_block(const uint8_t *samples32, int samples, uint8_t *packed) {
  for (int g = 0; g + 4 <= samples; g += 4) {
    const uint8_t *s = samples32 + 4 * g;
    uint8_t *o = packed + 9 * (g / 4);
    uint8_t low = 0;
    for (int k = 0; k < 4; k++) {
      o[2 * k] = s[4 * k + 2];
      o[2 * k + 1] = s[4 * k + 3];
      low |= static_cast<uint8_t>(((s[4 * k + 1] >> 6) & 3) << (2 * k));
    }
    o[8] = low;
  }
}

void unpack_raw18_block(const uint8_t *packed, int samples, uint8_t *samples32) {
  for (int g = 0; g + 4 <= samples; g += 4) {
    const uint8_t *in = packed + 9 * (g / 4);
    uint8_t *s = samples32 + 4 * g;
    for (int k = 0; k < 4; k++) {
      s[4 * k] = 0;
      s[4 * k + 1] = static_cast<uint8_t>(((in[8] >> (2 * k)) & 3) << 6);
      s[4 * k + 2] = in[2 * k];
      s[4 * k + 3] = in[2 * k + 1];
    }
  }
}

void pack_raw18(const uint8_t *block) {
  if (raw18_buf == nullptr || block == nullptr) return;
  pack_raw18_block(block, ad_read_bytes / 4, raw18_buf);
}

void unpack_raw18() {
  if (raw18_buf == nullptr || timf1 == nullptr) return;
  unpack_raw18_block(raw18_buf, ad_read_bytes / 4, timf1 + timf1_write_pos);
}

// ---------------------------------------------------------------- writing

void write_raw_block(const uint8_t *data, int bytes) {
  if (file_state != 1 || data == nullptr || bytes <= 0) return;
  // Only a close takes the lock while a recording runs; it has set
  // file_state to 0 first, so a block that meets it is not wanted.
  std::unique_lock<std::mutex> lock(raw_write_lock, std::try_to_lock);
  if (!lock.owns_lock() || file_state != 1 || raw_file == nullptr) return;
  if (std::fwrite(data, 1, static_cast<size_t>(bytes), raw_file) == static_cast<size_t>(bytes))
    return;
  file_state = 0;
  close_raw_file_locked();
  lock.unlock();
  raw_write_failed();
}

int stop_raw_recording() {
  file_state = 0;
  std::lock_guard<std::mutex> lock(raw_write_lock);
  return close_raw_file_locked() == 0 ? 0 : EOF;
}

void draw_recording_indicator(int slot, const char *c) {
  int x = wg.xright - slot * text_width - 2;
  if (x < 2) x = 2;
  set_text_colour(14);
  screen_text_px(x, wg.yborder + 2, c);
  set_text_colour(7);
}

void toggle_raw_recording() {
  if (file_state == 1) {
    if (stop_raw_recording() != 0)
      raw_write_failed();
    else
      draw_recording_indicator(1, " ");
    return;
  }
  if (file_state != 0) {
    draw_recording_indicator(1, " ");
    return;
  }
  output_name_prompt prompt;
  char path[160];
  const int named = prompt.ask(0, "Enter file name for raw data.", ".raw", path, sizeof path, 1047);
  if (named < 0) return;
  bool recording = false;
  if (named > 0) {
    std::FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
      file_create_error(path, 0);
    } else {
      raw_header h = input_header();
      h.start_time = wall_clock_seconds();
      h.freq = fg.freq;
      h.direction = fg.direction;
      // Copies of the corrections in force, so that the replay is corrected
      // the same way.
      char names[2][CORR_FILE_NAME_SIZE + 8] = {};
      if ((fft1_corr_state & 1) != 0) {
        h.cal_flags |= 1;
        make_corr_file_name(names[0]);
      }
      if (iq_input() && (fft1_corr_state & 2) != 0) {
        h.cal_flags |= 2;
        make_iqcorr_file_name(names[1]);
      }
      for (int i = 0; i < 2; i++) {
        if ((h.cal_flags & (1 << i)) == 0) continue;
        std::FILE *probe = std::fopen(names[i], "rb");
        if (probe == nullptr) {
          std::fclose(f);
          omberr(1062);
          return;
        }
        std::fclose(probe);
      }
      uint8_t b[RAW_HEADER_BYTES];
      const int n = encode_raw_header(h, b);
      bool ok = std::fwrite(b, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
      for (int i = 0; i < 2 && ok; i++)
        if ((h.cal_flags & (1 << i)) != 0) ok = copy_file_into(names[i], f);
      if (ok) {
        raw_file = f;
        recording = true;
      } else {
        std::fclose(f);
        file_create_error(path, 0);
      }
    }
  }
  prompt.finish();
  if (recording) file_state = 1;
  draw_recording_indicator(1, recording ? "S" : " ");
}

// ---------------------------------------------------------------- reading

int open_raw_recording(const char *path) {
  close_recording();
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    show_open_failure(path);
    return 1;
  }
  file_state = 2;
  raw_header h;
  bool ok = read_raw_header(f, h) == 0 && raw_header_problem(h) == nullptr;
  if (ok) {
    // The calibration copies are checked here, before the chain reads them,
    // and the file goes back to the first of them.
    const off_t start = ftello(f);
    ok = start >= 0 && walk_raw_cal_blocks(f, h, nullptr) == 1;
    recording_first_sample = ftello(f);
    ok = ok && recording_first_sample >= 0 && fseeko(f, start, SEEK_SET) == 0;
  }
  if (!ok) {
    std::fclose(f);
    file_state = 0;
    show_open_failure(path);
    return 1;
  }
  apply_raw_header(h);
  raw_file = f;
  return 0;
}

int skip_raw_cal_blocks() {
  raw_header h = input_header();
  h.cal_flags = raw_file_cal_flags;
  int segments = iq_segments;
  if (raw_file != nullptr && walk_raw_cal_blocks(raw_file, h, &segments) == 1) {
    iq_segments = segments;
    return 1;
  }
  screen_text(1, 7, "ERROR. File corrupted");
  return 0;
}

void close_recording() {
  std::lock_guard<std::mutex> lock(raw_write_lock);
  if (raw_file != nullptr) std::fclose(raw_file);
  raw_file = nullptr;
}

// ---------------------------------------------------------------- the name prompt

int output_name_prompt::ask(int row, const char *first_line, const char *extension, char *path,
                            size_t path_size, int memory_error) {
  pause_screen_thread();
  paused = true;
  top = row * text_height;
  width = 48 * text_width;
  height = 6 * text_height;
  if (width > screen_width) width = screen_width;
  if (top + height > screen_height) height = screen_height - top;
  if (height < 0) height = 0;
  saved = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width) * height + 1));
  if (saved == nullptr) {
    omberr(memory_error);
    return -1;
  }
  get_box(0, top, width, height, saved);
  fill_box(0, top, width, height, 10);
  screen_text(0, row + 1, first_line);
  screen_text(0, row + 2, "ENTER to skip.");
  screen_text(0, row + 3, "=>");
  char name[88] = {};
  const int length = edit_file_name(2, row + 3, name);
  if (kill_all_flag) return -1;
  if (length <= 0) return 0;
  if (make_data_path(name, sizeof name, extension, DATA_DIRECTORY, path, path_size) != 0) {
    // Too long to complete: it cannot be created as typed.
    std::snprintf(path, path_size, "%s", name);
    file_create_error(path, row);
    return 0;
  }
  return 1;
}

void output_name_prompt::finish() {
  if (saved != nullptr) put_box(0, top, width, height, saved);
  std::free(saved);
  saved = nullptr;
  if (paused) resume_thread(THREAD_SCREEN);
  paused = false;
}

output_name_prompt::~output_name_prompt() {
  std::free(saved);
  if (paused && !kill_all_flag) resume_thread(THREAD_SCREEN);
}

}  // namespace ombrix
