// The mode record genparm, its keys, ranges and defaults per mode, and the recording's parameter-file choice.
#pragma once

#include <cstdint>

namespace ombrix {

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

// The tests of a flag of the mode record that many stages make.
inline bool second_fft_on() { return genparm[SECOND_FFT_ENABLE] != 0; }
inline bool afc_on() { return genparm[AFC_ENABLE] != 0; }
inline bool morse_decode_on() { return genparm[CW_DECODE_ENABLE] != 0; }

}  // namespace ombrix
