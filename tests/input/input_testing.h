// What the tests of the input side share: a fixture with a frame buffer, the
// key ring and a working directory of its own, independent little-endian
// byte builders for the file formats, and a runner for the Python helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "params/params.h"
#include "frame/frame.h"
#include "graphs/graphs.h"
#include "input/input.h"
#include "platform/port.h"
#include "tests/support/child.h"
#include "tests/support/parport.h"
#include "tests/support/program.h"
#include "tests/support/support.h"
#include "tests/support/work_dir.h"
#include "wideband/wideband.h"

namespace ombrix::test {

// Little-endian fields, built byte by byte.
inline std::string le16(int v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xff);
  s[1] = static_cast<char>((v >> 8) & 0xff);
  return s;
}
inline std::string le32(int64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
inline std::string le_double(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++) s[i] = static_cast<char>((u >> (8 * i)) & 0xff);
  return s;
}
inline std::string le_float(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return le32(u);
}

// A raw-recording header of the current form.
inline std::string raw_header_bytes(double start, double freq, int direction, int mode, int rf,
                                    int ad, int speed, int flags) {
  return le32(-1) + le_double(start) + le_double(freq) + le32(direction) + le32(mode) + le32(rf) +
         le32(ad) + le32(speed) + std::string(1, static_cast<char>(flags));
}

// A calibration copy: ten header words, `data_bytes` bytes, the header again.
inline std::string cal_block(const std::vector<int32_t> &h, int64_t data_bytes, char fill = 'x') {
  std::string head;
  for (int32_t w : h) head += le32(w);
  return head + std::string(static_cast<size_t>(data_bytes), fill) + head;
}
// A filter copy for 48 kHz, one RF channel, S = 2^n records, real input.
inline std::string filter_block(int n, int rf = 1, int speed = 48000, int iq = 0) {
  const int s = 1 << n;
  return cal_block({n, s, 0, iq, 0, speed, rf, 0, 0, 0}, int64_t{s} * (2 * rf + 1) * 4, 'f');
}
inline std::string iq_block(int segments, int rf = 1, int speed = 48000) {
  return cal_block({segments, 4, speed, rf, IQ_FILE_FORMAT, 0, 0, 0, 0, 0},
                   int64_t{segments} * rf * 32, 'q');
}

// Runs a Python program; its standard output, and the exit status in status.
inline std::string run_python(const std::string &program, int *status = nullptr) {
  temp_dir d;
  const std::string file = d.file("program.py");
  write_file(file, program);
  std::string out;
  std::FILE *p = popen(("python3 " + file + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

// The recording generator of tools/ with its command-line arguments; its
// exit status, and what it printed in *output.
inline int make_recording(const std::string &arguments, std::string *output = nullptr) {
  const std::string command = std::string("python3 ") + OMBRIX_SOURCE_DIR +
                              "/tools/make_recording.py " + arguments;
  std::FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    if (output != nullptr) output->append(buf, n);
  return pclose(p);
}

// A working folder for the real binary's key 2: the WAV recording
// "keyed.wav", made by the generator with `arguments` (an I/Q recording at
// 48 kHz), listed in "adwav" with its own parameters "par_keyed" (Normal
// CW, repeated endlessly, I/Q, the frequency scale as recorded; with
// second_fft "Enable second FFT" 1), and a "par_userint" using 90 % of the
// screen width.
inline ::testing::AssertionResult keyed_wav_folder(const temp_dir &dir, const std::string &arguments,
                                                   bool second_fft = false) {
  std::string printed;
  if (make_recording(arguments + " " + dir.file("keyed.wav"), &printed) != 0)
    return ::testing::AssertionFailure() << "make_recording " << arguments << ": " << printed;
  ui_record u = default_ui();
  u.screen_width = 90;
  write_file(dir.file("par_userint"), userint_file(u));
  std::string parameters = recording_parameters(1, true, true, false, 48000);
  if (second_fft && !set_record_field(parameters, genparm_keys[SECOND_FFT_ENABLE], "1"))
    return ::testing::AssertionFailure() << "no " << genparm_keys[SECOND_FFT_ENABLE];
  write_file(dir.file("par_keyed"), parameters);
  write_file(dir.file("adwav"), "keyed.wav par_keyed\n");
  return ::testing::AssertionSuccess();
}

// The input side as a test input thread needs it: a ring of ring_bytes
// (timf1 is the caller's) in blocks of block_bytes, every index at 0, no
// network stream, no A/D peak monitor and no unit transfer.
inline void reset_input_side(int ring_bytes, int block_bytes) {
  ui.network_flag = 0;
  ad_level_monitor = 0;
  unit_send_state = 0;
  timf1_bytes = ring_bytes;
  timf1_mask = ring_bytes - 1;
  ad_read_bytes = block_bytes;
  timf1_release_pos = 0;
  timf1_release_clock = 0.0f;
  timf1_write_pos = 0;
  timf1_read_pos = 0;
}

// The tests run in one process one after the other: the fixture gives each
// a clean screen, an empty key ring with its semaphore, its own working
// directory (with the data directory) and no recording.
class input_fixture : public ::testing::Test {
 protected:
  temp_working_dir wd;
  void SetUp() override {
    test_frame(800, 600, 1);
    if (semaphores[4].load() == nullptr) sem_create(SEM_KEY);
    flush_keys();
    close_recording();
    file_state = 0;
    wav_input = 0;
    mkdir(DATA_DIRECTORY, 0755);
  }
  void TearDown() override {
    close_recording();
    file_state = 0;
    flush_keys();
  }
  // Keys typed before the routine that reads them runs.
  static void keys(const std::string &s) {
    for (char c : s) push_key(static_cast<unsigned char>(c));
  }
  static std::string screen() {
    std::string all;
    for (const std::string &l : screen_lines()) all += l + "\n";
    return all;
  }
  static bool screen_has(const std::string &text) {
    return screen().find(text) != std::string::npos;
  }
};

}  // namespace ombrix::test
