// FFT engine and numeric utilities: the table of FFT implementations and the
// three version tables from which a stage picks its kernel, the processor
// feature test and the choice of the vector unit the kernels run on, the
// window, bit-reversal and twiddle table builders, the FFT kernels (portable
// float, x87, 16-bit saturating MMX, SSE) and the peak-fit and least-squares
// helpers.
//
// Kernels work in place on interleaved complex data ({re, im} per point,
// {re1, im1, re2, im2} for two RF channels), take every sine, cosine, window
// value and reversed index from prebuilt tables and allocate nothing. Table
// builders fill arrays the caller owns; every builder is told how many
// elements the array holds and refuses (internal error) rather than write past
// it. Kernels check their size arguments against the sizes they can serve and
// refuse with an internal error instead of indexing outside their tables.
#pragma once

#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- internal errors
inline constexpr int FFT_ERR_PERMUTE_16BIT = 937;  // 16-bit permutation table over 65536 entries
inline constexpr int FFT_ERR_TABLE_ARGS = 938;     // table builder: bad type, size or too small an array
inline constexpr int FFT_ERR_KERNEL_SIZE = 939;    // kernel: size outside what it can transform
inline constexpr int FFT_ERR_MMX_ATTENUATION = 940;  // MMX backward: attenuation outside its schedule
inline constexpr int FFT_ERR_RING = 941;           // input stage: ring size or block start unusable
inline constexpr int FFT_ERR_LSQ_TERMS = 1051;     // least squares with more than 10 terms

// ---------------------------------------------------------------- processor features
// Processor features: bit 0 MMX, bit 1 FXSR, bit 2 SSE, all other bits 0.
int cpu_features();
extern int mmx_present;    // MMX kernels allowed
extern int simd_present;   // MMX and SSE both present: SIMD kernels allowed
// mmx_present := bit 0, simd_present := 1 when bits 0 and 2 are both set.
void set_processor_flags(int features);

// The processor query behind cpu_features. It returns false when the processor
// has no CPUID instruction (the ID flag, bit 21 of the flags register, cannot
// be toggled); otherwise it runs CPUID function `leaf` and returns true.
// cpu_features calls it through cpuid_query, which tests point elsewhere to
// model other processors.
struct cpuid_regs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
using cpuid_function = bool (*)(uint32_t leaf, cpuid_regs &out);
bool cpuid_hardware(uint32_t leaf, cpuid_regs &out);
extern cpuid_function cpuid_query;  // cpuid_hardware unless replaced

// The vector unit the float and 16-bit kernels run on. Each kernel is written
// once over a lane type and built for every unit; the widest unit that this
// processor and its operating system support (and every narrower one) is
// chosen once as the program starts. It changes no version table, no allowed
// or offered version and no result beyond float rounding (16-bit kernels give
// the same bits on every unit).
enum vector_unit : int { VECTOR_PORTABLE = 0, VECTOR_SSE2 = 1, VECTOR_AVX2 = 2, VECTOR_AVX512 = 3 };
// Bit 1 << unit for each unit the processor offers (VECTOR_PORTABLE always).
int cpu_vector_features();
// The widest unit u of `features` such that every unit up to u is in it.
int widest_vector_unit(int features);
extern int fft_vector_unit;
// Chooses fft_vector_unit again with the units of `hidden` (bits 1 << unit)
// taken away, as on a processor without them; tests use it.
void select_vector_unit(int hidden);

// ---------------------------------------------------------------- implementations
inline constexpr int FFT_IMPLEMENTATION_COUNT = 18;
struct fft_implementation {
  uint8_t window_type;   // layout argument of make_window
  uint8_t permute_type;  // table type of make_permute_table
  uint8_t reserved;      // 14 in "Split radix DIT C", 15 elsewhere; read by nothing
  uint8_t needs_mmx;     // MMX kernel; backward and second stage keep 16-bit data
  int32_t needs_simd;    // SSE kernel (only zero versus non-zero counts)
  const char *name;
};
extern const fft_implementation fft_implementations[FFT_IMPLEMENTATION_COUNT];

// Version tables: implementation numbers, -1 where the combination is not
// allowed. fft1_versions by fft1mode = (ui.rx_input_mode >> 1) & 3 and "First
// forward FFT version"; the other two by ui.rx_rf_channels - 1 and "First
// backward FFT version" or "Second forward FFT version".
inline constexpr int FFT1_VERSION_COLUMNS = 8;
inline constexpr int FFT_BACK_VERSION_COLUMNS = 4;
inline constexpr int FFT2_VERSION_COLUMNS = 4;
extern const int fft1_versions[4][FFT1_VERSION_COLUMNS];
extern const int fft1_back_versions[2][FFT_BACK_VERSION_COLUMNS];
extern const int fft2_versions[2][FFT2_VERSION_COLUMNS];

// The three stages that select a kernel through a version table. The row key
// is fft1mode (0..3) for FFT_STAGE_FFT1 and ui.rx_rf_channels (1 or 2) for the
// other two.
enum fft_stage : int { FFT_STAGE_FFT1 = 0, FFT_STAGE_FFT1_BACK = 1, FFT_STAGE_FFT2 = 2 };
// The implementation number of a stage's version, -1 when the row or the
// column lies outside the table or the entry is -1.
int fft_version_implementation(int stage, int row_key, int version);
// The version may be used on this machine: it names an implementation whose
// MMX and SSE needs are met by mmx_present and simd_present.
bool fft_version_allowed(int stage, int row_key, int version);
// The highest version the user may enter for the stage and row (the lower
// limit is 0); -1 for an unknown stage or row.
int fft_highest_version(int stage, int row_key);

// ---------------------------------------------------------------- tables
// N is the number of complex points of the transform a table serves (a power
// of two) and n = log2 N. The last argument of every builder is the number of
// elements (of the array's element type) the caller's array holds; a builder
// whose type, N or n is unusable, or whose table needs more elements, reports
// FFT_ERR_TABLE_ARGS and writes nothing. The *_table_size functions give the
// elements a table needs (-1 for an unknown type or a size below 2).
inline constexpr int FFT_TABLE_MAX_N = 1 << 26;

// Window of power P in the layout of its type: 1 (N values, radix-2 folded
// pairs), 2 (N + 1, half of a 2N window), 3 (N/2 + 1, inverse half window),
// 4 (N, full window at half-sample offsets), 5 (N/2 + 1, parabolic ramp),
// 6 (N, inverse of the ramp), 9 (N, 1/N times the window). P = 0 leaves the
// table untouched.
int window_table_size(int type, int N);
void make_window(int type, int N, int P, float *table, int table_size);
// 16-bit windows: type 0 N values, type 3 N/2 + 1 entries of four equal
// values (4 x (N/2 + 1) int16). P below 1 leaves the table untouched.
int window_int16_table_size(int type, int N);
void make_window_int16(int type, int N, int P, int16_t *table, int table_size);
// MMX twiddles: N/2 entries {c, s, -s, c} (2N int16), c and s of 2 pi i / N
// scaled by 32767.5, truncated, limited to -32767..32767.
int mmx_sincos_table_size(int N);
void make_mmx_sincos(int N, int16_t *table, int table_size);
// Bit-reversal tables: type 0 r(k), type 1 r(k) XOR N/2 (N entries), type 2
// r(k) over n + 1 bits (2N entries). The 16-bit form refuses more than 65536
// entries with FFT_ERR_PERMUTE_16BIT after clearing the table.
int permute_table_size(int type, int N);
void make_permute_table(int type, int n, int N, uint16_t *table, int table_size);
void make_permute_table_i32(int type, int n, int N, int32_t *table, int table_size);
// Twiddles {sin, cos} of i pi / M, M = N/2 entries (M = N for type 2): 2M
// floats or doubles.
int sincos_table_size(int type, int N);
void make_sincos_table(int type, int N, float *table, int table_size);
void make_sincos_table_d(int type, int N, double *table, int table_size);
// make_permute_table then make_sincos_table (or make_sincos_table_d): the set
// for dif_fft_neg, dif_fft_pos and real_split_radix_fft (or the double ones).
void init_fft_tables(int type, int n, int N, float *sincos, int sincos_size, uint16_t *permute,
                     int permute_size);
void init_fft_tables_d(int type, int n, int N, double *sincos, int sincos_size, uint16_t *permute,
                       int permute_size);

// ---------------------------------------------------------------- reversal tiles
// Visits i = 0, unit, 2 unit, ..., 2^n - unit (unit a power of two up to 16)
// in an order that keeps the bit reversals of neighbouring visits close
// together: with i = a 2^(n-q) + m 2^q + b (a and b of q bits, q = 3, or 4
// for a unit of 16) it visits, for each middle part m in turn, every b of
// every a. The reversal of i is rev(b) 2^(n-q) + rev(m) 2^q + rev(a), so the
// visits of one m read or write through a bit-reversal table 2^q runs of 2^q
// neighbouring points while i runs through 2^q runs of 2^q points: with q = 3
// 16 cache lines of complex floats, which the level-1 cache holds even where
// the power-of-two distances put them all in one set of its 12 ways. Below
// 2^(2q) points the order is the natural one. Stages that gather or scatter
// through a permutation table walk it so; any table gives the same result in
// any order.
template <class F>
inline void for_each_in_reversal_tiles(int n, int unit, F &&visit) {
  const int q = unit > 8 ? 4 : 3;
  if (n < 2 * q) {
    for (int i = 0; i < (1 << n); i += unit) visit(i);
    return;
  }
  const int high = n - q, middle = 1 << (n - 2 * q), side = 1 << q;
  for (int m = 0; m < middle; m++) {
    for (int a = 0; a < side; a++) {
      const int base = (a << high) + (m << q);
      for (int b = 0; b < side; b += unit) visit(base + b);
    }
  }
}

// ---------------------------------------------------------------- size checks
// Largest log2 size of the kernels that need no 16-bit index table.
inline constexpr int FFT_KERNEL_MAX_N = 26;
// True when N = 2^n and n_min <= n <= n_max; otherwise reports
// FFT_ERR_KERNEL_SIZE. Every kernel calls it before touching its arrays.
bool fft_kernel_size_ok(int N, int n, int n_min, int n_max);

// ---------------------------------------------------------------- portable kernels
// Complete radix-2 transforms of N = 2^n points (n 0..16), natural order in
// and out. sincos: N/2 entries {sin, cos} (make_sincos_table type 0 or 1),
// permute: the type-0 bit-reversal table.
void dif_fft_neg(int N, int n, float *data, const float *sincos, const uint16_t *permute);
void dif_fft_pos(int N, int n, float *data, const float *sincos, const uint16_t *permute);
void dif_fft_twin_neg(int N, int n, float *data, const float *sincos, const uint16_t *permute);
// dif_fft_pos of two channels {re1, im1, re2, im2} per point at once, each
// value through the butterflies it would meet alone.
void dif_fft_twin_pos(int N, int n, float *data, const float *sincos, const uint16_t *permute);
void dif_fft_neg_d(int N, int n, double *data, const double *sincos, const uint16_t *permute);
// Inverse DFT multiplied by 1/N.
void dif_fft_pos_d(int N, int n, double *data, const double *sincos, const uint16_t *permute);
// Forward DFT of count = 2^(n+1) real values (n 1..15) given in bit-reversed
// order (type-2 permutation); table: the type-2 twiddles for count/2. Out:
// slot 0 X[0], slot count/2 X[count/2], slot k Re X[k] and slot count - k
// Im X[k] for k = 1..count/2 - 1.
void real_split_radix_fft(float *data, int count, int n, const float *sincos);
// Passes 2 to n - 1 of a radix-2 DIF transform, twiddle cos + i sin (none for
// n of 2 or less); the caller does the first and the last pass.
void radix2_dif_passes(int N, int n, float *data, const float *sincos);
// Radix-4 DIT passes after the caller's first radix-4 stage, including the
// final pass that stores conjugates with the halves exchanged (n at least 3).
void radix4_dit_passes(int N, int n, float *data, const float *sincos);
void twin_radix4_dit_passes(int N, int n, float *data, const float *sincos);
// The radix-4 passes of the float second FFT (implementations 6 and 16),
// one call per pass so that the step can stop between them; `channels`
// complex values per point (1 or 2), n at least 3. A pass of span s (4, 16,
// ..., at most N/4): for each group of 4s points and k < s, with a, p, c, q
// the points k, k + s, k + 2s, k + 3s, W1 = entry k x step and W2 = entry
// 2k x step (step N / 4s) taken as cos - i sin: P = p W2, Q = q W2, A = a +
// P, B = a - P, C = (c + Q) W1, D = (c - Q) W1; k := A + C, k + s := B - iD,
// k + 2s := A - C, k + 3s := B + iD. The last pass: n odd, for k < N/2 with
// a = point k, p = point k + N/2: k := conj(a + p W^k), k + N/2 := conj(a -
// p W^k); n even, the pass of span N/4 with every result conjugated.
void fft2_radix4_pass(int N, int n, float *data, const float *sincos, int channels, int span);
void fft2_radix4_last_pass(int N, int n, float *data, const float *sincos, int channels);
// Exchanges point i and point i + N/2 of a one-channel complex array.
void swap_complex_halves(int N, float *data);

// The first and the last stage of the radix-2 first FFT (implementations 7,
// 8 and 9), which its step folds into the copies around the passes.
// Input: with a and b the complex words of frames i and i + N/2 of the ring
// `words` (word_mask + 1 words; frame i at first_word + i frame_words,
// wrapped; the channel's two words first), w0 = window[2i], w1 =
// window[2i + 1] (1 when window is null): element i := conj(w0 a + w1 b),
// element N/2 + i := conj(w0 a - w1 b) (cos + i sin) of entry i of sincos,
// for i < N/2 (N a power of two, at least 4), into work (stride 2 or 4
// floats per point). Output: for even i, bin permute[i] := e[i] + e[i+1] and
// bin permute[i+1] := e[i] - e[i+1] of slot (slot_stride floats per point).
void radix2_fft1_input_16(int N, const int16_t *words, int word_mask, int first_word,
                          int frame_words, const float *window, const float *sincos, float *work,
                          int stride);
void radix2_fft1_input_32(int N, const int32_t *words, int word_mask, int first_word,
                          int frame_words, const float *window, const float *sincos, float *work,
                          int stride);
void radix2_fft1_output(int N, int n, const float *work, int stride, const uint16_t *permute,
                        float *slot, int slot_stride);

// The first radix-4 stage of the float backward first FFT: N = 2^n points
// (n 2..16) of `point_values` values (4 or 8: one or two groups of two
// complex values) of `in`, gathered through the type-0 bit-reversal table;
// group g of every point goes to the array of 4 N floats at out + 4 g N.
// With a, b, c, d the groups of the points at entries 4i .. 4i + 3, slots
// 4i .. 4i + 3 := (a + b) + (c + d), (a - b) - i (c - d), (a + b) - (c + d),
// (a - b) + i (c - d). The 16-bit form converts the values on the way.
void back_radix4_input(int N, int n, const float *in, int point_values, const uint16_t *permute,
                       float *out);
void back_radix4_input_16(int N, int n, const int16_t *in, int point_values,
                          const uint16_t *permute, float *out);

// ---------------------------------------------------------------- x87 kernels
// The passes of radix2_dif_passes (n at least 3), the difference and the
// products kept in a precision above float (double, on every vector unit)
// until the results are stored.
void radix2_dif_passes_asm(int N, int n, float *data, const float *sincos);
void twin_radix2_dif_passes_asm(int N, int n, float *data, const float *sincos);

// ---------------------------------------------------------------- SSE kernels
// Input stages of the two-channel I/Q first FFT: N = 2^n frames {I1, Q1, I2,
// Q2} (n 5..16) of the ring `timf1` (word_mask + 1 words, a power of two),
// starting at word `block_start` (a multiple of 4), gathered through the
// type-0 bit-reversal table, windowed (win variants, type-4 window) and
// combined into the first radix-4 stage in `out` (N points of four floats).
void sse_fft1_input_16(int N, int n, const int16_t *timf1, int word_mask, int block_start,
                       const uint16_t *permute, float *out);
void sse_fft1_input_32(int N, int n, const int32_t *timf1, int word_mask, int block_start,
                       const uint16_t *permute, float *out);
void sse_fft1_input_win_16(int N, int n, const int16_t *timf1, int word_mask, int block_start,
                           const uint16_t *permute, const float *window, float *out);
void sse_fft1_input_win_32(int N, int n, const int32_t *timf1, int word_mask, int block_start,
                           const uint16_t *permute, const float *window, float *out);
// The passes of twin_radix4_dit_passes with SSE (n at least 5).
void sse_twin_radix4_passes(int N, int n, float *data, const float *sincos);

// ---------------------------------------------------------------- MMX kernels
// 16-bit fixed point: every addition and subtraction saturates, a rotation by
// a twiddle {c, s, -s, c} forms re c + im s and im c - re s exactly and shifts
// them right by 15 (16 where a stage halves) before packing with saturation.

// Pass state of the resumable 16-bit second-FFT passes: the twiddle step in
// table entries and the group and span in 16-bit values of the transform
// (2 values per point with one RF channel, 4 with two). Start: N/16, 16
// points, 4 points; each pass divides the step by 4 and multiplies group and
// span by 4.
struct mmx_pass_stride {
  int twiddle_step;
  int group;
  int span;
};

// Second FFT, N = 2^n (n 4..26). timf2: the 16-bit ring of timf2_mask + 1
// values (a power of two), one point = {weak, strong} complex values (1ch,
// 4 values) or {weak1, weak2, strong1, strong2} (2ch, 8 values); block_pos:
// value position of the block's first point (a multiple of the point size).
// permute: 32-bit byte offsets r(k) x 8 (1ch) or r(k) x 16 (2ch); window:
// N 16-bit values in slot order. out: the transform slot, N points.
void mmx_fft2_input_1ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                        const int32_t *permute, int16_t *out);
void mmx_fft2_input_win_1ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                            const int32_t *permute, const int16_t *window, int16_t *out);
void mmx_fft2_input_2ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                        const int32_t *permute, int16_t *out);
void mmx_fft2_input_win_2ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,
                            const int32_t *permute, const int16_t *window, int16_t *out);
// One radix-4 pass in place, reading and advancing the stride: early (no
// scaling), turn (second half-stage halves), late (both half-stages halve).
// sincos: make_mmx_sincos for N.
void mmx_fft2_pass_early_1ch(int N, int n, int16_t *data, const int16_t *sincos,
                             mmx_pass_stride &stride);
void mmx_fft2_pass_turn_1ch(int N, int n, int16_t *data, const int16_t *sincos,
                            mmx_pass_stride &stride);
void mmx_fft2_pass_late_1ch(int N, int n, int16_t *data, const int16_t *sincos,
                            mmx_pass_stride &stride);
void mmx_fft2_pass_early_2ch(int N, int n, int16_t *data, const int16_t *sincos,
                             mmx_pass_stride &stride);
void mmx_fft2_pass_turn_2ch(int N, int n, int16_t *data, const int16_t *sincos,
                            mmx_pass_stride &stride);
void mmx_fft2_pass_late_2ch(int N, int n, int16_t *data, const int16_t *sincos,
                            mmx_pass_stride &stride);
// The final pass (radix 2 for n odd, radix 4 late for n even) with the real
// parts negated: afterwards position k holds -(1/2^h) sum x[m] e^(+2 pi i k m/N).
void mmx_fft2_last_pass_1ch(int N, int n, int16_t *data, const int16_t *sincos);
void mmx_fft2_last_pass_2ch(int N, int n, int16_t *data, const int16_t *sincos);

// Backward first FFT, N = 2^n (n 6..16): radix-4 DIT of `input` (points in bin
// order, {weak, strong} per point with one RF channel, {weak1, weak2, strong1,
// strong2} with two) through the type-0 bit-reversal table into `work` in
// natural order, divided by 2^att_n on the way (2 <= att_n and att_n +
// (att_n mod 2) <= n - 4). sincos: make_mmx_sincos for N.
void mmx_ifft_1ch(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,
                  const int16_t *sincos, int16_t *work);
void mmx_ifft_2ch(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,
                  const int16_t *sincos, int16_t *work);

// The 16-bit kernels once more, for the portable forms below and the sets of
// the vector units (int16_kernels.h).
#define OMBRIX_MMX_KERNEL_DECLS                                                                \
  void mmx_fft2_input_1ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,  \
                          const int32_t *permute, int16_t *out);                               \
  void mmx_fft2_input_win_1ch(int N, int n, const int16_t *timf2, int timf2_mask,              \
                              int block_pos, const int32_t *permute, const int16_t *window,    \
                              int16_t *out);                                                   \
  void mmx_fft2_input_2ch(int N, int n, const int16_t *timf2, int timf2_mask, int block_pos,  \
                          const int32_t *permute, int16_t *out);                               \
  void mmx_fft2_input_win_2ch(int N, int n, const int16_t *timf2, int timf2_mask,              \
                              int block_pos, const int32_t *permute, const int16_t *window,    \
                              int16_t *out);                                                   \
  void mmx_fft2_pass_early_1ch(int N, int n, int16_t *data, const int16_t *sincos,            \
                               mmx_pass_stride &stride);                                       \
  void mmx_fft2_pass_turn_1ch(int N, int n, int16_t *data, const int16_t *sincos,             \
                              mmx_pass_stride &stride);                                        \
  void mmx_fft2_pass_late_1ch(int N, int n, int16_t *data, const int16_t *sincos,             \
                              mmx_pass_stride &stride);                                        \
  void mmx_fft2_pass_early_2ch(int N, int n, int16_t *data, const int16_t *sincos,            \
                               mmx_pass_stride &stride);                                       \
  void mmx_fft2_pass_turn_2ch(int N, int n, int16_t *data, const int16_t *sincos,             \
                              mmx_pass_stride &stride);                                        \
  void mmx_fft2_pass_late_2ch(int N, int n, int16_t *data, const int16_t *sincos,             \
                              mmx_pass_stride &stride);                                        \
  void mmx_fft2_last_pass_1ch(int N, int n, int16_t *data, const int16_t *sincos);            \
  void mmx_fft2_last_pass_2ch(int N, int n, int16_t *data, const int16_t *sincos);            \
  void mmx_ifft_1ch(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,   \
                    const int16_t *sincos, int16_t *work);                                     \
  void mmx_ifft_2ch(int N, int n, int att_n, const int16_t *input, const uint16_t *permute,   \
                    const int16_t *sincos, int16_t *work);

// The portable forms of the processor-specific kernels: the same arithmetic in
// plain C++ (the MMX kernels give the same bits). On processors without the
// instructions the kernels above run these.
namespace portable {
void sse_fft1_input_16(int N, int n, const int16_t *timf1, int word_mask, int block_start,
                       const uint16_t *permute, float *out);
void sse_fft1_input_32(int N, int n, const int32_t *timf1, int word_mask, int block_start,
                       const uint16_t *permute, float *out);
void sse_fft1_input_win_16(int N, int n, const int16_t *timf1, int word_mask, int block_start,
                           const uint16_t *permute, const float *window, float *out);
void sse_fft1_input_win_32(int N, int n, const int32_t *timf1, int word_mask, int block_start,
                           const uint16_t *permute, const float *window, float *out);
void sse_twin_radix4_passes(int N, int n, float *data, const float *sincos);
OMBRIX_MMX_KERNEL_DECLS
}  // namespace portable

// ---------------------------------------------------------------- numeric helpers
// Parabola through three equally spaced values: the peak value and the offset
// of the peak from the centre sample, limited to -1..+1.
void parabolic_peak(float &peak, float &position, float left, float centre, float right);

// The shared least-squares record, filled by the caller: lsq_rows equations
// (m), lsq_terms coefficients (n, 1..10, m >= n), lsq_matrix m x n floats in
// column order (element (i, j) at j x m + i), lsq_rhs m floats or m {re, im}
// pairs; both are overwritten. lsq_solution receives n floats or n pairs.
inline constexpr int LSQ_MAX_TERMS = 10;
extern int lsq_rows;
extern int lsq_terms;
extern float *lsq_matrix;
extern float *lsq_rhs;
extern float lsq_solution[2 * LSQ_MAX_TERMS];
// Householder QR with column pivoting. 0: lsq_solution holds the solution.
// -1: more than 10 terms (internal error 1051, record untouched), every column
// zero (nothing written), fewer rows than terms or no record (nothing
// written), or a system it cannot solve: a zero pivot (linearly dependent
// columns) or a non-finite one, or a non-finite solution (lsq_solution not
// written).
int least_squares_fit();
int least_squares_fit_complex();

}  // namespace ombrix
