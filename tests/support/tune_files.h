// Calibration files written byte by byte: those ANALOG HARDWARE TUNE needs
// before it runs, "dsp_tune_corr" (a flat filter table of 16 points with a
// desired response of 0.5) and "dsp_tune_iqcorr" (8 segments of zero
// image correction), for two RF channels of I/Q input at 96 kHz; and a
// band-pass filter calibration of any run, which gives the noise blanker
// its pulse model.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

// A filter calibration of 64 frequency-domain records (flat, 1 + 0i) and a
// desired response that is 1 over the middle 60 % of the band and falls
// to 0 with raised-cosine skirts of 10 % on each side, for a run of the
// given "Rx input mode", rate, RF channels and mode number, into `path`
// (the run's "dsp_<mode>_corr"). Returns the desired response.
inline std::vector<float> write_band_pass_calibration(const std::string &path, int rx_input_mode,
                                                      int rate, int rf, int mode) {
  const int C = 64;
  std::vector<float> desired(C);
  for (int k = 0; k < C; k++) {
    const double u = std::fabs((k + 0.5) / C - 0.5) * 2;  // 0 centre, 1 edge
    desired[k] = u < 0.6   ? 1.0f
                 : u > 0.8 ? 0.0f
                           : static_cast<float>(0.5 + 0.5 * std::cos(3.141592653589793 * (u - 0.6) / 0.2));
  }
  std::string corr;
  const int32_t h[10] = {6, C, mode, rx_input_mode, 0, rate, rf, C, 0, 0};
  for (int32_t w : h) append_le32(corr, static_cast<uint32_t>(w));
  for (int k = 0; k < C * rf; k++) {
    append_float(corr, 1.0f);
    append_float(corr, 0.0f);
  }
  for (float d : desired) append_float(corr, d);
  for (int32_t w : h) append_le32(corr, static_cast<uint32_t>(w));
  std::ofstream(path, std::ios::binary) << corr;
  return desired;
}

}  // namespace ombrix::test
