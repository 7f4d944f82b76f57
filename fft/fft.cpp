// The FFT implementation table, the three version tables and the rules by
// which a stage's version number is allowed and bounded on this machine.
#include "fft/fft.h"

namespace ombrix {

// Translates the version number a user picks for an FFT stage into an implementation and decides
// whether this machine may run it. The version tables hold indices into fft_implementations, and
// the column is the version number. version_row selects the row, fft_version_implementation reads
// the entry, and fft_version_allowed checks its needs against the two processor flags. The flags
// start at 0, so MMX and SIMD entries are refused until set_processor_flags has run.
int mmx_present = 0;
int simd_present = 0;

void set_processor_flags(int features) {
  mmx_present = features & 1;
  // SIMD needs bits 0 and 2 together: features 7 sets both flags, while 4 (SSE without MMX) sets
  // neither.
  simd_present = ((features & 5) == 5) ? 1 : 0;
}

// window_type, permute_type, reserved, needs_mmx, needs_simd, name.
const fft_implementation fft_implementations[FFT_IMPLEMENTATION_COUNT] = {
    {1, 1, 15, 0, 0, "Approx Radix 2 DIF C"},
    {1, 1, 15, 0, 0, "Approx Radix 2 DIF ASM"},
    {2, 2, 14, 0, 0, "Split radix DIT C"},
    {4, 0, 15, 0, 0, "Twin approx Radix 4 DIT C"},
    {4, 0, 15, 0, 0, "Approx Radix 4 DIT C"},
    {1, 1, 15, 0, 0, "Twin approx radix 2 DIF ASM"},
    {4, 0, 15, 0, 0, "Radix 4 DIT C"},
    {1, 1, 15, 0, 0, "Radix 2 DIF C"},
    {1, 1, 15, 0, 0, "Radix 2 DIF ASM"},
    {1, 1, 15, 0, 0, "Twin radix 2 DIF ASM"},
    {4, 0, 15, 0, 0, "Twin Radix 4 DIT C"},
    {4, 0, 15, 0, 1, "Twin Radix 4 DIT SIMD"},
    {4, 0, 15, 1, 0, "Twin Radix 4 DIT MMX"},
    {4, 0, 15, 0, 0, "Quad Radix 4 DIT C"},
    {4, 0, 15, 1, 0, "Quad Radix 4 DIT MMX"},
    {4, 0, 15, 0, 0, "Radix 2 DIF C"},
    {4, 0, 15, 0, 0, "Twin Radix 4 DIT C"},
    {4, 0, 15, 1, 0, "Radix 4 DIT MMX"},
};

// In each row the -1 entries must stay at the end and entries with processor needs after the plain
// ones, because fft_highest_version scans up to the first -1 and then steps back from there.
const int fft1_versions[4][FFT1_VERSION_COLUMNS] = {
    {2, -1, -1, -1, -1, -1, -1, -1},  // real, one channel
    {2, -1, -1, -1, -1, -1, -1, -1},  // real, two channels
    {7, 8, 6, -1, -1, -1, -1, -1},    // I/Q, one channel
    {7, 8, 9, 6, 10, 11, -1, -1},     // I/Q, two channels
};

const int fft1_back_versions[2][FFT_BACK_VERSION_COLUMNS] = {
    {10, 12, -1, -1},
    {13, 14, -1, -1},
};

const int fft2_versions[2][FFT2_VERSION_COLUMNS] = {
    {15, 6, 17, -1},
    {15, 16, 12, -1},
};

namespace {

// The row of a stage's version table and its column count; nullptr for an
// unknown stage or row.
const int *version_row(int stage, int row_key, int &columns) {
  switch (stage) {
    case FFT_STAGE_FFT1:
      if (row_key < 0 || row_key > 3) return nullptr;
      columns = FFT1_VERSION_COLUMNS;
      return fft1_versions[row_key];
    case FFT_STAGE_FFT1_BACK:
      if (row_key < 1 || row_key > 2) return nullptr;
      columns = FFT_BACK_VERSION_COLUMNS;
      // These stages are keyed by channel count 1 or 2, hence the shift to row 0 or 1.
      return fft1_back_versions[row_key - 1];
    case FFT_STAGE_FFT2:
      if (row_key < 1 || row_key > 2) return nullptr;
      columns = FFT2_VERSION_COLUMNS;
      return fft2_versions[row_key - 1];
    default:
      return nullptr;
  }
}

bool usable_here(int implementation) {
  const fft_implementation &f = fft_implementations[implementation];
  return (f.needs_mmx == 0 || mmx_present == 1) && (f.needs_simd == 0 || simd_present == 1);
}

}  // namespace

int fft_version_implementation(int stage, int row_key, int version) {
  int columns = 0;
  const int *row = version_row(stage, row_key, columns);
  if (row == nullptr || version < 0 || version >= columns) return -1;
  int impl = row[version];
  return (impl >= 0 && impl < FFT_IMPLEMENTATION_COUNT) ? impl : -1;
}

bool fft_version_allowed(int stage, int row_key, int version) {
  int impl = fft_version_implementation(stage, row_key, version);
  return impl >= 0 && usable_here(impl);
}

// Finds the last filled column, then steps back over entries this machine cannot run. For the
// first FFT with row 3 that is column 5 (implementation 11), or 4 without SIMD. Only that stage's
// table holds an implementation that needs SIMD, so only it gets that test.
int fft_highest_version(int stage, int row_key) {
  int columns = 0;
  const int *row = version_row(stage, row_key, columns);
  if (row == nullptr) return -1;
  int col = 0;
  while (col + 1 < columns && row[col + 1] > 0) col++;
  if (stage == FFT_STAGE_FFT1) {
    while (col > 0 && fft_implementations[row[col]].needs_simd != 0 && simd_present == 0) col--;
  }
  while (col > 0 && fft_implementations[row[col]].needs_mmx != 0 && mmx_present == 0) col--;
  return col;
}

}  // namespace ombrix
