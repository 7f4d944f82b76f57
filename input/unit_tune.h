// The unit calibration of ANALOG HARDWARE TUNE: the units it trims, the
// port steps it clocks them with, and the measurement state of thread 18.
#pragma once

namespace ombrix {

// The units by the key that picks them: address, shift-register bits,
// spectrum segments per position, slot shift of the RXK1 composite, slot
// distance between positions, the reference level set on the pick, and the
// suffix in the texts.
struct tune_unit {
  int key;
  const char *name;
  int address, bits, segments, shift, stride;
  float offset;
  const char *suffix;
};
extern const tune_unit tune_units[4];
const tune_unit *tune_unit_for_key(int key);  // null for any other key

// CONTROL := value and 1 ms; one clock pulse with the data bit (inverted on
// CONTROL bit 3); the echo of `bit` read with the unit addressed (a wrong
// one counted in unit_error); a whole word sent and echoed bit by bit,
// least significant first, with DATA 0 between the bits.
void parport_control_write(int value);
void unit_clock_bit(int bit);
void unit_echo_test(int address, int bit);
void unit_word_send(int address, int word, int bits);

// The measurement of thread 18: the power sums by slot {channel 0, channel
// 1}, the marker rows on the screen, the picked unit, the position in the
// cycle and the slot offset of the position.
struct unit_tune_state {
  float sums[256][2];
  int rows[64];
  const tune_unit *unit = nullptr;
  int pos = 0, base = 0;
};
void tune_init(unit_tune_state &t);
// The pixel row of a sum's marker: screen height less the level in 0.01 dB
// above the reference, kept between row 30 and height - 9 (a sum of 0 at
// the bottom).
int tune_level_row(float sum, float offset, int height);
// The RXK1 composite: the positions' slots added onto the first `stride`
// slots, each then divided by the number of positions covering it.
void tune_rxk1_composite(unit_tune_state &t);
// The drawing of a finished cycle (the RXK1 composite and its averages
// first), then the sums of the cycle cleared; false when the kill flag is
// set.
bool tune_draw_cycle(unit_tune_state &t);
// Adds one first-FFT transform (`slot`, {re0, im0, re1, im1} per bin) of
// `size` bins to the sums of the current position, each bin weighted and
// corrected by the filter correction of the mirrored bin.
void tune_add_transform(unit_tune_state &t, const float *slot, const float *weight,
                        const float *filter_corr, int size);

}  // namespace ombrix
