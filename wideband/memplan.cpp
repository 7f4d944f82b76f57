// The "fft1,fft2" memory plan: every ring, table and work area of the
// wideband chain and of the stages that read it, declared from the sizes in
// force, allocated as one guarded block, then filled: typed views, FFT
// tables, the calibration, cleared rings and the run state that depends on
// the sizes. release_dsp_memory ends a run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Sets up and tears down the main memory of a receive run. allocate_fft1_fft2 registers the
// address of every array pointer together with its byte count, has one block allocated that sets
// those pointers, then fills tables, calibration and start values. Many arrays are declared only
// for some settings, so the helpers that fill them test the same settings again. set_afc_source
// publishes which transform ring the AFC and spur code reads, and the reset helper puts run
// counters back to their start. release_dsp_memory checks and frees the block, after which the
// array pointers still hold old addresses.
mem_plan_record memplan_fft1_fft2[FFT1_FFT2_PLAN_ARRAYS + 1];
// Size of the allocated block in bytes, as returned by mem_allocate; 0 after a failed allocation.
int64_t fft1_memsize = 0;

uint8_t *timf1 = nullptr;
// These two are views of timf1, not arrays of their own. They are set by hand after the
// allocation, so they have to be renewed whenever timf1 moves.
int16_t *timf1_i16 = nullptr;
int32_t *timf1_i32 = nullptr;
float *fft1_window = nullptr;
float *fft1_sincos = nullptr;
float *fft1_scratch = nullptr;
float *fft1_work = nullptr;
float *cw_work = nullptr;
uint8_t *raw18_buf = nullptr;
uint16_t *fft1_permute = nullptr;
float *fft1_filter_corr = nullptr;
float *fft1_float = nullptr;
float *wf_power_sums = nullptr;
float *fft1_power_sums = nullptr;
float *fft1_power = nullptr;
float *fft1_power_sum = nullptr;
float *fft1_spectrum_avg = nullptr;
float *fft1_iq_corr = nullptr;
float *fft1_desired_response = nullptr;
uint16_t *mix1_permute = nullptr;
float *mix1_sincos = nullptr;
float *timf3_buf = nullptr;
int16_t *scope_trace_buf = nullptr;
uint8_t *sellim_hold = nullptr;
float *sellim_map = nullptr;
float *sellim_map_previous = nullptr;
float *sigmap_group_floor = nullptr;
float *fft1_back_input = nullptr;
int16_t *fft1_back_input_i16 = nullptr;
float *mix1_taper = nullptr;
float *mix1_fade_out = nullptr;
float *mix1_fade_in = nullptr;
float *mix1_dewindow = nullptr;
int16_t *fft1_back_mmx_window = nullptr;
float *fft1_back_window = nullptr;
int16_t *fft1_back_mmx_work = nullptr;
uint16_t *fft1_back_permute = nullptr;
float *hires_avg = nullptr;
float *hires_pol_rows = nullptr;
float *timf2 = nullptr;
int16_t *timf2_i16 = nullptr;
float *timf2_power = nullptr;
int32_t *timf2_power_i32 = nullptr;
float *fft1_back_sincos = nullptr;
int16_t *fft1_back_mmx_sincos = nullptr;
float *fft2_power = nullptr;
float *fft2_power_sum = nullptr;
float *fft2_ring = nullptr;
uint16_t *fft2_permute = nullptr;
float *fft2_sincos = nullptr;
float *fft2_window = nullptr;
int16_t *fft2_ring_i16 = nullptr;
int32_t *fft2_mmx_permute = nullptr;
int16_t *fft2_mmx_sincos = nullptr;
int16_t *fft2_mmx_window = nullptr;
float *afc_track = nullptr, *mix1_out_freq = nullptr, *afc_accel = nullptr, *afc_slope = nullptr;
int16_t *afc_avg_ring = nullptr;
float *afc_meas_freq = nullptr, *afc_sig_ring = nullptr, *afc_noise_ring = nullptr;
float *afc_fit_freq = nullptr;
int16_t *spur_history_i16 = nullptr;
float *spur_history = nullptr;
int32_t *spur_loc = nullptr;
int32_t *spur_lost = nullptr;
float *spur_profile = nullptr;
float *spur_d0 = nullptr, *spur_d1 = nullptr, *spur_d2 = nullptr, *spur_ampl = nullptr;
float *spur_noise = nullptr, *spur_d2_avg = nullptr;
float *spur_pol = nullptr;
float *spur_shape = nullptr;
float *spur_freq = nullptr;
int32_t *spur_shape_index = nullptr;
float *spur_amplitudes = nullptr;
float *spur_power_sum = nullptr;
float *spur_spectrum = nullptr;
int16_t *txtest_rows16[TXTEST_ROWS16] = {};
float *txtest_peak_avg = nullptr;
float *txtest_average = nullptr;
float *txtest_history = nullptr;
float *txtest_peak = nullptr;
uint8_t *meter_text_save = nullptr;
float *meter_avg_ring = nullptr, *meter_peak_ring = nullptr;
int16_t *meter_ring16[2] = {};
uint8_t *meter_column = nullptr;
int16_t meter_ring_size = 0, meter_ring_mask = 0;
uint8_t *net_fft1_buf = nullptr;
int net_fft1_buf_mask = 0;

// These describe the AFC source ring and are plain copies taken by set_afc_source. The index and
// the valid count do not follow the fft1 or fft2 counters by themselves.
int afc_src_mask = 0;
int afc_src_index = 0;
int afc_src_valid = 0;
float *afc_src_transforms = nullptr;
float *afc_src_power = nullptr;
float *afc_src_power2 = nullptr;

int one_rf_channel = 1;
int timf2_float = 0;
int fft2_mmx = 0, fft1_back_mmx = 0;
int fft1_back_att_n = 0;
int fft2_step_passes = 0;
int spur_hist_values = 0, spur_avgnum = 0, spur_sum_count = 0, spur_smooth_len = 0;
float spur_drift_limit = 0, spur_lost_factor = 0, spur_d2_gain = 0, spur_d2_keep = 0,
      spur_t2_sum = 0;
std::atomic<int> spur_count{0};
int fft1_back_peak[4] = {};
int timf2_peak_amplitude[4] = {};
int fft2_peak[2] = {};

namespace {

// A negative implementation number means that no FFT version was found for the stage. The three
// lookups then answer with defaults (no MMX, permute type 0, window type 1) instead of indexing
// the table.
bool needs_mmx(int impl) { return impl >= 0 && fft_implementations[impl].needs_mmx != 0; }
int permute_type_of(int impl) { return impl >= 0 ? fft_implementations[impl].permute_type : 0; }
int window_type_of(int impl) { return impl >= 0 ? fft_implementations[impl].window_type : 1; }

// Elements of T that `bytes` hold.
template <class T>
int elements(int64_t bytes) {
  return static_cast<int>(bytes / static_cast<int64_t>(sizeof(T)));
}

template <class T>
void fill(T *p, int64_t count, T value) {
  // A null pointer is skipped, so an array that was never declared can be passed. The count is in
  // elements, not bytes.
  if (p == nullptr) return;
  for (int64_t i = 0; i < count; i++) p[i] = value;
}

template <class T>
void clear(T *p, int64_t count) {
  // The count is in elements and is turned into bytes here. All-zero bytes are also 0.0f, which is
  // why one memset serves the integer and the float arrays.
  if (p != nullptr) std::memset(p, 0, static_cast<size_t>(count) * sizeof(T));
}

// The spur constants; false when the spur time constant does not fit in the
// transform ring.
bool spur_constants() {
  // Values held per spur: 7 points for each transform of the source ring, with point_floats values
  // per point. It is the size of spur_history divided by the number of spurs.
  spur_hist_values = afc_src_count * point_floats * 7;
  // The time constant, in tenths of a second, becomes a count of transforms, cut to a whole number
  // and never below 4. A result of 10 needs a source ring of at least 40 transforms, otherwise the
  // function gives up before the other constants are set.
  int T = static_cast<int>(genparm[SPUR_TIMECONSTANT] * 0.1 / last_transform_time);
  if (T <= 3) T = 4;
  spur_avgnum = T;
  if (4 * static_cast<int64_t>(T) > afc_src_count) return false;
  spur_sum_count = 0;
  spur_smooth_len = std::min(10, T / 3);
  spur_drift_limit = static_cast<float>(std::numbers::pi * new_points_fraction / T);
  spur_lost_factor = static_cast<float>(1.0 / std::sqrt(0.5 * T));
  // The gain and keep weights add up to 1, so a running average built with them keeps its level. T
  // = 10 gives F = 5, a gain of 1/6 and a keep of 5/6.
  const float F = 0.5f * T;
  spur_d2_gain = 1.0f / (F + 1.0f);
  spur_d2_keep = F / (F + 1.0f);
  // Sum of the squared distances of T equally spaced samples from their midpoint, the usual
  // denominator of a least-squares slope. T = 10 gives 2 x (0.25 + 2.25 + 6.25 + 12.25 + 20.25) =
  // 82.5.
  double sum = 0;
  for (int k = 0; k < T; k++) {
    const double d = k - (T - 1) / 2.0;
    sum += d * d;
  }
  spur_t2_sum = static_cast<float>(sum);
  return true;
}

// The tables of the plan, in the order the kernels expect them to be built.
// Returns false when the kill flag stops it.
bool build_tables(int fft1_impl, int back_impl, int fft2_impl, bool fft2_on) {
  const int N = fft1_size, M = mix1_size, N2 = fft2_size;
  const int w1 = genparm[FIRST_FFT_WINDOW], w2 = genparm[SECOND_FFT_WINDOW];
  const int mix1_window_entries = M / 2 + 16;
  make_window(5, M, 4, mix1_taper, mix1_window_entries);
  if (!fft2_on) {
    // Without the second FFT the mixer's source is fft1, so its window is undone with w1; window 2
    // gets a table only in run mode 7. The null test alone would not do, since an undeclared
    // pointer keeps its old value.
    if (mix1_dewindow != nullptr && w1 != 0 && (w1 != 2 || run_mode == 7))
      make_window(3, M, w1, mix1_dewindow, mix1_window_entries);
  } else {
    if (w1 != 0 && w1 != 2) {
      if (needs_mmx(back_impl))
        make_window_int16(3, N, w1, fft1_back_mmx_window, 8 * (N / 2) + 128);
      else
        make_window(3, N, w1, fft1_back_window, N / 2 + 16);
    }
    // With the second FFT on, the mixer reads fft2, so the window to undo is the one selected by
    // w2. The first FFT's window has its own inverse table for the backward transform just above.
    if (w2 != 0 && w2 != 2) make_window(3, M, w2, mix1_dewindow, mix1_window_entries);
    make_permute_table(permute_type_of(back_impl), fft1_n, N, fft1_back_permute, N);
    // A forward transform of permute type 2 has a sine table of another kind, so the backward
    // transform gets its own. In the other case it shares fft1_sincos; only the pointer is copied
    // here, and the contents are made further down, before this function returns true.
    if (permute_type_of(fft1_impl) == 2)
      make_sincos_table(0, N, fft1_back_sincos, N);
    else
      fft1_back_sincos = fft1_sincos;
    if (needs_mmx(back_impl)) make_mmx_sincos(N, fft1_back_mmx_sincos, 2 * N);
    if (!needs_mmx(fft2_impl)) {
      make_sincos_table(1, N2, fft2_sincos, N2);
      make_permute_table(permute_type_of(fft2_impl), fft2_n, N2, fft2_permute, N2);
      if (w2 != 0) make_window(window_type_of(fft2_impl), N2, w2, fft2_window, N2);
    } else {
      make_permute_table_i32(permute_type_of(fft2_impl), fft2_n, N2, fft2_mmx_permute, N2);
      if (w2 != 0) {
        make_window_int16(0, N2, w2, fft2_mmx_window, N2);
        // Puts the window into permuted order in place. Swapping only when p is below i exchanges
        // a pair once; without that test the second visit would undo the first. The entries must
        // still be plain indices here, so this has to come before they are scaled.
        for (int i = 0; i < N2; i++) {
          const int p = fft2_mmx_permute[i];
          if (p < i) std::swap(fft2_mmx_window[i], fft2_mmx_window[p]);
        }
      }
      // Turns indices into scaled offsets for the MMX kernels: entry 3 becomes 24 with one RF
      // channel and 48 with two. After this the table can no longer be used to index an array.
      const int32_t scale = one_rf_channel ? 8 : 16;
      for (int i = 0; i < N2; i++) fft2_mmx_permute[i] *= scale;
      // Constants of the MMX kernels in front of the permutation table,
      // counted backwards from the word just before it.
      static constexpr int32_t lead[12] = {-0x10000, -0x10000, 0x10000, 0x10000, 0xFFFF, 0xFFFF,
                                           1,        1,        0xFFFF,  -0x10000, 1,     0x10000};
      // lead[0] lands at index -1 and lead[11] at index -12. These 48 bytes lie in front of the
      // array and fit in the 64-byte lead-in it is declared with.
      for (int k = 0; k < 12; k++) fft2_mmx_permute[-1 - k] = lead[k];
      make_mmx_sincos(N2, fft2_mmx_sincos, 2 * N2);
    }
  }
  init_fft_tables(0, mix1_n, M, mix1_sincos, M, mix1_permute, M);
  make_sincos_table(permute_type_of(fft1_impl) == 2 ? 2 : 1, N, fft1_sincos,
                    2 * fft1_sincos_size);
  // The four values differ only in their sign bits. They take the 16 bytes just before each table,
  // within the lead-ins of 64 and 32 bytes declared for fft1_sincos and fft1_filter_corr; a
  // smaller lead-in would let them overwrite other memory.
  static constexpr float signed_zeros[4] = {0.0f, -0.0f, 0.0f, -0.0f};
  std::memcpy(fft1_sincos - 4, signed_zeros, sizeof signed_zeros);
  std::memcpy(fft1_filter_corr - 4, signed_zeros, sizeof signed_zeros);
  // A stop request is honoured before the last two tables are made. The caller then returns with
  // the block allocated but only partly filled, and release_dsp_memory frees it.
  if (kill_all_flag) return false;
  make_permute_table(permute_type_of(fft1_impl), fft1_n, N, fft1_permute, fft1_permute_size);
  make_window(window_type_of(fft1_impl), N, w1, fft1_window, fft1_window_size);
  return true;
}

// Writes nothing without a dump file. A first FFT without an implementation is logged with an
// empty name, and the flush at the end pushes the lines out before the run goes on.
void write_size_log(int fft1_impl, int fft2_impl) {
  if (dump_file == nullptr) return;
  log_printf("ui.rx_rf_channels=%d, ", ui.rx_rf_channels);
  log_printf("ui.rx_ad_channels=%d\n", ui.rx_ad_channels);
  if (!words32_input()) log_printf("NOT ");
  log_printf("DWORD INPUT, ");
  if (!iq_input()) log_printf("NOT ");
  log_printf("IQ DATA, ad_read_bytes %d, ", ad_read_bytes);
  log_printf("RXin interrupt_rate %.1f\n", static_cast<double>(interrupt_rate));
  log_printf("fft1_n %d, ", fft1_n);
  log_printf("fft1_size %d, ", fft1_size);
  log_printf("interleave (_ratio %f  _points %d)\n", static_cast<double>(interleave_ratio),
             interleave_points);
  log_printf("fft1mode %d, ", fft1mode);
  log_printf("bytes_per_fragment %d, ", bytes_per_fragment);
  log_printf("fft1 vers [%d] %s\n", genparm[FIRST_FFT_VERSION],
             fft1_impl >= 0 ? fft_implementations[fft1_impl].name : "");
  log_printf("timf1_blockbytes %d, ", timf1_blockbytes);
  log_printf("fft1_blockbytes %d, ", fft1_blockbytes);
  log_printf("timf1_bytes %d\n", timf1_bytes);
  log_printf("fft1_bytes %d, ", fft1_bytes);
  log_printf("max_fft1_sumsq %d, ", max_fft1_sumsq);
  log_printf("fft1win (N) %d, ", genparm[FIRST_FFT_WINDOW]);
  log_printf("mix1_size %d\n", mix1_size);
  log_printf("backwards fft1: %s", timf2_float ? "32 bit float" : "16 bit int");
  log_printf(", fft2_size %d, %s", fft2_size, needs_mmx(fft2_impl) ? "16 bit int" : "32 bit float");
  log_printf("\ntimf3_size %d, ", timf3_size);
  log_printf("timf3_sampling_speed %f\n", static_cast<double>(timf3_sampling_speed));
  std::fflush(dump_file);
}

// The run state that the new sizes make stale: the chain's own and that of
// the frame and the run; then every reset the layers above added.
void reset_run_state() {
  fg_open = wg_open = hg_open = bg_open = ag_open = cg_open = pg_open = eg_open = mg_open = 0;
  moon_tracking = 0;
  delay_display = 0;
  ad_level_monitor = 0;
  number_field_mode = 0;
  window_count = 0;
  fft1_power_sums_pos = 0;
  fft1_sum_count = 0;
  fft1_spectrum_pos = 0;
  spectrum_shown_pos = 0;
  wf_slot_pos = 0;
  wf_sum_count = 0;
  waterfall = nullptr;
  waterfall_line = 0;
  replay_pause = 0;
  fast_mode = 0;
  fft1_back_att_n = genparm[FIRST_BCKFFT_ATT_N];
  for (auto &c : screen_counts) c = 0;
  run_resets();
}

// The views the AFC and the spur code read: the fft2 ring with the second
// FFT, the fft1 ring and its per-transform power ring without it.
void set_afc_source(bool fft2_on) {
  if (fft2_on) {
    afc_src_mask = fft2_transform_mask;
    afc_src_index = fft2_index;
    afc_src_valid = fft2_valid_transforms;
    afc_src_transforms = fft2_ring;
    afc_src_power = one_rf_channel ? fft2_power : nullptr;
    afc_src_power2 = one_rf_channel ? nullptr : fft2_power;
  } else {
    afc_src_mask = fft1_transform_mask;
    afc_src_index = fft1_power_index;
    afc_src_valid = fft1_valid_transforms;
    afc_src_transforms = fft1_float;
    afc_src_power = one_rf_channel ? fft1_power : nullptr;
    afc_src_power2 = one_rf_channel ? nullptr : fft1_power;
  }
}

}  // namespace

// The taper length starts as the number of entries, counted from w[c] downwards, that stay above a
// tenth of w[c], and is then cut by three bounds. With 129 entries, an overlap of 196 and 60 new
// points, c is 98 and the bounds are 30, 98 and 31, so L is at most 30. A centre outside the
// table, or a w[c] that is not positive, gives 0 and writes nothing.
int mix1_overlap_tapers(const float *w, int w_entries, int overlap, int new_points,
                        float *fade_out, float *fade_in) {
  const int c = overlap / 2;
  if (c < 0 || c >= w_entries) return 0;
  int L = 0;
  if (w[c] > 0.0f) {
    L = 1;
    const float limit = 0.1f * w[c];
    for (int i = c - 1; i >= 0 && w[i] > limit; i--) L++;
  }
  L = std::min(L, new_points / 2);
  // Since c is overlap / 2, this bound also keeps c - j at 1 or more in the loop below. With an
  // overlap of 0 or 1 it makes L zero, so the division by L is never reached.
  L = std::min(L, overlap / 2);
  // fade_in reads w[c + j]: stay inside the window table.
  L = std::min(L, w_entries - c);
  for (int j = 0; j < L; j++) {
    // The angles sit at the middle of L equal steps between 0 and a quarter turn, so the two
    // weights for the same j add up to 1. For L = 4 the squared cosines are about 0.96, 0.69, 0.31
    // and 0.04, and the squared sines are the same numbers in reverse.
    const double a = (2 * j + 1) * std::numbers::pi / (4.0 * L);
    const double cs = std::cos(a), sn = std::sin(a);
    fade_out[j] = static_cast<float>(cs * cs * w[c - j]);
    fade_in[j] = static_cast<float>(sn * sn * w[c + j]);
  }
  return L;
}

// Works in a fixed order: declare the arrays, allocate the block, then fill it. The array pointers
// are not valid for this run until mem_allocate has succeeded. Early returns leave different
// states: a refused plan changes nothing, a spur failure or a failed allocation sets run_status,
// and a stop request leaves an allocated block that is only partly filled. plan_dsp_sizes must
// have set the sizes beforehand.
void allocate_fft1_fft2(int mode) {
  if (dsp_plan_refused) return;
  const bool fft2_on = second_fft_on();
  const int RF = ui.rx_rf_channels;
  // The sizes are widened to 64 bits so that the byte counts below cannot overflow an int. Records
  // of 16 bytes for 65536 bins and 2048 transforms already come to 2^31 bytes.
  const int64_t N = fft1_size, N2 = fft2_size, M = mix1_size, W = screen_width;
  const int pf = point_floats;
  const int fft1_impl =
      fft_version_implementation(FFT_STAGE_FFT1, fft1mode, genparm[FIRST_FFT_VERSION]);
  const int back_impl =
      fft_version_implementation(FFT_STAGE_FFT1_BACK, RF, genparm[FIRST_BCKFFT_VERSION]);
  const int fft2_impl =
      fft_version_implementation(FFT_STAGE_FFT2, RF, genparm[SECOND_FFT_VERSION]);
  const int w1 = genparm[FIRST_FFT_WINDOW], w2 = genparm[SECOND_FFT_WINDOW];
  const bool iq = iq_input();
  one_rf_channel = RF == 1 ? 1 : 0;
  mem_begin(memplan_fft1_fft2, FFT1_FFT2_PLAN_ARRAYS + 1);
  // The arguments are the array's id, the address of its pointer, its size in bytes and a lead-in
  // in bytes. Code that stores values at negative indices depends on that lead-in.
  mem_declare(2, &timf1, timf1_bytes, 0);
  mem_declare(3, &fft1_window, 4 * int64_t{fft1_window_size}, 0);
  mem_declare(4, &fft1_sincos, 8 * int64_t{fft1_sincos_size}, 64);
  mem_declare(5, &fft1_scratch, fft1_scratch_bytes, 32);
  mem_declare(551, &fft1_work, 2 * int64_t{fft1_scratch_bytes}, 32);
  mem_declare(552, &cw_work, mix1_scratch_bytes, 32);
  mem_declare(553, &raw18_buf, ad_read_bytes, 0);
  mem_declare(6, &fft1_permute, 2 * int64_t{fft1_permute_size}, 32);
  mem_declare(7, &fft1_filter_corr, fft1_blockbytes, 32);
  mem_declare(8, &fft1_float, fft1_bytes, 0);
  mem_declare(9, &wf_power_sums, 4 * N, 0);
  mem_declare(10, &fft1_power_sums, 4 * int64_t{fft1_power_sums_size}, 0);
  if (afc_from_fft1) {
    // Bytes per bin: one float of power with one RF channel, or four floats with two. The clearing
    // further down uses the same factor of 1 or 4, and the id also tells the two layouts apart.
    const int64_t record = one_rf_channel ? 4 : 16;
    mem_declare(one_rf_channel ? 1011 : 2011, &fft1_power, record * N * fft1_ring_transforms, 0);
    mem_declare(one_rf_channel ? 1012 : 2012, &fft1_power_sum, record * N, 0);
  }
  mem_declare(13, &fft1_spectrum_avg, 4 * N, 0);
  if (iq) mem_declare(14, &fft1_iq_corr, 4 * pf * N, 0);
  mem_declare(15, &wg_spectrum_row, 2 * W, 0);
  mem_declare(16, &fft1_desired_response, 4 * N, 0);
  mem_declare(17, &fft1_power_corr, 4 * N, 0);
  mem_declare(18, &mix1_permute, 2 * M, 0);
  mem_declare(19, &mix1_sincos, 4 * M, 0);
  mem_declare(20, &timf3_buf, 8 * int64_t{timf3_total}, 0);
  mem_declare(21, &scope_trace_buf, 2 * RF * W, 0);
  mem_declare(22, &sellim_hold, N, 0);
  mem_declare(23, &sellim_map, 8 * N, 0);
  mem_declare(24, &sigmap_group_floor, 4 * int64_t{sigmap_groups}, 0);
  if (fft2_on) {
    // The path between the backward FFT and the second FFT is float only when neither of them uses
    // MMX. One MMX stage is enough to make both the input buffer and timf2 16-bit.
    timf2_float = (!needs_mmx(back_impl) && !needs_mmx(fft2_impl)) ? 1 : 0;
    if (timf2_float)
      mem_declare(25, &fft1_back_input, 16 * RF * N, 0);
    else
      mem_declare(25, &fft1_back_input_i16, 8 * RF * N, 16);
  }
  mem_declare(26, &mix1_taper, 4 * (M / 2) + 64, 0);
  mem_declare(27, &mix1_fade_out, 4 * int64_t{mix1_new_points}, 0);
  mem_declare(28, &mix1_fade_in, 4 * int64_t{mix1_new_points}, 0);
  // Must stay the same as the test in build_tables that fills this window. The id 3042 array below
  // takes over the pointer when the second FFT is on, so at most one of the two is declared.
  const bool mix1_fft1_window = !fft2_on && w1 != 0 && (w1 != 2 || run_mode == 7);
  if (mix1_fft1_window) mem_declare(1029, &mix1_dewindow, 4 * (M / 2) + 64, 0);
  if (fft2_on) {
    if (w1 != 0 && w1 != 2) {
      if (needs_mmx(back_impl))
        mem_declare(2029, &fft1_back_mmx_window, 16 * (N / 2) + 256, 8);
      else
        mem_declare(3029, &fft1_back_window, 4 * (N / 2) + 64, 0);
    }
    mem_declare(30, &fft1_back_mmx_work, 32 * RF * N, 0);
    mem_declare(31, &fft1_back_permute, 2 * N, 0);
    mem_declare(3925, &hires_avg, 8 * W, 0);
    if (RF == 2) mem_declare(3926, &hires_pol_rows, 8 * int64_t{fft2_ring_transforms} * W, 0);
    if (timf2_float) {
      mem_declare(32, &timf2, 16 * RF * int64_t{timf2_size}, 0);
      mem_declare(33, &timf2_power, 4 * int64_t{timf2_size}, 0);
    } else {
      mem_declare(32, &timf2_i16, 8 * RF * int64_t{timf2_size}, 0);
      // The 32 extra bytes are 8 more words after the ring. The fill further down covers them as
      // well, which is why it counts timf2_size + 8.
      mem_declare(33, &timf2_power_i32, 4 * int64_t{timf2_size} + 32, 4);
    }
    if (permute_type_of(fft1_impl) == 2) mem_declare(34, &fft1_back_sincos, 4 * N, 0);
    if (needs_mmx(back_impl)) mem_declare(35, &fft1_back_mmx_sincos, 4 * N, 32);
    const int64_t record = one_rf_channel ? 4 : 16;
    mem_declare(one_rf_channel ? 1039 : 2039, &fft2_power,
                record * N2 * fft2_ring_transforms, 0);
    mem_declare(one_rf_channel ? 1040 : 2040, &fft2_power_sum, record * N2, 0);
    if (!needs_mmx(fft2_impl)) {
      mem_declare(1036, &fft2_ring, 8 * int64_t{fft2_ring_transforms} * N2 * RF, 0);
      mem_declare(1037, &fft2_permute, 2 * N2, 0);
      mem_declare(1038, &fft2_sincos, 4 * N2, 0);
      if (w2 != 0) mem_declare(1041, &fft2_window, 4 * N2, 0);
    } else {
      mem_declare(3038, &fft2_ring_i16, 4 * int64_t{fft2_ring_transforms} * N2 * RF, 0);
      mem_declare(3039, &fft2_mmx_permute, 4 * N2, 64);
      mem_declare(3040, &fft2_mmx_sincos, 4 * N2, 64);
      mem_declare(3041, &fft2_mmx_window, 2 * N2, 0);
    }
    if (w2 != 0 && w2 != 2) mem_declare(3042, &mix1_dewindow, 4 * (M / 2) + 64, 0);
  }
  // Entries per AFC ring: 8 channels times the transforms of the source ring. With 64 transforms
  // that is 512 entries, or 2048 bytes for each float ring.
  const int64_t A = 8 * int64_t{fft2_on ? fft2_ring_transforms : fft1_ring_transforms};
  if (afc_on()) {
    float **rings[8] = {&afc_track,     &mix1_out_freq, &afc_accel,      &afc_slope,
                        &afc_meas_freq, &afc_sig_ring,  &afc_noise_ring, &afc_fit_freq};
    static constexpr int ids[8] = {43, 44, 45, 46, 48, 49, 50, 51};
    for (int i = 0; i < 8; i++) mem_declare(ids[i], rings[i], 4 * A, 0);
    mem_declare(47, &afc_avg_ring, 2 * A, 0);
  }
  int S = genparm[MAX_NO_OF_SPURS];
  if (S > 0) {
    // Each spur takes 7 points, so a transform of 1024 points has room for 146. The reduced number
    // is written back to genparm, so that code reading the parameter agrees with the arrays
    // declared here.
    if (S > afc_src_size / 7) {
      S = afc_src_size / 7;
      genparm[MAX_NO_OF_SPURS] = S;
    }
    const int64_t C = afc_src_count;
    if (fft2_on && needs_mmx(fft2_impl))
      mem_declare(1052, &spur_history_i16, 2 * S * 7 * C * pf, 0);
    else
      mem_declare(2052, &spur_history, 4 * S * 7 * C * pf, 0);
    mem_declare(53, &spur_loc, 4 * int64_t{S}, 0);
    mem_declare(54, &spur_lost, 4 * int64_t{S}, 0);
    float **per_spur[6] = {&spur_d0, &spur_d1, &spur_d2, &spur_ampl, &spur_noise, &spur_d2_avg};
    for (int i = 0; i < 6; i++) mem_declare(56 + i, per_spur[i], 4 * int64_t{S}, 0);
    mem_declare(64, &spur_freq, 4 * int64_t{S}, 0);
    mem_declare(55, &spur_profile, 28, 0);
    mem_declare(62, &spur_pol, 12 * int64_t{S}, 0);
    mem_declare(63, &spur_shape, 8192, 0);
    mem_declare(65, &spur_shape_index, 4 * S * C, 0);
    mem_declare(66, &spur_amplitudes, 4 * C * pf * S, 0);
    if (one_rf_channel)
      mem_declare(67, &spur_power_sum, 4 * int64_t{afc_src_size}, 0);
    else
      mem_declare(68, &spur_power_sum, 16 * int64_t{afc_src_size}, 0);
    mem_declare(67, &spur_spectrum, 4 * int64_t{afc_src_size}, 0);
    // The time constant is tested before anything is allocated, so this return leaves only
    // declarations behind. The status -2 keeps it apart from the 2 of a failed allocation.
    if (!spur_constants()) {
      run_status = -2;
      return;
    }
  }
  // Also done when no spurs are allowed, so a count from an earlier run does not outlive its
  // table.
  spur_count = 0;
  if (run_mode == 7) {
    static constexpr int row16_ids[TXTEST_ROWS16] = {7201, 7211, 7202, 7206, 7207, 7217, 7208};
    for (int i = 0; i < 3; i++) mem_declare(row16_ids[i], &txtest_rows16[i], 2 * W, 0);
    mem_declare(7203, &txtest_history, 4 * (5 * int64_t{max_fft1_sumsq} + 1) * W, 0);
    mem_declare(7204, &txtest_peak, 4 * W, 0);
    mem_declare(7205, &txtest_peak_avg, 4 * W, 0);
    mem_declare(7215, &txtest_average, 4 * W, 0);
    for (int i = 3; i < TXTEST_ROWS16; i++) mem_declare(row16_ids[i], &txtest_rows16[i], 2 * W, 0);
  }
  // Rounds the screen width up to a power of two so that positions can wrap with a mask: 1920
  // columns give a ring of 2048 and a mask of 2047, while 1024 stays 1024.
  int64_t R = 1;
  while (R < W) R *= 2;
  meter_ring_size = static_cast<int16_t>(R);
  meter_ring_mask = static_cast<int16_t>(R - 1);
  mem_declare(7246, &meter_text_save, 3 * int64_t{text_width} * screen_height, 0);
  mem_declare(7247, &meter_avg_ring, 4 * R * RF, 0);
  mem_declare(7254, &meter_peak_ring, 4 * R * RF, 0);
  mem_declare(7248, &meter_ring16[0], 4 * R * RF, 0);
  mem_declare(7249, &meter_ring16[1], 4 * R * RF, 0);
  mem_declare(7250, &meter_column, screen_height, 0);
  if (net_sends(ui.network_flag, 3)) {
    mem_declare(7467, &net_fft1_buf, 8 * int64_t{fft1_blockbytes}, 0);
    // The buffer holds 8 transform blocks. Size - 1 wraps a byte position correctly only if 8 x
    // fft1_blockbytes is a power of two.
    net_fft1_buf_mask = 8 * fft1_blockbytes - 1;
  }
  fft1_memsize = mem_allocate(&memblock_fft1_fft2, "fft1,fft2");
  if (fft1_memsize == 0) {
    memblock_fft1_fft2 = nullptr;
    run_status = 2;
    return;
  }
  // A memory test ends here: the block exists and the pointers are set, but nothing is filled and
  // run_memory_allocated is left alone.
  if (mode == 0) return;
  run_memory_allocated = 1;

  const int64_t C = afc_src_count;
  // These three arrays start from values other than zero, so clearing them instead would change
  // the start state: -1 in the shape index and the AFC track, and 1 in the averages of the
  // high-resolution graph.
  if (S > 0) fill<int32_t>(spur_shape_index, S * C, -1);
  if (afc_on()) fill<float>(afc_track, A, -1.0f);
  if (fft2_on) fill<float>(hires_avg, 2 * W, 1.0f);
  timf1_i16 = reinterpret_cast<int16_t *>(timf1);
  timf1_i32 = reinterpret_cast<int32_t *>(timf1);
  // The map is declared with room for 2 x N floats: the current map comes first and the previous
  // one starts at N. Clearing 2 x N values from sellim_map therefore covers both.
  sellim_map_previous = sellim_map + N;
  if (!build_tables(fft1_impl, back_impl, fft2_impl, fft2_on)) return;
  // Clear the I/Q table and its flag before the files are read: a run whose
  // input takes no I/Q file must never apply a correction left over from
  // another run or from memory never filled.
  fft1_corr_state &= ~2;
  if (iq) clear<float>(fft1_iq_corr, pf * N);
  // When the transforms come from the network, neither calibration file is read. Otherwise the
  // stop flag is tested after each file, and a stop skips the clearing and resets that follow.
  if (!net_fft1_receive(ui.network_flag)) {
    read_filter_calibration();
    if (kill_all_flag) return;
    if (iq) {
      read_iq_calibration();
      if (kill_all_flag) return;
    }
  }
  clear<float>(fft1_float, fft1_bytes / 4);
  clear<float>(sellim_map, 2 * N);
  clear<uint8_t>(sellim_hold, N);
  sellim_avg_count = 0;
  sellim_noise_level = 0.0f;
  sellim_bin_ratio = 1.0f;
  fft2_state = -1;
  hires_first_bin = hires_end_bin = hires_points = 0;
  hires_slice_pos = hires_row_count = 0;
  clear<float>(fft1_spectrum_avg, N);
  clear<float>(wf_power_sums, N);
  clear<uint8_t>(timf1, timf1_bytes);
  clear<float>(fft1_power_sums, fft1_power_sums_size);
  clear<int16_t>(wg_spectrum_row, W);
  clear<float>(timf3_buf, 2 * int64_t{timf3_total});
  if (fft2_on) {
    if (timf2_float) {
      clear<float>(timf2, 4 * RF * int64_t{timf2_size});
      // The power ring starts at a small positive value instead of zero, 0.5 in float form and 4
      // in 16-bit form.
      fill<float>(timf2_power, timf2_size, 0.5f);
    } else {
      clear<int16_t>(timf2_i16, 4 * RF * int64_t{timf2_size});
      fill<int32_t>(timf2_power_i32, timf2_size + 8, 4);
    }
  }
  clear<float>(meter_avg_ring, R * RF);
  clear<float>(meter_peak_ring, R * RF);
  clear<int16_t>(meter_ring16[0], 2 * R * RF);
  clear<int16_t>(meter_ring16[1], 2 * R * RF);
  reset_run_state();
  fft2_step_passes = 0;
  if (fft2_on) {
    // Spreads the fft2_n passes of a second FFT over the first FFT steps that bring in its new
    // points, as an even number of at least 2. With fft2_n = 14 and half as many new points per
    // fft1 step, 14 x 0.5 + 1 = 8 passes per call, so two calls cover the 14. With fft2_n = 12 and
    // a ratio of 1/8, 2.5 is cut to 2.
    fft2_step_passes = std::max(
        2, static_cast<int>(fft2_n * static_cast<double>(fft1_new_points) / fft2_new_points + 1) &
               ~1);
  }
  // Unlike the declaration, this leaves out window 2 in run mode 7 too: the inverse table exists
  // there, but no overlap tapers are made. The null test cannot replace the window test, because
  // the pointer may be left from an earlier run.
  const bool mix1_window = fft2_on ? (w2 != 0 && w2 != 2) : (w1 != 0 && w1 != 2);
  if (mix1_window && mix1_dewindow != nullptr) {
    mix1_overlap_tapers(mix1_dewindow, static_cast<int>(M / 2 + 1), mix1_overlap, mix1_new_points,
                        mix1_fade_out, mix1_fade_in);
  }
  set_afc_source(fft2_on);
  if (afc_from_fft1) clear<float>(fft1_power, (one_rf_channel ? 1 : 4) * N * fft1_ring_transforms);
  if (afc_on()) {
    fill<float>(afc_meas_freq, A, 1.0f);
    fill<float>(afc_noise_ring, A, 1.0f);
  }
  if (fft2_on) {
    // Both tests are needed. The ring form that was not declared in this run may still hold an old
    // address, and clearing through it would write into memory that has been freed.
    if (fft2_ring != nullptr && !needs_mmx(fft2_impl))
      clear<float>(fft2_ring, 2 * int64_t{fft2_ring_transforms} * N2 * RF);
    if (fft2_ring_i16 != nullptr && needs_mmx(fft2_impl))
      clear<int16_t>(fft2_ring_i16, 2 * int64_t{fft2_ring_transforms} * N2 * RF);
    clear<float>(fft2_power, (one_rf_channel ? 1 : 4) * N2 * fft2_ring_transforms);
  }
  fft2_mmx = fft2_on && needs_mmx(fft2_impl) ? 1 : 0;
  fft1_back_mmx = fft2_on && needs_mmx(back_impl) ? 1 : 0;
  if (S > 0) init_spur_shape();
  clear_level_maxima();
  // The output buffer holds three quarters of a processing block, rounded up to a power of two of
  // at least 32 bytes. With 4 bytes per frame, 0.05 s and 48000 frames per second that is about
  // 7200 bytes, so 8192. For screen kind 2 with blocks under 0.02 s the result is multiplied by 4:
  // at 0.01 s about 1440 bytes become 2048, then 8192.
  int64_t out_bytes = static_cast<int64_t>(da_bytes_per_frame * dsp_block_time *
                                           genparm[DA_OUTPUT_SPEED] * 0.75);
  int64_t bufbytes = 32;
  while (bufbytes < out_bytes) bufbytes *= 2;
  if (screen_kind == 2 && dsp_block_time < 0.02f) bufbytes *= 4;
  rx_output_bufbytes = static_cast<int>(bufbytes);
  write_size_log(fft1_impl, fft2_impl);
  // The guards are checked once all tables and rings have been written, so an overrun made during
  // set-up shows here and not later in the run.
  mem_check(1, memplan_fft1_fft2, &memblock_fft1_fft2);
}

// The block is checked before it is freed, while its guards can still be read; the check is
// skipped on a stop request, which may have cut the set-up short. The array pointers are not
// reset, so run_memory_allocated or the block pointer, not an array pointer, tells whether the
// memory exists. A second call finds the block pointer null and skips the check.
void release_dsp_memory() {
  if (!kill_all_flag && memblock_fft1_fft2 != nullptr)
    mem_check(99, memplan_fft1_fft2, &memblock_fft1_fft2);
  if (dump_file != nullptr) std::fflush(dump_file);
  // Only state 1 is handled here. The file is closed and its pointer set to null before the hook
  // runs, and the state returns to 0 after it, so the hook still sees state 1.
  if (file_state == 1) {
    if (raw_file != nullptr) std::fclose(raw_file);
    raw_file = nullptr;
    file_sync_hook();
    file_state = 0;
  }
  memblock_fft1_fft2 = free_and_null(memblock_fft1_fft2);
  run_memory_allocated = 0;
  // The other plans of the run, each checked before it is freed: the
  // narrowband chain's "fft3" (with the baseband graph) and "baseband" (with
  // the audio ring), the station table.
  run_releases();
  waterfall = static_cast<int16_t *>(free_and_null(waterfall));
  memblock_blanker = free_and_null(memblock_blanker);
}

// Touches only these fixed arrays and nothing in the plan's block, so it does not depend on an
// allocation.
void clear_level_maxima() {
  for (int &v : fft1_back_peak) v = 0;
  for (int &v : timf2_peak_amplitude) v = 0;
  for (int &v : fft2_peak) v = 0;
}

}  // namespace ombrix
