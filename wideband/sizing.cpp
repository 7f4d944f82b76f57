// Sizing of the wideband chain: from the input settings and the mode record
// to every transform size, rate, ring length and block size of a run.
//
// compute_dsp_sizes is a pure computation over a dsp_size_inputs record;
// plan_dsp_sizes gathers the inputs, makes the result the sizes in force,
// writes back the mode parameters the sizing changes and resets the ring
// indexes. Sizes that are products of parameters are formed in 64 bits: a
// ring of more than 2^31 - 1 bytes is refused as not fitting instead of
// wrapping into a small one.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "fft/fft.h"
#include "frame/frame.h"
#include "params/params.h"
#include "wideband/wideband.h"

namespace ombrix {

// Derives the sizes of a run in dependency order: fft1 first, then fft2 with timf2 or the
// single-FFT alternative, then the input block, and last the rings and scratch areas built on
// them. The steps are methods of one sizing object that share a dsp_sizes record, so a step reads
// fields that earlier steps wrote and the order of the calls matters. Two steps can halve fft1 and
// return false, which sends the computation back to the table sizes. plan_dsp_sizes copies the
// outcome into the globals defined here and then resets the ring positions, some of which start at
// values taken from the new sizes.
#define OMBRIX_DEFINE(name) int name = 0;
OMBRIX_DSP_INT_SIZES(OMBRIX_DEFINE)
#undef OMBRIX_DEFINE
#define OMBRIX_DEFINE(name) float name = 0.0f;
OMBRIX_DSP_FLOAT_SIZES(OMBRIX_DEFINE)
#undef OMBRIX_DEFINE
int scope_trace_y[8] = {};
float blanker_channel_level[2] = {};
float blanker_level_sum[2] = {};
// Goes to 1, together with a run_status, when plan_dsp_sizes refuses unusable inputs, too large a
// plan or an unreachable TX TEST span. An unknown screen kind is reported through omberr instead
// and leaves it 0.
int dsp_plan_refused = 0;
int da_bytes_per_frame = 0;
std::atomic<int> rx_output_bufbytes{0};
std::atomic<int> ag_newest{0};
std::atomic<int> ag_ring_size{0};
int timf1_release_pos = 0;
float timf1_release_clock = 0.0f;

// These zeros hold until the first plan; reset_ring_indexes then gives the real start values, not
// all of which are 0.
std::atomic<int> timf1_write_pos{0}, timf1_read_pos{0};
std::atomic<int> fft1_write_pos{0}, fft1_write_index{0}, fft1_ready_pos{0}, fft1_back_pos{0};
std::atomic<int> fft1_kept_behind{0};
std::atomic<int> fft1_valid_transforms{0}, fft1_power_index{0};
std::atomic<int> afc_read_fft1{0}, mix1_read_fft1{0}, afc_read_fft2{0}, mix1_read_fft2{0};
std::atomic<int> net_fft1_pos{0};
std::atomic<int> timf2_write_pos{0}, timf2_scope_pos{0}, timf2_blanked_pos{0};
std::atomic<int> timf2_blanker_pos{0}, timf2_fft2_pos{0};
std::atomic<int> fft2_ring_pos{0}, fft2_index{0}, fft2_valid_transforms{0};
std::atomic<int> hires_oldest_row{0};
std::atomic<int> timf3_write{0}, timf3_read{0};

namespace {

// Limit for byte counts and for indexes kept in an int. A power-of-two ring of 2^31 bytes is one
// byte over it, so the largest that passes has 2^30 bytes.
constexpr int64_t RING_BYTES_MAX = std::numeric_limits<int32_t>::max();

// The smallest power of two not below v (1 for v below 1).
int64_t pow2_at_least(int64_t v) {
  // Must come before the cast, which would turn a negative value into a huge unsigned one. 5 gives
  // 8, and 8 stays 8.
  if (v <= 1) return 1;
  return static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(v)));
}

// 7 gives 3 and 8 gives 4, so 1 << binary_digits(v) is strictly above v for v of 0 or more, where
// pow2_at_least would return an exact power unchanged.
int binary_digits(int64_t v) {
  return v <= 0 ? 0 : static_cast<int>(std::bit_width(static_cast<uint64_t>(v)));
}

// Overlap of successive transforms for a sin^power window: (2 / pi) asin
// (0.5^(1 / power)), the power taken in double and rounded to float before
// the arcsine; 0 without a window.
float window_overlap(int power) {
  // Also keeps 1.0 / power from dividing by zero. Power 1 gives asin(0.5) = pi / 6 and so an
  // overlap of 1/3; power 2 gives pi / 4 and so 1/2.
  if (power <= 0) return 0.0f;
  const float p = static_cast<float>(std::pow(0.5, 1.0 / power));
  return static_cast<float>(0.6366197723675814 * std::asin(static_cast<double>(p)));
}

// Working state of one computation. It holds references to the caller's input and result records,
// so both must outlive it. too_large is sticky: no step clears it, the remaining steps go on with
// limited values, and compute_dsp_sizes turns it into the return code at the end.
struct sizing {
  const dsp_size_inputs &in;
  dsp_sizes &s;
  const int32_t *g;
  int rf, rate, iq, words32, fft2_on;
  bool too_large = false;

  sizing(const dsp_size_inputs &i, dsp_sizes &o)
      : in(i), s(o), g(i.genparm), rf(i.rx_rf_channels), rate(i.rx_ad_speed),
        iq(input_iq(i.rx_input_mode)), words32(input_words32(i.rx_input_mode)),
        fft2_on(i.genparm[SECOND_FFT_ENABLE] != 0) {}

  // Stores a size that must fit in a 32-bit variable; a larger one marks the
  // plan as not fitting and stores the limit.
  int fit(int64_t v) {
    // A negative value counts as not fitting too. The limit stored in its place is no power of
    // two, so a mask formed from it as size - 1 is not usable; the refusal of the plan covers
    // that.
    if (v > RING_BYTES_MAX || v < 0) {
      too_large = true;
      return static_cast<int>(RING_BYTES_MAX);
    }
    return static_cast<int>(v);
  }
  // A ring whose byte size is bytes_per_unit x units must stay addressable.
  void ring_fits(int64_t units, int64_t bytes_per_unit) {
    // Dividing the limit instead of multiplying the units keeps the test itself from overflowing.
    if (units > RING_BYTES_MAX / bytes_per_unit) too_large = true;
  }

  // Sets fft1_n and fft1_size, from the network sender when transforms are received, else from the
  // wanted bandwidth. The result is a first choice: table_sizes and with_second_fft may halve it
  // later.
  void first_fft_size() {
    if (net_fft1_receive(in.network_flag)) {
      s.fft1_n = in.net_fft1_n;
      s.fft1_size = 1 << s.fft1_n;
      return;
    }
    int64_t e = 65536;
    if (g[FIRST_FFT_BANDWIDTH] != 0) {
      e = static_cast<int64_t>(rate * 0.3536 /
                               ((1.0 - s.interleave_ratio) * g[FIRST_FFT_BANDWIDTH]));
    }
    if (iq) e *= 2;
    // One digit more than e needs makes the size 2 to 4 times e, so the test below normally halves
    // it again, to the power of two just above e. With 96000 Hz, IQ input, overlap 0.5 and
    // bandwidth 20, e is 2 x 3394 = 6788: 13 digits, first size 16384, ratio 2.4, final size 8192.
    // Small e ends at 128 points, as 256 is halved once.
    s.fft1_n = binary_digits(e) + 1;
    if (s.fft1_n < 8) s.fft1_n = 8;
    if (s.fft1_n > 30) s.fft1_n = 30;
    s.fft1_size = 1 << s.fft1_n;
    // e is 0 when the bandwidth is large against the rate; testing it first avoids the division by
    // zero.
    if (e == 0 || static_cast<float>(s.fft1_size) / static_cast<float>(e) > 1.5f) {
      s.fft1_size /= 2;
      s.fft1_n--;
    }
  }

  // Table sizes for the chosen implementation; the 16-bit bit-reversal table
  // limits the size. Returns false when the size was halved (start again).
  bool table_sizes() {
    // Computed anew per call, because fft1_size may have been halved since the last one.
    s.fft1_block = s.point_floats * s.fft1_size;
    const int impl = fft_version_implementation(FFT_STAGE_FFT1, s.fft1mode, g[FIRST_FFT_VERSION]);
    const bool real_transform = impl >= 0 && fft_implementations[impl].permute_type == 2;
    if (in.mode == 9) {
      // ANALOG HARDWARE TUNE: every table of fft1_size entries, or the
      // larger tables of the real transform, which it cannot do without.
      s.fft1_sincos_size = s.fft1_permute_size = s.fft1_window_size = s.fft1_size;
      if (real_transform) {
        s.fft1_permute_size = 2 * s.fft1_size;
        s.fft1_window_size = s.fft1_size + 16;
      }
      return true;
    }
    s.fft1_sincos_size = s.fft1_size / 2;
    s.fft1_permute_size = s.fft1_size;
    s.fft1_window_size = s.fft1_size;
    if (real_transform) {
      s.fft1_sincos_size = 2 * (s.fft1_size / 2);
      s.fft1_permute_size = 2 * s.fft1_size;
      s.fft1_window_size = s.fft1_size + 16;
    }
    // The real transform has two table entries per point, so it is held to 32768 points where the
    // other implementations may have 65536. The mode 9 branch above returns before this limit.
    if (s.fft1_permute_size > 65536) {
      s.fft1_size /= 2;
      s.fft1_n--;
      return false;
    }
    if (g[FIRST_FFT_WINDOW] == 0) s.fft1_window_size = 0;
    return true;
  }

  // mix1 takes its bins straight from fft1 here. Its overlap is cut to an even number and the fft1
  // overlap is then rebuilt from it, so that both transforms advance by the same time. With
  // fft1_size 8192, mix1_size 128 and ratio 1/3 the overlap is 42 of 128 points, hence 64 x 42 =
  // 2688 of 8192. update_interleave must follow to bring the ratio and the new points into line.
  void without_second_fft() {
    s.fft2_size = 0;
    s.timf2_size = 0;
    if (s.mix1_n < 3) s.mix1_n = 3;
    s.mix1_size = 1 << s.mix1_n;
    s.mix1_overlap = static_cast<int>(s.mix1_size * s.interleave_ratio) & ~1;
    s.interleave_points = (s.fft1_size / s.mix1_size) * s.mix1_overlap;
    update_interleave(s, rate, in.rx_input_mode);
    s.last_transform_time = s.fft1_transform_time;
    s.new_points_fraction = static_cast<float>(s.fft1_new_points) / s.fft1_size;
    s.timf3_sampling_speed = s.timf1_sampling_speed / s.fft1_size;
  }

  // Returns false when fft1 had to be halved (start again at the tables).
  bool with_second_fft() {
    // Outside calibration fft1 stays at 32768 points or fewer when a second FFT follows. The test
    // precedes the other assignments, so a restart finds interleave_ratio still as the window gave
    // it.
    if (in.calibration_mode == 0 && s.fft1_n > 15) {
      s.fft1_size /= 2;
      s.fft1_n--;
      return false;
    }
    update_interleave(s, rate, in.rx_input_mode);
    // Rounded quotient of rate and new points: 96000 with 4096 gives 98048 / 4096 = 23, and a
    // blanker period of 23 / 8 = 2 passes. Both are held at 1 or more for long transforms.
    const int m = std::max(1, (s.fft1_new_points / 2 + rate) / s.fft1_new_points);
    s.fft1_transform_rate = m;
    s.blanker_period_passes = std::max(1, m / 8);
    s.sellim_fraction = 0.75f;
    for (int c = 0; c < 2; c++) {
      s.blanker_channel_level[c] = c < rf ? 200.0f : 0.0f;
      s.blanker_level_sum[c] = c < rf ? 1.0f : 0.0f;
    }
    s.blanker_noise_level = rf == 2 ? 400 : 200;
    s.fft2_interleave_ratio = window_overlap(g[SECOND_FFT_WINDOW]);
    const int impl2 = fft_version_implementation(FFT_STAGE_FFT2, rf, g[SECOND_FFT_VERSION]);
    const bool fft2_mmx_kernel = impl2 >= 0 && fft_implementations[impl2].needs_mmx != 0;
    const float factor = static_cast<float>(1 << g[SECOND_FFT_NINC]);
    // fft2 starts at the size of fft1 and doubles until its bin bandwidth times 2^SECOND_FFT_NINC
    // falls below 1.5 fft1 bins, so fft2_fft1_ratio is a whole number of at least 1. With equal
    // windows and a setting of 2, the products are 4, 2 and 1 fft1 bins, which ends at four times
    // fft1_size. Kernels without MMX stop at 65536 points. fft1_bin_bandwidth must be set before
    // this.
    s.fft2_n = s.fft1_n;
    for (;;) {
      s.fft2_size = 1 << s.fft2_n;
      s.fft2_bin_bandwidth = static_cast<float>(
          rate * 0.5 / ((1.0 - s.fft2_interleave_ratio) * s.fft2_size) * (iq ? 2 : 1));
      if (!fft2_mmx_kernel && s.fft2_n == 16) break;
      if (factor * s.fft2_bin_bandwidth < 1.5f * s.fft1_bin_bandwidth) break;
      if (s.fft2_n >= 30) break;
      s.fft2_n++;
    }
    s.fft2_interleave_points =
        static_cast<int>(s.fft2_size * s.fft2_interleave_ratio + 1) & 0xFFFE;
    // Room for two seconds of points, four fft2 transforms and two screen widths per channel,
    // whichever is most. Growing by doubling keeps a power of two, and as rf is 1 or 2 the count
    // of 4 x rf values per point is one as well, which both masks need.
    int64_t t2 = pow2_at_least(static_cast<int64_t>(2 * s.timf1_sampling_speed));
    if (t2 < 4 * static_cast<int64_t>(s.fft2_size)) t2 = 4 * static_cast<int64_t>(s.fft2_size);
    while (t2 < 2 * static_cast<int64_t>(rf) * in.screen_width) t2 *= 2;
    ring_fits(t2, 16 * rf);
    s.timf2_size = fit(t2);
    s.timf2_point_mask = s.timf2_size - 1;
    s.timf2_values = fit(4 * rf * t2);
    s.timf2_mask = s.timf2_values - 1;
    s.timf2_block = 4 * rf * (s.fft1_size - s.interleave_points);
    // mix1 grows by as many doublings as fft2 did over fft1, so the reduction keeps its meaning in
    // Hz. compute_dsp_sizes sets mix1_n afresh before this call, so the addition does not pile up
    // over passes.
    s.mix1_n += s.fft2_n - s.fft1_n;
    if (s.mix1_n < 3) s.mix1_n = 3;
    s.mix1_size = 1 << s.mix1_n;
    // The same matching of overlaps as without a second FFT, now between mix1 and fft2. The final
    // ratio, new points and transform time of fft2 all follow from the rounded overlap.
    s.mix1_overlap = static_cast<int>(s.mix1_size * s.fft2_interleave_ratio) & ~1;
    s.fft2_interleave_points = (s.fft2_size / s.mix1_size) * s.mix1_overlap;
    s.fft2_interleave_ratio = static_cast<float>(s.fft2_interleave_points) / s.fft2_size;
    s.fft2_new_points = s.fft2_size - s.fft2_interleave_points;
    s.fft2_transform_time = s.fft2_new_points / s.timf1_sampling_speed;
    s.last_transform_time = s.fft2_transform_time;
    // The storage time in whole transforms, rounded up to a power of two for the mask. At least
    // four slots are kept, even for a storage time of 0.
    int64_t rt = pow2_at_least(static_cast<int64_t>(g[SECOND_FFT_STORAGE_TIME] /
                                                    s.fft2_transform_time));
    if (rt < 4) rt = 4;
    s.fft2_ring_transforms = fit(rt);
    s.fft2_transform_mask = s.fft2_ring_transforms - 1;
    s.fft2_block = fit(static_cast<int64_t>(s.point_floats) * s.fft2_size);
    ring_fits(rt * s.fft2_block, 4);
    s.fft2_ring_floats = fit(rt * s.fft2_block);
    s.fft2_ring_mask = s.fft2_ring_floats - 1;
    s.timf3_sampling_speed = s.timf1_sampling_speed / s.fft2_size;
    s.timf2_fft2_block = 4 * rf * s.fft2_new_points;
    s.new_points_fraction = static_cast<float>(s.fft2_new_points) / s.fft2_size;
    return true;
  }

  // The input block. Returns false for an unknown screen kind.
  bool input_block() {
    // Aims at a quarter of the last transform's time, at most 0.1 s, then fits the block to the
    // limits of rate and size. With 8192 points at 96000 Hz that is 0.0213 s, or 2048 frames and
    // 46.9 blocks per second; the lower limit of 50 halves it to 1024 frames and 93.75 blocks.
    const int source_size = fft2_on ? s.fft2_size : s.fft1_size;
    s.dsp_block_time = source_size / (4 * s.timf1_sampling_speed);
    if (s.dsp_block_time > 0.1f) s.dsp_block_time = 0.1f;
    int64_t frames = pow2_at_least(static_cast<int64_t>(rate * s.dsp_block_time));
    s.interrupt_rate = static_cast<float>(rate) / frames;
    // Ends because unusable_input_reason has refused a Max DMA rate below 1.
    while (in.max_dma_rate < s.interrupt_rate) {
      s.interrupt_rate /= 2;
      frames *= 2;
    }
    int largest;
    const bool replaying = in.file_state == 2;
    switch (in.screen_kind) {
      case 1:
      case 4:
        largest = 32768;
        break;
      case 2:
        largest = (in.rx_ad_device_no == 10002 && !replaying) ? 131072 : 4096;
        // Holds for device 10002 as well: its limit becomes 262144 bytes live and 8192 in a
        // replay.
        if (in.rx_ad_device_no > 255) largest *= 2;
        break;
      default:
        return false;
    }
    // The sender fixes the block size, so none of the limits below apply. The minimum of one frame
    // keeps the division for interrupt_rate defined.
    if (net_receiving(in.network_flag)) {
      s.ad_read_bytes = in.net_ad_read_bytes;
      s.ad_block_frames = std::max(1, s.ad_read_bytes / s.bytes_per_fragment);
      s.interrupt_rate = static_cast<float>(rate) / s.ad_block_frames;
      return true;
    }
    // The fixed block also replaces bytes_per_fragment, which compute_dsp_sizes set before. The
    // timf1 block, margin and ring sizes depend on it and therefore have to be computed after this
    // step.
    if ((in.rx_ad_device_no == 10000 || in.rx_ad_device_no == 10001) && !replaying) {
      s.ad_read_bytes = 8192;
      s.bytes_per_fragment = 4;
      s.ad_block_frames = 2048;
      // The receiver's blocks come at its rate: the input thread and the
      // run's watchdog count with it.
      s.interrupt_rate = static_cast<float>(rate) / 2048;
      return true;
    }
    int64_t bytes = frames * s.bytes_per_fragment;
    // The order of these tests decides the rate: a raw format sets 200 even where the test before
    // it gave 400, and tx_enable, tested last, gives 400 regardless.
    float lowest = 50.0f;
    if (net_sends(in.network_flag, 3)) lowest = 400.0f;
    if (net_sends(in.network_flag, NET_RAW16) || net_sends(in.network_flag, NET_RAW18) ||
        net_sends(in.network_flag, NET_RAW24))
      lowest = 200.0f;
    if (in.tx_enable != 0) lowest = 400.0f;
    // A block never shrinks below one frame, so the loops below end.
    while ((s.interrupt_rate < lowest || bytes > largest) && frames > 1) {
      frames /= 2;
      bytes /= 2;
      s.interrupt_rate *= 2;
    }
    // Runs after the shrinking loop and so has the last word: a block cut to one frame of 4 bytes
    // grows back to 8 frames.
    while (bytes < 32) {
      frames *= 2;
      bytes *= 2;
      s.interrupt_rate /= 2;
    }
    s.ad_block_frames = fit(frames);
    s.ad_read_bytes = fit(bytes);
    return true;
  }

  // Sizes the ring of one channel for the storage time, one transform and 5 s more, and doubles
  // that time until all channels together exceed 31999 floats. The mask covers one channel's ring,
  // a power of two; timf3_total need not be one, as the channel count may be any number.
  // timf3_sampling_speed must already be the full rate.
  void timf3_ring() {
    double t = fft2_on ? g[SECOND_FFT_STORAGE_TIME] + s.fft2_size / s.timf1_sampling_speed
                       : g[FIRST_FFT_STORAGE_TIME] + s.fft1_size / s.timf1_sampling_speed;
    t += 5.0;
    const int channels = std::max(1, g[MIX1_NO_OF_CHANNELS]);
    for (;;) {
      int64_t size = pow2_at_least(static_cast<int64_t>(t * s.timf3_sampling_speed));
      while (size < 2 * static_cast<int64_t>(in.screen_width)) size *= 2;
      size *= s.point_floats;
      ring_fits(size * channels, 4);
      s.timf3_size = fit(size);
      s.timf3_mask = s.timf3_size - 1;
      s.timf3_total = fit(channels * size);
      if (s.timf3_total > 31999 || too_large) break;
      t *= 2;
    }
    s.mix1_new_points = s.mix1_size - s.mix1_overlap;
    s.timf3_block = s.point_floats * s.mix1_new_points;
    s.scope_timf3_span =
        (in.screen_width / 2 + s.mix1_new_points) * s.point_floats + s.scope_timf3_step;
  }

  // With a second FFT, eight transforms are the starting point and the storage time goes to the
  // fft2 ring instead; without one, fft1 has to hold that history itself.
  void fft1_ring() {
    int64_t transforms = 8;
    if (!fft2_on) {
      transforms = pow2_at_least(
          static_cast<int64_t>(g[FIRST_FFT_STORAGE_TIME] / s.fft1_transform_time));
      if (transforms < 8) transforms = 8;
    }
    int64_t points = transforms * s.fft1_size;
    // Large input blocks can lengthen the ring: with 1024 points and 4096-byte blocks, 32768
    // points are needed, which makes 32 transforms instead of 8.
    if (points < 8 * static_cast<int64_t>(s.ad_read_bytes)) {
      points = 8 * static_cast<int64_t>(s.ad_read_bytes);
    }
    // Whole transforms in a power-of-two ring, so that the masks are masks.
    transforms = pow2_at_least(points / s.fft1_size);
    points = transforms * s.fft1_size;
    ring_fits(points * s.point_floats, 4);
    s.fft1_ring_transforms = fit(transforms);
    s.fft1_transform_mask = s.fft1_ring_transforms - 1;
    s.fft1_ring_mask = fit(points * s.point_floats - 1);
    s.fft1_bytes = fit(4 * points * s.point_floats);
  }

  void power_sum_ring() {
    const int64_t c =
        static_cast<int64_t>((g[FIRST_FFT_STORAGE_TIME] + 1) / s.fft1_transform_time) / 5;
    // The slot count is the power of two above c. A storage time of 10 s at 0.0427 s per transform
    // gives 257 / 5 = 51 and so 64 slots. For c below 32 the count is at most 32 and is replaced
    // by the number of fft1 transforms, so fft1_ring has to run first.
    int64_t slots = int64_t{1} << binary_digits(c);
    if (slots <= 63) slots = s.fft1_ring_transforms;
    ring_fits(slots * s.fft1_size, 4);
    s.fft1_power_sums_size = fit(slots * s.fft1_size);
    s.max_fft1_sumsq = fit(slots - 1);
    s.fft1_power_sums_mask = s.fft1_power_sums_size - 1;
    s.afc_from_fft1 = (!fft2_on && g[AFC_ENABLE] != 0) ? 1 : 0;
  }

  void timf1_ring() {
    int64_t bytes = std::max<int64_t>(
        3 * static_cast<int64_t>(s.fft1_blockbytes),
        static_cast<int64_t>(s.fft1_size) * s.bytes_per_fragment + 3 * int64_t{s.ad_read_bytes});
    // The extra fragment pushes a sum that is exactly a power of two up to the next one, so the
    // ring is larger than the need and not equal to it.
    bytes += s.bytes_per_fragment;
    if (fft2_on) {
      bytes *= g[SECOND_FFT_NINC] + 2;
      // Both tests hold above 8000000 points, which makes the factor 4.
      if (s.fft2_size > 2000000) bytes *= 2;
      if (s.fft2_size > 8000000) bytes *= 2;
    }
    bytes = pow2_at_least(bytes);
    // Uses fft1_bytes as fft1_ring left it, a power of two. work_blocks may raise that value later
    // and must therefore stay behind this step.
    if (in.mode == 9) bytes = 2 * static_cast<int64_t>(s.fft1_bytes);
    s.timf1_bytes = fit(bytes);
    s.timf1_mask = s.timf1_bytes - 1;
  }

  void work_blocks() {
    int64_t scratch = s.fft1_blockbytes;
    if (fft2_on) {
      const int back = fft_version_implementation(FFT_STAGE_FFT1_BACK, rf, g[FIRST_BCKFFT_VERSION]);
      // Without an MMX kernel the backward transform works on 4 x rf floats per point, the layout
      // of timf2, where fft1_blockbytes counts 2 x rf. An unknown version is given the larger area
      // as well.
      if (back < 0 || fft_implementations[back].needs_mmx == 0) scratch *= 2;
    }
    if (scratch < s.ad_read_bytes) scratch = s.ad_read_bytes;
    s.afc_bins_per_hz = 1.0f / s.fft1_hz_per_bin;
    if (fft2_on) {
      s.afc_src_size = s.fft2_size;
      s.afc_src_count = s.fft2_ring_transforms;
      // Groups of roughly 500 Hz to begin with, the number rounded to a power of two so that it
      // divides fft1_size. At 11.72 Hz per bin, 42 becomes 64, and 8192 bins make 64 groups of
      // 128.
      int64_t groups = pow2_at_least(static_cast<int64_t>(500 / s.fft1_hz_per_bin));
      if (groups < 16) groups = 16;
      s.sigmap_groups = fit(groups);
      s.sigmap_group_bins = s.fft1_size / s.sigmap_groups;
      s.fft2_att_pass = s.fft2_n - g[SECOND_FFT_ATT_N] - 1;
      s.fft2_fft1_ratio = s.fft2_size / s.fft1_size;
      s.afc_bins_per_hz *= s.fft2_fft1_ratio;
    } else {
      s.afc_src_size = s.fft1_size;
      s.afc_src_count = s.fft1_ring_transforms;
      s.sigmap_groups = 0;
      s.sigmap_group_bins = 0;
      s.fft2_att_pass = 0;
      s.fft2_fft1_ratio = 0;
    }
    s.max_spurs = g[AFC_ENABLE] == 0 ? 0 : g[MAX_NO_OF_SPURS];
    if (s.max_spurs > 0 && scratch < 8 * static_cast<int64_t>(s.afc_src_count)) {
      scratch = 8 * static_cast<int64_t>(s.afc_src_count);
    }
    while (scratch < 4 * static_cast<int64_t>(in.screen_width)) scratch *= 2;
    s.fft1_scratch_bytes = fit(scratch);
    int64_t mix1 = scratch;
    if (mix1 < 8 * static_cast<int64_t>(rf) * s.mix1_size) mix1 = 8 * int64_t{rf} * s.mix1_size;
    s.mix1_scratch_bytes = fit(mix1);
    // The memory may thus be larger than the ring; fft1_ring_mask keeps the ring's own length.
    if (s.fft1_bytes < s.fft1_scratch_bytes) s.fft1_bytes = s.fft1_scratch_bytes;
  }
};

// A value the sizing cannot work with, said as the refusal's second line:
// the key and the value, and where the value comes from.
void name_unusable(char *text, size_t size, const char *key, int32_t value, const char *where) {
  std::snprintf(text, size, "%s [%d] cannot be used; %s", key, value, where);
}

}  // namespace

// Reports the first value found unusable; an empty text means that all of them passed. The limits
// protect the arithmetic of the sizing: a positive rate for the divisions, one or two RF channels
// for the power-of-two rings, and at most 20 for the setting that is used as a shift.
void unusable_input_reason(const dsp_size_inputs &in, char *text, size_t size) {
  text[0] = 0;
  // The rate and the channels of a replay are those of its recording; the
  // rest is the set-up's, which key U of the main menu makes.
  const char *input_from =
      in.file_state == 2 ? "it comes from the recording." : "key U of the main menu sets it.";
  const char *setup = "key U of the main menu sets it.";
  const int32_t *g = in.genparm;
  if (in.rx_ad_speed <= 0) return name_unusable(text, size, "Rx ad speed", in.rx_ad_speed, input_from);
  if (in.max_dma_rate < 1) return name_unusable(text, size, "Max DMA rate", in.max_dma_rate, setup);
  if (in.rx_rf_channels < 1 || in.rx_rf_channels > 2)
    return name_unusable(text, size, "Rx rf channels", in.rx_rf_channels, input_from);
  if (in.rx_ad_channels < 1 || in.rx_ad_channels > 4)
    return name_unusable(text, size, "Rx ad channels", in.rx_ad_channels, input_from);
  const int mode_values[] = {FIRST_FFT_BANDWIDTH, FIRST_FFT_WINDOW, SECOND_FFT_WINDOW, SECOND_FFT_NINC,
                             FIRST_FFT_STORAGE_TIME, SECOND_FFT_STORAGE_TIME};
  for (int k : mode_values) {
    if (g[k] < 0 || (k == SECOND_FFT_NINC && g[k] > 20))
      return name_unusable(text, size, genparm_keys[k], g[k], "the parameter screens set it.");
  }
  if (net_fft1_receive(in.network_flag) && (in.net_fft1_n < 7 || in.net_fft1_n > 16)) {
    std::snprintf(text, size, "The network sender's fft1 size 2^%d cannot be used.", in.net_fft1_n);
    return;
  }
  if (net_receiving(in.network_flag) && in.net_ad_read_bytes < 1)
    std::snprintf(text, size, "The network sender's blocks of %d bytes cannot be used.",
                  in.net_ad_read_bytes);
}

namespace {

// Runs the text routine into a throwaway buffer, so the test and the message shown to the user
// share one list of limits.
bool inputs_usable(const dsp_size_inputs &in) {
  char reason[160];
  unusable_input_reason(in, reason, sizeof reason);
  return reason[0] == 0;
}

}  // namespace

// Needs interleave_points and fft1_size set and derives the rest from them. For input without IQ
// two samples make one complex point, so 96000 Hz counts as 48000 points per second and 4096 new
// points last 0.085 s.
void update_interleave(dsp_sizes &s, int32_t rx_ad_speed, int32_t rx_input_mode) {
  s.interleave_ratio = static_cast<float>(s.interleave_points) / s.fft1_size;
  s.fft1_new_points = s.fft1_size - s.interleave_points;
  s.timf1_sampling_speed = static_cast<float>(rx_ad_speed);
  if (!input_iq(rx_input_mode)) s.timf1_sampling_speed /= 2;
  s.fft1_transform_time = s.fft1_new_points / s.timf1_sampling_speed;
}

// The outer loop starts over at the tables when the second FFT asks for a smaller fft1; the inner
// one repeats in TX TEST with another bandwidth reduction. The return value tells how far the
// record can be used: after bad input it holds little beyond its defaults, while a plan that is
// too large is filled in completely, with limited values.
int compute_dsp_sizes(const dsp_size_inputs &in, dsp_sizes &s) {
  s = dsp_sizes{};
  s.scope_timf3_step = in.scope_timf3_step;
  if (!inputs_usable(in)) return DSP_SIZES_BAD_INPUT;
  sizing z(in, s);
  const int32_t *g = in.genparm;
  const int rf = in.rx_rf_channels;
  s.fft1mode = fft1_mode_of(in.rx_input_mode);
  // Bit 0 of the output mode selects one or two bytes per sample and bit 1 one or two channels, so
  // 3 means two channels of two bytes.
  s.rx_da_bytes = (g[OUTPUT_MODE] & 1) + 1;
  s.rx_da_channels = ((g[OUTPUT_MODE] >> 1) & 1) + 1;
  if (s.rx_da_channels < in.rx_min_da_channels) s.rx_da_channels = in.rx_min_da_channels;
  s.point_floats = 2 * rf;
  s.interleave_ratio = window_overlap(g[FIRST_FFT_WINDOW]);
  z.first_fft_size();
  int32_t reduction = g[MIX1_BANDWIDTH_REDUCTION_N];
  const int32_t reduction_min = genparm_min[MIX1_BANDWIDTH_REDUCTION_N];
  const int32_t reduction_max = genparm_max[MIX1_BANDWIDTH_REDUCTION_N];
  for (;;) {
    while (!z.table_sizes()) {
    }
    s.fft1_blockbytes = 4 * s.fft1_block;
    s.bytes_per_fragment = (z.words32 ? 4 : 2) * in.rx_ad_channels;
    // Adding 1 and clearing the lowest bit rounds to the nearest even number: 8192 / 3 = 2730.67
    // becomes 2731 and then 2730.
    s.interleave_points = static_cast<int>(s.fft1_size * s.interleave_ratio + 1) & 0xFFFE;
    s.fft1_bin_bandwidth = static_cast<float>(
        in.rx_ad_speed * 0.5 / (s.fft1_size * (1.0 - s.interleave_ratio)) * (z.iq ? 2 : 1));
    bool restart = false;
    for (;;) {
      s.mix1_n = s.fft1_n - reduction;
      if (z.fft2_on) {
        if (!z.with_second_fft()) {
          restart = true;
          break;
        }
      } else {
        z.without_second_fft();
      }
      // Until here the field holds transforms' worth of speed for one bin, the input rate over the
      // transform size. Multiplied by mix1_size it is the rate after the first mixer, which the
      // scope step and timf3_ring rely on.
      s.timf3_sampling_speed *= s.mix1_size;
      if (!z.input_block()) return DSP_SIZES_SCREEN_KIND;
      s.raw18_block_bytes = z.words32 ? s.ad_read_bytes * 18 / 32 : s.ad_read_bytes;
      s.timf1_blockbytes = s.fft1_new_points * s.bytes_per_fragment;
      s.timf1_release_margin = s.fft1_size * s.bytes_per_fragment;
      s.fft1_hz_per_bin = static_cast<float>(in.rx_ad_speed) / s.fft1_size;
      // Without IQ a transform of fft1_size bins takes twice as many samples and spans half the
      // sampling rate, hence the doubled bytes and the halved bin width.
      if (!z.iq) {
        s.fft1_hz_per_bin /= 2;
        s.timf1_blockbytes *= 2;
        s.timf1_release_margin *= 2;
      }
      // Half a second of timf3, in floats. Other input keeps the step handed in with the inputs.
      // It has to be settled before timf3_ring, which adds it to the scope span.
      if (z.iq) {
        s.scope_timf3_step =
            static_cast<int>(0.5f * s.timf3_sampling_speed) * s.point_floats;
      }
      const int h = in.screen_height / (2 * (s.point_floats + 1));
      for (int i = 0; i < 8; i++) s.scope_trace_y[i] = in.screen_height - (i + 1) * h;
      z.timf3_ring();
      z.fft1_ring();
      z.power_sum_ring();
      z.timf1_ring();
      z.work_blocks();
      if (in.mode != 7) break;
      // TX TEST keeps the first mixer's span between 2550 and 5300 Hz, one
      // step of the bandwidth reduction per pass, within the reductions the
      // parameter allows.
      const float span = s.mix1_size * s.fft1_hz_per_bin;
      // One step halves or doubles the span. The accepted range is wider than a factor of two, so
      // halving a value above 5300 gives more than 2650 and the search cannot swing between the
      // two branches. A span of 12000 Hz goes to 6000 and then 3000.
      if (span > 5300.0f) {
        if (reduction >= reduction_max || s.mix1_n <= 3) {
          s.mix1_bandwidth_reduction = reduction;
          return DSP_SIZES_MIX1_SPAN;
        }
        reduction++;
      } else if (span < 2550.0f) {
        if (reduction <= reduction_min) {
          s.mix1_bandwidth_reduction = reduction;
          return DSP_SIZES_MIX1_SPAN;
        }
        reduction--;
      } else {
        break;
      }
    }
    if (!restart) break;
  }
  s.mix1_bandwidth_reduction = reduction;
  return z.too_large ? DSP_SIZES_TOO_LARGE : DSP_SIZES_OK;
}

dsp_size_inputs dsp_size_inputs_now() {
  dsp_size_inputs in;
  in.rx_input_mode = ui.rx_input_mode;
  in.rx_rf_channels = ui.rx_rf_channels;
  in.rx_ad_channels = ui.rx_ad_channels;
  in.rx_ad_speed = ui.rx_ad_speed;
  in.rx_ad_device_no = ui.rx_ad_device_no;
  in.max_dma_rate = ui.max_dma_rate;
  in.rx_min_da_channels = ui.rx_min_da_channels;
  in.network_flag = ui.network_flag;
  in.tx_enable = ui.tx_enable;
  for (int i = 0; i < GENPARM_SIZE; i++) in.genparm[i] = genparm[i];
  in.mode = run_mode;
  in.calibration_mode = calibration_mode;
  in.file_state = file_state;
  in.screen_kind = screen_kind;
  in.screen_width = screen_width;
  in.screen_height = screen_height;
  // These two globals bring in the network sender's values, so they must hold them before a plan
  // is made for a receiver.
  in.net_fft1_n = fft1_n;
  in.net_ad_read_bytes = ad_read_bytes;
  in.scope_timf3_step = scope_timf3_step;
  return in;
}

void apply_dsp_sizes(const dsp_sizes &s) {
// The lists that define the globals also copy them, so a size added there needs no line here.
// Arrays stand outside the lists and are copied by hand.
#define OMBRIX_COPY(name) name = s.name;
  OMBRIX_DSP_INT_SIZES(OMBRIX_COPY)
  OMBRIX_DSP_FLOAT_SIZES(OMBRIX_COPY)
#undef OMBRIX_COPY
  for (int i = 0; i < 8; i++) scope_trace_y[i] = s.scope_trace_y[i];
  for (int c = 0; c < 2; c++) {
    blanker_channel_level[c] = s.blanker_channel_level[c];
    blanker_level_sum[c] = s.blanker_level_sum[c];
  }
}

// Applies the record form to the sizes in force after interleave_points or fft1_size changed. The
// two fields it needs are filled in, and the four results are written back.
void update_interleave() {
  dsp_sizes s;
  s.interleave_points = interleave_points;
  s.fft1_size = fft1_size;
  update_interleave(s, ui.rx_ad_speed, ui.rx_input_mode);
  interleave_ratio = s.interleave_ratio;
  fft1_new_points = s.fft1_new_points;
  timf1_sampling_speed = s.timf1_sampling_speed;
  fft1_transform_time = s.fft1_transform_time;
}

namespace {

// The start value of every ring index of the sized rings, and the wide
// graph's range reset to the whole transform.
void reset_ring_indexes() {
  timf1_write_pos = ad_read_bytes;  // the input writes its first block one block ahead
  timf1_read_pos = 0;
  fft1_write_pos = fft1_block;      // the first transform goes into slot 1
  fft1_write_index = 1;
  fft1_ready_pos = 0;
  fft1_back_pos = 0;
  fft1_kept_behind = 0;
  fft1_valid_transforms = 0;
  fft1_power_index = 0;
  afc_read_fft1 = 0;
  mix1_read_fft1 = 0;
  net_fft1_pos = 0;
  timf2_write_pos = 0;
  timf2_scope_pos = 0;
  timf2_blanked_pos = 0;
  timf2_blanker_pos = 0;
  timf2_fft2_pos = 0;
  fft2_ring_pos = 0;
  fft2_index = 0;
  afc_read_fft2 = 0;
  mix1_read_fft2 = 0;
  fft2_valid_transforms = 0;
  // The last slot, one behind fft2_index 0 in the ring. The mask must be the new plan's, so the
  // sizes have to be applied before this reset.
  hires_oldest_row = fft2_transform_mask;
  timf3_write = 0;
  timf3_read = 0;
  wg.first_xpoint = 0;
  wf_last_bin = fft1_size - 1;
  spectrum_resum_bin = fft1_size / 2;
  timf1_release_clock = 0.0f;
}

}  // namespace

void show_dsp_refusal(const char *line1, const char *line2) {
  clear_screen();
  set_text_colour(14);
  screen_text(5, 5, line1);
  screen_text(5, 6, line2);
  set_text_colour(7);
  screen_text(5, 9, "Press any key");
  await_key_normalised();
}

void plan_dsp_sizes() {
  // Refuses to change the sizes while this memory block exists, since its arrays were laid out for
  // the sizes in force.
  if (memblock_fft1_fft2 != nullptr) {
    omberr(1002);
    return;
  }
  dsp_plan_refused = 0;
  dsp_sizes s;
  const int outcome = compute_dsp_sizes(dsp_size_inputs_now(), s);
  if (outcome == DSP_SIZES_SCREEN_KIND) {
    omberr(89231);
    return;
  }
  // Returns before anything is applied, so the former sizes and mode parameters remain. The two
  // refusals further down come after the new sizes are in place, so a caller has to look at
  // dsp_plan_refused before using them.
  if (outcome == DSP_SIZES_BAD_INPUT) {
    // Back to the main menu, where the set-up can be made.
    dsp_plan_refused = 1;
    run_status = 1;
    char reason[160];
    unusable_input_reason(dsp_size_inputs_now(), reason, sizeof reason);
    show_dsp_refusal("The input settings cannot be used for a run.", reason);
    return;
  }
  apply_dsp_sizes(s);
  // The reduction found for TX TEST and the spur limit, 0 without AFC, become the parameters in
  // force, so the next plan starts from them.
  genparm[MIX1_BANDWIDTH_REDUCTION_N] = s.mix1_bandwidth_reduction;
  genparm[MAX_NO_OF_SPURS] = s.max_spurs;
  reset_ring_indexes();
  if (outcome == DSP_SIZES_TOO_LARGE) {
    dsp_plan_refused = 1;
    run_status = 2;
  } else if (outcome == DSP_SIZES_MIX1_SPAN) {
    dsp_plan_refused = 1;
    run_status = -5;
    show_dsp_refusal("TX TEST needs a first mixer span of 2550 to 5300 Hz.",
                        "Use a narrower first FFT bandwidth (Hz) for this input.");
  }
}

}  // namespace ombrix
