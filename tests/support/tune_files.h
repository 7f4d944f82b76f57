// The calibration files ANALOG HARDWARE TUNE needs before it runs, written
// byte by byte: "dsp_tune_corr" (a flat filter table of 16 points with a
// desired response of 0.5) and "dsp_tune_iqcorr" (8 segments of zero
// image correction), for two RF channels of I/Q input at 96 kHz.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace ombrix::test {

inline void append_le32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void append_float(std::string &s, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  append_le32(s, v);
}

// rx_input_mode: the "Rx input mode" of the run (bit 2 I/Q, bit 1 two RF
// channels, bit 0 32-bit words). Files go into `dir` ("" the working one).
inline void write_tune_calibration(const std::string &dir, int rx_input_mode) {
  const std::string prefix = dir.empty() ? "" : dir + "/";
  const int n = 4, S = 16, rf = 2;
  std::string corr;
  const int32_t fh[10] = {n, S, 9, rx_input_mode, 0, 96000, rf, 0, 0, 0};
  for (int32_t w : fh) append_le32(corr, static_cast<uint32_t>(w));
  for (int k = 0; k < S; k++)
    for (int c = 0; c < rf; c++) {
      append_float(corr, k == 0 ? 1.0f : 0.0f);  // a pulse: the same in every bin
      append_float(corr, 0.0f);
    }
  for (int k = 0; k < S; k++) append_float(corr, 0.5f);
  for (int32_t w : fh) append_le32(corr, static_cast<uint32_t>(w));
  std::ofstream(prefix + "dsp_tune_corr", std::ios::binary) << corr;

  std::string iq;
  const int G = 8;
  const int32_t ih[10] = {G, rx_input_mode & 4, 96000, rf, 0x3B5F0001, 0, 0, 0, 0, 0};
  for (int32_t w : ih) append_le32(iq, static_cast<uint32_t>(w));
  for (int i = 0; i < 4 * 2 * rf * G; i++) append_float(iq, 0.0f);
  for (int32_t w : ih) append_le32(iq, static_cast<uint32_t>(w));
  std::ofstream(prefix + "dsp_tune_iqcorr", std::ios::binary) << iq;
}

}  // namespace ombrix::test
