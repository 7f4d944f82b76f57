// The mode record genparm, the keys of the mode files, the ranges and the
// defaults of each mode, and the recording's parameter-file choice.
#include "params/genparm.h"

namespace ombrix {

// Holds the program-wide mode settings and the constant tables that describe them. The record, its
// keys, its limits and each row of defaults share one index order, genparm_index, so a field added
// or moved must change in all of them together. A mode number picks the row of defaults, the
// display name and the parameter file name. The mutable globals at the end carry the replay
// choices.
int32_t genparm[GENPARM_SIZE] = {};

// parse_parfile expects keys in this order and compares them byte for byte, so a respelled or
// moved key makes existing files stop there with PARFILE_REFUSED_AT_KEY.
const char *const genparm_keys[GENPARM_SIZE] = {
    "First FFT bandwidth (Hz)",
    "First FFT window (power of sin)",
    "First forward FFT version",
    "First FFT storage time (s)",
    "First FFT amplitude",
    "Enable second FFT",
    "First backward FFT version",
    "Sellim maxlevel",
    "First backward FFT att. N",
    "Second FFT bandwidth factor in powers of 2",
    "Second FFT window (power of sin)",
    "Second forward FFT version",
    "Second forward FFT att. N",
    "Second FFT storage time (s)",
    "Enable AFC/SPUR/DECODE (2=auto spur)",
    "AFC lock range Hz",
    "AFC max drift Hz/minute",
    "Enable Morse decoding",
    "Max no of spurs to cancel",
    "Spur timeconstant (0.1sek)",
    "First mixer bandwidth reduction in powers of 2",
    "First mixer no of channels",
    "Baseband storage time (s)",
    "Output delay margin (ms)",
    "Output sampling speed (Hz)",
    "Default output mode",
    "Audio expander exponent",
    "A/D speed",
    "Check"};

// Indexes 0 to 26 only: MODE_AD_SPEED (27) and GENPARM_CHECK (28) have no limits or defaults, so a
// loop over these tables must stop at GENPARM_RANGED.
const int32_t genparm_min[GENPARM_RANGED] = {0, 0, 0, 0, 1,   0, 0, 200, 2, 0,  0,   0, 2, 0,
                                             0, 1, 0, 0, 0,   1, 1, 1,   5, 0,  200, 0, 0};
const int32_t genparm_max[GENPARM_RANGED] = {
    800, 9, 8, 60, 1000000, 1, 4, 1000000, 99, 10, 4, 4, 16, 200,
    2, 800, 5000, 1, 1000000, 200, 10, 8, 1000, 10000, 1000000, 200, 9};

// Rows follow mode_names. For example, row 5 is AM: its DA_OUTPUT_SPEED, column 24, is 8000,
// inside the limits 200 to 1000000. A row that is too short still compiles, with zeros filling its
// tail.
const int32_t genparm_defaults[MODE_COUNT][GENPARM_RANGED] = {
    {100, 3, 0, 4, 1000, 1, 0, 6000, 6, 2, 2, 0, 8, 20, 0, 150, 100, 0, 0, 5, 4, 1, 99, 500, 6000, 1, 3},
    {100, 3, 0, 1, 1000, 0, 0, 6000, 6, 2, 2, 0, 7, 5, 0, 150, 100, 0, 0, 5, 4, 1, 20, 100, 8000, 1, 3},
    {100, 2, 0, 1, 1000, 1, 0, 6000, 6, 2, 2, 0, 7, 5, 1, 150, 100, 0, 0, 5, 4, 1, 20, 100, 10000, 1, 3},
    {83, 2, 0, 1, 1000, 1, 0, 6000, 6, 2, 2, 0, 7, 5, 1, 150, 100, 0, 0, 5, 4, 1, 10, 100, 10000, 1, 3},
    {84, 2, 0, 1, 1000, 1, 0, 6000, 6, 2, 2, 0, 7, 5, 1, 150, 100, 0, 0, 5, 4, 1, 10, 100, 10000, 1, 3},
    {10, 2, 0, 30, 1000, 0, 0, 6000, 6, 0, 2, 0, 7, 15, 1, 350, 40, 0, 0, 5, 4, 1, 10, 500, 8000, 35, 3},
    {100, 2, 0, 1, 1000, 1, 0, 6000, 6, 2, 2, 0, 7, 5, 1, 150, 100, 0, 0, 5, 4, 1, 10, 500, 10000, 1, 3},
    {83, 2, 0, 1, 1000, 1, 0, 6000, 6, 2, 2, 0, 7, 5, 1, 150, 100, 0, 0, 5, 4, 1, 10, 500, 10000, 1, 3},
    {83, 2, 0, 1, 1000, 1, 0, 6000, 6, 2, 2, 0, 7, 5, 1, 150, 100, 0, 0, 5, 4, 1, 10, 500, 10000, 1, 3},
    {85, 2, 0, 1, 1000, 1, 0, 6000, 6, 2, 2, 0, 7, 5, 1, 150, 100, 0, 0, 5, 4, 1, 10, 500, 10000, 1, 3},
};

const char *const mode_names[MODE_COUNT] = {
    "Weak signal CW", "Normal CW", "Meteor scatter CW", "SSB",     "FM",
    "AM",             "QRSS CW",   "TX TEST",           "SOUNDCARD TEST MODE", "ANALOG HARDWARE TUNE"};
// Same order as mode_names: index 5 pairs "AM" with "par_am".
const char *const mode_parfile_names[MODE_COUNT] = {
    "par_wcw", "par_cw", "par_hsms", "par_ssb", "par_fm",
    "par_am",  "par_qrss", "par_txtest", "par_test", "par_tune"};

// The 40 bytes hold 39 characters and the terminating NUL.
char rec_parfile_name[REC_PARFILE_NAME_SIZE] = {};
// Only a pointer, so the text it refers to must outlive its use. It is null until set, and
// read_parfile hands its path straight to fopen, which needs a real string.
const char *genparm_path = nullptr;
int replay_loop = 0;
int wav_iq = 0;
int wav_invert = 0;

}  // namespace ombrix
