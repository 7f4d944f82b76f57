// Window, bit-reversal and twiddle tables. They are built once per memory plan
// into arrays the caller owns; the kernels then take every window value,
// reversed index, sine and cosine from them. Angles advance by repeated
// addition of a fixed step, never by multiplying the index.
#include <cmath>
#include <numbers>

#include "fft/fft.h"
#include "frame/frame.h"

namespace ombrix {

namespace {

// The lower bound matters for zero, which would pass the bit test: callers give 1 or 2 as the
// smallest size. Example: 8 & 7 is 0 and passes, 12 & 11 is 8 and fails.
bool power_of_two_in_range(int N, int smallest) {
  return N >= smallest && N <= FFT_TABLE_MAX_N && (N & (N - 1)) == 0;
}

// Rounds up for other sizes (9 gives 4), so it is exact only after N is known to be a power of
// two.
int log2_of(int N) {
  int n = 0;
  while ((1 << n) < N) n++;
  return n;
}

// Refuses a builder call whose array cannot hold the table.
bool table_fits(int need, const void *table, int table_size) {
  // The size functions return -1 for a bad type or N, and that value arrives here as need, so one
  // test covers bad arguments and short arrays alike. A need of 0 passes if the pointer is not
  // null.
  if (need < 0 || table == nullptr || table_size < need) {
    omberr(FFT_ERR_TABLE_ARGS);
    return false;
  }
  return true;
}

// A 16-bit table of more than 65536 entries (2N for type 2, else N) is
// cleared and refused whatever its size, as the limit comes first; any other
// unusable type, size or n is refused before anything is written.
template <class T>
void build_permute(int type, int n, int N, T *table, int table_size, bool limit_16bit) {
  // Counted in 64 bits, since 2N can overflow an int before N has been checked.
  const int64_t entries =
      (type < 0 || type > 2 || N < 1) ? -1 : (type == 2 ? 2 * static_cast<int64_t>(N) : N);
  if (limit_16bit && entries > 65536) {
    // A count beyond table_size is replaced by -1 so that it is refused without being narrowed to
    // int; otherwise it is at most table_size and the cast is exact.
    if (!table_fits(entries > table_size ? -1 : static_cast<int>(entries), table, table_size)) {
      return;
    }
    for (int64_t i = 0; i < entries; i++) table[i] = 0;
    omberr(FFT_ERR_PERMUTE_16BIT);
    return;
  }
  int need = permute_table_size(type, N);
  // The order of the two tests keeps log2_of, whose shift would overflow for a huge N, away from
  // unchecked sizes.
  if (need < 0 || n != log2_of(N)) need = -1;
  if (!table_fits(need, table, table_size)) return;
  // r runs through the bit reversals of 0, 1, 2, ... over log2(need) bits.
  const unsigned top = static_cast<unsigned>(need) >> 1;
  // Type 1 flips the top index bit, which exchanges the halves: for N = 8 the order 0 4 2 6 1 5 3
  // 7 becomes 4 0 6 2 5 1 7 3.
  const unsigned flip = (type == 1) ? static_cast<unsigned>(N) / 2 : 0;
  unsigned r = 0;
  for (int k = 0; k < need; k++) {
    table[k] = static_cast<T>(r ^ flip);
    // Adds one to a mirrored number: the carry starts at the top bit and moves down. With top = 4,
    // r = 6 clears 4, clears 2 and sets 1, giving 1. After the last entry every bit clears and bit
    // ends at 0.
    unsigned bit = top;
    while (bit != 0 && (r & bit) != 0) {
      r ^= bit;
      bit >>= 1;
    }
    r |= bit;
  }
}

template <class T>
void build_sincos(int type, int N, T *table, int table_size) {
  int need = sincos_table_size(type, N);
  if (!table_fits(need, table, table_size)) return;
  const int M = need / 2;
  // N = 1 with type 0 or 1 needs no entries; leaving here avoids dividing by zero below.
  if (M == 0) return;
  // M pairs cover the half circle from 0 up to but not including pi. For N = 8, type 0 has M = 4
  // and a step of pi/4; type 2 has M = 8 and half that step.
  const long double step = std::numbers::pi_v<long double> / M;
  long double angle = 0;
  for (int i = 0; i < M; i++) {
    table[2 * i] = static_cast<T>(sinl(angle));
    table[2 * i + 1] = static_cast<T>(cosl(angle));
    angle += step;
  }
}

int16_t truncate_to_int16(double v, double low) {
  // Written as a negated comparison so that NaN also gives 32767. Both limits come before the
  // cast, which is undefined for values out of range.
  if (!(v < 32767.0)) return 32767;
  if (v < low) return static_cast<int16_t>(low);
  return static_cast<int16_t>(v);  // conversion truncates toward zero
}

}  // namespace

// The half-range types need one extra entry because they include the centre point.
int window_table_size(int type, int N) {
  if (!power_of_two_in_range(N, 2)) return -1;
  switch (type) {
    case 1: case 4: case 6: case 9: return N;
    case 2: return N + 1;
    case 3: case 5: return N / 2 + 1;
    default: return -1;
  }
}

void make_window(int type, int N, int P, float *table, int table_size) {
  // A zero power leaves the table untouched and reports no error, even if other arguments are bad.
  if (P == 0) return;
  if (!table_fits(window_table_size(type, N), table, table_size)) return;
  if (type == 5 || type == 6) {
    const int half = N / 2;
    for (int t = 0; t <= half; t++) table[t] = 1.0f;
    // The taper spans d = 3N/8 entries and follows 1 - (e/d)^2 down to the edge. For N = 16, d is
    // 6, so table[6] = 1, table[3] = 0.75 and table[0] is about 0; rounding below zero is clamped.
    const int d = N / 2 - N / 8;
    const float k = static_cast<float>(1.0 / (static_cast<double>(d) * d));
    for (int e = 0; e <= d; e++) {
      float v = static_cast<float>(table[d - e] - static_cast<double>(e) * e * k);
      table[d - e] = v < 0.0f ? 0.0f : v;
    }
    if (type == 6) {
      for (int t = 0; t < half; t++) {
        // The 0.05 keeps the reciprocal finite where the taper reaches zero: the edge becomes
        // about 400. Mirrored writes land only in the upper half, so they never disturb a value
        // still to be read.
        float r = table[t] + 0.05f;
        float v = 1.0f / (r * r);
        table[t] = v;
        table[N - 1 - t] = v;
      }
    }
    return;
  }
  const int size = (type == 2) ? 2 * N : N;
  const double step = std::numbers::pi / size;
  // Half a step of offset puts the samples between grid points, so the sine is not zero at the
  // first one.
  double angle = (type == 2 || type == 4 || type == 9) ? 0.5 * step : 0.0;
  if (type == 9) {
    const double scale = 1.0 / size;
    for (int t = 0; t < size; t++) {
      table[t] = static_cast<float>(scale * std::pow(std::sin(angle), P));
      angle += step;
    }
    return;
  }
  const int half = size / 2;
  double sum = 0.0;
  for (int j = 0; j <= half; j++) {
    float v = static_cast<float>(std::pow(std::sin(angle), P));
    table[j] = v;
    sum += static_cast<double>(v) * v;
    angle += step;
  }
  if (type == 3) {
    // The sine is zero at index 0, so its reciprocal is replaced by 1. This type returns before
    // the normalisation.
    table[0] = 1.0f;
    for (int j = 1; j <= half; j++) table[j] = 1.0f / table[j];
    return;
  }
  // Twice the half-range sum approximates the full window's sum of squares, so the scaled window
  // has an rms value near 1 for large N.
  const double factor = 1.0 / std::sqrt(2.0 * sum / size);
  for (int j = 0; j <= half; j++) table[j] = static_cast<float>(table[j] * factor);
  if (type == 4) {
    for (int t = half; t < size; t++) table[t] = table[size - 1 - t];
    return;
  }
  if (type == 1) {
    // Fold into pairs {W[m], W[m + N/2]}: even slots take W[m] from the first
    // half, odd slots W[m + N/2] = W[N/2 - m] from the even slots.
    const float kept = table[1];
    table[1] = table[half];
    // Runs downwards because slot 2m lies above m, so a source is read before it is overwritten;
    // W[1] was saved since slot 1 is already taken. For N = 8 the result is W0 W4 W1 W3 W2 W2 W3
    // W1.
    for (int m = half - 1; m >= 2; m--) table[2 * m] = table[m];
    if (N >= 4) table[2] = kept;
    for (int m = 1; m < half; m++) table[2 * m + 1] = table[N - 2 * m];
  }
}

int window_int16_table_size(int type, int N) {
  if (!power_of_two_in_range(N, 2)) return -1;
  if (type == 0) return N;
  if (type == 3) return 4 * (N / 2 + 1);
  return -1;
}

void make_window_int16(int type, int N, int P, int16_t *table, int table_size) {
  if (P < 1) return;
  if (!table_fits(window_int16_table_size(type, N), table, table_size)) return;
  const double step = std::numbers::pi / N;
  double angle = 0.0;
  if (type == 0) {
    for (int i = 0; i < N; i++) {
      table[i] = truncate_to_int16(std::pow(std::sin(angle), P) * 32768.5, 0.0);
      angle += step;
    }
    return;
  }
  for (int l = 0; l < 4; l++) table[l] = 0;  // the window is zero at angle 0
  for (int i = 1; i <= N / 2; i++) {
    angle += step;
    // Half the reciprocal window, saturating at 32767 near the edge. For N = 8 and P = 1, i = 1
    // saturates, i = 2 gives 23170 and the centre 16384. Each value is stored four times in a row.
    int16_t v = truncate_to_int16(0.5 / std::pow(std::sin(angle), P) * 32768.5, 0.0);
    for (int l = 0; l < 4; l++) table[4 * i + l] = v;
  }
}

int mmx_sincos_table_size(int N) { return power_of_two_in_range(N, 2) ? 2 * N : -1; }

void make_mmx_sincos(int N, int16_t *table, int table_size) {
  if (!table_fits(mmx_sincos_table_size(N), table, table_size)) return;
  const int entries = N / 2;
  const long double step = std::numbers::pi_v<long double> / entries;
  long double angle = 0;
  for (int i = 0; i < entries; i++) {
    // The lower limit of -32767 keeps the negated sine below representable in 16 bits. Each entry
    // is {c, s, -s, c}, the two rows of a rotation; angle 0 gives {32767, 0, 0, 32767}.
    int16_t c = truncate_to_int16(static_cast<double>(cosl(angle) * 32767.5L), -32767.0);
    int16_t s = truncate_to_int16(static_cast<double>(sinl(angle) * 32767.5L), -32767.0);
    table[4 * i] = c;
    table[4 * i + 1] = s;
    table[4 * i + 2] = static_cast<int16_t>(-s);
    table[4 * i + 3] = c;
    angle += step;
  }
}

int permute_table_size(int type, int N) {
  if (type < 0 || type > 2 || !power_of_two_in_range(N, 1)) return -1;
  return type == 2 ? 2 * N : N;
}

void make_permute_table(int type, int n, int N, uint16_t *table, int table_size) {
  build_permute(type, n, N, table, table_size, true);
}

void make_permute_table_i32(int type, int n, int N, int32_t *table, int table_size) {
  build_permute(type, n, N, table, table_size, false);
}

int sincos_table_size(int type, int N) {
  if (type < 0 || type > 2 || !power_of_two_in_range(N, 1)) return -1;
  // The integer halving makes N = 1 a valid empty table of size 0 rather than an error.
  return type == 2 ? 2 * N : 2 * (N / 2);
}

void make_sincos_table(int type, int N, float *table, int table_size) {
  build_sincos(type, N, table, table_size);
}

void make_sincos_table_d(int type, int N, double *table, int table_size) {
  build_sincos(type, N, table, table_size);
}

void init_fft_tables(int type, int n, int N, float *sincos, int sincos_size, uint16_t *permute,
                     int permute_size) {
  // The two builders check their arguments separately, so a refused permutation table does not
  // stop the sine table from being built.
  make_permute_table(type, n, N, permute, permute_size);
  make_sincos_table(type, N, sincos, sincos_size);
}

void init_fft_tables_d(int type, int n, int N, double *sincos, int sincos_size, uint16_t *permute,
                       int permute_size) {
  make_permute_table(type, n, N, permute, permute_size);
  make_sincos_table_d(type, N, sincos, sincos_size);
}

}  // namespace ombrix
