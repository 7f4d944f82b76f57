// The speech processor's and the CW keying's numbered parameter files, their
// checks, and the sizes of the SSB chain with the test that they can run.
#include <climits>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "params/params.h"
#include "tx/tx.h"

namespace ombrix {

// "Level dB" is an attenuation: a negative value would raise the level
// above full scale, so it is refused like the other out-of-range fields.
const tx_proc_key ssb_proc_keys[SSB_PROC_KEYS] = {
  {"Lowest freq", 50, 3000, true},      {"Highest freq", 1000, 8000, true},
  {"Slope", -50, 50, true},             {"Bass", -50, 50, true},
  {"Treble", -50, 50, true},            {"Mic gain", 0, 120, true},
  {"Mic out gain", 0, 80, true},        {"Mic AGC time", 0, 1000, true},
  {"Mic F threshold", 0, 120, true},    {"Mic T threshold", 0, 120, true},
  {"RF1 gain", -50, 120, true},         {"Level dB", 0, INT32_MAX, true},
  {"Check", SSB_PROC_CHECK, SSB_PROC_CHECK, true},
};
// Entry i here, CW_FIELDS[i] and v[i] must mean the same parameter. The 0, 0 bounds of the last
// four entries are not applied, because their tested flag is false and in_ranges passes over them.
const tx_proc_key cw_proc_keys[CW_PROC_KEYS] = {
  {"Rise time", 1000, 100000, true}, {"Level dB", 0, INT32_MAX, true},
  {"Hand key", 0, 0, false},         {"Tone key", 0, 0, false},
  {"ASCII input", 0, 0, false},      {"Check", 0, 0, false},
};

// The live values are separate atomics: each load or store is whole, but a set of them is not, so
// a reader can see some new fields beside old ones while take_ssb_proc runs.
ssb_proc_record txssb;
cw_proc_record txcw;

namespace {

using ssb_member = std::atomic<int32_t> ssb_proc_record::*;
using cw_member = std::atomic<int32_t> cw_proc_record::*;
// The order must match ssb_proc_keys, since both are walked with one index. Positions 0 and 1 must
// stay the two passband edges, which ssb_proc_valid compares by number.
constexpr ssb_member SSB_FIELDS[SSB_PROC_KEYS] = {
  &ssb_proc_record::lowest_freq,     &ssb_proc_record::highest_freq,
  &ssb_proc_record::slope,           &ssb_proc_record::bass,
  &ssb_proc_record::treble,          &ssb_proc_record::mic_gain,
  &ssb_proc_record::mic_out_gain,    &ssb_proc_record::mic_agc_time,
  &ssb_proc_record::mic_f_threshold, &ssb_proc_record::mic_t_threshold,
  &ssb_proc_record::rf1_gain,        &ssb_proc_record::level_db,
  &ssb_proc_record::check,
};
constexpr cw_member CW_FIELDS[CW_PROC_KEYS] = {
  &cw_proc_record::rise_time, &cw_proc_record::level_db,    &cw_proc_record::hand_key,
  &cw_proc_record::tone_key,  &cw_proc_record::ascii_input, &cw_proc_record::check,
};

bool ssb_mode() { return run_mode == 3; }
bool cw_mode() { return run_mode == 0 || run_mode == 1 || run_mode == 2 || run_mode == 6; }

// Each field is built on the address of v[i], so the values must stay in place for as long as the
// fields are in use.
void int_fields(const tx_proc_key *keys, int32_t *v, int count, parfile_field *f) {
  for (int i = 0; i < count; i++) f[i] = parfile_int(keys[i].name, &v[i]);
}

// Both bounds are allowed values: a CW rise time of 1000 passes and 999 is refused.
bool in_ranges(const tx_proc_key *keys, const int32_t *v, int count) {
  for (int i = 0; i < count; i++)
    if (keys[i].tested && (v[i] < keys[i].lo || v[i] > keys[i].hi)) return false;
  return true;
}

// The fields parsed from a file's text (or the file itself when path is
// not null) into values that start as the live ones; true when every key
// was found in order and the values pass the check.
template <class values>
bool parse_into(const char *text, const char *path, const tx_proc_key *keys, int count,
                values &p, bool (*valid)(const values &)) {
  // Sized by the longer key list and shared by both kinds of file, so count must not exceed
  // SSB_PROC_KEYS.
  parfile_field f[SSB_PROC_KEYS];
  int_fields(keys, p.v, count, f);
  const parfile_result r = path != nullptr
                               ? read_parfile(path, "rb", f, count)
                               : parse_parfile(text, static_cast<int>(std::strlen(text)), f, count);
  // The fields point straight into p, so p may be partly overwritten when this returns false;
  // callers should pass a copy they can throw away.
  return r.outcome == PARFILE_ACCEPTED && valid(p);
}

}  // namespace

ssb_proc_values ssb_proc_now() {
  ssb_proc_values p{};
  for (int i = 0; i < SSB_PROC_KEYS; i++) p.v[i] = (txssb.*SSB_FIELDS[i]).load();
  return p;
}

cw_proc_values cw_proc_now() {
  cw_proc_values p{};
  for (int i = 0; i < CW_PROC_KEYS; i++) p.v[i] = (txcw.*CW_FIELDS[i]).load();
  return p;
}

// Nothing is checked here, so the values must have passed ssb_proc_valid first.
void take_ssb_proc(const ssb_proc_values &p) {
  for (int i = 0; i < SSB_PROC_KEYS; i++) (txssb.*SSB_FIELDS[i]).store(p.v[i]);
}

void take_cw_proc(const cw_proc_values &p) {
  for (int i = 0; i < CW_PROC_KEYS; i++) (txcw.*CW_FIELDS[i]).store(p.v[i]);
}

// A passband whose lower edge is not below its upper one has no bins: the
// set-up would divide by zero.
bool ssb_proc_valid(const ssb_proc_values &p) {
  // The ranges of the two edges overlap, so they can both be in range and still make no passband:
  // 2600 with 2600 passes in_ranges and is refused by the second test.
  return in_ranges(ssb_proc_keys, p.v, SSB_PROC_KEYS) && p.v[0] < p.v[1];
}

bool cw_proc_valid(const cw_proc_values &p) {
  return in_ranges(cw_proc_keys, p.v, CW_PROC_KEYS);
}

bool tx_proc_file_name(char *name, int size) {
  if (name == nullptr || size < 1) return false;
  // Emptied before the mode is looked at, so a mode without a parameter file leaves an empty name,
  // which save_tx_proc_params tests for.
  name[0] = 0;
  const char *stem = ssb_mode() ? "par_ssbproc" : cw_mode() ? "par_cwproc" : nullptr;
  if (stem == nullptr) return false;
  // The number is padded to two digits: 7 in an SSB mode gives par_ssbproc07. snprintf returns the
  // length it needed, so n >= size means that the name was cut short.
  const int n = std::snprintf(name, static_cast<size_t>(size), "%s%02d", stem, tg.ssbproc_no);
  return n > 0 && n < size;
}

int check_tx_sound_params() {
  const bool devices = ui.tx_ad_device_no >= 0 && ui.tx_ad_device_no <= 64 &&
                       ui.tx_da_device_no >= 0 && ui.tx_da_device_no <= 64;
  const bool formats = (ui.tx_da_channels == 1 || ui.tx_da_channels == 2) &&
                       (ui.tx_da_bytes == 2 || ui.tx_da_bytes == 4) &&
                       (ui.tx_ad_bytes == 2 || ui.tx_ad_bytes == 4);
  return devices && formats ? 1 : 0;
}

bool parse_ssb_proc(const char *text, ssb_proc_values &p) {
  return parse_into(text, nullptr, ssb_proc_keys, SSB_PROC_KEYS, p, ssb_proc_valid);
}

// p must hold starting values on entry and is only fit for use when the result is true.
bool parse_cw_proc(const char *text, cw_proc_values &p) {
  return parse_into(text, nullptr, cw_proc_keys, CW_PROC_KEYS, p, cw_proc_valid);
}

// The file is read into a copy of the live values; only a file that passes
// every check is taken, so a refused file leaves the running chain as it was.
int read_tx_proc_params() {
  if (check_tx_sound_params() == 0) return 0;
  char name[32];
  if (!tx_proc_file_name(name, sizeof name)) return 0;
  if (ssb_mode()) {
    ssb_proc_values p = ssb_proc_now();
    if (!parse_into(nullptr, name, ssb_proc_keys, SSB_PROC_KEYS, p, ssb_proc_valid)) return 0;
    take_ssb_proc(p);
  } else {
    // This branch can only be a CW mode, because tx_proc_file_name has already failed for modes
    // that are neither.
    cw_proc_values p = cw_proc_now();
    if (!parse_into(nullptr, name, cw_proc_keys, CW_PROC_KEYS, p, cw_proc_valid)) return 0;
    take_cw_proc(p);
  }
  return 1;
}

void save_tx_proc_params(int show) {
  char name[32];
  tx_proc_file_name(name, sizeof name);
  if (!ssb_mode() && !cw_mode()) {
    omberr(918453);
    return;
  }
  // Opening with "w" empties an existing file at once, so the mode is tested before this. An empty
  // name takes the same error path as a failed open.
  std::FILE *file = name[0] != 0 ? std::fopen(name, "w") : nullptr;
  if (file == nullptr) {
    omberr(381164);
    return;
  }
  int32_t v[SSB_PROC_KEYS];
  const tx_proc_key *keys;
  int count;
  if (ssb_mode()) {
    // Stored before the snapshot is taken: ssb_proc_valid demands exactly this value, so a file
    // saved without it would be refused when read back.
    txssb.check = SSB_PROC_CHECK;
    const ssb_proc_values p = ssb_proc_now();
    std::memcpy(v, p.v, sizeof p.v);
    keys = ssb_proc_keys;
    count = SSB_PROC_KEYS;
  } else {
    const cw_proc_values p = cw_proc_now();
    // Copies only the CW values; the rest of v stays unset, and count keeps the later loops away
    // from it.
    std::memcpy(v, p.v, sizeof p.v);
    keys = cw_proc_keys;
    count = CW_PROC_KEYS;
  }
  parfile_field f[SSB_PROC_KEYS];
  int_fields(keys, v, count, f);
  write_parfile_fields(file, f, count);
  write_parfile_trailer(file);
  // With show at 0 the function ends here, without drawing or waiting for a key.
  if (show == 0) return;
  // The list starts on row 4 and is cut off at screen_last_line, so a low screen shows only its
  // first entries.
  for (int i = 0; i < count && 4 + i < screen_last_line; i++) {
    char line[64];
    std::snprintf(line, sizeof line, "%s [%d]", keys[i].name, v[i]);
    screen_text(5, 4 + i, line);
  }
  char text[96];
  std::snprintf(text, sizeof text, "Parameters saved to %s.   %s", name, "Press any key");
  screen_text(10, 7 + count, text);
  await_key_refresh();
}

// Sets only these six fields; gains, AGC time, level and check value keep what they had.
void default_ssb_params() {
  txssb.lowest_freq = 200;
  txssb.highest_freq = 2600;
  txssb.slope = 6;
  txssb.bass = -8;
  txssb.treble = 0;
  txssb.mic_f_threshold = 15;
}

// ---------------------------------------------------------------- SSB sizes

int tx_block_frames(int ad_speed) {
  // The block is 10 ms of frames rounded up to a power of two, as the transforms need: 48000 gives
  // 480 and so 512, 8000 gives 80 and so 128.
  const int frames = static_cast<int>(ad_speed * 0.01);
  int b = 1;
  while (b < frames) b *= 2;
  return b;
}

namespace {
// Rounds down, and is exact for the powers of two used here: 512 gives 9. Values of 1 or less give
// 0.
int log2_of(int n) {
  int k = 0;
  while (n > 1) {
    n /= 2;
    k++;
  }
  return k;
}
}  // namespace

ssb_tx_sizes size_ssb_tx(int ad_speed, int da_speed, int da_channels, int lowest, int highest) {
  ssb_tx_sizes s{};
  s.block = tx_block_frames(ad_speed);
  const int b = s.block;
  // Returning with bin_hz still 0 is the mark by which ssb_tx_sizes_refusal recognises unusable
  // speeds.
  if (ad_speed <= 0 || da_speed <= 0) return s;
  s.bin_hz = static_cast<float>(ad_speed) * 0.5f / static_cast<float>(b);
  s.lo_bin = static_cast<int>(static_cast<float>(lowest) / s.bin_hz);
  // Bin 0 must stay out: ssb_input_transform reads in_fft[2 * B - k], which for k = 0 would lie
  // one past the end.
  if (s.lo_bin < 1) s.lo_bin = 1;
  if (s.lo_bin > b / 3) s.lo_bin = b / 3;
  s.hi_bin = static_cast<int>(static_cast<float>(highest) / s.bin_hz);
  if (s.hi_bin > b / 2 - 2) s.hi_bin = b / 2 - 2;
  if (s.hi_bin < s.lo_bin + 1) s.hi_bin = s.lo_bin + 1;
  float w = static_cast<float>(s.hi_bin - s.lo_bin + 1) * s.bin_hz;
  if (da_channels == 1) w *= 2;
  if (w > 0.75f * static_cast<float>(da_speed)) {
    w = static_cast<float>(da_speed);
    if (da_channels == 1) w *= 0.5f;
    s.hi_bin = s.lo_bin + static_cast<int>(w / s.bin_hz);
  }
  s.base_size = b;
  s.base_n = log2_of(b);
  // Shrinks the baseband transform while the passband stays a small part of it. At 192000 with 200
  // to 2600 Hz, b is 2048 and the bins are 4 to 55; 16 * 61 = 976 is below 2048 and 1024 but not
  // 512, so base_size ends at 512.
  while (s.base_size > 1 &&
         16 * static_cast<int>(static_cast<float>(s.hi_bin - s.lo_bin) * 1.2f) < s.base_size) {
    s.base_size /= 2;
    s.base_n--;
  }
  s.q = s.hi_bin / 2 - s.lo_bin / 2;
  // The passband is laid around position 0, its lower part wrapped to the top end. Bins 4 to 55
  // with base_size 512 give q = 25, start 486 and end 25: 26 + 26 positions for 52 bins.
  s.passband_start = s.base_size - s.q - 1;
  s.passband_end = s.hi_bin - s.lo_bin - s.q - 1;
  // hi_bin lands on passband_end, so position 0 stands for bin hi_bin - passband_end. In the same
  // example that is bin 30, or 1406.25 Hz at 46.875 Hz a bin.
  s.passband_offset_hz = static_cast<float>(s.hi_bin - s.passband_end) * s.bin_hz;
  s.decimation = 1;
  s.clip_size = s.base_size;
  s.clip_n = s.base_n;
  // Keeps the division below from meeting zero; such a passband is refused afterwards by
  // ssb_tx_sizes_refusal.
  if (s.passband_end >= 1) {
    // Doubles the clipper's transform until it is roughly eight times passband_end. At 8000 with
    // 200 to 2600 Hz, 128 / 27 + 1 = 5 becomes 10 in one pass, giving decimation 2 and clip_size
    // 256.
    int k = s.base_size / s.passband_end + 1;
    while (k < 8) {
      s.decimation *= 2;
      k *= 2;
      s.clip_size *= 2;
      s.clip_n++;
    }
  }
  s.ratio = 2.0f * static_cast<float>(da_speed) / static_cast<float>(ad_speed);
  s.upsample = 1;
  s.out_size = b;
  s.out_n = log2_of(b);
  // Powers of two are moved from the ratio into the output transform. Speeds 8000 in and 48000 out
  // start at 12 and stop at 1.5, with upsample 8 and out_size 1024 from a block of 128.
  while (s.ratio > 1.5f) {
    s.ratio *= 0.5f;
    s.upsample *= 2;
    s.out_size *= 2;
    s.out_n++;
  }
  return s;
}

const char *ssb_tx_sizes_refusal(const ssb_tx_sizes &s) {
  // Must be tested first: after the early return of size_ssb_tx the other sizes are 0 too, and the
  // next test would give the wrong reason.
  if (s.bin_hz <= 0.0f) return "The TX sampling speeds must be above 0.";
  if (s.passband_end < 1) return "The TX passband is too narrow for the microphone speed.";
  if (s.out_size < s.clip_size)
    return "The TX output speed is too low for this microphone speed and passband.";
  return nullptr;
}

// Runs the same calculation as setup_ssb_tx on the live parameters, so a refusal can be shown
// before a run. Null means that the sizes are usable.
const char *ssb_tx_rates_refusal() {
  return ssb_tx_sizes_refusal(size_ssb_tx(ui.tx_ad_speed, ui.tx_da_speed, ui.tx_da_channels,
                                          txssb.lowest_freq, txssb.highest_freq));
}

}  // namespace ombrix
